#pragma once

#include "engine/ftp/AsyncSocket.h"
#include "engine/ftp/FtpErrors.h"
#include "engine/ftp/FtpFileInfo.h"
#include "engine/ftp/FtpReplyReader.h"
#include "engine/ftp/ListingParser.h"

#include <array>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTimer;

namespace varno::ftp {
class ListingTranscript;
}

// TMFtp: the engine's FTP client. Every operation sends a command on the
// control connection and returns; replies arrive as socket events and go to
// the reply handler of the step that waits for them; the end of an operation
// is a message the component posts to itself, whose handler fires the
// events. With Asynchronous false each operation pumps the event loop until
// its completion. Failures are reported as numbered codes through OnFtpError
// (only SendCommand throws).
namespace varno::ftp {

// Message numbers the component posts to itself.
inline constexpr unsigned WmFtpQuitDone = WmUser + 1102;
inline constexpr unsigned WmFtpComplete = WmUser + 1104;

// True once the program is ending: every wait of the component returns.
bool ApplicationTerminating();
void SetApplicationTerminating(bool value);

class TMFtp : public TMSocket {
  public:
    using ReplyHandler = std::function<void(const std::string& reply)>;
    using InfoEvent = std::function<void(TMFtp& sender, FtpInfo info, const std::string& addinfo)>;
    using ErrorEvent = std::function<void(TMFtp& sender, FtpError error, const std::string& addinfo)>;
    using NeedInfoEvent = std::function<void(TMFtp& sender, TMFtpInfoNeeded need, std::string& value)>;
    using NotifyEvent = std::function<void(TMFtp& sender)>;
    // The reconnection question: how many attempts to make; nullopt is Cancel.
    using ReconnectPrompt = std::function<std::optional<int>(TMFtp& sender)>;

    static constexpr std::string_view VersionText = "Kelmora's FTP Engine - 4.1.0.1";
    static constexpr int ListenerSlots = 16;

    explicit TMFtp(QObject* owner = nullptr);
    ~TMFtp() override;

    // --- properties (TimeOut, Port, Server()/SetServer come from TMSocket) ---
    std::string Username = "anonymous";
    std::string Password = "guest@varno.local";
    std::string Account;
    TMFtpProxyType ProxyType = proxyNone;
    std::string ProxyServer;
    int ProxyPort = 21;
    std::string ProxyUsername;
    std::string ProxyPassword;
    bool Passive = false;
    TMFtpTransferType TransferMode = BinaryTransfer;
    TMFtpServerType ServerType = ftpstAutoDetect;
    std::string InitialDirectory;
    bool SetInitialDirOnLogin = false;
    std::string FileMask;
    bool Cache = false;
    int CacheExpire = 7;
    bool KeepOpen = true;
    bool NoopStyle = true;
    bool AutoRetry = true;
    int RetryInterval = 5;
    bool ErrorTrapped = false;
    bool DoingCancel = false;
    std::string CurrentFile;
    std::string LastLineRecv;
    int LastValue = 0;
    std::string TransactionReply;
    std::string Version{VersionText};

    // Folder of the program: DirCache and Temp/Listing.txt live below it.
    // Empty: the application's folder.
    std::string ProgramFolder;
    // Set by an owner whose answer to ftpnResumeMode is "Overwrite" whatever
    // the remote file holds: an upload then goes without asking the
    // server for the size of a file it writes over anyway.
    bool OverwriteAnswered = false;
    // The pause before a reconnection attempt, in milliseconds.
    int ReconnectWaitMs = 5000;
    // How long a greeting, a reply, or the answer to an abort is waited for;
    // 0: TimeOut seconds (20 s when TimeOut bounds nothing).
    int ReplyTimeOutMs = 0;
    int ReplyLimitMs() const { return ReplyTimeOutMs > 0 ? ReplyTimeOutMs : TimeOut > 0 ? TimeOut * 1000 : 20000; }
    // How long a transfer or listing may go without progress before it is
    // aborted.
    int DataTimeOutMs = 120000;
    // A transfer or listing that trickles is aborted too: once its first
    // bytes came, every span of DataRateWindowMs() must move at least
    // MinDataRate bytes a second on average (0: no least rate).
    static constexpr int kLeastDataRate = 1024;
    int MinDataRate = kLeastDataRate;
    int DataRateWindowMs() const { return std::clamp(DataTimeOutMs, 1000, 30000); }
    // The size a listing gave for the file the next GetFile fetches; -1 when
    // none is known. GetFile takes it and sets it back to -1.
    std::int64_t ExpectedSize = -1;
    // A bandwidth limit paces transfers through their progress reports:
    // uploads then read and send the file piece by piece. Otherwise a binary
    // upload hands the file to the kernel (sendfile) and no byte passes
    // through our memory.
    bool LimitedBandwidth = false;

