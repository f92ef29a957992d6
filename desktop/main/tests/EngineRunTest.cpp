// The engine run: the flag and marker files, the 21 words and the cipher
// word's road, with a stand-in engine that records what it was given.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/BureauFile.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/EngineRun.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "desktop/main/tests/TestApp.h"
#include "tests/fixtures/Mounts.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"

using namespace varno::desktop;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

// SetUp writes this key into BUREAU.INI and the tests derive the expected cipher words from it, so
// both must use the same constant.
constexpr const char* kKey = "test-bureau-key";

// The literals in this source are UTF-8 while the flag file holds CP1255 bytes, so expected Hebrew
// is converted before comparing.
std::string heb(const char* utf8) { return varno::platform::utf8ToCp1255(utf8); }

// Empty lines are kept, so an empty engine word still takes up its index. A final line end adds no
// extra entry, and a "\r" would stay on its line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class EngineRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        varno::platform::setClock(&clock);
        fs::create_symlink(VARNO_STANDIN_ENGINE, data.file("VARNOFTP"));
        fs::create_directories(data.file("FTP"));
        data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
        fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
        // The final slash belongs to the input. The engine's second word and its working directory
        // are expected without it.
        in.Varnodir = data.path().string() + "/";
        in.Distrib_Dir = "";
        in.Plant5 = "12345";
        in.Hdr = "TST";
        in.User = "TST12345";
        in.IpAddr = "127.0.0.1";
        in.IpAddr2 = "127.0.0.2";
        in.Engine_Action = "GETLOGS";
        in.Engine_Title = "Server check";
        // Reaches the engine as "C:\MY_FILES": the blank becomes an underscore and the last
        // backslash goes. The incoming folder below keeps its blank.
        in.PATH = "C:\\MY FILES\\";
        in.Incoming_Dir_For_Engine = data.path().string() + "/in coming";
        in.FromVarnoTst = "C:\\FROMVARNO\\";
        in.BANDWIDTH = "   ";
        hooks.Write_Log = [this](std::string_view s, std::string_view t) {
            traces.push_back(std::string(s) + " - " + std::string(t));
        };
        // The second argument is put first, so an event reads "I P001 - text"; the expectations
        // rely on this order.
        hooks.Report_Event = [this](std::string_view c, std::string_view s, std::string_view t) {
            events.push_back(std::string(s) + " " + std::string(c) + " - " + std::string(t));
        };
    }
    // The clock is a member of this fixture, and the platform would be left pointing at a
    // destroyed object if it were not taken back here.
    void TearDown() override { varno::platform::setClock(nullptr); }

    // Waits (bounded) for the stand-in to have ended its run.
    void waitForStandIn() {
        // One deadline covers both waits below, for the mark and for the lock.
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(20));
        // The mark to wait for depends on the configuration: STANDIN.SEEN when the test wrote a
        // STANDIN.CFG, STANDIN.DONE otherwise. The file must therefore still be there when this is
        // called.
        const bool dies = fs::exists(data.file("STANDIN.CFG"));
        const char* mark = dies ? "STANDIN.SEEN" : "STANDIN.DONE";
        while (!fs::exists(data.file(mark)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A failure here leaves this helper alone; the calling test goes on with its next line.
        ASSERT_TRUE(fs::exists(data.file(mark)));
        // Removed so that a second run in the same test waits for its own mark and is not
        // satisfied by this one.
        fs::remove(data.file(mark));
        // The run is over once the stand-in has let go of its lock.
        while (engineRunLockHeld(data.path().string()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The dates and times expected of a run come from this moment: 14/12/26 and 09:05 in the flag
    // and marker, D20261214.090507 in the history file's name.
    varno::platform::ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7))};
    TempDir data{"varno-engine-run"};
    EngineRunInput in;
    EngineRunHooks hooks;
    // Filled by the hooks in the order of the calls and not emptied between runs, so a test with
    // several runs clears events itself.
    std::vector<std::string> traces, events;
};

}  // namespace

