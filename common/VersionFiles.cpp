/*
 * Works out which version of a package kind counts as installed, from the names of the .VER files
 * in a folder and from a small list in that folder's parent. InstalledVersion takes the higher of
 * the two, HighestInstalledVersion reads the list alone, and RaiseHighestInstalledVersion rewrites
 * it. They share highestFilePath and readHighest, so folders with the same parent share one list.
 * A refused list counts as empty for a query but stops a raise.
 */
#include "common/VersionFiles.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/PathTrust.h"
#include "platform/Paths.h"
#include "platform/SmallText.h"
#include "platform/TextFile.h"

namespace varno::common {

namespace {

constexpr std::size_t kVersionLength = 8;

// Trailing slashes go first, so that "/x/distrib/" and "/x/distrib" lead to the same list in /x. A
// folder without a parent in its text uses the current folder. When no existing name matches, the
// path stays as built, and a first raise creates the file there.
std::string highestFilePath(const std::string& folder) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    const std::string root = platform::extractFileDir(trimmed);
    const std::string path = platform::joinPath(root.empty() ? std::string(".") : root, kHighestVersionsFile);
    return platform::resolveNoCase(path).value_or(path);
}

// Letters only, because a blank or line break inside a kind would break the line it is written to.
bool isKind(std::string_view kind) {
    return !kind.empty() && kind.size() <= 16 && std::all_of(kind.begin(), kind.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

using Kept = std::vector<std::pair<std::string, std::string>>;

// The lines of the file, "<kind> <version>"; nothing when it is refused
// (`refused` then says why). A missing file is an empty list.
std::optional<Kept> readHighest(const std::string& path, std::string& refused) {
    refused.clear();
    std::string why;
    bool missing = false;
    const auto bytes =
        platform::readSmallPrivateFile(platform::diskPath(platform::Cp1255Path::fromText(path)).bytes(), kHighestVersionsMaxBytes, why, missing);
    if (!bytes) {
        // An empty list, unlike nullopt, lets a raise go on and create the file.
        if (missing) return Kept{};
        refused = std::string(kHighestVersionsFile) + " " + path + " is refused: " + why;
        return std::nullopt;
    }
    Kept kept;
    for (const std::string& line : platform::splitLines(*bytes)) {
        const std::string_view text = platform::trimControlsView(line);
        if (text.empty()) continue;
        const std::size_t blank = text.find(' ');
        const std::string kind(text.substr(0, blank));
        // Without the npos test, blank + 1 would wrap to 0 and take the whole line as the version.
        // A line with no blank gets an empty version instead and fails the check below.
        const std::string version(blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1));
        // One bad line refuses the whole list, so a damaged entry cannot quietly drop the version
        // kept for its kind.
        if (!isKind(kind) || !IsPackageVersion(version)) {
            refused = std::string(kHighestVersionsFile) + " " + path + " is refused: its line \"" +
                      std::string(text.substr(0, 40)) + "\" is no kind and 8-digit version";
            return std::nullopt;
        }
        kept.emplace_back(platform::upperAscii(kind), version);
    }
    return kept;
}

}  // namespace

bool IsPackageVersion(const std::string& version) {
    return version.size() == kVersionLength &&
           std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string HighestInstalledVersion(const std::string& folder, const std::string& kind, std::string* refused) {
    const std::string key = platform::upperAscii(kind);
    std::string why;
    const auto kept = readHighest(highestFilePath(folder), why);
    if (refused) *refused = why;
    // An empty text sorts below any digits, so it serves as the start; if a kind has several
    // lines, the highest counts.
    std::string highest;
    if (kept)
        for (const auto& [k, version] : *kept)
            if (k == key) highest = std::max(highest, version);
    return highest;
}

std::string InstalledVersion(const std::string& folder, const std::string& kind, std::string* refused) {
    const std::string prefix = kind + ".";
    std::string highest = HighestInstalledVersion(folder, kind, refused);
    for (const auto& entry : platform::listFolder(platform::Cp1255Path::fromText(folder))) {
        const std::string_view name = entry.name;
        // For GUI the length must be 4 + 8 + 4 = 16, which drops GUI.2099.VER (12) and
        // GUI.20991231.VER.OLD (20). It is tested first, so the cuts after it stay within the
        // name.
        if (entry.isDir || name.size() != prefix.size() + kVersionLength + 4 ||
            !platform::equalsNoCase(name.substr(0, prefix.size()), prefix) ||
            !platform::equalsNoCase(name.substr(name.size() - 4), ".VER"))
            continue;
        const std::string version = entry.name.substr(prefix.size(), kVersionLength);
        if (IsPackageVersion(version)) highest = std::max(highest, version);
    }
    return highest;
}

bool RaiseHighestInstalledVersion(const std::string& folder, const std::string& kind, const std::string& version,
                                  std::string* refused) {
    if (refused) refused->clear();
    if (!IsPackageVersion(version) || !isKind(kind)) return false;
    const std::string key = platform::upperAscii(kind);
    const std::string path = highestFilePath(folder);
    std::string why;
    auto kept = readHighest(path, why);
    if (!kept) {
        if (refused) *refused = why;
        return false;
    }
    bool found = false;
    // The loop runs on after a change, as a kind may have several lines. With 20130101 and
    // 20140101 kept, raising to 20131007 alters the first in memory, then returns at the second
    // with the file untouched.
    for (auto& [k, v] : *kept) {
        if (k != key) continue;
        if (v >= version) return true;  // never lowered
        v = version;
        found = true;
    }
    if (!found) kept->emplace_back(key, version);
    std::string text;
    // The write replaces the whole file, so the lines of the other kinds must be carried along.
    for (const auto& [k, v] : *kept) text += k + " " + v + "\r\n";
    return platform::writeFileAtomic(path, text, true);
}

}  // namespace varno::common
