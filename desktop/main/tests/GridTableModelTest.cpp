// The grid as a Qt table view sees it: row 0 is the header, texts come out
// as Unicode, colours from the 16-colour palette, and the view follows
// every change of the grid.

#include <gtest/gtest.h>


#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "desktop/main/EngineSide.h"
#include "desktop/main/FontScheme.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/GridTableModel.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/MainWindow.h"
#include "desktop/main/tests/TestApp.h"
#include "platform/Cp1255.h"

using namespace varno::desktop;

TEST(GridTableModel, ShowsTheGrid) {
    Grid g;
    layoutVsVarno(g);
    GridTableModel model(g);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 11);
    EXPECT_EQ(model.headerData(VarnoCol::Name, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8("שם הקובץ"));

    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    const int r = g.addRow({"rec", "A.PCF"});
    g.setText(r, VarnoCol::Status, varno::platform::utf8ToCp1255("ממתין"));
    g.setForeColor(r, VarnoCol::Status, 2);
    EXPECT_GE(resets, 1);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, VarnoCol::Name), Qt::DisplayRole).toString(), "A.PCF");
    EXPECT_EQ(model.data(model.index(0, VarnoCol::Status), Qt::DisplayRole).toString(), QString::fromUtf8("ממתין"));
    EXPECT_EQ(model.data(model.index(0, VarnoCol::Status), Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
    EXPECT_FALSE(model.data(model.index(0, VarnoCol::Name), Qt::ForegroundRole).isValid());
    EXPECT_EQ(model.data(model.index(0, VarnoCol::Status), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);

    g.setForeColor(0, VarnoCol::Name, 1);  // a blue heading
    EXPECT_EQ(model.headerData(VarnoCol::Name, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 128));
    EXPECT_EQ(paletteColor(15), QColor(255, 255, 255));
    EXPECT_FALSE(paletteColor(16).isValid());
}

TEST(GridTableModel, UnderTheContrastSchemeEveryTextIsYellowRowsAddedLaterToo) {
    varno::desktop::testing::app();
    for (const int contrastMode : {0, -1}) {
        SCOPED_TRACE(contrastMode);
        Grid g;
        layoutVsIn(g);
        g.addRow({"rec", "OLD.PCF"});
        g.setForeColor(1, InCol::Name, 5);
        GridTableModel model(g);
        QWidget window;
        auto* view = new QTableView;
        (new QVBoxLayout(&window))->addWidget(view);
        view->setModel(&model);
        Set_Contrast_Colors(&window, contrastMode);
        // A downloaded file's row comes in magenta afterwards.
        const int added = g.addRow({"rec", "NEW.PCF"});
        g.setForeColor(added, InCol::Name, 5);
        const QColor text = contrastMode == -1 ? QColor(Qt::yellow) : QColor(128, 0, 128);
        EXPECT_EQ(model.data(model.index(0, InCol::Name), Qt::ForegroundRole).value<QColor>(), text);
        EXPECT_EQ(model.data(model.index(1, InCol::Name), Qt::ForegroundRole).value<QColor>(), text);
        if (contrastMode == -1) {
            EXPECT_EQ(model.data(model.index(1, InCol::Status), Qt::ForegroundRole).value<QColor>(), text);
            EXPECT_EQ(model.headerData(VarnoCol::Name, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(), text);
        }
    }
}

TEST(GridTableModel, OutlivesItsGrid) {
    auto g = std::make_unique<Grid>();
    layoutVsIn(*g);
    GridTableModel model(*g);
    Grid copy = *g;  // a copy does not carry the model's listener
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    copy.addRow({"x"});
    EXPECT_EQ(resets, 0);
    g.reset();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
}  // the model goes after its grid without touching it

TEST(GridTableModel, AListIsFilledInOneStepAndFittedOnceWhenShown) {
    varno::desktop::testing::app();
    Grid g;
    layoutVsVarno(g);
    GridTableModel model(g);
    QTableView view;
    view.setModel(&model);
    followGridLayout(view, model, GridFitRule{1, {{4, 1800}}});
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });

    // One reset for a whole fill, however many cells it sets; nested updates end once.
    {
        GridUpdate update(g);
        for (int i = 0; i < 2000; ++i) {
            const int r = g.addRow({"rec", "FILE" + std::to_string(i) + ".PCF"});
            g.setText(r, VarnoCol::Date, "14/12/26");
            GridUpdate inner(g);
            g.setForeColor(r, VarnoCol::Status, 2);
        }
        EXPECT_EQ(g.rows(), 2001);  // reads see the fill at once
        EXPECT_EQ(resets, 0);
    }
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(model.rowCount(), 2000);
    { GridUpdate nothing(g); }
    EXPECT_EQ(resets, 1);  // an update that changed nothing tells nobody

    // Hidden: the layout is applied, the fit waits for the view to be shown.
    EXPECT_TRUE(view.isColumnHidden(0));  // 20 twips: hidden in effect
    EXPECT_TRUE(view.isColumnHidden(5));
    EXPECT_EQ(view.columnWidth(1), 15 * 120 / 15);
    g.setText(1, VarnoCol::Name, "A-FILE-NAME-FAR-LONGER-THAN-ITS-COLUMN-OF-FIFTEEN-UNITS.PCF");
    EXPECT_EQ(view.columnWidth(1), 120);
    view.resize(1200, 400);
    view.show();
    EXPECT_GT(view.columnWidth(1), 120);                 // fitted on show
    EXPECT_EQ(view.columnWidth(4), 120);                 // set back by the rule
    EXPECT_TRUE(view.isColumnHidden(0));
    const int fitted = view.columnWidth(1);
    g.setText(1, VarnoCol::Name, "A.PCF");                            // shown: fitted at once
    EXPECT_LT(view.columnWidth(1), fitted);
}

// A saved incoming list of 300,000 rows as start-up loads it into the real
// window: a long name far down the list shows whole, and the column
// follows the rows as they change.
class LongList : public varno::desktop::testing::DesktopFixture {};

TEST_F(LongList, ANameFarDownALongListShowsWholeAndItsColumnFollowsTheRows) {
    using varno::desktop::testing::cp;
    clientOnDataFolder("ABC12345");
    constexpr int kRows = 300000, kLong = 250000;
    const std::string longName = "A-PAYROLL-FILE-WITH-A-NAME-FAR-LONGER-THAN-ANY-OTHER" + cp("-משכורות") + ".PCF";
    {
        Grid g;
        layoutVsIn(g);
        GridUpdate update(g);
        for (int i = 1; i <= kRows; ++i) {
            const std::string n = std::to_string(100000 + i);
            g.addRow({"ABC" + n + ".PCF D:14-12-26", i == kLong ? longName : "ABC" + n + ".PCF", "14/12/26", "09:30",
                      cp("הורדת הקובץ מורנו הושלמה"), n});
        }
        ASSERT_TRUE(saveGrid(g, dataFile("FTPIN.DAT")));
    }
    MainWindow main(*desktop);
    desktop->setWindow(&main);
    auto* side = new EngineSide(*desktop);  // owned by the desktop
    main.resize(1280, 900);
    main.show();
    side->loadLists();
    QApplication::processEvents();
    DesktopState& s = desktop->state;
    ASSERT_EQ(s.VsIn.dataRows(), kRows);
    QTableView* view = main.listView(ListId::VsIn);
    ASSERT_NE(view, nullptr);
    const QFontMetrics metrics(view->font());
    const auto advance = [&](const std::string& text) {
        return metrics.horizontalAdvance(varno::platform::fromCp1255(text));
    };
    // Scrolled to it, the cell is as wide as the name.
    const auto cellWidth = [&](int row) {
        const QModelIndex cell = view->model()->index(row - 1, InCol::Name);
        view->scrollTo(cell);
        return view->visualRect(cell).width();
    };
    EXPECT_GT(cellWidth(kLong), advance(longName));

    // A longer name on a row near the top widens the column; without both
    // long names it is as narrow as the list's other names let it be.
    const std::string longer = longName + "-AND-LONGER-STILL";
    s.VsIn.setText(5, InCol::Name, longer);
    EXPECT_GT(cellWidth(5), advance(longer));
    s.VsIn.removeRow(kLong);
    s.VsIn.removeRow(5);
    const int narrow = cellWidth(1);
    EXPECT_LT(narrow, advance(longName));
    EXPECT_GE(narrow, advance("ABC" + std::to_string(100000 + kRows) + ".PCF"));
}

namespace {

// A shown list of five rows whose marks follow its grid.
struct MarkedList {
    bool appMade = (varno::desktop::testing::app(), true);  // before the view
    Grid g;
    GridTableModel model{g};
    QTableView view;
    MarkedList() {
        layoutVsVarno(g);
        for (int i = 1; i <= 5; ++i) g.addRow({"rec", "FILE" + std::to_string(i) + ".PCF", "14/12/26"});
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.setLayoutDirection(Qt::RightToLeft);
        view.setModel(&model);
        followGridMarks(view, model);
        view.resize(800, 400);
        view.show();
        view.setFocus();
    }
    // A click on the file name of a data row (1 is the first).
    void click(int row, Qt::KeyboardModifiers modifiers = {}) {
        const QPoint at = view.visualRect(model.index(row - 1, VarnoCol::Name)).center();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, at);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(&view, key, modifiers); }
    // The rows the view shows selected (grid numbering).
    std::vector<int> shown() const {
        std::vector<int> rows;
        for (int r = 0; r < model.rowCount(); ++r)
            if (view.selectionModel()->isRowSelected(r, {})) rows.push_back(r + 1);
        return rows;
    }
    int shownCurrent() const {
        const QModelIndex i = view.selectionModel()->currentIndex();
        return i.isValid() ? i.row() + 1 : 0;
    }
};

using Rows = std::vector<int>;

}  // namespace

