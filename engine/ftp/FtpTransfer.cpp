#include "engine/ftp/FtpClient.h"

#include "engine/ftp/ListingCache.h"
#include "engine/ftp/Masks.h"
#include "engine/ftp/TextHelpers.h"
#include "platform/Cp1255.h"
#include "platform/PartialFiles.h"
#include "platform/Paths.h"
#include "platform/SmallText.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::ftp {

namespace {

bool begins(const std::string& reply, std::string_view prefix) {
    return reply.compare(0, prefix.size(), prefix) == 0;
}

std::int64_t nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

std::int64_t numberFrom(const std::string& reply, std::size_t from) {
    const std::string text = reply.size() > from ? trimBlanks(reply.substr(from)) : std::string();
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18)
        return -1;
    return std::stoll(text);
}

// The data connection's reads and sends go through one buffer of this size;
// a readiness event moves at most kRoundsPerEvent of them.
constexpr int kDataChunk = 262144;
constexpr int kRoundsPerEvent = 16;
// What a large upload leaves waiting in the data socket beyond what is on
// the wire. A receiver on this machine whose window is full otherwise takes
// the next segments out of our socket on its own processor each time it
// reads (the acknowledgement it sends pushes them): what the socket holds
// unsent is work done at the server's cost, and a server that stores what
// it gets is what sets an upload's pace. Measured to vsftpd on this
// machine, 1 GiB from a file in memory: about a sixth less of the server's
// time and a sixth more pace. A far server's pace is set by the path and
// the window, which this does not touch.
constexpr int kUnsentLimit = 128 * 1024;
// A binary download moves up to this much from the socket to the file in
// one splice, what the kernel's pipe between them holds when it may grow so
// large: a quarter of the calls into the file system that pieces of
// kDataChunk take, and about a quarter less of the receiver's time on a
// file kept in memory. An event still moves no more than kRoundsPerEvent
// buffers' worth, so that Cancel and the timers keep their turn.
constexpr int kSpliceChunk = 1 << 20;
constexpr std::int64_t kBytesPerEvent = std::int64_t{kRoundsPerEvent} * kDataChunk;

char* dataBuffer() {
    static thread_local std::vector<char> buffer(kDataChunk);
    return buffer.data();
}

std::string withoutVersion(std::string_view name) {
    return std::string(name.substr(0, name.find(';')));
}

} // namespace

std::string TMFtp::programFolder() const {
    if (!ProgramFolder.empty())
        return ProgramFolder;
    return platform::toCp1255(QCoreApplication::applicationDirPath());
}

std::int64_t TMFtp::localSize() const {
    struct stat info {};
    if (m_stream && ::fstat(::fileno(m_stream), &info) == 0)
        return info.st_size;
    return 0;
}

// --- the data connection ---------------------------------------------------------

void TMFtp::sendType(bool ascii, ReplyHandler next) {
    const char letter = ascii ? 'A' : 'I';
    m_typeLetter = letter;
    if (m_serverType == letter) {
        next("200 Type unchanged");
        return;
    }
    // Only an accepted letter is kept: after a refusal or an odd answer the
    // server's type is not known, and the next transfer tells it again.
    m_serverType = 0;
    writeCommand(std::string("TYPE ") + letter, [this, letter, next = std::move(next)](const std::string& reply) {
        m_serverType = begins(reply, "2") ? letter : 0;
        next(reply);
    });
}

void TMFtp::openDataConnection(ReplyHandler nextStep) {
    m_dataRest.clear();
    if (Passive) {
        m_nextStep = std::move(nextStep);
        writeCommand("PASV", onPositive(&TMFtp::onPasv));
        // The data socket is made while the server answers, so that its
        // reply finds only the connect to do.
        if (Connected() && m_operation != opNone)
            m_data->RenewSocket();
        return;
    }
    // The server may call as soon as PORT is in; the call waits in the
    // backlog until the transfer knows what the data is for.
    m_acceptPending = false;
    m_dataKindSet = false;
    m_listen->OnAccept = [this](TMSocket&) {
        if (m_dataKindSet)
            acceptData();
        else
            m_acceptPending = true;
    };
    m_listen->RenewSocket();
    m_listen->SetAddress(GetLocalAddressText());
    m_listen->SetPort(0);
    m_listen->Listen();
    if (m_listen->LastError != 0) {
        failWith(ftpeDataConnection);
        return;
    }
    std::string argument = m_listen->GetLocalAddressText();
    for (char& c : argument)
        if (c == '.')
            c = ',';
    const std::uint16_t port = m_listen->GetLocalPort();
    argument += "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    writeCommand("PORT " + argument, std::move(nextStep));
}

void TMFtp::onPasv(const std::string& reply) {
    if (!m_nextStep) {
        failTransfer(ftpeCommandFailed);
        return;
    }
    const std::size_t open = reply.find('(');
    const std::size_t close = open == std::string::npos ? std::string::npos : reply.find(')', open);
    // Six numbers from 0 to 255 or the reply is no address.
    int numbers[6] = {};
    bool sound = close != std::string::npos;
    if (sound) {
        const std::string_view inside =
            platform::trimStart(platform::trimEnd(std::string_view(reply).substr(open + 1, close - open - 1), " "), " ");
        std::size_t start = 0;
        int count = 0;
        for (;;) {
            const std::size_t comma = inside.find(',', start);
            const std::string_view item = inside.substr(start, comma == std::string_view::npos ? comma : comma - start);
            const auto value = ParseWholeNumber(platform::trimStart(platform::trimEnd(item, " "), " "));
            if (!value || *value < 0 || *value > 255)
                sound = false;
            else if (count < 6)
                numbers[count] = *value;
            ++count;
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
        sound = sound && count == 6;
    }
    if (!sound) {
        failTransfer(ftpeCommandFailed);
        return;
    }
    // Data comes only from the server we talk to: the address the reply
    // names is not followed, only its port (as curl and lftp do).
    if (!m_data->Unused())
        m_data->RenewSocket();
    m_data->TimeOut = 20;
    m_data->OnTimeOut = [this](TMSocket&) { failData(winsock::TimedOut); };
    m_data->SetAddressOf(*this);
    m_data->SetPort(static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]));
    m_data->Connect();
    if (m_data->LastError != 0) {
        failData(m_data->LastError);
        return;
    }
    const ReplyHandler next = std::move(m_nextStep);
    m_nextStep = nullptr;
    next("299");
}

