#include "platform/FolderNames.h"

#include "platform/Cp1255.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace varno::platform {

namespace {

constexpr unsigned kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(diskPath(Cp1255Path::fromText(path)).c_str(), &st) == 0;
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

bool changesAreTold(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return false;
    // A file system another machine or a user-space program also writes
    // (NFS, SMB, FUSE) is not among these.
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

FolderNames::~FolderNames() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderNames::forgetAll() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_started = false;
    m_watchOf.clear();
    m_folders.clear();
    m_askedAs.clear();
}

void FolderNames::forgetWatch(int wd) {
    m_folders.erase(wd);
    const auto [from, to] = m_askedAs.equal_range(wd);
    for (auto it = from; it != to; ++it)
        m_watchOf.erase(it->second);
    m_askedAs.erase(from, to);
    ::inotify_rm_watch(m_fd, wd);
}

// Every change the kernel told since the last look, applied to the copies.
void FolderNames::takeEvents() {
    if (m_fd < 0)
        return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Changes were lost: nothing kept can be trusted.
                forgetAll();
                return;
            }
            const auto folder = m_folders.find(event->wd);
            if (folder == m_folders.end())
                continue;
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                forgetWatch(event->wd);
                continue;
            }
            if (event->len == 0)
                continue;
            const std::string name(event->name, ::strnlen(event->name, event->len));
            auto& names = folder->second.names;
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                names[folded(name)].insert(name);
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                const auto entry = names.find(folded(name));
                if (entry != names.end()) {
                    entry->second.erase(name);
                    if (entry->second.empty())
                        names.erase(entry);
                }
            }
        }
    }
}

FolderNames::Folder* FolderNames::kept(const std::string& folder) {
    if (!m_started) {
        m_started = true;
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (m_fd < 0)
        return nullptr;
    takeEvents();
    if (m_fd < 0)
        return nullptr;

    const std::string onDisk = folder.empty() ? std::string(".") : diskPath(Cp1255Path::fromText(folder)).bytes();
    // A name that still leads to the folder kept under it is answered from
    // the copy: the watch follows the folder itself, and a folder removed or
    // moved away has been forgotten by the events just taken.
    if (const auto known = m_watchOf.find(folder); known != m_watchOf.end()) {
        const auto copy = m_folders.find(known->second);
        struct stat st {};
        if (copy != m_folders.end() && ::stat(onDisk.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_dev == copy->second.device && st.st_ino == copy->second.inode)
            return &copy->second;
    }

    Descriptor dir{::open(onDisk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0 || !changesAreTold(dir.fd))
        return nullptr;
    struct stat self {};
    if (::fstat(dir.fd, &self) != 0)
        return nullptr;

    // The name may lead to another folder than the one kept under it (a
    // folder above it renamed, another made in its place): the watch of the
    // folder it leads to now answers.
    const int wd = ::inotify_add_watch(m_fd, ("/proc/self/fd/" + std::to_string(dir.fd)).c_str(), kFolderEvents);
    if (wd < 0)
        return nullptr;
    if (const auto known = m_watchOf.find(folder); known != m_watchOf.end() && known->second != wd) {
        for (auto [from, to] = m_askedAs.equal_range(known->second); from != to; ++from)
            if (from->second == folder) {
                m_askedAs.erase(from);
                break;
            }
        m_watchOf.erase(known);
    }
    if (!m_watchOf.contains(folder)) {
        m_watchOf.emplace(folder, wd);
        m_askedAs.emplace(wd, folder);
    }
    if (const auto copy = m_folders.find(wd); copy != m_folders.end())
        return &copy->second;

    // Read once the watch is on: a change while reading is told as well.
    Folder& copy = m_folders[wd];
    copy.device = self.st_dev;
    copy.inode = self.st_ino;
    ++m_readings;
    const int listed = ::dup(dir.fd);
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        forgetWatch(wd);
        return nullptr;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        copy.names[folded(name)].insert(std::string(name));
    }
    ::closedir(entries);
    takeEvents();
    const auto after = m_folders.find(wd);
    return after == m_folders.end() ? nullptr : &after->second;
}

std::optional<std::string> FolderNames::fromCopy(const Folder& copy, const std::string& folder, const std::string& name) {
    const auto entry = copy.names.find(folded(diskPath(Cp1255Path::fromText(name)).bytes()));
    if (entry == copy.names.end() || entry->second.empty())
        return std::nullopt;
    return joinPath(folder, utf8ToCp1255(*entry->second.begin()));
}

std::optional<std::string> FolderNames::find(const std::string& folder, const std::string& name) {
    if (name.empty())
        return std::nullopt;
    if (name.find_first_of("/\\") != std::string::npos)
        return resolve(joinPath(folder, name));
    const std::string exact = joinPath(folder, name);
    if (exists(exact))
        return exact;
    if (name == "." || name == "..")
        return std::nullopt;
    const Folder* copy = kept(folder);
    if (!copy) {
        ++m_readings;
        return findNoCase(folder, name);
    }
    return fromCopy(*copy, folder, name);
}

namespace {

// The folder part of a path that a walk through its parts would give back
// as it is written: no empty part, no "." or "..", no backslash.
bool plainFolder(std::string_view folder) {
    if (folder.empty() || folder.back() == '/' || folder.find('\\') != std::string_view::npos ||
        folder.find("//") != std::string_view::npos)
        return folder == "/";
    std::size_t start = folder.front() == '/' ? 1 : 0;
    while (start <= folder.size()) {
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        const std::string_view part = folder.substr(start, end - start);
        if (part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

void statusOf(const std::string& path, const struct stat& seen, struct stat* status) {
    if (!status)
        return;
    if (!S_ISLNK(seen.st_mode)) {
        *status = seen;
        return;
    }
    if (::stat(diskPath(Cp1255Path::fromText(path)).c_str(), status) != 0)
        *status = {};
}

}  // namespace

std::optional<std::string> FolderNames::resolve(const std::string& path, struct stat* status) {
    if (path.empty())
        return std::nullopt;
    struct stat seen {};
    if (::lstat(diskPath(Cp1255Path::fromText(path)).c_str(), &seen) == 0) {
        statusOf(path, seen, status);
        return path;
    }
    std::optional<std::string> found;
    // Most names asked for stand in a folder that is there as written: only
    // the last part is looked up, in the copy of that folder.
    const std::size_t sep = path.find_last_of("/\\");
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    const std::string folder = sep == std::string::npos ? std::string() : path.substr(0, sep == 0 ? 1 : sep);
    const Folder* copy = nullptr;
    if (!name.empty() && name != "." && name != ".." && (folder.empty() || plainFolder(folder)) &&
        (sep == std::string::npos || path[sep] == '/'))
        copy = kept(folder);
    if (copy)
        found = fromCopy(*copy, folder, name);
    else
        found = resolveEachPart(path, [this](const std::string& in, const std::string& part) { return find(in, part); });
    if (found && status) {
        if (::lstat(diskPath(Cp1255Path::fromText(*found)).c_str(), &seen) == 0)
            statusOf(*found, seen, status);
        else
            *status = {};
    }
    return found;
}

FolderNames& folderNames() {
    static FolderNames names;
    return names;
}

}  // namespace varno::platform
