// The incoming road of a started desktop: VARNOFTR in "NOGUI" mode with the
// real VARNOFTP against a bureau-layout FTP server on port 21 (inside a
// private network namespace).
// - Automatic download: the bureau's intake answer reaches the outgoing
//   list, and an offered update without the bureau's hash file is not
//   installed: it stays offered and is not tried again unattended.
// - Automatic download of enciphered packages: the files land with their
//   rows in FTPIN.DAT, and an update whose hash file matches is installed,
//   while nothing downloaded is ever started or opened.
// - Manual download: the arrival notice and the waiting-files question are
//   written to the trace log (FTPSEND.LOG), not shown, and nothing is fetched.
// - Automatic download with ".NEW" names: a file the client has not taken
//   is never replaced, and an update that cannot be fetched is tried again
//   only at the next regular check, not at once.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <signal.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/BureauFile.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "platform/Cp1255.h"
#include "tests/fixtures/DesktopRoad.h"
#include "tests/fixtures/BureauPackage.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/UpdateSigning.h"
#include "tests/fixtures/VsftpdServer.h"
#include "tests/fixtures/TestTime.h"

using namespace varno::fixtures;
namespace InCol = varno::desktop::InCol;
namespace OutCol = varno::desktop::OutCol;
using varno::platform::utf8ToCp1255;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "incoming-road-key";
constexpr const char* kUser = "ABC12345";
const std::string kHome = std::string(kUser) + "/";

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A data folder and the bureau's server, and VARNOFTR started "NOGUI" on them.
class Road : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
        std::string why;
        if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;
        fs::create_directories(homes.file(kHome + "To12345"));
        fs::create_directories(homes.file(kHome + "Log12345"));
        data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\nUpdateKey=" + bureauSigner.publicKeyDer64() +
                                     "\r\n");
        fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(data.file("IN"));
        fs::create_directories(data.file("INTST"));
        fs::create_symlink(varno::fixtures::kEngineProgram, data.file("VARNOFTP.EXE"));
    }
    void TearDown() override {
        if (desktop.state() != QProcess::NotRunning) {
            desktop.terminate();
            if (!desktop.waitForFinished(varno::fixtures::scaledMs(10000))) desktop.kill();
            desktop.waitForFinished(varno::fixtures::scaledMs(5000));
        }
    }

    std::string dir() const { return data.path().string() + "/"; }

    // Starts the server and the desktop with the download method `shita`
    // (1 manual, 2 automatic, 3 automatic with ".NEW" names) and the check
    // interval `minutes`; false when the desktop did not start.
    bool start(int shita, const std::vector<std::pair<std::string, std::string>>& env = {}, int minutes = 5) {
        const std::string tdirut = "TDIRUT=" + std::to_string(minutes);
        server = std::make_unique<VsftpdServer>();
        server->options().port = 21;
        server->addUser(kUser, varno::common::deriveClientPassword(kKey, kUser), homes.file(kUser), userPerm);
        server->start();
        data.write("VARNOFTR.INI", "TRACE=1\r\nACTIV=PASSIVE\r\nSHITA=" + std::to_string(shita) + "\r\nFROMVRN=" + dir() +
                                       "IN/\r\nFROMVRT=" + dir() + "INTST/\r\n" + tdirut + "\r\n");
        return startNoGui(desktop, data,
                          "MIFAL=12345,USER=" + std::string(kUser) + ",VARNODIR=" + dir() + ",DISTRIB=" + dir() +
                              ",HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,HAFAZA=4," + tdirut + ",SISMA=415096",
                          env);
    }

    // Waits (bounded) until `done` holds for the event log, lets the tick
    // end, stops the desktop; true when it was still running at the end.
    bool runUntil(const std::function<bool(const std::string& events)>& done, int seconds = 240) {
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(seconds));
        while (std::chrono::steady_clock::now() < deadline && desktop.state() == QProcess::Running) {
            if (done(readOrEmpty(data.file("FTPEVENT.LOG")))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const bool ranToEnd = desktop.state() == QProcess::Running;
        desktop.terminate();
        if (!desktop.waitForFinished(varno::fixtures::scaledMs(10000))) desktop.kill();
        desktop.waitForFinished(varno::fixtures::scaledMs(5000));
        output = desktop.readAll().toStdString();
        events = readOrEmpty(data.file("FTPEVENT.LOG"));
        trace = readOrEmpty(data.file("FTPSEND.LOG"));
        return ranToEnd;
    }

    varno::desktop::Grid incomingList() {
        varno::desktop::Grid in;
        EXPECT_EQ(varno::desktop::loadGrid(data.file("FTPIN.DAT").string(), in), varno::desktop::ListFileStatus::Loaded);
        return in;
    }
    // The incoming list's row of a file, or 0.
    static int rowOf(const varno::desktop::Grid& in, const std::string& name) {
        for (int r = 1; r < in.rows(); ++r)
            if (in.text(r, InCol::Name) == name) return r;
        return 0;
    }

    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    TempDir data{"varno-road-data"}, homes{"varno-road-bureau"};
    varno::fixtures::TestSigningKey bureauSigner;
    std::unique_ptr<FtpTestServer> server;
    std::string userPerm = kFullFtpPerm;  // what the server lets the client do
    QProcess desktop;
    std::string output, events, trace;
};

