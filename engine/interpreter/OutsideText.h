#pragma once
// Text that came from outside the script (a listing's name, a line read
// from a file, a local file name) is data. While a line is prepared, the
// bytes of such a value that the preparing passes act on ("%" of a token,
// "(" and ")" of a function, "[" of a date token, "," between a function's
// arguments, "//" of a character code) stand in as bytes no CP1255 text
// holds, so no pass takes them for script; they are put back once the
// passes are done, just before the command reads its line.

#include <string>
#include <string_view>

namespace varno::interp {

std::string EscapeOutsideText(std::string_view text);
// Whether the line holds outside text that stands in.
bool HoldsEscapedText(std::string_view line);
void RestoreOutsideText(std::string& line);

}  // namespace varno::interp