void TMFtp::setDataHooks(DataKind kind) {
    m_data->OnConnect = [this, kind](TMSocket&) { dataUp(kind); };
    m_dataKind = kind;
    m_dataKindSet = true;
    m_data->OnRead = nullptr;
    m_data->OnWrite = nullptr;
    switch (kind) {
    case DataKind::Download:
        m_data->OnRead = [this](TMSocket&) { readFileData(); };
        m_data->OnClose = [this](TMSocket&) { fileEnd(); };
        break;
    case DataKind::Upload:
        m_data->OnWrite = [this](TMSocket&) { sendUploadData(); };
        m_data->OnClose = [this](TMSocket&) { fileEnd(); };
        break;
    case DataKind::Listing:
        m_data->OnRead = [this](TMSocket&) { readListingData(false); };
        m_data->OnClose = [this](TMSocket&) { listingEnd(); };
        break;
    case DataKind::KeepAliveListing:
        m_data->OnRead = [this](TMSocket&) { readListingData(true); };
        m_data->OnClose = [this](TMSocket&) { listingEnd(); };
        break;
    }
    // Data that came before these hooks is taken now.
    m_data->WatchRead();
    if (m_acceptPending) {
        m_acceptPending = false;
        acceptData();
    }
}

void TMFtp::acceptData() {
    m_data->Accept(*m_listen);
    // In active mode only the server we talk to may bring the data; any
    // other caller is turned away and the wait goes on.
    if (m_data->LastError == 0 && m_data->Connected() && m_data->GetAddressText() != GetAddressText()) {
        const Hook closeHook = m_data->OnClose;
        m_data->OnClose = nullptr;
        m_data->Close();
        m_data->OnClose = closeHook;
        refused("Data connection from another address refused");
        return;
    }
    dataUp(m_dataKind);
}

void TMFtp::dataUp(DataKind kind) {
    const int error = m_data->LastError;
    if (error == 0) {
        m_bytes = 0;
        m_transferOk = true;
        m_startTick = nowMs();
        m_elapsedMs = 0;
        m_dataRest.clear();
        m_uploadChunk = static_cast<int>(m_data->SendChunkSize);
        if (kind == DataKind::Download) {
            // A binary download goes from the socket to the file in the
            // kernel; what the stream holds is written first.
            m_spliceDownload = m_typeLetter == 'I' && m_stream && std::fflush(m_stream) == 0;
        }
        if (kind == DataKind::Upload) {
            m_pieceBegin = m_pieceEnd = 0;
            // ASCII pieces and paced ones are read and sent; the rest goes
            // from the file to the socket in the kernel, from the position
            // the file has when the data starts to flow.
            m_zeroCopy = m_typeLetter == 'I' && !LimitedBandwidth;
            m_sendOffset = -1;
            reportInfo(ftpiTransferSize, std::to_string(m_uploadSize));
        }
        return;
    }
    if (m_aborting)
        return;
    if (kind != DataKind::Upload && error == winsock::NotSocket)
        return;
    failData(error);
}

void TMFtp::failData(int winsockCode) {
    const auto mapped = MapSocketError(winsockCode, false);
    m_errorText = std::string(ftptext::DataConnectionFailed);
    if (mapped && !mapped->text.empty())
        m_errorText += ": " + mapped->text;
    failWith(ftpeDataConnection);
}

void TMFtp::closeDataSockets() {
    m_data->Close();
    m_listen->Close();
    // What a listing wrote so far is on disk once its data connection is gone.
    if (m_transcript)
        m_transcript->Close();
}

void TMFtp::releaseStream() {
    if (m_stream && m_owned) {
        const bool bad = std::fclose(m_stream) != 0;
        m_stream = nullptr;
        m_owned = false;
        if (bad && m_operation == opGetFile) {
            m_transferOk = false;
            reportError(ftpeLocalWrite);
        }
    }
}

void TMFtp::dropTransfer() {
    releaseStream();
    settleDownload(false);
    m_operation = opNone;
    finish();
}

// --- the replies of an operation -----------------------------------------------------

// A step of an operation that goes on only after a 2xx reply; any other
// reply ends the operation at its one failure end.
TMFtp::ReplyHandler TMFtp::onPositive(void (TMFtp::*next)(const std::string&)) {
    return [this, next](const std::string& reply) {
        if (!begins(reply, "2")) {
            failTransfer(ftpeCommandFailed);
            return;
        }
        (this->*next)(reply);
    };
}

// The replies to the command that moves the data (RETR, STOR, APPE, LIST):
// a 1xx reply starts the data, a 2xx one ends the operation once its data
// has ended too, and any other ends it at its one failure end.
void TMFtp::onDataCommandReply(const std::string& reply) {
    if (begins(reply, "1")) {
        dataCommandStarted(reply);
        return;
    }
    if (begins(reply, "2")) {
        m_finalReply = true;
        if (m_dataFinished)
            finish();
        return;
    }
    closeDataSockets();
    // Many servers answer a mask that matches nothing with 550: that is an
    // empty listing, not a failure.
    if (m_operation == opList) {
        const bool noMatch = begins(reply, "550") && !trimBlanks(FileMask).empty();
        if ((ServerType == ftpstMVS && begins(reply, "550 ")) || noMatch) {
            finish();
            return;
        }
    }
    m_errorText = ftptext::AccessDenied;
    failTransfer(ftpeAccessDenied);
}

void TMFtp::dataCommandStarted(const std::string& reply) {
    if (m_operation == opPutFile) {
        m_pending = step(&TMFtp::defaultReply);
        return;
    }
    if (m_operation != opGetFile)
        return;
    const std::size_t open = reply.find('(');
    if (open != std::string::npos) {
        const std::size_t blank = reply.find(' ', open + 1);
        const std::string count =
            reply.substr(open + 1, blank == std::string::npos ? std::string::npos : blank - open - 1);
        // "(N bytes)": the size the received file must have.
        if (blank != std::string::npos && reply.compare(blank, 7, " bytes)") == 0)
            m_announcedSize = numberFrom(count, 0);
        reportInfo(ftpiTransferSize, count);
    }
}