TEST(GridMarks, WhatAPersonMarksWithTheMouseIsWhatTheGridHolds) {
    MarkedList l;
    struct Step {
        int row;
        Qt::KeyboardModifiers modifiers;
        Rows marked;
        int current;
    };
    const Step steps[] = {
        {2, {}, {2}, 2},
        {4, Qt::ControlModifier, {2, 4}, 4},
        {2, Qt::ControlModifier, {4}, 2},      // Ctrl on a marked row takes its mark away
        {1, {}, {1}, 1},
        {3, Qt::ShiftModifier, {1, 2, 3}, 3},  // Shift marks the rows between
        {5, Qt::ControlModifier, {1, 2, 3, 5}, 5},
        {4, {}, {4}, 4},                       // a plain click marks that row alone
    };
    for (const Step& step : steps) {
        l.click(step.row, step.modifiers);
        EXPECT_EQ(l.g.selectedRows(), step.marked) << "click on row " << step.row;
        EXPECT_EQ(l.g.currentRow(), step.current) << "click on row " << step.row;
        EXPECT_EQ(l.shown(), step.marked);
    }
    // The clicked row is current before the click's own handler runs.
    int currentAtClick = -1;
    QObject::connect(&l.view, &QAbstractItemView::clicked, [&](const QModelIndex&) { currentAtClick = l.g.currentRow(); });
    l.click(5);
    EXPECT_EQ(currentAtClick, 5);
}

