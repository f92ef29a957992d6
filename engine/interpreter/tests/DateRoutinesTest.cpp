/*
 * Checks the date routines with tables of inputs and expected results, most of them run on a clock
 * held at one moment so that two-digit years resolve the same on any day. The year rule comes
 * first because the later results rest on it: text, file stamps, day numbers and weekdays all meet
 * short years. Input that names no real date must end in ConversionError, except for the weekday,
 * which answers -1. Zero padding is checked last and needs no clock.
 */
#include "engine/interpreter/DateRoutines.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

using namespace varno::interp;

namespace {

// Runs each test of the fixture on a fixed clock: 15 June 2026.
class DateRoutinesTest : public ::testing::Test {
  protected:
    // The clock is installed by address, so it has to outlive every call made in the test. It is a
    // member and each test gets its own fixture, so moving it in one test does not reach the next.
    void SetUp() override { varno::platform::setClock(&m_clock); }
    // Must run before m_clock is destroyed, or the platform would keep a pointer to a dead object.
    void TearDown() override { varno::platform::setClock(nullptr); }

    varno::platform::ManualClock m_clock{QDateTime(QDate(2026, 6, 15), QTime(12, 0))};
};

} // namespace

// The current year is passed in, so this table needs no clock. Years 0 to 99 land in the hundred
// years from current - 50 to current + 49: for 2026 that is 1976 to 2075, so 75 gives 2075 and 76
// gives 1976. Years 100 to 1899 are counted from 1900 (126 gives 2026, 1899 gives 3799). Years
// from 1900 on, and the negative one, come back unchanged.
TEST(NormalizeYear, WindowTable) {
    struct Case {
        int year;
        int current;
        int result;
    };
    const Case cases[] = {
        {0, 2026, 2000},    {20, 2026, 2020},   {26, 2026, 2026},   {27, 2026, 2027},   {70, 2026, 2070},
        {75, 2026, 2075},   {76, 2026, 1976},   {80, 2026, 1980},   {99, 2026, 1999},   {99, 2000, 1999},
        {49, 2000, 2049},   {50, 2000, 1950},   {5, 2096, 2105},    {46, 2096, 2046},   {20, 2070, 2020},
        {21, 2070, 2021},   {100, 2026, 2000},  {126, 2026, 2026},  {1899, 2026, 3799}, {1900, 2026, 1900},
        {2021, 2026, 2021}, {2026, 2026, 2026}, {2099, 2026, 2099}, {-5, 2026, -5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalizeYear(c.year, c.current), c.result) << c.year << " in " << c.current;
}

TEST_F(DateRoutinesTest, YearWindowFollowsTheClock) {
    EXPECT_EQ(NormalizeYear(26), 2026);
    EXPECT_EQ(NormalizeYear(80), 1980);
    // Moves the clock already installed, which shows that the year is read anew at each call. The
    // window is now 2010 to 2109, so 80 changes from 1980 to 2080, and 10 sits on its lower edge.
    m_clock.set(QDateTime(QDate(2060, 1, 1), QTime(0, 0)));
    EXPECT_EQ(NormalizeYear(80), 2080);
    EXPECT_EQ(NormalizeYear(10), 2010);
}

TEST_F(DateRoutinesTest, DateToText) {
    EXPECT_EQ(DateToText(QDate(2026, 3, 5)), "05/03/2026");
    EXPECT_EQ(DateToText(QDate(1999, 12, 31)), "31/12/1999");
    // A QDate of the year 26 is a valid date in itself; its year goes through the same window as
    // typed text.
    EXPECT_EQ(DateToText(QDate(26, 3, 5)), "05/03/2026");
    EXPECT_EQ(DateToText(QDate(96, 2, 29)), "29/02/1996");
    EXPECT_EQ(DateTimeToText(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59))), "29/02/2024");
    EXPECT_THROW(DateToText(QDate()), ConversionError);
    // 29 February 1600 has no counterpart in 3500.
    EXPECT_THROW(DateToText(QDate(1600, 2, 29)), ConversionError);
}

