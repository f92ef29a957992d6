#include "engine/interpreter/OutsideText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/Paths.h"

namespace varno::interp {

namespace {

// Each byte the line passes act on, and the byte CP1255 leaves undefined
// that stands in for it in outside text.
struct StandIn {
    char active;
    unsigned char standIn;
};
constexpr std::array<StandIn, 11> kStandIns = {{
    {'%', 0xD9}, {'(', 0xDA}, {')', 0xDB}, {'[', 0xDC}, {',', 0xDD}, {'/', 0xDE}, {'"', 0xDF},
    // The blank splits arguments; the comparison signs make an IF's operator.
    // 0xFF, the last byte CP1255 leaves undefined, marks a script's
    // enciphered parts and stays the script's own; "<" takes DEL, a control
    // character no name or text from outside may hold either.
    {' ', 0xFB}, {'=', 0xFC}, {'<', 0x7F}, {'>', 0xCA},
}};
constexpr char kQuoteStandIn = static_cast<char>(0xDF);
constexpr char kBlankStandIn = static_cast<char>(0xFB);

constexpr bool coversEngineBytes() {
    for (unsigned c = 0; c < 256; ++c) {
        bool standsIn = false;
        for (const StandIn& s : kStandIns) standsIn = standsIn || s.standIn == c;
        if (standsIn != platform::isEngineLineByte(static_cast<unsigned char>(c))) return false;
    }
    return true;
}
// Names from outside are refused when they hold a stand-in byte.
static_assert(coversEngineBytes());

// One look-up a byte each way: every value from outside passes through
// these, once as it goes into a line and once as the line is run.
struct ByteMap {
    char to[256] = {};
};

constexpr ByteMap standInMap() {
    ByteMap map;
    for (int c = 0; c < 256; ++c) map.to[c] = static_cast<char>(c);
    for (const StandIn& s : kStandIns) map.to[static_cast<unsigned char>(s.active)] = static_cast<char>(s.standIn);
    return map;
}

// The active byte a stand-in stands for, or the byte itself.
constexpr ByteMap activeMap() {
    ByteMap map;
    for (int c = 0; c < 256; ++c) map.to[c] = static_cast<char>(c);
    for (const StandIn& s : kStandIns) map.to[s.standIn] = s.active;
    return map;
}

constexpr ByteMap kStandInOf = standInMap();
constexpr ByteMap kActiveOf = activeMap();

char activeOf(char c) { return kActiveOf.to[static_cast<unsigned char>(c)]; }

}  // namespace

void EscapeOutsideTextInPlace(std::string& text) {
    // Every "/" stands in: values joined in one line, or a value beside a
    // "/" of the script, must never make the "//" of a character code.
    for (char& c : text) c = kStandInOf.to[static_cast<unsigned char>(c)];
}

std::string EscapeOutsideText(std::string_view text) {
    std::string out(text);
    EscapeOutsideTextInPlace(out);
    return out;
}

namespace {

// One look-up a byte: a listing asks this of every name, date and version.
struct EngineLineBytes {
    bool used[256] = {};
    constexpr EngineLineBytes() {
        for (int c = 0; c < 256; ++c)
            used[c] = platform::isEngineLineByte(static_cast<unsigned char>(c));
    }
};
constexpr EngineLineBytes kEngineLineBytes;

} // namespace

// Every stand-in is DEL or a byte above it: the bytes below it are passed
// over eight at a time.
constexpr bool standInsFromDel() {
    for (const StandIn& s : kStandIns)
        if (s.standIn < 0x7F) return false;
    return true;
}
static_assert(standInsFromDel());

bool HoldsEscapedText(std::string_view line) {
    const char* p = line.data();
    const std::size_t n = line.size();
    std::size_t i = 0;
    // A byte from 0x7F up sets its top bit, itself or once one is added
    // (a carry out of a byte comes only from 0xFF, whose top bit is set).
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kTops = 0x8080808080808080ULL;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        if ((word | (word + kOnes)) & kTops) break;
    }
    for (; i < n; ++i)
        if (kEngineLineBytes.used[static_cast<unsigned char>(p[i])])
            return true;
    return false;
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
    for (char& c : line) c = activeOf(c);
}

void RestoreOutsideTextButQuotes(std::string& line) {
    for (char& c : line)
        if (c != kQuoteStandIn && c != kBlankStandIn) c = activeOf(c);
}

void RestoreOutsideQuotes(std::string& text) {
    // Most lines hold no outside text: the library tells so at once.
    if (text.find(kQuoteStandIn) == std::string::npos && text.find(kBlankStandIn) == std::string::npos) return;
    for (char& c : text) {
        if (c == kQuoteStandIn) c = '"';
        else if (c == kBlankStandIn) c = ' ';
    }
}

bool IsOutsideBlank(char c) { return c == kBlankStandIn; }

}  // namespace varno::interp
