// The server check with a stand-in engine: the waiting files listed, the
// bureau's intake answers, update offers and the end of the check, an engine
// that dies, an empty answer, the time-out of automatic sending across midnight.

#include <sys/file.h>
#include <atomic>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "desktop/incoming/ServerCheck.h"
#include "desktop/incoming/tests/IncomingFixture.h"
#include "desktop/incoming/ArrivalNotice.h"
#include "desktop/main/tests/RecordingWindow.h"
#include "tests/fixtures/FileNames.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "tests/fixtures/TestTime.h"
#include "platform/TextFile.h"
#include "desktop/main/MainCommands.h"
#include "desktop/main/MainWindow.h"
#include "desktop/outgoing/OutgoingSetup.h"

#include <QPushButton>
#include <QTest>

using namespace varno::desktop;
using namespace varno::desktop::testing;

namespace {
using ServerCheck = IncomingFixture;
}  // namespace

TEST(WaitingFiles, LinesOfTheEnginesList) {
    Grid g;
    layoutVsVarno(g);
    EXPECT_TRUE(addWaitingFileRow(g, "A.PCF D:01-12-26 T:09-30-00 R:120 L:123 S:4500", false));
    EXPECT_EQ(g.text(1, VarnoCol::Line), "A.PCF D:01-12-26 T:09-30-00 R:120 L:123 S:4500");
    EXPECT_EQ(g.text(1, VarnoCol::Name), "A.PCF");
    EXPECT_EQ(g.text(1, VarnoCol::Date), "01/12/26");
    EXPECT_EQ(g.text(1, VarnoCol::Time), "09:30");
    EXPECT_EQ(g.text(1, VarnoCol::ServerSize), "4500");
    EXPECT_EQ(g.text(1, VarnoCol::Records), "120");
    EXPECT_EQ(g.text(1, VarnoCol::RecordLength), "123");
    EXPECT_EQ(g.text(1, VarnoCol::Size), "");
    EXPECT_EQ(g.text(1, VarnoCol::Status), varno::platform::utf8ToCp1255("ממתין להורדה מהשרת בורנו"));
    EXPECT_EQ(g.foreColor(1, VarnoCol::Status), 2);

    EXPECT_TRUE(addWaitingFileRow(g, "B.PCF T:0930 S:1", false));
    EXPECT_EQ(g.text(2, VarnoCol::Time), "09:30");
    EXPECT_TRUE(addWaitingFileRow(g, "!LOG=X S:1", false));           // "!LOG=" first: a waiting file
    EXPECT_FALSE(addWaitingFileRow(g, "C.PCF M:1 A:OK !LOG=C.PCF.FT_LOG.LOG", false));
    EXPECT_FALSE(addWaitingFileRow(g, "20131007 Version of GUI D:1", false));
    EXPECT_FALSE(addWaitingFileRow(g, " starts with a blank", false));
    EXPECT_FALSE(addWaitingFileRow(g, "XYZ1.PCF.PCK S:1 D:1 T:1 S:1", true));
    EXPECT_TRUE(addWaitingFileRow(g, "PTL01.PCF.PCK S:1 D:1 T:1 S:1", true));
    EXPECT_EQ(g.rows(), 5);
}

// The clerk's check lists each waiting file by the bureau's record (name,
// then keyword fields) and the bureau's check each of a client's files as
// name, " S:", size: a name with blanks, brackets or Hebrew letters is shown
// whole in both.
TEST(WaitingFiles, EveryNameOfTheTableIsShownWhole) {
    for (const bool clientCheck : {false, true}) {
        SCOPED_TRACE(clientCheck ? "the bureau's check" : "the clerk's check");
        Grid g;
        layoutVsVarno(g);
        int r = 0;
        for (const auto& c : varno::fixtures::sentFileNames()) {
            SCOPED_TRACE(c.why);
            const std::string wire = varno::platform::utf8ToCp1255(c.name) + ".PCK";
            const std::string line = clientCheck ? wire + " S:5 D:14-12-26 T:10-00-00 S:5"
                                                 : wire + " M:12345 D:14-12-26 T:10-20-30 R:3 L:80 S:5";
            ASSERT_TRUE(addWaitingFileRow(g, line, clientCheck));
            EXPECT_EQ(g.text(++r, VarnoCol::Name), wire);
            EXPECT_EQ(g.text(r, VarnoCol::Line), line);
            EXPECT_EQ(g.text(r, VarnoCol::ServerSize), "5");
            EXPECT_EQ(g.text(r, VarnoCol::Date), "14/12/26");
        }
    }
}

