// Every name of the table of file names (tests/data/file-names.tsv) and
// the sizes a clerk's files have, through the automatic road as the
// employer runs it: VARNOFTR "NOGUI" with SHITAS=2 watching its sending
// folder, the real VARNOFTP and vsftpd on port 21 laid out as the bureau's
// (inside a private network namespace). What the clerk and the bureau find
// afterwards is checked: each "sent" name is at the server once,
// whole, answered "!DONE", renamed .OLD and not sent again at the next round;
// each "refused" name is told once with its reason and left in its folder,
// the trigger kept; files of 0 and 3 bytes are left and told once, and
// stay told once when the desktop is killed (SIGKILL) and started again,
// finds its list damaged, has its wall clock set back an hour and is
// stopped and started again.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "common/BureauFile.h"
#include "desktop/outgoing/tests/netns/BureauPackages.h"
#include "tests/fixtures/DesktopRoad.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"
#include "tests/fixtures/VsftpdServer.h"

using namespace varno::fixtures;
using varno::desktop::testing::namesEnding;
using varno::desktop::testing::packageEntries;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "file-names-key";
constexpr const char* kUser = "ABC12345";
constexpr const char* kPlant = "12345";

// The lines of the event log with the code.
std::vector<std::string> eventLines(const std::string& events, const std::string& code) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < events.size()) {
        size_t end = events.find('\n', start);
        if (end == std::string::npos) end = events.size();
        const std::string line = events.substr(start, end - start);
        if (line.find(" " + code + " ") != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A file's bytes: its own mark, so that each is found once at the server.
std::string contentOf(size_t index, std::uint64_t size) {
    std::string bytes = "file " + std::to_string(index) + " of the table of names\r\n";
    while (bytes.size() < size) bytes += static_cast<char>('a' + (bytes.size() * 7 + index) % 26);
    return bytes;
}

}  // namespace

TEST(FileNamesRoad, EveryNameAndSizeOnTheAutomaticRoadThroughTheRealEngine) {
    if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    TempDir data("varno-names-data"), homes("varno-names-bureau");
    const fs::path home = homes.file(kUser);
    for (const char* f : {"From12345", "Log12345", "To12345", "ToVarnoLog"}) fs::create_directories(home / f);
    homes.write(std::string(kUser) + "/VarnoProg/VERSIONS.LOG", "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n");
    std::string why;
    if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;
    VsftpdServer server;
    server.options().port = 21;
    server.addUser(kUser, varno::common::deriveClientPassword(kKey, kUser), home);
    server.start();

    const std::string dir = data.path().string() + "/";
    data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
    fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    data.write("VARNOFTR.INI", "ACTIV=PASSIVE\r\nFROMVRN=" + dir + "IN/\r\nTDIRUT=30\r\nSHITAS=2\r\nTDIRUTS=1\r\nTOVARNO=" +
                                   dir + "TO/\r\n");
    fs::create_symlink(varno::fixtures::kEngineProgram, data.file("VARNOFTP.EXE"));

    // The table's names, a usual file and the two short sizes, settled.
    const auto aMinuteAgo = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    auto put = [&](const std::string& fileName, const std::string& bytes) {
        fs::last_write_time(data.write("TO/" + fileName, bytes), aMinuteAgo);
    };
    std::map<std::string, std::string> sent;  // name on disk -> bytes
    std::vector<varno::fixtures::FileNameCase> refused;
    size_t index = 0;
    for (const auto& c : fileNameCases()) {
        const std::string bytes = contentOf(++index, 200);
        put(c.name, bytes);
        if (c.sent) sent[c.name] = bytes;
        else refused.push_back(c);
    }
    sent["USUAL.TXT"] = contentOf(++index, 256 * 1024);
    put("USUAL.TXT", sent["USUAL.TXT"]);
    put("EMPTY.TXT", "");
    put("SHORT.TXT", "abc");
    put("READY.DAT", "Files are ready for transmission\r\n");

    // The wall clock of the desktop and its engines: set back later on.
    const std::string clockShift = data.write("clock-shift", "0\n").string();
    QProcess desktop;
    auto start = [&] {
        return startNoGui(desktop, data,
                          std::string("MIFAL=") + kPlant + ",USER=" + kUser + ",VARNODIR=" + dir + ",DISTRIB=" + dir +
                              "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,HAFAZA=0,TDIRUT=30,SISMA=415096",
                          {{"VARNO_CLOCK_START", "2026-12-14T10:00:00"}, {"VARNO_CLOCK_SHIFT_FILE", clockShift}});
    };
    ASSERT_TRUE(start());
    auto allGone = [&] {
        for (const auto& [n, bytes] : sent)
            if (fs::exists(data.file("TO/" + n))) return false;
        return true;
    };
    const bool first = waitWhileRunning(desktop, [&] { return allGone() && namesEnding(home / "From12345", ".PCK").size() >= sent.size(); }, 300);
    EXPECT_TRUE(first) << readOrEmpty(data.file("FTPEVENT.LOG")) << readOrEmpty(data.file("VARNOFTP.History.txt"));

    // The next round finds nothing new to send.
    auto oneMoreRound = [&] {
        const int roundsBefore = countOf(readOrEmpty(data.file("FTPEVENT.LOG")), " I300 ");
        data.write("TO/READY.NOW", "Files are ready for transmission now\r\n");
        ASSERT_TRUE(waitWhileRunning(desktop, [&] { return !fs::exists(data.file("TO/READY.NOW")); }, 120));
        ASSERT_TRUE(waitWhileRunning(
            desktop, [&] { return countOf(readOrEmpty(data.file("FTPEVENT.LOG")), " I300 ") > roundsBefore; }, 180));
        // Let a send of that round (there must be none) end before the server is read.
        waitWhileRunning(desktop, [&] { return engineFlagClear(data.path()); }, 60);
    };
    oneMoreRound();

    // Killed, its list damaged (a NUL byte in a row), its clock set back an
    // hour, started again; then stopped as usual and started again: the
    // waiting files are not told again.
    desktop.kill();
    desktop.waitForFinished(scaledMs(20000));
    std::string list = readOrEmpty(data.file("FTPOUT.DAT"));
    ASSERT_GT(list.size(), 40u);
    list[list.size() / 2] = '\0';
    data.write("FTPOUT.DAT", list);
    data.write("clock-shift", "-3600\n");
    ASSERT_TRUE(start());
    oneMoreRound();
    desktop.terminate();
    ASSERT_TRUE(desktop.waitForFinished(scaledMs(20000)));
    ASSERT_TRUE(start());
    oneMoreRound();
    desktop.terminate();
    desktop.waitForFinished(scaledMs(20000));
    const std::string events = readOrEmpty(data.file("FTPEVENT.LOG"));

    // At the bureau: every sent name's bytes once, whole.
    const auto packages = namesEnding(home / "From12345", ".PCK");
    EXPECT_EQ(packages.size(), sent.size());
    std::string entries;
    for (const auto& p : packages) entries += packageEntries(home / "From12345" / p, kKey, kPlant, data.file("check.zip"));
    for (const auto& [n, bytes] : sent) {
        SCOPED_TRACE(n);
        EXPECT_EQ(countOf(entries, "=" + bytes + "\n"), 1);
        // Answered "!DONE" once, and renamed .OLD where the clerk keeps it.
        bool old = false;
        for (const auto& e : fs::directory_iterator(data.file("TO"))) {
            const std::string f = e.path().filename().string();
            old = old || (f.rfind(n + ".", 0) == 0 && f.size() > 4 && f.compare(f.size() - 4, 4, ".OLD") == 0);
        }
        EXPECT_TRUE(old);
        EXPECT_FALSE(fs::exists(data.file("TO/" + n)));
    }
    EXPECT_EQ(eventLines(events, "S030").size(), sent.size()) << events;
    EXPECT_EQ(eventLines(events, "S020").size(), 0u) << events;

    // The clerk's: each refused name told once with its reason, left, the trigger kept.
    EXPECT_EQ(eventLines(events, "I298").size(), refused.size()) << events;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(fs::exists(data.file("TO/" + c.name)));
    }
    for (const auto& line : eventLines(events, "I298")) EXPECT_NE(line.find("File name refused"), std::string::npos) << line;
    EXPECT_EQ(countOf(events, " S110 "), 0) << events;
    EXPECT_TRUE(fs::exists(data.file("TO/READY.DAT")));
    // The short files: left as they were, told once each.
    EXPECT_TRUE(fs::exists(data.file("TO/EMPTY.TXT")));
    EXPECT_EQ(readOrEmpty(data.file("TO/EMPTY.TXT")), "");
    EXPECT_EQ(readOrEmpty(data.file("TO/SHORT.TXT")), "abc");
    EXPECT_EQ(countOf(events, "is shorter than 4 bytes"), 2) << events;
    EXPECT_EQ(countOf(events, "deleted - shorter"), 0) << events;
}