// Day and month may have one digit, the separator may be "/", "." or "-" but must be the same both
// times, and outer blanks are dropped. The year counts by its value, not its digits, so "0026" is
// 26 and becomes 2026.
TEST_F(DateRoutinesTest, StrToDateNormReadsTheShortFormat) {
    struct Case {
        const char* text;
        QDate date;
    };
    const Case cases[] = {
        {"05/03/2026", QDate(2026, 3, 5)},   {"5/3/2026", QDate(2026, 3, 5)}, {"5/3/26", QDate(2026, 3, 5)},
        {"31.12.80", QDate(1980, 12, 31)},   {"1-1-70", QDate(2070, 1, 1)},   {"1/1/00", QDate(2000, 1, 1)},
        {" 29/2/2024 ", QDate(2024, 2, 29)}, {"1/1/0026", QDate(2026, 1, 1)}, {"1/1/1921", QDate(1921, 1, 1)},
        {"1/1/2099", QDate(2099, 1, 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrToDateNorm(c.text), c.date) << c.text;

    for (const char* bad :
         {"", "xyz", "5/3", "5/3/", "32/1/2026", "29/2/2023", "1/13/2026", "0/1/2026", "1/1/20260",
          "1/1.2026", "1//2026", "5/3/2026x", "5/3/2026 10:00", "-1/1/2026", "123/1/2026"}) {
        EXPECT_THROW(StrToDateNorm(bad), ConversionError) << bad;
    }
    // Caught as the standard base class, because callers may rely on that as well as on the
    // message, which quotes the text as given.
    try {
        StrToDateNorm("xyz");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "'xyz' is not a valid date");
    }
}

// Without a time the result is midnight. A time needs hours and minutes, seconds are optional, and
// at least one blank must part it from the date. 24:00 is refused, not carried into the next day.
TEST_F(DateRoutinesTest, StrToDateTimeNormTakesAnOptionalTime) {
    struct Case {
        const char* text;
        QDateTime moment;
    };
    const Case cases[] = {
        {"5/3/2026", QDateTime(QDate(2026, 3, 5), QTime(0, 0))},
        {"5/3/2026 7:05", QDateTime(QDate(2026, 3, 5), QTime(7, 5))},
        {"5/3/26  23:59:58", QDateTime(QDate(2026, 3, 5), QTime(23, 59, 58))},
        {"05.03.80 00:00:00", QDateTime(QDate(1980, 3, 5), QTime(0, 0))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrToDateTimeNorm(c.text), c.moment) << c.text;

    for (const char* bad : {"", "xyz", "5/3/2026 24:00", "5/3/2026 10", "5/3/2026 10:60", "5/3/2026 1:2:3:4",
                            "5/3/2026 10:00 x", "5/3/202610:00", "10:00"}) {
        EXPECT_THROW(StrToDateTimeNorm(bad), ConversionError) << bad;
    }
}

TEST_F(DateRoutinesTest, FileDates) {
    const QDateTime moment(QDate(2025, 11, 2), QTime(8, 30, 15));
    EXPECT_EQ(FileDateToDateTimeNorm(static_cast<std::time_t>(moment.toSecsSinceEpoch())), moment);
    EXPECT_EQ(FileDateToDateTimeNorm(moment), moment);
    // Year 125 is a count from 1900 and gives 2025; the time of day must survive the change of
    // year.
    EXPECT_EQ(FileDateToDateTimeNorm(QDateTime(QDate(125, 11, 2), QTime(8, 30, 15))), moment);
    EXPECT_THROW(FileDateToDateTimeNorm(QDateTime()), ConversionError);
}

TEST_F(DateRoutinesTest, DayNumbersAreConsecutiveAndRoundTrip) {
    const QDate last(2099, 12, 31);
    // Starts one below the first day's number so that the first round passes the same check as the
    // rest.
    int previous = DateToDayNumber(QDate(1921, 1, 1)) - 1;
    for (QDate d(1921, 1, 1); d <= last; d = d.addDays(1)) {
        const int number = DateToDayNumber(d);
        // ASSERT, not EXPECT: one slip would otherwise be reported again for a long run of the
        // following days.
        ASSERT_EQ(number, previous + 1) << d.toString(Qt::ISODate).toStdString();
        ASSERT_EQ(DayNumberToDate(number), d) << number;
        previous = number;
    }
    // These spans cross 29 February 2000 and 29 February 2024, so a missed leap day would make
    // them 365 and 1.
    EXPECT_EQ(DateToDayNumber(QDate(2000, 3, 1)) - DateToDayNumber(QDate(1999, 3, 1)), 366);
    EXPECT_EQ(DateToDayNumber(QDate(2024, 3, 1)) - DateToDayNumber(QDate(2024, 2, 28)), 2);
    EXPECT_EQ(DateToDayNumber(StrToDateNorm("1/3/26")), DateToDayNumber(QDate(2026, 3, 1)));
    EXPECT_THROW(DateToDayNumber(QDate()), ConversionError);
    EXPECT_THROW(DayNumberToDate(-100000), ConversionError);
}

// The expected weeks fit (days since 1 January + offset) div 7, the offset being 7 to 10 for a
// year starting Monday to Thursday and 4 to 6 for Friday to Sunday. 28 December 2026 gives (361 +
// 10) div 7 = 53, which turns into 1. In 2027 the offset is 4, so 1 to 3 January give 0, lifted to
// 1, and week 1 lasts until the 10th.
TEST_F(DateRoutinesTest, WeekNumbers) {
    struct Case {
        QDate date;
        int week;
    };
    // Weeks turn on Mondays; a first week that starts on Friday to Sunday
    // counts as 0 and is lifted to 1.
    // clang-format off
    const Case cases[] = {
        {QDate(2026, 1, 1), 1},   // Thursday
        {QDate(2026, 1, 4), 1},   // Sunday
        {QDate(2026, 1, 5), 2},   // Monday
        {QDate(2026, 12, 26), 52},
        {QDate(2026, 12, 28), 1}, // the count passes 52 in a Thursday year
        {QDate(2026, 12, 31), 1},
        {QDate(2027, 1, 1), 1},   // Friday
        {QDate(2027, 1, 3), 1},
        {QDate(2027, 1, 4), 1},
        {QDate(2027, 1, 10), 1},
        {QDate(2027, 1, 11), 2},
        {QDate(2023, 1, 1), 1},   // Sunday
        {QDate(2023, 1, 2), 1},
        {QDate(2023, 1, 9), 2},
        {QDate(2024, 1, 1), 1},   // Monday
        {QDate(2024, 1, 8), 2},
        {QDate(2024, 12, 31), 1}, // leap year: 365 + 7 days
        {QDate(2025, 6, 15), 24}, // Wednesday year: (165 + 9) div 7
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(WeekNumberOf(c.date), c.week) << c.date.toString(Qt::ISODate).toStdString();
    // Also covers years that start on a Tuesday or a Saturday, which the table leaves out.
    for (int year = 1921; year <= 2099; ++year)
        EXPECT_EQ(WeekNumberOf(QDate(year, 1, 1)), 1) << year;
    EXPECT_THROW(WeekNumberOf(QDate()), ConversionError);
}

// Counts from Sunday = 1 to Saturday = 7, unlike QDate::dayOfWeek, where Monday is 1. 29 February
// 1600 gives -1 because its year becomes 3500, which has no such day.
TEST_F(DateRoutinesTest, DayOfWeek) {
    EXPECT_EQ(DayOfWeekOrError(QDate(2026, 6, 14)), 1); // Sunday
    EXPECT_EQ(DayOfWeekOrError(QDate(2026, 6, 15)), 2);
    EXPECT_EQ(DayOfWeekOrError(QDate(2026, 6, 20)), 7); // Saturday
    EXPECT_EQ(DayOfWeekOrError(QDate(26, 6, 14)), 1);   // read as 2026
    EXPECT_EQ(DayOfWeekOrError(QDate()), -1);
    EXPECT_EQ(DayOfWeekOrError(QDate(1600, 2, 29)), -1);
}

// The width is a minimum: longer numbers are not cut, and a minus sign takes up one place, so -5
// in three places is "-05".
TEST(ZeroPadNumber, Table) {
    EXPECT_EQ(ZeroPadNumber(5, 3), "005");
    EXPECT_EQ(ZeroPadNumber(65, 2), "65");
    EXPECT_EQ(ZeroPadNumber(65, 3), "065");
    EXPECT_EQ(ZeroPadNumber(1234, 2), "1234");
    EXPECT_EQ(ZeroPadNumber(0, 1), "0");
    EXPECT_EQ(ZeroPadNumber(0, 0), "0");
    EXPECT_EQ(ZeroPadNumber(-5, 3), "-05");
    EXPECT_EQ(ZeroPadNumber(-5, 1), "-5");
}
