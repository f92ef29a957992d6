#pragma once
// Perform_Ftp: the one routine through which the desktop runs the transfer
// engine VARNOFTP (or, in vault mode, the vault client). It clears the last
// run's answers, writes the busy flag VARNOFTP.FLG and the resume marker
// LASTFTP.FLG, and starts the program with its 21 words as separate
// arguments, without waiting for it; the caller follows the run through the
// flag and its answer file.
//
// The file cipher word (word 14) never stands on the command line: the
// engine gets "*" there and the word in VARNOFTP_FILE_PASSWORD, so traces
// show "*". In the quiet modes the engine also gets VARNO_QUIET=1, so no
// window of it waits for a person.

#include <QDateTime>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop {

inline constexpr const char* kFilePasswordVariable = "VARNOFTP_FILE_PASSWORD";
inline constexpr const char* kQuietVariable = "VARNO_QUIET";
inline constexpr const char* kFlagFile = "VARNOFTP.FLG";
inline constexpr const char* kLastRunFile = "LASTFTP.FLG";
inline constexpr const char* kRunLockFile = "VARNOFTP.LCK";
// The engine's start notice: the engine finds the descriptor of a pipe
// under this name and writes one byte on it once it holds its run lock; the
// pipe closes when the engine ends.
inline constexpr const char* kStartNoticeVariable = "VARNO_START_FD";
// How long a start waits for its engine's word.
inline constexpr int kEngineStartWaitMs = 20000;
// The unload trace code of a firm route that ends because another engine
// holds the data folder: nothing of it was sent.
inline constexpr const char* kEngineBusyTraceCode = "050";

// The main-window values a run reads. Folders are kept as the system's text
// (Windows style or not); they reach the disk through mapWindowsPath.
struct EngineRunInput {
    std::string Varnodir;
    std::string Distrib_Dir;
    std::string Plant5;
    std::string Hdr;
    std::string User;
    std::string IpAddr;
    std::string IpAddr2;
    std::string Engine_Action;
    std::string Engine_Title;
    std::string Engine_File_Param = "DUMMY.DAT";
    int Automatic_Run = 0;
    std::string Tovarno;
    std::string PATH;  // the setting PATH=
    int SHITAT_DHISA = 1;
    std::string Test_Hafaza_Flag = "N";
    std::string ACTIV = "ACTIVE";
    std::string Incoming_Dir_For_Engine;
    std::string FromVarnoTst;
    std::string Sas70_Ftp = "N";
    std::string Tovarno2_Ftp = "N";
    std::string Tovarno3_FTP = "N";
    std::string BANDWIDTH;
    int Vault_Mode = 0;
    int Operator_Mode = 0;
    std::string Chosen_User_Id;
    std::string Current_Mifal;
    std::string Users_Workbook_Path;
    std::string EMU_SystemPath;
    std::string Server_Letter;  // the operator's server label ("A" to "D")
    bool quiet = false;         // "NOGUI" or service mode
};

struct EngineRunHooks {
    std::function<void(std::string_view step, std::string_view text)> Write_Log;
    std::function<void(std::string_view code, std::string_view severity, std::string_view text)> Report_Event;
    // Choose_Ftp_Server("USER" or "MIFAL"): may change the servers and the
    // server letter, and switch vault mode off.
    std::function<void(const char* kind, EngineRunInput& input)> Choose_Ftp_Server;
    // The vault share hand-off of FROMVARNO for server letter "D".
    std::function<void()> Send_Files_To_Melovin_Share;
};

enum class EngineRunEnd {
    Started,
    HandedToShare,    // FROMVARNO for server "D": nothing started, the flag stays
    EngineBusy,       // an engine of this data folder still runs: nothing touched
    NoCipherWord,     // the action needs the file cipher word and BUREAU.INI gives none
    StartFailed,      // the program is missing or could not be started; flag and marker removed
    FlagNotWritten,   // the data folder cannot be written
};

struct EngineRunOutcome {
    EngineRunEnd end = EngineRunEnd::Started;
    std::string Engine_Title;       // the flag text
    std::string Engine_Command;     // the command line as traced ("*" for the cipher word)
    std::string History_File_Name;
    long Engine_Task_Id = 0;
    std::string program;            // the program started (disk path)
    std::vector<std::string> words; // the 21 words as passed
    std::string error;
    bool started() const { return end == EngineRunEnd::Started; }
};

// The actions whose marker LASTFTP.FLG lets the next start take the run up.
bool isResumableAction(std::string_view action);
// The actions that encipher or decipher files with word 14.
bool actionNeedsCipherWord(std::string_view action);

// The flag file's text for a title at a moment: the title, a line feed,
// "מתאריך dd/mm/yy שעה hh:mm" and 20 blanks (CP1255, without its CR LF).
std::string engineFlagText(const std::string& title, const QDateTime& at);
// "<action>   DATE=dd/mm/yy TIME=hh:mm" (without CR LF).
std::string lastRunLine(const std::string& action, const QDateTime& at);
// <Varnodir>/FTP/HISTORY/VARNOFTP.HISTORY.D<yyyymmdd>.<hhmmss>.TXT
std::string historyFileName(const std::string& varnodir, const QDateTime& at);

// The 21 words of a run, with word 14 as given (callers pass "*").
std::vector<std::string> engineWords(const EngineRunInput& input, const std::string& word14);

// How an engine just started fares with the run lock.
enum class EngineStart {
    Running,  // its word came: it holds the lock
    Refused,  // it ended without a word while another engine holds the lock
    Ended,    // it ended without a word, and no engine holds the lock
    Unknown,  // neither within the wait
};
// Waits for the word of an engine on `fd`, the read end (non-blocking) of
// its start pipe, up to maxMs. With an event loop in this program the loop
// serves everything else meanwhile (timers, repaints, signals); nothing
// sleeps.
EngineStart awaitStartNotice(int fd, const std::string& dataDir, int maxMs);

// True while the engine this program started last still runs (its start
// pipe is open). An engine some other program started is never this.
bool ownEngineRunning();
// True while the engine this program started last is the process `pid` and
// still runs: a flag it has not yet backed with its lock (a slow start) is
// its own, not a leftover.
bool ownEngineRunning(long long pid);

// The run itself (the clock of platform/Clock.h dates the flag and the marker).
EngineRunOutcome Perform_Ftp(EngineRunInput input, const EngineRunHooks& hooks);

}  // namespace varno::desktop
