// The main window under the offscreen platform: the right-to-left frame,
// its Hebrew menus and tabs, the tab switch, the about box and the close
// box's unload; a screenshot is left in the build folder.

#include "desktop/main/tests/TestApp.h"

#include "desktop/main/AboutBox.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/FontScheme.h"
#include "desktop/main/MainCommands.h"
#include "desktop/main/MainWindow.h"
#include "platform/QtTranslations.h"
#include "tests/fixtures/TestTime.h"

#include <QAccessible>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QMessageBox>
#include <QTimer>
#include <QTest>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include <map>

namespace varno::desktop::testing {
namespace {

// The window as it stands on a 1280 x 1024 screen, whatever screen the test has.
class ScreenWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    // Fixed numbers keep the results independent of the machine. Both 1280 and 1024 lie above 768,
    // where screenScale already gives 1.6, so the fonts are tested at the top of the scale.
    int screenWidth() const override { return 1280; }
    int screenHeight() const override { return 1024; }
};

// The window type is a parameter so that the same set-up serves the plain MainWindow and the
// ScreenWindow with its fixed screen size.
template <typename Window>
class WindowFixture : public DesktopFixture {
protected:
    // The order matters: the window is built from *desktop, so the base set-up runs first, and the
    // desktop must know its window before the commands are installed. Form_Load is left to each
    // test, which can therefore put files or routines in place before it.
    void SetUp() override {
        DesktopFixture::SetUp();
        main = std::make_unique<Window>(*desktop);
        desktop->setWindow(main.get());
        installMainCommands(*desktop);
    }
    // The window was built on a reference to the desktop, so it goes before the base takes its own
    // things down.
    void TearDown() override {
        main.reset();
        DesktopFixture::TearDown();
    }
    // Owned here; the desktop gets only the raw pointer.
    std::unique_ptr<Window> main;
};
using MainWindowTest = WindowFixture<MainWindow>;

// Collects the titles in bar order and leaves out hidden menus, so a comparison with a full list
// also proves which menus the user does not see.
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
    // The qualified call reads Qt's own title, whatever MainWindow itself may declare under that
    // name.
    EXPECT_EQ(main->QMainWindow::windowTitle(), QString::fromUtf8("העברת קבצים אל ומורנו באמצעות FTP"));
    // The trailing blanks belong to the captions and are compared too. The bureau menu is absent
    // because this user, ABC0001, is not staff; TST0001 gets it in a later test.
    EXPECT_EQ(menuTitles(*main), (QStringList{QString::fromUtf8("קבצים נכנסים   "), QString::fromUtf8("קבצים יוצאים  "),
                                              QString::fromUtf8("הגדרות   "), QString::fromUtf8("תחזוקה  "),
                                              QString::fromUtf8("עזרה")}));
    EXPECT_EQ(main->button("cmdMainTab(0)")->text(), QString::fromUtf8("קבצים נכנסים"));
    EXPECT_EQ(main->button("cmdMainTab(1)")->text(), QString::fromUtf8("קבצים יוצאים"));
    EXPECT_EQ(main->action("MNU_HELP_ABOUT")->text(), QString::fromUtf8("אודות שיגור קבצים"));
    EXPECT_EQ(qobject_cast<QLabel*>(main->control("Lbl_User"))->text(), QStringLiteral("ABC0001"));
    for (ListId id : {ListId::VsVarno, ListId::VsIn, ListId::VsOut})
        ASSERT_NE(main->listView(id), nullptr);
    // isHidden tells whether the widget itself was hidden, while isVisible would also depend on
    // its parents.
    EXPECT_FALSE(main->listView(ListId::VsVarno)->isHidden());
    EXPECT_TRUE(main->control("Pnl_Out")->isHidden());
    // The clock items are hidden while FILES is "1".
    EXPECT_FALSE(main->action("MNU_FILE_IN_PRIKAT_SHEONIM")->isVisible());

