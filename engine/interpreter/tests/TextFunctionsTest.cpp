/*
 * Checks the passes that rewrite function calls, date and time tokens and character codes inside a
 * script line. Tables of lines go through expectTable or expectErrorTable, which run one pass on a
 * copy of each line and compare the changed text or the message of the ConversionError. Tests that
 * read the time use a fixture that sets a manual clock in the platform's global slot and takes it
 * out afterwards. The last tests chain the passes, where the order matters because each one reads
 * what the one before it left.
 */
#include "engine/interpreter/TextFunctions.h"

#include "engine/interpreter/DateRoutines.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

using namespace varno::interp;

namespace {

// One row of a table. `result` is the whole line after the pass, or the message of the error when
// the row goes to expectErrorTable.
struct Case {
    std::string line;
    std::string result;
};

// Runs each test on a fixed clock: Monday 15 June 2026, 09:05:07.042.
class TextFunctionsTest : public ::testing::Test {
  protected:
    // The platform holds a pointer to a member of this fixture, so TearDown has to clear it before
    // the fixture is destroyed.
    void SetUp() override { varno::platform::setClock(&m_clock); }
    void TearDown() override { varno::platform::setClock(nullptr); }

    // Moves only the hour and the minute; the date, the 7 seconds and the 42 milliseconds stay as
    // the tables expect them.
    void setTime(int hour, int minute) {
        m_clock.set(QDateTime(QDate(2026, 6, 15), QTime(hour, minute, 7, 42)));
    }

    varno::platform::ManualClock m_clock{QDateTime(QDate(2026, 6, 15), QTime(9, 5, 7, 42))};
};

template <typename Function> void expectTable(const std::vector<Case>& cases, Function function) {
    for (const Case& c : cases) {
        // The passes change their argument in place, so a copy is used and the row keeps the
        // original for the failure message.
        std::string line = c.line;
        function(line);
        EXPECT_EQ(line, c.result) << "line: " << c.line;
    }
}

// Each line raises the error whose message is given as its result.
template <typename Function> void expectErrorTable(const std::vector<Case>& cases, Function function) {
    for (const Case& c : cases) {
        std::string text = c.line;
        try {
            function(text);
            // Records the failure without leaving the loop, so the other rows are still tried. An
            // exception of another type is not caught here and fails the whole test.
            ADD_FAILURE() << "no error for: " << c.line;
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.what(), c.result) << c.line;
        }
    }
}

void noLog(int, std::string_view) {}

// Gives the date pass, which also wants a log function, the one-argument form that the tables
// call.
void dateFunctions(std::string& line) {
    ApplyDateFunctions(line, noLog);
}

// The text passes over a script line, in the order the interpreter runs
// them (variables and file functions aside).
void allPasses(std::string& line,
               const std::function<void(int level, std::string_view text)>& log = noLog) {
    ApplyCaseFunctions(line);
    ApplyDateFunctions(line, log);
    ReplaceDateTimeTokens(line);
    ReplaceSubstr(line);
    ReplacePosition(line);
    ReplaceLength(line);
    // Codes come last, so a byte they put in is not read by the passes above: a "(" made from
    // //40// starts no function.
    ReplaceCharCodes(line);
}

} // namespace

// The argument ends at the first ")", so UPPER(a)b) gives Ab). LOWER(UPPER(Ab)) first becomes
// upper(ab), because LOWER takes everything up to that ")". The name is then found in lower case
// too, and the result is AB. Bytes above 127 are left as they are.
TEST(TextFunctionsCase, ConvertsUpToTheClosingParenthesis) {
    expectTable(
        {
            {"LET a=UPPER(abc)", "LET a=ABC"},
            {"LET a=upper(abc)", "LET a=ABC"},
            {"LOWER(ABC) and LOWER(DEF)", "abc and def"},
            {"x=LOWER(ABC)y=UPPER(def)z", "x=abcy=DEFz"},
            {"UPPER(a)b)", "Ab)"},
            {"LOWER()", ""},
            {"LOWER(AB1-\xF9\xEC\xE5\xED)", "ab1-\xF9\xEC\xE5\xED"},
            // Nested calls: the converted text is searched again from where the name stood.
            {"LOWER(LOWER(ABC))", "abc"},
            {"LOWER(UPPER(Ab))", "AB"},
            // Other brackets before the name.
            {"f(x) (y) LOWER(AB)", "f(x) (y) ab"},
        },
        ApplyCaseFunctions);
}

