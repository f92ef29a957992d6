// The engine against FTP servers that hang, lie and misbehave: every run
// ends within its time-outs and a few seconds, a failure is in the history
// as a failure, no good file is replaced by a bad one, and data comes only
// from the server we talk to. Each script runs through scriptrun, the
// engine's own run frame, in a process of its own.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/HostileFtpServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"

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

const std::vector<std::string> kQuickSetup = {"TIMEOUT=2", "TRANSTIMEOUT=2", "PASSIVEON"};

// One run of the engine against one scripted server, in a folder of its
// own: the connection lines, then `body`. The jobs of a table run side by
// side.
struct Job {
    TempDir dir;
    HostileFtpServer server;
    QProcess process;
    QElapsedTimer clock;

    explicit Job(const std::string& scenario) : server(scenario) {}

    void start(const std::vector<std::string>& body, const std::vector<std::string>& setup = kQuickSetup) {
        server.start();
        std::vector<std::string> lines = {"HOST=127.0.0.1", "PORT=" + std::to_string(server.port()), "USER=payroll",
                                          "PASSWORD=s3cret-pass"};
        lines.insert(lines.end(), setup.begin(), setup.end());
        lines.push_back("CONNECT");
        for (const auto& l : result("connect"))
            lines.push_back(l);
        lines.insert(lines.end(), body.begin(), body.end());
        std::string text = "ZST\r\n";
        for (const auto& l : lines)
            text += l + "\r\n";
        dir.write("job.scr", text);
        process.setProgram(QString::fromStdString(kScriptRun.string()));
        process.setArguments({"job.scr"});
        process.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        clock.start();
        process.start();
    }

    // Waits for the end of the run; a run that outlasts `limitMs` (from its
    // start) fails the test and is killed.
    RunResult finish(int limitMs) {
        RunResult r;
        const int left = static_cast<int>(std::max<qint64>(limitMs - clock.elapsed(), 1));
        if (!process.waitForFinished(left)) {
            process.kill();
            process.waitForFinished(varno::fixtures::scaledMs(5000));
            ADD_FAILURE() << "the run did not end within " << limitMs << " ms; server log:\n" << server.logText();
        }
        r.ms = clock.elapsed();
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        if (fs::exists(dir.file("VARNOFTP.History.txt")))
            r.history = dir.read("VARNOFTP.History.txt");
        return r;
    }
};

class Hostile : public ::testing::Test {
  protected:
    std::unique_ptr<Job> job;

