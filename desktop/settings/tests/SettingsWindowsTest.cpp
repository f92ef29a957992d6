// The settings windows driven through Qt Test on a data folder: the bytes
// each writes on OK, nothing on Cancel, the state they set, the mends, and
// their accessible names.

#include "desktop/settings/tests/AppFixture.h"

#include "desktop/main/ListFile.h"
#include "desktop/settings/SettingsWindows.h"
#include "desktop/main/MainWindow.h"
#include "desktop/main/tests/WidgetLookup.h"
#include "tests/fixtures/TestTime.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

// Builds settings windows on a shared desktop object, works their controls by object name, and
// compares the files, the in-memory state and the recorded dialogs with what is expected. Blocks
// inside a test depend on their order, since a later window loads what an earlier one saved. Tests
// that open a window through the menu queue a timer first, because the call blocks in the window's
// own event loop and the timer's code must work and close it from inside.
void click(QWidget& window, const char* name) {
    QPushButton* b = child<QPushButton>(window, name);
    if (b)
        b->click();
}

// Replaces the box's content through key events instead of setText, so the box reacts as it does
// to a person typing. An empty text just clears it.
void type(QWidget& window, const char* name, const QString& text) {
    QLineEdit* box = child<QLineEdit>(window, name);
    if (!box)
        return;
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

// Every control a person uses carries an accessible name, and a window is
// right to left.
void expectAccessible(QWidget& window) {
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractButton*>(w) ||
            qobject_cast<QTableWidget*>(w) || qobject_cast<QPlainTextEdit*>(w)) {
            // Qt's own helper widgets have no name or one starting with "qt_", and are passed
            // over. The typing field inside an editable combo box can escape this check, so the
            // advanced window has a test of its own below.
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) {
                EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
            }
        }
    }
}

class SettingsWindowsTest : public AppFixture {
protected:
    void SetUp() override {
        // The base set-up runs first, because the lines after it write into the desktop's state.
        AppFixture::SetUp();
        DesktopState& s = desktop->state;
        s.UserName_Replacement = "ABC0001";
        s.FromVarno = "C:\\FROMVARNO\\";
        // No closing backslash here, so that the first test can see one being added on save.
        s.FromVarnoTst = "C:\\FROMVARNO\\TST";
        // Tests compare against this 10 to show that an interval was left alone.
        s.Chk_Server_Interval = 10;
        s.IpAddr = "ftp1.example";
        s.IpAddr2 = "ftp2.example";
    }
    std::string ini() const { return read("VARNOFTR.INI"); }
};

