#include "desktop/main/ListView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPointer>

#include <algorithm>

namespace varno::desktop {
namespace {

// The places of a list as a screen reader meets them: row -1 is the row of
// column headings, column -1 the column of row headings, (-1, -1) the corner.
// They are numbered row by row, the headings first, as the item views number
// them in the focus and selection events they send.
int placeIndex(int row, int column, int columns) { return (row + 1) * (columns + 1) + column + 1; }

// The property that holds the columns drawn only as separators.
constexpr const char* kUnreadColumns = "varnoUnreadColumns";

// A column a person does not read: hidden, or drawn only as a separator.
bool unread(const QTableView* view, int column) {
    if (view->isColumnHidden(column)) return true;
    const QVariant separators = view->property(kUnreadColumns);
    return separators.isValid() && separators.value<QList<int>>().contains(column);
}

// The columns a person sees: a hidden column (a row's raw record, a column
// the list keeps for itself) is not part of the table a screen reader reads.
// Places are told by their column among the shown ones; the model knows
// them by their own column.
int shownColumns(const QTableView* view) {
    const QAbstractItemModel* m = view ? view->model() : nullptr;
    int shown = 0;
    for (int c = 0, n = m ? m->columnCount(view->rootIndex()) : 0; c < n; ++c)
        shown += unread(view, c) ? 0 : 1;
    return shown;
}
// The model's column of a shown column (-1 stays -1, the row headings); -2 for none.
int modelColumn(const QTableView* view, int shownColumn) {
    if (shownColumn < 0)
        return shownColumn == -1 ? -1 : -2;
    const QAbstractItemModel* m = view ? view->model() : nullptr;
    for (int c = 0, n = m ? m->columnCount(view->rootIndex()) : 0; c < n; ++c)
        if (!unread(view, c) && shownColumn-- == 0)
            return c;
    return -2;
}
// The shown column of a model's column; -2 for a hidden one.
int shownColumn(const QTableView* view, int column) {
    if (column < 0)
        return -1;
    if (!view || unread(view, column))
        return -2;
    int shown = 0;
    for (int c = 0; c < column; ++c)
        shown += unread(view, c) ? 0 : 1;
    return shown;
}

// A place's rectangle on the screen, from a rectangle in a widget.
QRect onScreen(const QWidget* w, const QRect& r) {
    return r.isEmpty() ? QRect() : QRect(w->mapToGlobal(r.topLeft()), r.size());
}

// One place of a list: a cell, a column or row heading, or the corner.
class ListPlace : public QAccessibleInterface, public QAccessibleTableCellInterface, public QAccessibleActionInterface {
  public:
    ListPlace(QTableView* view, int row, int column) : m_view(view), m_row(row), m_column(column) {}

    int row() const { return m_row; }
    int column() const { return m_column; }
    bool isCell() const { return m_row >= 0 && m_column >= 0; }

