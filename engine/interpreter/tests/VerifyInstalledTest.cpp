// After an update's rotation the generation in place is checked against
// what was unpacked from the verified package: the very bytes, in a folder
// of the user's own that nobody else can write. And the guard file of the
// highest versions takes nothing but 8-digit versions.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/tests/TestApp.h"
#include "tests/fixtures/BureauPackage.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/UpdateSigning.h"

using varno::fixtures::TempDir;
using namespace varno::interp;
namespace fs = std::filesystem;

namespace {

struct Installed {
    TempDir dir{"varno-verify"};
    HistoryLog log;
    Interpreter interp{log};
    varno::fixtures::TestSigningKey bureau;
    Installed() {
        varno::interp::testing::app();
        log.setFileName(dir.file("VARNOFTP.History.txt").string());
        interp.AbortOnError = false;
        interp.setWords({dir.file("VARNOFTP").string(), {}});
        interp.vars().SetVariable("UpdateKey", bureau.publicKeyDer64());
        fs::create_directories(dir.file("ZIP"));
        fs::create_directories(dir.file("DIST/distrib"));
        varno::fixtures::writeZip(dir.file("ZIP/GUI.ZIP"),
                                  {{"GUI.EXE", std::string(1000, 'g')},
                                   {"GUI.20131007.VER", "GUI.EXE SIZE=1000 main program\r\nEND\r\n"}});
        bureau.signFile(dir.file("ZIP/GUI.ZIP"), "20131007");
    }
    std::string d(const char* name) const { return dir.file(name).string(); }
    // Checks and unpacks the package into distrib3.
    void unpack() {
        interp.ExecuteScript({"LET C = local-signaturecheck(" + d("ZIP/GUI.ZIP") + "," + d("ZIP/GUI.ZIP.SIG") +
                                  ",GUI,20131007," + d("DIST/distrib") + ",GUI)",
                              "LOG \"check %%C%%\"", "PREPAREZIP \"" + d("ZIP/GUI.ZIP") + "\"",
                              "UNZIP \"" + d("DIST/distrib3") + "\" LISTED \"GUI.20131007.VER\""});
    }
    bool verify(const char* folder) {
        interp.ExecuteScript({"VERIFYINSTALLED \"" + d(folder) + "\""});
        return interp.SuccessFlag == 1;
    }
    std::string history() const { return dir.read("VARNOFTP.History.txt"); }
};

TEST(VerifyInstalled, TheGenerationInPlaceMustHoldTheVerifiedBytesInAPrivateFolder) {
    Installed run;
    EXPECT_FALSE(run.verify("DIST/distrib3"));  // nothing unpacked yet
    EXPECT_NE(run.history().find("no checked package was unpacked in this run"), std::string::npos) << run.history();
    run.unpack();
    ASSERT_NE(run.history().find("|check GOOD\r\n"), std::string::npos) << run.history();
    ASSERT_EQ(run.interp.SuccessFlag, 1) << run.history();
    fs::rename(run.dir.file("DIST/distrib3"), run.dir.file("DIST/distribX"));
    EXPECT_TRUE(run.verify("DIST/distribX")) << run.history();
    EXPECT_NE(run.history().find("holds the 2 files verified"), std::string::npos) << run.history();

    // Open to others, a link in its place, a file changed or gone: not the one verified.
    ::chmod(run.dir.file("DIST/distribX").c_str(), 0777);
    EXPECT_FALSE(run.verify("DIST/distribX"));
    EXPECT_NE(run.history().find("other accounts may write it"), std::string::npos) << run.history();
    ::chmod(run.dir.file("DIST/distribX").c_str(), 0750);
    fs::create_directory_symlink(run.dir.file("DIST/distribX"), run.dir.file("DIST/linked"));
    EXPECT_FALSE(run.verify("DIST/linked"));
    EXPECT_NE(run.history().find("it is no folder"), std::string::npos) << run.history();
    run.dir.write("DIST/distribX/GUI.EXE", std::string(999, 'g') + "x");
    EXPECT_FALSE(run.verify("DIST/distribX"));
    EXPECT_NE(run.history().find("GUI.EXE is missing or is not the file unpacked"), std::string::npos)
        << run.history();
}

// A version that is not 8 digits never enters the guard file, and a guard
// file holding one is refused with its reason.
TEST(VerifyInstalled, TheGuardTakesOnlyEightDigitVersions) {
    Installed run;
    const std::string distrib = run.d("DIST/distrib");
    run.interp.ExecuteScript({"VERSIONINSTALLED \"" + distrib + "\" GUI ZZZZZZZZ"});
    EXPECT_EQ(run.interp.SuccessFlag, 0);
    EXPECT_FALSE(fs::exists(run.dir.file("DIST/HIGHVER.DAT")));
    run.interp.ExecuteScript({"VERSIONINSTALLED \"" + distrib + "\" GUI 20131007"});
    EXPECT_EQ(run.interp.SuccessFlag, 1);
    EXPECT_EQ(run.dir.read("DIST/HIGHVER.DAT"), "GUI 20131007\r\n");
    run.dir.write("DIST/HIGHVER.DAT", "GUI ZZZZZZZZ\r\n");
    ::chmod(run.dir.file("DIST/HIGHVER.DAT").c_str(), 0600);
    run.interp.ExecuteScript({"VERSIONINSTALLED \"" + distrib + "\" GUI 20140101",
                              "LET C = local-signaturecheck(" + run.d("ZIP/GUI.ZIP") + "," + run.d("ZIP/GUI.ZIP.SIG") +
                                  ",GUI,20131007," + distrib + ",GUI)",
                              "LOG \"check %%C%%\""});
    EXPECT_NE(run.history().find("could not be kept beside " + distrib + " - HIGHVER.DAT"), std::string::npos)
        << run.history();
    EXPECT_NE(run.history().find("|check BADGUARD\r\n"), std::string::npos) << run.history();
    EXPECT_EQ(run.dir.read("DIST/HIGHVER.DAT"), "GUI ZZZZZZZZ\r\n");
}

}  // namespace
