// The operator's items, the server choice, the vault and firm routes and the
// payslip hand-off over a desktop with its engine side, a stand-in engine
// recording its words, the share as a folder through the drive setting, and
// stand-ins for the outgoing and incoming routines that record what they
// were handed.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <thread>

#include "desktop/incoming/EngineSideSetup.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/tests/TestApp.h"
#include "desktop/operator/OperatorSetup.h"
#include "desktop/operator/OperatorSide.h"
#include "desktop/outgoing/OutgoingSetup.h"
#include "platform/Process.h"
#include "tests/fixtures/TestTime.h"

using namespace varno::desktop;
using varno::desktop::testing::cp;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

// The choice windows answer with what a test queued.
struct ScriptedChoices : OperatorWindows {
    // Points into the current desktop, so it is valid only until that desktop is reset; SetUp sets
    // it anew for each desktop.
    DesktopState* state = nullptr;
    std::deque<std::string> users, vaults;
    std::vector<std::string> shown;
    // An empty queue plays a cancelled choice by leaving the chosen id empty. Each call uses up
    // one queued answer.
    void GetUser_Show(bool withConfirm) override {
        shown.push_back(withConfirm ? "GetUser" : "GetUserI");
        state->Chosen_User_Id = users.empty() ? std::string() : users.front();
        if (!users.empty()) users.pop_front();
    }
    // Works like the user choice, with a queue of its own, so a test can script both kinds
    // independently.
    void GetSafe_Show() override {
        shown.push_back("GetSafe");
        state->Chosen_Vault_Id = vaults.empty() ? std::string() : vaults.front();
        if (!vaults.empty()) vaults.pop_front();
    }
};

// What a routine of another part saw when it was called.
struct Call {
    std::string name;
    int mode = 0;
    std::string fl, nameAtBureau, user, vault;
    // These values are copied during the call, because the operator side puts the flags back to 0
    // afterwards and a later look at the state would miss them.
    int presetArchive = 0, presetRequest = 0, folderMode = 0, automatic = 0;
};

// Runs a Desktop on two temporary folders, with scripted choices and dialogs and a clock set by
// hand. The routines of the outgoing and incoming parts are replaced by recorders, so a test sees
// the state exactly as the operator side had prepared it at the moment it handed over.
class Operator : public ::testing::Test {
protected:
    // freshStart calls this again on the same folders, so each step must also work when its folder
    // or file is already there.
    void SetUp() override {
        varno::desktop::testing::app();
        varno::platform::setClock(&clock);
        setenv("VARNO_DRIVE_U", share.path().c_str(), 1);
        fs::create_directories(share.file("VARNOSHR/MVNT"));
        fs::create_directories(share.file("VARNOSHR/FORFTP"));
        fs::create_directories(share.file("VARNOSHR/FTPUSERS"));
        desktop = std::make_unique<Desktop>();
        desktop->setWindow(&window);
        desktop->setDialogs(&dialogs);
        DesktopState& s = desktop->state;
        s.Varnodir = data.path().string() + "/";
        s.User = "TST0020";
        s.Own_User_Id = "OZM1234";
        // The operator's plant 08888 differs from the client's 01234, so a test notices when one
        // is used in place of the other.
        s.Mifal = s.Plant5 = "08888";
        s.Hdr = "OZM";
        s.Current_Mifal = "01234";
        s.Vault_List_Path = "U:\\VARNOSHR\\FTPUSERS\\MELOVIN.DAT";
        s.Vault_Share_Dir = "U:\\VARNOSHR\\MVNT\\";
        layoutVsVarno(s.VsVarno);
        layoutVsOut(s.VsOut, false);
        // The order matters: the operator side can be looked up only once it is installed, and
        // only then can its windows be replaced by the scripted ones.
        side = &installEngineSide(*desktop);
        installOperator(*desktop);
        op = operatorSide(*desktop);
        choices.state = &s;
        op->setWindows(&choices);
        // The outer function fixes the name; the inner one reads the state when the routine is
        // called, not when it is set up.
        auto record = [this](const char* name) {
            return [this, name] {
                const DesktopState& st = desktop->state;
                calls.push_back({name, st.Operator_Mode, st.Fl, st.File_Name_For_Varno, st.Chosen_User_Id,
                                 st.Chosen_Vault_Id, st.Preset_Archive, st.Preset_Request, st.Add_Folder_Mode,
                                 st.Automatic_Run});
            };
        };
        auto& r = desktop->routines;
        // True means that no update is running, so the flag is turned round.
        r.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet = [this] { return !updateRunning; };
        r.CMD_OPEN_Click = record("CMD_OPEN_Click");
        r.CMD_SEND_Click = record("CMD_SEND_Click");
        r.DO_DOWNLOAD = record("DO_DOWNLOAD");
        r.Hosafat_Kovets_Le_Reshima_Leshigur = record("Hosafat");
        // There is no ServerB line, which the workbook test relies on. The five Pdf constants are
        // those behind the key 1495939 in the payslip test.
        data.write("BUREAU.INI", "[Bureau]\r\nKey=k\r\nServerA=10.0.0.1\r\nServerC=10.0.0.3\r\n"
                                 "PdfFactor1=7\r\nPdfFactor2=3\r\nPdfOffset1=-5000\r\nPdfOffset2=11\r\nPdfOffset3=13\r\n");
        fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    }
    // The desktop goes first, while the clock and the drive setting it works with are still in
    // place. The clock is a member of this fixture, so the global pointer to it must be cleared
    // before the fixture is destroyed.
    void TearDown() override {
        desktop.reset();
        varno::platform::setClock(nullptr);
        unsetenv("VARNO_DRIVE_U");
    }

