// Housekeeping: the date normaliser, and each clean-up's limits, modes, day
// marker and events on a data folder with dated files.

#include "desktop/settings/tests/AppFixture.h"

#include "desktop/settings/Housekeeping.h"

#include <utime.h>

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWho = " 14/12/2026 10:00:00 ABC0001/01234 - ";

TEST(NormalizeDateText, SwapsOnlyAMiddleFieldAboveTwelve) {
    const std::pair<const char*, const char*> cases[] = {
        {"20261412", "20261214"}, {"20261312", "20261213"}, {"20261214", "20261214"}, {"20260512", "20260512"},
        {"14/12/2026", "14/12/2026"}, {"12/14/2026", "14/12/2026"}, {"05/13/2026", "13/05/2026"},
        {"2026121", "2026121"},   {"", ""},                 {"2026XX12", "2026XX12"},
    };
    for (const auto& [in, out] : cases) {
        std::string text = in;
        Normalize_Date_Text(text);
        EXPECT_EQ(text, out) << in;
    }
    EXPECT_EQ(Day_Number("14/12/2026"), 46370);
    EXPECT_EQ(Day_Number("31/02/2026"), std::nullopt);
    EXPECT_EQ(Day_Number("1x/02/2026"), std::nullopt);
}

class HousekeepingTest : public AppFixture {
protected:
    void touch(const std::string& name, const QDateTime& when) {
        write(name, "x");
        const time_t t = when.toSecsSinceEpoch();
        const struct utimbuf times{t, t};
        ::utime(dataFile(name).c_str(), &times);
    }
    std::string events() { return read("FTPEVENT.LOG"); }
};

TEST_F(HousekeepingTest, HistoryCopiesOlderThanThreeDaysOrInTheFutureGo) {
    const std::string h = "FTP/HISTORY/";
    const char* names[] = {"VARNOFTP.HISTORY.D20261211.101500.TXT",  // 3 days: stays
                           "VARNOFTP.HISTORY.D20261210.101500.TXT",  // 4 days: goes
                           "varnoftp.history.d20261215.000000.txt",  // tomorrow, other case: goes
                           "VARNOFTP.HISTORY.D20261014.101500.TXT",  // two months old: goes
                           "VARNOFTP.HISTORY.D2026XX01.101500.TXT",  // no date: stays
                           "VARNOFTP.HISTORY.TXT",                   // no ".D": stays
                           "OTHER.D20200101.TXT"};                   // not a copy: stays
    for (const char* n : names)
        write(h + n, "x");

    Delete_Old_History_Files(*desktop); // HISTORY off: nothing
    EXPECT_TRUE(exists(h + names[1]));

    desktop->state.settings.HISTORY = "1";
    Delete_Old_History_Files(*desktop);
    const bool stays[] = {true, false, false, false, true, true, true};
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(exists(h + names[i]), stays[i]) << names[i];
    EXPECT_EQ(events(), "") << "history copies go without events";

    // Once a day: a copy that aged past the limit stays until tomorrow.
    write(h + "VARNOFTP.HISTORY.D20261201.101500.TXT", "x");
    Delete_Old_History_Files(*desktop);
    EXPECT_TRUE(exists(h + "VARNOFTP.HISTORY.D20261201.101500.TXT"));
    clock.advance(24LL * 3600 * 1000);
    Delete_Old_History_Files(*desktop);
    EXPECT_FALSE(exists(h + "VARNOFTP.HISTORY.D20261201.101500.TXT"));
}

TEST_F(HousekeepingTest, OldSentFilesOlderThanSixtyDaysGoInServiceMode) {
    DesktopState& s = desktop->state;
    s.Tovarno = data() + "TOVARNO/";
    const std::string t = "TOVARNO/";
    const char* names[] = {"PAY.DAT.20261015.093000.OLD",  // 60 days: stays
                           "Pay2.dat.20261014.093000.old", // 61 days: goes, deleted as found
                           "PAY3.DAT.20261215.093000.OLD", // future: stays
                           "PAY4.DAT.20261314.093000.OLD", // no date even when swapped: stays
                           "P.DAT.2026101.093000.OLD",     // not a dated name: stays
                           "A.20200101.1.OLD",             // 16 characters: stays
                           "PAY5.DAT.20261014.093000.TXT"}; // not .OLD: stays
    for (const char* n : names)
        write(t + n, "x");
    fs::create_directories(dir.file("data/TOVARNO/DIR.DAT.20200101.093000.OLD"));

    Delete_Old_Files(*desktop); // not in service mode
    EXPECT_TRUE(exists(t + names[1]));
    EXPECT_EQ(events(), "");

    s.Service_Mode = -1;
    Delete_Old_Files(*desktop);
    const bool stays[] = {true, false, true, true, true, true, true};
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(exists(t + names[i]), stays[i]) << names[i];
    EXPECT_TRUE(fs::is_directory(dir.file("data/TOVARNO/DIR.DAT.20200101.093000.OLD")));
    EXPECT_EQ(events(), "I I040" + std::string(kWho) + "Deleting old files in folder " + s.Tovarno + "\r\n" +
                            "I I045" + kWho + "File " + s.Tovarno + "Pay2.dat.20261014.093000.old from " + s.Tovarno +
                            " has been deleted - TT2=46370  TT1=46309  - DateOfToday=14/12/2026 FileDate=14/10/2026\r\n" +
                            "I I050" + kWho + "1 old files were deleted from " + s.Tovarno + "\r\n");

    // The same day again: nothing, not even for a file that is due.
    write(t + "PAY6.DAT.20200101.093000.OLD", "x");
    Delete_Old_Files(*desktop);
    EXPECT_TRUE(exists(t + "PAY6.DAT.20200101.093000.OLD"));

    // A missing sending folder: nothing to do, no event.
    fs::remove(dataFile("FTPEVENT.LOG"));
    s.Tovarno = data() + "MISSING/";
    clock.advance(24LL * 3600 * 1000);
    Delete_Old_Files(*desktop);
    EXPECT_EQ(events(), "");
}

