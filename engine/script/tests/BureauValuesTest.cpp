// The bureau's secrets as the procedure is handed them: from BUREAU.INI in
// the data folder, never in a history line.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "common/BureauFile.h"
#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/Parser.h"
#include "engine/interpreter/Variables.h"
#include "engine/script/BureauValues.h"
#include "tests/fixtures/TempDir.h"

using namespace varno;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

// One hand-over with its own folder, log and variables. The order of the members counts: data must
// exist before the constructor names the history file in it, and numbers before vars, which is
// built on it. They are destroyed in reverse, so the folder goes last.
struct Handed {
    TempDir data;
    interp::HistoryLog log;
    interp::TParser numbers;
    interp::Variables vars{numbers};
    Handed() { log.setFileName(data.file("VARNOFTP.History.txt").string()); }
    void bureau(const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        data.write("bureau.ini", text);  // found whatever its case
        // Set after writing and replacing the whole mode, so the test has exactly these bits
        // whatever the umask of the account that runs it.
        fs::permissions(data.file("bureau.ini"), perms);
    }
    // The default host is not INTERNET, so a missing file counts as an error unless a test says
    // otherwise.
    void hand(const std::string& action, const std::string& host = "127.0.0.1") {
        // HandBureauValues reads words 1, 2, 6 and 7 of these: the action, the data folder, the
        // text the client's password is derived from, and the host. The others only keep the
        // positions right.
        script::HandBureauValues({action, data.path().string(), "", "12345", "TST", "tst12345", host}, vars, log);
    }
    std::string history() const {
        // Read back from the disk, so the tests judge what was really written.
        return varno::fixtures::readOrEmpty(data.file("VARNOFTP.History.txt"));
    }
};

}  // namespace