    // Needs a data folder without VARNOFTP, since create_symlink throws when the name exists;
    // after freshStart it can be called again.
    void useStandInEngine() {
        fs::create_symlink(VARNO_STANDIN_ENGINE, data.file("VARNOFTP"));
        fs::create_directories(data.file("STANDIN.OUT"));
    }
    // The stand-in's words, once its run is over.
    std::vector<std::string> engineWords() {
        // Both waits share one deadline. The done mark alone is not enough: the run lock must be
        // free too, or a following run could still find the folder held. Passing the deadline
        // raises no failure here; the caller's check of the word count shows it.
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(20));
        while (!fs::exists(data.file("STANDIN.DONE")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (engineRunLockHeld(data.path().string()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> words;
        std::string all = varno::fixtures::readOrEmpty(data.file("STANDIN.ARGS"));
        for (size_t at = 0; at < all.size();) {
            const size_t nl = all.find('\n', at);
            // There is one word to a line, and the loop counts on a newline after each word, the
            // last one included.
            words.push_back(all.substr(at, nl - at));
            at = nl + 1;
        }
        // Without this the next call would take the old mark for the end of the new run.
        fs::remove(data.file("STANDIN.DONE"));
        return words;
    }
    std::string events() { return varno::fixtures::readOrEmpty(data.file("FTPEVENT.LOG")); }
    // A fresh start of the program, with the outgoing side, on emptied folders.
    void freshStart() {
        // The old desktop must be gone before its folder is emptied, so that none of its timers or
        // files is still at work there.
        desktop.reset();
        for (const auto& e : fs::directory_iterator(data.path()))
            if (e.path().filename() != "BUREAU.INI") fs::remove_all(e.path());
        fs::remove_all(share.file("VARNOSHR/FORFTP"));
        fs::create_directories(share.file("VARNOSHR/FORFTP"));
        SetUp();
        // Comes after SetUp, so that the outgoing side's own routines take the place of the
        // recorders for adding and sending.
        installOutgoing(*desktop);
    }
    // A fresh start of a firm user whose files lie in the firm folder, ready
    // for the firm route.
    DesktopState& freshFirmStart(const std::vector<std::string>& files) {
        // The reference returned belongs to the new desktop and ends with the next fresh start, so
        // each case has to fetch it again.
        freshStart();
        DesktopState& s = desktop->state;
        s.User = "ZND00001";
        s.Hdr = "ZND";
        fs::create_directories(data.file("FTP"));
        s.Zandlor_Folder = data.path().string() + "/ZAND/";
        for (const std::string& f : files) data.write("ZAND/" + f, "firm data " + f);
        // Ending the program would otherwise save its lists; the tests using this look only at the
        // trace code, the logs and the files sent.
        desktop->hooks.saveLists = [] {};
        return s;
    }
    // Runs the program's events until it ends (a minute at the most): it must
    // end with the trace code, say so in the event log and show no window.
    // Gives the event log.
    std::string expectEndsWith(const std::string& traceCode) {
        // The ending comes from timers and process signals, so events have to be pumped here. The
        // 50 ms limit on each round lets the loop look at unloaded() and the deadline again and
        // again.
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(60));
        while (!desktop->unloaded() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The log is read before the checks so that a failing one can print it, which is often the
        // only trace of where the route stopped.
        const std::string log = events();
        EXPECT_TRUE(desktop->unloaded()) << log;
        EXPECT_EQ(desktop->state.Unload_Trace_Code, traceCode)
            << log << varno::fixtures::readOrEmpty(data.file("FTPSEND.LOG"));
        EXPECT_NE(log.find("Unload trace code = " + traceCode), std::string::npos) << log;
        EXPECT_TRUE(dialogs.shown().empty());
        return log;
    }
    std::string names(const std::vector<Call>& cs) {
        std::string out;
        for (const auto& c : cs) out += (out.empty() ? "" : ",") + c.name;
        return out;
    }
    // The row starts with the row data 01, which the vault route turns into 99 or 03. The index
    // returned holds only as long as no row is put in above it.
    int addOutgoingRow(const std::string& source, const std::string& name, const std::string& serial,
                       const std::string& dest) {
        Grid& g = desktop->state.VsOut;
        const int r = g.addRow({});
        g.setText(r, OutCol::Source, source);
        g.setText(r, OutCol::BureauName, name);
        g.setText(r, OutCol::Serial, serial);
        g.setText(r, OutCol::Destination, dest);
        g.setRowData(r, "01");
        return r;
    }

    TempDir data{"op-data"};
    TempDir share{"op-share"};
    // The time is 14 December 2026, 10:00, so the server entry of 09:30 in the check test lies
    // half an hour back on the same day.
    varno::platform::ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0))};
    varno::platform::ScriptedDialogService dialogs;
    RecordingWindow window;
    ScriptedChoices choices;
    std::unique_ptr<Desktop> desktop;
    EngineSide* side = nullptr;
    OperatorSide* op = nullptr;
    std::vector<Call> calls;
    bool updateRunning = false;
};

}  // namespace

