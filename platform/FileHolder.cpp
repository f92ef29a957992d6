#include "platform/FileHolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <optional>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/Cp1255.h"
#include "platform/Paths.h"

namespace varno::platform {

namespace {

using Steady = std::chrono::steady_clock;

// A folder by its device and inode: however its path was spelled.
using FolderKey = std::pair<dev_t, ino_t>;

struct Folder {
    std::string disk;
    FolderKey key;
    std::map<std::string, Steady::time_point> lastSeen;  // by name: an open, a write or a close after writing
};

// The program's one inotify descriptor and what it has seen. Its events are
// read whenever a holder is asked, so nothing runs in between. It keeps no
// count of opens and closes (merged events cannot be counted): only when it
// last saw each name opened or written.
class FolderWatch {
public:
    static FolderWatch& instance() {
        static FolderWatch* watch = new FolderWatch;  // kept to the end: the watch lives with the program
        return *watch;
    }

    bool add(const std::string& disk) {
        std::lock_guard lock(m_mutex);
        struct stat st {};
        if (::stat(disk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        const FolderKey key{st.st_dev, st.st_ino};
        if (m_fd < 0) m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0) return false;
        drainLocked();
        // Asked of the kernel every time, never taken from what was watched
        // under the same device and inode: a folder that went (a share
        // unmounted, a folder removed) leaves its numbers to the next one
        // (a FUSE mount made again gets the same device, its top the same
        // inode), which no watch sees yet. The kernel gives the watch the
        // folder has, or a new one.
        const int wd = ::inotify_add_watch(m_fd, disk.c_str(),
                                           IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                               IN_DELETE | IN_ONLYDIR);
        if (wd < 0) return false;
        m_byKey[key] = wd;
        m_byPath[disk] = key;
        Folder& folder = m_folders[wd];
        if (folder.disk.empty() || folder.key != key) folder = Folder{disk, key, {}};
        return true;
    }

    // When the watch last saw the name of the folder opened or written by
    // anyone but this program's own looks; nullopt when it saw nothing (or
    // the folder is not watched).
    std::optional<Steady::time_point> lastSeen(const FolderKey& key, const std::string& name) {
        std::lock_guard lock(m_mutex);
        drainLocked();
        const auto wd = m_byKey.find(key);
        if (wd == m_byKey.end()) return std::nullopt;
        const auto folder = m_folders.find(wd->second);
        if (folder == m_folders.end()) return std::nullopt;
        std::optional<Steady::time_point> seen;
        if (const auto at = folder->second.lastSeen.find(name); at != folder->second.lastSeen.end()) seen = at->second;
        if (m_lostAt && (!seen || *seen < *m_lostAt)) seen = m_lostAt;
        return seen;
    }

    // The folder last watched under this path, as it was then.
    std::optional<FolderKey> keyOfPath(const std::string& disk) {
        std::lock_guard lock(m_mutex);
        const auto at = m_byPath.find(disk);
        if (at == m_byPath.end() || !m_byKey.count(at->second)) return std::nullopt;
        return at->second;
    }

    bool watched(const FolderKey& key) {
        std::lock_guard lock(m_mutex);
        return m_byKey.count(key) > 0;
    }

    // Runs `look` (this program's own read-only open of the file) so that
    // the open it makes is not taken for another's: events before it are
    // read first and taken as they are; its own open is remembered, and the
    // next reading of the events (at the next look, or when an answer needs
    // them) drops one bare open of that name in that folder for it. The
    // kernel queues an open's event within the open itself, so the look's
    // event is in the queue by then. Reading them again at once would cost
    // a call into the kernel more for every file of a big folder.
    template <typename Look>
    auto ownLook(const FolderKey& key, const std::string& name, Look look) {
        std::lock_guard lock(m_mutex);
        drainLocked();
        auto result = look();
        if (const auto wd = m_byKey.find(key); wd != m_byKey.end()) ++m_own[{wd->second, name}];
        return result;
    }

private:
    // Reads every event queued. Own looks made before it are all in what it
    // reads: once the queue is empty none is still owed.
    void drainLocked() {
        if (m_fd < 0) return;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            for (const char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + e->len;
                handle(*e);
            }
            // A read hands over every event queued that fits: one that left
            // room for the largest event emptied the queue, as a read that
            // finds it empty would tell.
            if (static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) break;
        }
        m_own.clear();
    }

