#include "desktop/main/GridTableModel.h"

#include <QApplication>

#include <algorithm>
#include <climits>
#include <QEvent>
#include <QPointer>
#include <QStyleOptionViewItem>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>
#include <QTableView>

#include "desktop/main/ListCellDelegate.h"
#include "platform/Cp1255.h"

namespace varno::desktop {

QColor paletteColor(int index) {
    static const QColor colors[16] = {
        QColor(0, 0, 0),       QColor(0, 0, 128),     QColor(0, 128, 0),   QColor(0, 128, 128),
        QColor(128, 0, 0),     QColor(128, 0, 128),   QColor(128, 128, 0), QColor(192, 192, 192),
        QColor(128, 128, 128), QColor(0, 0, 255),     QColor(0, 255, 0),   QColor(0, 255, 255),
        QColor(255, 0, 0),     QColor(255, 0, 255),   QColor(255, 255, 0), QColor(255, 255, 255)};
    return (index >= 0 && index < 16) ? colors[index] : QColor();
}

namespace {

Qt::Alignment toQt(GridAlign a) {
    switch (a) {
    case GridAlign::Left: return Qt::AlignLeft | Qt::AlignVCenter;
    case GridAlign::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
    case GridAlign::Right: return Qt::AlignRight | Qt::AlignVCenter;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

QVariant pictureIcon(GridPicture p) {
    if (p == GridPicture::None || !qobject_cast<QApplication*>(QCoreApplication::instance())) return {};
    QStyle* style = QApplication::style();
    switch (p) {
    case GridPicture::Ok: return style->standardIcon(QStyle::SP_DialogApplyButton);
    case GridPicture::NotOk: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case GridPicture::Error: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case GridPicture::ManualIntake: return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    case GridPicture::None: break;
    }
    return {};
}

}  // namespace

GridTableModel::GridTableModel(Grid& grid, QObject* parent)
    : QAbstractTableModel(parent), m_grid(grid), m_gridAlive(grid.lifeToken()) {
    m_listener = m_grid.addChangeListener([this] {
        beginResetModel();
        endResetModel();
    });
}

GridTableModel::~GridTableModel() {
    if (!m_gridAlive.expired()) m_grid.removeChangeListener(m_listener);
}

void GridTableModel::setContrastText(bool on) {
    if (on == m_contrastText) return;
    m_contrastText = on;
    if (rowCount() > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    if (columnCount() > 0) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int GridTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || m_gridAlive.expired() ? 0 : m_grid.dataRows();
}

int GridTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || m_gridAlive.expired() ? 0 : m_grid.cols();
}

QVariant GridTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || m_gridAlive.expired()) return {};
    const int row = index.row() + 1, col = index.column();
    switch (role) {
    case Qt::DisplayRole: return platform::fromCp1255(m_grid.text(row, col));
    case Qt::ForegroundRole:
        if (m_contrastText) return QColor(Qt::yellow);
        if (const int color = m_grid.foreColor(row, col); color != kDefaultColor) return paletteColor(color);
        return {};
    case Qt::DecorationRole: return pictureIcon(m_grid.picture(row, col));
    case Qt::TextAlignmentRole: return QVariant::fromValue(toQt(m_grid.colAlignment(col)));
    default: return {};
    }
}

QVariant GridTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || m_gridAlive.expired()) return {};
    switch (role) {
    case Qt::DisplayRole: return platform::fromCp1255(m_grid.text(0, section));
    case Qt::ForegroundRole:
        if (m_contrastText) return QColor(Qt::yellow);
        if (const int color = m_grid.foreColor(0, section); color != kDefaultColor) return paletteColor(color);
        return {};
    case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    default: return {};
    }
}

void applyGridLayout(QTableView& view, const Grid& grid) {
    for (int c = 0; c < grid.cols(); ++c) {
        const int pixels = grid.colWidth(c) / 15;
        view.setColumnHidden(c, pixels < 2);
        if (pixels >= 2) view.setColumnWidth(c, pixels);
    }
}

