#include "engine/ftp/FtpClient.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <atomic>

namespace varno::ftp {

namespace {
std::atomic<bool> terminating{false};

std::int64_t steadyMs() {
    return platform::clock().tickMs();
}
} // namespace

bool ApplicationTerminating() {
    return terminating.load() || QCoreApplication::closingDown();
}

void SetApplicationTerminating(bool value) {
    terminating.store(value);
}

TMFtp::TMFtp(QObject* owner) : TMSocket(owner), m_buffer(new char[ReceiveBufferSize]) {
    Port = 21;
    TimeOut = 20;
    m_data = new TMSocket(this);
    m_listen = new TMSocket(this);
    m_keepAlive = new QTimer(this);
    m_waitTimer = new QTimer(this);
    m_waitTimer->setSingleShot(true);
    QObject::connect(m_waitTimer, &QTimer::timeout, this, [this] { waitExpired(); });
    m_keepAlive->setInterval(m_noopIntervalMs);
    QObject::connect(m_keepAlive, &QTimer::timeout, this, [this] { KeepAlive(); });
    OnWindowMessage = [this](unsigned message, std::uintptr_t, std::intptr_t) { onWindowMessage(message); };
    OnConnect = [this](TMSocket&) { onControlConnected(); };
    OnRead = [this](TMSocket&) { onControlRead(); };
    OnClose = [this](TMSocket&) { controlClosed(); };
    OnTimeOut = [this](TMSocket&) { controlTimedOut(); };
}

TMFtp::~TMFtp() {
    m_quitting = true;
    m_destroying = true;
    OnClose = nullptr;
    m_data->OnClose = nullptr;
    m_listen->OnClose = nullptr;
    m_data->Close();
    m_listen->Close();
    if (m_stream)
        std::fclose(m_stream);
    m_stream = nullptr;
    settleDownload(false);
}

void TMFtp::SetAsynchronous(bool value) {
    if (!m_busy)
        m_asynchronous = value;
}

void TMFtp::SetNoopInterval(int seconds) {
    m_noopIntervalMs = seconds * 1000;
    m_keepAlive->stop();
    m_keepAlive->setInterval(m_noopIntervalMs);
    if (m_loggedIn)
        startKeepAliveTimer();
}

bool TMFtp::KeepAliveTimerActive() const {
    return m_keepAlive->isActive();
}

void TMFtp::startKeepAliveTimer() {
    m_keepAlive->setInterval(m_noopIntervalMs);
    // A zero period would tick without pause; the log-in sets 120 s anyway.
    if (m_noopIntervalMs > 0)
        m_keepAlive->start();
}

void TMFtp::stopKeepAliveTimer() {
    m_keepAlive->stop();
}

// --- listeners --------------------------------------------------------------

int TMFtp::AddEventListener(int kind, NotifyEvent handler) {
    if (kind < 1 || kind > 16 || !handler)
        return -1;
    auto& table = m_notifyListeners[kind];
    for (int i = 0; i < ListenerSlots; ++i)
        if (!table[static_cast<std::size_t>(i)]) {
            table[static_cast<std::size_t>(i)] = std::move(handler);
            return i + 1;
        }
    return -1;
}

int TMFtp::AddInfoListener(InfoEvent handler) {
    if (!handler)
        return -1;
    for (int i = 0; i < ListenerSlots; ++i)
        if (!m_infoListeners[static_cast<std::size_t>(i)]) {
            m_infoListeners[static_cast<std::size_t>(i)] = std::move(handler);
            return i + 1;
        }
    return -1;
}

int TMFtp::AddErrorListener(ErrorEvent handler) {
    if (!handler)
        return -1;
    for (int i = 0; i < ListenerSlots; ++i)
        if (!m_errorListeners[static_cast<std::size_t>(i)]) {
            m_errorListeners[static_cast<std::size_t>(i)] = std::move(handler);
            return i + 1;
        }
    return -1;
}

void TMFtp::RemoveEventListener(int kind, int slot) {
    if (slot < 1 || slot > ListenerSlots)
        return;
    const auto index = static_cast<std::size_t>(slot - 1);
    if (kind == lkError)
        m_errorListeners[index] = nullptr;
    else if (kind == lkInfo)
        m_infoListeners[index] = nullptr;
    else if (kind >= 1 && kind <= 16)
        m_notifyListeners[kind][index] = nullptr;
}

void TMFtp::RemoveInfoListener(int slot) {
    RemoveEventListener(lkInfo, slot);
}

void TMFtp::fireNotify(const NotifyEvent& event, int kind) {
    if (event) {
        const NotifyEvent copy = event;
        copy(*this);
    }
    for (std::size_t i = 0; i < ListenerSlots; ++i)
        if (const NotifyEvent copy = m_notifyListeners[kind][i])
            copy(*this);
}

// --- reports ----------------------------------------------------------------

void TMFtp::reportInfo(FtpInfo info, std::string text) {
    if (info == ftpiProgress) {
        m_lastProgressMs = steadyMs();
        if (m_waitKind == WaitKind::Data && m_rateWindowStartMs < 0) startRateWindow();
    }
    if (m_restoring)
        return;
    if (text.empty())
        text = DefaultInfoText(info);
    // Only a command's text can hold a password (a listing reports each
    // entry here: no copy of a text that needs no mask).
    if (text.starts_with("PASS "))
        text = MaskCommandText(text);
    if (OnFtpInfo) {
        const InfoEvent copy = OnFtpInfo;
        copy(*this, info, text);
    }
    for (std::size_t i = 0; i < ListenerSlots; ++i)
        if (const InfoEvent copy = m_infoListeners[i])
            copy(*this, info, text);
}

void TMFtp::reportError(FtpError error) {
    if (m_restoring)
        return;
    if (m_aborting && m_timeoutReported) {
        // The abort of this transfer has been reported; what follows from it
        // is no news.
        m_transferOk = false;
        m_errorText.clear();
        return;
    }
    m_transferOk = false;
    m_lastErrorCode = error;
    const std::string text = m_errorText;
    if (OnFtpError) {
        const ErrorEvent copy = OnFtpError;
        copy(*this, error, text);
    }
    for (std::size_t i = 0; i < ListenerSlots; ++i)
        if (const ErrorEvent copy = m_errorListeners[i])
            copy(*this, error, text);
    m_errorText.clear();
}

void TMFtp::failWith(FtpError error) {
    stopWait();
    m_lastErrorCode = error;
    closeDataSockets();
    if (Connected())
        Close(); // the close hook runs the reconnection logic
    reportError(error);
}

bool TMFtp::checkSocketError(int code) {
    const auto mapped = MapSocketError(code, m_quitting);
    if (!mapped) {
        if (code == 0)
            m_lastErrorCode = ftpeNone;
        return false;
    }
    m_errorText = mapped->text;
    failWith(mapped->error);
    return true;
}

std::string TMFtp::askInfo(TMFtpInfoNeeded need, std::string value) {
    if (OnFtpNeedInfo) {
        const NeedInfoEvent copy = OnFtpNeedInfo;
        copy(*this, need, value);
    }
    return value;
}

// --- operations: start, finish, completion -----------------------------------

bool TMFtp::startOperation() {
    // A keep-alive command still out is the component's own traffic, not an
    // operation of the caller: a synchronous caller waits for its reply
    // instead of being turned away as busy.
    if (m_busy && !m_asynchronous && (m_operation == opNoop || m_operation == opKeepAliveList)) {
        // Its reply has a time-out of its own, so this wait ends.
        postDueCompletions();
        while (m_busy && (m_operation == opNoop || m_operation == opKeepAliveList) && !ApplicationTerminating())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (Connected() && !m_busy) {
        m_busy = true;
        fireNotify(OnFtpBusy, lkBusy);
        m_transferOk = true;
        stopKeepAliveTimer();
        m_lastErrorCode = ftpeNone;
        m_timeoutReported = false;
        return true;
    }
    m_transferOk = false;
    reportInfo(m_busy ? ftpiBusy : ftpiDisconnected);
    // Nothing was done: that is the caller's failure, never a quiet success.
    m_errorText = std::string(m_busy ? ftptext::AlreadyBusy : ftptext::NotConnected);
    reportError(ftpeCommandFailed);
    return false;
}

void TMFtp::finish() {
    stopWait();
    m_pending = nullptr;
    if (m_replyDepth > 0)
        ++m_completionsDue;
    else
        postCompletion();
}

void TMFtp::postCompletion() {
    PostWindowMessage(WmFtpComplete);
}

void TMFtp::deliverDueCompletions() {
    while (m_completionsDue > 0 && m_replyDepth == 0) {
        --m_completionsDue;
        complete();
    }
}

void TMFtp::postDueCompletions() {
    for (; m_completionsDue > 0; --m_completionsDue)
        postCompletion();
}

void TMFtp::pause(int ms) {
    platform::clock().sleepMs(ms);
}

void TMFtp::waitWhileBusy() {
    // Every step of an operation waits under a time-out of its own, so an
    // event always comes.
    if (m_busy && !m_asynchronous)
        postDueCompletions();
    while (m_busy && !m_asynchronous && !ApplicationTerminating())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// --- time-outs ------------------------------------------------------------------

void TMFtp::armWait(WaitKind kind) {
    // A step that failed on the way (and closed the connection) waits for
    // nothing more.
    if (!Connected()) {
        stopWait();
        return;
    }
    m_waitKind = kind;
    const int limit = kind == WaitKind::Data ? DataTimeOutMs : ReplyLimitMs();
    m_lastProgressMs = steadyMs();
    m_rateWindowStartMs = -1;
    // A limit of nothing would wait for ever: a second is the least.
    m_waitTimer->start(std::max(limit, 1000));
}

void TMFtp::startRateWindow() {
    m_rateWindowStartMs = steadyMs();
    m_rateWindowBytes = m_bytes;
    const std::int64_t idleLeft = std::max(DataTimeOutMs, 1000) - (m_rateWindowStartMs - m_lastProgressMs);
    if (MinDataRate > 0)
        m_waitTimer->start(static_cast<int>(std::max<std::int64_t>(std::min<std::int64_t>(idleLeft, DataRateWindowMs()), 1)));
}

// At the end of a span: true (with the reason as the error) when the span
// moved less than the least rate allows; otherwise the next span begins.
bool TMFtp::tooSlow() {
    if (MinDataRate <= 0 || m_rateWindowStartMs < 0) return false;
    const std::int64_t now = steadyMs();
    const std::int64_t span = now - m_rateWindowStartMs;
    if (span < DataRateWindowMs()) return false;
    // A new transfer counts from nought.
    const std::int64_t moved = m_bytes >= m_rateWindowBytes ? m_bytes - m_rateWindowBytes : m_bytes;
    const std::int64_t least = static_cast<std::int64_t>(MinDataRate) * span / 1000;
    // Nothing at all is a stall: the time-out without progress tells it.
    if (moved > 0 && moved < least) {
        m_errorText = "The transfer was too slow: " + std::to_string(moved) + " bytes in " + std::to_string(span / 1000) +
                      " seconds, less than " + std::to_string(MinDataRate) + " bytes a second";
        reportError(ftpeTimedOut);
        m_timeoutReported = true;
        return true;
    }
    m_rateWindowStartMs = now;
    m_rateWindowBytes = m_bytes;
    return false;
}

void TMFtp::stopWait() {
    m_waitKind = WaitKind::None;
    m_waitTimer->stop();
}

void TMFtp::waitExpired() {
    const WaitKind kind = m_waitKind;
    if (kind == WaitKind::Data) {
        // Progress restarts the count without restarting the timer each time.
        const std::int64_t now = steadyMs();
        const std::int64_t idle = now - m_lastProgressMs;
        const int limit = std::max(DataTimeOutMs, 1000);
        if (idle >= limit || tooSlow()) {
            abortTransfer();
            return;
        }
        std::int64_t next = limit - idle;
        if (m_rateWindowStartMs >= 0) next = std::min(next, m_rateWindowStartMs + DataRateWindowMs() - now);
        m_waitTimer->start(static_cast<int>(std::max<std::int64_t>(next, 1)));
        return;
    }
    if (kind == WaitKind::None)
        return;
    // No answer: the control connection is of no more use, since a late
    // reply would be taken for the answer to the next command.
    const bool reported = m_timeoutReported && m_aborting;
    stopWait();
    m_pending = nullptr;
    if (!reported) {
        m_timeoutReported = true;
        m_errorText = std::string(ftptext::TimedOut);
        failWith(ftpeTimedOut);
        return;
    }
    const bool wasConnected = Connected();
    closeDataSockets();
    if (wasConnected)
        Close();
    if (!wasConnected && m_busy) {
        m_operation = opNone;
        finish();
    }
}

void TMFtp::onWindowMessage(unsigned message) {
    if (message == WmFtpComplete)
        complete();
    else if (message == WmFtpQuitDone)
        quitDone();
}

void TMFtp::complete() {
    stopWait();
    m_busy = false;
    startKeepAliveTimer();
    fireNotify(OnFtpReady, lkReady);
    const bool aborted = m_aborting;
    if (m_aborting) {
        closeDataSockets();
        m_aborting = false;
    }
    const TMFtpOperation operation = m_operation;
    m_operation = opNone;
    switch (operation) {
    case opLogin:
        m_loggedIn = true;
        m_settled = true;
        if (OnLoggedIn) {
            const NotifyEvent copy = OnLoggedIn;
            copy(*this);
        }
        SetNoopInterval(120);
        if (m_restoring)
            ChangeDirectory(m_savedDir);
        else
            fireNotify(nullptr, lkLoggedIn);
        break;
    case opChangeDir:
    case opParentDir:
        if (OnDirectoryChanged) {
            const NotifyEvent copy = OnDirectoryChanged;
            copy(*this);
        }
        if (!m_restoring)
            fireNotify(nullptr, lkDirectoryChanged);
        break;
    case opMakeDir:
        fireNotify(OnDirectoryCreated, lkDirectoryCreated);
        break;
    case opRemoveDir:
        fireNotify(OnDirectoryDeleted, lkDirectoryDeleted);
        break;
    case opDeleteFile:
        fireNotify(OnFileDeleted, lkFileDeleted);
        break;
    case opGetFile: {
        // The new content replaces the old file only when it came whole.
        bool whole = m_transferOk && !aborted && !m_abortedTransfer;
        if (whole && !m_tempPath.empty())
            whole = checkDownloadSize();
        settleDownload(whole);
        fireNotify(OnFileReceived, lkFileReceived);
        break;
    }
    case opRename:
        fireNotify(OnFileRenamed, lkRenameDone);
        break;
    case opPutFile:
        fireNotify(OnFileStored, lkFileStored);
        break;
    case opList:
        if (!m_listingFromCache) {
            m_files.TakeFrom(m_filesIn);
            m_folders.TakeFrom(m_foldersIn);
            saveListingToCache();
        }
        if (OnListingDone) {
            const NotifyEvent copy = OnListingDone;
            copy(*this);
        }
        if (m_restoring)
            m_restoring = false;
        else
            fireNotify(nullptr, lkListingDone);
        break;
    default:
        // A dropped download leaves its new content unused.
        settleDownload(false);
        break;
    }
    m_abortedTransfer = false;
}

void TMFtp::quitDone() {
    stopWait();
    m_busy = false;
    stopKeepAliveTimer();
    m_loggedIn = false;
    fireNotify(OnFtpQuit, lkQuit);
    if (m_urlState == 1)
        Login();
}

} // namespace varno::ftp
