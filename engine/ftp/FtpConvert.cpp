#include "engine/ftp/FtpConvert.h"

#include "engine/ftp/TextHelpers.h"
#include "platform/Clock.h"
#include "platform/DateText.h"
#include "platform/SmallText.h"

#include <QTime>

#include <algorithm>
#include <charconv>
#include <optional>

namespace varno::ftp {

namespace {

using platform::upperAscii;

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string replaceChar(std::string_view text, char from, char to) {
    std::string out(text);
    for (char& c : out)
        if (c == from)
            c = to;
    return out;
}

// Characters `from` (counted from 0) to `from + count`, or fewer at the end.
std::string_view part(std::string_view text, std::size_t from, std::size_t count) {
    if (from >= text.size())
        return {};
    return text.substr(from, count);
}

std::optional<int> number(std::string_view text) {
    return ParseWholeNumber(trimBlanks(text));
}

// Listing dates carry no time zone: keep them as wall-clock fields so that
// no daylight-saving gap of the local zone moves them.
QDateTime wallClock(const QDate& date, const QTime& time) {
    return QDateTime(date, time, Qt::UTC);
}

QDateTime wallClockNow() {
    const QDateTime now = platform::clock().now();
    return wallClock(now.date(), now.time());
}

// Month of a Unix listing's month name, by its first letters; 0 when the
// first letter names none.
int monthFromName(std::string_view name) {
    const char first = name.empty() ? '\0' : upperAscii(name[0]);
    const char second = name.size() > 1 ? lowerAscii(name[1]) : '\0';
    const char third = name.size() > 2 ? lowerAscii(name[2]) : '\0';
    switch (first) {
    case 'A':
        return second == 'p' ? 4 : 8;
    case 'D':
        return 12;
    case 'F':
        return 2;
    case 'J':
        if (second == 'a')
            return 1;
        return third == 'n' ? 6 : 7;
    case 'M':
        return third == 'r' ? 3 : 5;
    case 'N':
        return 11;
    case 'O':
        return 10;
    case 'S':
        return 9;
    default:
        return 0;
    }
}

// Reads 1 to `maxDigits` digits at `pos`; nothing when there are none or more.
std::optional<int> readDigits(std::string_view text, std::size_t& pos, std::size_t maxDigits) {
    const std::size_t start = pos;
    int value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        if (pos - start > maxDigits)
            return std::nullopt;
    }
    if (pos == start)
        return std::nullopt;
    return value;
}

bool isDateSeparator(char c) {
    return c == '/' || c == '.' || c == '-';
}

} // namespace

std::optional<QDateTime> ReadDateTimeText(std::string_view text, bool allowTime) {
    const std::string trimmed = trimBlanks(text);
    const std::string_view s = trimmed;
    std::size_t pos = 0;
    const auto day = readDigits(s, pos, 2);
    if (!day || pos >= s.size() || !isDateSeparator(s[pos]))
        return std::nullopt;
    const char separator = s[pos++];
    const auto month = readDigits(s, pos, 2);
    if (!month || pos >= s.size() || s[pos] != separator)
        return std::nullopt;
    ++pos;
    const auto year = readDigits(s, pos, 4);
    if (!year)
        return std::nullopt;
    const QDate date(NormalizeYear(*year), *month, *day);
    if (!date.isValid())
        return std::nullopt;
    if (pos == s.size())
        return wallClock(date, QTime(0, 0));
    if (!allowTime || s[pos] != ' ')
        return std::nullopt;
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
    const auto hour = readDigits(s, pos, 2);
    if (!hour || pos >= s.size() || s[pos] != ':')
        return std::nullopt;
    ++pos;
    const auto minute = readDigits(s, pos, 2);
    if (!minute)
        return std::nullopt;
    int second = 0;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        const auto value = readDigits(s, pos, 2);
        if (!value)
            return std::nullopt;
        second = *value;
    }
    const QTime time(*hour, *minute, second);
    if (pos != s.size() || !time.isValid())
        return std::nullopt;
    return wallClock(date, time);
}

int NormalizeYear(int year, int currentYear) {
    if (year >= 0 && year <= 99) {
        const int centuryStart = currentYear - currentYear % 100;
        int candidate = centuryStart + year;
        if (candidate - currentYear >= 50)
            candidate -= 100;
        else if (currentYear - candidate > 50)
            candidate += 100;
        return candidate;
    }
    if (year >= 100 && year <= 1899)
        return year + 1900;
    return year;
}