    bool isValid() const override {
        const QAbstractItemModel* m = m_view ? m_view->model() : nullptr;
        return m && m_row >= -1 && m_column >= -1 && m_row < m->rowCount(m_view->rootIndex()) &&
               m_column < m->columnCount(m_view->rootIndex()) && (m_column < 0 || !unread(m_view, m_column));
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!isValid() || (m_row < 0 && m_column < 0))
            return {};
        const QAbstractItemModel* m = m_view->model();
        auto read = [&](int role) {
            if (isCell())
                return m->data(index(), role).toString();
            return m_row < 0 ? m->headerData(m_column, Qt::Horizontal, role).toString()
                             : m->headerData(m_row, Qt::Vertical, role).toString();
        };
        switch (t) {
        case QAccessible::Name: {
            const QString spoken = read(Qt::AccessibleTextRole);
            return spoken.isEmpty() ? read(Qt::DisplayRole) : spoken;
        }
        case QAccessible::Description: return read(Qt::AccessibleDescriptionRole);
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    // Where the place is drawn: a heading where its header draws its
    // section (right to left in a right-to-left list), a cell where the
    // view draws it; nothing for a hidden one.
    QRect rect() const override {
        if (!isValid())
            return {};
        if (isCell()) {
            if (unread(m_view, m_column) || m_view->isRowHidden(m_row))
                return {};
            return onScreen(m_view->viewport(), m_view->visualRect(index()));
        }
        if (m_row >= 0 || m_column >= 0) {
            const bool columnHeading = m_row < 0;
            const QHeaderView* h = columnHeading ? m_view->horizontalHeader() : m_view->verticalHeader();
            const int section = columnHeading ? m_column : m_row;
            if (!h->isVisible() || h->isSectionHidden(section))
                return {};
            const int at = h->sectionViewportPosition(section), size = h->sectionSize(section);
            const QWidget* port = h->viewport();
            return onScreen(port, columnHeading ? QRect(at, 0, size, port->height()) : QRect(0, at, port->width(), size));
        }
        return {};
    }

    QAccessible::Role role() const override {
        if (isCell())
            return QAccessible::Cell;
        if (m_row < 0 && m_column >= 0)
            return QAccessible::ColumnHeader;
        if (m_column < 0 && m_row >= 0)
            return QAccessible::RowHeader;
        return QAccessible::Pane;
    }

    QAccessible::State state() const override {
        QAccessible::State st;
        if (!isValid()) {
            st.invisible = true;  // gone, or in a hidden column
            return st;
        }
        // Out of sight: hidden (the list's side too), or scrolled out of the part of the list that shows.
        const QWidget* shows = isCell() ? m_view->viewport()
                               : m_row < 0 ? m_view->horizontalHeader()->viewport()
                                           : m_view->verticalHeader()->viewport();
        const QRect r = rect();
        if (r.isEmpty() || !shows->isVisible() || !onScreen(shows, shows->rect()).intersects(r))
            st.invisible = true;
        if (!isCell())
            return st;
        const QModelIndex i = index();
        const QItemSelectionModel* marks = m_view->selectionModel();
        if (marks && marks->isSelected(i))
            st.selected = true;
        if (marks && marks->currentIndex() == i)
            st.focused = true;
        const QVariant check = i.data(Qt::CheckStateRole);
        if ((i.flags() & Qt::ItemIsUserCheckable) && check.isValid())
            st.checkable = true;
        if (check.toInt() == Qt::Checked)
            st.checked = true;
        if (i.flags() & Qt::ItemIsSelectable) {
            st.selectable = true;
            st.focusable = true;
            st.multiSelectable = m_view->selectionMode() == QAbstractItemView::MultiSelection;
            st.extSelectable = m_view->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        return st;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableCellInterface && isCell())
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (t == QAccessible::ActionInterface && isCell())
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // A cell in its table.
    bool isSelected() const override {
        return isValid() && m_view->selectionModel() && m_view->selectionModel()->isSelected(index());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        return headingOf(m_view ? m_view->horizontalHeader() : nullptr, -1, m_column);
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override {
        return headingOf(m_view ? m_view->verticalHeader() : nullptr, m_row, -1);
    }
    int columnIndex() const override { return shownColumn(m_view, m_column); }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return isValid() ? std::max(1, m_view->columnSpan(m_row, m_column)) : 1; }
    int rowExtent() const override { return isValid() ? std::max(1, m_view->rowSpan(m_row, m_column)) : 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // A cell's one action marks or unmarks it (its row, in a list marked by rows).
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& action) override {
        if (action != toggleAction() || !isValid() || !m_view->selectionModel() ||
            m_view->selectionMode() == QAbstractItemView::NoSelection)
            return;
        QItemSelectionModel::SelectionFlags how = isSelected() ? QItemSelectionModel::Deselect : QItemSelectionModel::Select;
        if (m_view->selectionBehavior() == QAbstractItemView::SelectRows)
            how |= QItemSelectionModel::Rows;
        else if (m_view->selectionBehavior() == QAbstractItemView::SelectColumns)
            how |= QItemSelectionModel::Columns;
        if (m_view->selectionMode() == QAbstractItemView::SingleSelection && (how & QItemSelectionModel::Select))
            how |= QItemSelectionModel::Clear;
        m_view->selectionModel()->select(index(), how);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    QModelIndex index() const { return m_view->model()->index(m_row, m_column, m_view->rootIndex()); }
    // The heading place (row, column) of this cell's table, where its header shows.
    QList<QAccessibleInterface*> headingOf(const QHeaderView* header, int row, int column) const;

    QPointer<QTableView> m_view;
    const int m_row;
    const int m_column;
};

// The list itself: a table of places, each registered once and kept while
// the list has it.
class ListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit ListAccessible(QTableView* view) : QAccessibleWidget(view, QAccessible::Table) {}
    ~ListAccessible() override {
        for (QAccessible::Id id : std::as_const(m_places))
            QAccessible::deleteAccessibleInterface(id);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    int childCount() const override { return model() ? (rowCount() + 1) * (columnCount() + 1) : 0; }
    QAccessibleInterface* child(int index) const override {
        const int columns = columnCount() + 1;
        if (index < 0 || index >= childCount())
            return nullptr;
        return place(index / columns - 1, index % columns - 1);
    }
    int indexOfChild(const QAccessibleInterface* iface) const override {
        const auto* p = dynamic_cast<const ListPlace*>(iface);
        if (!p || !p->isValid() || p->parent() != this)
            return -1;
        return placeIndex(p->row(), shownColumn(view(), p->column()), columnCount());
    }
    // The place under a point of the screen: a heading or a cell.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at(x, y);
        const QHeaderView* h = view()->horizontalHeader();
        if (h->isVisible()) {
            const QPoint p = h->viewport()->mapFromGlobal(at);
            if (h->viewport()->rect().contains(p)) {
                const int section = h->logicalIndexAt(p);
                return section >= 0 ? placeOf(-1, section) : nullptr;
            }
        }
        const QPoint p = view()->viewport()->mapFromGlobal(at);
        if (!view()->viewport()->rect().contains(p))
            return nullptr;
        const QModelIndex i = view()->indexAt(p);
        return i.isValid() ? placeOf(i.row(), i.column()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex i = view()->currentIndex();
        return i.isValid() ? placeOf(i.row(), i.column()) : nullptr;
    }

    // The table.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        return row >= 0 && column >= 0 ? place(row, column) : nullptr;
    }
    int selectedCellCount() const override { return int(selectedCells().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        if (marks())
            for (const QModelIndex& i : marks()->selectedIndexes())
                if (QAccessibleInterface* c = placeOf(i.row(), i.column()))
                    cells << c;
        return cells;
    }
    QString columnDescription(int column) const override {
        const int c = modelColumn(view(), column);
        return model() && c >= 0 ? model()->headerData(c, Qt::Horizontal).toString() : QString();
    }
    QString rowDescription(int row) const override {
        return model() ? model()->headerData(row, Qt::Vertical).toString() : QString();
    }
    int selectedColumnCount() const override { return int(selectedColumns().size()); }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override { return shownColumns(view()); }
    int rowCount() const override { return model() ? model()->rowCount(view()->rootIndex()) : 0; }
    QList<int> selectedColumns() const override {
        QList<int> columns;
        if (marks())
            for (const QModelIndex& i : marks()->selectedColumns())
                if (const int c = shownColumn(view(), i.column()); c >= 0)
                    columns << c;
        std::sort(columns.begin(), columns.end());
        return columns;
    }
    QList<int> selectedRows() const override {
        QList<int> rows;
        if (marks())
            for (const QModelIndex& i : marks()->selectedRows())
                rows << i.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    bool isColumnSelected(int column) const override {
        const int c = modelColumn(view(), column);
        return marks() && c >= 0 && marks()->isColumnSelected(c, view()->rootIndex());
    }
    bool isRowSelected(int row) const override { return marks() && marks()->isRowSelected(row, view()->rootIndex()); }
    bool selectRow(int row) override { return mark(row, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows); }
    bool selectColumn(int column) override {
        return mark(0, modelColumn(view(), column), QItemSelectionModel::Select | QItemSelectionModel::Columns);
    }
    bool unselectRow(int row) override { return mark(row, 0, QItemSelectionModel::Deselect | QItemSelectionModel::Rows); }
    bool unselectColumn(int column) override {
        return mark(0, modelColumn(view(), column), QItemSelectionModel::Deselect | QItemSelectionModel::Columns);
    }
    // Rows or columns came or went: the places past the list's end are gone;
    // the others stay, each reading what its place now holds.
    void modelChange(QAccessibleTableModelChangeEvent*) override {
        const int rows = rowCount(), columns = modelColumns();
        for (auto it = m_places.begin(); it != m_places.end();) {
            const auto* p = static_cast<const ListPlace*>(QAccessible::accessibleInterface(it.value()));
            if (p && p->row() < rows && p->column() < columns && placeIndex(p->row(), p->column(), columns) == it.key()) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(it.value());
            it = m_places.erase(it);
        }
    }

    // The place (row, shown column).
    QAccessibleInterface* place(int row, int column) const {
        const int c = modelColumn(view(), column);
        return c >= -1 ? placeOf(row, c) : nullptr;
    }
    // The place (row, model's column), made and registered the first time it
    // is asked for; none in a hidden column.
    QAccessibleInterface* placeOf(int row, int column) const {
        const int columns = modelColumns();
        if (row < -1 || column < -1 || row >= rowCount() || column >= columns ||
            (column >= 0 && unread(view(), column)))
            return nullptr;
        const int index = placeIndex(row, column, columns);
        if (auto found = m_places.constFind(index); found != m_places.constEnd())
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(found.value()))
                return known;
        auto* p = new ListPlace(view(), row, column);
        m_places.insert(index, QAccessible::registerAccessibleInterface(p));
        return p;
    }

  private:
    QTableView* view() const { return static_cast<QTableView*>(widget()); }
    QAbstractItemModel* model() const { return view()->model(); }
    QItemSelectionModel* marks() const { return view()->selectionModel(); }
    int modelColumns() const { return model() ? model()->columnCount(view()->rootIndex()) : 0; }

    // Marks or unmarks a row or a column as the list lets a person do.
    bool mark(int row, int column, QItemSelectionModel::SelectionFlags how) {
        const QModelIndex i = model() ? model()->index(row, column, view()->rootIndex()) : QModelIndex();
        const bool rows = how & QItemSelectionModel::Rows;
        if (!i.isValid() || !marks() || view()->selectionMode() == QAbstractItemView::NoSelection ||
            view()->selectionBehavior() == (rows ? QAbstractItemView::SelectColumns : QAbstractItemView::SelectRows))
            return false;
        if ((how & QItemSelectionModel::Select) && view()->selectionMode() == QAbstractItemView::SingleSelection)
            how |= QItemSelectionModel::Clear;
        marks()->select(i, how);
        return true;
    }

    mutable QHash<int, QAccessible::Id> m_places;
};

QList<QAccessibleInterface*> ListPlace::headingOf(const QHeaderView* header, int row, int column) const {
    if (!isCell() || !header || !header->isVisible())
        return {};
    auto* list = dynamic_cast<ListAccessible*>(parent());
    QAccessibleInterface* heading = list ? list->placeOf(row, column) : nullptr;
    return heading ? QList<QAccessibleInterface*>{heading} : QList<QAccessibleInterface*>{};
}

QAccessibleInterface* listFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(ListView::staticMetaObject.className()) &&
        className != QLatin1String(ListTable::staticMetaObject.className()))
        return nullptr;
    auto* view = qobject_cast<QTableView*>(object);
    return view ? new ListAccessible(view) : nullptr;
}

// Lets a list be read through its own table.
void readThroughListTable(QTableView* view) {
    static const bool installed = [] {
        QAccessible::installFactory(&listFactory);
        return true;
    }();
    (void)installed;
    // An interface asked for while the view was still being built is its
    // base's: let it go, so the list is read through its own.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
    if (iface && !dynamic_cast<ListAccessible*>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

} // namespace

ListView::ListView(QWidget* parent) : QTableView(parent) { readThroughListTable(this); }

ListTable::ListTable(QWidget* parent) : QTableWidget(parent) { readThroughListTable(this); }

void setColumnUnread(QTableView& view, int column) {
    QList<int> separators = view.property(kUnreadColumns).value<QList<int>>();
    if (!separators.contains(column)) separators << column;
    view.setProperty(kUnreadColumns, QVariant::fromValue(separators));
}

namespace {

// The event of a place of the list, numbered as its table numbers it; none
// for a place in a hidden column.
void tellPlace(QTableView* view, const QModelIndex& index, QAccessible::Event kind) {
    const int column = index.isValid() ? shownColumn(view, index.column()) : -2;
    if (column < 0)
        return;
    QAccessibleEvent event(view, kind);
    event.setChild(placeIndex(index.row(), column, shownColumns(view)));
    QAccessible::updateAccessibility(&event);
}

// The first place of a selection in a shown column.
QModelIndex firstShown(const QTableView* view, const QItemSelection& selection) {
    for (const QModelIndex& i : selection.indexes())
        if (!unread(view, i.column()))
            return i;
    return {};
}

} // namespace

void ListView::keyPressEvent(QKeyEvent* event) {
    QTableView::keyPressEvent(event);
    if (event->key() == Qt::Key_Home && currentIndex().isValid())
        scrollTo(currentIndex());
}

void ListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The table view's own event counts the hidden columns too: this one does not.
    if (QAccessible::isActive())
        tellPlace(this, current, QAccessible::Focus);
    QAbstractItemView::currentChanged(current, previous);
}

void ListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (QAccessible::isActive()) {
        tellPlace(this, firstShown(this, selected), QAccessible::SelectionAdd);
        tellPlace(this, firstShown(this, deselected), QAccessible::SelectionRemove);
    }
    QAbstractItemView::selectionChanged(selected, deselected);
}

} // namespace varno::desktop

namespace varno::desktop {

void ListTable::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    if (QAccessible::isActive())
        tellPlace(this, current, QAccessible::Focus);
    QAbstractItemView::currentChanged(current, previous);
}

void ListTable::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (QAccessible::isActive()) {
        tellPlace(this, firstShown(this, selected), QAccessible::SelectionAdd);
        tellPlace(this, firstShown(this, deselected), QAccessible::SelectionRemove);
    }
    QAbstractItemView::selectionChanged(selected, deselected);
}

} // namespace varno::desktop
