// Who holds a file, asked as the desktop asks it: real writers (of this user
// and of another), a write-lease holder, a FUSE mount, and the quiet time of
// a file whose holder cannot be told.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/Cp1255.h"
#include "platform/FileHolder.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/Mounts.h"
#include "tests/fixtures/PausingWriter.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"
#include "tests/fixtures/WriteLease.h"

using namespace varno::platform;
namespace fs = std::filesystem;

namespace {

std::string cp(const fs::path& p) { return utf8ToCp1255(p.string()); }

const char* holderName(Holder h) {
    switch (h) {
    case Holder::Free: return "free";
    case Holder::Written: return "written";
    case Holder::Unknown: return "unknown";
    }
    return "?";
}

// A Hebrew name of the shared table, for the files of these tests.
std::string hebrewName(size_t which) {
    std::vector<std::string> names;
    for (const auto& c : varno::fixtures::sentFileNames())
        if (c.name.find('/') == std::string::npos && static_cast<unsigned char>(c.name[0]) >= 0x80)
            names.push_back(c.name);
    return names.empty() ? "PAY" + std::to_string(which) + ".TXT" : names[which % names.size()];
}

// In a forked child: give up the right to take leases on files this process
// does not own (root keeps it otherwise); ends the child when it cannot.
void dropLeaseRightInChild() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(100);
    caps[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
    if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(101);
}

// Who holds the file, asked in a child process that may not take leases on
// files it does not own.
Holder holderWithoutLease(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        dropLeaseRightInChild();
        ::_exit(static_cast<int>(fileHolder(path).holder));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) <= 2 ? static_cast<Holder>(WEXITSTATUS(status)) : Holder::Unknown;
}

}  // namespace

// This user's files on a local file system: a writer holding the file open
// (however long it pauses), a write-lease holder, and the file once closed.
TEST(FileHolder, ThisUsersFilesOnALocalFileSystem) {
    QTemporaryDir dir;
    const fs::path path = fs::path(dir.path().toStdString()) / hebrewName(0);
    {
        varno::fixtures::PausingWriter writer(path, "first part ");
        ASSERT_TRUE(writer.paused());
        const HolderAnswer answer = fileHolder(cp(path));
        EXPECT_EQ(answer.holder, Holder::Written) << answer.why;
        ASSERT_TRUE(writer.writeRest("second part"));
    }
    EXPECT_EQ(fileHolder(cp(path)).holder, Holder::Free);
    {
        varno::fixtures::WriteLease lease(path, false);
        if (lease.held()) {
            const HolderAnswer answer = fileHolder(cp(path));
            EXPECT_EQ(answer.holder, Holder::Written) << answer.why;
            EXPECT_NE(answer.why.find("lease"), std::string::npos) << answer.why;
        } else {
            std::printf("no write lease could be taken here: that case is skipped\n");
        }
    }
    // Gone, or no regular file: nothing to take, and the callers say so themselves.
    EXPECT_EQ(fileHolder(cp(path) + ".missing").holder, Holder::Free);
    fs::create_symlink(path, path.string() + ".link");
    EXPECT_EQ(fileHolder(cp(path) + ".link").holder, Holder::Free);
}

// The answer without the right to take a lease (root's own right given up,
// the file another's): /proc, complete for root, answers the same. And this
// process's own writer counts as one too.
TEST(FileHolder, AWriterIsSeenWithoutALeaseAndInThisProcess) {
    QTemporaryDir dir;
    const fs::path path = fs::path(dir.path().toStdString()) / hebrewName(1);
    varno::fixtures::PausingWriter writer(path, "first part ");
    ASSERT_TRUE(writer.paused());
    const bool asRoot = ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
    if (asRoot) {
        EXPECT_EQ(holderWithoutLease(cp(path)), Holder::Written);
    }
    ASSERT_TRUE(writer.writeRest("second part", true));
    // Closed, with its writer still running: free.
    EXPECT_TRUE(varno::fixtures::waitUntil([&] { return fileHolder(cp(path)).holder == Holder::Free; },
                                           std::chrono::seconds(20)));
    if (asRoot) {
        EXPECT_EQ(holderWithoutLease(cp(path)), Holder::Free);
    }
    ASSERT_TRUE(writer.finish());
    {
        std::ofstream own(path, std::ios::app);
        EXPECT_EQ(fileHolder(cp(path)).holder, Holder::Written);
    }
    EXPECT_EQ(fileHolder(cp(path)).holder, Holder::Free);
}