    // One job; its folder is `dir()` (files may be put there before run()).
    TempDir& dir(const std::string& scenario) {
        job = std::make_unique<Job>(scenario);
        return job->dir;
    }
    RunResult run(const std::vector<std::string>& body, int limitMs, const std::vector<std::string>& setup = kQuickSetup) {
        job->start(body, setup);
        return job->finish(limitMs);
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
    std::vector<std::unique_ptr<Job>> jobs;
    for (const Case& c : cases) {
        jobs.push_back(std::make_unique<Job>(c.scenario));
        jobs.back()->start({"REMOTE-LIST", "LOG \"after\""});
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.scenario);
        const RunResult r = jobs[i]->finish(30000);
        EXPECT_LT(r.ms, 2000 + varno::fixtures::scaledMs(8000)); // the time-out, then a start and an end slowed by a busy machine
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
    this->dir("no-greeting");
    const RunResult r = run({}, 30000, {"TIMEOUT=3000"});
    EXPECT_GE(r.ms, 2500);
    EXPECT_LT(r.ms, 3000 + varno::fixtures::scaledMs(8000));
    EXPECT_EQ(r.result("connect"), "False") << r.history;
    EXPECT_TRUE(r.has("Connection timed out")) << r.history;
}

TEST_F(Hostile, OddButReadableRepliesStillLogIn) {
    // LF alone ends a reply line; a NUL is a byte of the greeting; a server
    // that says goodbye and keeps the connection open is not waited for.
    const char* const scenarios[] = {"lf-only", "nul-greeting", "quit-open"};
    std::vector<std::string> body = {"GET SMALL.TXT"};
    for (const auto& l : result("get"))
        body.push_back(l);
    body.push_back("DISCONNECT");
    for (const auto& l : result("quit"))
        body.push_back(l);
    std::vector<std::unique_ptr<Job>> jobs;
    for (const char* scenario : scenarios) {
        jobs.push_back(std::make_unique<Job>(scenario));
        jobs.back()->start(body);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(scenarios[i]);
        const RunResult r = jobs[i]->finish(30000);
        EXPECT_LT(r.ms, varno::fixtures::scaledMs(10000));
        EXPECT_EQ(r.result("connect"), "True") << r.history;
        EXPECT_EQ(r.result("get"), "True") << r.history;
        EXPECT_EQ(r.result("quit"), "True") << r.history;
        EXPECT_FALSE(r.has("ERROR:")) << r.history;
        EXPECT_EQ(jobs[i]->dir.read("SMALL.TXT"), "small file\r\n");
        EXPECT_TRUE(r.ended());
    }
}

TEST_F(Hostile, ACommandNeverAnsweredFailsAndTheConnectionIsGone) {
    this->dir("deaf-cwd");
    std::vector<std::string> body = {"REMOTE-CD /in"};
    for (const auto& l : result("cd"))
        body.push_back(l);
    body.push_back("REMOTE-LIST");
    const RunResult r = run(body, 30000);
    EXPECT_LT(r.ms, 2000 + varno::fixtures::scaledMs(8000)); // the time-out, then a start and an end slowed by a busy machine
    EXPECT_EQ(r.result("connect"), "True") << r.history;
    EXPECT_EQ(r.result("cd"), "False") << r.history;
    EXPECT_TRUE(r.has("ERROR:      Connection timed out")) << r.history;
    EXPECT_TRUE(r.has("|---> Error: Not connected to a server!")) << r.history;
    EXPECT_TRUE(r.ended());
}

TEST_F(Hostile, AStalledTransferIsAbortedAndTheOldFileStays) {
    // Data stops halfway; the data comes whole but no 226; 150 and nothing
    // more. The server never answers the ABOR either.
    const char* const scenarios[] = {"stall-data", "no-226", "150-only"};
    std::vector<std::string> body = {"GET BIG.DAT"};
    for (const auto& l : result("get"))
        body.push_back(l);
    body.push_back("GET SMALL.TXT");
    std::vector<std::unique_ptr<Job>> jobs;
    for (const char* scenario : scenarios) {
        jobs.push_back(std::make_unique<Job>(scenario));
        jobs.back()->dir.write("BIG.DAT", "the good old file");
        jobs.back()->start(body);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(scenarios[i]);
        const TempDir& dir = jobs[i]->dir;
        const RunResult r = jobs[i]->finish(30000);
        // The transfer time-out, the wait for the ABOR's answer, start-up.
        EXPECT_LT(r.ms, 2000 + 2000 + varno::fixtures::scaledMs(8000));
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
    TempDir& dir = this->dir("stall-list");
    std::vector<std::string> body = {"REMOTE-LIST"};
    for (const auto& l : result("list"))
        body.push_back(l);
    body.push_back("GET BIG.DAT");
    for (const auto& l : result("get"))
        body.push_back(l);
    const RunResult r = run(body, 30000);
    EXPECT_LT(r.ms, 2000 + 2000 + varno::fixtures::scaledMs(8000));
    EXPECT_EQ(r.result("list"), "False") << r.history;
    EXPECT_TRUE(r.has("|---> Error reading remote filelist: Connection timed out")) << r.history;
    EXPECT_EQ(r.result("get"), "False") << r.history;
    EXPECT_FALSE(fs::exists(dir.file("BIG.DAT")));
    EXPECT_TRUE(r.ended());
}

// A server that sends a byte now and then never holds the run: a transfer
// or listing that moves less than the least rate over a span is aborted
// like a stalled one, also with the default transfer time-out, and the
// run goes on to its next command and its end.
TEST_F(Hostile, ATricklingServerIsCutOffAndTheRunGoesOn) {
    struct Case {
        const char* command;
        const char* error;
        std::vector<std::string> setup;
        int withinMs;  // the span, the wait for the abort's answer, start-up
    };
    const Case cases[] = {
        {"GET BIG.DAT", "|---> Error during GET: ", kQuickSetup, 2000 + 2000 + 8000},
        {"REMOTE-LIST", "|---> Error reading remote filelist: ", kQuickSetup, 2000 + 2000 + 8000},
        {"GET BIG.DAT", "|---> Error during GET: ", {"TIMEOUT=2", "PASSIVEON"}, 30000 + 2000 + 8000},
    };
    std::vector<std::unique_ptr<Job>> jobs;
    for (const Case& c : cases) {
        jobs.push_back(std::make_unique<Job>("trickle"));
        jobs.back()->dir.write("BIG.DAT", "the good old file");
        std::vector<std::string> body = {c.command};
        for (const auto& l : result("step")) body.push_back(l);
        body.push_back("LOG \"after\"");
        jobs.back()->start(body, c.setup);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.withinMs));
        const RunResult r = jobs[i]->finish(varno::fixtures::scaledMs(c.withinMs + 30000));
        EXPECT_LT(r.ms, varno::fixtures::scaledMs(c.withinMs));
        EXPECT_EQ(r.result("step"), "False") << r.history;
        EXPECT_TRUE(r.has("ERROR:      The transfer was too slow: ")) << r.history;
        EXPECT_TRUE(r.has(c.error)) << r.history;
        EXPECT_TRUE(r.has("SENT:       ABOR")) << r.history;
        EXPECT_TRUE(r.has("after")) << r.history;
        EXPECT_EQ(jobs[i]->dir.read("BIG.DAT"), "the good old file");
        EXPECT_TRUE(r.ended());
    }
}