// The pass removes one character for the ")" whether it is one or not: LOWER(ABC loses its C and
// gives ab, and UPPER(b gives nothing. With nothing after the "(" only the name goes.
TEST(TextFunctionsCase, WithoutParenthesisTheLastCharacterIsTakenForIt) {
    expectTable(
        {
            {"LET a=LOWER(ABC", "LET a=ab"},
            {"LOWER(XY", "x"},
            {"UPPER(", ""},
            {"a UPPER(", "a "},
            {"UPPER(b", ""},
        },
        ApplyCaseFunctions);
}

TEST_F(TextFunctionsTest, DateFunctions) {
    // The table counts from this day number: 28/02/2024 must be one less and 01/03/2024 one more,
    // which shows that the leap day has a number of its own.
    const int leapDay = DateToDayNumber(QDate(2024, 2, 29));
    // Dates are read day first, and a year of two digits gets its century: 26 is 2026, 80 is 1980.
    // Names are found inside longer words, so BIRTHDAY( leaves BIRTH before the day. The nested
    // call works because JULIANTODATE is done before DAY, which then finds a plain date. DAYOFWEEK
    // counts from Sunday as 1, so Monday 15 June 2026 is 2.
    expectTable(
        {
            {"LET j=DATETOJULIAN(29/02/2024)", "LET j=" + std::to_string(leapDay)},
            {"DATETOJULIAN(28/02/2024) DATETOJULIAN(01/03/2024)",
             std::to_string(leapDay - 1) + " " + std::to_string(leapDay + 1)},
            {"JULIANTODATE(" + std::to_string(leapDay) + ")", "29/02/2024"},
            {"JULIANTODATE( \"" + std::to_string(leapDay + 1) + "\" )", "01/03/2024"},
            {"MONTH(05/03/2026) DAY(05/03/2026) YEAR(05/03/2026)", "3 5 2026"},
            {"month(\"5/3/26\")-day( 5/3/26 )-year(5.3.80)", "3-5-1980"},
            {"DAY(01/02/2026)+DAY(03/02/2026)", "1+3"},
            {"DAYOFWEEK(14/06/2026) DAYOFWEEK(15/06/2026) DAYOFWEEK(20/06/2026)", "1 2 7"},
            {"DAY(JULIANTODATE(" + std::to_string(leapDay) + "))", "29"},
            {"LET a=b", "LET a=b"},
            {"f(1) (2) YEAR(05/03/2026)", "f(1) (2) 2026"},
            {"BIRTHDAY(05/03/2026)", "BIRTH5"},
            // A function without ")" stays; the names after it in the order go on.
            {"YEAR(05/03/2026) MONTH(05/03/2026", "2026 MONTH(05/03/2026"},
            {"DAY(1/1/2026", "DAY(1/1/2026"},
        },
        dateFunctions);
}

// The log gets one entry for a line, however many functions it holds, and the text is that from
// before the first change.
TEST_F(TextFunctionsTest, DateFunctionsLogTheLineAtEntry) {
    std::vector<std::pair<int, std::string>> logged;
    const auto log = [&](int level, std::string_view text) { logged.emplace_back(level, std::string(text)); };

    std::string line = "LET m=MONTH(05/03/2026) DAY(05/03/2026)";
    ApplyDateFunctions(line, log);
    EXPECT_EQ(line, "LET m=3 5");
    // ASSERT and not EXPECT, since logged[0] is read below and must exist.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, 1);
    EXPECT_EQ(logged[0].second, " (LET m=MONTH(05/03/2026) DAY(05/03/2026))");

    logged.clear();
    line = "LET m=MONTH(05/03/2026";
    ApplyDateFunctions(line, log);
    EXPECT_TRUE(logged.empty());
    // A log function that is null is accepted for a line in which nothing is converted.
    ApplyDateFunctions(line, nullptr);
    EXPECT_EQ(line, "LET m=MONTH(05/03/2026");
}

TEST_F(TextFunctionsTest, DateFunctionErrors) {
    // The message quotes the argument as the script gave it. A date has to exist in the calendar,
    // so 31/02 is refused. A day number has to be whole and fit an int, which 99999999999 does
    // not.
    expectErrorTable(
        {
            {"MONTH(xyz)", "'xyz' is not a valid date"},
            {"DAYOFWEEK(31/02/2026)", "'31/02/2026' is not a valid date"},
            {"DATETOJULIAN()", "'' is not a valid date"},
            {"JULIANTODATE(abc)", "'abc' is not a valid integer value"},
            {"JULIANTODATE(12.5)", "'12.5' is not a valid integer value"},
            {"JULIANTODATE(99999999999)", "'99999999999' is not a valid integer value"},
        },
        dateFunctions);
}

