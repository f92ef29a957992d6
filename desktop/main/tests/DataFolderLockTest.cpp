// The data folder's lock as two desktops meet it: one holds it, a second
// learns that it is held (and by whom); the kernel drops it when its holder
// dies, however; a file that cannot be opened or is no plain file is "cannot
// tell", never "free".

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/main/DataFolderLock.h"
#include "tests/fixtures/TempDir.h"

using varno::desktop::DataFolderLock;
using Outcome = varno::desktop::DataFolderLock::Outcome;
namespace fs = std::filesystem;

namespace {

// Runs `work` in a child process and returns its exit code; the child
// reports through its exit code only.
int inChild(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(work());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(DataFolderLock, ASecondDesktopFindsTheFolderHeldAndByWhom) {
    varno::fixtures::TempDir data("varno-lock");
    DataFolderLock first;
    ASSERT_EQ(first.take(data.path().string(), "ABC12345"), Outcome::Held) << first.error();
    EXPECT_TRUE(first.held());

    DataFolderLock second;
    EXPECT_EQ(second.take(data.path().string(), "XYZ99999"), Outcome::HeldElsewhere);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.holder(), "ABC12345 " + std::to_string(::getpid()));

    // Another process sees it held as well.
    EXPECT_EQ(inChild([&] {
                  DataFolderLock other;
                  return other.take(data.path().string(), "OTHER") == Outcome::HeldElsewhere ? 0 : 1;
              }),
              0);

    first.release();
    EXPECT_EQ(second.take(data.path().string(), "XYZ99999"), Outcome::Held);
    EXPECT_EQ(fs::status(second.path()).permissions() & (fs::perms::group_write | fs::perms::others_all),
              fs::perms::none);
}

// A desktop killed with SIGKILL leaves its lock file behind, but not its lock.
TEST(DataFolderLock, AHolderKilledLeavesTheFolderFree) {
    varno::fixtures::TempDir data("varno-lock");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        DataFolderLock lock;
        const char ok = lock.take(data.path().string(), "KILLED") == Outcome::Held ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(ok, 'y');
    DataFolderLock mine;
    EXPECT_EQ(mine.take(data.path().string(), "ME"), Outcome::HeldElsewhere);
    EXPECT_EQ(mine.holder(), "KILLED " + std::to_string(holder));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(fs::exists(data.file(DataFolderLock::kFileName)));
    EXPECT_EQ(mine.take(data.path().string(), "ME"), Outcome::Held);
}

// What is not a lock file that can be tested is not taken for a free folder.
TEST(DataFolderLock, ALinkOrAFolderInItsPlaceCannotBeTold) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> lay;
        Outcome expected;
    } cases[] = {
        {"a link", [](const fs::path& p) { fs::create_symlink("elsewhere.lock", p); }, Outcome::CannotTell},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, Outcome::CannotTell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        varno::fixtures::TempDir data("varno-lock");
        c.lay(data.file(DataFolderLock::kFileName));
        DataFolderLock lock;
        EXPECT_EQ(lock.take(data.path().string(), "ABC12345"), c.expected);
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.error().empty());
        EXPECT_FALSE(fs::exists(data.file("elsewhere.lock")));
    }
    DataFolderLock none;
    EXPECT_EQ(none.take("/nonexistent/varno-data", "ABC12345"), Outcome::NoLockFile);
}

// Another user on the same data folder: a member of the folder's group reads
// the lock file and finds it held; a user who cannot open it cannot tell.
TEST(DataFolderLock, AnotherUserFindsItHeldOrCannotTell) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    varno::fixtures::TempDir data("varno-lock");
    fs::permissions(data.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    DataFolderLock first;
    ASSERT_EQ(first.take(data.path().string(), "ABC12345"), Outcome::Held);
    const auto asUser = [&](gid_t gid) {
        return inChild([&] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                return 9;
            DataFolderLock other;
            switch (other.take(data.path().string(), "NOBODY")) {
            case Outcome::HeldElsewhere: return other.holder() == "ABC12345 " + std::to_string(::getppid()) ? 1 : 8;
            case Outcome::CannotTell: return 2;
            case Outcome::Held: return 3;
            case Outcome::NoLockFile: return 4;
            }
            return 7;
        });
    };
    EXPECT_EQ(asUser(::getegid()), 1);  // the folder's group
    EXPECT_EQ(asUser(65534), 2);        // not even in the folder
}