TEST(GridMarks, WhatAPersonMarksWithTheKeysIsWhatTheGridHolds) {
    MarkedList l;
    l.click(1);
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Rows marked;
        int current;
    };
    const Step steps[] = {
        {Qt::Key_Down, Qt::ShiftModifier, {1, 2}, 2},
        {Qt::Key_Down, Qt::ShiftModifier, {1, 2, 3}, 3},
        {Qt::Key_Up, Qt::ShiftModifier, {1, 2}, 2},
        {Qt::Key_Down, {}, {3}, 3},
        {Qt::Key_Down, Qt::ControlModifier, {3}, 4},  // Ctrl moves without marking
        {Qt::Key_Space, Qt::ControlModifier, {3, 4}, 4},
        {Qt::Key_Space, Qt::ControlModifier, {3}, 4},
        {Qt::Key_Down, Qt::ControlModifier, {3}, 5},
        {Qt::Key_Space, {}, {3, 5}, 5},  // the space bar adds the current row
        {Qt::Key_A, Qt::ControlModifier, {1, 2, 3, 4, 5}, 5},
    };
    for (const Step& step : steps) {
        l.key(step.key, step.modifiers);
        EXPECT_EQ(l.g.selectedRows(), step.marked) << "key " << step.key;
        EXPECT_EQ(l.g.currentRow(), step.current) << "key " << step.key;
        EXPECT_EQ(l.shown(), step.marked);
    }
}

