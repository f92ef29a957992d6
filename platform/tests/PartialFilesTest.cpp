#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/PartialFiles.h"
#include "platform/TextFile.h"

using namespace varno::platform;
namespace fs = std::filesystem;

namespace {

std::string realFolder(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    std::string text = real ? real : "";
    std::free(real);
    return text;
}

std::set<std::string> journalLines(const std::string& journal) {
    std::set<std::string> lines;
    std::istringstream in(readFile(journal).value_or(""));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

std::string lineOf(const std::string& partial) {
    const fs::path p(partial);
    return realFolder(p.parent_path().string()) + "\t" + p.filename().string();
}

class PartialJournalLines : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        base = dir.path().toStdString();
        journal = base + "/TEST.PARTS";
        fs::create_directories(base + "/a");
        fs::create_directories(base + "/b");
        ASSERT_TRUE(usePartialJournal(journal, {base}).empty());
    }
    void TearDown() override {
        removePartialFiles();
        usePartialJournal("", {});
    }

    QTemporaryDir dir;
    std::string base;
    std::string journal;
};

// However partial files come and go, in the order they came or another,
// the journal names just those that are partial at that moment.
TEST_F(PartialJournalLines, TheJournalNamesThePartialFilesOfEachMoment) {
    struct Step {
        bool create;  // else forget
        const char* name;
    };
    const Step steps[] = {
        {true, "a/one"},  {false, "a/one"},  // the common road: one at a time
        {true, "a/two"},  {true, "b/three"}, {true, "a/four"},
        {false, "b/three"},                  // not the last named
        {true, "b/five"}, {false, "b/five"}, {false, "a/two"},
        {true, "a/six"},  {false, "a/four"}, {false, "a/six"},
    };
    std::map<std::string, std::string> partials;  // name: its partial file
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.create ? "create " : "forget ") + step.name);
        if (step.create) {
            std::string partial;
            const int fd = createPartialFile(base + "/" + step.name, partial);
            ASSERT_GE(fd, 0);
            ::close(fd);
            partials[step.name] = partial;
        } else {
            ::unlink(partials[step.name].c_str());
            forgetPartialFile(partials[step.name]);
            partials.erase(step.name);
        }
        std::set<std::string> expected;
        for (const auto& [name, partial] : partials) expected.insert(lineOf(partial));
        EXPECT_EQ(journalLines(journal), expected);
    }
    removePartialFiles();
    EXPECT_FALSE(fs::exists(journal));
}

// A line names the folder a file is written in, without links: when a link
// on the way is pointed elsewhere, the next line names the new folder.
TEST_F(PartialJournalLines, ALineNamesTheFolderALinkLeadsToNow) {
    fs::create_directory_symlink(base + "/a", base + "/via");
    std::string first, second;
    const int fd1 = createPartialFile(base + "/via/x", first);
    ASSERT_GE(fd1, 0);
    ::close(fd1);
    fs::remove(base + "/via");
    fs::create_directory_symlink(base + "/b", base + "/via");
    const int fd2 = createPartialFile(base + "/via/y", second);
    ASSERT_GE(fd2, 0);
    ::close(fd2);
    const std::set<std::string> lines = journalLines(journal);
    EXPECT_EQ(lines.count(realFolder(base + "/a") + "\t" + fs::path(first).filename().string()), 1u);
    EXPECT_EQ(lines.count(realFolder(base + "/b") + "\t" + fs::path(second).filename().string()), 1u);
    EXPECT_EQ(lines.size(), 2u);
}

// A program killed mid-way: the next start removes the files still partial
// and nothing whose line was taken back (a name a file of someone else
// already had, a file that became whole).
TEST_F(PartialJournalLines, AfterAKillTheNextStartRemovesJustThePartialFiles) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string kept = base + "/a/.kept.varno-Abc123";  // not ours after all
    { std::ofstream(kept) << "someone else's"; }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        std::string one, two, three;
        bool sound = createPartialFile(base + "/a/one", one) >= 0 && createPartialFile(base + "/b/two", two) >= 0 &&
                     createPartialFile(base + "/a/three", three) >= 0;
        // "two" came whole (not the last line).
        sound = sound && ::rename(two.c_str(), (base + "/b/two").c_str()) == 0;
        forgetPartialFile(two);
        // A name taken already, as a creation finds it (the last line).
        registerPartialFile(kept);
        forgetPartialFile(kept);
        const char word = sound ? 'y' : 'n';
        (void)!::write(ready[1], &word, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char word = 0;
    ASSERT_EQ(::read(ready[0], &word, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(word, 'y');

    auto partialsIn = [&](const std::string& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(base + "/" + folder))
            if (isOwnPartialFileName(e.path().filename().string())) names.insert(e.path().filename().string());
        return names;
    };
    ASSERT_EQ(partialsIn("a").size(), 3u);  // one, three and the one kept
    EXPECT_TRUE(usePartialJournal(journal, {base}).empty());
    EXPECT_EQ(partialsIn("a"), std::set<std::string>{fs::path(kept).filename().string()});
    EXPECT_EQ(partialsIn("b"), std::set<std::string>{});
    EXPECT_TRUE(fs::exists(base + "/b/two"));
}

}  // namespace
