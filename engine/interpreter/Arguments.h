#pragma once

#include "platform/SmallText.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How every command splits and unquotes its arguments. Texts are CP1255
// bytes; trimming removes blanks and control characters (bytes up to ' ').
namespace varno::interp {

// Trims bytes up to ' ' at both ends; bytes above 127 are letters and stay.
using platform::trimControls;

// The first two arguments. When the text holds a double quote anywhere, an
// argument that begins with one runs to the next one; any other argument is
// one word. Every "''" in an argument becomes a double quote. The rest of the
// text after the second argument is dropped.
std::pair<std::string, std::string> SplitArguments(std::string_view text);

// A double quote or a blank of outside text, which stands in while the line
// is prepared, is put back in every argument these routines give.

// SplitArguments for a command that splits an argument further (a command
// line): the double quotes and blanks of outside text keep standing in.
std::pair<std::string, std::string> SplitArgumentsAsPrepared(std::string_view text);

// Every argument, by the rule of SplitArguments; element 0 is always empty and
// the arguments follow from element 1.
std::vector<std::string> SplitArgumentList(std::string_view text);

// Trimmed; a pair of enclosing double quotes removed; "''" made a double quote.
std::string UnquoteArgument(std::string_view text);

// Trimmed; a leading and a trailing double quote each removed when present;
// "''" made a double quote.
std::string UnquoteText(std::string_view text);

// UnquoteText for a text of the line being prepared whose result goes back
// into the line: a double quote of outside text keeps standing in.
std::string UnquoteTextAsPrepared(std::string_view text);

} // namespace varno::interp
