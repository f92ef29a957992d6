#include "engine/interpreter/TextFunctions.h"

#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/DateRoutines.h"
#include "engine/interpreter/OutsideText.h"
#include "platform/Clock.h"
#include "platform/SmallText.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>

namespace varno::interp {

namespace {

using platform::upperAscii;

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isAsciiLetter(char c) {
    const char u = upperAscii(c);
    return u >= 'A' && u <= 'Z';
}

// `prefix` is upper case; the text may be in any ASCII case.
bool startsWithNoCase(std::string_view text, std::size_t pos, std::string_view prefix) {
    if (pos > text.size() || text.size() - pos < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (upperAscii(text[pos + i]) != prefix[i])
            return false;
    }
    return true;
}

std::size_t findName(std::string_view line, std::string_view name, std::size_t from) {
    // Every name holds a "(" or "[", which has no case: only where the line
    // holds that character can the name start, and the library finds those
    // far faster than a comparison at every position.
    const std::size_t anchor = name.find_first_of("([");
    if (anchor == std::string_view::npos) {
        for (std::size_t p = from; p + name.size() <= line.size(); ++p) {
            if (startsWithNoCase(line, p, name))
                return p;
        }
        return std::string_view::npos;
    }
    for (std::size_t q = line.find(name[anchor], from + anchor); q != std::string_view::npos;
         q = line.find(name[anchor], q + 1)) {
        if (startsWithNoCase(line, q - anchor, name))
            return q - anchor;
    }
    return std::string_view::npos;
}

// Whether a name of `names` (each ending in its "(") ends at one of the
// line's brackets: one walk over the brackets answers for every name, where
// a search for each name would walk them once a name.
template <std::size_t N>
bool holdsAnyName(std::string_view line, const std::array<std::string_view, N>& names) {
    for (std::size_t q = line.find('('); q != std::string_view::npos; q = line.find('(', q + 1))
        for (const std::string_view name : names)
            if (q + 1 >= name.size() && startsWithNoCase(line, q + 1 - name.size(), name))
                return true;
    return false;
}

// The "//" code "//" tokens of a line, by the number of their digits (1 to 3)
// and their value.
using CodeTokens = std::array<std::bitset<1000>, 4>;

CodeTokens codeTokensIn(std::string_view line) {
    CodeTokens found{};
    for (std::size_t p = line.find("//"); p != std::string_view::npos; p = line.find("//", p + 1)) {
        int value = 0;
        for (std::size_t digits = 1; digits <= 3 && p + 2 + digits <= line.size(); ++digits) {
            const char c = line[p + 1 + digits];
            if (c < '0' || c > '9')
                break;
            value = value * 10 + (c - '0');
            if (line.compare(p + 2 + digits, 2, "//") == 0)
                found[digits].set(static_cast<std::size_t>(value));
        }
    }
    return found;
}

std::size_t digitCount(int value) {
    return value >= 100 ? 3 : value >= 10 ? 2 : 1;
}

int wholeNumber(const std::string& text) { return ftp::StrToInt(text); }

// Fields of the rest-of-line functions: split at every ",", each trimmed;
// a missing field is empty.
std::string field(std::string_view text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 1; i < index; ++i) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            return {};
        start = comma + 1;
    }
    const std::size_t comma = text.find(',', start);
    return trimControls(
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
}

// ---- The date formatting routine ----

constexpr std::array<const char*, 8> kShortDayNames = {"", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 8> kLongDayNames = {"",         "Monday", "Tuesday",  "Wednesday",
                                                      "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 13> kShortMonthNames = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 13> kLongMonthNames = {
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

void appendNumber(std::string& out, int value, std::size_t width) {
    out += ZeroPadNumber(value, static_cast<int>(width));
}

// An hour code shows 1 to 12 when the first "a" after it that is no quoted
// text starts an am/pm code, unless another hour code comes first.
bool twelveHourClock(std::string_view format, std::size_t from) {
    bool quoted = false;
    for (std::size_t i = from; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '\'' || c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == 'a' || c == 'A')) {
            return startsWithNoCase(format, i, "AM/PM") || startsWithNoCase(format, i, "A/P") ||
                   startsWithNoCase(format, i, "AMPM");
        } else if (!quoted && (c == 'h' || c == 'H')) {
            return false;
        }
    }
    return false;
}

std::string twoDigitTime(const QTime& time, bool withSeconds) {
    std::string out;
    appendNumber(out, time.hour(), 2);
    out += ':';
    appendNumber(out, time.minute(), 2);
    if (withSeconds) {
        out += ':';
        appendNumber(out, time.second(), 2);
    }
    return out;
}

std::string shortDate(const QDate& date) {
    std::string out;
    appendNumber(out, date.day(), 2);
    out += '/';
    appendNumber(out, date.month(), 2);
    out += '/';
    appendNumber(out, date.year(), 4);
    return out;
}

// ---- Shared frames ----

// Replaces one rest-of-line function: its argument runs from after its name
// to the line's last character, which stands for its ")". The line ends with
// the result, and the result is not searched again: it is data, and a text
// that holds the name again must not be evaluated a second time.
template <typename Compute>
void replaceRestOfLine(std::string& line, std::string_view name, Compute compute) {
    if (line.find('(') == std::string::npos)
        return;
    const std::size_t p = findName(line, name, 0);
    if (p == std::string::npos)
        return;
    const std::size_t after = p + name.size();
    const std::string arguments =
        after < line.size() ? trimControls(std::string_view(line).substr(after, line.size() - 1 - after))
                            : std::string();
    const std::string result = compute(arguments);
    line.erase(p);
    line += result;
}

void applyCase(std::string& line, std::string_view name, char (*convert)(char)) {
    // Each round deletes the name, so the loop ends even though the
    // converted text is searched again.
    for (std::size_t p = 0; (p = findName(line, name, p)) != std::string::npos;) {
        line.erase(p, name.size());
        std::size_t i = p;
        while (i + 1 < line.size() && line[i] != ')') {
            line[i] = convert(line[i]);
            ++i;
        }
        if (i < line.size())
            line.erase(i, 1);
    }
}

enum class DateFunction { ToJulian, FromJulian, Month, Day, Year, DayOfWeek };

std::string dateFunctionResult(DateFunction function, const std::string& argument) {
    switch (function) {
    case DateFunction::ToJulian:
        return std::to_string(DateToDayNumber(StrToDateNorm(argument)));
    case DateFunction::FromJulian:
        return DateToText(DayNumberToDate(wholeNumber(argument)));
    case DateFunction::Month:
        return std::to_string(StrToDateNorm(argument).month());
    case DateFunction::Day:
        return std::to_string(StrToDateNorm(argument).day());
    case DateFunction::Year:
        return std::to_string(StrToDateNorm(argument).year());
    case DateFunction::DayOfWeek:
        return std::to_string(DayOfWeekOrError(StrToDateNorm(argument)));
    }
    return {};
}

void replaceTokens(std::string& line, std::string_view name, bool timeToken, const QDateTime& moment) {
    // The search goes on after each result, which is never read again.
    for (std::size_t p = 0; (p = findName(line, name, p)) != std::string::npos;) {
        const std::size_t after = p + name.size();
        const std::size_t close = line.find(']', after);
        if (close == std::string::npos)
            return;
        std::string format = trimControls(std::string_view(line).substr(after, close - after));
        if (timeToken)
            std::replace_if(
                format.begin(), format.end(), [](char c) { return c == 'm' || c == 'M'; }, 'n');
        std::optional<std::string> result = FormatDateTimeText(format, moment);
        if (!result)
            result = FormatDateTimeText(timeToken ? "hhnn" : "yyyymmdd", moment);
        std::replace_if(
            result->begin(), result->end(),
            [](char c) { return c == '.' || c == '/' || c == '\\' || c == ':'; }, '_');
        line.replace(p, close + 1 - p, *result);
        p += result->size();
    }
}

} // namespace

