#include "platform/FileOps.h"
#include "platform/FileHolder.h"
#include "platform/PartialFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/Cp1255.h"
#include "platform/Paths.h"

namespace varno::platform {

namespace {
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};
// Copies `in` into the empty `out` from offset `at` on, to its end.
// Reading to the end (`toEnd`), `size` is the size the file had when
// looked at (-1 when not known): a read that comes short at or past it has
// met the end as it stands, and no further read is needed to tell so.
bool copyRun(int in, int out, off_t at, off_t until, bool toEnd, std::string& error, off_t size = -1) {
    char buffer[65536];
    while (toEnd || at < until) {
        const size_t want = toEnd ? sizeof buffer : static_cast<size_t>(std::min<off_t>(until - at, sizeof buffer));
        const ssize_t n = ::pread(in, buffer, want, at);
        if (n == 0) break;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(out, buffer + done, static_cast<std::size_t>(n - done), at + done);
            if (w < 0) {
                error = std::strerror(errno);
                return false;
            }
            done += w;
        }
        at += n;
        if (toEnd && size >= 0 && static_cast<size_t>(n) < want && at >= size) break;
    }
    return true;
}

// The whole of `in` into the empty `out`, its holes (the unwritten runs of a
// sparse file) left holes: the copy reads as the same bytes and takes no
// more room than the source.
bool copySparse(int in, int out, std::string& error) {
    off_t at = 0;
    for (;;) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // no data after `at`: the rest is a hole
            return copyRun(in, out, at, 0, true, error);  // holes cannot be told here
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) return copyRun(in, out, data, 0, true, error);
        if (!copyRun(in, out, data, hole, false, error)) return false;
        at = hole;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || ::ftruncate(out, std::max<off_t>(st.st_size, at)) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// The whole of the dense `in` into the empty `out`, to its end as it
// stands (`size`: its size when looked at). The kernel copies it from file
// to file in one call for a file of any common size; where it cannot (two
// kinds of file system, one that has no such copy) or gives nothing of a
// file that has bytes, the bytes are read and written here.
bool copyWhole(int in, int out, off_t size, std::string& error) {
    if (size <= 0) return copyRun(in, out, 0, 0, true, error, size);
    constexpr size_t kAsked = size_t{1} << 30;
    off_t at = 0;
    for (;;) {
        loff_t inAt = at, outAt = at;
        const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, kAsked, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (at == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                            errno == EBADF || errno == EPERM || errno == ETXTBSY || errno == EIO))
                return copyRun(in, out, 0, 0, true, error, size);
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) {
            // Nothing at all of a file that has bytes: a file system whose
            // sizes are no promise of bytes. Read as any other file.
            if (at == 0) return copyRun(in, out, 0, 0, true, error, size);
            return true;
        }
        at += n;
        // Short of what was asked at or past the size looked at: the end as it stands.
        if (static_cast<size_t>(n) < kAsked && at >= size) return true;
    }
}

// Whether two paths may name one file: not when their last parts are two
// plain names that differ (a plain last part is the last part of the
// absolute path).
bool maybeSameFile(std::string_view a, std::string_view b) {
    auto last = [](std::string_view p) {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        const size_t slash = p.rfind('/');
        return slash == std::string_view::npos ? p : p.substr(slash + 1);
    };
    auto plain = [](std::string_view part) { return !part.empty() && part != "." && part != ".." && part != "/"; };
    const std::string_view la = last(a), lb = last(b);
    return !(plain(la) && plain(lb) && la != lb);
}

}  // namespace

