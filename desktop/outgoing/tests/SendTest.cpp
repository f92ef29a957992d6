#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "desktop/main/EngineAnswer.h"
#include "desktop/main/EngineRun.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/outgoing/RowStatus.h"
#include "desktop/outgoing/SendFiles.h"
#include "desktop/outgoing/tests/OutgoingFixture.h"
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {
namespace {

using platform::DialogAnswer;

class Send : public OutgoingFixture {
protected:
    void SetUp() override {
        OutgoingFixture::SetUp();
        std::filesystem::create_symlink(VARNO_STANDIN_ENGINE, dir.file("data/VARNOFTP"));
        std::filesystem::create_directories(dir.file("data/STANDIN.OUT"));
        desktop->state.FromVarnoTst = "C:\\VARNO\\TEST\\";
        write("BUREAU.INI", "[Bureau]\r\nKey=0123456789abcdef0123456789abcdef\r\n");
        std::filesystem::permissions(dir.file("data/BUREAU.INI"), std::filesystem::perms::owner_read |
                                                                       std::filesystem::perms::owner_write);
        desktop->state.Chk_Server_Interval = 10;
    }
    Grid& list() { return desktop->state.VsOut; }
    // A listed row, as the adding leaves it.
    int row(const std::string& name, long serial, const std::string& code = "", const std::string& dest = "") {
        const std::string path = source(name + ".SRC", "some payroll data");
        const int r = list().addRow({name + ".PCF M:01234 B:17 !ID=" + std::to_string(serial) + " !FILENAME=" + path, path,
                                     name, "", "", "", "17", "", "", "FTPOOL", "", std::to_string(serial), "", "",
                                     dest.empty() ? cp("מאגר FTPOOL") : dest},
                                    code);
        return r;
    }
    // Runs the event loop until the send's answers are read.
    void awaitAnswers() {
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(30));
        while ((desktop->Timer_Send_Files.isActive() || desktop->state.Send_Run_Pending) &&
               std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            clock.advance(50);
        }
        ASSERT_FALSE(desktop->Timer_Send_Files.isActive());
    }
    void answers(const std::string& bytes) { write("FTP/ANSWERO.DAT", bytes); }
    // The request file of the run the answers belong to.
    void sent(const std::vector<std::string>& records) {
        std::string text;
        for (const std::string& r : records) text += r + "\r\n";
        write("FTP/PUTFILES.DAT", text + "END                   \r\n");
    }
    std::string record(int r) { return list().text(r, OutCol::Control); }
};

TEST_F(Send, MarkedRowsGoThroughTheEngineAndAreMarkedByItsAnswers) {
    const int a = row("ABCAAAAA", 1);
    const int b = row("ABCBBBBB", 2);
    row("ABCCCCCC", 3);
    list().setSelected(a, true);
    list().setSelected(b, true);
    write("STANDIN.OUT/ANSWERO.DAT", record(a) + " !DONE\r\n" + record(b) + " !FAILED - 550 refused\r\n");
    desktop->runCommand("CMD_SEND");
    EXPECT_EQ(read("FTP/PUTFILES.DAT"), record(a) + "\r\n" + record(b) + "\r\nEND                   \r\n");
    EXPECT_EQ(desktop->state.Engine_Action, "PUTFILES");
    awaitAnswers();
    EXPECT_EQ(list().text(a, OutCol::Status), cp("נקלט בשרת בורנו"));
    EXPECT_EQ(list().rowData(a), "51");
    EXPECT_EQ(list().foreColor(a, OutCol::Status), rowstatus::kDarkBlue);
    EXPECT_EQ(list().text(b, OutCol::Status), cp("שיגור הקובץ נכשל"));
    EXPECT_EQ(list().rowData(b), "03");
    EXPECT_EQ(list().foreColor(b, OutCol::Status), rowstatus::kDarkRed);
    EXPECT_EQ(list().text(3, OutCol::Status), "");
    desktop->tells().drain();  // as the window does from its event loop, however late that turn comes
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().text, cp("שיגור הקבצים בוצע חלקית") + "\n\n" + cp("ראה פירוט בחלון קבצים יוצאים"));
    EXPECT_EQ(countOf("FTPEVENT.LOG", "I S030"), 1);
    EXPECT_EQ(countOf("FTPEVENT.LOG", "E S020"), 1);
    EXPECT_EQ(desktop->state.Check_Server_Counter, 4);
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());  // polling again
    EXPECT_NE(read("FTPOUT.DAT").find(cp("נקלט בשרת בורנו")), std::string::npos);
}

