// The installed version of a package kind, from its version files.

#include <gtest/gtest.h>

#include "common/VersionFiles.h"
#include "tests/fixtures/TempDir.h"

using varno::common::InstalledVersion;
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

}  // namespace
