/*
 * Handles paths kept as CP1255 text: splits and joins them, folds them to absolute form, finds
 * entries regardless of ASCII case and maps drive letters to folders. Calls to the file system go
 * through diskPath, and names read back are converted to text again. findNoCase and resolveNoCase
 * lean on each other: a name with separators goes to the latter, which has resolveEachPart hand
 * single parts back to findNoCase. currentDir, changeCurrentDir and KeptCurrentDir share a
 * remembered folder under one lock; while a KeptCurrentDir lives, the folder must be changed
 * through changeCurrentDir, or the remembered one goes stale.
 */
#include "platform/Paths.h"

#include "platform/BlockRelease.h"
#include "platform/Cp1255.h"
#include "platform/CurrentDir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace varno::platform {
namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

size_t lastSep(std::string_view path) { return path.find_last_of("/\\"); }

// Leaves bytes outside A to Z as they are, whatever the locale, so Hebrew letters in CP1255 or
// UTF-8 are never altered.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Follows links, so a link that leads nowhere counts as absent.
bool statPath(const std::string& path, struct stat& st) {
    return ::stat(diskPath(Cp1255Path::fromText(path)).c_str(), &st) == 0;
}

// Does not follow a link at the end of the path, so a link that leads nowhere still counts as an
// entry.
bool lstatPath(const std::string& path) {
    struct stat st;
    return ::lstat(diskPath(Cp1255Path::fromText(path)).c_str(), &st) == 0;
}

// Returns the bytes as the system gives them, not CP1255; mapWindowsPath converts them.
std::string homeDir() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

