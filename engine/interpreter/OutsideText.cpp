#include "engine/interpreter/OutsideText.h"

#include <algorithm>
#include <array>

#include "platform/Paths.h"

namespace varno::interp {

namespace {

// Bytes that CP1255 leaves undefined, one for each byte that stands in.
constexpr unsigned char kFirstStandIn = 0xD9;
constexpr std::array<char, 7> kActive = {'%', '(', ')', '[', ',', '/', '"'};
constexpr char kQuoteStandIn = static_cast<char>(kFirstStandIn + 6);

bool isStandIn(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= kFirstStandIn && u < kFirstStandIn + kActive.size();
}

// Names from outside are refused when they hold a stand-in byte.
static_assert(platform::kFirstEngineLineByte == kFirstStandIn &&
              platform::kLastEngineLineByte == kFirstStandIn + kActive.size() - 1);

char standInFor(std::size_t index) { return static_cast<char>(kFirstStandIn + index); }

}  // namespace

std::string EscapeOutsideText(std::string_view text) {
    std::string out(text);
    // Every "/" stands in: values joined in one line, or a value beside a
    // "/" of the script, must never make the "//" of a character code.
    for (char& c : out) {
        const auto at = std::find(kActive.begin(), kActive.end(), c);
        if (at != kActive.end()) c = standInFor(static_cast<std::size_t>(at - kActive.begin()));
    }
    return out;
}

bool HoldsEscapedText(std::string_view line) {
    return std::any_of(line.begin(), line.end(), isStandIn);
}

bool HoldsStandInByte(std::string_view text) { return HoldsEscapedText(text); }

std::string StandInRefusal(std::string_view text) {
    constexpr std::size_t kShown = 200;  // of a long line, its start tells which it is
    return "   ---> Error: Text from outside holds a byte the engine uses in its own lines, skipped: " +
           std::string(text.substr(0, kShown)) + (text.size() > kShown ? "..." : "");
}

OutsideTextRefused::OutsideTextRefused(std::string_view variable)
    : std::runtime_error("Text from outside holds a byte the engine uses in its own lines; " + std::string(variable) +
                         " is not set.") {}

void RestoreOutsideText(std::string& line) {
    for (char& c : line)
        if (isStandIn(c)) c = kActive[static_cast<unsigned char>(c) - kFirstStandIn];
}

void RestoreOutsideTextButQuotes(std::string& line) {
    for (char& c : line)
        if (isStandIn(c) && c != kQuoteStandIn) c = kActive[static_cast<unsigned char>(c) - kFirstStandIn];
}

void RestoreOutsideQuotes(std::string& text) { std::replace(text.begin(), text.end(), kQuoteStandIn, '"'); }

}  // namespace varno::interp
