#pragma once
// A fake FTP server for the fuzz targets, on 127.0.0.1 (a port chosen at
// run time), fed from the fuzz input. No real server sends arbitrary bytes
// on demand, which is the point here. It runs on a thread of its own with
// blocking sockets, every wait bounded; when its input is used up it closes
// the control connection, which ends every wait of the client.
//
// Raw: the whole input goes out at once as the control stream, then the
// write side is shut.
// Session: the input is "control part" 0xFE "data part". The control part's
// replies answer the client's commands one reply per command (a reply's
// "ddd-" lines go with it; a line more after 5 ms of silence, for a client
// that waits on something else); PASV is answered with the data listener's
// own address; after a 1xx reply to LIST, NLST or RETR the data part goes
// out on the data connection (STOR's data is read and dropped) and the next
// reply, the transfer's final one, follows at once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace varno::fuzz {

class FakeFtpPeer {
  public:
    enum class Mode { Raw, Session };

    FakeFtpPeer() : m_control(listener(m_controlPort)), m_dataListener(listener(m_dataPort)) {}
    ~FakeFtpPeer() {
        ::close(m_control);
        ::close(m_dataListener);
    }

    std::uint16_t port() const { return m_controlPort; }

    // Serves one connection on a thread; join() waits for its end.
    void serve(Mode mode, std::string_view input) {
        m_thread = std::thread([this, mode, text = std::string(input)] {
            const int peer = acceptWithin(m_control, 2000);
            if (peer < 0)
                return;
            if (mode == Mode::Raw)
                raw(peer, text);
            else
                session(peer, text);
            ::close(peer);
        });
    }
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }

  private:
    static int listener(std::uint16_t& port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port = ntohs(address.sin_port);
        return fd;
    }

    static bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    static int acceptWithin(int fd, int ms) {
        if (!readable(fd, ms))
            return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

    static void sendAll(int fd, std::string_view text) {
        while (!text.empty()) {
            const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            text.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // Reads what the client sends until it closes or `ms` pass in silence.
    static void drain(int fd, int ms) {
        char buffer[4096];
        while (readable(fd, ms))
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                return;
    }

    static void raw(int peer, const std::string& text) {
        sendAll(peer, text);
        ::shutdown(peer, SHUT_WR);
        drain(peer, 200);
    }

    // One command line of the client, or "" after `ms` of silence; false
    // when the client has gone.
    bool nextCommand(int peer, std::string& pending, std::string& command, int ms) {
        command.clear();
        for (;;) {
            const std::size_t end = pending.find('\n');
            if (end != std::string::npos) {
                command = pending.substr(0, end);
                pending.erase(0, end + 1);
                return true;
            }
            if (!readable(peer, ms))
                return true;
            char buffer[4096];
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // A line that leaves its reply open: "ddd-" (more lines follow) or a
    // preliminary "1dd " (the final reply follows after the transfer).
    static bool continues(std::string_view line) {
        return line.size() >= 4 && line[3] == '-' && std::isdigit(static_cast<unsigned char>(line[0])) &&
               std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
    }

    void session(int peer, const std::string& text) {
        const std::size_t cut = text.find('\xFE');
        std::string_view control = std::string_view(text).substr(0, cut);
        const std::string_view data =
            cut == std::string::npos ? std::string_view() : std::string_view(text).substr(cut + 1);
        auto nextLine = [&control]() {
            const std::size_t end = control.find('\n');
            std::string line(control.substr(0, end == std::string_view::npos ? control.size() : end + 1));
            control.remove_prefix(line.size());
            return line;
        };
        // One whole reply: its lines up to the one that closes it, sent at
        // once, so the client never waits on a reply that is already here.
        auto nextReply = [&]() {
            std::string reply = nextLine();
            while (continues(reply) && !control.empty())
                reply += nextLine();
            return reply;
        };
        sendAll(peer, nextReply()); // the greeting
        std::string pending;
        std::string command;
        int silences = 0;
        // A client that asks nothing more waits for a line the input still
        // holds: it gets the next one after a moment of silence.
        while (!control.empty() && silences < 50) {
            if (!nextCommand(peer, pending, command, 5))
                return;
            if (command.empty()) {
                ++silences;
                sendAll(peer, nextLine());
                continue;
            }
            const std::string verb = command.substr(0, 4);
            if (verb == "PASV") {
                const std::uint16_t p = m_dataPort;
                sendAll(peer, "227 Entering Passive Mode (127,0,0,1," + std::to_string(p / 256) + "," +
                                  std::to_string(p % 256) + ")\r\n");
                continue;
            }
            const std::string reply = nextReply();
            sendAll(peer, reply);
            if ((verb == "LIST" || verb == "NLST" || verb == "RETR" || verb == "STOR" || verb == "APPE") &&
                !reply.empty() && reply[0] == '1') {
                const int channel = acceptWithin(m_dataListener, 1000);
                if (channel >= 0) {
                    if (verb == "STOR" || verb == "APPE")
                        drain(channel, 500);
                    else
                        sendAll(channel, data);
                    ::close(channel);
                }
                // The transfer's final reply, without waiting to be asked.
                if (!control.empty())
                    sendAll(peer, nextReply());
            }
        }
        ::shutdown(peer, SHUT_WR);
        drain(peer, 100);
    }

    std::uint16_t m_controlPort = 0;
    std::uint16_t m_dataPort = 0;
    int m_control;
    int m_dataListener;
    std::thread m_thread;
};

} // namespace varno::fuzz
