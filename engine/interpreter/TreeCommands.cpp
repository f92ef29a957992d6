/*
 * Runs the script commands that work on whole folders, on disk and over FTP: fetching and sending
 * trees, listing a folder or a tree into numbered script variables, and deleting folders. One
 * dispatcher splits the command line into two arguments and hands them to the method for the
 * command; results go back through the interpreter's SuccessFlag, its variables and its log. The
 * remote walks move the connection's current folder as they descend and change it back on the way
 * out, so a level must leave the connection where it found it. The download, remote listing and
 * remote delete walks share m_treeDepth and m_treeEntered, which have to be reset before a walk's
 * first level. A trapped FTP error becomes a bool that the walks use to stop.
 */
#include "engine/interpreter/TreeCommands.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "engine/ftp/FtpConvert.h"
#include "engine/ftp/Masks.h"
#include "engine/ftp/SyncFtp.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/DateRoutines.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/NameHelpers.h"
#include "engine/interpreter/OutsideText.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/CurrentDir.h"
#include "platform/Paths.h"

namespace varno::interp {

namespace {

std::string today() { return DateToText(platform::clock().now().date()); }

// The starting folder has depth 0 and the test is "greater than", so depths 0 to 32 are entered
// and 33 is refused. The refusal text in walkRefusal spells out 32 and has to change together with
// this value.
constexpr int kMaxTreeDepth = 32;

// Up to 18 digits, read; more digits than any file's size has is -1 (no
// size the script could take for a small one); anything else is 0.
double sizeValue(std::string_view size) {
    if (size.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : size) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the sum from wrapping: value is at most
        // 999999999999999999 before the next digit, and ten times that plus nine still fits in 64
        // unsigned bits.
        if (value > 999999999999999999ULL) return -1;
    }
    // Leading zeros get this far with a small value: nineteen digits that amount to 5 give -1, not
    // 5, so the limit is on the length as well as on the value.
    if (size.size() > 18) return -1;
    // A double holds whole numbers exactly up to 2^53; a larger size comes back rounded.
    return static_cast<double>(value);
}

// Folder part and mask of a path written with "/" or "\".
std::pair<std::string, std::string> splitRemote(const std::string& argument) {
    // "pub\docs\*.txt" becomes "pub/docs" and "*.txt"; "*.txt" alone has an empty folder, which
    // the walks take as the current one. "pub/" leaves an empty mask, which they turn into "*.*".
    std::string path = argument;
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// The connection gives the root as the empty text; changing back needs "/".
std::string orRoot(const std::string& folder) { return folder.empty() ? std::string("/") : folder; }

QFileInfo infoOf(const std::string& path) { return QFileInfo(platform::diskPathQ(platform::Cp1255Path::fromText(path))); }

}  // namespace

void TreeCommands::log(int level, const std::string& text) { m_interp.log().LogMessage(level, text); }

// Why a walk must not go into the folder it has just entered (as the server
// names it), or nullptr: a tree deeper than any the bureau keeps, or a
// folder entered before (a link back up the tree), is a server leading the
// walk astray.
const char* TreeCommands::walkRefusal(const std::string& entered) {
    if (m_treeDepth > kMaxTreeDepth) return "folder tree deeper than 32 levels";
    // insert tests and records in one step, so this may be called just once per entered folder; a
    // second call would refuse it. Names stay in the set until the next command, so a folder
    // reached by two different links is refused the second time too. Where a server reports a
    // longer path on each turn of a loop, the names all differ and the depth limit is what ends
    // the walk.
    if (!m_treeEntered.insert(entered).second) return "folder already entered";
    return nullptr;
}

// True means the command has to stop: the flag is already 0 and the error logged, so callers just
// return.
bool TreeCommands::notConnected() {
    if (m_interp.FtpConnected()) return false;
    m_interp.SuccessFlag = 0;
    log(LogError, "   ---> Error: Not connected to a server!");
    return true;
}

// Runs one FTP operation and tells whether it went through without a trapped error. Both the
// connection's error mark and the interpreter's stored failure are cleared first, or an earlier
// error would be counted against this operation. Callers that ignore the result let the walk go on
// after a failure.
bool TreeCommands::ftpOk(const std::function<void()>& operation) {
    ftp::TKRNMFTP& ftp = m_interp.ftpConnection();
    ftp.ErrorTrapped = false;
    m_interp.clearFtpFailure();
    operation();
    return !ftp.ErrorTrapped;
}

void TreeCommands::run(Cmd command, const std::string& line) {
    // The arguments start right after the keyword. When no command is found the length is 0 and
    // the whole line is split as arguments.
    const std::size_t keyword = FindCommand(line) ? FindCommand(line)->keyword.size() : 0;
    const auto [first, second] = SplitArguments(std::string_view(line).substr(keyword));
    switch (command) {
    case Cmd::GETTREE:
    case Cmd::GETTREENEW: {
        if (notConnected()) return;
        const auto [folder, mask] = splitRemote(first);
        // Reset here and not in getRemoteTree, which calls itself: folders remembered from an
        // earlier command would make the walk refuse its first folder, and a reset at each level
        // would lose the protection against loops.
        m_treeEntered.clear();
        m_treeDepth = 0;
        // getRemoteTree throws when it cannot change into a local folder; the exception leaves run
        // and this assignment does not happen.
        m_interp.SuccessFlag = getRemoteTree(mask, folder, FullLocalPath(second), command == Cmd::GETTREENEW) ? 1 : 0;
        break;
    }
    case Cmd::SENDTREE:
    case Cmd::SENDTREENEW: {
        if (notConnected()) return;
        const std::string full = FullLocalPath(first);
        // The last part of the local path is the file mask and the rest is the folder to send; the
        // second argument is the remote target.
        m_interp.SuccessFlag = sendLocalTree(platform::extractFileName(full), platform::extractFileDir(full), second,
                                             command == Cmd::SENDTREENEW)
                                   ? 1
                                   : 0;
        break;
    }
    case Cmd::REMOTE_LIST: remoteList(first); break;
    case Cmd::LOCAL_LIST: localList(first, second); break;
    case Cmd::REMOTE_TREELIST: remoteTreeList(first); break;
    case Cmd::LOCAL_TREELIST: localTreeList(first); break;
    case Cmd::REMOTE_DELTREE: remoteDelTree(first); break;
    case Cmd::LOCAL_DELTREE: localDelTree(first); break;
    case Cmd::REMOTE_RD: remoteRd(first); break;
    case Cmd::LOCAL_RD: localRd(first); break;
    default: break;
    }
}

// Downloads one level and then calls itself for the subfolders. It works by moving both current
// folders, local and remote, into the level, so the recursion can pass a bare name for each side.
// The first failure stops the whole walk, because false is handed up through the levels.
bool TreeCommands::getRemoteTree(const std::string& maskArgument, const std::string& remoteFolder,
                                 const std::string& localFolder, bool newOnly) {
    const std::string mask = maskArgument.empty() ? std::string("*.*") : maskArgument;
    ftp::TKRNMFTP& ftp = m_interp.ftpConnection();
    // Both places are noted before anything moves; restore needs them on each way out that
    // follows.
    const std::string localBefore = platform::currentDir();
    const std::string remoteBefore = ftp.GetCurrentDir();
    log(LogExecution, "   ---> Local Directory " + localFolder);
    QDir().mkpath(platform::diskPathQ(platform::Cp1255Path::fromText(localFolder)));
    if (!platform::changeCurrentDir(localFolder))
        throw std::runtime_error("Cannot change into the local folder " + localFolder);
    bool ok = true;
    // Going back is part of the result: if either side cannot return, the level counts as failed,
    // since the caller would go on in the wrong folder.
    auto restore = [&] {
        if (!platform::changeCurrentDir(localBefore)) ok = false;
        if (!ftpOk([&] { ftp.ChangeDir(orRoot(remoteBefore)); })) ok = false;
    };
    // The local folder has already been changed at this point, so even a refused remote folder
    // needs restore.
    if (!remoteFolder.empty() && !ftpOk([&] { ftp.ChangeDir(remoteFolder); })) {
        restore();
        return false;
    }
    // Asked after the change of folder, because the check needs the name the server itself gives
    // the place. The starting folder is recorded this way too, so a link leading back to it is
    // caught.
    if (const char* refusal = walkRefusal(ftp.GetCurrentDir())) {
        m_interp.SuccessFlag = 0;
        log(LogError, "   ---> " + today() + ": *** ERROR Downloading " + remoteBefore + "/" + remoteFolder + ": " + refusal);
        restore();
        return false;
    }
    ftpOk([&] { ftp.ListSync(""); });
    // Names and sizes are copied out before the first transfer, so the loop below does not depend
    // on the connection's list staying as it is.
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < ftp.Files().Count(); ++i) {
        const ftp::MFtpFileInfo info = ftp.Files().GetItem(i);
        if (NameMatchesMask(info.FileName, mask)) files.emplace_back(info.FileName, info.Size);
    }
    for (const auto& [name, size] : files) {
        // The name comes from the server and is about to become a local file name. A refused one
        // ends the walk, not just this file.
        if (!platform::isSafeOutsideName(name)) {
            log(LogError, "   ---> " + today() + ": *** ERROR Downloading " + name + ": unsafe name");
            ok = false;
            break;
        }
        // One to eighteen digits always fit a long long, so the std::stoll calls below cannot
        // throw on an empty, non-numeric or overflowing size.
        const bool known = !size.empty() && size.size() < 19 && size.find_first_not_of("0123456789") == std::string::npos;
        // With newOnly, a local file at least as large as the remote one is kept: 500 bytes here
        // against 500 there is skipped, 300 against 500 is fetched again. An unreadable remote
        // size is logged and the file is downloaded anyway.
        if (newOnly) {
            if (!known) log(LogError, "   ---> " + today() + ": *** Remote Size Evalutaion error: '" + size + "' is not a valid integer value");
            else if (m_interp.LocalFileSize(name) >= std::stoll(size)) continue;
        }
        // This path serves the log lines; the transfer itself uses the bare name, relative to the
        // folder the connection stands in.
        const std::string remotePath = remoteBefore + "/" + remoteFolder + "/" + name;
        log(LogExecution, "   ---> " + today() + ": Downloading " + remotePath + "  " + localBefore + "/" + localFolder + "/" + name);
        // -1 tells TransferStep that the size is not known.
        const long long bytes = known ? std::stoll(size) : -1;
        if (!m_interp.TransferStep(bytes, name, [&, &file = name] { ftp.GetFile(file, FullLocalPath(file)); }, true)) {
            m_interp.SuccessFlag = 0;
            log(LogError, "   ---> " + today() + ": *** ERROR Downloading " + remotePath);
            ok = false;
            break;
        }
    }
    if (ok) {
        ftpOk([&] { ftp.ListSync(""); });
        // Folder names are copied because the recursion lists other folders over the same
        // connection and so replaces the list being read. The mask is not applied to them:
        // subfolders are walked whatever their names.
        std::vector<std::string> folders;
        for (int i = 0; i < ftp.Folders().Count(); ++i) {
            const std::string name = ftp.Folders().GetItem(i).FileName;
            // Without leaving out "." and ".." the walk would re-enter this folder or its parent.
            // A folder name refused by isSafeOutsideName is passed over without failing the walk,
            // unlike a file name.
            if (name != "." && name != ".." && platform::isSafeOutsideName(name)) folders.push_back(name);
        }
        for (const std::string& name : folders) {
            const std::string remoteHere = ftp.GetCurrentDir();
            const std::string localHere = platform::currentDir();
            // Raised just around the call, so sibling folders are counted at the same depth.
            ++m_treeDepth;
            const bool sub = getRemoteTree(mask, name, name, newOnly);
            --m_treeDepth;
            // The call has already tried to return by itself; changing back again here confirms
            // both places before the next sibling is entered by its bare name.
            const bool back = platform::changeCurrentDir(localHere) &&
                              ftpOk([&] { ftp.ChangeDir(orRoot(remoteHere)); });
            if (!sub || !back) {
                ok = false;
                break;
            }
        }
    }
    restore();
    return ok;
}

