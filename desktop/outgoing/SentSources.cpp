/*
 * Keeps one text line per sent file and answers lookups by comparing whole lines, so writer and
 * reader must both build them through lineOf. A lookup sees only what the last look() loaded. A
 * line remembered since then is missed until look() runs again.
 */
#include "desktop/outgoing/SentSources.h"

#include <sys/stat.h>

#include "desktop/main/Desktop.h"
#include "desktop/outgoing/OutgoingText.h"
#include "platform/Cp1255.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

constexpr const char* kFile = "FTPSENTSRC.DAT";
constexpr size_t kKeptLines = 2000;

std::string lineOf(const std::string& path, long long size, long long modified) {
    // ASCII case in the path is ignored; another size or time gives another line, so a changed
    // file no longer matches.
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
    // The oldest lines go first: with 2001 lines, one is erased from the front.
    if (lines.size() > kKeptLines) lines.erase(lines.begin(), lines.end() - kKeptLines);
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    platform::writeFileAtomic(file, text);
}

void SentSources::look(const Desktop& desktop) {
    const std::string file = desktop.dataPath(kFile);
    struct stat st {};
    if (::stat(platform::diskPath(platform::Cp1255Path::fromText(file)).c_str(), &st) != 0) {
        *this = SentSources{};
        return;
    }
    if (m_file == file && m_device == st.st_dev && m_inode == st.st_ino && m_size == st.st_size &&
        m_written.tv_sec == st.st_mtim.tv_sec && m_written.tv_nsec == st.st_mtim.tv_nsec)
        return;
    // Read after the stat: a write landing in between leaves the older stamp here, so the next
    // look reads again.
    const auto bytes = platform::readFile(file);
    *this = SentSources{};
    // m_file stays empty, so the next look tries again.
    if (!bytes) return;
    m_file = file;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_size = st.st_size;
    m_written = st.st_mtim;
    for (std::string& l : platform::splitLines(*bytes)) m_lines.insert(std::move(l));
}

bool SentSources::sentUnrenamed(const std::string& path, long long size, long long modified) const {
    return !m_lines.empty() && m_lines.count(lineOf(path, size, modified)) > 0;
}

}  // namespace varno::desktop
