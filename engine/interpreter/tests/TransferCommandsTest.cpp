// The script's file transfers against a real FTP server.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/ftp/SyncFtp.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/tests/TestApp.h"
#include "platform/Clock.h"
#include "tests/fixtures/PyFtpServer.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::interp;
using varno::fixtures::PyFtpServer;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

// Gives each test its own server, folders and interpreter. The order of the members matters: the
// interpreter is built on a reference to `log`, and members are destroyed in reverse, so the
// interpreter goes first and the folders last.
struct TransferRun : ::testing::Test {
    TempDir dir;    // the engine's folder and the current local folder
    TempDir homes;  // the server's side
    PyFtpServer server;
    HistoryLog log;
    std::unique_ptr<Interpreter> interp;

    // Read when the fixture is built, before LOCAL-CD in a script moves the whole process.
    fs::path startFolder = fs::current_path();

    void SetUp() override {
        varno::interp::testing::app();
        server.addUser("payroll", "s3cret-pass", homes.file("payroll"));
        server.start();
        homes.write("payroll/To12345/A.LOG", "log one");
        homes.write("payroll/To12345/B.LOG", "log two!");
        homes.write("payroll/To12345/keep.txt", "text");
        // Made here because a GET does not create its target folder; a transfer into a missing one
        // fails.
        fs::create_directories(dir.file("in"));
        log.setFileName(dir.file("VARNOFTP.History.txt").string());
        interp = std::make_unique<Interpreter>(log);
        // The scripts go on after a failed transfer to read `success` or to try the next command,
        // so an error must not end them.
        interp->AbortOnError = false;
        interp->setWords({dir.file("VARNOFTP").string(), {}});
    }

    // The scripts change into the test's folder; the server (started with
    // the next test) must not inherit a folder that is gone.
    void TearDown() override { fs::current_path(startFolder); }

    // Each script logs on anew before its body, so a test can call ExecuteScript several times.
    // The body starts with `dir` as the local folder and the user's home as the remote one.
    LineList script(const LineList& body) {
        LineList lines{"LOCAL-CD " + dir.path().string(),
                       "HOST=127.0.0.1",
                       "PORT=" + std::to_string(server.port()),
                       "USER=payroll",
                       "PASSWORD=s3cret-pass",
                       "CONNECT"};
        lines.insert(lines.end(), body.begin(), body.end());
        return lines;
    }
    void run(const LineList& body) { interp->ExecuteScript(script(body)); }
    std::string var(const std::string& name) { return interp->vars().GetVariable(name); }
    std::string history() { return dir.read("VARNOFTP.History.txt"); }
    bool inHistory(const std::string& text) { return history().find(text) != std::string::npos; }
    // Reads the server's folder straight from the disk, so the check does not depend on the FTP
    // client under test.
    std::string remote(const std::string& name) { return homes.read("payroll/" + name); }
    bool remoteExists(const std::string& name) { return fs::exists(homes.file("payroll/" + name)); }

    // Sets the file's time back by `by`, counted from now, so a larger value means an older file.
    static void age(const fs::path& file, std::chrono::hours by) {
        fs::last_write_time(file, fs::file_time_type::clock::now() - by);
    }
};

}  // namespace

TEST_F(TransferRun, GetANamedFileWithAFolderReturnsToTheFolderItWasIn) {
    // `success` belongs to the last transfer, so it is copied to a variable before the next GET
    // replaces it. The backslash in in\B.TXT separates folders, and the file lands in in/B.TXT.
    run({"REMOTE-CD /", "GET /To12345/A.LOG", "LET Got = success", "GET To12345/B.LOG in\\B.TXT",
         "GET /To12345/none.LOG", "LET Missing = success"});
    EXPECT_EQ(dir.read("A.LOG"), "log one");
    EXPECT_EQ(dir.read("in/B.TXT"), "log two!");
    EXPECT_EQ(var("Got"), "True");
    EXPECT_EQ(var("Missing"), "False");
    // An empty text stands for the root here. The GETs that name /To12345 went back to it, the
    // failed one included.
    EXPECT_EQ(interp->ftpConnection().GetCurrentDir(), "");
    EXPECT_TRUE(inHistory(": Retrieving /To12345/A.LOG to " + dir.file("A.LOG").string() + "\r\n")) << history();
    EXPECT_TRUE(inHistory("|---> BINARY mode transfer: A.LOG\r\n")) << history();
    EXPECT_TRUE(inHistory("|---> Error during GET: ")) << history();
    // The failed GET leaves no empty local file behind.
    EXPECT_FALSE(fs::exists(dir.file("none.LOG")));
}

