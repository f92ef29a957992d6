// The desktop's working copies a killed desktop left: swept at the next
// start from the journal, also in a folder the person chose, and by their
// names where no journal named them; a copy some process still writes stays.
// A journal that cannot be written is an event, told once.

#include "desktop/main/tests/TestApp.h"

#include "platform/FileOps.h"
#include "platform/PathTypes.h"
#include "platform/PartialFiles.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/TestTime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJournal = "VARNOFTR.PARTS";

class WorkingCopyJournal : public DesktopFixture {
protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        clientOnDataFolder("ABC0001");
        fs::create_directories(dir.file("data/FTP"));
        for (const auto& c : varno::fixtures::sentFileNames())
            if (c.name.find('\xD7') != std::string::npos) {
                hebrew = c.name;
                break;
            }
    }
    void TearDown() override {
        desktop.reset();
        platform::usePartialJournal("", {});  // no journal of this test outlives it
        DesktopFixture::TearDown();
    }
    // A partial file as the desktop names them, left in `folder`.
    fs::path leftBehind(const fs::path& folder, const std::string& name, const char* tail) const {
        const fs::path path = folder / ("." + name + ".varno-" + tail);
        std::ofstream(path) << "half a copy";
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        return path;
    }
    int events(const std::string& part) const {
        int n = 0;
        std::istringstream in(read("FTPEVENT.LOG"));
        for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
        return n;
    }
    // The desktop's working copy of a person's file, made the way every road makes it.
    bool workingCopy(const std::string& to, const std::string& bytes) {
        dir.write("src/" + hebrew, bytes);
        std::string error;
        return platform::copyFile(platform::Cp1255Path::fromText(platform::utf8ToCp1255(dir.file("src/" + hebrew).string())),
                                  platform::Cp1255Path::fromText(data() + "FTP/" + platform::utf8ToCp1255(to)), error);
    }
    std::string hebrew = "משכורת.txt";
};

TEST_F(WorkingCopyJournal, AKilledCopyIsSweptInEveryFolderAlsoOneThePersonChose) {
    // The person saved an incoming file into a folder of their own choosing;
    // the desktop was killed with its copy there, and the journal names it.
    const fs::path chosen = dir.file("chosen");
    fs::create_directories(chosen);
    const fs::path inChosen = leftBehind(chosen, hebrew, "Ab12Cd");
    // A journal that could not be written named nothing of this one.
    const fs::path unjournaled = leftBehind(dir.file("data/FTP"), hebrew, "Zz99Yy");
    // Another program of this user still writes this one: it stays.
    const fs::path written = leftBehind(dir.file("data/FTP"), "ABC00001.DAT", "Wr1teR");
    const int writer = ::open(written.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Not ours by name: never touched.
    const fs::path person = chosen / ("." + hebrew + ".keep");
    std::ofstream(person) << "the person's own";
    {
        std::ofstream journal(dir.file("data/VARNOFTR.PARTS"));
        journal << fs::canonical(chosen).string() << "\t" << inChosen.filename().string() << "\n";
    }
    fs::permissions(dir.file("data/VARNOFTR.PARTS"), fs::perms::owner_read | fs::perms::owner_write);

    desktop->startWorkingCopyJournal(kJournal);
    EXPECT_FALSE(fs::exists(inChosen));
    EXPECT_FALSE(fs::exists(unjournaled));
    EXPECT_TRUE(fs::exists(written));
    EXPECT_TRUE(fs::exists(person));
    ::close(writer);

    // The common case still goes: a Hebrew name copied whole, nothing left beside it.
    ASSERT_TRUE(workingCopy(hebrew, "whole"));
    EXPECT_EQ(dir.read("data/FTP/" + hebrew), "whole");
    for (const auto& e : fs::directory_iterator(dir.file("data/FTP")))
        EXPECT_FALSE(platform::isOwnPartialFileName(e.path().filename().string()) && e.path() != written)
            << e.path();
    EXPECT_EQ(events("F013"), 0);
}

TEST_F(WorkingCopyJournal, AJournalThatCannotBeWrittenIsAnEventOnce) {
    desktop->startWorkingCopyJournal(kJournal);
    // The journal's place is taken (a folder where the file should be): no
    // working copy can be named in it any more.
    fs::create_directories(dir.file("data/VARNOFTR.PARTS"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(workingCopy(hebrew, "copy " + std::to_string(i)));
    ASSERT_TRUE(varno::fixtures::waitUntilProcessingEvents([&] { return events("F013") > 0; },
                                                           std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    EXPECT_EQ(events("F013"), 1) << read("FTPEVENT.LOG");
    EXPECT_NE(read("FTPEVENT.LOG").find("VARNOFTR.PARTS"), std::string::npos);
    // The copies themselves are whole all the same.
    EXPECT_EQ(dir.read("data/FTP/" + hebrew), "copy 2");
}

}  // namespace
}  // namespace varno::desktop::testing