// Calls the text builders directly with a single-digit day and month, which shows the padding and
// the day-first order: 5 March gives 05/03/26 in the flag but 20260305 in the history name.
TEST_F(EngineRunTest, FlagMarkerAndHistoryTexts) {
    const QDateTime at(QDate(2026, 3, 5), QTime(14, 7, 9));
    EXPECT_EQ(engineFlagText("Title", at),
              "Title\n" + heb("מתאריך ") + "05/03/26" + heb(" שעה ") + "14:07" + std::string(20, ' '));
    // Without a title the first line stays, empty, so the date remains on the second.
    EXPECT_EQ(engineFlagText("", at).front(), '\n');
    EXPECT_EQ(lastRunLine("GETFILES", at), "GETFILES   DATE=05/03/26 TIME=14:07");
    EXPECT_EQ(historyFileName("/v/", at), "/v/FTP/HISTORY/VARNOFTP.HISTORY.D20260305.140709.TXT");
}

TEST_F(EngineRunTest, StartsTheEngineWithItsWordsAndTheCipherWordInTheEnvironment) {
    data.write("FTP/FTPLOGS.DAT", "old answers");
    data.write("FTP/ANSWERI.DAT", "old answers");
    // The removal before a run has to find an answer file whatever the case of its name.
    data.write("FTP/answero.dat", "old answers, spelt by someone else");
    data.write("LASTFTP.FLG", "GETFILES   DATE=01/01/26 TIME=10:00\r\n");
    data.write("STANDIN.CFG", "die\n");  // leaves the flag, so its bytes can be read

    const auto out = Perform_Ftp(in, hooks);
    ASSERT_TRUE(out.started()) << out.error;
    waitForStandIn();

    // The flag's bytes, and no marker after an action that cannot be taken up.
    EXPECT_EQ(data.read("VARNOFTP.FLG"),
              "Server check\n" + heb("מתאריך ") + "14/12/26" + heb(" שעה ") + "09:05" + std::string(20, ' ') + "\r\n");
    // The outcome carries the flag's text as written, without the line end, so a caller can tell
    // its own flag by comparing.
    EXPECT_EQ(out.Engine_Title + "\r\n", data.read("VARNOFTP.FLG"));
    // The old marker named GETFILES. A GETLOGS run takes it away and leaves none of its own.
    EXPECT_FALSE(fs::exists(data.file("LASTFTP.FLG")));
    EXPECT_FALSE(fs::exists(data.file("FTP/FTPLOGS.DAT")));
    EXPECT_FALSE(fs::exists(data.file("FTP/ANSWERI.DAT")));
    EXPECT_FALSE(fs::exists(data.file("FTP/answero.dat")));

    // 21 separate words: empty ones and ones with blanks keep every later word in its place.
    const auto words = lines(data.read("STANDIN.ARGS"));
    // The order is the contract with the engine, which knows its words by position alone. The
    // third is empty, and the fourteenth is "*" because the cipher word travels in the
    // environment.
    const std::vector<std::string> expected = {
        "GETLOGS", data.path().string(), "", "12345", "TST", "TST12345", "127.0.0.1", "127.0.0.2", "DUMMY.DAT",
        "0", "C:\\MY_FILES", "NOT", "N", "*", "ACTIVE", data.path().string() + "/in coming", "C:\\FROMVARNO\\",
        "N", "N", "N", "0"};
    EXPECT_EQ(words, expected);
    EXPECT_EQ(out.words, expected);

    const auto env = lines(data.read("STANDIN.ENV"));
    // Derived from the bureau key and the plant number 12345, the same number that is passed as
    // the fourth word.
    EXPECT_EQ(env[0], std::string("VARNOFTP_FILE_PASSWORD=") + varno::common::deriveFileCipherPassword(kKey, "12345"));
    EXPECT_EQ(env[1], "VARNO_QUIET=(unset)");
    EXPECT_EQ(env[2], "CWD=" + data.path().string());

    // The trace shows the command line with "*" in the cipher word's place.
    ASSERT_EQ(traces.size(), 3u);
    // rfind with position 0 can match at the very start only, so a result of 0 means "begins
    // with". The events are tested the same way below.
    EXPECT_EQ(traces[0].rfind("5010 - SHELL " + data.file("VARNOFTP").string() + "  GETLOGS ", 0), 0u) << traces[0];
    EXPECT_NE(traces[0].find(" N * ACTIVE "), std::string::npos);
    // The "*" alone would not show that the cipher word is absent elsewhere, so every trace is
    // searched for it.
    for (const auto& t : traces)
        EXPECT_EQ(t.find(varno::common::deriveFileCipherPassword(kKey, "12345")), std::string::npos);
    EXPECT_EQ(traces[1], "5011 - After SHELL=" + std::to_string(out.Engine_Task_Id));
    EXPECT_EQ(traces[2], "5012 - SHELL=" + std::to_string(out.Engine_Task_Id));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "I P001 - Ftp script activated - GETLOGS - History file name: " + data.path().string() +
                             "/FTP/HISTORY/VARNOFTP.HISTORY.D20261214.090507.TXT");
}