// --- downloads ------------------------------------------------------------------------

// New content goes to a file beside the target and replaces it only once it
// has come whole.
bool TMFtp::openTempDownload() {
    releaseStream();
    settleDownload(false);
    std::string partial;
    const int fd = platform::createPartialFile(platform::diskPath(platform::Cp1255Path::fromText(m_localPath)).bytes(), partial);
    if (fd < 0)
        return false;
    m_stream = ::fdopen(fd, "w+b");
    if (!m_stream) {
        ::close(fd);
        ::unlink(partial.c_str());
        platform::forgetPartialFile(partial);
        return false;
    }
    m_tempPath = partial;
    m_owned = true;
    return true;
}

// A partial file to be resumed is copied beside itself and the rest goes
// onto the copy, which takes the file's place only when it is whole.
bool TMFtp::copyForResume() {
    std::FILE* original = m_stream;
    m_stream = nullptr;
    m_owned = false;
    if (!original)
        return false;
    const bool opened = openTempDownload();
    bool sound = opened && std::fseek(original, 0, SEEK_SET) == 0;
    char* buffer = m_buffer.get();
    while (sound) {
        const std::size_t got = std::fread(buffer, 1, 32768, original);
        if (got == 0) {
            sound = !std::ferror(original);
            break;
        }
        sound = std::fwrite(buffer, 1, got, m_stream) == got;
    }
    std::fclose(original);
    if (sound)
        sound = std::fflush(m_stream) == 0;
    if (!sound) {
        settleDownload(false);
        return false;
    }
    return true;
}

// The bytes a binary download brought against every size the server gave
// for the file: the SIZE reply of a resume, the count of the 150 reply, the
// caller's listing. False (reported) when one differs. An ASCII download may
// bring more bytes than the server's size (its line ends become CR LF on the
// way) but never fewer: fewer is a data connection that ended short.
bool TMFtp::checkDownloadSize() {
    if (m_typeLetter != 'I') {
        if (m_resuming)
            return true;
        const std::int64_t expected = m_announcedSize >= 0 ? m_announcedSize : m_listedSize;
        if (expected < 0 || m_bytes >= expected)
            return true;
        m_errorText = "The received size " + std::to_string(m_bytes) + " is short of the announced size " +
                      std::to_string(expected);
        reportError(ftpeDataConnection);
        return false;
    }
    if (m_stream)
        std::fflush(m_stream);
    struct stat info {};
    // The stream, while open, is the partial file's.
    if (m_tempPath.empty() ||
        (m_stream ? ::fstat(::fileno(m_stream), &info) : ::stat(m_tempPath.c_str(), &info)) != 0)
        return true; // the rename reports what is wrong with the file
    const std::int64_t got = info.st_size;
    std::int64_t expected = -1;
    if (m_resuming && m_remoteSize >= 0 && got != m_remoteSize)
        expected = m_remoteSize;
    else if (!m_resuming && m_announcedSize >= 0 && got != m_announcedSize)
        expected = m_announcedSize;
    else if (m_listedSize >= 0 && got != m_listedSize)
        expected = m_listedSize;
    if (expected < 0)
        return true;
    m_errorText = "The received size " + std::to_string(got) + " differs from the announced size " +
                  std::to_string(expected);
    reportError(ftpeDataConnection);
    return false;
}

void TMFtp::settleDownload(bool complete) {
    if (m_tempPath.empty())
        return;
    if (m_stream && m_owned) {
        std::fclose(m_stream);
        m_stream = nullptr;
        m_owned = false;
    }
    const std::string temp = m_tempPath;
    m_tempPath.clear();
    // The partial file stays in the journal until it is gone: a kill before
    // the rename leaves it known.
    if (complete && std::rename(temp.c_str(), platform::diskPath(platform::Cp1255Path::fromText(m_localPath)).c_str()) == 0) {
        platform::forgetPartialFile(temp);
        return;
    }
    ::unlink(temp.c_str());
    platform::forgetPartialFile(temp);
    if (complete && !m_destroying)
        reportError(ftpeLocalWrite);
}

// The start both transfers share. False when the transfer cannot start (its
// error is reported and the operation is over).
bool TMFtp::beginFileTransfer(TMFtpOperation operation, std::string_view localName, std::string_view remoteName) {
    CurrentFile = std::string(localName);
    if (!startOperation())
        return false;
    m_operation = operation;
    m_remoteName = ServerFileName(ServerType, remoteName, m_currentDir);
    m_theFile = std::string(localName);
    m_resumeOffset = 0;
    m_abortedTransfer = false;
    m_uploadReady = false;
    m_listedSize = ExpectedSize;
    ExpectedSize = -1;
    m_announcedSize = -1;
    m_resuming = false;
    if (m_remoteName.empty()) {
        failAndWait(ftpeNoRemoteFile);
        return false;
    }
    releaseStream();
    return true;
}

void TMFtp::failTransfer(FtpError error) {
    reportError(error);
    releaseStream();
    finish();
}

void TMFtp::failAndWait(FtpError error) {
    reportError(error);
    finish();
    waitWhileBusy();
}

void TMFtp::GetFile(std::string_view remoteName, std::string_view localName) {
    if (!beginFileTransfer(opGetFile, localName, remoteName))
        return;
    if (localName.empty()) {
        failAndWait(ftpeLocalFile);
        return;
    }
    m_localPath = withoutVersion(localName);
    ReplyHandler next;
    if (platform::fileExists(m_localPath)) {
        m_stream = std::fopen(platform::diskPath(platform::Cp1255Path::fromText(m_localPath)).c_str(), "r+b");
        if (!m_stream) {
            failAndWait(ftpeLocalFile);
            return;
        }
        m_owned = true;
        next = step(&TMFtp::onResumeDecision);
    } else {
        // A new file's partial copy is made once the data connection is
        // asked for (openRetrData).
        next = onPositive(&TMFtp::openRetrData);
    }
    m_dataFinished = false;
    m_finalReply = false;
    sendType(TransferMode != BinaryTransfer, next);
    waitWhileBusy();
}

