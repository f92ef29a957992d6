// The incoming road of a started desktop: VARNOFTR in "NOGUI" mode with the
// real VARNOFTP against a bureau-layout FTP server on port 21 (inside a
// private network namespace). With automatic download, the bureau's intake
// answer reaches the outgoing list, and an offered update without the
// bureau's hash file is not installed: it stays offered and is not tried
// again unattended.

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
#include "platform/Cp1255.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/VsftpdServer.h"
#include "desktop/incoming/tests/netns/NoGuiDesktop.h"

using namespace varno::fixtures;
using varno::desktop::testing::readOrEmpty;
using varno::desktop::testing::startNoGui;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "incoming-road-key";
constexpr const char* kUser = "ABC12345";

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}


}  // namespace

TEST(IncomingRoad, AnswersReachTheOutgoingListAndAnUncheckedUpdateStaysOffered) {
    if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::string why;
    if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;

    TempDir data("varno-road-data"), homes("varno-road-bureau");
    const std::string home = std::string(kUser) + "/";
    homes.write(home + "Log12345/ABC00001.PCF.FT_LOG.000001.LOG", "ABC00001.PCF M:12345 D:14-12-26 T:10-20-30\r\n");
    homes.write(home + "VarnoProg/VERSIONS.LOG",
                "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n"
                "20130901 Version of BRUN D:01-09-13 T:10-00-00 S:1000\r\n"
                "20130815 Version of LAWS D:15-08-13 T:10-00-00 S:1000\r\n");
    homes.write(home + "VarnoProg/LAW.ZIP", std::string(2000, 'z'));  // no LAW.ZIP.SHA256 beside it
    fs::create_directories(homes.file(home + "To12345"));
    std::unique_ptr<FtpTestServer> server = std::make_unique<VsftpdServer>();
    server->options().port = 21;
    server->addUser(kUser, varno::common::deriveClientPassword(kKey, kUser), homes.file(kUser));
    server->start();

    data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
    fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    const std::string dir = data.path().string() + "/";
    data.write("VARNOFTR.INI", "TRACE=1\r\nACTIV=PASSIVE\r\nSHITA=2\r\nFROMVRN=" + dir + "IN/\r\nFROMVRT=" + dir +
                                   "INTST/\r\nTDIRUT=5\r\n");
    fs::create_directories(data.file("IN"));
    fs::create_directories(data.file("INTST"));
    data.write("distrib/GUI.20131007.VER", "installed before\r\n");  // only the laws are new
    fs::create_symlink(varno::desktop::testing::kEngineProgram, data.file("VARNOFTP.EXE"));
    varno::desktop::Grid out;
    varno::desktop::layoutVsOut(out, false);
    out.addRow({"ABC00001.PCF M:12345 B:10 !ID=0000001", "/home/u/a.txt", "ABC00001", "", "", "", "", "", "", "", "",
                "1"},
               "51");
    ASSERT_TRUE(varno::desktop::saveGrid(out, data.file("FTPOUT.DAT").string()));

    QProcess desktop;
    ASSERT_TRUE(startNoGui(desktop, data,
                           "MIFAL=12345,USER=" + std::string(kUser) + ",VARNODIR=" + dir +
                           ",DISTRIB=" + dir +
                           ",HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,"
                           "HAFAZA=4,TDIRUT=5,SISMA=415096"));

    // Until the update was answered and a later check offered it once more (bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    std::string events, trace;
    while (std::chrono::steady_clock::now() < deadline && desktop.state() == QProcess::Running) {
        events = readOrEmpty(data.file("FTPEVENT.LOG"));
        trace = readOrEmpty(data.file("FTPSEND.LOG"));
        const size_t pr10 = events.find("PR10");
        if (pr10 != std::string::npos && count(events.substr(pr10), " L050 ") >= 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Let the last check end its tick.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const bool ranToEnd = desktop.state() == QProcess::Running;
    desktop.terminate();
    if (!desktop.waitForFinished(10000)) desktop.kill();
    desktop.waitForFinished(5000);
    events = readOrEmpty(data.file("FTPEVENT.LOG"));
    trace = readOrEmpty(data.file("FTPSEND.LOG"));
    ASSERT_TRUE(ranToEnd) << desktop.readAll().toStdString();

    // The intake answer reached the outgoing list.
    varno::desktop::Grid back;
    ASSERT_EQ(varno::desktop::loadGrid(data.file("FTPOUT.DAT").string(), back), varno::desktop::ListFileStatus::Loaded);
    EXPECT_EQ(back.text(1, 5), varno::platform::utf8ToCp1255("נקלט במאגר בורנו")) << events;
    EXPECT_EQ(back.rowData(1), "91");

    // The unchecked update: asked for once, not installed, still offered.
    EXPECT_NE(events.find("W PR10 "), std::string::npos) << events;
    EXPECT_EQ(count(trace, " GETLAWS "), 1u) << trace;
    EXPECT_FALSE(fs::exists(data.file("distrib/LAW.20130815.VER")));
    EXPECT_FALSE(fs::exists(data.file("FTP/ANSWERP.DAT")));
    varno::desktop::Grid in;
    ASSERT_EQ(varno::desktop::loadGrid(data.file("FTPIN.DAT").string(), in), varno::desktop::ListFileStatus::Loaded);
    ASSERT_GE(in.rows(), 2);
    EXPECT_EQ(in.text(1, 4), varno::platform::utf8ToCp1255("עדכון חקיקה ממתין להורדה")) << events;
    EXPECT_EQ(events.find("E E999"), std::string::npos) << events;
}