TEST_F(SettingsWindowsTest, HagdarotWritesItsKeysInOrderAndCarriesTheAdvancedLines) {
    // The input mixes cases on purpose: SHITA appears twice, in capitals and in small letters, and
    // the saved file keeps the first value. FROMVRN lacks its closing slash, FROMVRT is absent,
    // and UNKNOWN is a key the window doesn't write back.
    write("VARNOFTR.INI", cp("SHITA=2 - הורדת קבצים בצורה אוטומטית\r\nshita=1\r\nTDIRUT=10\r\n") +
                              "TOVARNO=C:\\%USERNAME%\\OUT\\\r\nFROMVRN=/data/in\r\nhour=07:00\r\nSNDEMAIL=1\r\n"
                              "UNKNOWN=5\r\nPRIKA=/opt/clock/prika.sh\r\nMIF=00123\r\n");
    // Kept as raw text, so the comparison after Cancel covers line ends and key order as well.
    const std::string before = ini();
    {
        HagdarotWindow cancel(*desktop);
        type(cancel, "TXT_TDIRUT", "99");
        click(cancel, "CMD_BITUL");
        EXPECT_EQ(cancel.result(), QDialog::Rejected);
    }
    EXPECT_EQ(ini(), before) << "Cancel writes nothing";
    EXPECT_EQ(desktop->state.Chk_Server_Interval, 10);

    // Cancel left the file untouched, so this window starts from the same input as the cancelled
    // one.
    HagdarotWindow w(*desktop);
    w.show();
    EXPECT_EQ(w.windowTitle(), q("הגדרות"));
    expectAccessible(w);
    EXPECT_EQ(child<QComboBox>(w, "CMB_SHITA")->currentText(), q("2 - הורדת קבצים בצורה אוטומטית"));
    EXPECT_TRUE(child<QCheckBox>(w, "CHK_EMAIL")->isChecked());
    EXPECT_TRUE(child<QWidget>(w, "PAN_NOHEHUT")->isHidden()) << "FILES 1 hides the attendance panel";
    EXPECT_EQ(child<QLineEdit>(w, "TXT_TDIRUT")->accessibleName(), q("תדירות בדיקת השרת בדקות:"));
    // A label with a buddy is tied to its field, which lets a screen reader announce the two
    // together.
    EXPECT_EQ(w.findChild<QLabel*>()->buddy() != nullptr, true);
    type(w, "TXT_TDIRUT", "15");
    // TRACE is missing from the input, so the box starts clear and one click gives TRACE=1 below.
    child<QCheckBox>(w, "CHK_TRACE")->click();
    click(w, "CMD_ISHUR");
    EXPECT_EQ(w.result(), QDialog::Accepted);

    // The separator added follows the path's own style: "/data/in" becomes "/data/in/", while the
    // folder taken from the state, "C:\FROMVARNO\TST", gets a backslash. The window's own keys
    // come first in a fixed order. TOVARNO, hour and MIF belong to the advanced window and follow
    // with their spelling unchanged, and UNKNOWN is gone.
    EXPECT_EQ(ini(), cp("SHITA=2 - הורדת קבצים בצורה אוטומטית\r\n") + "FROMVRN=/data/in/\r\nFROMVRT=C:\\FROMVARNO\\TST\\\r\n" +
                         cp("DHISA=1 - קבצים רגילים\r\n") + "TDIRUT=15\r\nACTIV=ACTIVE\r\n" +
                         cp("FILES=1 - קבצים רגילים בלבד\r\n") +
                         "EMDA=A\r\nPATH=C:\\VARNOFT\\\r\nPATH2=C:\\VARNOFT\\\r\nPRIKA=/opt/clock/prika.sh\r\n"
                         "PRIKA2=C:\\VARNOFT\\PRIKAF.BAT\r\nFILTR=*.DAT\r\nOLD=0\r\nQUESTION=0\r\nSNDEMAIL=1\r\n"
                         "DWNEMAIL=0\r\nSNTEMAIL=0\r\nSAS70=0\r\nTRACE=1\r\nEVENTLOG=0\r\nCOLD=0\r\nHISTORY=0\r\n"
                         "KLITAKLT=0\r\nKLITA2=0\r\nBAKARA2=0\r\nMELOVINH=0\r\nCONFIRM=0\r\nRENTOOLD=0\r\n"
                         "TOVARNO=C:\\%USERNAME%\\OUT\\\r\nhour=07:00\r\nMIF=00123\r\n");
    // OK updates the running state along with the file, so no reload is needed before these
    // checks.
    const DesktopState& s = desktop->state;
    EXPECT_EQ(s.SHITAT_HORADA, 2);
    EXPECT_EQ(s.Chk_Server_Interval, 15);
    EXPECT_EQ(s.settings.TRACE, "1");
    EXPECT_EQ(s.settings.PRIKA, "/opt/clock/prika.sh");
    EXPECT_EQ(s.FromVarno, "/data/in/");
    EXPECT_EQ(s.FromVarnoTst, "C:\\FROMVARNO\\TST\\");
    // This is the fixture's main window, not the settings window: its folder label follows the new
    // path.
    EXPECT_EQ(window.controlText("LBL_FROMVARNO"), "/data/in/");
    EXPECT_EQ(s.IpAddr, "ftp1.example") << "outside quiet mode the servers stay";
}

TEST_F(SettingsWindowsTest, QuietModeKeepsTheSecondServerUnlessTheFirstWasChanged) {
    // In this mode a save also takes the servers into the state, which the previous test shows
    // does not happen otherwise.
    desktop->state.No_Gui_Mode = 1;
    write("VARNOFTR.INI", "HOST=ftp1.example\r\nHOST2=ftp9.example\r\nTDIRUT=5\r\n");
    {
        HagdarotWindow w(*desktop);
        // Accepted with no edits, so the two differing servers have to come through as they were.
        click(w, "CMD_ISHUR");
    }
    EXPECT_NE(ini().find("HOST=ftp1.example\r\nHOST2=ftp9.example\r\n"), std::string::npos) << ini();
    {
        HagdarotWindow w(*desktop);
        // This button opens the first server box for typing, while the second stays disabled. The
        // second can therefore change only by following the first, as the save below shows:
        // ftp9.example becomes ftp3.example.
        click(w, "CMD_ZMANI");
        EXPECT_FALSE(child<QLineEdit>(w, "TXT_HOST")->isReadOnly());
        EXPECT_FALSE(child<QLineEdit>(w, "TXT_HOST2")->isEnabled());
        type(w, "TXT_HOST", "ftp3.example");
        click(w, "CMD_ISHUR");
    }
    EXPECT_NE(ini().find("HOST=ftp3.example\r\nHOST2=ftp3.example\r\n"), std::string::npos) << ini();
    EXPECT_EQ(desktop->state.IpAddr2, "ftp3.example");
}