// Uploads one level, files first and subfolders after. Only the remote current folder moves; the
// local side is carried as a path that grows with each level.
bool TreeCommands::sendLocalTree(const std::string& maskArgument, const std::string& localFolder,
                                 const std::string& remoteFolder, bool newOnly) {
    const std::string mask = maskArgument.empty() ? std::string("*.*") : maskArgument;
    ftp::TKRNMFTP& ftp = m_interp.ftpConnection();
    const std::string remoteBefore = ftp.GetCurrentDir();
    log(LogExecution, "   ---> Remote Directory " + remoteFolder);
    bool ok = true;
    if (!remoteFolder.empty()) {
        // The result is ignored because making a folder that already exists fails as well; whether
        // the next change of folder works is what decides.
        ftpOk([&] { ftp.MakeDirectory(remoteFolder); });
        if (!ftpOk([&] { ftp.ChangeDir(remoteFolder); })) ok = false;
    }
    std::string folder = localFolder;
    // Replaces the path by the spelling found on disk when the case differs; with no match the
    // path stays as it was given.
    if (auto found = platform::resolveNoCase(folder)) folder = *found;
    if (ok) {
        ftp::MaskList masks;
        ftp::BuildMaskList(LowerAscii(mask), masks);
        // Read once and used for both passes, so files that appear during the upload are not
        // picked up.
        const auto entries = platform::listFolder(platform::Cp1255Path::fromText(folder));
        for (const auto& entry : entries) {
            if (entry.isDir || !ftp::MatchWildcardList(entry.name, &masks)) continue;
            const std::string local = platform::joinPath(folder, entry.name);
            // The size check and the upload have to use the same server name, so the case is
            // settled before either.
            const std::string remoteName = m_interp.ForcedCase(entry.name);
            const long long localSize = m_interp.LocalFileSize(local);
            // With newOnly a remote file at least as large as the local one is left alone: 800
            // there against 800 here is skipped, 200 against 800 is sent again.
            if (newOnly && m_interp.RemoteFileSize(remoteName) >= localSize) {
                log(LogExecution, "   ---> " + today() + ": File already existing: " + remoteBefore + "/" + remoteFolder + "/" + remoteName);
                continue;
            }
            log(LogExecution, "   ---> " + today() + ": Uploading " + remoteBefore + "/" + remoteFolder + "/" + remoteName);
            if (!m_interp.TransferStep(localSize, remoteName, [&] { ftp.PutFile(local, remoteName); }, true)) {
                m_interp.SuccessFlag = 0;
                ok = false;
                break;
            }
        }
        if (ok) {
            for (const auto& entry : entries) {
                if (!entry.isDir) continue;
                // Noted after this level's own change of folder: this is where the next subfolder
                // has to be made, not the folder the level started from.
                const std::string remoteHere = ftp.GetCurrentDir();
                const bool sub = sendLocalTree(mask, platform::joinPath(folder, entry.name), entry.name, newOnly);
                if (!sub || !ftpOk([&] { ftp.ChangeDir(orRoot(remoteHere)); })) {
                    ok = false;
                    break;
                }
            }
        }
    }
    // Runs after a failure too, so the connection is not left deep in the tree; a failed return
    // makes the level fail.
    if (!ftpOk([&] { ftp.ChangeDir(orRoot(remoteBefore)); })) ok = false;
    return ok;
}

