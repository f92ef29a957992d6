// The memory of what the automatic road told of a waiting file: each kind
// once a file, over new starts of the program (a new memory object on the
// same file), for every name a folder can hold; a file that changes is
// told again as the new file it is; lines of files gone are dropped; a
// damaged or unwritable memory never stops the telling.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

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
        told.open(platform::Cp1255Path::fromText(memory));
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
    told.open(platform::Cp1255Path::fromText(memory));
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
    other.open(platform::Cp1255Path::fromText(memory));
    EXPECT_FALSE(other.firstTime("REFUSED", renamed));
    EXPECT_TRUE(other.firstTime("SHORT", big));
    EXPECT_FALSE(told.firstTime("SHORT", big));
}

// A memory that looks at its file once for many questions (a scan's slice)
// still takes what another memory of this program wrote meanwhile, and
// what another program wrote at its next look.
TEST(ToldOnce, AMemoryLookingOnceASliceMissesNoTellingOfThisProgram) {
    TempDir dir("varno-told");
    const platform::Cp1255Path memory = platform::Cp1255Path::fromText(dir.file("FTPTOLD.DAT").string());
    const DiskPath a = onDisk(dir.write("to/A.TXT", "abc"));
    const DiskPath b = onDisk(dir.write("to/B.TXT", "payroll"));
    auto sendTells = [&] {
        ToldOnce send;
        send.open(memory);
        return send.firstTime("ROOM", b, "7");
    };
    ToldOnce scan;
    scan.open(memory);
    scan.look();
    EXPECT_TRUE(scan.firstTime("SHORT", a));
    // The send tells of a file while the scan looks; the scan then takes the
    // file, and a later wait of it is told again.
    EXPECT_TRUE(sendTells());
    scan.forget(b);
    EXPECT_TRUE(sendTells());
    EXPECT_FALSE(sendTells());
    // Another program forgets what was told of A: taken at the next look.
    ASSERT_TRUE(platform::appendLine(memory.text(), "SHORT - - " + ToldOnce::pathText(a)));
    scan.look();
    EXPECT_TRUE(scan.firstTime("SHORT", a));
    EXPECT_FALSE(scan.firstTime("SHORT", a));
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
        told.open(platform::Cp1255Path::fromText(memory));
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
        told.open(platform::Cp1255Path::fromText(memory));
        EXPECT_EQ(told.firstTime("SHORT", a), !c.aKept);
        EXPECT_FALSE(told.firstTime("SHORT", a));
        told.firstTime("SHORT", b);  // told again when its line was lost
        EXPECT_FALSE(told.firstTime("SHORT", b));
    }

    // A folder where the memory should be: set aside, the run still tells once.
    fs::remove(memory);
    fs::create_directories(memory);
    ToldOnce told;
    told.open(platform::Cp1255Path::fromText(memory));
    EXPECT_TRUE(told.firstTime("SHORT", a));
    EXPECT_FALSE(told.firstTime("SHORT", a));
    told.dropGone();
    EXPECT_FALSE(told.firstTime("SHORT", a));
}