// Where a record's name ends: at the blank before its first keyword field.
TEST(WaitingFiles, ARecordsNameEndsBeforeItsFirstKeywordField) {
    const struct {
        const char* line;
        const char* name;
    } cases[] = {
        {"A.PCF D:01-12-26 T:09-30-00", "A.PCF"},
        {"PAY (2).TXT.PCK M:12345 D:14-12-26", "PAY (2).TXT.PCK"},
        {"name  with  two  blanks.TXT.PCK  S:5 D:1", "name  with  two  blanks.TXT.PCK"},
        {"  LEAD.PCF M:1", "LEAD.PCF"},
        {"NOFIELDS.PCF", "NOFIELDS.PCF"},
        {"TWO WORDS", "TWO"},                    // no keyword field: the first word, as before
        {"..\\X:Y.PCF M:1", "..\\X:Y.PCF"},     // a ":" in the first word: that word, refused later
        {"A.PCF B:100 !DONE", "A.PCF"},          // an answer line
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(waitingFileName(c.line), c.name) << c.line;
}

// A waiting file whose name cannot be a file of the incoming folder, or
// that the download cannot take, is not listed, and said once with the
// reason, not at every check.
TEST_F(ServerCheck, AWaitingNameTheListCannotTakeIsToldOnce) {
    for (int check = 0; check < 2; ++check) {
        fs::remove(data.file("STANDIN.DONE"));
        data.write("STANDIN.OUT/FTPLOGS.DAT", "..\\X.PCF M:12345 D:14-12-26 S:5\r\nA.PCF M:12345 D:14-12-26 S:5\r\n"
                                              "say \"hi\".TXT.PCK M:12345 D:14-12-26 S:5\r\nPAY!.TXT.PCK M:1 D:1 S:5\r\n");
        Get_Logs(*side);
        waitFor("STANDIN.DONE");
        Timer_GetLogs_Timer(*side);
        ASSERT_EQ(desktop->state.VsVarno.rows(), 2);
        EXPECT_EQ(desktop->state.VsVarno.text(1, VarnoCol::Name), "A.PCF");
        desktop->Timer_Check_Server.stop();
    }
    const std::string log = events();
    size_t told = 0;
    for (size_t at = log.find(" L045 "); at != std::string::npos; at = log.find(" L045 ", at + 1)) ++told;
    EXPECT_EQ(told, 3u) << log;
    EXPECT_NE(log.find("..\\X.PCF is no plain file name"), std::string::npos) << log;
    EXPECT_NE(log.find("say \"hi\".TXT.PCK holds a double quote or \"!\""), std::string::npos) << log;
    EXPECT_NE(log.find("PAY!.TXT.PCK holds a double quote"), std::string::npos) << log;
}

// A log the engine would not fetch is named in the check's list with the
// reason: the clerk is told once, not at every check, and it is no damage.
TEST_F(ServerCheck, AWaitingFileWhoseLogTheEngineRefusedIsToldOnceWithTheReason) {
    for (int check = 0; check < 2; ++check) {
        fs::remove(data.file("STANDIN.DONE"));
        data.write("STANDIN.OUT/FTPLOGS.DAT",
                   "PAY*.LOG !REFUSED name not usable\r\nA.PCF M:12345 D:14-12-26 S:5\r\n"
                   "\xf9\xeb\xf8 \xe9\xf0\xe5\xe0\xf8.LOG !REFUSED too large (314572800 bytes)\r\n");
        Get_Logs(*side);
        waitFor("STANDIN.DONE");
        Timer_GetLogs_Timer(*side);
        ASSERT_EQ(desktop->state.VsVarno.rows(), 2);
        EXPECT_EQ(desktop->state.VsVarno.text(1, VarnoCol::Name), "A.PCF");
        desktop->Timer_Check_Server.stop();
    }
    const std::string log = events();
    size_t told = 0;
    for (size_t at = log.find(" L045 "); at != std::string::npos; at = log.find(" L045 ", at + 1)) ++told;
    EXPECT_EQ(told, 2u) << log;
    EXPECT_NE(log.find("VARNOFTP did not take its log PAY*.LOG (name not usable)"), std::string::npos) << log;
    EXPECT_NE(log.find("(too large (314572800 bytes))"), std::string::npos) << log;
    EXPECT_EQ(log.find(" F010 "), std::string::npos) << log;
}

// A list of the check damaged by garbage: only its true waiting lines make
// rows, and the damage is said once, not at every check, however much of it.
TEST_F(ServerCheck, GarbageInTheChecksListMakesNoRowAndIsToldOnce) {
    std::string garbage;
    for (int i = 0; i < 5000; ++i) garbage += "NOISE" + std::to_string(i) + " \x01\xff Z\r\n";
    for (int check = 0; check < 2; ++check) {
        fs::remove(data.file("STANDIN.DONE"));
        data.write("STANDIN.OUT/FTPLOGS.DAT", garbage + "PAY (2).TXT.PCK M:12345 D:14-12-26 S:5\r\n" + garbage);
        Get_Logs(*side);
        waitFor("STANDIN.DONE");
        Timer_GetLogs_Timer(*side);
        ASSERT_EQ(desktop->state.VsVarno.rows(), 2);
        EXPECT_EQ(desktop->state.VsVarno.text(1, VarnoCol::Name), "PAY (2).TXT.PCK");
        desktop->Timer_Check_Server.stop();
    }
    const std::string log = events();
    size_t told = 0;
    for (size_t at = log.find(" F010 "); at != std::string::npos; at = log.find(" F010 ", at + 1)) ++told;
    EXPECT_EQ(told, 1u) << log;
    EXPECT_NE(log.find("FTPLOGS.DAT was damaged (10000 lines name no waiting file"), std::string::npos) << log;
}

// A version holding "!" is never offered: the engine's answer to an update
// run ends in its "!DONE" or "!FAILED", which such a version could fake.
TEST_F(ServerCheck, AVersionHoldingAnExclamationMarkIsNotOffered) {
    desktop->state.settings.TRACE = "1";
    for (const char* kind : {"GUI", "LAWS"}) {
        SCOPED_TRACE(kind);
        data.write("STANDIN.OUT/FTPLOGS.DAT", std::string("AB!DONE1 Version of ") + kind + " D:07-10-13\r\n");
        fs::remove(data.file("STANDIN.DONE"));
        Get_Logs(*side);
        waitFor("STANDIN.DONE");
        Timer_GetLogs_Timer(*side);
        const DesktopState& s = desktop->state;
        EXPECT_TRUE(s.Version_Gui.empty());
        EXPECT_TRUE(s.Version_Laws.empty());
        EXPECT_EQ(s.VsVarno.rows(), 1);
        EXPECT_NE(data.read("FTPSEND.LOG").find("version with \"!\" refused: AB!DONE1 Version of"), std::string::npos);
        desktop->Timer_Check_Server.stop();
    }
}

TEST_F(ServerCheck, TheFirstCheckListsTheWaitingFiles) {
    data.write("STANDIN.OUT/FTPLOGS.DAT",
               "ABC12345.PCF M:12345 D:14/12/2026 T:09:30 R:10 L:500 S:1234\r\n"
               "ABC66666.PCF M:12345 X:13/12/2026 A:OK !LOG=ABC66666.PCF.FT_LOG.LOG\r\n"
               "20131007 Version of GUI D:07-10-13\r\n");
    data.write("STANDIN.OUT/SAS70.DAT", "SAS70 EXISTS");
    data.write("varnoftp.HISTORY.TXT", "the engine's history");  // spelt as another program left it
    desktop->state.settings.HISTORY = "1";
    Get_Logs(*side);
    EXPECT_TRUE(desktop->Timer_GetLogs.isActive());
    EXPECT_FALSE(desktop->Timer_Check_Server.isActive());
    waitFor("STANDIN.DONE");
    Timer_GetLogs_Timer(*side);
    const DesktopState& s = desktop->state;
    ASSERT_EQ(s.VsVarno.rows(), 2);
    EXPECT_EQ(s.VsVarno.text(1, VarnoCol::Name), "ABC12345.PCF");
    EXPECT_EQ(s.Sas70_Exists_Flag, -1);
    EXPECT_EQ(s.Reading_Logs_Flag, 0);
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());  // polling again
    EXPECT_FALSE(desktop->Timer_GetLogs.isActive());
    // The run's history copy.
    ASSERT_FALSE(s.History_File_Name.empty());
    EXPECT_EQ(varno::fixtures::readFile(s.History_File_Name), "the engine's history");
}

