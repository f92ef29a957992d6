// A sending round whose engine is refused by the data folder's run lock:
// another program's engine took the folder between the round's busy test
// and its engine's start. No file of the round failed: the rows wait, one
// event says why, and the next round sends them.

#include <QCoreApplication>

#include <csignal>
#include <filesystem>
#include <thread>

#include "desktop/outgoing/tests/AutomaticRoadFixture.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(AutomaticRoad, ARoundRefusedByTheRunLockFailsNothingAndTheNextSendsAll) {
    // VARNOFTP as the round starts it: another engine gets the lock first,
    // then the round's own engine (the stand-in) starts and is refused.
    fs::remove(dataFile("VARNOFTP"));
    fs::create_symlink(VARNO_STANDIN_ENGINE, dataFile("OTHERENG"));
    fs::create_symlink(VARNO_STANDIN_ENGINE, dataFile("OWNENG"));
    // The other engine is no child of this start: its word is not this start's.
    write("VARNOFTP", "#!/bin/sh\ncd \"$(dirname \"$0\")\"\nVARNO_START_FD= ./OTHERENG other 3>&- &\necho $! > OTHER.PID\n"
                      "while [ ! -e STANDIN.SEEN ]; do sleep 0.01; done\nexec ./OWNENG \"$@\"\n");
    fs::permissions(dataFile("VARNOFTP"), fs::perms::owner_all);
    write("STANDIN.CFG", "hold=" + std::to_string(varno::fixtures::scaledMs(120000)) + "\n");
    put("PAY.TXT", "payroll of December");
    put("HOURS.DAT", "hours of December");
    put("READY.DAT", "Files are ready for transmission\r\n");

    dueTick();
    const std::string events = read("FTPEVENT.LOG");
    const auto firstRound = rows();
    ASSERT_EQ(firstRound.size(), 2u) << events;
    for (const auto& [name, code] : firstRound) EXPECT_EQ(code, "") << name;  // waiting, not failed
    for (int r = 1; r < desktop->state.VsOut.rows(); ++r) EXPECT_EQ(desktop->state.VsOut.text(r, OutCol::Status), "");
    EXPECT_EQ(count(events, "W P002 "), 1) << events;
    EXPECT_NE(events.find("VARNOFTP is still running - PUTFILES was not started"), std::string::npos) << events;
    EXPECT_EQ(events.find("S010"), std::string::npos) << events;
    EXPECT_EQ(events.find("S020"), std::string::npos) << events;
    EXPECT_EQ(events.find("P005"), std::string::npos) << events;
    EXPECT_FALSE(desktop->state.Send_Run_Pending);
    EXPECT_FALSE(desktop->Timer_Send_Files.isActive());
    EXPECT_TRUE(inFolder("PAY.TXT") && inFolder("HOURS.DAT"));
    ASSERT_TRUE(inFolder("READY.DAT"));  // the next round comes
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_TRUE(engineRunLockHeld(dir.file("data").string()));  // the other engine goes on, untouched

    // The other engine ends; the next round sends the same rows.
    const long other = std::stol(read("OTHER.PID"));
    ::kill(static_cast<pid_t>(other), SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(20));
    while (engineRunLockHeld(dir.file("data").string()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fs::remove(dataFile("VARNOFTP"));
    fs::create_symlink(VARNO_STANDIN_ENGINE, dataFile("VARNOFTP"));
    write("STANDIN.CFG", "hold=300\n");
    dueTick();
    engineAnswers("!DONE");
    expectSentAgain(firstRound);
    EXPECT_FALSE(inFolder("READY.DAT"));
}

// A start-up while another program's engine holds the data folder leaves the
// rows that program's send marked as going out: its answers may still come.
// Once no engine holds the folder, a start-up returns them to unsent.
TEST_F(AutomaticRoad, AStartUpLeavesTheRowsOfAnotherProgramsRunningSend) {
    DesktopState& s = desktop->state;
    s.Launch_Code = "415096";
    const int r = s.VsOut.addRow({});
    s.VsOut.setText(r, OutCol::Control, "ABC00001.DAT !ID=1");
    s.VsOut.setText(r, OutCol::BureauName, "ABC00001");
    s.VsOut.setText(r, OutCol::Status, cp(rowstatus::kTextSending));
    holdEngine();
    side->Timer_Load_Timer();
    EXPECT_EQ(s.VsOut.text(r, OutCol::Status), cp(rowstatus::kTextSending));
    EXPECT_EQ(read("FTPEVENT.LOG").find("S020"), std::string::npos) << read("FTPEVENT.LOG");
    EXPECT_NE(read("FTPEVENT.LOG").find("W P002 "), std::string::npos) << read("FTPEVENT.LOG");

    releaseEngine();
    side->Timer_Load_Timer();
    EXPECT_EQ(s.VsOut.text(r, OutCol::Status), "");
    EXPECT_NE(read("FTPEVENT.LOG").find("E S020 "), std::string::npos) << read("FTPEVENT.LOG");
}

}  // namespace
}  // namespace varno::desktop::testing
