/*
 * Trims text by narrowing a view from its ends, and copies the result where a std::string is
 * returned; upper-casing works on a copy. The views own nothing, so the caller's bytes must
 * outlive them.
 */
#include "platform/SmallText.h"

#include <cstdint>
#include <cstring>

namespace varno::platform {
namespace {

constexpr std::string_view kWhitespace = " \t\r\n";

}  // namespace

std::string_view trimStart(std::string_view text, std::string_view bytes) {
    const auto first = text.find_first_not_of(bytes);
    // Text made up wholly of `bytes` gives npos, on which substr would throw.
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trimEnd(std::string_view text, std::string_view bytes) {
    const auto last = text.find_last_not_of(bytes);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trimView(std::string_view text) { return trimEnd(trimStart(text, kWhitespace), kWhitespace); }

std::string trim(std::string_view text) { return std::string(trimView(text)); }

std::string trimRight(std::string_view text) { return std::string(trimEnd(text, kWhitespace)); }

std::string trimBlanks(std::string_view text) { return std::string(trimEnd(trimStart(text, " "), " ")); }

std::string trimBlanksRight(std::string_view text) { return std::string(trimEnd(text, " ")); }

std::string trimBlanksTabs(std::string_view text) { return std::string(trimEnd(trimStart(text, " \t"), " \t")); }

std::string trimControls(std::string_view text) { return std::string(trimControlsView(text)); }

std::string upperAscii(std::string_view text) {
    std::string out(text);
    // Eight bytes a step: in each byte below 0x80 that is a to z, the bit
    // 0x20 is cleared.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    char* const data = out.data();
    const size_t size = out.size();
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        // Without the top bits each sum below stays inside its byte (at most 0x7F + 0x1F = 0x9E),
        // so nothing carries into the next one.
        const std::uint64_t low7 = word & ~highs;
        const std::uint64_t atLeastA = low7 + ones * (0x80 - 'a');
        const std::uint64_t aboveZ = low7 + ones * (0x80 - 'z' - 1);
        // For 'a' (0x61) the sums are 0x80 and 0x66, so its top bit is set here; shifted right by
        // two that is 0x20, and 0x61 becomes 0x41. ~word leaves out 0xE1, whose low seven bits
        // equal 'a'.
        const std::uint64_t lower = atLeastA & ~aboveZ & ~word & highs;
        word ^= lower >> 2;
        std::memcpy(data + i, &word, 8);
    }
    for (; i < size; ++i)
        data[i] = upperAscii(data[i]);
    return out;
}

}  // namespace varno::platform