TEST_F(ServerCheck, AnInternetUpdateStopsAutomaticChecksQuietlyAndTheButtonWithItsBox) {
    installOutgoing(*desktop);  // the internet-update test
    MainWindow main(*desktop);
    desktop->setWindow(&main);
    installMainCommands(*desktop);
    main.show();
    DesktopState& s = desktop->state;
    s.Chk_Server_Interval = 1;
    data.write("VARNOINT.FLG", "an internet update runs");
    const std::string refusal = h("אין אפשרות לבצע פעולה זו כעת");
    const auto boxes = [&] {
        int n = 0;
        for (const auto& shown : dialogs.shown()) n += shown.title == refusal;
        return n;
    };

    // The polling's checks, again and again, and the checks after a send or a download: no box.
    for (int i = 0; i < 21; ++i) side->Timer_Check_Server_Timer();
    Get_Logs(*side);
    EXPECT_EQ(boxes(), 0);
    EXPECT_FALSE(fs::exists(data.file("STANDIN.SEEN")));

    // The clerk's refresh is refused with its box, each time.
    QPushButton* refresh = main.button("CMD_GET_LOGS");
    ASSERT_NE(refresh, nullptr);
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_EQ(boxes(), 1);
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_EQ(boxes(), 2);
    EXPECT_FALSE(fs::exists(data.file("STANDIN.SEEN")));

    // The update over, the button checks the server.
    data.write("VARNOINT.FLG", "");
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_EQ(boxes(), 2);
    waitFor("STANDIN.DONE");
    desktop->Timer_GetLogs.stop();
    desktop->setWindow(nullptr);
}

