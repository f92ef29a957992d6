#include "common/VersionFiles.h"

#include <algorithm>

#include "platform/FileOps.h"

namespace varno::common {
namespace {

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

std::string InstalledVersion(const std::string& folder, const std::string& kind) {
    const std::string prefix = upperAscii(kind) + ".";
    std::string highest;
    for (const auto& entry : platform::listFolder(folder)) {
        const std::string name = upperAscii(entry.name);
        if (entry.isDir || name.size() != prefix.size() + 12 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".VER") != 0)
            continue;
        highest = std::max(highest, entry.name.substr(prefix.size(), 8));
    }
    return highest;
}

}  // namespace varno::common
