// The naming windows driven as a person would, through Qt Test.

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QAccessible>
#include <QTest>
#include <QTimer>

#include "desktop/outgoing/IntakeParameters.h"
#include "desktop/outgoing/NamingRules.h"
#include "desktop/outgoing/NamingWindows.h"
#include "desktop/outgoing/tests/OutgoingFixture.h"

namespace varno::desktop::testing {
namespace {

// Works each naming window from inside its own modal loop and checks both what it shows and what
// the blocking call returns. A test first queues its steps with whenShown and then calls the
// window method; that call runs the event loop in which the steps click, type and close the
// window. Message boxes reach the scripted dialogs between platform::setDialogs(&dialogs) and the
// reset to nullptr, and are counted after the window has closed. Two plain tests need no window:
// they check driveProblem and designPlacement by value.
class NamingWindowsTest : public OutgoingFixture {
protected:
    // Runs `steps` on the modal window once it is up.
    void whenShown(std::function<void(QDialog&)> steps) {
        // A zero timer fires only when an event loop runs, here the one the modal window starts.
        // Queue the steps before the window call, and let them close the window, or that call
        // never returns. Steps may capture the test's locals by reference because the test is
        // still blocked in the call while they run.
        QTimer::singleShot(0, [steps = std::move(steps)] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
            for (auto* b : dialog->findChildren<QPushButton*>()) EXPECT_FALSE(b->accessibleName().isEmpty());
            steps(*dialog);
        });
    }
    // Static, so that step lambdas without captures can call it. The object name must match
    // exactly, case included: one window has "CMD_ISHUR", the folder window "cmd_ishur". A missing
    // child is reported by name, but null is still returned.
    template <typename W>
    static W* child(QDialog& d, const char* name) {
        auto* w = d.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Built with the fixture object, before SetUp runs, and without a desktop state. A test that
    // depends on the state's settings replaces it.
    std::unique_ptr<NamingDialogs> windows = makeNamingWindows();
};

TEST_F(NamingWindowsTest, ShortNameTypedAndRefused) {
    platform::setDialogs(&dialogs);
    whenShown([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("קביעת שם הקובץ המיועד לשיגור לורנו"));
        auto* text = child<QLineEdit>(d, "TXT_Varno_Name");
        EXPECT_EQ(text->text(), QStringLiteral("00000"));
        // The refusal leaves the window open and tells one message box, which is the single box
        // counted after the call.
        QTest::mouseClick(child<QPushButton>(d, "CMD_ISHUR"), Qt::LeftButton);  // "00000" is refused
        EXPECT_TRUE(d.isVisible());
        text->selectAll();
        // Typing over the selection replaces "00000". The hyphen, blank, point and underscore
        // never enter the field, so eight keys leave "abc1", in the case typed.
        QTest::keyClicks(text, QStringLiteral("a-b c.1_"));
        EXPECT_EQ(text->text(), QStringLiteral("abc1"));
        QTest::mouseClick(child<QPushButton>(d, "CMD_ISHUR"), Qt::LeftButton);
    });
    const auto typed = windows->PRename({"C:\\A.DAT", "ABC"});
    // The pointer leads to a member of this fixture, so it is taken back before the test ends, and
    // ahead of the ASSERT that could leave early.
    platform::setDialogs(nullptr);
    EXPECT_EQ(typed.value_or("-"), "abc1");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, cp("עליך להקיש את שם הקובץ בורנו"));
}

