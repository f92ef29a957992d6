// The main lists' view read as a screen reader reads it: in a right-to-left
// list every heading and cell is reported where it is drawn, scrolled or
// not; rows are marked and unmarked through the table and a cell's action;
// rows that go take their places with them; a hidden column is no part of
// the table. (The focus a screen reader is
// told of is checked from outside, in tests/atspi/list_places.py.)

#include "desktop/main/ListView.h"
#include "desktop/main/tests/TestApp.h"

#include <QAccessible>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>

namespace varno::desktop::testing {
namespace {

class ListViewReading : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int c = 0; c < kColumns; ++c)
            model.setHorizontalHeaderItem(c, new QStandardItem(QStringLiteral("heading %1").arg(c)));
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < kColumns; ++c)
                model.setItem(r, c, new QStandardItem(QStringLiteral("cell %1.%2").arg(r).arg(c)));
        view.setModel(&model);
        view.setLayoutDirection(Qt::RightToLeft);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.verticalHeader()->setVisible(false);
        // Columns of different widths, wider together than the list, so a
        // mirrored place never falls on the right one by chance.
        for (int c = 0; c < kColumns; ++c)
            view.setColumnWidth(c, 40 + 23 * c);
        view.resize(300, 200);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        list = QAccessible::queryAccessibleInterface(&view);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->tableInterface(), nullptr);
        table = list->tableInterface();
    }

    // Where the header draws a column's heading, on the screen.
    QRect drawnHeading(int column) const {
        const QHeaderView* h = view.horizontalHeader();
        return QRect(h->viewport()->mapToGlobal(QPoint(h->sectionViewportPosition(column), 0)),
                     QSize(h->sectionSize(column), h->viewport()->height()));
    }

    void expectEveryPlaceWhereDrawn() {
        for (int c = 0; c < kColumns; ++c) {
            SCOPED_TRACE(c);
            QAccessibleInterface* cell = table->cellAt(0, c);
            ASSERT_NE(cell, nullptr);
            const QList<QAccessibleInterface*> headings = cell->tableCellInterface()->columnHeaderCells();
            ASSERT_EQ(headings.size(), 1);
            QAccessibleInterface* heading = headings.front();
            EXPECT_EQ(heading->role(), QAccessible::ColumnHeader);
            EXPECT_EQ(heading->text(QAccessible::Name), QStringLiteral("heading %1").arg(c));
            EXPECT_EQ(heading->rect(), drawnHeading(c));
            const QRect drawnCell = view.visualRect(model.index(0, c));
            EXPECT_EQ(cell->rect(), QRect(view.viewport()->mapToGlobal(drawnCell.topLeft()), drawnCell.size()));
            // Out of sight when the list is scrolled away from it.
            const QWidget* strip = view.horizontalHeader()->viewport();
            const QRect port(strip->mapToGlobal(QPoint(0, 0)), strip->size());
            EXPECT_EQ(heading->state().invisible, !port.intersects(drawnHeading(c)));
            // What lies under the middle of a heading or a cell in sight is that heading or cell.
            if (port.contains(drawnHeading(c).center())) {
                EXPECT_EQ(list->childAt(drawnHeading(c).center().x(), drawnHeading(c).center().y()), heading);
                EXPECT_EQ(list->childAt(cell->rect().center().x(), cell->rect().center().y()), cell);
            }
        }
    }

    static constexpr int kColumns = 8;
    QApplication& application = app(); // before the view
    QStandardItemModel model;
    ListView view;
    QAccessibleInterface* list = nullptr;
    QAccessibleTableInterface* table = nullptr;
};