// Runs the menu items and looks at what reaches the recorders. Mode 999 and the preset flags hold
// during the handed-over call and are 0 once the command returns; a cancelled choice, a No or a
// running update reaches no recorder at all.
TEST_F(Operator, AnItemActsAsTheClientForOneRoadOnly) {
    DesktopState& s = desktop->state;
    choices.users = {"ABC00001"};
    desktop->runCommand("MNU_FILE_OUT_7XX_FROM_VARNO");
    ASSERT_EQ(names(calls), "Hosafat");
    EXPECT_EQ(calls[0].mode, 999);
    // The file's name comes from the client's plant 01234, while the name at the bureau below is
    // built from the operator's 08888.
    EXPECT_EQ(calls[0].fl, "7XX01234.ZIP");
    EXPECT_EQ(calls[0].nameAtBureau, "OZM78888");  // the operator's own HDR and plant
    // These flags use -1 for set and 0 for clear, so a comparison with 1 would fail.
    EXPECT_EQ(calls[0].presetArchive, -1);
    EXPECT_EQ(calls[0].user, "ABC00001");
    EXPECT_EQ(window.currentTab(), 1);
    EXPECT_EQ(s.Operator_Mode, 0);
    EXPECT_EQ(s.Preset_Archive, 0);

    // The version request: written first, so a cancelled choice leaves it.
    calls.clear();
    desktop->runCommand("MNU_FILE_OUT_BAKASHAT_IDKUN_GIRSA");
    EXPECT_EQ(data.read("DOWNGUI.FLG"), "Request to download VARNOPRO\r\n");
    EXPECT_TRUE(calls.empty());
    choices.users = {"ABC00002"};
    // With a name in Download_Request_File the same item uses that file instead of DOWNGUI.FLG,
    // both for the path and for the name at the bureau.
    s.Download_Request_File = "DOWNPRO.FLG";
    desktop->runCommand("MNU_FILE_OUT_BAKASHAT_IDKUN_GIRSA");
    ASSERT_EQ(names(calls), "Hosafat");
    EXPECT_EQ(calls[0].fl, s.Varnodir + "DOWNPRO.FLG");
    EXPECT_EQ(calls[0].nameAtBureau, "DOWNPRO.FLG");
    EXPECT_EQ(calls[0].presetRequest, -1);
    EXPECT_EQ(s.Preset_Request, 0);

    // A file, a folder (after its question), the send; the Zandlor items too.
    calls.clear();
    // Three users serve four items, so one item goes through without asking. The queue must be
    // empty afterwards, because the cancelled choice further down depends on it.
    choices.users = {"ABC00001", "ABC00001", "ABC00001"};
    dialogs.pushAnswer(varno::platform::DialogAnswer::Yes);
    desktop->runCommand("MNU_FILE_OUT_LIST_FROM_VARNO");
    desktop->runCommand("MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA");
    desktop->runCommand("MNU_ZANDLOR_HOSAFAT_KOVETS_LARESHIMA");
    desktop->runCommand("MNU_ZANDLOR_SHIGUR");
    ASSERT_EQ(names(calls), "CMD_OPEN_Click,CMD_OPEN_Click,CMD_OPEN_Click,CMD_SEND_Click");
    EXPECT_EQ(calls[0].folderMode, 0);
    // Adding a folder uses the same routine as adding a file; only this flag tells them apart, and
    // it must be clear again for the next item.
    EXPECT_EQ(calls[1].folderMode, -1);
    for (const Call& c : calls) EXPECT_EQ(c.mode, 999);
    EXPECT_EQ(s.Add_Folder_Mode, 0);
    EXPECT_EQ(s.Operator_Mode, 0);

    // Nothing happens on No, on a cancelled choice or while an update runs.
    calls.clear();
    dialogs.pushAnswer(varno::platform::DialogAnswer::No);
    desktop->runCommand("MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA");
    desktop->runCommand("MNU_FILE_OUT_LIST_FROM_VARNO");  // no user queued: cancelled
    updateRunning = true;
    // A user is queued this time, so the empty call list can only come from the running update and
    // not from a cancelled choice.
    choices.users = {"ABC00001"};
    desktop->runCommand("MNU_FILE_OUT_7XX_FROM_VARNO");
    EXPECT_TRUE(calls.empty());

    // A road that fails still leaves operator mode.
    updateRunning = false;
    desktop->routines.CMD_SEND_Click = [] { throw DesktopError(53, "File not found"); };
    // The mode has to go back to 0 while the exception passes through; a reset written after the
    // call would be skipped.
    EXPECT_THROW(op->MNU_FILE_OUT_SEND_FROM_VARNO_Click(), DesktopError);
    EXPECT_EQ(s.Operator_Mode, 0);
}

// Follows the server check and the download that depends on it. The check leaves a list of files
// and the user it was made for, and the download acts for that user. Before such a check, and
// after an ordinary one has replaced the list, the download hands nothing over.
TEST_F(Operator, TheCheckRunsAsTheClientAndTheDownloadFollowsIt) {
    useStandInEngine();
    DesktopState& s = desktop->state;
    data.write("STANDIN.OUT/FTPLOGS.DAT", "ABC00001.PCF M:01234 D:14/12/2026 T:09:30 R:10 L:500 S:1234\r\n");

    // No check yet: the download says so and runs nothing.
    desktop->runCommand("MNU_GET_FILES_FOR_VARNO");
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, cp("הורדת קבצים מהשרת בורנו"));
    EXPECT_EQ(dialogs.shown()[0].text, cp("יש לבצע קודם בדיקה האם הלקוח שיגר קבצים לורנו"));

    choices.users = {"ABC00001"};
    desktop->runCommand("MNU_CHECK_SERVER_FOR_VARNO");
    // GetUserI is the form of the user window that is shown without confirmation; a check changes
    // nothing for the client.
    EXPECT_EQ(choices.shown.back(), "GetUserI");
    const auto words = engineWords();
    // An assertion that stops the test is needed, because the indexes below would run past the end
    // of a shorter list.
    ASSERT_EQ(words.size(), 21u);
    EXPECT_EQ(words[0], "VARNOCHK");
    EXPECT_EQ(words[3], "01234");     // the client's plant
    EXPECT_EQ(words[4], "ABC");       // its HDR
    EXPECT_EQ(words[5], "ABC00001");  // its user
    EXPECT_EQ(words[13], "*");        // the cipher word travels apart
    EXPECT_EQ(s.Operator_Mode, 0);
    EXPECT_TRUE(desktop->Timer_GetLogs.isActive());
    EXPECT_EQ(window.controlText("Msg_In"), cp("בדיקת זמינות קבצים בשרת בורנו מתבצעת כעת"));
    // The tick is called by hand instead of waiting for the timer. One entry in FTPLOGS.DAT and
    // the heading row make the 2 rows.
    side->hooks.Timer_GetLogs_Timer();
    EXPECT_EQ(s.VsVarno.rows(), 2);

    // Another item chooses another user meanwhile; the download acts for the check's.
    choices.users = {"XYZ00009"};
    // This puts XYZ00009 into Chosen_User_Id, so the download can act for ABC00001 only if the
    // check kept its user apart.
    desktop->runCommand("MNU_FILE_OUT_LIST_FROM_VARNO");
    calls.clear();
    desktop->runCommand("MNU_GET_FILES_FOR_VARNO");
    ASSERT_EQ(names(calls), "DO_DOWNLOAD");
    EXPECT_EQ(calls[0].mode, 999);
    EXPECT_EQ(calls[0].user, "ABC00001");
    EXPECT_EQ(s.Test_Hafaza_Flag, "N");

    // An ordinary server check replaces the list: no download before a new check.
    calls.clear();
    side->hooks.Get_Logs();
    // Called for its wait: the ordinary check must be over before the download is tried.
    engineWords();
    desktop->runCommand("MNU_GET_FILES_FOR_VARNO");
    EXPECT_TRUE(calls.empty());
}

