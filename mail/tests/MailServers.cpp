/*
 * Gives the mail tests something to talk to, in two ways. SmtpServer, DnsServer and Pop3Responder
 * start a child process that works with a temporary folder; the test runs its client, then reads
 * the folder's files back through messages(), authLog() or log(). ScriptedSmtpPeer and FakeDnsPeer
 * answer from a thread of this program instead, on a socket opened before the thread starts. Those
 * threads wait in short slices and look at m_stop in between, so a destructor can set the flag,
 * join, and only then close the socket.
 */
#include "mail/tests/MailServers.h"

#include "tests/fixtures/LocalNet.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include "tests/fixtures/TestTime.h"

namespace varno::mailtest {

namespace fs = std::filesystem;
const char* const kPython = "/usr/bin/python3";

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // QCoreApplication goes on referring to argc and argv for as long as it lives, so they are
    // static and not locals of this call.
    static int argc = 1;
    static char name[] = "varno_mail_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives for the whole test program
}

void useRegistryDir(const fs::path& dir)
{
    fs::create_directories(dir);
    // Settings left by an earlier test must not reach this one, so everything in the folder goes,
    // subfolders included.
    for (const auto& e : fs::directory_iterator(dir))
        fs::remove_all(e.path());
    ::setenv("VARNO_REGISTRY_DIR", dir.c_str(), 1);
}

fs::path mailTestDir() { return fs::path(VARNO_SOURCE_DIR) / "mail" / "tests"; }

namespace {
// A file that cannot be opened reads as an empty string, so the log readers do not throw when
// nothing has been written yet.
std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The caller owns the descriptor returned and has to close it.
int listenLocal(std::uint16_t& port, int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so sin_port is 0: that asks the kernel for a free port, which getsockname() reads
    // back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("bind");
    if (type == SOCK_STREAM)
        ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}
} // namespace

SmtpServer::SmtpServer() : SmtpServer(Options{}) {}

SmtpServer::SmtpServer(Options options)
{
    // The script writes into the folder that messages() and authLog() read.
    const fs::path out = m_dir.path();
    m_port = fixtures::startListeningServer(
        m_process,
        [&](const std::string& port) {
            std::vector<std::string> argv{kPython, (mailTestDir() / "aiosmtpd_server.py").string(), "--port", port,
                                          "--out", out.string()};
            if (!options.auth.empty())
                argv.insert(argv.end(), {"--auth", options.auth});
            // The option is repeated for each entry: two refused recipients give two --reject-rcpt
            // pairs.
            for (const auto& r : options.rejectRcpt)
                argv.insert(argv.end(), {"--reject-rcpt", r});
            for (const auto& f : options.fail)
                argv.insert(argv.end(), {"--fail", f});
            return argv;
        },
        logPath(), "SMTP server (aiosmtpd)");
}

// Members are destroyed after this body, so the process is stopped while its folder still exists.
SmtpServer::~SmtpServer() { m_process.stop(); }

fs::path SmtpServer::logPath() const { return m_dir.path() / "server.log"; }

// Counts up from msg-1 and stops at the first number without an .eml file, so a gap would hide
// what follows it. The folder is read afresh on each call; a later call also sees mail that came
// in meanwhile.
std::vector<ReceivedMail> SmtpServer::messages() const
{
    std::vector<ReceivedMail> out;
    for (int n = 1;; ++n) {
        const fs::path eml = m_dir.path() / ("msg-" + std::to_string(n) + ".eml");
        const fs::path env = m_dir.path() / ("msg-" + std::to_string(n) + ".env");
        if (!fs::exists(eml))
            break;
        ReceivedMail m;
        m.data = readAll(eml);
        std::istringstream lines(readAll(env));
        std::string line;
        // The first line of the .env file is the sender and each further line a recipient: three
        // lines give one sender and two recipients.
        bool first = true;
        while (std::getline(lines, line)) {
            if (first)
                m.mailFrom = line;
            else
                m.rcptTo.push_back(line);
            first = false;
        }
        out.push_back(m);
    }
    return out;
}

std::string SmtpServer::authLog() const { return readAll(m_dir.path() / "auth.log"); }

DnsServer::DnsServer(const std::vector<std::string>& mxHosts)
{
    m_port = fixtures::startListeningServer(
        m_process,
        [&](const std::string& port) {
            // The empty configuration, --no-resolv and --no-hosts keep this machine's own DNS
            // setup out of the answers.
            std::vector<std::string> argv{"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                                          "--port=" + port, "--listen-address=127.0.0.1", "--bind-interfaces",
                                          "--no-resolv", "--no-hosts", "--pid-file=", "--log-queries",
                                          "--log-facility=-"};
            // Started as root, dnsmasq would by default switch to an unprivileged user; these
            // options keep it as root.
            if (::geteuid() == 0)
                argv.insert(argv.end(), {"--user=root", "--group=root"});
            for (const auto& mx : mxHosts)
                argv.push_back("--mx-host=" + mx);
            return argv;
        },
        m_dir.path() / "dnsmasq.log", "DNS server (dnsmasq)");
}

DnsServer::~DnsServer() { m_process.stop(); }

std::string DnsServer::log() const { return readAll(m_dir.path() / "dnsmasq.log"); }

