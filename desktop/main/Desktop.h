#pragma once
// The desktop application's main-window logic: start-up from the command
// line or the service, event reports and the trace log, the error reporter
// and the program's end. The window only shows and forwards (MainWindow);
// everything here runs without a screen.
//
// Later work plugs in through DesktopHooks: the three lists, the engine run,
// the start-up continuation and the timers' work. Each hook defaults to
// nothing but a trace line.

#include "desktop/main/DataFolderLock.h"
#include "desktop/main/DesktopState.h"
#include "desktop/main/DesktopWindow.h"
#include "desktop/main/TellQueue.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace varno::platform {
class DialogService;
class QuietDialogService;
} // namespace varno::platform

namespace varno::desktop {

class EventReports;

// An unexpected error with the number and description the error reporter
// shows (the run-time's numbers: 53 file not found, 61 disk full, 70
// permission denied, 75 path/file access error, 76 path not found).
class DesktopError : public std::runtime_error {
public:
    DesktopError(long number, const std::string& description)
        : std::runtime_error(description), m_number(number) {}
    long number() const { return m_number; }

private:
    long m_number;
};

// Thrown to leave whatever routine is running once the program has ended;
// caught by guarded() at the top of every entry point.
struct ProgramEnded {
    int exitCode = 0;
};

// The launch code and the service log-in's master password: settings of the
// bureau's secrets file (BUREAU.INI, [Bureau] LaunchCode= and
// MasterPassword=), with these defaults.
inline constexpr const char* kDefaultLaunchCode = "415096";
inline constexpr const char* kDefaultMasterPassword = "61839";

// The text cut before the launch code: before "SISMA=" in any letter case
// (with the comma and blanks before it), empty when it starts with it;
// unchanged without one. Every text that
// carries the command line (events, the wrong-parameters message) is cut so.
std::string cutLaunchCodeText(std::string_view text);

// A stop of the program asked from outside the event loop (a signal): safe
// in a signal handler. Long loops (the answer lists) end at their next line.
void requestProgramStop() noexcept;

// Who asked for what runs now: a person's command (a menu item or button of
// the shown window) or the program itself (a timer's tick, start-up, a
// follow-up). A failure of a person's command is told to that person at
// once; the program's own failures are events and queued tells, never a box
// over whatever dialog the person has open.
enum class RunOrigin { Person, Timer };

// Exit codes of the process.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitRefused = 1;      // wrong parameters, launch code, log-in, second instance, plant switch
inline constexpr int kExitFatal = 2;        // Handle_Error (E999)
inline constexpr int kExitRuntimeError = 3; // an error with error trapping off

// The extension points of later work. Each is called where the system
// calls the routine it names.
struct DesktopHooks {
    // Lay out the three lists and load VsIn and VsOut from FTPIN.DAT and
    // FTPOUT.DAT (the load handler's last steps before the window is sized).
    std::function<void()> loadLists;
    // Save VsIn to FTPIN.DAT and VsOut to FTPOUT.DAT (the unload handler).
    std::function<void()> saveLists;
    // Perform_Ftp: the engine run for state.Engine_Action / Engine_Title.
    std::function<void()> Perform_Ftp;
    // Timer_Load_Timer: the start-up continuation (Timer_Load has already
    // been stopped when it is called; the launch code was tested at start-up,
    // right after the keys, so the continuation need not test it again).
    std::function<void()> Timer_Load_Timer;
    // Stop_Server_Polling (the exit button calls it).
    std::function<void()> Stop_Server_Polling;
    // Timer_Check_Shigur_Timer: the automatic-sending tick (every 30 s).
    std::function<void()> Timer_Check_Shigur_Timer;
    // Opens a help file or document (HTML help, Windows help, the shell's
    // open); the default hands it to the desktop's default handler.
    std::function<void(const std::string& path)> openDocument;
    // Starts the mail program hidden, without waiting: program and one argument.
    std::function<bool(const std::string& program, const std::string& requestFile)> startMailProgram;
    // The Windows login name in upper case (GetUserNameID); default: the
    // account of the process.
    std::function<std::string()> loginName;
    // Loads the hidden vault-list grid of the operators (Vs_Melovot) from
    // state.Vault_List_Path; errors are ignored.
    std::function<void()> loadVaultList;
    // The masks of the send filter VARNOFTR.FIL (column 0 of each row), read
    // with the list's whole-grid load; errors give none.
    std::function<std::vector<std::string>()> loadSendFilter;
    // Called once the program has ended (exit code): the program leaves its
    // event loop here.
    std::function<void(int)> onEnd;
};

// The routines one part of the desktop offers the others. The part that owns
// a routine sets it from its install function; a caller runs it through
// Desktop::callRoutine, which writes a trace line when the routine is not
// there. Values handed over travel in DesktopState, as the system's routines
// pass them.
struct DesktopRoutines {
    // ---- outgoing files ----
    // Adds one file to the outgoing list (the caller presets Fl,
    // File_Name_For_Varno, Route_Name, Automatic_Run, Preset_Archive,
    // Preset_Request, Aut_File_Name, Add_Folder_Mode, Operator_Mode).
    std::function<void()> Hosafat_Kovets_Le_Reshima_Leshigur;
    std::function<void()> CMD_OPEN_Click;
    std::function<void()> CMD_SEND_Click;
    std::function<void()> CMD_SEND_ALL_Click;
    // The internet-update test: true when the action may go on.
    std::function<bool()> Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet;
    // Folder test and guarded delete (folder or path, procedure, action);
    // both answer in state.Folder_Ok_Flag.
    std::function<void(const std::string&, const std::string&, const std::string&)> Bdika_Haim_HaTikiya_Kayemet;
    std::function<void(const std::string&, const std::string&, const std::string&)> Delete_File_With_Alert;
    std::function<void()> Trim_Send_Log;
    // The attendance-file name of a found file (PRenNoh with Auto_Name_Flag 1,
    // computed without showing the window).
    std::function<std::string(const std::string& path)> Attendance_File_Name;

