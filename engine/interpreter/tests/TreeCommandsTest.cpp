// Folder listings, tree listings and tree deletes, against a real FTP server
// and in temporary local folders.

#include <gtest/gtest.h>

#include "engine/ftp/SyncFtp.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/TreeCommands.h"
#include "engine/interpreter/tests/TestApp.h"
#include "platform/Paths.h"
#include "tests/fixtures/PyFtpServer.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::interp;
using varno::fixtures::PyFtpServer;
using varno::fixtures::TempDir;

namespace {

// Runs the tree commands on a connected interpreter and checks what they leave behind: script
// variables, the success flag, history lines and files on disk. SetUp starts the server, puts a
// small tree into the user's home, logs in by a script and only then makes the command object,
// which is built on that interpreter. The tests read variables back through var() and the log
// through history(). Members are destroyed in reverse order of declaration, so tree goes before
// interp, and interp before the log, the server and the folders.
struct TreeRun : ::testing::Test {
    TempDir dir;
    TempDir homes;
    PyFtpServer server;
    HistoryLog log;
    std::unique_ptr<Interpreter> interp;
    std::unique_ptr<TreeCommands> tree;

    void SetUp() override {
        varno::interp::testing::app();
        server.addUser("payroll", "pw-pw-pw", homes.file("payroll"));
        server.start();
        homes.write("payroll/Log12345/A.LOG", "aaaa");
        homes.write("payroll/Log12345/B.LOG", "bbbbbbbbbb");
        homes.write("payroll/Log12345/Old/C.LOG", "c");
        log.setFileName(dir.file("VARNOFTP.History.txt").string());
        interp = std::make_unique<Interpreter>(log);
        interp->AbortOnError = false;
        interp->setWords({dir.file("VARNOFTP").string(), {}});
        interp->ExecuteScript({"HOST=127.0.0.1", "PORT=" + std::to_string(server.port()), "USER=payroll",
                               "PASSWORD=pw-pw-pw", "CONNECT"});
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to use tree
        // while it is still null.
        ASSERT_TRUE(interp->FtpConnected()) << dir.read("VARNOFTP.History.txt");
        tree = std::make_unique<TreeCommands>(*interp);
    }
    std::string var(const std::string& name) { return interp->vars().ValueText(name); }
    std::string history() {
        // Flushed first, so that the file read next holds the lines logged so far.
        log.flush();
        return dir.read("VARNOFTP.History.txt");
    }
};

}  // namespace

TEST_F(TreeRun, RemoteListFillsTheVariables) {
    interp->ftpConnection().ChangeDir("Log12345");
    tree->run(Cmd::REMOTE_LIST, "REMOTE-LIST");
    // A.LOG and B.LOG count as files and Old as a folder; C.LOG lies one level down and is left
    // out.
    EXPECT_EQ(var("NUMREMOTEFILES"), "2");
    EXPECT_EQ(var("NUMREMOTEDIRS"), "1");
    EXPECT_EQ(var("REMOTEFILES_1"), "A.LOG");
    // Names and sizes share their index: entry 2 is B.LOG with its ten bytes.
    EXPECT_EQ(var("REMOTESIZES_2"), "10");
    EXPECT_NE(history().find("|---> Remote filelist contains 2 files and "), std::string::npos);
}