// GETFILES can be taken up again, so its marker must still be there after the run, dated by the
// test's clock. The quiet mode reaches the engine as VARNO_QUIET=1 in the environment, not as a
// word.
TEST_F(EngineRunTest, ResumableActionsLeaveTheirMarkerAndQuietModesTellTheEngine) {
    in.Engine_Action = "GETFILES";
    in.quiet = true;
    in.Automatic_Run = 1;
    in.Tovarno = "";
    // With this setting the twelfth word is expected to be ZIP; the GETLOGS test, which leaves it
    // alone, expects NOT.
    in.SHITAT_DHISA = 2;
    data.write("STANDIN.CFG", "die\n");
    ASSERT_TRUE(Perform_Ftp(in, hooks).started());
    waitForStandIn();
    EXPECT_EQ(data.read("LASTFTP.FLG"), "GETFILES   DATE=14/12/26 TIME=09:05\r\n");
    const auto words = lines(data.read("STANDIN.ARGS"));
    EXPECT_EQ(words[9], "1");
    EXPECT_EQ(words[10], "DUMMY.DAT");  // automatic run without a sending folder
    EXPECT_EQ(words[11], "ZIP");
    EXPECT_EQ(lines(data.read("STANDIN.ENV"))[1], "VARNO_QUIET=1");
}

// The client's identity replaces the user's own: ABC00077 is passed whole as the sixth word and
// its head ABC as the fifth, with 00077 as the fourth. The cipher word has to follow the client's
// number too, or it would be derived for plant 12345.
TEST_F(EngineRunTest, OperatorModeRunsForTheClient) {
    in.Operator_Mode = 999;
    in.Chosen_User_Id = "ABC00077";
    in.Current_Mifal = "00077";
    in.Engine_Action = "FROMVARNO";
    ASSERT_TRUE(Perform_Ftp(in, hooks).started());
    waitForStandIn();
    const auto words = lines(data.read("STANDIN.ARGS"));
    EXPECT_EQ(words[3], "00077");
    EXPECT_EQ(words[4], "ABC");
    EXPECT_EQ(words[5], "ABC00077");
    EXPECT_EQ(lines(data.read("STANDIN.ENV"))[0],
              std::string("VARNOFTP_FILE_PASSWORD=") + varno::common::deriveFileCipherPassword(kKey, "00077"));
}

TEST_F(EngineRunTest, VaultModeStartsTheEngineForTheUsersListAndKeepsTheCommandLine) {
    in.Vault_Mode = -1;
    in.Engine_Action = "FTPUSERS";
    const auto out = Perform_Ftp(in, hooks);
    ASSERT_TRUE(out.started());
    waitForStandIn();
    // The fourteenth word is "0" in this mode, where an ordinary run passes "*".
    EXPECT_EQ(lines(data.read("STANDIN.ARGS"))[13], "0");
    EXPECT_EQ(data.read("Pellam.bat"), out.Engine_Command + "\r\n");

    // Any other action wants the vault client, which is not here: a logged failure, no flag left.
    in.Engine_Action = "GETLOGS";
    // Points the search for the vault client at the data folder, which holds none, so the start
    // fails whatever the machine has installed.
    in.EMU_SystemPath = data.path().string() + "/";
    // Drops the first run's events so that the last one below can only come from the failed start.
    events.clear();
    const auto vault = Perform_Ftp(in, hooks);
    EXPECT_EQ(vault.end, EngineRunEnd::StartFailed);
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().rfind("E P004 - The vault client could not be started for GETLOGS", 0), 0u);
}

