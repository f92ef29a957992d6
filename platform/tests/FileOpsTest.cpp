#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/TextFile.h"
#include "tests/fixtures/Mounts.h"
#include "tests/fixtures/PausingWriter.h"
#include "tests/fixtures/TestTime.h"
#include "tests/fixtures/WriteLease.h"

using namespace varno::platform;

TEST(FileOps, CopyReplacesTheTargetWhole) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_TRUE(writeFileAtomic(base + "/a.dat", "new content"));
    ASSERT_TRUE(writeFileAtomic(base + "/b.dat", "old"));
    std::string error;
    ASSERT_TRUE(copyFile(Cp1255Path::fromText(base + "/a.dat"), Cp1255Path::fromText(base + "/b.dat"), error)) << error;
    EXPECT_EQ(readFile(base + "/b.dat").value(), "new content");
    EXPECT_EQ(listFolder(Cp1255Path::fromText(base)).size(), 2u);  // no temporary left behind
}

// A source opened as the copy opens it, never waiting, and copied from
// that descriptor: a regular file (a link only where links are followed),
// while a FIFO opens at once and is refused as no file, a file another
// holds a lease on and a link not followed do not open, and a source is
// never copied over itself.
TEST(FileOps, ACopyFromAnOpenSource) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_TRUE(writeFileAtomic(base + "/PAY.TXT", "payroll\r\n"));
    const struct timespec times[2] = {{1700000000, 5}, {1600000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (base + "/PAY.TXT").c_str(), times, 0), 0);
    std::filesystem::create_symlink(base + "/PAY.TXT", base + "/LINK.TXT");
    ASSERT_EQ(::mkfifo((base + "/FIFO.TXT").c_str(), 0644), 0);
    ASSERT_TRUE(writeFileAtomic(base + "/HELD.TXT", "held\r\n"));
    const varno::fixtures::WriteLease lease(base + "/HELD.TXT", false);
    struct Case {
        const char* name;
        bool followLink;
        int openError;        // 0: it opens
        const char* copied;   // nullptr: refused as no file
    };
    const Case cases[] = {
        {"PAY.TXT", false, 0, "payroll\r\n"}, {"LINK.TXT", true, 0, "payroll\r\n"},
        {"LINK.TXT", false, ELOOP, nullptr},  {"FIFO.TXT", false, 0, nullptr},
        {"HELD.TXT", true, EWOULDBLOCK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.followLink ? " followed" : ""));
        if (std::string(c.name) == "HELD.TXT" && !lease.held()) continue;  // no leases here
        const Cp1255Path from = Cp1255Path::fromText(base + "/" + c.name);
        const Cp1255Path to = Cp1255Path::fromText(base + "/COPY.PCF");
        std::filesystem::remove(to.text());
        errno = 0;
        const int fd = openCopySource(from, c.followLink);
        if (c.openError) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.openError);
            continue;
        }
        ASSERT_GE(fd, 0) << std::strerror(errno);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        std::string error;
        const bool copied = copyOpenFile(fd, st, from, to, error, false);
        EXPECT_EQ(copied, c.copied != nullptr) << error;
        if (c.copied) {
            EXPECT_EQ(readFile(to.text()).value_or("-"), c.copied);
            struct stat made {};
            ASSERT_EQ(::stat(to.text().c_str(), &made), 0);
            EXPECT_EQ(made.st_mtim.tv_sec, 1600000000);
            EXPECT_EQ(made.st_mtim.tv_nsec, 123456789);
            // Never over itself.
            EXPECT_FALSE(copyOpenFile(fd, st, from, from, error, false));
            EXPECT_EQ(error, "The source and the target are the same file");
        } else {
            EXPECT_EQ(error, "Not a file");
            EXPECT_FALSE(std::filesystem::exists(to.text()));
        }
        ::close(fd);
    }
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
        ASSERT_TRUE(copyFile(Cp1255Path::fromText(from), Cp1255Path::fromText(to), error)) << error;
        EXPECT_EQ(readFile(to), readFile(from));
        struct stat st {};
        ASSERT_EQ(::stat(to.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, c.size);
        EXPECT_LT(st.st_blocks * 512, 4 * mib);
    }
}