namespace {

// How many of a column's rows are measured beside the rows in view: the
// ones whose texts are longest. A letter of the lists' code page is one
// byte and the widest letter of a font is a few times the narrowest, so
// the widest text is among the longest few by far in any real list.
constexpr size_t kLongestMeasured = 64;
// At most this many rows in view are measured (a very tall window).
constexpr int kViewRowsMeasured = 200;

bool cp1255Hebrew(unsigned char c) { return (c >= 0xC0 && c <= 0xD8) || (c >= 0xE0 && c <= 0xFA); }

// A text's length in bytes as it is drawn: of a path that gives way at its
// start, its file name (what must show whole); else the whole text. The
// same decision as the cell's drawing, taken on the CP1255 bytes.
size_t drawnLength(const std::string& text, bool namesOfPaths) {
    if (!namesOfPaths) return text.size();
    const size_t cut = text.find_last_of("/\\");
    if (cut == std::string::npos) return text.size();
    const bool startsAsPath = text[0] == '/' || text[0] == '\\' ||
                              (text.size() > 2 && text[1] == ':' && (text[2] == '\\' || text[2] == '/'));
    if (!startsAsPath && std::any_of(text.begin(), text.end(), [](char c) { return cp1255Hebrew(static_cast<unsigned char>(c)); }))
        return text.size();
    return text.size() - cut;  // the name and the ellipsis before it
}

// The data rows (grid numbering) worth measuring in a column: the rows in
// view and the kLongestMeasured rows whose texts are longest as drawn.
std::vector<int> rowsToMeasure(const QTableView& view, const Grid& grid, int col, bool namesOfPaths) {
    std::vector<std::pair<size_t, int>> longest;  // a min-heap of (length, row)
    longest.reserve(kLongestMeasured + 1);
    const auto shorter = [](const auto& a, const auto& b) { return a.first > b.first; };
    for (int r = 1; r < grid.rows(); ++r) {
        const size_t length = drawnLength(grid.text(r, col), namesOfPaths);
        if (length == 0 || (longest.size() == kLongestMeasured && length <= longest.front().first)) continue;
        longest.emplace_back(length, r);
        std::push_heap(longest.begin(), longest.end(), shorter);
        if (longest.size() > kLongestMeasured) {
            std::pop_heap(longest.begin(), longest.end(), shorter);
            longest.pop_back();
        }
    }
    std::vector<int> rows;
    rows.reserve(longest.size() + kViewRowsMeasured);
    for (const auto& l : longest) rows.push_back(l.second);
    const int top = std::max(0, view.verticalHeader()->visualIndexAt(0));
    int bottom = view.verticalHeader()->visualIndexAt(view.viewport()->height());
    if (bottom < 0) bottom = grid.dataRows() - 1;
    for (int r = top; r <= std::min(bottom, top + kViewRowsMeasured - 1); ++r) rows.push_back(r + 1);
    return rows;
}

// The width a column needs: its title and each text measured whole (of a
// path that gives way at its start, with `namesOfPaths`, its file name).
// Only the rows rowsToMeasure picks are laid out, so a list of any length
// is fitted at the same cost.
int columnWidth(const QTableView& view, const Grid& grid, int col, bool namesOfPaths) {
    const QAbstractItemModel* model = view.model();
    if (!model) return 0;
    QStyleOptionViewItem option;
    option.initFrom(view.viewport());
    option.font = view.font();
    option.fontMetrics = QFontMetrics(view.font());
    option.widget = &view;
    const int icon = view.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &view);
    option.decorationSize = view.iconSize().isValid() ? view.iconSize() : QSize(icon, icon);
    const int margin = 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1) + 2;
    int width = view.horizontalHeader()->isHidden() ? 0 : view.horizontalHeader()->sectionSizeHint(col);
    for (const int row : rowsToMeasure(view, grid, col, namesOfPaths)) {
        const QModelIndex index = model->index(row - 1, col);
        const QString text = index.data().toString();
        if (namesOfPaths && ListCellDelegate::shown(text, view.layoutDirection()).elide == Qt::ElideLeft) {
            const qsizetype cut = std::max(text.lastIndexOf(u'/'), text.lastIndexOf(u'\\'));
            width = std::max(width, option.fontMetrics.horizontalAdvance(QChar(0x2026) + text.mid(cut + 1)) + margin);
        } else if (QAbstractItemDelegate* delegate = view.itemDelegateForIndex(index)) {
            width = std::max(width, delegate->sizeHint(option, index).width());
        }
    }
    return width + (view.showGrid() ? 1 : 0);  // the grid's line
}

// The rule's status column kept in view: while the columns from the list's
// start up to it are wider than the list, the kept columns before it (a
// path, which gives way at its start) narrow, down to their own widths.
void keepInView(QTableView& view, const Grid& grid, const GridFitRule& rule) {
    const int room = view.viewport()->width();
    if (rule.inView < 0 || rule.inView >= grid.cols() || view.isColumnHidden(rule.inView) || room <= 0) return;
    int used = 0;
    for (int c = 0; c <= rule.inView; ++c)
        if (!view.isColumnHidden(c)) used += view.columnWidth(c);
    int over = used - room;
    for (const auto& [col, twips] : rule.keep) {
        if (over <= 0) break;
        if (col >= rule.inView || view.isColumnHidden(col)) continue;
        const int give = std::min(over, view.columnWidth(col) - std::max(twips / 15, 2));
        if (give <= 0) continue;
        view.setColumnWidth(col, view.columnWidth(col) - give);
        over -= give;
    }
}

}  // namespace

void fitGridColumns(QTableView& view, const Grid& grid, const GridFitRule& rule) {
    // No column takes more than two thirds of the list: an overlong name
    // gives way (its tool tip shows it whole) rather than the other columns.
    const int room = view.viewport()->width() > 0 ? view.viewport()->width() * 2 / 3 : INT_MAX;
    for (int c = std::max(rule.firstCol, 0); c < grid.cols(); ++c)
        if (!view.isColumnHidden(c)) view.setColumnWidth(c, std::min(columnWidth(view, grid, c, false), room));
    // A kept column goes back to its own width, or is as wide as its names
    // need: a name is never cut where there is room for it.
    for (const auto& [col, twips] : rule.keep)
        if (col < grid.cols() && !view.isColumnHidden(col))
            view.setColumnWidth(col, std::max({twips / 15, 2, std::min(columnWidth(view, grid, col, true), room)}));
    keepInView(view, grid, rule);
}