TEST_F(Road, AnswersReachTheOutgoingListAndAnUncheckedUpdateStaysOffered) {
    homes.write(kHome + "Log12345/ABC00001.PCF.FT_LOG.000001.LOG", "ABC00001.PCF M:12345 D:14-12-26 T:10-20-30\r\n");
    homes.write(kHome + "VarnoProg/VERSIONS.LOG",
                "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n"
                "20130901 Version of BRUN D:01-09-13 T:10-00-00 S:1000\r\n"
                "20130815 Version of LAWS D:15-08-13 T:10-00-00 S:1000\r\n");
    homes.write(kHome + "VarnoProg/LAW.ZIP", std::string(2000, 'z'));  // no LAW.ZIP.SIG beside it
    data.write("distrib/GUI.20131007.VER", "installed before\r\n");     // only the laws are new
    varno::desktop::Grid out;
    varno::desktop::layoutVsOut(out, false);
    out.addRow({"ABC00001.PCF M:12345 B:10 !ID=0000001", "/home/u/a.txt", "ABC00001", "", "", "", "", "", "", "", "",
                "1"},
               "51");
    ASSERT_TRUE(varno::desktop::saveGrid(out, data.file("FTPOUT.DAT").string()));

    ASSERT_TRUE(start(2));
    // Until the update was answered (the next check is a regular one, minutes later).
    const bool ranToEnd = runUntil([](const std::string& ev) { return ev.find("PR10") != std::string::npos; });
    ASSERT_TRUE(ranToEnd) << output;

    // The intake answer reached the outgoing list.
    varno::desktop::Grid back;
    ASSERT_EQ(varno::desktop::loadGrid(data.file("FTPOUT.DAT").string(), back), varno::desktop::ListFileStatus::Loaded);
    EXPECT_EQ(back.text(1, OutCol::Status), utf8ToCp1255("נקלט במאגר בורנו")) << events;
    EXPECT_EQ(back.rowData(1), "91");

    // The unchecked update: asked for once, not installed, still offered.
    EXPECT_NE(events.find("W PR10 "), std::string::npos) << events;
    EXPECT_EQ(count(trace, " GETLAWS "), 1u) << trace;
    EXPECT_FALSE(fs::exists(data.file("distrib/LAW.20130815.VER")));
    EXPECT_FALSE(fs::exists(data.file("FTP/ANSWERP.DAT")));
    const varno::desktop::Grid in = incomingList();
    ASSERT_GE(in.rows(), 2);
    EXPECT_EQ(in.text(1, InCol::Status), utf8ToCp1255("עדכון חקיקה ממתין להורדה")) << events;
    EXPECT_EQ(events.find("E E999"), std::string::npos) << events;
}

