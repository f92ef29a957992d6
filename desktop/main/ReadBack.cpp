#include "desktop/main/ReadBack.h"

#include <sys/stat.h>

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
    const std::string bad = path + ".BAD";
    std::error_code ec;
    std::filesystem::remove_all(platform::diskPath(platform::Cp1255Path::fromText(bad)).fs(), ec);
    read.setAside = platform::renameFile(path, bad);
    // One that cannot be set aside goes (it can be made again from what the desktop knows).
    if (!read.setAside) read.removed = platform::removeFile(path);
    return read;
}

std::string damagedFileText(const std::string& name, const ReadBack& read, bool goodLinesKept) {
    std::string text = name + " was damaged (" + read.damage + ") - ";
    if (read.setAside) {
        text += "it was set aside as " + name + ".BAD and ";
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
