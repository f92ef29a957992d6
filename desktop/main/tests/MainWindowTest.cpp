// The main window under the offscreen platform: the right-to-left frame,
// its Hebrew menus and tabs, the tab switch, the about box and the close
// box's unload; a screenshot is left in the build folder.

#include "desktop/main/tests/TestApp.h"

#include "desktop/main/AboutBox.h"
#include "desktop/main/FontScheme.h"
#include "desktop/main/MainCommands.h"
#include "desktop/main/MainWindow.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

namespace varno::desktop::testing {
namespace {

class MainWindowTest : public DesktopFixture {
protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        main = std::make_unique<MainWindow>(*desktop);
        desktop->setWindow(main.get());
        installMainCommands(*desktop);
    }
    void TearDown() override {
        main.reset();
        DesktopFixture::TearDown();
    }
    std::unique_ptr<MainWindow> main;
};

QStringList menuTitles(QMainWindow& w) {
    QStringList titles;
    for (QAction* a : w.menuBar()->actions())
        if (a->isVisible())
            titles << a->text();
    return titles;
}

TEST_F(MainWindowTest, TheRightToLeftFrameWithHebrewMenusAndTabs) {
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->show();
    QApplication::processEvents();
    EXPECT_EQ(main->layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(main->isRightToLeft());
    EXPECT_EQ(main->QMainWindow::windowTitle(), QString::fromUtf8("העברת קבצים אל ומורנו באמצעות FTP"));
    EXPECT_EQ(menuTitles(*main), (QStringList{QString::fromUtf8("קבצים נכנסים   "), QString::fromUtf8("קבצים יוצאים  "),
                                              QString::fromUtf8("הגדרות   "), QString::fromUtf8("תחזוקה  "),
                                              QString::fromUtf8("עזרה")}));
    EXPECT_EQ(main->button("cmdMainTab(0)")->text(), QString::fromUtf8("קבצים נכנסים"));
    EXPECT_EQ(main->button("cmdMainTab(1)")->text(), QString::fromUtf8("קבצים יוצאים"));
    EXPECT_EQ(main->action("MNU_HELP_ABOUT")->text(), QString::fromUtf8("אודות שיגור קבצים"));
    EXPECT_EQ(qobject_cast<QLabel*>(main->control("Lbl_User"))->text(), QStringLiteral("ABC0001"));
    for (ListId id : {ListId::VsVarno, ListId::VsIn, ListId::VsOut})
        ASSERT_NE(main->listView(id), nullptr);
    EXPECT_FALSE(main->listView(ListId::VsVarno)->isHidden());
    EXPECT_TRUE(main->control("Pnl_Out")->isHidden());
    // The clock items are hidden while FILES is "1".
    EXPECT_FALSE(main->action("MNU_FILE_IN_PRIKAT_SHEONIM")->isVisible());

    const QPixmap shot = main->grab();
    ASSERT_FALSE(shot.isNull());
    const QString path = QString::fromLatin1(VARNO_BINARY_DIR) + QStringLiteral("/desktop-main-window.png");
    EXPECT_TRUE(shot.save(path, "PNG"));
    // Right to left: the tab buttons stand at the right of the strip.
    EXPECT_GT(main->button("cmdMainTab(0)")->mapTo(main.get(), QPoint(0, 0)).x(), main->width() / 2);
    EXPECT_GT(main->button("cmdMainTab(0)")->x(), main->button("cmdMainTab(1)")->x());
}

TEST_F(MainWindowTest, TheTabSwitchShowsOneSideAndStylesTheTabs) {
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->cmdMainTab_Click(1);
    EXPECT_FALSE(main->control("Pnl_Out")->isHidden());
    EXPECT_TRUE(main->control("Pnl_In")->isHidden());
    EXPECT_NE(main->button("cmdMainTab(1)")->styleSheet().indexOf(QStringLiteral("#c00000")), -1);
    EXPECT_NE(main->button("cmdMainTab(0)")->styleSheet().indexOf(QStringLiteral("#8a95a7")), -1);
    main->cmdMainTab_Click(1);
    EXPECT_FALSE(main->control("Pnl_Out")->isHidden());
    main->cmdMainTab_Click(0);
    EXPECT_TRUE(main->control("Pnl_Out")->isHidden());
    EXPECT_NE(main->button("cmdMainTab(0)")->styleSheet().indexOf(QStringLiteral("#c00000")), -1);
}

TEST_F(MainWindowTest, TheBureauMenuIsShownToStaffAndDisablesTheClientButtons) {
    ASSERT_TRUE(desktop->Form_Load(clientLine("TST0001")));
    EXPECT_TRUE(menuTitles(*main).contains(QString::fromUtf8("  שיגור קבצים מ/לורנו   ")));
    emit main->menu("MNU_FROM_VARNO")->aboutToShow();
    EXPECT_FALSE(main->button("CMD_OPEN")->isEnabled());
    EXPECT_FALSE(main->button("CMD_DOWNLOAD")->isEnabled());
    EXPECT_EQ(desktop->state.Bureau_Menu_Used, -1);
}

TEST_F(MainWindowTest, TheCloseBoxUnloadsWithModeZero) {
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->show();
    main->close();
    EXPECT_TRUE(desktop->unloaded());
    EXPECT_NE(read("FTPEVENT.LOG").find("VarnoFTR Ended       - Unload mode = 0   Unload trace code = 000\r\n"),
              std::string::npos);
    EXPECT_EQ(listSaves, 1);
}

TEST_F(MainWindowTest, TheExitItemsSetTheirTraceCodes) {
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->show();
    main->cmdMainTab_Click(0);
    main->action("MNU_FILE_OUT_EXIT")->trigger();
    EXPECT_NE(read("FTPEVENT.LOG").find("Unload mode = 1   Unload trace code = 080\r\n"), std::string::npos);
}

TEST_F(MainWindowTest, TheAboutBox) {
    write("VarnoFtr.exe", "x");
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    AboutBox box(*desktop, main.get());
    EXPECT_EQ(box.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(box.lblVer()->text(), QStringLiteral("3.1"));
    EXPECT_EQ(box.lblDate()->text().size(), 19); // dd/mm/yyyy HH:mm:ss
}

TEST_F(MainWindowTest, TheContrastSchemeOfASite) {
    dir.write("ContrastColor.txt", "");
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->show();
    QApplication::processEvents();
    EXPECT_EQ(main->listView(ListId::VsIn)->palette().color(QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(main->listView(ListId::VsIn)->palette().color(QPalette::Text), QColor(Qt::yellow));
    EXPECT_EQ(main->menuBar()->styleSheet(), QString()); // the menu colour is not set under the scheme
    EXPECT_TRUE(main->grab().save(QString::fromLatin1(VARNO_BINARY_DIR) + "/desktop-main-window-contrast.png", "PNG"));
}

TEST(FontScheme, SizesFollowTheScreen) {
    EXPECT_FLOAT_EQ(screenScale(768), 1.6f);
    EXPECT_FLOAT_EQ(screenScale(600), 1.25f);
    EXPECT_NEAR(*resizedFontSize(ControlKind::Label, 8, screenScale(768), false), 12.8, 1e-5);
    EXPECT_FALSE(resizedFontSize(ControlKind::Label, 14, 1.6f, false));
    EXPECT_FALSE(resizedFontSize(ControlKind::Grid, 8, 1.6f, true));
    EXPECT_TRUE(resizedFontSize(ControlKind::Grid, 8, 1.6f, false));
    EXPECT_EQ(*resizedFontSize(ControlKind::ComboBox, 8, 1.6f, false), 11.0);
    EXPECT_EQ(*resizedFontSize(ControlKind::ComboBox, 8, 1.28f, false), 10.0);
    EXPECT_FALSE(resizedFontSize(ControlKind::ComboBox, 8, 1.25f, false));
    EXPECT_NEAR(*resizedFontSize(ControlKind::Button, 20, 1.25f, false), 10.0, 1e-5);
    EXPECT_EQ(colourFromNumber(14998487), QColor(0xD7, 0xDB, 0xE4));
}

} // namespace
} // namespace varno::desktop::testing

namespace varno::desktop::testing {
namespace {

TEST_F(MainWindowTest, TheRunPanelShowsItsMessageAndTheProgress) {
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->resize(1280, 1024);
    main->show();
    // As the server check and the download follow-up set them.
    const std::string message = cp("בדיקת זמינות קבצים בשרת בורנו מתבצעת כעת");
    main->setControlText("Msg_In", message);
    main->setControlVisible("PNL_MSG_IN", true);
    main->setControlVisible("VsProgress", true);
    main->setControlText("VsProgress", " 25 %");
    main->setControlText("LBL_FILE_NAME", "PAY.PCF");
    EXPECT_EQ(main->controlText("Msg_In"), message);
    auto* bar = qobject_cast<QProgressBar*>(main->control("VsProgress"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 25);
    EXPECT_EQ(bar->text(), QStringLiteral(" 25 %"));
    EXPECT_EQ(main->controlText("VsProgress"), " 25 %");
    bool seen = false;
    for (QLabel* l : main->control("Msg_In")->findChildren<QLabel*>())
        seen = seen || (l->isVisible() && l->text() == QString::fromUtf8("בדיקת זמינות קבצים בשרת בורנו מתבצעת כעת"));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(main->grab().save(QString::fromLatin1(VARNO_BINARY_DIR) + "/desktop-main-window-progress.png", "PNG"));

    main->setControlText("Msg_Out", cp("שיגור הקבצים מתבצע כעת"));
    EXPECT_EQ(main->controlText("Msg_Out"), cp("שיגור הקבצים מתבצע כעת"));
}

}  // namespace
}  // namespace varno::desktop::testing
