#include "platform/PartialFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/Cp1255.h"

namespace varno::platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::set<std::string> files;
    std::string journal;  // disk path, empty when none
};

Registry& registry() {
    static Registry r;
    return r;
}

bool randomTail(std::string_view tail) {
    if (tail.size() != 6) return false;
    for (char c : tail)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// The journal holds one disk path a line; it is written whole on each change.
void writeJournal(const Registry& r) {
    if (r.journal.empty()) return;
    if (r.files.empty()) {
        ::unlink(r.journal.c_str());  // nothing partial: no journal left behind
        return;
    }
    const int fd = ::open(r.journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text;
    for (const std::string& f : r.files) text += f + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

bool isPartialFileName(std::string_view name) {
    if (name.size() < 2 || name.front() != '.') return false;
    if (name.size() == 15 && name.substr(0, 9) == ".httpget-") return randomTail(name.substr(9));
    // ".NAME.XXXXXX" with a name of at least one character.
    return name.size() >= 9 && name[name.size() - 7] == '.' && randomTail(name.substr(name.size() - 6));
}

void registerPartialFile(const std::string& diskPath) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.files.insert(diskPath).second) writeJournal(r);
}

void forgetPartialFile(const std::string& diskPath) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.files.erase(diskPath) > 0) writeJournal(r);
}

void removePartialFiles() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const std::string& f : r.files) ::unlink(f.c_str());
    r.files.clear();
    writeJournal(r);
}

void usePartialJournal(const std::string& journalPath) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.journal = diskPath(journalPath);
    std::ifstream in(r.journal);
    for (std::string line; std::getline(in, line);) {
        // Only what still looks like a partial file goes.
        const std::size_t slash = line.rfind('/');
        const std::string_view name = std::string_view(line).substr(slash == std::string::npos ? 0 : slash + 1);
        struct stat st {};
        if (isPartialFileName(name) && ::lstat(line.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(line.c_str());
    }
    writeJournal(r);
}

}  // namespace varno::platform
