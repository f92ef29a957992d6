// The operator's road through the real engine against a bureau server on
// port 21 (inside a private network namespace): a staff start-up of
// VARNOFTR fetches the users table with FTPUSERS; then, in a desktop of the
// test, the check of what a client left (VARNOCHK) and its download
// (VARNOGET) log in as the chosen client and reach its folders.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "common/BureauFile.h"
#include "desktop/incoming/EngineSideSetup.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/tests/TestApp.h"
#include "desktop/operator/OperatorSetup.h"
#include "desktop/operator/OperatorSide.h"
#include "tests/fixtures/DesktopRoad.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/VsftpdServer.h"
#include "tests/fixtures/TestTime.h"

using namespace varno::fixtures;
using namespace varno::desktop;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "operator-road-key";
constexpr const char* kUsersPassword = "users-table-pw";
constexpr const char* kClient = "ABC12345";
constexpr const char* kPlant = "12345";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// The history of the engine's last run of `action`. An engine moves the
// history before it to VARNOFTP.History.old as it starts, and the desktop
// may start its follow-up run in the same turn of its event loop in which it
// saw this run end: the run's history is the current one or, once the next
// run began, the one before it. The current one is read first, so a run
// that starts between the two reads has moved it to where the second looks.
std::string historyOf(const fs::path& data, const std::string& action) {
    const std::string marker = "LET Peula = \"\"" + action + "\"\"";
    for (const char* name : {"VARNOFTP.History.txt", "VARNOFTP.History.old"}) {
        const std::string text = readOrEmpty(data / name);
        if (contains(text, marker)) return text;
    }
    return {};
}

struct OneClient : OperatorWindows {
    DesktopState* state = nullptr;
    void GetUser_Show(bool) override { state->Chosen_User_Id = kClient; }
    void GetSafe_Show() override {}
};