// A listing's variables read as if each had been set by the listing: a name
// set before it gives way, one set after it (even to nothing) stays, an
// expression reads the sizes, and a shorter listing later leaves the names
// beyond its own as the longer one set them.
TEST_F(TreeRun, RemoteListVariablesReadAsIfSetOneByOne) {
    homes.write("payroll/Small/Z.LOG", "z");
    // The first listing gives sizes 4 and 10, so FIRSTTOTAL is 14. The listing of Small has one
    // file of 1 byte and sets entry 1 only; entry 2 keeps its 10, which makes the last TOTAL 11.
    interp->ExecuteScript({"LET REMOTEFILES_1 = before", "REMOTE-CD /Log12345", "REMOTE-LIST",
                           "LET AFTERFIRST = %%REMOTEFILES_1%%", "LET REMOTEFILES_2 = mine", "LET REMOTEDATES_1 =",
                           "LET DATEGONE = <%%REMOTEDATES_1%%>", "NUMVARIABLE TOTAL",
                           "LET TOTAL = REMOTESIZES_1+REMOTESIZES_2", "LET FIRSTTOTAL = %%TOTAL%%",
                           "REMOTE-CD /Small", "REMOTE-LIST", "LET TOTAL = REMOTESIZES_1+REMOTESIZES_2"});
    const Variables& vars = interp->vars();
    EXPECT_EQ(var("AFTERFIRST"), "A.LOG") << history();
    EXPECT_EQ(var("DATEGONE"), "<>");
    EXPECT_EQ(var("FIRSTTOTAL"), "14");
    EXPECT_EQ(var("NUMREMOTEFILES"), "1");
    EXPECT_EQ(var("remotefiles_1"), "Z.LOG");
    // True for a name whose latest value came from a listing. REMOTEFILES_2, set by LET after its
    // listing, gives false below.
    EXPECT_TRUE(vars.IsOutside("REMOTEFILES_1"));
    // The script had emptied this name, but the second listing came later and has an entry 1, so
    // it holds a date again.
    EXPECT_FALSE(var("REMOTEDATES_1").empty());
    EXPECT_EQ(var("TOTAL"), "11");  // the second listing's 1 and the first's 10
    EXPECT_EQ(var("REMOTEFILES_2"), "mine");
    EXPECT_FALSE(vars.IsOutside("REMOTEFILES_2"));
    EXPECT_TRUE(vars.IsNumericVariable("REMOTESIZES_2"));
    EXPECT_EQ(var("REMOTESIZES_2"), "10");
    // Small has no subfolder, so the first listing's entry stays.
    EXPECT_EQ(var("REMOTEDIRS_1"), "Old");
    // The number is part of the name as text: 01 does not find entry 1.
    EXPECT_EQ(var("REMOTEFILES_01"), "");
    EXPECT_FALSE(vars.IsNumericVariable("REMOTESIZES_3"));
}

TEST_F(TreeRun, RemoteTreeListWalksTheFolders) {
    tree->run(Cmd::REMOTE_TREELIST, "REMOTE-TREELIST Log12345/*.LOG");
    EXPECT_EQ(var("NUMREMOTETREEFILES"), "3");
    EXPECT_EQ(var("NUMREMOTETREEDIRS"), "1");
    // Entries hold the full path from the root, though the command was given a relative one.
    EXPECT_EQ(var("REMOTETREEFILES_3"), "/Log12345/Old/C.LOG") << history();
    // The walk goes down into Old, yet the connection must end in the folder where it began.
    EXPECT_EQ(interp->ftpConnection().GetCurrentDir(), "");  // the root
}

TEST_F(TreeRun, RemoteDelTreeRemovesEverything) {
    tree->run(Cmd::REMOTE_DELTREE, "REMOTE-DELTREE /Log12345");
    EXPECT_EQ(interp->SuccessFlag, 1);
    // Looks at the server's own disk, so the result does not rest on what the client reports.
    EXPECT_FALSE(std::filesystem::exists(homes.file("payroll/Log12345")));
    tree->run(Cmd::REMOTE_DELTREE, "REMOTE-DELTREE /");
    EXPECT_EQ(interp->SuccessFlag, 0);
    EXPECT_NE(history().find("Deleting Remote Tree - FAILED: You can not remove the root folder !"),
              std::string::npos);
}

TEST_F(TreeRun, LocalListSortsAsTextAndCountsDotFolders) {
    dir.write("in/big.dat", "1234567890");
    dir.write("in/nine.dat", "123456789");
    tree->run(Cmd::LOCAL_LIST, "LOCAL-LIST " + dir.file("in/*.dat").string() + " s");
    EXPECT_EQ(var("NUMLOCALFILES"), "2");
    EXPECT_EQ(var("LOCALFILES_1"), "big.dat");  // "10" sorts before "9"
    EXPECT_EQ(var("LOCALSIZES_2"), "9");
    // The folder in has no subfolder, so the two counted are "." and "..".
    EXPECT_EQ(var("NUMLOCALDIRS"), "2");
}

