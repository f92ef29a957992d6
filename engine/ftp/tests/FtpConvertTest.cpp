#include "engine/ftp/FtpConvert.h"
#include "engine/ftp/TextHelpers.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

using namespace varno::ftp;

namespace {

// Puts the process clock at a fixed moment for one test.
class ClockAt {
  public:
    explicit ClockAt(const QDateTime& moment) : m_clock(moment) { varno::platform::setClock(&m_clock); }
    ~ClockAt() { varno::platform::setClock(nullptr); }

  private:
    varno::platform::ManualClock m_clock;
};

QDateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

} // namespace

TEST(FtpConvertPaths, TrailingSeparators) {
    struct Case {
        const char* path;
        bool add;
        const char* slash;
        const char* backslash;
    };
    const Case cases[] = {
        {"/", false, "/", "/"},
        {"/", true, "/", "/\\"},
        {"", false, "/", ""},
        {"", true, "/", "\\"},
        {"/a/b/", false, "/a/b", "/a/b/"},
        {"/a/b/", true, "/a/b/", "/a/b/\\"},
        {"/a/b", true, "/a/b/", "/a/b\\"},
        {"a//", false, "a/", "a//"},
        {"c:\\x\\", false, "c:\\x\\", "c:\\x"},
        {"c:\\x\\", true, "c:\\x\\/", "c:\\x\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetTrailingSlash(c.path, c.add), c.slash) << c.path << " " << c.add;
        EXPECT_EQ(SetTrailingBackslash(c.path, c.add), c.backslash) << c.path << " " << c.add;
    }
}

TEST(FtpConvertPaths, ShapingAndParts) {
    EXPECT_EQ(StripPathSlashes("//a/b//"), "a/b");
    EXPECT_EQ(StripPathSlashes("\\\\a\\b\\"), "a\\b");
    EXPECT_EQ(StripPathSlashes("/\\a\\/"), "a");
    EXPECT_EQ(StripPathSlashes("///"), "");
    EXPECT_EQ(SlashToBackslash("/a/b"), "\\a\\b");
    EXPECT_EQ(BackslashToSlash("\\a\\b"), "/a/b");

    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    };
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b", "c.txt"},
        {"/c.txt", "/", "c.txt"},
        {"c.txt", "/", "c.txt"},
        {"", "/", ""},
        {"/a/b/", "/a/b", ""},
        {"a\\b\\c", "a/b", "c"},
        {"DISK:FILE.TXT", "DISK:", "FILE.TXT"},
        {"/DISK:[DIR]/SUB/F.DAT;3", "/DISK:[DIR]/SUB", "F.DAT;3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoteParentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(RemoteFileName(c.path), c.name) << c.path;
    }
}

TEST(FtpConvertPaths, UrlAndSafeNames) {
    EXPECT_EQ(BuildFtpUrl("ftp.varno.example", 21, "Anonymous", "guest@"), "ftp://ftp.varno.example");
    EXPECT_EQ(BuildFtpUrl("10.0.0.5", 2121, "FTP", ""), "ftp://10.0.0.5:2121");
    EXPECT_EQ(BuildFtpUrl("host", 21, "payroll", "secret"), "ftp://payroll:secret@host");
    EXPECT_EQ(BuildFtpUrl("host", 990, "u", "p"), "ftp://u:p@host:990");

    EXPECT_EQ(SafeFileName("ftp://h/a\\b:c*d?e\"f", "~"), "ftp~--h-a-b~c~d~e~f");
    EXPECT_EQ(SafeFileName("plain \xE0\xE1.txt", "_"), "plain \xE0\xE1.txt");
    EXPECT_EQ(SafeFileName("a?b", ""), "ab");
}

TEST(FtpConvertYear, NearestCentury) {
    struct Case {
        int year;
        int current;
        int result;
    };
    const Case cases[] = {
        {0, 2025, 2000},    {25, 2025, 2025},   {26, 2025, 2026},   {74, 2025, 2074},  {75, 2025, 1975},
        {99, 2025, 1999},   {99, 2070, 2099},   {20, 2070, 2020},   {21, 2072, 2121},  {1980, 2025, 1980},
        {2026, 2025, 2026}, {2099, 2025, 2099}, {1900, 2025, 1900}, {150, 2025, 2050},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalizeYear(c.year, c.current), c.result) << c.year << " in " << c.current;

    ClockAt clock(at(2031, 3, 1));
    EXPECT_EQ(NormalizeYear(30), 2030);
    EXPECT_EQ(NormalizeYear(90), 1990);
}

