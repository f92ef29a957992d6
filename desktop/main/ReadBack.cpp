#include "desktop/main/ReadBack.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <set>
#include <system_error>

#include "desktop/main/Desktop.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

ReadBack readBackFile(const std::string& path, const ReadBackRules& rules) {
    ReadBack read;
    struct stat st{};
    // A link is looked at, never followed: the desktop writes none of these as a link.
    if (::lstat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st) != 0) return read;
    std::vector<std::string> good;
    if (!S_ISREG(st.st_mode)) {
        read.damage = "it is not a file";
    } else if (st.st_size > rules.maxBytes) {
        read.damage = "it holds " + std::to_string(static_cast<long long>(st.st_size)) + " bytes";
    } else if (auto bytes = platform::readFile(path); !bytes) {
        read.damage = "it cannot be read";
    } else {
        if (rules.lastLineMayBeCut) {
            const size_t end = bytes->find_last_of('\n');
            bytes->resize(end == std::string::npos ? 0 : end + 1);
        }
        std::vector<std::string> lines = platform::splitLines(*bytes);
        int refused = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!rules.valid || rules.valid(lines[i])) {
                good.push_back(std::move(lines[i]));
            } else if (++refused > rules.refusedLinesAllowed && read.damage.empty()) {
                read.damage = "its line " + std::to_string(i + 1) + " is damaged";
                if (!rules.keepGoodLines) break;
            }
        }
    }
    if (read.damage.empty()) {
        read.lines = std::move(good);
        return read;
    }
    if (rules.keepGoodLines) read.lines = std::move(good);
    read.keptAs = setAside(path);
    read.setAside = !read.keptAs.empty();
    // One that cannot be set aside goes (it can be made again from what the desktop knows).
    if (!read.setAside) read.removed = platform::removeFile(path);
    return read;
}

namespace {

// How many other names a damaged file may take beside "<name>.BAD".
constexpr int kOtherBadNames = 9;

bool renameNoReplace(const std::string& from, const std::string& to) {
    const platform::DiskPath source = platform::diskPath(platform::Cp1255Path::fromText(from));
    const platform::DiskPath target = platform::diskPath(platform::Cp1255Path::fromText(to));
    return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

std::string setAside(const std::string& path) {
    // An older damaged copy gives way; anything else standing at the name
    // (a folder with what it holds, a device, a pipe) is not ours to remove:
    // the file takes the next free name instead.
    const std::string bad = path + ".BAD";
    struct stat st{};
    const platform::DiskPath badOnDisk = platform::diskPath(platform::Cp1255Path::fromText(bad));
    const bool taken = ::lstat(badOnDisk.c_str(), &st) == 0;
    if (!taken || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        // A rename replaces a file or a link itself, never what a link leads to.
        if (::rename(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), badOnDisk.c_str()) == 0) return bad;
        if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST && errno != ENOTDIR) return {};
    }
    for (int i = 1; i <= kOtherBadNames; ++i) {
        const std::string other = bad + std::to_string(i);
        if (renameNoReplace(path, other)) return other;
        if (errno != EEXIST) return {};
    }
    return {};
}

std::string damagedFileText(const std::string& name, const ReadBack& read, bool goodLinesKept) {
    std::string text = name + " was damaged (" + read.damage + ") - ";
    if (read.setAside) {
        text += "it was set aside as " + name + read.keptAs.substr(read.keptAs.rfind(".BAD")) + " and ";
        text += goodLinesKept ? "what it showed whole is kept" : "is not used";
    } else {
        text += read.removed ? "it could not be set aside and was removed - " : "it could not be set aside - ";
        text += goodLinesKept ? "what it showed whole is kept" : "it is not used";
    }
    return text;
}

bool firstTellingOfDamage(const std::string& path, const ReadBack& read) {
    if (read.setAside || read.removed) return true;  // gone: the next read finds nothing to tell
    // One that stays (a folder that cannot be written) is told once a run
    // for each state it is found in.
    static std::set<std::string> told;
    struct stat st{};
    ::lstat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st);
    return told
        .insert(path + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(static_cast<long long>(st.st_size)))
        .second;
}

std::vector<std::string> readBack(Desktop& d, const std::string& name, const ReadBackRules& rules) {
    const std::string path = d.dataPath(name);
    ReadBack read = readBackFile(path, rules);
    if (!read.damage.empty() && firstTellingOfDamage(path, read))
        d.Report_Event("F010", "W", damagedFileText(name, read, rules.keepGoodLines));
    return std::move(read.lines);
}

}  // namespace varno::desktop
