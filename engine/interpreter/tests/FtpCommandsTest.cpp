// The script's FTP connection commands against a real FTP server.

#include <gtest/gtest.h>

#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/tests/TestApp.h"
#include "tests/fixtures/PyFtpServer.h"
#include "tests/fixtures/VsftpdServer.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::interp;
using varno::fixtures::FtpTestServer;
using varno::fixtures::PyFtpServer;
using varno::fixtures::VsftpdServer;
using varno::fixtures::TempDir;

namespace {

// A local server with one account, and an interpreter whose history goes to a file the tests can
// read. Members are destroyed from the last to the first, so the interpreter goes before the log
// it was built on, and the server before the folders it serves.
struct FtpRun : ::testing::Test {
    TempDir dir;
    TempDir homes;
    PyFtpServer server;
    HistoryLog log;
    std::unique_ptr<Interpreter> interp;

    void SetUp() override {
        varno::interp::testing::app();
        // The account's root is homes/payroll, so the script's /To12345 is homes/payroll/To12345
        // on disk, where the tests look for the results.
        server.addUser("payroll", "s3cret-pass", homes.file("payroll"));
        server.start();
        homes.write("payroll/To12345/A.LOG", "log one");
        homes.write("payroll/To12345/B.LOG", "log two");
        homes.write("payroll/To12345/keep.txt", "text");
        log.setFileName(dir.file("VARNOFTP.History.txt").string());
        interp = std::make_unique<Interpreter>(log);
        // Lets the script go on after a failed command; otherwise the LET lines that record
        // `success` after a failure would not be reached.
        interp->AbortOnError = false;
        interp->setWords({dir.file("VARNOFTP").string(), {}});
    }