// In the results "/", ":", "." and "\" come out as "_", also when they stood in quotes, while
// blanks, commas and "-" stay. Letters that are no code, such as "qrx", are copied. The fallback
// for a failed format is yyyymmdd for a date and hhmm for a time.
TEST_F(TextFunctionsTest, DateAndTimeTokens) {
    // In a [DATE: token "mm" is the month unless an hour code stands before it: hh:mm gives 09_05,
    // but mm/hh gives 06_09. In a [TIME: token it means minutes even by itself, so [TIME:mm] is
    // 05.
    expectTable(
        {
            {"[DATE:dd/mm/yyyy]", "15_06_2026"},
            {"[TIME:hh:mm]", "09_05"},
            {"[TIME:hh:mm:ss]", "09_05_07"},
            {"[TIME:mm]", "05"},
            {"LOG-[date: yymmdd ]-[time:HHMMSS].txt", "LOG-260615-090507.txt"},
            {"[DATE:yyyy][TIME:hhmm] [DATE:d.m.yy]", "20260905 15_6_26"},
            {"[DATE:d\\m]", "15_6"},
            {"[DATE:ddd dddd mmm mmmm]", "Mon Monday Jun June"},
            {"[DATE:ddddd] [DATE:dddddd]", "15_06_2026 Monday, 15 June 2026"},
            {"[DATE:c]", "15_06_2026 09_05_07"},
            {"[DATE:y yyy]", "26 2026"},
            {"[DATE:hh:mm] [DATE:h mm] [DATE:mm/hh]", "09_05 9 05 06_09"},
            {"[DATE:'date' \"mm\" mm] [DATE:t tt zzz z]", "date mm 06 09_05 09_05_07 042 42"},
            {"[DATE:\xF7yy]", "\xF7"
                              "26"},
            {"[DATE:qrx]", "qrx"},
            // A format that fails gives the fallback format.
            {"[DATE:'open] [TIME:\"open]", "20260615 0905"},
            {"[DATE:] [TIME: ]", "20260615 0905"},
            // Without "]" the token stays, and so does every later one of its kind.
            {"a [DATE:yyyy", "a [DATE:yyyy"},
            {"[TIME:hh] [DATE:yyyy", "09 [DATE:yyyy"},
            // A result is never read again.
            {"[DATE:'[DATE:'yy]", "[DATE_26"},
        },
        ReplaceDateTimeTokens);
}

TEST_F(TextFunctionsTest, TwelveHourCodes) {
    setTime(21, 30);
    // A marker later in the format already changes the hour before it, so hh gives 09 instead of
    // 21. The case of the marker is that of the result: am/pm gives pm, AM/PM gives PM. A marker
    // in quotes is plain text and leaves the 24-hour clock.
    expectTable(
        {
            {"[DATE:h:nn am/pm]", "9_30 pm"},
            {"[DATE:hh AM/PM]", "09 PM"},
            {"[DATE:hh a/p]", "09 p"},
            {"[DATE:hh ampm]", "09 PM"},
            {"[DATE:hh 'am/pm']", "21 am_pm"},
            {"[DATE:hh aa]", "21 aa"},
            // [TIME: turns the "m" of am/pm into "n" as well, so no 12-hour clock.
            {"[TIME:hh am/pm]", "21 a30_p30"},
        },
        ReplaceDateTimeTokens);
    // Midnight is hour 12 on the 12-hour clock and 00 on the other.
    setTime(0, 15);
    expectTable({{"[DATE:h am/pm]", "12 am"}, {"[DATE:hh]", "00"}, {"[DATE:c]", "15_06_2026 00_15_07"}},
                ReplaceDateTimeTokens);
    // Code "c" leaves the time out when it is exactly midnight; at 00:15:07 above it was still
    // written.
    m_clock.set(QDateTime(QDate(2026, 6, 15), QTime(0, 0)));
    expectTable({{"[DATE:c]", "15_06_2026"}}, ReplaceDateTimeTokens);
}

TEST_F(TextFunctionsTest, TokensUseNoYearWindow) {
    // The year comes whole from the clock, so no century is guessed as it is for dates read from a
    // script.
    m_clock.set(QDateTime(QDate(2131, 1, 2), QTime(3, 4, 5)));
    expectTable({{"[DATE:yyyy-mm-dd]", "2131-01-02"}}, ReplaceDateTimeTokens);
}