// Unattended, an update is taken only as the kind and version the bureau
// signed it for: a test package on the production road is asked for once and
// not installed; a laws version older than the installed one is not offered
// at all (told once).
TEST_F(Road, AnUpdateSignedForAnotherRoadOrOlderNeverReachesDistrib) {
    homes.write(kHome + "VarnoProg/VERSIONS.LOG",
                "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n"
                "20130901 Version of BRUN D:01-09-13 T:10-00-00 S:1000\r\n"
                "20120101 Version of LAWS D:01-01-12 T:10-00-00 S:1000\r\n");
    const std::string gui = writeZip(homes.file(kHome + "VarnoProg/GUI.ZIP"),
                                      {{"STARTUP.EXE", "the test program"},
                                       {"GUI.20131007.VER", "STARTUP.EXE SIZE=16 test\r\nEND\r\n"}});
    ASSERT_FALSE(gui.empty());
    homes.write(kHome + "VarnoProg/GUI.ZIP.SIG", bureauSigner.statement("TST", "20131007", gui));
    const std::string law = writeZip(homes.file(kHome + "VarnoProg/LAW.ZIP"),
                                      {{"LAW.20120101.VER", "LAWS.ZIP SIZE=3 old laws\r\nEND\r\n"}, {"LAWS.ZIP", "old"}});
    homes.write(kHome + "VarnoProg/LAW.ZIP.SIG", bureauSigner.statement("LAW", "20120101", law));
    data.write("distrib/STARTUP.EXE", "installed");
    data.write("distrib/GUI.20130101.VER", "STARTUP.EXE SIZE=9 installed\r\nEND\r\n");
    data.write("distrib/LAW.20130815.VER", "LAWS.ZIP SIZE=3 laws\r\nEND\r\n");

    ASSERT_TRUE(start(2));
    const bool ranToEnd = runUntil([](const std::string& ev) { return ev.find("PR10") != std::string::npos; });
    ASSERT_TRUE(ranToEnd) << output;

    EXPECT_NE(events.find("W PR10 "), std::string::npos) << events;
    EXPECT_EQ(count(trace, " GETGUI "), 1u) << trace;
    EXPECT_EQ(count(trace, " GETLAWS "), 0u) << trace;
    EXPECT_EQ(count(events, " PR20 "), 1u) << events;
    EXPECT_NE(events.find("LAW version 20120101 is older than the installed version 20130815 - not offered"),
              std::string::npos)
        << events;
    EXPECT_EQ(readOrEmpty(data.file("distrib/STARTUP.EXE")), "installed");
    EXPECT_FALSE(fs::exists(data.file("distrib/GUI.20131007.VER")));
    EXPECT_FALSE(fs::exists(data.file("distrib/LAW.20120101.VER")));
    EXPECT_EQ(events.find("E E999"), std::string::npos) << events;
}

// Unattended, an install whose unpacking failed leaves the installed version
// guarding distrib: an older package the bureau once signed, offered at a
// later start, is neither offered nor installed.
TEST_F(Road, AnInstallThatFailedStillKeepsAnOlderPackageOut) {
    data.write("distrib/OLD.EXE", "old");
    data.write("distrib/GUI.20130101.VER", "OLD.EXE SIZE=3 old version\r\nEND\r\n");
    // A newer version larger than an unzip may write here.
    homes.write(kHome + "VarnoProg/VERSIONS.LOG", "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n");
    const std::string big(2 << 20, 'g');
    const std::string newer =
        writeZip(homes.file(kHome + "VarnoProg/GUI.ZIP"),
                 {{"GUI.EXE", big}, {"GUI.20131007.VER", "GUI.EXE SIZE=2097152 main program\r\nEND\r\n"}});
    ASSERT_FALSE(newer.empty());
    homes.write(kHome + "VarnoProg/GUI.ZIP.SIG", bureauSigner.statement("GUI", "20131007", newer));
    ASSERT_TRUE(start(2, {{"VARNO_UNZIP_MAX_MB", "1"}}));
    ASSERT_TRUE(runUntil([](const std::string& ev) { return ev.find(" PR10 ") != std::string::npos; })) << output;
    EXPECT_EQ(count(trace, " GETGUI "), 1u) << trace;
    EXPECT_FALSE(fs::exists(data.file("distrib/GUI.EXE")));
    EXPECT_TRUE(fs::exists(data.file("distrib/GUI.20130101.VER"))) << events;

    // The bureau's older package, offered at the next start.
    fs::remove(data.file("FTPEVENT.LOG"));
    fs::remove(data.file("FTPSEND.LOG"));
    homes.write(kHome + "VarnoProg/VERSIONS.LOG", "20120101 Version of GUI D:01-01-12 T:10-00-00 S:1000\r\n");
    const std::string older = writeZip(homes.file(kHome + "VarnoProg/GUI.ZIP"),
                                       {{"GUI.EXE", "program"}, {"GUI.20120101.VER", "GUI.EXE SIZE=7 program\r\nEND\r\n"}});
    ASSERT_FALSE(older.empty());
    homes.write(kHome + "VarnoProg/GUI.ZIP.SIG", bureauSigner.statement("GUI", "20120101", older));
    ASSERT_TRUE(start(2));
    ASSERT_TRUE(runUntil([](const std::string& ev) {
        return ev.find(" PR20 ") != std::string::npos || ev.find(" PR10 ") != std::string::npos;
    })) << output;
    EXPECT_NE(events.find("GUI version 20120101 is older than the installed version 20130101 - not offered"),
              std::string::npos)
        << events;
    EXPECT_EQ(count(trace, " GETGUI "), 0u) << trace;
    EXPECT_FALSE(fs::exists(data.file("distrib/GUI.EXE")));
    EXPECT_EQ(readOrEmpty(data.file("distrib/OLD.EXE")), "old");
    EXPECT_EQ(events.find("E E999"), std::string::npos) << events;
}

