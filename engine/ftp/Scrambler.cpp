/*
 * Scrambles text and restores it by XOR-ing each byte with the high half of a running 16-bit
 * value. Both directions start from the same key sum and step on the scrambled byte, so they pass
 * through the same running values. The stored form is the scrambled bytes as hex.
 */
#include "engine/ftp/Scrambler.h"

#include "engine/ftp/TextHelpers.h"

namespace varno::ftp {

namespace {

std::uint16_t startValue(std::string_view key) {
    return ScrambleKeySum(TextToHex(key));
}

// A running value of 0 and a byte of 1 give 52845 + 22719 = 75564, kept as 10028 in 16 bits.
std::uint16_t step(std::uint16_t running, unsigned char scrambledByte) {
    // Unsigned 32-bit so the product wraps instead of overflowing an int.
    const std::uint32_t next = (std::uint32_t{running} + scrambledByte) * ScrambleMultiplier + ScrambleAddend;
    return static_cast<std::uint16_t>(next);
}

} // namespace

std::uint16_t ScrambleKeySum(std::string_view text) {
    std::uint16_t sum = 0;
    std::uint32_t position = 1;
    // "AB" sums to 65 * 1 + 66 * 2 = 197.
    for (const char c : text)
        sum = static_cast<std::uint16_t>(sum + static_cast<unsigned char>(c) * position++);
    return sum;
}

std::string ScrambleText(std::string_view plain, std::string_view key) {
    std::uint16_t running = startValue(key);
    std::string out(plain.size(), '\0');
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // With a running value of 0x1234, "A" (0x41) becomes 0x53.
        const auto byte = static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) ^ (running >> 8));
        out[i] = static_cast<char>(byte);
        running = step(running, byte);
    }
    return out;
}

std::string DescrambleText(std::string_view scrambled, std::string_view key) {
    std::uint16_t running = startValue(key);
    std::string out(scrambled.size(), '\0');
    for (std::size_t i = 0; i < scrambled.size(); ++i) {
        // Kept apart from the restored byte, because step must see the scrambled one.
        const auto byte = static_cast<unsigned char>(scrambled[i]);
        out[i] = static_cast<char>(byte ^ (running >> 8));
        running = step(running, byte);
    }
    return out;
}

std::string EncodeStoredPassword(std::string_view plain, std::string_view key) {
    return TextToHex(ScrambleText(plain, key));
}

// The hex is undone first, so its exception leaves before any descrambling; a different key raises
// no error here.
std::string DecodeStoredPassword(std::string_view hexText, std::string_view key) {
    return DescrambleText(HexToText(hexText), key);
}

} // namespace varno::ftp
