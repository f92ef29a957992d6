// The server check started from the real main window (offscreen), as a
// clerk starts it, with the parts installed in the program's order: the
// menu item, the incoming list's button and the outgoing list's refresh each
// run the real VARNOFTP against a bureau-layout FTP server on port 21 (inside
// a private network namespace) and fill the list of waiting files.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/BureauFile.h"
#include "desktop/incoming/EngineSideSetup.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/MainCommands.h"
#include "desktop/main/MainWindow.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/BureauPackage.h"
#include "tests/fixtures/UpdateSigning.h"
#include "tests/fixtures/VsftpdServer.h"
#include "tests/fixtures/TestTime.h"

using namespace varno::fixtures;
namespace VarnoCol = varno::desktop::VarnoCol;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "check-item-key";
constexpr const char* kUser = "ABC12345";
const std::string kHome = std::string(kUser) + "/";

// The rows' server names of the list of waiting files.
std::vector<std::string> waiting(const varno::desktop::Grid& list) {
    std::vector<std::string> names;
    for (int r = 1; r < list.rows(); ++r) names.push_back(list.text(r, VarnoCol::Name));
    return names;
}

void offerFile(TempDir& homes, const std::string& name) {
    homes.write(kHome + "To12345/" + name, std::string(500, 'w'));
    homes.write(kHome + "Log12345/" + name + ".LOG", name + " M:12345 D:14-12-26 T:10-20-30\r\n");
}

// The clerk's desktop on the data folder, its main window shown: the
// engine side and the main commands installed, started with the client's
// command line (HAFAZA as given), and no check of its own.
struct ClerksDesktop {
    varno::platform::ScriptedDialogService dialogs;
    std::unique_ptr<varno::desktop::Desktop> desktop;
    std::unique_ptr<varno::desktop::MainWindow> main;
    TempDir& data;

    ClerksDesktop(TempDir& folder, const std::string& bureauIni, const char* hafaza) : data(folder) {
        const std::string dir = data.path().string() + "/";
        data.write("BUREAU.INI", bureauIni);
        fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
        data.write("VARNOFTR.INI", "TRACE=1\r\nACTIV=PASSIVE\r\nSHITA=1\r\nFROMVRN=" + dir +
                                                             "IN/\r\nFROMVRT=" + dir + "INTST/\r\n");
        fs::create_directories(data.file("IN"));
        fs::create_directories(data.file("INTST"));
        fs::create_symlink(fs::path(VARNO_BINARY_DIR) / "engine/VARNOFTP", data.file("VARNOFTP.EXE"));
        setenv("VARNO_INSTANCE_LOCK", data.file("VARNOFTR.lock").c_str(), 1);
        desktop = std::make_unique<varno::desktop::Desktop>();
        desktop->setDialogs(&dialogs);
        desktop->setProgramFolder(dir);
        main = std::make_unique<varno::desktop::MainWindow>(*desktop);
        desktop->setWindow(main.get());
        varno::desktop::installEngineSide(*desktop);
        varno::desktop::installMainCommands(*desktop);
        loaded = desktop->Form_Load("MIFAL=12345,USER=" + std::string(kUser) + ",VARNODIR=" + dir + ",DISTRIB=" + dir +
                                    ",HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,HAFAZA=" + hafaza +
                                    ",TDIRUT=5,SISMA=415096");
        desktop->Timer_Load.stop();  // no check of its own: the clerk starts it
        main->resize(1280, 900);
        main->show();
    }
    // The logs and the boxes shown, for a failure's message.
    std::string logs() const {
        std::string text;
        for (const char* log : {"FTPEVENT.LOG", "FTPSEND.LOG"})
            text += varno::fixtures::readOrEmpty(data.file(log));
        for (const auto& shown : dialogs.shown()) text += shown.title + ": " + shown.text + "\n";
        return varno::platform::cp1255ToUtf8(text);
    }
    bool loaded = false;
};

}  // namespace

TEST(CheckItem, TheMenuItemAndTheButtonCheckTheServerThroughTheRealEngine) {
    if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    std::string why;
    if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;

    TempDir data("varno-item-data"), homes("varno-item-bureau");
    fs::create_directories(homes.file(kHome + "To12345"));
    offerFile(homes, "WAIT0001.PCF");
    VsftpdServer server;
    server.options().port = 21;
    server.addUser(kUser, varno::common::deriveClientPassword(kKey, kUser), homes.file(kUser));
    server.start();

    ClerksDesktop clerk(data, std::string("[Bureau]\r\nKey=") + kKey + "\r\n", "5");
    ASSERT_TRUE(clerk.loaded);
    auto& desktop = clerk.desktop;
    auto& main = clerk.main;
    const auto logs = [&] { return clerk.logs(); };
    // A run is over once the engine has let go of its lock (as the desktop
    // itself tests it: a flag no lock backs is stale).
    const auto engineDone = [&] { return !varno::desktop::engineRunLockHeld(data.path().string()); };
    main->cmdMainTab_Click(1);  // the outgoing side in front: the item brings the incoming side

    const varno::desktop::Grid& list = desktop->state.VsVarno;
    main->action("MNU_FILE_IN_BDIKA")->trigger();
    EXPECT_EQ(main->currentTab(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !waiting(list).empty(); }, varno::fixtures::scaledMs(60000))) << logs();
    EXPECT_EQ(waiting(list), std::vector<std::string>{"WAIT0001.PCF"});

    // A second file is offered meanwhile: the list's button finds it.
    offerFile(homes, "WAIT0002.PCF");
    ASSERT_TRUE(QTest::qWaitFor(engineDone, varno::fixtures::scaledMs(60000))) << logs();
    QPushButton* button = main->button("CMD_GET_LOGS");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return waiting(list).size() == 2; }, varno::fixtures::scaledMs(60000))) << logs();
    EXPECT_EQ(waiting(list), (std::vector<std::string>{"WAIT0001.PCF", "WAIT0002.PCF"}));
    EXPECT_EQ(main->listView(varno::desktop::ListId::VsVarno)->model()->rowCount(), 2);

    // The outgoing side's refresh runs the same check and leaves its side in front.
    main->cmdMainTab_Click(1);
    offerFile(homes, "WAIT0003.PCF");
    ASSERT_TRUE(QTest::qWaitFor(engineDone, varno::fixtures::scaledMs(60000))) << logs();
    QPushButton* refresh = main->button("CMD_GET_LOGS_OUT");
    ASSERT_NE(refresh, nullptr);
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_EQ(main->currentTab(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return waiting(list).size() == 3; }, varno::fixtures::scaledMs(60000))) << logs();

    main.reset();
    desktop.reset();
    unsetenv("VARNO_INSTANCE_LOCK");
}