TEST_F(ServerCheck, ClosingTheWindowDuringACheckWaitsForTheRunOrSaysItGoesOnAlone) {
    struct Case {
        const char* name;
        int holdMs;     // how long the engine runs
        int waitMs;     // the unload's bound
        bool alone;     // the run outlives it
    };
    const Case cases[] = {{"the run ends within the bound", 2000, 60000, false},
                          {"the bound passes first", 10000, 300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(data.file("STANDIN.DONE"));
        fs::remove(data.file("FTPEVENT.LOG"));
        data.write("STANDIN.CFG", "hold=" + std::to_string(c.holdMs) + "\n");
        auto desktop2 = std::make_unique<Desktop>();
        desktop2->setDialogs(&dialogs);
        desktop2->state = desktop->state;
        installEngineSide(*desktop2);
        desktop2->Unload_Engine_Wait_Ms = c.waitMs;
        {
            MainWindow main(*desktop2);
            desktop2->setWindow(&main);
            main.show();
            Get_Logs(*engineSide(*desktop2));
            ASSERT_TRUE(QTest::qWaitFor([&] { return engineRunLockHeld(data.path().string()); }, varno::fixtures::scaledMs(20000)));
            main.close();  // the clerk's close box
            EXPECT_TRUE(desktop2->unloaded());
            EXPECT_EQ(engineRunLockHeld(data.path().string()), c.alone);
            desktop2->setWindow(nullptr);
        }
        const std::string log = events();
        EXPECT_NE(log.find("I P011 "), std::string::npos) << log;
        EXPECT_EQ(log.find("W P012 ") != std::string::npos, c.alone) << log;
        EXPECT_LT(log.find("P011"), log.find("I998")) << log;
        waitFor("STANDIN.DONE");
        desktop2.reset();
    }
}

TEST_F(ServerCheck, AnEngineThatDiesIsNotWaitedForForever) {
    data.write("STANDIN.CFG", "die\n");
    Get_Logs(*side);
    waitFor("STANDIN.SEEN");  // and the stand-in gone, its lock with it
    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(20));
    while (processAlive(desktop->state.Engine_Task_Id) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Its process is gone: the flag it left is stale at once, however new.
    Timer_GetLogs_Timer(*side);
    EXPECT_FALSE(desktop->Timer_GetLogs.isActive());
    EXPECT_NE(events().find("W P005 "), std::string::npos) << events();
    EXPECT_NE(events().find("W I015 "), std::string::npos) << events();  // no list came
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());
}

TEST_F(ServerCheck, EmptyOrMissingListsAndTheStartFailing) {
    // The engine names its list only once it is whole: an empty one is a
    // check that found nothing (quiet), none at all is no answer (I015).
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "empty list" : "no list");
        fs::remove(data.file("STANDIN.DONE"));
        fs::remove(data.file("FTPEVENT.LOG"));
        if (listed) data.write("STANDIN.OUT/FTPLOGS.DAT", "");
        else fs::remove(data.file("STANDIN.OUT/FTPLOGS.DAT"));
        desktop->window().setControlVisible("PNL_LOGS", false);
        Get_Logs(*side);
        waitFor("STANDIN.DONE");
        Timer_GetLogs_Timer(*side);
        EXPECT_EQ(desktop->state.VsVarno.rows(), 1);
        EXPECT_EQ(events().find("I015") != std::string::npos, !listed) << events();
        EXPECT_TRUE(desktop->window().controlVisible("PNL_LOGS"));
        desktop->Timer_Msg_log.stop();
    }

    // No engine at all: one failure, one event, and no follow-up waits for it.
    fs::remove(data.file("VARNOFTP"));
    const size_t before = events().size();
    Get_Logs(*side);
    const std::string after = events().substr(before);
    EXPECT_NE(after.find("E P004 "), std::string::npos);
    EXPECT_FALSE(desktop->Timer_GetLogs.isActive());
    EXPECT_EQ(after.find("I015"), std::string::npos);
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());
}

TEST_F(ServerCheck, AutomaticSendingGivesUpAfterItsTimeOutWhateverTheWallClockDoes) {
    varno::platform::ManualClock clock(QDateTime(QDate(2026, 12, 14), QTime(23, 50, 0)));
    varno::platform::setClock(&clock);
    DesktopState& s = desktop->state;
    s.SHITAT_SHIGUR = 2;
    s.Chk_Shigur_Interval = 30;
    // An engine that holds its lock and never ends.
    const int fd = ::open(data.file("VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    data.write("VARNOFTP.FLG", "Server check\nrunning\r\n");
    s.GetLogs_Start = watchStart();
    clock.advance(20 * 1000);
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(22, 50, 20)));  // the wall clock set back an hour
    Timer_GetLogs_Timer(*side);
    EXPECT_TRUE(desktop->Timer_GetLogs.isActive());
    EXPECT_EQ(events().find("W I014 "), std::string::npos);
    clock.advance(1180 * 1000);
    clock.set(QDateTime(QDate(2026, 12, 15), QTime(0, 10, 0)));  // 1200 s later
    Timer_GetLogs_Timer(*side);
    EXPECT_TRUE(desktop->Timer_GetLogs.isActive());
    clock.advance(601 * 1000);  // 1801 s
    Timer_GetLogs_Timer(*side);
    ::close(fd);
    EXPECT_FALSE(desktop->Timer_GetLogs.isActive());
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    EXPECT_NE(events().find("W I014 "), std::string::npos);
    EXPECT_EQ(s.Progress_Percent, 99);
}