// A copy is the source's bytes, its modification time and its mode (within
// what the umask lets a new file have, execute where read is let), made on
// the source's file system, on another, and on a share that makes no file
// without a name (a FUSE mount), new and over a file there; also of a file
// whose size says nothing of its bytes.
TEST(FileOps, ACopyIsTheSourcesBytesTimeAndMode) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    std::vector<std::string> targets{base};
    auto other = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/varno-copy-XXXXXX"));
    struct stat a {}, b {};
    if (other->isValid() && ::stat(base.c_str(), &a) == 0 && ::stat(other->path().toStdString().c_str(), &b) == 0 &&
        a.st_dev != b.st_dev)
        targets.push_back(other->path().toStdString());
    QTemporaryDir shareDir;
    const std::string shareBase = shareDir.path().toStdString();
    std::string why;
    std::filesystem::create_directories(shareBase + "/behind");
    auto share = varno::fixtures::Mount::bindfs(shareBase + "/behind", shareBase + "/share", {}, why);
    if (share) targets.push_back(share->path().string());
    else std::printf("no FUSE share here: %s\n", why.c_str());
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t made = 0644 & ~mask;
    const mode_t allowed = made | ((made & 0444) >> 2);
    const struct {
        const char* what;
        size_t size;
        mode_t mode;
    } cases[] = {
        {"empty", 0, 0644},          {"a line", 17, 0644},        {"owner only", 17, 0600},
        {"a program", 17, 0755},     {"all may write", 17, 0666}, {"past a buffer", 65537, 0640},
        {"megabytes", 3 << 20, 0444},
    };
    for (const std::string& target : targets) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " into " + target);
            const std::string from = base + "/PAY.TXT", to = target + "/ABC00001.PCF";
            std::string bytes(c.size, '\0');
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 23);
            std::filesystem::remove(from);
            std::filesystem::remove(to);
            ASSERT_TRUE(writeFileAtomic(from, bytes));
            ASSERT_EQ(::chmod(from.c_str(), c.mode), 0);
            const struct timespec times[2] = {{1700000000, 5}, {1600000000, 123456789}};
            ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
            std::string error;
            ASSERT_TRUE(copyFile(Cp1255Path::fromText(from), Cp1255Path::fromText(to), error, false, false)) << error;
            EXPECT_EQ(readFile(to).value_or("-"), bytes);
            struct stat st {};
            ASSERT_EQ(::stat(to.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
            EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
            EXPECT_EQ(st.st_mode & 0777, c.mode & allowed) << std::oct << st.st_mode;
            EXPECT_EQ(listFolder(Cp1255Path::fromText(target)).size(), target == base ? 2u : 1u);  // no partial file left
            // Over a file that stands there: replaced whole.
            ASSERT_TRUE(writeFileAtomic(from, bytes + "again"));
            ASSERT_TRUE(copyFile(Cp1255Path::fromText(from), Cp1255Path::fromText(to), error, false, false)) << error;
            EXPECT_EQ(readFile(to).value_or("-"), bytes + "again");
            int names = 0;
            for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target)) ++names;
            EXPECT_EQ(names, target == base ? 2 : 1);  // nothing beside it, also no partial file
        }
    }
    share.reset();
    // Sizes that are no promise of bytes: a file of /proc says it is empty.
    for (const char* special : {"/proc/version", "/proc/self/mounts"}) {
        SCOPED_TRACE(special);
        const std::optional<std::string> bytes = readFile(special);
        if (!bytes || bytes->empty()) continue;
        std::string error;
        ASSERT_TRUE(copyFile(Cp1255Path::fromText(special), Cp1255Path::fromText(base + "/special.txt"), error)) << error;
        if (std::string(special) == "/proc/version") {
            EXPECT_EQ(readFile(base + "/special.txt"), bytes);
        } else {
            EXPECT_FALSE(readFile(base + "/special.txt").value_or("").empty());
        }
    }
}