    bool Asynchronous() const { return m_asynchronous; }
    void SetAsynchronous(bool value);
    int NoopInterval() const { return m_noopIntervalMs / 1000; }
    void SetNoopInterval(int seconds);
    int Retries() const { return m_retries; }
    void SetRetries(int value) { m_retries = value; }
    const std::string& TheFile() const { return m_theFile; }

    // --- events ---
    InfoEvent OnFtpInfo;
    ErrorEvent OnFtpError;
    NeedInfoEvent OnFtpNeedInfo;
    NotifyEvent OnFtpReady;
    NotifyEvent OnFtpBusy;
    NotifyEvent OnLoggedIn;
    NotifyEvent OnDirectoryChanged;
    NotifyEvent OnDirectoryCreated;
    NotifyEvent OnDirectoryDeleted;
    NotifyEvent OnFileDeleted;
    NotifyEvent OnFileRenamed;
    NotifyEvent OnFileReceived;
    NotifyEvent OnFileStored;
    NotifyEvent OnListingDone;
    NotifyEvent OnFtpQuit;
    NotifyEvent OnAborted;
    // Stands in for the "Disconnected..." dialog. Unset: Cancel, since no
    // person may be there to answer.
    ReconnectPrompt OnReconnectPrompt;

    // --- listeners: slots 1 to 16 of each kind; -1 when refused ---
    int AddEventListener(int kind, NotifyEvent handler);
    int AddInfoListener(InfoEvent handler);
    int AddErrorListener(ErrorEvent handler);
    void RemoveEventListener(int kind, int slot);
    void RemoveInfoListener(int slot);

    // --- operations ---
    void Login();
    void Connect();
    void Quit();
    void OpenURL(std::string_view url);
    void ChangeDirectory(std::string_view path);
    void ChangeToParentDirectory();
    void MakeDirectory(std::string_view name);
    void RemoveDirectory(std::string_view name);
    void DeleteFile(std::string_view name);
    void RenameFile(std::string_view oldName, std::string_view newName);
    // The size of a file in the current folder as SIZE gives it in binary
    // mode; nothing where the server gives none (no such file, a folder, a
    // server without SIZE: asked once a connection).
    std::optional<std::int64_t> FileSize(std::string_view name);
    // Whether the last FileSize was answered with a number too large to be
    // any file's size (the answer is then none).
    bool SizeAnswerRefused() const { return m_sizeRefused; }
    void SendCommand(std::string_view command);
    void SendCommandWithHandler(std::string_view command, ReplyHandler handler);
    MFtpFileInfo FindFileInfo(std::string_view name) const;
    void GetFile(std::string_view remoteName, std::string_view localName);
    void PutFile(std::string_view localName, std::string_view remoteName);
    void List();
    void Abort();
    void KeepAlive();
    void EmptyHook() {}
    // Raw commands of the server-to-server queue (CrossServerQueue.cpp):
    // `command` goes out and every reply line goes to `onReply` until it
    // returns true or EndRawCommand() is called, either of which ends the
    // operation. False when the command could not be sent.
    bool SendRawCommand(std::string_view command, std::function<bool(const std::string&)> onReply);
    void EndRawCommand();

