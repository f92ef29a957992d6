// Automatic sending under the faults of a real office, as the employer runs
// it: VARNOFTR "NOGUI" with SHITAS=2, the real VARNOFTP and a bureau server
// on port 21 (inside a private network namespace). A name the program cannot
// take (Cyrillic, a script variable) is told once and waits; a damaged
// SIFRURTR.DAT goes on past the names the list shows; a send filter damaged
// between rounds never widens the sending. Checked at the server and in the
// files a person finds.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/BureauFile.h"
#include "desktop/main/Grid.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "desktop/outgoing/tests/netns/BureauPackages.h"
#include "platform/TextFile.h"
#include "tests/fixtures/DesktopRoad.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/VsftpdServer.h"
#include "tests/fixtures/TestTime.h"

using namespace varno::fixtures;
namespace OutCol = varno::desktop::OutCol;
using varno::desktop::testing::packageEntries;
using varno::desktop::testing::namesEnding;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "faults-key";
constexpr const char* kUser = "ABC12345";
constexpr const char* kPlant = "12345";

} // namespace

TEST(AutomaticFaultsNoGui, RefusedNamesDamagedNumbersAndADamagedFilterThroughTheRealEngine) {
    if (!inPrivateNetns())
        GTEST_SKIP() << "needs its own network namespace (port 21)";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    TempDir data("varno-faults-data"), homes("varno-faults-bureau");
    const fs::path home = homes.file(kUser);
    for (const char* f : {"From12345", "Log12345", "To12345", "ToVarnoLog"})
        fs::create_directories(home / f);
    homes.write(std::string(kUser) + "/VarnoProg/VERSIONS.LOG",
                "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n");
    std::string why;
    if (!VsftpdServer::available(&why))
        GTEST_SKIP() << "vsftpd cannot run here: " << why;
    VsftpdServer server;
    server.options().port = 21;
    server.addUser(kUser, varno::common::deriveClientPassword(kKey, kUser), home);
    server.start();

    const std::string dir = data.path().string() + "/";
    data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
    fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    data.write("VARNOFTR.INI", "ACTIV=PASSIVE\r\nFROMVRN=" + dir +
                                   "IN/\r\nTDIRUT=30\r\nSHITAS=2\r\nTDIRUTS=1\r\nTOVARNO=" + dir + "TO/\r\n");
    fs::create_symlink(varno::fixtures::kEngineProgram, data.file("VARNOFTP.EXE"));
    // Sent before: ABC00041 is listed; SIFRURTR.DAT was cut to a short digit run.
    {
        varno::desktop::Grid out;
        varno::desktop::layoutVsOut(out, false);
        const int r = out.addRow({});
        out.setText(r, OutCol::Source, dir + "TO/OLDPAY.TXT");
        out.setText(r, OutCol::BureauName, "ABC00041");
        out.setText(r, OutCol::Serial, "7");
        out.setRowData(r, "51");
        ASSERT_TRUE(varno::desktop::saveGrid(out, data.file("FTPOUT.DAT").string()));
    }
    data.write("SIFRURTR.DAT", "0004");
    // The send filter takes *.TXT.
    {
        varno::desktop::Grid filter;
        filter.setCols(1);
        filter.addRow({"*.TXT"});
        ASSERT_TRUE(varno::desktop::saveGrid(filter, data.file("VARNOFTR.FIL").string()));
    }
    const auto aMinuteAgo = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    auto put = [&](const std::string& path, const std::string& bytes) {
        fs::last_write_time(data.write(path, bytes), aMinuteAgo);
    };
    const std::string cyrillic = "TO/\xd0\x97\xd0\xb0\xd1\x80.TXT";
    put("TO/PAY.TXT", "payroll of December\r\n" + std::string(200, 'p'));
    put("TO/NOTES.DAT", "not for the bureau\r\n");
    put(cyrillic, "foreign name\r\n");
    put("TO/pay %%Param14%%.TXT", "a script variable in the name\r\n");
    put("TO/READY.DAT", "Files are ready for transmission\r\n");

    QProcess desktop;
    ASSERT_TRUE(startNoGui(
        desktop, data,
        std::string("MIFAL=") + kPlant + ",USER=" + kUser + ",VARNODIR=" + dir + ",DISTRIB=" + dir +
            "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,HAFAZA=0,TDIRUT=30,SISMA=415096",
        {{"VARNO_CLOCK_START", "2026-12-14T10:00:00"}}));
    const bool first = waitWhileRunning(
        desktop,
        [&] {
            return fs::exists(data.file("TO/PAY.TXT")) == false &&
                   namesEnding(home / "From12345", ".PCK").size() == 1;
        },
        200);
    ASSERT_TRUE(first) << desktop.readAll().toStdString() << readOrEmpty(data.file("FTPEVENT.LOG"));

    // The filter is damaged between rounds; new files come with it.
    data.write("VARNOFTR.FIL", std::string("\x8f\x01 damaged \xfe filter", 20));
    put("TO/SALARY.XLS", "salaries, never for the bureau\r\n");
    put("TO/PAY2.TXT", "second payroll\r\n" + std::string(100, 'q'));
    data.write("TO/READY.NOW", "Files are ready for transmission now\r\n");
    const bool second = waitWhileRunning(
        desktop,
        [&] {
            return fs::exists(data.file("TO/PAY2.TXT")) == false &&
                   namesEnding(home / "From12345", ".PCK").size() == 2;
        },
        200);
    ASSERT_TRUE(second) << readOrEmpty(data.file("FTPEVENT.LOG"));
    // One more round over the same folder: nothing told twice, nothing more sent.
    data.write("TO/READY.NOW", "Files are ready for transmission now\r\n");
    ASSERT_TRUE(waitWhileRunning(
        desktop, [&] { return !fs::exists(data.file("TO/READY.NOW")); }, 120));
    ASSERT_TRUE(waitWhileRunning(
        desktop, [&] { return countOf(readOrEmpty(data.file("FTPEVENT.LOG")), " I300 ") >= 3; }, 120));
    desktop.terminate();
    desktop.waitForFinished(varno::fixtures::scaledMs(20000));

    // At the server: the two payroll files, under the names after ABC00041.
    const auto pcks = namesEnding(home / "From12345", ".PCK");
    ASSERT_EQ(pcks.size(), 2u);
    std::string entries;
    for (const auto& p : pcks)
        entries += packageEntries(home / "From12345" / p, kKey, kPlant, data.file("check.zip"));
    EXPECT_NE(entries.find("payroll of December"), std::string::npos) << entries;
    EXPECT_NE(entries.find("second payroll"), std::string::npos) << entries;
    EXPECT_EQ(entries.find("salaries"), std::string::npos);
    EXPECT_EQ(entries.find("foreign name"), std::string::npos);
    EXPECT_EQ(entries.find("script variable"), std::string::npos);
    varno::desktop::Grid out;
    ASSERT_EQ(varno::desktop::loadGrid(data.file("FTPOUT.DAT").string(), out),
              varno::desktop::ListFileStatus::Loaded);
    std::set<std::string> names;
    for (int r = 1; r < out.rows(); ++r)
        names.insert(out.text(r, OutCol::BureauName));
    EXPECT_EQ(names, (std::set<std::string>{"ABC00041", "ABC00042", "ABC00043"}));
    EXPECT_EQ(readOrEmpty(data.file("SIFRURTR.DAT.BAD")), "0004");

    // In the folder and the log: the refused files wait under their own names
    // and are told once each; the trigger waits with them; the damaged filter
    // is told and set aside once.
    const std::string events = readOrEmpty(data.file("FTPEVENT.LOG"));
    EXPECT_TRUE(fs::exists(data.file(cyrillic)));
    EXPECT_TRUE(fs::exists(data.file("TO/pay %%Param14%%.TXT")));
    EXPECT_TRUE(fs::exists(data.file("TO/SALARY.XLS")) && fs::exists(data.file("TO/NOTES.DAT")));
    EXPECT_TRUE(fs::exists(data.file("TO/READY.DAT")));
    EXPECT_EQ(countOf(events, " I298 "), 2) << events;
    EXPECT_EQ(countOf(events, " F004 "), 1) << events;
    EXPECT_EQ(countOf(events, " F001 "), 1) << events;
    int copies = 0;
    for (const auto& e : fs::directory_iterator(data.path()))
        copies += e.path().filename().string().rfind("VARNOFTR.FIL.", 0) == 0;
    EXPECT_EQ(copies, 1);
}
