/*
 * Tests the date and time texts, the clock moved by hand, the replaceable process-wide clock, and
 * the system clock with its environment start and its zone file. The default locale, the
 * process-wide clock and the variables VARNO_CLOCK_START and TZ are shared by the whole process,
 * so a test that changes one restores or clears it before it ends. Checks against real time allow
 * a margin, while those on the manual clock are exact.
 */
#include "platform/Clock.h"
#include "platform/DateText.h"

#include <QLocale>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

using namespace varno::platform;

TEST(DateText, Formats) {
    EXPECT_EQ(formatDate(QDate(2026, 1, 5)), "05/01/2026");
    EXPECT_EQ(formatTime(QTime(7, 3, 9)), "07:03:09");
    EXPECT_EQ(formatTime(QTime(23, 59, 59)), "23:59:59");
    EXPECT_EQ(formatDateTime(QDateTime(QDate(1999, 12, 31), QTime(13, 0, 0))), "31/12/1999 13:00:00");
    // A null date or time gives empty text, not a placeholder or zeros.
    EXPECT_EQ(formatDate(QDate()), "");
    EXPECT_EQ(formatTime(QTime()), "");
}

// 4 March shows a swapped order: written month first, as in the United States, it would read
// 03/04/2026.
TEST(DateText, IgnoresLocale) {
    const QLocale old;
    QLocale::setDefault(QLocale(QLocale::Hebrew, QLocale::Israel));
    EXPECT_EQ(formatDateTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))), "04/03/2026 05:06:07");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(formatDate(QDate(2026, 3, 4)), "04/03/2026");
    QLocale::setDefault(old);
}

TEST(ManualClock, MovesOnlyWhenTold) {
    const QDateTime start(QDate(2026, 12, 13), QTime(10, 0, 0));
    ManualClock c(start);
    EXPECT_EQ(c.now(), start);
    // Ticks are compared with this first reading: 1500 slept and 500 advanced make t0 + 2000.
    const qint64 t0 = c.tickMs();
    c.sleepMs(1500);
    EXPECT_EQ(c.now(), start.addMSecs(1500));
    EXPECT_EQ(c.tickMs(), t0 + 1500);
    c.advance(500);
    EXPECT_EQ(c.tickMs(), t0 + 2000);
    c.set(QDateTime(QDate(2027, 1, 1), QTime(0, 0)));
    EXPECT_EQ(c.now(), QDateTime(QDate(2027, 1, 1), QTime(0, 0)));
    EXPECT_EQ(c.tickMs(), t0 + 2000); // the wall clock moved, the tick did not
    // A negative sleep moves nothing, so the tick can't run backwards.
    c.sleepMs(-5);
    EXPECT_EQ(c.tickMs(), t0 + 2000);
}

TEST(Clock, ProcessWideClockCanBeReplaced) {
    ManualClock manual;
    setClock(&manual);
    EXPECT_EQ(&varno::platform::clock(), &manual);
    varno::platform::clock().sleepMs(60000); // returns at once
    // A new ManualClock counts its ticks from 0, so the sleep alone accounts for the 60000.
    EXPECT_EQ(manual.tickMs(), 60000);
    // Null brings the system clock back. It must be set before the test ends, since the
    // process-wide pointer would otherwise outlive the local clock.
    setClock(nullptr);
    EXPECT_NE(dynamic_cast<SystemClock*>(&varno::platform::clock()), nullptr);
}

TEST(SystemClock, RealTime) {
    SystemClock c;
    const QDateTime before = QDateTime::currentDateTime();
    EXPECT_LE(std::llabs(c.now().msecsTo(before)), 2000);
    const qint64 t0 = c.tickMs();
    c.sleepMs(30);
    // Only a lower bound, because a busy machine may sleep longer than asked.
    EXPECT_GE(c.tickMs() - t0, 30);
}

