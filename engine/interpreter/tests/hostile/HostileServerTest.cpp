// The engine against FTP servers that hang, lie and misbehave: every run
// ends within its time-outs and a few seconds, a failure is in the history
// as a failure, no good file is replaced by a bad one, and data comes only
// from the server we talk to. Each script runs through scriptrun, the
// engine's own run frame, in a process of its own.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/HostileFtpServer.h"
#include "tests/fixtures/TempDir.h"

using varno::fixtures::HostileFtpServer;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path kScriptRun = fs::path(VARNO_BINARY_DIR) / "engine" / "scriptrun";

struct RunResult {
    int exitCode = -1;
    qint64 ms = 0;
    std::string history;
    bool has(const std::string& text) const { return history.find(text) != std::string::npos; }
    // The history lines "|result NAME=True" or "=False" written by result().
    std::string result(const std::string& name) const {
        const std::string key = "|result " + name + "=";
        const std::size_t at = history.find(key);
        if (at == std::string::npos)
            return "(none)";
        const std::size_t end = history.find('\r', at);
        return history.substr(at + key.size(), end - at - key.size());
    }
    bool ended() const { return has(": End script EXE VARNOFTP ****"); }
};

// Lines that keep a command's success flag in the history as NAME.
std::vector<std::string> result(const std::string& name) {
    return {"LET R_" + name + " = success", "LOG \"result " + name + "=%%R_" + name + "%%\""};
}

class Hostile : public ::testing::Test {
  protected:
    TempDir dir;

    // Runs the script: the connection lines, then `body`. Fails the test
    // when the run outlasts `limitMs` (it is then killed).
    RunResult run(const HostileFtpServer& server, const std::vector<std::string>& body, int limitMs,
            const std::vector<std::string>& setup = {"TIMEOUT=2", "TRANSTIMEOUT=2", "PASSIVEON"}) {
        std::string text = "ZST\r\n";
        std::vector<std::string> lines = {"HOST=127.0.0.1", "PORT=" + std::to_string(server.port()), "USER=payroll",
                                          "PASSWORD=s3cret-pass"};
        lines.insert(lines.end(), setup.begin(), setup.end());
        lines.push_back("CONNECT");
        for (const auto& l : result("connect"))
            lines.push_back(l);
        lines.insert(lines.end(), body.begin(), body.end());
        for (const auto& l : lines)
            text += l + "\r\n";
        dir.write("job.scr", text);

        QProcess p;
        p.setProgram(QString::fromStdString(kScriptRun.string()));
        p.setArguments({"job.scr"});
        p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        QElapsedTimer clock;
        clock.start();
        p.start();
        RunResult r;
        if (!p.waitForFinished(limitMs)) {
            p.kill();
            p.waitForFinished(5000);
            ADD_FAILURE() << "the run did not end within " << limitMs << " ms; server log:\n" << server.logText();
        }
        r.ms = clock.elapsed();
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        if (fs::exists(dir.file("VARNOFTP.History.txt")))
            r.history = dir.read("VARNOFTP.History.txt");
        return r;
    }

};

// --- every wait ends ----------------------------------------------------------------

