/*
 * Turns the raw lines of an FTP directory listing into names, sizes, date texts, attributes and
 * folder flags. ReceiveLine joins split VMS lines and hands the text to ParseListingLine, which
 * reads a line starting with "+" as EPLF and otherwise picks a reader by server kind. Most readers
 * take words or fixed columns straight from the line; the VMS, MVS and AS/400 ones go through
 * ParseListingBlock, which fills text-only BlockEntry records that are converted afterwards. The
 * MVS mode, a held VMS name and the last converted date are kept between lines, so lines must come
 * in server order, with Reset between listings.
 */
#include "engine/ftp/ListingParser.h"

#include "engine/ftp/FtpConvert.h"
#include "engine/ftp/TextHelpers.h"
#include "platform/DateText.h"
#include "platform/SmallText.h"

#include <array>
#include <limits>
#include <optional>
#include <vector>

namespace varno::ftp {

namespace {

// Upper case because MonthIndex upper-cases the word before comparing; the position plus one is
// the month number, so the order matters.
const std::array<const char*, 12> kMonthNames = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                                 "MAY",       "JUNE",     "JULY",     "AUGUST",
                                                 "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};

// Link targets with these in them name a file, not a folder.
const std::array<const char*, 7> kFileLikeLinkMarkers = {".gz",     ".exe",   ".txt", ".tar",
                                                         "copying", "readme", ".diff"};

// A line whose type word is not exactly one of these gives no entry: readAs400Line clears the
// name, and ParseListingBlock drops entries without one.
const std::array<const char*, 11> kAs400Types = {"*DDIR", "*DIR",   "*LIB",  "*MEM", "*FLR", "*BLKSF",
                                                 "*DOC",  "*DSTMF", "*FILE", "*PGM", "*STMF"};

// Layout codes of the block reader.
enum Layout {
    // Codes 3, 5 and 6 hold for a whole block. Under the others each line is judged by its own
    // shape, so a caller passing kAs400Block can still get Unix or DOS style lines read.
    kUnixBlock = 1,
    kDosBlock = 2,
    kVmsBlock = 3,
    kAs400Block = 4,
    kMvsDataSets = 5,
    kMvsMembers = 6
};

using platform::trimControls;
using platform::upperAscii;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The substring, or what there is of it.
std::string_view cut(std::string_view text, std::size_t pos, std::size_t count = std::string_view::npos) {
    // substr throws when the position lies past the end; returning an empty view here lets the
    // fixed-column readers work on short lines without length checks of their own.
    if (pos >= text.size())
        return {};
    return text.substr(pos, count);
}

// A whole number (blanks around, an optional sign), nothing else.
std::optional<long long> number(std::string_view text) {
    // The trimmed copy must stay in a named local, because `digits` is a view into it until the
    // function ends.
    const std::string trimmed = trimBlanks(text);
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // At most 18 digits, leading zeros included, keep the value below 10^18, so the multiplication
    // in the loop cannot overflow a long long. A lone sign is refused here too.
    if (digits.empty() || digits.size() > 18)
        return std::nullopt;
    long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::optional<int> smallNumber(std::string_view text) {
    const auto value = number(text);
    // The limit of a million either way makes the cast to int exact and leaves room for later
    // steps such as adding 12 to an hour. "1000001" is refused just like text that is no number.
    if (!value || *value < -1000000 || *value > 1000000)
        return std::nullopt;
    return static_cast<int>(*value);
}

// Listing dates carry no time zone: they are wall-clock fields, kept in a
// moment of no zone, so that reading them costs no time-zone look-up and no
// daylight-saving gap of the local zone moves them.
QDateTime wallClock(const QDate& date, const QTime& time) {
    return QDateTime(date, time, Qt::UTC);
}

// Takes the local clock's date and time fields and relabels them as the zoneless kind, so that
// they can be compared with listing moments made by wallClock.
QDateTime wallClockNow() {
    const QDateTime local = QDateTime::currentDateTime();
    return wallClock(local.date(), local.time());
}

// An invalid `now` means that no present moment was fixed, so the system date supplies the year.
int currentYearOf(const QDateTime& now) {
    return now.isValid() ? now.date().year() : QDate::currentDate().year();
}

// The result can be an invalid QDate, for example for 31 April; callers must test it, or the
// moment built from it, before use.
QDate windowedDate(int year, int month, int day, const QDateTime& now) {
    return QDate(NormalizeYear(year, currentYearOf(now)), month, day);
}

// The engine's date text; the fallback date for a moment that is no date.
std::string ListingDateText(const QDateTime& moment) {
    try {
        return WindowedDateTimeToStr(moment);
    } catch (const ConversionError&) {
        return FallbackDateText();
    }
}

std::string dateText(const QDate& date) {
    return ListingDateText(wallClock(date, QTime(0, 0)));
}

std::string nowText(const QDateTime& now) {
    return ListingDateText(now.isValid() ? now : wallClockNow());
}

// "h:mm", "hh:mm:ss", optionally followed by AM or PM.
std::optional<QTime> readTime(std::string_view text) {
    const std::string upper = upperAscii(trimControls(text));
    std::string_view rest = upper;
    bool pm = false;
    bool am = false;
    // The suffix goes before the text is split at the colons; otherwise "12PM" would be taken as
    // the minutes and refused. A blank left before it, as in "5:12 PM", is trimmed by number().
    if (rest.size() >= 2 && (rest.ends_with("PM") || rest.ends_with("AM"))) {
        pm = rest.ends_with("PM");
        am = !pm;
        rest.remove_suffix(2);
    }
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto hour = smallNumber(rest.substr(0, colon));
    std::string_view tail = rest.substr(colon + 1);
    int second = 0;
    const std::size_t colon2 = tail.find(':');
    if (colon2 != std::string_view::npos) {
        // Seconds that are present but unreadable spoil the whole time rather than counting as
        // zero.
        const auto s = smallNumber(tail.substr(colon2 + 1));
        if (!s)
            return std::nullopt;
        second = *s;
        tail = tail.substr(0, colon2);
    }
    const auto minute = smallNumber(tail);
    if (!hour || !minute)
        return std::nullopt;
    int h = *hour;
    // "5:12PM" becomes 17:12, while 12 PM stays 12 and 12 AM becomes 0. Hours outside these cases
    // pass unchanged and are left to the validity test below.
    if (pm && h >= 0 && h < 12)
        h += 12;
    else if (am && h == 12)
        h = 0;
    const QTime time(h, *minute, second);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// "d/m/yyyy" as the block reader writes its dates.
std::optional<QDate> readShortDate(std::string_view text, const QDateTime& now) {
    const std::string trimmed = trimControls(text);
    const std::size_t first = trimmed.find('/');
    // When there is no first slash, `second` takes over npos, so the one test below covers both a
    // missing first and a missing second slash.
    const std::size_t second = first == std::string::npos ? first : trimmed.find('/', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const auto day = smallNumber(std::string_view(trimmed).substr(0, first));
    const auto month = smallNumber(std::string_view(trimmed).substr(first + 1, second - first - 1));
    const auto year = smallNumber(std::string_view(trimmed).substr(second + 1));
    if (!day || !month || !year)
        return std::nullopt;
    // dayMonthYearRule and dosBlockDate may hand back text that they could not convert; such text
    // fails here or at the slash test, and blockDateText then uses the fallback date.
    const QDate date = windowedDate(*year, *month, *day, now);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Day-month-year rule (year first with `yearFirst`): the block reader's dates
// with "-" or "/" between the parts. Gives the short date text, or the text
// unchanged when no date can be made of it.
std::string dayMonthYearRule(std::string_view text, bool yearFirst, const QDateTime& now) {
    const std::size_t first = text.find_first_of("-/");
    const std::size_t second = first == std::string_view::npos ? first : text.find_first_of("-/", first + 1);
    if (second == std::string_view::npos)
        return std::string(text);
    std::string_view parts[3] = {text.substr(0, first), text.substr(first + 1, second - first - 1),
                                 text.substr(second + 1)};
    // A four-digit first part can only be a year (MVS and AS/400 write
    // "yyyy/mm/dd" in places that are read day first).
    if (!yearFirst && trimBlanks(parts[0]).size() == 4 && number(parts[0]))
        yearFirst = true;
    const std::string_view dayPart = yearFirst ? parts[2] : parts[0];
    const std::string_view monthPart = parts[1];
    const std::string_view yearPart = yearFirst ? parts[0] : parts[2];

    const auto yearNumber = smallNumber(yearPart);
    // A year that cannot be read counts as 1900 and does not reject the date, whereas an
    // unreadable day below does.
    const int year = NormalizeYear(yearNumber ? *yearNumber : 1900, currentYearOf(now));
    const auto day = smallNumber(dayPart);
    if (!day)
        return std::string(text);
    QDate date;
    if (const auto month = smallNumber(monthPart)) {
        // Day first is tried before month first. "03/25/2024" has no month 25, so the parts are
        // swapped and it becomes 25 March; "03/04/2024" is valid as it stands and stays 3 April.
        date = QDate(year, *month, *day);
        if (!date.isValid())
            date = QDate(year, *day, *month);
    } else {
        // The month is not a number, so it is looked up by name: "5-JAN-2024" gives month 1. A
        // word that matches no month is also taken as January.
        const int named = MonthIndex(trimBlanks(monthPart));
        date = QDate(year, named == 0 ? 1 : named, *day);
    }
    if (!date.isValid())
        return std::string(text);
    return platform::formatDate(date);
}

// Time rule of the block reader: "hh:mm" of a longer time, 12-hour times
// turned into 24 hours.
std::string timeRule(std::string_view text) {
    const std::string upper = upperAscii(text);
    // Five characters or fewer are taken to be "hh:mm" already and pass through, only upper-cased.
    if (upper.size() < 6)
        return upper;
    const bool pm = contains(upper, "PM");
    const bool am = contains(upper, "AM");
    if (pm || am) {
        // Works on columns, with the hour in the first two characters: "05:12PM" gives 5, plus 12
        // is 17, and the three characters from column 2, ":12", complete "17:12".
        if (const auto hour = smallNumber(cut(upper, 0, 2))) {
            int h = *hour;
            if (pm && h >= 0 && h <= 11)
                h += 12;
            else if (am && h == 12)
                h = 0;
            return TwoDigits(h) + std::string(cut(upper, 2, 3));
        }
    }
    // Cuts the seconds off a 24-hour time: "09:05:33" becomes "09:05".
    return upper.substr(0, 5);
}

// The DOS date of the block reader ("mm-dd-yy"), as short date text.
std::string dosBlockDate(std::string_view text, const QDateTime& now) {
    std::string date(text);
    for (char& c : date)
        if (c == '-')
            c = '/';
    // Month, day and year are taken from columns 0, 3 and 6, so each part must be padded to two
    // digits: "03-25-24" gives 3, 25 and 24.
    const auto month = smallNumber(cut(date, 0, 2));
    const auto day = smallNumber(cut(date, 3, 2));
    const auto year = smallNumber(cut(date, 6, 2));
    // Unreadable text goes back with its dashes already turned into slashes; readShortDate decides
    // later whether it is a date at all.
    if (!month || !day || !year)
        return date;
    const QDate result = windowedDate(*year, *month, *day, now);
    return result.isValid() ? platform::formatDate(result) : date;
}

// Nine permission letters from a VMS protection "(RWED,RWED,RE,)".
std::string vmsProtection(std::string_view text) {
    // Each of the first three comma-separated groups fills three letters, R, W and E giving r, w
    // and x. "(RWED,RWED,RE,)" becomes "-rwxrwxr-x"; D has no place in the result, and a fourth
    // group is ignored.
    std::string letters = "---------";
    std::string fields(text);
    std::erase(fields, '(');
    std::erase(fields, ')');
    std::size_t from = 0;
    for (int field = 0; field < 3 && from <= fields.size(); ++field) {
        const std::size_t comma = fields.find(',', from);
        const std::string_view value = std::string_view(fields).substr(
            from, comma == std::string::npos ? std::string::npos : comma - from);
        const std::size_t at = static_cast<std::size_t>(field) * 3;
        if (contains(value, "R"))
            letters[at] = 'r';
        if (contains(value, "W"))
            letters[at + 1] = 'w';
        if (contains(value, "E"))
            letters[at + 2] = 'x';
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    // The leading "-" makes ten characters in the Unix manner, and gives readVmsLine a first
    // character to overwrite with "d" for a folder.
    return "-" + letters;
}

// One line's fields as the block reader found them, still text. An empty name means that the line
// gave no entry; date, time and size are converted only by the callers of ParseListingBlock.
struct BlockEntry {
    std::string name;
    std::string size;
    // "<DIR>" for a folder and empty for a file; the parse methods look for "DIR" in it.
    std::string dirMarker;
    std::string link;
    std::string date;
    std::string time;
    std::string attributes;
    // Set when the byte count would overflow. The size is then "0", so this flag is what tells
    // such an entry from one that is really empty.
    bool sizeDoesNotFit = false;
};

// The bytes of `blocks` blocks of 512; nothing when they do not fit.
std::optional<long long> blockBytes(long long blocks) {
    constexpr long long kBlock = 512;
    // The limit is divided before anything is multiplied, so the product below cannot overflow.
    // Negative counts are refused as well.
    if (blocks < 0 || blocks > std::numeric_limits<long long>::max() / kBlock)
        return std::nullopt;
    return blocks * kBlock;
}

// The first word of `text` that is a month name, counted among the next
// `words` words and the rest; the text from the word before it on, or "".
std::string fromSizeColumn(std::string text, const std::string& before, int words) {
    // `before` comes first because it may itself be the size. If a server leaves out columns, the
    // word popped as the owner can be "512" with "Jan" right after it, and the kept text must
    // still begin at "512".
    std::vector<std::string> tokens{before};
    for (int i = 0; i < words && !text.empty(); ++i)
        tokens.push_back(PopWord(text));
    if (!text.empty())
        tokens.push_back(text);
    // Starts at the second token so that there is one before the month to keep. With "staff",
    // "512", "Jan", "5", "12:30", "a.txt" the month is at index 2, and the text from "512" on is
    // returned whether or not a group column came earlier.
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        if (MonthIndex(tokens[i]) > 0) {
            std::string kept;
            for (std::size_t k = i - 1; k < tokens.size(); ++k) {
                if (!kept.empty())
                    kept += ' ';
                kept += tokens[k];
            }
            return kept;
        }
    }
    return {};
}

void readVmsLine(const std::string& line, BlockEntry& entry, const QDateTime& now) {
    // A VMS file name carries a version after a semicolon. Without one the name stays empty, so
    // headers and totals drop out.
    const std::size_t semicolon = line.find(';');
    if (semicolon == std::string::npos)
        return;
    // The blank is searched from the semicolon on, so the version stays part of the name:
    // "A.TXT;1".
    const std::size_t blank = line.find(' ', semicolon);
    entry.name = line.substr(0, blank);
    std::string rest =
        blank == std::string::npos ? std::string() : trimBlanks(std::string_view(line).substr(blank));
    if (rest.empty())
        rest = line;
    // The leading number stops at the largest int, whose blocks still fit.
    entry.size = std::to_string(*blockBytes(LeadingNumber(PopWord(rest))));
    entry.date = dayMonthYearRule(PopWord(rest), false, now);
    entry.time = timeRule(PopWord(rest));
    // The owner in brackets may contain blanks, so it is skipped up to its closing bracket and not
    // popped as one word; the protection is then the next word.
    if (const std::size_t bracket = rest.find(']'); bracket != std::string::npos)
        rest = trimBlanks(std::string_view(rest).substr(bracket + 1));
    entry.attributes = vmsProtection(PopWord(rest));
    const std::string upperName = upperAscii(entry.name);
    // A VMS folder is a file of type .DIR. The type is cut out but the version kept: "SRC.DIR;1"
    // becomes "SRC;1".
    if (contains(upperName, ".DIR")) {
        entry.dirMarker = "<DIR>";
        entry.attributes[0] = 'd';
        const std::size_t versionAt = entry.name.find(';');
        // The search runs backwards from the semicolon, so a dot in the version part, as in
        // "A.DIR;1.2", is not mistaken for the start of the type.
        const std::size_t dot = entry.name.rfind('.', versionAt);
        if (dot != std::string::npos)
            entry.name = entry.name.substr(0, dot) + entry.name.substr(versionAt);
    }
}

// The line is read by position: word 2 is a date with the year first, word 7 the block size, word
// 8 the organisation and word 9 the name. A line with fewer than ten words leaves the name empty
// and is dropped.
void readMvsDataSet(std::string line, BlockEntry& entry, const QDateTime& now) {
    std::string words[10];
    for (auto& word : words)
        word = PopWord(line);
    entry.date = dayMonthYearRule(words[2], true, now);
    // These lines hold a date but no time of day, so a fixed time is filled in.
    entry.time = "01:00";
    const auto blockSize = number(words[7]);
    // The size shown for a data set is its block size, not the length of its data.
    entry.size = std::to_string(blockSize ? *blockSize : 0);
    // "PO" marks a partitioned data set, which holds members and is therefore listed as a folder.
    if (contains(words[8], "PO"))
        entry.dirMarker = "<DIR>";
    entry.name = words[9];
}

void readMvsMember(std::string line, BlockEntry& entry, const QDateTime& now) {
    entry.name = PopWord(line);
    // A member may be listed by name alone. It still becomes an entry, with size 0 and the fixed
    // date of 1 January 1900.
    if (line.empty()) {
        entry.size = "0";
        entry.date = platform::formatDate(QDate(1900, 1, 1));
        entry.time = "01:00";
    } else {
        PopWord(line); // VV.MM
        PopWord(line); // created
        const std::string changed = PopWord(line);
        if (changed.empty())
            entry.time = "01:00";
        else {
            entry.date = dayMonthYearRule(changed, false, now);
            entry.time = timeRule(PopWord(line));
            // The count after the time is treated as blocks of 512 bytes, so 10 gives a size of
            // 5120. An unreadable count gives 0 and does not set the overflow flag.
            const auto blocks = number(PopWord(line));
            const auto bytes = blockBytes(blocks ? *blocks : 0);
            entry.sizeDoesNotFit = !bytes;
            entry.size = std::to_string(bytes ? *bytes : 0);
        }
    }
    if (const std::size_t semicolon = entry.name.find(';'); semicolon != std::string::npos)
        entry.name.resize(semicolon);
}

void readUnixBlockLine(std::string line, BlockEntry& entry, const QDateTime& now) {
    entry.attributes = PopWord(line);
    PopWord(line); // links
    const std::string owner = PopWord(line);
    if (!entry.attributes.empty() && (entry.attributes[0] == 'd' || entry.attributes[0] == 'D'))
        entry.dirMarker = "<DIR>";
    // The owner is handed over as the word before the rest, because the columns between the links
    // and the month vary; the month name is what fixes where the size is.
    std::string rest = fromSizeColumn(line, owner, 6);
    if (rest.empty())
        return; // no month word: a bad line, no entry
    entry.size = PopWord(rest);
    const std::string month = PopWord(rest);
    const std::string day = PopWord(rest);
    const std::string timeOrYear = PopWord(rest);
    std::string year;
    // A colon means that the server sent a time in place of the year, so the year of `now` is
    // used.
    if (contains(timeOrYear, ":")) {
        year = std::to_string(currentYearOf(now));
        entry.time = timeOrYear;
    } else {
        year = timeOrYear;
        entry.time = "00:00";
    }
    // The parts are put in the day-first order that dayMonthYearRule expects: "Jan 5 2023" is
    // passed on as "5/Jan/2023".
    entry.date = dayMonthYearRule(day + "/" + month + "/" + year, false, now);
    entry.name = rest;
    // The name is the whole rest of the line, so a link's target has to be split off at the arrow.
    if (const std::size_t arrow = entry.name.find("->"); arrow != std::string::npos) {
        entry.link = trimBlanks(std::string_view(entry.name).substr(arrow + 2));
        entry.name = trimBlanks(std::string_view(entry.name).substr(0, arrow));
    }
}

void readDosBlockLine(std::string line, BlockEntry& entry, const QDateTime& now) {
    entry.date = dosBlockDate(PopWord(line), now);
    entry.time = timeRule(PopWord(line));
    const std::string sizeOrDir = PopWord(line);
    if (sizeOrDir == "<DIR>")
        entry.dirMarker = "<DIR>";
    else
        entry.size = sizeOrDir;
    // What is left after three words is the name, blanks within it included.
    entry.name = line;
}

void readAs400Line(std::string line, BlockEntry& entry, const QDateTime& now) {
    PopWord(line); // owner
    entry.size = PopWord(line);
    std::string type;
    // A member line has its type where other lines have the size, and no date or time before the
    // name. Fixed values stand in, so that the name is still taken from the right place.
    if (entry.size == "*MEM") {
        entry.size = "0";
        entry.date = platform::formatDate(QDate(1900, 1, 1));
        entry.time = "01:01";
        type = "*MEM";
    } else {
        entry.date = dayMonthYearRule(PopWord(line), false, now);
        entry.time = timeRule(PopWord(line));
        type = PopWord(line);
    }
    entry.name = line;
    bool known = false;
    for (const char* t : kAs400Types)
        known = known || type == t;
    if (!known)
        entry.name.clear();
    // Only these types can be opened as folders; "*FILE", "*MEM" and the others in the list are
    // files.
    if (type == "*DIR" || type == "*DDIR" || type == "*LIB" || type == "*FLR")
        entry.dirMarker = "<DIR>";
}

// The block reader of the VMS, MVS and AS/400 kinds: every line of `lines`
// read by `layout` (which a VMS header line, or the MVS mode, changes).
// Returns the entries that got a name, in order.
std::vector<BlockEntry> ParseListingBlock(const std::vector<std::string>& lines, int mvsMode, int& layout,
                                          const QDateTime& now) {
    // Only the first line that is not blank decides the layout, as the break below ensures. The
    // VMS header form goes before the MVS mode, and `layout` is passed by reference, so the caller
    // sees the change.
    for (const std::string& line : lines) {
        const std::string trimmed = trimBlanks(line);
        if (trimmed.empty())
            continue;
        const std::size_t colon = trimmed.find(':');
        if (colon != std::string::npos && colon + 1 < trimmed.size() && trimmed[colon + 1] == '[' &&
            trimmed.back() == ']')
            layout = kVmsBlock;
        else if (mvsMode == 1)
            layout = kMvsDataSets;
        else if (mvsMode == 2)
            layout = kMvsMembers;
        break;
    }

    std::vector<BlockEntry> entries;
    for (const std::string& raw : lines) {
        std::string line = raw;
        // Tabs, carriage returns and other low control characters become blanks so that PopWord
        // can split at them. The cast matters: where char is signed, bytes above 127 would be
        // negative and a name's non-ASCII letters would be wiped out.
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 28)
                c = ' ';
        line = trimBlanks(line);
        if (line.empty())
            continue;
        std::string words = line;
        // The "-" stands for a missing word, so that the first character of word2 and word5 can be
        // read below without a test for empty text.
        std::string word2 = "-";
        std::string word5 = "-";
        for (int i = 1; i <= 5; ++i) {
            std::string word = PopWord(words);
            if (word.empty())
                word = "-";
            if (i == 2)
                word2 = word;
            if (i == 5)
                word5 = word;
        }

        BlockEntry entry;
        int lineLayout = layout;
        if (lineLayout != kVmsBlock && lineLayout != kMvsDataSets && lineLayout != kMvsMembers) {
            // Takes the line as Unix style when its first eight characters all come from the
            // permission letters, as in "drwxr-xr-x". find_first_not_of gives npos when the whole
            // line qualifies, which also passes the comparison.
            const bool unixLike = line.size() >= 8 && line.find_first_not_of("cldwrx-") >= 8;
            if (unixLike)
                lineLayout = kUnixBlock;
            else if (line.size() >= 6 &&
                     ((line[2] == '-' && line[5] == '-') || (line[2] == '/' && line[5] == '/')))
                lineLayout = kDosBlock;
            else if (word5[0] == '*' || word2[0] == '*')
                lineLayout = kAs400Block;
            else
                continue;
        }
        switch (lineLayout) {
        case kVmsBlock:
            readVmsLine(line, entry, now);
            break;
        case kMvsDataSets:
            readMvsDataSet(line, entry, now);
            break;
        case kMvsMembers:
            readMvsMember(line, entry, now);
            break;
        case kUnixBlock:
            readUnixBlockLine(line, entry, now);
            break;
        case kDosBlock:
            readDosBlockLine(line, entry, now);
            break;
        default:
            readAs400Line(line, entry, now);
            break;
        }
        // The readers have no return value; an empty name is how they report a line that they
        // could not use.
        if (!entry.name.empty())
            entries.push_back(std::move(entry));
    }
    return entries;
}

// The date and time a block entry holds, as date text.
std::string blockDateText(const BlockEntry& entry, const QDateTime& now) {
    const auto date = readShortDate(entry.date, now);
    // A missing time counts as midnight, but one that is present and unreadable gives up the date
    // as well.
    const auto time = entry.time.empty() ? std::optional<QTime>(QTime(0, 0)) : readTime(entry.time);
    if (!date || !time)
        return FallbackDateText();
    return ListingDateText(wallClock(*date, *time));
}

std::string blockSizeText(const std::string& size) {
    // Rewrites the size as a plain number: "0042" becomes "42", and empty or unreadable text such
    // as "12K" becomes "0".
    const auto value = number(size);
    return std::to_string(value ? *value : 0);
}

// The Unix date rule: a month name, a day, then "hh:mm" (read in the year of
// `now`, a year back when it would lie more than two days ahead) or a year.
std::string monthNameDateText(std::string_view text, const QDateTime& now) {
    if (text.empty())
        return FallbackDateText();
    // The month is told from as few letters as possible, in either case. The second letter parts
    // April from August and January from the other J months; the third parts June from July and
    // March from May.
    const char first = upperAscii(text.substr(0, 1))[0];
    const char second = text.size() > 1 ? LowerAscii(text.substr(1, 1))[0] : '\0';
    const char third = text.size() > 2 ? LowerAscii(text.substr(2, 1))[0] : '\0';
    int month = 0;
    switch (first) {
    case 'A':
        month = second == 'p' ? 4 : 8;
        break;
    case 'D':
        month = 12;
        break;
    case 'F':
        month = 2;
        break;
    case 'J':
        month = second == 'a' ? 1 : third == 'n' ? 6 : 7;
        break;
    case 'M':
        month = third == 'r' ? 3 : 5;
        break;
    case 'N':
        month = 11;
        break;
    case 'O':
        month = 10;
        break;
    case 'S':
        month = 9;
        break;
    default:
        return FallbackDateText();
    }

    const std::size_t blank = text.find(' ');
    std::string_view rest = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    // The day takes two columns, blank-padded or not. In "5 12:30" the first two characters are "5
    // " and the rest begins at column 2; in "15 12:30" column 2 is a blank, so the rest begins at
    // column 3. Both leave "12:30".
    const auto day = smallNumber(cut(rest, 0, 2));
    rest = cut(rest, rest.size() > 2 && rest[2] == ' ' ? 3 : 2);
    if (!day)
        return FallbackDateText();

    // One present moment serves both the missing year and the comparison with the future below, so
    // the two cannot disagree around midnight on New Year's Eve.
    const QDateTime present = now.isValid() ? now : wallClockNow();
    int year = 0;
    QTime time(0, 0);
    const std::string restTrimmed = trimBlanks(rest);
    if (contains(rest, ":")) {
        year = present.date().year();
        const auto hour = smallNumber(cut(restTrimmed, 0, 2));
        const auto minute = smallNumber(cut(restTrimmed, 3, 2));
        // A padded time is read by columns. If that fails, readTime takes the looser forms, and if
        // it fails too the time stays at midnight while the date is kept.
        if (hour && minute) {
            time = QTime(*hour, *minute);
            if (!time.isValid())
                return FallbackDateText();
        } else if (const auto unpadded = readTime(restTrimmed)) {
            // Some servers write "5:12" for 05:12.
            time = *unpadded;
        }
    } else {
        const auto y = smallNumber(restTrimmed);
        if (!y)
            return FallbackDateText();
        year = *y;
    }
    QDateTime moment = wallClock(windowedDate(year, month, *day, present), time);
    if (!moment.isValid())
        return FallbackDateText();
    // A line without a year may belong to the year before: read on 3 January, "Dec 30 09:00" first
    // lands at the end of the new year and is then taken a year back. The two days of leeway keep
    // files from a server whose clock runs ahead in the present year.
    if (moment > present.addDays(2)) {
        moment = wallClock(windowedDate(moment.date().year() - 1, month, *day, present), time);
        // The day may not exist a year earlier: 29 February moved back from a leap year gives an
        // invalid date.
        if (!moment.isValid())
            return FallbackDateText();
    }
    return ListingDateText(moment);
}

// The DOS date rule: "mm-dd-yy[yy]" and "hh:mm", optionally AM or PM.
std::string numericDateText(std::string_view dateText, std::string_view timeText, const QDateTime& now) {
    // Each unreadable part gets its own default, so wholly unreadable text gives midnight on 1
    // January 1980. The year column takes up to four characters and so accepts both "24" and
    // "2024".
    const int month = smallNumber(cut(dateText, 0, 2)).value_or(1);
    const int day = smallNumber(cut(dateText, 3, 2)).value_or(1);
    const int year = smallNumber(cut(dateText, 6, 4)).value_or(1980);
    int hour = smallNumber(cut(timeText, 0, 2)).value_or(0);
    const int minute = smallNumber(cut(timeText, 3, 2)).value_or(0);
    // IIS writes 12-hour times: "12:09PM" is noon, "12:08AM" just after midnight.
    const std::string upper = upperAscii(timeText);
    if (contains(upper, "PM") && hour >= 0 && hour < 12)
        hour += 12;
    else if (contains(upper, "AM") && hour == 12)
        hour = 0;
    const QDateTime moment(windowedDate(year, month, day, now), QTime(hour, minute));
    if (!moment.isValid() || !moment.time().isValid())
        return FallbackDateText();
    return ListingDateText(moment);
}

// Link test: a folder whose link names a file-like target is a file.
void applyLinkTest(std::string_view line, ListingLineResult& out) {
    // The link text is kept for files and folders alike; only the folder flag depends on the test
    // that follows.
    out.link = LinkText(line);
    if (out.link.empty() || !out.isFolder)
        return;
    const std::string lower = LowerAscii(out.link);
    // The markers are in lower case, hence the lower-cased copy. "-> docs/README" contains
    // "readme", so the entry becomes a file. The test can turn a folder into a file but not the
    // reverse.
    for (const char* marker : kFileLikeLinkMarkers)
        if (contains(lower, marker)) {
            out.isFolder = false;
            return;
        }
}

// EPLF: "+" facts separated by ",", then the name. The facts end at a tab
// where there is one, so a name may hold commas.
bool parseEplf(std::string_view line, ListingLineResult& out) {
    std::string_view text = line.substr(1);
    // Both facts are optional in EPLF, so size and date get their defaults first and the loop
    // replaces them when it meets the fact.
    out.size = "0";
    out.date = FallbackDateText();
    std::string_view facts;
    std::string_view name;
    if (const std::size_t tab = text.find('\t'); tab != std::string_view::npos) {
        facts = text.substr(0, tab);
        name = text.substr(tab + 1);
    } else {
        // Without a tab the last comma ends the facts. With neither tab nor comma the name stays
        // empty and the line is refused at the end.
        const std::size_t lastComma = text.rfind(',');
        if (lastComma != std::string_view::npos) {
            facts = text.substr(0, lastComma);
            name = text.substr(lastComma + 1);
        }
    }
    std::size_t from = 0;
    while (from < facts.size()) {
        std::size_t end = facts.find(',', from);
        if (end == std::string_view::npos)
            end = facts.size();
        const std::string_view fact = facts.substr(from, end - from);
        from = end + 1;
        if (fact.empty())
            continue;
        // The first character of a fact gives its kind and the rest its value; unknown facts are
        // skipped. "+s120,r,", a tab and "a,b.txt" give size "120", a file, and the name "a,b.txt"
        // with its comma whole.
        switch (fact[0]) {
        case '/':
            out.isFolder = true;
            break;
        case 'r':
            out.isFolder = false;
            break;
        case 's':
            out.size = fact.substr(1);
            break;
        case 'm':
            out.date = UnixTimeToDateText(fact.substr(1));
            break;
        // For EPLF lines the link field holds the text of this fact, not an arrow with a target as
        // applyLinkTest stores it.
        case 'i':
            out.link = fact.substr(1);
            break;
        default:
            break;
        }
    }
    out.name = trimControls(name);
    return !out.name.empty();
}

} // namespace

// A word counts only when a blank follows it, so the last word of a line comes back empty: in "a b
// c", word 1 is "b" and word 2 is empty. A line that begins with a blank has an empty word 0,
// which shifts the later numbers by one.
std::string_view ListingWordView(std::string_view line, int n) {
    // As if every run of blanks were one blank: a word ends at a blank, the
    // next begins after the run.
    std::size_t from = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t blank = line.find(' ', from);
        if (blank == std::string_view::npos)
            return {};
        from = line.find_first_not_of(' ', blank);
        if (from == std::string_view::npos)
            return {};
    }
    const std::size_t blank = line.find(' ', from);
    if (blank == std::string_view::npos)
        return {};
    return line.substr(from, blank - from);
}

// Keeps the start and end offsets of the first words, so that several can be asked for after a
// single pass. The numbering must agree with ListingWordView, since callers use both on the same
// kinds of line.
ListingWords::ListingWords(std::string_view line, int count) : m_line(line) {
    count = std::min(count, kMost);
    // Words are short: one pass over the bytes, no search call for each.
    const std::size_t size = line.size();
    std::size_t from = 0;
    for (int i = 0; i < count; ++i) {
        m_start[i] = from;
        std::size_t end = from;
        while (end < size && line[end] != ' ')
            ++end;
        m_found = i + 1;
        if (end == size) {
            // This word runs to the end of the line with no blank after it. The npos mark makes
            // word() return nothing for it, as ListingWordView does.
            m_end[i] = std::string_view::npos;
            return;
        }
        m_end[i] = end;
        from = end;
        while (from < size && line[from] == ' ')
            ++from;
        // Only trailing blanks were left, so no further word is recorded.
        if (from == size)
            return;
    }
}

std::string_view ListingWords::word(int n) const {
    if (n < 0 || n >= m_found || m_end[n] == std::string_view::npos)
        return {};
    return m_line.substr(m_start[n], m_end[n] - m_start[n]);
}

std::string ListingWord(std::string_view line, int n) {
    return std::string(ListingWordView(line, n));
}

namespace {

// Where "->" begins, or npos. Found from its '>', which a listing line
// rarely holds, where its '-' is in every line's attributes.
std::size_t findArrow(std::string_view line) {
    // Starting at 1 means that there is a character before each '>' found, so the look back at '-'
    // stays inside the line.
    for (std::size_t at = line.find('>', 1); at != std::string_view::npos; at = line.find('>', at + 1))
        if (line[at - 1] == '-')
            return at - 1;
    return std::string_view::npos;
}

} // namespace

std::string TextAfterWord(std::string_view line, int n) {
    // The link part is cut off first, so the result is the name alone. A findArrow result of npos
    // leaves the line whole.
    std::string_view rest = line.substr(0, findArrow(line));
    for (int i = 0; i < n; ++i) {
        const std::size_t blank = rest.find(' ');
        if (blank == std::string_view::npos)
            return {};
        rest.remove_prefix(blank + 1);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
    }
    // Drops word n itself and returns the rest with its inner blanks: for "a b c d" and n = 1 the
    // loop leaves "b c d", and this step gives "c d".
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos)
        return {};
    return trimControls(rest.substr(blank + 1));
}

namespace {

// TextAfterWord(line, n) from the words found already: the same text,
// without reading the line's first words again. A "->" among those words
// cuts the line before them; that rare line takes the long way.
std::string nameAfterWords(std::string_view line, const ListingWords& words, int n) {
    const std::size_t blank = words.blankAfter(n);
    const std::size_t arrow = findArrow(line);
    if (blank == std::string_view::npos || (arrow != std::string_view::npos && arrow <= blank))
        return TextAfterWord(line, n);
    // The count is the distance from just after the blank to the arrow; without an arrow, npos
    // takes the rest of the line.
    return trimControls(line.substr(blank + 1, arrow == std::string_view::npos ? arrow : arrow - blank - 1));
}

} // namespace

std::string LinkText(std::string_view line) {
    // The result includes the arrow itself, for example "-> target".
    const std::size_t arrow = findArrow(line);
    return arrow == std::string_view::npos ? std::string() : std::string(line.substr(arrow));
}

// Removes the first word from `text` and returns it, trimming the remainder so that a run of
// blanks counts as one separator. Text that begins with a blank yields an empty word first, so
// callers trim a line before popping from it.
std::string PopWord(std::string& text) {
    if (text.empty())
        return {};
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos) {
        std::string word = std::move(text);
        // A moved-from string has no specified content, so it is cleared; callers test for empty
        // text to see that the words have run out.
        text.clear();
        return word;
    }
    std::string word = text.substr(0, blank);
    text = trimBlanks(std::string_view(text).substr(blank + 1));
    return word;
}

int MonthIndex(std::string_view word) {
    if (word.empty())
        return 0;
    const std::string upper = upperAscii(word);
    // The word may be any part of a full name, so "Jan", "january" and "Sept" are all found. The
    // first match wins: "Ma" gives 3 for March, not 5.
    for (std::size_t i = 0; i < kMonthNames.size(); ++i)
        if (contains(kMonthNames[i], upper))
            return static_cast<int>(i) + 1;
    return 0;
}

// Without this a new listing would be read in the MVS mode of the one before, or have a leftover
// VMS name put in front of its first line.
void ListingParser::Reset() {
    m_mvsMode = 0;
    m_vmsHeld.clear();
}

std::optional<ListingLineResult> ListingParser::ReceiveLine(TMFtpServerType kind, std::string_view line) {
    ListingLineResult result;
    const bool vms = kind == ftpstVmsMultinet || kind == ftpstVmsUcx;
    std::string text;
    if (vms) {
        // Joins the name held from the line before, if there is one, with this line, so that a
        // split entry is parsed as though it had come whole.
        text = m_vmsHeld + " " + std::string(line);
        const std::string trimmed = trimControls(text);
        // A long VMS name stands alone on its line, its fields on the next.
        // A line that has blanks in it already carries its fields.
        if (text.size() <= 50 && !trimmed.empty() && !contains(text, ":[") &&
            !contains(LowerAscii(text), "total of") && trimmed.find(' ') == std::string::npos) {
            // Holds the name and reports no entry yet; the next call puts it in front of that
            // line. For example, "LONG_NAME.TXT;1" waits here for the line with its size and date.
            m_vmsHeld = trimmed;
            return std::nullopt;
        }
        text = trimmed;
        // The held name has been used up; if kept, it would be put in front of the following
        // entries too.
        m_vmsHeld.clear();
    }
    // `text` is declared outside the VMS branch because the parser gets a view into it here.
    if (!ParseListingLine(kind, vms ? std::string_view(text) : line, result))
        return std::nullopt;
    return result;
}

bool ListingParser::ParseListingLine(TMFtpServerType kind, std::string_view line, ListingLineResult& out) {
    // Starts from a blank result, so the readers set only what they find and nothing of a reused
    // `out` shows through.
    out = ListingLineResult();
    // The code below and parseUnixOrDos read line[0] without a check, so empty lines must stop
    // here.
    if (line.empty())
        return false;
    if (line[0] == '+')
        return parseEplf(line, out);
    switch (kind) {
    case ftpstChameleon:
        return parseChameleon(line, out);
    case ftpstVmsMultinet:
    case ftpstVmsUcx:
        return parseVms(line, out);
    case ftpstMVS:
        return parseMvs(line, out);
    case ftpstVM:
        return parseVm(line, out);
    case ftpstVMVPS:
        return parseVmVps(line, out);
    case ftpstOS2:
        return parseOs2(line, out);
    case ftpstHP3000:
        return parseHp3000(line, out);
    case ftpstAS400:
        return parseAs400(line, out);
    default:
        return parseUnixOrDos(kind, line, out);
    }
}

bool ListingParser::parseUnixOrDos(TMFtpServerType kind, std::string_view line, ListingLineResult& out) {
    const char first = line[0];
    // A leading digit can only be the month of a DOS style date, since Unix style lines begin with
    // a type letter or a dash.
    if (first >= '0' && first <= '9') {
        out.size = ListingWord(line, 2);
        if (out.size == "<DIR>") {
            out.isFolder = true;
            out.size = "0";
        }
        out.date = numericDateText(ListingWord(line, 0), ListingWord(line, 1), m_now);
        out.attributes = out.isFolder ? "d" : "-";
        // The name is taken from a fixed column, which keeps the blanks in it; a line that ends
        // before column 39 gives an empty name.
        out.name = std::string(cut(line, 39));
        return true;
    }
    // A link counts as a folder at first, until applyLinkTest has looked at its target. Any other
    // first letter, as in "total 12", makes this no entry.
    if (first == '-' || first == 'f')
        out.isFolder = false;
    else if (first == 'd' || first == 'l')
        out.isFolder = true;
    else
        return false;

    // Eight words are enough: the size is at most word 4, and the date takes the three words after
    // it, up to word 7.
    const ListingWords words(line, 8);
    out.attributes = words.word(0);
    // `n` is the number of the size word; the date follows in n+1 to n+3 and the name after that.
    // In "-rw-r--r-- 1 ann staff 1024 Jan 5 12:30 a b.txt" word 4 is 1024, words 5 to 7 are the
    // date and the name is "a b.txt".
    int n = 4;
    if (kind == ftpstNetTerm)
        n = 2;
    else if (kind == ftpstNetPresenz)
        n = out.isFolder ? 2 : 3;
    else if (kind == ftpstNetware)
        n = 3;
    else {
        const std::string_view word1 = words.word(1);
        if (word1.empty())
            return false;
        // Rights in brackets as the second word mean a line with one column fewer before the size.
        if (word1[0] == '[')
            n = 3;
        else if (out.attributes.size() >= 11 && out.attributes[9] != '-' && out.attributes[9] != 'x')
            n = 3;
    }
    out.size = words.word(n);
    // Single blanks between the parts give monthNameDateText the layout it cuts by column, and let
    // lines with different padding compare equal to the remembered date.
    std::string dateWords(words.word(n + 1));
    dateWords += ' ';
    dateWords += words.word(n + 2);
    dateWords += ' ';
    dateWords += words.word(n + 3);
    // With no fixed present moment the text follows the clock: no reuse.
    if (!m_now.isValid()) {
        out.date = monthNameDateText(dateWords, m_now);
    } else {
        // Neighbouring lines often share a date, and with a fixed m_now the same words give the
        // same text, so the last conversion is reused. The words are moved into the member only
        // after they have been converted.
        if (dateWords != m_lastDateWords || m_lastDateText.empty()) {
            m_lastDateText = monthNameDateText(dateWords, m_now);
            m_lastDateWords = std::move(dateWords);
        }
        out.date = m_lastDateText;
    }
    out.name = nameAfterWords(line, words, n + 3);
    applyLinkTest(line, out);
    return true;
}

bool ListingParser::parseChameleon(std::string_view line, ListingLineResult& out) {
    const std::string trimmed = trimControls(line);
    if (trimmed.empty())
        return true;
    std::string words[7];
    for (int i = 0; i < 7; ++i)
        words[i] = ListingWord(trimmed, i);
    // "DIR" as the third word marks the form with date and time first. Otherwise the name comes
    // first, followed by size or "DIR", month, day, year, time and attributes.
    if (contains(upperAscii(words[2]), "DIR")) {
        out.isFolder = true;
        out.size = "0";
        out.date = numericDateText(words[0], words[1], m_now);
        out.attributes = "d---";
        // The column is counted on the untrimmed line; the trimmed copy would shift the name if
        // the line began with blanks.
        out.name = std::string(cut(line, 39));
        if (!out.name.empty() && out.name.back() == '\\')
            out.name.pop_back();
        return true;
    }
    out.isFolder = contains(upperAscii(words[1]), "DIR");
    out.size = out.isFolder ? "0" : words[1];
    const QDateTime present = m_now.isValid() ? m_now : wallClockNow();
    const std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // An empty word has to be excluded, because find would report it at position 0 and so as
    // January.
    const std::size_t at = words[2].empty() ? std::string_view::npos : months.find(words[2]);
    out.date = ListingDateText(present);
    if (at != std::string_view::npos) {
        // Each month takes three letters, so the position gives its number: "Mar" is at 6, and 6 /
        // 3 + 1 is 3.
        const int month = static_cast<int>(at) / 3 + 1;
        // Parts that cannot be read are taken from the present moment one by one; if the month is
        // unknown or the date is impossible, the present moment set above stays.
        const int day = smallNumber(words[3]).value_or(present.date().day());
        const int year = smallNumber(words[4]).value_or(present.date().year());
        const QTime time = readTime(words[5]).value_or(present.time());
        const QDate date = windowedDate(year, month, day, present);
        if (date.isValid())
            out.date = ListingDateText(wallClock(date, time));
    }
    out.name = ListingWord(line, 0);
    out.attributes = words[6];
    return true;
}

bool ListingParser::parseVms(std::string_view line, ListingLineResult& out) {
    if (!contains(line, ";"))
        return false;
    // The first word comes back empty when no blank follows it, so a name without any fields is
    // refused here.
    if (ListingWord(line, 0).empty())
        return false;
    int layout = kVmsBlock;
    // The first line has the form of a VMS header and so keeps the block reader in the VMS layout.
    // It has no semicolon and yields no entry itself, so the entry taken below comes from `line`.
    const auto entries = ParseListingBlock({"FTP:[QUORVAN]", std::string(line)}, 0, layout, m_now);
    if (entries.empty())
        return false;
    const BlockEntry& entry = entries.back();
    out.name = entry.name;
    out.isFolder = contains(entry.dirMarker, "DIR");
    out.date = blockDateText(entry, m_now);
    out.size = blockSizeText(entry.size);
    out.attributes = entry.attributes;
    applyLinkTest(line, out);
    return true;
}

bool ListingParser::parseMvs(std::string_view line, ListingLineResult& out) {
    // The column headings tell data sets from members. The mode set here applies to the lines that
    // follow, until the other heading or Reset; the heading itself is no entry.
    if (contains(line, " BlkSz ")) {
        m_mvsMode = 1;
        return false;
    }
    if (contains(line, " VV.MM ")) {
        m_mvsMode = 2;
        return false;
    }
    // Lines that come before any heading cannot be assigned to a layout and are dropped, along
    // with those for migrated data sets and error texts.
    const std::string lower = LowerAscii(line);
    if (contains(lower, "migrated") || lower.starts_with("error") || m_mvsMode == 0)
        return false;
    return parseBlockLine(line, m_mvsMode, m_mvsMode == 1 ? kMvsDataSets : kMvsMembers, out);
}

// One line of the block formats (MVS, AS/400) through the block reader.
bool ListingParser::parseBlockLine(std::string_view line, int mode, int layout, ListingLineResult& out) {
    // ParseListingBlock may change `layout`, but that is this call's own copy, so the next line
    // starts from the caller's choice again.
    const auto entries = ParseListingBlock({std::string(line)}, mode, layout, m_now);
    if (entries.empty())
        return false;
    const BlockEntry& entry = entries.back();
    out.name = entry.name;
    out.isFolder = contains(entry.dirMarker, "DIR");
    out.date = blockDateText(entry, m_now);
    out.size = blockSizeText(entry.size);
    out.sizeDoesNotFit = entry.sizeDoesNotFit;
    // The block formats give no permissions that are passed on here, so a ten-character text is
    // made up from the folder flag alone.
    out.attributes = out.isFolder ? "d---------" : "----------";
    applyLinkTest(line, out);
    return true;
}

bool ListingParser::parseAs400(std::string_view line, ListingLineResult& out) {
    return parseBlockLine(line, 0, kAs400Block, out);
}

bool ListingParser::parseVm(std::string_view line, ListingLineResult& out) {
    // File name and type stand in separate columns and are joined with a dot: "PROFILE EXEC"
    // becomes "PROFILE.EXEC".
    out.name = ListingWord(line, 0) + "." + ListingWord(line, 1);
    out.size = ListingWord(line, 3);
    out.date = monthNameDateText(ListingWord(line, 6) + " " + ListingWord(line, 7), m_now);
    applyLinkTest(line, out);
    return true;
}

bool ListingParser::parseVmVps(std::string_view line, ListingLineResult& out) {
    // Separator, heading and total lines are told by these texts and give no entry.
    if (contains(line, "=") || contains(line, "totals:") || contains(line, " rf trks") ||
        contains(line, "track limit"))
        return false;
    out.name = "." + ListingWord(line, 1);
    out.size = ListingWord(line, 2);
    out.date = monthNameDateText(ListingWord(line, 7) + " " + ListingWord(line, 6), m_now);
    applyLinkTest(line, out);
    return true;
}

bool ListingParser::parseOs2(std::string_view line, ListingLineResult& out) {
    const std::string trimmed = trimControls(line);
    if (trimmed.empty())
        return true;
    out.size = ListingWord(trimmed, 0);
    const std::string day = ListingWord(trimmed, 2);
    const std::string time = ListingWord(trimmed, 3);
    // The server's own words are passed on unconverted; the present moment is used only when both
    // are missing.
    out.date = day.empty() && time.empty() ? nowText(m_now) : day + " " + time;
    out.isFolder = contains(upperAscii(ListingWord(trimmed, 1)), "DIR");
    // Counted on the untrimmed line. When that begins with blanks its word 0 is empty, so word 4
    // here is the time, which is word 3 of the trimmed text, and the name starts after it.
    const std::string timeWord = ListingWord(line, 4);
    const std::size_t at = timeWord.empty() ? std::string_view::npos : line.find(timeWord);
    out.name = at == std::string_view::npos ? trimControls(line) : trimControls(cut(line, at + timeWord.size() + 1));
    out.attributes = out.isFolder ? "d---------" : "----------";
    applyLinkTest(line, out);
    return true;
}

bool ListingParser::parseHp3000(std::string_view line, ListingLineResult& out) {
    if (contains(line, "-LOGICAL RECORD-") || contains(line, "LIMIT R/B") || contains(line, "PATH= ") ||
        trimControls(line).empty())
        return false;
    // The three columns from 15 decide the kind: an "A" or "FB" among them means a file, anything
    // else a folder.
    const std::string_view code = cut(line, 15, 3);
    out.isFolder = !contains(code, "A") && !contains(code, "FB");
    out.name = std::string(cut(line, 61));
    if (out.isFolder)
        out.size = "0";
    else {
        std::string text(line);
        // Leading blanks mean that the first column is empty. Filling it with "x" keeps trimming
        // from removing that column, so the size is still found as word 3.
        if (text.starts_with("   ")) {
            text[1] = 'x';
            text[2] = 'x';
        }
        out.size = ListingWord(trimControls(text), 3);
    }
    // No date is read from these lines; each entry gets the present day at midnight.
    out.date = dateText((m_now.isValid() ? m_now : QDateTime::currentDateTime()).date());
    out.attributes = out.isFolder ? "d---------" : "----------";
    applyLinkTest(line, out);
    return true;
}

} // namespace varno::ftp
