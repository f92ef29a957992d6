#pragma once
// The line loop: runs a script once, line by line. Each line is prepared,
// substituted, recognised by the first matching keyword of the command
// table, echoed to the history and handed to its command.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "engine/interpreter/CommandTable.h"
#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/InfoWindow.h"
#include "engine/interpreter/Parser.h"
#include "engine/interpreter/ScriptLoader.h"
#include "engine/interpreter/Variables.h"

namespace varno::ftp {
class TKRNMFTP;
class TMFtpMessenger;
}  // namespace varno::ftp

namespace varno::interp {

struct ZipEvents;

// What the loop needs of the program around it (the engine window).
struct EngineHooks {
    std::function<void()> pumpMessages;              // process waiting window messages
    std::function<void(int)> setWindowMode;          // 0 normal, 1 graphic
    std::function<void(std::string_view)> showStatus;  // the one-line status label
    std::function<void()> startBusy;                 // the busy animation
    std::function<void()> toggleBusy;                // the busy strip shown and running, or not
    std::function<void(int)> windowState;            // 0 minimise, 1 restore, 2 hide from the task bar, 3 show again
    std::function<std::unique_ptr<InfoWindow>(bool shown)> createInfoWindow;
    // 0 TITLE, 1 WINDOWCAPTION, 2 APPLICATIONCAPTION, 3 KELMORALABEL, 4 CANCELBUTTON
    std::function<void(int what, std::string_view text)> setCaption;
    std::function<void(bool top, int pixels)> moveWindow;
    // The watchdog around DISCONNECT and the transfer time-out.
    std::function<void()> armWatchdog;
    std::function<void()> disarmWatchdog;
    std::function<void(int ms)> startTransferTimeout;
    std::function<void()> stopTransferTimeout;
    // The editor (text, file) and the local pick dialogs; absent where
    // nobody can answer them.
    std::function<std::string(const std::string& text, const std::string& file)> editText;
    std::function<std::optional<std::string>(const std::string& title)> pickFolder;
    std::function<std::vector<std::string>(const std::string& title, const std::string& filter,
                                           const std::string& folder)>
        pickFiles;
    // The remote pick dialogs on the FTP connection; absent where nobody can
    // answer them. The folder chosen (nullopt: not confirmed), the files
    // chosen as full remote paths (empty: not confirmed).
    std::function<std::optional<std::string>(ftp::TKRNMFTP& connection, const std::string& title)> pickRemoteFolder;
    std::function<std::vector<std::string>(ftp::TKRNMFTP& connection, const std::string& title)> pickRemoteFiles;
    std::function<void(int)> beep;                   // frequency in Hz
    // The transfer box: shown or hidden, its value labels (TransferLabel)
    // set; the engine's windows repainted during a wait; whether the
    // transfer time-out is counting.
    std::function<bool()> transferBoxVisible;
    std::function<void(bool shown)> showTransferBox;
    std::function<void(int label, std::string_view text)> setTransferLabel;
    std::function<void()> repaintWindows;
    std::function<bool()> transferTimeoutActive;
    // When set, a command it refuses is passed over like a line without a
    // keyword (the fuzz target of the line loop keeps to harmless commands).
    std::function<bool(Cmd command)> commandAllowed;
    // The machine's own IPv4 address (network byte order) for LOCALIP; when
    // not set, it is read from the machine's interfaces.
    std::function<std::uint32_t()> localAddress;
};

// The value labels of the transfer box.
enum TransferLabel { LabelFile = 0, LabelTransferred, LabelElapsed, LabelLeft, LabelRate };

// The engine's command-line words as the script sees them.
struct EngineWords {
    std::string programPath;          // Param0
    std::vector<std::string> words;   // every word after the program name, switches included
};

bool IsSwitchParameter(std::string_view word);

// The kind of operating system the script sees: 3, the NT family.
int GetOSKind();

// The words of a command line as Windows reads it: blanks separate, double
// quotes group and are dropped.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);
// A script line as its author wrote it, less its %%NAME%% tokens, in lower
// case: what a condition holding outside text may take its words from.
std::string ScriptWordsOf(std::string_view line);

class Interpreter {
public:
    explicit Interpreter(HistoryLog& log);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    void setWords(EngineWords words);
    void setHooks(EngineHooks hooks) { m_hooks = std::move(hooks); }
    void setIncludeContext(IncludeContext ctx) { m_include = std::move(ctx); }

