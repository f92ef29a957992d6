/*
 * Wraps the system's interface list and resolver for IPv4 only. Addresses travel as 32-bit values
 * in network byte order, so what GetLocalIP or ResolveHost gives can go to IPToStr as it is, once
 * -1 is ruled out. The functions share no state.
 */
#include "engine/interpreter/IpMisc.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varno::interp {

namespace {
std::int64_t lookup(const std::string& name) {
    addrinfo hints{};
    // This hint is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result) return -1;
    const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    const std::int64_t address = in->sin_addr.s_addr;
    freeaddrinfo(result);
    return address;
}
}  // namespace

std::uint32_t GetLocalIP() {
    // The first address of the machine's own interfaces, as a look-up of
    // its own name gives it, read without a name service (which may wait on
    // a DNS server at every start of the engine).
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return htonl(INADDR_LOOPBACK);
    std::uint32_t found = htonl(INADDR_LOOPBACK);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP) ||
            (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        found = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        break;
    }
    ::freeifaddrs(list);
    return found;
}

std::string IPToStr(std::uint32_t address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &in, text, sizeof text) ? std::string(text) : std::string();
}

std::int64_t ResolveHost(std::string_view host) {
    if (host.empty()) return -1;
    const std::string name(host);
    in_addr in{};
    if (inet_pton(AF_INET, name.c_str(), &in) == 1) return in.s_addr == INADDR_NONE ? -1 : std::int64_t{in.s_addr};
    const std::int64_t address = lookup(name);
    // In 64 bits -1 stays apart from real addresses: all ones arrives from lookup as 4294967295
    // and becomes -1 here, while lookup's own -1 passes through.
    return address == static_cast<std::int64_t>(INADDR_NONE) ? -1 : address;
}

std::string ReverseLookup(std::string_view dottedAddress) {
    const std::string text(dottedAddress);
    in_addr in{};
    if (inet_pton(AF_INET, text.c_str(), &in) != 1) return {};
    if (in.s_addr == htonl(INADDR_LOOPBACK)) return "LOCALHOST";
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = in;
    char name[NI_MAXHOST] = {};
    // With NI_NAMEREQD an address that has no name is an error; without it the call would give
    // back the digits as a name.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return name;
}

}  // namespace varno::interp
