// The server check's follow-up with a stand-in engine: the waiting files
// listed, an engine that dies, an empty answer, the time-out of automatic
// sending across midnight.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>


#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop/incoming/EngineSideSetup.h"
#include "desktop/incoming/ServerCheck.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "desktop/main/tests/TestApp.h"
#include "platform/DialogService.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::desktop;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

class ServerCheck : public ::testing::Test {
protected:
    void SetUp() override {
        varno::desktop::testing::app();
        desktop = std::make_unique<Desktop>();
        desktop->setDialogs(&dialogs);
        DesktopState& s = desktop->state;
        s.Varnodir = data.path().string() + "/";
        s.User = "ABC12345";
        s.Mifal = s.Plant5 = "12345";
        s.Hdr = "ABC";
        layoutVsVarno(s.VsVarno);
        side = &installEngineSide(*desktop);
        fs::create_symlink(VARNO_STANDIN_ENGINE, data.file("VARNOFTP"));
        fs::create_directories(data.file("STANDIN.OUT"));
    }
    void TearDown() override { varno::platform::setClock(nullptr); }

    void waitFor(const char* mark) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(data.file(mark)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(data.file(mark)));
        // The run is over once the stand-in has let go of its lock.
        while (engineRunLockHeld(data.path().string()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string events() {
        std::error_code ec;
        return fs::exists(data.file("FTPEVENT.LOG"), ec) ? data.read("FTPEVENT.LOG") : std::string();
    }

    TempDir data{"varno-check"};
    varno::platform::ScriptedDialogService dialogs;
    std::unique_ptr<Desktop> desktop;
    EngineSide* side = nullptr;
};

}  // namespace

TEST(WaitingFiles, LinesOfTheEnginesList) {
    Grid g;
    layoutVsVarno(g);
    EXPECT_TRUE(addWaitingFileRow(g, "A.PCF D:01-12-26 T:09-30-00 R:120 L:123 S:4500", false));
    EXPECT_EQ(g.text(1, 0), "A.PCF D:01-12-26 T:09-30-00 R:120 L:123 S:4500");
    EXPECT_EQ(g.text(1, 1), "A.PCF");
    EXPECT_EQ(g.text(1, 2), "01/12/26");
    EXPECT_EQ(g.text(1, 3), "09:30");
    EXPECT_EQ(g.text(1, 6), "4500");
    EXPECT_EQ(g.text(1, 7), "120");
    EXPECT_EQ(g.text(1, 8), "123");
    EXPECT_EQ(g.text(1, 5), "");
    EXPECT_EQ(g.text(1, 4), varno::platform::utf8ToCp1255("ממתין להורדה מהשרת בורנו"));
    EXPECT_EQ(g.foreColor(1, 4), 2);

    EXPECT_TRUE(addWaitingFileRow(g, "B.PCF T:0930 S:1", false));
    EXPECT_EQ(g.text(2, 3), "00000");
    EXPECT_TRUE(addWaitingFileRow(g, "!LOG=X S:1", false));           // "!LOG=" first: a waiting file
    EXPECT_FALSE(addWaitingFileRow(g, "C.PCF M:1 A:OK !LOG=C.PCF.FT_LOG.LOG", false));
    EXPECT_FALSE(addWaitingFileRow(g, "20131007 Version of GUI D:1", false));
    EXPECT_FALSE(addWaitingFileRow(g, " starts with a blank", false));
    EXPECT_FALSE(addWaitingFileRow(g, "XYZ1.PCF.PCK S:1 D:1 T:1 S:1", true));
    EXPECT_TRUE(addWaitingFileRow(g, "PTL01.PCF.PCK S:1 D:1 T:1 S:1", true));
    EXPECT_EQ(g.rows(), 5);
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
    EXPECT_EQ(s.VsVarno.text(1, 1), "ABC12345.PCF");
    EXPECT_EQ(s.Sas70_Exists_Flag, -1);
    EXPECT_EQ(s.Reading_Logs_Flag, 0);
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());  // polling again
    EXPECT_FALSE(desktop->Timer_GetLogs.isActive());
    // The run's history copy.
    ASSERT_FALSE(s.History_File_Name.empty());
    EXPECT_EQ(varno::fixtures::readFile(s.History_File_Name), "the engine's history");
}

TEST_F(ServerCheck, AnEngineThatDiesIsNotWaitedForForever) {
    data.write("STANDIN.CFG", "die\n");
    Get_Logs(*side);
    waitFor("STANDIN.SEEN");  // and the stand-in gone, its lock with it
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
    data.write("STANDIN.OUT/FTPLOGS.DAT", "short\r\n");
    Get_Logs(*side);
    waitFor("STANDIN.DONE");
    Timer_GetLogs_Timer(*side);
    EXPECT_EQ(desktop->state.VsVarno.rows(), 1);
    EXPECT_NE(events().find("I015"), std::string::npos);
    EXPECT_TRUE(desktop->window().controlVisible("PNL_LOGS"));

    // No engine at all: the failure is logged and the follow-up ends at its first tick.
    fs::remove(data.file("VARNOFTP"));
    Get_Logs(*side);
    EXPECT_NE(events().find("E P004 "), std::string::npos);
    Timer_GetLogs_Timer(*side);
    EXPECT_FALSE(desktop->Timer_GetLogs.isActive());
}

TEST_F(ServerCheck, AutomaticSendingGivesUpAfterItsTimeOutAcrossMidnight) {
    varno::platform::ManualClock clock(QDateTime(QDate(2026, 12, 14), QTime(23, 50, 0)));
    varno::platform::setClock(&clock);
    DesktopState& s = desktop->state;
    s.SHITAT_SHIGUR = 2;
    s.Chk_Shigur_Interval = 30;
    // An engine that holds its lock and never ends.
    const int fd = ::open(data.file("VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    data.write("VARNOFTP.FLG", "Server check\nrunning\r\n");
    s.GetLogs_Start = 23 * 3600 + 50 * 60;
    clock.set(QDateTime(QDate(2026, 12, 15), QTime(0, 10, 0)));  // 1200 s later
    Timer_GetLogs_Timer(*side);
    EXPECT_TRUE(desktop->Timer_GetLogs.isActive());
    clock.set(QDateTime(QDate(2026, 12, 15), QTime(0, 20, 1)));  // 1801 s
    Timer_GetLogs_Timer(*side);
    ::close(fd);
    EXPECT_FALSE(desktop->Timer_GetLogs.isActive());
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    EXPECT_NE(events().find("W I014 "), std::string::npos);
    EXPECT_EQ(s.Progress_Percent, 99);
}