    // ---- incoming files ----
    std::function<void()> DO_DOWNLOAD;

    // ---- automatic sending ----
    // The SAS70 intake of a downloaded ".S70" file: state.Fl holds its real
    // local path (or only its name, then it lies in FromVarno).
    std::function<void()> Klitat_Hizun_Hozer_For_SAS70;

    // ---- main window commands ----
    std::function<void()> Set_Intake_Icons;

    // ---- settings and alert mails ----
    // Send_Email(kind): 1 failed transfer, 2 system fault, 3 test. One mail at
    // a time; done runs once the mail's outcome is known (state Mail_Sent).
    std::function<void(int kind, std::function<void()> done)> Send_Email;
    std::function<void()> Check_If_Email_Should_Be_Sent;

    // ---- maintenance ----
    std::function<void()> Delete_Old_History_Files;
    std::function<void()> Delete_Old_Files;
    std::function<void()> Delete_Temporary_Files;

    // ---- feedback viewers (state Intake_Report_Path / Feedback_File_Path set first) ----
    std::function<void()> PReadShg_Show;
    std::function<void()> SAS70_Show;

    // ---- operator functions ----
    std::function<void()> Read_Melovin_Answers;
    std::function<void()> Run_Varnochk;
    // The payslip hand-off for one row of the send preparation (row of VsOut,
    // the control record about to be written): may rewrite the record to name
    // the decrypted copy. True: the row must be left out of the request (its
    // status text is set); the caller writes no record for it. Called for
    // every row in operator mode; it tells the payslips apart itself.
    std::function<bool(int row, std::string& controlRecord)> Prepare_Pdf_For_Client;
};

class Desktop : public QObject {
    Q_OBJECT
public:
    explicit Desktop(QObject* parent = nullptr);
    ~Desktop() override;

    DesktopState state;
    DesktopHooks hooks;
    DesktopRoutines routines;

    // Runs a routine of another part; when that part is not installed, a
    // trace line names the routine and the result is the type's default.
    template <typename R, typename... Args, typename... CallArgs>
    R callRoutine(const std::function<R(Args...)>& routine, std::string_view name, CallArgs&&... args) {
        if (!routine) {
            Write_Log("0000", std::string("Routine not installed: ") + std::string(name));
            if constexpr (!std::is_void_v<R>)
                return R{};
            else
                return;
        }
        return routine(std::forward<CallArgs>(args)...);
    }

    // The window the logic drives; a quiet one (QuietWindow) when none is set.
    void setWindow(DesktopWindow* window);
    DesktopWindow& window();

    // Dialogs: the injected service (else the platform's) in normal mode;
    // in quiet and service mode every box is logged and takes its "no",
    // except while a command a person chose in the shown window runs.
    void setDialogs(platform::DialogService* service);
    platform::DialogService& ui();
    // Whether a person may be asked, decided here for the whole program:
    // unattended() in the "NOGUI" and service modes and once the system stops
    // the program; quiet() when a box raised now would not be shown (unattended,
    // unless a person's own command from the shown window runs now).
    bool unattended() const;
    bool quiet() const;
    // A box of what runs now, by who asked: a person's command shows it at
    // once (through ui()); the program's own work queues it (tells()), so it
    // comes when the person is free, or goes to the log in the quiet modes.
    void tellByOrigin(const std::string& title, const std::string& text,
                      platform::DialogIcon icon = platform::DialogIcon::Information);
    // Where a box that is not shown goes: stderr and, once the data folder
    // is known, a free line of FTPSEND.LOG.
    void logQuietMessage(std::string_view text);

