// A big watched folder never freezes the desktop: VARNOFTR "NOGUI" with
// automatic sending takes up a folder of thousands of files a slice at a
// time, saving its list once a slice (never once a file), and a stop by the
// system (SIGTERM) in the middle of the round ends it at once, every name
// handed out listed and nothing lost. How fast it lists is a figure of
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
#include <thread>

#include "desktop/incoming/tests/netns/NoGuiDesktop.h"
#include "desktop/main/Grid.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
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

    // Every save of the list is a new FTPOUT.DAT moved into place.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, data.path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    int listSaves = 0;
    auto countSaves = [&] {
        alignas(inotify_event) char buffer[65536];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0 && std::string(e->name) == "FTPOUT.DAT")
                    ++listSaves;
                p += sizeof(inotify_event) + e->len;
            }
    };

    QProcess desktop;
    ASSERT_TRUE(
        startNoGui(desktop, data,
                   "MIFAL=12345,USER=ABC12345,VARNODIR=" + dir + ",DISTRIB=" + dir +
                       "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,HAFAZA=0,TDIRUT=30,SISMA=415096"));
    // The round is under way once names are being handed out.
    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(180));
    auto numbered = [&] {
        const std::string n = readOrEmpty(data.file("SIFRURTR.DAT"));
        return n.size() >= 5 ? std::stoi(n.substr(0, 5)) : 0;
    };
    while (numbered() < 600 && desktop.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline) {
        countSaves();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(numbered(), 600) << desktop.readAll().toStdString() << readOrEmpty(data.file("FTPEVENT.LOG"));
    ASSERT_LT(numbered(), kFiles) << "the round ended before the stop; the test needs a bigger folder";

    ::kill(static_cast<pid_t>(desktop.processId()), SIGTERM);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(desktop.waitForFinished(varno::fixtures::scaledMs(30000))) << "SIGTERM not honoured in 30 s";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    countSaves();
    ::close(watch);
    RecordProperty("stop_seconds", std::to_string(seconds));

    // What a person finds: each name handed out is listed, once; no list
    // save per file; the files and the trigger wait for the next round.
    Grid out;
    ASSERT_EQ(loadGrid(data.file("FTPOUT.DAT").string(), out), ListFileStatus::Loaded);
    const int listed = out.dataRows();
    EXPECT_EQ(listed, numbered()) << readOrEmpty(data.file("FTPEVENT.LOG"));
    EXPECT_LT(listSaves, listed / 20 + 10) << listed << " rows listed";
    std::set<std::string> names;
    for (int r = 1; r < out.rows(); ++r)
        names.insert(out.text(r, OutCol::BureauName));
    EXPECT_EQ(static_cast<int>(names.size()), listed);
    EXPECT_TRUE(fs::exists(data.file("TO/READY.DAT")));
    int waiting = 0;
    for (const auto& e : fs::directory_iterator(data.file("TO")))
        waiting += e.path().extension() == ".TXT";
    EXPECT_EQ(waiting, kFiles);
}

} // namespace
} // namespace varno::desktop::testing
