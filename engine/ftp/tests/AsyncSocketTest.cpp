#include "engine/ftp/AsyncSocket.h"
#include "engine/ftp/tests/FtpTestSupport.h"
#include "tests/fixtures/PyFtpServer.h"
#include "tests/fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using namespace varno::ftp;
using namespace varno::ftp::testing;

namespace {

void runFor(int ms) {
    // The condition is never true, so the loop turns for the whole time. Tests use this to give an
    // unwanted event the chance to arrive before they check that none did.
    runUntil([] { return false; }, ms);
}

// Everything the hook can read, appended until Receive gives nothing.
void drain(TMSocket& socket, std::string& into) {
    char buffer[32768];
    for (;;) {
        const int got = socket.Receive(buffer, sizeof buffer);
        // An empty socket and an error both end the loop, so a hook that must tell them apart has
        // to look at LastError itself.
        if (got <= 0)
            return;
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

// Bytes whose pattern repeats neither every 256 bytes nor every 4 KiB, so a
// piece sent twice, or out of order, shows.
std::string patternedBytes(std::size_t size) {
    std::string data(size, '\0');
    // The second term moves the pattern on by one every 4099 bytes: byte 3 is 137, while byte
    // 4099, which is 4096 further on, is 138.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return data;
}

class AsyncSocketTest : public ::testing::Test {
  protected:
    void SetUp() override { ensureApplication(); }

    // A listener on 127.0.0.1 at a free port.
    void listen(TMSocket& listener) {
        listener.EnsureSocket();
        listener.SetAddress("127.0.0.1");
        // Port 0 lets the system pick a free port, which is read back below. It goes out through
        // m_port because the ASSERT macros need a function that returns nothing.
        listener.SetPort(0);
        listener.Listen();
        ASSERT_EQ(listener.LastError, 0);
        m_port = listener.GetLocalPort();
        ASSERT_NE(m_port, 0);
    }

    // Fills the queue of the listener at m_port: further connects to it stay pending.
    std::vector<int> fillQueue() {
        // The fillers are plain descriptors outside TMSocket, so the caller has to close them. The
        // listener must have no hook that accepts them, or the queue would not stay full.
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(m_port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<int> fillers;
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, so connect returns at once even for those that the full queue leaves
            // waiting.
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            EXPECT_GE(fd, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
            fillers.push_back(fd);
        }
        // Lets the handshakes settle, so that the queue is full before the caller makes its own
        // connect.
        runFor(200);
        return fillers;
    }

    void connect(TMSocket& client, std::uint16_t port) {
        client.EnsureSocket();
        ASSERT_EQ(client.LastError, 0);
        client.SetAddress("127.0.0.1");
        client.SetPort(port);
        // This may only start the attempt. The outcome is not checked here, since a refusal can
        // show in LastError at once or come later through OnConnect.
        client.Connect();
    }

    // A connected pair: `client` connected to `server` through a listener.
    void pair(TMSocket& listener, TMSocket& server, TMSocket& client) {
        listen(listener);
        // The hook stays on the listener after this function returns and refers to server, so that
        // object must live for as long as the listener may still get events.
        listener.OnAccept = [&](TMSocket& l) { server.Accept(l); };
        bool up = false;
        client.OnConnect = [&](TMSocket& c) { up = c.LastError == 0; };
        connect(client, m_port);
        ASSERT_EQ(client.LastError, 0);
        // The two ends come up in separate events, in no fixed order, so both are awaited.
        ASSERT_TRUE(runUntil([&] { return up && server.Connected(); }, 5000));
        // The hook refers to the local variable up, which ends with this function, so it must not
        // stay behind.
        client.OnConnect = nullptr;
    }
    // A connected pair with small buffers, which a large write soon fills.
    void narrowPair(TMSocket& listener, TMSocket& server, TMSocket& client) {
        pair(listener, server, client);
        // The sender's buffer holds what has not gone out and the receiver's what has not been
        // read; both are made small, so that a write is refused long before the megabytes the
        // tests send have passed.
        TMSocket::SetSendBufferSize(client.Handle(), 32768);
        TMSocket::SetReceiveBufferSize(server.Handle(), 32768);
    }

    std::uint16_t m_port = 0;
};

} // namespace

TEST(WinSockErrors, Table) {
    struct Case {
        int error;
        int code;
    };
    // EPIPE and ECONNRESET share one code, so a caller recognises a lost connection by a single
    // value whichever way the system reports it.
    const Case errnoCases[] = {
        {0, 0},
        {ECONNREFUSED, winsock::ConnectionRefused},
        {EAGAIN, winsock::WouldBlock},
        {ECONNRESET, winsock::ConnectionReset},
        {EPIPE, winsock::ConnectionReset},
        {EBADF, winsock::NotSocket},
        {ETIMEDOUT, winsock::TimedOut},
        {EADDRINUSE, winsock::AddressInUse},
        {EHOSTUNREACH, winsock::HostUnreachable},
        {EIO, winsock::SystemCallFailure},
    };
    for (const Case& c : errnoCases)
        EXPECT_EQ(WinSockErrorFromErrno(c.error), c.code) << c.error;
    // The first argument is a getaddrinfo result. The second is the errno that goes with
    // EAI_SYSTEM, where the lookup leaves the real cause there: ENOBUFS then gives NoBufferSpace.
    EXPECT_EQ(WinSockErrorFromLookup(0, 0), 0);
    EXPECT_EQ(WinSockErrorFromLookup(EAI_NONAME, 0), winsock::HostNotFound);
    EXPECT_EQ(WinSockErrorFromLookup(EAI_AGAIN, 0), winsock::TryAgain);
    EXPECT_EQ(WinSockErrorFromLookup(EAI_SYSTEM, ENOBUFS), winsock::NoBufferSpace);
    EXPECT_EQ(WinSockErrorFromLookup(EAI_BADFLAGS, 0), winsock::NoRecovery);
}

TEST_F(AsyncSocketTest, SetServerTellsAddressFromName) {
    TMSocket socket;
    // Outer blanks and the tab are dropped, and the text fills either the address or the host name
    // while the other becomes empty.
    socket.SetServer("  10.1.2.3 \t");
    EXPECT_EQ(socket.Server(), "10.1.2.3");
    EXPECT_EQ(socket.AddressText(), "10.1.2.3");
    EXPECT_EQ(socket.HostNameText(), "");
    socket.SetServer(" ftp.varno.example ");
    EXPECT_EQ(socket.Server(), "ftp.varno.example");
    EXPECT_EQ(socket.HostNameText(), "ftp.varno.example");
    EXPECT_EQ(socket.AddressText(), "");
    // A blank text empties Server() but leaves the host name of the call before it.
    socket.SetServer("   ");
    EXPECT_EQ(socket.Server(), "");
    EXPECT_EQ(socket.HostNameText(), "ftp.varno.example");

    socket.SetAddress("192.168.10.20");
    EXPECT_EQ(socket.GetAddressText(), "192.168.10.20");
}

TEST_F(AsyncSocketTest, ClosedSocketGivesNeutralValues) {
    TMSocket socket;
    char buffer[8] = {};
    // Without a socket the result is 0 and not -1, so LastError is what tells this case from a
    // call that merely moved nothing.
    EXPECT_EQ(socket.Send("x", 1), 0);
    EXPECT_EQ(socket.LastError, winsock::NotSocket);
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(socket.LastError, winsock::NotSocket);
    EXPECT_EQ(socket.GetLocalPort(), 0);
    EXPECT_EQ(socket.GetLocalAddressText(), "");
    socket.Connect();
    EXPECT_EQ(socket.LastError, winsock::NotSocket);

    // Close without a socket runs no hook.
    int closes = 0;
    socket.OnClose = [&](TMSocket&) { ++closes; };
    socket.Close();
    EXPECT_EQ(closes, 0);
}

TEST_F(AsyncSocketTest, MessagesThatAreNotForTheSocket) {
    TMSocket socket;
    // The test hands events to WndProc itself, with a handle and a packed event and error code, so
    // it needs no peer to provoke them.
    socket.EnsureSocket();
    ASSERT_NE(socket.Handle(), InvalidSocket);
    int reads = 0;
    int closes = 0;
    socket.OnRead = [&](TMSocket&) { ++reads; };
    socket.OnClose = [&](TMSocket&) { ++closes; };

    // A late event of another socket changes nothing.
    socket.WndProc(WmSocketEvent, static_cast<std::uintptr_t>(socket.Handle() + 100),
                   MakeSelectReply(FdClose, winsock::ConnectionReset));
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(socket.LastError, 0);
    EXPECT_NE(socket.Handle(), InvalidSocket);

    // A close event of a socket that never connected: no last read.
    socket.WndProc(WmSocketEvent, static_cast<std::uintptr_t>(socket.Handle()), MakeSelectReply(FdClose, 0));
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(socket.Handle(), InvalidSocket);

    // Owner messages go to OnWindowMessage, queued, in order.
    std::vector<unsigned> seen;
    socket.OnWindowMessage = [&](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
        seen.push_back(message);
        EXPECT_EQ(wParam, 7u);
        EXPECT_EQ(lParam, 9);
    };
    // The higher number is posted first, so the order seen at the end can only be that of posting.
    socket.PostWindowMessage(WmUser + 1104, 7, 9);
    socket.PostWindowMessage(WmUser + 1102, 7, 9);
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }, 2000));
    EXPECT_EQ(seen, (std::vector<unsigned>{WmUser + 1104, WmUser + 1102}));
}

