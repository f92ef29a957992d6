// The grid as a Qt table view sees it: row 0 is the header, texts come out
// as Unicode, colours from the 16-colour palette, and the view follows
// every change of the grid.

#include <gtest/gtest.h>


#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include "desktop/main/FontScheme.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/GridTableModel.h"
#include "desktop/main/tests/TestApp.h"
#include "platform/Cp1255.h"

using namespace varno::desktop;

TEST(GridTableModel, ShowsTheGrid) {
    Grid g;
    layoutVsVarno(g);
    GridTableModel model(g);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 11);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8("שם הקובץ"));

    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    const int r = g.addRow({"rec", "A.PCF"});
    g.setText(r, 4, varno::platform::utf8ToCp1255("ממתין"));
    g.setForeColor(r, 4, 2);
    EXPECT_GE(resets, 1);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), "A.PCF");
    EXPECT_EQ(model.data(model.index(0, 4), Qt::DisplayRole).toString(), QString::fromUtf8("ממתין"));
    EXPECT_EQ(model.data(model.index(0, 4), Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::ForegroundRole).isValid());
    EXPECT_EQ(model.data(model.index(0, 4), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);

    g.setForeColor(0, 1, 1);  // a blue heading
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 128));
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
        g.setForeColor(1, 1, 5);
        GridTableModel model(g);
        QWidget window;
        auto* view = new QTableView;
        (new QVBoxLayout(&window))->addWidget(view);
        view->setModel(&model);
        Set_Contrast_Colors(&window, contrastMode);
        // A downloaded file's row comes in magenta afterwards.
        const int added = g.addRow({"rec", "NEW.PCF"});
        g.setForeColor(added, 1, 5);
        const QColor text = contrastMode == -1 ? QColor(Qt::yellow) : QColor(128, 0, 128);
        EXPECT_EQ(model.data(model.index(0, 1), Qt::ForegroundRole).value<QColor>(), text);
        EXPECT_EQ(model.data(model.index(1, 1), Qt::ForegroundRole).value<QColor>(), text);
        if (contrastMode == -1) {
            EXPECT_EQ(model.data(model.index(1, 4), Qt::ForegroundRole).value<QColor>(), text);
            EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(), text);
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
            g.setText(r, 2, "14/12/26");
            GridUpdate inner(g);
            g.setForeColor(r, 4, 2);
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
    g.setText(1, 1, "A-FILE-NAME-FAR-LONGER-THAN-ITS-COLUMN-OF-FIFTEEN-UNITS.PCF");
    EXPECT_EQ(view.columnWidth(1), 120);
    view.resize(1200, 400);
    view.show();
    EXPECT_GT(view.columnWidth(1), 120);                 // fitted on show
    EXPECT_EQ(view.columnWidth(4), 120);                 // set back by the rule
    EXPECT_TRUE(view.isColumnHidden(0));
    const int fitted = view.columnWidth(1);
    g.setText(1, 1, "A.PCF");                            // shown: fitted at once
    EXPECT_LT(view.columnWidth(1), fitted);
}