void TMFtp::openRetrData(const std::string&) {
    openDataConnection(onPositive(&TMFtp::sendRetr));
    // The partial copy is made while the server answers PASV (or PORT): a
    // run of small files waits on the server's answers, not on our disk. A
    // copy that cannot be made is told at that answer, before any RETR.
    // A connection lost meanwhile has ended the operation.
    if (!m_stream && Connected())
        openTempDownload();
}

void TMFtp::startOverwrite() {
    if (!openTempDownload()) {
        reportError(ftpeLocalFile);
        finish();
        return;
    }
    openDataConnection(onPositive(&TMFtp::sendRetr));
}

void TMFtp::onResumeDecision(const std::string&) {
    if (DoingCancel || !m_loggedIn) {
        dropTransfer();
        return;
    }
    const std::string mode = askInfo(ftpnResumeMode);
    if (mode == "Overwrite" || mode.empty()) {
        startOverwrite();
    } else if (mode == "Append") {
        std::fseek(m_stream, 0, SEEK_END);
        openDataConnection(onPositive(&TMFtp::sendAppendRetr));
    } else if (mode == "Resume" && m_canResume) {
        if (m_sizeSupported)
            writeCommand("SIZE " + m_remoteName, step(&TMFtp::onSizeDownload));
        else
            onSizeDownload("500");
    } else {
        if (mode == "Resume")
            reportInfo(ftpiResumeNotSupported, std::string(ftptext::CannotResume));
        dropTransfer();
    }
}

void TMFtp::onSizeDownload(const std::string& reply) {
    if (begins(reply, "2")) {
        m_remoteSize = numberFrom(reply, 4);
        const std::int64_t local = localSize();
        if (m_remoteSize < 0) {
            // A size that is no number tells nothing: the file is fetched whole.
            startOverwrite();
            return;
        }
        if (m_remoteSize >= local && local > 0) {
            if (m_remoteSize == local) {
                reportInfo(ftpiNothingToDo, std::string(ftptext::NothingToDo));
                dropTransfer();
                return;
            }
            // The rest goes onto a copy, so a failure leaves the partial
            // file as it was.
            if (!copyForResume()) {
                reportError(ftpeLocalFile);
                dropTransfer();
                return;
            }
            openDataConnection(onPositive(&TMFtp::sendRestDownload));
            return;
        }
        reportInfo(ftpiResumeNotSupported, std::string(ftptext::ResumeUnknown));
        startOverwrite();
        return;
    }
    if (begins(reply, "50")) {
        m_sizeSupported = false;
        // Without the server's size the end of the file cannot be known: the
        // listing's size stands in, or the resume fails.
        if (m_listedSize >= 0) {
            onSizeDownload("213 " + std::to_string(m_listedSize));
            return;
        }
        m_errorText = std::string(ftptext::SizeUnknown);
        reportError(ftpeResumeFailed);
        dropTransfer();
        return;
    }
    startOverwrite();
}

void TMFtp::sendRestDownload(const std::string&) {
    setDataHooks(DataKind::Download);
    m_resumeOffset = localSize();
    m_resuming = true;
    writeCommand("REST " + std::to_string(m_resumeOffset), step(&TMFtp::onRestDownload));
}

void TMFtp::onRestDownload(const std::string& reply) {
    if (begins(reply, "3")) {
        writeCommand("RETR " + m_remoteName, step(&TMFtp::onDataCommandReply));
        armWait(WaitKind::Data);
        return;
    }
    closeDataSockets();
    m_errorText = ftptext::ResumeDownloadFailed;
    failTransfer(ftpeResumeFailed);
}

void TMFtp::sendRetr(const std::string&) {
    if (!m_stream) {
        // No partial copy to write to: the data connection goes unused, and
        // its close is no end of a transfer.
        m_data->OnClose = nullptr;
        closeDataSockets();
        failTransfer(ftpeLocalFile);
        return;
    }
    setDataHooks(DataKind::Download);
    writeCommand("RETR " + m_remoteName, step(&TMFtp::onDataCommandReply));
    armWait(WaitKind::Data);
}

void TMFtp::sendAppendRetr(const std::string& reply) {
    if (m_stream)
        ::fseeko(m_stream, 0, SEEK_END);
    sendRetr(reply);
}

int TMFtp::receiveData(char* buffer, int size) {
    const int got = m_data->Receive(buffer, size);
    const int error = m_data->LastError;
    if (got <= 0 && error != 0 && error != winsock::NotSocket && !m_aborting)
        failData(error);
    return got;
}

// Reads what the socket holds until it is empty, a bounded amount per event
// so that timers and Cancel still get their turn; the next readiness event
// brings the rest.
void TMFtp::readFileData() {
    char* buffer = dataBuffer();
    const int chunk = static_cast<int>(std::min<std::uint32_t>(m_data->ReceiveChunkSize, kDataChunk));
    // A paced download keeps its pieces small: the pace is kept a piece at a time.
    const int spliceChunk = LimitedBandwidth ? chunk : kSpliceChunk;
    std::int64_t movedNow = 0;
    for (int round = 0; round < kRoundsPerEvent && movedNow < kBytesPerEvent; ++round) {
        if (m_spliceDownload && m_stream) {
            const int moved = receiveIntoFile(spliceChunk);
            if (moved > 0) {
                movedNow += moved;
                m_bytes += moved;
                if (pastListedSize())
                    return;
                m_elapsedMs = nowMs() - m_startTick;
                reportInfo(ftpiProgress);
                if (!m_data->Connected())
                    return;
                continue;
            }
            if (m_spliceDownload)
                return;
        }
        const int got = receiveData(buffer, chunk);
        if (got <= 0)
            return;
        movedNow += got;
        m_bytes += got;
        if (pastListedSize())
            return;
        if (m_stream) {
            const std::size_t written = std::fwrite(buffer, 1, static_cast<std::size_t>(got), m_stream);
            if (written < static_cast<std::size_t>(got)) {
                reportError(ftpeLocalWrite);
                std::fclose(m_stream);
                m_stream = nullptr;
                m_owned = false;
            }
        }
        m_elapsedMs = nowMs() - m_startTick;
        reportInfo(ftpiProgress);
        if (!m_data->Connected())
            return;
    }
}

