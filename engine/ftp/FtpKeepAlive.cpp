/*
 * Keeps an idle control connection in use and deals with its loss. KeepAlive sends either NOOP or
 * a LIST whose data is thrown to hooks of its own. controlClosed drops the state tied to the dead
 * connection and lets reconnect choose between giving up and a new Connect; m_settled then tells
 * it whether a session still has to be ended. m_reconnecting keeps a second close from starting
 * the repair again while the first one waits on the event loop.
 */
#include "engine/ftp/FtpClient.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace varno::ftp {

namespace {

bool begins(const std::string& reply, std::string_view prefix) {
    return reply.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// --- keep-alive -----------------------------------------------------------------------

void TMFtp::KeepAlive() {
    // A running operation is left alone, and its timer too, since this return comes before the
    // stop below. After a refused NOOP, NoopStyle sends nothing until Connect sets m_noopSupported
    // again.
    if (m_busy || !m_loggedIn || (NoopStyle && !m_noopSupported) || !KeepOpen)
        return;
    stopKeepAliveTimer();
    if (NoopStyle) {
        m_busy = true;
        m_operation = opNoop;
        writeCommand("NOOP", step(&TMFtp::onNoopReply));
    } else {
        m_operation = opKeepAliveList;
        if (startOperation()) {
            m_listingFromCache = false;
            sendType(true, onPositive(&TMFtp::openListData));
        }
    }
    startKeepAliveTimer();
}

void TMFtp::onNoopReply(const std::string& reply) {
    // 500 and 502 both turn NOOP off; another refusal, such as 421, leaves it on.
    if (begins(reply, "50"))
        m_noopSupported = false;
    m_busy = false;
    m_pending = nullptr;
    stopWait();
}

void TMFtp::sendKeepAliveList(const std::string&) {
    // The hooks must be in place before LIST goes out, because the answer may follow at once.
    setDataHooks(DataKind::KeepAliveListing);
    writeCommand("LIST *.nomatch.*" + FileMask, step(&TMFtp::onDataCommandReply));
    armWait(WaitKind::Data);
}

// --- loss of the control connection ---------------------------------------------------------

void TMFtp::controlClosed() {
    if (m_reconnecting || m_destroying)
        return;
    stopWait();
    forgetType();
    reconnect();
    // reconnect clears m_settled before it calls Connect, so a restart passes this block by. When
    // it gives up, a settled session keeps or regains the flag and is ended here.
    if (m_settled) {
        reportInfo(ftpiDisconnected, std::string(ftptext::Disconnected));
        PostWindowMessage(WmFtpQuitDone);
        m_operation = opNone;
        finish();
    }
}

void TMFtp::reconnect() {
    if (m_quitting && !(!m_loggedIn && m_countdown >= 0 && m_lastErrorCode != ftpeNone))
        return; // the expected end of a QUIT
    // A log-in that never completed (refused or aborted) is no session to repair.
    const bool neverLoggedIn = !m_settled && !m_restoring;
    if (!AutoRetry || ApplicationTerminating() || neverLoggedIn || m_abortingLogin) {
        m_lastErrorCode = ftpeLoginFailed;
        closeDataSockets();
        reportError(ftpeLoginFailed);
        ErrorTrapped = true;
        return;
    }
    const bool wasSettled = m_settled;
    m_reconnecting = true;
    m_settled = false;
    m_restoring = false;
    const auto giveUp = [this, wasSettled](bool report) {
        m_reconnecting = false;
        // The running operation still has to end.
        m_settled = wasSettled;
        if (report) {
            m_lastErrorCode = ftpeLoginFailed;
            closeDataSockets();
            reportError(ftpeLoginFailed);
        }
    };
    if (m_countdown <= 0) {
        // No answer counts as a failed log-in and is reported; an answer of 0 or less ends the
        // repair without that error.
        const std::optional<int> answer = OnReconnectPrompt ? OnReconnectPrompt(*this) : std::nullopt;
        if (!answer) {
            giveUp(true);
            return;
        }
        m_countdown = *answer;
        if (m_countdown <= 0) {
            giveUp(false);
            return;
        }
    }
    --m_countdown;
    reportError(ftpeConnectionReset);
    reportInfo(ftpiDisconnected, "Reconnecting (" + std::to_string(m_retries - m_countdown) + "/" +
                                     std::to_string(m_retries) + ").");
    // The pauses wait on the event loop; a timer of their own ends them.
    const auto waitUpTo = [this](int ms, bool untilSettled) {
        postDueCompletions();
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.start(std::max(ms, 0));
        while (deadline.isActive() && !(untilSettled && m_settled) && !ApplicationTerminating())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    waitUpTo(ReconnectWaitMs, false);
    if (RetryInterval != 0)
        waitUpTo(1000, true);
    if (m_settled) {
        m_reconnecting = false;
        return;
    }
    m_restoring = true;
    // Connect clears m_currentDir, so the folder is saved first: "/pub/" becomes "/pub", "/"
    // stays, and an empty one becomes "/".
    m_savedDir = m_currentDir;
    if (m_savedDir.size() > 1 && m_savedDir.back() == '/')
        m_savedDir.pop_back();
    if (m_savedDir.empty())
        m_savedDir = "/";
    // Connect turns a busy client away, so the interrupted operation's mark has to go first.
    m_busy = false;
    Connect();
}

} // namespace varno::ftp