    // Runs the script to its end. Lets an exception out only while
    // AbortOnError is set (or for one that is no std::exception).
    void ExecuteScript(const LineList& scriptList);

    // Run state shared with the engine window.
    int SuccessFlag = 1;
    bool StopRequested = false;
    bool AbortOnError = true;
    int TransferTimeoutMs = 120000;
    bool TransferDialogs = false;  // the transfer box shows the progress of transfers

    Variables& vars() { return m_vars; }
    const Variables& vars() const { return m_vars; }
    TParser& numbers() { return m_numbers; }
    HistoryLog& log() { return m_log; }
    int paramCount() const { return static_cast<int>(m_params.size()); }
    const std::vector<std::string>& params() const { return m_params; }
    const LineList& runList() const { return m_runList; }
    // The index in runList() of the line that ran last; -1 before the first.
    int lineIndex() const { return m_index; }
    // Cancel of the engine window: the mail being sent is cut off.
    void cancelMail();

    // Conditions.
    enum OperandType { OperandBoolean = 0, OperandString = 1, OperandInteger = 2 };
    struct Operand {
        std::string value;
        OperandType type;
    };
    Operand EvaluateOperand(std::string_view operand);
    bool EvaluateCondition(std::string_view condition);
    int SkipToElseOrEndIf(int from) const;
    int SkipToEndIf(int from) const;
    // The FTP connection: whether it is open, the remote tests and functions.
    bool FtpConnected() const;
    bool RemoteExists(const std::string& name, bool directory);
    long long RemoteFileSize(const std::string& name);
    // What the server says of one file's size before it is fetched: SIZE's
    // answer and the listing's (-1 where one gives none); `refused` when
    // one gives a size too large to be true.
    struct DownloadSizes {
        long long bySize = -1;
        long long byListing = -1;
        bool listed = false;  // the listing named anything at all
        bool refused = false;
        long long bound() const;  // the smaller of the two given, else -1
    };
    DownloadSizes DownloadSizesOf(const std::string& name);
    std::string RemoteFileStamp(const std::string& name);
    ftp::TKRNMFTP& ftpConnection() { return *m_ftp; }

    // Local files: existence tests, sizes and stamps, and the file functions
    // of the substitution passes.
    bool LocalExists(std::string_view name, bool directory);
    long long LocalFileSize(std::string_view name);
    std::string LocalFileStamp(std::string_view name);
    void ApplyFileFunctions(std::string& line);

    // LOCALIP and DIALIP.
    void RefreshAddresses();

    // The waits end early on Cancel; they process window messages.
    void WaitSeconds(long long seconds);
    void WaitMilliseconds(long long ms);
    // Until a file or folder matches `mask` (a full local name, wildcards in
    // its last part): looks again on a timer, ends on Cancel or the end of
    // the program. True when one was found.
    bool WaitForFile(const std::string& mask);
    static constexpr int kWaitForFilePollMs = 200;
    // Window messages only: the FTP component's sockets wait.
    void PumpWindowMessages();
    // Holds the running transfer when `rate` (bytes per second) is above
    // the bandwidth limit.
    void ThrottleBandwidth(long long bytes, long long elapsedMs);