void TreeCommands::remoteList(const std::string& mask) {
    log(LogExecution, "   ---> Reading remote filelist " + mask + "!");
    if (notConnected()) return;
    ftp::TKRNMFTP& ftp = m_interp.ftpConnection();
    // A listing that could not be read is no empty folder.
    const bool read = ftpOk([&] { ftp.ListSync(mask); });
    Variables& vars = m_interp.vars();
    const ftp::TMFtpFileInfoList& listed = ftp.Files();
    const int files = listed.Count();
    const int dirs = ftp.Folders().Count();
    // The variables are read from the listing when asked for, not set one
    // by one. Outside text holding a stand-in byte is refused where it would
    // be set: the listing's variables end before that file (or folder), and
    // its own are set as one by one, where the refusal stops the command.
    const bool datesOutside = vars.StoringOutside();
    auto listing = std::make_unique<ListedVariables>(datesOutside);
    // The first pass adds up the text lengths so that reserve can be told the number of files and
    // bytes before any entry is added.
    std::size_t textBytes = 0;
    for (int i = 0; i < files; ++i) {
        const ftp::MFtpFileInfoView info = listed.Item(i);
        textBytes += info.FileName.size() + info.Date.size() + info.Version.size();
    }
    listing->reserve(static_cast<std::size_t>(files), textBytes);
    // Index of the first refused file, or -1. With five files of which the third is refused, the
    // listing gets two, this becomes 2 and the variables set singly end in _3.
    int refusedFile = -1;
    for (int i = 0; i < files && refusedFile < 0; ++i) {
        const ftp::MFtpFileInfoView info = listed.Item(i);
        if (HoldsStandInByte(info.FileName) || (datesOutside && HoldsStandInByte(info.Date)) ||
            HoldsStandInByte(info.Version))
            refusedFile = i;
        else
            listing->addFile(info.FileName, info.Date, info.Version, static_cast<std::int64_t>(sizeValue(info.Size)));
    }
    int refusedDir = -1;
    // Once a file is refused no folder is added, because the command would stop at that file
    // before reaching the folders.
    for (int i = 0; i < dirs && refusedFile < 0 && refusedDir < 0; ++i) {
        const std::string_view name = ftp.Folders().Item(i).FileName;
        if (HoldsStandInByte(name)) refusedDir = i;
        else listing->addFolder(name);
    }
    // Ownership passes to the variables here, so listing is empty afterwards. It is handed over
    // before the refused entry is set, so the earlier entries are in place when the refusal stops
    // the command.
    vars.SetListing(std::move(listing));
    if (refusedFile >= 0) {
        const ftp::MFtpFileInfoView info = listed.Item(refusedFile);
        const std::string n = std::to_string(refusedFile + 1);
        vars.SetOutsideVariable("REMOTEFILES_" + n, info.FileName);
        vars.SetVariable("REMOTEDATES_" + n, info.Date);
        vars.SetOutsideVariable("REMOTEVERSION_" + n, info.Version);
    }
    // REMOTENUMBER ends as the last number set, the count of folders.
    vars.SetNumericVariable("NUMREMOTEFILES", files);
    if (refusedDir >= 0)
        vars.SetOutsideVariable("REMOTEDIRS_" + std::to_string(refusedDir + 1), ftp.Folders().Item(refusedDir).FileName);
    vars.SetNumericVariable("NUMREMOTEDIRS", dirs);
    if (!read) {
        m_interp.SuccessFlag = 0;
        log(LogError, "   ---> Error reading remote filelist: " + m_interp.FtpFailureText());
    }
    log(LogExecution, "   ---> Remote filelist contains " + std::to_string(files) + " files and " + std::to_string(dirs) +
                          " dirs !");
}