std::optional<std::string> FormatDateTimeText(std::string_view format, const QDateTime& moment) {
    if (format.empty())
        return std::nullopt;
    const QDate date = moment.date();
    const QTime time = moment.time();
    std::string out;
    char lastToken = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char starter = format[i++];
        char token = upperAscii(starter);
        if (isAsciiLetter(token)) {
            if (token == 'M' && lastToken == 'H')
                token = 'N';
            lastToken = token;
        }
        // How often the letter stands in a row, taking the repeats.
        const auto count = [&] {
            std::size_t n = 1;
            while (i < format.size() && upperAscii(format[i]) == upperAscii(starter)) {
                ++i;
                ++n;
            }
            return n;
        };
        switch (token) {
        case 'Y':
            if (count() <= 2)
                appendNumber(out, date.year() % 100, 2);
            else
                appendNumber(out, date.year(), 4);
            break;
        case 'M': {
            const std::size_t n = count();
            if (n <= 2)
                appendNumber(out, date.month(), n);
            else
                out += (n == 3 ? kShortMonthNames : kLongMonthNames)[static_cast<std::size_t>(date.month())];
            break;
        }
        case 'D': {
            const std::size_t n = count();
            const auto weekday = static_cast<std::size_t>(date.dayOfWeek());
            if (n <= 2)
                appendNumber(out, date.day(), n);
            else if (n == 3)
                out += kShortDayNames[weekday];
            else if (n == 4)
                out += kLongDayNames[weekday];
            else if (n == 5)
                out += shortDate(date);
            else
                out += std::string(kLongDayNames[weekday]) + ", " + std::to_string(date.day()) + " " +
                       kLongMonthNames[static_cast<std::size_t>(date.month())] + " " +
                       ZeroPadNumber(date.year(), 4);
            break;
        }
        case 'H': {
            const std::size_t n = std::min<std::size_t>(count(), 2);
            int hour = time.hour();
            if (twelveHourClock(format, i)) {
                if (hour == 0)
                    hour = 12;
                else if (hour > 12)
                    hour -= 12;
            }
            appendNumber(out, hour, n);
            break;
        }
        case 'N':
            appendNumber(out, time.minute(), std::min<std::size_t>(count(), 2));
            break;
        case 'S':
            appendNumber(out, time.second(), std::min<std::size_t>(count(), 2));
            break;
        case 'Z':
            appendNumber(out, time.msec(), std::min<std::size_t>(count(), 3));
            break;
        case 'T':
            out += twoDigitTime(time, count() > 1);
            break;
        case 'C':
            count();
            out += shortDate(date);
            if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
                out += " " + twoDigitTime(time, true);
            break;
        case 'A': {
            const std::size_t at = i - 1;
            const bool afternoon = time.hour() >= 12;
            if (startsWithNoCase(format, at, "AM/PM")) {
                out += format.substr(afternoon ? at + 3 : at, 2);
                i = at + 5;
            } else if (startsWithNoCase(format, at, "A/P")) {
                out += format[afternoon ? at + 2 : at];
                i = at + 3;
            } else if (startsWithNoCase(format, at, "AMPM")) {
                out += afternoon ? "PM" : "AM";
                i = at + 4;
            } else {
                out += starter;
            }
            break;
        }
        case '\'':
        case '"': {
            const std::size_t close = format.find(starter, i);
            if (close == std::string_view::npos)
                return std::nullopt;
            out += format.substr(i, close - i);
            i = close + 1;
            break;
        }
        default:
            out += starter;
            break;
        }
    }
    return out;
}

