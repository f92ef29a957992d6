// Event reports and the trace log: the lines, their routing, the size rules
// and the event mails handed to the mail program.

#include "desktop/main/tests/TestApp.h"

#include "desktop/main/EventReports.h"
#include "platform/TextFile.h"

#include <functional>

#include <unistd.h>

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

class EventReportsTest : public DesktopFixture {
protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        clientOnDataFolder("tst0020");
    }
    void mailSettings(const std::string& recipients = "AddRecipient  a@x.example/1\r\nAddRecipient  b@x.example/2\r\n") {
        write("EMAILFTP.DAT", "EXTENSION     .XLS\r\nEmailServer   mail.example\r\n" + recipients +
                                  "EmailSender   ftp@client.example\r\nEmailSubject  Varno\r\nEmailText     "
                                  "configured body\r\nEnd\r\n");
        write("BRUNMAIL.EXE", std::string(1000, 'x'));
    }
    static constexpr const char* kWho = " 14/12/2026 10:00:00 TST0020/01234 - ";
};

TEST_F(EventReportsTest, Routing) {
    struct Case {
        const char* code;
        const char* severity;
        bool shortLog, errorNotice;
        const char* eventLogType; // with EVENTLOG "1"; nullptr: no entry
    };
    const Case cases[] = {
        {"I014", "I", false, false, nullptr},     {"I010", "I", true, false, "INFORMATION 1"},
        {"I998", "I", true, false, "INFORMATION 1"}, {"S030", "I", true, false, nullptr},
        {"0001", "I", true, false, nullptr},      {"W100", "W", true, false, "WARNING 2"},
        {"E999", "E", true, true, "ERROR 3"},
    };
    desktop->state.settings.EVENTLOG = "1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        for (const char* f : {"FTPEVENT.LOG", "FTPLOG.LOG", "FTPERROR.DAT", "VARNOFTR.EventLog.txt"})
            fs::remove(dir.file(std::string("data/") + f));
        desktop->Report_Event(c.code, c.severity, "text");
        const std::string line = std::string(c.severity) + " " + c.code + kWho + "text\r\n";
        EXPECT_EQ(read("FTPEVENT.LOG"), line);
        EXPECT_EQ(read("FTPLOG.LOG"), c.shortLog ? line : "");
        EXPECT_EQ(exists("FTPERROR.DAT"), c.errorNotice);
        if (c.eventLogType)
            EXPECT_EQ(read("VARNOFTR.EventLog.txt"), "14/12/2026 10:00:00 " + std::string(c.eventLogType) +
                                                         " VARNOFTR:     VarnoFTP - " + c.severity + " " + c.code +
                                                         kWho + "    text\r\n");
        else
            EXPECT_FALSE(exists("VARNOFTR.EventLog.txt"));
    }
    // With EVENTLOG off nothing reaches the event-log stand-in.
    desktop->state.settings.EVENTLOG = "0";
    fs::remove(dir.file("data/VARNOFTR.EventLog.txt"));
    desktop->Report_Event("E001", "E", "text");
    EXPECT_FALSE(exists("VARNOFTR.EventLog.txt"));
}

