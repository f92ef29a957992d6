#include "engine/ftp/AsyncSocket.h"

#include "engine/ftp/SocketTransport.h"
#include "platform/SmallText.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <csignal>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace varno::ftp {

namespace {

struct ErrorPair {
    int system;
    int winsock;
};

// Socket errno values and the WinSock codes their callers expect.
constexpr ErrorPair errnoTable[] = {
    {EINTR, winsock::Interrupted},
    {EACCES, winsock::AccessDenied},
    {EPERM, winsock::AccessDenied},
    {EFAULT, winsock::BadAddress},
    {EINVAL, winsock::InvalidArgument},
    {EMFILE, winsock::TooManySockets},
    {ENFILE, winsock::TooManySockets},
    {EAGAIN, winsock::WouldBlock},
    {EWOULDBLOCK, winsock::WouldBlock},
    {EINPROGRESS, winsock::InProgress},
    {EALREADY, winsock::AlreadyInProgress},
    {EBADF, winsock::NotSocket},
    {ENOTSOCK, winsock::NotSocket},
    {EDESTADDRREQ, winsock::DestinationRequired},
    {EMSGSIZE, winsock::MessageTooLong},
    {EPROTOTYPE, winsock::WrongProtocolType},
    {ENOPROTOOPT, winsock::BadProtocolOption},
    {EPROTONOSUPPORT, winsock::ProtocolNotSupported},
    {ESOCKTNOSUPPORT, winsock::SocketTypeNotSupported},
    {EOPNOTSUPP, winsock::OperationNotSupported},
    {EPFNOSUPPORT, winsock::ProtocolFamilyNotSupported},
    {EAFNOSUPPORT, winsock::AddressFamilyNotSupported},
    {EADDRINUSE, winsock::AddressInUse},
    {EADDRNOTAVAIL, winsock::AddressNotAvailable},
    {ENETDOWN, winsock::NetworkDown},
    {ENETUNREACH, winsock::NetworkUnreachable},
    {ENETRESET, winsock::NetworkReset},
    {ECONNABORTED, winsock::ConnectionAborted},
    {ECONNRESET, winsock::ConnectionReset},
    {EPIPE, winsock::ConnectionReset}, // sending on a connection the peer has dropped
    {ENOBUFS, winsock::NoBufferSpace},
    {ENOMEM, winsock::NoBufferSpace},
    {EISCONN, winsock::AlreadyConnected},
    {ENOTCONN, winsock::NotConnected},
    {ESHUTDOWN, winsock::Shutdown},
    {ETIMEDOUT, winsock::TimedOut},
    {ECONNREFUSED, winsock::ConnectionRefused},
    {ENAMETOOLONG, winsock::NameTooLong},
    {EHOSTDOWN, winsock::HostDown},
    {EHOSTUNREACH, winsock::HostUnreachable},
};

// Resolver results and their WinSock codes.
constexpr ErrorPair lookupTable[] = {
    {EAI_NONAME, winsock::HostNotFound}, {EAI_AGAIN, winsock::TryAgain},
    {EAI_FAIL, winsock::NoRecovery},     {EAI_NODATA, winsock::NoData},
    {EAI_ADDRFAMILY, winsock::NoData},   {EAI_MEMORY, winsock::NoBufferSpace},
};

constexpr int eventOf(std::intptr_t lParam) {
    return static_cast<int>(lParam & 0xFFFF);
}

constexpr int errorOf(std::intptr_t lParam) {
    return static_cast<int>((lParam >> 16) & 0xFFFF);
}

sockaddr_in makeAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = address;
    out.sin_port = port;
    return out;
}

std::string dottedText(std::uint32_t address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &in, text, sizeof text))
        return {};
    return text;
}