// One receive straight into the download's file: the bytes written, 0 or
// less when nothing came (a failure is reported). A socket that cannot
// hand its bytes over so turns the download back to reading and writing.
int TMFtp::receiveIntoFile(int size) {
    int fileError = 0;
    bool unsupported = false;
    const int got = m_data->ReceiveToFile(::fileno(m_stream), size, fileError, unsupported);
    if (unsupported) {
        m_spliceDownload = false;
        return 0;
    }
    if (fileError != 0) {
        reportError(ftpeLocalWrite);
        std::fclose(m_stream);
        m_stream = nullptr;
        m_owned = false;
        return 0;
    }
    const int error = m_data->LastError;
    if (got <= 0 && error != 0 && error != winsock::NotSocket && !m_aborting)
        failData(error);
    return got;
}

// A binary download that brings more than its listing's size is no copy of
// the listed file (its size check would fail at the end): a server that
// keeps sending is cut off a little past that size, so neither the disk nor
// the time fills up. The data connection is closed (no ABOR, so the server's
// final reply keeps the control connection in step) and the partial copy
// goes with the failed transfer.
bool TMFtp::pastListedSize() {
    constexpr std::int64_t kMargin = 64 * 1024;
    if (m_operation != opGetFile || m_typeLetter != 'I' || m_listedSize < 0 ||
        m_bytes <= m_listedSize + kMargin)
        return false;
    m_errorText = "The server sent more than the listed size of " + std::to_string(m_listedSize) +
                  " bytes; the transfer is stopped";
    reportError(ftpeDataConnection);
    m_abortedTransfer = true;
    fileEnd();
    return true;
}

void TMFtp::fileEnd() {
    if (m_dataFinished || m_dataEnding)
        return;
    m_dataEnding = true;
    m_elapsedMs = nowMs() - m_startTick;
    closeDataSockets();
    if (m_operation == opGetFile && m_stream && m_owned && std::fflush(m_stream) != 0) {
        m_transferOk = false;
        reportError(ftpeLocalWrite);
    }
    if (m_operation != opGetFile || m_tempPath.empty())
        releaseStream();
    reportInfo(ftpiTransferDone);
    m_dataFinished = true;
    m_dataEnding = false;
    if (m_finalReply)
        finish();
}

// --- uploads ---------------------------------------------------------------------------

void TMFtp::PutFile(std::string_view localName, std::string_view remoteName) {
    if (!beginFileTransfer(opPutFile, localName, remoteName))
        return;
    if (!localName.empty())
        m_stream = std::fopen(platform::diskPath(platform::Cp1255Path::fromText(localName)).c_str(), "rb");
    if (!m_stream) {
        failAndWait(ftpeLocalFile);
        return;
    }
    m_owned = true;
    // The file's size is taken once, here: it says whether there is anything
    // to send, decides a resume and bounds what goes out (a file that grows
    // meanwhile sends what it had). A fresh stream stands at its start, and
    // the data is read at our own offset, never from the stream's position.
    m_uploadSize = localSize();
    if (m_uploadSize == 0) {
        releaseStream();
        finish();
        waitWhileBusy();
        return;
    }
    sendType(TransferMode != BinaryTransfer, step(&TMFtp::onUploadDecision));
    waitWhileBusy();
}

void TMFtp::onUploadDecision(const std::string&) {
    if (DoingCancel || !m_loggedIn) {
        dropTransfer();
        return;
    }
    m_remoteSize = 0;
    if (m_canResume && m_sizeSupported && !OverwriteAnswered) {
        writeCommand("SIZE " + m_remoteName, step(&TMFtp::onSizeUpload));
        return;
    }
    m_dataFinished = false;
    m_finalReply = false;
    openDataConnection(onPositive(&TMFtp::sendStor));
}

void TMFtp::onSizeUpload(const std::string& reply) {
    ReplyHandler next = onPositive(&TMFtp::sendStor);
    if (begins(reply, "2")) {
        m_remoteSize = numberFrom(reply, 4);
        if (m_remoteSize > 0) {
            const std::string mode = askInfo(ftpnResumeMode);
            if (mode == "Resume") {
                // A remote file longer than ours is no piece of it: send it whole.
                if (m_remoteSize > m_uploadSize)
                    reportInfo(ftpiResumeNotSupported, std::string(ftptext::ResumeUnknown));
                else
                    next = onPositive(&TMFtp::sendRestUpload);
            } else if (mode == "Append") {
                next = onPositive(&TMFtp::sendAppe);
            } else if (!(mode == "Overwrite" || mode.empty())) {
                dropTransfer();
                return;
            }
        }
    } else if (begins(reply, "50")) {
        m_sizeSupported = false;
    }
    m_dataFinished = false;
    m_finalReply = false;
    openDataConnection(next);
}

void TMFtp::sendRestUpload(const std::string&) {
    setDataHooks(DataKind::Upload);
    m_resumeOffset = m_remoteSize;
    writeCommand("REST " + std::to_string(m_resumeOffset), step(&TMFtp::onRestUpload));
}

void TMFtp::onRestUpload(const std::string& reply) {
    if (begins(reply, "3")) {
        writeCommand("STOR " + m_remoteName, step(&TMFtp::onDataCommandReply));
        armWait(WaitKind::Data);
        m_uploadReady = true;
        if (m_data->Connected())
            m_data->PostWindowMessage(WmSocketEvent, static_cast<std::uintptr_t>(m_data->Handle()),
                                      MakeSelectReply(FdWrite, 0));
        return;
    }
    closeDataSockets();
    m_errorText = ftptext::ResumeUploadFailed;
    failTransfer(ftpeResumeFailed);
}

void TMFtp::sendStor(const std::string&) {
    setDataHooks(DataKind::Upload);
    m_uploadReady = true;
    writeCommand("STOR " + m_remoteName, step(&TMFtp::onDataCommandReply));
    armWait(WaitKind::Data);
}

void TMFtp::sendAppe(const std::string&) {
    setDataHooks(DataKind::Upload);
    m_resumeOffset = 0;
    m_uploadReady = true;
    writeCommand("APPE " + m_remoteName, step(&TMFtp::onDataCommandReply));
    armWait(WaitKind::Data);
}

