#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>

#include <fstream>

#include "platform/FileOps.h"
#include "platform/TextFile.h"

using namespace varno::platform;

TEST(FileOps, CopyReplacesTheTargetWhole) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_TRUE(writeFileAtomic(base + "/a.dat", "new content"));
    ASSERT_TRUE(writeFileAtomic(base + "/b.dat", "old"));
    std::string error;
    ASSERT_TRUE(copyFile(base + "/a.dat", base + "/b.dat", error)) << error;
    EXPECT_EQ(readFile(base + "/b.dat").value(), "new content");
    EXPECT_EQ(listFolder(base).size(), 2u);  // no temporary left behind
}

TEST(FileOps, CopyFailuresLeaveTheTargetAlone) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_TRUE(writeFileAtomic(base + "/b.dat", "old"));
    std::string error;
    EXPECT_FALSE(copyFile(base + "/missing.dat", base + "/b.dat", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(copyFile(base + "/b.dat", base + "/b.dat", error));
    EXPECT_FALSE(copyFile(base + "/b.dat", base + "/no/such/folder/c.dat", error));
    EXPECT_FALSE(copyFile(base, base + "/c.dat", error));  // a folder is not a file
    EXPECT_EQ(readFile(base + "/b.dat").value(), "old");
}

TEST(FileOps, ListFolder) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_TRUE(writeFileAtomic(base + "/b.dat", ""));
    ASSERT_TRUE(writeFileAtomic(base + "/.hidden", ""));
    ::mkdir((base + "/A").c_str(), 0755);
    const auto entries = listFolder(base);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, ".hidden");
    EXPECT_TRUE(entries[1].isDir);
    EXPECT_EQ(entries[2].name, "b.dat");
    EXPECT_TRUE(listFolder(base + "/missing").empty());
}