// A person asks for the offered program update with the download button: a
// package the bureau did not sign (none, or signed by someone else) is not
// installed and stays offered; once the bureau's signature is beside it, the
// same button installs it.
TEST(CheckItem, ThePersonsDownloadInstallsOnlyAnUpdateTheBureauSigned) {
    if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    std::string why;
    if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;

    TempDir data("varno-update-data"), homes("varno-update-bureau");
    const TestSigningKey bureau, stranger;
    fs::create_directories(homes.file(kHome + "To12345"));
    fs::create_directories(homes.file(kHome + "Log12345"));
    fs::create_directories(homes.file(kHome + "ToVarnoLog"));
    homes.write(kHome + "VarnoProg/VERSIONS.LOG", "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n");
    const std::string program = "the new startup";
    const std::string package =
        writeZip(homes.file(kHome + "VarnoProg/GUI.ZIP"),
                 {{"STARTUP.EXE", program},
                  {"GUI.20131007.VER", "STARTUP.EXE SIZE=" + std::to_string(program.size()) + " startup\r\nEND\r\n"}});
    ASSERT_FALSE(package.empty());
    VsftpdServer server;
    server.options().port = 21;
    server.addUser(kUser, varno::common::deriveClientPassword(kKey, kUser), homes.file(kUser));
    server.start();

    data.write("distrib/STARTUP.EXE", "installed startup");
    data.write("distrib/GUI.20130101.VER", "STARTUP.EXE SIZE=17 old version\r\nEND\r\n");
    ClerksDesktop clerk(data, std::string("[Bureau]\r\nKey=") + kKey + "\r\nUpdateKey=" + bureau.publicKeyDer64() + "\r\n",
                        "4");
    ASSERT_TRUE(clerk.loaded);
    auto& desktop = clerk.desktop;
    auto& main = clerk.main;
    const auto logs = [&] { return clerk.logs(); };
    const auto events = [&](const char* code) {
        const std::string text = varno::fixtures::readOrEmpty(data.file("FTPEVENT.LOG"));
        std::size_t n = 0;
        for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + 1)) ++n;
        return n;
    };
    // Server checks read to their end, from the trace (the offers are made
    // at step 1350; 1499 also ends a look that finds the engine still running).
    const auto checks = [&] {
        const std::string text = varno::fixtures::readOrEmpty(data.file("FTPSEND.LOG"));
        std::size_t n = 0;
        for (std::size_t at = text.find("1350 - "); at != std::string::npos; at = text.find("1350 - ", at + 1)) ++n;
        return n;
    };
    const varno::desktop::Grid& list = desktop->state.VsVarno;
    main->action("MNU_FILE_IN_BDIKA")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.rows() == 2 && checks() >= 1; }, varno::fixtures::scaledMs(60000)))
        << list.rows() << " rows: " << (list.rows() > 1 ? list.text(1, VarnoCol::Line) + " | " + list.text(list.rows() - 1, VarnoCol::Line) : "") << "\n"
        << logs();

    const struct {
        const char* what;
        std::string sig;  // empty: none beside the package
        const char* event;
    } cases[] = {
        {"no signature", "", "W PR10 "},
        {"signed by someone else", stranger.statement("GUI", "20131007", package), "W PR10 "},
        {"signed by the bureau as another version", bureau.statement("GUI", "20130101", package), "W PR10 "},
        {"signed by the bureau", bureau.statement("GUI", "20131007", package), "I PR10 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(homes.file(kHome + "VarnoProg/GUI.ZIP.SIG"));
        if (!c.sig.empty()) homes.write(kHome + "VarnoProg/GUI.ZIP.SIG", c.sig);
        const std::size_t before = events(c.event);
        const std::size_t checked = checks();
        ASSERT_EQ(list.rows(), 2) << logs();
        QPushButton* download = main->button("CMD_DOWNLOAD");
        ASSERT_NE(download, nullptr);
        QTest::mouseClick(download, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return events(c.event) > before; }, varno::fixtures::scaledMs(120000))) << logs();
        // The check that follows the update has listed the offers again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return checks() > checked; }, varno::fixtures::scaledMs(120000))) << logs();
        if (std::string(c.event) == "W PR10 ") {
            EXPECT_EQ(data.read("distrib/STARTUP.EXE"), "installed startup");
            EXPECT_FALSE(fs::exists(data.file("distrib/GUI.20131007.VER")));
        }
    }
    EXPECT_EQ(data.read("distrib/STARTUP.EXE"), program);
    EXPECT_TRUE(fs::exists(data.file("distrib/GUI.20131007.VER")));

    main.reset();
    desktop.reset();
    unsetenv("VARNO_INSTANCE_LOCK");
}
