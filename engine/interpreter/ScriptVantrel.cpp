/*
 * Hosts one script run and joins the interpreter to the windows, timers and dialogs around it. The
 * constructor fills the hooks and starts a short wait, after which StartaTimer runs the whole
 * script inside one timer event; a second wait then leads to finish. The watchdog and the cancel
 * button reach finish too, possibly while a command is still waiting, and only the first call
 * takes effect. Windows are made on demand, so what is set before they exist is held in members
 * and handed over when they are made.
 */
#include "engine/interpreter/ScriptVantrel.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>

#include "engine/ftp/SyncFtp.h"
#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/DateRoutines.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/PartialFiles.h"
#include "platform/PrivateModes.h"
#include "platform/PathTrust.h"
#include "platform/Paths.h"

#include "platform/Sanitizer.h"
#if VARNO_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

#ifndef VARNO_FILE_VERSION
// Used when the build defines no version; it appears in the start line of the history.
#define VARNO_FILE_VERSION "1.0.0.0"
#endif

namespace varno::interp {

namespace {
constexpr std::size_t kOptionTextLength = 200;
// A static inside the function exists from its first use, so a preparation can be set even while
// other globals are being initialised.
RunPreparation& runPreparation() {
    static RunPreparation prepare;
    return prepare;
}
constexpr std::string_view kBusyFlag = "VARNOFTP.FLG";
// The partial downloads of the running engine, so that the next start in
// this folder sweeps what a killed run left.
constexpr std::string_view kPartialJournal = "VARNOFTP.PARTS";
// How long a box no longer wanted stays for a transfer that may want it.
constexpr int kHideBoxMs = 300;
}  // namespace

// There is one slot: a later call replaces the earlier preparation, and an empty one turns it off.
// StartaTimer calls it after includes and marked parts are done and just before the script
// executes.
void SetRunPreparation(RunPreparation prepare) { runPreparation() = std::move(prepare); }

// _exit runs no destructors or exit handlers, so the C streams are flushed by hand first. Anything
// else that must reach the disk has to be written before this call.
void EndProcessNow(int code) {
    std::fflush(nullptr);
#if VARNO_ADDRESS_SANITIZER
    // The leak check normally runs at a regular exit, which _exit bypasses.
    __lsan_do_leak_check();
#endif
    ::_exit(code);
}

// The whole word must match, letter case aside: "/HIDE" gives 1, while "/hidden" gives 0 like any
// ordinary parameter.
int ParseSwitch(std::string_view word) {
    const std::string w = LowerAscii(word);
    if (w == "/hide") return 1;
    if (w == "/min") return 2;
    if (w == "/savehistory") return 3;
    return 0;
}

// Settles only whether and how the window first appears, so /savehistory is passed over here. The
// option text can add hiding but not take it away, and its "<hide>" is matched in lower case only.
int ReadStartSwitches(const std::vector<std::string>& words, std::string_view optionText) {
    int bits = 0;
    for (const std::string& w : words) {
        const int code = ParseSwitch(w);
        if (code == 1) bits |= SwitchHide;
        if (code == 2) bits |= SwitchMin;
    }
    if (!(bits & SwitchHide) && optionText.find("<hide>") != std::string_view::npos) bits |= SwitchHide;
    return bits;
}

int ReadRunSwitches(const std::vector<std::string>& words) {
    int bits = 0;
    for (const std::string& w : words) {
        switch (ParseSwitch(w)) {
        case 1: bits |= SwitchHide; break;
        case 2: bits |= SwitchMin; break;
        case 3: bits |= SwitchSaveHistory; break;
        default: break;
        }
    }
    return bits;
}

// Looks at indexes 1 to 20 of the script as delivered, before any include is expanded. A line must
// consist of the word alone, since blanks are not trimmed. The first window word wins; 2 means
// none was found, which the constructor turns into 0. HIDEAPP only adds its bit to the switches
// already there.
int ReadWindowMode(const LineList& script, int& runSwitches) {
    int mode = 2;
    for (std::size_t i = 1; i <= 20 && i < script.size(); ++i) {
        const std::string line = LowerAscii(script[i]);
        if (line == "normalwindow" && mode == 2) mode = 0;
        if (line == "graphicwindow" && mode == 2) mode = 1;
        if (line == "hideapp") runSwitches |= SwitchHide;
    }
    return mode;
}

// The folders a run works in: its program's and those its words name.
static std::vector<std::string> RunFolders(const RunOptions& options) {
    // The program's folder comes first; a word counts only if it starts with '/' and is an
    // existing folder, which keeps switches and plain parameters out.
    std::vector<std::string> folders{platform::extractFileDir(options.programPath)};
    for (const std::string& word : options.words)
        if (word.starts_with('/') && platform::dirExists(word)) folders.push_back(word);
    return folders;
}

// Six characters of text and 194 blanks; ReadStartSwitches finds the hide mark in it.
std::string DeliveredOptionText() {
    std::string text = "<hide>";
    text.resize(kOptionTextLength, ' ');
    return text;
}

ScriptVantrel::ScriptVantrel(RunOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_interp(m_log) {
    StartSwitches = ReadStartSwitches(m_options.words, m_options.optionText);
    if (m_options.withWindow) m_kit = engineWindowKit();
    // From here on withWindow is true exactly when there is a window kit, so code that checks the
    // one may use the other.
    m_options.withWindow = m_kit != nullptr;
    // The log gets its file name only in StartaTimer, so problems found here are kept in members
    // and written there.
    m_journalErrors = platform::usePartialJournal(
        platform::joinPath(platform::extractFileDir(m_options.programPath), kPartialJournal), RunFolders(m_options));
    // After the sweep: a journal others could write was not trusted.
    m_privateModes = platform::privateModesReport(
        platform::makeOwnModesPrivate(platform::extractFileDir(m_options.programPath)));

    // Nobody can answer a box without a display: its text goes to the
    // history and it takes its default answer.
    if (!platform::canShowDialogs()) {
        m_quietDialogs = std::make_unique<platform::QuietDialogService>(
            [this](std::string_view text) { m_log.LogMessage(LogError, text); });
        // Replaces the dialog service for the whole process, which is why the destructor must take
        // it back.
        platform::setDialogs(m_quietDialogs.get());
    }

    int windowSwitches = 0;
    const int mode = ReadWindowMode(m_options.script, windowSwitches);
    SetWindowMode(mode == 2 ? 0 : mode);
    RunSwitches = ReadRunSwitches(m_options.words) | windowSwitches;
    // Remembered separately from the switch, because the script can change HideForm while it runs.
    if (RunSwitches & SwitchHide) HideForm = true;

    m_interp.setWords({m_options.programPath, m_options.words});
    m_interp.setIncludeContext({platform::extractFileDir(m_options.programPath), {}, 0});
    EngineHooks hooks;
    // Handling events inside a command lets the timers and the cancel button act in the middle of
    // a script, so finish can be entered while ExecuteScript is still on the stack.
    hooks.pumpMessages = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    hooks.setWindowMode = [this](int m) { SetWindowMode(m); };
    hooks.showStatus = [this](std::string_view text) {
        m_status = text;
        if (m_window) m_window->showStatus(text);
    };
    hooks.startBusy = [this] {
        m_busyRunning = true;
        showBusy();
    };
    hooks.toggleBusy = [this] {
        // Showing and running are switched together here, whereas startBusy sets only the running
        // half.
        m_busyShown = !m_busyShown;
        m_busyRunning = m_busyShown;
        showBusy();
    };
    hooks.windowState = [this](int state) { setWindowState(state); };
    hooks.createInfoWindow = [this](bool shown) -> std::unique_ptr<InfoWindow> {
        // Without a kit the script still gets an object to write to, so its commands need no case
        // of their own.
        if (!m_kit) return std::make_unique<TextOnlyWindow>();
        // An engine window not yet made is not on the screen to stay above.
        return m_kit->makeInfoWindow(m_window.get(), shown);
    };
    hooks.beep = [this](int) {
        if (m_kit) m_kit->beep();
    };
    hooks.setCaption = [this](int what, std::string_view text) {
        if (what == 2) {
            QCoreApplication::setApplicationName(platform::fromCp1255(text));
            return;
        }
        if (what < 0 || what >= static_cast<int>(m_captions.size())) return;
        // 0 and 1 share one slot, so the later text wins and is handed to a new window as caption
        // 0.
        m_captions[static_cast<std::size_t>(what == 1 ? 0 : what)] = std::string(text);
        if (m_window) m_window->setCaption(what, text);
    };
    hooks.moveWindow = [this](bool top, int pixels) {
        if (m_window) {
            // Only one edge is given, so the other is read back from the window to keep it where
            // it is.
            m_window->moveWindow(top ? m_window->windowLeft() : pixels, top ? pixels : m_window->windowTop());
            return;
        }
        (top ? m_top : m_left) = pixels;
    };
    hooks.armWatchdog = [this] {
        ResetWatchdog();
        armWatchdog();
    };
    hooks.disarmWatchdog = [this] { disarmWatchdog(); };
    hooks.startTransferTimeout = [this](int ms) { StartTransferTimeout(ms); };
    hooks.stopTransferTimeout = [this] { StopTransferTimeout(); };
    hooks.transferTimeoutActive = [this] { return m_timeout.isActive(); };
    if (m_options.withWindow) {
        // The transfer box is made the first time it is shown.
        hooks.transferBoxVisible = [this] {
            // A box waiting to be hidden already counts as gone, although it is still on the
            // screen.
            return m_transferBox && m_transferBox->boxShown() && !m_hideBox.isActive();
        };
        hooks.showTransferBox = [this](bool shown) {
            if (shown) {
                // Stopping the pending hide keeps the box up when the next transfer begins within
                // 300 ms; it is shown anew only if it is really gone.
                m_hideBox.stop();
                if (!m_transferBox || !m_transferBox->boxShown()) ensureTransferBox().showBox();
            } else if (m_transferBox && m_transferBox->boxShown()) {
                m_hideBox.start();
            }
        };
        hooks.setTransferLabel = [this](int label, std::string_view text) {
            if (label < 0 || label >= static_cast<int>(m_transferLabels.size())) return;
            // Before the box exists the text is kept for ensureTransferBox, the last one for each
            // label.
            if (m_transferBox) m_transferBox->setLabel(label, text);
            else m_transferLabels[static_cast<std::size_t>(label)] = std::string(text);
        };
        hooks.repaintWindows = [this] {
            if (m_window) m_window->repaintWindow();
            if (m_transferBox && m_transferBox->boxShown()) m_transferBox->repaintBox();
        };
    }
    // Left unset without a kit or a display; the remote pick commands test their hooks and log a
    // cancelled pick instead.
    if (m_kit && platform::canShowDialogs()) {
        hooks.editText = [this](const std::string& text, const std::string& file) {
            return m_kit->editText(m_window.get(), text, file);
        };
        hooks.pickFolder = [this](const std::string& title) { return m_kit->pickFolder(m_window.get(), title); };
        hooks.pickFiles = [this](const std::string& title, const std::string& filter, const std::string& folder) {
            return m_kit->pickFiles(m_window.get(), title, filter, folder);
        };
        hooks.pickRemoteFolder = [this](ftp::TKRNMFTP& connection, const std::string& title) {
            return m_kit->pickRemoteFolder(connection, title, m_window.get());
        };
        hooks.pickRemoteFiles = [this](ftp::TKRNMFTP& connection, const std::string& title) {
            return m_kit->pickRemoteFiles(connection, title, m_window.get());
        };
    }
    // The hooks are moved into the interpreter, so anything assigned to `hooks` after this line
    // would be lost.
    m_interp.setHooks(std::move(hooks));
    ftpConnected = [this] { return m_interp.FtpConnected(); };
    abortTransfer = [this] { m_interp.ftpConnection().Abort(); };

    // The start and end waits are kept to the millisecond: a coarse timer
    // may fire up to 5% early or late.
    m_starta.setTimerType(Qt::PreciseTimer);
    m_halta.setTimerType(Qt::PreciseTimer);
    m_starta.setSingleShot(true);
    // The script starts from the event loop, not inside the constructor.
    m_starta.setInterval(100);
    connect(&m_starta, &QTimer::timeout, this, &ScriptVantrel::StartaTimer);
    m_halta.setInterval(1000);
    // The timer's second and the sleep's second add up to about two seconds between the end of the
    // script and the exit. The timer repeats, so it is stopped first.
    connect(&m_halta, &QTimer::timeout, this, [this] {
        m_halta.stop();
        platform::clock().sleepMs(1000);
        finish(GetExitCode(), true);
    });
    m_holdup.setInterval(kWatchdogMs);
    connect(&m_holdup, &QTimer::timeout, this, [this] {
        m_log.LogMessage(LogError, "   ---> Error: No answer for 30 seconds; the engine ends.");
        // false, because the watchdog fires while a command is waiting: leaving the event loop
        // would not get past that command.
        finish(GetExitCode(), false);
    });
    m_hideBox.setSingleShot(true);
    m_hideBox.setInterval(kHideBoxMs);
    connect(&m_hideBox, &QTimer::timeout, this, [this] {
        if (m_transferBox) m_transferBox->hideBox();
    });
    m_timeout.setInterval(60000);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        StopTransferTimeout();
        // Cleared before the abort, so the waiting command already finds the failure when the
        // transfer breaks off.
        m_interp.SuccessFlag = 0;
        if (abortTransfer) abortTransfer();
    });