// Covers the three outcomes of the workbook's letter: a server with an address replaces the hosts,
// one without an address leaves them, and D turns a send into copies on the share with no engine
// run.
TEST_F(Operator, TheWorkbookChoosesTheServerAndServerDGoesToTheShare) {
    useStandInEngine();
    DesktopState& s = desktop->state;
    s.Users_Workbook_Path = "U:\\VARNOSHR\\FTPUSERS\\ZANDFTLP.XLS";
    s.IpAddr = s.IpAddr2 = "main.example";
    // Starts as set, so that the change to 0 checked below is the work of the server choice.
    s.Vault_Mode = -1;
    share.write("VARNOSHR/FTPUSERS/ZANDFTLP.XLS",
                "ABC00001\t01234\tx\tC\t1\r\nDDD00001\t01234\tx\tD\t1\r\nBBB00001\t01234\tx\tB\t1\r\n");
    s.Chosen_User_Id = "ABC00001";
    op->Run_Varnochk();
    auto words = engineWords();
    ASSERT_EQ(words.size(), 21u);
    // Words 6 and 7 are both hosts, and both take the ServerC address in place of main.example.
    EXPECT_EQ(words[6], "10.0.0.3");
    EXPECT_EQ(words[7], "10.0.0.3");
    EXPECT_EQ(window.controlText("Lbl_Ftp_Server"), "C");
    EXPECT_TRUE(window.controlVisible("Lbl_Ftp_Server"));
    EXPECT_EQ(s.Vault_Mode, 0);  // for the rest of the run

    // B has no address in the bureau's file: the hosts stay (server A here).
    s.Chosen_User_Id = "BBB00001";
    op->Run_Varnochk();
    words = engineWords();
    EXPECT_EQ(words[6], "10.0.0.1");
    EXPECT_EQ(window.controlText("Lbl_Ftp_Server"), "B");

    // Server D with FROMVARNO: the request's files go to the share, no engine.
    data.write("PAY/A.PCF", "12345");
    const std::string src = data.file("PAY/A.PCF").string();
    // The records cover a file that exists, a record without !FILENAME=, a file that is missing,
    // and one after END. The last must be ignored although its source exists, because END closes
    // the request.
    data.write("FTP/PUTFILES.DAT", "A.PCF D:01/02/2024 T:9:05:03 !ID=7 !FILENAME=" + src + "\r\n" +
                                        "NOFILE D:1 T:1 !ID=8\r\n" +
                                        "B.PCF D:01/02/2024 T:9:05:03 !ID=9 !FILENAME=" + data.file("PAY/B.PCF").string() +
                                        "\r\nEND\r\nC.PCF !ID=10 !FILENAME=" + src + "\r\n");
    // Rows and records meet through the serial: !ID=7 belongs to this row and !ID=9 to the next.
    const int r7 = addOutgoingRow(src, "A.PCF", "7", "USER=DDD00001/01234");
    const int r9 = addOutgoingRow(data.file("PAY/B.PCF").string(), "B.PCF", "9", "USER=DDD00001/01234");
    s.Chosen_User_Id = "DDD00001";
    s.Engine_Action = "FROMVARNO";
    s.Engine_Title = "send";
    EngineRunOutcome out;
    {
        // Operator mode lasts for this block only and is left before the checks.
        OperatorModeScope scope(s);
        out = side->Perform_Ftp();
    }
    EXPECT_EQ(out.end, EngineRunEnd::HandedToShare);
    // S-5 is the size of the source, the five bytes "12345". The date loses its slashes, and the
    // time 9:05:03 gains a zero to become 090503.
    EXPECT_TRUE(fs::exists(share.file("VARNOSHR/FORFTP/A.PCF.PCK__S-5__D-01022024__T-090503__M-01234__U-DDD00001.MVN")));
    EXPECT_EQ(s.VsOut.text(r7, OutCol::Status), cp("הקובץ הועבר אל תיקיית השיגור למלובין"));
    EXPECT_EQ(s.VsOut.foreColor(r7, OutCol::Status), 2);
    EXPECT_EQ(s.VsOut.text(r9, OutCol::Status), cp("העברת הקובץ לתיקיית ביניים נכשלה"));  // no such file
    EXPECT_EQ(s.VsOut.foreColor(r9, OutCol::Status), 12);
    EXPECT_EQ(s.Melovin_Share_Done, -1);
    // The engine's flag was not written, so no engine was being started; FTPOUT.DAT is there all
    // the same.
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    EXPECT_TRUE(fs::exists(data.file("FTPOUT.DAT")));
    // Exactly one copy: neither the missing file nor the record after END left anything on the
    // share.
    EXPECT_EQ(std::distance(fs::directory_iterator(share.file("VARNOSHR/FORFTP")), fs::directory_iterator()), 1);

    // No workbook: nothing changes.
    fs::remove(share.file("VARNOSHR/FTPUSERS/ZANDFTLP.XLS"));
    // The label gets a text that no server letter would give, so any change by Choose_Ftp_Server
    // would show.
    window.setControlText("Lbl_Ftp_Server", "x");
    EngineRunInput in;
    in.Users_Workbook_Path = s.Users_Workbook_Path;
    in.IpAddr = "keep";
    op->Choose_Ftp_Server("MIFAL", in);
    EXPECT_EQ(in.IpAddr, "keep");
    EXPECT_EQ(window.controlText("Lbl_Ftp_Server"), "x");
}