// A copy killed (kill -9) while it is being made leaves nothing a person
// could take for it: no half copy under its name, nothing beside it. The
// source is read through a FUSE share, so the copy takes long enough to be
// caught at work; whenever the kill lands, a name there holds the whole.
TEST(FileOps, AKilledCopyLeavesNoHalfCopyUnderItsName) {
    QTemporaryDir dir, shareDir;
    const std::string base = dir.path().toStdString();
    const std::string shareBase = shareDir.path().toStdString();
    std::string why;
    std::filesystem::create_directories(shareBase + "/behind");
    auto share = varno::fixtures::Mount::bindfs(shareBase + "/behind", shareBase + "/share", {}, why);
    if (!share) GTEST_SKIP() << "no FUSE share here: " << why;
    const std::string bytes(size_t{64} << 20, 'P');
    ASSERT_TRUE(writeFileAtomic(shareBase + "/behind/PAY.TXT", bytes));
    const std::string from = share->path().string() + "/PAY.TXT", to = base + "/ABC00001.PCF";
    // The copy is caught at work and killed there; on a busy machine a copy
    // may end before it is caught: it is then made again, a few times.
    bool atWork = false;
    for (int attempt = 0; attempt < 5 && !atWork; ++attempt) {
        std::filesystem::remove(to);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error;
            ::_exit(copyFile(Cp1255Path::fromText(from), Cp1255Path::fromText(to), error, false, false) ? 0 : 1);
        }
        // At work: the child holds a file in the target's folder open.
        const std::string fds = "/proc/" + std::to_string(child) + "/fd";
        int status = 0;
        bool ended = false;
        atWork = varno::fixtures::waitUntil(
            [&] {
                std::error_code ec;
                for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
                    const std::filesystem::path target = std::filesystem::read_symlink(e.path(), ec);
                    if (!ec && target.string().rfind(base + "/", 0) == 0) return true;
                }
                ended = ::waitpid(child, &status, WNOHANG) == child;
                return ended;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(1));
        atWork = atWork && !ended;
        if (!ended) {
            ::kill(child, SIGKILL);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
    }
    ASSERT_TRUE(atWork) << "the copy was never seen at work";
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(base)) left.push_back(e.path().filename().string());
    if (left.empty()) return;
    ASSERT_EQ(left, std::vector<std::string>{"ABC00001.PCF"});
    EXPECT_EQ(std::filesystem::file_size(to), bytes.size()) << "a half copy under the copy's name";
}

TEST(FileOps, CopyFailuresLeaveTheTargetAlone) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_TRUE(writeFileAtomic(base + "/b.dat", "old"));
    std::string error;
    EXPECT_FALSE(copyFile(Cp1255Path::fromText(base + "/missing.dat"), Cp1255Path::fromText(base + "/b.dat"), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(copyFile(Cp1255Path::fromText(base + "/b.dat"), Cp1255Path::fromText(base + "/b.dat"), error));
    EXPECT_FALSE(copyFile(Cp1255Path::fromText(base + "/b.dat"), Cp1255Path::fromText(base + "/no/such/folder/c.dat"), error));
    EXPECT_FALSE(copyFile(Cp1255Path::fromText(base), Cp1255Path::fromText(base + "/c.dat"), error));  // a folder is not a file
    EXPECT_EQ(readFile(base + "/b.dat").value(), "old");
}

TEST(FileOps, ListFolder) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_TRUE(writeFileAtomic(base + "/b.dat", ""));
    ASSERT_TRUE(writeFileAtomic(base + "/.hidden", ""));
    ::mkdir((base + "/A").c_str(), 0755);
    const auto entries = listFolder(Cp1255Path::fromText(base));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, ".hidden");
    EXPECT_TRUE(entries[1].isDir);
    EXPECT_EQ(entries[2].name, "b.dat");
    EXPECT_TRUE(listFolder(Cp1255Path::fromText(base + "/missing")).empty());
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

namespace {

// What a writer does while a sent file gets its new name.
enum class Writer {
    None,
    HoldsItOpen,               // opened it before and holds it across the rename
    AppendsInTheWindow,        // opens it after the check, before the rename, appends and closes
    OpensInTheWindowAndHolds,  // the same, and holds it open across the rename
};

// Whether /proc/locks shows a lease on the inode that an open is breaking.
bool leaseBreaking(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string mark = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find(" LEASE ") != std::string::npos && line.find("BREAKING") != std::string::npos &&
            line.find(mark) != std::string::npos)
            return true;
    return false;
}

