// The automatic road in one process: the schedule's tick, the watched-folder
// scan and the outgoing road's real routines (add-file, send-all, the send
// answers) with the stand-in engine. What the employer dropped in the
// sending folder is never lost: not to an engine that is busy when the run
// comes due, nor to one that fails or dies; the next round sends it.

#include <QCoreApplication>

#include <chrono>
#include <filesystem>

#include "desktop/main/GridLayouts.h"
#include "desktop/outgoing/tests/AutomaticRoadFixture.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(AutomaticRoad, ARunFoundBusyTakesNothingAndTheNextSendsAll) {
    put("PAY.TXT", "payroll of December");
    put("READY.DAT", "Files are ready for transmission\r\n");
    write("STANDIN.CFG", "hold=3000\n");
    holdEngine();
    dueTick();
    // Nothing listed, named, moved or deleted; the run stays due.
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(inFolder("PAY.TXT"));
    EXPECT_TRUE(inFolder("READY.DAT"));
    EXPECT_FALSE(exists("SIFRURTR.DAT"));
    EXPECT_FALSE(desktop->state.Send_Run_Pending);
    EXPECT_EQ(desktop->state.Shigur_Counter, 1);
    EXPECT_TRUE(desktop->Timer_Check_Shigur.isActive());

    releaseEngine();
    dueTick();
    engineAnswers("!DONE");
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"ABC00001", "51"}}));
    EXPECT_EQ(desktop->state.VsOut.text(1, OutCol::Status), cp("נקלט בשרת בורנו"));
    EXPECT_FALSE(inFolder("READY.DAT"));
    EXPECT_TRUE(desktop->Timer_Check_Shigur.isActive());
}

// A failed send and an engine that died leave the files where they are and
// their rows unsent; the next round sends those rows again, adding nothing twice.
TEST_F(AutomaticRoad, FilesOfAFailedOrDeadEngineGoInTheNextRound) {
    const struct {
        const char* name;
        const char* word;  // "" = the engine dies
        const char* codeAfter;
    } cases[] = {{"the engine answers failed", "!FAILED - 550 refused", "03"}, {"the engine dies", "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop->state.VsOut.clearRows();
        fs::remove(dataFile("SIFRURTR.DAT"));
        fs::remove(dataFile("STANDIN.OUT/ANSWERO.DAT"));
        put("PAY.TXT", "payroll of December");
        put("HOURS.DAT", "hours of December");
        put("READY.DAT", "Files are ready for transmission\r\n");
        write("STANDIN.CFG", *c.word ? "hold=3000\n" : "die\n");
        dueTick();
        engineAnswers(c.word);
        const auto firstRound = rows();
        ASSERT_EQ(firstRound.size(), 2u);
        for (const auto& [name, code] : firstRound) EXPECT_EQ(code, c.codeAfter) << name;
        EXPECT_TRUE(inFolder("PAY.TXT"));
        EXPECT_TRUE(inFolder("HOURS.DAT"));
        // The trigger is written again, so that the next round sends them.
        ASSERT_TRUE(inFolder("READY.DAT"));

        write("STANDIN.CFG", "hold=3000\n");
        dueTick();
        engineAnswers("!DONE");
        const auto secondRound = rows();
        ASSERT_EQ(secondRound.size(), 2u);
        for (size_t i = 0; i < secondRound.size(); ++i) {
            EXPECT_EQ(secondRound[i].first, firstRound[i].first);
            EXPECT_EQ(secondRound[i].second, "51");
        }
        EXPECT_EQ(read("SIFRURTR.DAT"), "00002          .");
    }
}

// The add-file routine's serial file: a SIFRURFT.DAT cut to a short digit
// run never gives a serial of the list again (the engine's answer would find
// the older row); one that cannot be read lists nothing and ends nothing.
TEST_F(AutomaticRoad, ADamagedSerialFileGoesOnPastTheListsSerials) {
    DesktopState& s = desktop->state;
    const int old = s.VsOut.addRow({});
    s.VsOut.setText(old, OutCol::BureauName, "ABC00007");
    s.VsOut.setText(old, OutCol::Serial, "41");
    s.VsOut.setRowData(old, "51");
    write("SIFRURFT.DAT", "00003");
    put("PAY.TXT", "payroll of December");
    put("READY.DAT", "Files are ready for transmission\r\n");
    write("STANDIN.CFG", "hold=3000\n");
    dueTick();
    engineAnswers("!DONE");
    ASSERT_EQ(s.VsOut.rows(), 3);
    EXPECT_EQ(s.VsOut.text(1, OutCol::Serial), "42");
    EXPECT_NE(s.VsOut.text(1, OutCol::Control).find("!ID=42 "), std::string::npos) << s.VsOut.text(1, OutCol::Control);
    EXPECT_EQ(s.VsOut.rowData(1), "51");
    EXPECT_EQ(read("SIFRURFT.DAT.BAD"), "00003");
    EXPECT_EQ(read("SIFRURFT.DAT"), "0000042          .");
    EXPECT_NE(read("FTPEVENT.LOG").find("E F004 "), std::string::npos) << read("FTPEVENT.LOG");

    // A folder in its place: the round is skipped and said; the program goes on.
    fs::remove(dataFile("SIFRURFT.DAT"));
    fs::create_directories(dataFile("SIFRURFT.DAT"));
    put("PAY2.TXT", "second payroll");
    put("READY.DAT", "Files are ready for transmission\r\n");
    dueTick();
    EXPECT_EQ(desktop->exitCode(), 0);
    EXPECT_EQ(s.VsOut.rows(), 3);
    EXPECT_NE(read("FTPEVENT.LOG").find("SIFRURFT.DAT cannot be counted - the round is skipped"), std::string::npos);
    EXPECT_TRUE(inFolder("PAY2.TXT") && inFolder("READY.DAT"));
    EXPECT_TRUE(desktop->Timer_Check_Shigur.isActive());
}

}  // namespace
}  // namespace varno::desktop::testing
