#pragma once
// Small text rules the desktop's routines share: trimming, ASCII upper case
// (CP1255 Hebrew has no case) and the run-time's reading of a number at the
// start of a text, as the settings and start-up read their values.

#include "platform/SmallText.h"

#include <string>
#include <string_view>

namespace varno::desktop {

using platform::trimBlanksTabs;
using platform::upperAscii;
bool startsWith(std::string_view text, std::string_view prefix);
// Every occurrence of `what` replaced.
std::string replaceAll(std::string text, std::string_view what, std::string_view with);
// The same, `what` matched without regard to ASCII case.
std::string replaceAllNoCase(std::string text, std::string_view what, std::string_view with);
// The last n characters (the whole text when shorter).
std::string right(std::string_view text, size_t n);
// True for a text of one or more ASCII digits and nothing else.
bool allDigits(std::string_view text);

// The number at the start of the text as the run-time's Val reads it:
// leading blanks skipped, an optional sign, digits, an optional "." and
// digits; 0 when there is none.
double leadingNumber(std::string_view text);
// That number written as text without a leading blank ("01" -> "1",
// "1.0" -> "1", "yes" -> "0", "1.5" -> "1.5").
std::string numberText(std::string_view text);
// That number rounded to a whole number (halves to even, as the run-time
// does); 0 when it does not fit in [minimum, maximum].
long roundedNumber(std::string_view text, long minimum, long maximum);

} // namespace varno::desktop
