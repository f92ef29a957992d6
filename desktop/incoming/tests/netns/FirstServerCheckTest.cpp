// The whole road of a started desktop: VARNOFTR in "NOGUI" mode, with the
// real VARNOFTP in its data folder, against an FTP server on port 21 laid
// out as the bureau's (inside a private network namespace). Start-up runs
// its first server check: the engine gets its 21 words, lists the waiting
// file and the answer log into FTPLOGS.DAT and removes its flag; the
// desktop follows the run to its end and keeps its saved lists.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/BureauFile.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "tests/fixtures/DesktopRoad.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/VsftpdServer.h"
#include "tests/fixtures/TestTime.h"

using namespace varno::fixtures;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "first-check-key";
constexpr const char* kUser = "ABC12345";
constexpr const char* kPlant = "12345";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(FirstServerCheck, NoGuiDesktopChecksTheServerThroughTheRealEngine) {
    if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    TempDir data("varno-desk-data"), homes("varno-desk-bureau");
    const std::string password = varno::common::deriveClientPassword(kKey, kUser);

    // The bureau's side: a file waiting with its log record, an answer log
    // for a file sent earlier, and the version list.
    homes.write(std::string(kUser) + "/Log12345/ABC12345.PCF.LOG",
                "ABC12345.PCF M:12345 H:ABC123 B:5000 R:10 L:500 D:14/12/2026 T:09:30\r\n");
    homes.write(std::string(kUser) + "/To12345/ABC12345.PCF", std::string(1234, 'x'));
    homes.write(std::string(kUser) + "/Log12345/ABC66666.PCF.FT_LOG.LOG", "ABC66666.PCF M:12345 X:13/12/2026 Y:17:05\r\n");
    homes.write(std::string(kUser) + "/VarnoProg/VERSIONS.LOG",
                "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n20130901 Version of BRUN D:01-09-13 T:10-00-00 S:1000\r\n"
                "20130815 Version of LAWS D:15-08-13 T:10-00-00 S:1000\r\n20131001 Version of PRO D:01-10-13 T:10-00-00 S:1000\r\n");
    // The procedure lists with a mask ("LIST *.LOG"), which pyftpdlib cannot.
    std::string why;
    if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;
    std::unique_ptr<FtpTestServer> server = std::make_unique<VsftpdServer>();
    server->options().port = 21;
    server->addUser(kUser, password, homes.file(kUser));
    server->start();

    // The client's data folder: the bureau's secrets, the settings, the
    // engine, and an outgoing list saved by an earlier run.
    data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
    fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    const std::string dir = data.path().string() + "/";
    data.write("VARNOFTR.INI", "TRACE=1\r\nACTIV=PASSIVE\r\nFROMVRN=" + dir + "IN/\r\nFROMVRT=" + dir +
                                   "INTST/\r\nTDIRUT=5\r\n");
    fs::create_symlink(varno::fixtures::kEngineProgram, data.file("VARNOFTP.EXE"));
    varno::desktop::Grid out;
    varno::desktop::layoutVsOut(out, false);
    out.addRow({"ABC00001.PCF M:12345 B:10 !ID=0000001", "/home/u/a.txt", "ABC00001"}, "51");
    ASSERT_TRUE(varno::desktop::saveGrid(out, data.file("FTPOUT.DAT").string()));
    const std::string savedOut = data.read("FTPOUT.DAT");

    QProcess desktop;
    ASSERT_TRUE(startNoGui(desktop, data,
                           std::string("MIFAL=") + kPlant + ",USER=" + kUser +
                           ",VARNODIR=" + dir + ",DISTRIB=" + dir +
                           "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,"
                           "HAFAZA=0,TDIRUT=5,SISMA=415096"));

    // Until the follow-up has read the engine's list (bounded).
    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(150));
    std::string trace;
    while (std::chrono::steady_clock::now() < deadline && desktop.state() == QProcess::Running) {
        trace = readOrEmpty(data.file("FTPSEND.LOG"));
        if (contains(trace, "1070 - GETLOGS_Timer") && contains(trace, "1499 - GETLOGS_Timer Read_Logs")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const bool ranToEnd = desktop.state() == QProcess::Running;
    desktop.terminate();
    if (!desktop.waitForFinished(varno::fixtures::scaledMs(5000))) desktop.kill();
    desktop.waitForFinished(varno::fixtures::scaledMs(5000));
    ASSERT_TRUE(ranToEnd) << desktop.readAll().toStdString();
    ASSERT_TRUE(contains(trace, "1070 - GETLOGS_Timer")) << trace << readOrEmpty(data.file("VARNOFTP.History.txt"));

    // The flag: removed by the engine (the follow-up's byte-access test leaves an empty one).
    EXPECT_EQ(readOrEmpty(data.file("VARNOFTP.FLG")), "");
    EXPECT_FALSE(fs::exists(data.file("LASTFTP.FLG")));

    // The command line the engine got: its 21 words, the cipher word hidden.
    const std::string cipher = varno::common::deriveFileCipherPassword(kKey, kPlant);
    EXPECT_TRUE(contains(trace, "5010 - SHELL " + data.file("VARNOFTP.EXE").string() + "  GETLOGS " +
                                    data.path().string() + " " + dir + "DISTRIB 12345 ABC " + kUser +
                                    " 127.0.0.1 127.0.0.1 DUMMY.DAT 0 C: NOT N * PASSIVE " + dir + "IN/ " + dir +
                                    "INTST/ N N N 0"))
        << trace;
    for (const fs::path& f : {data.file("FTPSEND.LOG"), data.file("FTPEVENT.LOG"), data.file("VARNOFTP.History.txt")})
        EXPECT_FALSE(contains(readOrEmpty(f), cipher)) << f;

    // The engine's list: the waiting file and the answer log; the desktop read both lines.
    const std::string logs = readOrEmpty(data.file("FTP/FTPLOGS.DAT"));
    EXPECT_TRUE(contains(logs, "ABC12345.PCF M:12345 H:ABC123 B:5000 R:10 L:500 D:14/12/2026 T:09:30 S:1234")) << logs;
    EXPECT_TRUE(contains(logs, "A:OK !LOG=ABC66666.PCF.FT_LOG.LOG")) << logs;
    EXPECT_TRUE(contains(trace, "1100 - GETLOGS_Timer Read_Logs - ABC12345.PCF M:12345")) << trace;

    const std::string events = readOrEmpty(data.file("FTPEVENT.LOG"));
    EXPECT_TRUE(contains(events, "I I010 ")) << events;
    EXPECT_TRUE(contains(events, "I L010 ")) << events;
    EXPECT_TRUE(contains(events, "I P001 ")) << events;
    EXPECT_FALSE(contains(events, "I015")) << events;
    EXPECT_FALSE(contains(events, "P005")) << events;

    // The saved lists: the incoming one made empty, the outgoing one as it was.
    EXPECT_TRUE(fs::exists(data.file("FTPIN.DAT")));
    varno::desktop::Grid back;
    EXPECT_EQ(varno::desktop::loadGrid(data.file("FTPOUT.DAT").string(), back), varno::desktop::ListFileStatus::Loaded);
    EXPECT_TRUE(back.sameContent(out) || data.read("FTPOUT.DAT") == savedOut);
    EXPECT_EQ(back.rowData(1), "51");
}
