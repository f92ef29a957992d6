// The fuzz targets' in-memory server, driven through the real client as a
// whole session: every socket call and readiness event of the client goes
// through the transport seam, so a fault in either shows here as a session
// that does not go through.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <string>

#include "engine/ftp/SyncFtp.h"
#include "fuzz/MemoryFtpPeer.h"
#include "tests/fixtures/TempDir.h"

namespace {

using varno::fixtures::TempDir;
using varno::ftp::TKRNMFTP;
using varno::fuzz::MemoryFtpPeer;

void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    // Qt's own dispatcher: it tells the peer when the client waits idle.
    ::setenv("QT_NO_GLIB", "1", 1);
    static int argc = 1;
    static char name[] = "memory_peer_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

bool logIn(TKRNMFTP& client, const std::string& folder, std::string* errors = nullptr) {
    client.SetAsynchronous(false);
    client.AutoRetry = false;
    client.Passive = true;
    client.Cache = false;
    client.ProgramFolder = folder;
    client.SetServer("127.0.0.1");
    client.Port = MemoryFtpPeer::ControlPort;
    client.Username = "payroll";
    client.Password = "secret";
    client.OnLoggedIn = [&client](varno::ftp::TMFtp&) { client.LoggedInFlag = true; };
    client.OnFtpError = [&client, errors](varno::ftp::TMFtp&, varno::ftp::FtpError error, const std::string& text) {
        client.ErrorTrapped = true;
        if (errors)
            *errors += std::to_string(error) + " " + text + "\n";
    };
    client.ConnectAndWait();
    return client.LoggedInFlag && !client.ErrorTrapped;
}

const std::string kListing = "-rw-r--r-- 1 a b 24 Dec 14 12:00 a.txt\r\n";

// One reply per command of a log-in, a listing, a download, an upload (whose
// type the download already set) and a change of folder, then the data every
// transfer sends.
const std::string kSession = "220 ready\r\n"
                             "331 password\r\n"
                             "230 in\r\n"
                             "215 UNIX Type: L8\r\n"
                             "350 restart\r\n"
                             "350 restart\r\n"
                             "257 \"/home/payroll\"\r\n"
                             "200 type\r\n"
                             "150 list\r\n"
                             "226 done\r\n"
                             "200 type\r\n"
                             "150 sending\r\n"
                             "226 done\r\n"
                             "550 no such file\r\n"
                             "150 go ahead\r\n"
                             "226 stored\r\n"
                             "250 changed\r\n"
                             "257 \"/home/payroll/sub\"\r\n"
                             "\xFE" +
                             kListing;

TEST(MemoryPeer, CarriesAWholeSessionThroughTheClient) {
    ensureApplication();
    TempDir dir;
    MemoryFtpPeer peer;
    const std::string upload = dir.write("up.txt", "payroll\r\n").string();
    {
        TKRNMFTP client;
        peer.serve(MemoryFtpPeer::Mode::Session, kSession, &client);
        std::string errors;
        ASSERT_TRUE(logIn(client, dir.path().string(), &errors)) << errors << peer.commandsSeen();
        client.ListSync("");
        ASSERT_EQ(client.FileCount(), 1) << peer.commandsSeen();
        EXPECT_EQ(client.Files().GetItem(0).FileName, "a.txt");
        client.GetFile("a.txt", (dir.path() / "a.txt").string());
        client.PutFile(upload, "up.txt");
        EXPECT_EQ(errors, "") << peer.commandsSeen();
        // The server's last reply ends its stream, which the client reports
        // once the folder has changed.
        client.ChangeDir("sub");
        EXPECT_EQ(client.GetCurrentDir(), "/home/payroll/sub") << peer.commandsSeen();
    }
    EXPECT_EQ(dir.read("a.txt"), kListing);
    const std::string& seen = peer.commandsSeen();
    for (const char* command : {"USER payroll", "LIST", "RETR a.txt", "STOR up.txt", "CWD sub"})
        EXPECT_NE(seen.find(command), std::string::npos) << command << "\n" << seen;
}

// A server that stops in the middle: the client sees the end of the
// control stream and fails the log-in at once, without waiting out a time-out.
TEST(MemoryPeer, AServerThatStopsEndsTheLogIn) {
    ensureApplication();
    TempDir dir;
    MemoryFtpPeer peer;
    TKRNMFTP client;
    client.ReplyTimeOutMs = 600000;
    peer.serve(MemoryFtpPeer::Mode::Session, "220 ready\r\n331 password\r\n", &client);
    EXPECT_FALSE(logIn(client, dir.path().string()));
    EXPECT_TRUE(client.ErrorTrapped);
}

} // namespace