// Takes the vault route in two halves: selected rows are copied to the share, then the answer
// files lying beside the copies are read back into the rows. The serial inside the file name ties
// an answer to its row, as 57 does for REPORT.
TEST_F(Operator, TheVaultRouteCopiesAndReadsTheAnswers) {
    DesktopState& s = desktop->state;
    share.write("VARNOSHR/FTPUSERS/MELOVIN.DAT", "x\t1234-A\r\ny\t5555\r\n");
    op->loadVaultList();
    // Two ids and the heading row.
    EXPECT_EQ(s.Vs_Melovot.rows(), 3);

    choices.vaults = {"1234-A        "};
    desktop->runCommand("MNU_Reshima_For_Melovin");
    ASSERT_EQ(names(calls), "Hosafat");
    EXPECT_EQ(calls[0].mode, 999);
    // The blanks after the id are still there when the add-file routine sees it, so code that
    // compares vault ids has to allow for them.
    EXPECT_EQ(calls[0].vault, "1234-A        ");

    data.write("REPORT", "r");
    // Four rows for four outcomes: one copied, one whose source is missing, one selected but meant
    // for a user, and one for the vault that is not selected.
    const int ok = addOutgoingRow(data.file("REPORT").string(), "REPORT", "57", "MELOVIN=1234-A");
    const int gone = addOutgoingRow(data.file("MISSING.PDF").string(), "MISSING.PDF", "58", "MELOVIN=1234-A");
    const int user = addOutgoingRow(data.file("REPORT").string(), "REPORT", "59", "USER=ABC00001/01234");
    const int unmarked = addOutgoingRow(data.file("REPORT").string(), "REPORT", "60", "MELOVIN=1234-A");
    for (int r : {ok, gone, user}) s.VsOut.setSelected(r, true);
    desktop->runCommand("MNU_Shigur_Derech_Melovin");
    EXPECT_EQ(share.read("VARNOSHR/MVNT/1234-A_SIDURI57_REPORT.FROM-OZM1234.TXT"), "r");
    // In the row data 99 marks a copied row and 03 a failed one; 01 means that the route left the
    // row alone.
    EXPECT_EQ(s.VsOut.rowData(ok), "99");
    EXPECT_EQ(s.VsOut.text(ok, OutCol::Status), cp("הועבר אל תיקיית המלובין"));
    EXPECT_EQ(s.VsOut.rowData(gone), "03");
    EXPECT_EQ(s.VsOut.foreColor(gone, OutCol::Status), 4);
    EXPECT_EQ(s.VsOut.rowData(user), "01");
    EXPECT_EQ(s.VsOut.rowData(unmarked), "01");
    ASSERT_EQ(dialogs.shown().size(), 2u);  // the failed copy, then the summary
    EXPECT_EQ(dialogs.shown()[0].title, cp("העברה למלובין"));
    EXPECT_EQ(dialogs.shown()[1].text,
              "1\n" + cp(" קבצים הועתקו אל תיקיית המלובין") + "\n\n1\n" + cp(" קבצים לא הועתקו עקב תקלה"));
    // The selection is cleared for all rows, the failed one included, so pressing the item again
    // does not copy the same files twice.
    EXPECT_TRUE(s.VsOut.selectedRows().empty());

    // The vault's answers: only the operator's own; a sent row stays sent.
    const std::string mvnt = "VARNOSHR/MVNT/";
    // Serial 57 has both an .OKK and an .OLD answer. The row must end as sent whichever of the two
    // the folder gives first.
    share.write(mvnt + "1234-A_SIDURI57_REPORT.FROM-OZM1234.TXT.OKK", "");
    share.write(mvnt + "1234-A_SIDURI57_REPORT.FROM-OZM1234.TXT.OLD", "");
    share.write(mvnt + "1234-A_SIDURI58_X.FROM-OZM12345.TXT.OLD", "");  // another operator
    share.write(mvnt + "1234-A_SIDURI60_REPORT.from-ozm1234.txt.old", "");
    share.write(mvnt + "1234-A_SIDURI_REPORT.FROM-OZM1234.TXT.OKK", "");  // no serial
    s.Own_User_Id = "OZM1234";
    op->Read_Melovin_Answers();
    EXPECT_EQ(s.VsOut.text(ok, OutCol::Status), cp("שוגר על ידי המלובין"));
    EXPECT_EQ(s.VsOut.foreColor(ok, OutCol::Source), 2);
    // The answer for serial 58 belongs to OZM12345, whose id merely begins with OZM1234. A
    // comparison without the dot that follows the id would take it wrongly.
    EXPECT_EQ(s.VsOut.text(gone, OutCol::Status), cp("העברה אל תיקיית המלובין נכשלה"));
    // The file name for serial 60 is in lower case, so answers are matched without regard to case.
    EXPECT_EQ(s.VsOut.text(unmarked, OutCol::Status), cp("הועבר למלובין"));
    EXPECT_EQ(s.VsOut.foreColor(unmarked, OutCol::BureauName), 1);
    // An .OKK that was applied is deleted, an .OLD stays, and an .OKK without a serial is not
    // touched because no row can be found for it.
    EXPECT_FALSE(fs::exists(share.file(mvnt + "1234-A_SIDURI57_REPORT.FROM-OZM1234.TXT.OKK")));
    EXPECT_TRUE(fs::exists(share.file(mvnt + "1234-A_SIDURI57_REPORT.FROM-OZM1234.TXT.OLD")));
    EXPECT_TRUE(fs::exists(share.file(mvnt + "1234-A_SIDURI_REPORT.FROM-OZM1234.TXT.OKK")));
    op->Read_Melovin_Answers();  // the .OLD again: the row stays at "sent"
    EXPECT_EQ(s.VsOut.text(ok, OutCol::Status), cp("שוגר על ידי המלובין"));

    // A test account reads no answers.
    s.Own_User_Id = "TST0001";
    // The .OLD file for serial 60 is still on the share, so a status that stays empty shows that
    // the answers were not read.
    s.VsOut.setText(unmarked, OutCol::Status, "");
    op->Read_Melovin_Answers();
    EXPECT_EQ(s.VsOut.text(unmarked, OutCol::Status), "");
}