void ApplyCaseFunctions(std::string& line) {
    // Every function name ends in "(": a line without one holds none.
    static constexpr std::array<std::string_view, 2> kNames = {"LOWER(", "UPPER("};
    if (!holdsAnyName(line, kNames))
        return;
    applyCase(line, "LOWER(", lowerAscii);
    applyCase(line, "UPPER(", upperAscii);
}

void ApplyDateFunctions(std::string& line, const std::function<void(int level, std::string_view text)>& log) {
    struct Name {
        std::string_view name;
        DateFunction function;
    };
    static constexpr Name kNames[] = {
        {"DATETOJULIAN(", DateFunction::ToJulian},
        {"JULIANTODATE(", DateFunction::FromJulian},
        {"MONTH(", DateFunction::Month},
        {"DAY(", DateFunction::Day},
        {"YEAR(", DateFunction::Year},
        {"DAYOFWEEK(", DateFunction::DayOfWeek},
    };
    static constexpr std::array<std::string_view, std::size(kNames)> kAll = {
        kNames[0].name, kNames[1].name, kNames[2].name, kNames[3].name, kNames[4].name, kNames[5].name};
    if (!holdsAnyName(line, kAll))
        return;
    std::optional<std::string> atEntry; // taken before the first replacement
    for (const Name& n : kNames) {
        // Results are digits and "/" only; the search goes on after each.
        for (std::size_t p = 0; (p = findName(line, n.name, p)) != std::string::npos;) {
            const std::size_t after = p + n.name.size();
            const std::size_t close = line.find(')', after);
            if (close == std::string::npos)
                break;
            const std::string result = dateFunctionResult(
                n.function, UnquoteText(std::string_view(line).substr(after, close - after)));
            if (!atEntry)
                atEntry = line;
            line.replace(p, close + 1 - p, result);
            p += result.size();
        }
    }
    if (atEntry && log)
        log(1, " (" + *atEntry + ")");
}

