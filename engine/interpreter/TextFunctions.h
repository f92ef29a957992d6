#pragma once

#include <QDateTime>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The text and date functions a script line may hold. Each routine finds its
// function names anywhere in the line (any ASCII case) and replaces them by
// their results, in place. Texts are CP1255 bytes; only ASCII letters have a
// case. Conversion errors (a date that is no date, a number that is no whole
// number) leave as ConversionError (DateRoutines.h).
namespace varno::interp {

// "LOWER(" text ")" and "UPPER(" text ")". The text runs to the first ")"; without
// one, the line's last character stands for it.
void ApplyCaseFunctions(std::string& line);

// "DATETOJULIAN(", "JULIANTODATE(", "MONTH(", "DAY(", "YEAR(", "DAYOFWEEK(", each
// up to the first ")". When anything was replaced, logs " (" + the line at
// entry + ")" at level 1.
void ApplyDateFunctions(std::string& line, const std::function<void(int level, std::string_view text)>& log);

// "[DATE:" format "]" and "[TIME:" format "]" with the current moment of the
// process clock. ".", "/", "\" and ":" of the result become "_".
void ReplaceDateTimeTokens(std::string& line);

// "SUBSTR(" text "," from "," count ")", "POSITION(" needle "," haystack ")" and
// "LENGTH(" text ")" take the rest of the line, whose last character is their
// ")"; the line ends with their result.
void ReplaceSubstr(std::string& line);
void ReplacePosition(std::string& line);
void ReplaceLength(std::string& line);

// "//" code "//" with a code of 0 to 255 in one to three digits becomes the
// byte with that code.
void ReplaceCharCodes(std::string& line);

// The date formatting routine behind "[DATE:" and "[TIME:", in English and
// never in the machine's locale. Codes (any case):
//   d dd         day of month, 1 or 2 digits     ddd dddd   "Mon", "Monday"
//   ddddd        "dd/mm/yyyy"                    dddddd     "dddd, d mmmm yyyy"
//   m mm         month, 1 or 2 digits            mmm mmmm   "Jan", "January"
//   yy yyyy      year, 2 or 4 digits (y as yy, yyy as yyyy)
//   h hh         hour (1 to 12 when an am/pm code follows, else 0 to 23)
//   n nn, s ss   minute, second                  z zzz      milliseconds
//   t tt         "hh:nn", "hh:nn:ss"             c          "ddddd" and, unless midnight, " tt"
//   am/pm a/p    the letters as written in the format; ampm gives "AM" or "PM"
//   "..." '...'  literal text                    / :        themselves
// An "m" after an "h" code (other characters between them, but no other
// letter) means minutes. Any other character is copied as it stands. An empty
// format, or one whose quoted text is never closed, fails: nothing is returned.
std::optional<std::string> FormatDateTimeText(std::string_view format, const QDateTime& moment);

} // namespace varno::interp
