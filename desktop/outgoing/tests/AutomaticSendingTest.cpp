// The automatic sending schedule under a fixed clock: the count toward the
// next sending, fixed hours, READY.NOW and the trigger file, the folder and
// engine tests of a due run, and what it leaves in FTPINFO.TXT and the events.

#include "desktop/outgoing/tests/AutomaticFixture.h"
#include "desktop/outgoing/tests/HeldEngine.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

TEST(TimeToDecimal, TimesOfDayAndOddTexts) {
    const struct {
        const char* text;
        double hours;
    } cases[] = {{"07:30", 7.5}, {"7:30", 7.5},  {" 19:45 ", 19.75}, {"12", 12},        {"7.5", 7.5}, {"", 0},
                 {"1:2:3", 0},   {"ab:30", 0},   {"-07:30", -7.5},   {"07:30-", -7.5},  {"-", 0},     {"00:00", 0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Time_To_Decimal(c.text), c.hours) << c.text;
    EXPECT_EQ(minutesText(12), "12");
    EXPECT_EQ(minutesText(4.5), "4.5");
    EXPECT_EQ(minutesText(0.5), "0.5");
    EXPECT_EQ(minutesText(-3), "-3");
}

class Schedule : public AutomaticFixture {
protected:
    void setHours(std::initializer_list<const char*> hours) {
        DesktopState& s = desktop->state;
        s.Fixed_Hour_Count = 0;
        for (const char* h : hours) s.Fixed_Hours[++s.Fixed_Hour_Count] = h;
        s.Chk_Shigur_Interval = 1;
    }
    void at(int h, int m, int sec = 0, QDate date = QDate(2026, 12, 14)) { clock.set(QDateTime(date, QTime(h, m, sec))); }
    std::string label() { return window.controlText("LBL_Shigur"); }
    std::string trigger() { return dir.read("to/READY.DAT"); }
    // An engine of the data folder that holds its run lock with its flag.
    void holdEngine() { engine.hold(dir.file("data")); }
    void releaseEngine() { engine.release(); }
    HeldEngine engine;
};

TEST_F(Schedule, TheIntervalCountsHalfMinutesAndTheTwentiethTickRuns) {
    for (int i = 1; i < 20; ++i) {
        tick();
        EXPECT_EQ(label(), minutesText(10 - i * 0.5)) << i;
    }
    EXPECT_EQ(read("FTPINFO.TXT"), "14/12/2026 10:00:00 ---- " + cp("השיגור הבא בעוד 0.5 דקות") + "\r\n");
    EXPECT_FALSE(hasEvent("S000"));
    tick();
    // Due: no trigger, so no scan; a server check instead.
    EXPECT_TRUE(hasEvent("S000", "Checking Input Folder - Searching for files to send.     - Timer_Check_Shigur subroutine"));
    EXPECT_TRUE(hasEvent("S100", "Searching for files to send"));
    EXPECT_TRUE(hasEvent("S020", "File READY.DAT not found        - No files to send to Varno"));
    EXPECT_EQ(read("FTPINFO.TXT"), "14/12/2026 10:00:00 ---- " + cp("תיקיית השיגור נבדקת כעת") + "\r\n");
    EXPECT_EQ(serverChecks, 1);
    EXPECT_EQ(sas70Modes, (std::vector<std::string>{"NO", "NO"}));
    EXPECT_EQ(desktop->state.Shigur_Counter, 0);
    EXPECT_TRUE(desktop->Timer_Check_Shigur.isActive());
    EXPECT_EQ(label(), "10");
    const std::string log = read("FTPSEND.LOG");
    EXPECT_NE(log.find("14/12/2026 10:00:00 ---- Searching for files to send\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("---- READY.DAT not found\r\n"), std::string::npos);

    // The interval lowered below the counter: a negative label and a run.
    desktop->state.Shigur_Counter = 12.5;
    tick();
    EXPECT_EQ(countEvents("S000"), 2);
    EXPECT_EQ(serverChecks, 2);
}

TEST_F(Schedule, TicksWhileAServerCheckIsFollowedCountNothing) {
    desktop->Timer_GetLogs.start(3000);
    tick();
    desktop->Timer_GetLogs.stop();
    desktop->state.Reading_Logs_Flag = 1;
    tick();
    EXPECT_EQ(desktop->state.Shigur_Counter, 0);
}

TEST_F(Schedule, FixedHoursShowTheNextAndRunWhenOneHasCome) {
    const struct {
        std::initializer_list<const char*> hours;
        int h, m;
        std::initializer_list<const char*> servedToday;
        const char* label;  // nullptr: a run starts
    } cases[] = {
        {{"07:00", "19:30"}, 10, 0, {"07:00"}, "19:30"},
        {{"00:00", "07:00"}, 23, 45, {"00:00", "07:00"}, "00:00"},
        {{"00:00", "07:00"}, 6, 59, {"00:00"}, "07:00"},
        {{"7:30"}, 7, 30, {}, "7:30"},          // never met (not "hh:mm"), still shown
        {{"07:00", "19:30"}, 8, 0, {}, nullptr},  // an hour passed before the start is due
        {{"99999999"}, 8, 0, {}, "???"},
    };
    for (const auto& c : cases) {
        DesktopState& s = desktop->state;
        setHours(c.hours);
        s.Fixed_Hours_Due.clear();
        s.Fixed_Hours_Served.clear();
        for (const char* h : c.servedToday) s.Fixed_Hours_Served.insert({"2026-12-14", h});
        at(c.h, c.m);
        const int runs = countEvents("S000");
        tick();
        if (c.label) {
            EXPECT_EQ(label(), c.label) << c.h << ":" << c.m;
            EXPECT_EQ(countEvents("S000"), runs);
        } else {
            EXPECT_EQ(countEvents("S000"), runs + 1) << c.h << ":" << c.m;
        }
    }
    // The box of an hour that cannot be told.
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().title, cp("העברת קבצים לורנו טק"));
}

TEST_F(Schedule, AFixedHourWaitsAMinuteWritesTheTriggerAndServesOncePerDay) {
    setHours({"07:00", "19:30"});
    // Yesterday's hours were served yesterday; today's 07:00 has not come.
    desktop->state.Fixed_Hours_Served.insert({"2026-12-13", "07:00"});
    desktop->state.Fixed_Hours_Served.insert({"2026-12-13", "19:30"});
    at(6, 59, 40);
    tick();
    EXPECT_EQ(label(), "07:00");
    EXPECT_FALSE(has("to/READY.DAT"));

    at(7, 0, 10);
    tick();
    EXPECT_EQ(trigger(), "READY.DAT Created for shigur be-shaot kvuot\r\n");
    EXPECT_TRUE(hasEvent("S100"));
    EXPECT_TRUE(hasEvent("I300", "No files to send"));
    EXPECT_TRUE(has("to/READY.DAT"));  // nothing was found, so the trigger stays
    EXPECT_EQ(serverChecks, 1);

    at(7, 0, 40);
    tick();
    at(7, 1, 10);
    tick();
    EXPECT_EQ(countEvents("S100"), 1);
    EXPECT_EQ(label(), "19:30");
}

TEST_F(Schedule, ADueRunFindingTheEngineBusyStaysDue) {
    setHours({"07:00"});
    at(7, 0, 10);
    holdEngine();
    tick();
    EXPECT_TRUE(hasEvent("S000"));
    EXPECT_FALSE(hasEvent("S100"));
    EXPECT_TRUE(desktop->Timer_Check_Shigur.isActive());
    EXPECT_EQ(trigger(), "READY.DAT Created for shigur be-shaot kvuot\r\n");
    at(7, 0, 40);
    tick();
    EXPECT_FALSE(hasEvent("S100"));  // still running
    releaseEngine();
    at(7, 1, 10);
    tick();
    EXPECT_EQ(countEvents("S100"), 1);
    at(7, 1, 40);
    tick();
    EXPECT_EQ(countEvents("S100"), 1);

    // Interval mode: a due interval found busy is due again at the next tick.
    setHours({});
    desktop->state.Chk_Shigur_Interval = 10;
    desktop->state.Shigur_Counter = 9.5;
    holdEngine();
    tick();
    EXPECT_EQ(desktop->state.Shigur_Counter, 10);
    releaseEngine();
    tick();
    EXPECT_EQ(countEvents("S100"), 2);
}

TEST_F(Schedule, ReadyNowMakesTheSendingDueAtOnceAndIsNotLostToABusyEngine) {
    desktop->state.Shigur_Counter = 2;  // 8 minutes to go
    put("to/READY.NOW", "Files are ready for transmission now\r\n");
    holdEngine();
    tick();
    EXPECT_FALSE(has("to/READY.NOW"));
    EXPECT_TRUE(hasEvent("I296", "READY.NOW deleted - READY.NOW asks for a sending now"));
    EXPECT_FALSE(hasEvent("S100"));
    releaseEngine();

    // Fixed-hour mode now, no hour due: READY.NOW still carries the run.
    setHours({"19:30"});
    desktop->state.Fixed_Hours_Served.insert({"2026-12-14", "19:30"});
    tick();
    EXPECT_TRUE(hasEvent("S100"));
    EXPECT_TRUE(hasEvent("S020"));  // READY.NOW without a trigger: no scan
    EXPECT_EQ(serverChecks, 1);
    tick();
    EXPECT_EQ(countEvents("S100"), 1);
}

TEST_F(Schedule, AReadyNowThatCannotBeDeletedDoesNotMakeTheSendingDue) {
    fs::create_directories(dir.file("to/READY.NOW"));
    tick();
    tick();
    EXPECT_FALSE(hasEvent("S000"));
    EXPECT_EQ(desktop->state.Shigur_Counter, 1);
}

TEST_F(Schedule, AnUnreachableFolderPutsTheNextTryBack) {
    const struct {
        long interval;
        double counter;
    } cases[] = {{60, 45}, {10, 8}, {1, 0}};
    desktop->state.Tovarno2 = dir.file("gone").string() + "/";
    for (const auto& c : cases) {
        desktop->state.Chk_Shigur_Interval = c.interval;
        desktop->state.Shigur_Counter = c.interval - 0.5;
        tick();
        EXPECT_EQ(desktop->state.Shigur_Counter, c.counter) << c.interval;
        EXPECT_EQ(label(), std::to_string(c.interval));
    }
    EXPECT_FALSE(hasEvent("S100"));
}

TEST_F(Schedule, ATriggerOfThreeBytesIsAbsentAndOfFourPresent) {
    put("to/READY.DAT", "x\r\n");
    desktop->state.Shigur_Counter = 9.5;
    tick();
    EXPECT_FALSE(has("to/READY.DAT"));
    EXPECT_TRUE(hasEvent("I296", "READY.DAT deleted - trigger file shorter than 4 bytes"));
    EXPECT_TRUE(hasEvent("S020"));

    put("to/ready.dat", "xy\r\n");  // written by another program, in its own case
    put("to/PAY.TXT", "payroll data");
    desktop->state.Shigur_Counter = 9.5;
    tick();
    EXPECT_EQ(countEvents("S020"), 1);
    EXPECT_TRUE(hasEvent("I300", "1 files"));
    EXPECT_FALSE(has("to/ready.dat"));  // listed, so the trigger went
    EXPECT_EQ(sendAlls, std::vector<int>{1});
    EXPECT_EQ(desktop->state.Automatic_Run, 0);
    // No send was started: the schedule runs again and the row is not added twice.
    EXPECT_TRUE(desktop->Timer_Check_Shigur.isActive());
    EXPECT_EQ(desktop->state.Shigur_Counter, 10);
}

TEST_F(Schedule, CheckFileLengthWritesItsOwnTrigger) {
    desktop->state.Check_File_Length_Flag = -1;
    put("to/PAY.TXT", "payroll data");
    desktop->state.Shigur_Counter = 9.5;
    tick();
    EXPECT_TRUE(hasEvent("7690", "PAY.TXT - Final File size is 12"));
    EXPECT_EQ(addedNames, std::vector<std::string>{"ABC00001"});
    EXPECT_FALSE(has("to/READY.DAT"));
}

}  // namespace
}  // namespace varno::desktop::testing