    // Transfers, shared with the tree commands. The remote target name of
    // an upload in the forced case (its folder part kept as written).
    std::string ForcedCase(std::string_view remoteName) const;
    // One transfer step: size for the progress figures, the transfer-mode
    // line, the time-out around the transfer. True when it did its work.
    bool TransferStep(long long size, const std::string& name, const std::function<void()>& transfer,
                      bool ownTimeout = true);
    // Why the last FTP operation failed, as the history shows it.
    std::string FtpFailureText() const;
    bool copyVerified(const std::string& local, const std::string& remote, long long size);
    void clearFtpFailure() { m_ftpErrorText.clear(); }
    // The progress handler: bytes moved so far in the current transfer.
    void TransferProgress(long long bytes);
    int BandwidthLimit = -1;  // bytes per second, -1 none
    // Hands BandwidthLimit to the connection: paced transfers, and a least
    // rate a limited transfer can keep to.
    void applyBandwidth();

    // The prepared form of a raw line: trimmed, " = " folded to "=" after the
    // first word. Exposed for the tests of the line rules.
    static std::string FoldEquals(std::string line);

private:
    void initRun();
    bool prepare(std::string& line, int repetition, const std::string& allParamsLine);
    void runLine(const std::string& line);
    void runLine(const std::string& line, const CommandEntry* entry);
    void echo(const CommandEntry& entry, const std::string& line);
    void runCommand(const CommandEntry& entry, const std::string& line);
    void notBuilt(const CommandEntry& entry);

