// The daily status report: once a day in the hour 06, the rows of the last
// days that lack a final answer, from the fixed clock.

#include "desktop/main/GridLayouts.h"
#include "desktop/main/tests/TestApp.h"
#include "desktop/outgoing/DailyStatusReport.h"
#include "platform/TextFile.h"

namespace varno::desktop::testing {
namespace {

// Runs the report on a desktop whose event log is switched on, with an empty outgoing grid and the
// clock stopped at 06:00:00 on 14 December 2026. A test fills the grid with row(), calls the check
// and reads the log back with reported().
class DailyStatus : public DesktopFixture {
protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        DesktopState& s = desktop->state;
        s.Varnodir = data();
        s.User = "ABC0001";
        s.Plant5 = "01234";
        s.settings.EVENTLOG = "1";
        layoutVsOut(s.VsOut, false);
        // The first second of the hour in which the report may run. The ages in the tests count
        // back from this date.
        clock.set(QDateTime(QDate(2026, 12, 14), QTime(6, 0, 0)));
    }
    // Adds one outgoing row sent at 10:15. The status text is the same in all rows, so what tells
    // them apart for the report is the code, the send date and the colour of the status cell.
    void row(const char* path, const char* name, const char* sent, const char* code, int statusColour = kDefaultColor) {
        Grid& g = desktop->state.VsOut;
        const int r = g.addRow({"", path, name, "", "", "status", "", sent, "10:15"}, code);
        g.setForeColor(r, OutCol::Status, statusColour);
    }
    // Gives the log lines without their time stamp: the first seven characters ("I L001 ") and
    // what follows the first " - ". Messages hold " - " themselves, so it has to be the first one
    // that is cut at, and a line without one would come out garbled.
    std::vector<std::string> reported() {
        std::vector<std::string> lines;
        for (const std::string& line : platform::splitLines(read("FTPEVENT.LOG")))
            lines.push_back(line.substr(0, 7) + line.substr(line.find(" - ") + 3));
        return lines;
    }
};

// The rows stand on both sides of the age limits. Three days back (F) is reported and four (B) is
// not; code 51 is reported after two days (C) but not after one (E), while codes 03 and 01 count
// at once or after a day. A status in colour 2 (D) silences a row that is otherwise like C.
TEST_F(DailyStatus, ReportsRowsWithoutAFinalAnswerOnceADay) {
    row("C:\\OUT\\A.DAT", "ABC00001", "14/12/2026", "03");          // failed today
    row("C:\\OUT\\B.DAT", "ABC00002", "10/12/2026", "03");          // 4 days: too old
    row("C:\\OUT\\C.DAT", "ABC00003", "12/12/26", "51");            // 2 days, no intake answer
    row("C:\\OUT\\D.DAT", "ABC00004", "12/12/2026", "51", 2);       // confirmed in dark green
    row("C:\\OUT\\E.DAT", "ABC00005", "13/12/2026", "51");          // 1 day: still early
    row("C:\\OUT\\F.DAT", "ABC00006", "11/12/2026", "52");
    row("C:\\OUT\\G.DAT", "ABC00007", "12/13/2026", "03");          // no date
    row("C:\\OUT\\H.DAT", "ABC00008", "", "01");
    row("C:\\OUT\\I.DAT", "ABC00009", "13/12/2026", "01");
    Check_Daily_Status_For_Service(*desktop);
    const std::vector<std::string> expected = {
        "I L001 Daily status of VarnoFTP:        ---------------------",
        "W L510 At 14/12/2026 10:15 a file named C:\\OUT\\A.DAT(ABC00001) was sent to VARNO. File transfer probably "
        "failed - please check the log of outgoing files - FTPOUT.DAT    - TT2=46370 TT1=46370  Dt_Now=14/12/2026 "
        "06:00:00  Dt_Sent=14/12/2026",
        "W L520 At 12/12/26 10:15 a file named C:\\OUT\\C.DAT(ABC00003) was sent to VARNO. The file is still waiting "
        "at the server and probably was not transferred to FTPOOL.    - TT2=46370 TT1=46368  Dt_Now=14/12/2026 "
        "06:00:00  Dt_Sent=12/12/2026",
        "W L520 At 11/12/2026 10:15 a file named C:\\OUT\\F.DAT(ABC00006) was sent to VARNO. The file was transferred "
        "to TORVEX (nohehut) but there was no response from TORVEX.    - TT2=46370 TT1=46367  Dt_Now=14/12/2026 "
        "06:00:00  Dt_Sent=11/12/2026",
        "W L510 At 13/12/2026 10:15 a file named C:\\OUT\\I.DAT(ABC00009) was sent to VARNO. Klita in TORVEX "
        "(nohehut) failed - please check the log of outgoing files - FTPOUT.DAT    - TT2=46370 TT1=46369  "
        "Dt_Now=14/12/2026 06:00:00  Dt_Sent=13/12/2026",
        "E L999 End of daily status of VarnoFTP  --------------------- Please check warning messages.",
    };
    EXPECT_EQ(reported(), expected);
    // The day of the last report, month first and filled with dots. It is what holds back a second
    // report on the same day.
    EXPECT_EQ(read("FTPSTAT.DAT"), "12-14-2026..........\r\n");

    // 06:30 the same day: done already.
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(6, 30, 0)));
    // Still inside the hour, so it is the stored date that stops this run. The log grows by
    // appending, and a second report would add at least its opening and closing lines to the
    // count.
    Check_Daily_Status_For_Service(*desktop);
    EXPECT_EQ(reported().size(), expected.size());
}

