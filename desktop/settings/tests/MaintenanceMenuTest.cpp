// The maintenance menu and the clock items, driven through the real main
// window's menu actions: files written into the sending folder, the opener's
// argument, the test mail, the log mails' requests and boxes, and the clock
// programs started.

#include "desktop/settings/tests/AppFixture.h"

#include "desktop/main/MainWindow.h"
#include "desktop/settings/MaintenanceMenu.h"
#include "desktop/settings/SettingsSetup.h"

#include "tests/fixtures/TestTime.h"

#include <QAction>

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

// Picks items from a real MainWindow and checks what they leave behind: files, boxes, start and
// open calls. The folder test is replaced by one that records its arguments and answers as
// `folderFails` says.
class MaintenanceMenuTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        main = std::make_unique<MainWindow>(*desktop);
        desktop->setWindow(main.get());
        installSettings(*desktop);
        installMaintenance(*desktop);
        DesktopState& s = desktop->state;
        s.Tovarno = data() + "TOVARNO/";
        fs::create_directories(dir.file("data/TOVARNO"));
        // The answer goes back through Folder_Ok_Flag, as the items expect: -1 for a usable
        // folder, 0 for one that failed. Each call is kept as one "folder|procedure|caller"
        // string.
        desktop->routines.Bdika_Haim_HaTikiya_Kayemet = [this](const std::string& folder, const std::string& procedure,
                                                               const std::string& caller) {
            folderTests.push_back(folder + "|" + procedure + "|" + caller);
            desktop->state.Folder_Ok_Flag = folderFails ? 0 : -1;
        };
    }
    // The window was built on the desktop, so it goes before the base class takes the desktop
    // down. The desktop forgets the window first, so that it never holds a pointer to a destroyed
    // one.
    void TearDown() override {
        desktop->setWindow(nullptr);
        main.reset();
        AppFixture::TearDown();
    }
    // A person picks the item in the menu.
    void pick(const char* item) {
        QAction* action = main->action(item);
        // An ASSERT in a helper leaves only the helper. With an unknown item the test is marked
        // failed but carries on after this call.
        ASSERT_NE(action, nullptr) << item;
        action->trigger();
    }
    // Gives an empty text when no box was shown, so a comparison fails in the ordinary way instead
    // of reading the back of an empty list.
    std::string lastBox() const { return dialogs.shown().empty() ? "" : dialogs.shown().back().text; }

    std::unique_ptr<MainWindow> main;
    std::vector<std::string> folderTests;
    // Read at each folder test, so a test can switch it between two picks.
    bool folderFails = false;
};

