// SENDSERVERTOSERVER between two real servers on 127.0.0.1 that accept a
// data connection to or from another address than their client's: the
// files arrive byte for byte on the second server without passing through
// the engine, and every refused step is a failure.

#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/fixtures/PyFtpServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/VsftpdServer.h"
#include "tests/fixtures/TestTime.h"

using varno::fixtures::FtpTestServer;
using varno::fixtures::PyFtpServer;
using varno::fixtures::TempDir;
using varno::fixtures::VsftpdServer;
namespace fs = std::filesystem;

namespace {

// Runs the built scriptrun program as a child process on a generated script, then judges the
// transfer by the history it writes and by the files on disk. SetUp fills the source folder and
// creates both servers without starting them. Each test adds the receiving user, starts both
// servers and only then calls run(), which needs their ports for the script. run() also stores the
// history that logged() searches, so logged() comes after it.
const fs::path kScriptrun = fs::path(VARNO_BINARY_DIR) / "engine" / "scriptrun";

enum class Kind { Py, Vsftpd };

std::unique_ptr<FtpTestServer> makeServer(Kind kind) {
    std::unique_ptr<FtpTestServer> s;
    if (kind == Kind::Vsftpd) s = std::make_unique<VsftpdServer>();
    else s = std::make_unique<PyFtpServer>();
    // Set before start() and for both roles, because each end of the pair has the other server,
    // not its client, on the data connection.
    s->options().permitForeignAddresses = true;
    return s;
}

struct Pair {
    Kind from, to;
};

class ServerToServer : public ::testing::TestWithParam<Pair> {
  protected:
    void SetUp() override {
        // A skip leaves SetUp here and the test body does not run, so the server pointers that are
        // still null are never used.
        if ((GetParam().from == Kind::Vsftpd || GetParam().to == Kind::Vsftpd) && !VsftpdServer::available())
            GTEST_SKIP() << "vsftpd cannot run here";
        // A binary file with every byte value, and one of several blocks.
        std::string binary;
        // 10240 bytes, each value 40 times; CR, LF and zero are among them, so a text conversion
        // on the way would show.
        for (int i = 0; i < 256 * 40; ++i) binary += static_cast<char>(i % 256);
        sourceHome.write("out/PAY1.DAT", binary);
        // 300006 bytes holding both a CRLF and a bare LF, so converting line ends in either
        // direction changes the content.
        sourceHome.write("out/PAY2.DAT", std::string(300000, 'q') + "\r\nend\n");
        sourceHome.write("out/NOTES.TXT", "not for the bureau");
        fs::create_directories(targetHome.file("in box"));
        source = makeServer(GetParam().from);
        target = makeServer(GetParam().to);
        // Only the sending user is the same everywhere; the receiving one differs by test in
        // password or rights.
        source->addUser("sender", "send-pw", sourceHome.path());
    }

    // Runs the script and returns the history.
    std::string run(const std::string& body) {
        // The body is pasted directly before "IF success", so it must end with a line break, and
        // its last transfer decides between "copied" and "failed".
        const std::string script = "ZST\r\nHOST=127.0.0.1\r\nPORT=" + std::to_string(source->port()) +
                                   "\r\nUSER=sender\r\nPASSWORD=send-pw\r\nCONNECT\r\nREMOTE-CD out\r\n"
                                   "RECVHOST=127.0.0.1\r\nRECVPORT=" + std::to_string(target->port()) +
                                   "\r\nRECVUSER=receiver\r\nRECVPASSWORD=recv-pw\r\n" + body +
                                   "IF success\r\n  LOG \"copied\"\r\nELSE\r\n  LOG \"failed\"\r\nENDIF\r\n";
        local.write("run.scr", script);
        QProcess p;
        p.setProgram(QString::fromStdString(kScriptrun.string()));
        p.setArguments({"run.scr"});
        p.setWorkingDirectory(QString::fromStdString(local.path().string()));
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(e);
        p.start();
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value;
        // after a timeout the history is still read, to show how far the script came.
        EXPECT_TRUE(p.waitForFinished(varno::fixtures::scaledMs(40000)));
        history = local.read("VARNOFTP.History.txt");
        return history;
    }
    // Matches from the last "|" to the line end, so "copied" does not match an entry that merely
    // contains the word.
    bool logged(const std::string& text) const { return history.find("|" + text + "\r\n") != std::string::npos; }