    void handle(const inotify_event& e) {
        const auto now = Steady::now();
        if (e.mask & IN_Q_OVERFLOW) {
            // Events were lost: any name of any folder may have been opened just now.
            m_lostAt = now;
            m_moving.clear();
            m_own.clear();
            return;
        }
        const auto folder = m_folders.find(e.wd);
        if (folder == m_folders.end()) return;
        if (e.mask & IN_IGNORED) {
            // The numbers may be another folder's watch by now.
            if (const auto key = m_byKey.find(folder->second.key); key != m_byKey.end() && key->second == e.wd)
                m_byKey.erase(key);
            m_folders.erase(folder);
            return;
        }
        if (e.len == 0 || (e.mask & IN_ISDIR)) return;
        const std::string name(e.name);
        auto& names = folder->second.lastSeen;
        if (e.mask & IN_MOVED_TO) {
            // Moved in from a watched folder, what was seen there comes with it.
            if (const auto moving = m_moving.find(e.cookie); moving != m_moving.end()) {
                names[name] = moving->second;
                m_moving.erase(moving);
            }
        } else if (e.mask & (IN_MOVED_FROM | IN_DELETE)) {
            const auto seen = names.find(name);
            if (seen == names.end()) return;
            if (e.mask & IN_MOVED_FROM) {
                if (m_moving.size() > 256) m_moving.clear();
                m_moving[e.cookie] = seen->second;
            }
            names.erase(seen);
        } else if (e.mask & (IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE)) {
            // This program's own read-only look opens and closes the file
            // and writes nothing: that open is not another's.
            if ((e.mask & IN_OPEN) && !(e.mask & (IN_MODIFY | IN_CLOSE_WRITE))) {
                if (const auto own = m_own.find({e.wd, name}); own != m_own.end()) {
                    if (--own->second == 0) m_own.erase(own);
                    return;
                }
            }
            names[name] = now;
        }
    }

    std::mutex m_mutex;
    int m_fd = -1;
    std::map<FolderKey, int> m_byKey;
    std::map<std::string, FolderKey> m_byPath;  // the path each was watched by
    std::map<int, Folder> m_folders;
    std::map<uint32_t, Steady::time_point> m_moving;  // by the rename's cookie
    std::optional<Steady::time_point> m_lostAt;       // the last time events were lost
    std::map<std::pair<int, std::string>, int> m_own;  // own looks not read yet, by watch and name
};

std::atomic<long long> g_quietMs{-1};

std::string kindOf(const struct statfs& fs) {
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546UL: return "FUSE";
    case NFS_SUPER_MAGIC: return "NFS";
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
        return "SMB";
    case V9FS_MAGIC: return "9P";
    case 0x00C36400UL: return "Ceph";
    case AFS_SUPER_MAGIC:
    case 0x6B414653UL:  // kAFS
        return "AFS";
    default: return {};
    }
}

}  // namespace

void leaseSignalHarmless() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO))
            ::signal(SIGIO, SIG_IGN);
    });
}

bool writerInProc(dev_t device, ino_t inode, bool* complete) {
    if (complete) *complete = true;
    DIR* procs = ::opendir("/proc");
    if (!procs) {
        if (complete) *complete = false;
        return false;
    }
    bool found = false;
    while (const dirent* p = ::readdir(procs)) {
        if (found) break;
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds) {
            // A process of another user (or one that ended meanwhile).
            if (errno != ENOENT && complete) *complete = false;
            continue;
        }
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] < '0' || f->d_name[0] > '9') continue;
            struct stat st {};
            if (::stat((fdDir + "/" + f->d_name).c_str(), &st) != 0 || st.st_dev != device || st.st_ino != inode)
                continue;
            // "flags:\t0100001": the open's flags in octal.
            std::ifstream info(std::string("/proc/") + p->d_name + "/fdinfo/" + f->d_name);
            std::string key;
            std::string flags;
            while (info >> key >> flags)
                if (key == "flags:") break;
            if (key != "flags:") continue;
            const unsigned long mode = std::strtoul(flags.c_str(), nullptr, 8) & O_ACCMODE;
            if (mode == O_WRONLY || mode == O_RDWR) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(procs);
    return found;
}

