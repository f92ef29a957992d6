/*
 * Finds the mail exchanger of a domain with its own DNS query over UDP, resolves host names to
 * IPv4 addresses and pings hosts. An MX lookup takes its server and default domain from the cached
 * resolver settings, builds the datagram, waits for the matching reply and picks the exchanger
 * with the lowest preference. Without an answer it may climb to parent domains. The settings are
 * shared by the whole process and stay until forgetDnsInfo drops them. The cache has no lock here,
 * so calls that use it must not overlap.
 */
#include "mail/smtp/NameServices.h"

#include "mail/smtp/MailCodecs.h"

#include "mail/request/MailRequest.h"
#include "platform/FileOps.h"
#include "platform/TextFile.h"

#include <arpa/inet.h>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace varno::mail {

namespace {

// dnsInfo returns a reference to this object, so a later refill or forgetDnsInfo changes what
// earlier callers see through it.
DnsInfo g_info;
// Set only when a name server was found; until then each dnsInfo call reads the settings again.
bool g_infoFound = false;

// Keeps the last two labels: "mail.example.com" gives "example.com", and a name with a single dot
// comes back whole. A dot at position 0 is handled first because `last - 1` would wrap around.
std::string baseOf(const std::string& domain)
{
    const size_t last = domain.rfind('.');
    if (last == std::string::npos || last == 0)
        return domain;
    const size_t before = domain.rfind('.', last - 1);
    return before == std::string::npos ? domain : domain.substr(before + 1);
}

// Owns one descriptor and closes it on every way out of a scope. Copying is disabled because two
// owners would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

// Reads two bytes in network order, so 0x01 0x0F gives 271. The caller must have checked that pos
// + 1 is inside the view. The casts keep bytes above 127 from turning negative.
std::uint16_t be16(std::string_view r, size_t pos)
{
    return static_cast<std::uint16_t>((static_cast<unsigned char>(r[pos]) << 8) | static_cast<unsigned char>(r[pos + 1]));
}

// A numeric address is taken directly, without a lookup. For a name only the first IPv4 result is
// used, copied out before the list is freed.
bool resolveIPv4(const std::string& host, in_addr& out)
{
    if (inet_pton(AF_INET, host.c_str(), &out) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

} // namespace

const DnsInfo& dnsInfo()
{
    if (g_infoFound)
        return g_info;
    DnsInfo info;
    const char* conf = std::getenv("VARNO_RESOLV_CONF");
    if (auto bytes = platform::readFile(conf && *conf ? conf : "/etc/resolv.conf")) {
        std::string search;
        for (const auto& line : platform::splitLines(*bytes)) {
            const auto w = splitBlankWords(line);
            if (w.size() < 2)
                continue;
            // A "domain" line beats "search" wherever it stands in the file: the first search word
            // is kept aside and used only if no domain was set. With several "domain" lines the
            // last one counts.
            if (w[0] == "nameserver" && info.servers.size() < 3)
                info.servers.push_back(w[1]);
            else if (w[0] == "domain")
                info.localDomain = w[1];
            else if (w[0] == "search" && search.empty())
                search = w[1];
        }
        if (info.localDomain.empty())
            info.localDomain = search;
    }
    // A non-empty variable replaces the whole server list from the file, rather than adding to it.
    if (const char* s = std::getenv("VARNO_DNS_SERVER"); s && *s)
        info.servers = {s};
    if (const char* d = std::getenv("VARNO_DNS_DOMAIN"); d && *d)
        info.localDomain = d;
    // Must come before baseOf: with its final dot, "example.com." would be cut down to "com.".
    while (!info.localDomain.empty() && info.localDomain.back() == '.')
        info.localDomain.pop_back();
    info.baseDomain = baseOf(info.localDomain);
    g_info = info;
    g_infoFound = !info.servers.empty();
    return g_info;
}

void forgetDnsInfo()
{
    g_info = DnsInfo{};
    g_infoFound = false;
}

// Writes each label behind its length byte, so "example.com" becomes 7 "example" 3 "com". The
// closing zero byte is not included; buildMxQuery adds it. Label lengths are not checked here.
std::string encodeDnsName(std::string_view domain)
{
    std::string out;
    size_t start = 0;
    while (start <= domain.size()) {
        size_t dot = domain.find('.', start);
        if (dot == std::string_view::npos)
            dot = domain.size();
        const std::string_view label = domain.substr(start, dot - start);
        if (label.empty())
            break; // a final dot, or an empty label that would end the name
        out += static_cast<char>(label.size());
        out += label;
        start = dot + 1;
    }
    return out;
}

std::string buildMxQuery(std::string_view domain, std::uint16_t id)
{
    std::string q;
    q += static_cast<char>(id >> 8);
    q += static_cast<char>(id & 0xFF);
    // The explicit lengths, here and below, are needed because the bytes contain zeros, at which a
    // plain C string would end. This header asks for recursion and carries one question.
    q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    q += encodeDnsName(domain);
    // The first zero ends the name; then follow type 15 (MX) and class 1 (Internet).
    q += std::string("\x00\x00\x0F\x00\x01", 5);
    return q;
}

// Reads a name that may be compressed, and moves pos past the name as stored at that place, not
// past the target of a pointer. After nullopt pos may already have moved, so it must not be used
// further.
std::optional<std::string> readDnsName(std::string_view reply, std::size_t& pos)
{
    std::string name;
    size_t at = pos;
    bool jumped = false;
    int hops = 0;
    for (;;) {
        if (at >= reply.size())
            return std::nullopt;
        const auto len = static_cast<unsigned char>(reply[at]);
        if ((len & 0xC0) == 0xC0) {
            // The limit of 16 jumps ends a chain of pointers that lead back to each other.
            if (at + 1 >= reply.size() || ++hops > 16)
                return std::nullopt;
            // The low 14 bits are an offset from the start of the message: 0xC0 0x0C points to 12,
            // the first byte after the header.
            const size_t target = ((len & 0x3F) << 8) | static_cast<unsigned char>(reply[at + 1]);
            // Only the first pointer fixes where reading resumes; later ones lie elsewhere in the
            // message.
            if (!jumped)
                pos = at + 2;
            jumped = true;
            at = target;
            continue;
        }
        if ((len & 0xC0) != 0)
            return std::nullopt;
        if (len == 0) {
            if (!jumped)
                pos = at + 1;
            return name;
        }
        if (at + 1 + len > reply.size())
            return std::nullopt;
        if (!name.empty())
            name += '.';
        name.append(reply.substr(at + 1, len));
        if (name.size() > 255)
            return std::nullopt;
        at += 1 + len;
    }
}

// Walks the answer records and returns the exchanger with the lowest preference, or "" if there is
// none. `cut` tells the caller that the data ended or could not be read before the walk was done;
// a name found earlier is still returned.
std::string parseMxAnswers(std::string_view reply, unsigned answerCount, bool* cut)
{
    bool shortReply = false;
    if (!cut)
        cut = &shortReply;
    *cut = false;
    size_t pos = 12;
    if (!readDnsName(reply, pos) || pos + 4 > reply.size()) {
        *cut = true;
        return {};
    }
    // Skips type and class of the single question that buildMxQuery sends.
    pos += 4;
    std::string best;
    unsigned bestPref = 0;
    for (unsigned i = 0; i < answerCount; ++i) {
        if (!readDnsName(reply, pos) || pos + 10 > reply.size()) {
            *cut = true;
            break;
        }
        const std::uint16_t type = be16(reply, pos);
        // The ten fixed bytes are type, class, four bytes of lifetime and the data length, which
        // therefore starts at offset 8.
        const std::uint16_t rdlength = be16(reply, pos + 8);
        pos += 10;
        if (pos + rdlength > reply.size()) {
            *cut = true;
            break;
        }
        // Other records, such as aliases, may stand among the answers and are stepped over by
        // their length.
        if (type != 15) {
            pos += rdlength;
            continue;
        }
        if (rdlength < 3)
            break;
        const unsigned pref = be16(reply, pos);
        size_t namePos = pos + 2;
        // The view starts at 0 so that pointer offsets still count from the start of the message,
        // and ends with the record so that this first attempt cannot run into the next one.
        auto exchanger = readDnsName(reply.substr(0, pos + rdlength), namePos);
        if (!exchanger) {
            // A name that continues before the record is read from the whole reply.
            namePos = pos + 2;
            exchanger = readDnsName(reply, namePos);
        }
        if (exchanger) {
            const std::string name = trimBlanks(*exchanger);
            // The strict comparison keeps the earlier of two equal preferences: 20 a, 10 b, 10 c
            // gives b. An empty name, the bare root, is passed over.
            if (!name.empty() && (best.empty() || pref < bestPref)) {
                best = name;
                bestPref = pref;
            }
        }
        pos += rdlength;
    }
    return best;
}

// Returns "" when no exchanger is known or the server address cannot be used, and throws
// MxQueryError for failures that have an explanation. timeoutMs applies to each query, so climbing
// through parents can take several times as long.
std::string lookupMx(std::string domain, int timeoutMs)
{
    if (dnsInfo().servers.empty()) {
        forgetDnsInfo();
        throw MxQueryError("No DNS entries found, MX Query cannot contine.");
    }
    const DnsInfo& info = dnsInfo();
    if (domain.empty())
        domain = info.localDomain;
    while (!domain.empty() && domain.back() == '.')
        domain.pop_back();
    // Also catches an empty domain when no local domain is configured. The shortest name that
    // passes has five characters, like "a.com".
    if (domain.size() < 5)
        throw MxQueryError("No Valid Domain Specified");
    std::string query = domain;

    // The server and its port.
    std::string server = info.servers.front();
    int port = 53;
    // Accepts "host#5353" and "host:5353". A colon counts only when it is the sole one, so an IPv6
    // address is not split at its first group.
    size_t colon = server.find('#');
    if (colon == std::string::npos && server.find(':') != std::string::npos && server.find(':') == server.rfind(':'))
        colon = server.find(':');
    if (colon != std::string::npos) {
        port = std::atoi(server.c_str() + colon + 1);
        server.resize(colon);
    }
    in_addr serverAddr{};
    if (port <= 0 || port > 65535 || !resolveIPv4(server, serverAddr))
        return {};

    std::random_device rd;
    // The first refusal (a domain that does not exist) is the reason when
    // no parent domain has a mail exchanger either.
    std::string failure;
    for (int round = 0; round < 64; ++round) {
        // Every label at most 63 characters, the name at most 253.
        const std::string labels = encodeDnsName(query);
        for (size_t i = 0; i < labels.size(); i += 1 + static_cast<unsigned char>(labels[i]))
            if (static_cast<unsigned char>(labels[i]) > 63)
                throw MxQueryError("No Valid Domain Specified");
        // The encoded form is one byte longer than the dotted name, since every dot becomes a
        // length byte and the first label needs its own; hence 254 for 253 characters.
        if (labels.size() > 254)
            throw MxQueryError("No Valid Domain Specified");

        // Each round has its own socket and id, which keeps a late reply to the previous query
        // from being taken for this one.
        Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (sock.get() < 0)
            return {};
        const auto id = static_cast<std::uint16_t>(rd() & 0xFFFF);
        const std::string datagram = buildMxQuery(query, id);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr = serverAddr;
        const ssize_t sent = ::sendto(sock.get(), datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (sent <= 0)
            throw MxQueryError("Problem sending MX query");

        // Only the answer of the server asked, to this query, counts.
        std::string reply;
        bool answered = false;
        bool otherId = false;
        // Fixed once per query, so stray datagrams or interrupted waits use up the time instead of
        // extending it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!answered) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd pfd{sock.get(), POLLIN, 0};
            const int r = ::poll(&pfd, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            char buf[2048];
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t got = ::recvfrom(sock.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            // Covers receive errors as well, as they give -1, and guarantees the 12 header bytes
            // that are read below.
            if (got < 12)
                continue;
            if (from.sin_addr.s_addr != serverAddr.s_addr || from.sin_port != to.sin_port)
                continue;
            const std::string_view r2(buf, static_cast<size_t>(got));
            // The 0x80 bit marks a response. A mismatch does not end the wait; it only changes the
            // message given if time runs out.
            if (be16(r2, 0) != id || !(static_cast<unsigned char>(r2[2]) & 0x80)) {
                otherId = true;
                continue;
            }
            reply.assign(r2);
            answered = true;
        }
        if (!answered)
            throw MxQueryError(otherId ? "The DNS server's answer was not to the MX query (wrong id)"
                                       : "The DNS server did not answer the MX query in time");
        if (static_cast<unsigned char>(reply[2]) & 0x02)
            throw MxQueryError("The DNS server's answer to the MX query was truncated");

        const unsigned code = static_cast<unsigned char>(reply[3]) & 0x0F;
        // An error code makes the count 0 whatever the header says, so the query goes on to the
        // parent domain below.
        const unsigned answers = code != 0 ? 0 : be16(reply, 6);
        if (answers > 0) {
            bool cut = false;
            std::string best = parseMxAnswers(reply, answers, &cut);
            // A cut reply is an error only if it yielded no exchanger. Answers without any MX
            // record return "" here and do not lead to the parent.
            if (best.empty() && cut)
                throw MxQueryError("The DNS server's answer to the MX query was truncated");
            return best;
        }
        if (code != 0 && failure.empty())
            failure = code == 3 ? "The mail domain does not exist: " + query
                                : "The DNS server refused the MX query (code " + std::to_string(code) + ")";

        // No answer: inside the local domain, try the parent up to the base domain.
        const size_t at = info.baseDomain.empty() ? std::string::npos : query.find(info.baseDomain);
        const size_t dot = query.find('.');
        if (at == std::string::npos || at < 1 || dot == std::string::npos || dot + 1 > at)
            break;
        query.erase(0, dot + 1);
    }
    if (!failure.empty())
        throw MxQueryError(failure);
    return {};
}

std::string getIPHost()
{
    // The buffer starts zeroed and its last byte is withheld from the call, so the text is
    // terminated even if the name was shortened.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return std::string(buf);
}

// hostName is also an output: an empty one is replaced by this machine's name, and it comes back
// trimmed even when resolving fails.
std::string getIPAddress(std::string& hostName)
{
    if (hostName.empty())
        hostName = getIPHost();
    hostName = trimBlanks(hostName);
    if (hostName.empty())
        return {};
    in_addr addr{};
    if (!resolveIPv4(hostName, addr))
        return {};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

// Empty pieces are kept while splitting, so doubled or trailing dots fail. Blanks around a piece
// are tolerated, and the first number may be at most 239, the others 255.
bool isDottedIP(std::string_view text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        pieces.emplace_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (pieces.size() != 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        const std::string p = trimBlanks(pieces[i]);
        if (p.empty() || p.size() > 10)
            return false;
        char* end = nullptr;
        const long v = std::strtol(p.c_str(), &end, 10);
        if (*end != '\0')
            return false;
        if (v > (i == 0 ? 239 : 255))
            return false;
    }
    return true;
}

namespace {
// Adds the data as big-endian 16-bit words, folds the carries back in and inverts: a sum of
// 0x1FFFE folds to 0xFFFF and gives 0. An odd last byte counts as a high byte. The checksum field
// must be zero while this runs.
std::uint16_t icmpChecksum(const unsigned char* data, size_t len)
{
    std::uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += (data[i] << 8) | data[i + 1];
    if (len & 1)
        sum += data[len - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}
} // namespace

// Sends one echo request and waits for its reply; any failure returns the result without ok set
// here. An empty address ends up as this machine, through getIPAddress.
PingResult ping(std::string address)
{
    PingResult result;
    std::string target = isDottedIP(address) ? trimBlanks(address) : getIPAddress(address);
    in_addr dest{};
    if (target.empty() || inet_pton(AF_INET, target.c_str(), &dest) != 1)
        return result;

    bool raw = false;
    // The datagram kind of ICMP socket can work without privileges where the system permits it;
    // the raw kind is the fallback and usually needs them.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw = true;
    }
    if (fd < 0)
        return result;
    Fd sock(fd);

    std::random_device rd;
    std::string data(32, '\0');
    for (char& c : data)
        c = static_cast<char>(1 + rd() % 255);
    const auto ident = static_cast<std::uint16_t>(rd() & 0xFFFF);
    unsigned char packet[8 + 32] = {8, 0, 0, 0, static_cast<unsigned char>(ident >> 8),
                                    static_cast<unsigned char>(ident & 0xFF), 0, 1};
    std::memcpy(packet + 8, data.data(), data.size());
    const std::uint16_t sum = icmpChecksum(packet, sizeof packet);
    packet[2] = static_cast<unsigned char>(sum >> 8);
    packet[3] = static_cast<unsigned char>(sum & 0xFF);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = dest;
    const auto start = std::chrono::steady_clock::now();
    if (::sendto(sock.get(), packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <= 0)
        return result;
    const auto deadline = start + std::chrono::milliseconds(255);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return result;
        pollfd pfd{sock.get(), POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            return result;
        unsigned char buf[600];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got = ::recvfrom(sock.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got <= 0)
            continue;
        size_t off = 0;
        // A raw socket delivers the IP header too. Its length is counted in 4-byte words: 0x45
        // gives 5 words, so the ICMP part starts at 20.
        if (raw) {
            off = static_cast<size_t>(buf[0] & 0x0F) * 4;
            if (static_cast<size_t>(got) < off + 8)
                continue;
        }
        if (static_cast<size_t>(got) < off + 8 || buf[off] != 0)
            continue; // not an echo reply
        // Compared only for raw sockets, which see the ICMP traffic of other programs; for
        // datagram sockets Linux sets the identifier itself and sorts the replies.
        if (raw && (buf[off + 4] != packet[4] || buf[off + 5] != packet[5]))
            continue; // someone else's
        const auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const std::string echoed(reinterpret_cast<char*>(buf + off + 8), static_cast<size_t>(got) - off - 8);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        result.address = text;
        result.roundTripTime = std::to_string(rtt);
        result.dataSize = std::to_string(echoed.size()) + " bytes";
        if (!echoed.empty())
            result.dataMatch = echoed == data;
        // The other fields are filled even when a different host replied; ok is what tells that
        // the pinged address itself answered.
        result.ok = from.sin_addr.s_addr == dest.s_addr;
        return result;
    }
}

} // namespace varno::mail
