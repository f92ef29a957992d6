#pragma once
// Small text helpers of the feedback viewers. The bureau's records and
// definition files are read by fixed 1-based columns; a column beyond the end
// of a text reads as blanks, as the definition files' padded lines do.

#include <string>
#include <string_view>

namespace varno::desktop::feedback {

// Characters start..start+length-1 (1-based); what lies beyond the text is
// left out (as Mid does).
std::string mid(std::string_view text, int start, int length);
// Characters start..end of the text padded with blanks (columns of a line).
std::string columns(std::string_view text, int start, int end);
// Character at a 1-based column, a blank beyond the end.
char column(std::string_view text, int col);
// The last n characters (the whole text when shorter).
std::string right(std::string_view text, int n);
std::string left(std::string_view text, int n);
std::string trim(std::string_view text);
std::string rtrim(std::string_view text);
std::string ltrim(std::string_view text);
std::string upperAscii(std::string_view text);
// Padded on the right with blanks to at least `width` characters.
std::string padRight(std::string_view text, int width);
bool isBlank(std::string_view text);
// The numeric value of a text as the payroll product reads its number fields:
// leading blanks skipped, an optional sign, then digits up to the first other
// character; no digits at all reads as 0.
long long numberValue(std::string_view text);
// Every occurrence of `from` replaced by `to`, left to right.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);
// A CP1255 text from UTF-8 source text (the Hebrew texts of the windows and files).
std::string cp(std::string_view utf8);

} // namespace varno::desktop::feedback
