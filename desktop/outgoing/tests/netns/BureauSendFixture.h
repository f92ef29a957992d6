/*
 * Sets up the desktop's state and a local FTP server that agree on one key, user and plant, so a
 * derived test only has to queue files and send them. SetUp starts the server before it fills in
 * the desktop's settings; a test then triggers a send, waits in awaitAnswers and reads the
 * uploaded packages under home().
 */
#pragma once
// A desktop in this process whose sends go through the real VARNOFTP of its
// data folder to vsftpd on port 21, laid out as the bureau's (inside a
// private network namespace); skipped where that cannot run.

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <memory>

#include "common/BureauFile.h"
#include "desktop/outgoing/tests/OutgoingFixture.h"
#include "tests/fixtures/DesktopRoad.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TestTime.h"
#include "tests/fixtures/VsftpdServer.h"

namespace varno::desktop::testing {

class BureauSendFixture : public OutgoingFixture {
protected:
    // The server login is derived from this key, the same one written to BUREAU.INI, and the tests
    // decipher packages with it.
    static constexpr const char* kKey = "bureau-send-key";
    static constexpr const char* kUser = "ABC12345";
    static constexpr const char* kPlant = "12345";

    void SetUp() override {
        namespace fs = std::filesystem;
        OutgoingFixture::SetUp();
        // GTEST_SKIP returns from this SetUp only, so a derived SetUp must check IsSkipped()
        // before going on.
        if (!fixtures::inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
        std::string why;
        if (!fixtures::VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;
        // The plant number is spelled out in these names, so they must change together with
        // kPlant.
        for (const char* folder : {"From12345", "Log12345", "To12345", "ToVarnoLog"})
            fs::create_directories(home() / folder);
        server = std::make_unique<fixtures::VsftpdServer>();
        server->options().port = 21;
        server->addUser(kUser, common::deriveClientPassword(kKey, kUser), home());
        server->start();

        write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
        fs::permissions(dataFile("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink(fixtures::kEngineProgram, dataFile("VARNOFTP.EXE"));
        DesktopState& s = desktop->state;
        s.Mifal = s.Plant5 = kPlant;
        s.User = kUser;
        // Put before the short name: "dec01" is listed as "ABCDEC01".
        s.Hdr = "ABC";
        s.IpAddr = s.IpAddr2 = "127.0.0.1";
        s.settings.ACTIV = "PASSIVE";
        s.Distrib_Dir = data() + "DISTRIB/";
        s.Incoming_Dir_For_Engine = data() + "IN/";
        s.FromVarnoTst = data() + "INTST/";
        for (const char* folder : {"DISTRIB", "IN", "INTST"}) fs::create_directories(dataFile(folder));
    }
    std::filesystem::path home() const { return dir.file("bureau") / kUser; }

    // Runs the event loop until the send's answers are read (bounded).
    bool awaitAnswers(int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + fixtures::scaled(std::chrono::seconds(seconds));
        // Events are pumped here because the send advances through this thread's event loop;
        // sleeping instead would stall it until the deadline.
        while ((desktop->Timer_Send_Files.isActive() || desktop->state.Send_Run_Pending) &&
               std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        return !desktop->Timer_Send_Files.isActive();
    }

    // Null when SetUp skipped the test.
    std::unique_ptr<fixtures::FtpTestServer> server;
};

}  // namespace varno::desktop::testing
