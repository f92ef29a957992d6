// The end of start-up: the lists loaded and saved through the window's
// hooks, and the start-up continuation taking up a cut-off run or starting
// the first server check.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>


#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/tests/TestApp.h"
#include "platform/DialogService.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"

using namespace varno::desktop;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

// Gives each test a desktop on a temporary data folder and an EngineSide whose hooks just append
// their names to `calls`. A test prepares marker, answer and flag files, runs Timer_Load_Timer and
// reads from `calls` which follow-ups were chosen and in what order.
class StartupContinuation : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object must exist before the desktop, whose Qt timers depend on it.
        varno::desktop::testing::app();
        desktop = std::make_unique<Desktop>();
        desktop->setDialogs(&dialogs);
        DesktopState& s = desktop->state;
        s.Varnodir = data.path().string() + "/";
        s.User = "ABC12345";
        s.Mifal = "12345";
        s.Launch_Code = "415096";
        // Past the first tick; a test that wants first-tick behaviour sets this to -1, the value
        // these flags use for true.
        s.First_Load = 0;
        fs::create_directories(data.file("FTP"));
        side = new EngineSide(*desktop);
        side->hooks.Get_Logs = [this] { calls.push_back("Get_Logs"); };
        side->hooks.Set_Sas70_Mode = [this](const char* m) { calls.push_back(std::string("Sas70 ") + m); };
        side->hooks.Timer_GetFiles_Timer = [this] { calls.push_back("GetFiles"); };
        side->hooks.Keep_Unanswered_Fetches = [this] { calls.push_back("KeepUnanswered"); };
        side->hooks.Timer_Send_Files_Timer = [this] { calls.push_back("SendFiles"); };
        side->hooks.Timer_GetTochna_Timer = [this] { calls.push_back("GetTochna"); };
        side->hooks.Send_Extended_Tables = [this] { calls.push_back("ExtendedTables"); };
        side->hooks.Tipul_For_Zandlor = [this] { calls.push_back("Zandlor"); };
    }
    std::string events() {
        return varno::fixtures::readOrEmpty(data.file("FTPEVENT.LOG"));
    }

    // Members are destroyed in reverse order, so the desktop goes before the dialogs it points to
    // and before the folder it works in.
    TempDir data{"varno-startup"};
    varno::platform::ScriptedDialogService dialogs;
    std::unique_ptr<Desktop> desktop;
    EngineSide* side = nullptr;
    std::vector<std::string> calls;
};

// What a tick records when there is nothing to take up: the SAS70 mode is set first, then the logs
// are fetched.
const std::vector<std::string> kFirstCheck = {"Sas70 NO", "Get_Logs"};

}  // namespace

TEST_F(StartupContinuation, CutOffRunsAreTakenUpByTheirFollowUps) {
    struct Case {
        const char* last;
        const char* answerFile;
        size_t answerBytes;
        std::vector<std::string> calls;
    };
    // The action at the start of LASTFTP.FLG chooses the follow-up, and the answer file must hold
    // more than 20 bytes: 21 are taken up, 20 count as no answers. A fetch without answers first
    // has its files kept, a send without answers goes straight to the check. The VARNOGET row has
    // 30 bytes and still gets no follow-up.
    const Case cases[] = {
        {"GETFILES   DATE=14/12/26 TIME=09:05\r\n", "ANSWERI.DAT", 21, {"GetFiles"}},
        // No answers: its files are kept for the first check to settle.
        {"GETFILES   DATE=14/12/26 TIME=09:05\r\n", "ANSWERI.DAT", 20, {"KeepUnanswered", "Sas70 NO", "Get_Logs"}},
        {"PUTFILES   DATE=14/12/26 TIME=09:05\r\n", "ANSWERO.DAT", 21, {"SendFiles"}},
        {"PUTFILES   DATE=14/12/26 TIME=09:05\r\n", "ANSWERO.DAT", 0, kFirstCheck},
        {"GETGUI   DATE=14/12/26 TIME=09:05\r\n", "ANSWERP.DAT", 30, {"GetTochna"}},
        {"  VARNOGET   DATE=14/12/26 TIME=09:05\r\n", "ANSWERI.DAT", 30, kFirstCheck},
    };
    for (const Case& c : cases) {
        calls.clear();
        // Empties the folder so that the answer file of the row before cannot decide this one.
        fs::remove_all(data.file("FTP"));
        fs::create_directories(data.file("FTP"));
        data.write("LASTFTP.FLG", c.last);
        // Zero bytes means that no answer file is written at all, not an empty one.
        if (c.answerBytes) data.write(std::string("FTP/") + c.answerFile, std::string(c.answerBytes, 'a'));
        side->Timer_Load_Timer();
        EXPECT_EQ(calls, c.calls) << c.last << c.answerBytes;
        // The marker goes in every row, whatever was chosen, so a later tick cannot take up the
        // same run twice.
        EXPECT_FALSE(fs::exists(data.file("LASTFTP.FLG"))) << c.last;
    }
}

