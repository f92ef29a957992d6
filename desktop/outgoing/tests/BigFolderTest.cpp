// A big watched folder never freezes the desktop: VARNOFTR "NOGUI" with
// automatic sending takes up a folder of thousands of files a slice at a
// time, saving its list once a slice (never once a file), and a stop by the
// system (SIGTERM) in the middle of the round ends it at once, every name
// handed out listed and nothing lost, and its numbers are taken a block at a
// time, never written back at each slice's end. How fast it lists is a figure of
// scripts/bench, not of this test.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <set>

#include "desktop/main/Grid.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "tests/fixtures/DesktopRoad.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

TEST(BigFolder, ARoundOfThousandsOfFilesSavesItsListBySlicesAndStopsAtOnce) {
    fixtures::TempDir data("varno-big-data");
    const std::string dir = data.path().string() + "/";
    constexpr int kFiles = 3000;
    const auto settled = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    fs::create_directories(data.file("TO"));
    for (int i = 0; i < kFiles; ++i) {
        const fs::path f =
            data.write("TO/PAY" + std::to_string(100000 + i) + ".TXT", "payroll " + std::to_string(i));
        fs::last_write_time(f, settled);
    }
    fs::last_write_time(data.write("TO/READY.DAT", "Files are ready for transmission\r\n"), settled);
    data.write("TO/READY.NOW", "Files are ready for transmission now\r\n");
    data.write("BUREAU.INI", "[Bureau]\r\nKey=big-folder-key\r\n");
    fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    data.write("VARNOFTR.INI", "ACTIV=PASSIVE\r\nFROMVRN=" + dir +
                                   "IN/\r\nTDIRUT=30\r\nSHITAS=2\r\nTDIRUTS=60\r\nTOVARNO=" + dir +
                                   "TO/\r\n");

    // Every save of the list is a new FTPOUT.DAT moved into place, every
    // block of numbers a new SIFRURTR.DAT.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, data.path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    int listSaves = 0;
    int numberWrites = 0;
    auto countSaves = [&] {
        alignas(inotify_event) char buffer[65536];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0 && std::string(e->name) == "FTPOUT.DAT") ++listSaves;
                if (e->len > 0 && std::string(e->name) == "SIFRURTR.DAT") ++numberWrites;
                p += sizeof(inotify_event) + e->len;
            }
    };

    QProcess desktop;
    ASSERT_TRUE(
        fixtures::startNoGui(desktop, data,
                   "MIFAL=12345,USER=ABC12345,VARNODIR=" + dir + ",DISTRIB=" + dir +
                       "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,HAFAZA=0,TDIRUT=30,SISMA=415096"));
    // The round is under way once its third block of numbers was taken (a
    // block is taken when the one before is used up).
    ASSERT_TRUE(fixtures::waitUntil(
        [&] {
            countSaves();
            return numberWrites >= 3 || desktop.state() != QProcess::Running;
        },
        std::chrono::seconds(180)))
        << desktop.readAll().toStdString() << fixtures::readOrEmpty(data.file("FTPEVENT.LOG"));
    ASSERT_EQ(desktop.state(), QProcess::Running) << desktop.readAll().toStdString();

    ::kill(static_cast<pid_t>(desktop.processId()), SIGTERM);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(desktop.waitForFinished(varno::fixtures::scaledMs(30000))) << "SIGTERM not honoured in 30 s";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    countSaves();
    ::close(watch);
    RecordProperty("stop_seconds", std::to_string(seconds));

    // What a person finds: the names the round gave are in the list, each
    // once, numbered 1, 2, ... with none left out; no list save per file and
    // no number-file write but a block's; the files and the trigger wait for
    // the next round.
    Grid out;
    ASSERT_EQ(loadGrid(data.file("FTPOUT.DAT").string(), out), ListFileStatus::Loaded);
    const int listed = out.dataRows();
    ASSERT_GT(listed, 0) << fixtures::readOrEmpty(data.file("FTPEVENT.LOG"));
    ASSERT_LT(listed, kFiles) << "the round ended before the stop; the test needs a bigger folder";
    std::set<std::string> names;
    std::set<int> numbers;
    for (int r = 1; r < out.rows(); ++r) {
        const std::string name = out.text(r, OutCol::BureauName);
        names.insert(name);
        ASSERT_EQ(name.size(), 8u) << name;
        ASSERT_EQ(name.substr(0, 3), "ABC") << name;
        numbers.insert(std::stoi(name.substr(3)));
    }
    EXPECT_EQ(static_cast<int>(names.size()), listed);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), listed) << "a name was handed out and not listed";
    // The number file never gives a listed number again.
    const std::string last = fixtures::readOrEmpty(data.file("SIFRURTR.DAT"));
    ASSERT_GE(last.size(), 5u);
    EXPECT_GE(std::stoi(last.substr(0, 5)), listed);
    EXPECT_LT(listSaves, listed / 20 + 10) << listed << " rows listed";
    EXPECT_LE(numberWrites, listed / 200 + 3) << listed << " rows listed";
    EXPECT_TRUE(fs::exists(data.file("TO/READY.DAT")));
    int waiting = 0;
    for (const auto& e : fs::directory_iterator(data.file("TO")))
        waiting += e.path().extension() == ".TXT";
    EXPECT_EQ(waiting, kFiles);
}

} // namespace
} // namespace varno::desktop::testing
