#include "platform/PathTrust.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"
#include "tests/fixtures/TestTime.h"

#include <QDir>
#include <algorithm>
#include <QTemporaryDir>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varno::platform;

namespace {

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const QString& n : QDir(QString::fromStdString(folder))
                                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        names.push_back(n.toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(TextFile, SplitLines) {
    using V = std::vector<std::string>;
    EXPECT_EQ(splitLines("a\r\nb\r\n"), (V{"a", "b"}));
    EXPECT_EQ(splitLines("a\nb"), (V{"a", "b"}));
    EXPECT_EQ(splitLines("a\rb\r"), (V{"a", "b"}));
    EXPECT_EQ(splitLines("a\r\n\r\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(splitLines("a\n\rb"), (V{"a", "", "b"}));
    EXPECT_EQ(splitLines(""), V{});
    EXPECT_EQ(splitLines("\r\n"), V{""});
    EXPECT_EQ(splitLines("only"), V{"only"});
}

TEST(TextFile, ReadFile) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string bytes("x\0y\r\n\xF9", 6);
    ASSERT_TRUE(writeFileAtomic(joinPath(base, "f"), bytes));
    EXPECT_EQ(readFile(joinPath(base, "f")), bytes);
    EXPECT_EQ(readFile(joinPath(base, "missing")), std::nullopt);
    EXPECT_EQ(readFile(base), std::nullopt); // a folder
    ASSERT_TRUE(writeFileAtomic(joinPath(base, "empty"), ""));
    EXPECT_EQ(readFile(joinPath(base, "empty")), std::string());
}

TEST(TextFile, AtomicWriteReplacesAndLeavesNoTemporary) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string target = joinPath(base, "FTPOUT.DAT");
    ASSERT_TRUE(writeFileAtomic(target, "one\r\n"));
    ASSERT_TRUE(writeFileAtomic(target, "two\r\n"));
    EXPECT_EQ(readFile(target), "two\r\n");
    EXPECT_EQ(entries(base), std::vector<std::string>{"FTPOUT.DAT"});
}

// A file written in pieces appears whole at its commit; a writer that never
// commits leaves the old file as it was and no temporary beside it.
TEST(TextFile, AtomicWriterInPieces) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string target = joinPath(base, "CACHE.DAT");
    ASSERT_TRUE(writeFileAtomic(target, "old\r\n"));
    {
        AtomicFileWriter file;
        ASSERT_TRUE(file.open(target));
        EXPECT_TRUE(file.write("one\r\n"));
        EXPECT_TRUE(file.write(std::string(300000, 'x')));
        EXPECT_EQ(readFile(target), "old\r\n");  // not yet
        EXPECT_EQ(entries(base).size(), 2u);
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(readFile(target), "one\r\n" + std::string(300000, 'x'));
    {
        AtomicFileWriter file;
        ASSERT_TRUE(file.open(target));
        EXPECT_TRUE(file.write("half"));
    }  // never committed
    {
        AtomicFileWriter file;
        ASSERT_TRUE(file.open(target));
        EXPECT_TRUE(file.write("half"));
        file.discard();
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(readFile(target), "one\r\n" + std::string(300000, 'x'));
    EXPECT_EQ(entries(base), std::vector<std::string>{"CACHE.DAT"});
    AtomicFileWriter none;
    EXPECT_FALSE(none.open(joinPath(base, "missing/X.DAT")));
    EXPECT_FALSE(none.write("x"));
    EXPECT_FALSE(none.commit());
}

TEST(TextFile, AtomicWriteFailureKeepsOldContent) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string target = joinPath(base, "LIST.DAT");
    ASSERT_TRUE(writeFileAtomic(target, "old"));

    // The target is a folder: cannot be replaced.
    const std::string folderTarget = joinPath(base, "folder");
    ASSERT_EQ(::mkdir(folderTarget.c_str(), 0755), 0);
    EXPECT_FALSE(writeFileAtomic(folderTarget, "x"));
    EXPECT_TRUE(dirExists(folderTarget));

    // A name longer than any file system allows.
    EXPECT_FALSE(writeFileAtomic(joinPath(base, std::string(300, 'N')), "x"));
    // A folder that does not exist.
    EXPECT_FALSE(writeFileAtomic(joinPath(base, "none/LIST.DAT"), "x"));
    EXPECT_FALSE(writeFileAtomic("", "x"));

    // A folder that refuses new files (root ignores permissions, so only as another user).
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(base.c_str(), 0555), 0);
        EXPECT_FALSE(writeFileAtomic(target, "new"));
        ::chmod(base.c_str(), 0755);
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(entries(base), (std::vector<std::string>{"LIST.DAT", "folder"}));
}

TEST(TextFile, LongestNameStillWrites) {
    // The temporary beside it must not need a longer name than the target.
    QTemporaryDir dir;
    const std::string target = joinPath(dir.path().toStdString(), std::string(255, 'L'));
    EXPECT_TRUE(writeFileAtomic(target, "x"));
    EXPECT_EQ(readFile(target), "x");
}

TEST(TextFile, OwnerOnlyAndModes) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string secret = joinPath(base, "VARNOFTS.INI");
    ASSERT_TRUE(writeFileAtomic(secret, "pw", true));
    EXPECT_EQ(modeOf(secret), 0600u);
    // Rewritten without the flag, a secret file stays private.
    ASSERT_TRUE(writeFileAtomic(secret, "pw2"));
    EXPECT_EQ(modeOf(secret), 0600u);