TEST_F(EventReportsTest, LineBreaksAreFlattenedInTheLogs) {
    desktop->Report_Event("I014", "I", "a\r\nb\nc");
    EXPECT_EQ(read("FTPEVENT.LOG"), std::string("I I014") + kWho + "ab c\r\n");
    // Each CR LF goes, then each LF left becomes a blank; a CR alone stays.
    const std::pair<const char*, const char*> flattened[] = {
        {"x\r\n\r\ny\rz\n", "xy\rz "}, {"\r\r\n\n", "\r "}, {"\n\r\n\n", "  "},
        {"a\r", "a\r"},              {"\n", " "},              {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [text, flat] : flattened) EXPECT_EQ(EventReports::flatten(text), flat) << text;
}

// The data folder named anew (another plant's, say): the next event goes to
// the log of that folder, not to the one written before.
TEST_F(EventReportsTest, EventsFollowTheDataFolderNamedAnew) {
    desktop->Report_Event("I014", "I", "first");
    std::filesystem::create_directories(dir.file("other"));
    desktop->state.Varnodir = dir.file("other").string() + "/";
    EXPECT_EQ(desktop->dataPath("FTPEVENT.LOG"), dir.file("other/FTPEVENT.LOG").string());
    desktop->Report_Event("I014", "I", "second");
    EXPECT_EQ(read("FTPEVENT.LOG"), std::string("I I014") + kWho + "first\r\n");
    EXPECT_EQ(varno::fixtures::readOrEmpty(dir.file("other/FTPEVENT.LOG")), std::string("I I014") + kWho + "second\r\n");
}

// A text from outside (an answer line of megabytes) never floods the log.
TEST_F(EventReportsTest, AnEventsTextIsCutAt512Bytes) {
    desktop->Report_Event("S020", "E", std::string(512, 'a') + std::string(100000, 'b'));
    EXPECT_EQ(read("FTPEVENT.LOG"), std::string("E S020") + kWho + std::string(512, 'a') + "\r\n");
}

TEST_F(EventReportsTest, TraceLinesAndTheirLimit) {
    desktop->Write_Log("1010", "GETLOGS");
    EXPECT_FALSE(exists("FTPSEND.LOG"));
    desktop->state.settings.TRACE = "1";
    write("FTPSEND.LOG", std::string(500000, 'x'));
    desktop->Write_Log("1010", "GETLOGS");
    EXPECT_EQ(read("FTPSEND.LOG").size(), 500000u + 41u);
    desktop->Write_Log("1011", "again");
    EXPECT_EQ(read("FTPSEND.LOG"), "14/12/2026 10:00:00 ---- 1011 - again\r\n");
    EXPECT_EQ(desktop->state.Current_Procedure, "Write_Log");
}

TEST_F(EventReportsTest, TheEventLogRollsOverAndTheShortLogIsCut) {
    write("FTPEVENT.LOG", std::string(300001, 'e'));
    write("FTPEVENT.OLDLOG", "older");
    write("FTPLOG.LOG", std::string(300001, 's'));
    desktop->Report_Event("I010", "I", "ready");
    const std::string line = std::string("I I010") + kWho + "ready\r\n";
    EXPECT_EQ(read("FTPEVENT.LOG"), line);
    EXPECT_EQ(read("FTPEVENT.OLDLOG"), std::string(300001, 'e'));
    EXPECT_EQ(read("FTPLOG.LOG"), line);

    write("FTPEVENT.LOG", std::string(300000, 'e'));
    desktop->Report_Event("I014", "I", "x");
    EXPECT_EQ(read("FTPEVENT.LOG").size(), 300000u + 46u);
}

TEST_F(EventReportsTest, ASentFileMailNamesTheFileAndItsBureauName) {
    mailSettings();
    desktop->state.settings.SNTEMAIL = "1";
    desktop->Report_Event("S030", "I", "File transfer Done   for file ABC00001.PCF M:01234 !FILENAME=C:\\OUT\\PAY.DAT !DONE");
    ASSERT_EQ(mailStarts.size(), 1u);
    EXPECT_EQ(mailStarts[0], dataFile("BRUNMAIL.EXE") + " " + dataFile("EMAILFTP.1.TMP"));
    const std::string flat = std::string("I S030") + kWho +
                             "File transfer Done   for file ABC00001.PCF M:01234 !FILENAME=C:\\OUT\\PAY.DAT !DONE";
    const std::string body = " File  C:\\OUT\\PAY.DAT  has been sent successfully to FTP Server in Varno\n \n File "
                             "name in Varno: ABC00001.PCF\n \n Details:\n " + flat;
    EXPECT_EQ(read("EMAILFTP.1.TMP"),
              "EXTENSION     .XLS\r\nEmailServer   mail.example\r\nAddRecipient  a@x.example\r\nAddRecipient  "
              "b@x.example\r\nEmailSender   ftp@client.example\r\nEmailSubject  Varno\r\nEmailText     " + body +
                  "\r\nEnd\r\n");
    EXPECT_EQ(read("EMAILFTP.TXT"), "");
    EXPECT_EQ(read("FTPEVENT.LOG"), flat + "\r\nI MAIL" + kWho + "Email sent to: a@x.example  b@x.example  \r\n");
    EXPECT_EQ(desktop->state.Event_Mail_Recipients, "");
}

TEST_F(EventReportsTest, ASentFileMailWithoutNames) {
    mailSettings();
    desktop->state.settings.SNTEMAIL = "1";
    desktop->Report_Event("S030", "I", "sent");
    const std::string request = read("EMAILFTP.1.TMP");
    EXPECT_NE(request.find("EmailText     " + std::string(" File    has been sent successfully to FTP Server in "
                                                          "Varno\n \n Details:\n I S030") +
                           kWho + "sent\r\n"),
              std::string::npos)
        << request;
}

TEST_F(EventReportsTest, ADownloadWithoutAFileNameMailsTheConfiguredBody) {
    mailSettings();
    desktop->state.settings.SNTEMAIL = "1";
    desktop->Report_Event("D040", "I", "downloaded");
    EXPECT_NE(read("EMAILFTP.1.TMP").find("EmailText     configured body\r\n"), std::string::npos);
    EXPECT_EQ(mailStarts.size(), 1u);
}

TEST_F(EventReportsTest, AnErrorMailsTheHelpDeskFirstWithTheLogsAttached) {
    mailSettings();
    write("VARNOFTP.History.txt", "history");
    desktop->state.Help_Desk_Address = "desk@varno.example";
    desktop->Report_Event("E999", "E", "failed");
    const std::string attachments = "AddAttachment " + dataFile("FTPERROR.DAT") + "\r\nAddAttachment " +
                                    dataFile("FTPEVENT.LOG") + "\r\nAddAttachment " + dataFile("FTPLOG.LOG") +
                                    "\r\nAddAttachment " + dataFile("VARNOFTP.History.txt") + "\r\n";
    EXPECT_EQ(read("EMAILFTP.TXT"), attachments);
    const std::string request = read("EMAILFTP.1.TMP");
    EXPECT_EQ(request.substr(0, attachments.size()), attachments);
    EXPECT_NE(request.find("EmailServer   mail.example\r\nAddRecipient  desk@varno.example\r\nAddRecipient  "
                           "a@x.example\r\n"),
              std::string::npos);
    EXPECT_NE(read("FTPEVENT.LOG").find("Email sent to: desk@varno.example  a@x.example  b@x.example  \r\n"),
              std::string::npos);
}

TEST_F(EventReportsTest, NoMailWithoutSettingsServerOrProgram) {
    // A warning never mails.
    mailSettings();
    desktop->Report_Event("W001", "W", "warn");
    EXPECT_TRUE(mailStarts.empty());
    EXPECT_FALSE(exists("EMAILFTP.1.TMP"));

    // Settings of 9 bytes: nothing.
    write("EMAILFTP.DAT", "123456789");
    desktop->Report_Event("E001", "E", "x");
    EXPECT_FALSE(exists("EMAILFTP.1.TMP"));

    // No server: the request is written, the program not started.
    write("EMAILFTP.DAT", "AddRecipient  a@x.example\r\nEnd\r\n");
    desktop->Report_Event("E001", "E", "x");
    EXPECT_TRUE(exists("EMAILFTP.1.TMP"));
    EXPECT_TRUE(mailStarts.empty());
    EXPECT_EQ(read("FTPEVENT.LOG").find("I MAIL"), std::string::npos);

    // A mail program that is too short is not started and the user told; it stays.
    mailSettings();
    write("BRUNMAIL.EXE", std::string(999, 'x'));
    desktop->Report_Event("E001", "E", "x");
    EXPECT_TRUE(exists("BRUNMAIL.EXE"));
    EXPECT_TRUE(mailStarts.empty());
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, cp("העברת קבצים"));
    EXPECT_EQ(dialogs.shown()[0].text, cp("כדי לשלוח הודעות לדואר אלקטרוני עליך לקבל מורנו את הקובץ") + "\n\nBRUNMAIL.EXE");
    EXPECT_EQ(read("FTPEVENT.LOG").find("I MAIL"), std::string::npos);
}

