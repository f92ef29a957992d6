#include "platform/BlockRelease.h"

#include "tests/fixtures/FileNames.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varno::platform;
namespace fs = std::filesystem;

namespace {

// A file with its data on the disk (blocks given), as the road's packages are.
void writeOnDisk(const fs::path& path, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    const std::string data(size, 'p');
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace

// Whatever stands under the name, the name goes and nothing else changes.
TEST(BlockRelease, TheNameGoesAndNothingElse) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();

    // Every name a clerk's file can carry, with data, an empty one beside.
    for (const auto& c : varno::fixtures::sentFileNames()) {
        const fs::path file = base / c.name;
        writeOnDisk(file, 70000);
        EXPECT_EQ(unlinkReleasingLater(file.c_str()), 0) << c.why;
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << c.why;
    }
    writeOnDisk(base / "empty", 0);
    EXPECT_EQ(unlinkReleasingLater((base / "empty").c_str()), 0);
    EXPECT_FALSE(fs::exists(base / "empty"));

    // A hard link: the other name keeps the whole file.
    writeOnDisk(base / "payroll.txt", 9000);
    fs::create_hard_link(base / "payroll.txt", base / "link.txt");
    EXPECT_EQ(unlinkReleasingLater((base / "link.txt").c_str()), 0);
    EXPECT_EQ(readAll(base / "payroll.txt"), std::string(9000, 'p'));

    // A symbolic link goes, not what it points at.
    fs::create_symlink(base / "payroll.txt", base / "pointer");
    EXPECT_EQ(unlinkReleasingLater((base / "pointer").c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "pointer")));
    EXPECT_EQ(readAll(base / "payroll.txt"), std::string(9000, 'p'));

    // A file nobody may read, and a pipe nobody writes: gone, and at once.
    writeOnDisk(base / "closed", 100);
    ASSERT_EQ(::chmod((base / "closed").c_str(), 0), 0);
    EXPECT_EQ(unlinkReleasingLater((base / "closed").c_str()), 0);
    EXPECT_FALSE(fs::exists(base / "closed"));
    ASSERT_EQ(::mkfifo((base / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(unlinkReleasingLater((base / "pipe").c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "pipe")));

    // What cannot be removed says why, as unlink does.
    errno = 0;
    EXPECT_EQ(unlinkReleasingLater((base / "missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    fs::create_directory(base / "folder");
    errno = 0;
    EXPECT_EQ(unlinkReleasingLater((base / "folder").c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(fs::is_directory(base / "folder"));
}

// Many files removed in a row: each name is gone when the call returns,
// the references held meanwhile stay few, and every one is let go soon
// (no descriptor kept for good; the disk gets its room back).
TEST(BlockRelease, ManyRemovedHoldFewAndLetAllGo) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; ++i) writeOnDisk(base / ("PAY" + std::to_string(i) + ".PCK"), 64 * 1024);
    const size_t before = openDescriptors();
    size_t most = before;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = base / ("PAY" + std::to_string(i) + ".PCK");
        ASSERT_EQ(unlinkReleasingLater(file.c_str()), 0);
        ASSERT_FALSE(fs::exists(file));
        most = std::max(most, openDescriptors());
    }
    EXPECT_LE(most, before + 64 + 2);
    // Let go in the background: waited for, with a bound far past any disk.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (openDescriptors() > before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(fs::is_empty(base));
}