TEST(FtpConvertDates, DateTextAndBack) {
    EXPECT_EQ(WindowedDateTimeToStr(at(2024, 3, 5, 14, 7, 9)), "05/03/2024 14:07:09");
    EXPECT_EQ(WindowedDateTimeToStr(at(2024, 3, 5)), "05/03/2024");
    EXPECT_EQ(WindowedDateTimeToStr(at(2024, 3, 5, 0, 0, 1)), "05/03/2024 00:00:01");
    EXPECT_EQ(WindowedDateToStr(QDate(1999, 12, 31)), "31/12/1999");
    EXPECT_EQ(FallbackDateText(), "01/01/1980");
    EXPECT_THROW(WindowedDateTimeToStr(QDateTime()), ConversionError);
    EXPECT_THROW(WindowedDateToStr(QDate()), ConversionError);
    EXPECT_THROW(WindowedEncodeDate(2023, 2, 29), ConversionError);
    EXPECT_EQ(WindowedEncodeDate(2024, 2, 29), QDate(2024, 2, 29));

    int year = 0;
    int month = 0;
    int day = 0;
    WindowedDecodeDate(QDate(2026, 7, 8), year, month, day);
    EXPECT_EQ(year, 2026); // the old window made this 1926
    EXPECT_EQ(month, 7);
    EXPECT_EQ(day, 8);

    ClockAt clock(at(2025, 6, 15));
    struct Case {
        const char* text;
        QDateTime moment;
    };
    const Case good[] = {
        {"05/03/2024 14:07:09", at(2024, 3, 5, 14, 7, 9)},
        {"05/03/2024", at(2024, 3, 5)},
        {"  5/3/24  ", at(2024, 3, 5)},
        {"5-3-99 9:05", at(1999, 3, 5, 9, 5)},
        {"31.12.2025 23:59:59", at(2025, 12, 31, 23, 59, 59)},
    };
    for (const Case& c : good) {
        const QDateTime parsed = ParseListingDate(c.text);
        EXPECT_EQ(parsed.date(), c.moment.date()) << c.text;
        EXPECT_EQ(parsed.time(), c.moment.time()) << c.text;
    }
    for (const char* bad : {"", "abc", "32/01/2024", "29/02/2023", "05/03/2024 25:00", "05/03/2024 10",
                            "05/03-2024", "05/03/2024x", "05/03/20245"})
        EXPECT_THROW(ParseListingDate(bad), ConversionError) << bad;

    // What the engine writes, it reads back.
    const QDateTime moment = at(2023, 11, 14, 22, 13, 20);
    EXPECT_EQ(ParseListingDate(WindowedDateTimeToStr(moment)).time(), moment.time());
}

