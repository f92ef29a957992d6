#pragma once
// The engine's run frame: the start switches, the window modes, the one run
// of the script 100 ms after start, Cancel, the 30-second watchdog, the
// transfer time-out, and the end of the process with the script's exit code.
//
// However the run ends (normally, by Cancel, by the watchdog, by a signal),
// the end lines reach the history and the busy flag VARNOFTP.FLG beside the
// program is removed.

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/interpreter/EngineWindows.h"
#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/ScriptLoader.h"
#include "platform/DialogService.h"

namespace varno::interp {


// Bits of the switch sets.
enum SwitchBit { SwitchHide = 1, SwitchMin = 2, SwitchSaveHistory = 4 };

// 1 "/hide", 2 "/min", 3 "/savehistory", 0 anything else (whole word, any case).
int ParseSwitch(std::string_view word);
// The bits the program's main block reads: "/hide" and "/min" only, then
// "/hide" also when the option text holds "<hide>".
int ReadStartSwitches(const std::vector<std::string>& words, std::string_view optionText);
// The bits the engine window reads: all three switches.
int ReadRunSwitches(const std::vector<std::string>& words);
// "normalwindow" / "graphicwindow" / "hideapp" on script lines 2 to 21:
// returns the chosen mode (2 when none) and adds the hide bit to `runSwitches`.
int ReadWindowMode(const LineList& script, int& runSwitches);

// The option text fixed when the engine is built: it begins with "<hide>",
// so the engine's window is never shown at start.
std::string DeliveredOptionText();

struct RunOptions {
    std::string programPath;          // absolute, as the program was started
    std::vector<std::string> words;   // the command line after the program name
    LineList script;                  // the script to run
    std::string optionText = DeliveredOptionText();
    bool withWindow = true;           // the engine window, made when it is first shown, by the
                                      // program's window kit (none without a kit)
    std::string windowsError;         // why a program with a display has no windows
};

// Ends the process at once with `code`, as the engine always ends: no
// window is closed and nothing is taken down piece by piece (everything that
// must last is written by then). A sanitizer build first looks for leaks.
[[noreturn]] void EndProcessNow(int code);

// Work on the interpreter just before the script runs, once the history is
// open: the engine hands its procedure the bureau's secrets here.
using RunPreparation = std::function<void(Interpreter&, HistoryLog&)>;
void SetRunPreparation(RunPreparation prepare);

class ScriptVantrel : public QObject {
    Q_OBJECT
public:
    explicit ScriptVantrel(RunOptions options, QObject* parent = nullptr);
    ~ScriptVantrel() override;

    Interpreter& interpreter() { return m_interp; }
    HistoryLog& log() { return m_log; }
    // The engine window and the transfer box, once they have been shown;
    // a run that stays hidden never makes them.
    EngineWindow* window() { return m_window.get(); }
    TransferBox* transferBox() { return m_transferBox.get(); }

    int RunSwitches = 0;
    int StartSwitches = 0;
    int WindowMode = 2;
    bool HideForm = false;
    void SetWindowMode(int mode);
    void setWindowState(int state);

    int GetExitCode() const;

    // The run (fired once by the start timer).
    void StartaTimer();
    // Cancel: the Cancel button of either layout.
    void Button1Click();

    // The watchdog around disconnects and the error clean-up.
    void armWatchdog();
    void disarmWatchdog();
    void ResetWatchdog();

    // The transfer time-out.
    void StartTransferTimeout(int ms);
    void StopTransferTimeout();
    // Aborts the FTP component's current transfer or operation; set by the
    // FTP commands.
    std::function<void()> abortTransfer;
    std::function<bool()> ftpConnected;

    // Ends the process: end lines, busy flag, exit code.
    void finish(int exitCode, bool fromEventLoop);
    // The exit of a test that runs the frame in-process: when set, finish()
    // calls it instead of ending the process.
    std::function<void(int)> onExit;

    static constexpr int kWatchdogMs = 30000;

private:
    void tellReplacedLinks();
    void writeEndLines();
    void removeBusyFlag();
    // The window, made with everything the script has set on it so far.
    EngineWindow& ensureWindow();
    TransferBox& ensureTransferBox();
    void showBusy();

    // What the windows show, kept here while they are not made.
    std::array<std::optional<std::string>, 5> m_captions;  // by setCaption's `what` (1 kept as 0)
    std::string m_status;
    bool m_busyShown = true;
    bool m_busyRunning = false;
    std::optional<int> m_left, m_top;
    std::array<std::optional<std::string>, 5> m_transferLabels;

    RunOptions m_options;
    HistoryLog m_log;
    Interpreter m_interp;
    EngineWindowKit* m_kit = nullptr;  // null: no windows in this run
    std::unique_ptr<EngineWindow> m_window;
    std::unique_ptr<TransferBox> m_transferBox;  // goes before the window
    std::unique_ptr<platform::DialogService> m_quietDialogs;
    std::vector<std::string> m_journalErrors; // what the start's sweep of partial files refused
    std::string m_privateModes;  // what the start made private, for the history
    QTimer m_starta, m_halta, m_holdup, m_timeout;
    // A box no longer wanted goes a moment later, unless a transfer that
    // wants it starts meanwhile: a run that sends a file and its record
    // one after the other shows one box, not one a file.
    QTimer m_hideBox;
    void settleTransferBox();
    bool m_endLinesWritten = false;
    bool m_running = false;
    bool m_finished = false;
};

}  // namespace varno::interp
