/*
 * Checks path handling both as plain text and against real folders: joining and splitting, folding
 * to an absolute path, the current folder, renaming and removal, lookup without regard to case,
 * drive letters, and the filter for names from outside. Tests that create files take a
 * QTemporaryDir first, so their work goes away with it. The functions under test take names as
 * CP1255 text, while direct system calls need the bytes on disk, so Hebrew names are converted
 * before those calls. The current folder and the environment belong to the whole process, so tests
 * that change them put them back.
 */
#include "platform/Cp1255.h"
#include "platform/CurrentDir.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varno::platform;

namespace {

// Remembers one environment variable and restores it when the test's scope ends, also when a fatal
// assertion returns early. A variable that was not set stays apart from an empty one: old is then
// nullopt and the destructor unsets the name instead of writing "".
struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    explicit EnvGuard(std::string n) : name(std::move(n)) {
        // The text is copied into a string because a later setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* v = std::getenv(name.c_str()))
            old = v;
    }
    ~EnvGuard() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// The bytes are UTF-8, yet callers also use them as CP1255 path text; the two agree as long as the
// temporary folder's own path is ASCII.
std::string tempPath(const QTemporaryDir& dir) { return dir.path().toStdString(); }

} // namespace

// Exactly one separator ends up between the parts: "/d/" and "/x" give "/d/x". A trailing
// backslash counts as a separator too, an empty folder adds nothing before the name, and an empty
// name still leaves "/d/".
TEST(Paths, JoinPath) {
    struct Case {
        const char* folder;
        const char* name;
        const char* expected;
    } cases[] = {
        {"/d", "x.txt", "/d/x.txt"},     {"/d/", "x.txt", "/d/x.txt"},   {"C:\\D\\", "x", "C:\\D\\x"},
        {"", "x.txt", "x.txt"},          {"/", "x", "/x"},               {"/d", "", "/d/"},
        {"/d/", "/x", "/d/x"},           {"/d", "/x", "/d/x"},           {"/d", "sub/x", "/d/sub/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinPath(c.folder, c.name), c.expected) << c.folder << " + " << c.name;
}

// Both kinds of slash split a path, even mixed in one. The extension is looked for in the last
// part only, so the dot in "/d.x/NOEXT" does not count, and "a.b.c" yields ".c". The folder loses
// its trailing separators, "/d//x" giving "/d", except that the root stays "/".
TEST(Paths, TakingApart) {
    struct Case {
        const char* path;
        const char* name;
        const char* dir;
        const char* ext;
    } cases[] = {
        {"/d/VARNOFTP.EXE", "VARNOFTP.EXE", "/d", ".EXE"},
        {"C:\\GUI\\X.DAT", "X.DAT", "C:\\GUI", ".DAT"},
        {"/d/sub\\a.b.c", "a.b.c", "/d/sub", ".c"},
        {"X.DAT", "X.DAT", "", ".DAT"},
        {"/d.x/NOEXT", "NOEXT", "/d.x", ""},
        {"/d/", "", "/d", ""},
        {"/x.txt", "x.txt", "/", ".txt"},
        {"/d//x", "x", "/d", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(extractFileDir(c.path), c.dir) << c.path;
        EXPECT_EQ(extractFileExt(c.path), c.ext) << c.path;
    }
}

// Only the last extension is replaced, so "A.B.C" with an empty one becomes "A.B". A name without
// an extension gets the new one appended, even when a folder above it has a dot.
TEST(Paths, ChangeFileExt) {
    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"/d/VARNOFTP.EXE", ".History.txt", "/d/VARNOFTP.History.txt"},
        {"/d/VARNOFTP", ".History.txt", "/d/VARNOFTP.History.txt"},
        {"/d.x/NOEXT", ".INI", "/d.x/NOEXT.INI"},
        {"A.B.C", "", "A.B"},
        {"C:\\A\\B.TMP", ".DAT", "C:\\A\\B.DAT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(changeFileExt(c.path, c.ext), c.expected) << c.path;
}

// The folding works on the text, so none of these paths has to exist. In "/a/./b/../c" the "." is
// dropped and ".." takes "b" away, leaving "/a/c".
TEST(Paths, AbsolutePathFoldsDots) {
    const std::string cwd = currentDir();
    EXPECT_EQ(absolutePath("/a/./b/../c"), "/a/c");
    // A ".." at the root has nothing left to take away and stays there.
    EXPECT_EQ(absolutePath("/../.."), "/");
    EXPECT_EQ(absolutePath("/a//b/"), "/a/b");
    EXPECT_EQ(absolutePath("/a/b"), "/a/b");
    EXPECT_EQ(absolutePath("/a/b//"), "/a/b");
    EXPECT_EQ(absolutePath("/a/b/."), "/a/b");
    // Only a part that is exactly "." or ".." is folded; dots inside a longer name belong to that
    // name.
    EXPECT_EQ(absolutePath("/a/..b/c.."), "/a/..b/c..");
    EXPECT_EQ(absolutePath("//"), "/");
    EXPECT_EQ(absolutePath("/"), "/");
    // A relative path is put behind the current folder first; ".." then cancels "y".
    EXPECT_EQ(absolutePath("x/y/.."), joinPath(cwd, "x"));
    EXPECT_EQ(absolutePath(""), cwd);
}

// A kept current folder follows every move made through changeCurrentDir,
// into a Hebrew name and back, and the paths made against it follow too.
TEST(Paths, KeptCurrentFolderFollowsMoves) {
    QTemporaryDir dir;
    const std::string base = tempPath(dir);
    const std::string hebrew = joinPath(base, "\xF9\xEC\xE5\xED");
    // mkdir is called directly, so the name must be given in its disk form, or the folder would
    // not be the one changeCurrentDir looks for.
    ASSERT_EQ(::mkdir(diskPath(Cp1255Path::fromText(hebrew)).c_str(), 0755), 0);
    // Later tests share this process's current folder, so the starting point is kept for the way
    // back.
    const std::string before = currentDir();
    {
        const KeptCurrentDir kept;
        ASSERT_TRUE(changeCurrentDir(base));
        EXPECT_EQ(currentDir(), base);
        ASSERT_TRUE(changeCurrentDir(hebrew));
        EXPECT_EQ(currentDir(), hebrew);
        EXPECT_EQ(absolutePath("a.txt"), joinPath(hebrew, "a.txt"));
        // A move that fails must leave the kept folder as it was, or later relative paths would be
        // built on a folder the process never entered.
        EXPECT_FALSE(changeCurrentDir(joinPath(base, "missing")));
        EXPECT_EQ(currentDir(), hebrew);
        ASSERT_TRUE(changeCurrentDir(before));
    }
    // Without one, a move made elsewhere is seen at once.
    ASSERT_EQ(::chdir(diskPath(Cp1255Path::fromText(base)).c_str()), 0);
    // The last folder known inside the block was before, so an answer still kept from there would
    // differ from base.
    EXPECT_EQ(currentDir(), base);
    // Leaving base also matters because the temporary folder is deleted at the end of the test.
    ASSERT_EQ(::chdir(diskPath(Cp1255Path::fromText(before)).c_str()), 0);
}

TEST(Paths, AbsolutePathDoesNotFollowLinks) {
    QTemporaryDir dir;
    const std::string base = tempPath(dir);
    ASSERT_EQ(::mkdir((base + "/real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((base + "/real/inner").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((base + "/real/inner").c_str(), (base + "/link").c_str()), 0);
    // The link leads to real/inner, so following it before ".." would give base/real/x; folding
    // the text gives base/x.
    EXPECT_EQ(absolutePath(base + "/link/../x"), base + "/x");
}

TEST(Paths, ExistenceAndRemove) {
    QTemporaryDir dir;
    const std::string base = tempPath(dir);
    const std::string file = joinPath(base, "\xF9\xEC\xE5\xED.txt"); // Hebrew name, stored as UTF-8 on disk
    ASSERT_TRUE(writeFileAtomic(file, "x"));
    EXPECT_TRUE(fileExists(file));
    EXPECT_TRUE(pathExists(file));
    EXPECT_FALSE(dirExists(file));
    // Looks the file up under a name converted here, so that a wrong conversion shared by writing
    // and lookup could not go unnoticed.
    EXPECT_TRUE(::access((base + "/" + cp1255ToUtf8("\xF9\xEC\xE5\xED.txt")).c_str(), F_OK) == 0);
    EXPECT_TRUE(dirExists(base));
    EXPECT_FALSE(fileExists(base));

    // The result says whether no file is left under the name, not whether this call deleted one;
    // hence the second removal succeeds too.
    EXPECT_TRUE(removeFile(file));
    EXPECT_FALSE(pathExists(file));
    EXPECT_TRUE(removeFile(file)); // already gone
    EXPECT_FALSE(removeFile(base)); // a folder is not a file
}

TEST(Paths, RenameReplacesTarget) {
    QTemporaryDir dir;
    const std::string a = joinPath(tempPath(dir), "a"), b = joinPath(tempPath(dir), "b");
    ASSERT_TRUE(writeFileAtomic(a, "new"));
    ASSERT_TRUE(writeFileAtomic(b, "old"));
    EXPECT_TRUE(renameFile(a, b));
    EXPECT_FALSE(pathExists(a));
    EXPECT_EQ(readFile(b).value_or(""), "new");
    // A rename that fails for want of a source must not cost the target its content.
    EXPECT_FALSE(renameFile(a, b)); // source gone
    EXPECT_EQ(readFile(b).value_or(""), "new");
}

TEST(Paths, RenameAcrossFileSystems) {
    // /dev/shm is a tmpfs on Linux; the temporary folder usually is not.
    if (!dirExists("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    QTemporaryDir here;
    const std::string from = joinPath(tempPath(here), "moved.dat");
    // The process id keeps test runs going on at the same time from using one another's target.
    const std::string to = "/dev/shm/varno-platform-test-" + std::to_string(::getpid());
    struct stat a, b;
    ASSERT_TRUE(writeFileAtomic(from, "payload"));
    ASSERT_EQ(::stat(tempPath(here).c_str(), &a), 0);
    ASSERT_EQ(::stat("/dev/shm", &b), 0);
    // Equal device numbers mean a plain rename would do, and the test would prove nothing. The
    // system's rename fails between two file systems, so success below needs another way of moving
    // the content.
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "temporary folder and /dev/shm share a file system";
    EXPECT_TRUE(renameFile(from, to));
    EXPECT_FALSE(pathExists(from));
    EXPECT_EQ(readFile(to).value_or(""), "payload");
    // The target lies outside the temporary folder, so nothing else here removes it.
    removeFile(to);
}

TEST(Paths, FindNoCase) {
    QTemporaryDir dir;
    const std::string base = tempPath(dir);
    ASSERT_TRUE(writeFileAtomic(joinPath(base, "Ready.Dat"), "1"));
    ASSERT_TRUE(writeFileAtomic(joinPath(base, "EXACT.txt"), "1"));
    ASSERT_TRUE(writeFileAtomic(joinPath(base, "exact.txt"), "2"));
    ASSERT_TRUE(writeFileAtomic(joinPath(base, "\xF9\xEC\xE5\xED.DAT"), "3"));

    // The answer carries the spelling found on disk, not the one asked for, so that it can be
    // opened on a file system that tells case apart.
    EXPECT_EQ(findNoCase(base, "READY.DAT"), joinPath(base, "Ready.Dat"));
    EXPECT_EQ(findNoCase(base, "ready.dat"), joinPath(base, "Ready.Dat"));
    // With two names differing only in case, an exact match comes before any other.
    EXPECT_EQ(findNoCase(base, "exact.txt"), joinPath(base, "exact.txt"));
    EXPECT_EQ(findNoCase(base, "EXACT.txt"), joinPath(base, "EXACT.txt"));
    // Neither spelling matches exactly, so the order decides: "E" is 0x45 and "e" is 0x65.
    EXPECT_EQ(findNoCase(base, "Exact.TXT"), joinPath(base, "EXACT.txt")); // lowest in byte order
    EXPECT_EQ(findNoCase(base, "\xF9\xEC\xE5\xED.dat"), joinPath(base, "\xF9\xEC\xE5\xED.DAT"));
    EXPECT_EQ(findNoCase(base, "missing.dat"), std::nullopt);
    // An empty name finds nothing, rather than the folder itself, and a missing folder is an
    // ordinary miss.
    EXPECT_EQ(findNoCase(base, ""), std::nullopt);
    EXPECT_EQ(findNoCase(joinPath(base, "nofolder"), "x"), std::nullopt);
}

TEST(Paths, ResolveNoCase) {
    QTemporaryDir dir;
    const std::string base = tempPath(dir);
    ASSERT_EQ(::mkdir((base + "/Data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((base + "/Data/FTP").c_str(), 0755), 0);
    ASSERT_TRUE(writeFileAtomic(base + "/Data/FTP/AnswerO.dat", "x"));

    // Folders on the way are matched without regard to case too, not only the last part.
    EXPECT_EQ(resolveNoCase(base + "/DATA/ftp/ANSWERO.DAT"), base + "/Data/FTP/AnswerO.dat");
    EXPECT_EQ(resolveNoCase(base + "/Data/FTP/AnswerO.dat"), base + "/Data/FTP/AnswerO.dat");
    // "data" is found but "nothing" is not, so the whole path has no answer, not a partly resolved
    // one.
    EXPECT_EQ(resolveNoCase(base + "/data/nothing/ANSWERO.DAT"), std::nullopt);
    EXPECT_EQ(findNoCase(base, "data/ftp/answero.dat"), base + "/Data/FTP/AnswerO.dat");
}

TEST(Paths, MapWindowsPath) {
    // The guards come before the first change, so that they hold the values from outside the test.
    EnvGuard c("VARNO_DRIVE_C"), d("VARNO_DRIVE_D"), root("VARNO_DRIVE_ROOT"), home("HOME");
    setenv("HOME", "/home/u", 1);
    unsetenv("VARNO_DRIVE_C");
    unsetenv("VARNO_DRIVE_D");
    unsetenv("VARNO_DRIVE_ROOT");
    // With neither a drive variable nor a root set, the drive letter is dropped and the rest goes
    // under HOME.
    EXPECT_EQ(mapWindowsPath("C:\\GUI\\X.DAT"), "/home/u/GUI/X.DAT");
    EXPECT_EQ(mapWindowsPath("relative\\a\\b"), "relative/a/b");
    EXPECT_EQ(mapWindowsPath("/already/linux"), "/already/linux");

    setenv("VARNO_DRIVE_ROOT", "/srv/win", 1);
    // The root comes before HOME, and a small drive letter counts like a capital one.
    EXPECT_EQ(mapWindowsPath("c:\\GUI\\X.DAT"), "/srv/win/GUI/X.DAT");

    // The slash at the end is deliberate: the mapped path must not get a second one. With both
    // drives set, "E:" below still falls back to the root.
    setenv("VARNO_DRIVE_C", "/mnt/c/", 1);
    setenv("VARNO_DRIVE_D", "/mnt/d", 1);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\GUI\\X.DAT", "/mnt/c/GUI/X.DAT"},
        {"c:\\GUI\\", "/mnt/c/GUI/"},
        {"D:\\Data", "/mnt/d/Data"},
        {"D:", "/mnt/d"},
        {"D:\\", "/mnt/d"},
        {"D:Data\\x", "/mnt/d/Data/x"},
        {"E:\\x", "/srv/win/x"},
        {"C:\\\xF9\xEC\xE5\xED\\A.DAT", "/mnt/c/\xF9\xEC\xE5\xED/A.DAT"},
        {"", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(mapWindowsPath(k.in), k.out) << k.in;
}

TEST(Paths, IsSafeOutsideName) {
    struct Case {
        // A std::string and not a const char*, because one case holds a zero byte in the middle
        // and would otherwise be cut to "a".
        std::string name;
        bool safe;
    } cases[] = {
        {"FILE.DAT", true},
        {"a b.txt", true},
        {"\xF9\xEC\xE5\xED.DAT", true},
        {".hidden", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a..b", false},
        {"../etc", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:x", false},
        {std::string("a\0b", 3), false},
        {"a\tb", false},
        {"a\rb", false},
        {"a\x7F", false},
        {"\x1F", false},
        // the engine's stand-ins for "%", "(", ")", "[", ",", "/" and the double quote
        {"a\xD9x", false},
        {"a\xDAx", false},
        {"a\xDBx", false},
        {"a\xDCx", false},
        {"a\xDDx", false},
        {"IN\xDEVICTIM.LOG", false},
        {"a\xDFx", false},
        // and for the blank, "=", "<" and ">"
        {"a\xFBx", false},
        {"a\xFCx", false},
        {"a\x7Fx", false},
        {"a\xCAx", false},
        // the Hebrew letters and points round them stay
        {"\xD8\xE0\xFA.LOG", true},
    };
    // The brackets make an empty name or blanks at the ends visible in a failure message.
    for (const auto& c : cases)
        EXPECT_EQ(isSafeOutsideName(c.name), c.safe) << "[" << c.name << "]";
}
