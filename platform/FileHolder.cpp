#include "platform/FileHolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/Cp1255.h"
#include "platform/Paths.h"

namespace varno::platform {

namespace {

// What the watch of a folder knows of one name in it.
struct Track {
    int opens = 0;            // opens seen and not yet closed
    bool written = false;     // written to since its last close
    bool sinceBirth = false;  // created (or moved in from a watched folder's own history) under the watch
};

struct Folder {
    std::string disk;
    std::map<std::string, Track> names;
};

// The program's one inotify descriptor and what it has seen. Its events are
// read whenever a holder is asked, so nothing runs in between.
class FolderWatch {
public:
    static FolderWatch& instance() {
        static FolderWatch* watch = new FolderWatch;  // kept to the end: the watch lives with the program
        return *watch;
    }

    bool add(const std::string& disk) {
        std::lock_guard lock(m_mutex);
        if (m_byPath.count(disk)) return true;
        if (m_fd < 0) m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0) return false;
        drainLocked();
        const int wd = ::inotify_add_watch(m_fd, disk.c_str(),
                                           IN_CREATE | IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE |
                                               IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR);
        if (wd < 0) return false;
        m_byPath[disk] = wd;
        m_folders.try_emplace(wd).first->second.disk = disk;
        return true;
    }

    enum class Seen {
        NotWatched,  // the folder has no watch
        Written,     // written to and not closed since
        Open,        // opened and not closed; whether for writing the system did not say
        Closed,      // seen from its birth, no open left
        Before,      // there before the watch began (or its history lost): opens may be unseen
    };

    Seen seen(const std::string& folderDisk, const std::string& name) {
        std::lock_guard lock(m_mutex);
        drainLocked();
        const auto wd = m_byPath.find(folderDisk);
        if (wd == m_byPath.end()) return Seen::NotWatched;
        const auto folder = m_folders.find(wd->second);
        if (folder == m_folders.end()) return Seen::NotWatched;
        const auto track = folder->second.names.find(name);
        if (track == folder->second.names.end()) return Seen::Before;
        if (track->second.opens > 0) return track->second.written ? Seen::Written : Seen::Open;
        return track->second.sinceBirth ? Seen::Closed : Seen::Before;
    }

private:
    void drainLocked() {
        if (m_fd < 0) return;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            for (const char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + e->len;
                handle(*e);
            }
        }
    }

    void handle(const inotify_event& e) {
        if (e.mask & IN_Q_OVERFLOW) {
            // Events were lost: nothing known of any file holds any more.
            for (auto& [wd, folder] : m_folders) folder.names.clear();
            m_moving.clear();
            return;
        }
        const auto folder = m_folders.find(e.wd);
        if (folder == m_folders.end()) return;
        if (e.mask & IN_IGNORED) {
            m_byPath.erase(folder->second.disk);
            m_folders.erase(folder);
            return;
        }
        if (e.len == 0 || (e.mask & IN_ISDIR)) return;
        const std::string name(e.name);
        auto& names = folder->second.names;
        if (e.mask & IN_CREATE) {
            names[name] = Track{0, false, true};
        } else if (e.mask & IN_MOVED_TO) {
            // Moved from a watched folder, its history comes with it; from
            // anywhere else, its opens there were not seen.
            const auto moving = m_moving.find(e.cookie);
            if (moving != m_moving.end()) {
                names[name] = moving->second;
                m_moving.erase(moving);
            } else {
                names.erase(name);
            }
        } else if (e.mask & (IN_MOVED_FROM | IN_DELETE)) {
            const auto track = names.find(name);
            if ((e.mask & IN_MOVED_FROM) && track != names.end()) {
                if (m_moving.size() > 256) m_moving.clear();
                m_moving[e.cookie] = track->second;
            }
            if (track != names.end()) names.erase(track);
        } else {
            auto track = names.find(name);
            if (track == names.end()) {
                if (!(e.mask & (IN_OPEN | IN_MODIFY))) return;
                track = names.emplace(name, Track{}).first;
            }
            Track& t = track->second;
            if (e.mask & IN_OPEN) ++t.opens;
            if (e.mask & IN_MODIFY) {
                // With no open seen, a descriptor opened before the watch
                // began, or a change without one (a truncate, a new time):
                // the watch can no longer vouch for the file.
                if (t.opens > 0) t.written = true;
                else t.sinceBirth = false;
            }
            if (e.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                t.opens = std::max(0, t.opens - 1);
                if (t.opens == 0) t.written = false;
            }
        }
    }

