// Who holds a file, asked as the desktop asks it: real writers (of this user
// and of another), a write-lease holder, a FUSE mount, and the quiet time of
// a file whose holder cannot be told.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <thread>

#include "platform/Cp1255.h"
#include "platform/FileHolder.h"
#include "platform/FileOps.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/Mounts.h"
#include "tests/fixtures/PausingWriter.h"
#include "tests/fixtures/StepWriter.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"
#include "tests/fixtures/WriteLease.h"

using namespace varno::platform;
namespace fs = std::filesystem;

namespace {

Cp1255Path cp(const fs::path& p) { return Cp1255Path::fromText(utf8ToCp1255(p.string())); }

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
Holder holderWithoutLease(const Cp1255Path& path) {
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
    EXPECT_EQ(fileHolder(cp(path.string() + ".missing")).holder, Holder::Free);
    fs::create_symlink(path, path.string() + ".link");
    EXPECT_EQ(fileHolder(cp(path.string() + ".link")).holder, Holder::Free);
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
    OtherUsersDesktop(const fs::path& folder, uid_t uid,
                      std::chrono::milliseconds quiet = std::chrono::milliseconds(kUnknownQuietTime)) {
        int ask[2], answer[2];
        if (::pipe(ask) != 0 || ::pipe(answer) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ask[1]);
            ::close(answer[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(2);
            setUnknownQuietTime(quiet);
            const char ready = watchFolder(cp(folder)) ? 'r' : 'x';
            [[maybe_unused]] auto n = ::write(answer[1], &ready, 1);
            std::string name;
            char c = 0;
            while (::read(ask[0], &c, 1) == 1) {
                if (c != '\n') {
                    name += c;
                    continue;
                }
                std::string reply;
                if (name.rfind("rename ", 0) == 0) {
                    // The engine's guarded rename of a file sent, run as this user.
                    const fs::path file = folder / name.substr(7);
                    std::string error;
                    const GuardedRename r = renameUnlessWritten(cp(file), cp(file.string() + ".OLD"),
                                                                [](const struct stat&) { return true; }, &error);
                    reply = std::string(r == GuardedRename::Renamed ? "renamed" : "kept") + " " + error + "\n";
                } else {
                    const HolderAnswer a = fileHolder(cp(folder / name));
                    reply = std::string(1, "FWU"[static_cast<int>(a.holder)]) + a.why + "\n";
                }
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
        if (name.rfind("rename ", 0) == 0) return reply;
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
// desktop's start, sees the writer's opens and writes; a file there before
// the watch began is unknown, and a file closed is never free: the watch
// cannot count opens and closes.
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
    EXPECT_TRUE(startsWith(desktop.holder(before), "unknown: it is another user's file")) << desktop.holder(before);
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
    EXPECT_TRUE(startsWith(desktop.holder(after), "written")) << desktop.holder(after);
    // The early writer goes on: now it is seen.
    ASSERT_TRUE(early.writeRest("and more", true));
    EXPECT_TRUE(startsWith(desktop.holder(heldBefore), "written")) << desktop.holder(heldBefore);
    ASSERT_TRUE(early.finish());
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
        // Behind it, held open and pausing: never free (written while the
        // watch saw the writer through the mount lately, unknown after).
        varno::fixtures::PausingWriter writer(behind / name, "behind ", true);
        ASSERT_TRUE(writer.paused());
        answer = fileHolder(cp(mount->path() / name));
        EXPECT_NE(answer.holder, Holder::Free) << answer.why;
        ASSERT_TRUE(writer.writeRest("done"));
    }
}

// A folder held while its files are asked of, one after another as a scan
// asks: this program's own looks are never another's opens, another's open
// of a file just before its look is (also on a share mounted again since it
// was first watched); a file of the held folder is on its file system, and
// a share's file mounted onto one of its names is on the share's.
TEST(FileHolder, AHeldFolderAnswersAsEachFileAskedAlone) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    fs::create_directories(base / "behind");
    std::string why;
    {
        // A share watched before and unmounted: the next mount gets its
        // device and inode numbers, and must be watched all the same.
        auto before = varno::fixtures::Mount::bindfs(base / "behind", base / "share", {}, why);
        if (!before) GTEST_SKIP() << "no FUSE mount here: " << why;
        ASSERT_TRUE(watchFolder(cp(before->path())));
    }
    auto share = varno::fixtures::Mount::bindfs(base / "behind", base / "share", {}, why);
    ASSERT_TRUE(share) << why;
    ASSERT_TRUE(watchFolder(cp(share->path())));
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back("PAY" + std::to_string(100000 + i) + ".TXT");
        varno::fixtures::writeFile(base / "behind" / names.back(), "payroll");
    }
    const std::string opened = names[150];
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        HeldFolder held(toDisk(cp(share->path())));
        std::optional<std::ifstream> reader;
        for (const std::string& name : names) {
            const DiskPath file = toDisk(cp(share->path() / name));
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            // Another opens one in the middle of the looks (a reader: what
            // the watch sees of a writer's open).
            if (round == 1 && name == opened) reader.emplace(file.fs());
            const HolderAnswer answer = fileHolder(file, st, &held);
            const bool seen = round == 1 && name == opened;
            ASSERT_EQ(answer.holder, seen ? Holder::Written : Holder::Unknown) << name << ": " << answer.why;
            if (!seen) {
                ASSERT_NE(answer.why.find("FUSE"), std::string::npos) << answer.why;
            }
        }
    }

    // A share's file mounted onto a name of a local folder (root only).
    if (::geteuid() != 0) return;
    const fs::path local = base / "sending";
    fs::create_directories(local);
    varno::fixtures::writeFile(local / "LOCAL.TXT", "payroll");
    varno::fixtures::writeFile(local / "MOUNTED.TXT", "");
    std::string out;
    if (!varno::fixtures::runProgram({"mount", "--bind", (share->path() / names[0]).string(), (local / "MOUNTED.TXT").string()}, &out))
        GTEST_SKIP() << "no bind mount here: " << out;
    struct Unmount {
        fs::path point;
        ~Unmount() { varno::fixtures::runProgram({"umount", point.string()}); }
    } unmount{local / "MOUNTED.TXT"};
    HeldFolder held(toDisk(cp(local)));
    for (const auto& [name, holder] : {std::pair{"LOCAL.TXT", Holder::Free}, std::pair{"MOUNTED.TXT", Holder::Unknown}}) {
        SCOPED_TRACE(name);
        const DiskPath file = toDisk(cp(local / name));
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        const HolderAnswer answer = fileHolder(file, st, &held);
        EXPECT_EQ(answer.holder, holder) << answer.why;
        if (holder == Holder::Unknown) {
            EXPECT_NE(answer.why.find("FUSE"), std::string::npos) << answer.why;
        }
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

namespace {

// The payroll program as a user of its own, step by step (tests/fixtures/StepWriter.h).

class ScriptedWriter {
public:
    explicit ScriptedWriter(uid_t uid) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(2);
            ::execl("/usr/bin/python3", "python3", "-c", varno::fixtures::kStepWriterScript, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~ScriptedWriter() {
        if (m_in >= 0) ::close(m_in);
        if (m_out >= 0) ::close(m_out);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    // Does one step; true once the writer said it is done.
    bool step(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        std::string reply;
        char c = 0;
        while (::read(m_out, &c, 1) == 1 && c != '\n') reply += c;
        return reply == "ok";
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
};

}  // namespace

// Who holds a file its writer handles in the ways payroll programs do, the
// desktop of the writer's own account or of another. A read lease proves
// the own account's file free or written, whatever name the writer used;
// another account's file is never free: written while the folder's watch
// saw it opened or written lately, unknown otherwise (a writer behind a
// hard link in another folder is seen by no watch of ours).
TEST(FileHolder, WhatAWriterDoesAsTheSameUserAndAsAnother) {
    if (::geteuid() != 0) GTEST_SKIP() << "two users need root to be made here";
    constexpr uid_t kDesktopUid = 65533, kPayrollUid = 65532;
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "to";
    const fs::path elsewhere = fs::path(dir.path().toStdString()) / "export";
    for (const fs::path& f : {folder, elsewhere}) {
        fs::create_directories(f);
        fs::permissions(f, fs::perms::all);
    }
    fs::permissions(dir.path().toStdString(), fs::perms::all);
    const auto quiet = varno::fixtures::scaled(std::chrono::milliseconds(1500));

    struct Case {
        const char* name;
        // The writer's steps, the file's path given; `folder` is where the desktop looks.
        std::function<bool(ScriptedWriter&, const fs::path& file, const fs::path& inFolder)> steps;
        const char* sameUser;   // what the desktop of the writer's account answers
        const char* otherUser;  // what the desktop of another account answers
    };
    auto openOnce = [](const fs::path& p) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    };
    const Case cases[] = {
        {"held open", [](ScriptedWriter& w, const fs::path& f, const fs::path&) {
             return w.step("w " + f.string()) && w.step(varno::fixtures::writeStep("first part"));
         }, "written", "written"},
        {"closed, reopened to append, pausing", [](ScriptedWriter& w, const fs::path& f, const fs::path&) {
             return w.step("w " + f.string()) && w.step(varno::fixtures::writeStep("first part")) && w.step("c") && w.step("a " + f.string());
         }, "written", "written"},
        {"reopened, then opened and closed by another", [&](ScriptedWriter& w, const fs::path& f, const fs::path&) {
             return w.step("w " + f.string()) && w.step(varno::fixtures::writeStep("first part")) && w.step("c") && w.step("a " + f.string()) &&
                    openOnce(f);
         }, "written", "written"},
        {"reopened, then read back", [](ScriptedWriter& w, const fs::path& f, const fs::path&) {
             return w.step("w " + f.string()) && w.step(varno::fixtures::writeStep("first part")) && w.step("c") && w.step("a " + f.string()) &&
                    w.step("r " + f.string());
         }, "written", "written"},
        {"written through a hard link in another folder", [&](ScriptedWriter& w, const fs::path& f, const fs::path& in) {
             const fs::path other = elsewhere / f.filename();
             if (!w.step("w " + other.string()) || !w.step(varno::fixtures::writeStep("first part"))) return false;
             std::error_code ec;
             fs::create_hard_link(other, in / f.filename(), ec);
             return !ec && w.step(varno::fixtures::writeStep("second part"));
         }, "written", "unknown"},
        {"closed", [](ScriptedWriter& w, const fs::path& f, const fs::path&) {
             return w.step("w " + f.string()) && w.step(varno::fixtures::writeStep("the whole file")) && w.step("c");
         }, "free", "written"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        for (const bool same : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (same ? ", the writer's own account" : ", another account"));
            ++n;
            const std::string name = std::to_string(n) + " " + hebrewName(n);
            OtherUsersDesktop desktop(folder, same ? kPayrollUid : kDesktopUid,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(quiet));
            ASSERT_TRUE(desktop.ready());
            ScriptedWriter writer(kPayrollUid);
            ASSERT_TRUE(c.steps(writer, folder / name, folder));
            const std::string answer = desktop.holder(name);
            EXPECT_TRUE(startsWith(answer, same ? c.sameUser : c.otherUser)) << answer;
            // The engine's guarded rename, as the same account: renamed only when free.
            const std::string renamed = desktop.holder("rename " + name);
            EXPECT_TRUE(startsWith(renamed, startsWith(answer, "free") ? "renamed" : "kept")) << renamed;
            if (!same && !startsWith(renamed, "renamed")) {
                // However long it waits afterwards: never free. Once its last
                // change is older than the quiet time, the rename goes.
                std::this_thread::sleep_for(quiet + std::chrono::milliseconds(200));
                const std::string later = desktop.holder(name);
                EXPECT_FALSE(startsWith(later, "free")) << later;
                if (startsWith(later, "unknown")) {
                    EXPECT_TRUE(startsWith(desktop.holder("rename " + name), "renamed"));
                }
            }
            writer.step("q");
        }
    }
}

// A Hebrew-named file its writer holds is written through every way of
// asking: the system's text and the file system's bytes, the folder's
// watch started either way, the writer test and the guarded rename.
TEST(FileHolder, AHebrewNamedFileItsWriterHoldsIsWrittenThroughEveryEntry) {
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "\xd7\xa9\xd7\x9b\xd7\xa8";  // a Hebrew folder
    fs::create_directories(folder);
    for (const auto& c : varno::fixtures::sentFileNames()) {
        if (c.name.find('/') != std::string::npos) continue;
        if (static_cast<unsigned char>(c.name[0]) < 0x80 && c.name.find('\xd7') == std::string::npos) continue;
        SCOPED_TRACE(c.name);
        const fs::path path = folder / c.name;
        if (cp1255ToUtf8(utf8ToCp1255(path.string())) != path.string()) continue;  // not a name the system keeps
        ASSERT_TRUE(watchFolder(cp(folder)));
        ASSERT_TRUE(watchFolder(DiskPath::fromBytes(folder.string())));
        varno::fixtures::PausingWriter writer(path, "first part ");
        ASSERT_TRUE(writer.paused());
        EXPECT_EQ(fileHolder(cp(path)).holder, Holder::Written) << fileHolder(cp(path)).why;
        EXPECT_EQ(fileHolder(DiskPath::fromBytes(path.string())).holder, Holder::Written);
        EXPECT_EQ(fileHolder(toDisk(cp(path))).holder, Holder::Written);
        std::string error;
        EXPECT_EQ(renameUnlessWritten(cp(path), cp(path.string() + ".OLD"), [](const struct stat&) { return true; }, &error),
                  GuardedRename::Written)
            << error;
        EXPECT_TRUE(fs::exists(path));
        ASSERT_TRUE(writer.writeRest("second part"));
        EXPECT_EQ(fileHolder(cp(path)).holder, Holder::Free);
        EXPECT_EQ(fileHolder(DiskPath::fromBytes(path.string())).holder, Holder::Free);
    }
}
