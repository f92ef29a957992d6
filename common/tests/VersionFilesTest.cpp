// The installed version of a package kind, from its version files.

#include <gtest/gtest.h>

#include "common/VersionFiles.h"
#include "tests/fixtures/TempDir.h"

using varno::common::HighestInstalledVersion;
using varno::common::InstalledVersion;
using varno::common::RaiseHighestInstalledVersion;
using varno::fixtures::TempDir;

namespace {

TEST(VersionFiles, TheInstalledVersionIsTheHighestVersionFileOfItsKind) {
    TempDir dir("varno-sig-installed");
    EXPECT_EQ(InstalledVersion(dir.path().string(), "GUI"), "");
    dir.write("GUI.20130101.VER", "x");
    dir.write("gui.20131007.ver", "x");
    dir.write("BRN.20991231.VER", "x");
    dir.write("GUI.2099.VER", "x");
    dir.write("GUI.20991231.VER.OLD", "x");
    EXPECT_EQ(InstalledVersion(dir.path().string(), "GUI"), "20131007");
    EXPECT_EQ(InstalledVersion(dir.path().string(), "BRN"), "20991231");
    EXPECT_EQ(InstalledVersion(dir.file("missing").string(), "GUI"), "");
}

// The highest version ever installed is kept beside the distribution
// folders, per kind: only raised, and counted as installed whatever the
// folder holds now.
TEST(VersionFiles, TheHighestVersionEverInstalledIsOnlyRaised) {
    TempDir dir("varno-sig-highest");
    const std::string distrib = dir.file("distrib").string();
    dir.write("distrib/GUI.20130101.VER", "x");
    struct Step {
        const char* kind;
        const char* version;
        bool kept;
        const char* gui;  // the highest GUI version kept afterwards
        const char* installedGui;
    };
    const Step steps[] = {
        {"GUI", "20131007", true, "20131007", "20131007"},
        {"GUI", "20120101", true, "20131007", "20131007"},  // never lowered
        {"BRN", "20130901", true, "20131007", "20131007"},
        {"gui", "20140101", true, "20140101", "20140101"},
        {"GUI", "2015", false, "20140101", "20140101"},  // no version
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.kind) + " " + s.version);
        EXPECT_EQ(RaiseHighestInstalledVersion(distrib, s.kind, s.version), s.kept);
        EXPECT_EQ(HighestInstalledVersion(distrib, "GUI"), s.gui);
        EXPECT_EQ(InstalledVersion(distrib, "GUI"), s.installedGui);
    }
    EXPECT_EQ(dir.read("HIGHVER.DAT"), "GUI 20140101\r\nBRN 20130901\r\n");
    EXPECT_EQ(InstalledVersion(dir.file("distrib3").string(), "BRN"), "20130901");
    EXPECT_EQ(InstalledVersion(distrib + "/", "BRN"), "20130901");
    EXPECT_EQ(HighestInstalledVersion(distrib, "LAW"), "");
}

}  // namespace