TEST_F(AsyncSocketTest, AcceptExchangeAndCloseKeepTheLastData) {
    TMSocket listener;
    listen(listener);
    TMSocket server;
    TMSocket client;
    std::vector<std::string> serverEvents;
    std::vector<std::string> clientEvents;
    std::string serverGot;
    std::string clientGot;

    // Accept() is called on the object that takes over the connection, with the listener as its
    // argument. Its result is in the server's LastError, not the listener's.
    listener.OnAccept = [&](TMSocket& l) {
        server.Accept(l);
        serverEvents.push_back("accept:" + std::to_string(server.LastError));
    };
    server.OnRead = [&](TMSocket& s) { drain(s, serverGot); };
    server.OnWrite = [&](TMSocket&) { serverEvents.push_back("write"); };
    server.OnClose = [&](TMSocket& s) { serverEvents.push_back("close:" + std::to_string(s.LastError)); };
    // Notes the state as the hook sees it: "connect:0:up" shows that the socket already counts as
    // connected inside its own connect hook.
    client.OnConnect = [&](TMSocket& c) {
        clientEvents.push_back("connect:" + std::to_string(c.LastError) + (c.Connected() ? ":up" : ":down"));
    };
    client.OnWrite = [&](TMSocket&) { clientEvents.push_back("write"); };
    client.OnRead = [&](TMSocket& c) { drain(c, clientGot); };
    client.OnClose = [&](TMSocket& c) { clientEvents.push_back("close:" + std::to_string(c.LastError)); };

    connect(client, m_port);
    EXPECT_EQ(client.LastError, 0);
    // Two events are due on each side. The exact compare that follows also fails on a wrong order
    // or on a further event that came with them.
    ASSERT_TRUE(runUntil([&] { return clientEvents.size() >= 2 && serverEvents.size() >= 2; }, 5000));
    EXPECT_EQ(clientEvents, (std::vector<std::string>{"connect:0:up", "write"}));
    EXPECT_EQ(serverEvents, (std::vector<std::string>{"accept:0", "write"}));
    EXPECT_TRUE(server.Connected());
    EXPECT_EQ(server.GetAddressText(), "127.0.0.1");
    EXPECT_EQ(client.GetLocalAddressText(), "127.0.0.1");
    // The client's own port must be the one the server sees at the far end. getpeername gives it
    // in network byte order, hence ntohs.
    EXPECT_EQ(client.GetLocalPort(), ntohs([&] {
                  sockaddr_in peer{};
                  socklen_t length = sizeof peer;
                  getpeername(server.Handle(), reinterpret_cast<sockaddr*>(&peer), &length);
                  return peer.sin_port;
              }()));

    ASSERT_EQ(client.Send("USER payroll\r\n", 14), 14);
    ASSERT_TRUE(runUntil([&] { return serverGot == "USER payroll\r\n"; }, 5000));

    // The server's last words and its close arrive in that order.
    const std::string last = "221 Goodbye.\r\n";
    ASSERT_EQ(server.Send(last.data(), static_cast<int>(last.size())), static_cast<int>(last.size()));
    // Close() runs the server's own close hook before it returns, so the next check needs no turn
    // of the event loop.
    server.Close();
    EXPECT_EQ(serverEvents.back(), "close:0");
    EXPECT_EQ(server.Handle(), InvalidSocket);
    // rfind from position 0 matches only at the start, which makes it a prefix test. The list
    // already holds the connect and write entries, so back() has something to look at.
    ASSERT_TRUE(runUntil([&] { return clientEvents.back().rfind("close", 0) == 0; }, 5000));
    EXPECT_EQ(clientGot, last);
    EXPECT_EQ(clientEvents.back(), "close:0");
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.Handle(), InvalidSocket);

    // A closed object can be used again.
    clientEvents.clear();
    // The listener is still open and its hook accepts into the same server object, which was
    // closed above and so is reused as well.
    connect(client, m_port);
    ASSERT_TRUE(runUntil([&] { return !clientEvents.empty(); }, 5000));
    EXPECT_EQ(clientEvents.front(), "connect:0:up");
}

