// Which folders and files of the installation may be trusted, the opening
// of a log never through a link, and the bounded reading of a small private
// state file. Judged as the clerk's account sees them: where another account
// matters, the judging runs in a child process that has become another uid.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/PathTrust.h"
#include "tests/fixtures/TempDir.h"

using varno::fixtures::TempDir;
using namespace varno::platform;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kClerk = 61031;
constexpr uid_t kStranger = 61032;
// A group no account of the machine names.
constexpr gid_t kUnlistedGroup = 61039;

// Runs `judge` in a child that has become `uid`; its answer is the child's
// exit code (0 true, 1 false, 2 the uid could not be taken).
int asAccount(uid_t uid, const std::function<bool()>& judge) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(uid, uid, uid) != 0 || ::setgroups(0, nullptr) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(2);
        ::_exit(judge() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// Another account's view of folders root owns and others own: refused where
// another account than root and the clerk can write, trusted where only root
// and the clerk can.
TEST(PathTrust, AFolderIsTrustedOnlyWhereNoOtherAccountCanWriteIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other accounts";
    TempDir dir("varno-trust");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const struct {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool trusted;
        const char* why;
    } cases[] = {
        {"root-0755", 0, 0, 0755, true, ""},
        {"root-0777", 0, 0, 0777, false, "it belongs to root and every account can write it"},
        {"root-1777", 0, 0, 01777, false, "it belongs to root and every account can write it"},
        {"root-0775-group-of-nobody-listed", 0, kUnlistedGroup, 0775, false, "which holds other accounts, can write it"},
        {"clerk-0777", kClerk, kClerk, 0777, true, ""},  // the clerk's own: narrowed at start
        {"stranger-0755", kStranger, kStranger, 0755, false, "it belongs to another account, uid 61032"},
        {"stranger-0700", kStranger, kStranger, 0700, false, "it belongs to another account"},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir.file(c.name);
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name).string();
        const int trusted = asAccount(kClerk, [&] { return judgeTrust(path, TrustKind::Folder).trusted; });
        ASSERT_NE(trusted, 2) << "setresuid";
        EXPECT_EQ(trusted == 0, c.trusted);
        // The reason, as the parent (root) cannot see it otherwise: judged again as the clerk, told by exit code.
        if (!c.trusted) {
            const std::string why = c.why;
            EXPECT_EQ(asAccount(kClerk,
                                [&] { return judgeTrust(path, TrustKind::Folder).why.find(why) != std::string::npos; }),
                      0)
                << why;
        }
    }
    // A link where a generation folder stands is refused when links are not followed.
    fs::create_directory_symlink(dir.file("root-0755"), dir.file("link"));
    EXPECT_TRUE(judgeTrust(dir.file("link").string(), TrustKind::Folder, true).trusted);
    EXPECT_EQ(judgeTrust(dir.file("link").string(), TrustKind::Folder, false).why, "it is a link");
    EXPECT_TRUE(judgeTrust(dir.file("none").string(), TrustKind::Folder).missing);
    EXPECT_TRUE(groupHoldsOtherAccounts(kUnlistedGroup, kClerk));
}

// A log is appended to through a file of its own: a link at its name is
// replaced (what it led to stays as it was) and told once; a pipe at its
// name is refused at once instead of waiting for a reader.
TEST(PathTrust, ALogIsNeverWrittenThroughALinkNorWaitsOnAPipe) {
    TempDir dir("varno-append");
    dir.write("profile", "the clerk's profile\n");
    fs::create_symlink(dir.file("profile"), dir.file("FTPEVENT.LOG"));
    takeReplacedLinks();
    int fd = openForAppend(dir.file("FTPEVENT.LOG").string());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "line\r\n", 6), 6);
    ::close(fd);
    EXPECT_EQ(dir.read("profile"), "the clerk's profile\n");
    EXPECT_FALSE(fs::is_symlink(dir.file("FTPEVENT.LOG")));
    EXPECT_EQ(dir.read("FTPEVENT.LOG"), "line\r\n");
    EXPECT_EQ(takeReplacedLinks(), std::vector<std::string>{dir.file("FTPEVENT.LOG").string()});
    EXPECT_TRUE(takeReplacedLinks().empty());  // told once

    ASSERT_EQ(::mkfifo(dir.file("FTPLOG.LOG").c_str(), 0600), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_LT(openForAppend(dir.file("FTPLOG.LOG").string()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

// A small state file is read only as a regular file of the user's own that
// no one else may write, within its bound; whatever else stands at its name
// is refused with the reason, at once.
TEST(PathTrust, ASmallPrivateFileIsReadWithinItsBoundAndNeverBlocks) {
    TempDir dir("varno-small");
    dir.write("good", "GUI 20131007\r\n");
    ::chmod(dir.file("good").c_str(), 0600);
    dir.write("open", "GUI 20131007\r\n");
    ::chmod(dir.file("open").c_str(), 0666);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.file("zero"));
    fs::create_symlink(dir.file("good"), dir.file("link"));
    {
        const int fd = ::open(dir.file("huge").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);  // 1 GiB, sparse
        ::close(fd);
    }
    const struct {
        const char* name;
        bool read;
        bool missing;
        const char* why;
    } cases[] = {
        {"good", true, false, ""},
        {"none", false, true, ""},
        {"open", false, false, "other accounts may write it"},
        {"fifo", false, false, "it is not a regular file"},
        {"zero", false, false, "it is a link"},
        {"link", false, false, "it is a link"},
        {"huge", false, false, "it is larger than 4096 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        bool missing = false;
        const auto before = std::chrono::steady_clock::now();
        const auto bytes = readSmallPrivateFile(dir.file(c.name).string(), 4096, why, missing);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
        EXPECT_EQ(bytes.has_value(), c.read);
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(why, c.why);
    }
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.file("good").c_str(), kStranger, kStranger), 0);
        std::string why;
        bool missing = false;
        EXPECT_FALSE(readSmallPrivateFile(dir.file("good").string(), 4096, why, missing));
        EXPECT_EQ(why, "it belongs to another account, uid 61032");
    }
}

}  // namespace
