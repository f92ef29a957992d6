#pragma once
// Peers for the mail tests, on 127.0.0.1 with ports chosen at run time.
//
// Real servers: SmtpServer (Debian's aiosmtpd through aiosmtpd_server.py)
// and DnsServer (Debian's dnsmasq answering MX queries). Stand-ins for what
// no server here does: Pop3Responder (Debian has no light POP3 server; see
// pop3_responder.py), ScriptedSmtpPeer (odd replies: a cut connection, a
// refused DATA, a reply split across packets) and FakeDnsPeer (crafted DNS
// answers: truncated, looping pointers, a wrong id or sender).

#include "tests/fixtures/ServerProcess.h"
#include "tests/fixtures/TempDir.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varno::mailtest {

struct ReceivedMail {
    std::string mailFrom;
    std::vector<std::string> rcptTo;
    std::string data; // as the server took it, CR LF line ends
};

class SmtpServer {
  public:
    struct Options {
        std::string auth; // "user:password" turns AUTH LOGIN on
        std::vector<std::string> rejectRcpt;
        std::vector<std::string> fail; // "MAIL=451 try later"
    };
    SmtpServer();
    explicit SmtpServer(Options options);
    ~SmtpServer();
    std::uint16_t port() const { return m_port; }
    // The messages received so far, in order.
    std::vector<ReceivedMail> messages() const;
    std::string authLog() const;
    std::filesystem::path logPath() const;

  private:
    fixtures::TempDir m_dir{"varno-smtp"};
    fixtures::ServerProcess m_process;
    std::uint16_t m_port = 0;
};

class DnsServer {
  public:
    // mxHosts: dnsmasq's "--mx-host" values ("domain,host,preference").
    explicit DnsServer(const std::vector<std::string>& mxHosts);
    ~DnsServer();
    std::uint16_t port() const { return m_port; }
    std::string log() const;

  private:
    fixtures::TempDir m_dir{"varno-dns"};
    fixtures::ServerProcess m_process;
    std::uint16_t m_port = 0;
};

class Pop3Responder {
  public:
    Pop3Responder(const std::string& user, const std::string& password, std::uint16_t port = 110);
    ~Pop3Responder();
    std::string log() const; // "user ok" / "user refused" lines

  private:
    fixtures::TempDir m_dir{"varno-pop3"};
    fixtures::ServerProcess m_process;
};

// One connection, then a script: for each step the peer reads one line
// (when `expect` is not empty, the line must start with it) and writes
// `reply` in pieces split at "|" (sent apart, a short pause between);
// "<close>" as a reply closes the connection; "<stall>" stops reading and
// holds the connection open until the peer is destroyed; "<data>" reads up to the
// line "." before replying. Commands read are kept for the test.
class ScriptedSmtpPeer {
  public:
    struct Step {
        std::string expect;
        std::string reply;
    };
    ScriptedSmtpPeer(std::string greeting, std::vector<Step> steps);
    ~ScriptedSmtpPeer();
    std::uint16_t port() const { return m_port; }
    std::vector<std::string> commands();

  private:
    void run(std::string greeting, std::vector<Step> steps);
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::atomic<bool> m_stop{false};
};

// Answers each DNS query with the bytes the function makes of it (empty:
// no answer).
class FakeDnsPeer {
  public:
    explicit FakeDnsPeer(std::function<std::string(const std::string& query)> answer);
    ~FakeDnsPeer();
    std::uint16_t port() const { return m_port; }
    int queries() const { return m_queries; }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
};

// A QCoreApplication for the whole test program (the mail class waits in
// nested event loops).
void ensureApplication();

// Points the settings store of the mail class (our registry stand-in) at a
// folder of the test's own, emptied; the value of VARNO_REGISTRY_DIR.
void useRegistryDir(const std::filesystem::path& dir);

// The test folder's sources (scripts) and the value the class reads.
std::filesystem::path mailTestDir();

} // namespace varno::mailtest