TEST(SystemClock, StartsFromEnvironmentSetting) {
    setenv("VARNO_CLOCK_START", "2026-12-13T17:50:01", 1);
    SystemClock c;
    const QDateTime first = c.now();
    // Cleared after the first reading: the clock must run on from its set start without the
    // variable.
    unsetenv("VARNO_CLOCK_START");
    EXPECT_LE(std::llabs(first.msecsTo(QDateTime(QDate(2026, 12, 13), QTime(17, 50, 1)))), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const qint64 ran = first.msecsTo(c.now());
    // The clock moves on from the set start; the upper bound would catch a jump from there to the
    // real time.
    EXPECT_GE(ran, 50);
    EXPECT_LT(ran, 2000);
}

TEST(SystemClock, BadEnvironmentSettingGivesRealTime) {
    // Day first is not the ISO form used above, so the setting is ignored and real time holds.
    setenv("VARNO_CLOCK_START", "13/12/2026", 1);
    SystemClock c;
    const QDateTime now = c.now();
    unsetenv("VARNO_CLOCK_START");
    EXPECT_LE(std::llabs(now.msecsTo(QDateTime::currentDateTime())), 2000);
}

namespace {

// Seconds east of UTC that the C library gives for a moment in local time.
long localOffset(std::time_t moment) {
    // localtime_r need not look at TZ again, so this shows the zone the process last loaded. That
    // is why the test calls tzset after changing TZ itself.
    std::tm parts{};
    ::localtime_r(&moment, &parts);
    return parts.tm_gmtoff;
}

bool copyBytes(const char* from, const std::string& to) {
    std::FILE* in = std::fopen(from, "rb");
    if (!in)
        return false;
    // Written beside the target and renamed over it, so a reader finds the old file or the
    // complete new one, never a partial one. Rename also needs both names on one file system.
    const std::string temp = to + ".new";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    char buffer[4096];
    std::size_t n = 0;
    // Testing out here skips the loop when the target didn't open, so that in is still closed
    // before the return.
    while (out && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        std::fwrite(buffer, 1, n, out);
    std::fclose(in);
    if (!out)
        return false;
    std::fclose(out);
    return std::rename(temp.c_str(), to.c_str()) == 0;
}

} // namespace

// The zone file is read once; a zone file replaced under a running program
// is read again at the next look, and the clock follows it.
TEST(SystemClock, FollowsTheZoneFileWhenItChanges) {
    const char* jerusalem = "/usr/share/zoneinfo/Asia/Jerusalem";
    const char* tokyo = "/usr/share/zoneinfo/Asia/Tokyo";
    if (::access(jerusalem, R_OK) != 0 || ::access(tokyo, R_OK) != 0)
        GTEST_SKIP() << "no zone files here";
    const char* oldTz = std::getenv("TZ");
    // Copied because later setenv and unsetenv calls may invalidate the pointer from getenv. After
    // this oldTz serves only to tell whether TZ was set at all.
    const std::string keptTz = oldTz ? oldTz : "";
    ::unsetenv("TZ");

    char folder[] = "/tmp/varno-zone-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string zoneFile = std::string(folder) + "/localtime";
    ASSERT_TRUE(copyBytes(tokyo, zoneFile));
    keepLocalZone(zoneFile.c_str());
    // 1 July: summer time in Jerusalem (+3), none in Tokyo (+9).
    const std::time_t july = 1782864000;
    // The moment is 00:00 UTC on 1 July 2026; Tokyo gives 32400 seconds.
    EXPECT_EQ(localOffset(july), 9 * 3600);
    EXPECT_FALSE(zoneFileChanged(true));

    ASSERT_TRUE(copyBytes(jerusalem, zoneFile));
    // The call that reports the change also loads the new zone: the next line reads 10800 seconds
    // with no tzset between. Swapping the two would still read Tokyo's offset.
    EXPECT_TRUE(zoneFileChanged(true));
    EXPECT_EQ(localOffset(july), 3 * 3600);
    SystemClock c;
    // Compared with the offset for the present moment, not a fixed +3, because Jerusalem is at +2
    // in winter.
    EXPECT_EQ(c.now().offsetFromUtc() / 3600, localOffset(std::time(nullptr)) / 3600);
    // Read again only when it changes.
    EXPECT_FALSE(zoneFileChanged(true));

    // A TZ someone else sets holds from then on.
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // The file does change again here, but the TZ set above wins: no change is reported, TZ stays
    // as it was, and the offset is 0 rather than Tokyo's 9 hours.
    ASSERT_TRUE(copyBytes(tokyo, zoneFile));
    EXPECT_FALSE(zoneFileChanged(true));
    EXPECT_STREQ(std::getenv("TZ"), "UTC0");
    EXPECT_EQ(localOffset(july), 0);

    if (oldTz)
        ::setenv("TZ", keptTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    // The file goes first, since rmdir removes only an empty folder.
    std::remove(zoneFile.c_str());
    ::rmdir(folder);
}
