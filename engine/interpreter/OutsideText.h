#pragma once
// Text that came from outside the script (a listing's name, a line read
// from a file, a local file name, a server's reply) is data. While a line
// is prepared, the bytes of such a value that the preparing passes act on
// ("%" of a token, "(" and ")" of a function, "[" of a date token, ","
// between a function's arguments, "/" of a character code, the double quote
// and the blank of an argument, "=", "<" and ">" of a condition) stand in as
// bytes no CP1255 text holds (0xD9 to 0xDF, 0xCA, 0xFB and 0xFC, which
// CP1255 leaves undefined, and the control character DEL), so no pass takes them for script. They are put
// back once the passes are done, just before the command reads its line; a
// double quote and a blank only once the command has split its arguments,
// so a quote of outside text never ends a quote of the script and its
// blanks never split it into several arguments. An IF reads its condition
// with every stand-in in place, so outside text never gives it an operator.
//
// The stand-ins mean something only because outside text never holds them:
// outside text holding one is refused where it enters a variable, so what
// is put back is always what stood in, and outside text comes back byte for
// byte.

#include <stdexcept>
#include <string>
#include <string_view>

namespace varno::interp {

std::string EscapeOutsideText(std::string_view text);
// The same, in the text itself.
void EscapeOutsideTextInPlace(std::string& text);
// Whether the line holds outside text that stands in.
bool HoldsEscapedText(std::string_view line);
void RestoreOutsideText(std::string& line);
// Every stand-in but the double quote's and the blank's: the line as a
// command reads it.
void RestoreOutsideTextButQuotes(std::string& line);
// The double quotes and blanks of outside text, in an argument already split off.
void RestoreOutsideQuotes(std::string& text);
// Whether the byte is a blank of outside text standing in.
bool IsOutsideBlank(char c);

// Whether outside text holds a byte that would be taken for a stand-in:
// such text is refused, never stored.
bool HoldsStandInByte(std::string_view text);

// The error line for a name or text from outside that is skipped so.
std::string StandInRefusal(std::string_view text);

// Thrown where outside text holding a stand-in byte would enter a
// variable; the command fails with it.
class OutsideTextRefused : public std::runtime_error {
public:
    explicit OutsideTextRefused(std::string_view variable);
};

}  // namespace varno::interp