// Lists one folder in sorted order. Each file becomes a text line of three fields joined by "|",
// with the sort field in front: the size for key "s", the time for "d", otherwise the name. The
// lines are sorted as text and then taken apart again into LOCALFILES_n, LOCALDATES_n and
// LOCALSIZES_n.
void TreeCommands::localList(const std::string& maskArgument, const std::string& keyArgument) {
    const std::string key = LowerAscii(keyArgument);
    const std::string mask = FullLocalPath(maskArgument.empty() ? std::string("*.*") : maskArgument);
    log(LogExecution, "   ---> Reading local filelist " + mask + "!");
    std::string folder = platform::extractFileDir(mask);
    if (auto found = platform::resolveNoCase(folder)) folder = *found;
    ftp::MaskList masks;
    ftp::BuildMaskList(LowerAscii(platform::extractFileName(mask)), masks);
    Variables& vars = m_interp.vars();
    std::vector<std::string> lines;
    // A folder search finds "." and ".." too, and they count as folders.
    int dirs = 0;
    std::vector<platform::FolderEntry> entries{{".", true}, {"..", true}};
    for (auto& e : platform::listFolder(platform::Cp1255Path::fromText(folder))) entries.push_back(e);
    for (const auto& entry : entries) {
        // "." and ".." bypass the mask, so NUMLOCALDIRS is 2 even for an empty folder.
        if (entry.name != "." && entry.name != ".." && !ftp::MatchWildcardList(entry.name, &masks)) continue;
        // Refused names are dropped before any number is given out, so the numbering of files and
        // folders has no gaps.
        if (HoldsStandInByte(entry.name)) {
            log(LogError, StandInRefusal(entry.name));
            continue;
        }
        if (entry.isDir) {
            vars.SetOutsideVariable("LOCALDIRS_" + std::to_string(++dirs), entry.name);
            continue;
        }
        const QFileInfo info = infoOf(platform::joinPath(folder, entry.name));
        const std::string size = std::to_string(info.size());
        const std::string date = DateToText(info.lastModified().date());
        if (key == "s") lines.push_back(size + "|" + entry.name + "|" + date);
        else if (key == "d")
            lines.push_back(info.lastModified().toString(QStringLiteral("yyyy/MM/dd-HHmmss")).toStdString() + "|" +
                            entry.name + "|" + size);
        else lines.push_back(entry.name + "|" + date + "|" + size);
    }
    vars.SetNumericVariable("NUMLOCALDIRS", dirs);
    vars.SetNumericVariable("NUMLOCALFILES", static_cast<double>(lines.size()));
    // ASCII case is ignored. std::sort does not keep the order of equal items, so lines that
    // differ just in case may come out either way round.
    std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return LowerAscii(a) < LowerAscii(b);
    });
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string f1 = GetField(1, lines[i], '|'), f2 = GetField(2, lines[i], '|'), f3 = GetField(3, lines[i], '|');
        f1 = trimControls(f1);
        f2 = trimControls(f2);
        f3 = trimControls(f3);
        std::string name, date, size;
        // The field order must mirror the one used when the lines were built above.
        if (key == "s") {
            size = f1, name = f2, date = f3;
        } else if (key == "d") {
            name = f2, size = f3;
            // "2024/03/09-141500" is cut at 0, 5 and 8 into 2024, 03 and 09; the time of day
            // served the sorting and is dropped. A date that is not valid is stored as the text
            // stands.
            const QDate d(std::atoi(f1.substr(0, 4).c_str()), std::atoi(f1.substr(5, 2).c_str()),
                          std::atoi(f1.substr(8, 2).c_str()));
            date = d.isValid() ? DateToText(d) : f1;
        } else {
            name = f1, date = f2, size = f3;
        }
        const std::string n = std::to_string(i + 1);
        vars.SetOutsideVariable("LOCALFILES_" + n, name);
        vars.SetVariable("LOCALDATES_" + n, date);
        vars.SetNumericVariable("LOCALSIZES_" + n, sizeValue(size));
    }
    log(LogExecution, "   ---> Local filelist contains " + std::to_string(lines.size()) + " files and " +
                          std::to_string(dirs) + " dirs !");
}