TEST_F(SettingsWindowsTest, AFileThatCannotBeWrittenIsNamedAndNothingChanges) {
    // A folder standing where the file belongs makes the write fail whatever rights the user
    // running the test has.
    fs::create_directory(dataFile("VARNOFTR.INI"));
    HagdarotWindow w(*desktop);
    type(w, "TXT_TDIRUT", "15");
    click(w, "CMD_ISHUR");
    EXPECT_NE(w.result(), QDialog::Accepted);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, cp("לא ניתן לשמור את הקובץ") + "\n" + dataFile("VARNOFTR.INI"));
    // Still the fixture's 10 and not the typed 15: a failed save must not leave the state ahead of
    // the file.
    EXPECT_EQ(desktop->state.Chk_Server_Interval, 10);
}

TEST_F(SettingsWindowsTest, MitkademHoursPlantsAndFilter) {
    DesktopState& s = desktop->state;
    // The hours are out of order, and 07:15 falls between the grid's half-hour rows. The plants
    // have three and five digits, to show when padding is applied.
    write("VARNOFTR.INI", "SHITA=2\r\nOTHER=1\r\nSHITAS=2 - x\r\nTDIRUTS=30\r\nHOUR=13:30\r\nHOUR=06:30\r\n"
                          "HOUR=07:00\r\nHOUR=07:15\r\nMIF=123\r\nMIF=00456\r\nTAVLAOT=1\r\n");
    s.SHITAT_HORADA = 1; // the plants panel is hidden
    {
        MitkademWindow cancel(*desktop);
        click(cancel, "CMD_BITUL");
    }
    MitkademWindow w(*desktop);
    w.show();
    expectAccessible(w);
    EXPECT_FALSE(child<QWidget>(w, "PNL_HOURS")->isHidden());
    EXPECT_TRUE(child<QWidget>(w, "PNL_Mifalim")->isHidden());
    QTableWidget* hours = child<QTableWidget>(w, "Vs_Hours");
    // The grid's day starts at 07:00 and has 48 half-hour rows, wrapping at midnight. A row is the
    // minutes since 07:00 divided by 30: 13:30 is 390 / 30 = row 13, and 06:30 is 1410 / 30 = row
    // 47.
    EXPECT_EQ(hours->item(0, 0)->text(), QStringLiteral("07:00"));
    EXPECT_EQ(hours->item(47, 0)->text(), QStringLiteral("06:30"));
    EXPECT_EQ(hours->item(13, 0)->checkState(), Qt::Checked); // 13:30
    // Row 4 of this table comes back as row 5 of the stored grid, whose row 0 comes before the
    // table's first row.
    child<QTableWidget>(w, "Vs_Filter")->item(4, 0)->setText(QStringLiteral("*.PCF"));
    click(w, "CMD_ISHUR");
    EXPECT_EQ(w.result(), QDialog::Accepted);
    // Other lines first; hours in grid order, 07:15 dropped; stored plants kept.
    EXPECT_EQ(ini(), "SHITA=2\r\nOTHER=1\r\nSHITAS=2 - x\r\nTDIRUTS=30\r\nTOVARNO=C:\\TOVARNO\\\r\nTAVLAOT=1\r\n"
                     "HOUR=07:00\r\nHOUR=13:30\r\nHOUR=06:30\r\nMIF=123\r\nMIF=00456\r\n");
    // Taken from the number that leads "2 - x".
    EXPECT_EQ(s.SHITAT_SHIGUR, 2);
    EXPECT_EQ(s.Fixed_Hour_Count, 3);
    // The hours are counted from 1, so with three of them index 3 is the last, in grid order and
    // not in clock order.
    EXPECT_EQ(s.Fixed_Hours[3], "06:30");
    // A ticked flag is held in memory as -1, though the file says TAVLAOT=1.
    EXPECT_EQ(s.Extended_Tables_Flag, -1);
    Grid filter;
    ASSERT_EQ(loadGrid(dataFile("VARNOFTR.FIL"), filter), ListFileStatus::Loaded);
    EXPECT_EQ(filter.rows(), 11);
    EXPECT_EQ(filter.text(5, 0), "*.PCF");

    // Interval mode, a plant typed as 123 with the panel shown, an interval of
    // letters, an emptied filter.
    s.SHITAT_HORADA = 2;
    MitkademWindow w2(*desktop);
    EXPECT_FALSE(child<QWidget>(w2, "PNL_Mifalim")->isHidden());
    child<QRadioButton>(w2, "OPT_INTERVAL")->click();
    type(w2, "TXT_TDIRUT", "abc");
    // Row 1 held 00456, so that plant is replaced and not added to. On save, plants are padded to
    // five digits: 123 becomes 00123 and 77 becomes 00077.
    child<QTableWidget>(w2, "Vs_Mifalim")->item(1, 0)->setText(QStringLiteral("77"));
    child<QTableWidget>(w2, "Vs_Filter")->item(4, 0)->setText(QString());
    click(w2, "CMD_ISHUR");
    // In interval mode no HOUR lines are written, so the three stored before are gone. The letters
    // typed as an interval turn into 1.
    EXPECT_EQ(ini(), "SHITA=2\r\nOTHER=1\r\nSHITAS=2 - x\r\nTDIRUTS=1\r\nTOVARNO=C:\\TOVARNO\\\r\nTAVLAOT=1\r\n"
                     "MIF=00123\r\nMIF=00077\r\n");
    // The corrected value is put back into the box too, so the window shows what was saved.
    EXPECT_EQ(child<QLineEdit>(w2, "TXT_TDIRUT")->text(), QStringLiteral("1"));
    EXPECT_EQ(s.Fixed_Hour_Count, 0);
    // The one filter entry was emptied, and a filter without entries is kept as no file at all.
    EXPECT_FALSE(exists("VARNOFTR.FIL"));

    // Minutes are written as typed, trimmed; the interval in memory is whole.
    {
        MitkademWindow w4(*desktop);
        child<QRadioButton>(w4, "OPT_INTERVAL")->click();
        type(w4, "TXT_TDIRUT", " 2.6 ");
        click(w4, "CMD_ISHUR");
    }
    // The line end in front of the key makes sure that a whole line matches, not the tail of
    // another.
    EXPECT_NE(ini().find("\r\nTDIRUTS=2.6\r\n"), std::string::npos) << ini();

    // Fixed hours with none ticked: the message, nothing written.
    const std::string before = ini();
    // The interval saves above left no HOUR lines, so this window opens with no hour ticked.
    MitkademWindow w3(*desktop);
    child<QRadioButton>(w3, "OPT_HOURS")->click();
    click(w3, "CMD_ISHUR");
    EXPECT_NE(w3.result(), QDialog::Accepted);
    ASSERT_FALSE(dialogs.shown().empty());
    // Looks at the newest dialog, so it doesn't matter whether earlier steps in this test showed
    // any.
    EXPECT_EQ(dialogs.shown().back().title, cp("הגדרת מועדי שיגור לפי שעות קבועות מראש"));
    EXPECT_EQ(dialogs.shown().back().text, cp("יש לסמן את השעות בהן צריך להתבצע שיגור הקבצים"));
    EXPECT_EQ(ini(), before);
}

