#include "common/VersionFiles.h"

#include <algorithm>
#include <string_view>

#include "platform/FileOps.h"
#include "platform/Paths.h"

namespace varno::common {

std::string InstalledVersion(const std::string& folder, const std::string& kind) {
    const std::string prefix = kind + ".";
    std::string highest;
    for (const auto& entry : platform::listFolder(folder)) {
        const std::string_view name = entry.name;
        if (entry.isDir || name.size() != prefix.size() + 12 ||
            !platform::equalsNoCase(name.substr(0, prefix.size()), prefix) ||
            !platform::equalsNoCase(name.substr(name.size() - 4), ".VER"))
            continue;
        highest = std::max(highest, entry.name.substr(prefix.size(), 8));
    }
    return highest;
}

}  // namespace varno::common
