#include "desktop/outgoing/ToldOnce.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "desktop/main/Desktop.h"
#include "desktop/main/ReadBack.h"
#include "platform/Cp1255.h"
#include "platform/PathTypes.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

// Which file a path leads to now: "<device>:<inode>", and its time of
// birth where the file system keeps one (an inode number is given again
// to a file made after one was removed); empty when none.
std::string fileAt(const platform::DiskPath& path, int* error = nullptr) {
    struct statx st {};
    // A link is the link itself (never followed): one left in a folder is told once.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0) {
        if (error) *error = errno;
        return {};
    }
    std::string file = std::to_string(::makedev(st.stx_dev_major, st.stx_dev_minor)) + ":" + std::to_string(st.stx_ino);
    if (st.stx_mask & STATX_BTIME)
        file += ":" + std::to_string(st.stx_btime.tv_sec) + "." + std::to_string(st.stx_btime.tv_nsec);
    return file;
}

// The memory file as it is on disk: a change by anyone makes another stamp.
std::string stampOf(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
}

std::string memoryStamp(const platform::Cp1255Path& file) {
    struct stat st {};
    if (::stat(platform::toDisk(file).c_str(), &st) != 0) return {};
    return stampOf(st);
}

// Writes all of `bytes` at the file's end (opened for appending).
bool appendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Writes of a memory file by any memory of this program.
std::atomic<unsigned long long> g_writes{0};

// Far more than the memory of any sending folders' waiting files.
constexpr long long kMaxMemoryBytes = 16LL << 20;
// Lines that cannot be read and are no damage yet: a line cut short by a
// full disk or a kill, the writer going on on a line of its own.
constexpr int kRefusedLinesAllowed = 2;

// The file field of a line that forgets what was told of a path.
constexpr std::string_view kNoFile = "-";

bool plainByte(unsigned char c) { return c >= 0x20 && c != 0x7f && c != '%'; }

void escapeByte(std::string& text, unsigned char c) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    text += hex;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string ToldOnce::pathText(const platform::DiskPath& path) {
    // A name the code page holds is written in it; otherwise every byte
    // outside plain ASCII is written as itself in "%XX".
    const platform::Cp1255Path cp = platform::fromDisk(path);
    const bool held = platform::toDisk(cp) == path;
    const std::string& bytes = held ? cp.text() : path.bytes();
    std::string text;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (plainByte(c) && (held || c < 0x80)) text += ch;
        else escapeByte(text, c);
    }
    return text;
}

platform::DiskPath ToldOnce::diskPathOf(std::string_view text) {
    std::string path, plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            path += platform::cp1255ToUtf8(plain);
            plain.clear();
            path += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return platform::DiskPath(path + platform::cp1255ToUtf8(plain));
}

void ToldOnce::open(Desktop& desktop) {
    open(platform::Cp1255Path::fromText(desktop.dataPath(kToldFile)), [&desktop](const std::string& text) { desktop.Report_Event("F010", "W", text); });
}

void ToldOnce::open(const platform::Cp1255Path& file, std::function<void(const std::string& text)> tellDamage) {
    m_tellDamage = std::move(tellDamage);
    if (file != m_file) {
        m_file = file;
        m_stamp.clear();
        m_told.clear();
        m_unsaved = false;
    }
    m_lookedAt.reset();
    reloadIfChanged(true);
}

void ToldOnce::look() {
    m_lookedAt.reset();
    reloadIfChanged(true);
    m_lookedAt = g_writes.load();
}

void ToldOnce::wrote(bool inStep) {
    const bool looking = m_lookedAt && *m_lookedAt == g_writes.load();
    const unsigned long long now = ++g_writes;
    if (looking && inStep) m_lookedAt = now;
    else m_lookedAt.reset();
}

void ToldOnce::reloadIfChanged(bool fresh) {
    if (m_file.empty()) return;
    if (!fresh && m_lookedAt && *m_lookedAt == g_writes.load()) return;
    const std::string stamp = memoryStamp(m_file);
    if (stamp == m_stamp) return;
    m_stamp = stamp;
    // What this run told and could not write yet stays told.
    auto kept = m_unsaved ? std::move(m_told) : decltype(m_told){};
    m_told.clear();
    m_lines = 0;
    // Each line as read: a telling, or a forgetting (no file).
    struct Line {
        Key key;
        std::optional<Told> told;
    };
    std::vector<Line> read;
    ReadBackRules rules;
    rules.valid = [&read](const std::string& line) {
        // "<kind> <device>:<inode> <detail> <path>", or "<kind> - - <path>"
        const size_t a = line.find(' ');
        const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        const size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
        if (c == std::string::npos || a == 0 || c + 1 >= line.size()) return false;
        const std::string file = line.substr(a + 1, b - a - 1);
        const bool forgotten = file == kNoFile;
        const size_t colon = file.find(':');
        if (!forgotten && (colon == std::string::npos || colon == 0 || colon + 1 == file.size() ||
                           file.find_first_not_of("0123456789:.-") != std::string::npos))
            return false;
        const std::string_view text = std::string_view(line).substr(c + 1);
        bool plain = text[0] == '/';
        for (const char ch : text) plain = plain && static_cast<unsigned char>(ch) >= 0x20;
        if (!plain) return false;  // a path is written with no control byte
        platform::DiskPath path = diskPathOf(text);
        if (path.bytes().find('\0') != std::string::npos) return false;
        Line kept{Key{line.substr(0, a), std::move(path)}, std::nullopt};
        if (!forgotten) kept.told = Told{file == "0:0" ? std::string() : file, line.substr(b + 1, c - b - 1)};
        read.push_back(std::move(kept));
        return true;
    };
    rules.maxBytes = kMaxMemoryBytes;
    rules.refusedLinesAllowed = kRefusedLinesAllowed;
    rules.lastLineMayBeCut = true;  // a last line with no line end was cut short by a kill
    rules.keepGoodLines = true;
    const ReadBack file = readBackFile(m_file.text(), rules);
    m_lines = file.lines.size();
    for (Line& line : read) {
        if (line.told) m_told[std::move(line.key)] = std::move(*line.told);
        else m_told.erase(line.key);
    }
    if (!file.damage.empty()) {
        // Set aside: what it showed whole is written anew below.
        m_unsaved = true;
        if (m_tellDamage && firstTellingOfDamage(m_file.text(), file))
            m_tellDamage(damagedFileText(kToldFile, file, true));
    }
    for (auto& [key, told] : kept) m_told.insert_or_assign(key, std::move(told));
    if (m_unsaved) save();
}