// Runs the unattended firm route with add-file and send routines written here. Files of the three
// kinds are handed over one by one in operator mode, only rows added by this run are selected for
// the send, and a message box becomes a log entry since nobody is there to answer it.
TEST_F(Operator, TheFirmRouteSendsWhatItAddedAndEnds) {
    DesktopState& s = desktop->state;
    s.User = "ZND00001";
    s.Zandlor_Folder = data.path().string() + "/ZAND/";
    for (const char* f : {"b.arj", "a.arj", "c.zip", "refused.mdb", "x.txt"}) data.write(std::string("ZAND/") + f, "z");
    const int older = addOutgoingRow("OLD", "OLD", "1", "USER=ZND00001/01234");
    (void)older;
    int serial = 100;
    std::vector<std::string> added;
    // Plays the add-file routine: it checks the state it is called in, refuses one file with a box
    // and lists the others.
    desktop->routines.Hosafat_Kovets_Le_Reshima_Leshigur = [&] {
        EXPECT_EQ(s.Operator_Mode, 999);
        EXPECT_EQ(s.Automatic_Run, 1);
        EXPECT_EQ(s.Chosen_User_Id, "ZND00001");
        added.push_back(s.Fl);
        if (s.File_Name_For_Varno == "refused.mdb") {
            desktop->ui().message("refused", "no", varno::platform::DialogIcon::Warning,
                                  varno::platform::DialogButtons::Ok, varno::platform::DialogAnswer::Ok);
            return;
        }
        Grid& g = s.VsOut;
        g.addRow({});
        // The new row goes in at 1, under the heading, and older rows move down by one, so a row
        // number noted before an add points at another file after it. Copying from the bottom up
        // keeps each row from being overwritten before it has moved.
        for (int r = g.rows() - 1; r > 1; --r)
            for (int c = 0; c < g.cols(); ++c) g.setText(r, c, g.text(r - 1, c));
        for (int c = 0; c < g.cols(); ++c) g.setText(1, c, "");
        g.setText(1, OutCol::BureauName, s.File_Name_For_Varno);
        g.setText(1, OutCol::Serial, std::to_string(++serial));
    };
    std::vector<std::string> sent;
    desktop->routines.CMD_SEND_Click = [&] {
        EXPECT_EQ(s.Operator_Mode, 999);
        for (int r : s.VsOut.selectedRows()) sent.push_back(s.VsOut.text(r, OutCol::BureauName));
        // A running timer is how the route sees that a send is under way and that it must not end
        // the program yet. Ten minutes is longer than the test takes.
        desktop->Timer_Send_Files.start(600000);  // a send runs: its answers end the route
    };
    op->Tipul_For_Zandlor();
    EXPECT_EQ(added, (std::vector<std::string>{s.Zandlor_Folder + "a.arj", s.Zandlor_Folder + "b.arj",
                                               s.Zandlor_Folder + "refused.mdb", s.Zandlor_Folder + "c.zip"}));
    // New rows go in at the top, so the selection does not follow the order of adding; sorting
    // takes that out of the comparison.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"a.arj", "b.arj", "c.zip"}));  // not the older row
    // The count is of files found, so the one refused later is included and x.txt is not.
    EXPECT_NE(events().find("4 Zandlor files found in folder " + s.Zandlor_Folder), std::string::npos);
    EXPECT_EQ(s.Automatic_Run, 0);
    EXPECT_TRUE(dialogs.shown().empty());  // the refusal went to the log
    EXPECT_NE(data.read("FTPSEND.LOG").find("refused"), std::string::npos);

    EXPECT_FALSE(desktop->unloaded());
    // Stops the pretended send, so that the second run below does not find one under way.
    desktop->Timer_Send_Files.stop();

    // Nothing of the three kinds: the program ends with 090.
    fs::remove_all(data.file("ZAND"));
    data.write("ZAND/x.txt", "z");
    bool ended = false;
    desktop->hooks.onEnd = [&](int) { ended = true; };
    desktop->hooks.saveLists = [] {};
    op->Tipul_For_Zandlor();
    EXPECT_EQ(s.Unload_Trace_Code, "090");
    EXPECT_TRUE(desktop->unloaded());
    EXPECT_TRUE(ended);
}