    // --- state ---
    TMFtpOperation CurrentOperation() const { return m_operation; }
    bool Busy() const { return m_busy; }
    bool LoggedIn() const { return m_loggedIn; }
    const std::string& CurrentDirectory() const { return m_currentDir; }
    const TMFtpFileInfoList& Files() const { return m_files; }
    const TMFtpFileInfoList& Folders() const { return m_folders; }
    bool ServerCanResume() const { return m_canResume; }
    std::int64_t BytesTransferred() const { return m_bytes; }
    std::int64_t ElapsedMs() const { return m_elapsedMs; }
    FtpError LastErrorCode() const { return m_lastErrorCode; }
    bool KeepAliveTimerActive() const;

    void HostResolved() override;

    // Server-side forms of a folder path (CWD) and of a file name.
    static std::string ServerPath(TMFtpServerType kind, std::string_view path, std::string_view currentDir);
    static std::string ServerFileName(TMFtpServerType kind, std::string_view name,
                                      std::string_view currentDir);
    // The current folder named by a reply; nullopt when the reply names none.
    static std::optional<std::string> FolderFromReply(TMFtpServerType kind, std::string_view reply);
    // The server kind a SYST reply names.
    static TMFtpServerType ServerTypeFromSyst(std::string_view reply);

  protected:
    // --- shared by the operation files ---
    enum class DataKind { Download, Upload, Listing, KeepAliveListing };

    bool startOperation();
    bool beginFileTransfer(TMFtpOperation operation, std::string_view localName, std::string_view remoteName);
    void failAndWait(FtpError error);
    void failTransfer(FtpError error);  // a transfer step that failed: report, drop the file, end
    void finish();
    void postCompletion();
    // A completion that falls due while the control connection's replies
    // are handled is delivered once the read handler has returned (every
    // reply handler has unwound, as a posted one would find it), without a
    // trip through the event queue. A wait of our own that starts meanwhile
    // posts it instead, so that its loop sees it.
    void deliverDueCompletions();
    void postDueCompletions();
    void readReplies();
    void waitWhileBusy();
    void reportInfo(FtpInfo info, std::string text = {});
    void reportError(FtpError error);
    void failWith(FtpError error);
    bool checkSocketError(int code);
    void fireNotify(const NotifyEvent& event, int kind);
    std::string askInfo(TMFtpInfoNeeded need, std::string value = {});

    void writeCommand(const std::string& line, ReplyHandler handler);
    ReplyHandler step(void (TMFtp::*member)(const std::string&));
    // The same, run only after a 2xx reply; any other reply ends the
    // operation at its one failure end (failTransfer).
    ReplyHandler onPositive(void (TMFtp::*member)(const std::string&));
    void onControlRead();
    bool handleLine(const std::string& line, FtpReplyReader::LineKind kind);
    void protocolError(const std::string& text);
    void refused(const std::string& text);
    void failData(int winsockCode);
    bool checkDownloadSize();
    bool copyForResume();

    // Every wait on the server ends: a reply within ReplyTimeOutMs, a
    // transfer or listing that makes no progress within DataTimeOutMs or
    // moves less than MinDataRate over a span, the answer to an abort within
    // ReplyTimeOutMs.
    enum class WaitKind { None, Reply, Data, Abort };
    void armWait(WaitKind kind);
    void stopWait();
    void waitExpired();
    void defaultReply(const std::string& reply);
    void takeFolderFromReply(const std::string& reply);

    // log-in
    void onControlConnected();
    void onGreeting(const std::string& reply);
    void greetingCheck(const std::string& reply);
    void onHostReply(const std::string& reply);
    void onOpenReply(const std::string& reply);
    void onProxyUser(const std::string& reply);
    void onProxyPass(const std::string& reply);
    void onSiteReply(const std::string& reply);
    void onUserReply(const std::string& reply);
    void onPassReply(const std::string& reply);
    void onAcctReply(const std::string& reply);
    void afterLogin();
    void onSyst(const std::string& reply);
    void onRestProbe(const std::string& reply);
    void onProbeType(const std::string& reply);
    void onRestUndo(const std::string& reply);
    void onInitialCwd(const std::string& reply);
    void onLoginPwd(const std::string& reply);
    void onQuitReply(const std::string& reply);
    void urlStep();
    void onUrlCwd(const std::string& reply);
    void onUrlFile(const std::string& reply);
    void urlLoggedIn();

