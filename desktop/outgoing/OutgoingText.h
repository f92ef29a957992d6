#pragma once
// Small text helpers of the outgoing road. Texts are CP1255 bytes; the
// Hebrew literals of the source are UTF-8 and pass through heb().

#include "platform/SmallText.h"

#include <string>
#include <string_view>

namespace varno::desktop::out {

// A Hebrew (UTF-8) literal as CP1255 bytes.
std::string heb(std::string_view utf8);

using platform::trim;        // blanks, tabs and line ends off both ends
using platform::trimRight;
using platform::upperAscii;  // ASCII letters only
bool startsWithNoCase(std::string_view text, std::string_view prefix);
bool endsWithNoCase(std::string_view text, std::string_view suffix);
bool containsNoCase(std::string_view text, std::string_view part);
// The last `n` characters (the whole text when shorter).
std::string right(std::string_view text, size_t n);
// The path's last component: the text after its last "\" or "/", or after
// its last ":" when it has no separator.
std::string lastComponent(std::string_view path);

}  // namespace varno::desktop::out