TEST(FtpConvertDates, UnixSeconds) {
    struct Case {
        const char* seconds;
        const char* text;
    };
    const Case cases[] = {
        {"0", "01/01/1970"},
        {"86399", "01/01/1970 23:59:59"},
        {"1700000000", "14/11/2023 22:13:20"},
        {" 1700000000 ", "14/11/2023 22:13:20"},
        {"-1", "31/12/1969 23:59:59"},
        {"abc", "01/01/1980"},
        {"", "01/01/1980"},
        {"12x", "01/01/1980"},
        {"99999999999999999999", "01/01/1980"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnixTimeToDateText(c.seconds), c.text) << c.seconds;
}

TEST(FtpConvertDates, MonthNameDates) {
    ClockAt clock(at(2025, 6, 15, 12, 0));
    struct Case {
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        {"Jan 15 2020", "15/01/2020"},
        {"Feb 1 2020", "01/02/2020"},
        {"Mar  1 2020", "01/03/2020"},
        {"Apr 1 2020", "01/04/2020"},
        {"May 1 2020", "01/05/2020"},
        {"Jun 1 2020", "01/06/2020"},
        {"Jul 1 2020", "01/07/2020"},
        {"Aug 1 2020", "01/08/2020"},
        {"Sep 1 2020", "01/09/2020"},
        {"Oct 1 2020", "01/10/2020"},
        {"Nov 1 2020", "01/11/2020"},
        {"Dec 1 2020", "01/12/2020"},
        {"JUN 3 2019", "03/06/2019"},
        {"Mar 1 99", "01/03/1999"},
        {"Mar 1 24", "01/03/2024"},
        {"Dec 31 2030", "31/12/2030"}, // a written year stays as written
        {"Apr  5 12:30", "05/04/2025 12:30:00"},
        {"Apr 15 08:05", "15/04/2025 08:05:00"},
        {"Jun 17 10:00", "17/06/2025 10:00:00"}, // within two days ahead: this year
        {"Jun 18 10:00", "18/06/2024 10:00:00"}, // further ahead: last year
        {"Aug 5 09:07", "05/08/2024 09:07:00"},
        {"Feb 29 10:00", "29/02/2024 10:00:00"}, // 2025 has no 29 February
        {"Jan 1 9:30", "01/01/2025"},            // an unreadable time is midnight
        {"Xyz 1 2020", "01/01/1980"},
        {"Jan", "01/01/1980"},
        {"Jan 32 2020", "01/01/1980"},
        {"Jan 1 year", "01/01/1980"},
        {"Jan 1 25:00", "01/01/1980"},
        {"", "01/01/1980"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MonthNameDateToText(c.text), c.result) << c.text;
}

TEST(FtpConvertDates, MonthNameDateAroundNewYear) {
    ClockAt clock(at(2026, 1, 1, 0, 30));
    EXPECT_EQ(MonthNameDateToText("Dec 31 23:59"), "31/12/2025 23:59:00");
    EXPECT_EQ(MonthNameDateToText("Jan  1 00:10"), "01/01/2026 00:10:00");
}

TEST(FtpConvertDates, NumericDates) {
    ClockAt clock(at(2025, 6, 15));
    struct Case {
        const char* date;
        const char* time;
        const char* result;
    };
    const Case cases[] = {
        {"01-15-2024", "10:30", "15/01/2024 10:30:00"}, {"01-15-24", "07:45PM", "15/01/2024 19:45:00"},
        {"01-15-24", "12:45PM", "15/01/2024 12:45:00"}, {"12-01-99", "12:05AM", "01/12/1999 00:05:00"},
        {"12-01-99", "11:05am", "01/12/1999 11:05:00"}, {"06-30-2025", "", "30/06/2025"},
        {"xx-yy-zzzz", "ab:cd", "01/01/1980"},          {"13-01-2024", "00:00", "01/01/1980"},
        {"02-30-2024", "10:00", "01/01/1980"},          {"01-01-2024", "24:00", "01/01/1980"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumericDateToText(c.date, c.time), c.result) << c.date << " " << c.time;
}

TEST(FtpConvertNumbers, HexPermissionsPadding) {
    EXPECT_EQ(HexTextToBytes("41424"), "AB");
    EXPECT_EQ(HexTextToBytes("e0ff"), "\xE0\xFF");
    EXPECT_THROW(HexTextToBytes("zz"), ConversionError);

    struct Case {
        const char* text;
        int mode;
    };
    const Case cases[] = {
        {"rwxr-xr-x", 755}, {"RW-R--R--", 644}, {"---------", 0}, {"rwx", 700}, {"", 0}, {"rwsr-xr-t", 654},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PermissionsToMode(PermissionTextToBits(c.text)), c.mode) << c.text;
    EXPECT_EQ(PermissionTextToBits("rwxrwxrwx"), 0x1FF);

    EXPECT_EQ(ZeroPadNumber(5, 3), "005");
    EXPECT_EQ(ZeroPadNumber(1234, 2), "1234");
    EXPECT_EQ(ZeroPadNumber(-5, 4), "-005");
    EXPECT_EQ(ZeroPadNumber(0, 0), "0");
}