// Each of the four items tests the sending folder, writes its file and then names the file and the
// folder in a box.
TEST_F(MaintenanceMenuTest, FilesWrittenIntoTheSendingFolder) {
    const std::string tovarno = desktop->state.Tovarno;
    pick("MNU_TAHZUKA_CREATE_TEST_FILE");
    EXPECT_EQ(read("TOVARNO/ZZZTEST.DAT"), std::string(80, 'Z') + "\r\n");
    EXPECT_EQ(dialogs.shown().back().title, cp("יצירת קובץ ניסוי עבור שיגור אוטומטי"));
    EXPECT_EQ(lastBox(), cp("קובץ ניסוי בשם") + "\nZZZTEST.DAT\n" + cp("נוצר בתיקייה") + "\n" + tovarno);

    // The ready file takes its name from the state, so a name other than READY.DAT shows that it
    // is not fixed in the item.
    desktop->state.Trigger_File_Name = "READY.QVB";
    pick("MNU_TAHZUKA_CREATE_READY_DAT");
    EXPECT_EQ(read("TOVARNO/READY.QVB"), "Files are ready for transmission\r\n");
    EXPECT_EQ(lastBox(), cp("הקובץ") + "\nREADY.QVB\n" + cp("נוצר בתיקייה") + "\n" + tovarno);

    pick("MNU_TAHZUKA_CREATE_READY_NOW");
    EXPECT_EQ(read("TOVARNO/READY.NOW"), "Files are ready for transmission now\r\n");
    EXPECT_EQ(lastBox(), cp("הקובץ") + "\nREADY.NOW\n" + cp("נוצר בתיקייה") + "\n" + tovarno);
    // The previous item wrote the same file with the same text. Without removing it, the check
    // below would pass even if the next item wrote nothing.
    fs::remove(dataFile("TOVARNO/READY.NOW"));
    // The item that brings the next sending forward works only when automatic sending is on; with
    // SHITAT_SHIGUR at 1 it refuses, as a later test shows.
    desktop->state.SHITAT_SHIGUR = 2;
    desktop->state.Chk_Shigur_Interval = 10;
    pick("MNU_TAHZUKA_HAKDAMAT_MOED_SHIGUR");
    EXPECT_EQ(read("TOVARNO/READY.NOW"), "Files are ready for transmission now\r\n");
    EXPECT_EQ(dialogs.shown().back().title, cp("ניסוי שיגור אוטומטי"));
    EXPECT_EQ(lastBox(), cp("מועד השיגור האוטומטי הבא הוקדם") + "\n" + cp("יבוצע בעוד כחצי דקה"));
    // Four picks so far, four folder tests, all with the same procedure and caller names.
    EXPECT_EQ(folderTests, std::vector<std::string>(4, tovarno + "|TAHZUKA|TAHZUKA"));

    // A folder that fails its test: nothing written, no box of the item.
    folderFails = true;
    // The file is left from the first pick, so it has to go before its absence can prove anything.
    fs::remove(dataFile("TOVARNO/ZZZTEST.DAT"));
    // The boxes of the earlier picks are still in the list, so the number is compared instead of
    // expecting an empty one.
    const size_t boxes = dialogs.shown().size();
    pick("MNU_TAHZUKA_CREATE_TEST_FILE");
    EXPECT_FALSE(exists("TOVARNO/ZZZTEST.DAT"));
    EXPECT_EQ(dialogs.shown().size(), boxes);
}

// The same item is picked twice in the mode without a GUI. Whether the window is shown decides if
// its box reaches the screen or only the log.
TEST_F(MaintenanceMenuTest, InNoGuiModeTheShownWindowsItemsTellThePerson) {
    desktop->state.No_Gui_Mode = 1;
    // No window shown: nobody chose it; the box is logged.
    pick("MNU_TAHZUKA_CREATE_TEST_FILE");
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_NE(read("FTPSEND.LOG").find("Message not shown"), std::string::npos);
    // The window shown: the person who chose the item reads its box.
    main->show();
    pick("MNU_TAHZUKA_CREATE_TEST_FILE");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, cp("יצירת קובץ ניסוי עבור שיגור אוטומטי"));
}

// A write error must end in a warning that names the file, the folder and the system's reason, for
// each of the four writing items.
TEST_F(MaintenanceMenuTest, AFileThatCannotBeWrittenIsSaid) {
    // The sending folder passes its test (a "C:" folder is not tested) but is not there.
    DesktopState& s = desktop->state;
    // The folder is never created, while the replaced folder test still answers that it is usable.
    // The items therefore get as far as opening the file, and fail there.
    s.Tovarno = data() + "GONE/";
    // Needed for the last case: without automatic sending that item would stop before it tries to
    // write.
    s.SHITAT_SHIGUR = 2;
    s.Chk_Shigur_Interval = 10;
    struct Case {
        const char* item;
        const char* file;
        const char* title;
    };
    // The test leaves Trigger_File_Name alone, and the second item then names READY.DAT. The last
    // two items write the same file, so they share the expected name.
    const Case cases[] = {
        {"MNU_TAHZUKA_CREATE_TEST_FILE", "ZZZTEST.DAT", "יצירת קובץ ניסוי עבור שיגור אוטומטי"},
        {"MNU_TAHZUKA_CREATE_READY_DAT", "READY.DAT", "ניסוי שיגור אוטומטי"},
        {"MNU_TAHZUKA_CREATE_READY_NOW", "READY.NOW", "ניסוי שיגור אוטומטי"},
        {"MNU_TAHZUKA_HAKDAMAT_MOED_SHIGUR", "READY.NOW", "ניסוי שיגור אוטומטי"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        dialogs.clear();
        pick(c.item);
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].title, cp(c.title));
        EXPECT_EQ(dialogs.shown()[0].icon, varno::platform::DialogIcon::Warning);
        // The last line is the system's own English text for a missing path; the lines before it
        // are the item's Hebrew ones.
        EXPECT_EQ(lastBox(), cp("לא ניתן היה לכתוב את הקובץ") + "\n" + c.file + "\n" + cp("בתיקייה") + "\n" +
                                 s.Tovarno + "\n\n" + cp("שגיאה:") + "\nNo such file or directory");
    }

    // Without automatic sending there is nothing to bring forward: said, nothing written.
    s.Tovarno = data() + "TOVARNO/";
    // The sending folder exists again, so a missing READY.NOW below comes from the refusal and not
    // from a failed write.
    s.SHITAT_SHIGUR = 1;
    dialogs.clear();
    pick("MNU_TAHZUKA_HAKDAMAT_MOED_SHIGUR");
    EXPECT_FALSE(exists("TOVARNO/READY.NOW"));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(lastBox(), cp("השיגור האוטומטי אינו פעיל") + "\n" + cp("ולכן אין מועד שיגור להקדים"));
}