    // Declared before the servers and so destroyed after them: the folders outlive the servers
    // that use them.
    TempDir sourceHome{"varno-s2s-from"}, targetHome{"varno-s2s-to"}, local{"varno-s2s-local"};
    std::unique_ptr<FtpTestServer> source, target;
    std::string history;
};

TEST_P(ServerToServer, EveryFileOfTheMaskArrivesWhole) {
    target->addUser("receiver", "recv-pw", targetHome.path());
    source->start();
    target->start();
    run("RECVREMOTEPATH=\"/in box\"\r\nSENDSERVERTOSERVER *.DAT\r\n");
    EXPECT_TRUE(logged("copied")) << history;
    EXPECT_TRUE(logged("---> Queueing PAY1.DAT ... Gone!")) << history;
    EXPECT_TRUE(logged("---> Queueing PAY2.DAT ... Gone!")) << history;
    for (const char* name : {"PAY1.DAT", "PAY2.DAT"}) {
        ASSERT_TRUE(fs::exists(targetHome.file(std::string("in box/") + name))) << name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not 300000
        // bytes.
        EXPECT_TRUE(targetHome.read(std::string("in box/") + name) == sourceHome.read(std::string("out/") + name)) << name;
    }
    EXPECT_FALSE(fs::exists(targetHome.file("in box/NOTES.TXT")));
    EXPECT_EQ(history.find("recv-pw"), std::string::npos);
    // Nothing came through the engine's folder.
    EXPECT_FALSE(fs::exists(local.file("PAY1.DAT")));
}

TEST_P(ServerToServer, ARefusedStepIsAFailure) {
    // The receiving user may not store; a name the source does not have.
    target->addUser("receiver", "recv-pw", targetHome.path(), varno::fixtures::kReadOnlyFtpPerm);
    source->start();
    target->start();
    run("SENDSERVERTOSERVER *.DAT\r\n");
    EXPECT_TRUE(logged("failed")) << history;
    EXPECT_EQ(history.find("Gone!"), std::string::npos) << history;
    // Each name is tried and fails on its own.
    std::size_t errors = 0;
    // The pattern stops at the digit 5, so any permanent FTP refusal (5xx) counts; ++at steps past
    // the match just found, which would otherwise be found forever.
    for (std::size_t at = 0; (at = history.find("|---> Error: Server to server: Command failed: 5", at)) != std::string::npos; ++at)
        ++errors;
    // One error each for PAY1.DAT and PAY2.DAT; NOTES.TXT is outside the mask.
    EXPECT_EQ(errors, 2u) << history;
    EXPECT_FALSE(fs::exists(targetHome.file("PAY1.DAT")));
}

TEST_P(ServerToServer, ANameTheSourceDoesNotHaveIsAFailureAndTheNextStillArrives) {
    target->addUser("receiver", "recv-pw", targetHome.path());
    source->start();
    target->start();
    // The inner IF sees the outcome of MISSING.DAT; the one run() appends sees that of PAY1.DAT,
    // so both "missing" and "copied" are expected.
    run("SENDSERVERTOSERVER MISSING.DAT\r\nIF NOT success\r\n  LOG \"missing\"\r\nENDIF\r\n"
        "SENDSERVERTOSERVER PAY1.DAT\r\n");
    EXPECT_TRUE(logged("missing")) << history;
    EXPECT_NE(history.find("|---> Error: Server to server: Command failed: 5"), std::string::npos) << history;
    EXPECT_TRUE(logged("copied")) << history;
    ASSERT_TRUE(fs::exists(targetHome.file("PAY1.DAT"))) << history;
    EXPECT_TRUE(targetHome.read("PAY1.DAT") == sourceHome.read("out/PAY1.DAT"));
}

TEST_P(ServerToServer, AReceivingServerThatRefusesTheLogInIsAFailure) {
    // The script sends recv-pw, so only the second log-in fails.
    target->addUser("receiver", "another-pw", targetHome.path());
    source->start();
    target->start();
    run("SENDSERVERTOSERVER PAY1.DAT\r\n");
    EXPECT_TRUE(logged("failed")) << history;
    EXPECT_NE(history.find("|---> Error: No log-in to the receiving server 127.0.0.1"), std::string::npos) << history;
    EXPECT_FALSE(fs::exists(targetHome.file("PAY1.DAT")));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerToServer,
                         ::testing::Values(Pair{Kind::Py, Kind::Py}, Pair{Kind::Vsftpd, Kind::Py},
                                           Pair{Kind::Py, Kind::Vsftpd}),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                             // Gives names such as "VsftpdToPyftpdlib": GoogleTest wants them
                             // unique and without blanks or punctuation.
                             auto name = [](Kind k) { return k == Kind::Py ? std::string("Pyftpdlib") : std::string("Vsftpd"); };
                             return name(info.param.from) + "To" + name(info.param.to);
                         });

}  // namespace