TEST_F(TransferRun, GetMasksMoveToLocalAndAnEmptyMatch) {
    // The mask without a match does not end the script: the lines after it still run and set
    // AfterNone.
    run({"GET /To12345/*.LOG in", "LET Got = success", "LET Flag = 0", "GET /To12345/*.NONE in",
         "LET AfterNone = %%Flag%%", "REMOTE-CD To12345", "ASCII", "MOVETOLOCAL *.LOG " + dir.file("moved").string()});
    EXPECT_EQ(var("Got"), "True") << history();
    EXPECT_EQ(dir.read("in/A.LOG"), "log one");
    EXPECT_EQ(dir.read("in/B.LOG"), "log two!");
    EXPECT_FALSE(fs::exists(dir.file("in/keep.txt")));
    EXPECT_EQ(var("AfterNone"), "0");
    EXPECT_TRUE(inHistory("|---> ASCII mode transfer: A.LOG\r\n"));
    // moved only after the copy is here
    EXPECT_FALSE(fs::exists(dir.file("moved")));  // no such folder: nothing fetched, nothing deleted
    EXPECT_TRUE(remoteExists("To12345/A.LOG"));
    // The flag is that of the last command, the MOVETOLOCAL that had nowhere to write.
    EXPECT_EQ(interp->SuccessFlag, 0);

    fs::create_directories(dir.file("moved"));
    // The same move with its folder in place. "moved" is relative to the folder that LOCAL-CD set,
    // so it is the one made above.
    interp->ExecuteScript(script({"REMOTE-CD To12345", "MOVETOLOCAL *.LOG moved", "LET Moved = success"}));
    EXPECT_EQ(var("Moved"), "True");
    EXPECT_EQ(dir.read("moved/A.LOG"), "log one");
    EXPECT_FALSE(remoteExists("To12345/A.LOG"));
    EXPECT_FALSE(remoteExists("To12345/B.LOG"));
    // A move deletes only what its mask matched and fetched.
    EXPECT_TRUE(remoteExists("To12345/keep.txt"));
}

TEST_F(TransferRun, AFailedFileOfAMaskIsReportedAndTheOthersStillCome) {
    // A folder where A.LOG should land: that file cannot be written.
    fs::create_directories(dir.file("in/A.LOG"));
    run({"GET /To12345/*.LOG in", "LET Got = success"});
    // One failed file makes the whole mask fail, although B.LOG arrived.
    EXPECT_EQ(var("Got"), "False");
    EXPECT_EQ(dir.read("in/B.LOG"), "log two!");
    EXPECT_TRUE(inHistory("|---> Error during GET: ")) << history();
}

