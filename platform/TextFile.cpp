#include "platform/TextFile.h"
#include "platform/PathTrust.h"
#include "platform/PrivateModes.h"

#include "platform/Cp1255.h"
#include "platform/FolderNames.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::platform {
namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string tempSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s = ".tmp";
    for (int i = 0; i < 8; ++i)
        s += digits[rng() % 36];
    return s;
}

} // namespace

std::optional<std::string> readFile(const std::string& path) {
    const int fd = ::open(diskPath(Cp1255Path::fromText(path)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    if (S_ISREG(st.st_mode))
        content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

bool AtomicFileWriter::open(const std::string& path, bool ownerOnly) {
    discard();
    if (path.empty())
        return false;
    const std::string target = diskPath(Cp1255Path::fromText(path)).bytes();
    struct stat old;
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode))
        return false;

    // A dot name keeps the half-written file out of directory scans that look for "*.DAT".
    // Only "/" separates on disk. The temporary name is kept short enough
    // that any name the target may have leaves room for it.
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = "." + target.substr(slash == std::string::npos ? 0 : slash + 1, 200);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir + base + tempSuffix();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : kWidestFileMode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    m_fd = fd;
    m_target = target;
    m_dir = dir;
    m_temp = temp;
    m_ok = true;
    if (ownerOnly)
        m_ok = ::fchmod(fd, 0600) == 0;
    else if (replacing)
        m_ok = ::fchmod(fd, old.st_mode & kWidestFileMode) == 0;
    return true;
}

bool AtomicFileWriter::write(std::string_view bytes) {
    m_ok = m_ok && m_fd >= 0 && writeAll(m_fd, bytes);
    return m_ok;
}

bool AtomicFileWriter::commit() {
    if (m_fd < 0)
        return false;
    bool ok = m_ok && ::fsync(m_fd) == 0;
    ok = (::close(m_fd) == 0) && ok;
    m_fd = -1;
    ok = ok && ::rename(m_temp.c_str(), m_target.c_str()) == 0;
    if (!ok) {
        ::unlink(m_temp.c_str());
        return false;
    }
    // Make the rename itself durable; the file is already in place if this fails.
    const int dirFd = ::open(m_dir.empty() ? "." : m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void AtomicFileWriter::discard() {
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_temp.c_str());
}

bool writeFileAtomic(const std::string& path, std::string_view bytes, bool ownerOnly) {
    AtomicFileWriter file;
    return file.open(path, ownerOnly) && file.write(bytes) && file.commit();
}

bool appendToFile(const std::string& path, std::string_view bytes) {
    if (path.empty())
        return false;
    // Never through a link: one standing at a log's name is replaced.
    const int fd = openForAppend(diskPath(Cp1255Path::fromText(path)).bytes(), 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes);
    ok = (::close(fd) == 0) && ok;
    return ok;
}

bool appendLine(const std::string& path, std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    return appendToFile(path, bytes);
}

bool HeldAppend::nameLeadsHere(const std::string& disk, struct stat& named) const {
    return disk == m_disk && ::lstat(disk.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           static_cast<unsigned long long>(named.st_dev) == m_device &&
           static_cast<unsigned long long>(named.st_ino) == m_inode;
}

long long HeldAppend::look(const std::string& path) {
    m_looked = false;
    if (path.empty())
        return -1;
    const std::string disk = diskPath(Cp1255Path::fromText(path)).bytes();
    struct stat named {};
    if (m_fd >= 0) {
        if (nameLeadsHere(disk, named)) {
            m_looked = true;
            return static_cast<long long>(named.st_size);
        }
        close();
    }
    // Nothing held: the name as it stands (a link is not followed).
    if (::lstat(disk.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return -1;
    return static_cast<long long>(named.st_size);
}

bool HeldAppend::append(const std::string& path, std::string_view bytes) {
    const bool looked = m_looked;
    m_looked = false;
    if (path.empty())
        return false;
    if (m_lookOnce && m_fd >= 0 && path == m_text) {
        return writeHeld(bytes);
    }
    const std::string disk = diskPath(Cp1255Path::fromText(path)).bytes();
    if (m_fd >= 0 && !(looked && disk == m_disk)) {
        struct stat named {};
        if (!nameLeadsHere(disk, named))
            close();
    }
    if (m_fd < 0) {
        // Never through a link: one standing at a log's name is replaced.
        m_fd = openForAppend(disk, 0666);
        struct stat opened {};
        if (m_fd < 0 || ::fstat(m_fd, &opened) != 0) {
            const int err = errno;
            close();
            errno = err;
            return false;
        }
        m_disk = disk;
        m_text = path;
        m_device = static_cast<unsigned long long>(opened.st_dev);
        m_inode = static_cast<unsigned long long>(opened.st_ino);
    }
    return writeHeld(bytes);
}

// A write that fails lets the file go (the next line opens it again); errno
// stays the write's.
bool HeldAppend::writeHeld(std::string_view bytes) {
    if (writeAll(m_fd, bytes))
        return true;
    const int err = errno;
    close();
    errno = err;
    return false;
}

bool HeldAppend::appendLine(const std::string& path, std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    return append(path, bytes);
}

bool HeldAppend::close() {
    m_looked = false;
    if (m_fd < 0)
        return true;
    const bool ok = ::close(m_fd) == 0;
    m_fd = -1;
    m_disk.clear();
    m_text.clear();
    return ok;
}

void LineAppender::setPath(std::string path) {
    close();
    m_path = std::move(path);
    m_failed = false;
}

void LineAppender::close() {
    stopWriter();
    writePending();
    std::lock_guard file(m_fileLock);
    closeFile();
}

void LineAppender::discard() {
    stopWriter();
    {
        std::lock_guard queue(m_queueLock);
        m_pending.clear();
    }
    std::lock_guard file(m_fileLock);
    closeFile();
}

void LineAppender::closeFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_watchFd >= 0)
        ::close(m_watchFd);
    m_watchFd = -1;
}

void LineAppender::stopWriter() {
    if (!m_writer.joinable())
        return;
    {
        std::lock_guard queue(m_queueLock);
        m_stop = true;
    }
    m_wake.notify_one();
    m_writer.join();
    m_stop = false;
}

void LineAppender::watch() {
    // On a share or a FUSE mount the kernel may not hear of a removal: the
    // name is looked at for every write there.
    if (!changesAreTold(m_fd))
        return;
    m_watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watchFd < 0)
        return;
    // Through the descriptor, so that the watch is on the file that is open
    // even if the name has moved on meanwhile.
    const std::string open = "/proc/self/fd/" + std::to_string(m_fd);
    // A move between the opening and the watch would not be told.
    if (::inotify_add_watch(m_watchFd, open.c_str(), IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF) < 0 || !nameLeadsHere()) {
        ::close(m_watchFd);
        m_watchFd = -1;
    }
}

bool LineAppender::stillOurs() {
    if (m_watchFd >= 0) {
        // Nothing happened to the file since it was opened or last looked at.
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(m_watchFd, events, sizeof events);
        if (got < 0 && errno == EAGAIN)
            return true;
    }
    return nameLeadsHere();
}

bool LineAppender::nameLeadsHere() const {
    struct stat info {};
    return ::stat(diskPath(Cp1255Path::fromText(m_path)).c_str(), &info) == 0 && static_cast<unsigned long long>(info.st_dev) == m_device &&
           static_cast<unsigned long long>(info.st_ino) == m_inode;
}

bool LineAppender::appendLine(std::string_view line) {
    if (m_path.empty() || m_failed)
        return false;
    bool wasEmpty = false;
    bool idle = false;
    bool full = false;
    {
        std::lock_guard queue(m_queueLock);
        wasEmpty = m_pending.empty();
        idle = m_writerIdle;
        m_pending.append(line);
        m_pending += "\r\n";
        full = m_pending.size() >= kFullBytes;
    }
    if (!m_writer.joinable()) {
        // The first line opens the file here and now.
        if (!writePending())
            return false;
        m_writer = std::thread([this] { writeInTime(); });
        return true;
    }
    // The writer is woken only when it sleeps without a line to wait for,
    // or when a full run cannot wait.
    if ((wasEmpty && idle) || full)
        m_wake.notify_one();
    return !m_failed;
}

bool LineAppender::flush() {
    return writePending();
}

void LineAppender::writeInTime() {
    std::unique_lock queue(m_queueLock);
    while (!m_stop) {
        m_writerIdle = true;
        m_wake.wait(queue, [this] { return m_stop || !m_pending.empty(); });
        m_writerIdle = false;
        // Lines are given in runs: the first of a run waits for the others
        // a little, never longer.
        m_wake.wait_for(queue, std::chrono::milliseconds(kFlushMs),
                        [this] { return m_stop || m_pending.size() >= kFullBytes; });
        queue.unlock();
        writePending();
        queue.lock();
    }
}

bool LineAppender::writePending() {
    std::lock_guard file(m_fileLock);
    {
        std::lock_guard queue(m_queueLock);
        m_batch.swap(m_pending);
    }
    if (m_batch.empty())
        return !m_failed;
    bool ok = !m_failed && !m_path.empty();
    if (ok && m_fd >= 0 && !stillOurs())
        closeFile();
    if (ok && m_fd < 0) {
        m_fd = openForAppend(diskPath(Cp1255Path::fromText(m_path)).bytes(), 0666);
        struct stat info {};
        if (m_fd < 0 || ::fstat(m_fd, &info) != 0) {
            closeFile();
            ok = false;
        } else {
            m_device = static_cast<unsigned long long>(info.st_dev);
            m_inode = static_cast<unsigned long long>(info.st_ino);
            watch();
        }
    }
    if (ok && !writeAll(m_fd, m_batch)) {
        closeFile();
        ok = false;
    }
    m_batch.clear();
    if (!ok)
        m_failed = true;
    return ok;
}

} // namespace varno::platform
