#include "engine/ftp/SocketTransport.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varno::ftp {

ReadinessWatch::~ReadinessWatch() = default;
SocketTransport::~SocketTransport() = default;

namespace {

class NotifierWatch final : public ReadinessWatch {
  public:
    NotifierWatch(QSocketNotifier::Type type, QObject* parent, std::function<void()> activated)
        : m_notifier(new QSocketNotifier(type, parent)) {
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier,
                         [activated = std::move(activated)] { activated(); });
    }
    ~NotifierWatch() override { delete m_notifier; }
    void setSocket(int handle) override { m_notifier->setSocket(handle); }
    void setEnabled(bool on) override { m_notifier->setEnabled(on); }

  private:
    QSocketNotifier* m_notifier;
};

class SystemTransport final : public SocketTransport {
  public:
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
        return ::accept4(handle, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    ssize_t send(int handle, const char* data, std::size_t size, int flags) override {
        return ::send(handle, data, size, flags);
    }
    ssize_t receive(int handle, char* data, std::size_t size, int flags) override {
        return ::recv(handle, data, size, flags);
    }
    ssize_t sendFile(int handle, int file, off_t* offset, std::size_t count) override {
        return ::sendfile(handle, file, offset, count);
    }
    int localAddress(int handle, sockaddr_in& local) override {
        socklen_t length = sizeof local;
        return ::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length);
    }
    int pendingError(int handle, int& error) override {
        socklen_t length = sizeof error;
        return ::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    bool waitWritable(int handle, int ms) override {
        pollfd ready{handle, POLLOUT, 0};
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
    SocketTransport* set = current.load();
    return set ? *set : systemTransport;
}

void setSocketTransport(SocketTransport* transport) {
    current.store(transport);
}

} // namespace varno::ftp