    // The program's own folder (where VarnoFtr.exe stands when the data
    // folder holds "VRNTSR\"), with a final separator.
    void setProgramFolder(std::string folder) { m_programFolder = std::move(folder); }
    const std::string& programFolder() const { return m_programFolder; }

    // ---- timers of the main window ----
    QTimer Timer_Load;
    QTimer Timer_Get_Users;
    QTimer Timer_Check_Server;
    QTimer Timer_GetLogs;
    QTimer Timer_GetFiles;
    QTimer Timer_Send_Files;
    QTimer Timer_GetTochna;
    QTimer Timer_Msg_log;
    QTimer Timer_send_Version_Log;
    QTimer Timer_Check_Shigur;

    // ---- start-up ----
    // Form_Load: the whole start-up. False when the program ended during it
    // (exitCode() tells how).
    bool Form_Load(const std::string& commandLine);

    // ---- event reports and trace (in EventReports) ----
    void Report_Event(std::string_view code, std::string_view severity, std::string_view text);
    void Write_Log(std::string_view step, std::string_view text);
    void Set_Time_Stamp();
    EventReports& events();

    // ---- error reporter and program end ----
    // Records a procedure for the error reporter: Parent_Procedure gets the
    // current one, Current_Procedure the new name.
    void enterProcedure(const char* name);
    // The step being run (reported as the error's line).
    void step(long number) { state.Error_Line = number; }
    // Runs an entry point (a timer tick, a click, start-up): an error goes to
    // Handle_Error when trapping is on, else it ends the program with the
    // run-time's message; the end of the program stops here.
    bool guarded(const std::function<void()>& work);
    // The origin of what runs now (a timer's tick inside a person's dialog is
    // the timer's), and guarded() for a person's own command.
    RunOrigin origin() const { return m_origin; }
    bool guardedForPerson(const std::function<void()>& work);
    [[noreturn]] void Handle_Error();
    // Ends the program at once with the code (no unload handling).
    [[noreturn]] void endProgram(int exitCode);
    bool ended() const { return m_ended; }
    int exitCode() const { return m_exitCode; }

    // The unload handler of the main window (unload mode: 0 its close
    // command, 1 the program itself, 2 a stop by the system).
    void Form_QueryUnload(int unloadMode);
    // How long the unload waits for an engine run of this program to end
    // (the window keeps answering); past it the run goes on alone, said in
    // the event log.
    int Unload_Engine_Wait_Ms = 60000;
    // A stop by the system (SIGTERM, SIGINT). A window waiting for a person
    // closes with its quiet answer, and none is shown after it. While
    // start-up runs, it goes on to its own end as those answers lead and the
    // stop is carried out there; otherwise at once. The stop saves the lists
    // and writes the end events only once start-up has loaded the lists;
    // before that the program ends with neither.
    void stopBySystem();
    // The exit button.
    void CMD_BITUL_IN_Click();
    // The exit items of the two file menus (trace codes "070" and "080").
    void exitFromMenu(int tab, const char* traceCode);
    // True once the unload handler has run.
    bool unloaded() const { return m_unloaded; }
    // Another desktop holds this data folder (a plant that may run twice):
    // its runs and answers are not this desktop's to take up.
    bool sharesDataFolder() const { return m_sharesDataFolder; }
    // The data folder was refused as open to other accounts: nothing is
    // written there, and events go to the standard error and the system's log.
    bool dataFolderRefused() const { return m_dataFolderRefused; }
    // True once the program is being stopped (a signal, the unload handler):
    // a long loop ends between two lines and leaves the rest undone.
    bool stopRequested() const;

    // ---- commands of the main window ----
    // Each part installs the routines of the menu items and buttons under
    // the routine's own name; one table (controlTable(), MainCommands.h)
    // says which routine and which side each control has. A routine is
    // installed once: a second installation of a name is refused (the first
    // stays, a trace line says so and refusedRoutines() names it), so no
    // part silently takes another part's routine.
    bool installRoutine(std::string routine, std::function<void()> work);
    bool hasRoutine(std::string_view routine) const;
    const std::vector<std::string>& refusedRoutines() const { return m_refusedRoutines; }
    // Runs the control's routine (guarded), its side brought forward first;
    // a routine nobody installed leaves a trace line. False when the table
    // has no routine for the control.
    bool runCommand(std::string_view control);
    // Called before a control's routine runs (its side is in front then);
    // false leaves the routine unrun. A walk over the controls uses it.
    std::function<bool(std::string_view control, std::string_view routine)> beforeCommand;

    // ---- what the program tells a person ----
    // Every box the background shows goes through this queue (the person's
    // own commands answer at once, through ui()).
    TellQueue& tells() { return *m_tells; }

