// The outgoing road end to end: VARNOFTR with the real VARNOFTP in its data
// folder against an FTP server on port 21 laid out as the bureau's (inside a
// private network namespace). Start-up with "TAVLAOT=1" lists the plant's
// extended-tables archive and sends it; the engine zips, enciphers and
// uploads it and answers; the desktop marks the row as received.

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
#include "tests/fixtures/DesktopRoad.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/VsftpdServer.h"
#include "tests/fixtures/TestTime.h"

using namespace varno::fixtures;
namespace OutCol = varno::desktop::OutCol;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "outgoing-road-key";
// These digits reappear in the folder names From12345 and Log12345 and in the "M:12345" of the
// expected record, so a change here has to be carried into those literals too.
constexpr const char* kUser = "ABC12345";
constexpr const char* kPlant = "12345";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(OutgoingRoad, NoGuiDesktopSendsTheExtendedTablesThroughTheRealEngine) {
    if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    TempDir data("varno-out-data"), homes("varno-out-bureau");
    // The same key feeds the server account's password here and BUREAU.INI below, so both ends
    // rest on one secret.
    const std::string password = varno::common::deriveClientPassword(kKey, kUser);
    // The empty .keep files only bring their folders into being. From12345 is the one searched for
    // the upload at the end.
    homes.write(std::string(kUser) + "/From12345/.keep", "");
    homes.write(std::string(kUser) + "/ToVarnoLog/.keep", "");
    homes.write(std::string(kUser) + "/Log12345/.keep", "");
    homes.write(std::string(kUser) + "/VarnoProg/VERSIONS.LOG", "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n");
    std::string why;
    if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;
    std::unique_ptr<FtpTestServer> server = std::make_unique<VsftpdServer>();
    server->options().port = 21;
    server->addUser(kUser, password, homes.file(kUser));
    server->start();

    data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
    fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    // The trailing slash matters: the settings and the argument string append folder names
    // straight to this value.
    const std::string dir = data.path().string() + "/";
    data.write("VARNOFTR.INI", "TRACE=1\r\nACTIV=PASSIVE\r\nTAVLAOT=1\r\nFROMVRN=" + dir + "IN/\r\nFROMVRT=" + dir +
                                   "INTST/\r\nTDIRUT=5\r\n");
    fs::create_directories(data.file("IN"));
    fs::create_directories(data.file("INTST"));
    // The folder names 7XX and 2345 come back in the expected results: the archive 7XXT2345.ZIP
    // and, together with HDR=ABC, the bureau name ABC72345. The last character in TABLE1's content
    // has no meaning; two tables of different length merely give the archive something to hold.
    data.write("DISTRIB/7XX/2345/TABLE1.TBR", std::string(3000, 'T'));
    data.write("DISTRIB/7XX/2345/TABLE2.TBR", "second table\r\n");
    fs::create_symlink(kEngineProgram, data.file("VARNOFTP.EXE"));

    QProcess desktop;
    desktop.setProgram(QString::fromStdString(kDesktopProgram.string()));
    // The desktop gets two arguments: NOGUI, and one string of KEY=value pairs joined by commas,
    // so no value may hold a comma. HOST and HOST2 both name the loopback address, so whichever is
    // chosen leads to the test's own server.
    desktop.setArguments({"NOGUI", QString::fromStdString(std::string("MIFAL=") + kPlant + ",USER=" + kUser +
                                                          ",VARNODIR=" + dir + ",DISTRIB=" + dir +
                                                          "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,"
                                                          "HAFAZA=0,TDIRUT=5,SISMA=415096")});
    desktop.setWorkingDirectory(QString::fromStdString(data.path().string()));
    // Merging the channels lets the readAll() in the failure message below show error output along
    // with normal output.
    desktop.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The lock file lies in this run's temporary folder, apart from the lock of a desktop working
    // on another data folder.
    env.insert("VARNO_INSTANCE_LOCK", QString::fromStdString(data.file("VARNOFTR.lock").string()));
    desktop.setProcessEnvironment(env);
    desktop.start();
    ASSERT_TRUE(desktop.waitForStarted(varno::fixtures::scaledMs(10000)));

    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(150));
    std::string trace;
    // Polls the trace every 100 ms. Either Timer_Send_Files line ends the wait, but only the 1835
    // one satisfies the assertion below, so a run that logs just 1740 fails at once instead of
    // using up the whole deadline.
    while (std::chrono::steady_clock::now() < deadline && desktop.state() == QProcess::Running) {
        trace = readOrEmpty(data.file("FTPSEND.LOG"));
        if (contains(trace, "1835 - Timer_Send_Files") || contains(trace, "1740 - Timer_Send_Files")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const bool ranToEnd = desktop.state() == QProcess::Running;
    desktop.terminate();
    // A polite stop comes first and a kill only after the scaled 5 seconds. The second wait lets
    // the killed process end, so the desktop is not still writing the lists and logs read below.
    if (!desktop.waitForFinished(varno::fixtures::scaledMs(5000))) desktop.kill();
    desktop.waitForFinished(varno::fixtures::scaledMs(5000));
    ASSERT_TRUE(ranToEnd) << desktop.readAll().toStdString();
    ASSERT_TRUE(contains(trace, "1835 - Timer_Send_Files")) << trace << readOrEmpty(data.file("VARNOFTP.History.txt"))
                                                           << readOrEmpty(data.file("FTPEVENT.LOG"));

    const std::string put = readOrEmpty(data.file("FTP/PUTFILES.DAT"));
    EXPECT_TRUE(contains(put, "ABC72345.PCF M:12345 B:0 ")) << put;
    // The searched text runs across the line break into END, so it also proves that the archive's
    // record is the last one in the list.
    EXPECT_TRUE(contains(put, " !ID=1 !FILENAME=7XXT2345.ZIP\r\nEND")) << put;
    EXPECT_TRUE(contains(readOrEmpty(data.file("FTP/ANSWERO.DAT")), "!DONE"));

    varno::desktop::Grid out;
    ASSERT_EQ(varno::desktop::loadGrid(data.file("FTPOUT.DAT").string(), out), varno::desktop::ListFileStatus::Loaded);
    // Row 0 holds the headings, so one sent file means at least two rows. This is an ASSERT
    // because the checks below read row 1.
    ASSERT_GE(out.rows(), 2);
    EXPECT_EQ(out.text(1, OutCol::BureauName), "ABC72345");
    // Grid cells hold Windows-1255 text while this source is UTF-8, so the expected status is
    // converted before comparing.
    EXPECT_EQ(out.text(1, OutCol::Status), varno::platform::utf8ToCp1255("נקלט בשרת בורנו"));
    EXPECT_EQ(out.rowData(1), "51");

    // The archive reached the bureau's folder of the plant.
    bool uploaded = false;
    // Only the base name is looked for, which leaves the prefix and extension of the uploaded file
    // open.
    for (const auto& e : fs::directory_iterator(homes.file(std::string(kUser) + "/From12345")))
        uploaded = uploaded || contains(e.path().filename().string(), "7XXT2345");
    EXPECT_TRUE(uploaded);
    const std::string events = readOrEmpty(data.file("FTPEVENT.LOG"));
    EXPECT_TRUE(contains(events, "I S050 ")) << events;
}
