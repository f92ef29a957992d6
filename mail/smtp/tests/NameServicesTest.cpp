// The MX query against Debian's dnsmasq on 127.0.0.1, crafted answers from a
// fake DNS peer (truncated, looping, from someone else), and the reply walk
// on bytes.
#include "mail/smtp/NameServices.h"

#include "mail/smtp/SendMail.h"
#include "mail/tests/MailServers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace varno::mail;
using varno::mailtest::DnsServer;
using varno::mailtest::FakeDnsPeer;

namespace {

// DNS numbers travel with the high byte first: 0x8180 becomes the bytes 81 80.
std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// A reply to `query` with the given answer records (already encoded).
std::string reply(const std::string& query, const std::vector<std::string>& answers, unsigned flags = 0x8180)
{
    // Builds the 12-byte header: the query's own id, the flags, one question, the number of
    // answers, and zero for the two remaining sections. Copying the id is what makes the lookup
    // accept the reply.
    std::string r = query.substr(0, 2) + be16(flags) + be16(1) + be16(static_cast<unsigned>(answers.size())) + be16(0) + be16(0);
    // The question is repeated unchanged right after the header, so its name starts at offset 12,
    // where the answer records point.
    r += query.substr(12);
    for (const auto& a : answers)
        r += a;
    return r;
}

// An MX record owned by the question's name (pointer to offset 12).
std::string mxRecord(unsigned preference, const std::string& exchangerLabels)
{
    const std::string data = be16(preference) + exchangerLabels;
    // Owner pointer, type 15 (MX), class 1, four bytes of zero lifetime, then the data length.
    // These 12 bytes come before the preference, a distance the tests with looping names rely on.
    return std::string("\xC0\x0C", 2) + be16(15) + be16(1) + std::string(4, '\0') + be16(static_cast<unsigned>(data.size())) + data;
}

// encodeDnsName leaves out the closing zero byte, so it is added here; a name that ends in a
// pointer must not have it.
std::string labels(const std::string& name) { return encodeDnsName(name) + std::string(1, '\0'); }

class NameServicesTest : public ::testing::Test {
  protected:
    void useServer(std::uint16_t port, const char* domain = "varno-test.co.il")
    {
        ::setenv("VARNO_DNS_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
        ::setenv("VARNO_DNS_DOMAIN", domain, 1);
        // Must follow the two setenv calls: each test runs its own server on its own port, and DNS
        // settings remembered from an earlier lookup would send the query to the wrong one.
        forgetDnsInfo();
    }
    void TearDown() override
    {
        ::unsetenv("VARNO_DNS_SERVER");
        ::unsetenv("VARNO_DNS_DOMAIN");
        // Clears the remembered server too, so the next test does not query a peer that is already
        // gone.
        forgetDnsInfo();
    }
};

TEST_F(NameServicesTest, QueryDatagram)
{
    const std::string q = buildMxQuery("varno.co.il", 0x11DF);
    // 12 bytes of header, 13 of name with its closing zero, and 4 of type and class.
    EXPECT_EQ(q.size(), 29u);
    EXPECT_EQ(q.substr(0, 12), std::string("\x11\xDF\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12));
    // The literal is split before "co" because "c" is a hex digit and would be read as part of the
    // \x02 escape. The explicit lengths keep the zero bytes.
    EXPECT_EQ(q.substr(12), std::string("\x05varno\x02" "co\x02il\x00\x00\x0F\x00\x01", 17));
    // A dot at the end of the name adds no empty label.
    EXPECT_EQ(encodeDnsName("varno.co.il."), std::string("\x05varno\x02" "co\x02il", 12));
}

TEST_F(NameServicesTest, AnswerWalk)
{
    const std::string q = buildMxQuery("varno.co.il", 1);
    // Preferences 20 and 10: the lower wins; equal preferences: the first; 40000 loses to 10.
    EXPECT_EQ(parseMxAnswers(reply(q, {mxRecord(20, labels("a.varno.co.il")), mxRecord(10, labels("b.varno.co.il"))}), 2),
              "b.varno.co.il");
    EXPECT_EQ(parseMxAnswers(reply(q, {mxRecord(10, labels("a.x.com")), mxRecord(10, labels("b.x.com"))}), 2), "a.x.com");
    // Preferences are unsigned 16-bit numbers. Read as signed, 40000 would be -25536 and would
    // wrongly win over 10.
    EXPECT_EQ(parseMxAnswers(reply(q, {mxRecord(40000, labels("a.x.com")), mxRecord(10, labels("b.x.com"))}), 2), "b.x.com");
    // A name continued through a pointer to the question.
    EXPECT_EQ(parseMxAnswers(reply(q, {mxRecord(5, std::string("\x04mail\xC0\x0C", 7))}), 1), "mail.varno.co.il");
    // A record that is not MX (a CNAME first) is passed over.
    std::string cname = std::string("\xC0\x0C", 2) + be16(5) + be16(1) + std::string(4, '\0') + be16(2) + std::string("\xC0\x0C", 2);
    // The walk has to skip the CNAME by its data length to reach the MX record behind it.
    EXPECT_EQ(parseMxAnswers(reply(q, {cname, mxRecord(10, labels("b.x.com"))}), 2), "b.x.com");

    // A pointer to an offset above 255.
    std::string big = reply(q, {mxRecord(10, std::string("\x04mail\xC1\x10", 7))});
    // The pointer C1 10 holds 0x110 in its low 14 bits, so the reply is padded to exactly that
    // size and the name lands at offset 272. Using only the second byte would lead to offset 16.
    big.resize(0x110, '\0');
    big += labels("far.varno.co.il");
    EXPECT_EQ(parseMxAnswers(big, 1), "mail.far.varno.co.il");
}

TEST_F(NameServicesTest, BrokenRepliesStayInsideTheBytes)
{
    const std::string q = buildMxQuery("varno.co.il", 1);
    const std::string good = reply(q, {mxRecord(10, labels("a.varno.co.il"))});
    // Cut at every length: never a read past the end, never a crash.
    for (size_t n = 0; n < good.size(); ++n)
        parseMxAnswers(good.substr(0, n), 1);
    // More answers announced than present.
    EXPECT_EQ(parseMxAnswers(good, 50), "a.varno.co.il");

    // A pointer to itself, and two pointing at each other.
    std::size_t pos = 0;
    EXPECT_FALSE(readDnsName(std::string("\xC0\x00", 2), pos));
    pos = 0;
    EXPECT_FALSE(readDnsName(std::string("\xC0\x02\xC0\x00", 4), pos));
    // Labels of the kinds 01 and 10, and a label running past the end.
    pos = 0;
    // The top two bits of a length byte tell its kind: 00 is a label and 11 a pointer. 0x40 and
    // 0x80 carry the other two patterns and are refused.
    EXPECT_FALSE(readDnsName(std::string("\x40" "abc", 4), pos));
    pos = 0;
    EXPECT_FALSE(readDnsName(std::string("\x80" "abc", 4), pos));
    pos = 0;
    // The length byte promises nine characters, but three follow.
    EXPECT_FALSE(readDnsName(std::string("\x09" "abc", 4), pos));
    pos = 0;
    EXPECT_EQ(readDnsName(std::string("\x03" "abc\x00", 5), pos).value_or("?"), "abc");
    // On success the position moves past the name and its closing zero: 1 + 3 + 1 = 5.
    EXPECT_EQ(pos, 5u);
    // 0x2B is 43: a query of 29 bytes, 12 bytes of record fields and 2 of preference. The pointer
    // therefore stands at the very offset it names.
    EXPECT_EQ(parseMxAnswers(reply(q, {mxRecord(10, std::string("\xC0\x2B", 2))}), 1), "");
}

TEST_F(NameServicesTest, LookupThroughDnsmasq)
{
    // Each entry gives domain, exchanger and preference, so localhost with 10 must win over the
    // backup with 20.
    DnsServer dns({"varno-test.co.il,localhost,10", "varno-test.co.il,backup.varno-test.co.il,20",
                   "other-test.com,mx.other-test.com,5"});
    useServer(dns.port());
    EXPECT_EQ(lookupMx("varno-test.co.il"), "localhost");
    EXPECT_EQ(lookupMx(""), "localhost"); // the local domain
    EXPECT_EQ(lookupMx("other-test.com"), "mx.other-test.com");

    clsSendMail mail;
    std::vector<std::string> statuses;
    mail.events.status = [&](const std::string& s) { statuses.push_back(s); };
    EXPECT_EQ(mail.MXQuery(" other-test.com "), "mx.other-test.com");
    EXPECT_EQ(statuses, std::vector<std::string>{"Performing MX Query, Domain: other-test.com"});
    statuses.clear();
    EXPECT_EQ(mail.MXQuery("a.co"), "");
    // The query is announced before the domain is turned down, so both texts arrive, in this
    // order.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Performing MX Query, Domain: a.co", "No Valid Domain Specified"}));
}

TEST_F(NameServicesTest, ParentDomainsInsideTheLocalDomain)
{
    std::vector<std::string> asked;
    FakeDnsPeer peer([&](const std::string& q) {
        // The question's name starts behind the 12-byte header. Recording it for each datagram
        // shows which domains the lookup tried and in what order.
        std::size_t pos = 12;
        asked.push_back(readDnsName(q, pos).value_or("?"));
        // An empty answer makes the lookup go on to the next parent domain.
        return reply(q, {});
    });
    useServer(peer.port(), "office.varno.co.il");
    EXPECT_EQ(lookupMx("pc1.branch.varno.co.il"), "");
    // The name shares varno.co.il with the local domain, so one label after another is dropped.
    // The walk ends at the two labels "co.il" and never asks for "il".
    EXPECT_EQ(asked, (std::vector<std::string>{"pc1.branch.varno.co.il", "branch.varno.co.il", "varno.co.il", "co.il"}));
    asked.clear();
    EXPECT_EQ(lookupMx("elsewhere.com"), "");
    // A name with nothing in common with the local domain is asked once, with no parents.
    EXPECT_EQ(asked, std::vector<std::string>{"elsewhere.com"});
}

TEST_F(NameServicesTest, EachFailedLookupHasItsOwnReason)
{
    // What a DNS server here does not do on demand: a wrong id, silence, a
    // truncated answer, a name that does not exist, a refusal.
    const auto corrupt = [](std::string r) {
        // XOR with a value other than zero changes the byte whatever it was, so the id can never
        // match the query's by chance.
        r[0] = static_cast<char>(r[0] ^ 0x55);
        return r;
    };
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> answer;
        const char* reason;
    } cases[] = {
        {"wrong id", [&](const std::string& q) { return corrupt(reply(q, {mxRecord(10, labels("evil.example.com"))})); },
         "The DNS server's answer was not to the MX query (wrong id)"},
        {"no answer flag",
         [](const std::string& q) { return reply(q, {mxRecord(10, labels("evil.example.com"))}, 0x0180); },
         "The DNS server's answer was not to the MX query (wrong id)"},
        {"silent", [](const std::string&) { return std::string(); },
         "The DNS server did not answer the MX query in time"},
        {"truncated flag", [](const std::string& q) { return reply(q, {}, 0x8380); },
         "The DNS server's answer to the MX query was truncated"},
        {"cut short",
         [](const std::string& q) {
             const std::string r = reply(q, {mxRecord(10, labels("mail.varno-test.co.il"))});
             // Cuts into the exchanger's name while the header still announces one answer and its
             // flags look normal, so the loss can only be found from the lengths.
             return r.substr(0, r.size() - 6);
         },
         "The DNS server's answer to the MX query was truncated"},
        {"no such name", [](const std::string& q) { return reply(q, {}, 0x8183); },
         "The mail domain does not exist: varno-test.co.il"},
        {"refused", [](const std::string& q) { return reply(q, {mxRecord(10, labels("a.b.com"))}, 0x8185); },
         "The DNS server refused the MX query (code 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each case, declared before the mail object, so it answers until Send has
        // returned.
        FakeDnsPeer peer(c.answer);
        useServer(peer.port());
        clsSendMail mail;
        // The silent peer uses up the whole limit, so a short one keeps the test quick; the
        // default is 5000.
        mail.setMxTimeoutMs(300);
        std::vector<std::string> failures;
        mail.events.sendFailed = [&](const std::string& s) { failures.push_back(s); };
        // No SMTPHost is assigned, which forces Send to look for one through MX and so to reach
        // the peer.
        mail.setFrom("clerk@varno-test.co.il");
        mail.setRecipient("boss@example.com");
        EXPECT_FALSE(mail.Send());
        // Exactly one entry: the particular reason stands alone, without the general text about a
        // missing host name beside it.
        EXPECT_EQ(mail.errorList(), std::vector<std::string>{c.reason});
    }
}

TEST_F(NameServicesTest, AnExchangerWhoseNameLoopsGivesNothing)
{
    FakeDnsPeer looping([](const std::string& q) {
        // The exchanger's name points at itself.
        const size_t at = q.size() + 12 + 2;
        // Puts the pointer mark 0xC0 on the upper bits of the offset and the lower eight bits into
        // the second byte.
        return reply(q, {mxRecord(10, std::string{static_cast<char>(0xC0 | (at >> 8)), static_cast<char>(at & 0xFF)})});
    });
    useServer(looping.port());
    EXPECT_EQ(lookupMx("varno-test.co.il", 300), "");
}

TEST_F(NameServicesTest, NoMailExchangerForTheLocalDomain)
{
    FakeDnsPeer empty([](const std::string& q) { return reply(q, {}); });
    useServer(empty.port());
    clsSendMail mail;
    std::vector<std::string> statuses, failures;
    mail.events.status = [&](const std::string& s) { statuses.push_back(s); };
    mail.events.sendFailed = [&](const std::string& s) { failures.push_back(s); };
    mail.setFrom("clerk@varno-test.co.il");
    mail.setRecipient("boss@example.com");
    EXPECT_FALSE(mail.Send());
    // The failure found during this Send is only stored; no event is raised for it yet.
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(mail.errorList(), std::vector<std::string>{"Invalid or Missing SMTP Host Name"});
    // Stops the test here if no status came, since the next check reads the first element.
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses[0], "Performing MX Query");
    // The next Send reports it at once.
    EXPECT_FALSE(mail.Send());
    ASSERT_EQ(failures.size(), 1u);
    // The explanation is the stored text followed by CRLF.
    EXPECT_EQ(failures[0], "Invalid or Missing SMTP Host Name\r\n");
}

TEST_F(NameServicesTest, NoDnsServer)
{
    ::setenv("VARNO_RESOLV_CONF", "/nonexistent/resolv.conf", 1);
    ::unsetenv("VARNO_DNS_SERVER");
    // Forgets any server found earlier, so the lookup has to read the resolver path set above,
    // where no file exists.
    forgetDnsInfo();
    clsSendMail mail;
    std::vector<std::string> statuses;
    mail.events.status = [&](const std::string& s) { statuses.push_back(s); };
    EXPECT_EQ(mail.MXQuery("varno.co.il"), "");
    EXPECT_EQ(statuses.back(), "No DNS entries found, MX Query cannot contine.");
    ::unsetenv("VARNO_RESOLV_CONF");
}

TEST_F(NameServicesTest, AddressesAndHostName)
{
    EXPECT_FALSE(getIPHost().empty());
    std::string name;
    EXPECT_FALSE(getIPAddress(name).empty());
    // An empty name asks for this machine, and the call writes the host name it used back into the
    // argument.
    EXPECT_EQ(name, getIPHost());
    name = "  localhost ";
    EXPECT_EQ(getIPAddress(name), "127.0.0.1");
    // The caller's text is trimmed in place, not just for the lookup.
    EXPECT_EQ(name, "localhost");
    name = "no-such-host.invalid";
    // Names under .invalid are reserved and never resolve, so this fails on any network.
    EXPECT_EQ(getIPAddress(name), "");

    struct Case {
        const char* text;
        bool dotted;
    } cases[] = {{"10.0.0.1", true}, {"239.255.255.255", true}, {"240.0.0.1", false}, {"1.2.3.256", false},
                 {"1.2.3", false},   {"1.2.3.4.5", false},      {"-1.2.3.4", true},   {"a.b.c.d", false}};
    for (const auto& c : cases)
        EXPECT_EQ(isDottedIP(c.text), c.dotted) << c.text;
}

TEST_F(NameServicesTest, PingOfTheLoopback)
{
    PingResult unresolved = ping("no-such-host.invalid");
    EXPECT_FALSE(unresolved.ok);
    EXPECT_TRUE(unresolved.roundTripTime.empty());

    const PingResult r = ping("127.0.0.1");
    // An empty address for a numeric host means that no socket could be opened. A ping that was
    // sent but failed has an address and goes on to the checks.
    if (!r.ok && r.address.empty())
        GTEST_SKIP() << "neither an ICMP datagram socket nor a raw one may be opened here";
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.address, "127.0.0.1");
    EXPECT_EQ(r.dataSize, "32 bytes");
    // The comparison result is optional; a missing one counts as false here, so the test demands a
    // reply whose data was compared.
    EXPECT_TRUE(r.dataMatch.value_or(false));

    clsSendMail mail;
    // Has to come before the host, because the check runs during the assignment; with 2 the
    // resolved address replaces the name.
    mail.setSMTPHostValidation(2);
    mail.setSMTPHost("localhost");
    EXPECT_EQ(mail.SMTPHost(), "127.0.0.1");
}

} // namespace