// The guarded rename of `disk` (`from`, `to`: CP1255) with a writer doing
// `writer`; `changed`: the caller finds the file is no longer the one it
// sent. The writer's bytes " appended" (and " later" once the rename is over)
// go to the file it opened.
GuardedRename renameWithWriter(const std::string& disk, const std::string& from, const std::string& to, Writer writer,
                               bool changed) {
    std::unique_ptr<varno::fixtures::PausingWriter> w;
    if (writer == Writer::HoldsItOpen) {
        w = std::make_unique<varno::fixtures::PausingWriter>(disk, " appended", true);
        if (!w->paused()) return GuardedRename::Failed;
    }
    bool inWindow = false;
    auto unchanged = [&](const struct stat& st) {
        if (writer == Writer::AppendsInTheWindow || writer == Writer::OpensInTheWindowAndHolds) {
            inWindow = true;
            w = std::make_unique<varno::fixtures::PausingWriter>(disk, " appended", true);
            // Its open waits on the lease, which it breaks; without a lease it writes at once.
            const auto grown = [&] {
                struct stat now {};
                return ::stat(disk.c_str(), &now) == 0 && now.st_size > st.st_size;
            };
            varno::fixtures::waitUntil([&] { return leaseBreaking(st.st_ino) || grown(); }, std::chrono::seconds(20));
            // Written and closed before the rename, where nothing made it wait.
            if (writer == Writer::AppendsInTheWindow && grown()) w->finish();
        }
        return !changed;
    };
    const GuardedRename result = renameUnlessWritten(Cp1255Path::fromText(from), Cp1255Path::fromText(to), unchanged);
    if (w) {
        w->writeRest(inWindow && writer == Writer::AppendsInTheWindow ? "" : " later");
        w->finish();
    }
    return result;
}

}  // namespace

// A sent file gets its new name only while it is the file that was sent and
// no writer has it; a writer that came in keeps its bytes under the name it
// wrote to, and nothing it wrote lands in the renamed file. Both ways: with a
// lease, and (as root, on a file of another owner without CAP_LEASE) /proc.
TEST(FileOps, ASentFileIsRenamedOnlyWhileNoWriterHasIt) {
    struct Case {
        const char* what;
        Writer writer;
        bool changed;
        GuardedRename expected;
        const char* after;  // what the file holds under its own name afterwards; nullptr: renamed
    };
    const Case cases[] = {
        {"no writer", Writer::None, false, GuardedRename::Renamed, nullptr},
        {"changed since it was sent", Writer::None, true, GuardedRename::Changed, "sent bytes"},
        {"a writer holds it open", Writer::HoldsItOpen, false, GuardedRename::Written, "sent bytes appended later"},
        {"a writer appends between the check and the rename", Writer::AppendsInTheWindow, false,
         GuardedRename::Written, "sent bytes appended"},
        {"a writer opens it between the check and the rename and holds it", Writer::OpensInTheWindowAndHolds, false,
         GuardedRename::Written, "sent bytes appended later"},
    };
    const bool asRoot = ::geteuid() == 0;
    for (const bool withLease : {true, false}) {
        if (!withLease && !asRoot) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withLease ? " (lease)" : " (/proc)"));
            QTemporaryDir dir;
            const std::string disk = dir.filePath(QString::fromUtf8("תלוש (3).PCF")).toStdString();
            const std::string from = varno::platform::utf8ToCp1255(disk);
            const std::string to = from + ".20261215.101010.OLD";
            const std::string diskTo = disk + ".20261215.101010.OLD";
            std::ofstream(disk, std::ios::binary) << "sent bytes";
            GuardedRename result{};
            if (withLease) {
                result = renameWithWriter(disk, from, to, c.writer, c.changed);
            } else {
                // In a child that may take no lease on someone else's file.
                ASSERT_EQ(::chown(disk.c_str(), 65534, 65534), 0);
                const pid_t child = ::fork();
                if (child == 0) {
                    dropLeaseRightInChild();
                    ::_exit(static_cast<int>(renameWithWriter(disk, from, to, c.writer, c.changed)));
                }
                int status = 0;
                ::waitpid(child, &status, 0);
                ASSERT_TRUE(WIFEXITED(status));
                ASSERT_LT(WEXITSTATUS(status), 100);
                result = static_cast<GuardedRename>(WEXITSTATUS(status));
            }
            EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.expected));
            auto content = [](const std::string& path) {
                std::ifstream in(path, std::ios::binary);
                return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(missing)");
            };
            if (c.after) {
                EXPECT_EQ(content(disk), c.after);
                EXPECT_FALSE(std::filesystem::exists(diskTo));
            } else {
                EXPECT_FALSE(std::filesystem::exists(disk));
                EXPECT_EQ(content(diskTo), "sent bytes");
            }
        }
    }
}