TEST_F(TransferRun, SendNamesMasksForcedCaseAndMoveToServer) {
    dir.write("Out1.pcf", "one");
    dir.write("Out2.pcf", "two");
    dir.write("Keep.pcf", "keep");
    dir.write(".hidden.pcf", "hidden");
    dir.write("Empty.dat", "");
    // The case switches change the name on the server, even one the script gives: Sub.PCF arrives
    // as sub.pcf. FORCELOWERON takes the place of FORCEUPPERON, and after FORCELOWEROFF names keep
    // their case, as Out1.pcf shows.
    run({"REMOTE-CD To12345", "SEND Keep.pcf", "LET Sent = success", "FORCEUPPERON", "SEND Keep.pcf",
         "FORCELOWERON", "SEND Out1.pcf /To12345/Sub.PCF", "FORCELOWEROFF", "REMOTE-MD /Up", "MOVETOSERVER Out*.pcf /Up/",
         "LET Moved = success", "LET Flag = 1", "SEND *.none /Up", "LET AfterNone = %%Flag%%", "MOVETOSERVER Empty.dat",
         "LET Empty = success"});
    EXPECT_EQ(var("Sent"), "True");
    // Keep.pcf was sent twice, before and after FORCEUPPERON, so the server holds it under both
    // names.
    EXPECT_EQ(remote("To12345/Keep.pcf"), "keep");
    EXPECT_EQ(remote("To12345/KEEP.PCF"), "keep");
    EXPECT_EQ(remote("To12345/sub.pcf"), "one");
    EXPECT_EQ(var("Moved"), "True");
    EXPECT_EQ(remote("Up/Out1.pcf"), "one");
    EXPECT_EQ(remote("Up/Out2.pcf"), "two");
    // MOVETOSERVER deletes the local file once it has been sent.
    EXPECT_FALSE(fs::exists(dir.file("Out1.pcf")));
    EXPECT_FALSE(remoteExists("Up/.hidden.pcf"));
    EXPECT_EQ(var("AfterNone"), "1");
    // Nothing goes for an empty file, so it is no upload and the file stays.
    EXPECT_EQ(var("Empty"), "False");
    EXPECT_TRUE(fs::exists(dir.file("Empty.dat")));
    // The script gave /Up/, and the folder is logged without its last slash.
    EXPECT_TRUE(inHistory(": Moving Out*.pcf to /Up\r\n")) << history();
    EXPECT_TRUE(inHistory("|Processing:  Out1.pcf to /Up/Out1.pcf\r\n")) << history();
    // The whole history is searched, so the PASSWORD line and the log-on must both keep the
    // password out of it.
    EXPECT_EQ(history().find("s3cret-pass"), std::string::npos);
}

TEST_F(TransferRun, AFailedUploadOfAMaskKeepsTheLocalFile) {
    dir.write("M1.pcf", "one");
    // The mask matches, but the server has no such folder. The upload fails, and with it the
    // deletion that a move would do next.
    run({"MOVETOSERVER M*.pcf /NoSuchFolder", "LET Moved = success"});
    EXPECT_EQ(var("Moved"), "False");
    EXPECT_TRUE(fs::exists(dir.file("M1.pcf")));
    EXPECT_TRUE(inHistory("|Failed:  M1.pcf to /NoSuchFolder/M1.pcf\r\n")) << history();
    EXPECT_TRUE(inHistory("|Fail message:  ")) << history();
}

TEST_F(TransferRun, AppendAndResumeBothWays) {
    dir.write("A.LOG", "local ");
    dir.write("part.bin", "log");
    dir.write("Up.txt", "0123456789");
    homes.write("payroll/Up.txt", "01234");
    dir.write("More.txt", "more");
    homes.write("payroll/More.txt", "some ");
    // The local size is where a download goes on: part.bin has 3 bytes, so " two!" is added to
    // "log". An upload goes on at the server's size: Up.txt has 5 bytes there, so only "56789" is
    // sent. An append adds the whole file: "some " and "more" give "some more".
    run({"REMOTE-CD To12345", "APPEND-GET A.LOG", "LET Appended = success", "RESUME-GET B.LOG part.bin",
         "RESUME-GET A.LOG nothing.bin", "REMOTE-CD /", "RESUME-SEND Up.txt", "RESUME-SEND More.txt New.txt",
         "APPEND-SEND More.txt"});
    EXPECT_EQ(var("Appended"), "True");
    EXPECT_EQ(dir.read("A.LOG"), "local log one");
    EXPECT_EQ(dir.read("nothing.bin"), "log one");
    EXPECT_EQ(remote("Up.txt"), "0123456789");
    EXPECT_EQ(remote("New.txt"), "more");
    // pyftpdlib takes REST only in binary mode; the client's probe finds
    // that out, so both resumes and the append are done.
    EXPECT_EQ(dir.read("part.bin"), "log two!");
    EXPECT_EQ(remote("More.txt"), "some more");
    EXPECT_EQ(interp->SuccessFlag, 1);
    const std::string h = history();
    EXPECT_NE(h.find("|---> Retrieve resuming at 3\r\n"), std::string::npos) << h;
    // A missing local file is resumed from its start, and says so.
    EXPECT_NE(h.find("|---> Retrieve resuming at 0\r\n"), std::string::npos) << h;
    EXPECT_NE(h.find("|---> Send resuming at 5\r\n"), std::string::npos) << h;
    // Up.txt is the one upload that resumes. New.txt is not on the server, so it goes as a whole,
    // and the history has no line about resuming at 0 or at the -1 of an unknown size.
    EXPECT_EQ(h.find("|---> Send resuming at 0"), std::string::npos) << h;
    EXPECT_EQ(h.find("Send resuming at -1"), std::string::npos) << h;
}

