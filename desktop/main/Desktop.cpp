/*
 * Runs one desktop from its command line to its end. Form_Load takes the start-up steps in a fixed
 * order, each filling `state` for the next (keys, roles, settings, lists), and leaves the rest to
 * a timer. Timer ticks and menu commands run inside guarded or guardedForPerson, which note on
 * whose behalf the work runs and turn an exception into a report and the end. endProgram ends by
 * throwing ProgramEnded, which unwinds to the nearest guard, so nothing after a call to it runs.
 * Boxes go through ui(), which decides anew at each call between real dialogs and the log.
 */
#include "desktop/main/Desktop.h"

#include <optional>

#include "common/BureauFile.h"
#include "desktop/main/BureauAccounts.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/EngineRun.h"
#include "desktop/main/EventReports.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/MainCommands.h"
#include "desktop/main/QuietWindow.h"
#include "desktop/main/ServiceLogin.h"
#include "desktop/main/SettingsFile.h"
#include "desktop/main/SettingsText.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/FileOps.h"
#include "platform/IniFile.h"
#include "platform/PartialFiles.h"
#include "platform/Paths.h"
#include "platform/PathTrust.h"
#include "platform/PathTypes.h"
#include "platform/Process.h"
#include "platform/TextFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace varno::desktop {
namespace {

// Set by requestProgramStop, possibly from a signal handler.
std::atomic<int> g_stopAsked{0};
// A signal handler may touch an atomic when it is lock free; where that does not hold, the build
// stops here and not in a handler that blocks on a lock.
static_assert(std::atomic<int>::is_always_lock_free);

using platform::utf8ToCp1255;

// A missing file, or one whose size cannot be read, gives -1, while an empty one gives 0. Callers
// build on that: "< 0" means make the file, "<= 4" takes in both missing and too short. The
// error_code form keeps it from throwing.
long long sizeOf(const platform::Cp1255Path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(platform::toDisk(path).fs(), ec);
    return ec ? -1 : static_cast<long long>(size);
}

// Missing parents are made too, and a folder that is there already is no error. A failure is
// dropped, so a caller cannot take the folder's presence for granted afterwards.
void makeFolderIgnoringErrors(const platform::Cp1255Path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(platform::toDisk(folder).fs(), ec);
}

// The separator a folder text uses ("\" unless it only holds "/").
char separatorOf(std::string_view folder) {
    // "/srv/data/" gives '/', while "C:\GUI/X" and a text with no separator at all both give '\'.
    return folder.find('\\') == std::string_view::npos && folder.find('/') != std::string_view::npos ? '/' : '\\';
}

// Either separator counts. The test for empty comes first because back() on an empty view is
// undefined.
bool endsWithSeparator(std::string_view folder) {
    return !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
}

// "Error 70", "Error-5": a leading blank when not negative, as the run-time writes numbers.
std::string numberWithSign(long n) { return n < 0 ? std::to_string(n) : " " + std::to_string(n); }

// Empty for a file that is not there, which aboutDateText takes as the sign to try its next file.
// `format` is a Qt date pattern.
std::string fileDate(const platform::Cp1255Path& path, const char* format) {
    const QFileInfo info(platform::toDisk(path).qt());
    if (!info.exists())
        return {};
    return info.lastModified().toString(QString::fromLatin1(format)).toStdString();
}

// The bureau's value of a setting of the secrets file, else its default.
std::string bureauSetting(const std::string& folder, const char* key, const char* defaultValue) {
    const common::BureauFile file = common::readBureauFile(folder);
    // The default serves twice: here when there is no bureau file, and below as the reader's
    // answer for a key the file does not hold.
    if (!file.found)
        return defaultValue;
    return platform::IniFile(file.path).readString(common::kBureauSection, key, defaultValue);
}

} // namespace

// A single store, because a signal handler may not allocate, lock or log. Relaxed order is enough:
// no other data is handed over with the flag, and the code that polls stopRequested acts on it
// later, outside the handler.
void requestProgramStop() noexcept { g_stopAsked.store(1, std::memory_order_relaxed); }

// Three sources count as a stop: stopBySystem on this object, the unload of the form
// (Stop_Requested is -1 from its first step), and the process-wide flag of requestProgramStop.
// Long work has to poll this, since nothing interrupts it.
bool Desktop::stopRequested() const {
    return m_stopRequested || state.Stop_Requested != 0 || g_stopAsked.load(std::memory_order_relaxed) != 0;
}

// What a window does when it does not override these: the calls that draw do nothing, and the
// questions get the answer that fits a program nobody looks at. A new window can therefore
// override just the part it supports.
DesktopWindow::~DesktopWindow() = default;
void DesktopWindow::setControlToolTip(std::string_view, const std::string&) {}
void DesktopWindow::setListFont(float) {}
void DesktopWindow::attachList(ListId, Grid&, const GridFitRule&) {}
void DesktopWindow::fitListColumns(ListId, const Grid&, const GridFitRule&) {}
// Cancelled and not a success, so that a caller does not take the list as printed.
DesktopWindow::PrintEnd DesktopWindow::printList(ListId, const Grid&, const std::string&) {
    return PrintEnd::Cancelled;
}
void DesktopWindow::bringForward() {}
// With false, runCommand does not count its command as a person's, and NOGUI mode keeps its boxes
// in the log.
bool DesktopWindow::shownToPerson() const { return false; }
bool DesktopWindow::programActive() const { return false; }
void DesktopWindow::showAbout() {}
// True, so that the queue of tells is not held back for ever by a window that has no dialogs to
// close.
bool DesktopWindow::personFree() const { return true; }
std::string DesktopWindow::controlToolTip(std::string_view) const { return {}; }

// Connects the desktop's parts to each other before the command line is known. What depends on
// mode, window or dialogs is therefore handed over as a callable that asks at the moment of use,
// not as a value. Three timers get their tick here (Timer_Load, Timer_Get_Users,
// Timer_Check_Shigur); the others get their parent alone.
Desktop::Desktop(QObject* parent) : QObject(parent), m_events(std::make_unique<EventReports>(*this)) {
    // One program, one desktop: a stop asked of an earlier one is not this one's.
    g_stopAsked.store(0, std::memory_order_relaxed);
    // A box that is not shown still leaves its text behind, through logQuietMessage, on the error
    // stream and in the trace.
    m_quiet = std::make_unique<platform::QuietDialogService>(
        [this](std::string_view text) { logQuietMessage("Message not shown: " + std::string(text)); });
    // The timers are members and are destroyed before the QObject base, so a parent brings no
    // second delete. As children they follow the desktop if it is moved to another thread.
    for (QTimer* t : {&Timer_Load, &Timer_Get_Users, &Timer_Check_Server, &Timer_GetLogs, &Timer_GetFiles,
                      &Timer_Send_Files, &Timer_GetTochna, &Timer_Msg_log, &Timer_send_Version_Log,
                      &Timer_Check_Shigur})
        t->setParent(this);
    connect(&Timer_Load, &QTimer::timeout, this, [this] {
        guarded([this] {
            // Stopped before the work, so that the continuation runs once per start even when it
            // opens a dialog whose event loop would deliver the next tick.
            Timer_Load.stop();
            if (hooks.Timer_Load_Timer)
                hooks.Timer_Load_Timer();
            else
                Write_Log("9001", "Timer_Load_Timer: the start-up continuation is not built in");
        });
    });
    connect(&Timer_Get_Users, &QTimer::timeout, this, [this] { guarded([this] { Timer_Get_Users_Timer(); }); });
    connect(&Timer_Check_Shigur, &QTimer::timeout, this, [this] {
        guarded([this] {
            if (hooks.Timer_Check_Shigur_Timer)
                hooks.Timer_Check_Shigur_Timer();
            else
                Write_Log("9002", "Timer_Check_Shigur_Timer: automatic sending is not built in");
        });
    });
    hooks.openDocument = [this](const std::string& path) { openOrTell(path); };
    m_tells = std::make_unique<TellQueue>();
    // Asked each time: Form_Load sets the modes after this constructor has run, and a stop can
    // come at any moment.
    m_tells->quiet = [this] { return unattended(); };
    // Told from the event loop, never inside the logic's call: the drain
    // waits while a dialog of the person is open, and the window drains
    // again once it has closed.
    m_tells->wake = [this] {
        // With `this` as context object, Qt drops the pending call when the desktop is destroyed
        // first. The guard is needed because an exception must not pass through the event loop.
        QTimer::singleShot(0, this, [this] { guarded([this] { m_tells->drain(); }); });
    };
    // window() is looked up at each call, since setWindow can put another window in place after
    // construction.
    m_tells->personFree = [this] { return window().personFree(); };
    m_tells->showBox = [this](const Tell& item) -> std::optional<platform::DialogAnswer> {
        // A yes-or-no box has no Ok among its answers, so the fallback must be one of its own two;
        // No is taken.
        const auto fallback = item.buttons == platform::DialogButtons::YesNo ? platform::DialogAnswer::No
                                                                              : platform::DialogAnswer::Ok;
        return ui().message(item.title, item.text, item.icon, item.buttons, fallback);
    };
    m_tells->log = [this](std::string_view line) { logQuietMessage(line); };
    hooks.startMailProgram = [](const std::string& program, const std::string& request) {
        platform::ProcessOptions options;
        options.minimized = true;
        options.noFocus = true;
        // Tells that the mail program came up, not that the mail was sent: a detached program is
        // not followed to its end.
        return platform::startDetached(program, {request}, options).started;
    };
}

// Closing a descriptor drops the flock on it, so the next start can take the lock at once. The
// lock files themselves stay in their folders.
Desktop::~Desktop() {
    if (m_instanceLock >= 0)
        ::close(m_instanceLock);
    if (m_journalLock >= 0) {
        // The callback was registered under the journal lock, so it is taken off under the same
        // condition, before the lock goes. A failure that comes later no longer reaches for this
        // desktop.
        platform::onPartialJournalFailure(nullptr);
        ::close(m_journalLock);
    }
}

