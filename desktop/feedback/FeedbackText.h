#pragma once
// Small text helpers of the feedback viewers. The bureau's records and
// definition files are read by fixed 1-based columns; a column beyond the end
// of a text reads as blanks, as the definition files' padded lines do.

#include "desktop/main/SettingsText.h"

#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop::feedback {

// Characters start..start+length-1 (1-based); what lies beyond the text is
// left out (as Mid does).
std::string mid(std::string_view text, int start, int length);
// Characters start..end of the text padded with blanks (columns of a line).
std::string columns(std::string_view text, int start, int end);
// Character at a 1-based column, a blank beyond the end.
char column(std::string_view text, int col);
// The desktop's shared text rules: trimBlanksTabs, upperAscii, replaceAll, right.
using desktop::replaceAll;
using desktop::right;
using desktop::trimBlanksTabs;
using desktop::upperAscii;
std::string left(std::string_view text, int n);
using platform::trimBlanksRight;
// Padded on the right with blanks to at least `width` characters.
std::string padRight(std::string_view text, int width);
bool isBlank(std::string_view text);
// The whole number at the start of a text as the run-time reads a number
// field (leadingNumber, its fraction dropped); no number reads as 0.
long long numberValue(std::string_view text);
// The fields of a report line, split at every "^".
std::vector<std::string> splitCarets(const std::string& line);
// A CP1255 text from UTF-8 source text (the Hebrew texts of the windows and files).
std::string cp(std::string_view utf8);

} // namespace varno::desktop::feedback
