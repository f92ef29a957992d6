#include "platform/Cp1255.h"
#include "platform/FolderNames.h"
#include "platform/Paths.h"

#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace varno::platform;
using varno::fixtures::TempDir;

namespace {

std::string swapCase(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

std::string upper(std::string name) {
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

void touch(const std::string& diskName) {
    const int fd = ::open(diskName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << diskName;
    ::close(fd);
}

}  // namespace

// Every name of the clerks' table, in its own spelling and in other cases,
// gets the answer a reading of the folder gives, and the folder is read once.
TEST(FolderNames, AnswersAsAReadingOfTheFolderDoes) {
    TempDir dir;
    const std::string folder = utf8ToCp1255(dir.path().string());
    std::vector<std::string> asked;
    for (const auto& row : varno::fixtures::fileNameCases()) {
        if (row.name.find('/') != std::string::npos || row.name == "." || row.name == "..")
            continue;
        touch(dir.path().string() + "/" + row.name);
        const std::string name = utf8ToCp1255(row.name);
        asked.insert(asked.end(), {name, swapCase(name), upper(name), name + ".none"});
    }
    // Several spellings of one name: the lowest in byte order answers.
    touch(dir.path().string() + "/Pay.DAT");
    touch(dir.path().string() + "/pAY.dat");
    asked.insert(asked.end(), {"PAY.DAT", "pay.dat", "Pay.DAT", "pAY.dat", "", ".", ".."});

    FolderNames names;
    for (const std::string& name : asked)
        EXPECT_EQ(names.find(folder, name), findNoCase(folder, name)) << name;
    EXPECT_EQ(names.readings(), 1);
    EXPECT_EQ(names.resolve(folder + "/pay.dat"), resolveNoCase(folder + "/pay.dat"));
    EXPECT_EQ(names.resolve(folder + "/none/pay.dat"), std::nullopt);
    EXPECT_EQ(names.readings(), 1);
}

// Names made, renamed and removed after the reading, by this program or
// any other, are answered as the folder now holds them without reading it
// again; a folder put in the place of the one read is read anew.
TEST(FolderNames, FollowsTheFolderAsItChanges) {
    TempDir dir;
    const std::string base = dir.path().string();
    ASSERT_EQ(::mkdir((base + "/TO").c_str(), 0755), 0);
    const std::string folder = base + "/TO";
    touch(folder + "/FIRST.DAT");

    FolderNames names;
    EXPECT_EQ(names.find(folder, "first.dat"), folder + "/FIRST.DAT");
    EXPECT_EQ(names.find(folder, "later.dat"), std::nullopt);
    EXPECT_EQ(names.readings(), 1);

    // Another program writes into the folder.
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open((folder + "/LATER.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
        ::_exit(fd >= 0 && ::close(fd) == 0 && ::rename((folder + "/FIRST.DAT").c_str(), (folder + "/Moved.dat").c_str()) == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(names.find(folder, "later.dat"), folder + "/LATER.DAT");
    EXPECT_EQ(names.find(folder, "first.dat"), std::nullopt);
    EXPECT_EQ(names.find(folder, "MOVED.DAT"), folder + "/Moved.dat");

    ASSERT_EQ(::unlink((folder + "/LATER.DAT").c_str()), 0);
    EXPECT_EQ(names.find(folder, "later.dat"), std::nullopt);
    // A second spelling that sorts lower takes over the answer.
    touch(folder + "/MOVED.dat");
    EXPECT_EQ(names.find(folder, "moved.dat"), folder + "/MOVED.dat");
    EXPECT_EQ(names.readings(), 1);

    // The folder goes away and another takes its name.
    ASSERT_EQ(::rename(folder.c_str(), (base + "/OLD").c_str()), 0);
    EXPECT_EQ(names.find(folder, "moved.dat"), std::nullopt);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    touch(folder + "/NEW.DAT");
    EXPECT_EQ(names.find(folder, "new.dat"), folder + "/NEW.DAT");
    EXPECT_EQ(names.find(folder, "moved.dat"), std::nullopt);
}

// On a FUSE mount the kernel is not told of every change (the files below
// it may be written directly): the folder is read at every look, and a file
// written below the mount is found at once.
TEST(FolderNames, ReadsAtEveryLookWhereChangesAreNotTold) {
    TempDir dir;
    const std::string below = dir.path().string() + "/below";
    const std::string mounted = dir.path().string() + "/mounted";
    ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
    if (std::system(("bindfs '" + below + "' '" + mounted + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no FUSE mount can be made here";
    struct Unmount {
        std::string at;
        ~Unmount() { std::system(("fusermount -u '" + at + "' 2>/dev/null").c_str()); }
    } unmount{mounted};

    FolderNames names;
    EXPECT_EQ(names.find(mounted, "pay.dat"), std::nullopt);
    touch(below + "/PAY.DAT");
    EXPECT_EQ(names.find(mounted, "pay.dat"), mounted + "/PAY.DAT");
    EXPECT_EQ(names.readings(), 2);
}

// One look answers whether a name is there, what it is and how big, a link
// followed as stat follows it; names in a folder that stands as written are
// answered from its copy, and a folder above that is moved away, with
// another made in its place, is read anew.
TEST(FolderNames, OneLookTellsWhatThePathNames) {
    TempDir dir;
    const std::string base = dir.path().string();
    const std::string folder = base + "/TOP/IN";
    dir.write("TOP/IN/PAY.DAT", "12345");
    ASSERT_EQ(::mkdir((folder + "/SUB").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("PAY.DAT", (folder + "/LINK").c_str()), 0);
    ASSERT_EQ(::symlink("NOWHERE", (folder + "/DANGLING").c_str()), 0);

    FolderNames names;
    struct Case {
        std::string asked;
        std::optional<std::string> found;
        mode_t type;  // 0: nothing the link leads to
        off_t size;
    };
    const Case cases[] = {
        {folder + "/PAY.DAT", folder + "/PAY.DAT", S_IFREG, 5},
        {folder + "/pay.dat", folder + "/PAY.DAT", S_IFREG, 5},
        {base + "/top/in/Pay.Dat", folder + "/PAY.DAT", S_IFREG, 5},
        {folder + "/link", folder + "/LINK", S_IFREG, 5},
        {folder + "/dangling", folder + "/DANGLING", 0, 0},
        {folder + "/sub", folder + "/SUB", S_IFDIR, -1},
        {folder + "/none.dat", std::nullopt, 0, 0},
        {folder + "/SUB/../pay.dat", resolveNoCase(folder + "/SUB/../pay.dat"), S_IFREG, 5},
        {folder + "//pay.dat", resolveNoCase(folder + "//pay.dat"), S_IFREG, 5},
    };
    for (const Case& c : cases) {
        struct stat st {};
        st.st_mode = 0777;
        EXPECT_EQ(names.resolve(c.asked, &st), c.found) << c.asked;
        EXPECT_EQ(names.resolve(c.asked), resolveNoCase(c.asked)) << c.asked;
        if (!c.found)
            continue;
        EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.asked;
        if (c.size >= 0) {
            EXPECT_EQ(st.st_size, c.size) << c.asked;
        }
    }
    const int readings = names.readings();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(names.resolve(folder + "/PAY.dat"), folder + "/PAY.DAT");
    EXPECT_EQ(names.readings(), readings);

    // The folder above is moved away and another made in its place.
    ASSERT_EQ(::rename((base + "/TOP").c_str(), (base + "/OLDTOP").c_str()), 0);
    EXPECT_EQ(names.resolve(folder + "/pay.dat"), std::nullopt);
    dir.write("TOP/IN/OTHER.DAT", "1");
    EXPECT_EQ(names.resolve(folder + "/pay.dat"), std::nullopt);
    struct stat st {};
    EXPECT_EQ(names.resolve(folder + "/other.dat", &st), folder + "/OTHER.DAT");
    EXPECT_EQ(st.st_size, 1);
    EXPECT_EQ(names.resolve(base + "/OLDTOP/IN/pay.dat"), base + "/OLDTOP/IN/PAY.DAT");
}