TEST_F(EventReportsTest, AMailWhoseRequestCannotBeWrittenIsGivenUpAndLogged) {
    mailSettings();
    for (int n = 1; n <= kMailRequestAttempts; ++n)
        fs::create_directories(dir.file("data/EMAILFTP." + std::to_string(n) + ".TMP/x"));
    desktop->Report_Event("E001", "E", "x");
    EXPECT_TRUE(mailStarts.empty());
    EXPECT_EQ(desktop->state.Event_Mail_Counter, kMailRequestAttempts);
    EXPECT_NE(read("FTPSEND.LOG").find("Event mail given up: no request file EMAILFTP.<n>.TMP could be written"),
              std::string::npos);
    // The next mail goes on numbering.
    desktop->Report_Event("E001", "E", "x");
    EXPECT_TRUE(exists("EMAILFTP.21.TMP"));
    EXPECT_EQ(mailStarts.size(), 1u);
}

// The event log and the short log stay open through a run of lines, and each
// line still goes where the log's name leads at that line: a log trimmed,
// moved, removed or replaced meanwhile, or one rolled over by its size, gets
// the line where a log opened afresh would; a link put at a log's name is
// replaced by a file of our own (and told), never written through.
// The lines of a run of a step's files reach FTPSEND.LOG together, yet the
// log holds every line in the order given: a trace line or a free line
// between them, the run's end and the program's wait each write the run's
// lines first.
TEST_F(EventReportsTest, RunLinesKeepTheirPlaceInTheSendLog) {
    const std::string at = "14/12/2026 10:00:00 ";
    desktop->state.settings.TRACE = "1";
    EventReports& events = desktop->events();
    events.writeRunLine("I S080 - one");
    events.writeRunLine("I S080 - two");
    desktop->Write_Log("1920", "trace");
    events.writeRunLine("I S080 - three");
    events.writeFreeLine("free");
    events.writeRunLine("I S080 - four");
    events.endFreeLines();
    EXPECT_EQ(read("FTPSEND.LOG"), at + "I S080 - one\r\n" + at + "I S080 - two\r\n" + at + "---- 1920 - trace\r\n" + at +
                                       "I S080 - three\r\n" + at + "free\r\n" + at + "I S080 - four\r\n");

    // Left to the program's wait for its events.
    fs::remove(dataFile("FTPSEND.LOG"));
    events.writeRunLine("I S080 - five");
    QCoreApplication::processEvents();
    EXPECT_EQ(read("FTPSEND.LOG"), at + "I S080 - five\r\n");
}