void TreeCommands::remoteTreeList(const std::string& argument) {
    Variables& vars = m_interp.vars();
    // The counters are cleared before the connection check, so a script that goes on after a
    // failure sees 0 and not the counts of an earlier listing. The walk also adds to them, so they
    // must start at 0.
    vars.SetNumericVariable("NUMREMOTETREEFILES", 0);
    vars.SetNumericVariable("NUMREMOTETREEDIRS", 0);
    log(LogExecution, "   ---> Reading remote file tree list " + argument + "!");
    const auto [folder, mask] = splitRemote(argument);
    if (notConnected()) return;
    m_treeEntered.clear();
    m_treeDepth = 0;
    if (!listRemoteTree(mask, folder)) m_interp.SuccessFlag = 0;
    log(LogExecution, "   ---> Remote file tree list contains " + vars.ValueText("NUMREMOTETREEFILES") + " files and " +
                          vars.ValueText("NUMREMOTETREEDIRS") + " dirs !");
}

// Lists one level and calls itself for the subfolders. The running counts live in the script
// variables themselves, which is how numbering continues across levels. False ends the whole walk.
bool TreeCommands::listRemoteTree(const std::string& maskArgument, const std::string& folder) {
    const std::string mask = maskArgument.empty() ? std::string("*.*") : maskArgument;
    ftp::TKRNMFTP& ftp = m_interp.ftpConnection();
    Variables& vars = m_interp.vars();
    const std::string remembered = ftp.GetCurrentDir();
    std::string base = remembered;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The root becomes empty so that pathOf does not double the slash: from "/" with folder "pub",
    // a.txt gives "/pub/a.txt"; from "/home/" with no folder it gives "/home/a.txt".
    if (base == "/") base.clear();
    auto pathOf = [&](const std::string& name) {
        return base + "/" + (folder.empty() ? std::string() : folder + "/") + name;
    };
    bool ok = true;
    if (!folder.empty() && !ftpOk([&] { ftp.ChangeDir(folder); })) {
        // A 550 reply means this folder cannot be entered. That is logged and counted as success,
        // so the walk goes on with the next sibling; nothing has to be undone, as the folder was
        // not changed. Other failures end the walk.
        if (ftp.LastLineRecv.rfind("550", 0) == 0) {
            log(LogError, "   ---> " + today() + ": Access denied \"" + folder + "\"");
            return true;
        }
        return false;
    }
    if (const char* refusal = walkRefusal(ftp.GetCurrentDir())) {
        log(LogError, "   ---> " + today() + ": *** ERROR Reading " + pathOf("") + ": " + refusal);
        ftpOk([&] { ftp.ChangeDir(orRoot(remembered)); });
        return false;
    }
    ftpOk([&] { ftp.ListSync(""); });
    std::vector<std::string> subfolders;
    for (int i = 0; i < ftp.Files().Count(); ++i) {
        const ftp::MFtpFileInfo info = ftp.Files().GetItem(i);
        if (!NameMatchesMask(info.FileName, mask)) continue;
        log(LogExecution, "   ---> " + today() + ": Found " + pathOf(info.FileName));
        const int n = static_cast<int>(vars.NumericValue("NUMREMOTETREEFILES")) + 1;
        vars.SetNumericVariable("NUMREMOTETREEFILES", n);
        vars.SetOutsideVariable("REMOTETREEFILES_" + std::to_string(n), pathOf(info.FileName));
        vars.SetVariable("REMOTETREEDATES_" + std::to_string(n), info.Date);
        vars.SetVariable("REMOTETREESIZES_" + std::to_string(n), info.Size);
    }
    for (int i = 0; i < ftp.Folders().Count(); ++i) {
        const std::string name = ftp.Folders().GetItem(i).FileName;
        if (name != "." && name != "..") subfolders.push_back(name);
    }
    // A folder gets its number before its contents are read, so parents come before children:
    // /pub/a is 1, /pub/a/b is 2, /pub/c is 3. One that then turns out to be denied keeps its
    // number.
    for (const std::string& name : subfolders) {
        log(LogExecution, "   ---> " + today() + ": Found dir " + pathOf(name));
        const int n = static_cast<int>(vars.NumericValue("NUMREMOTETREEDIRS")) + 1;
        vars.SetNumericVariable("NUMREMOTETREEDIRS", n);
        vars.SetOutsideVariable("REMOTETREEDIRS_" + std::to_string(n), pathOf(name));
        const std::string here = ftp.GetCurrentDir();
        ++m_treeDepth;
        const bool sub = listRemoteTree(mask, name);
        --m_treeDepth;
        if (!sub || !ftpOk([&] { ftp.ChangeDir(orRoot(here)); })) {
            ok = false;
            break;
        }
    }
    if (!ftpOk([&] { ftp.ChangeDir(orRoot(remembered)); })) ok = false;
    return ok;
}