    // Valid only once the server has started, since the port is asked from it. The settings have
    // to stand before CONNECT, which uses them.
    std::vector<std::string> connectLines(const std::string& password = "s3cret-pass") {
        return {"HOST=127.0.0.1", "PORT=" + std::to_string(server.port()), "USER=payroll",
                "PASSWORD=" + password, "CONNECT"};
    }
    std::string history() { return dir.read("VARNOFTP.History.txt"); }
};

// Takes the first list by value and appends to that copy, so the connection lines run ahead of the
// test's own.
LineList operator+(LineList a, const LineList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Each `success` is stored right after the command it belongs to, before another command can
// change it. REMOTE-EXISTS and REMOTE-FILESIZE must come before the rename, which takes A.LOG and
// B.LOG away. The expected size 7 is the length of "log two".
TEST_F(FtpRun, ConnectChangeFolderDeleteRenameDisconnect) {
    interp->ExecuteScript(connectLines() + LineList{
        "LET AfterConnect = success",
        "REMOTE-CD To12345",
        "LET Folder = %%CurrentRemoteDir%%",
        "IF REMOTE-EXISTS(A.LOG)", "LET SawA = yes", "ENDIF",
        "LET Size = REMOTE-FILESIZE(B.LOG)",
        "REMOTE-RENAME *.LOG *.OLDLOG",
        "REMOTE-DELETE /To12345/keep.txt",
        "REMOTE-MD Sub",
        "REMOTE-CD /nowhere",
        "LET BadCd = success",
        "DISCONNECT",
        "LET Connected = connected",
    });
    Variables& v = interp->vars();
    EXPECT_EQ(v.GetVariable("AfterConnect"), "True");
    EXPECT_EQ(v.GetVariable("Folder"), "/To12345");
    EXPECT_EQ(v.GetVariable("SawA"), "yes");
    EXPECT_EQ(v.GetVariable("Size"), "7");
    EXPECT_EQ(v.GetVariable("BadCd"), "False");
    EXPECT_EQ(v.GetVariable("Connected"), "False");
    // Checked on the server's disk, not through FTP, so a command that only reported success would
    // be caught. One masked rename has to move both files.
    EXPECT_TRUE(std::filesystem::exists(homes.file("payroll/To12345/A.OLDLOG")));
    EXPECT_TRUE(std::filesystem::exists(homes.file("payroll/To12345/B.OLDLOG")));
    EXPECT_FALSE(std::filesystem::exists(homes.file("payroll/To12345/keep.txt")));
    EXPECT_TRUE(std::filesystem::is_directory(homes.file("payroll/To12345/Sub")));
    const std::string h = history();
    // The login succeeded, so the real password was sent; the history must still show <hidden>
    // both where the setting is noted and in the PASS line.
    EXPECT_EQ(h.find("s3cret-pass"), std::string::npos) << h;
    EXPECT_NE(h.find("            |Password <hidden>\r\n"), std::string::npos);
    EXPECT_NE(h.find("SENT:       PASS <hidden>\r\n"), std::string::npos) << h;
}

// Here the server is reached and refuses the login, which has a message of its own, apart from
// that of a host that cannot be found.
TEST_F(FtpRun, AWrongPasswordIsAFailedConnect) {
    interp->ExecuteScript(connectLines("wrong") + LineList{"LET AfterConnect = success"});
    EXPECT_EQ(interp->vars().GetVariable("AfterConnect"), "False");
    EXPECT_NE(history().find("|---> Unable to Connect. Message: Unable to login.\r\n"), std::string::npos) << history();
}

// The last expectation also shows that a DISCONNECT with nothing open does not keep a later
// CONNECT from being tried. Names under .invalid are reserved and never resolve, so the lookup
// fails on any network.
TEST_F(FtpRun, CommandsWithoutAConnection) {
    interp->ExecuteScript({"REMOTE-CD /x", "LET A = success", "DISCONNECT", "HOST=no-such-host.invalid", "CONNECT"});
    EXPECT_EQ(interp->vars().GetVariable("A"), "False");
    const std::string h = history();
    EXPECT_NE(h.find("|---> Error: Not connected to a server!\r\n"), std::string::npos);
    EXPECT_NE(h.find("|---> Unable to Connect. Message: Unable to find host: no-such-host.invalid\r\n"), std::string::npos)
        << h;
}

// A remote file's size is asked with SIZE where the server answers it, and
// read from a listing where SIZE cannot tell it (a mask, an empty file or
// none, a folder) or the server does not know SIZE: the answer is the same
// on every server.
TEST(RemoteFileSize, SizeWhereTheServerAnswersItTheListingElsewhere) {
    varno::interp::testing::app();
    struct Case {
        const char* name;
        const char* size;  // nullptr: as the server lists it
        bool bySize;  // answered by SIZE alone where the server has it
    } cases[] = {
        {"B.LOG", "7", true},
        {"/To12345/A.LOG", "7", true},
        {"PAY 1.DAT", "3", true},
        {"EMPTY.DAT", "0", false},
        {"NONE.DAT", "0", false},
        {"*.LOG", nullptr, false},  // what a mask lists is the server's own way
        {"Sub", "-1", false},
    };
    // The same cases run against three servers, because the sizes must not depend on which way the
    // answer was found.
    enum class Kind { WithSize, WithoutSize, Vsftpd };
    for (const Kind kind : {Kind::WithSize, Kind::WithoutSize, Kind::Vsftpd}) {
        // Where vsftpd cannot be used its round is passed over and the other two still count.
        if (kind == Kind::Vsftpd && !VsftpdServer::available()) continue;
        SCOPED_TRACE(kind == Kind::WithSize ? "pyftpdlib" : kind == Kind::WithoutSize ? "pyftpdlib without SIZE" : "vsftpd");
        TempDir dir, home;
        home.write("To12345/A.LOG", "log one");
        home.write("To12345/B.LOG", "log two");
        home.write("To12345/EMPTY.DAT", "");
        home.write("To12345/PAY 1.DAT", "pay");
        home.write("To12345/Sub/x.txt", "x");
        std::unique_ptr<FtpTestServer> server;
        if (kind == Kind::Vsftpd) server = std::make_unique<VsftpdServer>();
        else server = std::make_unique<PyFtpServer>();
        // Set before start(), so that the server refuses SIZE from its first session.
        if (kind == Kind::WithoutSize) server->options().unknownCommands = {"SIZE"};
        server->addUser("payroll", "s3cret-pass", home.path());
        server->start();

        HistoryLog log;
        log.setFileName(dir.file("VARNOFTP.History.txt").string());
        Interpreter interp(log);
        interp.AbortOnError = false;
        interp.setWords({dir.file("VARNOFTP").string(), {}});
        LineList lines{"HOST=127.0.0.1", "PORT=" + std::to_string(server->port()), "USER=payroll",
                       "PASSWORD=s3cret-pass", "CONNECT", "REMOTE-CD To12345"};
        // The case's index is part of the variable's name (Size0, Size1 and so on), which lets one
        // script on one connection ask for everything and the results be matched afterwards.
        for (std::size_t i = 0; i < std::size(cases); ++i)
            lines.push_back("LET Size" + std::to_string(i) + " = REMOTE-FILESIZE(" + cases[i].name + ")");
        interp.ExecuteScript(lines);
        const std::string history = dir.read("VARNOFTP.History.txt");
        // Six is the seven cases less the mask, for which SIZE is not sent. EMPTY.DAT, NONE.DAT
        // and Sub are asked with SIZE first and then listed as well. The server without the
        // command gets a single SIZE, so its first refusal must be remembered for the cases that
        // follow.
        int sizesAsked = 0;
        for (std::size_t at = 0; (at = history.find("SENT:       SIZE ", at)) != std::string::npos; ++at) ++sizesAsked;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            if (c.size) {
                EXPECT_EQ(interp.vars().GetVariable("Size" + std::to_string(i)), c.size) << c.name << "\n" << history;
            }
            // LIST is looked for with the name alone, so "/To12345/A.LOG" becomes "A.LOG". Without
            // a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
            const std::string bare = std::string(c.name).substr(std::string(c.name).rfind('/') + 1);
            const bool listed = history.find("SENT:       LIST " + bare + "\r\n") != std::string::npos;
            // Checks both directions: a listing must be there when SIZE could not settle the
            // answer, and must be absent when it could, so a needless second request fails too.
            EXPECT_EQ(listed, kind == Kind::WithoutSize || !c.bySize) << c.name << "\n" << history;
        }
        // A server without SIZE is asked once; the others for each plain name.
        EXPECT_EQ(sizesAsked, kind == Kind::WithoutSize ? 1 : 6) << history;
    }
}
