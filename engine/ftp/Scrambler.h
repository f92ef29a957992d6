#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The scrambler behind stored passwords and the enciphered parts of script
// lines. A 16-bit running value, started from a sum over the key, is stepped
// by each scrambled byte; its high byte is XOR-ed onto the text. The original
// counted bytes in 8 bits and so stopped at 255; here the same rule simply
// goes on for longer texts.
namespace varno::ftp {

// The scrambler's step constants; stored data was made with them.
inline constexpr std::uint16_t ScrambleMultiplier = 52845;
inline constexpr std::uint16_t ScrambleAddend = 22719;

// Sum of byte value times position (from 1), wrapping at 16 bits.
std::uint16_t ScrambleKeySum(std::string_view text);

std::string ScrambleText(std::string_view plain, std::string_view key);
std::string DescrambleText(std::string_view scrambled, std::string_view key);

// Hex text of a scrambled password, as stored.
std::string EncodeStoredPassword(std::string_view plain, std::string_view key);
// Throws ConversionError when `hexText` is not hex.
std::string DecodeStoredPassword(std::string_view hexText, std::string_view key);

} // namespace varno::ftp