    void cmdLet(const std::string& line);
    void cmdLog(const std::string& line);
    void cmdInclude(const std::string& line);
    void cmdNumVariable(const std::string& line);
    void cmdGoto(const std::string& line, std::size_t column, bool gosub);
    void cmdReturn();
    bool StartForLoop(const std::string& line);
    void NextForLoop(const std::string& name);
    void cmdWaitSeconds(const std::string& line);
    void cmdWaitForFile(const std::string& line);
    void cmdSleep(const std::string& line);
    void cmdEncryptPassword(const std::string& line);
    std::FILE** slot(std::string_view number, bool output);
    void cmdOutputOpen(const std::string& line, bool append);
    void cmdOutputWrite(const std::string& line);
    void cmdOutputClose(const std::string& line, bool output);
    void cmdInputOpen(const std::string& line);
    void cmdInputRead(const std::string& line);
    void cmdSaveToFile(const std::string& line, bool append);
    std::string currentIniFile(const char* what);
    void cmdReadIniFile(const std::string& line);
    void cmdWriteIniFile(const std::string& line);
    void cmdLocalExec(const std::string& line, bool wait);
    std::unique_ptr<InfoWindow>* windowSlot(int number);
    void cmdMessage(const std::string& line);
    void cmdInput(const std::string& line);
    void cmdShowInfo(const std::string& line);
    void cmdChangeInfo(const std::string& line);
    void cmdHideInfo(const std::string& line);
    void cmdDialogSwitch(bool show);
    void cmdWindowState(int state);
    void cmdBeep(const std::string& line);
    struct ZipEvents zipEvents();
    void cmdPrepareZip(const std::string& line);
    void cmdZipPassword(const std::string& line);
    void cmdZip(bool unzip, const std::string& line);
    void cmdVersionInstalled(const std::string& line);
    void cmdVerifyInstalled(const std::string& line);
    // What the last unzip of a checked package wrote (names in the target
    // folder and the SHA-256 of each as written): the generation put in
    // place afterwards must hold these very files.
    struct UnpackedPackage {
        std::string folder;
        std::vector<std::pair<std::string, std::string>> files;
    } m_unpackedPackage;
    std::vector<std::string> m_zipList;  // names and masks for the next ZIP
    // The private copy of the package whose signed statement checked good
    // (its archive's disk path and the open copy): UNZIP of that archive
    // reads the copy, never the name again.
    struct CheckedPackage {
        std::string path;
        int fd = -1;
    } m_checkedPackage;
    void forgetCheckedPackage();
    void setUpFtp();
    bool notConnected();
    bool ftpOperation(const std::function<void()>& operation);
    void inRemoteFolderOf(std::string name, const std::function<void(const std::string&)>& work);
    void cmdFtpKey(const CommandEntry& entry, const std::string& line);
    void cmdConnect();
    void cmdDisconnect();
    void cmdTransferMode(bool binary);
    void cmdPassive(bool on);
    void cmdDoCommand(const std::string& line);
    void cmdRemoteExec(const std::string& line);
    void cmdChmod(const std::string& line);
    void cmdRemoteCd(const std::string& line);
    void cmdRemoteMd(const std::string& line);
    void cmdRemoteDelete(const std::string& line);
    void cmdRemoteRename(const std::string& line);
    void cmdRemoteExistsCommand(const std::string& line);
    void cmdHostTzDiff(const std::string& line);
    enum class GetKind { Get, Append, Move, Resume, Incremental };
    enum class SendKind { Send, Append, Move, Resume, Incremental };
    void cmdGet(const CommandEntry& entry, const std::string& line, GetKind kind);
    void getOne(GetKind kind, const std::string& remote, const std::string& localArgument);
    void getMatching(GetKind kind, const std::string& mask, const std::string& folderArgument);
    void cmdGetByDate(const CommandEntry& entry, const std::string& line);
    void cmdSend(const CommandEntry& entry, const std::string& line, SendKind kind);
    void sendOne(SendKind kind, const std::string& localArgument, const std::string& remoteArgument);
    void sendMatching(SendKind kind, const std::string& mask, const std::string& remoteFolder);
    void cmdSendByDate(const CommandEntry& entry, const std::string& line);
    void cmdGenerateName(const CommandEntry& entry, const std::string& line);
    void cmdTransTimeout(const CommandEntry& entry, const std::string& line);
    void cmdBandwidth(const CommandEntry& entry, const std::string& line);
    std::string GenerateRemoteName(const std::string& base);
    std::string GenerateLocalName(const std::string& base);
    bool DeleteSourceFile(const std::string& file);
    void startTimeout();
    void stopTimeout();
    bool transferBoxVisible() const;
    void onFtpInfo(int info, const std::string& text);
    bool m_appendMode = false;
    bool m_resumeMode = false;
    long long m_resumeOffset = 0;
    bool m_forceLower = false;
    bool m_forceUpper = false;
    long long m_currentFileSize = 0;
    bool m_transferBoxShown = false;  // where no window hooks are set
    bool m_transferDropped = false;   // the component gave up without an error
    std::string m_ftpErrorText;
    struct {
        long long startTick = 0;
        long long bytes = 0;
        long long lastShown = -2;
        bool fresh = false;  // a new transfer's size came: the box starts over
    } m_progress;
    int m_transferMode = 1;  // 0 ASCII, 1 binary
    int m_hostTzDiff = 0;    // hours added to remote dates
    int m_connectTimeoutMs = 60000;
    void cmdRecvKey(const CommandEntry& entry, const std::string& line);
    void cmdSendServerToServer(const std::string& line);
    void cmdRemoteFolderDialog(const std::string& line);
    void cmdRemoteFileDialog();
    void cmdEdit(const std::string& line, bool file);
    void cmdLocalFolderDialog(const std::string& line);
    void cmdLocalFileDialog();
    void logCancelledPick(std::string_view command, std::string_view title);
    void cmdPlaySound(const std::string& line);
    std::string m_dlgFolderTitle = "Select folder";
    std::string m_dlgFileTitle;
    std::string m_dlgFileFilter = "Docs|*.doc|All files|*.*";
    std::string m_dlgFileFolder;
    void cmdCreateWindow(const std::string& line);
    void cmdAddControl(const std::string& line, std::size_t keywordLength, ControlKind kind);
    void cmdShowWindow(const std::string& line);
    void cmdCaption(const std::string& line, std::size_t keywordLength, int what);
    void cmdWindowPosition(const std::string& line, std::size_t keywordLength, bool top);
    void cmdTransferDialogs(bool show);
    void cmdRegistryRead(const std::string& line, std::string_view keyword, std::string_view root);
    void cmdRegistryWrite(const std::string& line, std::string_view keyword, std::string_view root);
    void cmdEventLog(const std::string& line, std::string_view keyword, int kind);
    static constexpr int kExecPollMs = 500;
    void cmdLocalCd(const std::string& line);
    void cmdLocalMd(const std::string& line);
    void cmdLocalDelete(const std::string& line);
    void cmdLocalRename(const std::string& line);
    void renameUnchanged(const std::string& from, const std::string& to, const std::string& size,
                         const std::string& date, const std::string& time);
    void cmdLocalCopy(const std::string& line);
    void cmdLocalExists(const std::string& line);
    void cmdCryptFile(const std::string& line, bool encrypt);
    void cmdCryptString(const std::string& line, bool encrypt);
    int skipIf(int from, bool stopAtElse) const;