// Sends from the file until the socket's buffer is full (the next write
// event goes on) or the file has gone; a bounded amount per event, so that
// timers and Cancel still get their turn.
void TMFtp::sendUploadData() {
    // Data flows only once the server has been told where it goes.
    if (!m_uploadReady)
        return;
    if (m_aborting) {
        m_transferOk = false;
    } else if (m_stream) {
        if (m_sendOffset < 0) {
            // The data starts at the file's start, or where a resume goes
            // on. A file that goes in one piece is handed to the kernel in
            // one call; a larger one is read and written in large pieces: a
            // server on this machine that stores what it gets finds the
            // bytes we copied still in the cache, where the page-cache pages
            // that sendfile hands over cost it a third more of its time (and
            // so the transfer's pace). Measured beside these pieces, from a
            // file in memory, on disk in the cache and on disk out of it, to
            // that server and to a receiver that only reads: pieces of 512
            // KiB to 4 MiB, sendfile in pieces of 256 KiB to 4 MiB, a pipe
            // spliced to the socket, a larger send buffer, MSG_MORE, TCP_CORK
            // and TCP_NODELAY gained nothing beyond the runs' own spread.
            m_sendOffset = m_resumeOffset;
            if (m_uploadSize - m_sendOffset > kDataChunk) {
                m_zeroCopy = false;
                m_data->LimitUnsent(kUnsentLimit);
            }
        }
        UploadStep step = m_zeroCopy ? sendFromFile() : sendPieces();
        if (step == UploadStep::Unsupported) {
            // This file cannot be handed to the kernel: the rest is read
            // and sent from where the kernel stopped.
            m_zeroCopy = false;
            step = sendPieces();
        }
        if (step == UploadStep::Pause)
            return;
    }
    m_pieceBegin = m_pieceEnd = 0;
    releaseStream();
    m_uploadReady = false;
    closeDataSockets(); // its close hook ends the data side
    if (!m_dataFinished) {
        m_elapsedMs = nowMs() - m_startTick;
        reportInfo(ftpiTransferDone);
        m_dataFinished = true;
        if (m_finalReply)
            finish();
    }
}

void TMFtp::failUploadRead() {
    m_pieceBegin = m_pieceEnd = 0;
    reportError(ftpeLocalRead);
    releaseStream();
    closeDataSockets();
    m_transferOk = false;
}

// The file goes from its descriptor to the socket by sendfile(2); we keep
// the offset. A send the socket takes only in part means its buffer is
// full: the next write event goes on from the first byte not taken.
TMFtp::UploadStep TMFtp::sendFromFile() {
    const int file = ::fileno(m_stream);
    // One guard for the whole event rather than one for each send.
    const PipeSignalGuard guard;
    bool wouldBlock = false;
    bool more = false;
    int sent = 0;
    int rounds = 0;
    do {
        const std::int64_t left = m_uploadSize - m_sendOffset;
        const int chunk = static_cast<int>(std::min<std::int64_t>(kDataChunk, std::max<std::int64_t>(left, 0)));
        int fileError = 0;
        sent = 0;
        if (chunk > 0) {
            m_data->ReportWouldBlock = true;
            sent = m_data->SendFile(file, m_sendOffset, chunk, fileError);
            m_data->ReportWouldBlock = false;
        }
        const int error = m_data->LastError;
        if (fileError == EINVAL || fileError == ENOSYS || fileError == ESPIPE) {
            if (m_bytes == 0)
                return UploadStep::Unsupported;
            fileError = EIO;
        }
        if (fileError != 0) {
            failUploadRead();
            return UploadStep::Pause;
        }
        if (sent > 0)
            m_bytes += sent;
        if (error == winsock::WouldBlock) {
            wouldBlock = true;
        } else if (error != 0) {
            if (!m_aborting)
                failData(error);
            return UploadStep::Pause;
        } else if (sent > 0 && sent < chunk) {
            // A full buffer: asking again now would only be refused.
            m_data->WatchWrite();
            wouldBlock = true;
        }
        if (sent > 0) {
            m_elapsedMs = nowMs() - m_startTick;
            reportInfo(ftpiProgress);
        }
        if (!m_transferOk || !m_stream)
            break;
        more = !wouldBlock && sent > 0 && ++rounds >= kRoundsPerEvent;
    } while (!wouldBlock && !more && sent > 0);
    return endOfUploadRounds(more, wouldBlock);
}

// After an event's rounds: more to send asks for the next write event, a
// full socket waits for it, and otherwise the file has gone out.
TMFtp::UploadStep TMFtp::endOfUploadRounds(bool more, bool wouldBlock) {
    m_elapsedMs = nowMs() - m_startTick;
    if (more) {
        if (m_data->Connected())
            m_data->WatchWrite();
        else if (!m_aborting)
            failWith(ftpeDataConnection);
        return UploadStep::Pause;
    }
    return wouldBlock && m_transferOk ? UploadStep::Pause : UploadStep::Finish;
}