// The file holds plants 10001 to 10051. The table has room for fifty and a save with the panel
// shown writes the table, so 10050 is the last one kept and 10051 is not written.
TEST_F(SettingsWindowsTest, MitkademShowsFiftyPlantsOfFiftyOne) {
    std::string file = "SHITAS=2\r\n";
    for (int i = 1; i <= 51; ++i)
        file += "MIF=" + std::to_string(10000 + i) + "\r\n";
    write("VARNOFTR.INI", file);
    // A mode that shows the plants panel; with it hidden, the stored lines would be copied through
    // and the limit would not show.
    desktop->state.SHITAT_HORADA = 3;
    desktop->state.SHITAT_SHIGUR = 2;
    MitkademWindow w(*desktop);
    click(w, "CMD_ISHUR");
    const std::string out = ini();
    EXPECT_NE(out.find("MIF=10050\r\n"), std::string::npos);
    EXPECT_EQ(out.find("MIF=10051"), std::string::npos);
}

TEST_F(SettingsWindowsTest, ProxyFileModeAndHiddenPassword) {
    {
        ProxyWindow w(*desktop);
        w.show();
        EXPECT_EQ(w.windowTitle(), q("PROXY הגדרות"));
        expectAccessible(w);
        // The spaces around the name are there to be trimmed: the file and the reopened window
        // both hold it without them.
        type(w, "Txt_Proxy_Server", "  proxy.example ");
        type(w, "Txt_Proxy_Password", "s3cret");
        type(w, "Txt_Proxy_Type", "2");
        type(w, "Txt_Ftp_User", "ftpuser");
        QLineEdit* password = child<QLineEdit>(w, "Txt_Proxy_Password");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(password->accessibleName(), QStringLiteral("Proxy Password"));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(password);
        ASSERT_NE(a, nullptr);
        // The dots on screen are not enough: assistive tools ask for the field's value as text,
        // and that must not contain the password either.
        EXPECT_EQ(a->text(QAccessible::Value).indexOf(QStringLiteral("s3cret")), -1);
        click(w, "CMD_ISHUR");
    }
    // Keys are padded to 15 columns, so the 11 letters of PROXYSERVER take four spaces and the 13
    // of PROXYPASSWORD two. The boxes left empty, port and user among them, get no line, and END
    // closes the file.
    EXPECT_EQ(read("FTPPROXY.DAT"), "PROXYSERVER    proxy.example\r\nPROXYPASSWORD  s3cret\r\nPROXYTYPE      2\r\n"
                                    "FTPUSER        ftpuser\r\nEND\r\n");
    // The file holds a password in plain text, so only its owner may read or write it. The mask
    // leaves out special mode bits, which are not under test.
    EXPECT_EQ(fs::status(dataFile("FTPPROXY.DAT")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    {
        ProxyWindow w(*desktop);
        EXPECT_EQ(child<QLineEdit>(w, "Txt_Proxy_Server")->text(), QStringLiteral("proxy.example"));
        for (const char* name : {"Txt_Proxy_Server", "Txt_Proxy_Password", "Txt_Proxy_Type"})
            type(w, name, "");
        // The boxes were cleared before this, so saving by mistake would change or remove the file
        // checked next.
        click(w, "CMD_BITUL");
    }
    EXPECT_TRUE(exists("FTPPROXY.DAT")) << "Cancel writes nothing";
    {
        ProxyWindow w(*desktop);
        // The FTP user is in this list too, since one filled box would be enough to keep the file.
        for (const char* name : {"Txt_Proxy_Server", "Txt_Proxy_Password", "Txt_Proxy_Type", "Txt_Ftp_User"})
            type(w, name, "");
        click(w, "CMD_ISHUR");
    }
    EXPECT_FALSE(exists("FTPPROXY.DAT")) << "no value: no file";
}

TEST_F(SettingsWindowsTest, EmailFilesCreatedWrittenAndReadBack) {
    {
        EmailWindow w(*desktop);
        // Even a cancelled window leaves both files behind, because they are created when it opens
        // and not when it saves.
        click(w, "CMD_BITUL");
    }
    EXPECT_EQ(read("EMAILFTP.DAT"), "") << "created empty on opening";
    EXPECT_TRUE(exists("EMAILVRN.DAT"));
    {
        EmailWindow w(*desktop);
        w.show();
        EXPECT_EQ(w.windowTitle(), q("הגדרת פרטי דואר אלקטרוני"));
        expectAccessible(w);
        EXPECT_TRUE(child<QRadioButton>(w, "OPT_DOC")->isChecked());
        for (const char* name : {"txtEmailSubject"})
            type(w, name, "");
        // Subject and text are cleared by hand; the other fields are already empty here, since
        // only the extension reaches the file.
        child<QPlainTextEdit>(w, "rtbEmailText")->clear();
        click(w, "CMD_ISHUR");
    }
    EXPECT_EQ(read("EMAILFTP.DAT"), "EXTENSION     .DOC\r\nEnd\r\n") << "every field empty";
    // With no address to hold, the file is removed and not left empty.
    EXPECT_FALSE(exists("EMAILVRN.DAT"));
    EXPECT_EQ(desktop->state.Siyomet_Email_File, ".DOC");
    {
        EmailWindow w(*desktop);
        type(w, "txtEmailServer", "mail.example");
        type(w, "txtAddRecipient", "a@x.example");
        type(w, "txtAddRecipient2", "b@x.example/2");
        type(w, "txtEmailSender", "ftp@x.example");
        type(w, "txtEmailSubject", "Subject");
        // The file has one line for each entry, so the line break inside the text is saved as a
        // space.
        child<QPlainTextEdit>(w, "rtbEmailText")->setPlainText(QStringLiteral("line one\nline two"));
        child<QRadioButton>(w, "OPT_XLS")->click();
        type(w, "TXT_EMAIL_VARNO", "moked@varno.example");
        click(w, "CMD_ISHUR");
    }
    // Keys are padded to 14 columns here, not 15 as in the proxy file. Both recipients are written
    // under the same AddRecipient key.
    EXPECT_EQ(read("EMAILFTP.DAT"), "EXTENSION     .XLS\r\nAddRecipient  a@x.example\r\nAddRecipient  b@x.example/2\r\n"
                                    "EmailServer   mail.example\r\nEmailSubject  Subject\r\n"
                                    "EmailSender   ftp@x.example\r\nEmailText     line one line two\r\nEnd\r\n");
    EXPECT_EQ(read("EMAILVRN.DAT"), "moked@varno.example\r\n");
    EXPECT_EQ(desktop->state.Help_Desk_Address, "moked@varno.example");
    EXPECT_EQ(desktop->state.Siyomet_Email_File, ".XLS");

    // Round trip: each address in the box it was typed into.
    EmailWindow w(*desktop);
    // The two recipients share a key in the file, so this is where a swap or a merge on loading
    // would show.
    EXPECT_EQ(child<QLineEdit>(w, "txtAddRecipient")->text(), QStringLiteral("a@x.example"));
    EXPECT_EQ(child<QLineEdit>(w, "txtAddRecipient2")->text(), QStringLiteral("b@x.example/2"));
    EXPECT_TRUE(child<QRadioButton>(w, "OPT_XLS")->isChecked());
    EXPECT_EQ(child<QLineEdit>(w, "TXT_EMAIL_VARNO")->text(), QStringLiteral("moked@varno.example"));
    // Izuv takes the file again; a key of another case is not loaded.
    write("EMAILFTP.DAT", "EMAILSERVER   other.example\r\nEmailSender   new@x.example\r\nshort\r\n");
    // Reads the file again while the window is open. EMAILSERVER in capitals is not taken for
    // EmailServer, so that box keeps its earlier value instead of being cleared; the line "short"
    // has no value and does no harm.
    w.Izuv();
    EXPECT_EQ(child<QLineEdit>(w, "txtEmailServer")->text(), QStringLiteral("mail.example"));
    EXPECT_EQ(child<QLineEdit>(w, "txtEmailSender")->text(), QStringLiteral("new@x.example"));
}

TEST_F(SettingsWindowsTest, F1OpensTheHelpAtTheWindowsTopic) {
    DesktopState& s = desktop->state;
    // The configured name is in capitals and the file on disk in small letters, so on a
    // case-sensitive file system the help is found only if case is ignored. The path opened is the
    // one on disk.
    s.Help_File_Name = "VARNOFTP.CHM";
    write("varnoftp.chm", "help");
    const auto pressF1 = [](QWidget& w) {
        w.show();
        w.activateWindow();
        // Key events go to the focus widget, which is dependable only once the window is active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_F1);
    };
    {
        HagdarotWindow w(*desktop);
        pressF1(w);
    }
    {
        MitkademWindow w(*desktop);
        pressF1(w);
    }
    // One opening for each of the two windows.
    EXPECT_EQ(opened, std::vector<std::string>(2, dataFile("varnoftp.chm")));
    EXPECT_TRUE(dialogs.shown().empty());

    // No help file there: said, with the folder.
    fs::remove(dataFile("varnoftp.chm"));
    {
        HagdarotWindow w(*desktop);
        pressF1(w);
    }
    // Still the two from before: without the file nothing is opened, and the message uses the
    // configured name.
    EXPECT_EQ(opened.size(), 2u);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, cp("הקובץ") + "\nVARNOFTP.CHM\n" + cp("לא נמצא בתיקייה") + "\n" + data());
}

TEST_F(SettingsWindowsTest, TheMenuOfAShownMainWindowOpensTheSettingsInNoGuiMode) {
    // The menu action runs whatever routine is installed under this name, so it has to be there
    // before the trigger.
    desktop->installRoutine("MNU_HAGDAROT_Click", [this] { MNU_HAGDAROT_Click(*desktop); });
    write("VARNOFTR.INI", "HOST=ftp1.example\r\nHOST2=ftp9.example\r\nTDIRUT=5\r\n");
    desktop->state.No_Gui_Mode = 1;
    MainWindow main(*desktop);
    // The desktop now points at a local window; the last line of the test puts the fixture's
    // window back before this one is destroyed.
    desktop->setWindow(&main);

    // Not shown (no screen, or a service run): logged and cancelled.
    bool opened = false;
    // If the window did open, this would note it and reject it, so the test would fail instead of
    // hanging in a modal loop.
    QTimer::singleShot(0, [&opened] {
        if (auto* w = qobject_cast<HagdarotWindow*>(QApplication::activeModalWidget())) {
            opened = true;
            w->reject();
        }
    });
    main.action("MNU_HAGDAROT")->trigger();
    // No modal loop ran, so the timer is still waiting. Letting it fire now gives the flag its
    // meaning and keeps it away from the window opened below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
    EXPECT_NE(read("FTPSEND.LOG").find("The settings window is not shown"), std::string::npos);

    // Shown: the clerk's choice opens the window, whose servers can be changed.
    main.show();
    // Queued before the trigger, which returns only after this code has accepted the window.
    QTimer::singleShot(0, [] {
        auto* w = qobject_cast<HagdarotWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(w, nullptr);
        click(*w, "CMD_ZMANI");
        type(*w, "TXT_HOST", "ftp3.example");
        click(*w, "CMD_ISHUR");
    });
    main.action("MNU_HAGDAROT")->trigger();
    EXPECT_NE(ini().find("HOST=ftp3.example\r\nHOST2=ftp3.example\r\n"), std::string::npos) << ini();
    // The local main window ends with this test, so the desktop must not keep pointing at it.
    desktop->setWindow(&window);
}

// Cancelling the advanced window closes the settings unsaved; the keyboard
// is back on the main window, not on no window at all.
TEST_F(SettingsWindowsTest, CancellingTheAdvancedWindowGivesTheMainWindowBackItsFocus) {
    desktop->installRoutine("MNU_HAGDAROT_Click", [this] { MNU_HAGDAROT_Click(*desktop); });
    write("VARNOFTR.INI", "HOST=ftp1.example\r\nHOST2=ftp9.example\r\nTDIRUT=5\r\n");
    MainWindow main(*desktop);
    desktop->setWindow(&main);
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    QStringList seen;
    // The two timers are nested because the two modal loops are. The inner one is queued before
    // CMD_MITKADEM is clicked, since that click does not return until the advanced window has
    // closed.
    QTimer::singleShot(0, [&seen] {
        auto* w = qobject_cast<HagdarotWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(w, nullptr);
        // Noting both names shows afterwards that the two windows really opened; a failed ASSERT
        // in here leaves only the lambda.
        seen << w->objectName();
        QTimer::singleShot(0, [&seen] {
            QWidget* advanced = QApplication::activeModalWidget();
            ASSERT_NE(advanced, nullptr);
            seen << advanced->objectName();
            // Nothing here closes the settings window itself. The trigger can return only because
            // this Cancel ends both.
            click(*advanced, "CMD_BITUL");
        });
        click(*w, "CMD_MITKADEM");
    });
    main.action("MNU_HAGDAROT")->trigger();
    EXPECT_EQ(seen.size(), 2);
    // Activation arrives through the event loop, so it is awaited, not checked at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &main; }, 5000));
    desktop->setWindow(&window);
}

// The person leaves a list for the menu bar and opens the settings: closed
// by OK or by Escape, the keyboard is back on the list, not on the menu bar.
TEST_F(SettingsWindowsTest, ClosingTheSettingsGivesTheKeyboardBackToTheControlLeft) {
    desktop->installRoutine("MNU_HAGDAROT_Click", [this] { MNU_HAGDAROT_Click(*desktop); });
    write("VARNOFTR.INI", "HOST=ftp1.example\r\nHOST2=ftp9.example\r\nTDIRUT=5\r\n");
    MainWindow main(*desktop);
    desktop->setWindow(&main);
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    QTableView* list = main.listView(ListId::VsIn);
    ASSERT_NE(list, nullptr);
    // Both ways out are tried on the same main window, and each round puts the focus on the list
    // again first.
    for (const bool byOk : {true, false}) {
        SCOPED_TRACE(byOk ? "OK" : "Escape");
        QTest::mouseClick(list->viewport(), Qt::LeftButton);
        list->setFocus(Qt::MouseFocusReason);
        // The starting point has to be certain: if the list never had the focus, getting it back
        // would prove nothing.
        ASSERT_EQ(QApplication::focusWidget(), list);
        // The keyboard on the menu bar (Alt), its item "הגדרות" chosen.
        main.menuBar()->setFocus(Qt::MenuBarFocusReason);
        bool closed = false;
        QTimer::singleShot(0, [&closed, byOk] {
            auto* w = qobject_cast<HagdarotWindow*>(QApplication::activeModalWidget());
            ASSERT_NE(w, nullptr);
            // The Escape branch sends its key to the focus widget, which has to belong to the
            // settings window and not to the main one.
            QApplication::setActiveWindow(w);
            ASSERT_TRUE(QTest::qWaitForWindowActive(w));
            if (byOk)
                click(*w, "CMD_ISHUR");
            else
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Escape);
            // The modal call has not returned while this runs, so the window can still be asked
            // whether it closed.
            closed = !w->isVisible();
        });
        main.action("MNU_HAGDAROT")->trigger();
        EXPECT_TRUE(closed);
        // The menu bar had the focus when the window opened, so simply restoring the last focus
        // widget would end there and fail this wait. On failure the class that holds the focus is
        // printed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == list; }, varno::fixtures::scaledMs(5000)))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    }
    desktop->setWindow(&window);
}

// Every field of the advanced settings is read by a name, the typing field
// of its editable method list too; none by a control's name.
TEST_F(SettingsWindowsTest, EveryAdvancedSettingsFieldIsNamed) {
    MitkademWindow w(*desktop);
    auto* method = child<QComboBox>(w, "CMB_SHITA");
    ASSERT_TRUE(method->isEditable() && method->lineEdit());
    // The inner typing field is a widget of its own and needs the name set on it as well as on the
    // combo box.
    EXPECT_EQ(method->lineEdit()->accessibleName(), q("שיטת העברת קבצים אל ורנו:"));
    for (QWidget* field : w.findChildren<QWidget*>()) {
        if (!qobject_cast<QLineEdit*>(field) && !qobject_cast<QComboBox*>(field) && !qobject_cast<QTableWidget*>(field))
            continue;
        SCOPED_TRACE(field->objectName().toStdString());
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
        ASSERT_NE(iface, nullptr);
        // Asks the accessibility interface, so a name supplied through a label also counts, and
        // fields without an object name are covered too.
        EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty());
        if (!field->objectName().isEmpty()) {
            // An object name read aloud would pass the check above yet tell a person nothing.
            EXPECT_NE(iface->text(QAccessible::Name), field->objectName());
        }
    }
}

