#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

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

// A sparse file's copy reads as the same bytes, its holes kept holes: data
// at the start, in the middle and at the end, and a file ending in a hole.
TEST(FileOps, ACopyKeepsTheHolesOfASparseFile) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const off_t mib = 1 << 20;
    const struct {
        const char* name;
        off_t size;
        std::vector<std::pair<off_t, std::string>> data;  // where, what
    } cases[] = {
        {"data between holes", 64 * mib, {{0, "head"}, {20 * mib, "middle"}, {64 * mib - 3, "end"}}},
        {"a hole at the end", 64 * mib + 1, {{8 * mib, std::string(100000, 'x')}}},
        {"no data at all", 64 * mib, {}},
        {"no hole", 3, {{0, "abc"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string from = base + "/sparse.dat", to = base + "/copy.dat";
        std::filesystem::remove(from);
        const int fd = ::open(from.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, c.size), 0);
        for (const auto& [at, bytes] : c.data)
            ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        std::string error;
        ASSERT_TRUE(copyFile(from, to, error)) << error;
        EXPECT_EQ(readFile(to), readFile(from));
        struct stat st {};
        ASSERT_EQ(::stat(to.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, c.size);
        EXPECT_LT(st.st_blocks * 512, 4 * mib);
    }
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