// A plain send writes over the server's file without asking its size first,
// one file or a mask's; an append still asks, since what it sends depends on it.
TEST_F(TransferRun, APlainSendWritesOverWithoutAskingTheSize) {
    dir.write("Over.txt", "new text");
    // Longer than the new text, so an upload that wrote over it without cutting it off would leave
    // a rest behind.
    homes.write("payroll/Over.txt", "an older and longer text");
    dir.write("Add.txt", "more");
    homes.write("payroll/Add.txt", "some ");
    dir.write("Many1.dat", "first");
    homes.write("payroll/Many1.dat", "an older and longer first");
    dir.write("Many2.dat", "second");
    // Has no counterpart on the server, so the mask covers both an overwritten file and a new one.
    dir.write("Tail1.log", "end");
    homes.write("payroll/Tail1.log", "the ");
    run({"SEND Over.txt", "LET Sent = success", "APPEND-SEND Add.txt", "SEND Many*.dat", "LET Many = success",
         "APPEND-SEND Tail*.log"});
    EXPECT_EQ(var("Sent"), "True");
    EXPECT_EQ(var("Many"), "True");
    EXPECT_EQ(remote("Over.txt"), "new text");
    EXPECT_EQ(remote("Add.txt"), "some more");
    EXPECT_EQ(remote("Many1.dat"), "first");
    EXPECT_EQ(remote("Many2.dat"), "second");
    EXPECT_EQ(remote("Tail1.log"), "the end");
    const std::string h = history();
    EXPECT_NE(h.find("SENT:       STOR Over.txt"), std::string::npos) << h;
    EXPECT_NE(h.find("SENT:       STOR Many1.dat"), std::string::npos) << h;
    // The history holds the commands sent to the server, so a SIZE for one of these names would
    // show here. Many2.dat is looked for too, though the server did not have it.
    for (const char* name : {"Over.txt", "Many1.dat", "Many2.dat"})
        EXPECT_EQ(h.find(std::string("SIZE ") + name), std::string::npos) << name << "\n" << h;
    EXPECT_NE(h.find("SIZE Add.txt"), std::string::npos) << h;
    EXPECT_NE(h.find("SIZE Tail1.log"), std::string::npos) << h;
}