namespace {

// The source's mode within what the umask lets a new file have (it was
// made 0644 under it; execute goes where read went). A source of at least
// 0644 without execute has just that mode: nothing to change.
void takeMode(int out, const struct stat& st) {
    if ((st.st_mode & 0755) == 0644) return;
    struct stat made {};
    if (::fstat(out, &made) == 0) {
        const mode_t allowed = (made.st_mode & 0777) | ((made.st_mode & 0444) >> 2);
        const mode_t mode = st.st_mode & 0777 & allowed;
        if (mode != (made.st_mode & 0777)) ::fchmod(out, mode);
    }
}

// The bytes, holes and time of `in` (looked at as `st`) into the empty `out`.
bool copyInto(int in, int out, const struct stat& st, std::string& error) {
    // A file with no holes (as many blocks as bytes) is read straight to its
    // end; only a sparse one is walked from data to data.
    const bool dense = static_cast<std::uint64_t>(st.st_blocks) * 512 >= static_cast<std::uint64_t>(st.st_size);
    if (!(dense ? copyWhole(in, out, st.st_size, error) : copySparse(in, out, error))) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    return true;
}

// Gives the file without a name open as `fd` the name `path` (never over
// another). The kernel names it from its descriptor where it lets this
// user do so; elsewhere through /proc.
bool linkUnnamed(int fd, const std::string& path) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The copy made as a file without a name in the target's folder, given its
// name only once it is whole: no half copy is ever seen under the name, a
// killed program leaves nothing behind, and no rename follows. Where the
// file system makes no such file, or a file stands under the name already
// (a name is only ever given, never taken over), this way makes nothing and
// false comes back with `error` empty: the caller copies the other way.
// With `error` set the copy failed.
bool copyUnnamed(int in, const struct stat& st, const DiskPath& target, bool syncNow, std::string& error) {
    const std::string& path = target.bytes();
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    Fd out{::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644)};
    if (out.fd < 0) return false;
    takeMode(out.fd, st);
    if (!copyInto(in, out.fd, st, error)) return false;
    if (syncNow && ::fsync(out.fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!linkUnnamed(out.fd, path)) {
        // A name taken, no /proc, or a file system that names no such file:
        // the other way says what is wrong, if anything.
        return false;
    }
    if (::close(out.fd) != 0) {
        out.fd = -1;
        error = std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    out.fd = -1;
    return true;
}

}  // namespace

bool copyFile(const Cp1255Path& from, const Cp1255Path& to, std::string& error, bool syncNow, bool followLink) {
    if (maybeSameFile(from.text(), to.text()) && absolutePath(from.text()) == absolutePath(to.text())) {
        error = "The source and the target are the same file";
        return false;
    }
    const DiskPath fromDisk = toDisk(from);
    Fd in{::open(fromDisk.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW | O_NONBLOCK))};
    struct stat st {};
    if (in.fd < 0 && !followLink && errno == ELOOP) {
        error = "The file is a link, and a link is not followed";
        return false;
    }
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return copyOpenFile(in.fd, st, from, to, error, syncNow);
}