namespace {

// A desktop of another, unprivileged user: it watches the folder from its
// start and answers, for each name the test sends it, who holds that file.
class OtherUsersDesktop {
public:
    OtherUsersDesktop(const fs::path& folder, uid_t uid) {
        int ask[2], answer[2];
        if (::pipe(ask) != 0 || ::pipe(answer) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ask[1]);
            ::close(answer[0]);
            if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
            const char ready = watchFolder(cp(folder)) ? 'r' : 'x';
            [[maybe_unused]] auto n = ::write(answer[1], &ready, 1);
            std::string name;
            char c = 0;
            while (::read(ask[0], &c, 1) == 1) {
                if (c != '\n') {
                    name += c;
                    continue;
                }
                const HolderAnswer a = fileHolder(cp(folder / name));
                const std::string reply = std::string(1, "FWU"[static_cast<int>(a.holder)]) + a.why + "\n";
                n = ::write(answer[1], reply.data(), reply.size());
                name.clear();
            }
            ::_exit(0);
        }
        ::close(ask[0]);
        ::close(answer[1]);
        m_ask = ask[1];
        m_answer = answer[0];
        char ready = 0;
        m_ready = ::read(m_answer, &ready, 1) == 1 && ready == 'r';
    }
    ~OtherUsersDesktop() {
        if (m_ask >= 0) ::close(m_ask);
        if (m_answer >= 0) ::close(m_answer);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    bool ready() const { return m_ready; }
    // "free", "written" or "unknown", then the reason.
    std::string holder(const std::string& name) {
        const std::string line = name + "\n";
        if (::write(m_ask, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "no answer";
        std::string reply;
        char c = 0;
        while (::read(m_answer, &c, 1) == 1 && c != '\n') reply += c;
        if (reply.empty()) return "no answer";
        const Holder h = reply[0] == 'F' ? Holder::Free : reply[0] == 'W' ? Holder::Written : Holder::Unknown;
        return std::string(holderName(h)) + (reply.size() > 1 ? ": " + reply.substr(1) : "");
    }

private:
    pid_t m_pid = -1;
    int m_ask = -1, m_answer = -1;
    bool m_ready = false;
};

bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

}  // namespace

// The payroll program writes as another user into a folder both may write:
// no lease can be had and its /proc cannot be read. The watch, kept from the
// desktop's start, sees the writer's opens, writes and closes; a file there
// before the watch began is unknown, never free.
TEST(FileHolder, AnotherUsersWriterIsSeenByTheWatchFromItsStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "two users need root to be made here";
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    fs::permissions(folder, fs::perms::all);
    const std::string before = hebrewName(1), heldBefore = hebrewName(2), after = hebrewName(3);
    varno::fixtures::writeFile(folder / before, "written and closed before the desktop started");
    varno::fixtures::PausingWriter early(folder / heldBefore, "opened before the desktop started ");
    ASSERT_TRUE(early.paused());

    OtherUsersDesktop desktop(folder, 65533);
    ASSERT_TRUE(desktop.ready());
    EXPECT_TRUE(startsWith(desktop.holder(before), "unknown: it is another user's file and was there before"))
        << desktop.holder(before);
    EXPECT_TRUE(startsWith(desktop.holder(heldBefore), "unknown")) << desktop.holder(heldBefore);

    {
        varno::fixtures::PausingWriter writer(folder / after, "first part ");
        ASSERT_TRUE(writer.paused());
        EXPECT_TRUE(startsWith(desktop.holder(after), "written")) << desktop.holder(after);
        // However long the writer pauses.
        std::this_thread::sleep_for(varno::fixtures::scaled(std::chrono::milliseconds(300)));
        EXPECT_TRUE(startsWith(desktop.holder(after), "written")) << desktop.holder(after);
        ASSERT_TRUE(writer.writeRest("second part"));
    }
    EXPECT_EQ(desktop.holder(after), "free");
    // The early writer goes on: now it is seen.
    ASSERT_TRUE(early.writeRest("and more", true));
    ASSERT_TRUE(early.finish());
    EXPECT_TRUE(startsWith(desktop.holder(heldBefore), "unknown")) << desktop.holder(heldBefore);
}

// On a FUSE mount a writer may be behind the mount: what the watch sees
// through the mount is honest, a silence proves nothing.
TEST(FileHolder, AFuseMountIsUnknownUnlessAWriterIsSeen) {
    QTemporaryDir dir;
    const fs::path behind = fs::path(dir.path().toStdString()) / "behind";
    fs::create_directories(behind);
    std::string why;
    auto mount = varno::fixtures::Mount::bindfs(behind, fs::path(dir.path().toStdString()) / "share", {}, why);
    if (!mount) GTEST_SKIP() << "no FUSE mount here: " << why;
    EXPECT_EQ(sharedFileSystemKind(cp(mount->path())), "FUSE");
    ASSERT_TRUE(watchFolder(cp(mount->path())));

    const std::string name = hebrewName(4);
    varno::fixtures::writeFile(behind / name, "written behind the mount");
    HolderAnswer answer = fileHolder(cp(mount->path() / name));
    EXPECT_EQ(answer.holder, Holder::Unknown) << holderName(answer.holder) << " " << answer.why;
    EXPECT_NE(answer.why.find("FUSE"), std::string::npos) << answer.why;
    {
        // Through the mount: the watch sees it.
        varno::fixtures::PausingWriter writer(mount->path() / name, "through the mount ", true);
        ASSERT_TRUE(writer.paused());
        answer = fileHolder(cp(mount->path() / name));
        EXPECT_EQ(answer.holder, Holder::Written) << holderName(answer.holder) << " " << answer.why;
        ASSERT_TRUE(writer.writeRest("done"));
    }
    {
        // Behind it, held open and pausing: never free.
        varno::fixtures::PausingWriter writer(behind / name, "behind ", true);
        ASSERT_TRUE(writer.paused());
        answer = fileHolder(cp(mount->path() / name));
        EXPECT_EQ(answer.holder, Holder::Unknown) << holderName(answer.holder) << " " << answer.why;
        ASSERT_TRUE(writer.writeRest("done"));
    }
}

// A file of unknown holder is taken once its size, times and change time
// have stood still for the quiet time; each kind of change counts again.
TEST(FileHolder, TheQuietTimeStartsAgainAtEveryChange) {
    QTemporaryDir dir;
    const fs::path path = fs::path(dir.path().toStdString()) / hebrewName(5);
    varno::fixtures::writeFile(path, "payroll");
    const auto quiet = varno::fixtures::scaled(std::chrono::milliseconds(400));
    QuietWatch watch(std::chrono::duration_cast<std::chrono::milliseconds>(quiet));
    auto quietAfterWait = [&] {
        std::this_thread::sleep_for(quiet + std::chrono::milliseconds(50));
        return watch.quietLongEnough(cp(path));
    };
    EXPECT_FALSE(watch.quietLongEnough(cp(path)));
    EXPECT_TRUE(quietAfterWait());
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"appended", [&] { std::FILE* f = std::fopen(path.c_str(), "ab"); std::fputs(" more", f); std::fclose(f); }},
        {"rewritten, same size", [&] { varno::fixtures::writeFile(path, "PAYROLL more"); }},
        {"time set back", [&] { fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1)); }},
        {"mode changed", [&] { fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_FALSE(watch.quietLongEnough(cp(path)));
        EXPECT_TRUE(quietAfterWait());
    }
    fs::remove(path);
    EXPECT_FALSE(watch.quietLongEnough(cp(path)));
}