    // grab renders the widget into a pixmap itself, so the picture does not need a real screen.
    const QPixmap shot = main->grab();
    ASSERT_FALSE(shot.isNull());
    const QString path = QString::fromLatin1(VARNO_BINARY_DIR) + QStringLiteral("/desktop-main-window.png");
    EXPECT_TRUE(shot.save(path, "PNG"));
    // Right to left: the tab buttons stand at the right of the strip.
    EXPECT_GT(main->button("cmdMainTab(0)")->mapTo(main.get(), QPoint(0, 0)).x(), main->width() / 2);
    // x() counts from the left edge of the parent, so the first tab stands to the right of the
    // second when its x is the larger one.
    EXPECT_GT(main->button("cmdMainTab(0)")->x(), main->button("cmdMainTab(1)")->x());
}


// Asks for the text through Qt's accessibility interface, the way a screen reader gets it. An
// object without an interface gives an empty string, so the caller's comparison fails instead of a
// null pointer being followed.
QString accessibleText(QObject* o, QAccessible::Text what) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(o);
    return iface ? iface->text(what) : QString();
}

// Checks names and descriptions as assistive software receives them, in four groups: panels,
// lists, the caption and value pairs of the header, and buttons with equal captions.
TEST_F(MainWindowTest, AScreenReaderReadsEveryControlByItsCaptionOrItsName) {
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->show();
    QApplication::processEvents();

    // The panels read as their captions, or as a word for what they are;
    // their control names are their descriptions.
    struct Named {
        const char* control;
        const char* name;
    } named[] = {{"VsProgress", "התקדמות"}, {"Msg_In", "הודעה"}, {"Msg_Out", "הודעה"},
                 {"MSG_LOGS", "אין קבצים להורדה מהשרת בורנו"},
                 {"vsElastic_Varno", "קבצים הממתינים להורדה מהשרת בורנו"},
                 {"vsElastic_In", "קבצים שהורדו מהשרת בורנו"}};
    // Name and description have different jobs: the name is the Hebrew text a person hears, the
    // description is the control's fixed name in the code.
    for (const Named& n : named) {
        SCOPED_TRACE(n.control);
        QWidget* w = main->control(n.control);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(accessibleText(w, QAccessible::Name), QString::fromUtf8(n.name));
        EXPECT_EQ(accessibleText(w, QAccessible::Description), QString::fromLatin1(n.control));
    }

    // The lists read as their captions; their names are their descriptions.
    for (const char* list : {"VsVarno", "VsIn", "VsOut"}) {
        SCOPED_TRACE(list);
        QWidget* w = main->control(list);
        ASSERT_NE(w, nullptr);
        // Only a name that is not empty is required here; the caption's wording is left open.
        EXPECT_FALSE(accessibleText(w, QAccessible::Name).isEmpty());
        EXPECT_EQ(accessibleText(w, QAccessible::Description), QString::fromLatin1(list));
    }

    // The header strip: each caption is the buddy of its value, and the value
    // reads as its caption ("מפעל:" with "1234").
    struct Pair {
        const char* caption;
        const char* value;
        // A null text leaves the value itself unchecked, as for Lbl_Hodesh; its link to the
        // caption is still tested.
        const char* text;
    } pairs[] = {{"LBL_MIFAL_T", "Lbl_Mifal", "1234"}, {"LBL_HDR_T", "Lbl_Hdr", "ABC"},
                 {"LBL_USER_T", "Lbl_User", "ABC0001"}, {"LBL_HODESH_T", "Lbl_Hodesh", nullptr}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.value);
        auto* caption = qobject_cast<QLabel*>(main->control(p.caption));
        auto* value = qobject_cast<QLabel*>(main->control(p.value));
        ASSERT_TRUE(caption && value);
        EXPECT_EQ(caption->buddy(), value);
        // The caption becomes the name and the value the description, so a reader hears both: for
        // Lbl_Mifal the text of LBL_MIFAL_T and then 1234.
        EXPECT_EQ(accessibleText(value, QAccessible::Name), caption->text());
        EXPECT_EQ(accessibleText(value, QAccessible::Description), value->text());
        if (p.text) {
            EXPECT_EQ(value->text(), QString::fromLatin1(p.text));
        }
        // A value may have several relations, so all its Label relations are searched for the
        // caption. This checks the link that assistive software follows, beside the buddy pointer
        // checked above.
        bool labelled = false;
        for (const auto& [other, relation] :
             QAccessible::queryAccessibleInterface(value)->relations(QAccessible::Label))
            labelled = labelled || other->object() == caption;
        EXPECT_TRUE(labelled);
    }

    // Buttons of the two sides that share a caption are told apart.
    std::map<QString, QStringList> descriptions;
    // Groups the descriptions of all push buttons under their names. findChildren also returns
    // buttons on the hidden side, which is needed to meet both buttons of a pair.
    for (QPushButton* b : main->findChildren<QPushButton*>())
        descriptions[accessibleText(b, QAccessible::Name)] << accessibleText(b, QAccessible::Description);
    for (const char* shared : {"רענון הרשימה", "מחיקת קבצים"}) {
        // operator[] adds an empty list for a caption that no button has, so a missing caption
        // shows up as size 0 in the assertion, before d[0] and d[1] are read.
        const QStringList& d = descriptions[QString::fromUtf8(shared)];
        ASSERT_EQ(d.size(), 2) << shared;
        EXPECT_NE(d[0], d[1]);
        EXPECT_FALSE(d[0].isEmpty());
    }
}

