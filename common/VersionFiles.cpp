#include "common/VersionFiles.h"

#include <algorithm>
#include <string_view>

#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/SmallText.h"
#include "platform/TextFile.h"

namespace varno::common {

namespace {

constexpr std::size_t kVersionLength = 8;

std::string highestFilePath(const std::string& folder) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    const std::string root = platform::extractFileDir(trimmed);
    return platform::joinPath(root.empty() ? std::string(".") : root, kHighestVersionsFile);
}

// The lines of the file, "<kind> <version>"; a line of another form is passed over.
std::vector<std::pair<std::string, std::string>> readHighest(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> kept;
    const auto bytes = platform::readFile(platform::resolveNoCase(path).value_or(path));
    if (!bytes) return kept;
    for (const std::string& line : platform::splitLines(*bytes)) {
        const std::string_view text = platform::trimControlsView(line);
        const std::size_t blank = text.find(' ');
        if (blank == std::string_view::npos || text.size() - blank - 1 != kVersionLength) continue;
        kept.emplace_back(platform::upperAscii(text.substr(0, blank)), std::string(text.substr(blank + 1)));
    }
    return kept;
}

}  // namespace

std::string HighestInstalledVersion(const std::string& folder, const std::string& kind) {
    const std::string key = platform::upperAscii(kind);
    std::string highest;
    for (const auto& [k, version] : readHighest(highestFilePath(folder)))
        if (k == key) highest = std::max(highest, version);
    return highest;
}

std::string InstalledVersion(const std::string& folder, const std::string& kind) {
    const std::string prefix = kind + ".";
    std::string highest = HighestInstalledVersion(folder, kind);
    for (const auto& entry : platform::listFolder(platform::Cp1255Path::fromText(folder))) {
        const std::string_view name = entry.name;
        if (entry.isDir || name.size() != prefix.size() + kVersionLength + 4 ||
            !platform::equalsNoCase(name.substr(0, prefix.size()), prefix) ||
            !platform::equalsNoCase(name.substr(name.size() - 4), ".VER"))
            continue;
        highest = std::max(highest, entry.name.substr(prefix.size(), kVersionLength));
    }
    return highest;
}

bool RaiseHighestInstalledVersion(const std::string& folder, const std::string& kind, const std::string& version) {
    if (version.size() != kVersionLength || version.find_first_of(" \r\n") != std::string::npos) return false;
    const std::string key = platform::upperAscii(kind);
    const std::string path = highestFilePath(folder);
    auto kept = readHighest(path);
    bool found = false;
    for (auto& [k, v] : kept) {
        if (k != key) continue;
        if (v >= version) return true;  // never lowered
        v = version;
        found = true;
    }
    if (!found) kept.emplace_back(key, version);
    std::string text;
    for (const auto& [k, v] : kept) text += k + " " + v + "\r\n";
    return platform::writeFileAtomic(platform::resolveNoCase(path).value_or(path), text);
}

}  // namespace varno::common
