#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/TextFile.h"
#include "tests/fixtures/PausingWriter.h"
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

// The writer test in a child process that may not take leases on files it
// does not own (root without CAP_LEASE): 1 when it found a writer, plus 2
// when /proc answered.
int testedWithoutLease(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(100);
        caps[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
        if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(101);
        varno::platform::WriterTest how{};
        const bool written = varno::platform::openForWriting(path, &how);
        ::_exit((written ? 1 : 0) + (how == varno::platform::WriterTest::Proc ? 2 : 0));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A real writer that pauses: the file is being written while the writer holds
// it open, whatever its size or age says, and free once it has closed it.
TEST(FileOps, AFileIsOpenForWritingWhileAWriterHoldsIt) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QString::fromUtf8("תלוש שכר 01.txt")).toStdString();
    const std::string cp1255Path = varno::platform::utf8ToCp1255(path);
    varno::fixtures::PausingWriter writer(path, "first part ");
    ASSERT_TRUE(writer.paused());
    varno::platform::WriterTest how{};
    EXPECT_TRUE(varno::platform::openForWriting(cp1255Path, &how));
    std::printf("the writer test of this machine: %s\n", how == varno::platform::WriterTest::Lease ? "lease" : "/proc");
    // Where no lease may be had (someone else's file), /proc answers the same.
    const bool asRoot = ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
    if (asRoot) {
        EXPECT_EQ(testedWithoutLease(cp1255Path), 3);
    }
    // The pause goes on: still being written however long it lasts.
    EXPECT_TRUE(varno::platform::openForWriting(cp1255Path));

    ASSERT_TRUE(writer.writeRest("second part", true));
    // Closed, with its writer still running: free.
    EXPECT_TRUE(varno::fixtures::waitUntil([&] { return !varno::platform::openForWriting(cp1255Path); },
                                           std::chrono::seconds(20)));
    if (asRoot) {
        EXPECT_EQ(testedWithoutLease(cp1255Path), 2);
    }
    ASSERT_TRUE(writer.finish());
    EXPECT_FALSE(varno::platform::openForWriting(cp1255Path));
    EXPECT_FALSE(varno::platform::openForWriting(cp1255Path + ".missing"));

    // This process's own writer counts as one too.
    {
        std::ofstream own(path, std::ios::app);
        EXPECT_TRUE(varno::platform::openForWriting(cp1255Path));
    }
    EXPECT_FALSE(varno::platform::openForWriting(cp1255Path));
}