// A line counts only as the answer to a record this run sent, and only the
// engine's word after that record says how the file fared.
TEST_F(Send, AnswerLines) {
    struct Case {
        const char* record;  // the record the run sent
        const char* line;    // the line of ANSWERO.DAT
        bool answer;         // the line answers the record
        bool hasSerial;
        long long serial;
        bool done, failed;
    };
    const Case cases[] = {
        {"A.PCF M:1 !ID=12 !FILENAME=C:\\A B\\X.DAT", "A.PCF M:1 !ID=12 !FILENAME=C:\\A B\\X.DAT !DONE", true, true, 12,
         true, false},
        {"A.PCF M:1 !ID=12 !FILENAME=C:\\X.DAT", "A.PCF M:1 !ID=12 !FILENAME=C:\\X.DAT !FAILED - bad !ID=13 !DONE", false,
         true, 12, false, false},
        {"A.PCF M:1 !ID=12.6 !FILENAME=C:\\X.DAT", "A.PCF M:1 !ID=12.6 !FILENAME=C:\\X.DAT !DONE", true, true, 13, true,
         false},
        {"A.PCF M:1 !ID=x1 !FILENAME=C:\\X.DAT", "A.PCF M:1 !ID=x1 !FILENAME=C:\\X.DAT !DONE", true, true, 0, true, false},
        {"A.PCF M:1 !FILENAME=C:\\X.DAT", "A.PCF M:1 !FILENAME=C:\\X.DAT !DONE", true, false, 0, true, false},
        // "!DONE" inside the record's own path is no word of the engine.
        {"A.PCF M:1 !ID=4 !FILENAME=C:\\X !DONE.DAT", "A.PCF M:1 !ID=4 !FILENAME=C:\\X !DONE.DAT !FAILED - 550", true,
         true, 4, false, true},
        {"A.PCF M:1 !ID=4 !FILENAME=C:\\X.DAT", "A.PCF M:1 !ID=4 !FILENAME=C:\\X.DAT !DONE - NOT RENAMED", true, true, 4,
         true, false},
        // Cut inside the record, another run's record, noise.
        {"A.PCF M:1 !ID=4 !FILENAME=C:\\X.DAT", "A.PCF M:1 !ID=4 !FILE", false, true, 4, false, false},
        {"A.PCF M:1 !ID=4 !FILENAME=C:\\X.DAT", "A.PCF M:1 !ID=5 !FILENAME=C:\\X.DAT !DONE", false, true, 4, false, false},
        {"A.PCF M:1 !ID=4 !FILENAME=C:\\X.DAT", "garbage !DONE", false, true, 4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RequestRecords records;
        records.add(c.record);
        const auto a = matchAnswerLine(c.line, records);
        ASSERT_EQ(a.has_value(), c.answer);
        bool hasSerial = false;
        EXPECT_EQ(sendSerial(c.record, &hasSerial), c.serial);
        EXPECT_EQ(hasSerial, c.hasSerial);
        if (!a) continue;
        EXPECT_EQ(a->done(), c.done);
        EXPECT_EQ(a->failed(), c.failed);
    }
}

TEST_F(Send, AnswersKeepTheVaultCodeNameClientsAndReturnUnansweredRows) {
    DesktopState& s = desktop->state;
    // Over 32767 rows: the answer's row is found past them.
    Grid big = list();
    for (int i = 0; i < 40000; ++i) big.addRow({"", "", "", "", "", "", "", "", "", "", "", std::to_string(100000 + i)});
    const int vault = big.addRow({"V.PCF !ID=5 !FILENAME=X", "X", "V", "", "", "", "", "", "", "", "", "5"}, "99");
    const int client = big.addRow({"C !ID=6 !FILENAME=Y", "Y", "C", "", "", "", "", "", "", "", "", "6", "", "", "USER=QQQ0001/01234"});
    const int waiting = big.addRow({"W.PCF !ID=7 !FILENAME=Z", "Z", "W", "", "", cp("שיגור קבצים מבוצע כעת"), "", "14/12/2026", "10:00",
                                    "", "", "7"});
    list().assignContent(big);
    sent({"V.PCF !ID=5 !FILENAME=X", "C !ID=6 !FILENAME=Y", "ZZ !ID=139999 !FILENAME=Q", "W.PCF !ID=7 !FILENAME=Z"});
    answers("V.PCF !ID=5 !FILENAME=X !DONE\r\nC !ID=6 !FILENAME=Y !DONE\r\nZZ !ID=139999 !FILENAME=Q !DONE\r\n");
    s.Quiet_Send = -1;
    desktop->Timer_Send_Files.start(3000);
    out().Timer_Send_Files_Timer();
    EXPECT_EQ(list().rowData(vault), "99");
    EXPECT_EQ(list().text(vault, OutCol::Status), cp("נקלט בשרת בורנו"));
    EXPECT_EQ(list().text(client, OutCol::Status), cp("נקלט בשרת QQQ0001/01234"));
    EXPECT_EQ(list().foreColor(client, OutCol::Status), rowstatus::kDarkGreen);
    EXPECT_EQ(list().text(40000, OutCol::Status), cp("נקלט בשרת בורנו"));  // serial 139999
    for (int c : {5, 7, 8}) EXPECT_EQ(list().text(waiting, c), "") << c;
    EXPECT_TRUE(dialogs.shown().empty());  // a quiet send ends without its summary
    EXPECT_EQ(s.Quiet_Send, 0);
}

// A damaged ANSWERO.DAT: an answer cut inside its record is no answer, a
// flood of lines this run never sent is one event, and a stop asked while the
// answers are read leaves the rows for the next start to take up.
TEST_F(Send, DamagedAnswersAreNoSuccessAndNeverFloodTheLog) {
    DesktopState& s = desktop->state;
    const struct {
        const char* name;
        int kind;  // 0 cut inside the record, 1 a flood of noise, 2 a stop asked
    } cases[] = {{"cut inside the record", 0}, {"a flood of noise", 1}, {"a stop asked", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list().clearRows();
        std::filesystem::remove(dataFile("FTPEVENT.LOG"));
        const int a = row("ABCAAAAA", 1);
        const int b = row("ABCBBBBB", 2);
        for (int r : {a, b}) list().setText(r, OutCol::Status, cp("שיגור קבצים מבוצע כעת"));
        sent({record(a), record(b)});
        std::string bytes = record(a) + " !DONE\r\n" + record(b).substr(0, 20);
        if (c.kind == 1) {
            bytes = record(a) + " !DONE\r\n";
            for (int i = 0; i < 60000; ++i) bytes += "ABC" + std::to_string(i) + " noise !ID=2 !FILENAME=x !DONE\r\n";
        }
        answers(bytes);
        s.Stop_Requested = c.kind == 2 ? 1 : 0;
        s.Send_Run_Pending = 1;
        out().Timer_Send_Files_Timer();
        s.Stop_Requested = 0;
        if (c.kind == 2) {
            EXPECT_EQ(list().text(a, OutCol::Status), cp("שיגור קבצים מבוצע כעת"));
            EXPECT_EQ(countOf("FTPEVENT.LOG", " S0"), 0);
            continue;
        }
        EXPECT_EQ(list().rowData(a), "51");
        EXPECT_EQ(list().text(b, OutCol::Status), "");
        EXPECT_EQ(countOf("FTPEVENT.LOG", "I S040"), 0);
        EXPECT_EQ(countOf("FTPEVENT.LOG", "I S050"), 0);
        EXPECT_EQ(countOf("FTPEVENT.LOG", "W S070"), 1);
        EXPECT_EQ(countOf("FTPEVENT.LOG", "no answer of VARNOFTP.EXE for the file"), 1);
        EXPECT_EQ(countOf("FTPEVENT.LOG", "I S030"), 1);
        EXPECT_EQ(countOf("FTPEVENT.LOG", "lines of ANSWERO.DAT skipped"), 1);
        EXPECT_LT(read("FTPEVENT.LOG").size(), 8000u);
    }
}

TEST_F(Send, NoAnswersAndTheAutomaticEnding) {
    DesktopState& s = desktop->state;
    const int r = row("ABCAAAAA", 1);
    list().setText(r, OutCol::Status, cp("שיגור קבצים מבוצע כעת"));
    answers("abc");  // three bytes are no answer
    out().Timer_Send_Files_Timer();
    EXPECT_TRUE(dialogs.shown().empty());  // never a box inside the follow-up
    desktop->tells().drain();              // as the window does from its event loop
    EXPECT_EQ(list().text(r, OutCol::Status), "");
    EXPECT_EQ(countOf("FTPEVENT.LOG", "E S010"), 1);
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().title, cp("בעיה בשיגור קבצים"));

    // Automatic sending: a failure leaves the trigger file for the next round.
    s.SHITAT_SHIGUR = 2;
    s.Chk_Shigur_Interval = 30;
    s.Tovarno = dir.file("send").string() + "/";
    std::filesystem::create_directories(dir.file("send"));
    sent({record(r)});
    answers(record(r) + " !FAILED\r\n");
    out().Timer_Send_Files_Timer();
    EXPECT_EQ(dir.read("send/READY.DAT"), "READY.DAT WAS NOT ERASED BECAUSE NOT ALL FILES WERE SENT TO VARNO\r\n");
    EXPECT_EQ(s.Shigur_Counter, 21);
    EXPECT_TRUE(desktop->Timer_Check_Shigur.isActive());
    desktop->tells().drain();
    EXPECT_EQ(dialogs.shown().size(), 1u);  // no box in automatic sending
}

TEST_F(Send, TheEngineStillRunningAndItsTimeOut) {
    DesktopState& s = desktop->state;
    const int fd = ::open(dataFile(kRunLockFile).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    write(kFlagFile, "engine flag of a running engine");
    // A send is refused before anything is touched.
    const int r = row("ABCAAAAA", 1);
    list().setSelected(r, true);
    write("FTP/PUTFILES.DAT", "earlier");
    s.Tovarno = "C:\\SEND\\";
    s.SHITAT_SHIGUR = 2;
    out().SEND_ALL();
    EXPECT_EQ(read("FTP/PUTFILES.DAT"), "earlier");
    EXPECT_EQ(list().text(r, OutCol::Status), "");
    EXPECT_EQ(countOf("FTPEVENT.LOG", "VARNOFTP is still running - PUTFILES was not started"), 1);

    // The follow-up waits while the engine runs, across midnight and when
    // the wall clock is set back an hour (the end of summer time), and
    // gives up after 1800 s of real waiting.
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(23, 50, 0)));
    s.SendFiles_Start = watchStart();
    out().Timer_Send_Files_Timer();
    EXPECT_TRUE(desktop->Timer_Send_Files.isActive());
    clock.advance(20 * 1000);
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(22, 50, 20)));
    out().Timer_Send_Files_Timer();
    EXPECT_TRUE(desktop->Timer_Send_Files.isActive());
    EXPECT_EQ(countOf("FTPEVENT.LOG", "E S008"), 0);
    clock.advance(1200 * 1000);
    clock.set(QDateTime(QDate(2026, 12, 15), QTime(0, 10, 20)));
    out().Timer_Send_Files_Timer();
    EXPECT_TRUE(desktop->Timer_Send_Files.isActive());
    clock.advance(581 * 1000);
    out().Timer_Send_Files_Timer();
    EXPECT_FALSE(desktop->Timer_Send_Files.isActive());
    EXPECT_FALSE(exists(kFlagFile));
    EXPECT_EQ(countOf("FTPEVENT.LOG", "E S008"), 1);
    ::close(fd);
}