void TreeCommands::localTreeList(const std::string& argument) {
    Variables& vars = m_interp.vars();
    vars.SetNumericVariable("NUMLOCALTREEFILES", 0);
    vars.SetNumericVariable("NUMLOCALTREEDIRS", 0);
    const std::string full = FullLocalPath(argument);
    const std::string folder = platform::extractFileDir(full);
    const std::string mask = platform::extractFileName(full);
    log(LogExecution, "   ---> Reading local file tree list " + folder + "!");
    // The flag is lowered here on failure; raising it is left to listLocalTree.
    if (!listLocalTree(mask, folder)) m_interp.SuccessFlag = 0;
    log(LogExecution, "   ---> Local file tree list contains " + vars.ValueText("NUMLOCALTREEFILES") + " files and " +
                          vars.ValueText("NUMLOCALTREEDIRS") + " dirs !");
}

// Works on full paths and leaves the current folder alone, so there is nothing to restore on the
// way out. A folder that does not exist gives false, which ends the walk at all levels above.
bool TreeCommands::listLocalTree(const std::string& maskArgument, const std::string& folderArgument) {
    const std::string mask = maskArgument.empty() ? std::string("*.*") : maskArgument;
    std::string folder = folderArgument;
    if (auto found = platform::resolveNoCase(folder)) folder = *found;
    if (!platform::dirExists(folder)) return false;
    ftp::MaskList masks;
    ftp::BuildMaskList(LowerAscii(mask), masks);
    Variables& vars = m_interp.vars();
    auto entries = platform::listFolder(platform::Cp1255Path::fromText(folder));
    // Done once before both loops, so a refused name gets no number as a file or a folder, and a
    // refused folder's contents are not visited.
    std::erase_if(entries, [&](const platform::FolderEntry& entry) {
        if (!HoldsStandInByte(entry.name)) return false;
        log(LogError, StandInRefusal(platform::joinPath(folder, entry.name)));
        return true;
    });
    for (const auto& entry : entries) {
        if (entry.isDir || !ftp::MatchWildcardList(entry.name, &masks)) continue;
        // Set when a file matches, so a walk that finds none leaves the flag as it was.
        m_interp.SuccessFlag = 1;
        const std::string path = platform::joinPath(folder, entry.name);
        log(LogExecution, "   ---> " + today() + ": Found " + path);
        const int n = static_cast<int>(vars.NumericValue("NUMLOCALTREEFILES")) + 1;
        vars.SetNumericVariable("NUMLOCALTREEFILES", n);
        const QFileInfo info = infoOf(path);
        vars.SetOutsideVariable("LOCALTREEFILES_" + std::to_string(n), path);
        vars.SetVariable("LOCALTREEDATES_" + std::to_string(n), DateToText(info.lastModified().date()));
        vars.SetVariable("LOCALTREESIZES_" + std::to_string(n), std::to_string(info.size()));
    }
    for (const auto& entry : entries) {
        if (!entry.isDir) continue;
        const std::string path = platform::joinPath(folder, entry.name);
        log(LogExecution, "   ---> " + today() + ": Found " + path);
        const int n = static_cast<int>(vars.NumericValue("NUMLOCALTREEDIRS")) + 1;
        vars.SetNumericVariable("NUMLOCALTREEDIRS", n);
        vars.SetOutsideVariable("LOCALTREEDIRS_" + std::to_string(n), path);
        // This relies on listFolder leaving out "." and "..", or the walk would not end.
        if (!listLocalTree(mask, path)) return false;
    }
    return true;
}