// A memory found damaged (garbage written over it, grown huge, a folder in
// its place, a few good lines among garbage) is set aside as
// FTPTOLD.DAT.BAD and said once; what it showed whole stays told, and the
// memory is written anew and works on.
TEST(ToldOnce, ADamagedMemoryIsSetAsideAndToldOnce) {
    TempDir dir("varno-told");
    const DiskPath a = onDisk(dir.write("to/A B (1).TXT", ""));
    const DiskPath b = onDisk(dir.write("to/B.TXT", ""));
    const std::string memory = dir.file("FTPTOLD.DAT").string();
    const std::string bad = memory + ".BAD";
    {
        ToldOnce told;
        told.open(platform::Cp1255Path::fromText(memory));
        told.firstTime("SHORT", a);
    }
    const std::string goodLine = *platform::readFile(memory);
    std::string noise;
    for (int i = 0; i < 2000; ++i) noise += "garbage line " + std::to_string(i) + "\r\n";
    const struct {
        const char* name;
        std::function<void()> write;
        bool aKept;
    } cases[] = {
        {"garbage around a good line", [&] { dir.write("FTPTOLD.DAT", noise + goodLine + noise); }, true},
        {"binary garbage", [&] { dir.write("FTPTOLD.DAT", std::string("\xff\xfe\0\0 %%% \r\n\r\n  \r\nSHORT\r\n", 25)); },
         false},
        {"huge", [&] {
             std::FILE* f = std::fopen(memory.c_str(), "wb");
             ASSERT_NE(f, nullptr);
             std::fputs(goodLine.c_str(), f);
             ASSERT_EQ(::ftruncate(::fileno(f), 200LL << 20), 0);  // sparse: costs no disk
             std::fclose(f);
         }, false},
        {"a folder", [&] { fs::create_directories(memory + "/inside"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(memory);
        fs::remove_all(bad);
        c.write();
        std::vector<std::string> said;
        const auto start = std::chrono::steady_clock::now();
        ToldOnce told;
        told.open(platform::Cp1255Path::fromText(memory), [&said](const std::string& text) { said.push_back(text); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // never read whole
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("FTPTOLD.DAT was damaged ("), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("set aside as FTPTOLD.DAT.BAD"), std::string::npos) << said[0];
        EXPECT_TRUE(fs::exists(bad));
        EXPECT_TRUE(fs::is_regular_file(memory));  // written anew
        EXPECT_EQ(told.firstTime("SHORT", a), !c.aKept);
        EXPECT_TRUE(told.firstTime("SHORT", b));
        // A new start reads the memory written anew: nothing more is said or told again.
        ToldOnce again;
        again.open(platform::Cp1255Path::fromText(memory), [&said](const std::string& text) { said.push_back(text); });
        EXPECT_FALSE(again.firstTime("SHORT", a));
        EXPECT_FALSE(again.firstTime("SHORT", b));
        EXPECT_EQ(said.size(), 1u);
    }
}

// Telling costs a line: the file is added to, not written anew (it stays
// the same file, its bytes before kept as they were), also over a line a
// kill cut short; what was forgotten is forgotten over a new start; many
// tellings that stand over earlier ones keep the file small.
TEST(ToldOnce, ATellingAddsALineAndAForgettingHoldsOverANewStart) {
    TempDir dir("varno-told");
    const std::string memory = dir.file("FTPTOLD.DAT").string();
    std::vector<DiskPath> files;
    for (int i = 0; i < 5; ++i) files.push_back(onDisk(dir.write("to/F" + std::to_string(i) + ".TXT", "")));
    ToldOnce told;
    told.open(platform::Cp1255Path::fromText(memory));
    ASSERT_TRUE(told.firstTime("SHORT", files[0]));
    struct stat first {};
    ASSERT_EQ(::stat(memory.c_str(), &first), 0);
    std::string before = *platform::readFile(memory);
    for (int i = 1; i < 3; ++i) {
        ASSERT_TRUE(told.firstTime("SHORT", files[i]));
        const std::string now = *platform::readFile(memory);
        EXPECT_EQ(now.substr(0, before.size()), before);
        EXPECT_EQ(platform::splitLines(now).size(), static_cast<size_t>(i + 1));
        before = now;
    }
    struct stat later {};
    ASSERT_EQ(::stat(memory.c_str(), &later), 0);
    EXPECT_EQ(later.st_ino, first.st_ino);

    // A kill in the middle of a line: the line is left out, the next starts a line of its own.
    dir.write("FTPTOLD.DAT", before + "SHORT 1:2 - " + files[3].bytes().substr(0, 8));
    {
        ToldOnce again;
        again.open(platform::Cp1255Path::fromText(memory));
        EXPECT_FALSE(again.firstTime("SHORT", files[2]));
        EXPECT_TRUE(again.firstTime("SHORT", files[3]));
        again.forget(files[0]);
        EXPECT_TRUE(again.firstTime("WRITTEN", files[4]));
        again.forget("WRITTEN", files[4]);
    }
    ToldOnce restarted;
    restarted.open(platform::Cp1255Path::fromText(memory));
    EXPECT_TRUE(restarted.firstTime("SHORT", files[0]));   // forgotten
    EXPECT_TRUE(restarted.firstTime("WRITTEN", files[4])); // forgotten
    EXPECT_FALSE(restarted.firstTime("SHORT", files[1]));
    EXPECT_FALSE(restarted.firstTime("SHORT", files[3]));

    // A size told again and again: the file is written anew before it grows long.
    for (int size = 0; size < 1000; ++size) restarted.firstTime("ROOM", files[1], std::to_string(size));
    EXPECT_LT(platform::splitLines(*platform::readFile(memory)).size(), 200u);
    ToldOnce last;
    last.open(platform::Cp1255Path::fromText(memory));
    EXPECT_FALSE(last.firstTime("ROOM", files[1], "999"));
    EXPECT_TRUE(last.firstTime("ROOM", files[1], "998"));
}

// Killed at any moment while it tells: whatever it had told (a telling
// whose call returned) is known after a new start, and the memory reads.
TEST(ToldOnce, NothingToldIsLostToAKill) {
    TempDir dir("varno-told");
    const std::string memory = dir.file("FTPTOLD.DAT").string();
    constexpr int kFiles = 3000;
    std::vector<DiskPath> files;
    for (int i = 0; i < kFiles; ++i) files.push_back(onDisk(dir.write("to/F" + std::to_string(i) + ".TXT", "")));
    for (const int killAfter : {1, 700, 1900}) {
        SCOPED_TRACE(killAfter);
        std::filesystem::remove(memory);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            ToldOnce told;
            told.open(platform::Cp1255Path::fromText(memory));
            for (int i = 0; i < kFiles; ++i) {
                told.firstTime("SHORT", files[i]);
                if (i % 3 == 2) told.forget(files[i - 1]);
                if (::write(pipeFds[1], &i, sizeof i) != sizeof i) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        int done = -1, i = 0;
        while (::read(pipeFds[0], &i, sizeof i) == sizeof i) {
            done = i;
            if (done + 1 >= killAfter) break;
        }
        ::kill(child, SIGKILL);
        while (::read(pipeFds[0], &i, sizeof i) == sizeof i) done = i;
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ToldOnce told;
        told.open(platform::Cp1255Path::fromText(memory));
        for (int f = 0; f <= done; ++f) {
            if (f % 3 == 1 && f == done) continue;  // forgotten or not as the kill fell
            const bool forgotten = f % 3 == 1;
            EXPECT_EQ(told.firstTime("SHORT", files[f]), forgotten) << f;
        }
    }
}

}  // namespace
}  // namespace varno::desktop