TEST_F(MainWindowTest, TheSettingsItemOfTheMenuBarRunsItsCommand) {
    int runs = 0;
    // The counter is installed under the routine's name, so the test follows the path from the
    // menu item to the named routine without opening any settings.
    desktop->installRoutine("MNU_HAGDAROT_Click", [&runs] { ++runs; });
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    QAction* settings = main->action("MNU_HAGDAROT");
    ASSERT_NE(settings, nullptr);
    // A command of the bar itself, not an empty menu that never opens.
    EXPECT_EQ(settings->menu(), nullptr);
    EXPECT_TRUE(main->menuBar()->actions().contains(settings));
    EXPECT_EQ(settings->text(), QString::fromUtf8("הגדרות   "));
    // trigger runs the connected slots before it returns, so the count can be read at once.
    // Exactly 1 also rules out an item connected twice.
    settings->trigger();
    EXPECT_EQ(runs, 1);
    // Hidden and shown by name as the other menus are.
    main->setControlVisible("MNU_HAGDAROT", false);
    // MNU_HAGDAROT is an action and not a widget, so the calls by name have to find actions too.
    EXPECT_FALSE(main->controlVisible("MNU_HAGDAROT"));
}

TEST(QtHebrewTranslations, MessageBoxesShowHebrewButtons) {
    // Qt needs its application object before any widget is made, and this test has no fixture to
    // provide it.
    app();
    // The translation has to be in place before the box is built, because the standard buttons
    // take their texts when they are created.
    ASSERT_TRUE(platform::installQtHebrewTranslations(app()));
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    for (QAbstractButton* b : box.buttons()) {
        SCOPED_TRACE(b->text().toStdString());
        bool hebrew = false;
        // U+05D0 to U+05EA are the letters alef to tav. One such letter is enough, so a mnemonic
        // sign or blank in the caption does no harm, while an untranslated \"Yes\" has none and
        // fails.
        for (QChar c : b->text())
            hebrew = hebrew || (c.unicode() >= 0x05D0 && c.unicode() <= 0x05EA);
        EXPECT_TRUE(hebrew);
    }
}


class MainWindowOnAScreen : public WindowFixture<ScreenWindow> {
protected:
    void SetUp() override {
        // The desktop must be ready before EngineSide is attached to it, and both precede
        // Form_Load, so that the load reads the list files a test has written.
        WindowFixture::SetUp();
        new EngineSide(*desktop); // the real list load; owned by the desktop
    }
};