    struct ForLoopRecord {
        bool active = false;
        std::string name;  // lower case
        int end = 0;
        int lineIndex = 0;
    };
    static constexpr std::size_t kForSlots = 10;
    std::array<ForLoopRecord, kForSlots> m_for{};
    int m_gosubReturnIndex = -1;
    static constexpr std::size_t kWindowSlots = 10;
    std::array<std::unique_ptr<InfoWindow>, kWindowSlots> m_windows{};
    static constexpr std::size_t kFileSlots = 20;
    std::array<std::FILE*, kFileSlots> m_output{};
    std::array<std::FILE*, kFileSlots> m_input{};

    HistoryLog& m_log;
    TParser m_numbers;
    Variables m_vars;
    EngineHooks m_hooks;
    IncludeContext m_include;
    std::string m_programPath;
    std::vector<std::string> m_params;  // Param1.. in order, long-name form
    LineList m_runList;
    // Where each label of m_runList stands (the first of a name), by its
    // upper-case form; made at the first jump, dropped when the list changes.
    LabelIndex m_labels;
    bool m_labelsKnown = false;
    int findLabel(std::string_view label);
    // What a line of m_runList is before any value enters it: its prepared
    // form where no pass of prepare() can change it (no token, function,
    // date token or character code), and then its command too. Made at the
    // line's first run, dropped whenever the list changes.
    struct LineForm {
        bool known = false;
        bool allParams = false;
        bool fixed = false;
        std::string text;  // folded; of an ALLPARAMS line, what follows the word
        const CommandEntry* entry = nullptr;  // of a fixed line
        // Where an IF of this line goes when it fails (to its ELSE or its
        // ENDIF; to its ENDIF alone), -1 until it is first looked for.
        int skipTo[2] = {-1, -1};
        // The words the script itself wrote in the line (ScriptWordsOf).
        std::optional<std::string> scriptWords;
    };
    // The run's list changes only with an INCLUDE, which lets these go.
    mutable std::vector<LineForm> m_forms;
    const LineForm& formOf(int index);
    int m_index = -1;
    // The line being run holds text from outside: a variable it sets is
    // outside text too.
    bool m_lineHoldsOutside = false;
    // The prepared line while its outside text still stands in: a condition
    // is taken apart on it, so that a name's brackets, commas and "=" stay data.
    std::string m_preparedLine;
    const std::string& conditionLine(const std::string& line) const;
    // While an IF whose line holds outside text is evaluated: the words the
    // script itself wrote in the line (ScriptWordsOf).
    std::optional<std::string> m_conditionScript;
    bool m_askingSizes = false;  // while DownloadSizesOf asks: its listing shows no progress
    // The file cipher word as the environment handed it over (taken out of
    // the environment once read).
    std::optional<std::string> m_filePasswordFromEnvironment;
    std::unique_ptr<ftp::TKRNMFTP> m_ftp;
    std::unique_ptr<ftp::TMFtpMessenger> m_messenger;
    std::unique_ptr<class MailCommands> m_mail;  // made last: they use the members above
    std::unique_ptr<class TreeCommands> m_tree;
    std::unique_ptr<class HttpCommands> m_http;
};

}  // namespace varno::interp