std::string ToldOnce::lineOf(const Key& key, const Told& told) {
    return key.first + " " + (told.file.empty() ? std::string("0:0") : told.file) + " " + told.detail + " " +
           pathText(key.second) + "\r\n";
}

void ToldOnce::save() {
    std::string text;
    for (const auto& [key, told] : m_told) text += lineOf(key, told);
    m_unsaved = !platform::writeFileAtomic(m_file.text(), text, true);
    if (m_unsaved) {
        wrote(false);  // what stands there now is read at the next look
        return;
    }
    m_stamp = memoryStamp(m_file);
    wrote(!m_stamp.empty());
    m_lines = m_told.size();
}

void ToldOnce::add(const std::string& lines) {
    if (m_file.empty()) return;
    // Written anew when a whole write is owed, or once most of its lines
    // are stood over by later ones: the file stays within about twice what
    // it holds.
    if (m_unsaved || m_lines > 2 * m_told.size() + 64) {
        save();
        return;
    }
    // Never through a link (it is written anew over it instead), never waiting on a pipe.
    const int fd = ::open(platform::toDisk(m_file).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat before {};
    if (fd < 0 || ::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        if (fd >= 0) ::close(fd);
        m_unsaved = true;
        return;
    }
    // After a line cut short, the new lines start on a line of their own.
    char last = '\n';
    const bool endsWhole = before.st_size == 0 || (::pread(fd, &last, 1, before.st_size - 1) == 1 && last == '\n');
    const bool ok = appendAll(fd, endsWhole ? lines : "\r\n" + lines);
    // A change by another since this memory last read the file is read with
    // the next call (the stamp is left as it was).
    struct stat after {};
    const bool inStep = ok && stampOf(before) == m_stamp && ::fstat(fd, &after) == 0;
    if (inStep) m_stamp = stampOf(after);
    ::close(fd);
    wrote(inStep);
    if (!ok) {
        m_unsaved = true;
        return;
    }
    for (const char ch : lines) m_lines += ch == '\n';
}

bool ToldOnce::firstTime(std::string_view kind, const platform::DiskPath& path, std::string_view detail) {
    reloadIfChanged();
    const Told now{fileAt(path), detail.empty() ? std::string("-") : std::string(detail)};
    Key key{std::string(kind), path};
    if (const auto it = m_told.find(key);
        it != m_told.end() && it->second.file == now.file && it->second.detail == now.detail)
        return false;
    const std::string line = lineOf(key, now);
    m_told[std::move(key)] = now;
    add(line);
    return true;
}

void ToldOnce::forget(const platform::DiskPath& path) {
    reloadIfChanged();
    std::string lines;
    for (auto it = m_told.begin(); it != m_told.end();) {
        if (it->first.second == path) {
            lines += it->first.first + " " + std::string(kNoFile) + " - " + pathText(path) + "\r\n";
            it = m_told.erase(it);
        } else {
            ++it;
        }
    }
    if (!lines.empty()) add(lines);
}

void ToldOnce::forget(std::string_view kind, const platform::DiskPath& path) {
    reloadIfChanged();
    if (m_told.erase({std::string(kind), path}) > 0)
        add(std::string(kind) + " " + std::string(kNoFile) + " - " + pathText(path) + "\r\n");
}

void ToldOnce::dropGone() {
    m_lookedAt.reset();
    reloadIfChanged(true);
    bool changed = false;
    for (auto it = m_told.begin(); it != m_told.end();) {
        int error = 0;
        const std::string file = fileAt(it->first.second, &error);
        // A folder that cannot be reached now (a share that is down) keeps its files' lines.
        const bool gone = file.empty() ? (error == ENOENT || error == ENOTDIR) : file != it->second.file;
        if (gone) {
            it = m_told.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    // One whole write a round, which also takes out the lines stood over.
    if ((changed || m_unsaved || m_lines > m_told.size()) && !m_file.empty()) save();
}

}  // namespace varno::desktop