// Runs two hand-overs on the same variables: first a full file that only its owner can read, then
// a shorter one that the group can read too. The second shows both the warning and that old values
// are gone.
TEST(BureauValues, TheFileGivesThePasswordsAndNothingReachesTheHistory) {
    Handed h;
    h.bureau("[Bureau]\r\nKey=k-123\r\nPoolHost=pool.example\r\nPoolPassword=pool-pw\r\n"
             "UsersHost=users.example\r\nUsersPassword=users-pw\r\n");
    h.hand("GETLOGS");
    // The word is handed over as "tst12345" but the expected password is derived from "TST12345",
    // so the derivation must not depend on case.
    EXPECT_EQ(h.vars.GetVariable("UsrPassword"), common::deriveClientPassword("k-123", "TST12345"));
    EXPECT_EQ(h.vars.GetVariable("PoolHost"), "pool.example");
    EXPECT_EQ(h.vars.GetVariable("PoolPassword"), "pool-pw");
    EXPECT_EQ(h.vars.GetVariable("UsersHost"), "users.example");
    EXPECT_EQ(h.vars.GetVariable("UsersPassword"), "users-pw");
    EXPECT_EQ(h.vars.GetVariable("ArticlesPassword"), "");  // the procedure's own then
    // The file has the narrow default mode and holds a Key, so neither the warning nor an error is
    // due.
    EXPECT_EQ(h.history(), "");
    // Every secret is known to the history before anyone can write it.
    for (const std::string& secret :
         {std::string("k-123"), std::string("pool-pw"), std::string("users-pw"), h.vars.GetVariable("UsrPassword")})
        EXPECT_EQ(h.log.maskSecrets("x " + secret + " y"), "x <hidden> y") << secret;

    // Group read is the only bit added, which is enough for the warning but does not stop the
    // values from being used.
    h.bureau("[Bureau]\r\nKey=k-123\r\nArticlesPassword=art-pw\r\n",
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    h.hand("PUTARTICLES");
    EXPECT_EQ(h.vars.GetVariable("ArticlesPassword"), "art-pw");
    // The first round set "pool-pw" and this file has no such line, so an empty value shows that
    // nothing was carried over.
    EXPECT_EQ(h.vars.GetVariable("PoolPassword"), "");
    EXPECT_NE(h.history().find("|---> Warning: The bureau's file " + h.data.file("bureau.ini").string() +
                               " can be read by other users; it should be readable by its owner only.\r\n"),
              std::string::npos)
        << h.history();
}

// Anyone who may write the file could put a key of their own in it: it is
// refused, whatever it holds.
TEST(BureauValues, AFileOthersMayWriteIsRefused) {
    for (const fs::perms wide : {fs::perms::group_write, fs::perms::others_write}) {
        // A fresh set for each mode, so neither case can pass on the other's history or variables.
        Handed h;
        h.bureau("[Bureau]\r\nKey=k-123\r\nPoolPassword=pool-pw\r\n",
                 fs::perms::owner_read | fs::perms::owner_write | wide);
        h.hand("GETLOGS");
        EXPECT_EQ(h.vars.GetVariable("UsrPassword"), "");
        EXPECT_EQ(h.vars.GetVariable("PoolPassword"), "");
        EXPECT_NE(h.history().find("|---> Error: The bureau's file " + h.data.file("bureau.ini").string() +
                                   " can be written by other users; it is refused until it is the user's own and only"
                                   " its owner may write it (chown, chmod 600); no log-in to the bureau is possible.\r\n"),
                  std::string::npos)
            << h.history();
    }
}

// Another account's own BUREAU.INI, however narrow its mode, is refused as
// well: its owner may write it.
TEST(BureauValues, AFileOfAnotherAccountIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another account";
    Handed h;
    h.bureau("[Bureau]\r\nKey=k-123\r\n", fs::perms::owner_read | fs::perms::owner_write);
    // Asserted, because if the change of owner failed, the rest would be testing an ordinary file
    // of the user's own.
    ASSERT_EQ(::chown(h.data.file("bureau.ini").c_str(), 61003, 61003), 0);
    h.hand("GETLOGS");
    EXPECT_EQ(h.vars.GetVariable("UsrPassword"), "");
    EXPECT_NE(h.history().find("is refused until it is the user's own"), std::string::npos) << h.history();
}

TEST(BureauValues, WithoutTheFileOrItsKeyNoPassword) {
    // The first three rows log an error: no file, no Key, and a Key in the wrong section, which
    // does not count. The next two differ only in the action: with host INTERNET, GETGUI may do
    // without the file but FTPUSERS may not. ZZIP returns before the file is looked for, so its
    // host plays no part.
    const struct {
        const char* content;  // nullptr: no file
        const char* action;
        const char* host;
        const char* line;     // the history line, "" for none
    } cases[] = {
        {nullptr, "GETLOGS", "127.0.0.1", "is missing or cannot be read; no log-in to the bureau is possible."},
        {"[Bureau]\r\nPoolHost=p\r\n", "GETFILES", "127.0.0.1", "holds no Key; no log-in to the bureau is possible."},
        {"[Other]\r\nKey=k\r\n", "GETFILES", "127.0.0.1", "holds no Key; no log-in to the bureau is possible."},
        {nullptr, "GETGUI", "INTERNET", ""},
        {nullptr, "FTPUSERS", "INTERNET", "is missing or cannot be read; no log-in to the bureau is possible."},
        {nullptr, "ZZIP", "127.0.0.1", ""},
    };
    for (const auto& c : cases) {
        Handed h;
        if (c.content) h.bureau(c.content);
        // A value is planted first; without it, a hand-over that forgot to blank the password
        // would still pass.
        h.vars.SetVariable("UsrPassword", "left from before");
        h.hand(c.action, c.host);
        EXPECT_EQ(h.vars.GetVariable("UsrPassword"), "") << c.action;
        // An empty text is found in any string, so the rows that expect no line need a check of
        // their own that the history is empty.
        if (*c.line == '\0') EXPECT_EQ(h.history(), "") << c.action;
        else EXPECT_NE(h.history().find(c.line), std::string::npos) << c.action << "\n" << h.history();
    }
}