Pop3Responder::Pop3Responder(const std::string& user, const std::string& password, std::uint16_t port)
{
    m_process.start({kPython, (mailTestDir() / "pop3_responder.py").string(), "--port", std::to_string(port), "--out",
                     m_dir.path().string(), "--user", user, "--password", password},
                    m_dir.path() / "pop3.out");
    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(15));
    // The port is the caller's choice, so the check ties it to this process's pid. A child that
    // has ended fails at once instead of using up the deadline, and the end of its output goes
    // into the error.
    while (!fixtures::processListensOn(m_process.pid(), port)) {
        if (!m_process.running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the POP3 responder did not start: " + fixtures::tailOfFile(m_dir.path() / "pop3.out"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Pop3Responder::~Pop3Responder() { m_process.stop(); }

std::string Pop3Responder::log() const { return readAll(m_dir.path() / "pop3.log"); }

// ---------------------------------------------------------------- scripted SMTP peer

ScriptedSmtpPeer::ScriptedSmtpPeer(std::string greeting, std::vector<Step> steps)
{
    // Listening starts before the thread does, so port() is valid and a client can connect as soon
    // as the constructor returns.
    m_listen = listenLocal(m_port, SOCK_STREAM);
    m_thread = std::thread([this, g = std::move(greeting), s = std::move(steps)] { run(g, s); });
}

// The join comes before the close because run() still polls and accepts on m_listen until it ends.
ScriptedSmtpPeer::~ScriptedSmtpPeer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listen);
}

// Returns a copy taken under the lock, so a test may call this while the script is still running.
std::vector<std::string> ScriptedSmtpPeer::commands()
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

void ScriptedSmtpPeer::run(std::string greeting, std::vector<Step> steps)
{
    pollfd p{m_listen, POLLIN, 0};
    int fd = -1;
    while (!m_stop) {
        if (::poll(&p, 1, 50) > 0) {
            fd = ::accept(m_listen, nullptr, nullptr);
            break;
        }
    }
    // Still -1 when the peer was stopped before a client came, or when accept() failed.
    if (fd < 0)
        return;
    std::string buffer;
    // Hands out one line without its CR LF and keeps the rest in buffer for the next call: after
    // "NOOP\r\nQU" it gives "NOOP" and leaves "QU". Returns false on stop, on a read error or when
    // the client closes; an unfinished line is then dropped.
    auto readLine = [&](std::string& line) {
        for (;;) {
            const size_t eol = buffer.find("\r\n");
            if (eol != std::string::npos) {
                line = buffer.substr(0, eol);
                buffer.erase(0, eol + 2);
                return true;
            }
            pollfd q{fd, POLLIN, 0};
            if (m_stop)
                return false;
            if (::poll(&q, 1, 50) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return false;
            buffer.append(buf, static_cast<size_t>(n));
        }
    };
    // Writes "25|0 ok" as "25" and, 80 ms later, "0 ok", so the client is likely to see a reply
    // cut in two. The bar itself is not sent.
    auto send = [&](const std::string& reply) {
        size_t start = 0;
        for (;;) {
            const size_t bar = reply.find('|', start);
            const std::string piece = reply.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            (void)!::write(fd, piece.data(), piece.size());
            if (bar == std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            start = bar + 1;
        }
    };
    // With an empty script the connection is closed right after this greeting.
    send(greeting);
    for (const auto& step : steps) {
        std::string line;
        // The lines of the mail body are read and dropped; the closing "." is what gets recorded
        // as the command.
        if (step.expect == "<data>") {
            while (readLine(line) && line != ".") {
            }
        } else if (!readLine(line)) {
            break;
        }
        {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(line);
        }
        // A prefix match, so "MAIL" accepts a whole MAIL FROM line. On a mismatch the script ends
        // without a reply, but the line is already in m_commands for the test to see.
        if (!step.expect.empty() && step.expect != "<data>" && line.rfind(step.expect, 0) != 0)
            break;
        if (step.reply == "<close>")
            break;
        if (step.reply == "<stall>") {
            // What no server does: it answered and now reads nothing more,
            // holding the connection open until the test ends.
            while (!m_stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            break;
        }
        send(step.reply);
    }
    // Keep reading until the client goes, then close.
    if (!steps.empty() && steps.back().reply != "<close>" && steps.back().reply != "<stall>") {
        // Commands that come after the script are recorded but not answered, except an exact
        // "QUIT".
        std::string line;
        while (readLine(line)) {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(line);
            if (line == "QUIT") {
                send("221 bye\r\n");
                break;
            }
        }
    }
    ::close(fd);
}

// ---------------------------------------------------------------- fake DNS

FakeDnsPeer::FakeDnsPeer(std::function<std::string(const std::string&)> answer)
{
    m_fd = listenLocal(m_port, SOCK_DGRAM);
    // The answer function runs on this thread, so whatever it shares with the test needs its own
    // locking.
    m_thread = std::thread([this, answer = std::move(answer)] {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            // The sender's address is kept because a datagram socket has no connection to reply
            // on.
            const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            // Counted before the answer is made, so queries() includes those left without a reply.
            ++m_queries;
            const std::string reply = answer(std::string(buf, static_cast<size_t>(n)));
            if (!reply.empty())
                ::sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    });
}

FakeDnsPeer::~FakeDnsPeer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_fd);
}

} // namespace varno::mailtest