    if (m_options.withWindow && !(StartSwitches & SwitchHide)) ensureWindow().showWindow();
    m_starta.start();
    // The start wait is idle time: the fonts a window will need are read in it.
    if (m_options.withWindow && m_kit)
        QTimer::singleShot(0, this, [this] {
            // Once the script is running this would only delay it, so it is left out.
            if (!m_running) m_kit->prepareFonts();
        });
}

ScriptVantrel::~ScriptVantrel() {
    // The service is owned by this object; leaving it installed would leave a pointer to a
    // destroyed one.
    if (m_quietDialogs) platform::setDialogs(nullptr);
}

// HideForm is updated even when there is no window, since the end of the run reads it; the rest
// needs a window on the screen.
void ScriptVantrel::setWindowState(int state) {
    // 0 minimise, 1 restore, 2 hide from the task bar, 3 show again.
    if (state == 2) HideForm = true;
    if (state == 3) HideForm = false;
    if (!m_window || !m_window->windowShown()) return;
    if (state == 0 || state == 2) m_window->minimizeWindow();
    if (state == 1 || state == 3) m_window->restoreWindow();
}

// Without a window only the mode is noted, and ensureWindow applies it later.
void ScriptVantrel::SetWindowMode(int mode) {
    if (mode == WindowMode) return;
    WindowMode = mode;
    if (!m_window) return;
    m_window->setLayoutMode(mode);
    showBusy();
}