    std::mutex m_mutex;
    int m_fd = -1;
    std::map<std::string, int> m_byPath;
    std::map<int, Folder> m_folders;
    std::map<uint32_t, Track> m_moving;  // by the rename's cookie
};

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

bool watchFolder(const Cp1255Path& folder) {
    std::string disk = toDisk(folder).bytes();
    while (disk.size() > 1 && disk.back() == '/') disk.pop_back();
    if (disk.empty()) return false;
    return FolderWatch::instance().add(disk);
}

std::string sharedFileSystemKind(const Cp1255Path& path) {
    struct statfs fs {};
    if (::statfs(toDisk(path).c_str(), &fs) != 0) return {};
    return kindOf(fs);
}

HolderAnswer fileHolder(const Cp1255Path& path) {
    const std::string disk = toDisk(path).bytes();
    struct stat st {};
    if (::lstat(disk.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const size_t slash = disk.rfind('/');
    const std::string folderDisk = slash == std::string::npos ? "." : slash == 0 ? "/" : disk.substr(0, slash);
    const std::string name = slash == std::string::npos ? disk : disk.substr(slash + 1);

    // Asked before our own open below, which the watch sees too.
    const FolderWatch::Seen seen = FolderWatch::instance().seen(folderDisk, name);
    if (seen == FolderWatch::Seen::Written)
        return {Holder::Written, "the folder's watch saw it opened and written, and not closed since"};

    const int fd = ::open(disk.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{fd};
    if (fd < 0 && errno == EWOULDBLOCK) return {Holder::Written, "another process holds a write lease on it"};
    if (fd >= 0) ::fstat(fd, &st);
    struct statfs fs {};
    const std::string shared = (fd >= 0 ? ::fstatfs(fd, &fs) : ::statfs(disk.c_str(), &fs)) == 0 ? kindOf(fs) : "";

    bool leased = false;
    if (fd >= 0) {
        leaseSignalHarmless();
        // The kernel grants a read lease only while no one has the file open for writing.
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
            leased = true;
        } else if (errno == EAGAIN) {
            return {Holder::Written, "a process holds it open for writing"};
        }
    }
    // On a local file system the lease, or the watch that saw the file's
    // whole life, is the answer.
    if (shared.empty() && (leased || seen == FolderWatch::Seen::Closed)) return {};
    bool complete = false;
    if (writerInProc(st.st_dev, st.st_ino, &complete))
        return {Holder::Written, "a process holds it open for writing"};
    if (!shared.empty())
        return {Holder::Unknown, "it is on a " + shared +
                                     " file system, where a writer may be behind the mount or on another machine"};
    if (complete) return {};
    if (fd < 0) return {Holder::Unknown, "this user cannot open it"};
    switch (seen) {
    case FolderWatch::Seen::Open:
        return {Holder::Unknown, "a process of another user holds it open, and whether for writing cannot be told"};
    case FolderWatch::Seen::NotWatched:
        return {Holder::Unknown, "it is another user's file and its folder is not watched"};
    default:
        return {Holder::Unknown, "it is another user's file and was there before the folder's watch began"};
    }
}

bool unchangedFor(const Cp1255Path& path, std::chrono::seconds quiet) {
    struct stat st {};
    if (::lstat(toDisk(path).c_str(), &st) != 0) return false;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const time_t last = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
    return now.tv_sec - last >= quiet.count();
}

bool QuietWatch::quietLongEnough(const Cp1255Path& path) {
    struct stat st {};
    if (::lstat(toDisk(path).c_str(), &st) != 0) {
        m_seen.erase(path.text());
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    auto same = [&](const Seen& s) {
        return s.size == st.st_size && s.inode == st.st_ino && s.mtime.tv_sec == st.st_mtim.tv_sec &&
               s.mtime.tv_nsec == st.st_mtim.tv_nsec && s.ctime.tv_sec == st.st_ctim.tv_sec &&
               s.ctime.tv_nsec == st.st_ctim.tv_nsec;
    };
    auto found = m_seen.find(path.text());
    if (found == m_seen.end() || !same(found->second)) {
        m_seen[path.text()] = Seen{st.st_size, st.st_mtim, st.st_ctim, st.st_ino, now};
        return m_quiet.count() <= 0;
    }
    return now - found->second.since >= m_quiet;
}

}  // namespace varno::platform