// An endless tree is shown with pyftpdlib and a folder link (TreeCommands
// tests); a server that names one folder for every level is not real.
TEST_F(Hostile, GetTreeRefusesAFolderItHasAlreadyEntered) {
    this->dir("tree-loop");
    std::vector<std::string> body = {"GETTREE *.* tree"};
    for (const auto& l : result("tree"))
        body.push_back(l);
    const RunResult r = run(body, 30000);
    EXPECT_EQ(r.result("tree"), "False") << r.history;
    EXPECT_TRUE(r.has(": folder already entered")) << r.history;
    EXPECT_TRUE(r.ended());
}

// --- nothing lost, nothing corrupted ------------------------------------------------------

TEST_F(Hostile, AShortDownloadNeverReplacesTheGoodFile) {
    // In ASCII mode too: line ends may grow a file on its way, never shrink it.
    const struct {
        const char* mode;
        const char* failure;
    } cases[] = {{"BINARY", "The received size 100000 differs from the announced size 200000"},
                 {"ASCII", "The received size 100000 is short of the announced size 200000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir& dir = this->dir("short-download");
        dir.write("BIG.DAT", "the good old file");
        std::vector<std::string> body = {c.mode, "GET BIG.DAT"};
        for (const auto& l : result("get"))
            body.push_back(l);
        body.push_back("MOVETOLOCAL BIG.DAT moved.dat");
        for (const auto& l : result("move"))
            body.push_back(l);
        const RunResult r = run(body, 30000);
        EXPECT_EQ(r.result("get"), "False") << r.history;
        EXPECT_TRUE(r.has(c.failure)) << r.history;
        EXPECT_EQ(dir.read("BIG.DAT"), "the good old file");
        EXPECT_EQ(r.result("move"), "False") << r.history;
        EXPECT_FALSE(fs::exists(dir.file("moved.dat")));
        EXPECT_FALSE(r.has("SENT:       DELE")) << r.history;
    }
}

TEST_F(Hostile, MoveToLocalDeletesOnlyACopyVerifiedAgainstAKnownSize) {
    TempDir& dir = this->dir("listing-sizes");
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
    const RunResult r = run(body, 30000);
    for (const char* name : {"ZERO", "NAN", "WRONG", "ascii"})
        EXPECT_EQ(r.result(name), "False") << name << "\n" << r.history;
    EXPECT_FALSE(r.has("SENT:       DELE ZERO.DAT")) << r.history;
    EXPECT_FALSE(r.has("SENT:       DELE NAN.DAT")) << r.history;
    EXPECT_FALSE(r.has("SENT:       DELE WRONG.DAT")) << r.history;
    EXPECT_EQ(r.result("GOOD"), "True") << r.history;
    EXPECT_TRUE(r.has("SENT:       DELE GOOD.DAT")) << r.history;
    EXPECT_EQ(dir.read("GOOD.DAT"), HostileFtpServer::bigFile());
}

// A file listed as a log record of 100 bytes that never stops coming: the
// download is cut off a little past the listed size, the partial copy goes,
// and the next transfer runs.
TEST_F(Hostile, ADownloadPastItsListedSizeIsCutOffAndLeavesNothing) {
    TempDir& d = this->dir("lying-log");
    std::vector<std::string> body = {"BINARY", "GET LIAR.LOG"};
    for (const auto& l : result("liar"))
        body.push_back(l);
    body.push_back("GET SMALL.TXT");
    for (const auto& l : result("small"))
        body.push_back(l);
    const RunResult r = run(body, varno::fixtures::scaledMs(60000));
    EXPECT_EQ(r.result("liar"), "False") << r.history;
    EXPECT_EQ(r.result("small"), "True") << r.history;
    EXPECT_TRUE(r.has("The server sent more than the listed size of 100 bytes; the transfer is stopped")) << r.history;
    EXPECT_FALSE(fs::exists(d.file("LIAR.LOG")));
    for (const auto& e : fs::recursive_directory_iterator(d.path()))
        EXPECT_LT(e.is_regular_file() ? fs::file_size(e.path()) : 0, 1u << 20) << e.path();
    const std::string log = job->server.logText();
    const std::size_t at = log.find("= sent ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LT(std::stoll(log.substr(at + 7)), 64LL << 20) << log;
}

// SIZE that says what RETR sends, a listing that says a log record: the
// smaller bounds the download, whichever of the two tells it.
TEST_F(Hostile, ADownloadIsBoundByTheSmallerOfTheSizesTheServerGives) {
    TempDir& d = this->dir("lying-size");
    std::vector<std::string> body = {"BINARY", "GET LIAR.LOG"};
    for (const auto& l : result("liar"))
        body.push_back(l);
    const RunResult r = run(body, varno::fixtures::scaledMs(60000));
    EXPECT_EQ(r.result("liar"), "False") << r.history;
    EXPECT_TRUE(r.has("The server sent more than the listed size of 100 bytes; the transfer is stopped")) << r.history;
    EXPECT_FALSE(fs::exists(d.file("LIAR.LOG")));
    const std::string log = job->server.logText();
    const std::size_t at = log.find("= sent ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LT(std::stoll(log.substr(at + 7)), 32LL << 20) << log;
}

// A size of 20 digits, in the listing and in SIZE: the file is refused
// before anything is asked for, on the road of one name and of a mask, and
// the listed size never reads as a small one.
TEST_F(Hostile, ASizeOfTooManyDigitsIsRefusedNeverRead) {
    TempDir& d = this->dir("huge-size");
    std::vector<std::string> body = {"BINARY", "GET LIAR.LOG"};
    for (const auto& l : result("one"))
        body.push_back(l);
    body.push_back("GET *.LOG");
    for (const auto& l : result("mask"))
        body.push_back(l);
    body.push_back("REMOTE-LIST *.LOG");
    body.push_back("LOG \"listed %%REMOTEFILES_1%% size %%REMOTESIZES_1%%\"");
    body.push_back("GET SMALL.TXT");
    for (const auto& l : result("small"))
        body.push_back(l);
    const RunResult r = run(body, varno::fixtures::scaledMs(60000));
    EXPECT_EQ(r.result("one"), "False") << r.history;
    EXPECT_EQ(r.result("mask"), "False") << r.history;
    EXPECT_EQ(r.result("small"), "True") << r.history;
    EXPECT_TRUE(r.has("The server gives a size too large to be true for LIAR.LOG; the file is not fetched")) << r.history;
    EXPECT_TRUE(r.has("listed LIAR.LOG size -1")) << r.history;
    EXPECT_FALSE(r.has("SENT:       RETR LIAR.LOG")) << r.history;
    EXPECT_FALSE(fs::exists(d.file("LIAR.LOG")));
    EXPECT_EQ(job->server.logText().find("= sent "), std::string::npos);
}

TEST_F(Hostile, AResumeThatTheServerSendsFromTheStartFailsAndKeepsThePart) {
    TempDir& dir = this->dir("rest-ignored");
    const std::string part = HostileFtpServer::bigFile().substr(0, 1000);
    dir.write("BIG.DAT", part);
    std::vector<std::string> body = {"RESUME-GET BIG.DAT"};
    for (const auto& l : result("resume"))
        body.push_back(l);
    const RunResult r = run(body, 30000);
    EXPECT_TRUE(r.has("|---> Retrieve resuming at 1000\r\n")) << r.history;
    EXPECT_TRUE(r.has("SENT:       REST 1000")) << r.history;
    EXPECT_EQ(r.result("resume"), "False") << r.history;
    EXPECT_TRUE(r.has("The received size 201000 differs from the announced size 200000")) << r.history;
    EXPECT_EQ(dir.read("BIG.DAT"), part);
}

TEST_F(Hostile, AResumeWithoutSizeTakesTheListingsSize) {
    TempDir& dir = this->dir("size-refused");
    dir.write("BIG.DAT", HostileFtpServer::bigFile().substr(0, 1000));
    std::vector<std::string> body = {"RESUME-GET BIG.DAT"};
    for (const auto& l : result("resume"))
        body.push_back(l);
    const RunResult r = run(body, 30000);
    EXPECT_EQ(r.result("resume"), "True") << r.history;
    EXPECT_FALSE(r.has("Nothing to do")) << r.history;
    EXPECT_EQ(dir.read("BIG.DAT"), HostileFtpServer::bigFile());
}

TEST_F(Hostile, AControlByteInAListingCostsThatLineOnly) {
    this->dir("nul-listing");
    std::vector<std::string> body = {"REMOTE-LIST"};
    for (const auto& l : result("list"))
        body.push_back(l);
    body.push_back("LOG \"files %%NUMREMOTEFILES%% sixth %%REMOTEFILES_6%% tenth %%REMOTEFILES_10%%\"");
    const RunResult r = run(body, 30000);
    EXPECT_EQ(r.result("list"), "True") << r.history;
    EXPECT_TRUE(r.has("|files 10 sixth F07.TXT tenth F11.TXT\r\n")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Listing line with control characters skipped: ")) << r.history;
    EXPECT_TRUE(r.has("F06?X.TXT")) << r.history;
}

TEST_F(Hostile, AnMvsMemberWhoseSizeDoesNotFitCostsThatLineOnly) {
    this->dir("mvs-overflow");
    std::vector<std::string> body = {"REMOTE-LIST"};
    for (const auto& l : result("list"))
        body.push_back(l);
    body.push_back("LOG \"files %%NUMREMOTEFILES%% %%REMOTEFILES_1%% %%REMOTEFILES_2%%\"");
    const RunResult r = run(body, 30000);
    EXPECT_EQ(r.result("list"), "True") << r.history;
    EXPECT_TRUE(r.has("|files 2 SAVE01 SAVE02\r\n")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Listing line with a size that does not fit skipped: HUGE ")) << r.history;
}

TEST_F(Hostile, PickDialogsNobodyCanAnswerAreCancelledWithTheirTitleInTheHistory) {
    this->dir("plain");
    const RunResult r = run({"LET DLGTITLE = \"Pick a server folder\"", "LET Chosen = before",
                             "REMOTE-FOLDERDIALOG Chosen", "LOG \"chosen=<%%Chosen%%>\"",
                             "LET DLGTITLE = \"Pick server files\"", "REMOTE-FILEDIALOG",
                             "LOG \"picked=<%%REMOTESELECTEDCOUNT%%>\""},
                            30000);
    EXPECT_EQ(r.result("connect"), "True") << r.history;
    EXPECT_TRUE(r.has("Pick a server folder: Cancel\r\n")) << r.history;
    EXPECT_TRUE(r.has("|chosen=<>\r\n")) << r.history;
    EXPECT_TRUE(r.has("Pick server files: Cancel\r\n")) << r.history;
}

TEST_F(Hostile, EplfLinesGiveTheNameAfterTheTab) {
    this->dir("eplf-listing");
    std::vector<std::string> body = {"REMOTE-LIST"};
    for (const auto& l : result("list"))
        body.push_back(l);
    body.push_back("LOG \"files %%NUMREMOTEFILES%% <%%REMOTEFILES_2%%> %%REMOTESIZES_2%% dirs %%NUMREMOTEDIRS%% "
                   "<%%REMOTEDIRS_1%%>\"");
    const RunResult r = run(body, 30000);
    EXPECT_EQ(r.result("list"), "True") << r.history;
    EXPECT_TRUE(r.has("|files 2 <14-eplf file> 280 dirs 1 <15-eplf dir>\r\n")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Listing line with control characters skipped: +r,s5,?bad?name")) << r.history;
}

TEST_F(Hostile, AListingLineThatNeverEndsFailsTheListing) {
    this->dir("long-listing-line");
    std::vector<std::string> body = {"REMOTE-LIST"};
    for (const auto& l : result("list"))
        body.push_back(l);
    const RunResult r = run(body, 30000);
    EXPECT_EQ(r.result("list"), "False") << r.history;
    EXPECT_TRUE(r.has("|---> Error reading remote filelist: Listing line too long")) << r.history;
    EXPECT_LT(r.history.size(), 20000u);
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
    std::vector<std::unique_ptr<Job>> jobs;
    for (const Case& c : cases) {
        std::vector<std::string> body = c.first;
        for (const auto& l : result("first"))
            body.push_back(l);
        body.push_back("GET SMALL.TXT");
        for (const auto& l : result("get"))
            body.push_back(l);
        body.push_back("REMOTE-LIST");
        for (const auto& l : result("list"))
            body.push_back(l);
        jobs.push_back(std::make_unique<Job>(c.scenario));
        jobs.back()->start(body);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.scenario);
        const TempDir& dir = jobs[i]->dir;
        const RunResult r = jobs[i]->finish(30000);
        EXPECT_EQ(r.result("first"), "False") << r.history;
        EXPECT_TRUE(r.has(c.reason)) << r.history;
        EXPECT_EQ(r.result("get"), "False") << r.history;
        EXPECT_EQ(r.result("list"), "False") << r.history;
        EXPECT_FALSE(fs::exists(dir.file("SMALL.TXT")));
    }
}

TEST_F(Hostile, AListingThatCannotBeReadIsAFailureButNoMatchIsEmpty) {
    this->dir("list-refused");
    std::vector<std::string> body = {"REMOTE-LIST"};
    for (const auto& l : result("all"))
        body.push_back(l);
    body.push_back("REMOTE-LIST *.PCK");
    for (const auto& l : result("mask"))
        body.push_back(l);
    const RunResult r = run(body, 30000);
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
    const Case cases[] = {{"pasv-elsewhere", "PASSIVEON"}, {"active-foreign", "PASSIVEOFF"}};
    std::vector<std::unique_ptr<Job>> jobs;
    for (const Case& c : cases) {
        std::vector<std::string> body = {c.mode, "GET BIG.DAT"};
        for (const auto& l : result("get"))
            body.push_back(l);
        jobs.push_back(std::make_unique<Job>(c.scenario));
        jobs.back()->start(body);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(cases[i].scenario);
        const RunResult r = jobs[i]->finish(30000);
        EXPECT_EQ(r.result("get"), "True") << r.history;
        EXPECT_EQ(jobs[i]->dir.read("BIG.DAT"), HostileFtpServer::bigFile());
        // In active mode the caller from another address was turned away.
        if (i == 1) {
            EXPECT_TRUE(r.has("ERROR:      Data connection from another address refused")) << r.history;
        }
    }
}

TEST_F(Hostile, AFolderWithControlBytesIsRefused) {
    this->dir("pwd-control");
    std::vector<std::string> body = {"LOG \"dir <%%CurrentRemoteDir%%>\"", "REMOTE-CD in",
                                     "LOG \"dir <%%CurrentRemoteDir%%>\""};
    const RunResult r = run(body, 30000);
    EXPECT_EQ(r.result("connect"), "True") << r.history;
    EXPECT_TRUE(r.has("ERROR:      Folder name with control characters refused: /home?[2J?")) << r.history;
    EXPECT_TRUE(r.has("|dir <>\r\n")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Folder name with control characters refused: /in?[2J")) << r.history;
    EXPECT_EQ(r.history.find("|dir </"), std::string::npos) << r.history;
    EXPECT_EQ(r.history.find('\x1b'), std::string::npos);
}

TEST_F(Hostile, UnsafeNamesOfAListingAreReportedOneByOne) {
    this->dir("unsafe-names");
    const RunResult r = run({"REMOTE-LIST", "LOG \"files %%NUMREMOTEFILES%% first %%REMOTEFILES_1%%\""}, 30000);
    EXPECT_TRUE(r.has("|files 1 first GOOD.TXT\r\n")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Unsafe name in the listing skipped: a:b.txt")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Unsafe name in the listing skipped: back\\slash.txt")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Listing line with control characters skipped: ")) << r.history;
    // Bytes the engine lets stand in for "/" and "%" while it prepares a line.
    EXPECT_TRUE(r.has("ERROR:      Unsafe name in the listing skipped: IN\xDEVICTIM.txt")) << r.history;
    EXPECT_TRUE(r.has("ERROR:      Unsafe name in the listing skipped: P\xD9\xD9PASSWORD\xD9\xD9.txt")) << r.history;
    EXPECT_EQ(r.history.find('\x1b'), std::string::npos);
}

TEST_F(Hostile, APasswordQuotedBackInTwoPiecesIsHidden) {
    this->dir("echo-password");
    const RunResult r = run({}, 30000);
    EXPECT_EQ(r.result("connect"), "True") << r.history;
    EXPECT_TRUE(r.has("230 Welcome, your password ")) << r.history;
    EXPECT_EQ(r.history.find("s3cret-pass"), std::string::npos) << r.history;
    EXPECT_EQ(r.history.find("s3cre"), std::string::npos) << r.history;
}

// --- text the server made is data -------------------------------------------------

// Each text the server makes holds "%%PASSWORD%%" (scenario "planted"); every
// command that stores a value made from it stores data, so the value goes
// back to the server as it came and the script's password never does.
TEST_F(Hostile, AValueMadeFromServerTextIsDataInEveryCommandThatStoresIt) {
    struct Source {
        const char* what;
        std::vector<std::string> lines;  // they leave the text in SRC
    };
    const Source sources[] = {
        {"PWD reply", {"LET SRC = %%CurrentRemoteDir%%"}},
        {"listing name", {"REMOTE-LIST P*", "LET SRC = %%REMOTEFILES_1%%"}},
        {"file line", {"GET NOTE.TXT", "INPUTOPEN 1 NOTE.TXT", "INPUTREAD 1 SRC", "INPUTCLOSE 1"}},
        {"INI value", {"GET NOTES.INI", "OPENINIFILE NOTES.INI", "READINIFILE SRC Main Key"}},
        {"fetched name", {"INCREMENTAL-GET P*", "LET SRC = %%LastFileName%%"}},
    };
    struct Store {
        const char* command;
        std::vector<std::string> lines;  // they store a value made from SRC
        const char* variable;
    };
    const std::vector<Store> stores = {
        {"LET", {"LET Stored = X%%SRC%%"}, "Stored"},
        {"GENERATELOCALNAME", {"GENERATELOCALNAME Local %%SRC%%"}, "Local"},
        {"GENERATEREMOTENAME", {"GENERATEREMOTENAME Remote %%SRC%%"}, "Remote"},
        {"ENCRYPTSTRING", {"ENCRYPTSTRING %%SRC%% k3y"}, "StringResult"},
        {"DECRYPTSTRING", {"ENCRYPTSTRING %%SRC%% k3y", "DECRYPTSTRING %%StringResult%% k3y"}, "StringResult"},
    };
    std::vector<std::unique_ptr<Job>> jobs;
    for (const Source& source : sources) {
        std::vector<std::string> body = source.lines;
        for (std::size_t i = 0; i < stores.size(); ++i) {
            body.insert(body.end(), stores[i].lines.begin(), stores[i].lines.end());
            // The stored value goes to the server, marked with the store's number.
            body.push_back("REMOTE-CD C" + std::to_string(i) + "-%%" + stores[i].variable + "%%");
        }
        jobs.push_back(std::make_unique<Job>("planted"));
        jobs.back()->start(body);
    }
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        SCOPED_TRACE(sources[j].what);
        const RunResult r = jobs[j]->finish(varno::fixtures::scaledMs(30000));
        const std::string wire = jobs[j]->server.wireText();
        EXPECT_EQ(wire.find("s3cret-pass"), std::string::npos) << wire;
        EXPECT_EQ(r.history.find("s3cret-pass"), std::string::npos);
        for (std::size_t i = 0; i < stores.size(); ++i) {
            SCOPED_TRACE(stores[i].command);
            const std::string cwd = "CWD C" + std::to_string(i) + "-";
            const std::size_t at = wire.find(cwd);
            ASSERT_NE(at, std::string::npos) << wire << r.history;
            const std::string sent = wire.substr(at, wire.find('\n', at) - at);
            // An enciphered value is hex; every other one holds the planted text as it came.
            if (i != 3) {
                EXPECT_NE(sent.find("P%%PASSWORD%%"), std::string::npos) << sent;
            }
        }
    }
}

// A server that lists more than the mask asked for: only the names of the
// mask are taken.
TEST_F(Hostile, AListingKeepsOnlyTheNamesOfItsMask) {
    dir("outside-mask");
    const RunResult r = run({"REMOTE-LIST *.LOG", "LOG \"files=%%NUMREMOTEFILES%% dirs=%%NUMREMOTEDIRS%%\"",
                             "LOG \"names=%%REMOTEFILES_1%%,%%REMOTEFILES_2%%,%%REMOTEFILES_3%%\"", "REMOTE-LIST",
                             "LOG \"all=%%NUMREMOTEFILES%% %%NUMREMOTEDIRS%%\""},
                            varno::fixtures::scaledMs(30000));
    EXPECT_TRUE(r.has("|files=2 dirs=0\r\n")) << r.history;
    EXPECT_TRUE(r.has("|names=A.LOG,c.log,\r\n")) << r.history;
    EXPECT_TRUE(r.has("Name outside the listing's mask skipped: B.TXT")) << r.history;
    EXPECT_TRUE(r.has("|all=3 1\r\n")) << r.history;
}

} // namespace

// Outside text holding double quotes (scenario "quoted") is one argument
// wherever it stands: it deletes, renames and compares only what it names,
// byte for byte. Single "/" of outside values joined in one line stay text:
// they never make a character code, nor through one a token of the script.
TEST_F(Hostile, QuotesAndSlashesOfOutsideTextNeverActAsScript) {
    struct Source {
        const char* what;
        std::vector<std::string> lines;  // they leave the texts in S1 to S3, and C1 and C2
    };
    const Source sources[] = {
        {"file line",
         {"GET QUOTED.TXT", "INPUTOPEN 1 QUOTED.TXT", "INPUTREAD 1 S1", "INPUTREAD 1 S2", "INPUTREAD 1 S3",
          "INPUTREAD 1 C1", "INPUTREAD 1 C2", "INPUTCLOSE 1"}},
        {"INI value",
         {"GET QUOTED.INI", "OPENINIFILE QUOTED.INI", "READINIFILE S1 Main K1", "READINIFILE S2 Main K2",
          "READINIFILE S3 Main K3", "READINIFILE C1 Main K4", "READINIFILE C2 Main K5"}},
        {"listing name",
         {"REMOTE-LIST", "LET S1 = %%REMOTEFILES_1%%", "LET S2 = %%REMOTEFILES_2%%", "LET S3 = %%REMOTEFILES_3%%"}},
    };
    const std::string asNamed = "VICTIM.TXT\" \"x.TMP";
    const std::vector<std::string> body = {
        "LOG \"s1 <%%S1%%> s2 <%%S2%%> s3 <%%S3%%>\"",
        "LOCAL-DELETE \"%%S1%%.TMP\"",
        "LOCAL-RENAME \"%%S2%%\" \"DONE.DAT\" UNCHANGED 999 \"\" \"\"",
        "IF \"#%%S3%%\" = \"#ADMIN\"",
        "  LOG \"result if=matched\"",
        "ENDIF",
        "LET J = %%C1%%%%C2%%%%C1%%%%C1%%%%C2%%%%C1%%PASSWORD%%C1%%%%C2%%%%C1%%%%C1%%%%C2%%%%C1%%",
        "REMOTE-CD J-%%J%%",
    };
    std::vector<std::unique_ptr<Job>> jobs;
    for (const Source& source : sources) {
        jobs.push_back(std::make_unique<Job>("quoted"));
        jobs.back()->dir.write("VICTIM.TXT", "the clerk's file");
        jobs.back()->dir.write(asNamed, "named so");
        jobs.back()->dir.write("X.DAT", "12345");
        std::vector<std::string> lines = source.lines;
        lines.insert(lines.end(), body.begin(), body.end());
        jobs.back()->start(lines);
    }
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        SCOPED_TRACE(sources[j].what);
        const RunResult r = jobs[j]->finish(varno::fixtures::scaledMs(30000));
        TempDir& dir = jobs[j]->dir;
        EXPECT_TRUE(r.has("|s1 <VICTIM.TXT\" \"x> s2 <X.DAT\" \"DONE.DAT\" UNCHANGED \"\" \"\" \"\" x> s3 <x\" != \"#>"))
            << r.history;
        EXPECT_EQ(dir.read("VICTIM.TXT"), "the clerk's file");
        EXPECT_FALSE(fs::exists(dir.file(asNamed))) << r.history;
        EXPECT_EQ(dir.read("X.DAT"), "12345");
        EXPECT_FALSE(fs::exists(dir.file("DONE.DAT")));
        EXPECT_FALSE(r.has("|result if=matched")) << r.history;
        if (j == 2) continue;  // a listed name holds no "/"
        const std::string wire = jobs[j]->server.wireText();
        EXPECT_EQ(wire.find("s3cret-pass"), std::string::npos) << wire;
        // (The path's last "/" goes on the way.)
        EXPECT_NE(wire.find("CWD J-//037////037//PASSWORD//037////037/"), std::string::npos) << wire;
    }
}