TEST_F(NamingWindowsTest, DestinationAttendanceAndFolder) {
    whenShown([](QDialog& d) { QTest::mouseClick(child<QPushButton>(d, "CMD_FTPOOL"), Qt::LeftButton); });
    EXPECT_EQ(windows->Pyaad("C:\\A.DAT"), Destination::Pool);

    whenShown([](QDialog& d) {
        // A value reads as itself; its control name is its description.
        QAccessibleInterface* value = QAccessible::queryAccessibleInterface(child<QWidget>(d, "LBL_NEW_FILE_NAME"));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->text(QAccessible::Name), QStringLiteral("ABCA3501"));
        EXPECT_EQ(value->text(QAccessible::Description), QStringLiteral("LBL_NEW_FILE_NAME"));
        QTest::mouseClick(child<QPushButton>(d, "CMD_BITUL"), Qt::LeftButton);
    });
    EXPECT_FALSE(windows->PRenNoh("C:\\A.CLK", "ABCA3501"));
    whenShown([](QDialog& d) { d.close(); });
    EXPECT_TRUE(windows->PRenNoh("C:\\A.CLK", "ABCA3501"));  // the close box keeps the name
    // Escape, wherever the keyboard is, cancels as everywhere.
    whenShown([](QDialog& d) {
        // Qt gives a focus widget only in the active window, so the test waits for activation
        // before asking for it. With no focus widget the key goes to the dialog itself.
        QApplication::setActiveWindow(&d);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d, Qt::Key_Escape);
    });
    EXPECT_FALSE(windows->PRenNoh("C:\\A.CLK", "ABCA3501"));

    std::filesystem::create_directories(dir.file("files/Week"));
    const std::string folder = dir.file("files/Week").string();
    whenShown([](QDialog& d) { QTest::mouseClick(child<QPushButton>(d, "cmd_ishur"), Qt::LeftButton); });
    EXPECT_EQ(windows->ChoseDir(folder).value_or("-"), folder);
}

// A drive or start folder that cannot be listed (a path under a regular
// file, which even root cannot enter) is told in a critical box with an empty
// title, and the lists go back to drive C.
TEST_F(NamingWindowsTest, FolderChoiceFallsBackToDriveCWhenADriveCannotBeReached) {
    platform::setDialogs(&dialogs);
    std::filesystem::create_directories(dir.file("driveC"));
    // Drive C is pointed at a temporary folder before the window opens, since the window falls
    // back to it while opening.
    setenv("VARNO_DRIVE_C", dir.file("driveC").c_str(), 1);
    dir.write("plain.txt", "a file, not a folder");
    const QString unreachable = QString::fromStdString(dir.file("plain.txt").string() + "/FTP");
    const QString driveC = QString::fromStdString(dir.file("driveC").string());
    whenShown([&](QDialog& d) {
        auto* txtdir = child<QLineEdit>(d, "txtdir");
        auto* drives = child<QComboBox>(d, "Drive1");
        EXPECT_EQ(txtdir->text(), driveC);
        EXPECT_EQ(drives->currentText(), driveC);
        // The person picks a drive that is not ready: the same box, and back to C.
        drives->addItem(unreachable);
        // The combo box selects only a text already in its list, hence the addItem first. By the
        // next line the selection has already gone back to drive C.
        drives->setCurrentText(unreachable);
        EXPECT_EQ(drives->currentText(), driveC);
        EXPECT_EQ(txtdir->text(), driveC);
        QTest::mouseClick(child<QPushButton>(d, "cmd_ishur"), Qt::LeftButton);
    });
    const auto chosen = windows->ChoseDir(unreachable.toStdString());
    platform::setDialogs(nullptr);
    unsetenv("VARNO_DRIVE_C");
    EXPECT_EQ(chosen.value_or("-"), driveC.toStdString());
    // One box for the start folder given to ChoseDir, one for the drive picked in the steps.
    ASSERT_EQ(dialogs.shown().size(), 2u);
    for (const auto& box : dialogs.shown()) {
        EXPECT_EQ(box.title, "");
        EXPECT_EQ(box.text, cp("אין גישה לכונן"));
        EXPECT_EQ(box.icon, platform::DialogIcon::Error);
    }
}

TEST(DriveProblem, WhatTheFolderChoiceTells) {
    fixtures::TempDir dir("drives");
    dir.write("plain.txt", "x");
    std::filesystem::create_directories(dir.file("folder"));
    EXPECT_FALSE(driveProblem(dir.file("folder").string()));
    for (const std::string& gone : {dir.file("plain.txt").string(), dir.file("plain.txt").string() + "/sub",
                                    dir.file("missing/sub").string(), std::string()})
        EXPECT_EQ(driveProblem(gone).value_or("-"), cp("אין גישה לכונן")) << gone;
    // Nothing is created under this name. At 5004 characters it is longer than file systems allow,
    // so the lookup fails in another way than "not found" and gets the other message.
    EXPECT_EQ(driveProblem(dir.file("loop").string() + std::string(5000, 'x')).value_or("-"),
              "75  Path/File access error");
}