TEST_F(Send, WhichRowsGo) {
    DesktopState& s = desktop->state;
    s.SHITAT_SHIGUR = 2;  // no questions
    const int fresh = row("ABC00001", 1);
    const int failed = row("ABC00002", 2, "03");
    row("ABC00003", 3, "51");
    row("ABC00004", 4, "91");
    row("ABC00005", 5, "99");
    const int taken = row("ABC00006", 6);
    list().setText(taken, OutCol::IntakeDate, "14/12/2026");
    write("STANDIN.OUT/ANSWERO.DAT", "x\r\n");
    out().SEND_ALL();
    EXPECT_EQ(read("FTP/PUTFILES.DAT"), record(fresh) + "\r\n" + record(failed) + "\r\nEND                   \r\n");
    awaitAnswers();

    // Nothing left to send: an empty request and the message.
    s.SHITAT_SHIGUR = 0;
    for (int r : {fresh, failed}) list().setRowData(r, "51");
    out().SEND_ALL();
    EXPECT_EQ(read("FTP/PUTFILES.DAT"), "");
    EXPECT_EQ(dialogs.shown().back().text, cp("לא נמצאו קבצים לשיגור"));
}

TEST_F(Send, MarkedRowsGates) {
    DesktopState& s = desktop->state;
    out().CMD_SEND_Click();
    EXPECT_EQ(dialogs.shown().back().title, cp("שיגור קבצים מסומנים"));

    // An operator's marked rows for users A, B and A go to more than one user.
    s.Operator_Mode = 999;
    const int a1 = row("A1", 1, "", "USER=AAA0001/00001");
    const int b = row("B1", 2, "", "USER=BBB0001/00002");
    const int a2 = row("A2", 3, "", "USER=AAA0001/00001");
    for (int r : {a1, b, a2}) list().setSelected(r, true);
    out().CMD_SEND_Click();
    EXPECT_EQ(dialogs.shown().back().title, cp("שיגור קבצים ממחשב אישי בורנו אל לקוח"));
    EXPECT_FALSE(exists("FTP/PUTFILES.DAT"));
    list().setSelected(b, false);
    write("STANDIN.OUT/ANSWERO.DAT", record(a1) + " !DONE\r\n");
    out().CMD_SEND_Click();
    EXPECT_EQ(s.Engine_Action, "FROMVARNO");
    EXPECT_EQ(s.Chosen_User_Id, "AAA0001");
    awaitAnswers();
    EXPECT_EQ(list().text(a1, OutCol::Status), cp("נקלט בשרת AAA0001/00001"));
    EXPECT_EQ(list().text(a2, OutCol::Status), "");  // no answer line: back to unsent

    // A row that went out already is asked about; with KLITAKLT=1 only told.
    s.Operator_Mode = 0;
    list().clearSelection();
    list().setSelected(a1, true);
    dialogs.pushAnswer(DialogAnswer::No);
    out().CMD_SEND_Click();
    EXPECT_EQ(dialogs.shown().back().title, cp("ניסיון שיגור קובץ ששוגר כבר לורנו"));
    EXPECT_EQ(dialogs.shown().back().buttons, platform::DialogButtons::YesNo);
    s.settings.KLITAKLT = "1";
    out().CMD_SEND_Click();
    EXPECT_EQ(dialogs.shown().back().buttons, platform::DialogButtons::Ok);

    // Users of the intake pool send with TOFTPOOL.
    s.Harshaa_Granted = "1";
    const int pool = row("P1", 4);
    list().clearSelection();
    list().setSelected(pool, true);
    write("STANDIN.OUT/ANSWERO.DAT", record(pool) + " !DONE\r\n");
    out().CMD_SEND_Click();
    EXPECT_EQ(s.Engine_Action, "TOFTPOOL");
    awaitAnswers();
    EXPECT_EQ(list().text(pool, OutCol::Status), cp("נקלט ב-FTPOOL בורנו"));
    EXPECT_EQ(list().foreColor(pool, OutCol::Status), rowstatus::kDarkGreen);
}

