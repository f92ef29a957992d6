#include "platform/PartialFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <mutex>
#include <random>
#include <set>

#include "platform/Cp1255.h"
#include "platform/FileHolder.h"

namespace varno::platform {

namespace {

// Where a folder of partial files really is, as its journal lines name it:
// resolved once, and again only when the folder given no longer leads to
// the same folder (a link on the way was changed).
struct RealFolder {
    std::string real;
    dev_t device = 0;
    ino_t inode = 0;
};

struct Registry {
    std::mutex mutex;
    std::set<std::string> files;
    std::string journal;  // disk path, empty when none
    // The journal while this run keeps it: open, with the line of each of
    // `files` at its offset, in the order they were named.
    int fd = -1;
    std::map<std::string, std::pair<off_t, std::size_t>> lines;  // path: its line's offset and length
    off_t length = 0;
    std::map<std::string, RealFolder> folders;
    bool failing = false;  // the journal could not be written last time
    std::string failure;   // why, waiting to be told (outside the lock)
    std::function<void(const std::string&)> onFailure;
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

// Notes whether the journal was written; a failure after a success (or the
// first) waits in the registry to be told once, outside the lock.
void journalWritten(Registry& r, bool ok, const char* what, int error) {
    if (ok) {
        r.failing = false;
        return;
    }
    if (r.failing) return;
    r.failing = true;
    r.failure = "The partial-file journal " + r.journal + " could not be " + what + ": " + std::strerror(error) +
                " - a partial file of this run that a kill leaves is swept by its name at the next start";
}

// The folder of a partial file as the sweep checks it: absolute, without
// links. Empty when it cannot be told.
const std::string& realFolderOf(Registry& r, const std::string& folder) {
    static const std::string none;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return none;
    RealFolder& known = r.folders[folder];
    if (known.real.empty() || known.device != st.st_dev || known.inode != st.st_ino) {
        char* real = ::realpath(folder.c_str(), nullptr);
        if (!real) {
            r.folders.erase(folder);
            return none;
        }
        known = {real, st.st_dev, st.st_ino};
        std::free(real);
    }
    return known.real;
}

// The journal's line of a partial file: its folder, a tab, its name.
std::string journalLine(Registry& r, const std::string& f) {
    const std::size_t slash = f.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : f.substr(0, std::max<std::size_t>(slash, 1));
    const std::string& real = realFolderOf(r, folder);
    if (real.empty()) return {};
    return real + '\t' + f.substr(slash == std::string::npos ? 0 : slash + 1) + '\n';
}

bool writeAt(int fd, const std::string& text, off_t offset, int& error) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, p, left, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

void closeJournal(Registry& r) {
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
    r.lines.clear();
    r.length = 0;
}

// Writes the journal whole: one line for each partial file. With none, no
// journal is left behind. The journal stays open for the changes that follow.
void writeJournal(Registry& r) {
    if (r.journal.empty()) return;
    if (r.files.empty()) {
        closeJournal(r);
        journalWritten(r, ::unlink(r.journal.c_str()) == 0 || errno == ENOENT, "removed", errno);
        return;
    }
    if (r.fd < 0) {
        r.fd = ::open(r.journal.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (r.fd < 0) {
            journalWritten(r, false, "written", errno);
            return;
        }
        ::fchmod(r.fd, 0600);
    }
    r.lines.clear();
    std::string text;
    for (const std::string& f : r.files) {
        const std::string line = journalLine(r, f);
        r.lines[f] = {static_cast<off_t>(text.size()), line.size()};
        text += line;
    }
    int error = 0;
    const bool written = ::ftruncate(r.fd, 0) == 0 && writeAt(r.fd, text, 0, error);
    if (!written && error == 0) error = errno;
    r.length = written ? static_cast<off_t>(text.size()) : 0;
    if (!written) closeJournal(r);  // opened anew, and written whole, at the next change
    journalWritten(r, written, "written", error);
}

// A new partial file: its line goes at the journal's end.
void addToJournal(Registry& r, const std::string& f) {
    if (r.journal.empty()) return;
    if (r.fd < 0) {
        writeJournal(r);
        return;
    }
    const std::string line = journalLine(r, f);
    int error = 0;
    if (!writeAt(r.fd, line, r.length, error)) {
        closeJournal(r);
        journalWritten(r, false, "written", error);
        return;
    }
    r.lines[f] = {r.length, line.size()};
    r.length += static_cast<off_t>(line.size());
    journalWritten(r, true, "written", 0);
}

// A partial file gone: the journal is cut before its line when that line is
// the last (as it is but when several are partial at once), else written
// whole. An empty journal stays, open, until the program ends.
void dropFromJournal(Registry& r, const std::string& f) {
    if (r.journal.empty()) return;
    const auto line = r.lines.find(f);
    if (r.fd < 0 || line == r.lines.end() ||
        line->second.first + static_cast<off_t>(line->second.second) != r.length) {
        writeJournal(r);
        return;
    }
    const off_t at = line->second.first;
    if (::ftruncate(r.fd, at) != 0) {
        const int error = errno;
        closeJournal(r);
        journalWritten(r, false, "written", error);
        return;
    }
    r.lines.erase(line);
    r.length = at;
    journalWritten(r, true, "written", 0);
}

// Tells a failure noted under the lock, once the lock is released.
void tellJournalFailure(Registry& r) {
    std::string failure;
    std::function<void(const std::string&)> told;
    {
        std::lock_guard lock(r.mutex);
        failure.swap(r.failure);
        told = r.onFailure;
    }
    if (!failure.empty() && told) told(failure);
}

}  // namespace

constexpr std::string_view kOwnMark = ".varno-";

bool isOwnPartialFileName(std::string_view name) {
    if (name.size() < 2 || name.front() != '.') return false;
    if (name.size() == 15 && name.substr(0, 9) == ".httpget-") return randomTail(name.substr(9));
    // ".NAME.varno-XXXXXX" with a name of at least one character.
    const std::size_t tail = kOwnMark.size() + 6;
    return name.size() >= tail + 2 && name.substr(name.size() - tail, kOwnMark.size()) == kOwnMark &&
           randomTail(name.substr(name.size() - 6));
}

bool isPartialFileName(std::string_view name) {
    if (isOwnPartialFileName(name)) return true;
    // ".NAME.XXXXXX", as earlier versions named them.
    return name.size() >= 9 && name.front() == '.' && name[name.size() - 7] == '.' &&
           randomTail(name.substr(name.size() - 6));
}

namespace {

// Makes a new partial name beside the target with `make` (a file or a
// folder), registered before it exists: its descriptor, 0 for a folder, or
// -1 with errno set.
template <typename Make>
int createPartial(const std::string& targetDiskPath, std::string& partialPath, Make make) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t slash = targetDiskPath.rfind('/');
    const std::string head = targetDiskPath.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                             targetDiskPath.substr(slash == std::string::npos ? 0 : slash + 1) +
                             std::string(kOwnMark);
    for (int attempt = 0; attempt < 100; ++attempt) {
        partialPath = head;
        for (int i = 0; i < 6; ++i) partialPath += kLetters[random() % (sizeof kLetters - 1)];
        registerPartialFile(partialPath);
        const int fd = make(partialPath);
        if (fd >= 0) return fd;
        const int error = errno;
        forgetPartialFile(partialPath);
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Removes a partial file, or a partial folder with all it holds (links are
// removed, never followed).
void removePartial(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace

int createPartialFile(const std::string& targetDiskPath, std::string& partialPath) {
    return createPartial(targetDiskPath, partialPath, [](const std::string& path) {
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    });
}

bool createPartialFolder(const std::string& targetDiskPath, std::string& partialPath) {
    return createPartial(targetDiskPath, partialPath,
                         [](const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : -1; }) == 0;
}

void registerPartialFile(const std::string& diskPath) {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.files.insert(diskPath).second) addToJournal(r, diskPath);
    }
    tellJournalFailure(r);
}

void forgetPartialFile(const std::string& diskPath) {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.files.erase(diskPath) > 0) dropFromJournal(r, diskPath);
    }
    tellJournalFailure(r);
}

void removePartialFiles() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const std::string& f : r.files) removePartial(f);
    r.files.clear();
    writeJournal(r);
    r.failure.clear();  // the program ends: nothing is left to tell
}

void onPartialJournalFailure(std::function<void(const std::string&)> told) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.onFailure = std::move(told);
}