TEST_F(HousekeepingTest, AnUnexpectedErrorOfACleanUpCarriesTheDay) {
    // The event log cannot take the clean-up's first event: the error
    // reporter's text carries " - Date=" and today's date.
    DesktopState& s = desktop->state;
    s.Service_Mode = -1;
    s.Error_Trap_On = -1;
    s.Tovarno = data() + "TOVARNO/";
    write("TOVARNO/PAY.DAT.20200101.093000.OLD", "x");
    fs::create_directory(dataFile("FTPEVENT.LOG"));
    ::testing::internal::CaptureStderr();
    desktop->guarded([this] { Delete_Old_Files(*desktop); });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("VarnoFTR Failed --- Error"), std::string::npos) << said;
    EXPECT_NE(said.find(" - Date=14/12/2026, at subroutine"), std::string::npos) << said;
}

TEST_F(HousekeepingTest, WorkingFilesOlderThanSixDaysGoAtFourInAutomaticSending) {
    DesktopState& s = desktop->state;
    const QDateTime now = clock.now();
    const std::pair<const char*, int> files[] = {
        {"FTP/ANSWERO.DAT", 6},      // 6 days: stays
        {"FTP/PUTFILES.DAT", 7},     // 7 days: goes
        {"FTP/ABC.DAT", 30},         // 9 characters: stays
        {"FTP/ABC12345.PCF", 30},    // the source of an unsent row: stays
        {"FTP/ABC99999.PCF", 30},    // the source of a sent row: goes
        {"FTP/FTPLOGS.DAT.KEPT", 30}, // answers kept aside: stay
        {"FTP/LATER.DAT.X", -2},     // future: stays
    };
    for (const auto& [name, age] : files)
        touch(name, now.addDays(-age));
    fs::create_directories(dir.file("data/FTP/HISTORY"));
    s.VsOut.setCols(15);
    s.VsOut.addRow({"", data() + "ftp/abc12345.pcf"}, "03");
    s.VsOut.addRow({"", data() + "FTP/ABC99999.PCF"}, "51");

    Delete_Temporary_Files(*desktop); // manual sending
    s.SHITAT_SHIGUR = 2;
    Delete_Temporary_Files(*desktop); // 10:00
    EXPECT_TRUE(exists("FTP/PUTFILES.DAT"));

    clock.set(QDateTime(QDate(2026, 12, 14), QTime(4, 30, 0)));
    Delete_Temporary_Files(*desktop);
    const bool stays[] = {true, false, true, true, false, true, true};
    for (size_t i = 0; i < std::size(files); ++i)
        EXPECT_EQ(exists(files[i].first), stays[i]) << files[i].first;
    EXPECT_TRUE(fs::is_directory(dir.file("data/FTP/HISTORY")));
    const std::string place = data() + "FTP";
    const std::string who = " 14/12/2026 04:30:00 ABC0001/01234 - ";
    EXPECT_EQ(events(), "I I940" + who + "Deleting Temporary files in folder " + place + "\r\n" +
                            "I I945" + who + "File " + place + "/ABC99999.PCF from " + place +
                            " has been deleted - TT2=46370  TT1=46340  - DateOfToday=14/12/2026 FileDate=14/11/2026\r\n" +
                            "I I945" + who + "File " + place + "/PUTFILES.DAT from " + place +
                            " has been deleted - TT2=46370  TT1=46363  - DateOfToday=14/12/2026 FileDate=07/12/2026\r\n" +
                            "I I950" + who + "2 Temporary files were deleted from " + place + "\r\n");

    // Once a day.
    touch("FTP/ANOTHER.DAT", now.addDays(-10));
    Delete_Temporary_Files(*desktop);
    EXPECT_TRUE(exists("FTP/ANOTHER.DAT"));
}

}  // namespace
}  // namespace varno::desktop::testing