// Runs every show and browse item against four states of xdg-open: absent, ending with code 3,
// ending with code 2, and working. The three failures must give a box with the reason, and the
// working one must stay silent.
TEST_F(MaintenanceMenuTest, AnOpenerThatIsMissingOrFailsIsSaid) {
    // The desktop's own opener, on a PATH of the test's making.
    desktop->hooks.openDocument = nullptr;
    desktop->Opener_Answer_Ms = 120000;  // the test's openers always end: their answer is followed
    DesktopState& s = desktop->state;
    // These folders are set with a slash at the end, while the paths expected below have none:
    // "NOHEHUT/" is opened as "NOHEHUT".
    s.settings.PATH = data() + "NOHEHUT/";
    s.FromVarno = data() + "IN/";
    s.FromVarnoTst = data() + "TST/";
    const std::string bin = dir.file("bin").string();
    fs::create_directories(bin);
    const std::string record = dataFile("opened.txt");
    const char* keptPath = std::getenv("PATH");
    // Copied into a string before PATH is changed, because the pointer from getenv may no longer
    // hold the old value after setenv. A PATH that is not set gives a null pointer, which must not
    // be turned into a string.
    const std::string kept = keptPath ? keptPath : "";
    // The test's folder is the only one on the PATH, so an xdg-open installed on the machine
    // cannot be found. The scripts still run, since /bin/sh is named in full and echo and exit are
    // built into the shell.
    setenv("PATH", bin.c_str(), 1);
    struct Item {
        const char* item;
        std::string path;
    };
    // No history file is written in this test, so the two history items keep their upper-case
    // names. With a file on the disk its own spelling is used, as the next test shows.
    const Item items[] = {
        {"MNU_TAHZUKA_SHOW_HISTORY_TXT", dataFile("VARNOFTP.HISTORY.TXT")},
        {"MNU_TAHZUKA_SHOW_HISTORY_OLD", dataFile("VARNOFTP.HISTORY.OLD")},
        {"MNU_TAHZUKA_SHOW_LOG", dataFile("FTPSEND.LOG")},
        {"MNU_TAHZUKA_SHOW_FTPEVENT_LOG", dataFile("FTPEVENT.LOG")},
        {"MNU_TAHZUKA_BROWSE_GUIVARNO", dir.file("data").string()},
        {"MNU_TAHZUKA_BROWSE_TOVARNO", dataFile("TOVARNO")},
        {"MNU_TAHZUKA_BROWSE_NOHEHUT", dataFile("NOHEHUT")},
        {"MNU_TAHZUKA_BROWSE_FROMVARNO", dataFile("IN")},
        {"MNU_TYAHZUKA_BROWSE_FIMVARNOTST", dataFile("TST")},
    };
    struct Opener {
        const char* name;
        const char* script;  // nullptr: no opener at all
        std::string why;     // the reason, in Hebrew and once; empty: it opened
    };
    // xdg-open ends with 2 when the file does not exist and with 3 when a needed program is not
    // found; each code has its own Hebrew reason. The working script adds the path it was given to
    // a record that is checked at the end.
    const Opener openers[] = {
        {"missing", nullptr, cp("תוכנית הפתיחה xdg-open אינה מותקנת במחשב")},
        {"no program for it", "exit 3", cp("לא נמצאה במחשב תוכנה שפותחת קובץ מסוג זה")},
        {"the file is not there", "exit 2", cp("הקובץ או התיקייה אינם קיימים")},
        {"opened", "echo \"$1\" >> '__RECORD__'", ""},
    };
    for (const Opener& o : openers) {
        SCOPED_TRACE(o.name);
        // Takes away the script of the round before. In the first round there is none, and remove
        // then just returns false.
        fs::remove(bin + "/xdg-open");
        if (o.script) {
            std::string script = o.script;
            // The record's path is known only at run time, so it is put in place of the
            // 10-character mark. The quotes in the script keep a path with blanks in one piece.
            if (const size_t at = script.find("__RECORD__"); at != std::string::npos) script.replace(at, 10, record);
            dir.write("bin/xdg-open", "#!/bin/sh\n" + script + "\n");
            // A newly written script is not executable, and without this right it could not be
            // started as an opener.
            fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
        }
        for (const Item& item : items) {
            SCOPED_TRACE(item.item);
            dialogs.clear();
            pick(item.item);
            // The opener is followed, not waited for: the menu item has
            // returned at once, and a failure comes through the queue.
            ASSERT_TRUE(varno::fixtures::waitUntilProcessingEvents(
                [&] { return desktop->openersFollowed() == 0 && desktop->tells().waiting() == 0; },
                std::chrono::seconds(20)));
            if (o.why.empty()) {
                EXPECT_TRUE(dialogs.shown().empty());
                continue;
            }
            // Exactly one box per failure: the reason must not be told a second time.
            ASSERT_EQ(dialogs.shown().size(), 1u);
            // The box shows name and folder apart, split at the last slash. For a path ending in
            // "/data/NOHEHUT" the name is NOHEHUT and the folder ends in "/data/", slash included.
            const auto slash = item.path.find_last_of('/');
            const std::string text = lastBox();
            const std::string said = cp("לא ניתן היה לפתוח את") + "\n" + item.path.substr(slash + 1) + "\n" +
                                     cp("בתיקייה") + "\n" + item.path.substr(0, slash + 1) + "\n\n" + cp("סיבה:") +
                                     "\n" + o.why;
            EXPECT_EQ(text, said);
        }
    }
    setenv("PATH", kept.c_str(), 1);
    // Only the working opener writes to the record, so it holds each item's path once and in the
    // order of the list. A failed round that had opened something would show up here as an extra
    // line.
    std::string expected;
    for (const Item& item : items) expected += item.path + "\n";
    EXPECT_EQ(read("opened.txt"), expected);
}

