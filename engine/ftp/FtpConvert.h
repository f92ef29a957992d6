#pragma once

#include <QDate>
#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Path, URL and date helpers of the FTP client. Dates become the engine's
// date text: "dd/mm/yyyy hh:mm:ss", the time left out at exactly midnight,
// never in the machine's locale. Every date passes the year rule of
// NormalizeYear.
namespace varno::ftp {

// --- year rule --------------------------------------------------------------

// A two-digit year (0 to 99) takes the century that puts it nearest to
// `currentYear` (the earlier one on a tie), so a year up to the current one
// is never read as 19xx; 100 to 1899 gain 1900; other years stay.
int NormalizeYear(int year, int currentYear);
// The same against the current year of the process clock.
int NormalizeYear(int year);

// "d/m/yyyy" (separators "/", "." or "-", the same one twice; a two-digit
// year by the year rule), optionally followed by blanks and "h:m" or
// "h:m:s" when allowTime; the moment as wall-clock time (UTC).
// Nothing when the text is anything else.
std::optional<QDateTime> ReadDateTimeText(std::string_view text, bool allowTime = true);

// --- remote paths -----------------------------------------------------------

// One trailing "/" removed, then "/" appended when `add`; "" becomes "/".
std::string SetTrailingSlash(std::string_view path, bool add);
// One trailing "\" removed, then "\" appended when `add`; "" stays "".
std::string SetTrailingBackslash(std::string_view path, bool add);
// All outer "/" removed, then all outer "\".
std::string StripPathSlashes(std::string_view path);
std::string SlashToBackslash(std::string_view path);
std::string BackslashToSlash(std::string_view path);
// Folder part of a remote path ("/", "\" or ":" separated), without a
// trailing "/"; "/" when there is none.
std::string RemoteParentPath(std::string_view path);
// The part after the last "/", "\" or ":".
std::string RemoteFileName(std::string_view path);

// "ftp://user:password@host:port"; no credentials for the users "anonymous"
// and "ftp" (any case), no port when it is 21.
std::string BuildFtpUrl(std::string_view host, int port, std::string_view user, std::string_view password);

// `"`, "*", ":" and "?" become `replacement`; "/" and "\" become "-".
std::string SafeFileName(std::string_view text, std::string_view replacement);

// --- dates ------------------------------------------------------------------

// The date text of 1 January 1980, 00:00: what an unreadable date becomes.
std::string FallbackDateText();

// Decodes the date with the year rule applied to its year.
void WindowedDecodeDate(const QDate& date, int& year, int& month, int& day);
// Throws ConversionError when the (windowed) date does not exist.
QDate WindowedEncodeDate(int year, int month, int day);
// "dd/mm/yyyy"; throws ConversionError for an invalid date.
std::string WindowedDateToStr(const QDate& date);
// The engine's date text; throws ConversionError for an invalid moment.
std::string WindowedDateTimeToStr(const QDateTime& moment);

// Reads a date text back: "d/m/yy" or "d/m/yyyy" ("." and "-" also
// separate), optionally followed by "h:m" or "h:m:s"; blanks around are
// ignored. Throws ConversionError when the text is no date.
QDateTime ParseListingDate(std::string_view text);

// Seconds since 1 January 1970 00:00 (no time-zone shift) as date text;
// the fallback date when the text is no number.
std::string UnixTimeToDateText(std::string_view seconds);
// Unix listing dates: month name, day, then "hh:mm" (this year, or last year
// when that would lie more than two days ahead) or a year.
std::string MonthNameDateToText(std::string_view text);
// DOS listing dates: "mm-dd-yyyy" (or "mm-dd-yy") and "hh:mm", optionally
// followed by "AM" or "PM".
std::string NumericDateToText(std::string_view dateText, std::string_view timeText);

// --- hex, permissions, numbers ----------------------------------------------

// Each pair of hex digits gives one byte; a lone last digit is ignored.
// Throws ConversionError for a pair that is not hex.
std::string HexTextToBytes(std::string_view text);

// Bits 0 to 8 for "rwxrwxrwx" matched character by character, any case.
std::uint16_t PermissionTextToBits(std::string_view text);
// The octal-looking mode number: rwxr-xr-x gives 755.
int PermissionsToMode(std::uint16_t bits);

// Decimal text at least `width` wide, padded with "0" after any sign.
std::string ZeroPadNumber(long long value, int width);

} // namespace varno::ftp