TEST_F(ListViewReading, EveryHeadingAndCellIsReportedWhereItIsDrawn) {
    // Right to left: column 0 at the right edge.
    ASSERT_GT(drawnHeading(0).left(), drawnHeading(1).left());
    expectEveryPlaceWhereDrawn();
    // Scrolled to the list's far (left) end.
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    QApplication::processEvents();
    ASSERT_GT(view.horizontalHeader()->offset(), 0);
    expectEveryPlaceWhereDrawn();
    // A hidden column (a row's raw record) is no part of the table: its
    // places read as out of sight and nowhere, the columns after it move up.
    QAccessibleInterface* hiddenCell = table->cellAt(0, 2);
    QAccessibleInterface* heading = hiddenCell->tableCellInterface()->columnHeaderCells().front();
    view.setColumnHidden(2, true);
    EXPECT_TRUE(heading->rect().isEmpty());
    EXPECT_TRUE(heading->state().invisible);
    EXPECT_TRUE(hiddenCell->rect().isEmpty());
    EXPECT_EQ(table->columnCount(), kColumns - 1);
    EXPECT_EQ(table->cellAt(0, 2)->text(QAccessible::Name), QStringLiteral("cell 0.3"));
    EXPECT_EQ(table->cellAt(0, 2)->tableCellInterface()->columnIndex(), 2);
    EXPECT_EQ(table->columnDescription(2), QStringLiteral("heading 3"));
    EXPECT_EQ(table->cellAt(0, kColumns - 1), nullptr);
    EXPECT_EQ(list->childCount(), (5 + 1) * kColumns);
    for (int i = 0; i < list->childCount(); ++i)
        EXPECT_EQ(list->indexOfChild(list->child(i)), i) << i;
    view.setColumnHidden(2, false);
    EXPECT_EQ(table->cellAt(0, 2)->text(QAccessible::Name), QStringLiteral("cell 0.2"));
    // A list out of sight shows none of its places.
    view.hide();
    EXPECT_TRUE(table->cellAt(0, 1)->state().invisible);
    EXPECT_TRUE(table->cellAt(0, 1)->tableCellInterface()->columnHeaderCells().isEmpty());
}

TEST_F(ListViewReading, TheTableReadsAndMarksRowsAsTheListShowsThem) {
    EXPECT_EQ(list->role(), QAccessible::Table);
    EXPECT_EQ(table->rowCount(), 5);
    EXPECT_EQ(table->columnCount(), kColumns);
    EXPECT_EQ(table->columnDescription(3), QStringLiteral("heading 3"));
    QAccessibleInterface* cell = table->cellAt(2, 3);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::Cell);
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("cell 2.3"));
    EXPECT_EQ(cell->parent(), list);
    EXPECT_EQ(cell->tableCellInterface()->rowIndex(), 2);
    EXPECT_EQ(cell->tableCellInterface()->columnIndex(), 3);
    EXPECT_EQ(table->cellAt(5, 0), nullptr);
    EXPECT_EQ(table->cellAt(0, kColumns), nullptr);
    // Every place is found at its number again.
    EXPECT_EQ(list->childCount(), (5 + 1) * (kColumns + 1));
    for (int i = 0; i < list->childCount(); ++i)
        EXPECT_EQ(list->indexOfChild(list->child(i)), i) << i;

    // Rows marked from outside are the list's marked rows, and back.
    EXPECT_TRUE(table->selectRow(1));
    EXPECT_TRUE(table->selectRow(3));
    EXPECT_EQ(table->selectedRows(), (QList<int>{1, 3}));
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(table->isRowSelected(3));
    EXPECT_TRUE(table->cellAt(3, 5)->state().selected);
    EXPECT_EQ(table->selectedCellCount(), 2 * kColumns);
    QAccessibleActionInterface* action = table->cellAt(1, 0)->actionInterface();
    ASSERT_NE(action, nullptr);
    ASSERT_EQ(action->actionNames(), QStringList{QAccessibleActionInterface::toggleAction()});
    action->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(table->selectedRows(), QList<int>{3});
    action->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(table->selectedRows(), (QList<int>{1, 3}));
    EXPECT_TRUE(table->unselectRow(1));
    EXPECT_TRUE(table->unselectRow(3));
    EXPECT_TRUE(table->selectedRows().isEmpty());
    // A list marked by rows has no columns to mark.
    EXPECT_FALSE(table->selectColumn(2));
}

// Rows that leave take their places with them; the others stay and read
// what they hold. (With a screen reader listening, the view also tells the
// table, which lets the places past the end go: the erase road of
// tests/atspi/mark_rows.py runs that.)
TEST_F(ListViewReading, RowsThatGoTakeTheirPlaces) {
    QAccessibleInterface* first = table->cellAt(0, 1);
    QAccessibleInterface* gone = table->cellAt(3, 1);
    model.removeRows(3, 2);
    EXPECT_FALSE(gone->isValid());
    EXPECT_TRUE(gone->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(gone->rect().isEmpty());
    EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("cell 0.1"));
    EXPECT_EQ(list->childCount(), (3 + 1) * (kColumns + 1));
    EXPECT_EQ(table->cellAt(3, 1), nullptr);
    EXPECT_EQ(table->cellAt(0, 1), first);
}

} // namespace
} // namespace varno::desktop::testing