// Takes the lock "<name>.LCK", then hands over the journal and clears working copies that an
// earlier run left behind. It reads the folders from `state`, so those must be settled before the
// call. Without a data folder or without the lock it does nothing more.
void Desktop::startWorkingCopyJournal(const std::string& name) {
    const DesktopState& s = state;
    const std::string data = diskFolder(s.Varnodir);
    if (data.empty())
        return;
    // A lock from an earlier call is kept. Opening the file again would give a second descriptor,
    // and flock sets two open descriptions of one file against each other even within one process.
    if (m_journalLock < 0) {
        const std::string lockPath = platform::diskPath(platform::Cp1255Path::fromText(platform::joinPath(data, name + ".LCK"))).bytes();
        m_journalLock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Whoever holds this lock may still be writing working copies. Returning below before the
        // sweep keeps this desktop from removing files that are in use.
        if (m_journalLock >= 0 && ::flock(m_journalLock, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_journalLock);
            // Back to -1, so that a later call tries again and the destructor does not close a
            // number that may by then belong to another file.
            m_journalLock = -1;
        }
        if (m_journalLock < 0)
            return;
    }
    // A journal that cannot be written (a full disk, a folder made read-only)
    // is an event, written on the desktop's own thread whoever wrote it.
    QPointer<Desktop> self(this);
    // The callback outlives any one call, so it holds a QPointer and not `this`: after the
    // desktop's destruction the pointer reads as null and the failure is passed over.
    platform::onPartialJournalFailure([self](const std::string& why) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, why] {
                // Tested again because the desktop may have gone between the failure and the
                // moment the queued call runs.
                if (self)
                    self->Report_Event("F013", "W", why);
            },
            Qt::QueuedConnection);
    });
    // The folders handed over with the journal. Settings left empty are skipped, since an empty
    // text names no folder.
    std::vector<std::string> own{data};
    for (const std::string* folder : {&s.Tovarno, &s.Tovarno2, &s.Tovarno3, &s.Move_From_Dir, &s.Zandlor_Folder})
        if (!folder->empty())
            own.push_back(diskFolder(*folder));
    const std::string journal = platform::joinPath(data, name);
    // A working copy may be made in a folder the person chose: its line is
    // swept too, when nobody writes the file.
    for (const std::string& error : platform::usePartialJournal(journal, own, true))
        Write_Log("9005", error);
    // What no journal named (one that could not be written): by its name, in
    // every folder the desktop makes working copies in.
    std::vector<std::string> swept = own;
    // The sweep by name looks wider than the journal: the FTP subfolder and the three incoming
    // folders are added to `swept` alone and are not part of `own`.
    swept.push_back(platform::joinPath(data, "FTP"));
    for (const std::string* folder : {&s.FromVarno, &s.FromVarnoTst, &s.FromVarnoSas})
        if (!folder->empty())
            swept.push_back(diskFolder(*folder));
    // A sweep that found nothing leaves no line in the log.
    if (const int removed = platform::sweepPartialFiles(swept); removed > 0)
        Write_Log("9005", std::to_string(removed) + " partial files a stopped run left were removed by their names");
}

void Desktop::setWindow(DesktopWindow* window) { m_window = window; }

// The window set from outside, or else a QuietWindow made at first use. Callers can rely on a
// window being there, with no test for null, also before setWindow or after it was given null. The
// quiet one is kept once made, so references to it stay good while the desktop lives.
DesktopWindow& Desktop::window() {
    if (m_window)
        return *m_window;
    if (!m_ownWindow)
        m_ownWindow = std::make_unique<QuietWindow>();
    return *m_ownWindow;
}

void Desktop::setDialogs(platform::DialogService* service) { m_dialogs = service; }

// Asked again for each box, because the answer changes with the origin of the work, the mode and a
// stop. A reference kept across such a change would show a box where nobody is there to close it.
platform::DialogService& Desktop::ui() {
    if (quiet())
        return *m_quiet;
    return m_dialogs ? *m_dialogs : platform::dialogs();
}

// Wider than quiet(): this one decides for queued tells and takes in service mode, while quiet()
// decides for boxes shown at once. A person's command in NOGUI mode is unattended here although
// its direct boxes are shown.
bool Desktop::unattended() const {
    return state.No_Gui_Mode != 0 || state.Service_Mode != 0 || m_stopRequested;
}

bool Desktop::quiet() const {
    // Stands before the person's case: once a stop is under way, even a person's box would hold up
    // the end.
    if (m_stopRequested)
        return true;
    // A person's command from the shown window shows its boxes in every mode.
    const bool personAsks = m_origin == RunOrigin::Person && m_personCommands > 0;
    // Both conditions are needed. The origin turns to Timer while a tick runs inside a person's
    // dialog, and the counter tells a command chosen in the shown window from other work run under
    // guardedForPerson.
    return state.No_Gui_Mode == 1 && !personAsks;
}

