#pragma once
// Visual Hebrew to logical Hebrew, in place of the Windows bidi library.
//
// The bureau's DOS files keep Hebrew in visual order: the characters stand in
// the order a left-to-right screen shows them. visualToLogical turns such a
// line (CP1255 bytes) into the order a right-to-left reader types it, as a
// line of a right-to-left (Hebrew) paragraph:
//
//  1. A line without a Hebrew letter is left as it is.
//  2. Otherwise the line is reversed as a whole: the rightmost character on
//     the screen is the first one read.
//  3. Runs of left-to-right text, which the screen showed in their own
//     reading order, are turned back: a run is a Latin letter or a digit, up
//     to the last Latin letter or digit before the next Hebrew letter (or the
//     end), with the blanks and punctuation between them ("ABC DEF",
//     "12/05/2013", "1,234.50", "f(x)").
//  4. Brackets outside such runs are mirrored, since the screen drew them
//     turned: "(" and ")", "[" and "]", "{" and "}", "<" and ">".
//  5. The length never changes.
//
// oemHebrewToAnsi turns DOS Hebrew (code page 862) into CP1255: the 27
// letters 0x80-0x9A become 0xE0-0xFA, ASCII stays, every other byte becomes
// its CP1255 character where there is one, else "?"; one byte for one byte.

#include <string>
#include <string_view>

namespace varno::platform {

std::string visualToLogical(std::string_view cp1255Line);
std::string oemHebrewToAnsi(std::string_view cp862);

} // namespace varno::platform
