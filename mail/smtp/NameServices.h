#pragma once
// Name services of the mail-sending class: the MX query over UDP (built and
// read here), host addresses, the local host name and ping.
//
// The DNS servers and the local domain come from /etc/resolv.conf
// (VARNO_RESOLV_CONF names another file); the environment variables
// VARNO_DNS_SERVER ("address" or "address:port") and VARNO_DNS_DOMAIN,
// read in dnsInfo() only, put a server and a domain in their place, so that
// tests can point the lookup at a DNS server of their own.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varno::mail {

struct DnsInfo {
    std::vector<std::string> servers; // "address" or "address:port"
    std::string localDomain;
    std::string baseDomain;
};

// Found once per process while servers are found; forgetDnsInfo() makes the
// next lookup search again.
const DnsInfo& dnsInfo();
void forgetDnsInfo();

// The errors of the lookup (their texts are what MXQuery reports).
struct MxQueryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Label form of a domain, without the closing zero byte.
std::string encodeDnsName(std::string_view domain);
// The whole query datagram for the domain's MX records.
std::string buildMxQuery(std::string_view domain, std::uint16_t id);

// One name of the reply at pos (pos moves past it). nullopt when the name
// leaves the reply, uses a label kind DNS does not give, follows more than
// a few compression pointers or grows past 255 characters.
std::optional<std::string> readDnsName(std::string_view reply, std::size_t& pos);
// The best exchanger of a reply (lowest preference, the first of equals),
// "" when there is none. Records that are not MX (a CNAME first) are passed
// over; the walk ends at the first byte that does not fit, and `cut` (when
// given) tells whether it ended so.
std::string parseMxAnswers(std::string_view reply, unsigned answerCount, bool* cut = nullptr);

// The MX lookup with the parent-domain walk inside the local domain. Throws
// MxQueryError with the reason of a failed lookup (no answer in time, an
// answer truncated or not to this query, a domain that does not exist, a
// refusal); "" when the domain has no mail exchanger.
std::string lookupMx(std::string domain, int timeoutMs = 5000);

// Local host name, "" on failure.
std::string getIPHost();
// First IPv4 address of the host as dotted text, or "". An empty name is the
// local host; the name is trimmed and handed back through hostName.
std::string getIPAddress(std::string& hostName);

// Four pieces, each a number, the first at most 239 and the others at most 255.
bool isDottedIP(std::string_view text);

struct PingResult {
    bool ok = false;
    std::string address;      // the dotted address that answered
    std::string roundTripTime; // milliseconds as decimal text
    std::string dataSize;     // "32 bytes"
    std::optional<bool> dataMatch;
};
// One ICMP echo with 32 bytes of data and a 255 ms time-out, through an ICMP
// datagram socket or else a raw one; ok false (nothing else set) when the
// target does not resolve or neither socket may be opened here.
PingResult ping(std::string address);

} // namespace varno::mail
