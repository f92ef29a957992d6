#include "desktop/outgoing/SentSources.h"

#include <sys/stat.h>

#include <unordered_set>

#include "desktop/main/Desktop.h"
#include "desktop/outgoing/OutgoingText.h"
#include "platform/Cp1255.h"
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
    // The scan asks for every file of a folder of thousands: the file's lines
    // are read again only when it is another file or was written since.
    struct Known {
        std::string file;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec written{};
        std::unordered_set<std::string> lines;
    };
    static Known known;
    const std::string file = desktop.dataPath(kFile);
    struct stat st {};
    if (::stat(platform::diskPath(platform::Cp1255Path::fromText(file)).c_str(), &st) != 0) return false;
    if (known.file != file || known.device != st.st_dev || known.inode != st.st_ino || known.size != st.st_size ||
        known.written.tv_sec != st.st_mtim.tv_sec || known.written.tv_nsec != st.st_mtim.tv_nsec) {
        const auto bytes = platform::readFile(file);
        if (!bytes) return false;
        known = Known{file, st.st_dev, st.st_ino, st.st_size, st.st_mtim, {}};
        for (std::string& l : platform::splitLines(*bytes)) known.lines.insert(std::move(l));
    }
    return known.lines.count(lineOf(path, size, modified)) > 0;
}

}  // namespace varno::desktop