TEST(TextFunctionsFormat, FailsOnlyOnEmptyFormatOrOpenQuote) {
    const QDateTime moment(QDate(2026, 1, 2), QTime(3, 4, 5));
    EXPECT_FALSE(FormatDateTimeText("", moment));
    EXPECT_FALSE(FormatDateTimeText("yyyy 'x", moment));
    // The "/" and ":" stay here; turning them into "_" is the work of the token pass, not of the
    // formatter.
    EXPECT_EQ(FormatDateTimeText("d/m/yy h:n:s", moment).value_or("?"), "2/1/26 3:4:5");
    // An empty quoted text is a good format with an empty result. value_or("?") tells that from a
    // failure, which would give "?".
    EXPECT_EQ(FormatDateTimeText("''", moment).value_or("?"), "");
}

TEST(TextFunctionsSubstr, TakesThePartOfTheText) {
    // The start counts from 1, and a lower one is raised to 1 without shortening the count:
    // (abc,-3,2) still gives two bytes. A count past the end stops at the end, and one of zero or
    // less gives nothing. Blanks around a field are dropped unless quotes hold them. Positions are
    // bytes.
    expectTable(
        {
            {"LET a=SUBSTR(abcdef,2,3)", "LET a=bcd"},
            {"LET a=substr( abcdef , 2 , 3 )", "LET a=bcd"},
            {"SUBSTR(abc,0,2)", "ab"},
            {"SUBSTR(abc,-3,2)", "ab"},
            {"SUBSTR(abc,2,10)", "bc"},
            {"SUBSTR(abc,3,1)", "c"},
            {"SUBSTR(abc,4,1)", ""},
            {"SUBSTR(abc,1,0)", ""},
            {"SUBSTR(abc,1,-1)", ""},
            {"SUBSTR(\" a b \",1,2)", " a"},
            {"SUBSTR(\xF9\xEC\xE5\xED,2,2)", "\xEC\xE5"},
            {"SUBSTR(,1,1)", ""},
            {"LET a=b", "LET a=b"},
            // The result is data: a name in it is not evaluated again.
            {"SUBSTR(SUBSTR(,1,7)", "SUBSTR("},
        },
        ReplaceSubstr);
}

TEST(TextFunctionsSubstr, FieldsThatAreNoWholeNumberRaise) {
    // Fields are cut at commas before quotes are looked at. For ("a,b",1,2) the text is "a with
    // its open quote, and the start is b", which is no number. A missing field counts as empty
    // text, so (abc,1) fails on its count.
    expectErrorTable(
        {
            {"SUBSTR(abc,x,1)", "'x' is not a valid integer value"},
            {"SUBSTR(abc,1)", "'' is not a valid integer value"},
            {"SUBSTR(abc,1,2.0)", "'2.0' is not a valid integer value"},
            // A comma in the text splits it: the rest of the fields move on.
            {"SUBSTR(\"a,b\",1,2)", "'b\"' is not a valid integer value"},
            // Whatever follows the function belongs to its last field.
            {"SUBSTR(abc,1,2) x)", "'2) x' is not a valid integer value"},
            {"SUBSTR(", "'' is not a valid integer value"},
        },
        ReplaceSubstr);
}

TEST(TextFunctionsPosition, FindsTheNeedle) {
    // The needle comes first, and the result is the place of its first match counted from 1, or 0.
    // Case matters. An empty needle gives 0, and the text ends at its next comma: in (c,ab,c) only
    // "ab" is searched, so the last c is not found.
    expectTable(
        {
            {"LET p=POSITION(c,abcabc)", "LET p=3"},
            {"POSITION(x,abc)", "0"},
            {"POSITION(\" \",a b c)", "2"},
            {"POSITION(\"bc\",\"abc\")", "2"},
            {"POSITION(C,abc)", "0"},
            {"POSITION(,abc)", "0"},
            {"POSITION(c,ab,c)", "0"},
            {"position(\xE5,\xF9\xEC\xE5\xED)", "3"},
            {"POSITION(", "0"},
        },
        ReplacePosition);
}

TEST(TextFunctionsLength, CountsTheBytes) {
    // Commas do not split the argument here, so a,b counts 3. Outer blanks and the quotes are not
    // counted, but blanks inside the quotes are.
    expectTable(
        {
            {"LET n=LENGTH(abc)", "LET n=3"},
            {"LENGTH(\"a b\")", "3"},
            {"LENGTH(  abc  )", "3"},
            {"LENGTH(a,b)", "3"},
            {"LENGTH()", "0"},
            {"LENGTH(", "0"},
            {"length(\xF9\xEC\xE5\xED)", "4"},
        },
        ReplaceLength);
}