TEST_F(AsyncSocketTest, ListenOnAPortInUse) {
    TMSocket first;
    // The first listener stays open to the end of the test, so the port the system gave it is
    // taken when the second one asks for it.
    listen(first);
    TMSocket second;
    second.EnsureSocket();
    second.SetAddress("127.0.0.1");
    second.SetPort(m_port);
    second.Listen();
    EXPECT_EQ(second.LastError, winsock::AddressInUse);
}

TEST_F(AsyncSocketTest, ConnectRefused) {
    std::uint16_t port = 0;
    {
        // The block destroys the listener at its end. That leaves a port number that was free to
        // use a moment ago and has nobody listening on it.
        TMSocket gone;
        listen(gone);
        port = m_port;
    }
    TMSocket client;
    int connects = 0;
    // Starts at -1, which is no code the hook is expected to see, so a stale value cannot pass for
    // an outcome.
    int error = -1;
    client.OnConnect = [&](TMSocket& c) {
        ++connects;
        error = c.LastError;
    };
    connect(client, port);
    // The system may refuse a local connect at once or only after it is under way. Both paths are
    // allowed, and both have to end in ConnectionRefused.
    if (client.LastError == 0) {
        ASSERT_TRUE(runUntil([&] { return connects > 0; }, 5000));
        EXPECT_EQ(error, winsock::ConnectionRefused);
    } else {
        EXPECT_EQ(client.LastError, winsock::ConnectionRefused);
    }
    EXPECT_FALSE(client.Connected());
    client.Close();
}