// Needs a kit, so callers check withWindow first. Layout, captions, status, busy state and
// position set so far are handed to the new window before it is returned.
EngineWindow& ScriptVantrel::ensureWindow() {
    if (m_window) return *m_window;
    m_window = m_kit->makeWindow(*this);
    // A new window is taken to start in mode 0, so only mode 1 has to be passed on.
    if (WindowMode == 1) m_window->setLayoutMode(1);
    for (std::size_t what = 0; what < m_captions.size(); ++what)
        if (m_captions[what]) m_window->setCaption(static_cast<int>(what), *m_captions[what]);
    if (!m_status.empty()) m_window->showStatus(m_status);
    showBusy();
    // As moving the window would have left it: an edge never given is at 0.
    if (m_left || m_top) m_window->moveWindow(m_left.value_or(0), m_top.value_or(0));
    return *m_window;
}

TransferBox& ScriptVantrel::ensureTransferBox() {
    if (m_transferBox) return *m_transferBox;
    m_transferBox = m_kit->makeTransferBox();
    for (std::size_t label = 0; label < m_transferLabels.size(); ++label)
        if (m_transferLabels[label]) m_transferBox->setLabel(static_cast<int>(label), *m_transferLabels[label]);
    return *m_transferBox;
}

void ScriptVantrel::showBusy() {
    if (m_window) m_window->setBusy(m_busyShown, m_busyRunning);
}