    // A rewritten file keeps its mode, but never more than 0640, whatever
    // an older installation left.
    const std::string plain = joinPath(base, "PLAIN.DAT");
    for (const auto& [before, after] : {std::pair<mode_t, mode_t>{0644, 0640}, {0666, 0640}, {0777, 0640},
                                        {0620, 0600}, {0600, 0600}, {0640, 0640}}) {
        ASSERT_EQ(::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
        ASSERT_EQ(::chmod(plain.c_str(), before), 0);
        ASSERT_TRUE(writeFileAtomic(plain, "x"));
        EXPECT_EQ(modeOf(plain), after) << std::oct << before;
    }
    ASSERT_TRUE(writeFileAtomic(plain, "x", true));
    EXPECT_EQ(modeOf(plain), 0600u);
    // A new file is no wider either, whatever the umask.
    const mode_t mask = ::umask(0);
    ASSERT_TRUE(writeFileAtomic(joinPath(base, "NEW.DAT"), "x"));
    ::umask(mask);
    EXPECT_EQ(modeOf(joinPath(base, "NEW.DAT")), 0640u);
}

TEST(TextFile, Append) {
    QTemporaryDir dir;
    const std::string file = joinPath(dir.path().toStdString(), "VARNOFTP.History.txt");
    EXPECT_TRUE(appendLine(file, "first"));
    EXPECT_TRUE(appendToFile(file, "raw"));
    EXPECT_TRUE(appendLine(file, "\xF9\xEC\xE5\xED"));
    EXPECT_EQ(readFile(file), "first\r\nraw\xF9\xEC\xE5\xED\r\n");
    EXPECT_FALSE(appendLine(joinPath(dir.path().toStdString(), "none/x.txt"), "x"));
    EXPECT_FALSE(appendLine(dir.path().toStdString(), "x")); // a folder
}

// A file held open through a run of lines puts each where the name leads
// at that line: another writer's line stays in order, and a file moved,
// removed, replaced or made a link under it is never written behind the
// reader's back (a link is replaced, never followed).
TEST(TextFile, HeldAppendFollowsItsName) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string file = joinPath(base, "FTPSEND.LOG");
    HeldAppend log;
    EXPECT_TRUE(log.appendLine(file, "first"));
    EXPECT_TRUE(appendToFile(file, "other writer\r\n"));
    EXPECT_TRUE(log.appendLine(file, "second"));
    EXPECT_EQ(readFile(file), "first\r\nother writer\r\nsecond\r\n");

    ASSERT_EQ(::rename(file.c_str(), joinPath(base, "moved.txt").c_str()), 0);
    EXPECT_TRUE(log.appendLine(file, "after the move"));
    EXPECT_EQ(readFile(file), "after the move\r\n");
    EXPECT_EQ(readFile(joinPath(base, "moved.txt")), "first\r\nother writer\r\nsecond\r\n");

    ASSERT_EQ(::unlink(file.c_str()), 0);
    EXPECT_TRUE(log.appendLine(file, "after the removal"));
    EXPECT_EQ(readFile(file), "after the removal\r\n");

    ASSERT_TRUE(writeFileAtomic(file, "replaced\r\n"));
    EXPECT_TRUE(log.appendLine(file, "after the replacement"));
    EXPECT_EQ(readFile(file), "replaced\r\nafter the replacement\r\n");