void ReplaceDateTimeTokens(std::string& line) {
    // Both tokens open with "[": without one the clock need not be read.
    if (line.find('[') == std::string::npos)
        return;
    // One moment for the whole line, so its date and time tokens agree.
    const QDateTime now = varno::platform::clock().now();
    replaceTokens(line, "[DATE:", false, now);
    replaceTokens(line, "[TIME:", true, now);
}

void ReplaceSubstr(std::string& line) {
    replaceRestOfLine(line, "SUBSTR(", [](const std::string& arguments) {
        int from = wholeNumber(field(arguments, 2));
        const int count = wholeNumber(field(arguments, 3));
        const std::string text = UnquoteTextAsPrepared(field(arguments, 1));
        from = std::max(from, 1);
        if (count <= 0 || static_cast<std::size_t>(from) > text.size())
            return std::string();
        return text.substr(static_cast<std::size_t>(from) - 1, static_cast<std::size_t>(count));
    });
}

void ReplacePosition(std::string& line) {
    replaceRestOfLine(line, "POSITION(", [](const std::string& arguments) {
        // Outside text is looked at as it came (a name check looks for its
        // "/"); each stand-in is one byte, so the place is the same.
        std::string needle = UnquoteText(field(arguments, 1));
        std::string haystack = UnquoteText(field(arguments, 2));
        RestoreOutsideText(needle);
        RestoreOutsideText(haystack);
        const std::size_t at = needle.empty() ? std::string::npos : haystack.find(needle);
        return std::to_string(at == std::string::npos ? 0 : at + 1);
    });
}

void ReplaceLength(std::string& line) {
    replaceRestOfLine(line, "LENGTH(", [](const std::string& arguments) {
        return std::to_string(UnquoteText(arguments).size());
    });
}

void ReplaceCharCodes(std::string& line) {
    if (line.find("//") == std::string::npos)
        return;
    // The codes are tried in a fixed order, and a byte put in can make a
    // token for a later code; a code whose token the line does not hold
    // changes nothing, so the line is searched only for those it holds.
    CodeTokens present = codeTokensIn(line);
    for (int width = 1; width <= 3; ++width) {
        for (int code = 0; code <= 255; ++code) {
            if (line.find("//") == std::string::npos)
                return;
            const std::size_t digits = std::max(static_cast<std::size_t>(width), digitCount(code));
            if (!present[digits].test(static_cast<std::size_t>(code)))
                continue;
            const std::string token = "//" + ZeroPadNumber(code, width) + "//";
            const char byte = static_cast<char>(static_cast<unsigned char>(code));
            // Each replacement is passed over, so a "/" it makes never joins
            // a token of this same code.
            for (std::size_t p = 0; (p = line.find(token, p)) != std::string::npos; ++p)
                line.replace(p, token.size(), 1, byte);
            present = codeTokensIn(line);
        }
    }
}

} // namespace varno::interp