TEST_F(TransferRun, DateDrivenDownloads) {
    // The server's files are 10 days old, and the local ones 20 days or 1 day. The gaps are that
    // wide so that a few hours between clocks or time zones cannot turn a comparison round.
    age(homes.file("payroll/To12345/A.LOG"), std::chrono::hours(24 * 10));
    age(homes.file("payroll/To12345/B.LOG"), std::chrono::hours(24 * 10));
    dir.write("in/A.LOG", "older local");
    age(dir.file("in/A.LOG"), std::chrono::hours(24 * 20));
    dir.write("in/B.LOG", "newer local");
    age(dir.file("in/B.LOG"), std::chrono::hours(24));
    dir.write("old/A.LOG", "older local");
    age(dir.file("old/A.LOG"), std::chrono::hours(24 * 20));
    dir.write("old/B.LOG", "newer local");
    age(dir.file("old/B.LOG"), std::chrono::hours(24));
    // For NEWER the server's A.LOG is later than the local one and is fetched, while B.LOG is
    // skipped; for OLDER it is the other way round. The last GETIFNEW finds both files present and
    // leaves them: had it fetched B.LOG, the text "newer local" would be gone.
    run({"GETIFNEWER /To12345/*.LOG in", "GETIFOLDER /To12345/*.LOG old", "REMOTE-CD To12345",
         "GETIFNEW *.* new", "GETIFNEW *.LOG in"});
    EXPECT_EQ(dir.read("in/A.LOG"), "log one");      // remote later: fetched
    EXPECT_EQ(dir.read("in/B.LOG"), "newer local");  // local later: skipped
    EXPECT_EQ(dir.read("old/A.LOG"), "older local");
    EXPECT_EQ(dir.read("old/B.LOG"), "log two!");
    EXPECT_FALSE(fs::exists(dir.file("new")));  // the folder is missing: the fetches fail
    const std::string h = history();
    EXPECT_NE(h.find(": Retrieving NEWER /To12345/*.LOG to " + dir.file("in").string() + "\r\n"), std::string::npos) << h;
    EXPECT_NE(h.find("|---> Skipped: B.LOG\r\n"), std::string::npos) << h;
    EXPECT_NE(h.find("|---> Skipped: A.LOG\r\n"), std::string::npos) << h;

    // With the folder in place the file that failed above can be fetched.
    fs::create_directories(dir.file("new"));
    interp->ExecuteScript(script({"REMOTE-CD To12345", "GETIFOLDER *.txt new", "GETIFNEW *.txt new"}));
    EXPECT_EQ(dir.read("new/keep.txt"), "text");
    EXPECT_NE(history().find("|> "), std::string::npos) << history();
}

TEST_F(TransferRun, DateDrivenUploads) {
    homes.write("payroll/Up/Old.dat", "server");
    homes.write("payroll/Up/New.dat", "server");
    // The server's files get the same age, midway between the local ones: Old.dat is older here
    // than there, New.dat is newer.
    age(homes.file("payroll/Up/Old.dat"), std::chrono::hours(24 * 10));
    age(homes.file("payroll/Up/New.dat"), std::chrono::hours(24 * 10));
    dir.write("out/Old.dat", "local old");
    age(dir.file("out/Old.dat"), std::chrono::hours(24 * 20));
    dir.write("out/New.dat", "local new");
    age(dir.file("out/New.dat"), std::chrono::hours(24));
    dir.write("out/Missing.dat", "local missing");
    // SENDIFOLDER sends Old.dat only, and SENDIFNEWER then sends New.dat and Missing.dat. By that
    // time the server's Old.dat is fresh, so the second command has no reason to send it again.
    run({"SENDIFOLDER out\\*.dat /Up", "LET Older = success", "SENDIFNEWER out\\*.dat /Up/"});
    EXPECT_EQ(remote("Up/Old.dat"), "local old");
    EXPECT_EQ(remote("Up/New.dat"), "local new");
    EXPECT_EQ(remote("Up/Missing.dat"), "local missing");  // only NEWER sends what the server lacks
    EXPECT_EQ(interp->ftpConnection().GetCurrentDir(), "");
    const std::string h = history();
    EXPECT_NE(h.find("|Processing OLDER:  Old.dat to /Up/Old.dat\r\n"), std::string::npos) << h;
    EXPECT_NE(h.find("|Processing NEWER:  New.dat to /Up/New.dat\r\n"), std::string::npos) << h;
    // This line comes from SENDIFOLDER, since the command after it does send Missing.dat.
    EXPECT_NE(h.find("|Skipped:  Missing.dat\r\n"), std::string::npos) << h;
}

