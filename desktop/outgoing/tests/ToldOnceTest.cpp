// The memory of what the automatic road told of a waiting file: each kind
// once a file, over new starts of the program (a new memory object on the
// same file), for every name a folder can hold; a file that changes is
// told again as the new file it is; lines of files gone are dropped; a
// damaged or unwritable memory never stops the telling.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "desktop/outgoing/ToldOnce.h"
#include "platform/TextFile.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/TempDir.h"

namespace varno::desktop {
namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;
using platform::DiskPath;

DiskPath onDisk(const fs::path& path) { return DiskPath(path.string()); }

// Every name of the shared table, and the bytes a line of the memory could
// be broken by, are kept as they are and on one line.
TEST(ToldOnce, EveryNameIsKeptAsItIsOnOneLine) {
    std::vector<std::string> names;
    for (const auto& c : fixtures::fileNameCases()) names.push_back(c.name);
    for (const char* n : {"line\nend.TXT", "cr\rlf.TXT", "tab\t.TXT", "100%.TXT", "%41.TXT", "caf\xe9.TXT", "\x7f"})
        names.push_back(n);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const DiskPath path("/data/\xd7\xa9\xd7\x9b\xd7\xa8/" + name);  // a Hebrew folder
        const std::string text = ToldOnce::pathText(path);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        for (const char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << text;
        EXPECT_EQ(ToldOnce::diskPathOf(text).bytes(), path.bytes()) << text;
    }
    // The code page's own letters stay letters.
    EXPECT_EQ(ToldOnce::pathText(DiskPath("/d/\xd7\xa9.TXT")), "/d/\xf9.TXT");
}

TEST(ToldOnce, EachKindOnceAFileOverNewStarts) {
    TempDir dir("varno-told");
    const std::string memory = dir.file("data/FTPTOLD.DAT").string();
    fs::create_directories(dir.file("data"));
    const DiskPath empty = onDisk(dir.write("to/EMPTY.TXT", ""));
    const DiskPath odd = onDisk(dir.write("to/a\x01" "b.TXT", "x"));
    const DiskPath big = onDisk(dir.write("to/BIG.DAT", "big"));
    {
        ToldOnce told;
        told.open(memory);
        EXPECT_TRUE(told.firstTime("SHORT", empty));
        EXPECT_FALSE(told.firstTime("SHORT", empty));
        EXPECT_TRUE(told.firstTime("WRITTEN", empty));  // another kind is told of its own
        EXPECT_TRUE(told.firstTime("REFUSED", odd));
        EXPECT_TRUE(told.firstTime("ROOM", big, "3"));
    }
    // A new start, and the owner alone may read what is kept.
    struct stat st {};
    ASSERT_EQ(::stat(memory.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string kept = *platform::readFile(memory);
    EXPECT_NE(kept.find("\r\n"), std::string::npos);
    EXPECT_EQ(platform::splitLines(kept).size(), 4u) << kept;
    ToldOnce told;
    told.open(memory);
    EXPECT_FALSE(told.firstTime("SHORT", empty));
    EXPECT_FALSE(told.firstTime("REFUSED", odd));
    EXPECT_FALSE(told.firstTime("ROOM", big, "3"));
    // A changed size is a new version with its own figures.
    EXPECT_TRUE(told.firstTime("ROOM", big, "4"));
    EXPECT_FALSE(told.firstTime("ROOM", big, "4"));

    // Taken: forgotten, so a later wait is told again.
    told.forget(empty);
    EXPECT_TRUE(told.firstTime("SHORT", empty));
    // Another file under the same name (removed and made again) is told again.
    fs::remove(odd.fs());
    dir.write("to/a\x01" "b.TXT", "new");
    EXPECT_TRUE(told.firstTime("REFUSED", odd));
    // A renamed file is told under its new name; the old name's line goes
    // once it is gone, and so does a file removed.
    const DiskPath renamed = onDisk(dir.file("to/a\x01" "c.TXT"));
    fs::rename(odd.fs(), renamed.fs());
    EXPECT_TRUE(told.firstTime("REFUSED", renamed));
    fs::remove(big.fs());
    told.dropGone();
    const auto lines = platform::splitLines(*platform::readFile(memory));
    EXPECT_EQ(lines.size(), 2u) << *platform::readFile(memory);
    for (const std::string& line : lines) EXPECT_EQ(line.find("BIG.DAT"), std::string::npos) << line;
    // Another object on the same file (the send beside the scan) sees what this one wrote.
    ToldOnce other;
    other.open(memory);
    EXPECT_FALSE(other.firstTime("REFUSED", renamed));
    EXPECT_TRUE(other.firstTime("SHORT", big));
    EXPECT_FALSE(told.firstTime("SHORT", big));
}

// A damaged memory gives the lines it still holds whole; one that cannot
// be written at all still keeps what was told for this run.
TEST(ToldOnce, ADamagedOrUnwritableMemoryNeverStopsTheTelling) {
    TempDir dir("varno-told");
    const DiskPath a = onDisk(dir.write("to/A.TXT", ""));
    const DiskPath b = onDisk(dir.write("to/B.TXT", ""));
    const std::string memory = dir.file("FTPTOLD.DAT").string();
    {
        ToldOnce told;
        told.open(memory);
        told.firstTime("SHORT", a);
        told.firstTime("SHORT", b);
    }
    const std::string whole = *platform::readFile(memory);
    const struct {
        const char* name;
        std::string bytes;
        bool aKept;
    } cases[] = {
        {"cut in its last line", whole.substr(0, whole.size() - 6), true},
        {"a NUL byte in a line", std::string(whole).replace(whole.find("B.TXT"), 1, std::string(1, '\0')), true},
        {"no identity", "SHORT x " + std::string(whole.substr(whole.find(' ', 6) + 1)), false},
        {"garbage", std::string("\xff\xfe\0\0 %%% \r\n\r\n  \r\nSHORT\r\n", 25), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("FTPTOLD.DAT", c.bytes);
        ToldOnce told;
        told.open(memory);
        EXPECT_EQ(told.firstTime("SHORT", a), !c.aKept);
        EXPECT_FALSE(told.firstTime("SHORT", a));
        told.firstTime("SHORT", b);  // told again when its line was lost
        EXPECT_FALSE(told.firstTime("SHORT", b));
    }

    // A folder where the memory should be: nothing can be written, the run still tells once.
    fs::remove(memory);
    fs::create_directories(memory);
    ToldOnce told;
    told.open(memory);
    EXPECT_TRUE(told.firstTime("SHORT", a));
    EXPECT_FALSE(told.firstTime("SHORT", a));
    told.dropGone();
    EXPECT_FALSE(told.firstTime("SHORT", a));
}

}  // namespace
}  // namespace varno::desktop