// Uses the recording open hook of the fixture instead of a real opener, to check which paths are
// handed over and which folders are tested first.
TEST_F(MaintenanceMenuTest, TheEditorAndTheFileManagerGetOnePath) {
    DesktopState& s = desktop->state;
    // The mixed-case name differs from the VARNOFTP.HISTORY.TXT of the previous test. The item
    // must open the file under the spelling it has on the disk.
    write("VARNOFTP.History.txt", "history");
    // One folder with a slash at its end and one without: both are opened without it, but the
    // folder test gets each text just as it is set.
    s.settings.PATH = data() + "NOHEHUT/";
    s.FromVarnoTst = data() + "TST";
    pick("MNU_TAHZUKA_SHOW_HISTORY_TXT");
    pick("MNU_TAHZUKA_SHOW_HISTORY_OLD");
    pick("MNU_TAHZUKA_SHOW_LOG");
    pick("MNU_TAHZUKA_BROWSE_GUIVARNO");
    pick("MNU_TAHZUKA_BROWSE_NOHEHUT");
    pick("MNU_TYAHZUKA_BROWSE_FIMVARNOTST");
    // From here the folder test fails, so the sending folder is tested but not opened.
    folderFails = true;
    pick("MNU_TAHZUKA_BROWSE_TOVARNO");
    // Seven picks give six opened paths. The file items and the data folder itself are opened
    // without a folder test, so only three tests are recorded.
    EXPECT_EQ(opened, (std::vector<std::string>{dataFile("VARNOFTP.History.txt"), dataFile("VARNOFTP.HISTORY.OLD"),
                                                dataFile("FTPSEND.LOG"), dir.file("data").string(),
                                                dir.file("data/NOHEHUT").string(), dir.file("data/TST").string()}));
    EXPECT_EQ(folderTests, (std::vector<std::string>{s.settings.PATH + "|TAHZUKA|TAHZUKA", s.FromVarnoTst + "|TAHZUKA|TAHZUKA",
                                                     s.Tovarno + "|TAHZUKA|TAHZUKA"}));
}

