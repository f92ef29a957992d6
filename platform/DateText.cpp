/*
 * Builds fixed-width date and time text by writing digit pairs into a string already filled with
 * separators, which keeps the locale out of it.
 */
#include "platform/DateText.h"

#include <cstdio>

namespace varno::platform {

namespace {

// Two digits of a number from 0 to 99 at `at`.
void putTwo(char* at, int n) {
    at[0] = static_cast<char>('0' + n / 10);
    at[1] = static_cast<char>('0' + n % 10);
}

} // namespace

std::string formatDate(const QDate& date) {
    if (!date.isValid())
        return {};
    int year = 0, month = 0, day = 0;
    date.getDate(&year, &month, &day);
    // putTwo holds for 0 to 99 only: year 12345 would give 123 for the first pair and '<' as its
    // first character. Here such a year simply makes the text longer.
    if (year < 0 || year > 9999) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", day, month, year);
        return buffer;
    }
    // Positions 2 and 5 keep their slash; 2024 is written as 20 and 24.
    std::string text(10, '/');
    putTwo(&text[0], day);
    putTwo(&text[3], month);
    putTwo(&text[6], year / 100);
    putTwo(&text[8], year % 100);
    return text;
}

std::string formatTime(const QTime& time) {
    if (!time.isValid())
        return {};
    std::string text(8, ':');
    putTwo(&text[0], time.hour());
    putTwo(&text[3], time.minute());
    putTwo(&text[6], time.second());
    return text;
}

std::string formatDateTime(const QDateTime& moment) {
    if (!moment.isValid())
        return {};
    return formatDate(moment.date()) + " " + formatTime(moment.time());
}

} // namespace varno::platform
