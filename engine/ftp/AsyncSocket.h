#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QTimer;

// TMSocket: one IPv4 TCP socket that never blocks. Its work completes through
// messages delivered by the owner thread's event loop (the hidden window of
// the original): socket events, the host lookup's answer and a time-out
// counted in seconds. Failures are WinSock codes in LastError (0 = none), as
// the FTP client maps them; no call throws for a network error.
//
// Everything runs on the thread that created the object. The only other
// thread is the one that waits on the resolver for ResolveHost; it hands the
// answer back as a message.
namespace varno::ftp {

class ReadinessWatch;
class SocketTransport;

// Message numbers. Numbers above WmSocketEvent belong to the owner
// (OnWindowMessage).
inline constexpr unsigned WmUser = 0x0400;
inline constexpr unsigned WmHostResolved = WmUser + 1100;
inline constexpr unsigned WmSocketEvent = WmUser + 1101;

// Events of a socket event: the low word of its lParam; the high word holds
// the error.
enum SocketEvent : std::uint16_t {
    FdRead = 1,
    FdWrite = 2,
    FdOob = 4,
    FdAccept = 8,
    FdConnect = 16,
    FdClose = 32,
};

inline constexpr std::intptr_t MakeSelectReply(std::uint16_t event, int error) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(error & 0xFFFF) << 16) | event);
}

// The WinSock codes the FTP client tells apart.
namespace winsock {
inline constexpr int Interrupted = 10004;
inline constexpr int AccessDenied = 10013;
inline constexpr int BadAddress = 10014;
inline constexpr int InvalidArgument = 10022;
inline constexpr int TooManySockets = 10024;
inline constexpr int WouldBlock = 10035;
inline constexpr int InProgress = 10036;
inline constexpr int AlreadyInProgress = 10037;
inline constexpr int NotSocket = 10038;
inline constexpr int DestinationRequired = 10039;
inline constexpr int MessageTooLong = 10040;
inline constexpr int WrongProtocolType = 10041;
inline constexpr int BadProtocolOption = 10042;
inline constexpr int ProtocolNotSupported = 10043;
inline constexpr int SocketTypeNotSupported = 10044;
inline constexpr int OperationNotSupported = 10045;
inline constexpr int ProtocolFamilyNotSupported = 10046;
inline constexpr int AddressFamilyNotSupported = 10047;
inline constexpr int AddressInUse = 10048;
inline constexpr int AddressNotAvailable = 10049;
inline constexpr int NetworkDown = 10050;
inline constexpr int NetworkUnreachable = 10051;
inline constexpr int NetworkReset = 10052;
inline constexpr int ConnectionAborted = 10053;
inline constexpr int ConnectionReset = 10054;
inline constexpr int NoBufferSpace = 10055;
inline constexpr int AlreadyConnected = 10056;
inline constexpr int NotConnected = 10057;
inline constexpr int Shutdown = 10058;
inline constexpr int TimedOut = 10060;
inline constexpr int ConnectionRefused = 10061;
inline constexpr int NameTooLong = 10063;
inline constexpr int HostDown = 10064;
inline constexpr int HostUnreachable = 10065;
inline constexpr int SystemCallFailure = 10107;
inline constexpr int HostNotFound = 11001;
inline constexpr int TryAgain = 11002;
inline constexpr int NoRecovery = 11003;
inline constexpr int NoData = 11004;
} // namespace winsock

// errno of a socket call as its WinSock code; 0 stays 0.
int WinSockErrorFromErrno(int error);
// A getaddrinfo result (EAI_...) as its WinSock code; 0 stays 0.
int WinSockErrorFromLookup(int error, int systemError);

// Waits for the next event of this thread (a socket's readiness, a timer,
// a posted message) and handles what came; returns after at most `maxMs`
// so that the caller looks at its own conditions again.
void WaitForEvents(int maxMs = 100);

using SocketHandle = int;
inline constexpr SocketHandle InvalidSocket = -1;