// The test mail reports in boxes of its own, after any box that explains why no mail could be
// sent.
TEST_F(MaintenanceMenuTest, TestMailToldInABox) {
    mailSettings("AddRecipient  a@x.example/1\r\nAddRecipient  b@x.example/2\r\n");
    mailGoesOut();
    // The extension of the attached test file comes from this state field, giving FTPTEST.DOC
    // here.
    desktop->state.Siyomet_Email_File = ".DOC";
    pick("MNU_TAHZUKA_TEST_EMAIL");
    runMails();
    EXPECT_EQ(read("FTP/FTPTEST.DOC"), cp("ניסוי שליחת התרעה בדואר אלקטרוני ממערכת שיגור קבצים לורנו") + "\t\t\r\n");
    ASSERT_EQ(requestsSeen.size(), 1u);
    // The test mail goes to the /1 and the /2 address alike, as a mail of kind 3 does.
    EXPECT_NE(requestsSeen[0].find("AddRecipient  a@x.example\r\nAddRecipient  b@x.example\r\n"), std::string::npos);
    EXPECT_EQ(dialogs.shown().back().title, cp("ניסוי שליחת דואר אלקטרוני"));
    EXPECT_EQ(lastBox(), cp("נשלחה הודעת בדואר אלקטרוני"));

    // No settings: the settings box, then the failure box.
    fs::remove(dataFile("EMAILFTP.DAT"));
    dialogs.clear();
    pick("MNU_TAHZUKA_TEST_EMAIL");
    // There is no runMails before this: without settings both boxes are shown before the pick
    // returns.
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[0].text, cp("חסרות הגדרות לשליחת דואר אלקטרוני"));
    EXPECT_EQ(dialogs.shown()[1].text, cp("נכשל נסיון לשלוח דואר אלקטרוני"));

    // No mail program: the reason the log mails give, then the failure box,
    // with recipients or without.
    for (const char* recipients : {"AddRecipient  a@x.example\r\n", ""}) {
        // mailSettings also writes a mail program, so the program has to be removed after this
        // call and again in each round.
        mailSettings(recipients);
        fs::remove(dataFile("BRUNMAIL.EXE"));
        dialogs.clear();
        pick("MNU_TAHZUKA_TEST_EMAIL");
        runMails();
        // With an empty recipient list the missing program is still told, so that check does not
        // depend on having somebody to send to.
        ASSERT_EQ(dialogs.shown().size(), 2u);
        EXPECT_EQ(dialogs.shown()[0].title, cp("העברת קבצים"));
        EXPECT_EQ(dialogs.shown()[0].text, cp("כדי לשלוח הודעות לדואר אלקטרוני עליך לקבל מורנו את הקובץ") + "\n\nBRUNMAIL.EXE");
        EXPECT_EQ(dialogs.shown()[1].text, cp("נכשל נסיון לשלוח דואר אלקטרוני"));
    }
}

