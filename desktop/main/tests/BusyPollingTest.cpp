// The busy question, the stale flag, the polling and wake-up arithmetic to
// the tick, the progress file and the word-after-key reader.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/wait.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>

#include "desktop/main/BusyPolling.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/Process.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::desktop;
using varno::fixtures::TempDir;
using varno::platform::DialogAnswer;
namespace fs = std::filesystem;

namespace {

// Holds the engine's run lock of a data folder, as a running engine does.
struct RunLock {
    explicit RunLock(const fs::path& dir) {
        fd = ::open((dir / "VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT, 0644);
        ::flock(fd, LOCK_EX | LOCK_NB);
    }
    ~RunLock() { ::close(fd); }
    int fd;
};

void ageFile(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5)); }

class Polling : public ::testing::Test {
protected:
    void SetUp() override {
        state.Varnodir = data.path().string() + "/";
        state.Chk_Server_Interval = 5;
        hooks.setPolling = [this](bool on) { pollingOn = on; };
        hooks.pollingOn = [this] { return pollingOn; };
        hooks.showClock = [this](bool v) { clockShown = v; };
        hooks.hideRunPanels = [this] { ++panelsHidden; };
        hooks.mainWindowActive = [this] { return windowActive; };
        hooks.Set_Sas70_Mode = [this](const char* m) { modes.push_back(m); };
        hooks.Get_Logs = [this] { ++checks; };
        hooks.Report_Event = [this](std::string_view c, std::string_view s, std::string_view) {
            events.push_back(std::string(s) + " " + std::string(c));
        };
        hooks.showProgress = [this](const std::string& f, int p) {
            shownFile = f;
            shownPercent = p;
        };
    }
    // Ticks until a server check starts; the number of ticks it took.
    int ticksToCheck(int limit = 1000) {
        const int before = checks;
        for (int n = 1; n <= limit; ++n) {
            Timer_Check_Server_Timer(state, hooks);
            if (checks != before) return n;
        }
        return -1;
    }

    TempDir data{"varno-polling"};
    DesktopState state;
    PollingHooks hooks;
    bool pollingOn = true, clockShown = false, windowActive = false;
    int panelsHidden = 0, checks = 0, shownPercent = -1;
    std::string shownFile;
    std::vector<std::string> modes, events;
    varno::platform::ScriptedDialogService dialogs;
};

}  // namespace