namespace {

// A file the sweep may remove: a regular file (no link) of this user.
bool ownRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

bool ownFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// A folder as a journal line may name it: absolute, with no "." or ".."
// step and no link on the way (it is the folder the file was written in).
bool plainFolder(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') return false;
    if (folder.find("/./") != std::string::npos || folder.find("/../") != std::string::npos ||
        folder.ends_with("/.") || folder.ends_with("/..") || folder.find("//") != std::string::npos)
        return false;
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) return false;
    const bool same = folder == real;
    std::free(real);
    return same;
}

}  // namespace

namespace {

// A partial file nobody may be writing: this user's regular file that no
// process holds open for writing, by a complete /proc.
bool nobodyWrites(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // Only this user's processes can write a file others may not write, and
    // their open files are always readable.
    bool complete = false;
    const bool othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !writerInProc(st.st_dev, st.st_ino, &complete) && (complete || !othersMayWrite);
}

// `folder` (absolute, links resolved) is one of `own` or inside one.
bool insideOwnFolders(const std::string& folder, const std::vector<std::string>& own) {
    for (const std::string& root : own) {
        if (folder == root) return true;
        const std::string head = root == "/" ? root : root + "/";
        if (folder.starts_with(head)) return true;
    }
    return false;
}

// The journal's text when it is this user's regular file that only this
// user may write; nullopt (and why) when it must not be trusted.
std::optional<std::string> readOwnJournal(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        why = errno == ELOOP ? "is a link" : std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) why = "is no regular file";
    else if (st.st_uid != ::geteuid()) why = "belongs to another user";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) why = "can be written by others";
    else {
        text.emplace();
        char buffer[8192];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

namespace {

std::vector<std::string> useJournalLocked(Registry& r, const std::string& journalPath,
                                          const std::vector<std::string>& ownFolders, bool chosenFolders) {
    if (r.fd >= 0) {
        // The journal this run kept so far, empty when nothing is partial.
        closeJournal(r);
        if (r.files.empty()) ::unlink(r.journal.c_str());
    }
    r.journal = diskPath(Cp1255Path::fromText(journalPath)).bytes();
    std::vector<std::string> errors;
    std::vector<std::string> own;
    for (const std::string& folder : ownFolders) {
        if (char* real = ::realpath(diskPath(Cp1255Path::fromText(folder)).c_str(), nullptr)) {
            own.emplace_back(real);
            std::free(real);
        }
    }
    std::string why;
    const std::optional<std::string> text = readOwnJournal(r.journal, why);
    if (!text) {
        errors.push_back("The partial-file journal " + journalPath + " " + why + "; it was ignored");
        ::unlink(r.journal.c_str());
    }
    std::istringstream in(text.value_or(std::string()));
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        const std::string folder = tab == std::string::npos ? std::string() : line.substr(0, tab);
        const std::string name = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        if (!plainFolder(folder) || name.find('/') != std::string::npos || !isOwnPartialFileName(name) ||
            (!chosenFolders && !insideOwnFolders(folder, own))) {
            errors.push_back("The partial-file journal " + journalPath + " names no partial file in line " +
                             std::to_string(number) + "; nothing of it was deleted");
            continue;
        }
        const std::string path = (folder == "/" ? folder : folder + "/") + name;
        if (!insideOwnFolders(folder, own)) {
            // A folder the person chose (a save-as target): only this user's
            // partial file that nobody writes goes.
            if (nobodyWrites(path)) removePartial(path);
            continue;
        }
        if (ownRegularFile(path) || ownFolder(path)) removePartial(path);
        // What a zip library wrote beside the partial archive before it
        // would have renamed it over it.
        if (DIR* dir = ::opendir(folder.c_str())) {
            const std::string head = name + ".";
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view other = entry->d_name;
                if (other.size() == head.size() + 6 && other.starts_with(head) && randomTail(other.substr(head.size())) &&
                    ownRegularFile(folder + "/" + std::string(other)))
                    ::unlinkat(::dirfd(dir), entry->d_name, 0);
            }
            ::closedir(dir);
        }
    }
    writeJournal(r);
    return errors;
}

}  // namespace

std::vector<std::string> usePartialJournal(const std::string& journalPath,
                                           const std::vector<std::string>& ownFolders, bool chosenFolders) {
    Registry& r = registry();
    std::vector<std::string> errors;
    {
        std::lock_guard lock(r.mutex);
        r.failing = false;  // a new journal: its first failure is told
        errors = useJournalLocked(r, journalPath, ownFolders, chosenFolders);
    }
    tellJournalFailure(r);
    return errors;
}

int sweepPartialFiles(const std::vector<std::string>& folders) {
    int removed = 0;
    std::set<std::string> own;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        own = r.files;
    }
    for (const std::string& given : folders) {
        const std::string folder = diskPath(Cp1255Path::fromText(given)).bytes();
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> found;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (isOwnPartialFileName(name)) found.push_back((folder.ends_with('/') ? folder : folder + "/") + name);
        }
        ::closedir(dir);
        for (const std::string& path : found) {
            if (own.count(path) || !nobodyWrites(path)) continue;  // this run's own, or someone writes it
            if (::unlink(path.c_str()) == 0) ++removed;
        }
    }
    return removed;
}

}  // namespace varno::platform