// Compares the log mails' requests line by line. They are put together differently from an alert:
// attachments first, then recipient and subject of their own, then what is kept of the settings.
TEST_F(MaintenanceMenuTest, LogMailRequests) {
    DesktopState& s = desktop->state;
    // Holds lines that must not reach the request: the extension, the alert recipient, the alert
    // subject and a line of two blanks.
    write("EMAILFTP.DAT", "EXTENSION     .XLS\r\nEmailServer   mail.example\r\nAddRecipient  ops@x.example/1\r\n"
                          "EmailSender   ftp@client.example\r\nEmailSubject  Varno\r\nEmailText     body\r\n  \r\nEnd\r\n");
    write("BRUNMAIL.EXE", std::string(1000, 'x'));
    // A lower-case history, to see that the attachment line carries the name found on the disk.
    write("varnoftp.history.txt", "h");
    write("FTPLOG.LOG", "l");
    s.Help_Desk_Address = "moked@varno.example";
    mailGoesOut();
    pick("MNU_SEND_LOGS_BY_EMAIL_TO_VARNO");
    runMails();
    // The help desk replaces the recipient of the settings, and the subject carries the client's
    // numbers. Server, sender and text are taken over, and End closes the request without the
    // blank line before it.
    const std::string tail = "AddRecipient  moked@varno.example\r\nEmailSubject  Log files from ABC0001/01234\r\n"
                             "EmailServer   mail.example\r\nEmailSender   ftp@client.example\r\nEmailText     body\r\nEnd\r\n";
    ASSERT_EQ(requestsSeen.size(), 1u);
    // VARNOFTP.HISTORY.OLD has its line although this test writes no such file, so the list is not
    // limited to files the test has made.
    EXPECT_EQ(requestsSeen[0], "AddAttachment " + dataFile("VARNOFTR.INI") + "\r\nAddAttachment " +
                                   dataFile("varnoftp.history.txt") + "\r\nAddAttachment " +
                                   dataFile("VARNOFTP.HISTORY.OLD") + "\r\nAddAttachment " + dataFile("FTPSEND.LOG") +
                                   "\r\nAddAttachment " + dataFile("EMAILFTP.DAT") + "\r\nAddAttachment " +
                                   dataFile("FTPLOG.LOG") + "\r\n" + tail);
    // An alert leaves a copy of its request in EMAILFTP.TXT, but a log mail does not.
    EXPECT_FALSE(exists("EMAILFTP.TXT"));
    EXPECT_EQ(dialogs.shown().back().title, cp("דואר אלקטרוני לורנו"));
    EXPECT_EQ(lastBox(), cp("הקבצים נשלחו לורנו בדואר אלקטרוני"));

    // The lists, with no help-desk address: no recipient at all.
    s.Help_Desk_Address.clear();
    pick("MNU_SEND_YOMANIM_BY_EMAIL_TO_VARNO");
    runMails();
    ASSERT_EQ(requestsSeen.size(), 2u);
    // The tail is cut at EmailSubject, which drops just the AddRecipient line. With no address the
    // line is left out altogether, not written empty.
    EXPECT_EQ(requestsSeen[1], "AddAttachment " + dataFile("FTPOUT.DAT") + "\r\nAddAttachment " + dataFile("FTPIN.DAT") +
                                   "\r\n" + tail.substr(tail.find("EmailSubject")));
}

// The log mails and the test mail run through the same runner, but only the test mail may leave
// its start in the trace.
TEST_F(MaintenanceMenuTest, OnlyTheTestMailTracesItsStart) {
    desktop->state.settings.TRACE = "1";
    mailSettings("AddRecipient  a@x.example\r\n");
    mailGoesOut();
    // Reads the log anew at each call, so the same check serves before and after the test mail.
    const auto traced = [this] { return read("FTPSEND.LOG").find(" 5021 ") != std::string::npos; };
    for (const char* item : {"MNU_SEND_LOGS_BY_EMAIL_TO_VARNO", "MNU_SEND_YOMANIM_BY_EMAIL_TO_VARNO"}) {
        pick(item);
        runMails();
    }
    // Makes sure that both log mails were really started. Otherwise the missing trace line below
    // would prove nothing.
    ASSERT_EQ(mailStarts.size(), 2u);
    EXPECT_FALSE(traced()) << read("FTPSEND.LOG");
    pick("MNU_TAHZUKA_TEST_EMAIL");
    runMails();
    EXPECT_TRUE(traced()) << read("FTPSEND.LOG");
}

