#include "engine/interpreter/OutsideText.h"

#include <algorithm>
#include <array>

namespace varno::interp {

namespace {

// Bytes that CP1255 leaves undefined, one for each byte that stands in.
constexpr unsigned char kFirstStandIn = 0xD9;
constexpr std::array<char, 6> kActive = {'%', '(', ')', '[', ',', '/'};

bool isStandIn(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= kFirstStandIn && u < kFirstStandIn + kActive.size();
}

char standInFor(std::size_t index) { return static_cast<char>(kFirstStandIn + index); }

}  // namespace

std::string EscapeOutsideText(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        // A single "/" is a folder separator that name checks look for; only
        // the first of a pair stands in, which is enough to break "//".
        if (c == '/' && !(i + 1 < out.size() && out[i + 1] == '/')) continue;
        const auto at = std::find(kActive.begin(), kActive.end(), c);
        if (at != kActive.end()) out[i] = standInFor(static_cast<std::size_t>(at - kActive.begin()));
    }
    return out;
}

bool HoldsEscapedText(std::string_view line) {
    return std::any_of(line.begin(), line.end(), isStandIn);
}

void RestoreOutsideText(std::string& line) {
    for (char& c : line)
        if (isStandIn(c)) c = kActive[static_cast<unsigned char>(c) - kFirstStandIn];
}

}  // namespace varno::interp