// A file under the new name is never replaced; a missing file is no rename.
TEST(FileOps, AGuardedRenameReplacesNothing) {
    QTemporaryDir dir;
    const std::string from = dir.filePath("A.PCF").toStdString();
    const std::string to = dir.filePath("A.PCF.OLD").toStdString();
    ASSERT_TRUE(writeFileAtomic(from, "sent"));
    ASSERT_TRUE(writeFileAtomic(to, "older"));
    std::string error;
    const auto always = [](const struct stat&) { return true; };
    EXPECT_EQ(renameUnlessWritten(Cp1255Path::fromText(from), Cp1255Path::fromText(to), always, &error), GuardedRename::Failed);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readFile(from).value(), "sent");
    EXPECT_EQ(readFile(to).value(), "older");
    EXPECT_EQ(renameUnlessWritten(Cp1255Path::fromText(from + ".missing"), Cp1255Path::fromText(to + "2"), always, &error), GuardedRename::Failed);
    EXPECT_FALSE(std::filesystem::exists(to + "2"));
}

// Another's lease on a sent file: a holder that lets go at once lets the
// rename be made; one that keeps it ends the wait within a few seconds with
// the name kept (the engine goes on; the file goes whole next time).
TEST(FileOps, AGuardedRenameWaitsForALeaseHolderOnlyAFewSeconds) {
    const struct {
        const char* name;
        bool letGo;
        GuardedRename result;
    } cases[] = {{"a holder that lets go", true, GuardedRename::Renamed},
                 {"a holder that keeps it", false, GuardedRename::Written}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string from = dir.filePath(QString::fromUtf8("משכורות.PCF")).toStdString();
        const std::string to = from + ".OLD";
        ASSERT_TRUE(writeFileAtomic(utf8ToCp1255(from), "sent"));
        varno::fixtures::WriteLease lease(from, c.letGo);
        if (!lease.held()) GTEST_SKIP() << "no write lease can be taken here";
        std::string error;
        const auto begun = std::chrono::steady_clock::now();
        const GuardedRename result =
            renameUnlessWritten(Cp1255Path::fromText(utf8ToCp1255(from)), Cp1255Path::fromText(utf8ToCp1255(to)), [](const struct stat&) { return true; }, &error);
        const auto took = std::chrono::steady_clock::now() - begun;
        lease.end();
        EXPECT_EQ(result, c.result) << error;
        EXPECT_LT(took, kLeaseLetGoWait + std::chrono::seconds(5));
        EXPECT_EQ(std::filesystem::exists(c.letGo ? to : from), true);
        EXPECT_EQ(std::filesystem::exists(c.letGo ? from : to), false);
        if (!c.letGo) {
            EXPECT_NE(error.find("did not let go"), std::string::npos) << error;
        }
    }
}

// A copy that must not follow a link refuses one (a clerk's private file
// behind it stays where it is); the file itself is copied as always.
TEST(FileOps, ACopyThatFollowsNoLinkRefusesOne) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_TRUE(writeFileAtomic(base + "/private.txt", "the clerk's own"));
    std::filesystem::permissions(base + "/private.txt",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_symlink(base + "/private.txt", base + "/PAY.TXT");
    std::string error;
    EXPECT_FALSE(copyFile(Cp1255Path::fromText(base + "/PAY.TXT"), Cp1255Path::fromText(base + "/copy.txt"), error, true, false));
    EXPECT_NE(error.find("link"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(base + "/copy.txt"));
    EXPECT_TRUE(copyFile(Cp1255Path::fromText(base + "/private.txt"), Cp1255Path::fromText(base + "/copy.txt"), error, true, false)) << error;
    EXPECT_EQ(readFile(base + "/copy.txt").value(), "the clerk's own");
}