// Each way a log mail can end has its own box, and exactly one is shown.
TEST_F(MaintenanceMenuTest, LogMailOutcomes) {
    // No recipient is listed, which does not stop a log mail, as it takes none from this file.
    write("EMAILFTP.DAT", "EmailServer   mail.example\r\nEnd\r\n");
    write("BRUNMAIL.EXE", std::string(1000, 'x'));
    const std::string title = cp("דואר אלקטרוני לורנו");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> program;
        std::string box;
    };
    const std::string noAnswer = cp("אין תגובה מתוכנת הקישור לדואר האלקטרוני");
    const Case cases[] = {
        {"history without the marker",
         [this](const std::string&) {
             // 150 bytes is long enough to count as an answer, but there is no marker in it, so
             // the box says that the mail was not sent.
             write("BRUNMAIL.History.txt", std::string(150, '-'));
             fs::remove(dataFile("EMAILFTP.FLG"));
         },
         cp("תקלה - הדואר לורנו לא נשלח")},
        {"99-byte history",
         [this](const std::string&) {
             // 75 dashes and the 24 characters of the marker make 99 bytes, one below the limit.
             // The history then counts as not created, even with the marker in it, and the box
             // names the file.
             write("BRUNMAIL.History.txt", std::string(75, '-') + "|---> Email with subject");
             fs::remove(dataFile("EMAILFTP.FLG"));
         },
         noAnswer + "\n\n" + cp("הקובץ") + "\n" + dataFile("BRUNMAIL.History.txt") + "\n" + cp("לא נוצר")},
        {"a program that never answers", nullptr, noAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        mailProgram = c.program;
        pick("MNU_SEND_LOGS_BY_EMAIL_TO_VARNO");
        // In the last case the flag is never removed. The 200 steps of one second go well past the
        // 60-second wait, so it ends on the test clock without a real delay.
        runMails();
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].title, title);
        EXPECT_EQ(dialogs.shown()[0].text, c.box);
    }

    // A request that cannot be written: nothing started.
    const size_t starts = mailStarts.size();
    dialogs.clear();
    // The mails above left a request file here, and a folder cannot be created while a file has
    // its name.
    fs::remove(dataFile("EMAILFTP.TMP"));
    fs::create_directory(dataFile("EMAILFTP.TMP"));
    pick("MNU_SEND_LOGS_BY_EMAIL_TO_VARNO");
    runMails();
    EXPECT_EQ(mailStarts.size(), starts);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, cp("תקלה - הדואר לורנו לא נשלח"));

    // No settings.
    dialogs.clear();
    fs::remove(dataFile("EMAILFTP.DAT"));
    pick("MNU_SEND_YOMANIM_BY_EMAIL_TO_VARNO");
    // Missing settings are told within the pick itself, under a different title from the other
    // outcomes.
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, cp("שליחת קבצי LOG לורנו"));
    EXPECT_EQ(dialogs.shown()[0].text, cp("חסרות הגדרות לשליחת דואר אלקטרוני"));
}