// Runs Prepare_Pdf_For_Client against a shell script in the decryptor's place. A result of true
// means that the row is left out of the send; false means that the record goes on, either turned
// to the copy or as it was.
TEST_F(Operator, PayslipsAreDecryptedBeforeTheyGo) {
    DesktopState& s = desktop->state;
    // Three seconds replace the default of three minutes, because the hang case has to wait the
    // limit out; the script's sleep of 30 seconds is well beyond it.
    op->setPdfWaitLimit(3000);
    // The stand-in decryptor: records its words, copies the file, answers as
    // its configuration says and removes the flag.
    data.write("decryptpdf.EXE",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/DECRYPT.ARGS\"\n"
               "mode=$(cat \"$(dirname \"$0\")/DECRYPT.MODE\" 2>/dev/null)\n"
               "[ \"$mode\" = hang ] && exec sleep 30\n"
               "cp \"$1\" \"$3\"\n"
               "if [ \"$mode\" = fail ]; then echo 'bad KEY' > \"$4\"; else echo 'File Decrypted And Stored OK' > \"$4\"; fi\n"
               "rm -f \"$5\"\n");
    // The script is started as a program and so needs the right to execute. Its name differs in
    // case from DecryptPdf.exe, and the search has to find it nevertheless.
    fs::permissions(data.file("decryptpdf.EXE"), fs::perms::owner_all);
    // Counted from 0, part 1 is 1234 and part 4 is 202401, which makes a valid sequence of ten;
    // .TLS. between them marks the file as a payslip.
    data.write("PAY/EMP.1234.TLS.B.202401.PDF", "%PDF");
    const std::string src = data.file("PAY/EMP.1234.TLS.B.202401.PDF").string();
    const std::string record = "X.PDF D:1 T:1 !ID=5 !FILENAME=" + src;
    const int row = addOutgoingRow(src, "EMP.1234.TLS.B.202401.PDF", "5", "USER=ABC00001/01234");
    const std::string target = data.file("FTP/EMP.1234.TLS.B.202401.PDF.PDF").string();
    fs::create_directories(data.file("FTP"));

    // Outside operator mode, or without ".TLS.": nothing happens.
    std::string r = record;
    EXPECT_FALSE(op->Prepare_Pdf_For_Client(row, r));
    EXPECT_EQ(r, record);
    // Operator mode stays on from here to the end of the test.
    OperatorModeScope scope(s);
    r = "X !FILENAME=/p/PAY.1234.A.B.202401.PDF";
    EXPECT_FALSE(op->Prepare_Pdf_For_Client(row, r));
    // The script writes its words first of all, so without this file it was not started by either
    // call.
    EXPECT_FALSE(fs::exists(data.file("DECRYPT.ARGS")));

    // Decrypted: the record names the copy; five words, the key among them.
    s.settings.TRACE = "1";
    r = record;
    EXPECT_FALSE(op->Prepare_Pdf_For_Client(row, r));
    EXPECT_EQ(r, "X.PDF D:1 T:1 !ID=5 !FILENAME=" + src + ".PDF");
    // This is 1495939, from the constants in the BUREAU.INI that SetUp writes.
    const long long key = (3766LL * 7 + 11) * 3 + 202401LL * 7 + 13;
    EXPECT_EQ(data.read("DECRYPT.ARGS"), src + "\n" + std::to_string(key) + "\n" + target + "\n" + target +
                                             ".ANS\n" + target + ".FLG\n");
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target + ".ANS"));
    // The trace must show the call with the key's place hidden, and its digits must not occur
    // anywhere in the log.
    const std::string trace = data.read("FTPSEND.LOG");
    EXPECT_NE(trace.find("<hidden>"), std::string::npos);
    EXPECT_EQ(trace.find(std::to_string(key)), std::string::npos);

    // Not decrypted: nobody says to send it as it is, so the row is left out.
    const struct {
        const char* mode;
        bool keepDecryptor;
        // Compared with the lowered answer: the script writes "bad KEY" and the box shows "bad
        // key".
        const char* inMessage;
    } failures[] = {{"fail", true, "bad key"}, {"hang", true, "Timeout when waiting for DecryptPdf.exe"},
                    {"", false, "DecryptPdf.exe was not found"}};
    for (const auto& f : failures) {
        data.write("DECRYPT.MODE", f.mode);
        // This must be the last case, because the decryptor is not put back.
        if (!f.keepDecryptor) fs::rename(data.file("decryptpdf.EXE"), data.file("other"));
        dialogs.clear();
        s.VsOut.setText(row, OutCol::Status, "");
        r = record;
        EXPECT_TRUE(op->Prepare_Pdf_For_Client(row, r)) << f.mode;
        EXPECT_EQ(r, record);
        EXPECT_EQ(s.VsOut.text(row, OutCol::Status), cp("פענוח הקובץ נכשל - הקובץ לא שוגר"));
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].title, cp("תקלה בשיגור קובץ פי.די.אף"));
        EXPECT_NE(dialogs.shown()[0].text.find(f.inMessage), std::string::npos) << dialogs.shown()[0].text;
        EXPECT_NE(dialogs.shown()[0].text.find("\n\n" + cp("לשגר את הקובץ ללא פענוח?")), std::string::npos);
    }
    // A person may send it undecrypted; a wrong key sequence asks too.
    dialogs.pushAnswer(varno::platform::DialogAnswer::Yes);
    r = record;
    EXPECT_FALSE(op->Prepare_Pdf_For_Client(row, r));
    EXPECT_EQ(r, record);
    // Here part 1 is TLS and part 4 is 3, so the sequence is "TLS3" with 4 characters instead of
    // 10. No key can be made, and the box has the title for that case.
    r = "X !FILENAME=/p/A.TLS.1.2.3.PDF";
    EXPECT_TRUE(op->Prepare_Pdf_For_Client(row, r));
    EXPECT_EQ(dialogs.shown().back().title, "VARNOTLS");
}