TEST_F(TreeRun, LocalTreeListAndDelTree) {
    dir.write("work/a.txt", "a");
    dir.write("work/sub/b.txt", "bb");
    tree->run(Cmd::LOCAL_TREELIST, "LOCAL-TREELIST " + dir.file("work/*.txt").string());
    EXPECT_EQ(var("NUMLOCALTREEFILES"), "2");
    // Only sub counts here: unlike the plain listing, the tree listing leaves out the dot folders,
    // and work itself is not counted.
    EXPECT_EQ(var("NUMLOCALTREEDIRS"), "1");
    tree->run(Cmd::LOCAL_DELTREE, "LOCAL-DELTREE " + dir.file("work").string());
    EXPECT_EQ(interp->SuccessFlag, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("work")));
    // A folder that does not exist is a failure, not a delete with nothing to do.
    tree->run(Cmd::LOCAL_DELTREE, "LOCAL-DELTREE " + dir.file("nothing").string());
    EXPECT_EQ(interp->SuccessFlag, 0);
}

TEST_F(TreeRun, GetTreeMirrorsTheRemoteFoldersAndSendTreeSendsThemBack) {
    const std::string local = dir.file("mirror").string();
    tree->run(Cmd::GETTREE, "GETTREE Log12345/*.LOG " + local);
    EXPECT_EQ(interp->SuccessFlag, 1) << history();
    EXPECT_EQ(dir.read("mirror/A.LOG"), "aaaa");
    EXPECT_EQ(dir.read("mirror/Old/C.LOG"), "c");
    EXPECT_EQ(interp->ftpConnection().GetCurrentDir(), "");

    // This file exists only locally, so finding it under Copy proves that it was sent from the
    // mirror.
    dir.write("mirror/Old/D.LOG", "dd");
    tree->run(Cmd::SENDTREENEW, "SENDTREENEW " + dir.file("mirror/*.LOG").string() + " Copy");
    EXPECT_EQ(interp->SuccessFlag, 1) << history();
    EXPECT_EQ(varno::fixtures::readFile(homes.file("payroll/Copy/Old/D.LOG")), "dd");
    EXPECT_EQ(varno::fixtures::readFile(homes.file("payroll/Copy/B.LOG")), "bbbbbbbbbb");
}

TEST_F(TreeRun, GetTreeRefusesAFolderLinkThatLeadsBackUp) {
    // A real server shows the endless tree: a link to its own folder makes
    // /Loop/back/back/... for ever.
    std::filesystem::create_directories(homes.file("payroll/Loop"));
    homes.write("payroll/Loop/F.TXT", "f");
    // The target "." is resolved from the folder holding the link, so back leads to Loop itself.
    std::filesystem::create_directory_symlink(".", homes.file("payroll/Loop/back"));
    tree->run(Cmd::GETTREE, "GETTREE Loop/*.TXT " + dir.file("loop").string());
    // Read before the later commands run, so the text searched can only come from GETTREE.
    const std::string before = history();
    EXPECT_EQ(interp->SuccessFlag, 0) << before;
    EXPECT_NE(before.find(": folder tree deeper than 32 levels"), std::string::npos) << before;
    // F.TXT from the top level is kept: reaching the depth limit fails the command but does not
    // undo what was already fetched.
    EXPECT_EQ(dir.read("loop/F.TXT"), "f");
    EXPECT_EQ(interp->ftpConnection().GetCurrentDir(), "");

    // The tree listing and the tree delete stop the same way; the delete
    // removes nothing of such a tree.
    interp->SuccessFlag = 1;
    // The flag was set back to 1 just above, so the 0 expected next is this command's own and not
    // left over from GETTREE.
    tree->run(Cmd::REMOTE_TREELIST, "REMOTE-TREELIST Loop/*.TXT");
    EXPECT_EQ(interp->SuccessFlag, 0);
    tree->run(Cmd::REMOTE_DELTREE, "REMOTE-DELTREE /Loop");
    const std::string after = history();
    EXPECT_EQ(interp->SuccessFlag, 0) << after;
    EXPECT_NE(after.find("Deleting Remote Tree - FAILED: folder tree deeper than 32 levels"), std::string::npos) << after;
    EXPECT_TRUE(std::filesystem::exists(homes.file("payroll/Loop/F.TXT")));
    EXPECT_EQ(interp->ftpConnection().GetCurrentDir(), "");
}