// Works in two phases: collect walks the tree and records its entries, and deletion starts after
// the whole walk has returned. Errors thrown on the way are caught at the end, logged and turned
// into SuccessFlag 0.
void TreeCommands::remoteDelTree(const std::string& argument) {
    std::string folder = argument;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    log(LogExecution, "   ---> " + today() + ": Deleting Remote Tree " + folder);
    try {
        if (folder == "/") throw std::runtime_error("You can not remove the root folder !");
        if (!m_interp.FtpConnected()) throw std::runtime_error("Not connected to server");
        ftp::TKRNMFTP& ftp = m_interp.ftpConnection();
        struct Entry {
            std::string path;
            bool isFile;
        };
        std::vector<Entry> entries;
        const std::string start = ftp.GetCurrentDir();
        m_treeEntered.clear();
        m_treeDepth = 0;
        // A std::function, because the lambda has to call itself by name.
        std::function<void(const std::string&)> collect = [&](const std::string& dir) {
            const std::string back = ftp.GetCurrentDir();
            // The contents of a folder that cannot be entered are not recorded, but its own entry
            // was added by its parent, so removing it is still tried.
            if (!ftpOk([&] { ftp.ChangeDir(dir); })) return;
            // Nothing is deleted of a tree that loops or never ends.
            if (const char* refusal = walkRefusal(ftp.GetCurrentDir())) {
                ftpOk([&] { ftp.ChangeDir(orRoot(start)); });
                throw std::runtime_error(std::string(refusal) + ": " + dir);
            }
            // The listing must show what the server holds now, not a stored copy, so the cache is
            // off for this one call and then returns to its earlier setting.
            const bool cache = ftp.Cache;
            ftp.Cache = false;
            ftpOk([&] { ftp.ListSync(""); });
            ftp.Cache = cache;
            std::vector<std::string> subfolders;
            for (int i = 0; i < ftp.Files().Count(); ++i) entries.push_back({dir + "/" + ftp.Files().GetItem(i).FileName, true});
            for (int i = 0; i < ftp.Folders().Count(); ++i) {
                const std::string name = ftp.Folders().GetItem(i).FileName;
                // A folder is recorded before its contents, which is what lets the backward loops
                // below reach children before parents.
                entries.push_back({dir + "/" + name, false});
                if (name != "." && name != "..") subfolders.push_back(name);
            }
            // A refusal thrown further down skips the decrement; the next walk that uses the depth
            // sets it to 0 first.
            ++m_treeDepth;
            for (const std::string& name : subfolders) collect(dir + "/" + name);
            --m_treeDepth;
            ftpOk([&] { ftp.ChangeDir(orRoot(back)); });
        };
        collect(folder);
        ftpOk([&] { ftp.ChangeDir(folder); });
        // Trailing slashes are cut so that the comparison with a parent path holds and the first
        // files need no change of folder.
        std::string current = folder;
        while (current.size() > 1 && current.back() == '/') current.pop_back();
        // Files go first, in a pass of their own, since a server will normally not remove a folder
        // that still holds something. The folder is changed just when the parent differs from the
        // last one. A cancel stops this loop and the next before another entry is touched.
        for (auto it = entries.rbegin(); it != entries.rend() && !ftp.DoingCancel; ++it) {
            const std::string parent = ftp::RemoteParentPath(it->path);
            if (parent != current) {
                ftpOk([&] { ftp.ChangeDir(parent); });
                current = parent;
            }
            if (it->isFile) ftpOk([&] { ftp.DeleteFile(RemoteNamePart(it->path)); });
        }
        // Backwards again, so "t/b/c" is removed before "t/b". "." and ".." were recorded with the
        // folders and must be left out here.
        for (auto it = entries.rbegin(); it != entries.rend() && !ftp.DoingCancel; ++it) {
            const std::string name = RemoteNamePart(it->path);
            if (!it->isFile && name != "." && name != "..") ftpOk([&] { ftp.RemoveDirectory(it->path); });
        }
        ftpOk([&] { ftp.ChangeDir(folder); });
        if (!ftp.DoingCancel && ftp.GetCurrentDir() != "/") {
            // The top folder is not among the entries. The connection steps out of it first and
            // then removes it by its last name, seen from the parent.
            ftpOk([&] { ftp.ChangeToParentDirectory(); });
            ftpOk([&] { ftp.RemoveDirectory(RemoteNamePart(folder)); });
        }
        m_interp.SuccessFlag = 1;
        log(LogExecution, "   ---> " + today() + ": Deleting Remote Tree - Success!");
    } catch (const std::exception& e) {
        m_interp.SuccessFlag = 0;
        log(LogExecution, "   ---> " + today() + ": Deleting Remote Tree - FAILED: " + e.what());
    }
}

