// The script's file transfers: GET and SEND with their append, resume,
// move, numbered and date-driven forms, the numbered names, the case
// switches of uploaded names, the transfer time-out, the bandwidth limit,
// and the progress handler behind the transfer box.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>

#include <cmath>
#include <cstdio>

#include "engine/ftp/FtpErrors.h"
#include "engine/ftp/SyncFtp.h"
#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/DateRoutines.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/NameHelpers.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"

namespace varno::interp {

namespace {

// Bounds the search for a free number in both name generators, so their loops end however many
// numbered files there are.
constexpr long long kMaxNumber = 99999999;

// Decides in cmdGet and cmdSend whether a name stands for one file or for a series; both
// characters count, wherever they are in the name.
bool hasMask(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

std::string today() { return DateToText(platform::clock().now().date()); }

std::string nowText() {
    const QDateTime now = platform::clock().now();
    return DateToText(now.date()) + " " + now.time().toString(QStringLiteral("hh:mm:ss")).toStdString();
}

// The keyword is cut off by its trimmed length and not compared again. The smaller of the two
// lengths is used because substr throws when its start lies past the end; a line shorter than the
// keyword so gives empty text to split.
std::pair<std::string, std::string> argumentsOf(const CommandEntry& entry, const std::string& line) {
    return SplitArguments(std::string_view(line).substr(std::min(line.size(), trimControlsView(entry.keyword).size())));
}

// A local name as the file system spells it, when it is there in another case.
std::string existingSpelling(const std::string& path) {
    // A path that is not found comes back as it was given, so a download can create a new file
    // under the very name the script asked for.
    const auto found = FindLocalNoCase(path);
    return found ? *found : path;
}

// Removes one separator at most, and never the only character: "/" stays "/", and "out/" becomes
// "out".
std::string withoutTrailingSeparator(std::string folder) {
    if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

// The local folder of a command's argument; empty: the current folder.
std::string localFolder(const std::string& argument) {
    const std::string trimmed(trimControlsView(argument));
    return withoutTrailingSeparator(existingSpelling(trimmed.empty() ? platform::currentDir() : FullLocalPath(trimmed)));
}

// Strict reading: an optional sign and then digits up to the end, so "-7" gives -7 while "-" and
// "7a" give nothing. The limit of 18 characters keeps std::stoll from overflowing, since a long
// long holds every number of 18 digits.
std::optional<long long> wholeNumber(std::string_view text) {
    text = trimControlsView(text);
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return std::nullopt;
    return std::stoll(std::string(text));
}

// A size that cannot be read becomes -1, which stands for "unknown" from here on: copyVerified
// then refuses to have the remote file deleted.
long long listedSize(const ftp::MFtpFileInfo& info) { return wholeNumber(info.Size).value_or(-1); }

// A listed size of more digits than any file's: the file is not fetched,
// since nothing would bound what comes.
bool sizeTooLarge(const std::string& size) {
    // wholeNumber gives nothing for more than 18 characters, so listedSize would turn such a size
    // into -1 and the file would pass as one of unknown size. This test tells the two apart and
    // has to come before the transfer.
    return size.size() > 18 && size.find_first_not_of("0123456789") == std::string::npos;
}

std::string tooLargeToBeTrue(std::string_view name) {
    return "The server gives a size too large to be true for " + std::string(name) + "; the file is not fetched";
}

// A name from a listing as it may be shown in a line: no control characters.
std::string shown(std::string_view name) {
    // The cast matters: where char is signed, the bytes from 128 up are negative and would all be
    // turned into "?" along with the control characters.
    std::string text;
    for (char c : name) text += static_cast<unsigned char>(c) < 32 ? '?' : c;
    return text;
}

// The bare name is what the remote name is built from; the path is what is opened, measured and,
// after a move, deleted.
struct LocalFile {
    std::string name;
    std::string path;
};

// The ordinary files a local mask finds: no folders, no hidden files.
std::vector<LocalFile> localMatches(const std::string& expandedMask) {
    std::vector<LocalFile> found;
    // The folder is looked up in any case first, since the listing needs its real spelling; the
    // mask stays as typed and is left to NameMatchesMask.
    const std::string folder = existingSpelling(platform::extractFileDir(expandedMask));
    const std::string mask = platform::extractFileName(expandedMask);
    for (const auto& entry : platform::listFolder(platform::Cp1255Path::fromText(folder))) {
        if (entry.isDir || entry.name.empty() || entry.name[0] == '.') continue;
        if (!NameMatchesMask(entry.name, mask)) continue;
        const std::string path = platform::joinPath(folder, entry.name);
        if (!platform::fileExists(path)) continue;
        found.push_back({entry.name, path});
    }
    return found;
}

// Gives an invalid QDateTime when the file cannot be examined, for instance because it has gone
// since it was listed.
QDateTime localModified(const std::string& path) {
    struct stat st {};
    if (::stat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st) != 0) return {};
    return FileDateToDateTimeNorm(st.st_mtime);
}

// Formats a duration, not a size. Up to 60 it stays in seconds, so 60 gives "60 sec" and 61 gives
// "1 min 1 sec"; there are no hours, and 3700 gives "61 min 40 sec".
std::string sizeOnScreen(long long seconds) {
    if (seconds <= 60) return std::to_string(seconds) + " sec";
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " sec";
}

// The units are decimal and each begins just above its limit: 1000 gives "1000 bytes/sec", 1500
// gives "1.50 KB/sec" and 2500000 gives "2.50 MB/sec".
std::string rateOnScreen(long long rate) {
    char text[64];
    if (rate > 1000000)
        std::snprintf(text, sizeof text, "%.2f MB/sec", static_cast<double>(rate) / 1000000.0);
    else if (rate > 1000)
        std::snprintf(text, sizeof text, "%.2f KB/sec", static_cast<double>(rate) / 1000.0);
    else
        std::snprintf(text, sizeof text, "%lld bytes/sec", rate);
    return text;
}

}  // namespace

// Window messages processed from inside a transfer: the FTP component's own
// sockets are held meanwhile, since its data handler is still running below
// us and must not be entered again (a listing would end half read). Other
// descriptors are served: a signal that ends the run arrives through one.
void Interpreter::PumpWindowMessages() {
    if (!QCoreApplication::instance()) return;
    // QPointer, because a handler run by processEvents may delete a notifier, and the pointer is
    // then null when the blocking is undone. The former state is kept beside it, so a notifier
    // that was already blocked, as in a nested call, stays blocked afterwards.
    std::vector<std::pair<QPointer<QSocketNotifier>, bool>> held;
    for (QSocketNotifier* notifier : m_ftp->findChildren<QSocketNotifier*>())
        held.emplace_back(notifier, notifier->blockSignals(true));
    QCoreApplication::processEvents();
    for (auto& [notifier, wasBlocked] : held)
        if (notifier) notifier->blockSignals(wasBlocked);
}

// --- shared steps ------------------------------------------------------------------

std::string Interpreter::ForcedCase(std::string_view remoteName) const {
    // Only the part after the last "/" changes, as folder names may be case sensitive on the
    // server: with m_forceLower, "Out/Report.TXT" becomes "Out/report.txt". When both switches are
    // set, lower case wins.
    if (!m_forceLower && !m_forceUpper) return std::string(remoteName);
    const std::size_t slash = remoteName.find_last_of('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string name(remoteName.substr(start));
    return std::string(remoteName.substr(0, start)) + (m_forceLower ? LowerAscii(name) : upperAscii(name));
}

// Besides starting the timer this sets SuccessFlag to 1, so a caller that has a failure to report
// must set the flag to 0 after its last call, not before.
void Interpreter::startTimeout() {
    SuccessFlag = 1;
    if (m_hooks.startTransferTimeout) m_hooks.startTransferTimeout(TransferTimeoutMs);
}

void Interpreter::stopTimeout() {
    if (m_hooks.stopTransferTimeout) m_hooks.stopTransferTimeout();
}

// Runs one transfer: everything the component needs is set first, then the closure is called
// through ftpOperation. The result is true only if that succeeded and onFtpInfo did not mark the
// transfer as dropped. SuccessFlag is set to 1 at the start and not to 0 on failure. That is left
// to the callers, and those with a loop collect failures in a variable of their own, because the
// next file's step would set the flag to 1 again.
bool Interpreter::TransferStep(long long size, const std::string& name, const std::function<void()>& transfer,
                               bool ownTimeout) {
    m_currentFileSize = size;
    // The component's field is an int, so a file of 3 GB is given as 2147483647; m_currentFileSize
    // keeps the full number for the progress display. -1 passes through as "unknown".
    m_ftp->CurrentFileSize = static_cast<int>(std::clamp<long long>(size, -1, INT32_MAX));
    m_progress.fresh = true;  // a box still up starts over
    m_ftp->SetTransferMode(m_transferMode == 1 ? ftp::BinaryTransfer : ftp::AsciiTransfer);
    m_log.LogMessage(LogExecution,
                     std::string(m_transferMode == 1 ? "  ---> BINARY mode transfer: " : "  ---> ASCII mode transfer: ") + name);
    SuccessFlag = 1;
    // Both are cleared before the closure runs, so that what an earlier transfer left behind
    // neither explains nor fails this one. An error text meant for this transfer must therefore be
    // set inside the closure.
    m_ftpErrorText.clear();
    m_transferDropped = false;
    // A download is checked against the size its listing gave.
    m_ftp->ExpectedSize = size;
    m_ftp->DataTimeOutMs = TransferTimeoutMs;
    applyBandwidth();
    // ownTimeout is false when the caller keeps one timer over a whole series, as the appending
    // form of getMatching does.
    if (ownTimeout) startTimeout();
    bool ok = false;
    try {
        ok = ftpOperation(transfer) && !m_transferDropped;
    } catch (...) {
        // The timer has to stop on this way out too, or it would run on with no transfer left to
        // watch.
        if (ownTimeout) stopTimeout();
        throw;
    }
    if (ownTimeout) stopTimeout();
    return ok;
}

std::string Interpreter::FtpFailureText() const {
    // The most exact reason wins: first a text set during the transfer, then the component's local
    // file errors, which are named even if the connection is gone as well, then the lost
    // connection, and last the server's final line.
    if (!m_ftpErrorText.empty()) return m_ftpErrorText;
    switch (m_ftp->LastErrorCode()) {
    case ftp::ftpeLocalFile: return "Unable to open the local file";
    case ftp::ftpeLocalWrite: return "Unable to write the local file";
    case ftp::ftpeLocalRead: return "Unable to read the local file";
    case ftp::ftpeNoRemoteFile: return "No remote file name";
    default: break;
    }
    if (!m_ftp->Connected()) return std::string(ftp::ftptext::NotConnected);
    return m_ftp->LastLineRecv.empty() ? std::string("Transfer failed") : m_ftp->LastLineRecv;
}

// Whether the copy of a remote file that is to be deleted is known good: its
// size known and reached (in ASCII mode line ends may grow it, never shrink
// it). Otherwise the remote file stays and m_ftpErrorText says why.
bool Interpreter::copyVerified(const std::string& local, const std::string& remote, long long size) {
    // Example with a listed size of 1000: in binary mode only 1000 bytes will do, while in ASCII
    // mode 1020 pass and 990 do not. A listed size of 0 asks for an empty file in either mode, and
    // a negative local size counts as incomplete.
    const long long got = LocalFileSize(local);
    if (size < 0) {
        m_ftpErrorText = std::string(ftp::ftptext::SizeUnknown) + "; it stays on the server: " + shown(remote);
        return false;
    }
    const bool whole = m_transferMode == 1 ? got == size : (size > 0 ? got >= size : got == 0);
    if (got < 0 || !whole) {
        m_ftpErrorText = "The received file is incomplete: " + local;
        return false;
    }
    return true;
}

// A source that cannot be deleted is logged and reported to the caller; SuccessFlag is not touched
// here, since the upload itself has succeeded.
bool Interpreter::DeleteSourceFile(const std::string& file) {
    if (platform::removeFile(file)) return true;
    m_log.LogMessage(LogError, "   ---> " + today() + ": UNABLE TO DELETE SOURCE: " + file);
    return false;
}

// --- downloads -----------------------------------------------------------------------

void Interpreter::cmdGet(const CommandEntry& entry, const std::string& line, GetKind kind) {
    const auto [remote, local] = argumentsOf(entry, line);
    // Resume stays with a single file even when the name holds a mask character, because its
    // offset is taken from the size of one local file.
    if (kind != GetKind::Resume && hasMask(remote)) {
        // getMatching makes no connection check of its own, so it is made here; getOne has its
        // own, placed to suit its log lines.
        if (notConnected()) return;
        getMatching(kind, remote, local);
        return;
    }
    getOne(kind, remote, local);
}

void Interpreter::getOne(GetKind kind, const std::string& remote, const std::string& localArgument) {
    // Without a local name the file keeps the last part of its remote name. An existing file in
    // another case is reused, so no second file appears beside it.
    std::string local =
        existingSpelling(FullLocalPath(trimControlsView(localArgument).empty() ? RemoteNamePart(remote) : localArgument));
    const std::string retrieving = "   ---> " + today() + ": Retrieving " + remote + " to " + local;
    // Resume writes this line before the connection check and the other kinds after it, so only a
    // resume leaves the line in the log when there is no connection.
    if (kind == GetKind::Resume) m_log.LogMessage(LogExecution, retrieving);
    if (notConnected()) return;
    if (kind != GetKind::Resume) m_log.LogMessage(LogExecution, retrieving);

    auto work = [&](const std::string& name) {
        const DownloadSizes sizes = DownloadSizesOf(name);
        if (sizes.refused) {
            SuccessFlag = 0;
            m_log.LogMessage(LogError, "   ---> Error during GET: " + tooLargeToBeTrue(name));
            return;
        }
        // The smaller size bounds what the download may bring.
        const long long size = sizes.bound();
        switch (kind) {
        case GetKind::Get:
        case GetKind::Move: {
            bool ok = TransferStep(size, name, [&] { m_ftp->GetFile(name, local); });
            // The remote file goes only once its copy is here whole.
            if (ok && kind == GetKind::Move) ok = copyVerified(local, name, size) && ftpOperation([&] { m_ftp->DeleteFile(name); });
            // A failed download, a copy that is not whole and a failed delete all end here.
            // FtpFailureText tells them apart, as copyVerified leaves its reason in
            // m_ftpErrorText.
            if (!ok) {
                SuccessFlag = 0;
                m_log.LogMessage(LogError, "   ---> Error during GET: " + FtpFailureText());
            }
            break;
        }
        case GetKind::Append: {
            // The mode is a member and not an argument, so it must be on for just this transfer;
            // left on, it would also hold for the next one.
            m_appendMode = true;
            const bool ok = TransferStep(size, name, [&] { m_ftp->GetFile(name, local); });
            m_appendMode = false;
            if (!ok) {
                SuccessFlag = 0;
                m_log.LogMessage(LogError, "   ---> Error during Append-GET: " + FtpFailureText());
            }
            break;
        }
        case GetKind::Resume: {
            // A negative size counts as 0, so without a local file the download begins at the
            // first byte.
            m_resumeOffset = std::max(0LL, LocalFileSize(local));
            m_log.LogMessage(LogExecution, "   ---> Retrieve resuming at " + std::to_string(m_resumeOffset));
            m_resumeMode = true;
            const bool ok = TransferStep(size, name, [&] { m_ftp->GetFile(name, local); });
            m_resumeMode = false;
            // TransferProgress adds this offset to every count it shows, so it goes back to 0
            // before another transfer starts.
            m_resumeOffset = 0;
            if (!ok) {
                SuccessFlag = 0;
                m_log.LogMessage(LogError, "   ---> " + today() + ": FAILED Retrieving " + remote + " to " + local);
            }
            break;
        }
        case GetKind::Incremental: {
            // The number is chosen before the transfer, and the variable is set before it too: a
            // script finds the name in LastFileName even when the download fails.
            local = GenerateLocalName(local);
            m_vars.SetVariable("LastFileName", local);
            if (!TransferStep(size, name, [&] { m_ftp->GetFile(name, local); })) SuccessFlag = 0;
            break;
        }
        }
    };
    // The numbered form is fetched by its full remote name from where the session stands; the
    // others go through inRemoteFolderOf, which calls work with the name to use.
    if (kind == GetKind::Incremental)
        work(remote);
    else
        inRemoteFolderOf(remote, work);
}

void Interpreter::getMatching(GetKind kind, const std::string& mask, const std::string& folderArgument) {
    const std::string folder = localFolder(folderArgument);
    m_log.LogMessage(LogExecution, "   ---> " + today() + ": Retrieving " + mask + " to " + folder);
    inRemoteFolderOf(mask, [&](const std::string& name) {
        // The whole folder, matched here: not every server takes a mask.
        ftpOperation([&] { m_ftp->ListSync(""); });
        // The listing is copied before the first transfer, so the loop does not depend on the
        // component's own list staying unchanged while files are fetched and deleted.
        std::vector<ftp::MFtpFileInfo> entries;
        for (int i = 0; i < m_ftp->Files().Count(); ++i) {
            ftp::MFtpFileInfo info = m_ftp->Files().GetItem(i);
            // Numbered downloads are filtered here and the other kinds inside the loop. The empty
            // check below therefore means "nothing matched" for the first, but "the folder lists
            // nothing" for the others.
            if (kind != GetKind::Incremental || NameMatchesMask(info.FileName, name)) entries.push_back(std::move(info));
        }
        if (entries.empty()) return;
        SuccessFlag = 1;
        bool failed = false;
        const bool append = kind == GetKind::Append;
        // One timer covers all files of an append series; the steps below are told not to start
        // their own.
        if (append) startTimeout();
        for (const ftp::MFtpFileInfo& info : entries) {
            if (kind != GetKind::Incremental && !NameMatchesMask(info.FileName, name)) continue;
            const std::string part = FileNamePart(info.FileName);
            // The name was chosen by the server and is about to become part of a local path, so it
            // is checked before joinPath uses it. A refused name counts as a failure, but the
            // remaining files are still tried.
            if (!platform::isSafeOutsideName(info.FileName)) {
                failed = true;
                m_log.LogMessage(LogError, "   ---> Error during GET: Unsafe remote file name skipped: " + shown(info.FileName));
                continue;
            }
            if (sizeTooLarge(info.Size)) {
                failed = true;
                m_log.LogMessage(LogError, "   ---> Error during GET: " + tooLargeToBeTrue(shown(info.FileName)));
                continue;
            }
            std::string target = platform::joinPath(folder, part);
            if (kind == GetKind::Incremental) {
                // Each file gets its number just before it is fetched, so the search already sees
                // the files that earlier rounds have written.
                target = GenerateLocalName(target);
                m_vars.SetOutsideVariable("LastFileName", target);  // made from a listed name
            }
            const long long size = listedSize(info);
            if (append) m_appendMode = true;
            bool ok = TransferStep(size, info.FileName, [&] { m_ftp->GetFile(info.FileName, target); }, !append);
            m_appendMode = false;
            // These two kinds stop at the first failed file, while Get and Move note the failure
            // and go on with the next one.
            if (kind == GetKind::Append || kind == GetKind::Incremental) {
                if (!ok) {
                    failed = true;
                    if (append) m_log.LogMessage(LogError, "   ---> Error during Append-GET: " + FtpFailureText());
                    break;
                }
                continue;
            }
            if (!ok) {
                failed = true;
                m_log.LogMessage(LogError, "   ---> Error during GET: " + FtpFailureText());
                continue;
            }
            if (kind == GetKind::Move) {
                // A copy that is not whole leaves its remote file in place and the loop goes on; a
                // delete that fails ends the loop.
                if (!copyVerified(target, info.FileName, size)) {
                    failed = true;
                    m_log.LogMessage(LogError, "   ---> Error during GET: " + m_ftpErrorText);
                    continue;
                }
                if (!ftpOperation([&] { m_ftp->DeleteFile(info.FileName); })) {
                    failed = true;
                    m_log.LogMessage(LogError, "   ---> Error during GET: " + FtpFailureText());
                    break;
                }
            }
        }
        // The breaks above leave only the loop, so a series cut short by a failure still stops its
        // timer here.
        if (append) stopTimeout();
        // This has to come after the loop, because each TransferStep sets the flag back to 1 and
        // would hide an earlier failure.
        if (failed) SuccessFlag = 0;
    });
}

void Interpreter::cmdGetByDate(const CommandEntry& entry, const std::string& line) {
    const auto [argument, folderArgument] = argumentsOf(entry, line);
    if (notConnected()) return;
    const std::string mask = FileNamePart(argument);
    // A blank folder is the root of the current drive, as it always was.
    const std::string folder =
        trimControlsView(folderArgument).empty() ? std::string() : withoutTrailingSeparator(existingSpelling(FullLocalPath(folderArgument)));
    const char* what = entry.command == Cmd::GETIFNEWER   ? ": Retrieving NEWER "
                       : entry.command == Cmd::GETIFOLDER ? ": Retrieving OLDER "
                                                          : ": Retrieving NEW ";
    m_log.LogMessage(entry.command == Cmd::GETIFNEWER ? LogError : LogExecution,
                     "   ---> " + today() + what + argument + " to " + folder);
    inRemoteFolderOf(argument, [&](const std::string&) {
        ftpOperation([&] { m_ftp->ListSync(""); });
        std::vector<ftp::MFtpFileInfo> entries;
        for (int i = 0; i < m_ftp->Files().Count(); ++i) entries.push_back(m_ftp->Files().GetItem(i));
        bool failed = false;
        for (const ftp::MFtpFileInfo& info : entries) {
            if (!NameMatchesMask(info.FileName, mask)) continue;
            const std::string part = FileNamePart(info.FileName);
            if (!platform::isSafeOutsideName(info.FileName)) {
                failed = true;
                m_log.LogMessage(LogError, "   ---> Error during GET: Unsafe remote file name skipped: " + shown(info.FileName));
                continue;
            }
            const std::string local =
                existingSpelling(folder.empty() ? FullLocalPath("\\" + part) : platform::joinPath(folder, part));
            const bool missing = !platform::fileExists(local);
            bool fetch = false;
            // GETIFNEW goes by whether the local file exists and reads no dates, so a date the
            // server gives in an odd form cannot affect it.
            if (entry.command == Cmd::GETIFNEW) {
                fetch = missing;
                if (fetch) m_log.LogMessage(LogExecution, "            > " + today() + ": Retrieving NEW " + folder + "\\" + part);
            } else {
                QDateTime remoteDate;
                try {
                    remoteDate = AddHostHours(StrToDateTimeNorm(info.Date), m_hostTzDiff);
                } catch (const std::exception&) {
                    // A listed date that cannot be read counts as the present moment, so
                    // GETIFNEWER tends to fetch the file and GETIFOLDER to skip it.
                    remoteDate = platform::clock().now();
                }
                // A missing local file is taken to be one day older than the remote one: with a
                // remote date of 10 May it counts as 9 May, so GETIFNEWER fetches it and
                // GETIFOLDER does not. Equal dates fetch nothing in either form.
                const QDateTime localDate = missing ? remoteDate.addDays(-1) : localModified(local);
                fetch = entry.command == Cmd::GETIFNEWER ? remoteDate > localDate : remoteDate < localDate;
            }
            if (!fetch) {
                m_log.LogMessage(LogExecution, "   ---> Skipped: " + info.FileName);
                continue;
            }
            // Checked only once the file is wanted, so one that is skipped by its date does not
            // make the command fail.
            if (sizeTooLarge(info.Size)) {
                failed = true;
                m_log.LogMessage(LogError, "   ---> Error during GET: " + tooLargeToBeTrue(shown(info.FileName)));
                continue;
            }
            if (!TransferStep(listedSize(info), info.FileName, [&] { m_ftp->GetFile(info.FileName, local); })) failed = true;
        }
        if (failed) SuccessFlag = 0;
    });
}

// --- uploads -------------------------------------------------------------------------

void Interpreter::cmdSend(const CommandEntry& entry, const std::string& line, SendKind kind) {
    const auto [local, remote] = argumentsOf(entry, line);
    // As with downloads, resuming works on one file only, since it goes on from the size of one
    // remote file.
    if (kind != SendKind::Resume && hasMask(local)) {
        sendMatching(kind, local, remote);
        return;
    }
    sendOne(kind, local, remote);
}

void Interpreter::sendOne(SendKind kind, const std::string& localArgument, const std::string& remoteArgument) {
    // One look gives the file's spelling on disk and its size.
    struct stat status {};
    const auto found = FindLocalNoCase(FullLocalPath(localArgument), &status);
    const std::string local = found ? *found : FullLocalPath(localArgument);
    std::string remote = remoteArgument;
    // A blank remote name takes the local one, except for the numbered kind, whose base is used as
    // given. The "*" test matters for Resume alone, as cmdSend has already passed the other kinds
    // with a mask to sendMatching.
    if (trimControlsView(remote).empty() && kind != SendKind::Incremental && localArgument.find('*') == std::string::npos)
        remote = platform::extractFileName(local);
    const std::string when = kind == SendKind::Resume ? nowText() : today();
    m_log.LogMessage(LogExecution,
                     "   ---> " + when + (kind == SendKind::Move ? ": Moving " : ": Sending ") + local + " to " + remote);
    if (notConnected()) return;
    // Finding the number needs a listing from the server, so this stands after the connection
    // check. The forced case is applied to the finished name.
    if (kind == SendKind::Incremental) remote = GenerateRemoteName(remote);
    const std::string target = ForcedCase(remote);
    // -1 stands for a file that is missing or not an ordinary one. Only 0 stops the upload closure
    // below; -1 goes on to PutFile.
    const long long size = found && S_ISREG(status.st_mode) ? static_cast<long long>(status.st_size) : -1;
    auto upload = [&] {
        // Nothing would be sent for an empty file: that is no upload.
        if (size == 0) {
            // The check sits inside the closure because TransferStep clears m_ftpErrorText before
            // calling it; a reason set earlier would be lost.
            m_ftpErrorText = "The local file is empty: " + local;
            m_ftp->ErrorTrapped = true;
            return;
        }
        m_ftp->PutFile(local, target);
    };
    // The component appends only where the server can resume; elsewhere it
    // would write the file over the one it should add to.
    auto appendUpload = [&] {
        // If the server cannot resume but holds no bytes under this name, the upload goes ahead,
        // as there is nothing it could write over.
        if (!m_ftp->ServerCanResume() && RemoteFileSize(target) > 0) {
            m_ftpErrorText = std::string(ftp::ftptext::CannotResume);
            m_ftp->ErrorTrapped = true;
            return;
        }
        upload();
    };
    // A plain send writes over what the server holds: its size would only be
    // asked to be answered "Overwrite".
    auto overwrite = [&] {
        // The answer is given for this one call and taken back after it, so that an append or a
        // resume later on is not treated as an overwrite.
        m_ftp->OverwriteAnswered = !m_appendMode && !m_resumeMode;
        upload();
        m_ftp->OverwriteAnswered = false;
    };
    bool ok = false;
    switch (kind) {
    case SendKind::Send:
    case SendKind::Incremental:
        ok = TransferStep(size, target, overwrite);
        break;
    case SendKind::Move:
        ok = TransferStep(size, target, overwrite);
        // The local file is deleted only after the step has reported success; an empty file counts
        // as a failed upload and so stays.
        if (ok) DeleteSourceFile(local);
        break;
    case SendKind::Append:
        m_appendMode = true;
        ok = TransferStep(size, target, appendUpload);
        m_appendMode = false;
        break;
    case SendKind::Resume: {
        m_resumeMode = true;
        const long long remoteSize = RemoteFileSize(target);
        // Only a remote file of at least one byte sets an offset. Otherwise nothing is logged
        // about resuming and the file is sent from its start.
        if (remoteSize >= 1) {
            m_resumeOffset = remoteSize;
            m_log.LogMessage(LogExecution, "   ---> Send resuming at " + std::to_string(remoteSize));
        }
        ok = TransferStep(size, target, upload);
        m_resumeMode = false;
        m_resumeOffset = 0;
        break;
    }
    }
    if (!ok) SuccessFlag = 0;
}

void Interpreter::sendMatching(SendKind kind, const std::string& mask, const std::string& remoteFolderArgument) {
    const std::string remoteFolder = withoutTrailingSeparator(remoteFolderArgument);
    m_log.LogMessage(LogExecution, "   ---> " + today() + (kind == SendKind::Move ? ": Moving " : ": Sending ") + mask +
                                       " to " + remoteFolder);
    if (notConnected()) return;
    bool failed = false;
    for (const LocalFile& file : localMatches(FullLocalPath(mask))) {
        // Messages are handled between the files so that a request to stop can arrive; the next
        // line then ends the series before another file is begun.
        if (m_hooks.pumpMessages) m_hooks.pumpMessages();
        if (StopRequested) break;
        std::string remote = ForcedCase(file.name);
        // A folder of "/" keeps its only character, so no second "/" is added: "/" gives "/a.txt"
        // and "out" gives "out/a.txt".
        if (!remoteFolder.empty()) remote = remoteFolder + (remoteFolder.back() == '/' ? "" : "/") + remote;
        m_log.LogMessage(LogExecution, "                       Processing:  " + file.name + " to " + remote);
        // The number is added after the "Processing" line, which therefore shows the name without
        // it; the generator logs the numbered name itself.
        if (kind == SendKind::Incremental) remote = GenerateRemoteName(remote);
        const long long size = LocalFileSize(file.path);
        if (kind == SendKind::Append) m_appendMode = true;
        const bool ok = TransferStep(size, remote, [&] {
            if (kind == SendKind::Append && !m_ftp->ServerCanResume() && RemoteFileSize(remote) > 0) {
                m_ftpErrorText = std::string(ftp::ftptext::CannotResume);
                m_ftp->ErrorTrapped = true;
                return;
            }
            if (size == 0) {
                m_ftpErrorText = "The local file is empty: " + file.path;
                m_ftp->ErrorTrapped = true;
                return;
            }
            // As for one file: a plain send writes over what the server
            // holds, so its size is not asked.
            m_ftp->OverwriteAnswered = kind != SendKind::Append;
            m_ftp->PutFile(file.path, remote);
            m_ftp->OverwriteAnswered = false;
        });
        m_appendMode = false;
        if (!ok) {
            failed = true;
            // A failed numbered upload writes no lines of its own here, but it still counts
            // towards the result of the command.
            if (kind != SendKind::Incremental) {
                m_log.LogMessage(LogError, "                       Failed:  " + file.name + " to " + remote);
                m_log.LogMessage(LogError, "                 Fail message:  " + FtpFailureText());
            }
            continue;
        }
        // Reached only after a successful upload, since a failure has already gone on to the next
        // file.
        if (kind == SendKind::Move) DeleteSourceFile(file.path);
    }
    if (failed) SuccessFlag = 0;
}

void Interpreter::cmdSendByDate(const CommandEntry& entry, const std::string& line) {
    const auto [mask, folderArgument] = argumentsOf(entry, line);
    const bool newer = entry.command == Cmd::SENDIFNEWER;
    if (notConnected()) return;
    const bool changeFolder = folderArgument.find('/') != std::string::npos;
    std::string saved;
    if (changeFolder) {
        // The listing and the upload below use bare file names, so the target folder has to be the
        // current one; the old folder is kept for the return at the end.
        saved = m_ftp->GetCurrentDir();
        // Before C++20 a lambda cannot capture a structured binding by name, hence the reference
        // made in the capture list.
        ftpOperation([&, &folder = folderArgument] { m_ftp->ChangeDir(folder); });
    }
    m_log.LogMessage(LogExecution, "   ---> " + today() + (newer ? ": Sending NEWER " : ": Sending OLDER ") + mask +
                                       " to " + folderArgument);
    const std::string remoteFolder = withoutTrailingSeparator(folderArgument);
    bool failed = false;
    for (const LocalFile& file : localMatches(FullLocalPath(mask))) {
        if (StopRequested) break;
        const QDateTime localDate = localModified(file.path);
        const std::string remote = ForcedCase(file.name);
        ftpOperation([&] { m_ftp->ListSync(remote); });
        // With no remote file to compare, the remote date is one day before the local one, so
        // SENDIFNEWER sends the file and SENDIFOLDER skips it.
        QDateTime remoteDate = localDate.addDays(-1);
        if (m_ftp->Files().Count() > 0) {
            const ftp::MFtpFileInfo info = m_ftp->FindFileInfo(remote);
            if (!info.FileName.empty()) {
                try {
                    remoteDate = AddHostHours(StrToDateTimeNorm(info.Date), m_hostTzDiff);
                } catch (const std::exception&) {
                    const QDateTime now = platform::clock().now();
                    // An unreadable remote date is chosen to lean towards sending: SENDIFNEWER
                    // then sends whatever changed within the last 365 days, and SENDIFOLDER
                    // whatever is dated before now.
                    remoteDate = newer ? now.addDays(-365) : now;
                }
            }
        }
        const bool send = newer ? localDate > remoteDate : localDate < remoteDate;
        if (!send) {
            m_log.LogMessage(LogExecution, "                       Skipped:  " + file.name);
            continue;
        }
        m_log.LogMessage(LogExecution, std::string(newer ? "                       Processing NEWER:  "
                                                         : "                       Processing OLDER:  ") +
                                           file.name + " to " + remoteFolder + "/" + file.name);
        const long long size = LocalFileSize(file.path);
        const bool ok = TransferStep(size, remote, [&] {
            if (size == 0) {
                m_ftpErrorText = "The local file is empty: " + file.path;
                m_ftp->ErrorTrapped = true;
                return;
            }
            m_ftp->PutFile(file.path, remote);
        });
        if (!ok) failed = true;
    }
    if (failed) SuccessFlag = 0;
    // If the old folder could not be learned, the session goes to the root instead of staying in
    // the target folder.
    if (changeFolder) ftpOperation([&] { m_ftp->ChangeDir(saved.empty() ? std::string("/") : saved); });
}

// --- numbered names ------------------------------------------------------------------

std::string Interpreter::GenerateRemoteName(const std::string& base) {
    // The folder of the base listed whole and matched here: not every server
    // takes a mask.
    const std::string mask = RemoteNamePart(base) + "*";
    ftpOperation([&] { m_ftp->ListSync(RemoteDirPart(base)); });
    std::vector<std::string> extensions;
    for (int i = 0; i < m_ftp->Files().Count(); ++i) {
        const std::string name = FileNamePart(m_ftp->Files().GetItem(i).FileName);
        if (NameMatchesMask(name, mask)) extensions.push_back(platform::extractFileExt(name));
    }
    // The lowest free number is taken, not the one after the highest: with ".1" and ".3" present
    // the result ends in ".2". Extensions are compared as text, so ".01" does not occupy 1. The
    // mask has no dot before its "*", so other names that begin with the base can use up a number
    // as well.
    long long n = 1;
    for (; n < kMaxNumber; ++n)
        if (std::find(extensions.begin(), extensions.end(), "." + std::to_string(n)) == extensions.end()) break;
    const std::string result = base + "." + std::to_string(n);
    m_vars.SetVariable("LastFileNumber", std::to_string(n));
    m_log.LogMessage(LogExecution, "   ---> Generated Remote name \"" + result + "\"");
    return result;
}

std::string Interpreter::GenerateLocalName(const std::string& base) {
    const std::string folder = existingSpelling(platform::extractFileDir(base));
    // The dot belongs to the mask here, unlike in the remote form, so "report.txtold.4" does not
    // occupy number 4 for "report.txt".
    const std::string mask = platform::extractFileName(base) + ".*";
    std::vector<std::string> extensions;
    for (const auto& entry : platform::listFolder(platform::Cp1255Path::fromText(folder)))
        if (NameMatchesMask(entry.name, mask)) extensions.push_back(platform::extractFileExt(entry.name));
    long long n = 1;
    for (; n < kMaxNumber; ++n)
        if (std::find(extensions.begin(), extensions.end(), "." + std::to_string(n)) == extensions.end()) break;
    const std::string result = base + "." + std::to_string(n);
    m_vars.SetVariable("LastFileNumber", std::to_string(n));
    m_log.LogMessage(LogExecution, "   ---> Generated Local name \"" + result + "\"");
    return result;
}

void Interpreter::cmdGenerateName(const CommandEntry& entry, const std::string& line) {
    const auto [variable, base] = argumentsOf(entry, line);
    if (entry.command == Cmd::GENERATELOCALNAME) {
        m_vars.SetVariable(variable, GenerateLocalName(FullLocalPath(base)));
        return;
    }
    // Without a connection the variable still gets the plain base name, so the script goes on with
    // a usable value and notConnected deals with the missing connection.
    if (!FtpConnected()) {
        notConnected();
        m_vars.SetVariable(variable, base);
        return;
    }
    try {
        m_vars.SetVariable(variable, GenerateRemoteName(base));
        SuccessFlag = 1;
    } catch (const std::exception&) {
        // When the listing throws, the variable keeps the value it had before; only the flag tells
        // the script that no name was made.
        SuccessFlag = 0;
    }
}

// --- time-out and bandwidth ------------------------------------------------------------

void Interpreter::cmdTransTimeout(const CommandEntry& entry, const std::string& line) {
    std::string_view rest = std::string_view(line).substr(std::min(line.size(), trimControlsView(entry.keyword).size()));
    if (!rest.empty()) rest.remove_prefix(1);  // the "=" or whatever stands in its place
    // Values up to 999 are seconds and larger ones are milliseconds: 30 gives 30000 and 999 gives
    // 999000, but 1000 gives 1000, a single second. Text that is no number, or a number above
    // INT32_MAX / 1000, falls back to 60000.
    const auto n = wholeNumber(UnquoteArgument(trimControlsView(rest)));
    // No time or a negative one would abort every transfer at once.
    if (!n || *n <= 0 || *n > INT32_MAX / 1000)
        TransferTimeoutMs = 60000;
    else
        TransferTimeoutMs = static_cast<int>(*n > 999 ? *n : *n * 1000);
    // Passed on at once and not only by the next TransferStep, so that listings made before it use
    // the new time as well.
    m_ftp->DataTimeOutMs = TransferTimeoutMs;
}

void Interpreter::cmdBandwidth(const CommandEntry& entry, const std::string& line) {
    // -1 is the one value for "no limit", and other code compares with it directly, so 0, negative
    // numbers and unreadable text must all be stored as -1.
    const auto n = wholeNumber(argumentsOf(entry, line).first);
    // A limit of nothing or less cannot be kept to: no limit.
    BandwidthLimit = n && *n > 0 && *n <= INT32_MAX ? static_cast<int>(*n) : -1;
    applyBandwidth();
}

void Interpreter::applyBandwidth() {
    // The least rate asked of the server is never more than half the limit: with a limit of 100 it
    // is at most 50, which a throttled transfer can keep to.
    m_ftp->LimitedBandwidth = BandwidthLimit > 0;
    // A trickling server is cut off, but never a transfer kept slow on purpose.
    m_ftp->MinDataRate =
        BandwidthLimit > 0 ? std::min(ftp::TMFtp::kLeastDataRate, BandwidthLimit / 2) : ftp::TMFtp::kLeastDataRate;
}

// Sleeps to the end of the wait in steps of at most 20 ms, between which the
// windows are repainted and their messages handled, so that Cancel is heard;
// a limited transfer costs no processor time while it waits.
void Interpreter::WaitMilliseconds(long long ms) {
    constexpr qint64 kStepMs = 20;
    auto& clock = platform::clock();
    const qint64 start = clock.tickMs();
    // If handling the messages takes no time, a wait of 50 ms sleeps 20, pumps, sleeps 20, pumps
    // and sleeps the last 10. After a pump the clock is read again, so time spent in handlers
    // counts towards the wait and is not added to it.
    qint64 nextPump = start + kStepMs;
    for (;;) {
        const qint64 now = clock.tickMs();
        // The wait ends early when the program is closing or the script is to stop, so the caller
        // cannot rely on the full time having passed.
        if (now - start >= ms || ftp::ApplicationTerminating() || StopRequested) return;
        if (now >= nextPump) {
            if (m_hooks.repaintWindows) m_hooks.repaintWindows();
            // The transfer's own sockets wait: this wait holds the data.
            PumpWindowMessages();
            nextPump = now + kStepMs;
            continue;
        }
        clock.sleepMs(static_cast<int>(std::min<qint64>(start + ms, nextPump) - now));
    }
}

// The rate is that of the transfer so far: the wait lasts until the bytes
// moved fit the limit, no longer.
void Interpreter::ThrottleBandwidth(long long bytes, long long elapsedMs) {
    const long long limit = BandwidthLimit;
    if (limit <= 0 || bytes <= 0) return;
    // The time these bytes should have taken, in milliseconds: 50000 bytes at a limit of 10000 a
    // second are due after 5000 ms, so with 3000 ms gone the wait is 2000. Working in double
    // avoids an overflow in the product, and rounding up keeps the rate from exceeding the limit.
    const long long due = static_cast<long long>(std::ceil(static_cast<double>(bytes) * 1000.0 / static_cast<double>(limit)));
    if (due > elapsedMs) WaitMilliseconds(due - elapsedMs);
}

// --- the progress handler ------------------------------------------------------------------

bool Interpreter::transferBoxVisible() const {
    // Without a hook to ask, the flag kept by the progress handler stands in for the state of the
    // box.
    return m_hooks.transferBoxVisible ? m_hooks.transferBoxVisible() : m_transferBoxShown;
}

void Interpreter::onFtpInfo(int info, const std::string& text) {
    // The listing a download asks for its sizes is no transfer of the person's.
    if (m_askingSizes && (info == ftp::ftpiTransferSize || info == ftp::ftpiProgress)) return;
    switch (info) {
    case ftp::ftpiTransferSize:
        // While boxes are wanted the box stays up from transfer to transfer
        // and only starts over; otherwise the next transfer takes it down.
        if (transferBoxVisible() && !(TransferDialogs || BandwidthLimit != -1)) {
            m_transferBoxShown = false;
            if (m_hooks.showTransferBox) m_hooks.showTransferBox(false);
        }
        m_progress.fresh = true;
        // Replaces the size set by TransferStep with the one the component reports. Text that is
        // no number gives 0, and TransferProgress then shows neither a rate nor a time left.
        m_currentFileSize = wholeNumber(text).value_or(0);
        m_ftp->CurrentFileSize = static_cast<int>(std::clamp<long long>(m_currentFileSize, 0, INT32_MAX));
        break;
    case ftp::ftpiProgress:
        TransferProgress(m_ftp->BytesTransferred());
        break;
    case ftp::ftpiResumeNotSupported:
        // The server cannot continue the file: the transfer is dropped undone.
        if (text == ftp::ftptext::CannotResume) {
            // The flag makes TransferStep return false even if the operation itself raised no
            // error, and the text becomes the reason given by FtpFailureText.
            m_transferDropped = true;
            m_ftpErrorText = text;
        }
        break;
    default:
        break;
    }
}

void Interpreter::TransferProgress(long long bytes) {
    auto& clock = platform::clock();
    auto label = [this](int which, const std::string& text) {
        if (TransferDialogs && m_hooks.setTransferLabel) m_hooks.setTransferLabel(which, text);
    };
    // After a resume the component counts only the bytes of this transfer; the offset is added to
    // the totals shown, but kept out of the rate and the throttling.
    const long long offset = std::max(0LL, m_resumeOffset);
    if (TransferDialogs || BandwidthLimit != -1) {
        const bool shown = transferBoxVisible();
        // The display and its start time begin anew for a hidden box or a new transfer, but only
        // once the component knows the file name; until then the fresh mark stays set.
        if ((!shown || m_progress.fresh) && !m_ftp->CurrentFile.empty()) {
            m_progress.fresh = false;
            // These go to the hook directly and not through label, which is silent when
            // TransferDialogs is off: a box that is up only because of a bandwidth limit so still
            // gets its file name and starting texts.
            if (m_hooks.setTransferLabel) {
                m_hooks.setTransferLabel(LabelFile, m_ftp->CurrentFile);
                m_hooks.setTransferLabel(LabelTransferred, "0");
                m_hooks.setTransferLabel(LabelRate, "<unknown>");
                m_hooks.setTransferLabel(LabelLeft, "<unknown>");
                m_hooks.setTransferLabel(LabelElapsed, "<N/A>");
            }
            m_transferBoxShown = true;
            if (!shown && m_hooks.showTransferBox) m_hooks.showTransferBox(true);
            m_progress.startTick = clock.tickMs();
            m_progress.bytes = 0;
            // -2 lets the very first call pass the test for two seconds gone by, since 0 >= -2 +
            // 2; after that the labels change every two seconds at most.
            m_progress.lastShown = -2;
        }
        m_progress.bytes = bytes;
        label(LabelTransferred, std::to_string(bytes + offset));
        const long long ms = clock.tickMs() - m_progress.startTick;
        const long long elapsed = ms / 1000;
        // A rate of nothing yet (no second or no byte gone by) tells nothing.
        if (elapsed >= m_progress.lastShown + 2) {
            m_progress.lastShown = elapsed;
            label(LabelElapsed, sizeOnScreen(elapsed));
            if (m_currentFileSize > 0 && elapsed > 0) {
                // Example: 5000 bytes after 2 seconds give a rate of 2500, and with a file of
                // 12500 bytes the time left is 7500 / 2500 = 3 seconds. A rate below one byte a
                // second comes out as 0 and must not be divided by.
                const long long rate = bytes / elapsed;
                label(LabelRate, rateOnScreen(rate));
                if (rate > 0) label(LabelLeft, sizeOnScreen((m_currentFileSize - bytes) / rate));
            }
            // At the start the event loop paints the new labels within
            // moments anyway; forcing it costs more than a short file's send.
            if (TransferDialogs && m_hooks.repaintWindows && elapsed > 0) m_hooks.repaintWindows();
        }
        // The wait happens inside the progress call, so the component moves no further data until
        // it returns; that is what slows the transfer down.
        ThrottleBandwidth(bytes, ms);
    }
    if (m_hooks.showStatus) m_hooks.showStatus(std::to_string(bytes + offset) + " bytes received...");
    // Every sign of progress starts the time-out afresh, so it measures the silence since the last
    // data and not the length of the transfer. A timer that is not running is left alone.
    if (m_hooks.transferTimeoutActive && m_hooks.transferTimeoutActive()) {
        stopTimeout();
        startTimeout();
    }
}

}  // namespace varno::interp
