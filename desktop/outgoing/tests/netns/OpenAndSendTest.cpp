// A clerk's outgoing road, end to end: a file chosen through CMD_OPEN and
// named in the short-name dialog (answers scripted) is listed, marked and
// sent with CMD_SEND; the real VARNOFTP in the data folder zips, enciphers
// and uploads it to an FTP server on port 21 laid out as the bureau's
// (inside a private network namespace); the desktop reads the engine's
// answer and marks the row as received.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <memory>

#include "common/BureauFile.h"
#include "desktop/incoming/tests/netns/NoGuiDesktop.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/outgoing/RowStatus.h"
#include "desktop/outgoing/tests/OutgoingFixture.h"
#include "desktop/outgoing/tests/netns/BureauPackages.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/VsftpdServer.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;
using fixtures::FtpTestServer;
using fixtures::VsftpdServer;
using platform::DialogAnswer;

constexpr const char* kKey = "open-and-send-key";
constexpr const char* kUser = "ABC12345";
constexpr const char* kPlant = "12345";

class OpenAndSend : public OutgoingFixture {
protected:
    void SetUp() override {
        OutgoingFixture::SetUp();
        if (!fixtures::inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
        std::string why;
        if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;
        for (const char* folder : {"From12345", "Log12345", "To12345", "ToVarnoLog"})
            fs::create_directories(home() / folder);
        server = std::make_unique<VsftpdServer>();
        server->options().port = 21;
        server->addUser(kUser, common::deriveClientPassword(kKey, kUser), home());
        server->start();

        write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
        fs::permissions(dataFile("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink(kEngineProgram, dataFile("VARNOFTP.EXE"));
        DesktopState& s = desktop->state;
        s.Mifal = s.Plant5 = kPlant;
        s.User = kUser;
        s.Hdr = "ABC";
        s.IpAddr = s.IpAddr2 = "127.0.0.1";
        s.settings.ACTIV = "PASSIVE";
        s.Distrib_Dir = data() + "DISTRIB/";
        s.Incoming_Dir_For_Engine = data() + "IN/";
        s.FromVarnoTst = data() + "INTST/";
        for (const char* folder : {"DISTRIB", "IN", "INTST"}) fs::create_directories(dataFile(folder));
    }
    fs::path home() const { return dir.file("bureau") / kUser; }

    // Runs the event loop until the send's answers are read (bounded).
    bool awaitAnswers(int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while ((desktop->Timer_Send_Files.isActive() || desktop->state.Send_Run_Pending) &&
               std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        return !desktop->Timer_Send_Files.isActive();
    }

    std::unique_ptr<FtpTestServer> server;
};

TEST_F(OpenAndSend, AFileAddedThroughTheOpenButtonReachesTheServerAndIsMarkedReceived) {
    const std::string bytes = "payroll of December\r\n" + std::string(500, 'p');
    const std::string path = source("Pay Dec.txt", bytes);
    naming.files.push_back(path);
    naming.shortNames.push_back(std::string("dec01"));
    dialogs.pushAnswer(DialogAnswer::Ok);  // the short name confirmed
    desktop->runCommand("CMD_OPEN");
    Grid& list = desktop->state.VsOut;
    ASSERT_EQ(list.dataRows(), 1) << read("FTPSEND.LOG");
    EXPECT_EQ(list.text(1, OutCol::BureauName), "ABCDEC01");
    EXPECT_EQ(list.text(1, OutCol::Source), path);

    list.setSelected(1, true);
    dialogs.pushAnswer(DialogAnswer::Yes);  // send the marked files
    desktop->runCommand("CMD_SEND");
    EXPECT_EQ(desktop->state.Engine_Action, "PUTFILES");
    ASSERT_TRUE(awaitAnswers(120)) << read("FTPSEND.LOG") << read("VARNOFTP.History.txt");

    EXPECT_NE(read("FTP/ANSWERO.DAT").find("!DONE"), std::string::npos) << read("FTP/ANSWERO.DAT");
    EXPECT_EQ(list.text(1, OutCol::Status), cp("נקלט בשרת בורנו")) << read("FTPSEND.LOG") << read("VARNOFTP.History.txt");
    EXPECT_EQ(list.rowData(1), "51");
    EXPECT_EQ(list.foreColor(1, OutCol::Status), rowstatus::kDarkBlue);
    EXPECT_NE(read("FTPOUT.DAT").find(cp("נקלט בשרת בורנו")), std::string::npos);
    EXPECT_EQ(countOf("FTPEVENT.LOG", "I S030"), 1) << read("FTPEVENT.LOG");

    // At the bureau: one package named for the row, which deciphers to a zip of the source.
    std::vector<fs::path> packages;
    for (const auto& e : fs::directory_iterator(home() / "From12345"))
        if (e.path().filename().string().rfind("ABCDEC01", 0) == 0) packages.push_back(e.path());
    ASSERT_EQ(packages.size(), 1u);
    const std::string entries = packageEntries(packages[0], kKey, kPlant, dir.file("check.zip"));
    EXPECT_NE(entries.find("=" + bytes + "\n"), std::string::npos) << entries;
    // A hand-added file stays where the clerk keeps it.
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace varno::desktop::testing