TEST_F(Road, AutomaticDownloadLandsEncipheredPackagesAndInstallsASignedUpdate) {
    // Anything downloaded that were started (as a program, or by the
    // desktop's opener) would leave this mark.
    TempDir bin("varno-road-bin");
    const std::string mark = bin.file("STARTED.MARK").string();
    const std::string program = "#!/bin/sh\ntouch '" + mark + "'\n";
    bin.write("xdg-open", program);
    fs::permissions(bin.file("xdg-open"), fs::perms::owner_all);

    // Two packages waiting, as the bureau packs them: a zip of the file, enciphered with the plant's word.
    const std::string word = varno::common::deriveFileCipherPassword(kKey, "12345");
    struct Package {
        std::string server, local, content;
    };
    const Package packages[] = {
        {"PAY12345.PCF.PCK", "PAY12345.PCF", program + std::string(20000, 'p')},  // over one cipher block
        {"RPT.12345-10.SHG.PCK", "RPT.12345-10.SHG", "FTP ABC12345-001,X\r\n"},
    };
    for (const Package& p : packages) {
        const std::string zip = writeZip(bin.file("made.zip"), {{p.local, p.content}});
        ASSERT_FALSE(zip.empty());
        homes.write(kHome + "To12345/" + p.server, bureauCipher(zip, word));
        homes.write(kHome + "Log12345/" + p.server + ".LOG",
                    p.server + " M:12345 D:14-12-26 T:10-20-30 S:" + std::to_string(zip.size()) + "\r\n");
    }
    // A program update with the bureau's signature beside it; its program would leave the mark if started.
    homes.write(kHome + "VarnoProg/VERSIONS.LOG", "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n");
    const std::string gui =
        writeZip(homes.file(kHome + "VarnoProg/GUI.ZIP"),
                 {{"GUI.EXE", program},
                  {"GUI.20131007.VER", "GUI.EXE SIZE=" + std::to_string(program.size()) + " main program\r\nEND\r\n"}});
    ASSERT_FALSE(gui.empty());
    homes.write(kHome + "VarnoProg/GUI.ZIP.SIG", bureauSigner.statement("GUI", "20131007", gui));
    data.write("distrib/OLD.EXE", "old");
    data.write("distrib/GUI.20130101.VER", "OLD.EXE SIZE=3 old version\r\nEND\r\n");

    // The update comes at the regular check after the download: a minute later.
    ASSERT_TRUE(start(2, {{"PATH", bin.path().string() + ":" + std::getenv("PATH")}}, 1));
    const bool ranToEnd = runUntil([](const std::string& ev) { return ev.find(" PR10 ") != std::string::npos; });
    ASSERT_TRUE(ranToEnd) << output;

    // The files landed deciphered and unpacked, each with its row; the server keeps them as done.
    const varno::desktop::Grid in = incomingList();
    for (const Package& p : packages) {
        SCOPED_TRACE(p.local);
        EXPECT_EQ(readOrEmpty(data.file("IN/" + p.local)), p.content);
        const int r = rowOf(in, p.local);
        ASSERT_GT(r, 0) << events;
        EXPECT_EQ(in.text(r, InCol::Status), utf8ToCp1255("הורדת הקובץ מורנו הושלמה"));
        EXPECT_EQ(in.text(r, InCol::Size), std::to_string(p.content.size()));
        EXPECT_EQ(in.text(r, InCol::Date), "14/12/26");
        EXPECT_EQ(in.foreColor(r, InCol::Name), 5);
        EXPECT_NE(trace.find(" ---- Downloaded file " + p.local), std::string::npos) << trace;
        EXPECT_TRUE(fs::exists(homes.file(kHome + "To12345/" + p.server + ".OLDFILE")));
    }
    EXPECT_EQ(count(events, " D040 "), 2u) << events;
    EXPECT_EQ(events.find(" D050 "), std::string::npos) << events;

    // The update installed, once (only the bureau's signature lets it in); the offer's row says so.
    EXPECT_NE(events.find("I PR10 "), std::string::npos) << events;
    EXPECT_EQ(count(trace, " GETGUI "), 1u) << trace;
    EXPECT_EQ(readOrEmpty(data.file("distrib/GUI.EXE")), program);
    EXPECT_TRUE(fs::exists(data.file("distrib/GUI.20131007.VER")));
    EXPECT_EQ(in.text(1, InCol::Status), utf8ToCp1255("עדכון התוכנה בוצע")) << events;

    // Nothing downloaded was started or opened.
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_EQ(events.find("E E999"), std::string::npos) << events;
}