// Every shown column is at least as wide as its title needs in the title font.
void expectTitlesWhole(QTableView* view) {
    SCOPED_TRACE(view->objectName().toStdString());
    QHeaderView* header = view->horizontalHeader();
    // The style leaves a header margin on both sides of the title, hence twice the metric.
    const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const QFontMetrics metrics(header->font());
    int shown = 0;
    for (int c = 0; c < header->count(); ++c) {
        // count() includes hidden sections, whose width says nothing about their titles.
        if (view->isColumnHidden(c))
            continue;
        ++shown;
        const QString title = view->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_GE(header->sectionSize(c), metrics.horizontalAdvance(title) + margins) << "column " << c;
    }
    // Without this a list with all its columns hidden would pass, since the loop would have
    // compared nothing.
    EXPECT_GT(shown, 5);
}

TEST_F(MainWindowOnAScreen, TheListsShowTheirFontAndWholeTitlesAt1280x1024) {
    Grid in;
    layoutVsIn(in);
    // Row 0 is the title row, so two rows mean one row of data at index 1. The list's model must
    // later report exactly 1 row.
    in.setRows(2);
    for (int c = 1; c < in.cols(); ++c)
        in.setText(1, c, c == InCol::Name ? "PAY12345.PCF" : c == InCol::Status ? cp("נקלט") : "12");
    ASSERT_TRUE(saveGrid(in, dataFile("FTPIN.DAT")));
    Grid out;
    layoutVsOut(out, false);
    out.setRows(2);
    out.setText(1, OutCol::Source, "/home/clerk/pay/PAY.PCF");
    out.setText(1, OutCol::Status, cp("נקלט בשרת בורנו"));
    ASSERT_TRUE(saveGrid(out, dataFile("FTPOUT.DAT")));

    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    // The width is checked before show(), so it is the load that fits the window to the screen.
    EXPECT_EQ(main->width(), 1280);
    main->show();
    // Pending layout and font events must be handled before anything is measured.
    QApplication::processEvents();
    // 7.8 points times the screen factor, which stops at 1.6.
    for (ListId id : {ListId::VsVarno, ListId::VsIn, ListId::VsOut}) {
        QTableView* view = main->listView(id);
        EXPECT_NEAR(view->font().pointSizeF(), 12.48, 0.01) << view->objectName().toStdString();
        EXPECT_NEAR(view->horizontalHeader()->font().pointSizeF(), 12.48, 0.01);
    }
    ASSERT_EQ(main->listView(ListId::VsIn)->model()->rowCount(), 1);
    // The run panel with its message and progress, as a download shows them.
    main->setControlText("Msg_In", cp("הורדת קבצים מתבצעת כעת"));
    main->setControlText("LBL_FILE_NAME", "PAY12345.PCF");
    main->setControlText("VsProgress", " 25 %");
    main->setControlVisible("PNL_MSG_IN", true);
    QApplication::processEvents();
    // The outgoing list is measured only after the tab switch below, because its panel is hidden
    // until then.
    expectTitlesWhole(main->listView(ListId::VsVarno));
    expectTitlesWhole(main->listView(ListId::VsIn));
    auto* bar = qobject_cast<QProgressBar*>(main->control("VsProgress"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isTextVisible());
    // The percentage can be seen: the bar drawn with it differs from the bar without it.
    EXPECT_GE(bar->width(), bar->fontMetrics().horizontalAdvance(bar->text()) * 3);
    // Two pictures of the same bar are taken with only the text switched. If they were equal, the
    // percentage would not be drawn at all, although isTextVisible says it is. The text is
    // switched back on before the screenshot.
    const QImage withText = bar->grab().toImage();
    bar->setTextVisible(false);
    const QImage withoutText = bar->grab().toImage();
    bar->setTextVisible(true);
    EXPECT_NE(withText, withoutText);
    EXPECT_TRUE(main->grab().save(QString::fromLatin1(VARNO_BINARY_DIR) + "/desktop-main-1280x1024-in.png", "PNG"));

    main->cmdMainTab_Click(1);
    QApplication::processEvents();
    expectTitlesWhole(main->listView(ListId::VsOut));
    EXPECT_TRUE(main->grab().save(QString::fromLatin1(VARNO_BINARY_DIR) + "/desktop-main-1280x1024-out.png", "PNG"));
}

// Follows the tabs through 1, 1 again and 0. The chosen tab carries #c00000 in its style sheet and
// the other one #8a95a7, and exactly one of the two panels is shown.
TEST_F(MainWindowTest, TheTabSwitchShowsOneSideAndStylesTheTabs) {
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->cmdMainTab_Click(1);
    // The window is never shown in this test, so isVisible would be false for both panels;
    // isHidden still tells them apart.
    EXPECT_FALSE(main->control("Pnl_Out")->isHidden());
    EXPECT_TRUE(main->control("Pnl_In")->isHidden());
    EXPECT_NE(main->button("cmdMainTab(1)")->styleSheet().indexOf(QStringLiteral("#c00000")), -1);
    EXPECT_NE(main->button("cmdMainTab(0)")->styleSheet().indexOf(QStringLiteral("#8a95a7")), -1);
    // A second click on the chosen tab must leave its side open and not toggle it.
    main->cmdMainTab_Click(1);
    EXPECT_FALSE(main->control("Pnl_Out")->isHidden());
    main->cmdMainTab_Click(0);
    EXPECT_TRUE(main->control("Pnl_Out")->isHidden());
    EXPECT_NE(main->button("cmdMainTab(0)")->styleSheet().indexOf(QStringLiteral("#c00000")), -1);
}

TEST_F(MainWindowTest, TheBureauMenuIsShownToStaffAndDisablesTheClientButtons) {
    ASSERT_TRUE(desktop->Form_Load(clientLine("TST0001")));
    EXPECT_TRUE(menuTitles(*main).contains(QString::fromUtf8("  שיגור קבצים מ/לורנו   ")));
    // Emitting aboutToShow does what opening the menu would do, without a popup. Opening alone is
    // enough to disable the two client buttons and set the flag to -1; no item of the menu is
    // triggered.
    emit main->menu("MNU_FROM_VARNO")->aboutToShow();
    EXPECT_FALSE(main->button("CMD_OPEN")->isEnabled());
    EXPECT_FALSE(main->button("CMD_DOWNLOAD")->isEnabled());
    EXPECT_EQ(desktop->state.Bureau_Menu_Used, -1);
}

TEST_F(MainWindowTest, TheCloseBoxUnloadsWithModeZero) {
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->show();
    // close() sends the same close event as the box in the title bar. The log must show mode 0 and
    // trace code 000, where the exit item of another test gives mode 1 and 080.
    main->close();
    EXPECT_TRUE(desktop->unloaded());
    EXPECT_NE(read("FTPEVENT.LOG").find("VarnoFTR Ended       - Unload mode = 0   Unload trace code = 000\r\n"),
              std::string::npos);
    // The whole way out must save the lists once, neither skipping nor repeating it.
    EXPECT_EQ(listSaves, 1);
}

// A list whose file cannot be replaced (a folder in its place) loses this
// run's changes at exit: one event says so, with no error of the program.
TEST_F(MainWindowTest, AListThatCannotBeSavedAtExitIsToldOnce) {
    for (const char* name : {"FTPOUT.DAT", "FTPIN.DAT"}) {
        SCOPED_TRACE(name);
        // The fixture is taken down and set up by hand so that each file name gets a new desktop
        // and window. The framework's own SetUp came before the first round and its TearDown
        // follows the last, so the calls stay paired.
        TearDown();
        // remove_all is needed because the last round left a folder under one of these names. The
        // log goes too, so that each round counts only its own events.
        for (const char* file : {"FTPEVENT.LOG", "FTPIN.DAT", "FTPOUT.DAT"}) std::filesystem::remove_all(dataFile(file));
        SetUp();
        ASSERT_TRUE(desktop->Form_Load(clientLine()));
        new EngineSide(*desktop);  // the real list saving; owned by the desktop
        // The folder is made after the load, so it is the save at exit that runs into it. A file
        // cannot be written over a folder, whatever rights the test runs with.
        std::filesystem::create_directory(dataFile(name));
        main->show();
        main->close();
        const std::string log = read("FTPEVENT.LOG");
        const std::string told = "E F002 ";
        const size_t at = log.find(told);
        ASSERT_NE(at, std::string::npos) << log;
        // The search goes on one character after the first hit, so a second event would be found.
        // The assertion before it matters: npos + 1 wraps to 0 and would search from the start.
        EXPECT_EQ(log.find(told, at + 1), std::string::npos) << log;
        EXPECT_EQ(log.find("E999"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string(" - ") + name + " could not be written at exit - the changes of this run to the " +
                           (std::string(name) == "FTPIN.DAT" ? "incoming" : "outgoing") +
                           " list are lost - FileName=" + dataFile(name)),
                  std::string::npos)
            << log;
        // The exit still runs on to its I998 event after the failed save.
        EXPECT_NE(log.find("I998"), std::string::npos) << log;
        // One failed list must not stop the other. Both files were removed before the round, so
        // the other one can only have been written in this run.
        EXPECT_TRUE(exists(std::string(name) == "FTPIN.DAT" ? "FTPOUT.DAT" : "FTPIN.DAT"));
    }
}

TEST_F(MainWindowTest, TheExitItemsSetTheirTraceCodes) {
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->show();
    main->cmdMainTab_Click(0);
    // Leaving by the menu item goes through the same unload as the close box but is told apart in
    // the log by mode 1 and its own trace code.
    main->action("MNU_FILE_OUT_EXIT")->trigger();
    EXPECT_NE(read("FTPEVENT.LOG").find("Unload mode = 1   Unload trace code = 080\r\n"), std::string::npos);
}

TEST_F(MainWindowTest, TheAboutBox) {
    // A single byte cannot hold version data, so the 3.1 expected below does not come from the
    // content of this file.
    write("VarnoFtr.exe", "x");
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    AboutBox box(*desktop, main.get());
    EXPECT_EQ(box.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(box.lblVer()->text(), QStringLiteral("3.1"));
    // Only the length is compared, because the date differs from run to run: 10 characters of
    // date, a blank and 8 of time make 19.
    EXPECT_EQ(box.lblDate()->text().size(), 19); // dd/mm/yyyy HH:mm:ss
}

// A box of the background posted while the person reads the About box waits
// until the person has closed it, then comes once.
TEST_F(MainWindowTest, ABackgroundBoxWaitsForThePersonsOpenDialog) {
    write("VarnoFtr.exe", "x");
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    const std::string title = platform::utf8ToCp1255("הורדת קבצים מהשרת בורנו");
    const std::string text = platform::utf8ToCp1255("הורדת הקבצים מהשרת בורנו נכשלה");
    bool sawAbout = false;
    // Starts at a value the test cannot accept, so the check for 0 fails if the person's steps
    // never got as far as counting.
    size_t shownWhileOpen = 99;
    // Plays the person from inside the dialog's event loop. It is a named std::function so that it
    // can schedule itself again every 20 ms until a modal window is open. It captures locals by
    // reference, which holds because the trigger below returns only after the dialog has closed.
    std::function<void()> person = [&] {
        QWidget* about = QApplication::activeModalWidget();
        if (!about) {
            QTimer::singleShot(20, main.get(), person);
            return;
        }
        sawAbout = qobject_cast<AboutBox*>(about) != nullptr;
        Tell told;
        told.title = title;
        told.text = text;
        desktop->tells().post(told);  // the background's box, twice
        desktop->tells().post(told);
        // The event loop runs for 50 ms with the dialog open, giving a box that does not wait the
        // chance to appear. The count is taken before Escape closes the dialog.
        QTest::qWait(50);
        shownWhileOpen = dialogs.shown().size();
        QTest::keyClick(about, Qt::Key_Escape);
    };
    // Has to be scheduled before the trigger, which blocks in the dialog until the person's steps
    // close it.
    QTimer::singleShot(0, main.get(), person);
    // The person opens the About box from the Help menu.
    main->action("MNU_HELP_ABOUT")->trigger();
    EXPECT_TRUE(sawAbout);
    EXPECT_EQ(shownWhileOpen, 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.shown().empty(); }, varno::fixtures::scaledMs(5000)));
    // The extra wait leaves time for a second box. Two equal posts must end as one box with none
    // left waiting.
    QTest::qWait(50);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, title);
    EXPECT_EQ(desktop->tells().waiting(), 0u);
}