TEST_F(EventReportsTest, HeldLogsFollowTheirNames) {
    const std::string first = std::string("E E001") + kWho + "first\r\n";
    const std::string second = std::string("E E002") + kWho + "second\r\n";
    for (const char* log : {"FTPEVENT.LOG", "FTPLOG.LOG"}) {
        SCOPED_TRACE(log);
        struct Change {
            const char* what;
            std::function<void(const std::string&)> change;
            std::string before;  // what the log holds before the second line
        };
        const std::string path = dataFile(log);
        const Change changes[] = {
            {"trimmed", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }, ""},
            {"removed", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }, ""},
            {"moved", [this](const std::string& p) { fs::rename(p, dataFile("MOVED.LOG")); }, ""},
            {"replaced", [](const std::string& p) { ASSERT_TRUE(platform::writeFileAtomic(p, "new\r\n")); }, "new\r\n"},
            {"appended by another", [](const std::string& p) { ASSERT_TRUE(platform::appendToFile(p, "other\r\n")); },
             first + "other\r\n"},
        };
        for (const Change& c : changes) {
            SCOPED_TRACE(c.what);
            for (const char* f : {"FTPEVENT.LOG", "FTPLOG.LOG", "MOVED.LOG"}) fs::remove(dataFile(f));
            desktop->Report_Event("E001", "E", "first");
            c.change(path);
            desktop->Report_Event("E002", "E", "second");
            EXPECT_EQ(read(log), c.before + second);
            if (std::string(c.what) == "moved") {
                EXPECT_EQ(read("MOVED.LOG"), first);
            }
        }

        // A link: the file it leads to is left alone.
        fs::remove(path);
        desktop->Report_Event("E001", "E", "first");
        write("ELSEWHERE.TXT", "elsewhere\r\n");
        fs::remove(path);
        fs::create_symlink(dataFile("ELSEWHERE.TXT"), path);
        desktop->Report_Event("E002", "E", "second");
        EXPECT_EQ(read("ELSEWHERE.TXT"), "elsewhere\r\n");
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(read(log).substr(0, second.size()), second);
        EXPECT_NE(read("FTPEVENT.LOG").find(path + " was a link - it was replaced by a file of its own"),
                  std::string::npos);
    }

    // Grown past its size by another writer while held: rolled over as ever.
    fs::remove(dataFile("FTPEVENT.LOG"));
    desktop->Report_Event("I014", "I", "held");
    ASSERT_TRUE(platform::appendToFile(dataFile("FTPEVENT.LOG"), std::string(300001, 'e')));
    desktop->Report_Event("I014", "I", "after");
    EXPECT_EQ(read("FTPEVENT.LOG"), std::string("I I014") + kWho + "after\r\n");
    EXPECT_EQ(read("FTPEVENT.OLDLOG"), std::string("I I014") + kWho + "held\r\n" + std::string(300001, 'e'));
}