TEST_F(Road, WithManualDownloadTheNoticesAreLoggedNotShown) {
    // A download run was cut off before the desktop read its answers; its file lies in the incoming folder.
    data.write("LASTFTP.FLG", "GETFILES   DATE=14/12/26 TIME=09:05\r\n");
    const std::string cutOffRequest = "OLD12345.PCF M:12345 D:13-12-26 T:08-00-00\r\nEND" + std::string(20, ' ') + "\r\n";
    data.write("FTP/GETFILES.DAT", cutOffRequest);
    data.write("FTP/ANSWERI.DAT", "OLD12345.PCF M:12345 D:13-12-26 T:08-00-00 B:11 !DONE\r\n");
    data.write("IN/OLD12345.PCF", "hello world");
    // And a file waits at the bureau.
    homes.write(kHome + "To12345/WAIT1234.PCF", std::string(500, 'w'));
    homes.write(kHome + "Log12345/WAIT1234.PCF.LOG", "WAIT1234.PCF M:12345 D:14-12-26 T:10-20-30\r\n");

    ASSERT_TRUE(start(1));
    const std::string question = "Message not shown: " + utf8ToCp1255("העברת קבצים מורנו: בשרת של ורנו ממתינים קבצים המיועדים עבורך");
    // Until the check that follows the taken-up run has ended.
    const bool ranToEnd = runUntil([&](const std::string& ev) { return ev.find(" L040 ") != std::string::npos; });
    ASSERT_TRUE(ranToEnd) << output;

    // The cut-off run's file got its row, and the arrival notice went to the trace log.
    const varno::desktop::Grid in = incomingList();
    EXPECT_GT(rowOf(in, "OLD12345.PCF"), 0) << events;
    EXPECT_EQ(count(trace, "Message not shown: " + utf8ToCp1255("הורדת קבצים מהשרת בורנו: הגיעו אליך קבצים מורנו") +
                               "  " + utf8ToCp1255("האם ברצונך לראות אותם כעת")),
              1u)
        << trace;
    // The waiting file was listed and the question logged with the answer "not now": nothing fetched.
    EXPECT_EQ(count(trace, question), 1u) << trace;
    EXPECT_EQ(readOrEmpty(data.file("FTP/GETFILES.DAT")), cutOffRequest);  // no new request
    EXPECT_FALSE(fs::exists(data.file("IN/WAIT1234.PCF")));
    EXPECT_TRUE(fs::exists(homes.file(kHome + "To12345/WAIT1234.PCF")));
    EXPECT_EQ(rowOf(in, "WAIT1234.PCF"), 0);
    EXPECT_EQ(events.find("E E999"), std::string::npos) << events;
}