TEST_F(MainWindowTest, TheContrastSchemeOfASite) {
    // The file must exist before Form_Load for the scheme to be in force when the window is
    // coloured.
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
    // Both results equal the screen height divided by 480: 768 / 480 = 1.6 and 600 / 480 = 1.25.
    EXPECT_FLOAT_EQ(screenScale(768), 1.6f);
    EXPECT_FLOAT_EQ(screenScale(600), 1.25f);
    // A label of size 8 grows by the factor: 8 * 1.6 = 12.8. An empty result, as for size 14
    // below, means no new size is given.
    EXPECT_NEAR(*resizedFontSize(ControlKind::Label, 8, screenScale(768), false), 12.8, 1e-5);
    EXPECT_FALSE(resizedFontSize(ControlKind::Label, 14, 1.6f, false));
    // The last argument decides for a grid: with true there is no new size, with false there is
    // one for the same 8 and 1.6.
    EXPECT_FALSE(resizedFontSize(ControlKind::Grid, 8, 1.6f, true));
    EXPECT_TRUE(resizedFontSize(ControlKind::Grid, 8, 1.6f, false));
    // Combo boxes go in steps and not by the product, which would be 12.8 here: 11 at 1.6, 10 at
    // 1.28 and no change at 1.25.
    EXPECT_EQ(*resizedFontSize(ControlKind::ComboBox, 8, 1.6f, false), 11.0);
    EXPECT_EQ(*resizedFontSize(ControlKind::ComboBox, 8, 1.28f, false), 10.0);
    EXPECT_FALSE(resizedFontSize(ControlKind::ComboBox, 8, 1.25f, false));
    // The button's own size of 20 is not multiplied, which would give 25; the result of 10 equals
    // 8 * 1.25.
    EXPECT_NEAR(*resizedFontSize(ControlKind::Button, 20, 1.25f, false), 10.0, 1e-5);
    // The number holds red in its lowest byte: 14998487 is 0xE4DBD7, so red is D7, green DB and
    // blue E4.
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
    // The one text sets both the number and the caption: 25 is read out as the bar's value, and
    // the text comes back unchanged with its leading blank.
    main->setControlText("VsProgress", " 25 %");
    main->setControlText("LBL_FILE_NAME", "PAY.PCF");
    EXPECT_EQ(main->controlText("Msg_In"), message);
    auto* bar = qobject_cast<QProgressBar*>(main->control("VsProgress"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 25);
    EXPECT_EQ(bar->text(), QStringLiteral(" 25 %"));
    EXPECT_EQ(main->controlText("VsProgress"), " 25 %");
    bool seen = false;
    // Msg_In is a container, so the message is looked for in the labels inside it. isVisible needs
    // all parents to be shown as well, so this also proves that the panel is open.
    for (QLabel* l : main->control("Msg_In")->findChildren<QLabel*>())
        seen = seen || (l->isVisible() && l->text() == QString::fromUtf8("בדיקת זמינות קבצים בשרת בורנו מתבצעת כעת"));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(main->grab().save(QString::fromLatin1(VARNO_BINARY_DIR) + "/desktop-main-window-progress.png", "PNG"));

    main->setControlText("Msg_Out", cp("שיגור הקבצים מתבצע כעת"));
    EXPECT_EQ(main->controlText("Msg_Out"), cp("שיגור הקבצים מתבצע כעת"));
}

}  // namespace
}  // namespace varno::desktop::testing
