#pragma once

#include "platform/SmallText.h"

#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers shared by the FTP client and the script interpreter.
// Text is CP1255 bytes; lower-casing touches ASCII letters only, since
// Hebrew letters have no case.
namespace varno::ftp {

// The system's conversion error: a text that is no number or no date.
class ConversionError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

std::string LowerAscii(std::string_view text);

// Where `search` first stands in `text` from `from` on, compared without
// regard to ASCII case, or npos; no copy of either text is made.
std::size_t FindNoCase(std::string_view text, std::string_view search, std::size_t from = 0);
// True when `text` begins with `prefix`, compared without regard to ASCII case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Field `index` (from 1) of `text` split at `delimiter`, outer blanks removed;
// empty when the text has fewer fields.
std::string DelimitedField(std::string_view text, int index, char delimiter);

// Every occurrence of `search` (any ASCII case) replaced by `replacement`.
std::string ReplaceTextAll(std::string_view text, std::string_view search, std::string_view replacement);

// The file name part of a path ("\" or "/" separated) without its extension.
std::string FileNameWithoutExt(std::string_view path);

std::string TwoDigits(int value);

// The number formed by the leading digits after leading blanks; 0 when there
// are none. Saturates at the largest int rather than overflowing.
int LeadingNumber(std::string_view text);

// Blanks only: tabs and other control characters stay.
using platform::trimBlanks;

// Two upper-case hex digits per byte.
std::string TextToHex(std::string_view text);

// Inverse of TextToHex; a lone last digit is ignored. A pair that is not hex
// throws ConversionError.
std::string HexToText(std::string_view hex);

// A whole number as the original's StrToInt reads it (an optional sign and
// decimal digits, within 32 bits), or nullopt.
std::optional<int> ParseWholeNumber(std::string_view text);
// The same, raising ConversionError "'x' is not a valid integer value".
int StrToInt(std::string_view text);

} // namespace varno::ftp