// The file read piece by piece and sent; a piece the socket took only in
// part keeps its rest for the next write event, so that no byte is read
// from the file twice.
TMFtp::UploadStep TMFtp::sendPieces() {
    if (m_uploadPiece.size() < static_cast<std::size_t>(kDataChunk))
        m_uploadPiece.resize(kDataChunk);
    char* part = m_uploadPiece.data();
    bool wouldBlock = false;
    bool more = false;
    std::size_t lastRead = 0;
    int rounds = 0;
    do {
        std::size_t sent = 0;
        if (m_pieceBegin < m_pieceEnd) {
            sent = m_pieceBegin;
            lastRead = m_pieceEnd;
        } else {
            if (m_sendOffset >= 0) {
                // A file with positions: read at our own offset, no seek asked.
                const std::int64_t left = m_uploadSize - m_sendOffset;
                m_uploadChunk = static_cast<int>(std::min<std::int64_t>(kDataChunk, std::max<std::int64_t>(left, 0)));
                ssize_t got = 0;
                if (m_uploadChunk > 0) {
                    do
                        got = ::pread(::fileno(m_stream), part, static_cast<std::size_t>(m_uploadChunk), m_sendOffset);
                    while (got < 0 && errno == EINTR);
                }
                if (got < 0 && errno == ESPIPE && m_sendOffset == 0) {
                    m_sendOffset = -1; // a file without positions is read as it comes
                } else if (got < 0) {
                    failUploadRead();
                    return UploadStep::Pause;
                } else {
                    lastRead = static_cast<std::size_t>(got);
                    m_sendOffset += got;
                }
            }
            if (m_sendOffset < 0) {
                const std::int64_t position = ::ftello(m_stream);
                const std::int64_t left = m_uploadSize - position;
                m_uploadChunk = static_cast<int>(std::min<std::int64_t>(kDataChunk, std::max<std::int64_t>(left, 0)));
                lastRead =
                    m_uploadChunk > 0 ? std::fread(part, 1, static_cast<std::size_t>(m_uploadChunk), m_stream) : 0;
                if (m_uploadChunk > 0 && lastRead < static_cast<std::size_t>(m_uploadChunk) && std::ferror(m_stream)) {
                    failUploadRead();
                    return UploadStep::Pause;
                }
            }
        }
        m_pieceBegin = m_pieceEnd = 0;
        while (sent < lastRead) {
            m_data->ReportWouldBlock = true;
            const int count = m_data->Send(part + sent, static_cast<int>(lastRead - sent));
            m_data->ReportWouldBlock = false;
            const int error = m_data->LastError;
            if (count > 0) {
                sent += static_cast<std::size_t>(count);
                m_bytes += count;
            }
            if (error == winsock::WouldBlock) {
                // The rest of this piece goes with the next write event.
                m_pieceBegin = sent;
                m_pieceEnd = lastRead;
                wouldBlock = true;
                break;
            }
            if (error != 0 || count <= 0) {
                m_pieceBegin = m_pieceEnd = 0;
                if (!m_aborting)
                    failData(error);
                return UploadStep::Pause;
            }
        }
        if (lastRead > 0) {
            m_elapsedMs = nowMs() - m_startTick;
            reportInfo(ftpiProgress);
        }
        if (!m_transferOk || !m_stream)
            break;
        more = !wouldBlock && lastRead > 0 && ++rounds >= kRoundsPerEvent;
    } while (!wouldBlock && !more && lastRead > 0);
    return endOfUploadRounds(more, wouldBlock);
}

// --- listings ----------------------------------------------------------------------------

void TMFtp::List() {
    m_files.Clear();
    m_folders.Clear();
    if (DoingCancel)
        return;
    // A listing that cannot be made is a failure, never an empty folder.
    if (!m_loggedIn || !Connected() || m_busy) {
        m_transferOk = false;
        reportInfo(m_busy ? ftpiBusy : ftpiDisconnected);
        m_errorText = std::string(m_busy ? ftptext::AlreadyBusy : ftptext::NotConnected);
        reportError(ftpeCommandFailed);
        return;
    }
    m_transcript.reset();
    m_transcript = std::make_shared<ListingTranscript>(platform::joinPath(programFolder(), "Temp/Listing.txt"));
    m_transcript->Start();
    if (Cache) {
        ListingCache cache(platform::joinPath(programFolder(), "DirCache"));
        const auto folders = cache.CacheFileName(Server(), Username, m_currentDir, true, Port);
        const auto files = cache.CacheFileName(Server(), Username, m_currentDir, false, Port);
        TMFtpFileInfoList folderList;
        TMFtpFileInfoList fileList;
        if (folders && files && cache.ReadListingCache(*folders, folderList, CacheExpire) &&
            cache.ReadListingCache(*files, fileList, CacheExpire)) {
            m_folders.Assign(folderList);
            m_files.Assign(fileList);
            m_operation = opList;
            m_listingFromCache = true;
            finish();
            return;
        }
    }
    if (!startOperation())
        return;
    m_operation = opList;
    m_listingFromCache = false;
    sendType(true, onPositive(&TMFtp::openListData));
    waitWhileBusy();
}

// The data connection of a listing, and of the keep-alive's listing of nothing.
void TMFtp::openListData(const std::string&) {
    m_dataFinished = false;
    m_finalReply = false;
    openDataConnection(onPositive(m_operation == opKeepAliveList ? &TMFtp::sendKeepAliveList : &TMFtp::sendList));
}

void TMFtp::sendList(const std::string&) {
    setDataHooks(DataKind::Listing);
    m_filesIn.Clear();
    m_foldersIn.Clear();
    m_parser.setNow(QDateTime::currentDateTime());
    m_parser.Reset();
    const std::string mask = trimBlanks(FileMask);
    const std::string maskName = mask.substr(mask.rfind('/') + 1);
    const bool wildcard = !mask.starts_with('-') && maskName.find_first_of("*?") != std::string::npos;
    m_listMask = wildcard ? LowerAscii(maskName) : std::string();
    writeCommand(mask.empty() ? std::string("LIST") : "LIST " + mask, step(&TMFtp::onDataCommandReply));
    armWait(WaitKind::Data);
    reportInfo(ftpiListingStarted);
}

