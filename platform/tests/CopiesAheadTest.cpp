#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/FileOps.h"
#include "platform/TextFile.h"
#include "tests/fixtures/FileNames.h"

using namespace varno::platform;
namespace fs = std::filesystem;

namespace {

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// A file under the file system's own bytes for its name.
bool writeRaw(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

std::string bytesOf(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + (i + seed) % 23);
    return bytes;
}

struct Folders {
    QTemporaryDir dir;
    fs::path from, to;
    Folders() : from(dir.path().toStdString() + "/from"), to(dir.path().toStdString() + "/FTP") {
        fs::create_directories(from);
        fs::create_directories(to);
    }
};

}  // namespace

// Every name of the names table, in the sizes real files have, is copied
// ahead with its bytes, mode and time, and has a name in the folder only
// once the run names it; what does not open at once (a missing file, a
// link not followed), what is no file (a FIFO) and a file too large for the
// window are left to the run, with the source opened for it where it
// opens. Nothing else is ever left in the folder.
TEST(CopiesAhead, EachCopyIsItsSourcesAndHasANameOnlyOnceNamed) {
    Folders f;
    struct Source {
        std::string name;
        std::string bytes;
        enum { Copied, LeftToTheRun, NotOpened } fate;
        bool followLink = false;
    };
    std::vector<Source> sources;
    const std::vector<std::uint64_t>& sizes = varno::fixtures::everydayFileSizes();
    int seed = 0;
    for (const auto& c : varno::fixtures::sentFileNames()) {
        const size_t size = static_cast<size_t>(sizes[sources.size() % sizes.size()]);
        sources.push_back({c.name, bytesOf(size, seed++), Source::Copied});
    }
    ASSERT_TRUE(writeFileAtomic((f.from / "PAY.TXT").string(), "payroll\r\n"));
    fs::create_symlink(f.from / "PAY.TXT", f.from / "LINK.TXT");
    sources.push_back({"LINK.TXT", "", Source::NotOpened});
    sources.push_back({"LINK.TXT", "payroll\r\n", Source::Copied, true});
    sources.push_back({"MISSING.TXT", "", Source::NotOpened});
    ASSERT_EQ(::mkfifo((f.from / "FIFO.TXT").c_str(), 0644), 0);
    sources.push_back({"FIFO.TXT", "", Source::LeftToTheRun});
    sources.push_back({"BIG.TXT", "", Source::LeftToTheRun});
    varno::fixtures::makeSparseFile(f.from / "BIG.TXT", varno::fixtures::kTwoGiBPlusOne);
    sources.push_back({"OWNER.TXT", "owner only\r\n", Source::Copied});

    std::vector<AheadSource> given;
    for (size_t i = 0; i < sources.size(); ++i) {
        Source& s = sources[i];
        const fs::path path = f.from / s.name;
        if (s.fate == Source::Copied && !s.followLink) {
            ASSERT_TRUE(writeRaw(path, s.bytes)) << s.name;
            ASSERT_EQ(::chmod(path.c_str(), s.name == "OWNER.TXT" ? 0600 : 0644), 0);
            const struct timespec times[2] = {{1700000000, 5}, {1600000000 + static_cast<time_t>(i), 123456789}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        given.push_back({DiskPath::fromBytes(path.string()), s.followLink});
    }
    CopiesAhead ahead(DiskPath::fromBytes(f.to.string()), given);
    ASSERT_EQ(ahead.size(), sources.size());

    std::set<std::string> named;
    for (size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        SCOPED_TRACE(s.name + (s.followLink ? " followed" : ""));
        AheadCopy made = ahead.take(i);
        // Until the run names it, the copy has no name there.
        EXPECT_EQ(namesIn(f.to), named);
        const std::string target = "ABC" + std::to_string(10000 + i) + ".PCF";
        const Cp1255Path from = Cp1255Path::fromText((f.from / s.name).string());
        const Cp1255Path to = Cp1255Path::fromText((f.to / target).string());
        std::string error;
        switch (s.fate) {
        case Source::NotOpened:
            EXPECT_FALSE(made.looked);
            EXPECT_EQ(made.source, -1);
            EXPECT_EQ(made.copy, -1);
            continue;
        case Source::LeftToTheRun:
            ASSERT_TRUE(made.looked);
            EXPECT_GE(made.source, 0);
            EXPECT_EQ(made.copy, -1);
            EXPECT_EQ(made.room, 0u);
            if (S_ISREG(made.status.st_mode)) {
                // The run copies it from the source opened for it.
                ASSERT_TRUE(copyOpenFile(made.source, made.status, from, to, error, false)) << error;
                EXPECT_EQ(fs::file_size(f.to / target), varno::fixtures::kTwoGiBPlusOne);
                named.insert(target);
            }
            continue;
        case Source::Copied:
            break;
        }
        ASSERT_TRUE(made.looked);
        ASSERT_GE(made.copy, 0);
        EXPECT_EQ(made.status.st_size, static_cast<off_t>(s.bytes.size()));
        ASSERT_TRUE(nameCopyAhead(made, from, to, error)) << error;
        named.insert(target);
        EXPECT_EQ(readFile((f.to / target).string()).value_or("-"), s.bytes);
        struct stat st {}, source {};
        ASSERT_EQ(::stat((f.to / target).c_str(), &st), 0);
        ASSERT_EQ(::stat((f.from / s.name).c_str(), &source), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, source.st_mtim.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, source.st_mtim.tv_nsec);
        if (s.name == "OWNER.TXT") {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        EXPECT_EQ(st.st_nlink, 1u);
    }
    EXPECT_EQ(ahead.roomAhead(), 0u);
    EXPECT_EQ(namesIn(f.to), named);
}

// Copies the run passes over, takes twice or never takes go with their
// descriptors: the folder keeps only what was named, also after the end.
TEST(CopiesAhead, CopiesPassedOverOrNeverTakenLeaveNothing) {
    Folders f;
    std::vector<AheadSource> given;
    for (int i = 0; i < 40; ++i) {
        const fs::path path = f.from / ("PAY" + std::to_string(100 + i) + ".TXT");
        ASSERT_TRUE(writeFileAtomic(path.string(), bytesOf(100, i)));
        given.push_back({DiskPath::fromBytes(path.string()), false});
    }
    {
        CopiesAhead ahead(DiskPath::fromBytes(f.to.string()), given);
        AheadCopy tenth = ahead.take(10);
        ASSERT_GE(tenth.copy, 0);
        EXPECT_EQ(ahead.take(5).copy, -1);   // passed over
        EXPECT_EQ(ahead.take(10).copy, -1);  // taken already
        EXPECT_EQ(ahead.take(40).copy, -1);  // no such source
        std::string error;
        ASSERT_TRUE(nameCopyAhead(tenth, Cp1255Path::fromText(given[10].from.bytes()),
                                  Cp1255Path::fromText((f.to / "ABC00010.PCF").string()), error))
            << error;
        AheadCopy unnamed = ahead.take(20);
        ASSERT_GE(unnamed.copy, 0);
        EXPECT_GT(unnamed.room, 0u);
    }
    EXPECT_EQ(namesIn(f.to), std::set<std::string>{"ABC00010.PCF"});
    EXPECT_EQ(readFile((f.to / "ABC00010.PCF").string()).value_or("-"), bytesOf(100, 10));
}

// A name that stands in the folder already is replaced whole by the
// source's bytes (as a copy made at that moment would replace it), with no
// partial file left beside it; a source is never named over itself.
TEST(CopiesAhead, ANameThatStandsIsReplacedWholeAndNeverTheSourceItself) {
    Folders f;
    std::vector<AheadSource> given;
    for (int i = 0; i < 3; ++i) {
        const fs::path path = (i == 2 ? f.to : f.from) / ("PAY" + std::to_string(i) + ".TXT");
        ASSERT_TRUE(writeFileAtomic(path.string(), bytesOf(50, i)));
        given.push_back({DiskPath::fromBytes(path.string()), false});
    }
    ASSERT_TRUE(writeFileAtomic((f.to / "ABC00001.PCF").string(), "an older copy"));
    CopiesAhead ahead(DiskPath::fromBytes(f.to.string()), given);
    std::string error;
    AheadCopy first = ahead.take(0);
    ASSERT_TRUE(nameCopyAhead(first, Cp1255Path::fromText(given[0].from.bytes()),
                              Cp1255Path::fromText((f.to / "ABC00001.PCF").string()), error))
        << error;
    EXPECT_EQ(readFile((f.to / "ABC00001.PCF").string()).value_or("-"), bytesOf(50, 0));
    AheadCopy itself = ahead.take(2);
    EXPECT_FALSE(nameCopyAhead(itself, Cp1255Path::fromText(given[2].from.bytes()),
                               Cp1255Path::fromText(given[2].from.bytes()), error));
    EXPECT_EQ(error, "The source and the target are the same file");
    EXPECT_EQ(readFile(given[2].from.bytes()).value_or("-"), bytesOf(50, 2));
    EXPECT_EQ(namesIn(f.to), (std::set<std::string>{"ABC00001.PCF", "PAY2.TXT"}));
}

// A program allowed few descriptors still copies every file ahead, a
// window at a time, and has its own limit back when the run is done.
TEST(CopiesAhead, AProgramAllowedFewDescriptorsCopiesAWindowAtATime) {
    struct rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    struct Restore {
        struct rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{original};
    struct rlimit few = original;
    few.rlim_cur = 300;
    few.rlim_max = 300;  // not to be raised past it either
    Folders f;
    std::vector<AheadSource> given;
    for (int i = 0; i < 700; ++i) {
        const fs::path path = f.from / ("PAY" + std::to_string(1000 + i) + ".TXT");
        ASSERT_TRUE(writeFileAtomic(path.string(), bytesOf(30, i)));
        given.push_back({DiskPath::fromBytes(path.string()), false});
    }
    // Lowered in a child of its own: a hard limit lowered cannot be raised again here.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(10);
        {
            CopiesAhead ahead(DiskPath::fromBytes(f.to.string()), given);
            for (size_t i = 0; i < given.size(); ++i) {
                AheadCopy made = ahead.take(i);
                if (made.copy < 0) ::_exit(11);
                std::string error;
                const std::string to = (f.to / ("ABC" + std::to_string(10000 + i) + ".PCF")).string();
                if (!nameCopyAhead(made, Cp1255Path::fromText(given[i].from.bytes()), Cp1255Path::fromText(to), error))
                    ::_exit(12);
                if (readFile(to).value_or("-") != bytesOf(30, static_cast<int>(i))) ::_exit(13);
            }
        }
        struct rlimit after {};
        ::_exit(::getrlimit(RLIMIT_NOFILE, &after) == 0 && after.rlim_cur == 300 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(namesIn(f.to).size(), given.size());

    // Allowed more than it has, the limit is raised for the window and set back.
    few.rlim_cur = 300;
    few.rlim_max = original.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    {
        CopiesAhead ahead(DiskPath::fromBytes(f.to.string()), given);
        AheadCopy last = ahead.take(given.size() - 1);
        EXPECT_GE(last.copy, 0);
    }
    struct rlimit after {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, 300u);
}
