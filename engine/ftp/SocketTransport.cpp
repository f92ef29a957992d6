/*
 * Puts the socket calls of the engine behind a replaceable object, with a default that goes
 * straight to the Linux system calls. socketTransport() hands out the transport that was set, or
 * the system one when none is. Sockets are opened and accepted non-blocking, so callers learn of
 * progress through a watch or waitWritable. Downloads can go from socket to file through a
 * per-thread pipe, which is empty between calls.
 */
#include "engine/ftp/SocketTransport.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varno::ftp {

ReadinessWatch::~ReadinessWatch() = default;
SocketTransport::~SocketTransport() = default;

// A transport that does not override this reports EINVAL with fileFailed false, the same answer
// the system transport gives when it cannot make its pipe.
ssize_t SocketTransport::receiveToFile(int, int, std::size_t, bool& fileFailed) {
    fileFailed = false;
    errno = EINVAL;
    return -1;
}

void SocketTransport::limitUnsent(int, int) {}

namespace {

// Wraps a Qt notifier that starts without a socket. Setting the socket leaves the notifier
// disabled, so setEnabled(true) has to come after setSocket.
class NotifierWatch final : public ReadinessWatch {
  public:
    NotifierWatch(QSocketNotifier::Type type, QObject* parent, std::function<void()> activated)
        : m_notifier(new QSocketNotifier(type, parent)) {
        // The notifier is also the connection's context, so the callback goes away together with
        // it.
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier,
                         [activated = std::move(activated)] { activated(); });
    }
    // The watch deletes the notifier itself although that also has a Qt parent, so the watch has
    // to go before the parent does.
    ~NotifierWatch() override { delete m_notifier; }
    void setSocket(int handle) override { m_notifier->setSocket(handle); }
    void setEnabled(bool on) override { m_notifier->setEnabled(on); }

  private:
    QSocketNotifier* m_notifier;
};

// What the pipe holds, read and written: the bytes written, or -1.
ssize_t copyOut(int pipeRead, int file, std::size_t count) {
    // One call moves at most this much; the caller loops for the rest.
    char buffer[65536];
    const ssize_t got = ::read(pipeRead, buffer, std::min(count, sizeof buffer));
    if (got <= 0)
        return got < 0 ? -1 : 0;
    std::size_t done = 0;
    // A write may take only part of the bytes, and those already read from the pipe exist nowhere
    // but in this buffer.
    while (done < static_cast<std::size_t>(got)) {
        const ssize_t put = ::write(file, buffer + done, static_cast<std::size_t>(got) - done);
        if (put <= 0)
            return -1;
        done += static_cast<std::size_t>(put);
    }
    return got;
}

// The pipe splice(2) moves a socket's bytes through on their way to a
// file: one for the thread, made when first needed.
class SplicePipe {
  public:
    ~SplicePipe() { reset(); }
    bool ready() {
        if (m_read >= 0)
            return true;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        m_read = ends[0];
        m_write = ends[1];
        ::fcntl(m_write, F_SETPIPE_SZ, 1 << 20); // more a call when allowed
        return true;
    }
    // A pipe that may still hold bytes is not used again.
    void reset() {
        if (m_read >= 0) {
            ::close(m_read);
            ::close(m_write);
        }
        // The -1 makes the next ready() build a fresh pipe.
        m_read = m_write = -1;
    }
    int m_read = -1;
    int m_write = -1;
};

class SystemTransport final : public SocketTransport {
  public:
    // IPv4 only. As the socket does not block, connect normally returns -1 with EINPROGRESS and
    // the outcome is read later through pendingError.
    int open() override { return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }
    int close(int handle) override { return ::close(handle); }
    int connect(int handle, const sockaddr_in& target) override {
        return ::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    int bind(int handle, const sockaddr_in& local) override {
        return ::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    int listen(int handle, int backlog) override { return ::listen(handle, backlog); }
    int accept(int handle, sockaddr_in& peer) override {
        socklen_t length = sizeof peer;
        // Linux does not pass the listening socket's non-blocking flag on to accepted ones, so it
        // is asked for again here.
        return ::accept4(handle, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    ssize_t send(int handle, const char* data, std::size_t size, int flags) override {
        return ::send(handle, data, size, flags);
    }
    ssize_t receive(int handle, char* data, std::size_t size, int flags) override {
        return ::recv(handle, data, size, flags);
    }
    ssize_t sendFile(int handle, int file, off_t* offset, std::size_t count) override {
        // With a non-null offset the kernel reads from there and advances it, leaving the file's
        // own position alone.
        return ::sendfile(handle, file, offset, count);
    }
    void limitUnsent(int handle, int bytes) override {
        // A socket that cannot keep it sends as before.
        ::setsockopt(handle, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
    }
    ssize_t receiveToFile(int handle, int file, std::size_t count, bool& fileFailed) override {
        fileFailed = false;
        thread_local SplicePipe pipe;
        if (!pipe.ready()) {
            errno = EINVAL;
            return -1;
        }
        // The pipe is empty at this point, so EAGAIN speaks of the socket and not of a full pipe.
        // The call may take less than count, and 0 means the peer has closed when count is not 0.
        const ssize_t taken = ::splice(handle, nullptr, pipe.m_write, nullptr, count, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (taken <= 0)
            return taken;
        std::size_t left = static_cast<std::size_t>(taken);
        // What was taken has left the socket, so it must all reach the file before returning. If
        // splice is refused with 100000 bytes left, copyOut moves 65536, and the next round moves
        // the other 34464.
        while (left > 0) {
            ssize_t put = ::splice(pipe.m_read, nullptr, file, nullptr, left, SPLICE_F_MOVE);
            if (put < 0 && errno == EINVAL)
                put = copyOut(pipe.m_read, file, left); // a file system that takes no splice
            if (put <= 0) {
                // Saved before reset, whose close calls may change errno. A result of 0 sets no
                // errno, hence EIO.
                const int error = put < 0 ? errno : EIO;
                pipe.reset();
                // Tells the caller that the file side failed and not the connection, since both
                // return -1.
                fileFailed = true;
                errno = error;
                return -1;
            }
            left -= static_cast<std::size_t>(put);
        }
        return taken;
    }
    int localAddress(int handle, sockaddr_in& local) override {
        socklen_t length = sizeof local;
        return ::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length);
    }
    // The return value only says whether the query worked; the socket's own error lands in
    // `error`. Reading it clears it, so a second call gives 0 unless a new error came up.
    int pendingError(int handle, int& error) override {
        socklen_t length = sizeof error;
        return ::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    bool waitWritable(int handle, int ms) override {
        pollfd ready{handle, POLLOUT, 0};
        // A failed connection also ends the wait with true, so pendingError must tell success from
        // failure. A timeout or a failing poll gives false.
        return ::poll(&ready, 1, ms) > 0;
    }
    std::unique_ptr<ReadinessWatch> watch(Readiness kind, QObject* parent,
                                          std::function<void()> activated) override {
        return std::make_unique<NotifierWatch>(
            kind == Readiness::Read ? QSocketNotifier::Read : QSocketNotifier::Write, parent, std::move(activated));
    }
};

SystemTransport systemTransport;

std::atomic<SocketTransport*> current{nullptr};

} // namespace

SocketTransport& socketTransport() {
    // Loaded once, so the test and the use see the same pointer even if another thread sets a new
    // one in between.
    SocketTransport* set = current.load();
    return set ? *set : systemTransport;
}

// The transport is not owned and must stay alive while it is set or a reference to it is in use;
// nullptr brings the system one back.
void setSocketTransport(SocketTransport* transport) {
    current.store(transport);
}

} // namespace varno::ftp