// Seconds of the day of each FTPSEND.LOG line ("dd/mm/yyyy hh:mm:ss ...") that holds `part`.
std::vector<int> timesOf(const std::string& trace, const std::string& part) {
    std::vector<int> times;
    size_t from = 0;
    while (from < trace.size()) {
        size_t end = trace.find('\n', from);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(from, end - from);
        from = end + 1;
        if (line.find(part) == std::string::npos || line.size() < 19 || line[13] != ':') continue;
        times.push_back(std::stoi(line.substr(11, 2)) * 3600 + std::stoi(line.substr(14, 2)) * 60 + std::stoi(line.substr(17, 2)));
    }
    return times;
}

TEST_F(Road, AFileNotTakenStaysAndAnUpdateThatFailedWaitsForTheNextRegularCheck) {
    // The client has not taken the last F.PCF yet; a new one waits at the bureau.
    data.write("IN/F.PCF.NEW", "payroll of November\r\n");
    const std::string word = varno::common::deriveFileCipherPassword(kKey, "12345");
    const std::string december = "payroll of December\r\n" + std::string(3000, 'd');
    TempDir work("varno-road-zip");
    const std::string zip = writeZip(work.file("made.zip"), {{"F.PCF", december}});
    ASSERT_FALSE(zip.empty());
    homes.write(kHome + "To12345/F.PCF.PCK", bureauCipher(zip, word));
    homes.write(kHome + "Log12345/F.PCF.PCK.LOG",
                "F.PCF.PCK M:12345 D:14-12-26 T:10-20-30 S:" + std::to_string(zip.size()) + "\r\n");
    // An update is offered whose package is not on the server (its hash is).
    homes.write(kHome + "VarnoProg/VERSIONS.LOG", "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n");
    homes.write(kHome + "VarnoProg/GUI.ZIP.SHA256", std::string(64, '0') + "  GUI.ZIP\r\n");
    fs::create_directories(data.file("distrib"));

    ASSERT_TRUE(start(3, {}, 1));  // a regular check every minute
    // Until two regular checks followed the update's first answer.
    const bool ranToEnd = runUntil(
        [](const std::string& ev) {
            const size_t first = ev.find(" PR10 ");
            return first != std::string::npos && count(ev.substr(first), " L010 ") >= 2;
        },
        280);
    ASSERT_TRUE(ranToEnd) << output;

    // Both files stay; the row says the rename failed.
    EXPECT_EQ(readOrEmpty(data.file("IN/F.PCF.NEW")), "payroll of November\r\n");
    EXPECT_EQ(readOrEmpty(data.file("IN/F.PCF")), december);
    const varno::desktop::Grid in = incomingList();
    const int r = rowOf(in, "F.PCF");
    ASSERT_GT(r, 0) << events;
    EXPECT_EQ(in.text(r, InCol::Status), utf8ToCp1255("שינוי שם הקובץ נכשל"));
    EXPECT_EQ(in.foreColor(r, InCol::Status), 4);
    EXPECT_EQ(count(events, "E D100 "), 1u) << events;

    // The failed update was tried again at a regular check, not at once: at
    // most once a check, most of a minute apart (an answer that it will not
    // be installed is not tried again at all).
    const std::vector<int> tries = timesOf(trace, " GETGUI ");
    ASSERT_GE(tries.size(), 1u) << trace;
    EXPECT_LE(tries.size(), 3u) << trace;
    for (size_t i = 1; i < tries.size(); ++i) EXPECT_GE((tries[i] - tries[i - 1] + 86400) % 86400, 40) << trace;
    EXPECT_LE(count(events, " PR10 "), tries.size()) << events;  // the last may be cut by the stop
    EXPECT_EQ(events.find("E E999"), std::string::npos) << events;
}