    // The desktop's own partial files (working copies, lists written beside
    // themselves) are named in the journal `name` of the data folder before
    // they are made; what a killed desktop left is removed here, at the next
    // start: by the journal, and by its name in every folder the desktop
    // makes working copies in. One desktop at a time keeps the journal (a
    // lock beside it): a second one on the same folder neither sweeps nor
    // journals. A journal that cannot be written is an event (F013).
    void startWorkingCopyJournal(const std::string& name);

    // ---- window helpers ----
    void Set_Clock_Menus_Visible();
    void MNU_FROM_VARNO_Click();
    void MNU_ZANDLOR_Click();
    void MNU_HELP_NEWS_Click();
    void MNU_HELP_Click();
    void Open_Help_File(const std::string& name);
    // The program help at a topic (F1 in a window); Linux viewers take no
    // topic, so the file opens at its first page and the topic is traced.
    void Show_Help(const std::string& name, int topic);
    // The desktop's opener (xdg-open) on a file or folder (disk path). Where
    // it is missing or fails, a box names what could not be opened and where;
    // false then. The default of hooks.openDocument.
    bool openOrTell(const std::string& path);
    // How long the opener is given to say that it failed; one still busy then
    // has handed the file to its viewer (some openers wait for the viewer).
    int Opener_Answer_Ms = 3000;
    // Openers started and not yet ended nor given up (their failure is told
    // through the queue once known).
    int openersFollowed() const { return m_openersFollowed; }
    // hooks.openDocument, or openOrTell when none is set.
    void openDocument(const std::string& path);
    void Check_Plant_Switch();
    // Ends the program with the wrong-launch message unless SISMA= holds the launch code.
    void checkLaunchCode();
    std::string GetUserNameID();
    void Set_List_Font_Size();
    void Set_List_Font_Size2();
    // The about box's date line: the program file's date and time, "dd/mm/yyyy HH:mm:ss".
    std::string aboutDateText();
    void Timer_Get_Users_Timer();

    // The path of a file in the data folder, as the system's text (it reaches
    // the file system through platform::toDisk); files others wrote are
    // found without regard to case (the canonical spelling when none exists).
    std::string dataPath(std::string_view name) const;
    std::string dataPathNoCase(std::string_view name) const;
    // A folder as a setting keeps it (a Windows drive path, say) made a local
    // path; still the system's text, not the file system's bytes.
    static std::string diskFolder(std::string_view folder);

private:
    void startupKeys();
    void startupBeforeKeys();
    void startupRoles();
    void startupSettings();
    void startupEnd();
    void takeInstanceLock();
    // Ends the start (event F010) when the folder `folder` (as the settings
    // name it) may not be trusted: another account can write it.
    void refuseUntrustedFolder(const std::string& what, const std::string& folder, bool dataFolder);
    bool guardedAs(RunOrigin origin, const std::function<void()>& work);
    void tellNotOpened(const std::string& path, const std::string& why, const std::string& logged,
                       bool later = false);
    int m_openersFollowed = 0;
    int m_journalLock = -1;
    void carryOutStop();
    std::string commandLineParameter(const std::string& key);

    // The data folder as a local path, made once for the Varnodir it was
    // made from (a round asks for it several times a file). Declared before
    // the parts whose ends still write into the data folder.
    mutable std::string m_dataFolderOf;
    mutable std::string m_dataFolder;
    const std::string& dataFolder() const;

    std::unique_ptr<EventReports> m_events;
    std::unique_ptr<DesktopWindow> m_ownWindow;
    DesktopWindow* m_window = nullptr;
    platform::DialogService* m_dialogs = nullptr;
    std::unique_ptr<platform::QuietDialogService> m_quiet;
    std::string m_programFolder;
    bool m_ended = false;
    int m_exitCode = 0;
    void waitForEngineRun();
    int m_personCommands = 0;  // commands a person started in the shown window, running now
    // Every entry point from the event loop says whose it is (guarded(),
    // guardedForPerson()); a routine called outside one (start-up's own
    // steps, a test) is taken as asked for.
    RunOrigin m_origin = RunOrigin::Person;
    std::unique_ptr<TellQueue> m_tells;
    bool m_unloaded = false;
    bool m_startupRunning = false;
    bool m_listsLoaded = false;    // start-up has loaded the saved lists
    bool m_stopRequested = false;  // by the system: boxes take their quiet answer
    int m_instanceLock = -1;
    DataFolderLock m_dataFolderLock;
    bool m_sharesDataFolder = false;
    bool m_dataFolderRefused = false;
    std::vector<std::string> m_pendingMasks;
    std::map<std::string, std::function<void()>, std::less<>> m_commandRoutines;
    std::vector<std::string> m_refusedRoutines;
};

} // namespace varno::desktop