TEST_F(TransferRun, NumberedNames) {
    // With B.1 and B.2 on the server the next name is B.3. Locally A.LOG.1 leads to A.LOG.2, and
    // B.LOG, which has no numbered file yet, starts at 1.
    homes.write("payroll/B.1", "1");
    homes.write("payroll/B.2", "2");
    dir.write("in/A.LOG.1", "there");
    dir.write("Up.txt", "up");
    // Generating a name creates no file, so INCREMENTAL-GET and INCREMENTAL-SEND later arrive at
    // the same A.LOG.2 and B.3. LastFileNumber is copied at once because each generated name sets
    // it again.
    run({"GENERATEREMOTENAME Name B", "LET RemoteNumber = %%LastFileNumber%%", "GENERATELOCALNAME Local in\\A.LOG",
         "REMOTE-CD To12345", "INCREMENTAL-GET *.LOG in", "LET Last = %%LastFileName%%", "REMOTE-CD /",
         "INCREMENTAL-SEND Up.txt B"});
    EXPECT_EQ(var("Name"), "B.3");
    EXPECT_EQ(var("RemoteNumber"), "3");
    EXPECT_EQ(var("Local"), "in/A.LOG.2");
    EXPECT_EQ(dir.read("in/A.LOG.2"), "log one");
    EXPECT_EQ(dir.read("in/B.LOG.1"), "log two!");
    // After a mask the variable holds the last file fetched, with its full path.
    EXPECT_EQ(var("Last"), dir.file("in/B.LOG.1").string());
    EXPECT_TRUE(inHistory("|---> Generated Local name \"" + dir.file("in/A.LOG.2").string() + "\"\r\n")) << history();
    EXPECT_EQ(remote("B.3"), "up");
    EXPECT_TRUE(inHistory("|---> Generated Remote name \"B.3\"\r\n")) << history();
}

TEST_F(TransferRun, WithoutAConnection) {
    // Nothing connects here. The generated name falls back to the bare "B" without a number,
    // `success` is False, and the script still reaches the two settings at its end.
    interp->ExecuteScript({"GENERATEREMOTENAME Name B", "LET A = success", "GET A.LOG", "SEND *.x", "TRANSTIMEOUT=30",
                           "BANDWIDTH 5000"});
    EXPECT_EQ(var("Name"), "B");
    EXPECT_EQ(var("A"), "False");
    EXPECT_EQ(interp->TransferTimeoutMs, 30000);
    EXPECT_EQ(interp->BandwidthLimit, 5000);
    EXPECT_TRUE(inHistory("|---> Error: Not connected to a server!\r\n"));
}

TEST(TransferSettings, TransferTimeoutAndBandwidthValues) {
    varno::interp::testing::app();
    // A small number is taken as seconds, so 30 gives 30000, while 1500 is already milliseconds
    // and stays. Text, zero and a negative number give 60000. Quotes around the number are
    // dropped.
    struct Case {
        const char* line;
        int timeoutMs;
    } cases[] = {{"TRANSTIMEOUT=30", 30000}, {"TRANSTIMEOUT = 1500", 1500}, {"TRANSTIMEOUT=abc", 60000},
                 {"TRANSTIMEOUT=\"45\"", 45000}, {"TRANSTIMEOUT=0", 60000}, {"TRANSTIMEOUT=-5", 60000}};
    for (const Case& c : cases) {
        HistoryLog log;
        // A new interpreter for each row, so a refused value cannot pass or fail on what the row
        // before it set.
        Interpreter interp(log);
        interp.ExecuteScript({c.line});
        EXPECT_EQ(interp.TransferTimeoutMs, c.timeoutMs) << c.line;
    }
    // Only a whole number above zero sets a limit; otherwise the value is -1, which means no
    // limit.
    struct Limit {
        const char* line;
        int limit;
    } limits[] = {{"BANDWIDTH 5000", 5000}, {"BANDWIDTH fast", -1}, {"BANDWIDTH 0", -1}, {"BANDWIDTH 2.5", -1}};
    for (const Limit& l : limits) {
        HistoryLog log;
        Interpreter interp(log);
        interp.ExecuteScript({l.line});
        EXPECT_EQ(interp.BandwidthLimit, l.limit) << l.line;
    }
}