int NormalizeYear(int year) {
    // Only a two-digit year needs the present one (a clock reading is a
    // time-zone look-up; listings ask this once per line).
    if (year < 0 || year > 99)
        return NormalizeYear(year, 0);
    return NormalizeYear(year, varno::platform::clock().now().date().year());
}

std::string SetTrailingSlash(std::string_view path, bool add) {
    std::string out(path);
    if (!out.empty() && out.back() == '/')
        out.pop_back();
    if (add)
        out += '/';
    if (out.empty())
        out = "/";
    return out;
}

std::string SetTrailingBackslash(std::string_view path, bool add) {
    std::string out(path);
    if (!out.empty() && out.back() == '\\')
        out.pop_back();
    if (add)
        out += '\\';
    return out;
}

std::string StripPathSlashes(std::string_view path) {
    for (const char separator : {'/', '\\'}) {
        while (!path.empty() && path.back() == separator)
            path.remove_suffix(1);
        while (!path.empty() && path.front() == separator)
            path.remove_prefix(1);
    }
    return std::string(path);
}

std::string SlashToBackslash(std::string_view path) {
    return replaceChar(path, '/', '\\');
}

std::string BackslashToSlash(std::string_view path) {
    return replaceChar(path, '\\', '/');
}

std::string RemoteParentPath(std::string_view path) {
    const std::string windows = SlashToBackslash(path);
    const std::size_t last = windows.find_last_of("\\:");
    const std::string folder = last == std::string::npos ? std::string() : windows.substr(0, last + 1);
    return SetTrailingSlash(BackslashToSlash(folder), false);
}