// A package as the bureau packs it, waiting in To12345 with its log record.
std::string packageFor(const TempDir& homes, const std::string& server, const std::string& local,
                       const std::string& content, const std::string& date = "14-12-26") {
    TempDir work("varno-road-zip");
    const std::string zip = writeZip(work.file("made.zip"), {{local, content}});
    homes.write(kHome + "To12345/" + server, bureauCipher(zip, varno::common::deriveFileCipherPassword(kKey, "12345")));
    const std::string record = server + " M:12345 D:" + date + " T:10-20-30";
    homes.write(kHome + "Log12345/" + server + ".LOG", record + "\r\n");
    return record;
}

// The server refuses renames (its user has no right to them, as a stock
// server can be set): the package is fetched once, listed once, and the
// clerk told once; the regular checks after do not fetch it again.
TEST_F(Road, APackageTheServerWillNotMarkFetchedIsFetchedAndListedOnce) {
    userPerm = "elradmwMT";  // no "f": RNFR refused
    const std::string content = "payroll\r\n" + std::string(5000, 'p');
    packageFor(homes, "PAY12345.PCF.PCK", "PAY12345.PCF", content);

    ASSERT_TRUE(start(2, {}, 1));  // automatic download, a regular check every minute
    const bool ranToEnd = runUntil(
        [](const std::string& ev) {
            const size_t got = ev.find(" D040 ");
            return got != std::string::npos && count(ev.substr(got), " L010 ") >= 2;
        },
        280);
    ASSERT_TRUE(ranToEnd) << output;

    EXPECT_EQ(readOrEmpty(data.file("IN/PAY12345.PCF")), content);
    EXPECT_EQ(count(events, " D040 "), 1u) << events;
    EXPECT_EQ(count(events, "W D110 "), 1u) << events;
    EXPECT_EQ(count(trace, "Message not shown: "), 1u) << trace;  // the clerk's box, once
    const varno::desktop::Grid in = incomingList();
    int rows = 0;
    for (int r = 1; r < in.rows(); ++r) rows += in.text(r, InCol::Name) == "PAY12345.PCF";
    EXPECT_EQ(rows, 1) << events;
    EXPECT_TRUE(fs::exists(homes.file(kHome + "To12345/PAY12345.PCF.PCK")));  // the server kept it
    EXPECT_EQ(events.find("I015"), std::string::npos) << events;
    EXPECT_EQ(events.find("E E999"), std::string::npos) << events;
}

// Nothing waits and the server has no version list: the checks are quiet.
// With a bureau file others may write (refused at start), no check is made,
// and that is said once, not "no response" at every check.
TEST_F(Road, ACheckThatFindsNothingOrCannotLogInIsNoMissingAnswer) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "bureau file refused" : "nothing waits");
        fs::remove(data.file("FTPEVENT.LOG"));
        fs::permissions(data.file("BUREAU.INI"), refused ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write
                                                         : fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(start(2, {}, 1));
        const bool ranToEnd = runUntil([](const std::string& ev) { return count(ev, " L010 ") >= 2; }, 200);
        ASSERT_TRUE(ranToEnd) << output;
        EXPECT_EQ(events.find("I015"), std::string::npos) << events;
        EXPECT_EQ(count(events, " I016 "), refused ? 1u : 0u) << events;
        EXPECT_EQ(events.find("E F009 ") != std::string::npos, refused) << events;
        EXPECT_EQ(events.find("E E999"), std::string::npos) << events;
        server.reset();
    }
}