// Copies a regular file to `to` through a temporary beside it; used where
// rename(2) cannot cross file systems.
bool copyAcross(const std::string& from, const std::string& to) {
    const std::string src = diskPath(Cp1255Path::fromText(from)).bytes();
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    // Anything but a regular file is turned away, so a folder cannot be moved across file systems
    // this way.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const std::string target = diskPath(Cp1255Path::fromText(to)).bytes();
    // Lies in the target's own folder, so the closing rename stays within one file system and
    // replaces the target in one step.
    const std::string temp = target + ".mv" + std::to_string(::getpid()) + "." + std::to_string(std::random_device{}());
    // O_EXCL makes the open fail if the temporary name is already taken, so no existing file is
    // overwritten.
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // A write may take fewer bytes than offered: if 10000 of 65536 go out, the next turn
        // continues at byte 10000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    // The data reaches the disk before the rename gives it the target's name. `ok` stands last
    // here and in the next line so that fsync and close run even after a failed copy.
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace

// Gives "a/b" for "a" and "b", "a/" and "b", "a" and "/b", and "a/" and "/b". An empty name leaves
// "a/", and an empty folder gives the name unchanged.
std::string joinPath(std::string_view folder, std::string_view name) {
    if (folder.empty())
        return std::string(name);
    const bool folderEnds = isSep(folder.back());
    bool between = false;
    if (!name.empty() && name.front() == '/') {
        if (folderEnds)
            name.remove_prefix(1);
    } else if (!folderEnds) {
        between = true;
    }
    std::string result;
    result.reserve(folder.size() + 1 + name.size());
    result += folder;
    if (between)
        result += '/';
    result += name;
    return result;
}

// A path that ends in a separator has an empty file name.
std::string extractFileName(std::string_view path) {
    const size_t sep = lastSep(path);
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string extractFileDir(std::string_view path) {
    size_t sep = lastSep(path);
    if (sep == std::string_view::npos)
        return {};
    // Skips a run of separators, so "a//b" gives "a".
    while (sep > 0 && isSep(path[sep - 1]))
        --sep;
    if (sep == 0)
        return std::string(path.substr(0, 1)); // the root keeps its separator
    return std::string(path.substr(0, sep));
}

// The result keeps its dot: "a.tar.gz" gives ".gz". A dot in a folder's name does not count, so
// "dir.d/file" gives nothing, while ".profile" is taken as all extension.
std::string extractFileExt(std::string_view path) {
    const size_t sep = lastSep(path);
    const size_t nameStart = sep == std::string_view::npos ? 0 : sep + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < nameStart)
        return {};
    return std::string(path.substr(dot));
}

// `ext` brings its own dot: "a/b.txt" with ".bak" gives "a/b.bak". A name without an extension
// gets it appended, and an empty `ext` strips the old one.
std::string changeFileExt(std::string_view path, std::string_view ext) {
    const size_t sep = lastSep(path);
    const size_t nameStart = sep == std::string_view::npos ? 0 : sep + 1;
    const size_t dot = path.rfind('.');
    std::string result(dot == std::string_view::npos || dot < nameStart ? path : path.substr(0, dot));
    result += ext;
    return result;
}

namespace {
// Guards the count and the remembered folder below; askCurrentDir does not take it, since
// currentDir calls it with the lock held.
std::mutex keptLock;
// How many KeptCurrentDir objects live in the whole process, across threads; the folder is
// remembered only while this is above zero.
int keptDepth = 0;
std::optional<std::string> keptDir;

std::string askCurrentDir() {
    // getcwd allocates the text with malloc here, hence the free. When the folder cannot be told,
    // for instance because it was deleted, "/" stands in.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? utf8ToCp1255(cwd.get()) : std::string("/");
}
} // namespace

std::string currentDir() {
    const std::lock_guard guard(keptLock);
    if (keptDepth == 0)
        return askCurrentDir();
    // Inside a KeptCurrentDir the system is asked once, and later calls reuse the answer.
    if (!keptDir)
        keptDir = askCurrentDir();
    return *keptDir;
}

bool changeCurrentDir(const std::string& path) {
    const std::lock_guard guard(keptLock);
    // Forgotten before the change and under the same lock, so no other thread can read or store
    // the old folder in between. After a failed change the next caller just asks again.
    keptDir.reset();
    return ::chdir(diskPath(Cp1255Path::fromText(path)).c_str()) == 0;
}

KeptCurrentDir::KeptCurrentDir() {
    const std::lock_guard guard(keptLock);
    // Only the outermost object starts afresh; a nested one keeps what is already remembered.
    if (keptDepth++ == 0)
        keptDir.reset();
}

KeptCurrentDir::~KeptCurrentDir() {
    const std::lock_guard guard(keptLock);
    // The last object to go drops the folder, whichever thread it belongs to.
    if (--keptDepth == 0)
        keptDir.reset();
}

namespace {

// Whether an absolute path is in its folded form already: no empty, "." or
// ".." part and no separator at its end (the paths of a round's files are).
bool foldedAlready(std::string_view path) {
    // "/" itself is answered with false and left to the full folding in absolutePath.
    if (path.size() < 2 || path.front() != '/' || path.back() == '/')
        return false;
    for (size_t start = 1; start < path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

} // namespace

// Folds the text alone: the path need not exist and links are not resolved, so ".." after a link
// drops the link's name. "/a/./b/../c/" becomes "/a/c", and an empty path gives the current
// folder. Only "/" separates parts here.
std::string absolutePath(std::string_view path) {
    std::string_view unended = path;
    // Stops at one character, so the root keeps its slash.
    while (unended.size() > 1 && unended.back() == '/')
        unended.remove_suffix(1);
    if (foldedAlready(unended))
        return std::string(unended);
    std::string full = (!path.empty() && path.front() == '/') ? std::string(path)
                                                               : joinPath(currentDir(), path);
    // The parts are views into `full`, which must stay unchanged until the result is built.
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // At the root ".." has nothing to take away: "/../a" becomes "/a".
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    result.reserve(full.size());
    for (const auto& part : parts) {
        result += '/';
        result += part;
    }
    return result.empty() ? std::string("/") : result;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return statPath(path, st) && S_ISREG(st.st_mode);
}

bool dirExists(const std::string& path) {
    struct stat st;
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

// Pipes, sockets and devices count as absent here, although the name is taken.
bool pathExists(const std::string& path) {
    struct stat st;
    return statPath(path, st) && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

bool removeFile(const std::string& path) {
    if (path.empty())
        return false;
    if (unlinkReleasingLater(diskPath(Cp1255Path::fromText(path)).c_str()) == 0)
        return true;
    // A file that is already gone counts as removed.
    return errno == ENOENT;
}

bool renameFile(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty())
        return false;
    if (::rename(diskPath(Cp1255Path::fromText(from)).c_str(), diskPath(Cp1255Path::fromText(to)).c_str()) == 0)
        return true;
    // Only a move between file systems falls back to copying; other errors are final.
    if (errno != EXDEV)
        return false;
    // The source goes only once the copy stands complete under the new name. If just the unlink
    // fails, the answer is false and both names hold the file.
    return copyAcross(from, to) && ::unlink(diskPath(Cp1255Path::fromText(from)).c_str()) == 0;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal gets no end for `b` and would read past a
    // shorter one.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// An entry spelled exactly as asked wins, and only without one is the folder read.
std::optional<std::string> findNoCase(const std::string& folder, const std::string& name) {
    if (name.empty())
        return std::nullopt;
    if (name.find_first_of("/\\") != std::string::npos)
        return resolveNoCase(joinPath(folder, name));
    const std::string exact = joinPath(folder, name);
    if (lstatPath(exact))
        return exact;
    if (name == "." || name == "..")
        return std::nullopt;

    // ASCII case folding leaves UTF-8 multi-byte sequences alone, so the
    // comparison can run on the names as the file system holds them.
    const std::string wanted = diskPath(Cp1255Path::fromText(name)).bytes();
    const std::string dirOnDisk = folder.empty() ? std::string(".") : diskPath(Cp1255Path::fromText(folder)).bytes();
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> dir(::opendir(dirOnDisk.c_str()));
    if (!dir)
        return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view entryName(entry->d_name);
        // Of several names that differ only in case the smallest by bytes is taken, so the answer
        // does not hang on the order of the listing: for "data.txt", "DATA.TXT" wins over
        // "Data.txt".
        if (equalsNoCase(entryName, wanted) && (!best || entryName < *best))
            best = std::string(entryName);
    }
    if (!best)
        return std::nullopt;
    return joinPath(folder, utf8ToCp1255(*best));
}

std::optional<std::string> resolveNoCase(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    // When the path exists as written, this one call saves reading the folders along it.
    if (lstatPath(path))
        return path;
    return resolveEachPart(path, findNoCase);
}

// Walks from left to right, handing `find` one part without separators together with the folder as
// resolved so far. One part that is not found ends the walk with nothing.
std::optional<std::string> resolveEachPart(
    const std::string& path,
    const std::function<std::optional<std::string>(const std::string& folder, const std::string& name)>& find) {
    if (path.empty())
        return std::nullopt;
    std::string current;
    std::string_view rest(path);
    if (rest.front() == '/') {
        current = "/";
        rest.remove_prefix(1);
    }
    while (!rest.empty()) {
        const size_t sep = rest.find_first_of("/\\");
        const std::string part(rest.substr(0, sep));
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        // Doubled or trailing separators leave empty parts, which are skipped.
        if (part.empty())
            continue;
        // These are appended as they stand, without asking `find`.
        if (part == "." || part == "..") {
            current = joinPath(current, part);
            continue;
        }
        auto found = find(current, part);
        if (!found)
            return std::nullopt;
        current = std::move(*found);
    }
    return current;
}

// With VARNO_DRIVE_C set to "/srv/c", "C:\DATA\a.txt" becomes "/srv/c/DATA/a.txt". Without a drive
// letter only the backslashes are turned.
std::string mapWindowsPath(std::string_view path) {
    const bool hasDrive = path.size() >= 2 && path[1] == ':' &&
                          ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    std::string rest(hasDrive ? path.substr(2) : path);
    // Most paths hold no backslash: each is found at once, not byte by byte.
    for (size_t at = rest.find('\\'); at != std::string::npos; at = rest.find('\\', at + 1))
        rest[at] = '/';
    if (!hasDrive)
        return rest;

    // Upper case, so "c:" and "C:" look up the same variable.
    const char letter = static_cast<char>(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]);
    std::string root;
    // The drive's own variable comes first, then the root shared by drives without one, then the
    // home folder. A variable set to nothing counts as unset.
    if (const char* v = std::getenv((std::string("VARNO_DRIVE_") + letter).c_str()); v && *v)
        root = v;
    else if (const char* r = std::getenv("VARNO_DRIVE_ROOT"); r && *r)
        root = r;
    else
        root = homeDir();
    // The environment holds disk bytes, while the result must be CP1255 text like the rest of the
    // path.
    root = utf8ToCp1255(root);

    size_t skip = 0;
    // Leading slashes are dropped, so "C:\x" and "C:x" lead to the same place under the root.
    while (skip < rest.size() && rest[skip] == '/')
        ++skip;
    if (skip == rest.size())
        return root;
    return joinPath(root, std::string_view(rest).substr(skip));
}

namespace {

// The bytes no name from outside may hold, one look-up a byte (a listing
// asks this of every name).
struct UnsafeNameBytes {
    bool unsafe[256] = {};
    // Runs at compile time for the constexpr table below, so whatever it calls must be constexpr
    // too.
    constexpr UnsafeNameBytes() {
        for (int c = 0; c < 256; ++c)
            unsafe[c] = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' ||
                        isEngineLineByte(static_cast<unsigned char>(c));
    }
};
constexpr UnsafeNameBytes kUnsafeNameBytes;

} // namespace

bool isSafeOutsideName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    char previous = 0;
    for (const char c : name) {
        // The cast matters because a Hebrew letter in CP1255 may be negative as a plain char and
        // would index before the table. Two dots in a row are refused anywhere in the name: "a.b"
        // passes, "a..b" does not.
        if (kUnsafeNameBytes.unsafe[static_cast<unsigned char>(c)] || (c == '.' && previous == '.'))
            return false;
        previous = c;
    }
    return true;
}

} // namespace varno::platform