bool watchFolder(const Cp1255Path& folder) { return watchFolder(toDisk(folder)); }

bool watchFolder(const DiskPath& folder) {
    std::string disk = folder.bytes();
    while (disk.size() > 1 && disk.back() == '/') disk.pop_back();
    if (disk.empty()) return false;
    return FolderWatch::instance().add(disk);
}

std::string sharedFileSystemKind(const Cp1255Path& path) { return sharedFileSystemKind(toDisk(path)); }

std::string sharedFileSystemKind(const DiskPath& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return {};
    return kindOf(fs);
}

std::chrono::milliseconds unknownQuietTime() {
    const long long set = g_quietMs.load();
    if (set >= 0) return std::chrono::milliseconds(set);
    static const std::chrono::milliseconds fromEnvironment = [] {
        const char* text = std::getenv("VARNO_UNKNOWN_QUIET_SECONDS");
        if (!text || !*text) return std::chrono::milliseconds(kUnknownQuietTime);
        char* end = nullptr;
        errno = 0;
        const long long seconds = std::strtoll(text, &end, 10);
        if (errno != 0 || *end != '\0' || seconds < 1 || seconds > 7 * 24 * 3600)
            return std::chrono::milliseconds(kUnknownQuietTime);
        return std::chrono::milliseconds(seconds * 1000);
    }();
    return fromEnvironment;
}

void setUnknownQuietTime(std::chrono::milliseconds quiet) { g_quietMs = std::max<long long>(0, quiet.count()); }

HolderAnswer fileHolder(const Cp1255Path& path) { return fileHolder(toDisk(path)); }

HolderAnswer fileHolder(const DiskPath& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return fileHolder(path, st);
}

HolderAnswer fileHolder(const DiskPath& path, const struct stat& st) { return fileHolder(path, st, nullptr); }

HeldFolder::HeldFolder(const DiskPath& folder) {
    // Held by a path-only descriptor: it keeps the file system in place and
    // needs no right to read the folder.
    m_fd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    struct statfs fs {};
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && ::fstatfs(m_fd, &fs) == 0) {
        m_device = st.st_dev;
        m_kind = kindOf(fs);
        m_known = true;
    }
}

HeldFolder::~HeldFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

const std::string* HeldFolder::kindOn(dev_t device) const {
    return m_known && device == m_device ? &m_kind : nullptr;
}