// The process id of the engine running in `dataDir`, or 0.
pid_t engineIn(const fs::path& dataDir) {
    std::error_code ec;
    const fs::path engine = fs::canonical(varno::fixtures::kEngineProgram, ec);
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec2;
        if (fs::read_symlink(e.path() / "exe", ec2) != engine) continue;
        const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
        if (ec2 || cwd.string().rfind(dataDir.string(), 0) != 0) continue;
        return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// The engine is killed (SIGKILL) the moment the server has renamed the
// package's log record, before it answered: the package lies whole in the
// incoming folder with its archive's time, the server no longer offers it.
// The next check lists it once, and nobody is told it did not arrive.
TEST_F(Road, APackageWhoseEngineWasKilledAtTheServersMarkIsListedOnce) {
    const std::string content = "payroll of December\r\n" + std::string(8000, 'd');
    packageFor(homes, "DEC12345.PCF.PCK", "DEC12345.PCF", content);

    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, homes.file(kHome + "Log12345").c_str(), IN_MOVED_TO), 0);
    std::atomic<bool> stop{false}, killed{false};
    const fs::path dataDir = fs::canonical(data.path());
    std::thread killer([&] {
        char buffer[4096];
        pid_t engine = 0;  // looked up ahead: the kill must land before the engine's next few replies
        while (!stop) {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) {
                // Looked for only while none runs: the event must find this thread waiting.
                if (engine == 0 || ::kill(engine, 0) != 0) engine = engineIn(dataDir);
                continue;
            }
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                if (ev->len > 0 && std::string(ev->name).find(".OLDLOG") != std::string::npos && !killed && engine > 0 &&
                    ::kill(engine, SIGKILL) == 0)
                    killed = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    });

    ASSERT_TRUE(start(2, {}, 1));
    const bool ranToEnd = runUntil(
        [&](const std::string& ev) {
            // Listed after the kill, or answered: the kill came too late.
            return (killed && ev.find(" D046 ") != std::string::npos) || ev.find(" D040 ") != std::string::npos;
        },
        280);
    stop = true;
    killer.join();
    ::close(watch);
    ASSERT_TRUE(killed) << events;
    ASSERT_TRUE(ranToEnd) << output << events;
    EXPECT_EQ(events.find(" D040 "), std::string::npos) << events;  // the engine never answered
    EXPECT_NE(events.find("I D046 "), std::string::npos) << events;

    EXPECT_EQ(readOrEmpty(data.file("IN/DEC12345.PCF")), content);
    const varno::desktop::Grid in = incomingList();
    int rows = 0;
    for (int r = 1; r < in.rows(); ++r) rows += in.text(r, InCol::Name) == "DEC12345.PCF";
    EXPECT_EQ(rows, 1) << events;
    EXPECT_EQ(events.find(" D047 "), std::string::npos) << events;
    EXPECT_EQ(events.find("E280"), std::string::npos) << events;
    EXPECT_EQ(events.find("E E999"), std::string::npos) << events;
}

// Packages named with every name of the table (blanks, brackets, Hebrew
// letters) wait with the bureau's records: the clerk's check lists each
// whole, and the automatic download fetches each and lists it once under
// its whole name.
TEST_F(Road, EveryWaitingNameOfTheTableIsListedWholeAndDownloaded) {
    std::vector<std::pair<std::string, std::string>> files;  // local name (UTF-8), content
    for (const auto& c : sentFileNames()) {
        const std::string content = "payroll for " + c.why + "\r\n";
        packageFor(homes, utf8ToCp1255(c.name) + ".PCK", c.name, content);
        files.emplace_back(c.name, content);
    }
    ASSERT_TRUE(start(2));
    const size_t want = files.size();
    const bool ranToEnd = runUntil([want](const std::string& ev) { return count(ev, " D040 ") >= want; });
    ASSERT_TRUE(ranToEnd) << output;

    const varno::desktop::Grid in = incomingList();
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readOrEmpty(data.file("IN/" + name)), content);
        int rows = 0;
        for (int r = 1; r < in.rows(); ++r) rows += in.text(r, InCol::Name) == utf8ToCp1255(name);
        EXPECT_EQ(rows, 1) << events;
        // Each was in the clerk's waiting list under its whole name.
        EXPECT_NE(trace.find("Read_Logs - " + utf8ToCp1255(name) + ".PCK M:12345 "), std::string::npos) << trace;
    }
    EXPECT_EQ(count(events, " D040 "), want) << events;
    EXPECT_EQ(events.find(" D050 "), std::string::npos) << events;
    EXPECT_EQ(events.find(" L045 "), std::string::npos) << events;
    EXPECT_EQ(events.find("E E999"), std::string::npos) << events;
}

}  // namespace