// Reads what the socket holds, line by line; a line cut by the end of a
// read is kept and completed by the next one. Progress goes out once per
// read, not per line.
void TMFtp::readListingData(bool keepAliveOnly) {
    char* buffer = dataBuffer();
    for (int round = 0; round < kRoundsPerEvent; ++round) {
        const int got = receiveData(buffer, kDataChunk);
        if (got <= 0)
            return;
        m_bytes += got;
        std::string_view text(buffer, static_cast<std::size_t>(got));
        std::string line;
        for (;;) {
            const std::size_t end = text.find('\n');
            if (end == std::string_view::npos)
                break;
            if (m_dataRest.empty()) {
                line.assign(text.data(), end);
            } else {
                m_dataRest.append(text.data(), end);
                line.swap(m_dataRest);
                m_dataRest.clear();
            }
            text.remove_prefix(end + 1);
            if (line.size() > MaxListingLine) {
                listingLineTooLong();
                return;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            try {
                listingLine(line, keepAliveOnly);
            } catch (const std::exception&) {
                // one bad line costs that line only
            }
        }
        m_dataRest.append(text);
        if (m_dataRest.size() > MaxListingLine) {
            listingLineTooLong();
            return;
        }
        m_elapsedMs = nowMs() - m_startTick;
        reportInfo(ftpiProgress);
        if (!m_data->Connected())
            return;
    }
}

// A line that never ends is no listing: the listing fails.
void TMFtp::listingLineTooLong() {
    m_dataRest.clear();
    m_errorText = std::string(ftptext::ListingLineTooLong);
    reportError(ftpeCommandFailed);
    closeDataSockets();
}

void TMFtp::listingLine(const std::string& line, bool keepAliveOnly) {
    if (!keepAliveOnly && m_transcript)
        m_transcript->Append(line);
    // A line with control bytes (a NUL, an escape) is one bad line: it is
    // left out with an error line and the rest of the listing kept. The one
    // tab that ends an EPLF line's facts is its separator, not a control byte.
    std::string_view checked = line;
    std::string eplf;
    if (line.starts_with('+')) {
        if (const std::size_t tab = line.find('\t'); tab != std::string::npos) {
            eplf = line;
            eplf[tab] = ' ';
            checked = eplf;
        }
    }
    if (HasControlByte(checked)) {
        if (!keepAliveOnly)
            refused("Listing line with control characters skipped: " + ShownText(line));
        return;
    }
    if (keepAliveOnly)
        return;
    auto parsed = m_parser.ReceiveLine(ServerType, line);
    if (!parsed)
        return;
    if (parsed->sizeDoesNotFit) {
        refused("Listing line with a size that does not fit skipped: " + ShownText(line));
        return;
    }
    std::string name = std::move(parsed->name);
    if (!name.empty() && name.back() == '/')
        name.pop_back();
    if (name.find_first_not_of(' ') == std::string::npos)
        return;
    if (!m_listMask.empty() && name != "." && name != "..") {
        std::string lower = LowerAscii(name.substr(0, parsed->isFolder ? name.size() : name.find(';')));
        if (lower.find('.') == std::string::npos)
            lower.push_back('.');  // "*.*" takes a name without an extension too
        if (!MatchWildcard(lower, m_listMask)) {
            refused("Name outside the listing's mask skipped: " + ShownText(name));
            return;
        }
    }
    if (!parsed->isFolder) {
        const std::size_t semicolon = name.find(';');
        const std::string_view bare = std::string_view(name).substr(0, semicolon);
        const std::string_view version =
            semicolon == std::string::npos ? std::string_view() : std::string_view(name).substr(semicolon + 1);
        // A name that would leave the folder it is fetched into is never offered.
        const bool hasVersion = semicolon != std::string::npos;
        if (!platform::isSafeOutsideName(bare) || (hasVersion && !platform::isSafeOutsideName(name))) {
            refused("Unsafe name in the listing skipped: " + ShownText(bare));
            return;
        }
        if (!m_filesIn.AddIfNew(bare, parsed->attributes.empty() ? "-" : parsed->attributes, parsed->date,
                                parsed->size, parsed->link, "", version))
            return;
        reportInfo(ftpiEntryFound, std::string(ftptext::EntryFile));
        return;
    }
    if (name == "." || name == "..")
        return;
    if (ServerType == ftpstMVS) {
        for (char& c : name)
            if (c == '.')
                c = '/';
        const std::size_t slash = name.find('/', 1);
        if (slash != std::string::npos)
            name = name.substr(0, slash);
    }
    if (!platform::isSafeOutsideName(name)) {
        refused("Unsafe name in the listing skipped: " + ShownText(name));
        return;
    }
    if (m_foldersIn.IndexOf(name) >= 0)
        return;
    m_foldersIn.Add(name, parsed->attributes.empty() ? "d" : parsed->attributes, parsed->date, parsed->size,
                    parsed->link, "", "");
    reportInfo(ftpiEntryFound, std::string(ftptext::EntryFolder));
}

void TMFtp::listingEnd() {
    if (m_dataFinished || m_dataEnding)
        return;
    m_dataEnding = true;
    m_data->OnConnect = nullptr;
    if (!m_dataRest.empty()) {
        // A last line without its line end still counts.
        const std::string last = m_dataRest;
        m_dataRest.clear();
        try {
            listingLine(last, m_operation == opKeepAliveList);
        } catch (const std::exception&) {
        }
    }
    m_elapsedMs = nowMs() - m_startTick;
    closeDataSockets();
    reportInfo(ftpiProgress);
    reportInfo(ftpiListingDone);
    reportInfo(ftpiTransferDone);
    m_dataFinished = true;
    m_dataEnding = false;
    if (m_finalReply)
        finish();
}

void TMFtp::saveListingToCache() {
    if (!FileMask.empty() || !m_transferOk)
        return;
    ListingCache cache(platform::joinPath(programFolder(), "DirCache"));
    cache.InitCacheFolder();
    if (const auto folders = cache.CacheFileName(Server(), Username, m_currentDir, true, Port))
        cache.WriteListingCache(*folders, m_folders);
    if (const auto files = cache.CacheFileName(Server(), Username, m_currentDir, false, Port))
        cache.WriteListingCache(*files, m_files);
}

// --- abort --------------------------------------------------------------------------------

void TMFtp::Abort() {
    switch (m_operation) {
    case opNone:
    case opLogin:
        if (m_loggedIn)
            return;
        m_countdown = -1;
        m_settled = true;
        m_abortingLogin = true;
        TMSocket::Close();
        m_abortingLogin = false;
        fireNotify(OnAborted, lkAborted);
        return;
    case opGetFile:
    case opPutFile:
    case opList:
    case opKeepAliveList:
        abortTransfer();
        return;
    default:
        return;
    }
}

void TMFtp::abortTransfer() {
    if (m_aborting)
        return;
    m_aborting = true;
    m_abortedTransfer = true;
    // An abort ends the transfer as a failure (the transfer time-out, or the
    // engine's own wait that ran out); its answer is waited for a bounded
    // time, then both connections are closed.
    if (!m_timeoutReported) {
        m_errorText = std::string(ftptext::TimedOut);
        reportError(ftpeTimedOut);
        m_timeoutReported = true;
    }
    armWait(WaitKind::Abort);
    static const char interrupt[] = {'\xFF', '\xF4'};
    static const char mark[] = {'\xFF', '\xF2'};
    Send(interrupt, 2);
    if (checkSocketError(LastError))
        return;
    SendUrgent(mark, 2);
    if (checkSocketError(LastError))
        return;
    const ReplyHandler keep = m_pending;
    writeCommand("ABOR", keep);
    if (!Connected())
        return;
    Send(mark, 2);
    checkSocketError(LastError);
}

} // namespace varno::ftp