TEST(WaitingFiles, TimesAndDatesShowWhateverTheirForm) {
    const struct {
        const char* line;
        const char* date;
        const char* time;
    } cases[] = {
        {"A D:01-12-26 T:10:20 S:1", "01/12/26", "10:20"},
        {"A D:1/12/2026 T:10:20:00 S:1", "01/12/26", "10:20"},
        {"A D:2026-12-01 T:10-20-00 S:1", "01/12/26", "10:20"},
        {"A D:011226 T:102000 S:1", "01/12/26", "10:20"},
        {"A D:20261201 T:9:05 S:1", "01/12/26", "09:05"},
        {"A S:1", "", ""},
        {"A D:junk T:xyz S:1", "junk", "xyz"},
    };
    for (const auto& c : cases) {
        Grid g;
        layoutVsVarno(g);
        ASSERT_TRUE(addWaitingFileRow(g, c.line, false)) << c.line;
        EXPECT_EQ(g.text(1, VarnoCol::Date), c.date) << c.line;
        EXPECT_EQ(g.text(1, VarnoCol::Time), c.time) << c.line;
    }
}

TEST(IntakeAnswers, MarkersMoveTheOutgoingRowsThroughTheirStates) {
    const std::string received = h("נקלט במאגר בורנו"), accepted = h("התקבל במאגר בורנו"),
                      clkFailed = h("הקליטה במערכת טורבקס נכשלה"), clkTaken = h("נקלט במערכת טורבקס"),
                      clkPassed = h("הועבר למערכת טורבקס"), ftpool = h("ההעברה ל-FTPOOL נכשלה");
    const struct {
        const char* answer;
        std::string before;  // column 5 of the row of serial 123 before
        std::string rowData;
        bool changed;
        std::string after;
        const char* code;
        int color;
    } cases[] = {
        {"LOG=X.PCK.FT_LOG.000123.LOG", "", "51", true, received, "91", 2},
        {"LOG=X.PCK.FT_WAIT.000123.LOG", "", "51", true, accepted, "91", 2},
        {"LOG=X.FT_CLK_HOD.ERR.123.LOG", "", "51", true, clkFailed, "01", 4},
        {"LOG=X.ERR.123.LOG", "", "51", true, ftpool, "02", 4},
        {"LOG=X.FT_CLK.123.LOG", "", "51", true, clkPassed, "52", 1},
        {"LOG=X.FT_CLK_HOD.123.LOG", "", "51", true, clkTaken, "92", 2},
        // later states are kept
        {"LOG=X.FT_CLK.123.LOG", clkTaken, "92", false, clkTaken, "92", -1},
        {"LOG=X.FT_CLK_HOD.ERR.123.LOG", clkTaken, "92", false, clkTaken, "92", -1},
        {"LOG=X.ERR.123.LOG", received, "91", false, received, "91", -1},
        // a vault row keeps its code
        {"LOG=X.FT_LOG.123.LOG", "", "99", true, received, "99", 2},
        // dropped: no serial, no ".LOG", a package, a serial of no row, a huge serial
        {"LOG=X.FT_LOG.ABC.LOG", "", "51", false, "", "51", -1},
        {"LOG=X.FT_LOG.123", "", "51", false, "", "51", -1},
        {"LOG=X.FT_LOG.123.ZIP.PCK.LOG", "", "51", false, "", "51", -1},
        {"LOG=X.FT_LOG.999.LOG", "", "51", false, "", "51", -1},
        {"LOG=X.FT_LOG.99999999999999999999999123.LOG", "", "51", false, "", "51", -1},
        {"LOG=X.NOTHING.123.LOG", "", "51", false, "", "51", -1},
    };
    for (const auto& c : cases) {
        Grid out;
        out.setCols(16);
        out.addRow({}, "51");  // column 11 empty: never matched by a rest without digits
        const int r = out.addRow({}, c.rowData);
        out.setText(r, OutCol::Serial, "000123");
        out.setText(r, OutCol::Status, c.before);
        const std::string line = std::string("ABC M:1 D:14-12-26 T:10-20-30 A:OK !") + c.answer + std::string(30, ' ');
        const IntakeAnswer a = applyIntakeAnswer(out, line);
        EXPECT_EQ(a.changed, c.changed) << c.answer;
        EXPECT_EQ(out.text(r, OutCol::Status), c.after) << c.answer;
        EXPECT_EQ(out.rowData(r), c.code) << c.answer;
        EXPECT_EQ(out.foreColor(r, OutCol::Status), c.color) << c.answer;
        EXPECT_EQ(out.text(1, OutCol::Status), "") << c.answer;
        if (a.row == r) {
            EXPECT_EQ(out.text(r, OutCol::IntakeTime), "10-20") << c.answer;  // dates kept even when skipped
        }
    }
}

TEST(WaitingFiles, Sas70RowsOlderThanThirtyDaysEitherWay) {
    const QDate today(2026, 12, 15);
    EXPECT_TRUE(sas70RowIsOld("14/11/26", today));
    EXPECT_FALSE(sas70RowIsOld("15/11/26", today));
    EXPECT_TRUE(sas70RowIsOld("15/01/27", today));
    EXPECT_FALSE(sas70RowIsOld("", today));
    EXPECT_FALSE(sas70RowIsOld("99/99/26", today));
    EXPECT_FALSE(sas70RowIsOld("1/1/999999999999", today));
}