// An ExitCode variable that is empty or not a whole number gives 0.
int ScriptVantrel::GetExitCode() const {
    const std::string text(trimControlsView(m_interp.vars().GetVariable("ExitCode")));
    if (text.empty()) return 0;
    return ftp::ParseWholeNumber(text).value_or(0);
}

// Runs the script from beginning to end before returning. The steps up to the first log line are
// in a fixed order: the previous history must be moved away before the log is given that name.
void ScriptVantrel::StartaTimer() {
    m_starta.stop();
    m_running = true;
    m_interp.StopRequested = false;
    m_log.HistoryOff = false;

    const std::string history = platform::changeFileExt(m_options.programPath, ".History.txt");
    const std::string old = platform::changeFileExt(m_options.programPath, ".History.old");
    // One older history is kept: the old one is deleted to free its name, then the last run's file
    // takes it.
    if (platform::pathExists(old)) platform::removeFile(old);
    if (platform::pathExists(history)) platform::renameFile(history, old);
    m_log.setFileName(history);
    m_log.clearWindow();

    m_log.LogMessage(LogExecution, "**** " + DateTimeToText(platform::clock().now()) + ": Start script program " +
                                       platform::extractFileName(m_options.programPath) + " ** (V:" +
                                       std::string(trimControlsView(VARNO_FILE_VERSION)) + ") **");
    m_log.LogMessage(LogError, "");
    for (const std::string& error : m_journalErrors) m_log.LogMessage(LogError, "   ---> Error: " + error);
    if (!m_privateModes.empty()) m_log.LogMessage(LogError, "   ---> Warning: " + m_privateModes);
    tellReplacedLinks();
    if (!m_options.windowsError.empty())
        m_log.LogMessage(LogError, "   ---> Error: no windows can be shown (" + m_options.windowsError +
                                       "); every box goes to this history");

    try {
        // Works on a copy, so the delivered script in the options stays unexpanded.
        LineList script = m_options.script;
        IncludeContext ctx{platform::extractFileDir(m_options.programPath),
                           m_interp.params().empty() ? std::string() : m_interp.params().front(), 0};
        // Includes come first so that marked parts in included files are deciphered too.
        ExpandIncludes(script, ctx);
        std::vector<std::string> secrets;
        DecipherMarkedLines(script, 0, MarkedPartKey(), &secrets);
        // The log is told of the deciphered texts before any script line runs and could write one
        // of them.
        for (const std::string& s : secrets) m_log.addSecret(s);
        if (runPreparation()) runPreparation()(m_interp, m_log);
        m_interp.ExecuteScript(script);
    } catch (const std::exception& e) {
        // Quit may wait on a server that no longer answers, so the watchdog covers it. Its own
        // failure is dropped because the error that ended the script is already logged.
        armWatchdog();
        m_log.LogMessage(LogError, std::string("Error: ") + e.what());
        try {
            if (m_interp.FtpConnected()) m_interp.ftpConnection().Quit();
        } catch (const std::exception&) {
        }
        disarmWatchdog();
    } catch (...) {
        // Nothing the script does may end the engine without its end lines.
        m_log.LogMessage(LogError, "Error: unexpected failure");
    }

    writeEndLines();
    // True when the script hid the window itself and no hide switch was given: the window comes
    // back for the end wait.
    if (!(RunSwitches & SwitchHide) && HideForm) {
        HideForm = false;
        if (m_options.withWindow) ensureWindow().showWindow();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Cleared before the end wait, so a cancel from now on leaves through the event loop.
    m_running = false;
    m_halta.start();
}

// Carries out a pending hide at once; a box with no hide pending is left as it is.
void ScriptVantrel::settleTransferBox() {
    if (!m_hideBox.isActive()) return;
    m_hideBox.stop();
    if (m_transferBox) m_transferBox->hideBox();
}

void ScriptVantrel::writeEndLines() {
    // Both StartaTimer and finish come here, and the history must get its end lines once.
    if (m_endLinesWritten) return;
    m_endLinesWritten = true;
    if (m_log.fileName().empty()) return;  // the run never started: nothing to end
    m_log.LogMessage(LogError, "");
    m_log.LogMessage(LogExecution, "**** " + DateTimeToText(platform::clock().now()) + ": End script EXE " +
                                       platform::extractFileName(m_options.programPath) + " ****");
    m_log.LogMessage(LogExecution, "");
    // The process may end without taking anything down: the history is whole now.
    m_log.flush();
}

// Looks in the program's folder without regard to letter case; a missing flag is no error.
void ScriptVantrel::removeBusyFlag() {
    const std::string dir = platform::extractFileDir(m_options.programPath);
    if (auto flag = platform::findNoCase(dir, std::string(kBusyFlag))) platform::removeFile(*flag);
}

// With CONFIRMCANCEL set to true the person is asked first, and any answer but Yes changes
// nothing. Otherwise the stop is requested, a transfer on an open connection is aborted, and
// finish ends the run.
void ScriptVantrel::Button1Click() {
    if (LowerAscii(m_interp.vars().GetVariable("CONFIRMCANCEL")) == "true") {
        const auto answer = platform::dialogs().message("Script Vantrel", "Do you really want to cancel the execution ?",
                                                        platform::DialogIcon::Question, platform::DialogButtons::YesNo,
                                                        platform::DialogAnswer::No);
        if (answer != platform::DialogAnswer::Yes) return;
    }
    m_interp.StopRequested = true;
    if (ftpConnected && ftpConnected()) {
        if (abortTransfer) abortTransfer();
    } else {
        m_halta.start();
    }
    m_interp.cancelMail();
    // While a script runs, this click is handled inside one of its commands, so the process is
    // ended directly; after the script, leaving the event loop is enough.
    finish(GetExitCode(), !m_running);
}

// Starting a timer that already runs begins its countdown again.
void ScriptVantrel::armWatchdog() { m_holdup.start(kWatchdogMs); }
void ScriptVantrel::disarmWatchdog() { m_holdup.stop(); }

// The long interval keeps the watchdog from firing while waiting events are handled; the normal
// one then starts a full countdown. A watchdog that is not armed stays off, since setInterval
// starts nothing.
void ScriptVantrel::ResetWatchdog() {
    // Changing the interval restarts the countdown.
    m_holdup.setInterval(100000);
    QCoreApplication::processEvents();
    m_holdup.setInterval(kWatchdogMs);
}

// SuccessFlag is set to 1 here so that the 0 written when the time runs out can be told apart
// afterwards.
void ScriptVantrel::StartTransferTimeout(int ms) {
    m_timeout.setInterval(ms);
    m_interp.SuccessFlag = 1;
    m_timeout.start();
}

void ScriptVantrel::StopTransferTimeout() { m_timeout.stop(); }

// Called at the start and again in finish, so links replaced during the run are reported as well.
void ScriptVantrel::tellReplacedLinks() {
    // Lines are appended to a log only through a file of its own: a link at
    // its name was taken away, and what it led to left alone.
    m_log.flush();
    for (const std::string& link : platform::takeReplacedLinks())
        m_log.LogMessage(LogError, "   ---> Warning: " + platform::utf8ToCp1255(link) +
                                       " was a link - it was replaced by a file of its own; nothing was written "
                                       "where it led");
}

// Only the first caller gets through, and all timers but the box's are stopped before the
// clean-up, so none of them can start another end meanwhile.
void ScriptVantrel::finish(int exitCode, bool fromEventLoop) {
    if (m_finished) return;
    m_finished = true;
    m_starta.stop();
    m_halta.stop();
    m_holdup.stop();
    m_timeout.stop();
    // Comes before the end lines so that these stay the last entry of the history.
    tellReplacedLinks();
    writeEndLines();
    // A box still waiting to be hidden is hidden now, because its timer may never fire again.
    settleTransferBox();
    if (m_transferBox) m_transferBox->keepPlace();
    platform::removePartialFiles();
    removeBusyFlag();
    // Linux keeps only the low eight bits of an exit code.
    const int code = exitCode & 0xFF;
    // A handler takes over the ending entirely and gets the shortened code: 256 arrives as 0 and
    // -1 as 255.
    if (onExit) {
        onExit(code);
        return;
    }
    if (fromEventLoop) {
        QCoreApplication::exit(code);
        return;
    }
    // From inside a command's wait: the process ends here, as the engine
    // always did, without returning to the interrupted command.
    EndProcessNow(code);
}

}  // namespace varno::interp