// Runs the event loop until `done` or the (scaled) time is up.
bool spinUntil(const std::function<bool()>& done, int seconds) {
    QElapsedTimer t;
    t.start();
    const qint64 limit = varno::fixtures::scaled(std::chrono::seconds(seconds)).count();
    while (!done() && t.elapsed() < limit) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace

TEST(OperatorRoad, UsersTableAtStaffStartThenCheckAndDownloadAsTheClient) {
    if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
    std::string why;
    if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;
    varno::desktop::testing::app();

    TempDir data("varno-op-data"), homes("varno-op-bureau");
    homes.write("OZMFTP/OZMFTP.195/FTP.CLIENTS", "ABC12345 12345 first\nXYZ00001 12345 second\n");
    homes.write(std::string(kClient) + "/From12345/ABC12345.PCF.PCK", std::string(777, 'p'));
    homes.write(std::string(kClient) + "/From12345/NOTE.TXT", "not listed");
    std::unique_ptr<FtpTestServer> server = std::make_unique<VsftpdServer>();
    server->options().port = 21;
    server->addUser("OZMFTP", kUsersPassword, homes.file("OZMFTP"));
    server->addUser(kClient, varno::common::deriveClientPassword(kKey, kClient), homes.file(kClient));
    server->start();

    data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\nUsersHost=127.0.0.1\r\nUsersPassword=" +
                                 kUsersPassword + "\r\n");
    fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    const std::string dir = data.path().string() + "/";
    data.write("VARNOFTR.INI", "TRACE=1\r\nACTIV=PASSIVE\r\nFROMVRN=" + dir + "IN/\r\nFROMVRT=" + dir +
                                   "INTST/\r\nTDIRUT=5\r\n");
    fs::create_directories(data.file("IN"));
    fs::create_symlink(kEngineProgram, data.file("VARNOFTP.EXE"));

    // A staff user's start: the users table first.
    {
        QProcess desktop;
        desktop.setProgram(QString::fromStdString(kDesktopProgram.string()));
        desktop.setArguments({"NOGUI", QString::fromStdString(std::string("MIFAL=") + kPlant + ",USER=TST0001,VARNODIR=" +
                                                              dir + ",DISTRIB=" + dir +
                                                              "DISTRIB/,HDR=TST,HOST=127.0.0.1,HOST2=127.0.0.1,"
                                                              "HAFAZA=0,TDIRUT=5,SISMA=415096")});
        desktop.setWorkingDirectory(QString::fromStdString(dir));
        desktop.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VARNO_INSTANCE_LOCK", QString::fromStdString(data.file("VARNOFTR.lock").string()));
        desktop.setProcessEnvironment(env);
        desktop.start();
        ASSERT_TRUE(desktop.waitForStarted(varno::fixtures::scaledMs(10000)));
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(90));
        while (std::chrono::steady_clock::now() < deadline && !fs::exists(data.file("FTPUSERS.DAT")))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        desktop.terminate();
        if (!desktop.waitForFinished(varno::fixtures::scaledMs(5000))) desktop.kill();
        desktop.waitForFinished(varno::fixtures::scaledMs(5000));
        const std::string trace = readOrEmpty(data.file("FTPSEND.LOG"));
        ASSERT_TRUE(fs::exists(data.file("FTPUSERS.DAT"))) << trace << readOrEmpty(data.file("VARNOFTP.History.txt"));
        EXPECT_TRUE(contains(trace, " FTPUSERS ")) << trace;
        EXPECT_TRUE(contains(data.read("FTPUSERS.DAT"), "ABC12345 12345 first")) << data.read("FTPUSERS.DAT");
        ASSERT_TRUE(varno::fixtures::waitUntil([&] { return !engineRunLockHeld(data.path().string()); },
                                               std::chrono::seconds(60)));
        fs::remove(data.file("VARNOFTP.FLG"));
    }

    // The operator's desktop: check what the client left, then fetch it.
    Desktop d;
    RecordingWindow window;
    varno::platform::ScriptedDialogService dialogs;
    d.setWindow(&window);
    d.setDialogs(&dialogs);
    DesktopState& s = d.state;
    s.Varnodir = dir;
    s.Distrib_Dir = dir + "DISTRIB/";
    s.User = "TST0020";
    s.Own_User_Id = "TST0001";
    s.Hdr = "OZM";
    s.Mifal = s.Plant5 = "08888";
    s.Current_Mifal = kPlant;
    s.IpAddr = s.IpAddr2 = "127.0.0.1";
    s.settings.ACTIV = "PASSIVE";
    s.settings.TRACE = "1";
    s.FromVarno = s.Incoming_Dir_For_Engine = dir + "IN/";
    s.FromVarnoTst = dir + "INTST/";
    EngineSide& side = installEngineSide(d);
    installOperator(d);
    OneClient choice;
    choice.state = &s;
    operatorSide(d)->setWindows(&choice);
    side.loadLists();

    d.runCommand("MNU_CHECK_SERVER_FOR_VARNO");
    // Over once the engine has let go of its lock and its flag (the desktop
    // runs in this thread and writes a run's flag, its title of any length,
    // before it starts the engine); its history is then found by its action.
    std::string listed;
    ASSERT_TRUE(spinUntil([&] {
        if (!contains(readOrEmpty(data.file("FTPSEND.LOG")), " VARNOCHK ") ||
            !engineFlagClear(data.path()) || engineRunLockHeld(data.path().string()))
            return false;
        listed = historyOf(data.path(), "VARNOCHK");
        return true;
    }, 90));
    ASSERT_FALSE(listed.empty()) << "the check's history was replaced by two later runs";
    std::string trace = readOrEmpty(data.file("FTPSEND.LOG"));
    EXPECT_TRUE(contains(trace, " VARNOCHK " + dir.substr(0, dir.size() - 1))) << trace;
    EXPECT_TRUE(contains(trace, " 12345 ABC ABC12345 127.0.0.1 127.0.0.1 ")) << trace;
    // The engine listed the client's waiting file (the follow-up takes its list in).
    EXPECT_TRUE(contains(listed, "====> ABC12345.PCF.PCK")) << listed;
    EXPECT_FALSE(contains(listed, "====> NOTE.TXT")) << listed;
    EXPECT_EQ(s.Operator_Mode, 0);
    // The check's follow-up may start a run of its own: the download starts
    // once that is over too, as a person's second click would find it.
    ASSERT_TRUE(spinUntil([&] {
        return !d.Timer_GetLogs.isActive() && engineFlagClear(data.path()) &&
               !engineRunLockHeld(data.path().string());
    }, 90));

    // The download of what the check listed, as the same client.
    data.write("FTP/GETFILES.DAT", "ABC12345.PCF.PCK S:777\r\nEND\r\n");
    s.Engine_Action = "VARNOGET";
    s.Engine_Title = "get";
    {
        OperatorModeScope scope(s);
        ASSERT_TRUE(side.Perform_Ftp().started());
    }
    // The desktop's own follow-up may start the next run, under its own
    // user, right after this one: the history is found by its action.
    std::string history;
    ASSERT_TRUE(spinUntil([&] {
        if (!engineFlagClear(data.path()) || engineRunLockHeld(data.path().string()))
            return false;
        history = historyOf(data.path(), "VARNOGET");
        return true;
    }, 90));
    ASSERT_FALSE(history.empty()) << "the download's history was replaced by two later runs";
    trace = readOrEmpty(data.file("FTPSEND.LOG"));
    EXPECT_TRUE(contains(trace, " VARNOGET " + dir.substr(0, dir.size() - 1))) << trace;
    EXPECT_TRUE(contains(trace, "VARNOGET " + dir.substr(0, dir.size() - 1) + " " + dir + "DISTRIB 12345 ABC ABC12345 ")) << trace;
    EXPECT_TRUE(contains(history, "ABC12345.PCF.PCK")) << history;
}