std::string RemoteFileName(std::string_view path) {
    const std::size_t last = path.find_last_of("/\\:");
    return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

std::string BuildFtpUrl(std::string_view host, int port, std::string_view user, std::string_view password) {
    std::string url = "ftp://";
    const std::string lowerUser = LowerAscii(user);
    if (lowerUser != "anonymous" && lowerUser != "ftp") {
        url.append(user);
        url += ':';
        url.append(password);
        url += '@';
    }
    url.append(host);
    if (port != 21)
        url += ":" + std::to_string(port);
    return url;
}

std::string SafeFileName(std::string_view text, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '/':
        case '\\':
            out += '-';
            break;
        case '"':
        case '*':
        case ':':
        case '?':
            out.append(replacement);
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string FallbackDateText() {
    return WindowedDateTimeToStr(wallClock(QDate(1980, 1, 1), QTime(0, 0)));
}

void WindowedDecodeDate(const QDate& date, int& year, int& month, int& day) {
    if (!date.isValid()) {
        year = month = day = 0;
        return;
    }
    date.getDate(&year, &month, &day);
    year = NormalizeYear(year);
}

QDate WindowedEncodeDate(int year, int month, int day) {
    const QDate date(NormalizeYear(year), month, day);
    if (!date.isValid())
        throw ConversionError("Invalid argument to date encode");
    return date;
}

std::string WindowedDateToStr(const QDate& date) {
    int year = 0;
    int month = 0;
    int day = 0;
    WindowedDecodeDate(date, year, month, day);
    const QDate windowed(year, month, day);
    if (!windowed.isValid())
        throw ConversionError("Invalid argument to date encode");
    return platform::formatDate(windowed);
}

std::string WindowedDateTimeToStr(const QDateTime& moment) {
    if (!moment.isValid() || !moment.time().isValid())
        throw ConversionError("Invalid argument to date encode");
    std::string text = WindowedDateToStr(moment.date());
    if (moment.time() != QTime(0, 0))
        text += " " + platform::formatTime(moment.time());
    return text;
}

QDateTime ParseListingDate(std::string_view text) {
    const auto moment = ReadDateTimeText(text);
    if (!moment)
        throw ConversionError("'" + std::string(text) + "' is not a valid date and time");
    return *moment;
}

std::string UnixTimeToDateText(std::string_view seconds) {
    const std::string trimmed = trimBlanks(seconds);
    long long value = 0;
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (trimmed.empty() || ec != std::errc() || ptr != end)
        return FallbackDateText();
    // Floor division, so that a moment before 1970 keeps a positive time of day.
    long long days = value / 86400;
    long long rest = value % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const QDate date = QDate(1970, 1, 1).addDays(days);
    if (!date.isValid())
        return FallbackDateText();
    try {
        return WindowedDateTimeToStr(wallClock(date, QTime(0, 0).addSecs(static_cast<int>(rest))));
    } catch (const ConversionError&) {
        return FallbackDateText();
    }
}

std::string MonthNameDateToText(std::string_view text) {
    try {
        const std::string line = trimBlanks(text);
        const int month = monthFromName(line);
        const std::size_t blank = line.find(' ');
        if (month == 0 || blank == std::string::npos)
            return FallbackDateText();
        std::string rest = line.substr(blank + 1);
        rest.erase(0, std::min(rest.find_first_not_of(' '), rest.size()));
        const auto day = number(part(rest, 0, 2));
        rest.erase(0, rest.size() > 2 && rest[2] == ' ' ? 3 : 2);
        if (!day)
            return FallbackDateText();

        if (rest.find(':') != std::string::npos) {
            const std::string time = trimBlanks(rest);
            auto hour = number(part(time, 0, 2));
            auto minute = number(part(time, 3, 2));
            if (!hour || !minute)
                hour = minute = 0;
            const QTime clock(*hour, *minute);
            if (!clock.isValid())
                return FallbackDateText();
            // The year-less form is a date of the last months: it belongs to
            // last year when this year would put it in the future (or when
            // this year has no such day, as 29 February).
            const QDateTime now = wallClockNow();
            const QDate thisYear(now.date().year(), month, *day);
            if (thisYear.isValid() && wallClock(thisYear, clock) <= now.addDays(2))
                return WindowedDateTimeToStr(wallClock(thisYear, clock));
            return WindowedDateTimeToStr(
                wallClock(WindowedEncodeDate(now.date().year() - 1, month, *day), clock));
        }

        const auto year = number(rest);
        if (!year)
            return FallbackDateText();
        return WindowedDateTimeToStr(wallClock(WindowedEncodeDate(*year, month, *day), QTime(0, 0)));
    } catch (const ConversionError&) {
        return FallbackDateText();
    }
}

std::string NumericDateToText(std::string_view dateText, std::string_view timeText) {
    try {
        const int month = number(part(dateText, 0, 2)).value_or(1);
        const int day = number(part(dateText, 3, 2)).value_or(1);
        const int year = number(part(dateText, 6, 4)).value_or(1980);
        int hour = number(part(timeText, 0, 2)).value_or(0);
        const int minute = number(part(timeText, 3, 2)).value_or(0);
        // IIS writes 12-hour times ("07:45PM").
        const std::string time = trimBlanks(timeText);
        if (time.size() >= 2) {
            const std::string suffix = LowerAscii(std::string_view(time).substr(time.size() - 2));
            if (suffix == "pm" && hour >= 1 && hour < 12)
                hour += 12;
            else if (suffix == "am" && hour == 12)
                hour = 0;
        }
        const QTime clock(hour, minute);
        if (!clock.isValid())
            return FallbackDateText();
        return WindowedDateTimeToStr(wallClock(WindowedEncodeDate(year, month, day), clock));
    } catch (const ConversionError&) {
        return FallbackDateText();
    }
}

std::string HexTextToBytes(std::string_view text) {
    return HexToText(text);
}

std::uint16_t PermissionTextToBits(std::string_view text) {
    static constexpr std::string_view pattern = "rwxrwxrwx";
    std::uint16_t bits = 0;
    for (std::size_t i = 0; i < pattern.size() && i < text.size(); ++i)
        if (lowerAscii(text[i]) == pattern[i])
            bits = static_cast<std::uint16_t>(bits | (1u << i));
    return bits;
}

int PermissionsToMode(std::uint16_t bits) {
    static constexpr int weights[] = {400, 200, 100, 40, 20, 10, 4, 2, 1};
    int mode = 0;
    for (int i = 0; i < 9; ++i)
        if (bits & (1u << i))
            mode += weights[i];
    return mode;
}

std::string ZeroPadNumber(long long value, int width) {
    const bool negative = value < 0;
    const unsigned long long magnitude =
        negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::string digits = std::to_string(magnitude);
    const int padded = width - static_cast<int>(digits.size()) - (negative ? 1 : 0);
    if (padded > 0)
        digits.insert(0, static_cast<std::size_t>(padded), '0');
    return negative ? "-" + digits : digits;
}

} // namespace varno::ftp