TEST(TransferSettings, TheThrottleHoldsTheRateOfTheTransferSoFarToTheLimit) {
    varno::interp::testing::app();
    varno::platform::ManualClock clock;
    varno::platform::setClock(&clock);
    HistoryLog log;
    Interpreter interp(log);
    // The wait is the time the bytes should have taken at the limit, less the time already spent,
    // and never below zero. 10000 bytes at 5000 a second need 2000 ms; 1000 have passed, so 1000
    // remain. 262144 bytes at 200000 need 1310.72 ms, which becomes 1311. With a limit of -1 there
    // is no wait.
    struct Case {
        int limit;
        long long bytes;
        long long elapsedMs;
        long long waitMs;
    } cases[] = {{5000, 10000, 1000, 1000},  {5000, 5000, 1000, 0},  {8000, 16000, 1000, 1000},
                 {2000, 3000, 1000, 500},    {5000, 1000, 1000, 0},  {5000000, 26214400, 2000, 3243},
                 {200000, 262144, 0, 1311}, {-1, 99999, 1, 0}};
    for (const Case& c : cases) {
        interp.BandwidthLimit = c.limit;
        const qint64 before = clock.tickMs();
        interp.ThrottleBandwidth(c.bytes, c.elapsedMs);
        // Sleeping moves the manual clock forward, so the difference in ticks is exactly the wait,
        // and no real time passes.
        EXPECT_EQ(clock.tickMs() - before, c.waitMs) << c.limit << " " << c.bytes << " " << c.elapsedMs;
    }
    interp.StopRequested = true;  // Cancel ends the wait at once
    interp.BandwidthLimit = 1000;
    const qint64 before = clock.tickMs();
    // Without the stop this would wait 100000 ms.
    interp.ThrottleBandwidth(100000, 0);
    EXPECT_EQ(clock.tickMs() - before, 0);
    varno::platform::setClock(nullptr);
}

// The throttle's wait sleeps in steps of at most 20 ms with the windows
// repainted between them, not a millisecond at a time; Cancel heard at a
// repaint ends it at the next step.
TEST(TransferSettings, TheBandwidthWaitSleepsInStepsAndHearsCancel) {
    varno::interp::testing::app();
    // Notes the length of each sleep and passes it on to the manual clock. Without that call the
    // time would stand still, and the checks on tickMs would fail.
    struct StepClock : varno::platform::ManualClock {
        std::vector<int> steps;
        void sleepMs(int ms) override {
            steps.push_back(ms);
            ManualClock::sleepMs(ms);
        }
    } clock;
    varno::platform::setClock(&clock);
    HistoryLog log;
    Interpreter interp(log);
    int repaints = 0;
    EngineHooks hooks;
    hooks.repaintWindows = [&] { ++repaints; };
    interp.setHooks(hooks);
    // Steps are 20 ms with a shorter last one, and repaints come only between steps, so there is
    // one fewer than steps: 1000 ms is 50 steps and 49 repaints, 45 ms is 20, 20 and 5 with 2
    // repaints. A wait of 0 does neither.
    struct Case {
        long long ms;
        std::size_t steps;
        int repaints;
    } cases[] = {{1000, 50, 49}, {5, 1, 0}, {45, 3, 2}, {0, 0, 0}};
    for (const Case& c : cases) {
        clock.steps.clear();
        repaints = 0;
        const qint64 before = clock.tickMs();
        interp.WaitMilliseconds(c.ms);
        EXPECT_EQ(clock.tickMs() - before, c.ms) << c.ms;
        EXPECT_EQ(clock.steps.size(), c.steps) << c.ms;
        EXPECT_EQ(repaints, c.repaints) << c.ms;
        for (const int step : clock.steps)
            EXPECT_LE(step, 20) << c.ms;
    }
    hooks.repaintWindows = [&] {
        // The third repaint follows the third step, so the wait of a minute ends after 3 * 20 = 60
        // ms, with no fourth sleep.
        if (++repaints == 3)
            interp.StopRequested = true;
    };
    interp.setHooks(hooks);
    repaints = 0;
    const qint64 before = clock.tickMs();
    interp.WaitMilliseconds(60000);
    EXPECT_EQ(clock.tickMs() - before, 60);
    varno::platform::setClock(nullptr);
}

