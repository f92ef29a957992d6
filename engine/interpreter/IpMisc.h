#pragma once
// Addresses for the script: this machine's address, name lookups both ways.
// None of them raises: a failure is -1 or the empty text.

#include <cstdint>
#include <string>
#include <string_view>

namespace varno::interp {

// The machine's first IPv4 address (of an interface that is up and is not
// the loopback); the loopback address when it has none. Network byte order.
std::uint32_t GetLocalIP();
std::string IPToStr(std::uint32_t address);
// Empty text: -1; a dotted address: its value; else the first address of a
// name lookup; -1 when nothing is found. 255.255.255.255 is therefore -1 too.
std::int64_t ResolveHost(std::string_view host);
// The loopback address gives "LOCALHOST" without a lookup; else the name a
// reverse lookup returns, or the empty text.
std::string ReverseLookup(std::string_view dottedAddress);

}  // namespace varno::interp
