#include "platform/FolderNames.h"

#include "platform/Cp1255.h"
#include "platform/Paths.h"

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
    return ::lstat(diskPath(path).c_str(), &st) == 0;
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

    const std::string onDisk = folder.empty() ? std::string(".") : diskPath(folder);
    Descriptor dir{::open(onDisk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0 || !changesAreTold(dir.fd))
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
    const auto entry = copy->names.find(folded(diskPath(name)));
    if (entry == copy->names.end() || entry->second.empty())
        return std::nullopt;
    return joinPath(folder, utf8ToCp1255(*entry->second.begin()));
}

std::optional<std::string> FolderNames::resolve(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    if (exists(path))
        return path;
    return resolveEachPart(path, [this](const std::string& folder, const std::string& name) { return find(folder, name); });
}

FolderNames& folderNames() {
    static FolderNames names;
    return names;
}

}  // namespace varno::platform