// A person waits for the answer, so the box comes at once. Work of a timer queues its message
// instead, since a box opened from a tick would hold that work until someone closed it.
void Desktop::tellByOrigin(const std::string& title, const std::string& text, platform::DialogIcon icon) {
    if (m_origin == RunOrigin::Person) {
        ui().message(title, text, icon, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
        return;
    }
    Tell item;
    item.title = title;
    item.text = text;
    item.icon = icon;
    tells().post(std::move(item));
}

// Keeps one message on one line in both outputs. Each CR and each LF becomes a blank, so a CR LF
// pair gives two. The error stream gets UTF-8, the trace the CP1255 text as it is.
void Desktop::logQuietMessage(std::string_view text) {
    std::string flat(text);
    for (char& c : flat)
        if (c == '\r' || c == '\n')
            c = ' ';
    std::fprintf(stderr, "VARNOFTR: %s\n", platform::cp1255ToUtf8(flat).c_str());
    m_events->writeFreeLine(flat);
}

EventReports& Desktop::events() { return *m_events; }

void Desktop::Report_Event(std::string_view code, std::string_view severity, std::string_view text) {
    m_events->Report_Event(code, severity, text);
}

void Desktop::Write_Log(std::string_view step, std::string_view text) { m_events->Write_Log(step, text); }

void Desktop::Set_Time_Stamp() { m_events->Set_Time_Stamp(); }

std::string Desktop::diskFolder(std::string_view folder) { return platform::mapWindowsPath(folder); }

// Maps Varnodir to its disk path and remembers the result. A text such as "/srv/data/" is mapped
// once and again when Varnodir changes; "C:\GUI\" is mapped at every call. The returned reference
// shows whatever the latest call computed, so copy it if it must outlast a change.
const std::string& Desktop::dataFolder() const {
    const std::string& varnodir = state.Varnodir;
    // A drive letter's root comes from the environment, read each time.
    const bool drive = varnodir.size() >= 2 && varnodir[1] == ':';
    if (drive || m_dataFolderOf != varnodir) {
        m_dataFolder = diskFolder(varnodir);
        m_dataFolderOf = drive ? std::string() : varnodir;
    }
    return m_dataFolder;
}

std::string Desktop::dataPath(std::string_view name) const { return platform::joinPath(dataFolder(), name); }

// Finds the file in whatever letter case it has on disk. When there is none, the path with the
// name as given comes back, so the caller can create the file there.
std::string Desktop::dataPathNoCase(std::string_view name) const {
    return platform::findNoCase(dataFolder(), std::string(name)).value_or(dataPath(name));
}

// ---------------------------------------------------------------- errors

void Desktop::enterProcedure(const char* name) {
    // The old name has to move to Parent_Procedure before it is overwritten. One level is kept:
    // after A, B and C the pair is C with parent B, and a return to B does not bring B back.
    state.Parent_Procedure = state.Current_Procedure;
    state.Current_Procedure = name;
}

// A name can be installed once; the first installation stays and a second gives false. Replacing
// silently would leave it to the order of start-up which of two routines a menu item runs.
bool Desktop::installRoutine(std::string routine, std::function<void()> work) {
    if (m_commandRoutines.find(routine) != m_commandRoutines.end()) {
        // Said where it is seen at once: the trace may not be open yet.
        const std::string text = "Routine " + routine + " is installed already - the second installation is refused";
        std::fprintf(stderr, "VARNOFTR: %s\n", text.c_str());
        Write_Log("0000", text);
        // Moved after the message was built from it, since the name is empty or unspecified from
        // here on.
        m_refusedRoutines.push_back(std::move(routine));
        return false;
    }
    m_commandRoutines.emplace(std::move(routine), std::move(work));
    return true;
}

bool Desktop::hasRoutine(std::string_view routine) const {
    return m_commandRoutines.find(routine) != m_commandRoutines.end();
}

// True means that the control is known, not that its work succeeded: a refusal by beforeCommand, a
// routine that is not installed, an error, and a program that has ended all give true. False is
// for an unknown control.
bool Desktop::runCommand(std::string_view control) {
    const ControlRoutine* entry = findControl(control);
    if (!entry)
        return false;
    // A person chose it in the shown window: its boxes and windows are shown
    // to that person, in "NOGUI" mode too.
    const bool person = m_window && m_window->shownToPerson();
    // A counter and not a flag, because a dialog inside one command runs the event loop, where a
    // second command can start and return before the first is through.
    if (person) ++m_personCommands;
    guardedForPerson([&] {
        // A side below 0 leaves the tab as it is. The switch comes before beforeCommand, so it
        // stays even when the command is then refused.
        if (entry->side >= 0)
            window().cmdMainTab_Click(entry->side);
        if (beforeCommand && !beforeCommand(control, entry->routine))
            return;
        auto it = m_commandRoutines.find(std::string_view(entry->routine));
        if (it == m_commandRoutines.end()) {
            Write_Log("0000", std::string("Routine not installed: ") + entry->routine);
            return;
        }
        const std::function<void()> work = it->second; // a copy: the routine may install others
        work();
    });
    // Reached after a failed command too: guardedAs catches the desktop's errors, standard
    // exceptions and ProgramEnded, and returns false.
    if (person)
        --m_personCommands;
    return true;
}

bool Desktop::guarded(const std::function<void()>& work) { return guardedAs(RunOrigin::Timer, work); }

bool Desktop::guardedForPerson(const std::function<void()>& work) { return guardedAs(RunOrigin::Person, work); }

// The one place where exceptions of the logic are caught. True when `work` came to its end and the
// program goes on. After the end it refuses all work, so a late tick or click does nothing.
bool Desktop::guardedAs(RunOrigin origin, const std::function<void()>& work) {
    if (m_ended)
        return false;
    // A tick inside a person's dialog is the program's own; the person's
    // command goes on as the person's once the tick has returned.
    struct Restore {
        // `origin` refers to the member while `was` copies its value. Both are set before m_origin
        // changes on the line after, so the destructor puts back the outer origin on every way
        // out, exceptions included.
        RunOrigin& origin;
        RunOrigin was;
        ~Restore() { origin = was; }
    } restore{m_origin, m_origin};
    m_origin = origin;
    long number = 0;
    std::string description;
    try {
        work();
        // Work can return normally although the program has ended: a nested guard inside it
        // catches ProgramEnded, and m_ended alone tells of it here.
        return !m_ended;
    } catch (const ProgramEnded&) {
        return false;
    } catch (const DesktopError& e) {
        number = e.number();
        description = e.what();
    } catch (const std::exception& e) {
        // Exceptions that carry no number of their own are reported under number 5.
        number = 5;
        description = e.what();
    }
    state.Error_Number = number;
    state.Error_Description = description;
    // A second try, because reporting ends in endProgram, which throws. Outside it that exception
    // would leave the guard and reach the Qt event loop, which does not support exceptions.
    try {
        // Handle_Error does not return: both of its ways finish in endProgram. The message below
        // is thus for a run whose trap is off.
        if (state.Error_Trap_On == -1)
            Handle_Error();
        // No trap: the run-time's message, and the end.
        const std::string text = "Run-time error '" + std::to_string(number) + "': " + description + " (" +
                                 state.Current_Procedure + ", step " + std::to_string(state.Error_Line) + ")";
        std::fprintf(stderr, "VARNOFTR: %s\n", platform::cp1255ToUtf8(text).c_str());
        // Without a window the error stream, written above in every mode, is enough; a box would
        // add nothing but a second log line.
        if (state.No_Gui_Mode != 1)
            ui().message("VARNOFTR", text, platform::DialogIcon::Error, platform::DialogButtons::Ok,
                         platform::DialogAnswer::Ok);
        endProgram(kExitRuntimeError);
    } catch (const ProgramEnded&) {
    }
    return false;
}

void Desktop::Handle_Error() {
    std::string text = "VarnoFTR Failed --- Error" + numberWithSign(state.Error_Number) + " - " +
                       state.Error_Description + ", at subroutine " + state.Current_Procedure + ", at Line" +
                       numberWithSign(state.Error_Line);
    if (!state.Parent_Procedure.empty())
        text += " - Parent subroutine = " + state.Parent_Procedure;
    try {
        Report_Event("E999", "E", text);
    } catch (const std::exception& e) {
        // The report itself failed: the run-time's end.
        std::fprintf(stderr, "VARNOFTR: %s; the error could not be reported: %s\n",
                     platform::cp1255ToUtf8(text).c_str(), e.what());
        endProgram(kExitRuntimeError);
    }
    endProgram(kExitFatal);
}

// Does not return: it throws on each call, so callers must run inside a guard and need no return
// after it. The first call fixes the exit code, stops the timers and tells onEnd; a later one
// merely throws again, its code carried by the exception alone.
void Desktop::endProgram(int exitCode) {
    if (!m_ended) {
        // Set before the hook is called, so that an end asked for from inside onEnd does not run
        // this block a second time.
        m_ended = true;
        m_exitCode = exitCode;
        for (QTimer* t : {&Timer_Check_Server, &Timer_Load, &Timer_GetLogs, &Timer_GetFiles, &Timer_Send_Files,
                          &Timer_GetTochna, &Timer_Msg_log, &Timer_send_Version_Log, &Timer_Check_Shigur,
                          &Timer_Get_Users})
            t->stop();
        if (hooks.onEnd)
            hooks.onEnd(exitCode);
    }
    throw ProgramEnded{exitCode};
}

// The ordered end: stop the work, wait for the engine, save the lists, clear the flag file, write
// the last events. It returns to its caller and does not throw as endProgram does. The steps set
// along the way tell an error report how far the unload had come.
void Desktop::Form_QueryUnload(int unloadMode) {
    if (m_unloaded)
        return;
    enterProcedure("Form_QueryUnload");
    // First of all, so that stopRequested answers true during the wait below and running work can
    // give up.
    state.Stop_Requested = -1;
    step(4110);
    for (QTimer* t : {&Timer_Check_Server, &Timer_Load, &Timer_GetLogs, &Timer_GetFiles, &Timer_Send_Files,
                      &Timer_GetTochna, &Timer_Msg_log, &Timer_send_Version_Log})
        t->stop();
    // Set before the wait, whose event loop can deliver another close of the window. That second
    // call then returns at once and does not save the lists twice.
    m_unloaded = true;
    // With wrong parameters nothing was loaded, so there is nothing to save. Leaving before
    // m_ended is set also lets commandLineParameter end with kExitRefused and not with the normal
    // code.
    if (state.Wrong_Parameters == 999)
        return;
    // Waiting runs the event loop, so it stands before saveLists: what changes in the lists
    // meanwhile is still saved.
    waitForEngineRun();
    step(4112);
    if (hooks.saveLists)
        hooks.saveLists();
    else
        Write_Log("9003", "Form_QueryUnload: the lists are not saved (not built in)");
    step(4114);
    if (auto flag = platform::findNoCase(diskFolder(state.Varnodir), "FTPZAND.FlG"))
        platform::removeFile(*flag);
    step(4116);
    Report_Event("I998", "I",
                 "VarnoFTR Ended       - Unload mode =" + numberWithSign(unloadMode) +
                     "   Unload trace code = " + state.Unload_Trace_Code);
    step(4118);
    Report_Event("I999", "I", "--------------");
    // When the program was ended already, the exit code and the call of onEnd from then stand.
    // Otherwise this does the same bookkeeping as endProgram, without the throw.
    if (!m_ended) {
        m_ended = true;
        m_exitCode = kExitNormal;
        Timer_Check_Shigur.stop();
        Timer_Get_Users.stop();
        if (hooks.onEnd)
            hooks.onEnd(kExitNormal);
    }
}

// Polls every 100 ms until this program's own engine is through, but for no longer than
// Unload_Engine_Wait_Ms. The nested event loop keeps the window answering meanwhile. When the time
// is up the engine is not stopped; an event says that it goes on alone.
void Desktop::waitForEngineRun() {
    const std::string dataDir = diskFolder(state.Varnodir);
    // Only an engine of this program's own is waited for: a start that was
    // refused, or another program's run, keeps nobody here.
    const auto running = [&] {
        if (!ownEngineRunning())
            return false;
        // A flag of 4 bytes or more counts as present here. A shorter one with the engine's lock
        // still held reads as Ending, which is waited for as well, because that engine is still at
        // work on its files.
        const FlagState flag = engineFlagState(dataDir, 4, state.Engine_Task_Id);
        return flag == FlagState::Running || flag == FlagState::Ending;
    };
    if (state.Varnodir.empty() || !running())
        return;
    Report_Event("P011", "I", "VarnoFTR waits for VARNOFTP to end before it ends - action " + state.Engine_Action);
    QEventLoop loop;
    QTimer tick, limit;
    limit.setSingleShot(true);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (!running())
            loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(100);
    limit.start(Unload_Engine_Wait_Ms);
    loop.exec();
    // The loop ends in two ways, by the engine or by the limit. Asking once more tells them apart.
    if (running())
        Report_Event("P012", "W",
                     "VARNOFTP is still running (action " + state.Engine_Action +
                         ") - VarnoFTR ends and the run goes on alone");
}

// A stop from the system shuts the open boxes first, since a box waiting for a person would hold
// up the end. During start-up it leaves a mark only, which Form_Load honours once its steps are
// through, so that no half-built desktop is unloaded.
void Desktop::stopBySystem() {
    m_stopRequested = true;
    platform::closeWaitingWindows();
    if (!m_startupRunning)
        carryOutStop();
}

// Two guards, so that a failed unload still leads to the end. When Form_QueryUnload has ended the
// program, the second guard sees m_ended and does nothing; when an unload ran before without
// ending it, endProgram finishes the job.
void Desktop::carryOutStop() {
    if (m_ended)
        return;
    if (m_listsLoaded)
        guarded([this] { Form_QueryUnload(2); });
    // Before the lists are loaded there is nothing to save and no started
    // program to log the end of.
    guarded([this] { endProgram(kExitNormal); });
}

void Desktop::CMD_BITUL_IN_Click() {
    // Polling goes first, so that no new server check starts while the window closes.
    if (hooks.Stop_Server_Polling)
        hooks.Stop_Server_Polling();
    state.Unload_Trace_Code = "040";
    // False means that no window took over the closing, so the unload is run directly. Should both
    // happen, m_unloaded makes the second one return at once.
    if (!window().closeWindow())
        Form_QueryUnload(1);
}

void Desktop::exitFromMenu(int tab, const char* traceCode) {
    window().cmdMainTab_Click(tab);
    // Set before the close, because the I998 event of the unload writes the code out.
    state.Unload_Trace_Code = traceCode;
    if (!window().closeWindow())
        Form_QueryUnload(1);
}

// ---------------------------------------------------------------- start-up

std::string Desktop::commandLineParameter(const std::string& key) {
    // Takes the text between the key and the next comma: "MIFAL=1234,USER=ABC," with the key
    // "USER=" gives "ABC". The "=" belongs to the key, which is why "HOST=" does not hit "HOST2=".
    // A missing key and an empty value are treated alike: the staff defaults, then empty for the
    // optional keys, else the end of the program.
    const std::string& line = state.Command_Line;
    const size_t pos = line.find(key);
    if (pos != std::string::npos) {
        const size_t from = pos + key.size();
        const size_t comma = line.find(',', from);
        const std::string value = line.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!value.empty())
            return value;
        // These defaults read state.User and, for the hosts, state.Varnodir. USER= and VARNODIR=
        // must therefore be read before the keys listed here. A bureau setting that comes back
        // empty is still the answer and does not end the program.
        if (isStaffUser(upperAscii(state.User))) {
            if (key == "DISTRIB=")
                return "C:\\GUI\\";
            if (key == "HOST=")
                return bureauSetting(diskFolder(state.Varnodir), kStaffHostKey, "");
            if (key == "HOST2=")
                return bureauSetting(diskFolder(state.Varnodir), kStaffHost2Key, "");
            if (key == "TDIRUT=")
                return "60";
        }
    }
    if (key == "IBUD=" || key == "IBUDLAST=" || key == "HARSHAA=")
        return {};

    // Wrong parameters: the message (never with the launch code), then the end.
    const std::string shown = cutLaunchCodeText(state.Command_Line);
    ui().message("VarnoFtr", "VarnoFtr -  Wrong parameters ==>" + shown + "<== ", platform::DialogIcon::Warning,
                 platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
    // Set before the unload, which tests for 999 and then leaves out the waiting and saving.
    // endProgram below throws, so the function has no value to return from here.
    state.Wrong_Parameters = 999;
    state.Unload_Trace_Code = "060";
    Form_QueryUnload(1);
    endProgram(kExitRefused);
}

// "MIFAL=1234, SISMA=...,IBUD=01/2024," becomes "MIFAL=1234": whatever follows the key goes too,
// because the end of a code cannot be told for certain. Use it for every command line that is
// shown or logged.
std::string cutLaunchCodeText(std::string_view text) {
    // Wherever "SISMA=" stands, in any letter case (first, after the quiet
    // prefix, after a comma): the text before it, less its comma and blanks.
    const std::string upper = upperAscii(std::string(text));
    const size_t pos = upper.find("SISMA=");
    if (pos == std::string::npos)
        return std::string(text);
    std::string cut(text.substr(0, pos));
    while (!cut.empty() && (cut.back() == ',' || cut.back() == ' '))
        cut.pop_back();
    return cut;
}

// Two locks are taken, one per user here and one per data folder through holdDataFolder. Refusal
// ends the program, and it comes early in start-up, before lists are read. It needs Mifal and
// Varnodir to be set.
void Desktop::takeInstanceLock() {
    const long plant = static_cast<long>(leadingNumber(state.Mifal));
    const bool mayRunTwice = plant == 2617 || plant == 7154;
    // The lock lies where only the user can write (the runtime folder, else
    // the data folder), and is never opened through a link: a shared folder
    // would let anyone hold it, or point it at another file.
    std::string path;
    // A variable that is set but empty counts as not set.
    if (const char* p = std::getenv("VARNO_INSTANCE_LOCK"); p && *p)
        path = p;
    else if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
        path = platform::joinPath(r, "VARNOFTR.lock");
    else
        path = platform::joinPath(diskFolder(state.Varnodir), "VARNOFTR.lock");
    // O_CLOEXEC matters for the lock: a started program would otherwise inherit the descriptor and
    // keep the lock after this desktop has ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Report_Event("P009", "W",
                     "The instance lock " + path + " cannot be opened (" + std::strerror(errno) +
                         ") - VarnoFTR runs without it");
        // A lock file that cannot be opened is no reason to refuse the start, but the data
        // folder's own lock is still tried.
        holdDataFolder(*this, m_dataFolderLock, mayRunTwice, m_sharesDataFolder);
        return;
    }
    if (!mayRunTwice) {
        // An exclusive lock is refused as long as anyone holds even a shared one, so this also
        // notices an instance of a plant that may run twice.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            Report_Event("P009", "W", "Another VarnoFTR of this user is running - this start ends");
            endProgram(kExitRefused);
        }
    }
    // Every instance holds the lock shared, so that a later start sees it.
    ::flock(fd, LOCK_SH | LOCK_NB);
    // Kept open until the destructor, since the lock lasts as long as the descriptor. It is stored
    // before holdDataFolder, which may end the program by a throw.
    m_instanceLock = fd;
    holdDataFolder(*this, m_dataFolderLock, mayRunTwice, m_sharesDataFolder);
}

