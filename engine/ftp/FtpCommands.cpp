/*
 * Runs the FTP control connection: it writes a command line, turns the bytes received into reply
 * lines and passes each final line to the handler held in m_pending. Calls such as ChangeDirectory
 * or RenameFile start an operation, write its first command and wait until it is no longer busy.
 * Meanwhile the reply handlers either write the next command of the chain or close the operation
 * with finish. The folder the server reports is kept in m_currentDir with slashes, and the path
 * functions at the end convert between that form and the ones VMS, MVS and HP3000 servers use.
 */
#include "engine/ftp/FtpClient.h"

#include "engine/ftp/ListingCache.h"
#include "engine/ftp/TextHelpers.h"
#include "platform/Paths.h"

#include <QElapsedTimer>

#include <algorithm>
#include <stdexcept>

namespace varno::ftp {

namespace {

// A reply shorter than the prefix simply compares unequal, so short or empty replies need no
// length check first.
bool begins(const std::string& reply, std::string_view prefix) {
    return reply.compare(0, prefix.size(), prefix) == 0;
}

bool isVms(TMFtpServerType kind) {
    return kind == ftpstVmsMultinet || kind == ftpstVmsUcx;
}

// "/pub/" becomes "/pub", while a lone "/" is kept because it names the root.
std::string withoutTrailingSlash(std::string_view path) {
    std::string out(path);
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// A name with no slash is taken as relative: "REPORT" in "/SYS/PUB" gives "/SYS/PUB/REPORT". A
// name with a slash anywhere is not joined to the current folder. An empty path yields the current
// folder itself, since the slash just added is dropped again, and "/" survives through the
// fallback at the end.
std::string hp3000Absolute(std::string_view path, std::string_view currentDir) {
    std::string out(path);
    if (out.find('/') == std::string::npos)
        out = std::string(currentDir) + "/" + out;
    if (!out.empty() && out.back() == '/')
        out.pop_back();
    return out.empty() ? "/" : out;
}

} // namespace

// --- the control connection ---------------------------------------------------

TMFtp::ReplyHandler TMFtp::step(void (TMFtp::*member)(const std::string&)) {
    return [this, member](const std::string& reply) { (this->*member)(reply); };
}

// Sends the whole line before it returns and installs the handler only then. If the send fails,
// the new handler is never stored and failure is reported from here, so callers have nothing to
// check.
void TMFtp::writeCommand(const std::string& line, ReplyHandler handler) {
    const std::string text = line + "\r\n";
    // A transfer's own commands wait under the transfer's time-out, the
    // answer to an abort under the abort's.
    if (m_waitKind != WaitKind::Data && m_waitKind != WaitKind::Abort)
        armWait(WaitKind::Reply);
    std::size_t done = 0;
    QElapsedTimer since;
    since.start();
    // The line is shown once its first piece is out, so the server reads it
    // while it is written down. Nothing in between reads the socket: the
    // line still stands before its reply and before any error of the send.
    bool shown = false;
    while (done < text.size()) {
        const int sent = Send(text.data() + done, static_cast<int>(text.size() - done));
        // Saved at once, because the reportInfo call below could run code that changes LastError
        // before it is checked.
        const int error = LastError;
        if (!shown) {
            shown = true;
            reportInfo(ftpiCommandSent, text);
        }
        if (checkSocketError(error))
            return;
        if (sent <= 0 && !Connected())
            return;
        done += static_cast<std::size_t>(sent > 0 ? sent : 0);
        if (sent > 0)
            continue;
        // A server that reads nothing fills the send buffer: wait until the
        // socket takes more, as long as a reply may take.
        const qint64 left = std::max<qint64>(ReplyLimitMs(), 1000) - since.elapsed();
        if (left <= 0 || !WaitWritable(static_cast<int>(left))) {
            m_errorText = std::string(ftptext::TimedOut);
            failWith(ftpeTimedOut);
            return;
        }
    }
    m_pending = std::move(handler);
}

// A read event that arrives while lines are being handled is turned away here, since the reader
// and its buffer are in use further up the stack. Due completions are delivered only after the
// depth is back down, outside the reading loop.
void TMFtp::onControlRead() {
    if (m_readerGuard)
        return;
    ++m_replyDepth;
    readReplies();
    --m_replyDepth;
    deliverDueCompletions();
}

// Reads until the socket has no more, an error is found, the connection ends or a receive comes
// back short. A full buffer may mean more bytes are waiting, so only then does the loop go round
// again.
void TMFtp::readReplies() {
    char* buffer = m_buffer.get();
    constexpr int size = 32768;
    for (;;) {
        const int got = Receive(buffer, size);
        if (checkSocketError(LastError))
            return;
        if (got <= 0)
            return;
        // The guard covers only Feed, which runs the reply handlers through handleLine.
        m_readerGuard = true;
        const bool sound = m_reader.Feed(std::string_view(buffer, static_cast<std::size_t>(got)),
                                         [this](const std::string& line, FtpReplyReader::LineKind kind) {
                                             return handleLine(line, kind);
                                         });
        m_readerGuard = false;
        if (!sound) {
            protocolError(m_reader.ErrorText());
            return;
        }
        if (!Connected())
            return;
        // A short read emptied the socket: the next reply comes with the
        // next read event, and another receive now would only find nothing.
        // The event is asked for again, in case a nested read was turned
        // away by the guard while the lines were handled.
        if (got < size) {
            WatchRead();
            return;
        }
    }
}

// Each line is reported whole, so a secret the server quotes back is found
// and hidden wherever the line is shown, however the bytes came.
bool TMFtp::handleLine(const std::string& line, FtpReplyReader::LineKind kind) {
    reportInfo(ftpiReplyReceived, line);
    if (kind == FtpReplyReader::LineKind::First) {
        if (ServerType == ftpstHP3000 && begins(line, "257-"))
            takeFolderFromReply(line);
        return true;
    }
    if (kind == FtpReplyReader::LineKind::Text)
        return true;
    // Only the last line of a reply gets this far. First and middle lines of a multi-line reply
    // are reported above and never reach the pending handler.
    LastLineRecv = line;
    // A raw command's preliminary reply (the server-to-server queue's STOR
    // and RETR): its caller waits for the final one under its own time-out.
    if (line[0] == '1' && m_waitKind == WaitKind::Reply && m_operation == opNone)
        stopWait();
    if (m_pending) {
        // A copy is called because the handler may write the next command, which replaces
        // m_pending while the old handler is still running. The handler is not cleared here, so a
        // later final line goes to the same one unless it has been replaced.
        const ReplyHandler handler = m_pending;
        handler(line);
    }
    return Connected();
}

void TMFtp::protocolError(const std::string& text) {
    m_errorText = text;
    // Cleared before the failure is raised, so no further line can reach a handler of the broken
    // exchange.
    m_pending = nullptr;
    failWith(ftpeCommandFailed);
}

void TMFtp::refused(const std::string& text) {
    reportInfo(ftpiRefused, text);
}

// Closes operations that need just one reply. Only a 2xx reply counts as success, so a 331 is
// reported as an error too. LastValue takes the three-digit code, or 0 when the reply does not
// start with a number.
void TMFtp::defaultReply(const std::string& reply) {
    LastLineRecv = reply;
    const auto value = ParseWholeNumber(reply.substr(0, 3));
    LastValue = value && reply.size() >= 3 ? *value : 0;
    if (!begins(reply, "2")) {
        m_errorText = ftptext::AccessDenied;
        reportError(ftpeAccessDenied);
    }
    releaseStream();
    finish();
}

// --- raw commands ---------------------------------------------------------------

void TMFtp::SendCommandWithHandler(std::string_view command, ReplyHandler handler) {
    if (command.empty()) {
        finish();
        return;
    }
    if (!startOperation())
        return;
    // A raw command may change the type (TYPE, REIN): the next transfer
    // tells it again.
    m_typeLetter = 0;
    forgetType();
    // Without a handler of the caller's own, defaultReply ends the operation. A custom handler has
    // to see to that itself.
    writeCommand(std::string(command), handler ? std::move(handler) : step(&TMFtp::defaultReply));
}

// Blocking form: defaultReply has filled LastLineRecv and LastValue by the time the wait ends. A
// "550 ..." reply throws, while a 3xx reply returns normally.
void TMFtp::SendCommand(std::string_view command) {
    SendCommandWithHandler(command, nullptr);
    waitWhileBusy();
    TransactionReply = LastLineRecv;
    if (LastValue >= 400 && LastValue <= 599)
        throw std::runtime_error("Command failed: " + LastLineRecv);
}

// --- folders ------------------------------------------------------------------------

void TMFtp::ChangeDirectory(std::string_view path) {
    if (!startOperation())
        return;
    m_operation = opChangeDir;
    // A blank path means the root. The trailing slash has to go before ServerPath, which would
    // otherwise turn it into a stray dot inside the brackets of a VMS path.
    std::string target = trimBlanks(path).empty() ? "/" : std::string(path);
    target = withoutTrailingSlash(target);
    writeCommand("CWD " + ServerPath(ServerType, target, m_currentDir), step(&TMFtp::onCwdReply));
    waitWhileBusy();
}

void TMFtp::ChangeToParentDirectory() {
    if (!startOperation())
        return;
    m_operation = opParentDir;
    writeCommand("CDUP", step(&TMFtp::onCwdReply));
    waitWhileBusy();
}

void TMFtp::onCwdReply(const std::string& reply) {
    if (!begins(reply, "2")) {
        m_errorText = ftptext::AccessDenied;
        reportError(ftpeAccessDenied);
        finish();
        return;
    }
    // A reply that quotes no folder leaves the new location unknown, so PWD is sent within the
    // same operation and finish is left to its handler.
    if (reply.find('"') == std::string::npos) {
        writeCommand("PWD", step(&TMFtp::onPwdAfterCwd));
        return;
    }
    takeFolderFromReply(reply);
    finish();
}

void TMFtp::onPwdAfterCwd(const std::string& reply) {
    if (begins(reply, "2"))
        takeFolderFromReply(reply);
    else
        reportError(ftpeCommandFailed);
    finish();
}

void TMFtp::MakeDirectory(std::string_view name) {
    if (!startOperation())
        return;
    m_operation = opMakeDir;
    writeCommand("MKD " + std::string(name), step(&TMFtp::defaultReply));
    waitWhileBusy();
}

void TMFtp::RemoveDirectory(std::string_view name) {
    // The name is tested before startOperation, so a call with nothing to do never opens an
    // operation that would then need finishing.
    if (name.empty() || !startOperation())
        return;
    m_operation = opRemoveDir;
    // Kept for onRmdReply, which needs the name to find the cached listings.
    m_remoteName = trimBlanks(name);
    writeCommand("RMD " + std::string(name), step(&TMFtp::onRmdReply));
    waitWhileBusy();
}

void TMFtp::onRmdReply(const std::string& reply) {
    if (begins(reply, "2")) {
        std::string path = m_remoteName;
        // The cache is addressed by absolute path: "old" removed in "/pub" becomes "/pub/old", and
        // in "/" it becomes "/old" without a doubled slash. Cached listings are dropped only once
        // the server has confirmed the removal.
        if (!begins(path, "/"))
            path = m_currentDir + (!m_currentDir.empty() && m_currentDir.back() == '/' ? "" : "/") + path;
        ListingCache cache(platform::joinPath(programFolder(), "DirCache"));
        cache.RemoveCacheFiles(Server(), Username, path, Port);
    } else {
        m_errorText = ftptext::AccessDenied;
        reportError(ftpeAccessDenied);
    }
    finish();
}

void TMFtp::DeleteFile(std::string_view name) {
    if (name.empty() || !startOperation())
        return;
    m_operation = opDeleteFile;
    writeCommand("DELE " + std::string(name), step(&TMFtp::defaultReply));
    waitWhileBusy();
}

void TMFtp::RenameFile(std::string_view oldName, std::string_view newName) {
    if (oldName.empty() || oldName == newName || !startOperation())
        return;
    m_operation = opRename;
    // The new name waits here until the server accepts RNFR with a 3xx reply; onRnfrReply then
    // sends it with RNTO.
    m_remoteName = std::string(newName);
    writeCommand("RNFR " + ServerFileName(ServerType, oldName, m_currentDir), step(&TMFtp::onRnfrReply));
    waitWhileBusy();
}

void TMFtp::onRnfrReply(const std::string& reply) {
    if (begins(reply, "3")) {
        writeCommand("RNTO " + ServerFileName(ServerType, m_remoteName, m_currentDir),
                     step(&TMFtp::onRntoReply));
        return;
    }
    m_errorText = ftptext::AccessDenied;
    reportError(ftpeAccessDenied);
    finish();
}

void TMFtp::onRntoReply(const std::string& reply) {
    if (!begins(reply, "2")) {
        m_errorText = ftptext::AccessDenied;
        reportError(ftpeAccessDenied);
    }
    finish();
}

// Chains the type command, askSize and onSizeReply, then returns what the last one stored. The old
// answer is cleared first, so a refusal at any step gives an empty result and not the size of an
// earlier file.
std::optional<std::int64_t> TMFtp::FileSize(std::string_view name) {
    m_sizeAnswer.reset();
    m_sizeRefused = false;
    if (!m_sizeSupported || trimBlanks(name).empty() || !startOperation())
        return std::nullopt;
    m_remoteName = std::string(name);
    // The size in ASCII would be that of the converted text.
    sendType(false, step(&TMFtp::askSize));
    waitWhileBusy();
    return m_sizeAnswer;
}

void TMFtp::askSize(const std::string& reply) {
    if (!begins(reply, "2")) {
        finish();
        return;
    }
    writeCommand("SIZE " + m_remoteName, step(&TMFtp::onSizeReply));
}

void TMFtp::onSizeReply(const std::string& reply) {
    if (begins(reply, "213 ")) {
        const std::string digits = trimBlanks(std::string_view(reply).substr(4));
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
            // Eighteen digits always fit in 64 bits, but nineteen may not, and std::stoll would
            // throw. Longer numbers are therefore marked as refused, leading zeros included.
            if (digits.size() < 19) m_sizeAnswer = std::stoll(digits);
            else m_sizeRefused = true;
        }
    } else if (begins(reply, "500") || begins(reply, "502") || begins(reply, "504")) {
        // Not a command of this server: not asked again.
        m_sizeSupported = false;
    }
    finish();
}

// Looks only in the listing already held and asks the server nothing. An unknown name gives a
// default-constructed entry.
MFtpFileInfo TMFtp::FindFileInfo(std::string_view name) const {
    MFtpFileInfo result;
    const int index = m_files.IndexOf(name);
    if (index >= 0)
        result = m_files.GetItem(index);
    return result;
}

// --- server path forms ------------------------------------------------------------------

std::string TMFtp::ServerPath(TMFtpServerType kind, std::string_view path, std::string_view currentDir) {
    std::string text(path);
    // The folders after the bracket move inside it as dotted parts: "/DISK:[A]/b/c" becomes
    // "DISK:[A.b.c]". A path without a closing bracket only loses its leading slash.
    if (isVms(kind)) {
        if (!text.empty() && text.front() == '/')
            text.erase(0, 1);
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return text;
        std::string rest = text.substr(close + 1);
        for (char& c : rest)
            if (c == '/')
                c = '.';
        return text.substr(0, close) + rest + "]";
    }
    // Slashes become dots and the outer ones are dropped: "/SYS1/PROCLIB/" becomes "SYS1.PROCLIB".
    // A name without a slash passes through as it is.
    if (kind == ftpstMVS) {
        if (text.find('/') == std::string::npos)
            return text;
        for (char& c : text)
            if (c == '/')
                c = '.';
        if (!text.empty() && text.front() == '.')
            text.erase(0, 1);
        if (!text.empty() && text.back() == '.')
            text.pop_back();
        return text;
    }
    if (kind == ftpstHP3000)
        return hp3000Absolute(text, currentDir);
    return text;
}

std::string TMFtp::ServerFileName(TMFtpServerType kind, std::string_view name, std::string_view currentDir) {
    if (kind == ftpstHP3000 && !name.empty())
        return hp3000Absolute(name, currentDir);
    return std::string(name);
}

// Takes the text between the first pair of quotes and turns it into slash form. No value means the
// reply names no folder, and takeFolderFromReply then leaves m_currentDir alone.
std::optional<std::string> TMFtp::FolderFromReply(TMFtpServerType kind, std::string_view reply) {
    if (kind == ftpstHP3000 && LowerAscii(reply).find("current session") != std::string::npos)
        return std::nullopt;
    const std::size_t open = reply.find('"');
    if (open == std::string::npos)
        return std::nullopt;
    const std::size_t close = reply.find('"', open + 1);
    std::string text =
        close == std::string::npos ? std::string() : std::string(reply.substr(open + 1, close - open - 1));
    for (char& c : text)
        if (c == '\\')
            c = '/';
    if (isVms(kind)) {
        if (!text.empty() && text.front() == '/')
            text.erase(0, 1);
        if (text.find(":[") == std::string::npos || text.empty())
            return text;
        // Reverses the VMS form of ServerPath. The part up to the first dot stays in brackets and
        // the rest become folders: "DISK:[A.B.C]" gives "/DISK:[A]/B/C". The pop_back removes the
        // closing bracket left at the end of the rest.
        const std::size_t dot = text.find('.');
        if (dot == std::string::npos)
            return "/" + text.substr(0, text.size() - 1) + "]";
        std::string rest = text.substr(dot);
        for (char& c : rest)
            if (c == '.')
                c = '/';
        if (!rest.empty())
            rest.pop_back();
        return "/" + text.substr(0, dot) + "]" + rest;
    }
    if (kind == ftpstMVS) {
        if (!text.empty() && text.front() == '/')
            text.erase(0, 1);
        for (char& c : text)
            if (c == '.')
                c = '/';
        // The first qualifier is left out of the folder: "HLQ.DATA.SRC" gives "/DATA/SRC". A name
        // with no dot is kept whole after the slash.
        const std::size_t slash = text.find('/');
        if (slash != std::string::npos)
            text = text.substr(slash + 1);
        return "/" + text;
    }
    return text;
}

void TMFtp::takeFolderFromReply(const std::string& reply) {
    auto folder = FolderFromReply(ServerType, reply);
    if (!folder)
        return;
    // A folder name with control bytes would reach the history and the next
    // command: the folder stays as it was.
    if (HasControlByte(*folder)) {
        refused("Folder name with control characters refused: " + ShownText(*folder));
        return;
    }
    m_currentDir = *folder;
}

} // namespace varno::ftp