TEST_F(AsyncSocketTest, ResetByPeerReachesTheCloseHook) {
    TMSocket listener;
    TMSocket server;
    TMSocket client;
    pair(listener, server, client);
    int closeError = -1;
    client.OnRead = [&](TMSocket& c) {
        std::string ignored;
        drain(c, ignored);
    };
    client.OnClose = [&](TMSocket& c) { closeError = c.LastError; };
    // Lingering switched on with a time of 0 makes close drop the connection with a reset instead
    // of the orderly end.
    const linger abortive{1, 0};
    ASSERT_EQ(setsockopt(server.Handle(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
    server.Close();
    ASSERT_TRUE(runUntil([&] { return closeError != -1; }, 5000));
    EXPECT_EQ(closeError, winsock::ConnectionReset);
}

TEST_F(AsyncSocketTest, LookupOfLocalhostAndOfAnInvalidName) {
    TMSocket socket;
    int answers = 0;
    int error = -1;
    socket.OnResolved = [&](TMSocket& s) {
        ++answers;
        error = s.LastError;
    };

    socket.ResolveHost("localhost");
    EXPECT_EQ(socket.LastError, 0);
    EXPECT_TRUE(socket.LookupPending());
    socket.ResolveHost("nothing.invalid"); // ignored: a lookup is pending
    ASSERT_TRUE(runUntil([&] { return answers > 0; }, 10000));
    // Leaves time for a second answer, which the ignored request must not bring.
    runFor(100);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(socket.LookupPending());
    // The address found becomes the target through this call, so a lookup alone does not redirect
    // the socket.
    socket.UseResolvedAddress();
    EXPECT_EQ(socket.GetAddressText(), "127.0.0.1");

    answers = 0;
    socket.ResolveHost("nothing.invalid");
    ASSERT_TRUE(runUntil([&] { return answers > 0; }, 10000));
    // Which code comes back depends on the resolver in use, so the whole range of lookup errors
    // from HostNotFound to NoData is accepted.
    EXPECT_GE(error, winsock::HostNotFound);
    EXPECT_LE(error, winsock::NoData);
    EXPECT_EQ(socket.GetAddressText(), "127.0.0.1"); // a failed lookup leaves the target

    // Close cancels a pending lookup: its answer never arrives.
    answers = 0;
    socket.ResolveHost("nothing.invalid");
    socket.Close();
    EXPECT_FALSE(socket.LookupPending());
    socket.ResolveHost("localhost");
    ASSERT_TRUE(runUntil([&] { return answers > 0; }, 10000));
    // Waits for the answer of the cancelled lookup. If it came, answers would reach 2, or error
    // would hold a lookup failure instead of 0.
    runFor(300);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(error, 0);
}

TEST_F(AsyncSocketTest, LookupAnswerAfterTheSocketIsGone) {
    // The resolver thread outlives the socket; its answer must go nowhere.
    {
        TMSocket socket;
        socket.OnResolved = [](TMSocket&) { ADD_FAILURE() << "answer reached a destroyed socket"; };
        // The block ends without a turn of the event loop, so no answer can have been delivered
        // when the socket is destroyed.
        socket.ResolveHost("localhost");
    }
    runFor(300);
}

TEST_F(AsyncSocketTest, ConnectTimeOutFiresOnce) {
    // A listener whose queue is full drops further connection requests, so
    // a connect to it stays pending.
    TMSocket listener;
    listen(listener);
    const std::vector<int> fillers = fillQueue();

    TMSocket hooked;
    int timeOuts = 0;
    int connects = 0;
    hooked.TimeOut = 1;
    hooked.OnTimeOut = [&](TMSocket&) { ++timeOuts; };
    hooked.OnConnect = [&](TMSocket&) { ++connects; };
    QElapsedTimer elapsed;
    elapsed.start();
    connect(hooked, m_port);
    ASSERT_EQ(hooked.LastError, 0);
    ASSERT_TRUE(runUntil([&] { return timeOuts > 0; }, 5000));
    // TimeOut counts in seconds, so the hook is due after about 1000 ms; the bound of 900 leaves
    // some slack for the timer.
    EXPECT_GE(elapsed.elapsed(), 900);
    runFor(2200); // the tick goes on but fires nothing more
    EXPECT_EQ(timeOuts, 1);
    EXPECT_EQ(connects, 0);
    EXPECT_NE(hooked.Handle(), InvalidSocket); // with a hook the owner decides
    hooked.Close();

    // Without a hook the time-out closes the socket.
    TMSocket plain;
    int closes = 0;
    plain.TimeOut = 1;
    plain.OnClose = [&](TMSocket&) { ++closes; };
    connect(plain, m_port);
    ASSERT_TRUE(runUntil([&] { return closes > 0; }, 5000));
    EXPECT_EQ(plain.Handle(), InvalidSocket);

    // A time-out of 0 arms nothing.
    TMSocket unbounded;
    int unboundedCloses = 0;
    unbounded.TimeOut = 0;
    unbounded.OnClose = [&](TMSocket&) { ++unboundedCloses; };
    connect(unbounded, m_port);
    // Longer than the one second that ended the wait of the two sockets before, so a time-out
    // armed by mistake would show.
    runFor(1500);
    EXPECT_EQ(unboundedCloses, 0);
    EXPECT_NE(unbounded.Handle(), InvalidSocket);

    // The fillers stay open until here because all three parts of the test need the queue to be
    // full.
    for (const int fd : fillers)
        ::close(fd);
}

TEST_F(AsyncSocketTest, LargeWriteWaitsForRoom) {
    TMSocket listener;
    TMSocket server;
    TMSocket client;
    narrowPair(listener, server, client);

    // 6 MiB is far beyond what the two small buffers hold, and the server reads on this same
    // thread, so nothing is taken out while the pump runs. The sender must therefore be refused at
    // least once, which the check on wouldBlocks counts on.
    const std::string data = patternedBytes(6 * 1024 * 1024);

    std::size_t offset = 0;
    int wouldBlocks = 0;
    bool quietCheck = false;
    int otherError = 0;
    // The upload loop: send until the buffer is full, then wait for room.
    const auto pump = [&](TMSocket& c) {
        while (offset < data.size()) {
            const int chunk = static_cast<int>(std::min<std::size_t>(c.SendChunkSize, data.size() - offset));
            // Raised for this one call, so that a full buffer shows up as WouldBlock and the pump
            // can tell it from a real failure.
            c.ReportWouldBlock = true;
            const int sent = c.Send(data.data() + offset, chunk);
            c.ReportWouldBlock = false;
            if (sent > 0) {
                // Send may take fewer bytes than it was offered, so the offset moves by what was
                // taken and not by the size of the chunk.
                offset += static_cast<std::size_t>(sent);
                continue;
            }
            if (c.LastError != winsock::WouldBlock) {
                otherError = c.LastError;
                return;
            }
            ++wouldBlocks;
            if (!quietCheck) {
                // Without ReportWouldBlock a full buffer is no error.
                quietCheck = true;
                EXPECT_EQ(c.Send(data.data() + offset, chunk), 0);
                EXPECT_EQ(c.LastError, 0);
            }
            // The write event that follows a refusal calls the pump again, and offset tells it
            // where to go on.
            return;
        }
    };
    client.OnWrite = pump;

    std::string received;
    server.OnRead = [&](TMSocket& s) { drain(s, received); };
    // The first round is started by hand, since the write event of the new connection may already
    // have passed before the hook was set.
    pump(client);
    // A send error ends the wait too, so a failure is reported without sitting out the 30 seconds.
    ASSERT_TRUE(runUntil([&] { return received.size() >= data.size() || otherError != 0; }, 30000))
        << received.size() << " of " << data.size();
    EXPECT_EQ(otherError, 0);
    EXPECT_GT(wouldBlocks, 0);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts, megabytes each, when
    // they differ.
    EXPECT_TRUE(received == data);
}

// sendfile from a file on disk: from an offset inside it, through a full
// buffer and the write events that follow, to its end.
TEST_F(AsyncSocketTest, SendFileMovesTheFileFromItsOffset) {
    TMSocket listener;
    TMSocket server;
    TMSocket client;
    narrowPair(listener, server, client);

    varno::fixtures::TempDir dir;
    // The extra 17 bytes and the start at 1000 keep the end off the piece size: 5241897 bytes are
    // to be sent, which is 19 pieces of 262144 and a rest of 261161.
    const std::string data = patternedBytes(5 * 1024 * 1024 + 17);
    dir.write("big.bin", data);
    const int file = ::open(dir.file("big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);

    std::int64_t offset = 1000;
    int wouldBlocks = 0;
    // Starts at -1, so that a 0 at the end shows that SendFile itself reported the file as good.
    int fileError = -1;
    int otherError = 0;
    bool ended = false;
    const auto pump = [&](TMSocket& c) {
        for (;;) {
            c.ReportWouldBlock = true;
            // SendFile moves offset on itself, so unlike the pump for Send this loop adds nothing
            // up.
            const int sent = c.SendFile(file, offset, 262144, fileError);
            c.ReportWouldBlock = false;
            if (sent > 0)
                continue;
            if (c.LastError == winsock::WouldBlock) {
                ++wouldBlocks;
                return;
            }
            otherError = c.LastError;
            // Nothing sent, with no error from either the connection or the file, is how the end
            // of the file shows.
            ended = otherError == 0 && fileError == 0;
            return;
        }
    };
    client.OnWrite = pump;
    std::string received;
    server.OnRead = [&](TMSocket& s) { drain(s, received); };
    pump(client);
    ASSERT_TRUE(runUntil([&] { return received.size() >= data.size() - 1000 || otherError != 0; }, 30000))
        << received.size();
    EXPECT_TRUE(ended);
    EXPECT_EQ(otherError, 0);
    EXPECT_EQ(fileError, 0);
    EXPECT_GT(wouldBlocks, 0);
    EXPECT_EQ(offset, static_cast<std::int64_t>(data.size()));
    EXPECT_TRUE(received == data.substr(1000));

    // What cannot be sent this way (a socket) is the file's failure, not
    // the connection's, and moves nothing.
    int pairFds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pairFds), 0);
    std::int64_t at = 0;
    EXPECT_EQ(client.SendFile(pairFds[0], at, 100, fileError), 0);
    EXPECT_NE(fileError, 0);
    EXPECT_EQ(client.LastError, 0);
    EXPECT_EQ(at, 0);
    ::close(pairFds[0]);
    ::close(pairFds[1]);
    ::close(file);
}

// A peer that stops reading, closes its side and then resets the
// connection leaves ours in CLOSE_WAIT: the next send fails with EPIPE,
// which must be an error code and never the signal that ends the program.
TEST_F(AsyncSocketTest, SendFileToAPeerThatHasGoneIsAnErrorNotASignal) {
    TMSocket listener;
    TMSocket server;
    TMSocket client;
    pair(listener, server, client);
    client.OnRead = [](TMSocket&) {}; // reads nothing: the socket stays

    varno::fixtures::TempDir dir;
    dir.write("data.bin", std::string(256 * 1024, 'x'));
    const int file = ::open(dir.file("data.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    std::int64_t offset = 0;
    int fileError = 0;
    // The server has no read hook, so these bytes stay unread on its side. That is what makes its
    // later close a reset rather than an orderly end.
    ASSERT_GT(client.SendFile(file, offset, 65536, fileError), 0);
    // Ends only the server's sending side, so the client sees the end of the data while the
    // connection still exists.
    ASSERT_EQ(::shutdown(server.Handle(), SHUT_WR), 0);
    runFor(50);
    server.Close(); // unread data: the close resets the connection
    runFor(50);

    int error = 0;
    // Several tries are allowed because the failure need not show on the first send. The offset
    // goes back to 0 each time; at the end of the file there would be nothing to send and so no
    // error to see.
    for (int i = 0; i < 20 && error == 0; ++i) {
        offset = 0;
        client.SendFile(file, offset, 65536, fileError);
        error = client.LastError;
    }
    EXPECT_EQ(error, winsock::ConnectionReset);
    EXPECT_EQ(fileError, 0);
    sigset_t pending;
    sigset_t blocked;
    // A raised SIGPIPE stays pending only while it is blocked, so both sets are examined: the
    // signal must not be waiting, and it must not have been left blocked in this thread.
    sigemptyset(&pending);
    ASSERT_EQ(::sigpending(&pending), 0);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    EXPECT_FALSE(sigismember(&blocked, SIGPIPE));
    ::close(file);
}

// A read hook that closes its socket and opens a new one (which may get the
// same number) keeps the new one: what its old socket did ends with it.
// A connection that only reads (a download's) is told at once of a connect
// that has gone through, and of any other by its write event. Whatever the
// peer does, the hooks see the connect event first, with its outcome, then
// the data, then the end; a peer that stays quiet past the connect's
// time-out is no time-out, a connect that hangs still is.
TEST_F(AsyncSocketTest, AReadingConnectionIsToldItsConnectBeforeItsData) {
    enum class Peer { Refuses, SendsAndEnds, EndsAtOnce, StaysQuiet, NeverAnswers };
    // One row for each way the peer can behave. connectError is the code the connect hook should
    // see, ends tells whether a close event follows, and a timeOuts of 1 means that a time-out
    // entry stands in place of the connect entry.
    struct Case {
        const char* name;
        Peer peer;
        int connectError;
        std::string data;
        bool ends;
        int timeOuts;
    };
    const Case cases[] = {
        {"refused", Peer::Refuses, winsock::ConnectionRefused, "", false, 0},
        {"data, then the end", Peer::SendsAndEnds, 0, "four KiB or so", true, 0},
        {"the end at once", Peer::EndsAtOnce, 0, "", true, 0},
        {"quiet past the time-out", Peer::StaysQuiet, 0, "late", true, 0},
        {"a connect that hangs", Peer::NeverAnswers, 0, "", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sockets are made anew for each row, so no state or late event of one row reaches the
        // next.
        TMSocket listener;
        TMSocket server;
        listen(listener);
        std::uint16_t port = m_port;
        std::vector<int> fillers;
        if (c.peer == Peer::Refuses) {
            listener.Close();
        } else if (c.peer == Peer::NeverAnswers) {
            // A listener whose queue is full leaves further connects pending.
            fillers = fillQueue();
        } else {
            listener.OnAccept = [&](TMSocket& l) {
                server.Accept(l);
                // Data and end are sent from within the accept hook, so they may already be
                // waiting when the client gets to handle its connect. That is the case in which
                // the order of its hooks could go wrong.
                if (c.peer == Peer::SendsAndEnds)
                    server.Send(c.data.data(), static_cast<int>(c.data.size()));
                if (c.peer != Peer::StaysQuiet)
                    server.Close();
            };
        }
        TMSocket client;
        std::vector<std::string> events;
        std::string received;
        // One second for the two rows about time-outs. The 20 seconds of the others lie well
        // beyond the 5000 ms waits, so no time-out can mix into their events.
        client.TimeOut = c.peer == Peer::StaysQuiet || c.peer == Peer::NeverAnswers ? 1 : 20;
        client.OnConnect = [&](TMSocket& s) { events.push_back("connect " + std::to_string(s.LastError)); };
        client.OnRead = [&](TMSocket& s) {
            const std::size_t before = received.size();
            drain(s, received);
            // Reads in a row make one entry, since the number of events the data takes is not
            // fixed, and a read event that brings nothing makes none.
            if (received.size() > before && events.back() != "read")
                events.push_back("read");
        };
        client.OnClose = [&](TMSocket&) { events.push_back("close"); };
        client.OnTimeOut = [&](TMSocket&) { events.push_back("time-out"); };
        connect(client, port);
        if (client.LastError != 0) {
            // Refused at once: no event to come.
            EXPECT_EQ(client.LastError, c.connectError);
            EXPECT_EQ(c.peer, Peer::Refuses);
            continue;
        }
        // Asks for read events while the connect may still be under way, which makes this a
        // connection that only reads.
        client.WatchRead();
        ASSERT_TRUE(runUntil([&] { return !events.empty(); }, 5000));
        if (c.peer == Peer::StaysQuiet) {
            EXPECT_EQ(events, std::vector<std::string>{"connect 0"});
            ASSERT_TRUE(runUntil([&] { return server.Connected(); }, 5000));
            // The accept hook left the server open in this row, so its data and its end are sent
            // here, once the connect event has been seen alone.
            server.Send(c.data.data(), static_cast<int>(c.data.size()));
            server.Close();
        }
        if (c.ends) {
            ASSERT_TRUE(runUntil([&] { return events.back() == "close"; }, 5000));
        }
        std::vector<std::string> expected;
        if (c.timeOuts == 0)
            expected.push_back("connect " + std::to_string(c.connectError));
        else
            expected.push_back("time-out");
        if (!c.data.empty())
            expected.push_back("read");
        if (c.ends)
            expected.push_back("close");
        // The whole list is compared, so an event that is missing, doubled or out of place fails
        // the row.
        EXPECT_EQ(events, expected);
        EXPECT_EQ(received, c.data);
        EXPECT_FALSE(client.Connected());
        // In the row that hangs, the time-out hook only notes the event, so the attempt has to be
        // ended here.
        client.Close();
        for (const int fd : fillers)
            ::close(fd);
    }
}

TEST_F(AsyncSocketTest, AReadHookThatRenewsItsSocketKeepsTheNewOne) {
    TMSocket listener;
    listen(listener);
    TMSocket first;
    TMSocket second;
    int accepted = 0;
    // The count is raised after it is compared: the first connection goes to first, and a later
    // one goes to second.
    listener.OnAccept = [&](TMSocket& l) { (accepted++ == 0 ? first : second).Accept(l); };
    TMSocket client;
    std::string got;
    int connects = 0;
    int closes = 0;
    client.OnConnect = [&](TMSocket& c) { connects += c.LastError == 0 ? 1 : 0; };
    client.OnClose = [&](TMSocket&) { ++closes; };
    client.OnRead = [&](TMSocket& c) {
        drain(c, got);
        // These two tests keep the renewal to one time: the new connection raises connects to 2,
        // and its data makes got longer.
        if (got == "bye\r\n" && connects == 1) {
            // The peer's data has ended with this read: a fresh connection.
            c.Close();
            c.EnsureSocket();
            c.SetAddress("127.0.0.1");
            c.SetPort(m_port);
            c.Connect();
        }
    };
    connect(client, m_port);
    ASSERT_TRUE(runUntil([&] { return connects == 1 && first.Connected(); }, 5000));
    ASSERT_EQ(first.Send("bye\r\n", 5), 5);
    first.Close();
    ASSERT_TRUE(runUntil([&] { return connects == 2 && second.Connected(); }, 5000));
    // Gives a leftover event of the old socket time to arrive; it would close the new connection
    // or raise closes above 1.
    runFor(100);
    EXPECT_TRUE(client.Connected());
    // The one close is the hook's own call of Close(); the end of the old connection must not add
    // another.
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(second.Send("again\r\n", 7), 7);
    ASSERT_TRUE(runUntil([&] { return got == "bye\r\nagain\r\n"; }, 5000)) << got;
    EXPECT_TRUE(client.Connected());
}

// A read hook that runs a nested event loop gets a nested read event,
// which a guard turns away without a Receive (as the control reader does);
// the outer hook then asks for the next event, and the data that came
// meanwhile still arrives.
TEST_F(AsyncSocketTest, ANestedReadEventTurnedAwayLeavesTheNextOneComing) {
    TMSocket listener;
    TMSocket server;
    TMSocket client;
    pair(listener, server, client);
    std::string got;
    bool inHook = false;
    bool first = true;
    int turnedAway = 0;
    client.OnRead = [&](TMSocket& c) {
        if (inHook) {
            ++turnedAway;
            return;
        }
        inHook = true;
        char buffer[64];
        // One Receive for each event, not a drain, so the amount read can be compared with the
        // buffer size below.
        const int n = c.Receive(buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        if (first) {
            first = false;
            // Sending and turning the loop inside the hook makes the event for "second" arrive
            // while inHook is set, so it is turned away with its data unread.
            EXPECT_EQ(server.Send("second", 6), 6);
            runFor(100);
        }
        inHook = false;
        if (n > 0 && n < static_cast<int>(sizeof buffer))
            c.WatchRead();
    };
    ASSERT_EQ(server.Send("first", 5), 5);
    ASSERT_TRUE(runUntil([&] { return got == "firstsecond"; }, 3000)) << got;
    EXPECT_GE(turnedAway, 1);
}

TEST_F(AsyncSocketTest, UrgentByteLeavesTheStream) {
    TMSocket listener;
    TMSocket server;
    TMSocket client;
    pair(listener, server, client);
    std::string received;
    server.OnRead = [&](TMSocket& s) { drain(s, received); };

    ASSERT_EQ(client.Send("ABOR", 4), 4);
    // The cast is needed because char may be signed, and 0xF2 is then outside its range.
    const char dataMark = static_cast<char>(0xF2);
    EXPECT_EQ(client.SendUrgent(&dataMark, 1), 1);
    EXPECT_EQ(client.LastError, 0);
    ASSERT_EQ(client.Send("\r\n", 2), 2);
    ASSERT_TRUE(runUntil([&] { return received.size() >= 6; }, 5000));
    // Leaves time for a seventh byte, should the urgent one turn up among the ordinary data after
    // all.
    runFor(100);
    EXPECT_EQ(received, "ABOR\r\n");
}

TEST_F(AsyncSocketTest, GreetingOfARealFtpServer) {
    varno::fixtures::TempDir home;
    varno::fixtures::PyFtpServer server;
    server.addUser("payroll", "secret", home.path());
    server.options().banner = "Varno bureau ready";
    server.start();

    // The way the client goes: look the name up, then connect to the answer.
    TMSocket control;
    std::string greeting;
    int connectError = -1;
    control.OnResolved = [&](TMSocket& s) {
        // On failure ASSERT leaves only this hook, before any connect is made; the test itself
        // goes on to wait for the greeting.
        ASSERT_EQ(s.LastError, 0);
        s.UseResolvedAddress();
        s.SetPort(server.port());
        s.RenewSocket();
        s.Connect();
    };
    control.OnConnect = [&](TMSocket& s) { connectError = s.LastError; };
    control.OnRead = [&](TMSocket& s) { drain(s, greeting); };
    control.SetServer("localhost");
    control.ResolveHost(control.HostNameText());
    // Waits for a line end and not just for any bytes, as the greeting may arrive in several
    // pieces.
    ASSERT_TRUE(runUntil([&] { return greeting.find("\r\n") != std::string::npos; }, 10000)) << greeting;
    EXPECT_EQ(connectError, 0);
    EXPECT_EQ(greeting.rfind("220", 0), 0u) << greeting;
    EXPECT_NE(greeting.find("Varno bureau ready"), std::string::npos) << greeting;

    const std::string quit = "QUIT\r\n";
    // Cleared so that the prefix check at the end sees only the answer to QUIT.
    greeting.clear();
    int closes = 0;
    control.OnClose = [&](TMSocket&) { ++closes; };
    ASSERT_EQ(control.Send(quit.data(), static_cast<int>(quit.size())), static_cast<int>(quit.size()));
    // The wait is for the close and not for the answer; by then the read hook must have stored the
    // 221 line, so the last data has to come before the close event.
    ASSERT_TRUE(runUntil([&] { return closes > 0; }, 10000));
    EXPECT_EQ(greeting.rfind("221", 0), 0u) << greeting;
}