TEST(TextFunctionsCharCodes, OneToThreeDigits) {
    // Take ////47//47//: the //47// from the third byte on becomes "/", which leaves ///47//. That
    // "/" now completes another //47//, and the result is //. In //1//0//// code 0 is done first
    // and uses up the slashes that code 1 needed, so //1 stays. A number above 255 or with four
    // digits is no code.
    expectTable(
        {
            {"a//10//b", "a\nb"},
            {"//65////065//", "AA"},
            {"//7//", "\x07"},
            {"//255//", "\xFF"},
            {"//249////0249//", "\xF9//0249//"},
            {"//256//", "//256//"},
            {"x//0//y", std::string("x\0y", 3)},
            {"http://host/a//b", "http://host/a//b"},
            {"//47//", "/"},
            {"//47//47//", "/47//"},
            // Codes go in order, widths first: a byte put in can make a token
            // for a later code, never for one already passed.
            {"////47//47//", "//"},
            {"//047//47////", "//"},
            {"//1//0////", std::string("//1\0//", 6)},
            {"//52//8//", "//52\x08"},
            {"//47//48////57//", "/48//9"},
            {"", ""},
        },
        ReplaceCharCodes);
}

TEST_F(TextFunctionsTest, PassOrderOnOneLine) {
    // The case pass gives OUT, the date pass turns DAY(...) into 5, the token becomes 20260615,
    // and the code 46 puts in the dot last.
    std::string line = "LET f=UPPER(out)_[DATE:yyyymmdd]//46//DAY(05/03/2026)";
    allPasses(line);
    EXPECT_EQ(line, "LET f=OUT_20260615.5");
}

// Each routine passes over a line that lacks the one character all its names
// hold ("(", "[" or "//"); the same lines with it are still converted.
TEST_F(TextFunctionsTest, ALineWithoutTheNamesCharacterIsLeftAsItIs) {
    const auto passesWithoutLog = [](std::string& line) {
        // The log function itself fails the test, so a date pass that reports a line without
        // converting it is noticed.
        allPasses(line, [](int, std::string_view) { ADD_FAILURE() << "nothing to log"; });
    };
    expectTable(
        {
            {"LET a=UPPER x LOWER y)", "LET a=UPPER x LOWER y)"},
            {"DAY 05/03/2026) MONTH", "DAY 05/03/2026) MONTH"},
            {"SUBSTR abc,1,2) LENGTH abc) POSITION a,b)", "SUBSTR abc,1,2) LENGTH abc) POSITION a,b)"},
            {"GET DATE:yyyy] TIME:hh]", "GET DATE:yyyy] TIME:hh]"},
            {"/65/ 100% \xF9", "/65/ 100% \xF9"},
            {"", ""},
        },
        passesWithoutLog);
    // The passes are called singly here, and the names are in lower case, which each of these
    // accepts.
    std::string line = "upper(a) [date:yyyy] //65//length(abc)";
    ApplyCaseFunctions(line);
    ReplaceDateTimeTokens(line);
    ReplaceLength(line);
    ReplaceCharCodes(line);
    EXPECT_EQ(line, "A 2026 A3");
}

// Lines pieced together from the functions' own names and delimiters: every
// routine must end and either give a line or raise the conversion error.
TEST_F(TextFunctionsTest, PiecedTogetherLinesEnd) {
    const std::vector<std::string> pieces = {
        "LOWER(",
        "UPPER(",
        "DATETOJULIAN(",
        "JULIANTODATE(",
        "MONTH(",
        "DAY(",
        "YEAR(",
        "DAYOFWEEK(",
        "[DATE:",
        "[TIME:",
        "SUBSTR(",
        "POSITION(",
        "LENGTH(",
        "//",
        ")",
        "]",
        ",",
        "\"",
        "'",
        "1",
        "05/03/2026",
        "mm",
        "hh",
        "am/pm",
        "\xF9",
        " ",
        "65",
        "/",
        "7",
    };
    // A fixed seed gives the same 3000 lines at every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Takes 15 bits from the upper half, because the low bits of such a generator repeat after
        // a short period. The multiplication wraps around, which is defined for unsigned numbers.
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string line;
        // From 1 to 12 pieces, so the line is never empty and the limit below is never zero.
        const unsigned count = 1 + next() % 12;
        for (unsigned i = 0; i < count; ++i)
            line += pieces[next() % pieces.size()];
        const std::string original = line;
        try {
            // An error leaves the line half converted; it is measured below all the same.
            allPasses(line);
        } catch (const ConversionError&) {
        }
        // No code gives more than 30 bytes for each byte of its format.
        EXPECT_LE(line.size(), original.size() * 30) << original;
    }
}
