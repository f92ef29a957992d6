#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/TextFile.h"
#include "tests/fixtures/TestTime.h"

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

// A real writer that pauses: the file is being written while the writer holds
// it open, whatever its size or age says, and free once it has closed it.
TEST(FileOps, AFileIsOpenForWritingWhileAWriterHoldsIt) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QString::fromUtf8("תלוש שכר 01.txt")).toStdString();
    const std::string cp1255Path = varno::platform::utf8ToCp1255(path);
    int control[2];
    ASSERT_EQ(::pipe(control), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::dup2(control[0], 0);
        ::close(control[1]);
        ::execl("/bin/sh", "sh", "-c",
                "exec 3>>\"$1\"; printf 'first part ' >&3; read a; printf 'second part' >&3; exec 3>&-; read b",
                "sh", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(control[0]);
    auto sizeIs = [&](std::uintmax_t n) {
        std::error_code ec;
        return std::filesystem::file_size(path, ec) == n && !ec;
    };
    ASSERT_TRUE(varno::fixtures::waitUntil([&] { return sizeIs(11); }, std::chrono::seconds(20)));
    varno::platform::WriterTest how{};
    EXPECT_TRUE(varno::platform::openForWriting(cp1255Path, &how));
    std::printf("the writer test of this machine: %s\n", how == varno::platform::WriterTest::Lease ? "lease" : "/proc");
    // The pause goes on: still being written however long it lasts.
    EXPECT_TRUE(varno::platform::openForWriting(cp1255Path));

    ASSERT_EQ(::write(control[1], "\n", 1), 1);
    ASSERT_TRUE(varno::fixtures::waitUntil([&] { return sizeIs(22); }, std::chrono::seconds(20)));
    // Closed, with its writer still running: free.
    EXPECT_TRUE(varno::fixtures::waitUntil([&] { return !varno::platform::openForWriting(cp1255Path); },
                                           std::chrono::seconds(20)));
    ASSERT_EQ(::write(control[1], "\n", 1), 1);
    ::close(control[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_FALSE(varno::platform::openForWriting(cp1255Path));
    EXPECT_FALSE(varno::platform::openForWriting(cp1255Path + ".missing"));

    // This process's own writer counts as one too.
    {
        std::ofstream own(path, std::ios::app);
        EXPECT_TRUE(varno::platform::openForWriting(cp1255Path));
    }
    EXPECT_FALSE(varno::platform::openForWriting(cp1255Path));
}
