/*
 * Runs the blocking FTP client against local servers. Handlers turn login, ready and error events
 * into flags on the client, and the tests read those flags once a waiting call returns. The
 * handlers must therefore be set before ConnectAndWait. A wait can end by login, by an error or by
 * the end of the application, and each of these has a test.
 */
#include "engine/ftp/SyncFtp.h"
#include "engine/ftp/tests/FtpTestSupport.h"
#include "tests/fixtures/PyFtpServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/VsftpdServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace varno::ftp;
using namespace varno::ftp::testing;
using varno::fixtures::PyFtpServer;
using varno::fixtures::TempDir;

namespace {

// Gives each test a fresh server, client and pair of directories. The directories and the server
// are declared before m_ftp, so they are destroyed after it.
class SyncFtpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureApplication();
        // The login lands in payroll, so the client sees four files and one directory at its root.
        // The tests count on these numbers.
        m_homes.write("payroll/A.PCK", "a");
        m_homes.write("payroll/B.PCK", "b");
        m_homes.write("payroll/C.PCK", "c");
        m_homes.write("payroll/other.txt", "o");
        m_homes.write("payroll/sub/x.txt", "x");
        // As the interpreter's form wires its connection.
        m_ftp.SetAsynchronous(false);
        startServerFor(m_ftp, m_server, m_homes, m_local);
        m_ftp.OnLoggedIn = [this](TMFtp&) {
            m_ftp.SetAsynchronous(false);
            m_ftp.Cache = false;
            m_ftp.LoggedInFlag = true;
        };
        m_ftp.OnFtpReady = [this](TMFtp&) { m_ftp.ReadyFlag = true; };
        // Keeps the error codes in order of arrival as well as the flag, so a test can tell which
        // failure ended the wait.
        m_ftp.OnFtpError = [this](TMFtp&, FtpError error, const std::string&) {
            m_errors.push_back(error);
            m_ftp.ErrorTrapped = true;
        };
    }

    TempDir m_homes;
    TempDir m_local;
    PyFtpServer m_server;
    TKRNMFTP m_ftp;
    std::vector<FtpError> m_errors;
};

TEST_F(SyncFtpTest, AnOperationWaitsForAKeepAliveInFlight) {
    m_ftp.ConnectAndWait();
    ASSERT_TRUE(m_ftp.LoggedInFlag);
    m_ftp.KeepAlive();  // the NOOP goes out and its reply is still to come
    // Without a reply still pending, the ChangeDir below would have nothing to wait for and the
    // test would prove nothing.
    ASSERT_TRUE(m_ftp.Busy());
    // Cleared here so that a set flag can only come from what follows.
    m_ftp.ErrorTrapped = false;
    m_ftp.ChangeDir("sub");
    EXPECT_FALSE(m_ftp.ErrorTrapped);
    EXPECT_EQ(m_ftp.GetCurrentDir(), "/sub");
}

TEST_F(SyncFtpTest, ConnectsListsAndTransfers) {
    QElapsedTimer timer;
    timer.start();
    m_ftp.ConnectAndWait();
    ASSERT_TRUE(m_ftp.LoggedInFlag);
    EXPECT_FALSE(m_ftp.ErrorTrapped);
    EXPECT_LT(timer.elapsed(), 10000);

    // An empty mask lists the whole directory. The file inside sub is not counted, as the listing
    // does not descend.
    m_ftp.ListSync("");
    EXPECT_TRUE(m_ftp.ReadyFlag);
    EXPECT_EQ(m_ftp.GetFileCount(), 4);
    EXPECT_EQ(m_ftp.GetDirCount(), 1);

    // The trailing slash is dropped from the reported directory, and the root is reported by
    // RemoteDirectory as an empty string.
    m_ftp.ChangeDir("/sub/");
    EXPECT_EQ(m_ftp.GetCurrentDir(), "/sub");
    m_ftp.SetRemoteDirectory("/");
    EXPECT_EQ(m_ftp.RemoteDirectory(), "");

    m_ftp.SetTransferMode(AutoMode);
    // GetFile takes the remote name first, PutFile the local one.
    m_ftp.GetFile("other.txt", m_local.file("other.txt").string());
    EXPECT_EQ(m_local.read("other.txt"), "o");
    m_ftp.PutFile(m_local.file("other.txt").string(), "back.txt");
    EXPECT_EQ(m_homes.read("payroll/back.txt"), "o");
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(SyncFtpTest, WrongPasswordEndsTheWaitWithTheError) {
    m_ftp.Password = "wrong";
    m_ftp.ConnectAndWait();
    EXPECT_FALSE(m_ftp.LoggedInFlag);
    EXPECT_TRUE(m_ftp.ErrorTrapped);
    // Searches the list instead of comparing it whole, so further errors reported around the
    // failure do not matter.
    EXPECT_NE(std::find(m_errors.begin(), m_errors.end(), ftpeLoginFailed), m_errors.end());
}

TEST_F(SyncFtpTest, RefusedConnectionEndsTheWait) {
    // Stopped after SetUp has configured the client, so the connection goes to a port that no
    // longer has this server behind it.
    m_server.stop();
    m_ftp.ConnectAndWait();
    EXPECT_FALSE(m_ftp.LoggedInFlag);
    EXPECT_TRUE(m_ftp.ErrorTrapped);
    EXPECT_NE(std::find(m_errors.begin(), m_errors.end(), ftpeConnectionRefused), m_errors.end());
}

TEST_F(SyncFtpTest, EndOfTheApplicationEndsTheWait) {
    // A peer that never greets: only the end of the program stops the wait.
    FakePeer silent("", [](const std::string&) { return std::string(); });
    m_ftp.Port = silent.port();
    // The timer can fire only if ConnectAndWait keeps processing events while it waits.
    QTimer::singleShot(300, [] { SetApplicationTerminating(true); });
    m_ftp.ConnectAndWait();
    // Reset before the checks, since the setting is not tied to this client and would otherwise
    // reach later tests.
    SetApplicationTerminating(false);
    EXPECT_FALSE(m_ftp.LoggedInFlag);
    // Ending the application is not an FTP error, so neither flag is set.
    EXPECT_FALSE(m_ftp.ErrorTrapped);
}

// vsftpd filters LIST by a mask (pyftpdlib does not).
TEST(SyncFtpVsftpd, ListSyncWithAMask) {
    std::string why;
    // The server may not be installed on this machine; the test is then skipped with the reason.
    if (!varno::fixtures::VsftpdServer::available(&why))
        GTEST_SKIP() << why;
    ensureApplication();
    TempDir homes;
    TempDir local;
    for (const char* name : {"A.PCK", "B.PCK", "C.PCK", "other.txt"})
        homes.write(std::string("payroll/") + name, "x");
    varno::fixtures::VsftpdServer server;
    TKRNMFTP ftp;
    startServerFor(ftp, server, homes, local);
    ftp.Passive = true;
    ftp.OnLoggedIn = [&ftp](TMFtp&) { ftp.LoggedInFlag = true; };
    ftp.OnFtpError = [&ftp](TMFtp&, FtpError, const std::string&) { ftp.ErrorTrapped = true; };
    ftp.ConnectAndWait();
    ASSERT_TRUE(ftp.LoggedInFlag);
    // other.txt is the one file the mask must leave out, hence three of four.
    ftp.ListSync("*.PCK");
    EXPECT_EQ(ftp.FileCount(), 3);
    EXPECT_FALSE(ftp.ErrorTrapped);
}

} // namespace