TEST_F(TransferRun, TheTransferBoxAndTheStatusLabelFollowTheTransfer) {
    homes.write("payroll/big.bin", std::string(3 * 1024 * 1024, 'x'));
    // What the hooks below were told. `visible` is also read back by the interpreter through
    // transferBoxVisible, so these hooks act as a small box with a state and not only as a record.
    struct Seen {
        bool visible = false;
        int shown = 0;
        int hidden = 0;
        std::string transferred;
        int startsOver = 0;
        std::string status;
        int timeoutStarts = 0;
        int timeoutStops = 0;
    } seen;
    EngineHooks hooks;
    hooks.transferBoxVisible = [&] { return seen.visible; };
    hooks.showTransferBox = [&](bool shown) {
        seen.visible = shown;
        ++(shown ? seen.shown : seen.hidden);
    };
    hooks.setTransferLabel = [&](int label, std::string_view text) {
        if (label == LabelTransferred) seen.transferred = text;
        // A transferred count of "0" is set when the box begins a transfer, so counting it counts
        // the starts.
        if (label == LabelTransferred && text == "0") ++seen.startsOver;
    };
    hooks.showStatus = [&](std::string_view text) { seen.status = text; };
    bool active = false;
    hooks.startTransferTimeout = [&](int) {
        active = true;
        ++seen.timeoutStarts;
    };
    hooks.stopTransferTimeout = [&] {
        active = false;
        ++seen.timeoutStops;
    };
    // Start and stop keep `active`, and the interpreter asks for it here, as it would ask a real
    // timer.
    hooks.transferTimeoutActive = [&] { return active; };
    interp->setHooks(hooks);

    run({"GET big.bin"});
    EXPECT_EQ(seen.shown, 0);  // no switch, no limit: never shown
    EXPECT_EQ(seen.status, std::to_string(3 * 1024 * 1024) + " bytes received...");
    EXPECT_GT(seen.timeoutStarts, 1);  // restarted by the progress
    // The timeout has to be off once the transfer is over, or it could run out with nothing under
    // way.
    EXPECT_FALSE(active);

    // NOTRANSFERDIALOGS takes effect for later transfers; the box already up is not closed by it.
    interp->ExecuteScript(script({"SHOWTRANSFERDIALOGS", "GET big.bin copy.bin", "NOTRANSFERDIALOGS"}));
    EXPECT_EQ(seen.shown, 1);
    EXPECT_TRUE(seen.visible);  // stays up after the transfer
    EXPECT_EQ(seen.transferred, std::to_string(3 * 1024 * 1024));
    interp->ExecuteScript(script({"SEND copy.bin again.bin"}));
    EXPECT_FALSE(seen.visible);  // the size of the next transfer hides it
    EXPECT_EQ(remote("again.bin").size(), 3u * 1024 * 1024);

    // While boxes are wanted, one box serves transfer after transfer: it
    // starts over for each, and is neither taken down nor shown again.
    const int shownBefore = seen.shown, hiddenBefore = seen.hidden, startsBefore = seen.startsOver;
    // The counters go on from the runs above, so the checks below use differences. The box was
    // hidden by the last SEND, so it is shown once more here, and the three transfers give three
    // starts. again.bin is on the server from that SEND.
    interp->ExecuteScript(script({"SHOWTRANSFERDIALOGS", "GET big.bin one.bin", "GET again.bin two.bin", "SEND one.bin three.bin"}));
    EXPECT_EQ(seen.shown, shownBefore + 1);
    EXPECT_EQ(seen.hidden, hiddenBefore);
    EXPECT_EQ(seen.startsOver, startsBefore + 3);
    EXPECT_TRUE(seen.visible);
    EXPECT_EQ(seen.transferred, std::to_string(3 * 1024 * 1024));
    EXPECT_EQ(remote("three.bin").size(), 3u * 1024 * 1024);
}