// Blocks on the resolver; runs on a thread of its own.
void lookUp(const std::string& name, int& error, std::uint32_t& address) {
    error = 0;
    address = 0;
    if (name.find('\0') != std::string::npos) {
        error = winsock::HostNotFound;
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        error = WinSockErrorFromLookup(rc, errno);
        return;
    }
    error = winsock::NoData;
    for (const addrinfo* entry = result; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr) {
            address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
            error = 0;
            break;
        }
    }
    ::freeaddrinfo(result);
}

// A failure of sendfile(2) on the file's side rather than the socket's.
bool fileSideError(int error) {
    return error == EIO || error == EINVAL || error == ENOSYS || error == EOVERFLOW || error == ESPIPE;
}

thread_local int pipeGuardDepth = 0;
thread_local bool pipeErrorSeen = false;

void askBufferSize(SocketHandle socket, int option, int size) {
    while (size > 1460) {
        if (::setsockopt(socket, SOL_SOCKET, option, &size, sizeof size) == 0)
            return;
        size /= 2;
    }
}

} // namespace

PipeSignalGuard::PipeSignalGuard() {
    if (pipeGuardDepth++ > 0)
        return;
    m_outermost = true;
    pipeErrorSeen = false;
    sigset_t pipe;
    sigset_t old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
    m_wasBlocked = sigismember(&old, SIGPIPE) == 1;
}