    const std::string target = joinPath(base, "target.txt");
    ASSERT_TRUE(writeFileAtomic(target, "elsewhere\r\n"));
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    EXPECT_TRUE(log.appendLine(file, "not through the link"));
    EXPECT_EQ(readFile(target), "elsewhere\r\n");
    EXPECT_EQ(readFile(file), "not through the link\r\n");
    (void)takeReplacedLinks();

    // A look at the name tells the size of the file standing there, as the
    // next line will find it; a link there is no file of the log's.
    ASSERT_TRUE(writeFileAtomic(file, "12345\r\n"));
    EXPECT_EQ(log.look(file), 7);
    EXPECT_TRUE(log.appendLine(file, "looked"));
    EXPECT_EQ(log.look(file), 15);
    ASSERT_EQ(::rename(file.c_str(), joinPath(base, "moved again.txt").c_str()), 0);
    EXPECT_EQ(log.look(file), -1);
    EXPECT_TRUE(log.appendLine(file, "after the look"));
    EXPECT_EQ(readFile(file), "after the look\r\n");
    EXPECT_EQ(readFile(joinPath(base, "moved again.txt")), "12345\r\nlooked\r\n");
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    EXPECT_EQ(log.look(file), -1);
    EXPECT_TRUE(log.appendLine(file, "not through the link"));
    EXPECT_EQ(readFile(target), "elsewhere\r\n");
    (void)takeReplacedLinks();

    // Another name: the line goes there.
    const std::string other = joinPath(base, "OTHER.LOG");
    EXPECT_TRUE(log.appendLine(other, "to the other"));
    EXPECT_EQ(readFile(other), "to the other\r\n");
    EXPECT_TRUE(log.close());

    EXPECT_FALSE(log.appendLine(joinPath(base, "none/x.txt"), "x"));
    EXPECT_FALSE(log.appendLine(base, "x"));  // a folder
}

// The open log writes its first line at once and the others in runs, on
// flush() or a moment later by itself, and follows its name: a file removed,
// renamed or replaced under it is made again, never written behind the
// reader's back.
TEST(TextFile, LineAppenderFollowsItsName) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string file = joinPath(base, "VARNOFTP.History.txt");
    LineAppender log;
    EXPECT_FALSE(log.appendLine("no name yet"));
    log.setPath(file);
    EXPECT_TRUE(log.appendLine("first"));
    EXPECT_EQ(readFile(file), "first\r\n"); // the first line at once
    EXPECT_TRUE(appendToFile(file, "other writer\r\n"));
    EXPECT_TRUE(log.appendLine("second"));
    EXPECT_TRUE(log.flush());
    EXPECT_EQ(readFile(file), "first\r\nother writer\r\nsecond\r\n");

    // Without flush() a line is there within moments, whatever the program does.
    EXPECT_TRUE(log.appendLine("by itself"));
    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(5));
    while (readFile(file) != "first\r\nother writer\r\nsecond\r\nby itself\r\n" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(readFile(file), "first\r\nother writer\r\nsecond\r\nby itself\r\n");

    ASSERT_EQ(::rename(file.c_str(), joinPath(base, "moved.txt").c_str()), 0);
    EXPECT_TRUE(log.appendLine("after the move"));
    EXPECT_TRUE(log.flush());
    EXPECT_EQ(readFile(file), "after the move\r\n");
    EXPECT_EQ(readFile(joinPath(base, "moved.txt")), "first\r\nother writer\r\nsecond\r\nby itself\r\n");

    ASSERT_EQ(::unlink(file.c_str()), 0);
    EXPECT_TRUE(log.appendLine("after the removal"));
    EXPECT_TRUE(log.flush());
    EXPECT_EQ(readFile(file), "after the removal\r\n");

    ASSERT_TRUE(writeFileAtomic(file, "replaced\r\n"));
    EXPECT_TRUE(log.appendLine("after the replacement"));
    log.close();  // what is left goes with the close
    EXPECT_EQ(readFile(file), "replaced\r\nafter the replacement\r\n");

    // Many lines in a row: all of them, in order, none twice.
    std::string expected = "replaced\r\nafter the replacement\r\n";
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "line " + std::to_string(i);
        EXPECT_TRUE(log.appendLine(line));
        expected += line + "\r\n";
    }
    log.close();
    EXPECT_EQ(readFile(file), expected);

    log.setPath(joinPath(base, "none/x.txt"));
    EXPECT_FALSE(log.appendLine("x"));
}