int openCopySource(const Cp1255Path& from, bool followLink) {
    return ::open(toDisk(from).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
}

bool copyOpenFile(int fromFd, const struct stat& st, const Cp1255Path& from, const Cp1255Path& to, std::string& error,
                  bool syncNow) {
    if (maybeSameFile(from.text(), to.text()) && absolutePath(from.text()) == absolutePath(to.text())) {
        error = "The source and the target are the same file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "Not a file";
        return false;
    }
    const DiskPath toDiskPath = toDisk(to);
    error.clear();
    if (copyUnnamed(fromFd, st, extractFileDir(to.text()).empty() ? toDisk(Cp1255Path::fromText(joinPath(".", to.text()))) : toDiskPath,
                    syncNow, error))
        return true;
    if (!error.empty()) return false;
    // A partial file beside the target, renamed over it once whole: no mask
    // takes it, and a killed program's is swept at its next start.
    std::string temp;
    Fd out{createPartialFile(extractFileDir(to.text()).empty() ? toDisk(Cp1255Path::fromText(joinPath(".", to.text()))).bytes() : toDiskPath.bytes(), temp)};
    if (out.fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct Forget {
        std::string path;
        bool renamed = false;
        ~Forget() {
            if (!renamed) ::unlink(path.c_str());
            forgetPartialFile(path);
        }
    } forget{temp};
    takeMode(out.fd, st);
    if (!copyInto(fromFd, out.fd, st, error)) return false;
    if ((syncNow && ::fsync(out.fd) != 0) || ::close(out.fd) != 0) {
        out.fd = -1;
        error = std::strerror(errno);
        return false;
    }
    out.fd = -1;
    if (::rename(temp.c_str(), toDiskPath.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    forget.renamed = true;
    return true;
}

AheadCopy& AheadCopy::operator=(AheadCopy&& other) noexcept {
    if (this != &other) {
        if (source >= 0) ::close(source);
        if (copy >= 0) ::close(copy);
        source = std::exchange(other.source, -1);
        looked = std::exchange(other.looked, false);
        status = other.status;
        copy = std::exchange(other.copy, -1);
        room = std::exchange(other.room, 0);
    }
    return *this;
}

AheadCopy::~AheadCopy() {
    if (source >= 0) ::close(source);
    if (copy >= 0) ::close(copy);
}

// The run and the workers meet without a lock on their common way: a
// worker takes up the next source and marks its copy made; the run takes
// the copies in turn. The lock is only for the one who must wait (a worker
// at the window's end, the run before a copy not yet made), and the other
// wakes it only when it says it waits.
struct CopiesAhead::State {
    std::mutex mutex;
    std::condition_variable changed;
    int folder = -1;
    std::atomic<std::size_t> next{0};     // the next source a worker takes up (changed under the lock)
    std::atomic<std::size_t> taken{0};    // sources before it were taken or passed by the run
    std::atomic<std::uint64_t> roomAhead{0};
    std::atomic<int> workersWaiting{0};
    std::atomic<bool> runWaiting{false};
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> done{0};
    std::vector<AheadCopy> made;
    std::unique_ptr<std::atomic<bool>[]> ready;
    std::size_t filesAhead = 0;
    std::vector<std::thread> workers;

    void wake() {
        { std::lock_guard lock(mutex); }
        changed.notify_all();
    }
    // Workers stopped at the window's end go on once half of it is free:
    // they are woken once for many copies, not once for each.
    void wakeWorkers(bool now) {
        if (workersWaiting && (now || (next - std::min(next.load(), taken.load()) <= filesAhead / 2 &&
                                       roomAhead <= kBytesAhead / 2)))
            wake();
    }
};

CopiesAhead::CopiesAhead(const DiskPath& folder, std::vector<AheadSource> sources)
    : m_sources(std::move(sources)), m_state(std::make_unique<State>()) {
    State& st = *m_state;
    st.made.resize(m_sources.size());
    st.ready = std::make_unique<std::atomic<bool>[]>(m_sources.size());
    st.folder = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (st.folder < 0 || m_sources.empty()) return;
    // One descriptor a file ahead, within what the program may open: its
    // limit is raised for the window (up to the hard limit) and set back
    // when the run is done; a quarter of it stays the program's own.
    std::size_t filesAhead = std::min(kFilesAhead, m_sources.size());
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        const rlim_t wanted = static_cast<rlim_t>(filesAhead) * 4 / 3 + 256;
        if (limit.rlim_cur < wanted && limit.rlim_cur != RLIM_INFINITY) {
            struct rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
                m_openLimit = limit.rlim_cur;
                limit = raised;
            }
        }
        if (limit.rlim_cur != RLIM_INFINITY)
            filesAhead = std::min<std::size_t>(filesAhead, limit.rlim_cur > 256 ? (limit.rlim_cur - 256) * 3 / 4 : 16);
    }
    st.filesAhead = std::max<std::size_t>(filesAhead, 1);
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned workers = std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 3u);
    try {
        for (unsigned i = 0; i < workers; ++i) st.workers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // The workers started are enough; with none the run copies itself.
    }
}

CopiesAhead::~CopiesAhead() {
    State& st = *m_state;
    st.stop = true;
    st.wake();
    for (std::thread& t : st.workers) t.join();
    if (st.folder >= 0) ::close(st.folder);
    st.made.clear();
    if (m_openLimit != 0) {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = m_openLimit;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
}

void CopiesAhead::work() {
    State& st = *m_state;
    const std::size_t count = m_sources.size();
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(st.mutex);
            // Those the run has passed already are not made.
            auto pick = [&] {
                st.next = std::max(st.next.load(), st.taken.load());
                return st.stop || st.next >= count ||
                       (st.next - st.taken < st.filesAhead && st.roomAhead < kBytesAhead);
            };
            if (!pick()) {
                ++st.workersWaiting;
                st.changed.wait(lock, pick);
                --st.workersWaiting;
            }
            if (st.stop || st.next >= count) return;
            index = st.next++;
        }
        AheadCopy c;
        const AheadSource& from = m_sources[index];
        c.source = ::open(from.from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (from.followLink ? 0 : O_NOFOLLOW));
        c.looked = c.source >= 0 && ::fstat(c.source, &c.status) == 0;
        if (c.looked && S_ISREG(c.status.st_mode) && c.status.st_size <= kLargestAhead) {
            const std::uint64_t data = std::min<std::uint64_t>(static_cast<std::uint64_t>(c.status.st_blocks) * 512,
                                                               static_cast<std::uint64_t>(c.status.st_size));
            const std::uint64_t room = (data + 4095) / 4096 * 4096;
            st.roomAhead += room;
            Fd out{::openat(st.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644)};
            std::string error;
            if (out.fd >= 0) {
                takeMode(out.fd, c.status);
                if (copyInto(c.source, out.fd, c.status, error)) std::swap(c.copy, out.fd);
            }
            if (c.copy >= 0) {
                c.room = room;
                // The copy holds the bytes now: one descriptor a file ahead.
                ::close(std::exchange(c.source, -1));
            } else {
                st.roomAhead -= room;
            }
        }
        const std::size_t done = ++st.done;
        const bool sync = (done == count || done % kSyncEvery == 0) && !st.stop;
        // The copies go on their way to the disk while the run still names
        // them: the run's own sync before its request has that much less to
        // wait for. Asked through a copy (a folder held by its path alone
        // syncs nothing).
        const int syncVia = !sync ? -1
                            : c.copy >= 0 ? ::dup(c.copy)
                                          : ::openat(st.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (index < st.taken) {
            // Passed by the run meanwhile: it goes.
            st.roomAhead -= c.room;
        } else {
            st.made[index] = std::move(c);
            st.ready[index].store(true);
            if (st.runWaiting) st.wake();
        }
        if (syncVia >= 0) {
            ::syncfs(syncVia);
            ::close(syncVia);
        }
    }
}

AheadCopy CopiesAhead::take(std::size_t index) {
    State& st = *m_state;
    if (index >= m_sources.size() || index < st.taken || st.workers.empty()) return {};
    // Those before it are passed: those made go (a worker still making one
    // lets it go itself, or it goes with the rest at the end).
    std::vector<AheadCopy> passed;
    for (std::size_t i = st.taken; i < index; ++i)
        if (st.ready[i].exchange(false)) {
            st.roomAhead -= st.made[i].room;
            passed.push_back(std::move(st.made[i]));
        }
    if (index > st.taken) st.taken = index;
    if (!st.ready[index]) {
        st.wakeWorkers(true);
        std::unique_lock lock(st.mutex);
        st.runWaiting = true;
        st.changed.wait(lock, [&] { return st.ready[index].load() || st.stop; });
        st.runWaiting = false;
    }
    AheadCopy result;
    if (st.ready[index].exchange(false)) {
        result = std::move(st.made[index]);
        st.roomAhead -= result.room;
    }
    st.taken = index + 1;
    st.wakeWorkers(false);
    return result;
}

std::uint64_t CopiesAhead::roomAhead() const { return m_state->roomAhead; }

bool nameCopyAhead(AheadCopy& made, const Cp1255Path& from, const Cp1255Path& to, std::string& error) {
    if (maybeSameFile(from.text(), to.text()) && absolutePath(from.text()) == absolutePath(to.text())) {
        error = "The source and the target are the same file";
        return false;
    }
    error.clear();
    if (made.copy >= 0) {
        const DiskPath target =
            extractFileDir(to.text()).empty() ? toDisk(Cp1255Path::fromText(joinPath(".", to.text()))) : toDisk(to);
        if (linkUnnamed(made.copy, target.bytes())) {
            const int fd = std::exchange(made.copy, -1);
            if (::close(fd) != 0) {
                error = std::strerror(errno);
                ::unlink(target.c_str());
                return false;
            }
            return true;
        }
    }
    const int bytes = made.copy >= 0 ? made.copy : made.source;
    if (bytes < 0 || !made.looked) {
        error = std::strerror(EBADF);
        return false;
    }
    return copyOpenFile(bytes, made.status, from, to, error, false);
}

std::optional<std::uint64_t> freeRoom(const std::string& folder) {
    struct statvfs vfs {};
    if (::statvfs(diskPath(Cp1255Path::fromText(folder.empty() ? std::string(".") : folder)).c_str(), &vfs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

bool syncFileSystem(const std::string& folder, std::string& error) {
    Fd dir{::open(diskPath(Cp1255Path::fromText(folder.empty() ? std::string(".") : folder)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0 || ::syncfs(dir.fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<FolderEntry> listFolder(const Cp1255Path& folder) {
    std::vector<FolderEntry> entries;
    const QDir dir(toDisk(folder.empty() ? Cp1255Path(".") : folder).qt());
    if (!dir.exists()) return entries;
    const QFileInfoList infos =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : infos) {
        std::string name = toCp1255(info.fileName());
        // A file still being written beside its target is nobody's to take.
        if (!info.isDir() && isPartialFileName(name)) continue;
        entries.push_back({std::move(name), info.isDir()});
    }
    return entries;
}

namespace {

// A rename that never replaces a file standing under the new name (disk paths).
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: look first.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool sameBytes(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

constexpr int kLeaseHeld = -2;

// Opens the file past another's lease: the open breaks the lease and waits
// for its holder to let go, up to `bound`. The open itself goes on in a
// thread of its own (the kernel lets it wait for the lease's whole break
// time); when the bound passes first it is abandoned (closed once it
// returns) and kLeaseHeld is given.
int openPastLease(const std::string& disk, std::chrono::milliseconds bound) {
    struct Waiting {
        std::mutex mutex;
        std::condition_variable done;
        bool opened = false;
        bool abandoned = false;
        int fd = -1;
        int error = 0;
    };
    auto waiting = std::make_shared<Waiting>();
    try {
        std::thread([waiting, disk] {
            const int fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            const int error = errno;
            std::lock_guard lock(waiting->mutex);
            if (waiting->abandoned) {
                if (fd >= 0) ::close(fd);
                return;
            }
            waiting->fd = fd;
            waiting->error = error;
            waiting->opened = true;
            waiting->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return kLeaseHeld;
    }
    std::unique_lock lock(waiting->mutex);
    if (!waiting->done.wait_for(lock, bound, [&] { return waiting->opened; })) {
        waiting->abandoned = true;
        return kLeaseHeld;
    }
    errno = waiting->error;
    return waiting->fd;
}

}  // namespace

GuardedRename renameUnlessWritten(const Cp1255Path& from, const Cp1255Path& to,
                                  const std::function<bool(const struct stat&)>& unchanged, std::string* error) {
    const std::string fromBytes = toDisk(from).bytes();
    const std::string toBytes = toDisk(to).bytes();
    auto failed = [&](const std::string& why) {
        if (error) *error = why;
        return GuardedRename::Failed;
    };
    // Asked as the desktop asks it (before this program's own open below,
    // which a folder's watch would see): a lease proves the file free on a
    // local file system, elsewhere only a complete /proc does, and a file
    // whose holder cannot be told goes only once it has been unchanged for
    // the longer quiet time.
    HolderAnswer holder = fileHolder(from);
    Fd fd{::open(fromBytes.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    struct stat st {};
    if (fd.fd < 0 && errno == EWOULDBLOCK && ::stat(fromBytes.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Another holds a lease on it (a file server caching a client's
        // writes): the open breaks it; a holder that does not let go within
        // a few seconds keeps the file a writer's.
        fd.fd = openPastLease(fromBytes, kLeaseLetGoWait);
        if (fd.fd == kLeaseHeld) {
            fd.fd = -1;
            if (error)
                *error = "Another process holds a lease on the file and did not let go within " +
                         std::to_string(kLeaseLetGoWait.count() / 1000) + " s";
            return GuardedRename::Written;
        }
    }
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) return failed(std::strerror(errno));
    // A lease holder lets go when an open breaks its lease (the holder's
    // own look above breaks it too): what was found while it held it is
    // asked again now; only proof can make it free.
    if (holder.holder == Holder::Written) holder = fileHolder(from);
    if (!S_ISREG(st.st_mode)) return failed("Not a file");

    // From here until the rename is done no one may open the file for
    // writing unseen: the lease makes such an open wait and marks it broken.
    leaseSignalHarmless();
    struct Lease {
        int fd;
        bool held = false;
        void release() {
            if (held) ::fcntl(fd, F_SETLEASE, F_UNLCK);
            held = false;
        }
        ~Lease() { release(); }
    } lease{fd.fd};
    lease.held = ::fcntl(fd.fd, F_SETLEASE, F_RDLCK) == 0;
    const bool leased = lease.held;
    if (!leased && errno == EAGAIN) {
        if (error) *error = "A process holds the file open for writing";
        return GuardedRename::Written;
    }
    if (holder.holder == Holder::Written) {
        if (error) *error = "The file is being written: " + holder.why;
        return GuardedRename::Written;
    }
    if (::fstat(fd.fd, &st) != 0) return failed(std::strerror(errno));
    if (holder.holder == Holder::Unknown && !unchangedFor(st, unknownQuietTime())) {
        if (error)
            *error = "Whether a program still writes the file cannot be told (" + holder.why +
                     ") and it changed less than " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(unknownQuietTime()).count()) +
                     " seconds ago";
        return GuardedRename::Unknown;
    }

    if (::fstat(fd.fd, &st) != 0) return failed(std::strerror(errno));
    if (!unchanged(st)) return GuardedRename::Changed;
    if (!renameNoReplace(fromBytes, toBytes)) return failed(std::strerror(errno));

    // The writer keeps its file under the name it wrote to. Put back while
    // the lease still holds, a writer waiting on it opens the file under its
    // own name again.
    auto putBack = [&] {
        if (!renameNoReplace(toBytes, fromBytes) && error)
            *error = "The name could not be given back: " + std::string(std::strerror(errno));
        lease.release();
        return GuardedRename::Written;
    };
    if (leased) {
        // Broken: a writer's open came after the check and waits on the lease.
        if (::fcntl(fd.fd, F_GETLEASE) != F_RDLCK) return putBack();
        lease.release();
        // One whose open got past the lease just as it was given back holds
        // the file now: no new lease can be had.
        const bool writer = ::fcntl(fd.fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
        if (!writer) ::fcntl(fd.fd, F_SETLEASE, F_UNLCK);
        if (writer) return putBack();
    } else if (writerInProc(st.st_dev, st.st_ino)) {
        return putBack();
    }
    // Written into and closed again before we looked.
    struct stat after {};
    if (::fstat(fd.fd, &after) != 0 || !sameBytes(st, after)) return putBack();
    return GuardedRename::Renamed;
}

}  // namespace varno::platform