TEST_F(EngineRunTest, RunsThatCannotStartLeaveNothingToWaitFor) {
    // No cipher word: the sending run is not started, nothing is touched.
    fs::remove(data.file("BUREAU.INI"));
    data.write("FTP/ANSWERO.DAT", "kept");
    in.Engine_Action = "PUTFILES";
    auto out = Perform_Ftp(in, hooks);
    EXPECT_EQ(out.end, EngineRunEnd::NoCipherWord);
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    // The refusal comes before the clearing of old answers: a run that does not start must not
    // cost the user the answers of the last one.
    EXPECT_TRUE(fs::exists(data.file("FTP/ANSWERO.DAT")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("BUREAU.INI"), std::string::npos);
    EXPECT_EQ(events[0].rfind("E P003", 0), 0u);
    // A server check needs no cipher word.
    in.Engine_Action = "GETLOGS";
    EXPECT_TRUE(Perform_Ftp(in, hooks).started());
    waitForStandIn();

    // No engine: a logged failure, the flag and the marker removed.
    fs::remove(data.file("VARNOFTP"));
    in.Engine_Action = "GETFILES";
    // The key is put back so that a missing cipher word cannot be what stops this run; the missing
    // engine is then the one reason left.
    data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
    events.clear();
    out = Perform_Ftp(in, hooks);
    EXPECT_EQ(out.end, EngineRunEnd::StartFailed);
    // Someone waiting for the flag to go away would wait for an engine that does not exist, so a
    // failed start takes back both files.
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    EXPECT_FALSE(fs::exists(data.file("LASTFTP.FLG")));
    EXPECT_EQ(events.back().rfind("E P004 - VARNOFTP could not be started for GETFILES", 0), 0u);
}

TEST_F(EngineRunTest, NeverASecondEngineBesideARunningOne) {
    const int fd = ::open(data.file("VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file, not to the process, so this lock stands in the way of
    // Perform_Ftp even though the same process holds it.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    data.write("VARNOFTP.FLG", "running run's flag\r\n");
    data.write("FTP/ANSWERI.DAT", "running run's answers");
    const auto out = Perform_Ftp(in, hooks);
    ::close(fd);
    EXPECT_EQ(out.end, EngineRunEnd::EngineBusy);
    // Flag and answers belong to the running engine. The lock must be tested before anything is
    // cleared or written, or its run would lose them.
    EXPECT_EQ(data.read("VARNOFTP.FLG"), "running run's flag\r\n");
    EXPECT_EQ(data.read("FTP/ANSWERI.DAT"), "running run's answers");
    EXPECT_FALSE(fs::exists(data.file("STANDIN.ARGS")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "W P002 - VARNOFTP is still running - GETLOGS was not started");
}

// The start is the engine's own word on a descriptor: through the engine,
// a wrapper script in its place (run as a child or by exec), on btrfs (top
// level and a subvolume, whose device numbers the kernel's lock table does
// not show as stat does): the window's timers tick throughout, and the run
// counts as this program's own until the engine ends.
TEST_F(EngineRunTest, TheStartIsTheEnginesWordWhileTheWindowGoesOn) {
    std::string why;
    // Null when no btrfs image can be mounted here; the test then goes on with the three cases in
    // its own folder.
    std::unique_ptr<varno::fixtures::Mount> btrfs = varno::fixtures::Mount::btrfsImage(data.path(), why);
    if (!btrfs) std::printf("the btrfs cases are skipped: %s\n", why.c_str());
    else ASSERT_TRUE(varno::fixtures::runProgram({"btrfs", "subvolume", "create", (btrfs->path() / "sub").string()}));

    struct Case {
        const char* name;
        std::string folder;     // the data folder ("" : the test's own)
        const char* wrapper;    // VARNOFTP.EXE's text, or none
    };
    std::vector<Case> cases = {
        {"the engine", "", nullptr},
        {"a wrapper that runs it", "", "#!/bin/sh\n\"$(dirname \"$0\")/VARNOFTP\" \"$@\"\n"},
        {"a wrapper that becomes it", "", "#!/bin/sh\nexec \"$(dirname \"$0\")/VARNOFTP\" \"$@\"\n"},
    };
    if (btrfs) {
        cases.push_back({"btrfs", (btrfs->path() / "data").string(), nullptr});
        cases.push_back({"a btrfs subvolume", (btrfs->path() / "sub" / "data").string(),
                         "#!/bin/sh\n\"$(dirname \"$0\")/VARNOFTP\" \"$@\"\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = c.folder.empty() ? data.path() : fs::path(c.folder);
        // The btrfs folders start out empty and need what SetUp laid in the test's own folder: the
        // FTP folder, the key file and the engine's link.
        if (!c.folder.empty()) {
            fs::create_directories(folder / "FTP");
            fs::copy_file(data.file("BUREAU.INI"), folder / "BUREAU.INI", fs::copy_options::overwrite_existing);
            if (!fs::exists(folder / "VARNOFTP")) fs::create_symlink(VARNO_STANDIN_ENGINE, folder / "VARNOFTP");
        }
        // The first three cases share a folder, and a wrapper left there would be started in place
        // of the engine.
        fs::remove(folder / "VARNOFTP.EXE");
        if (c.wrapper) {
            varno::fixtures::writeFile(folder / "VARNOFTP.EXE", c.wrapper);
            fs::permissions(folder / "VARNOFTP.EXE", fs::perms::owner_all);
        }
        EngineRunInput run = in;
        run.Varnodir = folder.string() + "/";
        fs::remove(folder / "GO");
        varno::fixtures::writeFile(folder / "STANDIN.CFG", "wait=GO\nhold=1500\n");
        int ticks = 0;
        QTimer window;
        QObject::connect(&window, &QTimer::timeout, [&] {
            if (++ticks == 5) varno::fixtures::writeFile(folder / "GO", "");
        });
        varno::desktop::testing::app();
        window.start(20);
        const EngineRunOutcome out = Perform_Ftp(run, hooks);
        window.stop();
        EXPECT_EQ(out.end, EngineRunEnd::Started);
        EXPECT_GE(ticks, 5);
        EXPECT_TRUE(engineRunLockHeld(folder.string()));
        EXPECT_TRUE(ownEngineRunning());
        // Another program looking at the flag sees a run, not a leftover.
        EXPECT_EQ(engineFlagState(folder.string(), kBusyFlagBytes), FlagState::Running);
        // qWaitFor keeps the event loop turning while it waits, so the end of the engine can be
        // noticed.
        EXPECT_TRUE(QTest::qWaitFor([] { return !ownEngineRunning(); }, varno::fixtures::scaledMs(20000)));
        EXPECT_FALSE(engineRunLockHeld(folder.string()));
        fs::remove(folder / "VARNOFTP.EXE");
        fs::remove(folder / "STANDIN.CFG");
    }
}

// A start that another engine overtakes ends the moment its engine gives
// up, refused, and never counts as this program's run.
TEST_F(EngineRunTest, AnOvertakenStartEndsAtOnceRefused) {
    varno::desktop::testing::app();
    in.Engine_Action = "GETFILES";
    data.write("STANDIN.CFG", "wait=GO\n");
    int other = -1;
    int ticks = 0;
    QTimer window;
    QObject::connect(&window, &QTimer::timeout, [&] {
        // Acts on the fifth tick alone; a later one would open the file again and lose the
        // descriptor that holds the lock.
        if (++ticks != 5) return;
        // Another program's engine takes the data folder first.
        other = ::open(data.file("VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ::flock(other, LOCK_EX | LOCK_NB);
        data.write("GO", "");
    });
    window.start(20);
    // Measured with the steady clock, as the fixture's own clock does not move.
    const auto begun = std::chrono::steady_clock::now();
    const EngineRunOutcome out = Perform_Ftp(in, hooks);
    const auto took = std::chrono::steady_clock::now() - begun;
    window.stop();
    EXPECT_EQ(out.end, EngineRunEnd::EngineBusy);
    // Ending in under half the waiting limit shows that the engine's giving up ended the start,
    // not the limit running out.
    EXPECT_LT(took, std::chrono::milliseconds(kEngineStartWaitMs / 2));
    EXPECT_FALSE(ownEngineRunning());
    // GETFILES would leave a marker if it had run; a refused start must not offer a run to take up
    // again.
    EXPECT_FALSE(fs::exists(data.file("LASTFTP.FLG")));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "W P002 - VARNOFTP is still running - GETFILES was not started");
    ::close(other);
}