// The row would be reported at 06:00, so silence comes from the hour or the setting. 05:59:59 and
// 07:00:00 are the nearest seconds outside the hour on either side.
TEST_F(DailyStatus, OutsideTheHourOrWithoutTheEventLogNothingHappens) {
    row("A.DAT", "ABC00001", "14/12/2026", "03");
    for (QTime t : {QTime(5, 59, 59), QTime(7, 0, 0)}) {
        clock.set(QDateTime(QDate(2026, 12, 14), t));
        Check_Daily_Status_For_Service(*desktop);
    }
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(6, 0, 0)));
    // With the event log off the day is not marked in FTPSTAT.DAT either, so switching the log on
    // within the hour still gives that day its report.
    desktop->state.settings.EVENTLOG = "0";
    Check_Daily_Status_For_Service(*desktop);
    EXPECT_FALSE(exists("FTPEVENT.LOG"));
    EXPECT_FALSE(exists("FTPSTAT.DAT"));
}

// A status file that can't be read as today's date counts as no report yet: the report runs and
// writes the file afresh. Code 91 is a final answer, so the closing line stays at I.
TEST_F(DailyStatus, ACleanDayAndADamagedStatusFile) {
    write("FTPSTAT.DAT", "\x01garbage");
    row("A.DAT", "ABC00001", "14/12/2026", "91");
    Check_Daily_Status_For_Service(*desktop);
    EXPECT_EQ(reported(), (std::vector<std::string>{"I L001 Daily status of VarnoFTP:        ---------------------",
                                                    "I L999 End of daily status of VarnoFTP  ---No errors found---"}));
    EXPECT_EQ(read("FTPSTAT.DAT"), "12-14-2026..........\r\n");
}

// Day comes first, and just slashes are taken as separators. A two-digit year goes to the century
// that lies nearer to today: 80 is 46 years back as 1980 but 54 ahead as 2080. A day that the
// month lacks gives no date and does not roll over into March.
TEST(SendDates, FormsOfTheOutgoingList) {
    const QDate today(2026, 12, 14);
    EXPECT_EQ(sendDateOf("12/12/2026", today), QDate(2026, 12, 12));
    EXPECT_EQ(sendDateOf("12/12/26", today), QDate(2026, 12, 12));
    EXPECT_EQ(sendDateOf("01/01/80", today), QDate(1980, 1, 1));  // nearer than 2080
    EXPECT_EQ(sendDateOf("31/02/2026", today), std::nullopt);
    EXPECT_EQ(sendDateOf("12-12-2026", today), std::nullopt);
    EXPECT_EQ(sendDateOf("aa/bb/cccc", today), std::nullopt);
}

}  // namespace
}  // namespace varno::desktop::testing