// The firm route through the outgoing road's own add-file and send, the
// stand-in engine and the share: however its send goes, the route ends the
// program with its trace code, and a second start while one runs is refused.
TEST_F(Operator, TheFirmRouteAlwaysEnds) {
    const struct {
        const char* name;
        std::vector<std::string> files;  // in the firm folder
        const char* engine;              // "none", "die", "D" (the workbook names server D)
        bool secondStart;
        // In these cases 010 goes with a send that went through, 020 with one that failed, and 090
        // with a route that did not get as far as sending.
        const char* traceCode;
    } cases[] = {
        {"the workbook names server D: the share copy", {"a.arj", "b.zip"}, "D", false, "010"},
        {"VARNOFTP is missing", {"a.arj"}, "none", false, "020"},
        {"the engine ends without an answer", {"a.arj"}, "die", false, "020"},
        {"only refused names", {"a b.arj", "c d.zip"}, "none", false, "090"},
        {"a second start while the route runs", {"a.arj"}, "none", true, "090"},
    };
    // Each case gets a new desktop and emptied folders, so no lock, log or engine file of the case
    // before can decide its result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopState& s = freshFirmStart(c.files);
        s.settings.TRACE = "1";
        // Under "none" no VARNOFTP is put in the data folder, which is the missing engine of the
        // second case.
        if (std::string(c.engine) != "none") useStandInEngine();
        if (std::string(c.engine) == "die") data.write("STANDIN.CFG", "die\n");
        if (std::string(c.engine) == "D") {
            s.Users_Workbook_Path = "U:\\VARNOSHR\\FTPUSERS\\ZANDFTLP.XLS";
            share.write("VARNOSHR/FTPUSERS/ZANDFTLP.XLS", "ZND00001\t01234\tx\tD\t1\r\n");
        }
        int held = -1;
        if (c.secondStart) {
            // A flock belongs to the open file and not to the process, so the lock held here also
            // refuses the route's own attempt in this same process, just as a second program
            // would.
            held = ::open(data.file("FTPZAND.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        op->Tipul_For_Zandlor();
        expectEndsWith(c.traceCode);
        // Closing the descriptor releases the lock before the next case starts.
        if (held >= 0) ::close(held);
        if (std::string(c.engine) == "D") {
            // Both firm files were copied, one entry on the share for each.
            EXPECT_EQ(std::distance(fs::directory_iterator(share.file("VARNOSHR/FORFTP")), fs::directory_iterator()), 2);
            EXPECT_FALSE(fs::exists(data.file("STANDIN.ARGS")));  // no engine ran
        }
        if (c.secondStart) {
            EXPECT_NE(events().find("runs already - this start ends"), std::string::npos) << events();
            // One row is the heading: the refused start ended before it added a file.
            EXPECT_EQ(s.VsOut.rows(), 1);  // nothing listed
        }
    }
}

// The firm route started while another run's engine holds the data folder:
// it waits for that engine and then sends, or, when the engine runs on past
// the wait, ends with its own trace code; its files wait in the firm folder
// either way, and the program always ends.
TEST_F(Operator, TheFirmRouteWaitsForAnotherRunsEngine) {
    const struct {
        const char* name;
        int otherHoldsMs;
        int waitLimitMs;
        const char* traceCode;
    } cases[] = {
        {"the other engine ends within the wait", 1500, 120000, "010"},
        {"the other engine runs on past the wait", 120000, 1500, "050"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopState& s = freshFirmStart({"a.arj"});
        s.Launch_Code = "415096";
        useStandInEngine();
        // The limit and the other engine's holding time are stretched by the same factor, so on a
        // slow machine the shorter one still ends well before the longer.
        op->setEngineWaitLimit(varno::fixtures::scaledMs(c.waitLimitMs));

        // Another run's engine: its flag written, its lock taken.
        data.write("VARNOFTP.FLG", "Sending files\n00000000000000000000\r\n");
        data.write("STANDIN.CFG", "hold=" + std::to_string(varno::fixtures::scaledMs(c.otherHoldsMs)) + "\n");
        // The other engine runs detached and would outlive the test, so each case ends by killing
        // it and waiting until it is gone.
        const auto other = varno::platform::startDetached(data.file("VARNOFTP").string(), {"PUTFILES"});
        ASSERT_TRUE(other.started);
        const auto seenBy = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(20));
        // The other engine has to be under way, with its own hold setting, before the lock is
        // checked and STANDIN.CFG is rewritten for the route's run.
        while (!fs::exists(data.file("STANDIN.SEEN")) && std::chrono::steady_clock::now() < seenBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(engineRunLockHeld(data.path().string()));
        fs::remove(data.file("STANDIN.SEEN"));
        data.write("STANDIN.CFG", "answer\n");  // for the route's own run

        side->Timer_Load_Timer();  // the start-up continuation
        const std::string log = expectEndsWith(c.traceCode);
        EXPECT_EQ(log.find("the first server check waits"), std::string::npos) << log;
        // I P013 is expected in both cases, since both have to wait; W P013 belongs only to the
        // case where the wait runs out.
        EXPECT_NE(log.find("I P013 "), std::string::npos) << log;
        EXPECT_EQ(log.find("P005"), std::string::npos) << log;  // the other's flag was never taken for a leftover
        // When the wait runs out no request may exist, and readOrEmpty gives empty text for a
        // missing file, so one reading serves both cases.
        const std::string request = varno::fixtures::readOrEmpty(data.file("FTP/PUTFILES.DAT"));
        if (std::string(c.traceCode) == "010") {
            EXPECT_NE(request.find("a.arj"), std::string::npos) << request;
            EXPECT_NE(log.find("S050"), std::string::npos) << log;
        } else {
            EXPECT_EQ(request, "");  // nothing of the route went out
            EXPECT_NE(log.find("W P013 "), std::string::npos) << log;
            EXPECT_NE(log.find("the firm route ends, its files wait in " + s.Zandlor_Folder), std::string::npos) << log;
            EXPECT_TRUE(fs::exists(data.file("ZAND/a.arj")));
            EXPECT_TRUE(engineRunLockHeld(data.path().string()));  // the other engine was left alone
        }
        ::kill(static_cast<pid_t>(other.pid), SIGKILL);
        while (processAlive(other.pid)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
