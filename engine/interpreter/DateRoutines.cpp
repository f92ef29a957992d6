/*
 * Converts between dates, text, file stamps and day numbers for the script commands. Text output,
 * file stamps, day numbers and week numbers first pass through normalized(), which applies the
 * year window; the window rule and the reading of text come from the ftp namespace. Bad input
 * throws ConversionError, except in DayOfWeekOrError, which returns -1.
 */
#include "engine/interpreter/DateRoutines.h"

#include "engine/ftp/FtpConvert.h"

#include "engine/interpreter/Arguments.h"
#include "platform/Clock.h"
#include "platform/DateText.h"

#include <cmath>
#include <optional>

namespace varno::interp {

namespace {

// Int() of the day-number formulas: truncation toward zero.
int truncated(double value) {
    return static_cast<int>(std::trunc(value));
}

// The date is checked again after the window, since a new year can lose its 29 February.
QDate normalized(const QDate& date) {
    if (!date.isValid())
        throw ConversionError("Invalid date");
    int year = 0, month = 0, day = 0;
    NormalizeYear(date, year, month, day);
    const QDate result(year, month, day);
    if (!result.isValid())
        throw ConversionError("'" + std::to_string(day) + "/" + std::to_string(month) + "/" +
                              std::to_string(year) + "' is not a valid date");
    return result;
}

} // namespace

// One year rule for the whole engine: the FTP client's.
int NormalizeYear(int year, int currentYear) { return ftp::NormalizeYear(year, currentYear); }

int NormalizeYear(int year) { return ftp::NormalizeYear(year); }

void NormalizeYear(const QDate& date, int& year, int& month, int& day) {
    date.getDate(&year, &month, &day);
    year = NormalizeYear(year);
}

std::string DateToText(const QDate& date) {
    return platform::formatDate(normalized(date));
}

std::string DateTimeToText(const QDateTime& moment) {
    return DateToText(moment.date());
}

QDate StrToDateNorm(std::string_view text) {
    const auto moment = ftp::ReadDateTimeText(trimControls(text), false);
    if (!moment)
        throw ConversionError("'" + std::string(text) + "' is not a valid date");
    return moment->date();
}

QDateTime StrToDateTimeNorm(std::string_view text) {
    const auto moment = ftp::ReadDateTimeText(trimControls(text));
    if (!moment)
        throw ConversionError("'" + std::string(text) + "' is not a valid date and time");
    return QDateTime(moment->date(), moment->time());
}

QDateTime FileDateToDateTimeNorm(std::time_t stamp) {
    return FileDateToDateTimeNorm(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(stamp)));
}

QDateTime FileDateToDateTimeNorm(const QDateTime& stamp) {
    const QDateTime local = stamp.toLocalTime();
    return QDateTime(normalized(local.date()), local.time());
}

int DateToDayNumber(const QDate& date) {
    const QDate d = normalized(date);
    const int y = d.year();
    const int m = d.month();
    // 1 March 2023 gives 91 + 738505 + 1 = 738597, less 2 = 738595, one more than 28 February.
    int number = truncated(m * 30.57) + truncated(y * 365.25 - 395.25) + d.day();
    // The month term gives February 30 days; from March on the surplus is taken back.
    if (m > 2)
        number -= (y % 4 == 0) ? 1 : 2;
    return number;
}

QDate DayNumberToDate(int dayNumber) {
    int y = truncated(dayNumber / 365.26) + 1;
    int t = dayNumber + truncated(395.25 - 365.25 * y);
    const int k = (y % 4 == 0) ? 1 : 2;
    // Puts back what DateToDayNumber took off: 738595 gives t = 90, then 92, so month 3 and day 1.
    if (t > 91 - k)
        t += k;
    int m = truncated(t / 30.57);
    t -= truncated(30.57 * m);
    // The year estimate is one too low for the first days of January, which come out as month 13:
    // 738536 gives 2022, month 13, day 1, meaning 1 January 2023.
    if (m > 12) {
        m = 1;
        ++y;
    }
    const QDate date(NormalizeYear(y), m, t);
    if (!date.isValid())
        throw ConversionError("'" + std::to_string(dayNumber) + "' is not a valid day number");
    return date;
}

int WeekNumberOf(const QDate& date) {
    const QDate d = normalized(date);
    const QDate january1(d.year(), 1, 1);
    // Indexed by Qt's day of week, Monday = 1 to Sunday = 7.
    static constexpr int offsets[8] = {0, 7, 8, 9, 10, 4, 5, 6};
    // Weeks turn on Monday. In a year that starts on a Sunday, 1 January gives 6 / 7 = 0, read as
    // 1, and 9 January gives 14 / 7 = 2.
    const int week = static_cast<int>((january1.daysTo(d) + offsets[january1.dayOfWeek()]) / 7);
    return (week < 1 || week > 52) ? 1 : week;
}

int DayOfWeekOrError(const QDate& date) {
    if (!date.isValid())
        return -1;
    int year = 0, month = 0, day = 0;
    NormalizeYear(date, year, month, day);
    const QDate d(year, month, day);
    if (!d.isValid())
        return -1;
    // Qt's Sunday, 7, becomes 1 and its Saturday, 6, becomes 7.
    return d.dayOfWeek() % 7 + 1;
}

std::string ZeroPadNumber(long long number, int width) {
    // Negated as unsigned, because the lowest long long has no positive counterpart.
    std::string digits = std::to_string(number < 0 ? -static_cast<unsigned long long>(number)
                                                   : static_cast<unsigned long long>(number));
    const int sign = number < 0 ? 1 : 0;
    // The sign counts in the width: -5 at width 4 gives "-005".
    if (static_cast<int>(digits.size()) + sign < width)
        digits.insert(0, static_cast<std::size_t>(width - sign) - digits.size(), '0');
    return number < 0 ? "-" + digits : digits;
}

} // namespace varno::interp
