// The script's commands on local files and folders, the local existence
// tests of the conditions, and the file functions of the substitution passes.

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <array>

#include "common/VersionFiles.h"
#include "engine/ftp/Masks.h"
#include "engine/interpreter/OutsideText.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/DateRoutines.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/NameHelpers.h"
#include "engine/interpreter/UpdateSignature.h"
#include "platform/BlockRelease.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/CurrentDir.h"
#include "platform/PathTrust.h"
#include "platform/Paths.h"
#include "platform/PrivateModes.h"

namespace varno::interp {

namespace {

bool hasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// The entries a search for a full name (a mask allowed in its last part)
// finds, as full paths. Names others wrote are found without regard to case.
std::vector<platform::FolderEntry> searchLocal(const std::string& fullName, std::string& folder) {
    std::vector<platform::FolderEntry> found;
    folder = platform::extractFileDir(fullName);
    const std::string part = platform::extractFileName(fullName);
    if (!hasWildcard(part)) {
        struct stat st {};
        if (auto path = FindLocalNoCase(fullName, &st); path && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            folder = platform::extractFileDir(*path);
            found.push_back({platform::extractFileName(*path), S_ISDIR(st.st_mode)});
        }
        return found;
    }
    if (auto resolved = FindLocalNoCase(folder)) folder = *resolved;
    ftp::MaskList masks;
    ftp::BuildMaskList(ftp::LowerAscii(part), masks);
    for (const auto& entry : platform::listFolder(platform::Cp1255Path::fromText(folder))) {
        if (ftp::MatchWildcardList(entry.name, &masks)) found.push_back(entry);
    }
    return found;
}

std::string today() { return DateToText(platform::clock().now().date()); }

// The bytes a plain name in a folder never holds: the folder and drive
// separators, the wildcards, the double quote and the control characters.
constexpr auto kNotInAPlainName = [] {
    std::array<bool, 256> table{};
    for (int c = 1; c < 32; ++c) table[static_cast<std::size_t>(c)] = true;
    for (const unsigned char c : std::string_view("/\\:*?\"")) table[c] = true;
    return table;
}();

// "1" when a name from outside cannot stand as a plain name in its folder:
// empty, ".", "..", or a byte of the table; two single quotes are a script's
// double quote. "0" otherwise.
std::string badName(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos || name.find("''") != std::string_view::npos)
        return "1";
    for (const char c : name)
        if (kNotInAPlainName[static_cast<unsigned char>(c)]) return "1";
    return "0";
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A moment as local-stamp( gives it: its date, and its time in LOCALFILETIME.
std::string timeText(const QDateTime& moment) { return moment.time().toString(QStringLiteral("hh:mm:ss")).toStdString(); }

}  // namespace

bool Interpreter::LocalExists(std::string_view name, bool directory) {
    std::string folder;
    const bool exists = !searchLocal(FullLocalPath(name), folder).empty();
    const std::string what = directory ? "directory " : "file ";
    m_log.LogMessage(LogExecution, exists ? "   ---> Local " + what + inQuotes(name) + " exists!"
                                          : "   ---> No Local " + what + inQuotes(name) + "!");
    return exists;
}

long long Interpreter::LocalFileSize(std::string_view name) {
    struct stat st {};
    if (!FindLocalNoCase(FullLocalPath(name), &st) || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

std::string Interpreter::LocalFileStamp(std::string_view name) {
    const QDateTime now = platform::clock().now();
    std::string value = DateTimeToText(now);
    m_vars.SetVariable("LOCALFILEDATE", DateToText(now.date()));
    m_vars.SetVariable("LOCALFILETIME", timeText(now));
    struct stat st {};
    if (FindLocalNoCase(FullLocalPath(name), &st) && S_ISREG(st.st_mode)) {
        const QDateTime moment = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(st.st_mtim.tv_sec) * 1000 +
                                                                st.st_mtim.tv_nsec / 1000000);
        value = DateToText(moment.date());
        m_vars.SetVariable("LOCALFILEDATE", value);
        m_vars.SetVariable("LOCALFILETIME", timeText(moment));
    }
    return value;
}

void Interpreter::cmdLocalCd(const std::string& line) {
    const std::string folder = platform::mapWindowsPath(SplitArguments(std::string_view(line).substr(8)).first);
    const auto resolved = FindLocalNoCase(folder);
    const std::string target = resolved ? *resolved : folder;
    if (platform::changeCurrentDir(target)) {
        SuccessFlag = 1;
    } else {
        m_log.LogMessage(LogError, "   ---> Error during Local-CD: " + std::string(std::strerror(errno)) + " (" + folder + ")");
        SuccessFlag = 0;
    }
    m_vars.SetVariable("CurrentLocalDir", platform::currentDir());
}

void Interpreter::cmdLocalMd(const std::string& line) {
    const std::string folder = FullLocalPath(SplitArguments(std::string_view(line).substr(8)).first);
    m_log.LogMessage(LogExecution, "   ---> Local Make Directory: " + inQuotes(folder));
    if (!QDir().mkpath(platform::diskPathQ(platform::Cp1255Path::fromText(folder))))
        m_log.LogMessage(LogError, "   ---> Error: Local Make Directory: Unable to create " + inQuotes(folder));
}

void Interpreter::cmdLocalDelete(const std::string& line) {
    const std::string argument = SplitArguments(std::string_view(line).substr(12)).first;
    m_log.LogMessage(LogExecution, "   ---> " + today() + ": Deleting " + argument);
    SuccessFlag = 1;
    const std::string written = platform::extractFileDir(argument);
    const char separator = argument.find('\\') != std::string::npos ? '\\' : '/';
    std::string folder;
    for (const auto& entry : searchLocal(FullLocalPath(argument), folder)) {
        if (entry.isDir) continue;
        std::string shown = written;
        if (!shown.empty() && shown.back() != separator) shown += separator;
        shown += entry.name;
        if (platform::unlinkReleasingLater(platform::diskPath(platform::Cp1255Path::fromText(platform::joinPath(folder, entry.name))).c_str()) == 0) {
            m_log.LogMessage(LogExecution, "   ---> Local deleted: " + shown);
        } else {
            m_log.LogMessage(LogError, "   ---> Local unable to delete: " + shown);
            SuccessFlag = 0;  // a file that is still there is a failure
        }
    }
}

void Interpreter::cmdLocalRename(const std::string& line) {
    const std::vector<std::string> args = SplitArgumentList(std::string_view(line).substr(12));
    auto arg = [&](std::size_t n) { return n < args.size() ? args[n] : std::string(); };
    const std::string from = FullLocalPath(arg(1));
    const std::string to = FullLocalPath(arg(2));
    if (platform::upperAscii(arg(3)) == "UNCHANGED") {
        renameUnchanged(from, to, arg(4), arg(5), arg(6));
        return;
    }
    std::vector<std::pair<std::string, std::string>> moves;
    std::string folder;
    std::string oldThere;
    if (from.find('*') != std::string::npos) {
        const std::string toFolder = platform::extractFileDir(to);
        for (const auto& entry : searchLocal(from, folder)) {
            if (entry.isDir) continue;
            moves.emplace_back(platform::joinPath(folder, entry.name),
                               platform::joinPath(toFolder, WildcardRename(entry.name, platform::extractFileName(to))));
        }
    } else {
        struct stat st {};
        const auto found = FindLocalNoCase(from, &st);
        // What the one look found needs no second look.
        if (found && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) oldThere = *found;
        moves.emplace_back(found ? *found : from, to);
    }
    SuccessFlag = 1;
    for (const auto& [oldName, newName] : moves) {
        // A rename never replaces a file that stands under the new name.
        const bool ok = (oldName == oldThere || platform::pathExists(oldName)) && !platform::pathExists(newName) &&
                        ::rename(platform::diskPath(platform::Cp1255Path::fromText(oldName)).c_str(), platform::diskPath(platform::Cp1255Path::fromText(newName)).c_str()) == 0;
        if (ok) {
            m_log.LogMessage(LogExecution, "   ---> Local renamed: " + oldName + " to " + newName);
        } else {
            m_log.LogMessage(LogError, "   ---> Local unable to rename: " + oldName + " to " + newName);
            SuccessFlag = 0;
        }
    }
}

// LOCAL-RENAME old new UNCHANGED size date time: a file that was sent gets
// its new name only while it is still the file that was sent (its size, and
// its last-write date and time as local-stamp( gives them, each when not
// empty) and no writer holds it or opens it meanwhile; a file whose holder
// cannot be told (another account's) only once its last change is older
// than the longer quiet time. LOCALFILECHANGED is "1" when the name was
// kept for one of these reasons.
void Interpreter::renameUnchanged(const std::string& from, const std::string& to, const std::string& size,
                                  const std::string& date, const std::string& time) {
    const std::string oldName = FindLocalNoCase(from).value_or(from);
    auto unchanged = [&](const struct stat& st) {
        if (!size.empty() && size != std::to_string(st.st_size)) return false;
        const QDateTime moment = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
        if (!date.empty() && DateToText(moment.date()) != date) return false;
        if (!time.empty() && timeText(moment) != time) return false;
        return true;
    };
    std::string error;
    const platform::GuardedRename result = platform::renameUnlessWritten(platform::Cp1255Path::fromText(oldName), platform::Cp1255Path::fromText(to), unchanged, &error);
    const bool kept = result == platform::GuardedRename::Changed || result == platform::GuardedRename::Written ||
                      result == platform::GuardedRename::Unknown;
    m_vars.SetVariable("LOCALFILECHANGED", kept ? "1" : "0");
    SuccessFlag = result == platform::GuardedRename::Renamed ? 1 : 0;
    switch (result) {
    case platform::GuardedRename::Renamed:
        m_log.LogMessage(LogExecution, "   ---> Local renamed: " + oldName + " to " + to);
        return;
    case platform::GuardedRename::Changed:
        m_log.LogMessage(LogError, "   ---> Local file changed since it was sent - not renamed: " + oldName);
        return;
    case platform::GuardedRename::Written:
        m_log.LogMessage(LogError, "   ---> Local file is being written - not renamed: " + oldName);
        break;
    case platform::GuardedRename::Unknown:
        m_log.LogMessage(LogError, "   ---> Whether the local file is still being written cannot be told - not renamed: " +
                                       oldName);
        break;
    case platform::GuardedRename::Failed:
        m_log.LogMessage(LogError, "   ---> Local unable to rename: " + oldName + " to " + to);
        break;
    }
    if (!error.empty()) m_log.LogMessage(LogError, "   ---> " + error);
}

void Interpreter::cmdLocalCopy(const std::string& line) {
    const auto [first, second] = SplitArguments(std::string_view(line).substr(11));
    const std::string source = FullLocalPath(first);
    const std::string target = FullLocalPath(second);
    m_log.LogMessage(LogExecution, "   ---> Local Copy: " + inQuotes(source) + " to " + inQuotes(target));

    std::vector<std::pair<std::string, std::string>> copies;
    struct stat sourceStatus {}, targetStatus {};
    const auto resolvedSource = FindLocalNoCase(source, &sourceStatus);
    const auto resolvedTarget = FindLocalNoCase(target, &targetStatus);
    const std::string targetPath = resolvedTarget ? *resolvedTarget : target;
    const bool targetIsFolder = resolvedTarget ? S_ISDIR(targetStatus.st_mode) : platform::dirExists(targetPath);
    auto intoTarget = [&](const std::string& name) {
        return targetIsFolder ? platform::joinPath(targetPath, name) : targetPath;
    };
    if (resolvedSource && S_ISDIR(sourceStatus.st_mode)) {
        // A folder is copied with what it holds.
        const std::string into = intoTarget(platform::extractFileName(*resolvedSource));
        QDir().mkpath(platform::diskPathQ(platform::Cp1255Path::fromText(into)));
        for (const auto& entry : platform::listFolder(platform::Cp1255Path::fromText(*resolvedSource)))
            if (!entry.isDir) copies.emplace_back(platform::joinPath(*resolvedSource, entry.name), platform::joinPath(into, entry.name));
    } else if (hasWildcard(platform::extractFileName(source))) {
        std::string folder;
        for (const auto& entry : searchLocal(source, folder))
            if (!entry.isDir) copies.emplace_back(platform::joinPath(folder, entry.name), intoTarget(entry.name));
    } else {
        copies.emplace_back(resolvedSource ? *resolvedSource : source, intoTarget(platform::extractFileName(source)));
    }

    bool ok = !copies.empty();
    for (const auto& [from, to] : copies) {
        std::string error;
        if (!platform::copyFile(platform::Cp1255Path::fromText(from), platform::Cp1255Path::fromText(to), error)) ok = false;
    }
    // A copy that did not happen is a failure the script must see.
    SuccessFlag = ok ? 1 : 0;
    if (!ok)
        m_log.LogMessage(LogError, "   ---> Error: Unable to do a Local Copy " + inQuotes(source) + " to " + inQuotes(target) + "...");
}

void Interpreter::cmdLocalExists(const std::string& line) {
    std::string_view rest = std::string_view(line).substr(13);
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return;
    const std::string name = FullLocalPath(SplitArguments(rest.substr(0, close)).first);
    struct stat st {};
    const bool exists = FindLocalNoCase(name, &st) && S_ISREG(st.st_mode);
    m_log.LogMessage(LogExecution, exists ? "   ---> Local file " + inQuotes(name) + " exists!"
                                          : "   ---> No Local file " + inQuotes(name) + "!");
}

namespace {

// The bureau's check of an update package against its signed statement in
// its .SIG file, with the key in the variable UpdateKey (from BUREAU.INI):
// "GOOD", "NOKEY", "NOSIG" (no signature file), "BAD", "OTHERKIND",
// "OTHERVERSION", "OLDER" or "OPENFOLDER"; why, when it is not "GOOD", in
// `reason`. A good package's private copy in `copyFd`, its disk path in `diskFile`.
std::string SignatureCheckWord(const std::string& file, const std::string& sigFile, const std::string& key,
                               const PackageAsked& asked, std::string& reason, std::string& diskFile, int& copyFd) {
    const auto filePath = FindLocalNoCase(file);
    const auto sigPath = FindLocalNoCase(sigFile);
    diskFile = platform::diskPath(platform::Cp1255Path::fromText(filePath.value_or(file))).bytes();
    switch (CheckPackage(diskFile, platform::diskPath(platform::Cp1255Path::fromText(sigPath.value_or(sigFile))).bytes(), key, asked, reason, copyFd)) {
    case SignatureCheck::Good: return "GOOD";
    case SignatureCheck::NoKey: return "NOKEY";
    case SignatureCheck::NoSignature: return "NOSIG";
    case SignatureCheck::OtherKind: return "OTHERKIND";
    case SignatureCheck::OtherVersion: return "OTHERVERSION";
    case SignatureCheck::Older: return "OLDER";
    case SignatureCheck::OpenFolder: return "OPENFOLDER";
    case SignatureCheck::Bad: break;
    }
    return "BAD";
}

// The distribution root above `installed` (the folder of the installed
// version files) and the generations in it are the user's own and private
// before an update goes into them: group and other write are taken from
// those of the user's own; one that another account can write (or that
// stands as a link) refuses the update. Empty when all may be used, else why.
std::string DistributionOpenToOthers(const std::string& installed) {
    std::string trimmed = installed;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    const std::string root = platform::extractFileDir(trimmed);
    if (root.empty()) return {};
    const std::vector<std::string> folders = platform::distributionFolders(root);
    platform::makeOwnModesPrivate({}, folders);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string disk = platform::diskPath(platform::Cp1255Path::fromText(folders[i])).bytes();
        platform::TrustVerdict verdict = platform::judgeTrust(disk, platform::TrustKind::Folder, i == 0);
        struct stat st {};
        if (verdict.trusted && ::stat(disk.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            verdict.trusted = false;
            verdict.why = "its group or every account can write it, and that cannot be taken away";
        }
        if (!verdict.trusted && !(i == 0 && verdict.missing))
            return platform::untrustedText(i == 0 ? "The distribution folder" : "The distribution generation",
                                           folders[i], verdict) +
                   " - the update is not installed";
    }
    return {};
}

}  // namespace

void Interpreter::ApplyFileFunctions(std::string& line) {
    // One of the first group a pass, in this order of preference.
    static constexpr std::string_view kFirstGroup[] = {"local-filesize(", "remote-filesize(", "remote-stamp(",
                                                       "local-stamp(", "getfiledir(", "local-signaturecheck("};
    // Most lines hold no "(" at all: nothing to look for then.
    if (line.find('(') == std::string::npos) return;
    // Every name ends in its "(": the line's brackets, found once (again
    // after each replacement), are the only places a name can end.
    std::vector<std::size_t> brackets;
    auto findBrackets = [&] {
        brackets.clear();
        for (std::size_t q = line.find('('); q != std::string::npos; q = line.find('(', q + 1)) brackets.push_back(q);
    };
    findBrackets();
    auto apply = [&](std::string_view function) -> bool {
        std::size_t at = std::string::npos;
        for (const std::size_t q : brackets) {
            if (q + 1 >= function.size() && ftp::StartsWithNoCase(std::string_view(line).substr(q + 1 - function.size()), function)) {
                at = q + 1 - function.size();
                break;
            }
        }
        if (at == std::string::npos) return false;
        const std::size_t open = at + function.size();
        const std::size_t close = line.find(')', open);
        if (close == std::string::npos) return false;
        // Outside text in the argument is a name as it came; a name made of
        // it stays outside text in the line.
        std::string raw = line.substr(open, close - open);
        // The fields are cut before outside text reads as it came: a comma
        // in it is part of its field.
        const std::string escaped = raw;
        const bool outside = HoldsEscapedText(raw);
        if (outside) RestoreOutsideText(raw);
        auto fieldOf = [&escaped](int n) {
            std::string text = trimControls(GetField(n, escaped, ','));
            RestoreOutsideText(text);
            return UnquoteArgument(text);
        };
        const std::string argument = UnquoteArgument(raw);
        std::string value;
        if (function == "local-filesize(") {
            value = std::to_string(LocalFileSize(argument));
        } else if (function == "local-stamp(") {
            value = LocalFileStamp(argument);
        } else if (function == "getfiledir(") {
            value = platform::extractFileDir(FullLocalPath(argument));
        } else if (function == "getfilename(") {
            value = FileNamePart(argument);
        } else if (function == "badname(") {
            value = badName(raw);
        } else if (function == "getfileext(") {
            value = platform::extractFileExt(FileNamePart(argument));
        } else if (function == "changefileext(") {
            const std::string name = fieldOf(1);
            const std::string ext = fieldOf(2);
            value = platform::changeFileExt(FullLocalPath(name), ext);
        } else if (function == "local-signaturecheck(") {
            // (package, signature file, kind, version, folder of the
            // installed version file, its kind word)
            auto field = fieldOf;
            PackageAsked asked{field(3), field(4), {}};
            std::string reason, diskFile;
            forgetCheckedPackage();
            if (!common::IsPackageVersion(asked.version)) {
                value = "OTHERVERSION";
                reason = "The version " + inQuotes(asked.version) + " is not the 8 digits of a package version";
            }
            if (const std::string folder = field(5); value.empty() && !folder.empty()) {
                const std::string full = FullLocalPath(folder);
                const std::string installed = FindLocalNoCase(full).value_or(full);
                std::string refused;
                if (reason = DistributionOpenToOthers(installed); !reason.empty()) {
                    value = "OPENDISTRIB";
                } else if (asked.installed = common::InstalledVersion(installed, field(6), &refused);
                           !refused.empty()) {
                    value = "BADGUARD";
                    reason = refused;
                } else if (!asked.installed.empty()) {
                    // The version in place now was installed whole: it guards
                    // from here on, whatever becomes of its version file.
                    common::RaiseHighestInstalledVersion(installed, field(6), asked.installed);
                }
            }
            if (value.empty()) {
                int copy = -1;
                value = SignatureCheckWord(FullLocalPath(field(1)), FullLocalPath(field(2)),
                                           m_vars.GetVariable("UpdateKey"), asked, reason, diskFile, copy);
                if (copy >= 0) m_checkedPackage = {diskFile, copy};
            }
            if (!reason.empty()) m_log.LogMessage(LogError, "   ---> " + reason);
        } else if (function == "remote-filesize(") {
            value = std::to_string(RemoteFileSize(argument));
        } else {
            value = RemoteFileStamp(argument);
        }
        if (outside) value = EscapeOutsideText(value);
        line = line.substr(0, at) + "\"" + value + "\"";
        findBrackets();
        return true;
    };
    for (std::string_view f : kFirstGroup)
        if (apply(f)) break;
    for (std::string_view f : {std::string_view("getfilename("), std::string_view("getfileext("), std::string_view("changefileext("),
                               std::string_view("badname(")})
        apply(f);
}

bool Interpreter::WaitForFile(const std::string& mask) {
    // The look is repeated on a timer, so the wait costs nothing while the
    // file is not there; window messages (Cancel, the watchdog) run between.
    for (;;) {
        std::string folder;
        if (!searchLocal(mask, folder).empty()) return true;
        if (StopRequested || QCoreApplication::closingDown()) return false;
        if (m_hooks.pumpMessages) m_hooks.pumpMessages();
        if (StopRequested) return false;
        if (QCoreApplication::instance()) {
            QEventLoop wait;
            QTimer::singleShot(kWaitForFilePollMs, &wait, &QEventLoop::quit);
            wait.exec();
        } else {
            platform::clock().sleepMs(kWaitForFilePollMs);
        }
    }
}

void Interpreter::cmdWaitForFile(const std::string& line) {
    const std::string name = FullLocalPath(SplitArguments(std::string_view(line).substr(12)).first);
    m_log.LogMessage(LogError, "   ---> Waiting for the file " + inQuotes(name) + "...");
    try {
        WaitForFile(name);
    } catch (const std::exception&) {
        // the wait's errors are passed over, as the script expects
    }
}

}  // namespace varno::interp
