#include "desktop/outgoing/SentSources.h"

#include "desktop/main/Desktop.h"
#include "desktop/outgoing/OutgoingText.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

constexpr const char* kFile = "FTPSENTSRC.DAT";
constexpr size_t kKeptLines = 2000;

std::string lineOf(const std::string& path, long long size, long long modified) {
    return std::to_string(size) + " " + std::to_string(modified) + " " + out::upperAscii(path);
}

}  // namespace

void rememberSentSource(Desktop& desktop, const std::string& path, long long size, long long modified) {
    const std::string file = desktop.dataPath(kFile);
    auto lines = platform::splitLines(platform::readFile(file).value_or(std::string()));
    const std::string line = lineOf(path, size, modified);
    for (const std::string& known : lines)
        if (known == line) return;
    lines.push_back(line);
    if (lines.size() > kKeptLines) lines.erase(lines.begin(), lines.end() - kKeptLines);
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    platform::writeFileAtomic(file, text);
}

bool sentUnrenamed(const Desktop& desktop, const std::string& path, long long size, long long modified) {
    const auto bytes = platform::readFile(desktop.dataPath(kFile));
    if (!bytes) return false;
    const std::string line = lineOf(path, size, modified);
    for (const std::string& known : platform::splitLines(*bytes))
        if (known == line) return true;
    return false;
}

}  // namespace varno::desktop