TEST_F(Send, EraseAndSaveAsText) {
    const int a = row("ABC1", 1);
    const int b = row("ABC2", 2);
    list().setText(a, OutCol::Source, "C:\\A\\B.DAT");
    out().MNU_FILE_OUT_SAVEGRID_AS_TEXT_Click();
    EXPECT_EQ(read("z.bat").substr(0, 26), "COPY C:\\A\\B.DAT.* D:\r\nCOPY");
    EXPECT_NE(read("FTPOUT.TXT").find("ABC2"), std::string::npos);
    // The box that tells where it was saved has the item's title.
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().title, cp("שמירת רשימת קבצים יוצאים בקובץ טקסט"));

    list().setSelected(a, true);
    list().setSelected(b, true);
    dialogs.pushAnswer(DialogAnswer::No);
    dialogs.pushAnswer(DialogAnswer::Yes);
    out().CMD_OUT_ERASE_Click();
    ASSERT_EQ(list().dataRows(), 1);
    EXPECT_EQ(list().text(1, OutCol::BureauName), "ABC1");
    EXPECT_TRUE(std::filesystem::exists(dir.file("files/ABC2.SRC")));  // files on disk stay
}

// A send cut off with the program (killed, or stopped by the system) is
// taken up at the next start, with automatic sending too: rows answered are
// marked, the others return to unsent, each with its event, and automatic
// sending writes its trigger again so the next round sends them.
TEST_F(Send, ACutOffSendIsTakenUpAtStart) {
    const struct {
        const char* name;
        bool automatic;
        bool answersLeft;
    } cases[] = {{"manual, answers left", false, true},
                 {"automatic, answers left", true, true},
                 {"automatic, no answers", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopState& s = desktop->state;
        list().clearRows();
        std::filesystem::remove(dataFile("FTPEVENT.LOG"));
        std::filesystem::remove(dataFile("FTP/ANSWERO.DAT"));
        std::filesystem::remove_all(dir.file("send"));
        std::filesystem::create_directories(dir.file("send"));
        s.SHITAT_SHIGUR = c.automatic ? 2 : 1;
        s.Chk_Shigur_Interval = c.automatic ? 30 : 0;
        s.Tovarno = dir.file("send").string() + "/";
        const int r = row("ABCAAAAA", 1);
        const int other = row("ABCBBBBB", 2);
        for (int x : {r, other}) list().setText(x, OutCol::Status, cp("שיגור קבצים מבוצע כעת"));
        write("LASTFTP.FLG", "PUTFILES   DATE=14/12/26 TIME=09:00\r\n");
        write(kFlagFile, "left behind by an engine that was cut off");
        sent({record(r), record(other)});
        if (c.answersLeft) answers(record(r) + " !DONE\r\n");
        s.First_Load = 0;
        s.Launch_Code = kDefaultLaunchCode;
        s.Send_Run_Pending = 0;
        side->Timer_Load_Timer();
        EXPECT_EQ(list().text(r, OutCol::Status), c.answersLeft ? cp("נקלט בשרת בורנו") : "");
        EXPECT_EQ(list().rowData(r), c.answersLeft ? "51" : "");
        EXPECT_EQ(list().text(other, OutCol::Status), "");  // no answer: unsent again
        EXPECT_EQ(countOf("FTPEVENT.LOG", "no answer of VARNOFTP.EXE for the file"), c.answersLeft ? 1 : 2);
        EXPECT_EQ(countOf("FTPEVENT.LOG", "I S050"), 0);
        EXPECT_EQ(countOf("FTPEVENT.LOG", "P006"), 0);
        EXPECT_EQ(read("FTPOUT.DAT").find(cp("שיגור קבצים מבוצע כעת")), std::string::npos);
        if (c.automatic) {
            EXPECT_EQ(dir.read("send/READY.DAT"),
                      "READY.DAT WAS NOT ERASED BECAUSE NOT ALL FILES WERE SENT TO VARNO\r\n");
        }
        EXPECT_FALSE(s.Send_Run_Pending);
    }
}

}  // namespace
}  // namespace varno::desktop::testing