// A run of errors of a step's files writes the error notice once, with the
// newest error; a notice written meanwhile is newer and is never put back
// by the run's older one, and a mail that attaches the notice finds it
// holding its own error when the mail program starts.
TEST_F(EventReportsTest, ARunOfErrorsWritesTheNewestNotice) {
    EventReports& events = desktop->events();
    auto notice = [this] { return exists("FTPERROR.DAT") ? read("FTPERROR.DAT") : std::string(); };
    auto holds = [&notice](const std::string& text) { return notice().find(kWho + text + "\r\n") != std::string::npos; };

    events.deferNotices(true);
    desktop->Report_Event("S020", "E", "one");
    desktop->Report_Event("S020", "E", "two");
    events.deferNotices(false);
    events.writeDeferredNotice();
    EXPECT_TRUE(holds("two"));
    EXPECT_FALSE(holds("one"));

    events.deferNotices(true);
    desktop->Report_Event("S020", "E", "older");
    events.deferNotices(false);
    desktop->Report_Event("S010", "E", "newer");
    events.writeDeferredNotice();
    EXPECT_TRUE(holds("newer"));

    // Left deferred when the program lets the reports go: written then.
    events.deferNotices(true);
    desktop->Report_Event("S020", "E", "at the end");
    events.deferNotices(false);
    desktop.reset();
    EXPECT_TRUE(holds("at the end"));
    desktop = makeDesktop();
    clientOnDataFolder("tst0020");

    mailSettings();
    std::vector<std::string> seenByMail;
    desktop->hooks.startMailProgram = [&](const std::string&, const std::string&) {
        seenByMail.push_back(notice());
        return true;
    };
    desktop->events().deferNotices(true);
    desktop->Report_Event("S020", "E", "mailed");
    desktop->events().deferNotices(false);
    ASSERT_EQ(seenByMail.size(), 1u);
    EXPECT_NE(seenByMail[0].find(kWho + std::string("mailed\r\n")), std::string::npos);
}

} // namespace
} // namespace varno::desktop::testing