// While one lives on this thread, a send to a connection its peer has
// dropped is an error code (EPIPE), never the signal that would end the
// program: SIGPIPE is held blocked, and one it raised is taken back before
// the block is lifted. Guards nest; only the outermost does the work.
class PipeSignalGuard {
  public:
    PipeSignalGuard();
    ~PipeSignalGuard();
    PipeSignalGuard(const PipeSignalGuard&) = delete;
    PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;
    // Tells the outermost guard that a send failed with EPIPE.
    static void NotePipeError();

  private:
    bool m_outermost = false;
    bool m_wasBlocked = false;
};

class TMSocket : public QObject {
  public:
    using Hook = std::function<void(TMSocket& sender)>;
    using WindowMessageHook =
        std::function<void(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;

    explicit TMSocket(QObject* owner = nullptr);
    ~TMSocket() override;
    TMSocket(const TMSocket&) = delete;
    TMSocket& operator=(const TMSocket&) = delete;

    // Seconds that bound a lookup or a connect; 0 or less: unbounded.
    int TimeOut = 20;
    // The most one receive or send takes at a time; the kernel sizes the
    // socket's own buffers.
    std::uint32_t ReceiveChunkSize = 262144;
    std::uint32_t SendChunkSize = 262144;
    std::uint16_t Port = 0;
    int LastError = 0;
    // False: "would block" is no error of Connect, Send, SendUrgent, Receive.
    bool ReportWouldBlock = false;

    WindowMessageHook OnWindowMessage;
    Hook OnResolved;
    Hook OnConnect;
    Hook OnClose;
    Hook OnTimeOut;
    Hook OnRead;
    Hook OnWrite;
    Hook OnAccept;

    const std::string& Server() const { return m_server; }
    // Trimmed; a value that begins with a digit is a dotted address, any
    // other a host name. An empty value leaves both as they were.
    void SetServer(std::string_view value);
    const std::string& AddressText() const { return m_addressText; }
    const std::string& HostNameText() const { return m_hostNameText; }

    void EnsureSocket();
    // Closes the socket without hooks and opens a fresh one.
    void RenewSocket();
    // A socket made and not yet used: no connect, listen or accept.
    bool Unused() const;

    void SetAddress(std::string_view dotted);
    // The address `other` connects to, or came from.
    void SetAddressOf(const TMSocket& other) { m_targetAddress = other.m_targetAddress; }
    void SetPort(std::uint16_t port);
    std::string GetAddressText() const;

    // Looks the name up on the resolver (IPv4); the answer arrives as
    // HostResolved. Does nothing while a lookup is pending.
    void ResolveHost(std::string_view name);
    void UseResolvedAddress();
    bool LookupPending() const { return m_lookupId != 0; }
    // First address of the last good lookup, in network order.
    std::uint32_t ResolvedAddress() const { return m_resolvedAddress; }

    void Connect();
    void Listen();
    // Takes one pending connection of `listener` into this object.
    void Accept(TMSocket& listener);
    virtual void Close();
    virtual void HostResolved();

    int Send(const char* buffer, int count);
    // Out-of-band: the Telnet data mark of an abort.
    int SendUrgent(const char* buffer, int count);
    int Receive(char* buffer, int size);
    // Receive, the bytes going straight into the open file `fileHandle` at
    // its own offset. A failure on the file's side leaves LastError 0 and
    // puts its errno in `fileError` (the bytes taken are lost); `unsupported`:
    // nothing was taken, this socket's bytes must be read with Receive.
    int ReceiveToFile(int fileHandle, int size, int& fileError, bool& unsupported);
    // Sends up to `count` bytes of the open file `fileHandle` from `offset`
    // (moved on by what went) without passing them through our memory.
    // Returns the bytes sent; LastError as Send. A failure on the file's
    // side leaves LastError 0 and puts its errno in `fileError` (EINVAL or
    // ENOSYS: the file cannot be sent this way). 0 with both clear: the file
    // has no more bytes.
    int SendFile(int fileHandle, std::int64_t& offset, int count, int& fileError);
    // Waits at most `ms` for the socket to take more data; false when it
    // took none in that time.
    bool WaitWritable(int ms);
    // Asks for a write event as soon as the socket takes data.
    void WatchWrite();
    // At most `bytes` sent and not yet on the wire wait in the socket.
    void LimitUnsent(int bytes);
    // Asks again for a read or accept event that came while no hook took
    // it (a connection that arrived before its hook was set).
    void WatchRead();

    std::string GetLocalAddressText();
    std::uint16_t GetLocalPort();

    void ArmTimeOut(int seconds);

    // Asks for `size` bytes, halving on refusal while above 1460.
    static void SetReceiveBufferSize(SocketHandle socket, int size);
    static void SetSendBufferSize(SocketHandle socket, int size);

    SocketHandle Handle() const { return m_socket; }
    bool Connected() const { return m_connected; }

    // The message procedure: every message of this socket passes here.
    void WndProc(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    // Queues a message for WndProc on this object's thread.
    void PostWindowMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

  protected:
    void DoConnected();
    void DoClosed();

    bool m_connected = false;
    std::string m_addressText;
    std::string m_hostNameText;

  private:
    // What a receive of either kind returned (`error` its errno), as Receive answers.
    int afterReceive(ssize_t received, int error, int size);
    void askNextRead();
    struct LookupLink;

    int sendWith(const char* buffer, int count, int flags);
    int wouldBlockRule(int error) const;
    void select(std::uint16_t events);
    // The notifiers, while they watch the socket we hold; nullptr otherwise.
    ReadinessWatch* reader() const { return m_bound ? m_readNotifier.get() : nullptr; }
    ReadinessWatch* writer() const { return m_bound ? m_writeNotifier.get() : nullptr; }
    void wantWrite();
    // Closes the socket without hooks; the WinSock code of the close.
    int closeSilently();
    void onReadable();
    void onWritable();
    // The end of a connect under way: its outcome read and told (the connect
    // event, then the write event of a fresh connection).
    void completeConnect();
    void onTick();
    void onClosed(int error);
    void lookupAnswered(std::uint64_t id, int error, std::uint32_t address);

    // The network this socket goes through, fixed when it is made.
    SocketTransport& m_net;
    SocketHandle m_socket = InvalidSocket;
    std::uint32_t m_targetAddress = 0; // network order
    std::uint16_t m_targetPort = 0;    // network order
    std::string m_server;

    std::uint16_t m_selected = 0;
    bool m_connecting = false;
    // The errno of the connect under way once read from the socket (reading
    // clears it), until the connect event tells it; -1 while not read.
    int m_connectOutcome = -1;
    bool m_listening = false;
    // Made once and pointed at each new socket, so that a connection costs
    // no notifier of its own.
    std::unique_ptr<ReadinessWatch> m_readNotifier;
    std::unique_ptr<ReadinessWatch> m_writeNotifier;
    bool m_bound = false; // the notifiers watch m_socket
    // Changes whenever the socket does: a hook that closed or renewed it
    // is told from one that left it (a new socket may get the same number).
    std::uint64_t m_serial = 0;
    // What the hooks of the read event under way did: asked for the next
    // one (a Receive, WatchRead), and met the end of the peer's data or a
    // failure. A nested event loop in a hook may bring an event of its own:
    // what the outer one's hook did before is kept across it.
    bool m_readWanted = false;
    bool m_peerEnded = false;
    int m_peerError = 0;
    // A hook of the write event under way asked for the next one.
    bool m_writeWanted = false;

    QTimer* m_tick = nullptr;
    int m_countdown = 0;

    std::shared_ptr<LookupLink> m_lookupLink;
    std::uint64_t m_lookupId = 0;
    std::uint64_t m_lookupSerial = 0;
    std::string m_hostName;
    std::uint32_t m_lookupAnswer = 0;
    std::uint32_t m_resolvedAddress = 0;
};

} // namespace varno::ftp