    // commands
    void onCwdReply(const std::string& reply);
    void onPwdAfterCwd(const std::string& reply);
    void onRmdReply(const std::string& reply);
    void onRnfrReply(const std::string& reply);
    void onRntoReply(const std::string& reply);
    void askSize(const std::string& reply);
    void onSizeReply(const std::string& reply);

    // transfers
    // TYPE goes out only when the server does not already hold the letter;
    // otherwise `next` runs at once as if the server had accepted it.
    void sendType(bool ascii, ReplyHandler next);
    void forgetType() { m_serverType = 0; }
    void openDataConnection(ReplyHandler nextStep);
    void onPasv(const std::string& reply);
    void setDataHooks(DataKind kind);
    void dataUp(DataKind kind);
    void acceptData();
    void closeDataSockets();
    void releaseStream();
    void dropTransfer();
    void onDataCommandReply(const std::string& reply);
    void dataCommandStarted(const std::string& reply);
    void openRetrData(const std::string& reply);
    void onResumeDecision(const std::string& reply);
    void onSizeDownload(const std::string& reply);
    void sendRestDownload(const std::string& reply);
    void onRestDownload(const std::string& reply);
    void sendRetr(const std::string& reply);
    void sendAppendRetr(const std::string& reply);
    // One receive of the data connection: the bytes read, 0 or less when
    // nothing came (a failure is reported).
    int receiveData(char* buffer, int size);
    int receiveIntoFile(int size);
    void readFileData();
    bool pastListedSize();
    void fileEnd();
    void onUploadDecision(const std::string& reply);
    void onSizeUpload(const std::string& reply);
    void sendRestUpload(const std::string& reply);
    void onRestUpload(const std::string& reply);
    void sendStor(const std::string& reply);
    void sendAppe(const std::string& reply);
    void sendUploadData();
    // One write event's work of an upload. Pause: what follows comes with
    // another event (the next write event, or the close hooks of a failure
    // that was reported). Finish: the file has gone or the transfer stopped,
    // the data side ends. Unsupported: the file cannot be handed to the
    // kernel, the pieces take over.
    enum class UploadStep { Pause, Finish, Unsupported };
    UploadStep sendFromFile();
    UploadStep sendPieces();
    UploadStep endOfUploadRounds(bool more, bool wouldBlock);
    void failUploadRead();
    void openListData(const std::string& reply);
    void sendList(const std::string& reply);
    void readListingData(bool keepAliveOnly);
    void listingLine(const std::string& line, bool keepAliveOnly);
    void listingLineTooLong();
    static constexpr std::size_t MaxListingLine = 65536;
    void listingEnd();
    void saveListingToCache();
    bool openTempDownload();
    void startOverwrite();
    std::int64_t localSize() const;
    void settleDownload(bool complete);
    void abortTransfer();
    std::string programFolder() const;

    // keep-alive and reconnect
    void onNoopReply(const std::string& reply);
    void sendKeepAliveList(const std::string& reply);
    void controlClosed();
    void reconnect();
    void controlTimedOut();
    void onWindowMessage(unsigned message);
    void complete();
    void quitDone();
    void startKeepAliveTimer();
    void stopKeepAliveTimer();
    void pause(int ms);

    // --- state ---
    bool m_asynchronous = true;
    int m_noopIntervalMs = 120000;
    int m_retries = 5;
    std::string m_theFile;

    bool m_busy = false;
    TMFtpOperation m_operation = opNone;
    bool m_loggedIn = false;
    bool m_settled = false;
    bool m_quitting = false;
    bool m_reconnecting = false;
    bool m_restoring = false;
    std::string m_savedDir;
    int m_countdown = 0;
    bool m_destroying = false;

