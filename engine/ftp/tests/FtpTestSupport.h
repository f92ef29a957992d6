#pragma once

#include "engine/ftp/FtpClient.h"
#include "tests/fixtures/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varno::ftp::testing {

inline void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "varno_ftp_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives for the whole test program
}

// Runs the event loop until `done` holds or `timeoutMs` has passed.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer poll;
    poll.start(5);
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Starts a test server with its user "payroll" (password "secret") at home
// in homes/payroll, and points the client at it as that user, without
// retries, its own files in `local`.
template <class Server>
void startServerFor(TMFtp& ftp, Server& server, const fixtures::TempDir& homes,
                    const fixtures::TempDir& local) {
    server.addUser("payroll", "secret", homes.file("payroll"));
    server.start();
    ftp.ProgramFolder = local.path().string();
    ftp.AutoRetry = false;
    ftp.SetServer(server.host());
    ftp.Port = server.port();
    ftp.Username = "payroll";
    ftp.Password = "secret";
}

// What a component reported, in order.
struct Recorder {
    std::vector<std::pair<FtpInfo, std::string>> infos;
    std::vector<std::pair<FtpError, std::string>> errors;
    std::vector<std::string> events;

    void attach(TMFtp& ftp) {
        ftp.OnFtpInfo = [this](TMFtp&, FtpInfo info, const std::string& text) {
            infos.emplace_back(info, text);
        };
        ftp.OnFtpError = [this](TMFtp& sender, FtpError error, const std::string& text) {
            errors.emplace_back(error, text);
            sender.ErrorTrapped = true;
        };
        const auto note = [this](const char* name) {
            return [this, name](TMFtp&) { events.emplace_back(name); };
        };
        ftp.OnFtpReady = note("ready");
        ftp.OnLoggedIn = note("loggedin");
        ftp.OnFileReceived = note("received");
        ftp.OnFileStored = note("stored");
        ftp.OnListingDone = note("listed");
        ftp.OnFtpQuit = note("quit");
        ftp.OnDirectoryChanged = note("cwd");
        ftp.OnFileDeleted = note("deleted");
        ftp.OnAborted = note("aborted");
    }
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& [info, text] : infos)
            if (info == ftpiCommandSent)
                out.push_back(text.substr(0, text.size() >= 2 ? text.size() - 2 : 0));
        return out;
    }
    bool has(const std::string& event) const {
        for (const auto& e : events)
            if (e == event)
                return true;
        return false;
    }
    bool hasInfo(FtpInfo code, const std::string& text) const {
        for (const auto& [info, t] : infos)
            if (info == code && t == text)
                return true;
        return false;
    }
    bool hasError(FtpError code) const {
        for (const auto& [error, t] : errors)
            if (error == code)
                return true;
        return false;
    }
};

// A scripted peer for what no real server does (odd replies, proxies, a cut
// connection). The responder gets each command line and gives the reply
// text with its CR LF; "<close>" drops the connection instead.
class FakePeer {
  public:
    using Responder = std::function<std::string(const std::string& command)>;

    FakePeer(std::string greeting, Responder responder)
        : m_greeting(std::move(greeting)), m_responder(std::move(responder)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~FakePeer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    std::uint16_t port() const { return m_port; }
    std::vector<std::string> commands() {
        const std::lock_guard lock(m_mutex);
        return m_commands;
    }
    int connections() const { return m_connections; }

  private:
    bool waitReadable(int fd) {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }
    void run() {
        while (waitReadable(m_listener)) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++m_connections;
            ::send(fd, m_greeting.data(), m_greeting.size(), MSG_NOSIGNAL);
            std::string pending;
            bool open = true;
            while (open && waitReadable(fd)) {
                char buffer[4096];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                pending.append(buffer, static_cast<std::size_t>(got));
                std::size_t end;
                while ((end = pending.find("\r\n")) != std::string::npos) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 2);
                    {
                        const std::lock_guard lock(m_mutex);
                        m_commands.push_back(line);
                    }
                    const std::string reply = m_responder(line);
                    if (reply == "<close>") {
                        open = false;
                        break;
                    }
                    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
            ::close(fd);
        }
    }

    std::string m_greeting;
    Responder m_responder;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
};

// Log-in replies of a plain server, then `more` for the rest.
inline FakePeer::Responder plainServer(std::function<std::string(const std::string&)> more = nullptr) {
    return [more](const std::string& line) -> std::string {
        if (line.rfind("USER", 0) == 0)
            return "331 Password please\r\n";
        if (line.rfind("PASS", 0) == 0)
            return "230 Welcome\r\n";
        if (line == "SYST")
            return "215 UNIX Type: L8\r\n";
        if (line == "REST 100")
            return "350 Restarting\r\n";
        if (line == "REST 0")
            return "350 Restarting\r\n";
        if (line == "PWD")
            return "257 \"/home/user\" is current\r\n";
        if (more)
            return more(line);
        return "500 Unknown\r\n";
    };
}

} // namespace varno::ftp::testing