HolderAnswer fileHolder(const DiskPath& path, const struct stat& st, const HeldFolder* heldFolder) {
    const std::string& disk = path.bytes();
    if (!S_ISREG(st.st_mode)) return {};
    const size_t slash = disk.rfind('/');
    const std::string folderDisk = slash == std::string::npos ? "." : slash == 0 ? "/" : disk.substr(0, slash);
    const std::string name = slash == std::string::npos ? disk : disk.substr(slash + 1);
    FolderWatch& watch = FolderWatch::instance();
    // Our own look is told apart in the watch of the folder's path; a folder
    // put in its place since is not watched there, and sees nothing of it.
    const std::optional<FolderKey> watchedAs = watch.keyOfPath(folderDisk);
    struct stat folderStatus {};
    bool folderKnown = watchedAs || ::stat(folderDisk.c_str(), &folderStatus) == 0;
    FolderKey folder = watchedAs.value_or(FolderKey{folderStatus.st_dev, folderStatus.st_ino});

    // Our own look: a read-only open (which fails at once against another's
    // write lease) and a read lease.
    enum class Look { NoOpen, WriteLease, Leased, Refused, NoLease };
    struct Seen {
        Look look = Look::NoOpen;
        struct stat status {};
        std::string shared;
    };
    auto look = [&] {
        Seen seen;
        seen.status = st;
        const int fd = ::open(disk.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        struct statfs fs {};
        if (fd < 0) {
            seen.look = errno == EWOULDBLOCK ? Look::WriteLease : Look::NoOpen;
            if (::statfs(disk.c_str(), &fs) == 0) seen.shared = kindOf(fs);
            return seen;
        }
        ::fstat(fd, &seen.status);
        // A file on the held folder's own device is on its file system
        // (asked once for the folder); any other is asked of its own.
        if (const std::string* kind = heldFolder ? heldFolder->kindOn(seen.status.st_dev) : nullptr)
            seen.shared = *kind;
        else if (::fstatfs(fd, &fs) == 0)
            seen.shared = kindOf(fs);
        leaseSignalHarmless();
        // The kernel grants a read lease only while no one has the file open
        // for writing. The close below gives it back with the descriptor (a
        // child another thread starts meanwhile holds its copy only until its
        // program starts: the descriptor closes on exec).
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
            seen.look = Look::Leased;
        else
            seen.look = errno == EAGAIN ? Look::Refused : Look::NoLease;
        ::close(fd);
        return seen;
    };
    const Seen seen = folderKnown ? watch.ownLook(folder, name, look) : look();
    if (seen.look == Look::WriteLease) return {Holder::Written, "another process holds a write lease on it"};
    if (seen.look == Look::Refused) return {Holder::Written, "a process holds it open for writing"};

    // A lease on a local file is proof: no one holds it open for writing.
    if (seen.look == Look::Leased && seen.shared.empty()) return {};
    if (watchedAs) {
        // What the watch saw is asked of the folder that stands there now.
        folderKnown = ::stat(folderDisk.c_str(), &folderStatus) == 0;
        folder = FolderKey{folderStatus.st_dev, folderStatus.st_ino};
    }

    // What the folder's watch saw lately can only add "written".
    const auto quiet = unknownQuietTime();
    const auto lastSeen = folderKnown ? watch.lastSeen(folder, name) : std::nullopt;
    const bool seenLately = lastSeen && Steady::now() - *lastSeen < quiet;
    const std::string seenText = "the folder's watch saw it opened or written less than " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(quiet).count()) +
                                 " seconds ago";

    bool complete = false;
    if (writerInProc(seen.status.st_dev, seen.status.st_ino, &complete))
        return {Holder::Written, "a process holds it open for writing"};
    if (!seen.shared.empty()) {
        if (seenLately) return {Holder::Written, seenText};
        return {Holder::Unknown, "it is on a " + seen.shared +
                                     " file system, where a writer may be behind the mount or on another machine"};
    }
    if (complete) return {};
    if (seenLately) return {Holder::Written, seenText};
    if (seen.look == Look::NoOpen) return {Holder::Unknown, "this user cannot open it"};
    return {Holder::Unknown, "it is another user's file: no lease can be taken on it and the open files of "
                             "that user's processes cannot be read"};
}

bool unchangedFor(const Cp1255Path& path, std::chrono::milliseconds quiet) { return unchangedFor(toDisk(path), quiet); }

bool unchangedFor(const DiskPath& path, std::chrono::milliseconds quiet) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return unchangedFor(st, quiet);
}

bool unchangedFor(const struct stat& status, std::chrono::milliseconds quiet) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto ms = [](const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    const long long last = std::max(ms(status.st_mtim), ms(status.st_ctim));
    return ms(now) - last >= quiet.count();
}

bool QuietWatch::quietLongEnough(const Cp1255Path& path) { return quietLongEnough(toDisk(path)); }

bool QuietWatch::quietLongEnough(const DiskPath& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        m_seen.erase(path.bytes());
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    auto same = [&](const Seen& s) {
        return s.size == st.st_size && s.inode == st.st_ino && s.mtime.tv_sec == st.st_mtim.tv_sec &&
               s.mtime.tv_nsec == st.st_mtim.tv_nsec && s.ctime.tv_sec == st.st_ctim.tv_sec &&
               s.ctime.tv_nsec == st.st_ctim.tv_nsec;
    };
    auto found = m_seen.find(path.bytes());
    if (found == m_seen.end() || !same(found->second)) {
        m_seen[path.bytes()] = Seen{st.st_size, st.st_mtim, st.st_ctim, st.st_ino, now};
        return quietTime().count() <= 0;
    }
    return now - found->second.since >= quietTime();
}

}  // namespace varno::platform