    ReplyHandler m_pending;
    ReplyHandler m_nextStep;
    bool m_readerGuard = false;
    int m_replyDepth = 0;      // read handlers of the control connection under way
    int m_completionsDue = 0;  // finished operations whose completion waits for them
    bool m_multiLine = false;
    std::string m_multiCode;
    std::string m_controlRest;
    FtpReplyReader m_reader;
    QTimer* m_waitTimer = nullptr;
    WaitKind m_waitKind = WaitKind::None;
    std::int64_t m_lastProgressMs = 0;
    std::int64_t m_rateWindowStartMs = -1;  // -1: no byte moved since the wait began
    std::int64_t m_rateWindowBytes = 0;     // m_bytes when the span began
    void startRateWindow();
    bool tooSlow();
    bool m_timeoutReported = false; // the abort of this transfer has been reported
    bool m_probeRetried = false;    // the resume probe was tried again in binary mode
    bool m_acceptPending = false;   // the server called before the transfer set its hooks
    bool m_dataKindSet = false;
    DataKind m_dataKind = DataKind::Download;
    std::string m_dataRest;
    // The name part of the listing's mask when it holds a wildcard, lower-cased:
    // a name a server lists outside it is not taken.
    std::string m_listMask;

    std::string m_currentDir;
    std::string m_remoteName;
    std::FILE* m_stream = nullptr;
    bool m_owned = false;
    std::string m_tempPath;  // new content of a download, renamed over the target when complete
    std::string m_localPath; // target of the running download
    std::int64_t m_resumeOffset = 0;
    std::int64_t m_remoteSize = 0;
    std::int64_t m_listedSize = -1;    // from the caller's listing
    std::int64_t m_announcedSize = -1; // from the 150 reply
    bool m_resuming = false;           // REST went out: the SIZE reply's size must be reached
    std::int64_t m_bytes = 0;
    std::int64_t m_elapsedMs = 0;
    std::int64_t m_startTick = 0;
    std::int64_t m_uploadSize = 0;
    int m_uploadChunk = 32768;
    bool m_zeroCopy = false;        // this upload goes by sendfile
    bool m_spliceDownload = false;  // this download goes by splice
    std::int64_t m_sendOffset = -1; // its next byte; -1 until the first send
    // The piece of an upload read from the file and not yet taken by the
    // socket: [m_pieceBegin, m_pieceEnd) of m_uploadPiece, one buffer kept
    // for every upload of this connection.
    std::vector<char> m_uploadPiece;
    std::size_t m_pieceBegin = 0;
    std::size_t m_pieceEnd = 0;

    bool m_canResume = false;
    bool m_sizeSupported = true;
    std::optional<std::int64_t> m_sizeAnswer;  // FileSize's
    bool m_sizeRefused = false;                // FileSize's answer was a number too large to be true
    bool m_noopSupported = true;
    bool m_dataFinished = false;
    bool m_dataEnding = false;
    bool m_uploadReady = false; // STOR or APPE has gone out: data may flow
    bool m_abortingLogin = false;
    bool m_finalReply = false;
    bool m_aborting = false;
    bool m_abortedTransfer = false;
    bool m_transferOk = true;
    bool m_listingFromCache = false;

    FtpError m_lastErrorCode = ftpeNone;
    std::string m_errorText;

    // The letter of the transfer under way (what its data is), and the one
    // the server last accepted on this control connection (0: not known, so
    // the next transfer tells it again).
    char m_typeLetter = 0;
    char m_serverType = 0;
    std::string m_realServer;
    std::uint16_t m_realPort = 21;
    int m_urlState = 0;
    std::string m_urlFolder;

    TMFtpFileInfoList m_files;
    TMFtpFileInfoList m_folders;
    TMFtpFileInfoList m_filesIn;
    TMFtpFileInfoList m_foldersIn;
    ListingParser m_parser;

    TMSocket* m_data = nullptr;
    TMSocket* m_listen = nullptr;
    QTimer* m_keepAlive = nullptr;
    // Receives land here; only what a receive wrote is ever read.
    static constexpr std::size_t ReceiveBufferSize = 65538;
    std::unique_ptr<char[]> m_buffer;
    // The transcript of the listing under way, open for its whole length.
    std::shared_ptr<ListingTranscript> m_transcript;

    std::array<NotifyEvent, ListenerSlots> m_notifyListeners[17];
    std::array<InfoEvent, ListenerSlots> m_infoListeners;
    std::array<ErrorEvent, ListenerSlots> m_errorListeners;
};

} // namespace varno::ftp