TEST_F(SettingsWindowsTest, AMailSettingsFileThatCannotBeWrittenLeavesNoStaleHelpDesk) {
    desktop->state.Help_Desk_Address = "old@varno.example";
    write("EMAILVRN.DAT", "old@varno.example\r\n");
    {
        EmailWindow w(*desktop);
        // The swap comes after the window is built, because opening it creates or reads this file.
        // A folder in its place then makes the save fail.
        fs::remove(dataFile("EMAILFTP.DAT"));
        fs::create_directory(dataFile("EMAILFTP.DAT"));
        type(w, "TXT_EMAIL_VARNO", "");
        click(w, "CMD_ISHUR");
        // The window stays unaccepted, yet the help desk address is still dealt with, as the two
        // checks below show.
        EXPECT_NE(w.result(), QDialog::Accepted);
    }
    EXPECT_FALSE(exists("EMAILVRN.DAT"));
    // An emptied address must leave memory as well as disk, or the old one would stay in use until
    // a restart.
    EXPECT_EQ(desktop->state.Help_Desk_Address, "");
}

TEST_F(SettingsWindowsTest, TheSettingsMenuOpensHagdarotAndTheClockItemsFollow) {
    desktop->installRoutine("MNU_HAGDAROT_Click", [this] { MNU_HAGDAROT_Click(*desktop); });
    write("VARNOFTR.INI", cp("FILES=2 - קבצי נוכחות בלבד\r\nTDIRUT=5\r\n"));
    // Queued first, since runCommand blocks until this code has accepted the window.
    QTimer::singleShot(0, [this] {
        auto* w = qobject_cast<HagdarotWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(w, nullptr);
        // FILES 2 shows the attendance panel that FILES 1 hides in the first test.
        EXPECT_FALSE(child<QWidget>(*w, "PAN_NOHEHUT")->isHidden());
        click(*w, "CMD_ISHUR");
    });
    EXPECT_TRUE(desktop->runCommand("MNU_HAGDAROT"));
    // The state keeps the whole choice, number and wording, and not just the leading 2.
    EXPECT_EQ(desktop->state.settings.FILES, cp("2 - קבצי נוכחות בלבד"));
    // Accepting the settings also updates the fixture's main window, where the clock item becomes
    // visible without a restart.
    EXPECT_TRUE(window.controlVisible("MNU_FILE_IN_PRIKAT_SHEONIM"));
}

}  // namespace
}  // namespace varno::desktop::testing
