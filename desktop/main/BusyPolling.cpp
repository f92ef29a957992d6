#include "desktop/main/BusyPolling.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/main/EngineRun.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"
#include "platform/SmallText.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

constexpr double kPollStepMinutes = 0.5 / 3;  // one tick of 10 s
constexpr int kWakeUpTicks = 10;

void trace(const PollingHooks& hooks, std::string_view step, std::string_view text) {
    if (hooks.Write_Log) hooks.Write_Log(step, text);
}

// The busy test of the timers: the flag's length, with a stale flag dropped.
bool engineBusy(const DesktopState& state, long busyFrom, const PollingHooks& hooks) {
    const std::string dataDir = platform::mapWindowsPath(state.Varnodir);
    switch (engineFlagState(dataDir, busyFrom, state.Engine_Task_Id)) {
    case FlagState::Idle:
    case FlagState::Ending: return false;  // the start itself waits for an ending engine
    case FlagState::Running: return true;
    case FlagState::Stale: dropStaleFlag(dataDir, hooks.Report_Event); return false;
    }
    return false;
}

}  // namespace

long flagFileLength(const std::string& path) {
    const std::string disk = platform::diskPath(platform::Cp1255Path::fromText(path)).bytes();
    int fd = ::open(disk.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    const long size = ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1;
    ::close(fd);
    return size;
}

namespace {

// True while another open of the file holds its lock for writing.
bool lockedForWriting(const std::string& path, int openFlags) {
    const int fd = ::open(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), O_RDONLY | O_CLOEXEC | openFlags);
    if (fd < 0) return false;
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) held = errno == EWOULDBLOCK;
    else ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

}  // namespace

bool engineRunLockHeld(const std::string& dataDir) {
    const auto lock = platform::findNoCase(dataDir, kRunLockFile);
    return lock && lockedForWriting(*lock, 0);
}

StartHold::StartHold(const std::string& flagPath) {
    m_fd = ::open(platform::diskPath(platform::Cp1255Path::fromText(flagPath)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) release();
}

void StartHold::release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

namespace {

// A program that has just written the flag holds it until its engine holds
// the run lock: the flag is then no engine's leftover, whoever looks at it.
bool flagHeldByAStart(const std::string& flagPath) { return lockedForWriting(flagPath, O_NOFOLLOW); }

}  // namespace

double watchStart() { return static_cast<double>(platform::clock().tickMs()) / 1000.0; }

double watchSeconds(double start) { return watchStart() - start; }

bool processAlive(long long pid) {
    if (pid <= 0) return false;
    // Asked through a descriptor of the process: it tells an ended process
    // (reaped or not) as ended, whoever reaps it between our looks.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd >= 0) {
        pollfd ended{fd, POLLIN, 0};
        int r;
        while ((r = ::poll(&ended, 1, 0)) < 0 && errno == EINTR) {
        }
        ::close(fd);
        return r <= 0;  // readable: it has ended
    }
    if (errno == ESRCH) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // A process that has ended and waits to be reaped still answers kill:
    // its state in /proc says it runs no more. An entry that cannot be read
    // is asked of kill once more: gone with its process (reaped meanwhile),
    // or there and unreadable, taken as living.
    auto stillThere = [pid] { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; };
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", pid);
    const int statFd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (statFd < 0) return stillThere();
    char text[1024];
    const ssize_t got = ::read(statFd, text, sizeof text);
    ::close(statFd);
    if (got <= 0) return stillThere();
    const std::string_view stat(text, static_cast<size_t>(got));
    const size_t close = stat.rfind(')');  // the name may hold anything
    return close == std::string_view::npos || close + 2 >= stat.size() ||
           (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

FlagState engineFlagState(const std::string& dataDir, long busyFrom, long long startedPid) {
    const std::string path = platform::joinPath(dataDir, kFlagFile);
    const bool flag = flagFileLength(path) >= busyFrom;
    if (engineRunLockHeld(dataDir)) return flag ? FlagState::Running : FlagState::Ending;
    if (!flag) return FlagState::Idle;
    if (flagHeldByAStart(path)) return FlagState::Running;
    // The engine this program started and still follows, slow to take its
    // lock: its run goes on, however long its start takes.
    if (ownEngineRunning(startedPid)) return FlagState::Running;
    // An engine this program has just started may not hold its lock yet.
    struct stat st {};
    if (processAlive(startedPid) && ::stat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st) == 0 &&
        std::time(nullptr) - st.st_mtime < kStaleFlagGraceSeconds)
        return FlagState::Running;
    return FlagState::Stale;
}

void dropStaleFlag(const std::string& dataDir,
                   const std::function<void(std::string_view, std::string_view, std::string_view)>& reportEvent) {
    if (reportEvent)
        reportEvent("P005", "W",
                    "VARNOFTP.FLG was left by a VARNOFTP that no longer runs - the flag was removed");
    platform::removeFile(platform::joinPath(dataDir, kFlagFile));
}

std::string Get_KeyWord(std::string_view key, std::string_view record) {
    if (key.empty()) return {};
    const size_t at = record.find(key);
    if (at == std::string_view::npos) return {};
    const std::string_view rest = record.substr(std::min(record.size(), at + 2));
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos || blank == 0) return std::string(rest);
    std::string word(rest.substr(0, blank));
    if (key == "T:") {
        word = "00000000" + word;
        word = word.substr(word.size() - 8);
    }
    return word;
}