TEST(GridMarks, WhatTheProgramMarksShowsAndAChangedListKeepsTheMarksOfTheRowsThatStay) {
    MarkedList l;
    // The program marks: the view shows it.
    l.g.setSelected(3, true);
    l.g.setCurrentRow(3);
    EXPECT_EQ(l.shown(), Rows({3}));
    EXPECT_EQ(l.shownCurrent(), 3);
    l.g.clearSelection();
    l.g.setCurrentRow(0);
    EXPECT_EQ(l.shown(), Rows());
    EXPECT_EQ(l.shownCurrent(), 0);

    l.click(2);
    l.click(4, Qt::ControlModifier);
    // A cell changed, a row added at the end, a fill in one update: the marks stay.
    l.g.setText(2, VarnoCol::Status, "status");
    EXPECT_EQ(l.shown(), Rows({2, 4}));
    l.g.addRow({"rec", "FILE6.PCF"});
    EXPECT_EQ(l.shown(), Rows({2, 4}));
    {
        GridUpdate update(l.g);
        l.g.addRow({"rec", "FILE7.PCF"});
        l.g.setSelected(7, true);
    }
    EXPECT_EQ(l.g.selectedRows(), Rows({2, 4, 7}));
    EXPECT_EQ(l.shown(), Rows({2, 4, 7}));
    // A row removed above: the marks move with their rows.
    l.g.removeRow(3);
    EXPECT_EQ(l.g.selectedRows(), Rows({2, 3, 6}));
    EXPECT_EQ(l.shown(), Rows({2, 3, 6}));
    EXPECT_EQ(l.g.text(3, VarnoCol::Name), "FILE4.PCF");
    // A new row on top: the marks move down with their rows.
    l.g.insertRow(1);
    l.g.setText(1, VarnoCol::Name, "TOP.PCF");
    EXPECT_EQ(l.g.selectedRows(), Rows({3, 4, 7}));
    EXPECT_EQ(l.shown(), Rows({3, 4, 7}));
    EXPECT_EQ(l.g.currentRow(), 4);
    l.g.removeRow(1);
    // A working copy of the list brings its rows back with their marks.
    Grid copy = l.g;
    copy.removeRow(1);
    copy.setText(1, InCol::Status, "moved");
    l.g.assignContent(copy);
    EXPECT_EQ(l.g.selectedRows(), Rows({1, 2, 5}));
    EXPECT_EQ(l.shown(), Rows({1, 2, 5}));
    EXPECT_EQ(l.g.currentRow(), 2);  // FILE4.PCF was current
    EXPECT_EQ(l.shownCurrent(), 2);
    // Emptied and filled again: nothing is marked.
    l.g.clearRows();
    l.g.addRow({"rec", "NEW.PCF"});
    EXPECT_EQ(l.shown(), Rows());
    l.click(1);
    EXPECT_EQ(l.g.selectedRows(), Rows({1}));
}
