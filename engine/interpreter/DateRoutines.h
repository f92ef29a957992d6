#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <ctime>
#include <string>
#include <string_view>

#include "engine/ftp/TextHelpers.h"

// The date routines every command shares. Dates are written "dd/mm/yyyy"
// and times "hh:mm:ss" (24 hours), never in the machine's locale. Each
// routine passes its date through the year window of NormalizeYear.
namespace varno::interp {

// The system's conversion error ("'xyz' is not a valid date").
using ConversionError = ftp::ConversionError;

// Year window: a two-digit year (0 to 99) takes the century that puts it
// nearest to `currentYear` (the earlier one on a tie), so a year up to the
// current one is never read as 19xx; 100 to 1899 gain 1900; other years stay.
int NormalizeYear(int year, int currentYear);
// The same against the current year of the process clock.
int NormalizeYear(int year);
// Decodes the date and applies the window to its year.
void NormalizeYear(const QDate& date, int& year, int& month, int& day);

// Throw ConversionError for an invalid date, or one that the window turns into
// a day that does not exist.
std::string DateToText(const QDate& date);
std::string DateTimeToText(const QDateTime& moment); // the date only

// Reads "d/m/yyyy" or "d/m/yy" ("." and "-" also separate); blanks around
// are ignored. Throws ConversionError when the text is no date.
QDate StrToDateNorm(std::string_view text);
// A date as above, optionally followed by a blank and "h:m" or "h:m:s".
QDateTime StrToDateTimeNorm(std::string_view text);

// A file's modification stamp (seconds since the epoch) as local date-time.
QDateTime FileDateToDateTimeNorm(std::time_t stamp);
QDateTime FileDateToDateTimeNorm(const QDateTime& stamp);

// Consecutive dates give consecutive numbers (the scripts' "Julian" days).
// Throws ConversionError for an invalid date.
int DateToDayNumber(const QDate& date);
// Throws ConversionError when the number gives no valid date.
QDate DayNumberToDate(int dayNumber);
// 1 to 52; January 1 is always week 1. Throws ConversionError for an invalid date.
int WeekNumberOf(const QDate& date);
// 1 (Sunday) to 7 (Saturday); -1 when the date is not valid.
int DayOfWeekOrError(const QDate& date);

// Decimal text at least `width` wide, padded on the left with "0" (after
// the sign of a negative number).
std::string ZeroPadNumber(long long number, int width);

} // namespace varno::interp