TEST_F(StartupContinuation, WhenNothingIsTakenUp) {
    // A marker of 3 bytes stays and is ignored.
    data.write("LASTFTP.FLG", "GET");
    side->Timer_Load_Timer();
    EXPECT_EQ(calls, kFirstCheck);
    EXPECT_TRUE(fs::exists(data.file("LASTFTP.FLG")));

    // Service mode never reads it.
    calls.clear();
    data.write("LASTFTP.FLG", "GETFILES   DATE=14/12/26 TIME=09:05\r\n");
    data.write("FTP/ANSWERI.DAT", std::string(40, 'a'));
    // Marker and answers would lead to GetFiles in window mode; service mode leaves both where
    // they are and starts the first check.
    desktop->state.Service_Mode = -1;
    side->Timer_Load_Timer();
    EXPECT_EQ(calls, kFirstCheck);
    EXPECT_TRUE(fs::exists(data.file("LASTFTP.FLG")));

    // The firm route instead of the server check.
    calls.clear();
    // Service mode and the marker are still set from the block above. The folder replaces Get_Logs
    // by the Zandlor route, but the SAS70 mode is still set first.
    desktop->state.Zandlor_Folder = "D:\\ZAND\\";
    side->Timer_Load_Timer();
    EXPECT_EQ(calls, (std::vector<std::string>{"Sas70 NO", "Zandlor"}));

    // The extended tables on the first tick only.
    calls.clear();
    // Zandlor_Folder is still set, so this also shows that the extended tables go ahead of that
    // route and end the tick before the SAS70 mode is set.
    desktop->state.First_Load = -1;
    desktop->state.Extended_Tables_Flag = -1;
    side->Timer_Load_Timer();
    EXPECT_EQ(calls, std::vector<std::string>{"ExtendedTables"});
}

TEST_F(StartupContinuation, AnswersWithoutAFollowUpAreKept) {
    // Without a hook nobody would process the answers, so the file is renamed to .KEPT and P006
    // logged before the first check, which could otherwise overwrite it.
    side->hooks.Timer_GetFiles_Timer = nullptr;
    data.write("LASTFTP.FLG", "GETFILES   DATE=14/12/26 TIME=09:05\r\n");
    data.write("FTP/ANSWERI.DAT", "A.PCF D:01/12/26 B:10 !DONE\r\n");
    side->Timer_Load_Timer();
    EXPECT_EQ(calls, kFirstCheck);
    EXPECT_NE(events().find("W P006 "), std::string::npos) << events();
    int kept = 0;
    for (const auto& e : fs::directory_iterator(data.file("FTP")))
        if (e.path().extension() == ".KEPT") ++kept;
    EXPECT_EQ(kept, 1);
}