namespace {

void seedOutgoing(DesktopState& s) {
    s.VsOut.reset();
    s.VsOut.setCols(16);
    for (const char* serial : {"123", "77"}) {
        const int r = s.VsOut.addRow({}, "51");
        s.VsOut.setText(r, OutCol::Source, std::string("FILE") + serial);
        s.VsOut.setText(r, OutCol::Serial, serial);
    }
}

}  // namespace

TEST_F(ServerCheck, EachAnswerWritesEveryTraceStepItPasses) {
    DesktopState& s = desktop->state;
    seedOutgoing(s);
    s.settings.TRACE = "1";
    data.write("STANDIN.OUT/FTPLOGS.DAT",
               "ABC12345.PCF M:1 D:14-12-26 T:10-21-30 A:OK !LOG=ABC.PCF.FT_CLK.77.LOG\r\n"
               "ABC12345.PCF M:1 D:14-12-26 T:10-21-30 A:OK !LOG=ABC.PCF.NONE.77.LOG\r\n");
    Get_Logs(*side);
    waitFor("STANDIN.DONE");
    Timer_GetLogs_Timer(*side);
    // "dd/mm/yyyy hh:mm:ss ---- STEP - GETLOGS_Timer Read_Logs": the answers' steps 1200 to 1340.
    std::string steps;
    for (const std::string& line : varno::platform::splitLines(data.read("FTPSEND.LOG"))) {
        const size_t at = line.find(" ---- ");
        if (at == std::string::npos || line.find("- GETLOGS_Timer Read_Logs") == std::string::npos) continue;
        const std::string step = line.substr(at + 6, 4);
        if (step >= "1200" && step <= "1340") steps += step + " ";
    }
    EXPECT_EQ(steps,
              "1200 1210 1220 1230 1240 1250 1290 1310 1320 1330 1340 "  // ".FT_CLK.": passed to the attendance system
              "1200 1210 1220 1230 1240 1250 1270 1280 ");                // no marker: skipped
}

TEST_F(ServerCheck, AnswersReachTheOutgoingListAndUpdatesAreOffered) {
    DesktopState& s = desktop->state;
    seedOutgoing(s);
    s.Hafaza_Mode = "4";
    s.Distrib_Dir = data.path().string() + "/";
    fs::create_directories(data.file("distrib"));  // as the engine spells it
    data.write("distrib/LAW.20131009.VER", "installed already\r\n");
    data.write("Kalbrix.ini", "pcfile=x\r\n");
    data.write("STANDIN.OUT/FTPLOGS.DAT",
               "ABC12345.PCF D:14-12-26 T:09-30-00 R:10 L:500 S:1234\r\n"
               "ABC12345.PCF M:1 D:14-12-26 T:10-20-30 A:OK !LOG=ABC.PCF.FT_LOG.123.LOG\r\n"
               "ABC12345.PCF M:1 D:14-12-26 T:10-21-30 A:OK !LOG=ABC.PCF.FT_CLK.77.LOG\r\n"
               "../../etc/passwd S:1\r\n"
               "20131007 Version of GUI D:07-10-13 T:10-00 S:999\r\n"
               "20131008 Version of BRUN D:08-10-13 S:5\r\n"
               "20131009 Version of LAWS D:09-10-13 S:6\r\n");
    Get_Logs(*side);
    waitFor("STANDIN.DONE");
    Timer_GetLogs_Timer(*side);

    ASSERT_EQ(s.VsVarno.rows(), 4) << events();
    EXPECT_EQ(s.VsVarno.text(1, VarnoCol::Name), "ABC12345.PCF");
    EXPECT_EQ(s.VsVarno.text(2, VarnoCol::Name), h("חלונות קלונט   ") + "GUI.ZIP");
    EXPECT_EQ(s.VsVarno.text(2, VarnoCol::Status), h("עדכון תוכנה ממתין להורדה"));
    EXPECT_EQ(s.VsVarno.text(2, VarnoCol::ServerSize), "999");
    EXPECT_EQ(s.VsVarno.text(3, VarnoCol::Name), h("ברון 2000   ") + "BRN.ZIP");
    EXPECT_NE(events().find("I L040 "), std::string::npos);
    EXPECT_NE(events().find("- 1 files available at Ftp Server in Varno"), std::string::npos) << events();
    EXPECT_NE(events().find("- GUI  Update is avalaible for download from Varno"), std::string::npos);
    EXPECT_EQ(events().find("LAW1"), std::string::npos);  // its marker says it is installed

    // The answers are saved with the outgoing list.
    Grid saved;
    ASSERT_EQ(loadGrid(data.file("FTPOUT.DAT").string(), saved), ListFileStatus::Loaded);
    EXPECT_EQ(saved.text(1, OutCol::Status), h("נקלט במאגר בורנו"));
    EXPECT_EQ(saved.rowData(1), "91");
    EXPECT_EQ(saved.text(2, OutCol::Status), h("הועבר למערכת טורבקס"));
    EXPECT_EQ(saved.rowData(2), "52");

    // Download by the user and the window in the background: the waiting-files question.
    EXPECT_EQ(msgFrmShown, 1);
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());
}