TEST_F(Polling, OneBusyRuleForEveryEngineStart) {
    // running: the engine holds its lock with its flag; ending: lock without
    // a flag (it waits for the lock); stale: a flag no lock backs.
    struct Case {
        const char* name;
        const char* flag;  // nullptr: no flag
        bool lock;
        bool old;          // the flag was written minutes ago
        bool ourEngine;    // this program started an engine that still lives
        bool released;     // the lock is let go while the start waits
        int horada;
        int wait;          // Wait_Previous_Action
        std::vector<std::string> events;
        bool waited;
        bool flagLeft;
    };
    const Case cases[] = {
        {"idle", nullptr, false, false, false, false, 1, 0, {}, false, true},
        {"nine bytes", "123456789", false, false, false, false, 1, 0, {}, false, true},
        {"running", "Title\nab\r\n", true, false, false, false, 1, 1, {"W P002"}, false, true},
        {"running, automatic download", "Title\nab\r\n", true, false, false, false, 3, 1, {"W P002"}, false, true},
        {"ending, lock let go", nullptr, true, false, false, true, 1, 0, {}, true, true},
        {"ending, lock kept", nullptr, true, false, false, false, 1, 1, {"W P002"}, true, true},
        {"stale, fresh", "Server check\nkilled\r\n", false, false, false, false, 1, 0, {"W P005"}, false, false},
        {"stale, old", "Server check\nkilled\r\n", false, true, true, false, 1, 0, {"W P005"}, false, false},
        {"our engine on its way up", "Server check\nnew\r\n", false, false, true, false, 1, 1, {"W P002"}, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(data.file("VARNOFTP.FLG"));
        if (c.flag) data.write("VARNOFTP.FLG", c.flag);
        if (c.flag && c.old) ageFile(data.file("VARNOFTP.FLG"));
        std::optional<RunLock> lock;
        if (c.lock) lock.emplace(data.path());
        state.SHITAT_HORADA = c.horada;
        state.Engine_Task_Id = c.ourEngine ? ::getpid() : 0;
        int waitedMs = 0;
        hooks.waitFor = [&](const std::function<bool()>& done, int maxMs) {
            waitedMs = maxMs;
            if (done()) return true;
            if (c.released) lock.reset();
            return done();
        };
        events.clear();
        EXPECT_EQ(Bdikat_Peula_Kodemet(state, dialogs, hooks), c.wait);
        EXPECT_EQ(state.Wait_Previous_Action, c.wait);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(waitedMs, c.waited ? kEngineEndingWaitMs : 0);
        EXPECT_EQ(fs::exists(data.file("VARNOFTP.FLG")), c.flagLeft);
        EXPECT_TRUE(dialogs.shown().empty());  // refused or not, nobody is asked
    }
    EXPECT_EQ(kEngineEndingWaitMs, 10000);

    // The polling tick sees a stale flag too and starts its check.
    data.write("VARNOFTP.FLG", "Server check\nx\r\n");
    state.Engine_Task_Id = 0;
    events.clear();
    EXPECT_EQ(ticksToCheck(), 30);
    EXPECT_EQ(events, std::vector<std::string>{"W P005"});
}

TEST_F(Polling, AProgramStoppedWhileAStartWaitsStartsNothingAndSaysNothing) {
    // The stop comes in while the start waits for an ending engine: the
    // program's end events are written, so nothing may follow them.
    RunLock lock(data.path());
    hooks.waitFor = [&](const std::function<bool()>& done, int) {
        state.Stop_Requested = -1;
        return done();
    };
    EXPECT_EQ(Bdikat_Peula_Kodemet(state, dialogs, hooks), 1);
    EXPECT_TRUE(events.empty());
    // Already stopping: no wait at all.
    int waits = 0;
    hooks.waitFor = [&](const std::function<bool()>&, int) { return ++waits, false; };
    EXPECT_EQ(Bdikat_Peula_Kodemet(state, dialogs, hooks), 1);
    EXPECT_EQ(waits, 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(Polling, ServerCheckComesAfterTheIntervalToTheTick) {
    EXPECT_EQ(ticksToCheck(), 30);  // 5 minutes of 10 s ticks
    EXPECT_FALSE(pollingOn);         // the check runs with polling off
    EXPECT_EQ(state.Check_Server_Counter, 0);

    // Busy at the due tick: re-armed, and a full interval more.
    pollingOn = true;
    data.write("VARNOFTP.FLG", "busy");
    RunLock lock(data.path());
    for (int i = 0; i < 30; ++i) Timer_Check_Server_Timer(state, hooks);
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(pollingOn);
    EXPECT_TRUE(clockShown);
    EXPECT_EQ(state.Check_Server_Counter, 0);
    data.write("VARNOFTP.FLG", "");
    EXPECT_EQ(ticksToCheck(), 30);

    // The sum of sixths of a minute in double precision: one minute takes 7 ticks, ten take 61.
    state.Chk_Server_Interval = 1;
    EXPECT_EQ(ticksToCheck(), 7);
    state.Chk_Server_Interval = 10;
    EXPECT_EQ(ticksToCheck(), 61);

    // While automatic sending runs the tick only hides its clock.
    state.SHITAT_SHIGUR = 2;
    state.Chk_Shigur_Interval = 15;
    clockShown = true;
    EXPECT_EQ(ticksToCheck(100), -1);
    EXPECT_FALSE(clockShown);
}

TEST_F(Polling, OnlyTheThirdIdlePollIsASas70Check) {
    state.Chk_Server_Interval = 1;
    state.Sas70_Exists_Flag = -1;
    for (int i = 0; i < 5; ++i) ticksToCheck();
    EXPECT_EQ(modes, (std::vector<std::string>{"NO", "NO", "YES", "NO", "NO"}));

    // Once asked in this run of the program, never again by polling.
    state.Server_Poll_Count = 2;
    state.Sas70_Asked_Flag = -1;
    modes.clear();
    ticksToCheck();
    EXPECT_EQ(modes, std::vector<std::string>{"NO"});
}

TEST_F(Polling, AutFilesHandOver) {
    bool handed = false;
    hooks.autFilesWaiting = [] { return true; };
    hooks.Add_Aut_Files = [&] { handed = true; };
    Timer_Check_Server_Timer(state, hooks);
    EXPECT_TRUE(handed);
    EXPECT_FALSE(pollingOn);
    EXPECT_EQ(state.Check_Server_Counter, 0);
}

TEST_F(Polling, QuietModesLeaveAutFilesWaitingAndGoOnChecking) {
    // Nobody can name an automatic-intake file in "NOGUI" or service mode: the
    // tick says so once and still counts to its server checks.
    bool waiting = true;
    int handed = 0;
    hooks.autFilesWaiting = [&] { return waiting; };
    hooks.Add_Aut_Files = [&] { ++handed; };
    state.No_Gui_Mode = 1;
    state.Tovarno = "C:\\TOVARNO\\";
    state.Chk_Server_Interval = 1;
    EXPECT_EQ(ticksToCheck(), 7);
    EXPECT_EQ(ticksToCheck(), 7);
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(events, std::vector<std::string>{"W S130"});
    // Gone and back: said again, once.
    waiting = false;
    Timer_Check_Server_Timer(state, hooks);
    waiting = true;
    for (int i = 0; i < 20; ++i) Timer_Check_Server_Timer(state, hooks);
    EXPECT_EQ(events, (std::vector<std::string>{"W S130", "W S130"}));
    EXPECT_EQ(handed, 0);
}

TEST_F(Polling, WakeUpRestartsPollingAfterTenIdleTicks) {
    pollingOn = false;
    for (int i = 0; i < 9; ++i) Timer_WakeUp_Timer(state, hooks);
    EXPECT_FALSE(pollingOn);
    state.Quiet_Send = -1;
    Timer_WakeUp_Timer(state, hooks);
    EXPECT_TRUE(pollingOn);
    EXPECT_EQ(state.Quiet_Send, 0);
    EXPECT_EQ(state.WakeUp_Counter, 0);

    // The user works in the window: left alone (except in service mode).
    pollingOn = false;
    windowActive = true;
    for (int i = 0; i < 10; ++i) Timer_WakeUp_Timer(state, hooks);
    EXPECT_FALSE(pollingOn);
    state.Service_Mode = -1;
    for (int i = 0; i < 10; ++i) Timer_WakeUp_Timer(state, hooks);
    EXPECT_TRUE(pollingOn);

    // Polling on resets the count; automatic sending switches the timer off.
    state.WakeUp_Counter = 5;
    Timer_WakeUp_Timer(state, hooks);
    EXPECT_EQ(state.WakeUp_Counter, 0);
    state.SHITAT_SHIGUR = 2;
    pollingOn = false;
    for (int i = 0; i < 20; ++i) Timer_WakeUp_Timer(state, hooks);
    EXPECT_FALSE(pollingOn);

    state.Service_Mode = -1;
    If_Active_Window(state, hooks);
    EXPECT_EQ(state.Window_Active, 0);
    state.Service_Mode = 0;
    If_Active_Window(state, hooks);
    EXPECT_EQ(state.Window_Active, -1);
}

TEST_F(Polling, ProgressIsReadByContent) {
    state.Progress_Folder = data.path().string() + "/FTP/";
    data.write("FTP/ABC.PCK", std::string(250, 'x'));
    struct Case {
        const char* content;
        int percent;  // -1: nothing shown
        const char* file;
    };
    const Case cases[] = {
        {"F=ABC.PCK S=1000", 25, "ABC.PCK"},
        {"F=ABC.PCK S=1000          \r\n", 25, "ABC.PCK"},
        {"F=ABC.PCK S=200\r\n", 100, "ABC.PCK"},       // more on disk than on the server
        {"F=NEW.PCK S=1000", 100, "NEW.PCK"},          // not there yet: the last value stays
        {"F=../ABC.PCK S=1000", 100, "../ABC.PCK"},    // never looked up outside its folder
        {"F=ABC.PCK S=", -1, ""},                      // odd: nothing shown
        {"45           ", -1, ""},                      // the server check's form
        {"", -1, ""},
        {"\x01\x02garbage", -1, ""},
    };
    for (const Case& c : cases) {
        data.write("FTP/VARNOFTP.PRG", c.content);
        shownPercent = -1;
        shownFile.clear();
        Hishuv_Ahuz_Hitkadmut(state, hooks);
        EXPECT_EQ(shownPercent, c.percent) << c.content;
        EXPECT_EQ(shownFile, c.file) << c.content;
    }
    auto p = readProgressFile(data.file("FTP/VARNOFTP.PRG").string());
    data.write("FTP/VARNOFTP.PRG", "45           \r\n");
    p = readProgressFile(data.file("FTP/VARNOFTP.PRG").string());
    ASSERT_TRUE(p && p->percent);
    EXPECT_EQ(*p->percent, 45);

    // Large files do not overflow; rounding to the nearest.
    EXPECT_EQ(progressPercent(3'000'000'000LL, 6'000'000'000LL, 0), 50);
    EXPECT_EQ(progressPercent(1, 3, 0), 33);
    EXPECT_EQ(progressPercent(2, 3, 0), 67);
    EXPECT_EQ(progressPercent(0, 3, 12), 12);
    EXPECT_EQ(progressPercent(5, 0, 12), 12);
}

TEST(KeyWord, WordAfterKey) {
    EXPECT_EQ(Get_KeyWord("T:", "A T:9:05:03 U:X"), "09:05:03");
    EXPECT_EQ(Get_KeyWord("T:", "A T:9:05:03"), "9:05:03");
    EXPECT_EQ(Get_KeyWord("D:", "A T:9:05:03"), "");
    EXPECT_EQ(Get_KeyWord("S:", "X.PCF D:01/12/26 S:1234 R:5"), "1234");
    EXPECT_EQ(Get_KeyWord("!ID=", "X !ID=00012 !FILENAME=C"), "D=00012");  // callers drop the extra two
    EXPECT_EQ(Get_KeyWord("F=", "F= ABC"), " ABC");                       // a blank first: the rest whole
}

// A process lives until it ends: one that has ended and is not yet reaped
// is no running engine, however long its parent takes to reap it.
TEST(ProcessAlive, EndedButNotReapedIsNotAlive) {
    EXPECT_FALSE(processAlive(0));
    EXPECT_TRUE(processAlive(::getpid()));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(ready[1]);  // the parent reads the end of the pipe: we are about to end
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    while (::read(ready[0], &byte, 1) > 0) {
    }
    ::close(ready[0]);
    // Ended (waited for without reaping it: its state is Z), not yet reaped.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(processAlive(child));
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(processAlive(child));
}

// Rounds of a process started as the desktop starts its engine (reaped at
// once by a thread of its own), each asked about right after it has ended,
// while that thread reaps it: how many rounds took it as alive.
static int endedTakenAsAlive(int rounds) {
    int caught = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto started = varno::platform::startDetached("/bin/true", {});
        if (!started.started) return -1;
        // Ended once it waits to be reaped; or reaped already (ECHILD).
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        if (processAlive(started.pid)) ++caught;
    }
    return caught;
}

// A process that has ended is not alive, even when it is reaped between two
// looks at it: the follow-up of a run whose engine has ended never waits a
// period more for it, and no new action is refused for an engine that has gone.
TEST(ProcessAlive, EndedAndReapedMeanwhileIsNotAlive) {
    EXPECT_EQ(endedTakenAsAlive(400), 0);
}

// The same where the kernel gives no descriptor of a process (older than
// 5.3, where pidfd_open answers ENOSYS): the state is read in /proc, whose
// entry goes when the process is reaped. Run in a process of its own.
[[noreturn]] static void endedRoundsWithoutProcessDescriptors() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(2);
    if (::syscall(SYS_pidfd_open, ::getpid(), 0) >= 0 || errno != ENOSYS) ::_exit(3);
    const int caught = endedTakenAsAlive(400);
    if (caught != 0) std::fprintf(stderr, "%d rounds took an ended process as alive\n", caught);
    ::_exit(caught == 0 ? 0 : 1);
}

TEST(ProcessAlive, EndedAndReapedMeanwhileIsNotAliveWithoutProcessDescriptors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endedRoundsWithoutProcessDescriptors(), ::testing::ExitedWithCode(0), "");
}