TEST_F(StartupContinuation, TheFirstCheckTestsTheFlag) {
    // An engine of an earlier run still works: no second one, polling instead.
    const int fd = ::open(data.file("VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT, 0644);
    // An flock belongs to the open file, not to the process, so the desktop's own attempt on this
    // lock fails just as if another process held it.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    data.write("VARNOFTP.FLG", "Server check\nrunning\r\n");
    side->Timer_Load_Timer();
    ::close(fd);
    // Not even the SAS70 mode is set while an engine runs; the polling timer takes over.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());
    EXPECT_NE(events().find("W P002 "), std::string::npos);

    // Left by an engine that died, however new: logged, removed, the check goes on at once.
    side->Timer_Load_Timer();
    // The flag file is unchanged since the tick before. Only the released lock tells that its
    // engine is gone.
    EXPECT_EQ(calls, kFirstCheck);
    EXPECT_NE(events().find("W P005 "), std::string::npos);
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

TEST_F(StartupContinuation, EveryEngineStartFollowsTheBusyRule) {
    fs::create_symlink(VARNO_STANDIN_ENGINE, data.file("VARNOFTP"));
    DesktopState& s = desktop->state;
    s.Engine_Action = "VARNOCHK";
    s.Engine_Title = "Check";
    s.No_Gui_Mode = 1;
    const int fd = ::open(data.file("VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    // Running: refused once, nothing touched, the callers see it.
    data.write("VARNOFTP.FLG", "Server check\nrunning\r\n");
    auto out = side->Perform_Ftp();
    EXPECT_EQ(out.end, EngineRunEnd::EngineBusy);
    EXPECT_EQ(s.Wait_Previous_Action, 1);
    EXPECT_EQ(s.Engine_Started, 0);
    EXPECT_EQ(data.read("VARNOFTP.FLG"), "Server check\nrunning\r\n");
    const std::string log = events();
    // First and last position agree when the code stands in the log no more than once; the check
    // below proves that the refusal was logged.
    EXPECT_EQ(log.find("W P002 "), log.rfind("W P002 ")) << log;
    EXPECT_NE(log.find("VARNOFTP is still running - VARNOCHK was not started"), std::string::npos) << log;

    // Ending: the start waits for the lock and then runs.
    fs::remove(data.file("VARNOFTP.FLG"));
    // Flag gone but lock still held is an engine about to end. Closing the descriptor frees the
    // lock after 200 ms. The timer needs a running event loop, so Perform_Ftp has to process Qt
    // events while it waits.
    QTimer::singleShot(200, [fd] { ::close(fd); });
    // Clears the mark of the refused start, so that the check below shows this start did not set
    // it again.
    s.Wait_Previous_Action = 0;
    out = side->Perform_Ftp();
    ASSERT_TRUE(out.started()) << out.error;
    EXPECT_EQ(s.Engine_Started, -1);
    EXPECT_EQ(s.Wait_Previous_Action, 0);
    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(20));
    while (!fs::exists(data.file("STANDIN.DONE")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(StartupContinuation, ListsLoadedAndSavedThroughTheHooks) {
    Grid saved;
    layoutVsOut(saved, false);
    saved.addRow({"REC", "/src/a.txt", "ABC00001"}, "51");
    ASSERT_TRUE(saveGrid(saved, data.file("FTPOUT.DAT").string()));
    // One good and one damaged file: the damaged one must not stop the other from loading.
    data.write("FTPIN.DAT", "this is not a list file at all\r\n");
    desktop->hooks.loadLists();
    // The heading row from the layout plus the saved one. The damaged list below is left with its
    // heading row alone.
    EXPECT_EQ(desktop->state.VsOut.rows(), 2);
    EXPECT_EQ(desktop->state.VsOut.rowData(1), "51");
    EXPECT_EQ(desktop->state.VsIn.rows(), 1);
    EXPECT_NE(events().find("W F001 "), std::string::npos);
    EXPECT_NE(events().find("FTPIN.DAT was not loaded (damaged) - kept as"), std::string::npos) << events();

    desktop->state.VsIn.addRow({"A.PCF B:1 !DONE", "A.PCF"});
    desktop->hooks.saveLists();
    Grid back;
    // Saving after the damaged load writes a valid list again, as the damaged file was moved aside
    // first.
    ASSERT_EQ(loadGrid(data.file("FTPIN.DAT").string(), back), ListFileStatus::Loaded);
    EXPECT_TRUE(back.sameContent(desktop->state.VsIn));
}

TEST_F(StartupContinuation, SendFilterMasksFromItsListFile) {
    Grid filter;
    filter.setCols(2);
    filter.addRow({"*.PCF", "x"});
    filter.addRow({"", ""});
    filter.addRow({"PAY??.TXT"});
    ASSERT_TRUE(saveGrid(filter, data.file("varnoftr.fil").string()));  // found whatever its case
    // The masks are the first column, and an empty row stays in the list as an empty mask.
    EXPECT_EQ(desktop->hooks.loadSendFilter(), (std::vector<std::string>{"*.PCF", "", "PAY??.TXT"}));
    // A damaged filter is reported and set aside, like a damaged list; the
    // masks read before stand in for it (an empty answer would send all).
    data.write("varnoftr.fil", "damaged");
    EXPECT_EQ(desktop->hooks.loadSendFilter(), (std::vector<std::string>{"*.PCF", "", "PAY??.TXT"}));
    EXPECT_TRUE(engineSide(*desktop)->sendFilterUnreadable());
    EXPECT_NE(events().find("W F001 "), std::string::npos) << events();
    EXPECT_NE(events().find("VARNOFTR.FIL was not loaded (damaged) - kept as"), std::string::npos) << events();
    int kept = 0;
    for (const auto& e : fs::directory_iterator(data.path()))
        if (e.path().extension() == ".BAD") {
            ++kept;
            EXPECT_EQ(data.read(e.path().filename().string()), "damaged");
        }
    EXPECT_EQ(kept, 1);
}

TEST_F(StartupContinuation, TheWindowsEngineRunKeepsItsOwnIdentity) {
    fs::create_symlink(VARNO_STANDIN_ENGINE, data.file("VARNOFTP"));
    DesktopState& s = desktop->state;
    // The operator's own identity and the chosen client's differ in each part, so a mix-up would
    // show: the engine must get plant 00077 and user ABC00077, while the state keeps OZM0001.
    s.Plant5 = "01234";
    s.Hdr = "OZM";
    s.User = "OZM0001";
    s.Operator_Mode = 999;
    s.Chosen_User_Id = "ABC00077";
    s.Current_Mifal = "00077";
    s.Engine_Action = "VARNOCHK";
    s.Engine_Title = "Check";
    s.No_Gui_Mode = 1;
    const auto out = side->Perform_Ftp();
    ASSERT_TRUE(out.started()) << out.error;
    EXPECT_EQ(s.User, "OZM0001");  // the client's identity lasted for the call only
    EXPECT_EQ(s.Hdr, "OZM");
    EXPECT_EQ(s.Plant5, "01234");
    EXPECT_EQ(out.words[3], "00077");
    EXPECT_EQ(out.words[5], "ABC00077");
    // The outcome's title, command, history file and task id are also copied into the state.
    EXPECT_EQ(s.Engine_Title, out.Engine_Title);
    EXPECT_EQ(s.Engine_Command, out.Engine_Command);
    EXPECT_EQ(s.History_File_Name, out.History_File_Name);
    EXPECT_EQ(s.Engine_Task_Id, out.Engine_Task_Id);
    EXPECT_EQ(s.Melovin_Share_Done, 0);
    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(20));
    while (!fs::exists(data.file("STANDIN.DONE")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(data.read("STANDIN.ENV").find("VARNO_QUIET=1"), std::string::npos);
    while (engineRunLockHeld(data.path().string()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