// A return means that the start may go on; a refusal does not come back. startupKeys calls it
// ahead of takeInstanceLock, so no lock file is made in a folder that is then refused. The
// judgement is made on the disk path, while the event names the folder as it was given.
void Desktop::refuseUntrustedFolder(const std::string& what, const std::string& folder, bool dataFolder) {
    const std::string disk = diskFolder(folder);
    if (disk.empty())
        return;
    const platform::TrustVerdict verdict = platform::judgeTrust(platform::diskPath(platform::Cp1255Path::fromText(disk)).bytes(), platform::TrustKind::Folder);
    // A folder that is not there is told where it is used.
    if (verdict.trusted || verdict.missing)
        return;
    if (dataFolder)
        m_dataFolderRefused = true;
    Report_Event("F010", "E", platform::untrustedText(what, folder, verdict) + " - VarnoFTR does not start");
    endProgram(kExitRefused);
}

// The comparison is exact, letter case included. It needs Launch_Code and Varnodir, the latter
// because the expected code may stand in the bureau file found through that folder.
void Desktop::checkLaunchCode() {
    const std::string expected = bureauSetting(diskFolder(state.Varnodir), "LaunchCode", kDefaultLaunchCode);
    if (state.Launch_Code == expected)
        return;
    ui().message(utf8ToCp1255("הפעלה שגויה"),
                 utf8ToCp1255("תוכנה זו ניתנת להפעלה מתוך ורנו פרו או מתוך חלונות קלונט בלבד"),
                 platform::DialogIcon::Warning, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
    endProgram(kExitRefused);
}

void Desktop::startupBeforeKeys() {
    state.Vault_List_Path = std::string(kVaultListPath);
    state.Vault_Share_Dir = std::string(kVaultShareDir);
    DesktopWindow& w = window();
    // Gives 1.0 for a height of 480 and, below, for a width of 640. A screen of 1920 by 1080 has a
    // height ratio of 2.25 and a width ratio of 3.0.
    state.Screen_Height_Ratio = static_cast<float>(w.screenHeight() * 15) / 7200.0f;
    state.Screen_Width_Ratio = static_cast<float>(w.screenWidth() * 15) / 9600.0f;
    // Fonts grow with the height up to 1.6: a height of 720 gives 1.5, while 1080 would give 2.25
    // and is held at 1.6.
    state.Font_Factor = state.Screen_Height_Ratio > 1.6f ? 1.6f : state.Screen_Height_Ratio;
    // Set around resizeFonts alone and cleared right after it, so that grid resizing set off by
    // the font change can be told from a real one.
    state.Grid_Resize_Skip = -1;
    w.resizeFonts(state);
    state.Grid_Resize_Skip = 0;
    state.First_Load = -1;
    state.Plant_List.clear();
    state.Plant_Index = -1;
    state.Plant_Count = 0;
    state.User_QZT = 0;
    state.Zandlor_Mode = 0;
    state.Current_Mifal.clear();
    state.Users_Workbook_Path.clear();
    state.Pay_Month.clear();
    state.Last_Pay_Month.clear();
    state.Zandlor_Folder.clear();
    // The start value; an EXTENSION line in EMAILFTP.DAT replaces it in startupSettings.
    state.Siyomet_Email_File = ".XLS";
}

// The order counts: USER= and VARNODIR= come before the keys whose defaults build on them, and the
// folder is judged before anything is written into it. A required key that is missing ends the
// program inside commandLineParameter, so the lines after can rely on their values.
void Desktop::startupKeys() {
    state.Mifal = commandLineParameter("MIFAL=");
    state.User = commandLineParameter("USER=");
    state.Varnodir = commandLineParameter("VARNODIR=");
    // The rest of the program appends file names straight to Varnodir, and startupRoles cuts its
    // last character off as a separator.
    if (!endsWithSeparator(state.Varnodir))
        state.Varnodir += separatorOf(state.Varnodir);
    refuseUntrustedFolder("The data folder", state.Varnodir, true);
    // Once the data folder is known: the lock may lie there, and a refused
    // start is told in its events.
    takeInstanceLock();
    state.Distrib_Dir = commandLineParameter("DISTRIB=");
    state.Hdr = commandLineParameter("HDR=");
    state.IpAddr = commandLineParameter("HOST=");
    state.IpAddr2 = commandLineParameter("HOST2=");
    state.Hafaza_Mode = commandLineParameter("HAFAZA=");
    state.Chk_Server_Interval = roundedNumber(commandLineParameter("TDIRUT="), INT32_MIN, INT32_MAX);
    state.Launch_Code = commandLineParameter("SISMA=");
    state.Pay_Month = commandLineParameter("IBUD=");
    state.Last_Pay_Month = commandLineParameter("IBUDLAST=");
    // Looked for first, because this key is not among the optional ones: asking
    // commandLineParameter for it when it is absent would end the program.
    if (state.Command_Line.find("FTPZAND=") != std::string::npos)
        state.Zandlor_Folder = commandLineParameter("FTPZAND=");
    if (commandLineParameter("HARSHAA=") == "Y")
        state.Harshaa_Granted = "1";

    // The launch code is tested before anything else runs.
    checkLaunchCode();

    const std::string& last = state.Last_Pay_Month;
    auto digits = [](std::string_view t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // The length, the slash and the digits are all tested before std::stoi, which would throw on
    // other text. A value of another form leaves the month from IBUD= in place.
    if (last.size() == 7 && last[2] == '/' && digits(last.substr(0, 2)) && digits(last.substr(3, 4))) {
        int month = std::stoi(last.substr(0, 2)) + 1;
        int year = std::stoi(last.substr(3, 4));
        if (month > 12) {
            month = 1;
            ++year;
        }
        // The month after the last one wins over IBUD=: "03/2024" gives "04/2024" and "12/2023"
        // gives "01/2024". The zero in front keeps the month at two digits.
        state.Pay_Month = (month < 10 ? "0" : "") + std::to_string(month) + "/" + std::to_string(year);
    }
    window().setControlText("Lbl_Hodesh", state.Pay_Month);
}

// Works out what this user may do, and under which plant and user id. The real plant is saved in
// Current_Mifal before bureau users are moved to plant 08888, and the user's own id in Own_User_Id
// before operators get a shared one. The labels are written at the end, once these values are
// final.
void Desktop::startupRoles() {
    DesktopState& s = state;
    DesktopWindow& w = window();
    const std::string varnodirDisk = diskFolder(s.Varnodir);
    const char sep = separatorOf(s.Varnodir);

    if (upperAscii(s.User) == "QVBSTA1")
        s.Trigger_File_Name = "READY.QVB";
    w.setControlEnabled("MNU_FILE_IN_BDIKA_SAS", false);

    // The system folder: the parent of the data folder.
    {
        // "C:\VRNGROUP\GUIVARNO\" gives "C:\VRNGROUP\". The closing separator goes first, as
        // otherwise the search would find that one and return the data folder itself.
        std::string t = s.Varnodir.substr(0, s.Varnodir.size() - 1);
        const size_t cut = t.find_last_of("\\/");
        s.EMU_SystemPath = cut == std::string::npos ? std::string() : t.substr(0, cut + 1);
    }
    s.Contrast_Mode = platform::findNoCase(diskFolder(s.EMU_SystemPath), "ContrastColor.txt") ? -1 : 0;
    if (s.Contrast_Mode == -1)
        w.setContrastColors(s);

    s.FromVarnoSas = s.Varnodir + "SAS70" + sep;
    makeFolderIgnoringErrors(platform::Cp1255Path::fromText(platform::joinPath(varnodirDisk, "SAS70")));
    makeFolderIgnoringErrors(platform::Cp1255Path::fromText(platform::joinPath(varnodirDisk, "FTP")));
    makeFolderIgnoringErrors(platform::Cp1255Path::fromText(platform::joinPath(varnodirDisk, "FTP/HISTORY")));

    s.Download_Repeat_Counter = 0;
    // Plant "42" becomes "00042"; of a longer text the last five characters remain.
    s.Plant5 = right("00000" + s.Mifal, 5);
    if (!s.Zandlor_Folder.empty())
        s.Current_Mifal = s.Plant5;
    s.Engine_File_Param = "DUMMY.DAT";
    s.Test_Hafaza_Flag = "N";
    s.Sas70_Ftp = "N";
    s.Operator_Mode = 0;

    // Roles by the user id.
    const std::string key = upperAscii(s.User);
    bool bureauMenu = false;
    w.setControlVisible("MNU_FROM_VARNO", false);
    if (isOneOf(key, kNoSendAccounts)) {
        w.setControlEnabled("CMD_OPEN", false);
        w.setControlEnabled("CMD_SEND", false);
        w.setControlEnabled("MNU_FILES_OUT", false);
    }
    if (!isOneOf(key, kExcludedStaffAccounts)) {
        if (isOneOf(key, kQztAccounts))
            s.User_QZT = -1;
        // Marker files in the data folder choose the prefixes; their content is not looked at. An
        // empty second prefix is left out of the test below, where it must match nobody.
        s.Operator_Prefix = platform::findNoCase(varnodirDisk, "PETLA.FTP") ? "PTL" : "OZM";
        s.Operator_Prefix2 = platform::findNoCase(varnodirDisk, "DOVAN.FTP") ? "DVN" : "";
        const bool skipOperator = (key == kTestPlantStaffAccount && s.Mifal == "8888") || key == kExcludedTestAccount;
        const std::string prefix = key.substr(0, 3);
        if (!skipOperator && key.size() > 3 &&
            (isStaffUser(key) || s.User_QZT == -1 || prefix == s.Operator_Prefix ||
             (!s.Operator_Prefix2.empty() && prefix == s.Operator_Prefix2) || key == "KPLREM" || key == "QZWSTA1")) {
            w.setControlVisible("MNU_FROM_VARNO", true);
            bureauMenu = true;
            // Has to come before the next lines overwrite Plant5 and Mifal; the label, the
            // own-plant accounts and the later steps take the real plant from here.
            s.Current_Mifal = s.Plant5;
            if (s.User_QZT != -1) {
                s.Plant5 = "08888";
                s.Mifal = "08888";
            }
            if (hooks.loadVaultList)
                hooks.loadVaultList();
            s.Users_Workbook_Path = std::string(kUsersWorkbookPath);
            if (isOneOf(key, kZandlorOperators)) {
                // These operators get their own menu in place of the bureau's. With bureauMenu off
                // again, Zandlor_Mode is what makes the labels below show Current_Mifal.
                s.Zandlor_Mode = -1;
                w.setControlVisible("MNU_ZANDLOR", true);
                w.setControlVisible("MNU_FROM_VARNO", false);
                bureauMenu = false;
            }
        }
        if (!s.Zandlor_Folder.empty())
            s.Users_Workbook_Path = std::string(kUsersWorkbookPath);

        // The drive of the distribution folder becomes C: (a folder without a
        // drive letter is left as it is).
        auto distribOnC = [&s] {
            if (s.Distrib_Dir.size() >= 2 && s.Distrib_Dir[1] == ':')
                s.Distrib_Dir = "C:" + s.Distrib_Dir.substr(2);
        };
        if (isOneOf(key, kOwnIdentityAccounts)) {
            distribOnC();
        } else {
            // Taken before User can turn into the shared id below, so the person behind the run
            // stays known. A blank user id falls back to the log-in name.
            s.Own_User_Id = key;
            if (trimBlanksTabs(key).empty())
                s.Own_User_Id = upperAscii(GetUserNameID());
            if (isOneOf(std::string_view(s.User), kOwnPlantAccounts)) {
                // Takes back the plant saved in Current_Mifal before 08888 replaced it. Mifal then
                // has the five-digit form.
                s.Plant5 = s.Current_Mifal;
                s.Mifal = s.Current_Mifal;
                distribOnC();
            } else if (prefix == "OZM" || prefix == "OZR" || prefix == "OWM") {
                // An operator without the HARSHAA=Y permission, and not in Zandlor mode, works
                // under the shared id TST0020 with header OZM.
                if (s.Zandlor_Mode != -1 && s.Harshaa_Granted != "1") {
                    s.User = "TST0020";
                    s.Hdr = "OZM";
                }
                distribOnC();
            }
        }
    }

    // Program folder and help.
    s.UserName_Replacement = s.User;
    // The program normally lies in the data folder. When the folder's path contains VRNTSR the
    // program's own folder is used, and the log-in name replaces the user id unless GetUserNameID
    // gives nothing.
    s.DLL_SubSystemPath = s.Varnodir;
    const std::string upperDir = upperAscii(s.Varnodir);
    if (upperDir.find("VRNTSR\\") != std::string::npos || upperDir.find("VRNTSR/") != std::string::npos) {
        s.DLL_SubSystemPath = m_programFolder;
        const std::string login = GetUserNameID();
        s.UserName_Replacement = login.empty() ? s.User : login;
    }
    const std::string programDisk = diskFolder(s.DLL_SubSystemPath);
    // The file found here decides for both names. With the .HLP names, the help menu shows a
    // message and opens nothing.
    if (platform::findNoCase(programDisk, "VARNOFTP.CHM")) {
        s.Help_File_Name = "VARNOFTP.CHM";
        s.News_Help_File_Name = "FTPNEWS.CHM";
    } else {
        s.Help_File_Name = "VARNOFTP.HLP";
        s.News_Help_File_Name = "FTPNEWS.HLP";
    }
    // The first ten characters of "dd/MM/yyyy HH:mm:ss" are the date. It depends on
    // DLL_SubSystemPath, so it comes after the program folder is settled.
    s.Exe_Date_Text = aboutDateText().substr(0, 10);
    if (auto sas = platform::findNoCase(platform::joinPath(varnodirDisk, "FTP"), "SAS70.DAT"))
        platform::removeFile(*sas);

    s.Automatic_Run = 0;
    s.Shigur_Counter = 0;
    s.GetLogs_Busy_Word.clear();

    // Keeps the drive of the data folder: "C:\VRNGROUP\GUIVARNO\" leads to "C:\FROMVARNO\", a
    // folder without a drive letter to "\FROMVARNO\". The settings read later can still change it.
    s.FromVarno = (s.Varnodir.size() >= 2 && s.Varnodir[1] == ':') ? s.Varnodir.substr(0, 2) : std::string();
    s.FromVarno += "\\FROMVARNO\\";
    s.FromVarnoTst = s.FromVarno;
    s.Tovarno.clear();
    s.Tovarno2.clear();
    s.Tovarno3.clear();
    s.Tovarno2_Ftp = "N";
    s.Tovarno3_FTP = "N";
    w.setControlText("LBL_FROMVARNO", s.FromVarno.substr(0, s.FromVarno.size() - 1));

    std::string pratim = s.Hdr + "/" + s.User + "/" + s.Mifal;
    w.setControlText("Lbl_User", s.User);
    w.setControlText("Lbl_Hdr", s.Hdr);
    w.setControlText("Lbl_Mifal", s.Mifal);
    if (bureauMenu || s.Zandlor_Mode == -1) {
        pratim += "/" + s.Current_Mifal;
        w.setControlText("Lbl_Mifal", s.Current_Mifal);
    }
    w.setControlText("LBL_PRATIM", pratim);

    // The settings' start-up defaults.
    s.SHITAT_HORADA = 1;
    s.SHITAT_DHISA = 1;
    s.SHITAT_SHIGUR = 0;
    s.Chk_Shigur_Interval = 0;
    // A fresh Settings and the defaults above must be in place before startupSettings, because a
    // line missing from VARNOFTR.INI, or the whole file missing, leaves them standing.
    s.settings = Settings{};

    s.Pro_Installation = 0;
    s.Product_Kind = "GUI";
    s.Distrib_Subfolder = "DISTRIB";
    s.Download_Request_File = "DOWNGUI.FLG";
    if (auto tree = platform::findNoCase(varnodirDisk, "NEWTREE.DAT")) {
        // Fewer than 5 bytes count as no marker, and the file is removed. From 5 bytes on, the
        // installation is "PRO", with its own subfolder and request file.
        if (sizeOf(platform::Cp1255Path::fromText(*tree)) < 5) {
            platform::removeFile(*tree);
        } else {
            s.Pro_Installation = -1;
            s.Product_Kind = "PRO";
            s.Distrib_Subfolder = "NEWKLUNT";
            s.Download_Request_File = "DOWNPRO.FLG";
        }
    }
}

// Reads VARNOFTR.INI first, then the mail, help-desk and proxy files, and at the end sets what
// follows from them, such as the automatic sending timer. Each file is optional except that a
// settings file which is there but cannot be read stops the start with error 75.
void Desktop::startupSettings() {
    DesktopState& s = state;
    DesktopWindow& w = window();
    const std::string varnodirDisk = diskFolder(s.Varnodir);

    const std::string iniPath = dataPathNoCase(settings::kSettingsFileName);
    const long long iniSize = sizeOf(platform::Cp1255Path::fromText(iniPath));
    // Takes in a missing file (-1) as well as one too short to hold a setting. The defaults of
    // startupRoles then stand, and neither the start event I001 nor the filter is handled.
    if (iniSize <= 4) {
        platform::removeFile(iniPath);
    } else {
        std::vector<std::string> masks;
        if (hooks.loadSendFilter && platform::findNoCase(varnodirDisk, "VARNOFTR.FIL"))
            masks = hooks.loadSendFilter();

        step(1092);
        Report_Event("I001", "I",
                     s.Service_Mode == 0 ? "VarnoFTR Started   Command line: " + s.Logged_Command_Line
                                         : std::string("VarnoFTR Started"));
        const auto bytes = platform::readFile(iniPath);
        if (!bytes)
            throw DesktopError(75, "Path/File access error (VARNOFTR.INI)");
        settings::StartupReadHooks readHooks;
        readHooks.onLine = [this](const std::string& line) {
            Report_Event("I002", "I", "Reading VARNOFTR.INI - " + line);
        };
        readHooks.onExtraHour = [this](const std::string& line) {
            Write_Log("1095", "More than 48 HOUR= lines in VARNOFTR.INI, ignored: " + line);
        };
        settings::readSettingsAtStartup(s, platform::splitLines(*bytes), s.No_Gui_Mode == 1, readHooks);

        // Follows the reading, since it derives values from what was read. The callback gets
        // folder texts as they stand in the settings and maps them to disk paths before making
        // them.
        settings::applyDerivedSettings(s, [](const std::string& folder) {
            makeFolderIgnoringErrors(platform::Cp1255Path::fromText(diskFolder(folder)));
        });
        if (s.Vault_Mode == -1)
            w.setWindowTitle(replaceAll(w.windowTitle(), "FTP", utf8ToCp1255("מלובין")));
        if (s.settings.KLITAKLT == "1") {
            const std::string ftp = platform::joinPath(varnodirDisk, "FTP");
            // A copy that a row of the saved outgoing list names waits for its send.
            Grid listed;
            if (loadGrid(dataPath("FTPOUT.DAT"), listed) != ListFileStatus::Loaded) listed.clearRows();
            auto isListed = [&listed](const std::string& name) {
                // Names alone are compared, in any letter case, because a row's source may hold a
                // whole path. The count starts at row 1, leaving row 0 out.
                for (int r = 1; r < listed.rows(); ++r)
                    if (platform::equalsNoCase(platform::extractFileName(listed.text(r, OutCol::Source)), name)) return true;
                return false;
            };
            // Clears ".AUT" files out of the FTP subfolder unless a listed row still needs its
            // copy for sending. Folders are passed over even when their name ends the same way.
            for (const platform::FolderEntry& e : platform::listFolder(platform::Cp1255Path::fromText(ftp)))
                if (!e.isDir && upperAscii(platform::extractFileExt(e.name)) == ".AUT" && !isListed(e.name))
                    platform::removeFile(platform::joinPath(ftp, e.name));
            const std::string kl = dataPathNoCase("SIFRURKL.DAT");
            if (sizeOf(platform::Cp1255Path::fromText(kl)) < 0)
                platform::appendToFile(kl, "");
            // The record is touched when it has at least 30 bytes, so that the ten characters
            // replaced below surely exist. A file just made empty is left alone.
            if (auto record = platform::readFile(kl); record && record->size() >= 30) {
                std::string head = record->substr(0, 30);
                const std::string stamp =
                    platform::clock().now().date().toString(QStringLiteral("MM-dd-yyyy")).toStdString();
                // Ten characters from position 13 give way to a date of ten, so nothing behind
                // them moves: 5 March 2024 is written as "03-05-2024". The rest of the file is put
                // back unchanged.
                head.replace(13, 10, stamp);
                platform::writeFileAtomic(kl, head + record->substr(30));
            }
        }
        enterProcedure("Form_Load_Eof_Ini");
        w.setControlText("LBL_FROMVARNO", s.FromVarno);

        // Reported after the mail and proxy settings (below).
        m_pendingMasks = std::move(masks);
    }

    // Mail-notice settings.
    if (const auto mail = platform::findNoCase(varnodirDisk, "EMAILFTP.DAT")) {
        if (const auto text = platform::readFile(*mail)) {
            for (const std::string& line : platform::splitLines(*text)) {
                // The extension is read from positions 14 to 17, so a shorter line cannot hold
                // one, and substr would throw on a line of fewer than 14 characters.
                if (line.size() < 18)
                    continue;
                Report_Event("I005", "I", "Reading EMAIL.DAT parameters: " + trimBlanksTabs(line));
                // "EXTENSION" followed by five blanks and ".CSV" sets ".CSV". Just the first nine
                // characters are compared, in any letter case.
                if (upperAscii(line.substr(0, 9)) == "EXTENSION")
                    s.Siyomet_Email_File = line.substr(14, 4);
            }
        }
    }

    // The help-desk address.
    s.Help_Desk_Address.clear();
    const std::string vrn = dataPathNoCase("EMAILVRN.DAT");
    // An empty file is made where none was, so there is one to fill in. Up to 6 bytes it counts as
    // holding no address.
    if (sizeOf(platform::Cp1255Path::fromText(vrn)) < 0)
        platform::appendToFile(vrn, "");
    if (sizeOf(platform::Cp1255Path::fromText(vrn)) > 6) {
        if (const auto text = platform::readFile(vrn)) {
            const auto lines = platform::splitLines(*text);
            if (!lines.empty()) {
                // The first line is the address; further lines are not used.
                s.Help_Desk_Address = trimBlanksTabs(lines.front());
                Report_Event("I006", "I", "Reading EMAILVRN.DAT Email of moked in Varno: " + s.Help_Desk_Address);
            }
        }
    }

    // Proxy settings, reported with every password hidden.
    if (const auto proxy = platform::findNoCase(varnodirDisk, "FTPPROXY.DAT")) {
        if (const auto text = platform::readFile(*proxy)) {
            for (const std::string& line : platform::splitLines(*text)) {
                if (line == "END")
                    continue;
                std::string shown = trimBlanksTabs(line);
                // The key is the first 15 columns, or the whole line if that is shorter.
                const std::string key = trimBlanksTabs(line.substr(0, std::min<size_t>(15, line.size())));
                // Any key with PASSWORD in it loses its value before the line reaches the log. The
                // padding keeps the columns: the 8 characters of "PASSWORD" get 7 blanks, so
                // "<hidden>" starts at column 15 as the value did.
                if (upperAscii(key).find("PASSWORD") != std::string::npos)
                    shown = key + std::string(key.size() < 15 ? 15 - key.size() : 1, ' ') + "<hidden>";
                Report_Event("I016", "I", "Reading PROXY.DAT parameters: " + shown);
            }
        }
    }

    for (const std::string& mask : m_pendingMasks)
        if (!trimBlanksTabs(mask).empty())
            Report_Event("I017", "I", "Reading FILTER definitions: " + trimBlanksTabs(mask));
    m_pendingMasks.clear();

    // Fixed sending hours need a running timer even when no interval was set. This stands before
    // the test below, which starts the timer for an interval above 0.
    if (s.Fixed_Hour_Count > 0)
        s.Chk_Shigur_Interval = 1;
    // Copied here and not in startupRoles, because the settings may have changed FromVarno since.
    s.Incoming_Dir_For_Engine = s.FromVarno;
    Set_Clock_Menus_Visible();

    w.setControlVisible("LBL_Shigur", false);
    w.setControlVisible("LBL_Shigur1", false);
    if (s.SHITAT_SHIGUR == 2 && s.Chk_Shigur_Interval > 0) {
        w.setControlText("LBL_Shigur", std::to_string(s.Chk_Shigur_Interval));
        w.setControlVisible("LBL_Shigur", true);
        w.setControlVisible("LBL_Shigur1", true);
        // Ticks every 30 seconds whatever the interval is.
        Timer_Check_Shigur.start(30000);
        w.setControlVisible("PIC_SHAON_SHIGUR_AUTO", true);
    }
    s.Column_Unit = 120;
}

void Desktop::startupEnd() {
    DesktopState& s = state;
    DesktopWindow& w = window();
    Set_List_Font_Size();
    Set_List_Font_Size2();
    if (hooks.loadLists)
        hooks.loadLists();
    else
        Write_Log("9004", "Form_Load: the lists are not loaded (not built in)");
    // From here on a stop goes through Form_QueryUnload and saves the lists. Set any earlier, a
    // stop could save lists that were not yet read over the good ones.
    m_listsLoaded = true;

    w.setMenuColor(s, 14998487);
    const int height = w.screenHeight();
    // Leaves a strip of one twenty-fourth at the bottom: a height of 1080 gives a window of 1035.
    w.placeWindow(0, 0, w.screenWidth(), height - height / 24);

    const std::string key = upperAscii(s.User);
    // Staff users first fetch the list of users through an engine run. Start-up then goes on from
    // Timer_Get_Users_Timer, which starts Timer_Load when that run is over; everybody else gets
    // Timer_Load at once, below.
    if (s.User_QZT == 0 && s.Zandlor_Mode == 0 && key.size() > 3 && key != kExcludedTestAccount && isStaffUser(key)) {
        s.Engine_Action = "FTPUSERS";
        s.Engine_Title = utf8ToCp1255(" הורדת רשימת משתמשי FTP ");
        if (hooks.Perform_Ftp)
            hooks.Perform_Ftp();
        else
            Write_Log("9005", "Perform_Ftp: the engine run is not built in (" + s.Engine_Action + ")");
        // The moment from which Timer_Get_Users_Timer counts its 30 minutes.
        s.Get_Users_Start_Ms = platform::clock().now().toMSecsSinceEpoch();
        Timer_Get_Users.start(3000);
        return;
    }
    Report_Event("I010", "I", "VarnoFTR Started and is ready to perform FTP actions.     Version: " + s.Exe_Date_Text);
    // The short delay lets Form_Load return to the event loop, so the window can be drawn before
    // the continuation begins.
    Timer_Load.start(300);
}

// True when the desktop is up and goes on; false when start-up ended the program, whatever the
// reason. All steps run in one guard, so any of them may end the start by endProgram. What follows
// the lists comes later, from a timer.
bool Desktop::Form_Load(const std::string& commandLine) {
    m_startupRunning = true;
    guarded([&] {
        DesktopState& s = state;
        enterProcedure("Form_Load");
        step(1000);
        s.Command_Line = commandLine;
        // Keeps the line as it came, since Command_Line loses its NOGUI prefix below and may be
        // replaced by the log-in's line.
        s.Received_Command_Line = commandLine;
        s.Vault_Mode = 0;
        s.Harshaa_Granted.clear();
        s.Service_Mode = 0;
        s.No_Gui_Mode = 0;
        s.Unload_Trace_Code = "000";
        s.Wrong_Parameters = 0;
        s.Event_Mail_Counter = 0;
        s.Grid_Resize_Skip = 0;
        if (startsWith(s.Command_Line, "NOGUI")) {
            s.No_Gui_Mode = 1;
            // "NOGUIMIFAL=1234" becomes "MIFAL=1234": the prefix has five characters and no comma
            // after it.
            s.Command_Line = s.Command_Line.substr(5);
        }
        s.User = "-------";
        s.Mifal = "-----";
        s.Trigger_File_Name = "READY.DAT";

        if (s.Command_Line.find(",SERVICE") != std::string::npos) {
            step(1010);
            s.Service_Mode = -1;
            s.No_Gui_Mode = 1;
            {
                // In service mode the folder is what remains before the first comma:
                // "/srv/data,SERVICE" gives "/srv/data". It is needed this early because the
                // events and the log-in settings below belong to that folder.
                const std::string rest = trimBlanksTabs(replaceAll(s.Command_Line, ",SERVICE", ""));
                const size_t comma = rest.find(',');
                s.Varnodir = comma == std::string::npos ? rest : rest.substr(0, comma);
                if (trimBlanksTabs(s.Varnodir).empty())
                    s.Varnodir = "C:\\VRNGROUP\\GUIVARNO\\"; // the log-in window's default folder
            }
            refuseUntrustedFolder("The data folder", s.Varnodir, true);
            s.Command_Line = s.Received_Command_Line;
            // Fills Time_Stamp, which the event on the next line writes out.
            Set_Time_Stamp();
            Report_Event("0001", "I",
                         "VarnoFTR has been activated by service  - " + s.Time_Stamp.substr(0, 10) + " - " +
                             s.Time_Stamp + " Command line: " + cutLaunchCodeText(s.Received_Command_Line));

            // The log-in window.
            ServiceLogin login(s.Command_Line,
                               bureauSetting(diskFolder(s.Varnodir), "LaunchCode", kDefaultLaunchCode),
                               bureauSetting(diskFolder(s.Varnodir), "MasterPassword", kDefaultMasterPassword));
            // showMessage below holds this by reference, so it must live as long as `login` is
            // used; both belong to the same block.
            const std::string title = utf8ToCp1255("העברת קבצים אל ומורנו");
            login.showMessage = [this, &title](const std::string& text) {
                ui().message(title, text, platform::DialogIcon::Information, platform::DialogButtons::Ok,
                             platform::DialogAnswer::Ok);
            };
            login.showInformation = [this](const std::string& t, const std::string& text) {
                ui().message(t, text, platform::DialogIcon::Information, platform::DialogButtons::Ok,
                             platform::DialogAnswer::Ok);
            };
            // Neither failure leaves this block: endProgram throws, and the guard around the whole
            // start-up catches it.
            if (!login.load())
                endProgram(kExitRefused);
            // A service run has nobody at its screen: the log-in confirms by
            // itself, and the operator who must type a password fails with
            // its message, logged.
            if (!login.confirm()) {
                logQuietMessage("The service log-in failed; the program ends");
                endProgram(kExitRefused);
            }
            // From here a service start looks like any other: startupKeys reads the log-in's line
            // in the same way as one typed by hand.
            s.Command_Line = login.keyString();
            s.Logged_Command_Line = cutLaunchCodeText(s.Command_Line);
            Report_Event("0002", "I", "VarnoFTR initializing        cc=" + s.Logged_Command_Line);
        }
        s.Logged_Command_Line = cutLaunchCodeText(s.Command_Line);
        if (s.Service_Mode == -1)
            Report_Event("0003", "I", "VarnoFTR reading parameters  cc=" + s.Logged_Command_Line);
        // Closes the last value with a comma like the others. It is added after the logged copy
        // was made, so it does not appear there.
        s.Command_Line += ",";

        step(1020);
        startupBeforeKeys();
        step(1030);
        startupKeys();
        step(1040);
        startupRoles();
        // The folders programs are run from and updates installed into.
        if (diskFolder(s.DLL_SubSystemPath) != diskFolder(s.Varnodir))
            refuseUntrustedFolder("The program folder", s.DLL_SubSystemPath, false);
        if (!s.Distrib_Dir.empty())
            refuseUntrustedFolder("The distribution folder", s.Distrib_Dir, false);
        step(1090);
        startupSettings();
        step(1150);
        startupEnd();
    });
    // Cleared before the stop is looked at, so that from now on stopBySystem acts by itself and no
    // longer leaves its mark for this method.
    m_startupRunning = false;
    if (m_stopRequested)
        carryOutStop();
    return !m_ended;
}

// ---------------------------------------------------------------- helpers

void Desktop::Timer_Get_Users_Timer() {
    // Stopped and started again at the end, so two ticks cannot overlap, and the next one comes 3
    // seconds after this one is done.
    Timer_Get_Users.stop();
    enterProcedure("Timer_Get_Users_Timer");
    const std::string flag = dataPath("VARNOFTP.FLG");
    // An empty flag is shorter than the 6 bytes asked for below and so counts as no flag at all.
    if (sizeOf(platform::Cp1255Path::fromText(flag)) < 0)
        platform::appendToFile(flag, "");
    // The users table is awaited while an engine runs for it, and not for ever:
    // a flag no engine holds is stale, and start-up goes on after 30 minutes.
    const std::string dataDir = diskFolder(state.Varnodir);
    // Three outcomes: start-up goes on (no engine, or a stale flag that is removed first), it goes
    // on after the time limit, or the timer is set for another look.
    switch (engineFlagState(dataDir, 6, state.Engine_Task_Id)) {
    case FlagState::Idle:
        Timer_Load.start(300);
        return;
    case FlagState::Stale:
        dropStaleFlag(dataDir, [this](std::string_view c, std::string_view s, std::string_view t) {
            Report_Event(c, s, t);
        });
        Timer_Load.start(300);
        return;
    case FlagState::Running:
    case FlagState::Ending:  // the engine is writing its last files
        break;
    }
    const long long now = platform::clock().now().toMSecsSinceEpoch();
    // 30 x 60 x 1000 is 1,800,000 ms. A start moment of 0 means none was noted, and then there is
    // no limit. The engine itself is left running.
    if (state.Get_Users_Start_Ms > 0 && now - state.Get_Users_Start_Ms >= 30LL * 60 * 1000) {
        Report_Event("P008", "W", "No list of users after 30 minutes - start-up goes on");
        Timer_Load.start(300);
        return;
    }
    Timer_Get_Users.start(3000);
}

void Desktop::Set_Clock_Menus_Visible() {
    // A first character of '1' in FILES hides these menus. An empty setting shows them, and is
    // tested first because it has no first character.
    const bool show = state.settings.FILES.empty() || state.settings.FILES[0] != '1';
    for (const char* name : {"MNU_FILE_IN_PRIKAT_SHEONIM", "MNU_SEP_PRIKAT_SHEONIM", "MNU_FILE_IN_PRIKAT_SHEONIM_OCHEL",
                             "MNU_SEP_PRIKAT_SHEONIM_OCHEL"})
        window().setControlVisible(name, show);
}

void Desktop::MNU_FROM_VARNO_Click() {
    for (const char* name : {"CMD_OPEN", "CMD_SEND", "CMD_SEND_ALL", "CMD_DOWNLOAD"})
        window().setControlEnabled(name, false);
    state.Bureau_Menu_Used = -1;
}

void Desktop::MNU_ZANDLOR_Click() {
    // Unlike in the bureau menu, CMD_DOWNLOAD keeps its state here.
    for (const char* name : {"CMD_OPEN", "CMD_SEND", "CMD_SEND_ALL"})
        window().setControlEnabled(name, false);
}

namespace {

// Old Windows help (".HLP") has no viewer here.
bool isHtmlHelp(const std::string& name) {
    return name.size() >= 4 && upperAscii(name.substr(name.size() - 4)) == ".CHM";
}

// What xdg-open's exit codes mean, as the person reads it (CP1255).
std::string openerFailure(int code) {
    switch (code) {
    case 2: return utf8ToCp1255("הקובץ או התיקייה אינם קיימים");
    case 3: return utf8ToCp1255("לא נמצאה במחשב תוכנה שפותחת קובץ מסוג זה");
    case 4: return utf8ToCp1255("התוכנה שפותחת את הקובץ נכשלה");
    default: return utf8ToCp1255("תוכנית הפתיחה xdg-open הסתיימה בקוד ") + std::to_string(code);
    }
}

// Why the opener itself did not start, once (CP1255).
std::string openerNotStarted(int startErrno) {
    if (startErrno == ENOENT) return utf8ToCp1255("תוכנית הפתיחה xdg-open אינה מותקנת במחשב");
    return utf8ToCp1255("לא ניתן היה להפעיל את תוכנית הפתיחה xdg-open");
}

// "/srv/data/FTP/" gives the name "FTP" and the folder "/srv/data/". Closing separators go first,
// as otherwise a folder would have an empty name; a lone "/" is kept.
void splitPath(const std::string& path, std::string& name, std::string& folder) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    const size_t slash = trimmed.find_last_of("/\\");
    name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    folder = slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
}

} // namespace

// True says that the opener was started, not that the document is on the screen. A later failure
// reaches the person through the callback, when this method has long returned.
bool Desktop::openOrTell(const std::string& path) {
    if (path.empty()) {
        tellNotOpened(path, utf8ToCp1255("לא נמסר נתיב"), "no path");
        return false;
    }
    // The opener is followed, never waited for: the window goes on answering.
    // One that is still busy when its time is up has handed the file over.
    ++m_openersFollowed;
    QPointer<Desktop> self(this);
    const auto run = platform::startFollowed(
        "xdg-open", {path}, {}, Opener_Answer_Ms, [self, path](const platform::ProcessResult& ended) {
            if (!self)
                return;
            // Matches the increment before the start. A start that fails takes its count back
            // further down, so the number stands for openers still being followed.
            --self->m_openersFollowed;
            if (ended.timedOut || ended.exitCode == 0)
                return;
            // The person has gone on meanwhile: told once the person is free.
            self->guarded([&] {
                // The last argument queues the message. The call comes from the event loop,
                // perhaps while another dialog is open, and a box shown at once would land on top
                // of it.
                self->tellNotOpened(path, openerFailure(ended.exitCode),
                                    "xdg-open ended with exit code " + std::to_string(ended.exitCode), true);
            });
        });
    if (!run.started) {
        --m_openersFollowed;
        tellNotOpened(path, openerNotStarted(run.startErrno), run.error);
        return false;
    }
    return true;
}

void Desktop::tellNotOpened(const std::string& path, const std::string& why, const std::string& logged, bool later) {
    std::string name, folder;
    splitPath(path, name, folder);
    Write_Log("0000", "Not opened: " + path + " - " + logged);
    const std::string title = utf8ToCp1255("פתיחה נכשלה");
    const std::string text = utf8ToCp1255("לא ניתן היה לפתוח את") + "\n" + name + "\n" + utf8ToCp1255("בתיקייה") +
                             "\n" + folder + "\n\n" + utf8ToCp1255("סיבה:") + "\n" + why;
    // `later` is for failures that show up after the person has moved on; the others happen within
    // the person's own action and are shown directly. Both ways have written the log line above.
    if (later) {
        Tell item;
        item.title = title;
        item.text = text;
        item.icon = platform::DialogIcon::Warning;
        tells().post(std::move(item));
        return;
    }
    ui().message(title, text, platform::DialogIcon::Warning, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

void Desktop::openDocument(const std::string& path) {
    // The constructor points the hook at openOrTell, so the other branch is there for a hook that
    // has been cleared.
    if (hooks.openDocument)
        hooks.openDocument(path);
    else
        openOrTell(path);
}

void Desktop::Open_Help_File(const std::string& name) {
    // The opener gets the path as one argument; a missing file is said.
    const std::string folder = diskFolder(state.DLL_SubSystemPath);
    const auto path = platform::findNoCase(folder, name);
    if (path && platform::fileExists(*path)) {
        openDocument(*path);
        return;
    }
    Write_Log("0000", "Help file not found: " + name + " in " + state.DLL_SubSystemPath);
    ui().message(utf8ToCp1255("עזרה"),
                 utf8ToCp1255("הקובץ") + "\n" + name + "\n" + utf8ToCp1255("לא נמצא בתיקייה") + "\n" +
                     state.DLL_SubSystemPath,
                 platform::DialogIcon::Warning, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

namespace {

void tellWindowsHelp(Desktop& d, const std::string& name) {
    d.Write_Log("0000", name + " is Windows help, which cannot be shown here");
    d.ui().message(utf8ToCp1255("עזרה"),
                   utf8ToCp1255("קובץ העזרה") + "\n" + name + "\n" + utf8ToCp1255("בתיקייה") + "\n" +
                       d.state.DLL_SubSystemPath + "\n\n" +
                       utf8ToCp1255("הוא עזרה של Windows, שאין אפשרות להציג במערכת זו"),
                   platform::DialogIcon::Warning, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

} // namespace

void Desktop::Show_Help(const std::string& name, int topic) {
    // The topic number goes no further than this line: the help file is opened as a whole, not at
    // the topic.
    Write_Log("0000", "Help topic " + std::to_string(topic) + " of " + name);
    if (!isHtmlHelp(name)) {
        tellWindowsHelp(*this, name);
        return;
    }
    Open_Help_File(name);
}

void Desktop::MNU_HELP_NEWS_Click() {
    // Asked before the folder is searched, so a name of the old kind gets the same explanation
    // whether its file is there or not.
    if (!isHtmlHelp(state.News_Help_File_Name)) {
        tellWindowsHelp(*this, state.News_Help_File_Name);
        return;
    }
    Open_Help_File(state.News_Help_File_Name);
}

void Desktop::MNU_HELP_Click() {
    if (!isHtmlHelp(state.Help_File_Name)) {
        tellWindowsHelp(*this, state.Help_File_Name);
        return;
    }
    Open_Help_File(state.Help_File_Name);
}

// The hook goes first, and the system's user table answers when there is none. An unknown user
// gives an empty name, as does one of 20 characters or more, so each caller needs a fallback.
std::string Desktop::GetUserNameID() {
    std::string name;
    if (hooks.loginName) {
        name = hooks.loginName();
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) {
        name = pw->pw_name;
    }
    if (name.size() >= 20)
        return {}; // no room for it: the caller falls back to the user id
    return upperAscii(name);
}

// The factor is at most 1.6, which puts the largest size at 12.48; a factor of 1.5 gives 11.7.
// Form_Load has to have set Font_Factor first.
void Desktop::Set_List_Font_Size() { state.List_Font_Size = state.Font_Factor * 7.8f; }
void Desktop::Set_List_Font_Size2() { state.List_Font_Size2 = state.Font_Factor * 7.8f; }

// The date of VarnoFtr.exe in the program folder, or failing that of the running program. The
// second needs a QCoreApplication, because its path is not known without one. When neither is
// found the text is empty.
std::string Desktop::aboutDateText() {
    const std::string folder = diskFolder(state.DLL_SubSystemPath);
    std::string text;
    if (auto exe = platform::findNoCase(folder, "VarnoFtr.exe"))
        text = fileDate(platform::Cp1255Path::fromText(*exe), "dd/MM/yyyy HH:mm:ss");
    if (text.empty() && QCoreApplication::instance())
        text = fileDate(platform::Cp1255Path::fromText(QCoreApplication::applicationFilePath().toStdString()), "dd/MM/yyyy HH:mm:ss");
    return text;
}

// Compares the plant in MIFALFTP.DAT with the one this desktop was started for, and ends the
// program when they differ. A missing, unreadable or too short file counts as no switch. As it may
// end the program, it has to be called inside a guard.
void Desktop::Check_Plant_Switch() {
    const DesktopState& s = state;
    // Runs without a person's choice of plant are left out: automatic sending, an automatic run,
    // the bureau's plant 8888, user ids containing STA, and vault mode.
    if (s.SHITAT_SHIGUR == 2 || s.Automatic_Run == 1 || leadingNumber(s.Mifal) == 8888 ||
        upperAscii(s.User).find("STA") != std::string::npos || s.Vault_Mode == -1)
        return;
    const auto path = platform::findNoCase(diskFolder(s.Varnodir), "MIFALFTP.DAT");
    if (!path)
        return;
    const auto text = platform::readFile(*path);
    if (!text || text->size() < 4)
        return;
    const std::string first4 = text->substr(0, 4);
    // Compared as numbers, so "0042" in the file and "00042" here are the same plant.
    if (leadingNumber(first4) == leadingNumber(s.Mifal))
        return;
    const std::string shownPath = s.Varnodir + "MIFALFTP.DAT";
    const std::string message = utf8ToCp1255("יסגר כעת עקב מעבר למפעל אחר במערכת ורנו פרו") + " FTP-" +
                                utf8ToCp1255(" ממשק ה") + "\n" + utf8ToCp1255("ממפעל") + "\n" + s.Mifal + "\n" +
                                utf8ToCp1255("למפעל") + "\n" + first4 + "\n\n" +
                                utf8ToCp1255("יש לפתוח אותו מחדש ממסך העץ הארגוני בורנו פרו, תפריט כלים, ושורת שרות לקוחות") +
                                "\n\n\n" + shownPath;
    ui().message(utf8ToCp1255("מעבר למפעל אחר במערכת ורנו פרו"), message, platform::DialogIcon::Information,
                 platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
    endProgram(kExitRefused);
}

} // namespace varno::desktop