namespace {

// Fits a view after a reset of its model: at once while it is shown, else
// at its next show.
class GridFitter : public QObject {
public:
    GridFitter(QTableView& view, GridTableModel& model, GridFitRule rule)
        : QObject(&view), m_view(view), m_model(&model), m_rule(std::move(rule)) {
        view.installEventFilter(this);
        m_port = view.viewport();
        m_port->installEventFilter(this);
        connect(&model, &QAbstractItemModel::modelReset, this, [this] { changed(); });
        changed();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A narrower list: the status stays in view.
        if (m_port && watched == m_port && event->type() == QEvent::Resize && !m_pending && m_model &&
            m_model->gridAlive())
            keepInView(m_view, m_model->grid(), m_rule);
        if (watched != &m_view) return false;
        if (event->type() == QEvent::Show && m_pending) fit();
        // A new font (the screen's scale) needs other widths.
        if (event->type() == QEvent::FontChange) {
            m_pending = true;
            if (m_view.isVisible()) fit();
        }
        return false;
    }

private:
    void changed() {
        if (!m_model || !m_model->gridAlive()) return;
        applyGridLayout(m_view, m_model->grid());
        m_pending = true;
        if (m_view.isVisible()) fit();
    }
    void fit() {
        if (!m_model || !m_model->gridAlive()) return;
        m_pending = false;
        fitGridColumns(m_view, m_model->grid(), m_rule);
    }

    QTableView& m_view;
    QPointer<QWidget> m_port;  // the view's viewport, asked for once while the view is whole
    QPointer<GridTableModel> m_model;
    GridFitRule m_rule;
    bool m_pending = false;
};

// The one link between a view's selection and its grid's marks. The grid
// holds the marks; the view shows them and reports a person's changes.
class GridMarks : public QObject {
public:
    GridMarks(QTableView& view, GridTableModel& model) : QObject(&model), m_view(&view), m_model(&model) {
        m_grid = model.grid().lifeToken();
        m_listener = model.grid().addMarksListener([this] { show(); });
        // After the model's reset (the view's selection is gone then) the
        // grid's marks are shown again.
        connect(&model, &QAbstractItemModel::modelReset, this, [this] { show(); });
        if (QItemSelectionModel* selection = view.selectionModel()) {
            connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { take(); });
            connect(selection, &QItemSelectionModel::currentChanged, this, [this] { take(); });
        }
        show();
    }
    ~GridMarks() override {
        if (!m_grid.expired() && m_model) m_model->grid().removeMarksListener(m_listener);
    }

private:
    bool linked() const { return m_view && m_model && !m_grid.expired() && m_view->model() == m_model; }

    // The view's selection and current row into the grid.
    void take() {
        if (m_showing || !linked()) return;
        QItemSelectionModel* selection = m_view->selectionModel();
        std::vector<int> rows;
        for (const QItemSelectionRange& range : selection->selection())
            for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r + 1);
        const QModelIndex current = selection->currentIndex();
        m_taking = true;
        m_model->grid().setMarks(rows, current.isValid() ? current.row() + 1 : 0);
        m_taking = false;
    }

    // The grid's marks into the view.
    void show() {
        if (m_taking || !linked()) return;
        const Grid& grid = m_model->grid();
        QItemSelectionModel* selection = m_view->selectionModel();
        const int lastCol = m_model->columnCount() - 1;
        QItemSelection marks;
        if (lastCol >= 0) {
            const std::vector<int> rows = grid.selectedRows();
            for (size_t i = 0; i < rows.size();) {
                size_t j = i;
                while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
                marks.select(m_model->index(rows[i] - 1, 0), m_model->index(rows[j] - 1, lastCol));
                i = j + 1;
            }
        }
        m_showing = true;
        const int current = grid.currentRow();
        if (current >= 1 && lastCol >= 0) {
            // The current cell keeps its column when only the row moves.
            const QModelIndex was = selection->currentIndex();
            const int col = was.isValid() ? was.column() : 0;
            selection->setCurrentIndex(m_model->index(current - 1, col), QItemSelectionModel::NoUpdate);
        } else {
            selection->clearCurrentIndex();
        }
        selection->select(marks, QItemSelectionModel::ClearAndSelect);
        m_showing = false;
    }

    QPointer<QTableView> m_view;
    QPointer<GridTableModel> m_model;
    std::weak_ptr<const char> m_grid;
    int m_listener = 0;
    bool m_showing = false;
    bool m_taking = false;
};

}  // namespace

void followGridLayout(QTableView& view, GridTableModel& model, GridFitRule rule) {
    new GridFitter(view, model, std::move(rule));
}

void followGridMarks(QTableView& view, GridTableModel& model) { new GridMarks(view, model); }

}  // namespace varno::desktop