TEST(NamingWindowPlaces, DesignTwipsScaledToTheScreen) {
    const struct {
        int top, height, left, width;
        QSize screen;
        QRect place;
    } cases[] = {
        {1800, 4980, 2275, 6615, QSize(640, 480), QRect(121, 96, 353, 266)},    // the design screen itself
        {1800, 4980, 2275, 6615, QSize(1280, 1024), QRect(243, 205, 706, 567)},  // PRename
        {2235, 4245, 2625, 6615, QSize(1280, 1024), QRect(280, 254, 706, 483)},  // Pyaad
        {400, 7110, 2295, 6615, QSize(1920, 1080), QRect(367, 48, 1058, 853)},   // PKlita
    };
    // The expected places fit a screen of 12000 by 9000 twips, each axis scaled on its own and
    // rounded. PRename at 1280 by 1024: left 2275 * 1280 / 12000 = 242.67 gives 243, top 1800 *
    // 1024 / 9000 = 204.8 gives 205. Note the order top, height, left, width, unlike QRect's.
    for (const auto& c : cases)
        EXPECT_EQ(designPlacement(c.top, c.height, c.left, c.width, c.screen), c.place) << c.top << " " << c.screen.width();
}

// The short-name window stands where it was designed to, in the screen
// fonts and, with the contrast scheme on, in its colours.
TEST_F(NamingWindowsTest, ShortNameWindowIsPlacedAndDressed) {
    desktop->state.Contrast_Mode = -1;
    // Made again because the fixture's windows know no state; the contrast mode is set before
    // that.
    windows = makeNamingWindows(&desktop->state);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    whenShown([screen](QDialog& d) {
        EXPECT_EQ(d.geometry().topLeft(), designPlacement(1800, 4980, 2275, 6615, screen).topLeft());
        auto* text = child<QLineEdit>(d, "TXT_Varno_Name");
        // families() lists the fonts asked for, not those found, so this holds on a machine
        // without the font.
        EXPECT_TRUE(text->font().families().contains(QStringLiteral("Arial (Hebrew)")));
        EXPECT_EQ(child<QLabel>(d, "LBL_File_Name")->palette().color(QPalette::WindowText), QColor(Qt::white));
        QTest::mouseClick(child<QPushButton>(d, "CMD_BITUL"), Qt::LeftButton);
    });
    EXPECT_FALSE(windows->PRename({"C:\\A.DAT", "ABC"}));
}

TEST_F(NamingWindowsTest, IntakeParameters) {
    DesktopState& s = desktop->state;
    // The state is filled in before the model is built from it.
    s.Pay_Month = "03/2026";
    s.Fl = "C:\\A.DAT";
    IntakeParameters model(s, dataFile("SIFRURKL.DAT"), dataFile("TBL/PRINTERS.1234"), QDate(2026, 12, 14));
    whenShown([](QDialog& d) {
        child<QRadioButton>(d, "Opt_Klita_Amitit")->click();
        child<QRadioButton>(d, "Opt_Midgami")->click();
        QTest::keyClicks(child<QLineEdit>(d, "Txt_Midgami"), QStringLiteral("q"));
        // The typed "q" shows as a capital at the end of the extension. The hyphens are only for
        // display: the model ends with "ABC01301.K1Q".
        EXPECT_EQ(child<QLineEdit>(d, "TXT_Klita_File_Name")->text(), QStringLiteral("ABC-01-3-01.K1Q"));
        EXPECT_FALSE(child<QComboBox>(d, "Cmb_Hodesh")->isEnabled());
        QTest::mouseClick(child<QPushButton>(d, "CMD_ISHUR"), Qt::LeftButton);
    });
    EXPECT_TRUE(windows->PKlita(model));
    EXPECT_EQ(model.fileName, "ABC01301.K1Q");
}

}  // namespace
}  // namespace varno::desktop::testing
