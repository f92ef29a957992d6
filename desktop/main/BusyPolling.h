#pragma once
// Around the engine's busy flag VARNOFTP.FLG and the periodic server check:
// the question before a new run while an earlier one seems to run, the
// polling timer that counts minutes to the next server check, the wake-up
// timer that turns polling on again, the download progress read from the
// engine's progress file, and the word-after-key reader of answer records.
//
// The flag alone can lie: an engine that was killed leaves it behind. An
// engine holds an advisory lock on VARNOFTP.LCK in the data folder for its
// whole run, so a flag that no lock backs is stale: it is logged, removed
// and the desktop goes on.

#include <QDateTime>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/main/DesktopState.h"


namespace varno::platform {
class DialogService;
}

namespace varno::desktop {

// How long a flag without a lock is still taken as an engine on its way up,
// when this program started an engine that still lives.
inline constexpr int kStaleFlagGraceSeconds = 5;
// The flag's length from which an engine start takes it as present.
inline constexpr long kBusyFlagBytes = 10;
// How long a start waits for an ending engine to let go of its lock.
inline constexpr int kEngineEndingWaitMs = 10000;

// Opens the file for byte access (which leaves an empty file where none
// was) and gives its length; -1 when it cannot be opened at all.
long flagFileLength(const std::string& path);

// True while a program holds the run lock of the data folder (disk path).
bool engineRunLockHeld(const std::string& dataDir);

// Held by the program that starts an engine from the moment it has written
// the flag until the engine holds the run lock: another program (another
// user's desktop on the same data folder) then takes the flag for an engine
// on its way up, never for a leftover. Released when destroyed.
class StartHold {
public:
    explicit StartHold(const std::string& flagPath);
    ~StartHold() { release(); }
    StartHold(const StartHold&) = delete;
    StartHold& operator=(const StartHold&) = delete;
    void release();

private:
    int m_fd = -1;
};

// The watchdogs of engine runs count on the monotonic clock, so that a wall
// clock set back (the end of summer time) or forward is no time of waiting:
// the moment a run is started, and the seconds since such a moment.
double watchStart();
double watchSeconds(double start);

// True while the process still lives (0: none); one that has ended and
// is not yet reaped does not.
bool processAlive(long long pid);

enum class FlagState { Idle, Running, Ending, Stale };
// The engine of the data folder: Running when it holds its lock and the
// flag has `busyFrom` bytes or more; Ending when it holds its lock with the
// flag gone (shorter); Stale for a flag that no lock backs; Idle otherwise.
// A flag that a program starting its engine still holds (StartHold) counts
// as Running; so does the flag of `startedPid` when it is the engine this
// program started last and still follows by its start pipe (however slow its
// start), and a flag younger than the grace when `startedPid` still lives.
FlagState engineFlagState(const std::string& dataDir, long busyFrom, long long startedPid = 0);

// Logs a stale flag (event P005) and removes it.
void dropStaleFlag(const std::string& dataDir,
                   const std::function<void(std::string_view, std::string_view, std::string_view)>& reportEvent);

// The word after a key in an engine record (keys of two characters; a longer
// key gives the text from two characters after the key's start). "T:" times
// are zero-filled to eight characters when a blank follows them.
std::string Get_KeyWord(std::string_view key, std::string_view record);

// The engine's progress file VARNOFTP.PRG, read by its content: "F=<name>
// S=<size>" while a file is downloaded, or the percentage of the server
// check; trailing blanks and line ends do not matter.
struct ProgressFile {
    std::string fileName;            // empty when the file holds no "F="
    std::optional<long long> size;   // the size after "S="
    std::optional<int> percent;      // a leading number of the server check's form
};
std::optional<ProgressFile> readProgressFile(const std::string& path);

// local × 100 ÷ remote rounded to the nearest whole number, with local capped
// at remote; `previous` when local is 0 (or the remote size unknown).
int progressPercent(long long local, long long remote, int previous);

// What the window of the main form does for these routines.
struct PollingHooks {
    std::function<void(bool on)> setPolling;      // Timer_Check_Server: 10000 ms and enabled, or 0 and disabled
    std::function<bool()> pollingOn;              // its interval is above 0
    std::function<void(bool visible)> showClock;  // PNL_SHAON
    std::function<void()> hideRunPanels;          // PNL_MSG_IN, PNL_MSG_OUT and VsProgress
    std::function<void(const std::string& fileName, int percent)> showProgress;  // percent 0 hides the bar
    std::function<bool()> mainWindowActive;       // the system's active window is the main window
    std::function<bool()> autFilesWaiting;        // a "*.AUT" file in the main sending folder
    std::function<void()> Add_Aut_Files;
    // True while a person works in a window of the program: the tick leaves
    // its work to the first tick after.
    std::function<bool()> personBusy;
    std::function<void(const char* mode)> Set_Sas70_Mode;
    std::function<void()> Get_Logs;
    std::function<void(std::string_view step, std::string_view text)> Write_Log;
    std::function<void(std::string_view code, std::string_view severity, std::string_view text)> Report_Event;
    // Waits, with the event loop running, until done() or maxMs have passed;
    // done()'s last answer. Not set: done() is asked once.
    std::function<bool(const std::function<bool()>& done, int maxMs)> waitFor;
};

// The one rule before every engine start: a running engine refuses the start
// (event P002); an ending one is waited for up to kEngineEndingWaitMs, then
// refuses it the same way; a stale flag is logged and removed. True when the
// start may go on.
bool engineMayStart(DesktopState& state, const PollingHooks& hooks, std::string_view action = {});

// The test before a new engine run, by engineMayStart: sets and returns
// state.Wait_Previous_Action (1 = the caller must not start its run). No
// question is asked: a running engine's lock leaves nothing to choose.
int Bdikat_Peula_Kodemet(DesktopState& state, platform::DialogService& dialogs, const PollingHooks& hooks);

void Stop_Server_Polling(DesktopState& state, const PollingHooks& hooks);
void Start_Server_Polling(DesktopState& state, const PollingHooks& hooks);
// The polling tick (every 10 s while on) and the wake-up tick (every 30 s).
void Timer_Check_Server_Timer(DesktopState& state, const PollingHooks& hooks);
void Timer_WakeUp_Timer(DesktopState& state, const PollingHooks& hooks);
// The download progress from the engine's progress file.
void Hishuv_Ahuz_Hitkadmut(DesktopState& state, const PollingHooks& hooks);
// state.Window_Active: -1 when the main window is the active one (never in service mode).
void If_Active_Window(DesktopState& state, const PollingHooks& hooks);

}  // namespace varno::desktop