void TreeCommands::localDelTree(const std::string& argument) {
    log(LogExecution, "   ---> " + today() + ": Deleting Local Tree " + argument);
    const std::string path = platform::mapWindowsPath(argument);
    const auto found = platform::resolveNoCase(path);
    bool ok = false;
    // A path that does not exist counts as a failure, not as already deleted.
    if (found && platform::pathExists(*found)) {
        const QString disk = platform::diskPathQ(platform::Cp1255Path::fromText(*found));
        // A link standing at the name goes itself: what it leads to is left.
        const QFileInfo info(disk);
        // isDir follows links, so the extra link test is what keeps removeRecursively from running
        // on a link's target. A plain file is removed as well. When the recursive removal fails,
        // part of the tree may already be gone.
        ok = info.isDir() && !info.isSymLink() ? QDir(disk).removeRecursively() : QFile::remove(disk);
    }
    if (ok) {
        m_interp.SuccessFlag = 1;
        log(LogExecution, "   ---> " + today() + ": Deleting Local Tree - Success!");
    } else {
        m_interp.SuccessFlag = 0;
        log(LogExecution, "   ---> " + today() + ": Deleting Local Tree - FAILED: Error: Could not remove directory: " + argument);
    }
}

void TreeCommands::remoteRd(const std::string& folder) {
    if (notConnected()) return;
    ftp::TKRNMFTP& ftp = m_interp.ftpConnection();
    // The folder name goes to the server as written, without changing backslashes, and its
    // contents are not deleted first; on failure the last reply line goes into the log.
    if (ftpOk([&] { ftp.RemoveDirectory(folder); })) {
        m_interp.SuccessFlag = 1;
    } else {
        m_interp.SuccessFlag = 0;
        log(LogError, "   ---> Error: Unable to remove remote dir: " + ftp.LastLineRecv);
    }
}

void TreeCommands::localRd(const std::string& folder) {
    const std::string path = FullLocalPath(folder);
    const auto found = platform::resolveNoCase(path);
    // QDir::rmdir removes a folder just when it is empty, so one with contents fails here and
    // needs LOCAL_DELTREE.
    if (found && QDir().rmdir(platform::diskPathQ(platform::Cp1255Path::fromText(*found)))) {
        m_interp.SuccessFlag = 1;
    } else {
        m_interp.SuccessFlag = 0;
        log(LogError, "   ---> Error during Local-RD: Unable to remove the folder " + path);
    }
}

}  // namespace varno::interp