// Covers the two clock items: an empty path, a program too small to be one, real starts, and
// programs the system refuses to run.
TEST_F(MaintenanceMenuTest, ClockPrograms) {
    DesktopState& s = desktop->state;
    s.settings.FILES = "2 - something";
    // The setting alone does not change the menu; this call reads it and shows the items that
    // belong to it.
    desktop->Set_Clock_Menus_Visible();
    EXPECT_TRUE(main->action("MNU_FILE_IN_PRIKAT_SHEONIM")->isVisible());

    // An empty path: the attendance message with an empty path line.
    pick("MNU_FILE_IN_PRIKAT_SHEONIM");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, cp("פריקת שעוני נוכחות"));
    EXPECT_EQ(lastBox(), cp("פריקת שעוני הנוכחות נכשלה") + "\n\n" + cp("לא נמצא קובץ הפעלה לפריקת שעוני נוכחות ששמו") +
                             "\n\n");

    // A 3-byte food program is deleted and the food message shown.
    s.settings.PRIKA2 = data() + "CLOCK/F.BAT";
    // Three bytes cannot be a program, so the item deletes the file and reports it as not found.
    // The mail program is treated otherwise: one that is too short stays where it is.
    write("CLOCK/F.BAT", "abc");
    pick("MNU_FILE_IN_PRIKAT_SHEONIM_OCHEL");
    EXPECT_FALSE(exists("CLOCK/F.BAT"));
    EXPECT_EQ(dialogs.shown().back().title, cp("פריקת שעוני אוכל"));
    EXPECT_EQ(lastBox(), cp("פריקת שעוני אוכל נכשלה") + "\n\n" + cp("לא נמצא קובץ הפעלה לפריקת שעוני אוכל ששמו") +
                             "\n\n" + s.settings.PRIKA2);

    // A program whose path holds blanks is started with no argument, twice.
    const std::string record = dataFile("started.txt");
    // The script records how many arguments it was given. A path split at its blank would not
    // start this script at all, and a stray argument would show as something other than 0.
    write("CLOCK DIR/PRIKA.SH", "#!/bin/sh\necho \"started $#\" >> '" + record + "'\n");
    fs::permissions(dataFile("CLOCK DIR/PRIKA.SH"), fs::perms::owner_all);
    s.settings.PRIKA = data() + "CLOCK DIR/PRIKA.SH";
    dialogs.clear();
    pick("MNU_FILE_IN_PRIKAT_SHEONIM");
    pick("MNU_FILE_IN_PRIKAT_SHEONIM");
    // The programs run on their own, so the test waits for their output for at most about five
    // seconds. One line "started 0" with its line end is 10 bytes, so two starts make 20.
    for (int i = 0; i < 100 && read("started.txt").size() < 20; ++i)
        QThread::msleep(50);
    EXPECT_EQ(read("started.txt"), "started 0\nstarted 0\n");
    EXPECT_TRUE(dialogs.shown().empty());

    // A program that cannot start is told in the item's box: its path and why.
    struct Refused {
        const char* name;
        fs::perms perms;
        std::string why;
    };
    // Two reasons the system gives for refusing a start. The first file has the right to run but
    // is neither a Linux program nor a script; the second has the same content without that right,
    // and the missing right is what gets reported.
    const Refused refused[] = {
        {"CLOCK/KALBRIX.EXE", fs::perms::owner_all,
         cp("הקובץ אינו תוכנית שניתן להפעיל במחשב זה (אולי תוכנית של Windows)")},
        {"CLOCK/PRIKA.SH", fs::perms::owner_read | fs::perms::owner_write, cp("אין הרשאה להפעיל את הקובץ")},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        // The length is given because the text holds zero bytes; without it the string would end
        // after the first three characters. 8 bytes of header and 18 of text make 26.
        write(r.name, std::string("MZ\x90\0\x03\0\0\0 a Windows program", 26));
        // Set after writing, since the rights belong to the file that has just been created.
        fs::permissions(dataFile(r.name), r.perms);
        s.settings.PRIKA = dataFile(r.name);
        dialogs.clear();
        pick("MNU_FILE_IN_PRIKAT_SHEONIM");
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].title, cp("פריקת שעוני נוכחות"));
        // The box says that the program could not be started, not that it was not found, and adds
        // the path and the reason.
        EXPECT_EQ(lastBox(), cp("פריקת שעוני הנוכחות נכשלה") + "\n\n" + cp("לא ניתן היה להפעיל את קובץ ההפעלה ששמו") +
                                 "\n\n" + s.settings.PRIKA + "\n\n" + cp("סיבה:") + "\n" + r.why);
    }
}

}  // namespace
}  // namespace varno::desktop::testing