PipeSignalGuard::~PipeSignalGuard() {
    --pipeGuardDepth;
    if (!m_outermost || m_wasBlocked)
        return;
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (pipeErrorSeen) {
        // The signal of our own failed send waits, blocked: take it back.
        const timespec none{};
        ::sigtimedwait(&pipe, nullptr, &none);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

void PipeSignalGuard::NotePipeError() {
    pipeErrorSeen = true;
}

void WaitForEvents(int maxMs) {
    // The timer only bounds the wait; any earlier event ends it.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(maxMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

int WinSockErrorFromErrno(int error) {
    if (error == 0)
        return 0;
    for (const ErrorPair& pair : errnoTable)
        if (pair.system == error)
            return pair.winsock;
    return winsock::SystemCallFailure;
}

int WinSockErrorFromLookup(int error, int systemError) {
    if (error == 0)
        return 0;
    if (error == EAI_SYSTEM)
        return WinSockErrorFromErrno(systemError);
    for (const ErrorPair& pair : lookupTable)
        if (pair.system == error)
            return pair.winsock;
    return winsock::NoRecovery;
}

// The lookup thread posts its answer through this link; the socket cuts it
// when it goes, so a late answer never reaches a destroyed object.
struct TMSocket::LookupLink {
    std::mutex mutex;
    TMSocket* owner = nullptr;
};

TMSocket::TMSocket(QObject* owner)
    : QObject(owner), m_net(socketTransport()), m_lookupLink(std::make_shared<LookupLink>()) {
    m_lookupLink->owner = this;
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, [this] { onTick(); });
}

TMSocket::~TMSocket() {
    {
        const std::lock_guard lock(m_lookupLink->mutex);
        m_lookupLink->owner = nullptr;
    }
    closeSilently();
}

void TMSocket::SetServer(std::string_view value) {
    m_server = platform::trimControls(value);
    if (m_server.empty())
        return;
    if (m_server[0] >= '0' && m_server[0] <= '9') {
        m_addressText = m_server;
        m_hostNameText.clear();
    } else {
        m_hostNameText = m_server;
        m_addressText.clear();
    }
}

void TMSocket::EnsureSocket() {
    if (m_socket != InvalidSocket)
        return;
    const int fd = m_net.open();
    LastError = fd < 0 ? WinSockErrorFromErrno(errno) : 0;
    if (fd >= 0) {
        m_socket = fd;
        ++m_serial;
    }
}

void TMSocket::RenewSocket() {
    closeSilently();
    EnsureSocket();
}

bool TMSocket::Unused() const {
    return m_socket != InvalidSocket && m_selected == 0 && !m_connected && !m_connecting && !m_listening;
}

void TMSocket::SetAddress(std::string_view dotted) {
    m_targetAddress = ::inet_addr(std::string(dotted).c_str());
}

void TMSocket::SetPort(std::uint16_t port) {
    m_targetPort = htons(port);
}

std::string TMSocket::GetAddressText() const {
    return dottedText(m_targetAddress);
}

void TMSocket::ResolveHost(std::string_view name) {
    if (m_lookupId != 0)
        return;
    m_hostName = std::string(name);
    const std::uint64_t id = ++m_lookupSerial;
    try {
        std::thread([link = m_lookupLink, id, name = m_hostName] {
            int error = 0;
            std::uint32_t address = 0;
            lookUp(name, error, address);
            const std::lock_guard lock(link->mutex);
            if (TMSocket* owner = link->owner)
                QMetaObject::invokeMethod(
                    owner, [owner, id, error, address] { owner->lookupAnswered(id, error, address); },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        LastError = winsock::NoBufferSpace;
        return;
    }
    m_lookupId = id;
    LastError = 0;
    ArmTimeOut(TimeOut);
}

void TMSocket::lookupAnswered(std::uint64_t id, int error, std::uint32_t address) {
    if (id != m_lookupId) // cancelled by Close
        return;
    m_lookupAnswer = address;
    WndProc(WmHostResolved, 0, MakeSelectReply(0, error));
}

void TMSocket::UseResolvedAddress() {
    m_targetAddress = m_resolvedAddress;
}

void TMSocket::Connect() {
    if (m_socket == InvalidSocket) {
        LastError = winsock::NotSocket;
        return;
    }
    select(FdRead | FdWrite | FdConnect | FdClose);
    m_connectOutcome = -1;
    const sockaddr_in target = makeAddress(m_targetAddress, m_targetPort);
    const int rc = m_net.connect(m_socket, target);
    const int error = rc == 0 ? 0 : errno;
    int code = 0;
    if (rc == 0 || error == EINPROGRESS) {
        // The outcome arrives as the connect event, as WinSock reports it.
        m_connecting = true;
        m_writeNotifier->setEnabled(true);
        code = rc == 0 ? 0 : winsock::WouldBlock;
    } else {
        code = WinSockErrorFromErrno(error);
    }
    LastError = wouldBlockRule(code);
    if (LastError == 0)
        ArmTimeOut(TimeOut);
}

void TMSocket::Listen() {
    if (m_socket == InvalidSocket) {
        LastError = winsock::NotSocket;
        return;
    }
    const sockaddr_in local = makeAddress(m_targetAddress, m_targetPort);
    if (m_net.bind(m_socket, local) != 0) {
        LastError = WinSockErrorFromErrno(errno);
        return;
    }
    if (m_net.listen(m_socket, 2) != 0) {
        LastError = WinSockErrorFromErrno(errno);
        return;
    }
    LastError = 0;
    m_listening = true;
    select(FdAccept);
}

void TMSocket::Accept(TMSocket& listener) {
    if (listener.m_socket == InvalidSocket) {
        LastError = winsock::NotSocket;
        return;
    }
    sockaddr_in peer{};
    const int fd = m_net.accept(listener.m_socket, peer);
    const int error = fd < 0 ? errno : 0;
    // Taking a connection asks for the next accept event.
    if (ReadinessWatch* notifier = listener.reader(); notifier && listener.m_listening)
        notifier->setEnabled(true);
    if (fd < 0) {
        LastError = WinSockErrorFromErrno(error);
        return;
    }
    closeSilently();
    m_socket = fd;
    ++m_serial;
    m_targetAddress = peer.sin_addr.s_addr;
    m_targetPort = peer.sin_port;
    m_connected = true;
    LastError = 0;
    select(FdRead | FdWrite | FdClose);
    // A fresh connection can be written at once.
    PostWindowMessage(WmSocketEvent, static_cast<std::uintptr_t>(fd), MakeSelectReply(FdWrite, 0));
}

void TMSocket::Close() {
    m_lookupId = 0;
    ArmTimeOut(0);
    if (m_socket == InvalidSocket)
        return;
    LastError = closeSilently();
    DoClosed();
}

void TMSocket::HostResolved() {
    if (OnResolved)
        OnResolved(*this);
}

int TMSocket::wouldBlockRule(int error) const {
    return (error == winsock::WouldBlock && !ReportWouldBlock) ? 0 : error;
}

int TMSocket::sendWith(const char* buffer, int count, int flags) {
    if (count < 0)
        count = 0;
    const ssize_t sent = m_net.send(m_socket, buffer, static_cast<std::size_t>(count), flags | MSG_NOSIGNAL);
    if (sent > 0) {
        LastError = 0;
        return static_cast<int>(sent);
    }
    if (sent == 0)
        return 0;
    const int code = WinSockErrorFromErrno(errno);
    // A full buffer: the write event tells when there is room again.
    if (code == winsock::WouldBlock)
        wantWrite();
    LastError = wouldBlockRule(code);
    return 0;
}

int TMSocket::SendFile(int fileHandle, std::int64_t& offset, int count, int& fileError) {
    fileError = 0;
    if (count < 0)
        count = 0;
    const PipeSignalGuard guard;
    off_t at = static_cast<off_t>(offset);
    const ssize_t sent = m_net.sendFile(m_socket, fileHandle, &at, static_cast<std::size_t>(count));
    const int error = sent < 0 ? errno : 0;
    if (sent >= 0) {
        offset = at;
        LastError = 0;
        return static_cast<int>(sent);
    }
    if (error == EPIPE)
        PipeSignalGuard::NotePipeError();
    if (fileSideError(error) || (error == EBADF && m_socket != InvalidSocket)) {
        fileError = error;
        LastError = 0;
        return 0;
    }
    const int code = WinSockErrorFromErrno(error);
    if (code == winsock::WouldBlock)
        wantWrite();
    LastError = wouldBlockRule(code);
    return 0;
}

void TMSocket::wantWrite() {
    m_writeWanted = true;
    if (ReadinessWatch* notifier = writer())
        notifier->setEnabled(true);
}

int TMSocket::Send(const char* buffer, int count) {
    return sendWith(buffer, count, 0);
}

int TMSocket::SendUrgent(const char* buffer, int count) {
    return sendWith(buffer, count, MSG_OOB);
}

int TMSocket::Receive(char* buffer, int size) {
    if (size < 0)
        size = 0;
    const ssize_t received = m_net.receive(m_socket, buffer, static_cast<std::size_t>(size), 0);
    return afterReceive(received, received < 0 ? errno : 0, size);
}

int TMSocket::ReceiveToFile(int fileHandle, int size, int& fileError, bool& unsupported) {
    fileError = 0;
    unsupported = false;
    if (size < 0)
        size = 0;
    bool fileFailed = false;
    const ssize_t received = m_net.receiveToFile(m_socket, fileHandle, static_cast<std::size_t>(size), fileFailed);
    const int error = received < 0 ? errno : 0;
    if (fileFailed) {
        // The socket's bytes still wait: its next read event is asked for as
        // after any receive, or the end of its data would never be heard.
        askNextRead();
        fileError = error;
        LastError = 0;
        return 0;
    }
    if (received < 0 && error == EINVAL) {
        unsupported = true;
        LastError = 0;
        return 0;
    }
    return afterReceive(received, error, size);
}

// A receive asks for the next read event, as in WinSock.
void TMSocket::askNextRead() {
    if (ReadinessWatch* notifier = reader();
        notifier && m_connected && !m_listening && (m_selected & (FdRead | FdClose))) {
        m_readWanted = true;
        notifier->setEnabled(true);
    }
}

int TMSocket::afterReceive(ssize_t received, int error, int size) {
    askNextRead();
    if (received > 0) {
        LastError = 0;
        return static_cast<int>(received);
    }
    if (received == 0) {
        // The peer's data has ended: the read event turns into the close.
        if (size > 0)
            m_peerEnded = true;
        return 0;
    }
    const int code = WinSockErrorFromErrno(error);
    if (code != winsock::WouldBlock && error != EINTR) {
        m_peerEnded = true;
        m_peerError = code;
    }
    LastError = wouldBlockRule(code);
    return 0;
}

bool TMSocket::WaitWritable(int ms) {
    return m_socket != InvalidSocket && m_net.waitWritable(m_socket, ms);
}

void TMSocket::LimitUnsent(int bytes) {
    if (m_socket != InvalidSocket)
        m_net.limitUnsent(m_socket, bytes);
}

void TMSocket::WatchWrite() {
    if (writer() && m_connected)
        wantWrite();
}

void TMSocket::WatchRead() {
    ReadinessWatch* notifier = reader();
    if (!notifier)
        return;
    if (m_connecting) {
        // A connection that only reads (a download's) and whose connect has
        // already gone through, as one to a near server often has by now,
        // is told so at once: its connect costs no wake-up of its own. A
        // failure, or a connect still under way, is told by the write event.
        if (OnRead && !OnWrite && (m_selected & (FdRead | FdClose)) != 0 && m_net.waitWritable(m_socket, 0)) {
            int error = 0;
            if (m_net.pendingError(m_socket, error) != 0)
                error = errno;
            m_connectOutcome = error;
            if (error == 0)
                completeConnect();
        }
        return;
    }
    if (m_listening ? (m_selected & FdAccept) != 0 : m_connected && (m_selected & (FdRead | FdClose)) != 0) {
        m_readWanted = true;
        notifier->setEnabled(true);
    }
}

std::string TMSocket::GetLocalAddressText() {
    sockaddr_in local{};
    if (m_socket == InvalidSocket) {
        LastError = winsock::NotSocket;
        return {};
    }
    if (m_net.localAddress(m_socket, local) != 0) {
        LastError = WinSockErrorFromErrno(errno);
        return {};
    }
    LastError = 0;
    return dottedText(local.sin_addr.s_addr);
}

std::uint16_t TMSocket::GetLocalPort() {
    sockaddr_in local{};
    if (m_socket == InvalidSocket) {
        LastError = winsock::NotSocket;
        return 0;
    }
    if (m_net.localAddress(m_socket, local) != 0) {
        LastError = WinSockErrorFromErrno(errno);
        return 0;
    }
    LastError = 0;
    return ntohs(local.sin_port);
}

void TMSocket::ArmTimeOut(int seconds) {
    // Disarming (every read event does) leaves the tick running: the next
    // tick stops it, unless a new count has begun by then, as the next
    // file's connect does. A count begun on a running tick has one tick
    // more, so it never ends sooner than `seconds`.
    if (seconds <= 0) {
        m_countdown = 0;
        return;
    }
    if (m_tick->isActive()) {
        m_countdown = seconds + 1;
        return;
    }
    m_countdown = seconds;
    m_tick->start();
}

void TMSocket::SetReceiveBufferSize(SocketHandle socket, int size) {
    askBufferSize(socket, SO_RCVBUF, size);
}

void TMSocket::SetSendBufferSize(SocketHandle socket, int size) {
    askBufferSize(socket, SO_SNDBUF, size);
}

void TMSocket::DoConnected() {
    if (OnConnect)
        OnConnect(*this);
}

void TMSocket::DoClosed() {
    if (OnClose)
        OnClose(*this);
}

void TMSocket::WndProc(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message > WmSocketEvent) {
        if (OnWindowMessage)
            OnWindowMessage(message, wParam, lParam);
        return;
    }
    if (message == WmHostResolved) {
        ArmTimeOut(0);
        LastError = errorOf(lParam);
        if (LastError == 0)
            m_resolvedAddress = m_lookupAnswer;
        m_lookupId = 0;
        HostResolved();
        return;
    }
    if (message != WmSocketEvent)
        return;
    // A late event of a socket already closed changes nothing.
    if (m_socket == InvalidSocket || wParam != static_cast<std::uintptr_t>(m_socket))
        return;
    LastError = errorOf(lParam);
    switch (eventOf(lParam)) {
    case FdRead:
        if (OnRead)
            OnRead(*this);
        ArmTimeOut(0);
        break;
    case FdWrite:
        if (OnWrite)
            OnWrite(*this);
        break;
    case FdAccept:
        if (OnAccept)
            OnAccept(*this);
        break;
    case FdConnect:
        m_connected = LastError == 0;
        ArmTimeOut(0);
        DoConnected();
        break;
    case FdClose:
        onClosed(LastError);
        break;
    default:
        break;
    }
}

void TMSocket::PostWindowMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    QMetaObject::invokeMethod(
        this, [this, message, wParam, lParam] { WndProc(message, wParam, lParam); }, Qt::QueuedConnection);
}

void TMSocket::onClosed(int error) {
    const std::uint64_t serial = m_serial;
    // The peer's last data is read before the socket goes, unless a receive
    // has already met its end.
    if (m_connected && !m_peerEnded) {
        if (OnRead)
            OnRead(*this);
        if (m_serial != serial) // the hook closed it and reported that
            return;
    }
    if (LastError == 0)
        LastError = error;
    closeSilently();
    DoClosed();
}

void TMSocket::select(std::uint16_t events) {
    m_selected = events;
    if (!m_readNotifier) {
        m_readNotifier = m_net.watch(SocketTransport::Readiness::Read, this, [this] { onReadable(); });
        m_writeNotifier = m_net.watch(SocketTransport::Readiness::Write, this, [this] { onWritable(); });
    }
    if (!m_bound) {
        // Pointing a notifier at a socket leaves it off.
        m_readNotifier->setSocket(m_socket);
        m_writeNotifier->setSocket(m_socket);
        m_bound = true;
    }
    const bool wantRead =
        m_listening ? (events & FdAccept) != 0 : m_connected && (events & (FdRead | FdClose)) != 0;
    m_readNotifier->setEnabled(wantRead);
}

int TMSocket::closeSilently() {
    // The notifiers let go of the socket before it is closed; they stay for
    // the next one.
    if (m_bound) {
        m_readNotifier->setEnabled(false);
        m_writeNotifier->setEnabled(false);
        m_bound = false;
    }
    int code = 0;
    if (m_socket != InvalidSocket) {
        if (m_net.close(m_socket) != 0)
            code = WinSockErrorFromErrno(errno);
        ++m_serial;
    }
    m_socket = InvalidSocket;
    m_connected = false;
    m_connecting = false;
    m_connectOutcome = -1;
    m_listening = false;
    m_selected = 0;
    m_readWanted = false;
    m_peerEnded = false;
    m_peerError = 0;
    m_writeWanted = false;
    return code;
}

void TMSocket::onReadable() {
    ReadinessWatch* notifier = reader();
    if (!notifier)
        return;
    const SocketHandle socket = m_socket;
    const std::uint64_t serial = m_serial;
    const auto wParam = static_cast<std::uintptr_t>(socket);
    if (m_listening) {
        // One event at a time: the next comes after an Accept.
        notifier->setEnabled(false);
        WndProc(WmSocketEvent, wParam, MakeSelectReply(FdAccept, 0));
        return;
    }
    if (OnRead) {
        // The hook reads; a receive that meets the end of the peer's data
        // (or a failure) makes the close event follow at once. The notifier
        // stays on while the hook receives, and goes off until the next
        // Receive when it took nothing, as in WinSock.
        const bool outerWanted = m_readWanted;
        m_readWanted = false;
        m_peerEnded = false;
        m_peerError = 0;
        WndProc(WmSocketEvent, wParam, MakeSelectReply(FdRead, 0));
        if (m_serial != serial)
            return; // the hook closed the socket and reported that
        const bool wanted = m_readWanted;
        m_readWanted = outerWanted || wanted;
        if (m_peerEnded) {
            WndProc(WmSocketEvent, wParam, MakeSelectReply(FdClose, m_peerError));
            return;
        }
        // A nested event may have turned the notifier off meanwhile.
        if (ReadinessWatch* after = reader())
            after->setEnabled(wanted);
        return;
    }
    // Nobody reads yet: the event waits for a Receive, unless the peer has
    // gone, which is told now.
    notifier->setEnabled(false);
    char probe = 0;
    const ssize_t peeked = m_net.receive(socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        WndProc(WmSocketEvent, wParam, MakeSelectReply(FdRead, 0));
        return;
    }
    if (peeked == 0) {
        WndProc(WmSocketEvent, wParam, MakeSelectReply(FdClose, 0));
        return;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
        m_readNotifier->setEnabled(true);
        return;
    }
    WndProc(WmSocketEvent, wParam, MakeSelectReply(FdClose, WinSockErrorFromErrno(error)));
}

void TMSocket::onWritable() {
    ReadinessWatch* notifier = writer();
    if (!notifier)
        return;
    const SocketHandle socket = m_socket;
    const std::uint64_t serial = m_serial;
    const auto wParam = static_cast<std::uintptr_t>(socket);
    if (!m_connecting) {
        // The notifier stays on while the hook asks for the next write event
        // (a full buffer, or more to send), so a long send costs no
        // switching per event; otherwise it goes off.
        const bool outerWanted = m_writeWanted;
        m_writeWanted = false;
        WndProc(WmSocketEvent, wParam, MakeSelectReply(FdWrite, 0));
        if (m_serial != serial)
            return;
        const bool wanted = m_writeWanted;
        m_writeWanted = outerWanted || wanted;
        if (ReadinessWatch* after = writer())
            after->setEnabled(wanted);
        return;
    }
    completeConnect();
}

void TMSocket::completeConnect() {
    const SocketHandle socket = m_socket;
    const std::uint64_t serial = m_serial;
    const auto wParam = static_cast<std::uintptr_t>(socket);
    m_writeNotifier->setEnabled(false);
    m_connecting = false;
    // The outcome is read from the socket once: reading it clears it.
    int error = m_connectOutcome;
    m_connectOutcome = -1;
    if (error < 0 && m_net.pendingError(socket, error) != 0)
        error = errno;
    const int code = WinSockErrorFromErrno(error);
    // Reads are watched from the moment the connection is up, so that a
    // connect hook that waits for the greeting gets it. A socket nobody
    // reads (an upload's) is watched only for its peer's end: from after
    // the first write event, so that one that ends there (a small file)
    // never costs the event loop a watch to add and take away again.
    const bool watchesRead = code == 0 && (m_selected & (FdRead | FdClose)) != 0;
    const bool readsNow = watchesRead && OnRead != nullptr;
    if (ReadinessWatch* incoming = reader(); readsNow && incoming)
        incoming->setEnabled(true);
    WndProc(WmSocketEvent, wParam, MakeSelectReply(FdConnect, code));
    // A fresh connection can be written at once: the write event follows
    // the connect hook.
    if (code == 0 && m_serial == serial && (m_selected & FdWrite))
        WndProc(WmSocketEvent, wParam, MakeSelectReply(FdWrite, 0));
    if (ReadinessWatch* incoming = reader(); watchesRead && !readsNow && incoming && m_serial == serial && m_connected)
        incoming->setEnabled(true);
}

void TMSocket::onTick() {
    if (m_countdown <= 0) {
        m_tick->stop();
        return;
    }
    --m_countdown;
    if (m_countdown > 0)
        return;
    if (OnTimeOut)
        OnTimeOut(*this);
    else
        Close();
}

} // namespace varno::ftp