// The engine writes a one-line VERSIONS.LOG's line four times: the line
// counts once, however it is spelt, and an offered version older than the
// installed one is not offered (told once, not at every check).
TEST_F(ServerCheck, OneVersionLineCountsOnceAndAnOlderVersionIsNotOffered) {
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    DesktopState& s = desktop->state;
    s.Hafaza_Mode = "4";
    s.Distrib_Dir = data.path().string() + "/";
    data.write("distrib/LAW.20130815.VER", "installed\r\n");
    const struct {
        const char* line;
        int rows;        // of VsVarno, its heading included
        bool lawEvent;   // PR20 told
    } cases[] = {
        {"20131007 GUI D:07-10-13 S:999", 2, false},            // no "Version of": a waiting line, once
        {"20131007 Version of GUI D:07-10-13 S:999", 2, false},  // the offer, once
        {"20120101 Version of LAWS D:01-01-12 S:6", 1, true},    // older than the installed laws
        {"20120101 Version of LAWS D:01-01-12 S:6", 1, false},   // told once only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string line = std::string(c.line) + "\r\n";
        data.write("STANDIN.OUT/FTPLOGS.DAT", line + line + line + line);
        fs::remove(data.file("STANDIN.DONE"));
        const std::size_t told = count(events(), " PR20 ");
        Get_Logs(*side);
        waitFor("STANDIN.DONE");
        Timer_GetLogs_Timer(*side);
        EXPECT_EQ(s.VsVarno.rows(), c.rows) << events();
        EXPECT_EQ(events().find(" 4 files available"), std::string::npos) << events();
        EXPECT_EQ(count(events(), " PR20 "), told + (c.lawEvent ? 1 : 0)) << events();
        desktop->Timer_Check_Server.stop();
    }
    EXPECT_NE(events().find("LAW version 20120101 is older than the installed version 20130815 - not offered"),
              std::string::npos)
        << events();
}

TEST_F(ServerCheck, ADistributionFolderThatCannotBeWrittenStillOffersTheLaws) {
    DesktopState& s = desktop->state;
    s.Hafaza_Mode = "4";
    s.Distrib_Dir = data.path().string() + "/";
    data.write("DISTRIB", "a file, no folder");
    data.write("STANDIN.OUT/FTPLOGS.DAT",
               "20131007 Version of GUI D:07-10-13\r\n"
               "20131009 Version of LAWS D:09-10-13\r\n");
    Get_Logs(*side);
    waitFor("STANDIN.DONE");
    Timer_GetLogs_Timer(*side);
    ASSERT_EQ(s.VsVarno.rows(), 2);
    EXPECT_EQ(s.VsVarno.text(1, VarnoCol::Name), h("עדכוני חקיקה ") + "LAW.ZIP");
    EXPECT_NE(events().find("E E200 "), std::string::npos) << events();
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().front().title, h("בדיקת אפשרות כתיבה בתיקיית ההפצה"));
}

TEST_F(ServerCheck, AutomaticDownloadFetchesEverythingAtOnce) {
    DesktopState& s = desktop->state;
    s.SHITAT_HORADA = 2;
    s.FromVarno = s.FromVarnoTst = s.Incoming_Dir_For_Engine = data.path().string() + "/IN/";
    fs::create_directories(data.file("IN"));
    data.write("STANDIN.OUT/FTPLOGS.DAT", "ABC12345.PCF D:14-12-26 S:1234\r\n");
    Get_Logs(*side);
    waitFor("STANDIN.DONE");
    fs::remove(data.file("STANDIN.DONE"));
    Timer_GetLogs_Timer(*side);
    EXPECT_NE(events().find("- Preparing to download 1 files"), std::string::npos) << events();
    EXPECT_EQ(s.Engine_Action, "GETFILES");
    EXPECT_TRUE(desktop->Timer_GetFiles.isActive());
    EXPECT_EQ(msgFrmShown, 0);
    EXPECT_EQ(data.read("FTP/GETFILES.DAT"), "ABC12345.PCF D:14-12-26 S:1234\r\nEND" + std::string(20, ' ') + "\r\n");
    waitFor("STANDIN.DONE");
}

TEST_F(ServerCheck, ALongListIsReadUpToItsBound) {
    DesktopState& s = desktop->state;
    data.write("VARNOFTR.INI", "TRACE=1\r\nloglines=3\r\n");
    data.write("STANDIN.OUT/FTPLOGS.DAT", "A1 S:1\r\nA2 S:1\r\nA3 S:1\r\nA4 S:1\r\nA5 S:1\r\n");
    Get_Logs(*side);
    waitFor("STANDIN.DONE");
    Timer_GetLogs_Timer(*side);
    EXPECT_EQ(s.VsVarno.rows(), 4);
    EXPECT_NE(events().find("- FTPLOGS.DAT holds more lines than are read - the rest was left"), std::string::npos);
}