std::optional<ProgressFile> readProgressFile(const std::string& path) {
    const auto bytes = platform::readFile(path);
    if (!bytes) return std::nullopt;
    const std::string text = platform::trimRight(*bytes);
    ProgressFile p;
    if (text.find("F=") != std::string::npos) {
        p.fileName = platform::trimRight(Get_KeyWord("F=", text));
        const std::string size = platform::trimRight(Get_KeyWord("S=", text));
        if (!size.empty() && size.find_first_not_of("0123456789") == std::string::npos && size.size() < 19)
            p.size = std::stoll(size);
        return p;
    }
    // The server check's form: the share done times 100, then blanks.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && j - i < 4 && text[j] >= '0' && text[j] <= '9') ++j;
    if (j > i) p.percent = std::min(100, std::stoi(text.substr(i, j - i)));
    return p;
}

int progressPercent(long long local, long long remote, int previous) {
    if (remote <= 0) return previous;
    if (remote < local) local = remote;
    if (local <= 0) return previous;
    return static_cast<int>(std::llround(static_cast<double>(local) * 100.0 / static_cast<double>(remote)));
}

bool engineMayStart(DesktopState& state, const PollingHooks& hooks, std::string_view action) {
    // A program on its way out starts no engine and, its end events written, reports nothing.
    if (state.Stop_Requested != 0) return false;
    const std::string dataDir = platform::mapWindowsPath(state.Varnodir);
    auto test = [&] {
        const FlagState flag = engineFlagState(dataDir, kBusyFlagBytes, state.Engine_Task_Id);
        if (flag == FlagState::Stale) dropStaleFlag(dataDir, hooks.Report_Event);
        return flag;
    };
    FlagState flag = test();
    if (flag == FlagState::Ending) {
        // The engine has removed its flag and is closing: its lock goes in a moment.
        trace(hooks, "1960", "VARNOFTP is ending - the new action waits for it");
        auto lockFree = [&dataDir] { return !engineRunLockHeld(dataDir); };
        if (hooks.waitFor ? hooks.waitFor(lockFree, kEngineEndingWaitMs) : lockFree()) flag = test();
        if (state.Stop_Requested != 0) return false;  // stopped during the wait
    }
    if (flag == FlagState::Idle || flag == FlagState::Stale) return true;
    if (hooks.Report_Event)
        hooks.Report_Event("P002", "W",
                           "VARNOFTP is still running - " +
                               (action.empty() ? std::string("the new action") : std::string(action)) +
                               " was not started");
    return false;
}

int Bdikat_Peula_Kodemet(DesktopState& state, platform::DialogService&, const PollingHooks& hooks) {
    state.Wait_Previous_Action = engineMayStart(state, hooks) ? 0 : 1;
    return state.Wait_Previous_Action;
}

void Stop_Server_Polling(DesktopState&, const PollingHooks& hooks) {
    if (hooks.setPolling) hooks.setPolling(false);
    if (hooks.showClock) hooks.showClock(false);
}

