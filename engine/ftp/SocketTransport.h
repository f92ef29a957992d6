#pragma once
// What a TMSocket asks of the network: the calls of one non-blocking IPv4
// TCP socket, and a watch that tells when a socket is ready to read or to
// write. The process has one transport, the system's sockets, unless another
// is set before the first socket is made (the fuzz targets set one that
// plays the server in memory).

#include <QObject>

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace varno::ftp {

// Level-triggered, as a QSocketNotifier: while enabled and its socket is
// ready, `activated` is called from the event loop.
class ReadinessWatch {
  public:
    virtual ~ReadinessWatch();
    // Points the watch at another socket; it is left off.
    virtual void setSocket(int handle) = 0;
    virtual void setEnabled(bool on) = 0;
};

class SocketTransport {
  public:
    enum class Readiness { Read, Write };

    virtual ~SocketTransport();
    // Each as its system call: the result, or -1 with errno set. open()
    // gives a socket that never blocks.
    virtual int open() = 0;
    virtual int close(int handle) = 0;
    virtual int connect(int handle, const sockaddr_in& target) = 0;
    virtual int bind(int handle, const sockaddr_in& local) = 0;
    virtual int listen(int handle, int backlog) = 0;
    // The new socket never blocks; `peer` is its far end.
    virtual int accept(int handle, sockaddr_in& peer) = 0;
    virtual ssize_t send(int handle, const char* data, std::size_t size, int flags) = 0;
    virtual ssize_t receive(int handle, char* data, std::size_t size, int flags) = 0;
    // sendfile(2): up to `count` bytes of `file` from `*offset`, moved on.
    virtual ssize_t sendFile(int handle, int file, off_t* offset, std::size_t count) = 0;
    // Up to `count` bytes from the socket into `file` at its own offset,
    // never through the caller's memory: the bytes written, 0 at the end of
    // the peer's data, or -1 with errno set (fileFailed: the file's write
    // failed, the bytes taken from the socket are lost). EINVAL with nothing
    // taken: this socket or transport cannot, the caller reads and writes.
    virtual ssize_t receiveToFile(int handle, int file, std::size_t count, bool& fileFailed);
    // Keeps at most `bytes` of what was sent and is not yet on its way in
    // the socket (TCP_NOTSENT_LOWAT): a send beyond it is refused as a full
    // buffer, and the write event comes once the socket is below it again.
    // A transport without it ignores it.
    virtual void limitUnsent(int handle, int bytes);
    virtual int localAddress(int handle, sockaddr_in& local) = 0;
    // The outcome of a connect under way (SO_ERROR) into `error`.
    virtual int pendingError(int handle, int& error) = 0;
    // Waits at most `ms` for room to send; false when none came.
    virtual bool waitWritable(int handle, int ms) = 0;
    virtual std::unique_ptr<ReadinessWatch> watch(Readiness kind, QObject* parent,
                                                  std::function<void()> activated) = 0;
};

// The process's transport: the system's sockets unless set.
SocketTransport& socketTransport();
// nullptr restores the system's sockets. The caller keeps ownership; a
// socket keeps the transport it was made with.
void setSocketTransport(SocketTransport* transport);

} // namespace varno::ftp