TEST_F(ServerCheck, AStopEndsALongListBetweenTwoLines) {
    // A stop that comes while a long answer list is read (the program's
    // signal handler asks it from outside the loop): the loop ends at its
    // next line, every row read is whole, nothing more of the check runs
    // and neither list file is written.
    DesktopState& s = desktop->state;
    s.settings.TRACE = "1";  // one trace line a list line: the stop's cue below
    constexpr int kLines = 300000;
    data.write("VARNOFTR.INI", "LOGLINES=1000000\r\n");
    std::string logs;
    for (int i = 0; i < kLines; ++i) logs += "F" + std::to_string(i) + ".PCF D:14-12-26 T:09:30 S:" + std::to_string(i) + "\r\n";
    data.write("STANDIN.OUT/FTPLOGS.DAT", logs);
    data.write("FTPIN.DAT", "the incoming list as it was");
    data.write("FTPOUT.DAT", "the outgoing list as it was");
    Get_Logs(*side);
    waitFor("STANDIN.DONE");
    desktop->Timer_Check_Server.stop();

    const std::string trace = data.file("FTPSEND.LOG");
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        // A few hundred lines into the list, the stop.
        std::error_code ec;
        const auto start = fs::file_size(trace, ec);
        while (!done && fs::file_size(trace, ec) < start + 100 * 80)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        requestProgramStop();
    });
    Timer_GetLogs_Timer(*side);
    done = true;
    stopper.join();

    const int read = s.VsVarno.rows() - 1;
    EXPECT_GT(read, 0);
    EXPECT_LT(read, kLines);
    for (int r = 1; r <= read; ++r) {
        const std::string name = "F" + std::to_string(r - 1) + ".PCF";
        ASSERT_EQ(s.VsVarno.text(r, VarnoCol::Name), name);
        ASSERT_EQ(s.VsVarno.text(r, VarnoCol::ServerSize), std::to_string(r - 1));
    }
    EXPECT_EQ(s.Reading_Logs_Flag, 0);
    EXPECT_FALSE(desktop->Timer_Check_Server.isActive());  // the check is not taken up again
    EXPECT_FALSE(desktop->Timer_GetFiles.isActive());
    EXPECT_EQ(msgFrmShown, 0);
    EXPECT_EQ(dialogs.shown().size(), 0u);
    EXPECT_EQ(data.read("FTPIN.DAT"), "the incoming list as it was");
    EXPECT_EQ(data.read("FTPOUT.DAT"), "the outgoing list as it was");
    EXPECT_EQ(events().find("F003"), std::string::npos);
}

TEST_F(ServerCheck, PlantsTakeTheirTurnsZeroFilled) {
    DesktopState& s = desktop->state;
    s.Plant_List = "11111,222,";
    s.Plant_Count = 2;
    s.Plant_Index = 2;
    s.FromVarno = s.Plant_Base_Dir = "C:\\FROMVARNO\\";
    for (const char* expected : {"11111", "00222", "11111"}) {
        Get_Logs(*side);
        waitFor("STANDIN.DONE");
        fs::remove(data.file("STANDIN.DONE"));
        EXPECT_EQ(s.Plant5, expected);
        EXPECT_EQ(s.Mifal, expected);
        EXPECT_EQ(s.Incoming_Dir_For_Engine, std::string("C:\\FROMVARNO\\") + expected + "\\");
        EXPECT_NE(data.read("STANDIN.ARGS").find(std::string("\n") + expected + "\n"), std::string::npos);
        Timer_GetLogs_Timer(*side);
    }
}

TEST_F(ServerCheck, QuietModesLogTheWaitingFilesQuestion) {
    desktop->state.No_Gui_Mode = 1;
    data.write("STANDIN.OUT/FTPLOGS.DAT", "ABC12345.PCF S:1234\r\n");
    Get_Logs(*side);
    waitFor("STANDIN.DONE");
    Timer_GetLogs_Timer(*side);
    EXPECT_EQ(msgFrmShown, 0);
    EXPECT_EQ(desktop->state.Waiting_Files_Answer, 0);
    EXPECT_NE(data.read("FTPSEND.LOG").find("Message not shown: " + h("העברת קבצים מורנו")), std::string::npos);
}

// A check that ends while a person works in a window of the program: the
// waiting-files question waits until the person's command has ended, then
// comes once, and the polling goes on after it.
TEST_F(ServerCheck, TheWaitingFilesQuestionWaitsForThePersonsWindow) {
    data.write("STANDIN.OUT/FTPLOGS.DAT", "ABC12345.PCF S:1234\r\n");
    Get_Logs(*side);
    waitFor("STANDIN.DONE");
    auto& window = dynamic_cast<RecordingWindow&>(desktop->window());
    window.personInDialog = true;
    Timer_GetLogs_Timer(*side);
    EXPECT_EQ(desktop->state.VsVarno.dataRows(), 1);
    QTest::qWait(varno::fixtures::scaledMs(100));
    EXPECT_EQ(msgFrmShown, 0);
    EXPECT_FALSE(desktop->Timer_Check_Server.isActive());
    window.personInDialog = false;
    desktop->tells().drain();  // as the window does once the person's dialog has closed
    EXPECT_EQ(msgFrmShown, 1);
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());
    ASSERT_FALSE(desktop->tells().told().empty());
    EXPECT_EQ(desktop->tells().told().back().form, kWaitingFilesForm);
}