void Start_Server_Polling(DesktopState& state, const PollingHooks& hooks) {
    if (hooks.setPolling) hooks.setPolling(true);
    if (state.SHITAT_SHIGUR == 2 && state.Chk_Shigur_Interval > 0 && hooks.showClock) hooks.showClock(false);
    state.Quiet_Send = 0;
}

void Timer_Check_Server_Timer(DesktopState& state, const PollingHooks& hooks) {
    // Nothing is added, brought forward or started over a window a person works in.
    if (hooks.personBusy && hooks.personBusy()) return;
    if (hooks.autFilesWaiting && hooks.autFilesWaiting()) {
        if (state.No_Gui_Mode != 1) {
            if (hooks.setPolling) hooks.setPolling(false);
            if (hooks.Add_Aut_Files) hooks.Add_Aut_Files();
            return;
        }
        // An automatic-intake file is named by a person, and nobody is here:
        // it is said once and waits, while the server checks go on.
        if (state.Aut_Files_Told == 0 && hooks.Report_Event)
            hooks.Report_Event("S130", "W",
                               "Automatic-intake files (*.AUT) wait in " + state.Tovarno +
                                   " - they are added when the program runs with its window");
        state.Aut_Files_Told = 1;
    } else {
        state.Aut_Files_Told = 0;
    }
    if (state.SHITAT_SHIGUR == 2 && state.Chk_Shigur_Interval > 0) {
        if (hooks.showClock) hooks.showClock(false);
        return;
    }
    state.Check_Server_Counter += kPollStepMinutes;
    if (state.Check_Server_Counter < static_cast<double>(state.Chk_Server_Interval)) return;

    state.Check_Server_Counter = 0;
    if (hooks.setPolling) hooks.setPolling(false);
    if (hooks.showClock) hooks.showClock(false);
    if (!engineBusy(state, 4, hooks)) {
        ++state.Server_Poll_Count;
        const bool sas70 = state.Server_Poll_Count == 3 && state.Sas70_Asked_Flag == 0 && state.Sas70_Exists_Flag == -1;
        if (hooks.Set_Sas70_Mode) hooks.Set_Sas70_Mode(sas70 ? "YES" : "NO");
        if (hooks.Get_Logs) hooks.Get_Logs();
    } else {
        if (hooks.setPolling) hooks.setPolling(true);
        if (hooks.showClock) hooks.showClock(true);
    }
}

void Timer_WakeUp_Timer(DesktopState& state, const PollingHooks& hooks) {
    if (state.SHITAT_SHIGUR == 2) return;
    if (hooks.pollingOn && hooks.pollingOn()) {
        state.WakeUp_Counter = 0;
        return;
    }
    if (++state.WakeUp_Counter < kWakeUpTicks) return;
    state.WakeUp_Counter = 0;
    trace(hooks, "1950", "Timer_WakeUp");
    if (state.Service_Mode == 0 && hooks.mainWindowActive && hooks.mainWindowActive()) return;
    if (!engineBusy(state, 4, hooks)) Start_Server_Polling(state, hooks);
}

void Hishuv_Ahuz_Hitkadmut(DesktopState& state, const PollingHooks& hooks) {
    const std::string dataDir = platform::mapWindowsPath(state.Varnodir);
    const auto progress = readProgressFile(platform::joinPath(platform::joinPath(dataDir, "FTP"), "VARNOFTP.PRG"));
    if (!progress || progress->fileName.empty() || !progress->size) return;
    long long local = 0;
    // The name comes from the engine's file: it never leads out of the folder.
    if (platform::isSafeOutsideName(progress->fileName)) {
        struct stat st {};
        const std::string file =
            platform::joinPath(platform::mapWindowsPath(state.Progress_Folder), progress->fileName);
        if (::stat(platform::diskPath(platform::Cp1255Path::fromText(file)).c_str(), &st) == 0 && S_ISREG(st.st_mode)) local = st.st_size;
    }
    state.Progress_Percent = progressPercent(local, *progress->size, state.Progress_Percent);
    if (hooks.showProgress) hooks.showProgress(progress->fileName, state.Progress_Percent);
}

void If_Active_Window(DesktopState& state, const PollingHooks& hooks) {
    state.Window_Active = 0;
    if (state.Service_Mode != 0) return;
    if (hooks.mainWindowActive && hooks.mainWindowActive()) state.Window_Active = -1;
}

}  // namespace varno::desktop