TEST_F(Hostile, ALogInThatNeverEndsFailsWithinTheTimeOut) {
    struct Case {
        const char* scenario;
        const char* error; // the failure's text in the history
    };
    const Case cases[] = {
        {"no-greeting", "Connection timed out"},
        {"deaf-user", "Connection timed out"},
        {"slow-pass", "Connection timed out"},
        {"endless-multiline", "ERROR:      "},
        {"long-line", "Reply line too long"},
        {"bad-code", "Invalid reply from the server"},
        {"short-code", "Invalid reply from the server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        HostileFtpServer server(c.scenario);
        server.start();
        const RunResult r = run(server, {"REMOTE-LIST", "LOG \"after\""}, 12000);
        EXPECT_LT(r.ms, 2000 + 5000);
        EXPECT_EQ(r.result("connect"), "False") << r.history;
        EXPECT_TRUE(r.has("|---> Unable to Connect. Message: Unable to login.")) << r.history;
        EXPECT_TRUE(r.has(c.error)) << r.history;
        EXPECT_TRUE(r.has("|---> Error: Not connected to a server!")) << r.history;
        EXPECT_TRUE(r.has("|after\r\n")) << r.history;
        EXPECT_TRUE(r.ended()) << r.history;
        // A reply that never ends does not fill the history.
        EXPECT_LT(r.history.size(), 200000u);
    }
}

TEST_F(Hostile, ATimeOutAbove999IsMillisecondsAtConnectToo) {
    HostileFtpServer server("no-greeting");
    server.start();
    const RunResult r = run(server, {}, 12000, {"TIMEOUT=3000"});
    EXPECT_GE(r.ms, 2500);
    EXPECT_LT(r.ms, 3000 + 5000);
    EXPECT_EQ(r.result("connect"), "False") << r.history;
    EXPECT_TRUE(r.has("Connection timed out")) << r.history;
}

TEST_F(Hostile, OddButReadableRepliesStillLogIn) {
    for (const char* scenario : {"lf-only", "nul-greeting"}) {
        SCOPED_TRACE(scenario);
        HostileFtpServer server(scenario);
        server.start();
        const RunResult r = run(server, {"GET SMALL.TXT", "LET R_get = success", "LOG \"result get=%%R_get%%\""}, 12000);
        EXPECT_EQ(r.result("connect"), "True") << r.history;
        EXPECT_EQ(r.result("get"), "True") << r.history;
        EXPECT_EQ(dir.read("SMALL.TXT"), "small file\r\n");
        EXPECT_TRUE(r.ended());
    }
}

TEST_F(Hostile, ACommandNeverAnsweredFailsAndTheConnectionIsGone) {
    HostileFtpServer server("deaf-cwd");
    server.start();
    std::vector<std::string> body = {"REMOTE-CD /in"};
    for (const auto& l : result("cd"))
        body.push_back(l);
    body.push_back("REMOTE-LIST");
    const RunResult r = run(server, body, 12000);
    EXPECT_LT(r.ms, 2000 + 5000);
    EXPECT_EQ(r.result("connect"), "True") << r.history;
    EXPECT_EQ(r.result("cd"), "False") << r.history;
    EXPECT_TRUE(r.has("ERROR:      Connection timed out")) << r.history;
    EXPECT_TRUE(r.has("|---> Error: Not connected to a server!")) << r.history;
    EXPECT_TRUE(r.ended());
}

TEST_F(Hostile, AStalledTransferIsAbortedAndTheOldFileStays) {
    // Data stops halfway; the data comes whole but no 226; 150 and nothing
    // more. The server never answers the ABOR either.
    for (const char* scenario : {"stall-data", "no-226", "150-only"}) {
        SCOPED_TRACE(scenario);
        HostileFtpServer server(scenario);
        server.start();
        dir.write("BIG.DAT", "the good old file");
        std::vector<std::string> body = {"GET BIG.DAT"};
        for (const auto& l : result("get"))
            body.push_back(l);
        body.push_back("GET SMALL.TXT");
        const RunResult r = run(server, body, 20000);
        // The transfer time-out, the wait for the ABOR's answer, start-up.
        EXPECT_LT(r.ms, 2000 + 2000 + 6000);
        EXPECT_EQ(r.result("get"), "False") << r.history;
        EXPECT_TRUE(r.has("SENT:       ABOR")) << r.history;
        EXPECT_TRUE(r.has("|---> Error during GET: Connection timed out")) << r.history;
        EXPECT_EQ(dir.read("BIG.DAT"), "the good old file");
        // Nothing is left of the new content.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".BIG.DAT."), std::string::npos);
        EXPECT_TRUE(r.ended());
    }
}

TEST_F(Hostile, AStalledListingEndsAndEveryCommandThatListsFails) {
    HostileFtpServer server("stall-list");
    server.start();
    std::vector<std::string> body = {"REMOTE-LIST"};
    for (const auto& l : result("list"))
        body.push_back(l);
    body.push_back("GET BIG.DAT");
    for (const auto& l : result("get"))
        body.push_back(l);
    const RunResult r = run(server, body, 20000);
    EXPECT_LT(r.ms, 2000 + 2000 + 6000);
    EXPECT_EQ(r.result("list"), "False") << r.history;
    EXPECT_TRUE(r.has("|---> Error reading remote filelist: Connection timed out")) << r.history;
    EXPECT_EQ(r.result("get"), "False") << r.history;
    EXPECT_FALSE(fs::exists(dir.file("BIG.DAT")));
    EXPECT_TRUE(r.ended());
}

TEST_F(Hostile, GetTreeRefusesAnEndlessOrLoopingTree) {
    struct Case {
        const char* scenario;
        const char* error;
    };
    for (const Case& c : {Case{"deep-tree", ": folder tree deeper than 32 levels"},
                          Case{"tree-loop", ": folder already entered"}}) {
        SCOPED_TRACE(c.scenario);
        HostileFtpServer server(c.scenario);
        server.start();
        std::vector<std::string> body = {"GETTREE *.* tree"};
        for (const auto& l : result("tree"))
            body.push_back(l);
        const RunResult r = run(server, body, 30000);
        EXPECT_EQ(r.result("tree"), "False") << r.history;
        EXPECT_TRUE(r.has(c.error)) << r.history;
        EXPECT_TRUE(r.ended());
    }
}

// --- nothing lost, nothing corrupted ------------------------------------------------------

TEST_F(Hostile, AShortDownloadNeverReplacesTheGoodFile) {
    HostileFtpServer server("short-download");
    server.start();
    dir.write("BIG.DAT", "the good old file");
    std::vector<std::string> body = {"GET BIG.DAT"};
    for (const auto& l : result("get"))
        body.push_back(l);
    body.push_back("MOVETOLOCAL BIG.DAT moved.dat");
    for (const auto& l : result("move"))
        body.push_back(l);
    const RunResult r = run(server, body, 15000);
    EXPECT_EQ(r.result("get"), "False") << r.history;
    EXPECT_TRUE(r.has("The received size 100000 differs from the announced size 200000")) << r.history;
    EXPECT_EQ(dir.read("BIG.DAT"), "the good old file");
    EXPECT_EQ(r.result("move"), "False") << r.history;
    EXPECT_FALSE(fs::exists(dir.file("moved.dat")));
    EXPECT_FALSE(r.has("SENT:       DELE")) << r.history;
}

TEST_F(Hostile, MoveToLocalDeletesOnlyACopyVerifiedAgainstAKnownSize) {
    HostileFtpServer server("listing-sizes");
    server.start();
    std::vector<std::string> body;
    for (const char* name : {"ZERO", "NAN", "WRONG"}) {
        body.push_back(std::string("MOVETOLOCAL ") + name + ".DAT");
        for (const auto& l : result(name))
            body.push_back(l);
    }
    // ASCII mode: line ends may grow a file, never shrink it.
    body.push_back("ASCII");
    body.push_back("MOVETOLOCAL ZERO.DAT ascii.dat");
    for (const auto& l : result("ascii"))
        body.push_back(l);
    body.push_back("BINARY");
    body.push_back("MOVETOLOCAL GOOD.DAT");
    for (const auto& l : result("GOOD"))
        body.push_back(l);
    const RunResult r = run(server, body, 20000);
    for (const char* name : {"ZERO", "NAN", "WRONG", "ascii"})
        EXPECT_EQ(r.result(name), "False") << name << "\n" << r.history;
    EXPECT_FALSE(r.has("SENT:       DELE ZERO.DAT")) << r.history;
    EXPECT_FALSE(r.has("SENT:       DELE NAN.DAT")) << r.history;
    EXPECT_FALSE(r.has("SENT:       DELE WRONG.DAT")) << r.history;
    EXPECT_EQ(r.result("GOOD"), "True") << r.history;
    EXPECT_TRUE(r.has("SENT:       DELE GOOD.DAT")) << r.history;
    EXPECT_EQ(dir.read("GOOD.DAT"), HostileFtpServer::bigFile());
}

TEST_F(Hostile, AResumeThatTheServerSendsFromTheStartFailsAndKeepsThePart) {
    HostileFtpServer server("rest-ignored");
    server.start();
    const std::string part = HostileFtpServer::bigFile().substr(0, 1000);
    dir.write("BIG.DAT", part);
    std::vector<std::string> body = {"RESUME-GET BIG.DAT"};
    for (const auto& l : result("resume"))
        body.push_back(l);
    const RunResult r = run(server, body, 15000);
    EXPECT_TRUE(r.has("|---> Retrieve resuming at 1000\r\n")) << r.history;
    EXPECT_TRUE(r.has("SENT:       REST 1000")) << r.history;
    EXPECT_EQ(r.result("resume"), "False") << r.history;
    EXPECT_TRUE(r.has("The received size 201000 differs from the announced size 200000")) << r.history;
    EXPECT_EQ(dir.read("BIG.DAT"), part);
}

TEST_F(Hostile, AResumeWithoutSizeTakesTheListingsSize) {
    HostileFtpServer server("size-refused");
    server.start();
    dir.write("BIG.DAT", HostileFtpServer::bigFile().substr(0, 1000));
    std::vector<std::string> body = {"RESUME-GET BIG.DAT"};
    for (const auto& l : result("resume"))
        body.push_back(l);
    const RunResult r = run(server, body, 15000);
    EXPECT_EQ(r.result("resume"), "True") << r.history;
    EXPECT_FALSE(r.has("Nothing to do")) << r.history;
    EXPECT_EQ(dir.read("BIG.DAT"), HostileFtpServer::bigFile());
}

TEST_F(Hostile, AControlByteInAListingCostsThatLineOnly) {
    HostileFtpServer server("nul-listing");
    server.start();
    std::vector<std::string> body = {"REMOTE-LIST"};
    for (const auto& l : result("list"))
        body.push_back(l);
    body.push_back("LOG \"files %%NUMREMOTEFILES%% sixth %%REMOTEFILES_6%% tenth %%REMOTEFILES_10%%\"");
    const RunResult r = run(server, body, 15000);
    EXPECT_EQ(r.result("list"), "True") << r.history;
    EXPECT_TRUE(r.has("|files 10 sixth F07.TXT tenth F11.TXT\r\n")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Listing line with control characters skipped: ")) << r.history;
    EXPECT_TRUE(r.has("F06?X.TXT")) << r.history;
}

TEST_F(Hostile, ACommandAfterTheConnectionIsGoneFails) {
    struct Case {
        const char* scenario;
        std::vector<std::string> first;
        const char* reason;
    };
    const Case cases[] = {
        {"after-421", {"REMOTE-CD /in"}, "421 Service not available"},
        {"data-refused", {"GET BIG.DAT"}, "Data connection failed: Connection Refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        HostileFtpServer server(c.scenario);
        server.start();
        std::vector<std::string> body = c.first;
        for (const auto& l : result("first"))
            body.push_back(l);
        body.push_back("GET SMALL.TXT");
        for (const auto& l : result("get"))
            body.push_back(l);
        body.push_back("REMOTE-LIST");
        for (const auto& l : result("list"))
            body.push_back(l);
        const RunResult r = run(server, body, 15000);
        EXPECT_EQ(r.result("first"), "False") << r.history;
        EXPECT_TRUE(r.has(c.reason)) << r.history;
        EXPECT_EQ(r.result("get"), "False") << r.history;
        EXPECT_EQ(r.result("list"), "False") << r.history;
        EXPECT_FALSE(fs::exists(dir.file("SMALL.TXT")));
    }
}

TEST_F(Hostile, AListingThatCannotBeReadIsAFailureButNoMatchIsEmpty) {
    HostileFtpServer server("list-refused");
    server.start();
    std::vector<std::string> body = {"REMOTE-LIST"};
    for (const auto& l : result("all"))
        body.push_back(l);
    body.push_back("REMOTE-LIST *.PCK");
    for (const auto& l : result("mask"))
        body.push_back(l);
    const RunResult r = run(server, body, 15000);
    EXPECT_EQ(r.result("all"), "False") << r.history;
    EXPECT_TRUE(r.has("|---> Error reading remote filelist: Access denied or file not found")) << r.history;
    // The 550 to the mask is an empty listing: no second error.
    const std::size_t mask = r.history.find("SENT:       LIST *.PCK");
    ASSERT_NE(mask, std::string::npos) << r.history;
    EXPECT_EQ(r.history.find("Error", mask), std::string::npos) << r.history;
    EXPECT_NE(r.history.find("|---> Remote filelist contains 0 files and 0 dirs !", mask), std::string::npos);
}

// --- data only from the server, replies as RFC 959 writes them ----------------------

TEST_F(Hostile, DataComesOnlyFromTheControlPeer) {
    struct Case {
        const char* scenario;
        const char* mode;
    };
    for (const Case& c : {Case{"pasv-elsewhere", "PASSIVEON"}, Case{"active-foreign", "PASSIVEOFF"}}) {
        SCOPED_TRACE(c.scenario);
        HostileFtpServer server(c.scenario);
        server.start();
        std::vector<std::string> body = {c.mode, "GET BIG.DAT"};
        for (const auto& l : result("get"))
            body.push_back(l);
        const RunResult r = run(server, body, 15000);
        EXPECT_EQ(r.result("get"), "True") << r.history;
        EXPECT_EQ(dir.read("BIG.DAT"), HostileFtpServer::bigFile());
    }
}

TEST_F(Hostile, AFolderWithControlBytesIsRefused) {
    HostileFtpServer server("pwd-control");
    server.start();
    std::vector<std::string> body = {"LOG \"dir <%%CurrentRemoteDir%%>\"", "REMOTE-CD in",
                                     "LOG \"dir <%%CurrentRemoteDir%%>\""};
    const RunResult r = run(server, body, 15000);
    EXPECT_EQ(r.result("connect"), "True") << r.history;
    EXPECT_TRUE(r.has("ERROR:      Folder name with control characters refused: /home?[2J?")) << r.history;
    EXPECT_TRUE(r.has("|dir <>\r\n")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Folder name with control characters refused: /in?[2J")) << r.history;
    EXPECT_EQ(r.history.find("|dir </"), std::string::npos) << r.history;
    EXPECT_EQ(r.history.find('\x1b'), std::string::npos);
}

TEST_F(Hostile, UnsafeNamesOfAListingAreReportedOneByOne) {
    HostileFtpServer server("unsafe-names");
    server.start();
    const RunResult r = run(server, {"REMOTE-LIST", "LOG \"files %%NUMREMOTEFILES%% first %%REMOTEFILES_1%%\""}, 15000);
    EXPECT_TRUE(r.has("|files 1 first GOOD.TXT\r\n")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Unsafe name in the listing skipped: a:b.txt")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Unsafe name in the listing skipped: back\\slash.txt")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Listing line with control characters skipped: ")) << r.history;
    EXPECT_EQ(r.history.find('\x1b'), std::string::npos);
}

TEST_F(Hostile, APasswordQuotedBackInTwoPiecesIsHidden) {
    HostileFtpServer server("echo-password");
    server.start();
    const RunResult r = run(server, {}, 15000);
    EXPECT_EQ(r.result("connect"), "True") << r.history;
    EXPECT_TRUE(r.has("230 Welcome, your password ")) << r.history;
    EXPECT_EQ(r.history.find("s3cret-pass"), std::string::npos) << r.history;
    EXPECT_EQ(r.history.find("s3cre"), std::string::npos) << r.history;
}

} // namespace
