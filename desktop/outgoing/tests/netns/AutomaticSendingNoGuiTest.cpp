// Automatic sending as the employer runs it: VARNOFTR in "NOGUI" mode with
// SHITAS=2 and TDIRUTS=1, files in two watched folders and a feeder folder,
// the real VARNOFTP against an FTP server on port 21 laid out as the
// bureau's (inside a private network namespace). The schedule's run moves the
// feeder's file in, names and lists the three files and sends them: at the
// server each ".PCK" file deciphers to its source, and the sources end ".OLD".
// Two days later, at 06:00, the daily status report names the rows that
// still wait for the bureau's intake answer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "common/BureauFile.h"
#include "desktop/main/BusyPolling.h"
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
using varno::desktop::testing::packageEntries;
using varno::desktop::testing::namesEnding;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "automatic-key";
constexpr const char* kUser = "ABC12345";
constexpr const char* kPlant = "12345";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Desktop {
public:
    Desktop(const TempDir& data, const char* clockStart) {
        const std::string dir = data.path().string() + "/";
        m_process.setProgram(QString::fromStdString(kDesktopProgram.string()));
        m_process.setArguments({"NOGUI", QString::fromStdString(std::string("MIFAL=") + kPlant + ",USER=" + kUser +
                                                                ",VARNODIR=" + dir + ",DISTRIB=" + dir +
                                                                "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,"
                                                                "HAFAZA=0,TDIRUT=30,SISMA=415096")});
        m_process.setWorkingDirectory(QString::fromStdString(data.path().string()));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VARNO_INSTANCE_LOCK", QString::fromStdString(data.file("VARNOFTR.lock").string()));
        env.insert("VARNO_CLOCK_START", clockStart);
        m_process.setProcessEnvironment(env);
        m_process.start();
        m_process.waitForStarted(varno::fixtures::scaledMs(10000));
    }
    ~Desktop() {
        m_process.terminate();
        if (!m_process.waitForFinished(varno::fixtures::scaledMs(5000))) m_process.kill();
        m_process.waitForFinished(varno::fixtures::scaledMs(5000));
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    std::string output() { return m_process.readAll().toStdString(); }
    // Waits (bounded) until `done` holds or the program has ended.
    bool waitFor(const std::function<bool()>& done, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(seconds));
        while (std::chrono::steady_clock::now() < deadline && running()) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return done();
    }

private:
    QProcess m_process;
};

}  // namespace

TEST(AutomaticSendingNoGui, WatchedFoldersAreSentThroughTheRealEngineAndReportedTwoDaysLater) {
    if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    TempDir data("varno-auto-data"), homes("varno-auto-bureau");
    const std::string password = varno::common::deriveClientPassword(kKey, kUser);
    const fs::path home = homes.file(kUser);
    fs::create_directories(home / "From12345");
    fs::create_directories(home / "Log12345");
    fs::create_directories(home / "To12345");
    fs::create_directories(home / "ToVarnoLog");
    homes.write(std::string(kUser) + "/VarnoProg/VERSIONS.LOG",
                "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n");
    std::string why;
    if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;
    std::unique_ptr<FtpTestServer> server = std::make_unique<VsftpdServer>();
    server->options().port = 21;
    server->addUser(kUser, password, home);
    server->start();

    // The client: two watched folders, a feeder folder, the trigger.
    const std::string dir = data.path().string() + "/";
    data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
    fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    const std::string settings = "TRACE=1\r\nACTIV=PASSIVE\r\nFROMVRN=" + dir + "IN/\r\nFROMVRT=" + dir +
                                 "INTST/\r\nTDIRUT=30\r\nSHITAS=2\r\nTDIRUTS=1\r\nTOVARNO=" + dir +
                                 "TO/\r\nTOVARNO2=" + dir + "TO2/\r\nMOVEFROM=" + dir + "FEED/\r\n";
    data.write("VARNOFTR.INI", settings);
    fs::create_symlink(kEngineProgram, data.file("VARNOFTP.EXE"));
    const std::map<std::string, std::string> sources = {
        {"TO/PAY.TXT", "payroll of December\r\n" + std::string(300, 'p')},
        {"TO2/B.DAT", "second folder data\r\n" + std::string(200, 'b')},
        {"FEED/C.TXT", "from the feeder\r\n" + std::string(100, 'c')},
    };
    const auto aMinuteAgo = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (const auto& [path, bytes] : sources) fs::last_write_time(data.write(path, bytes), aMinuteAgo);
    fs::last_write_time(data.write("TO/READY.DAT", "Files are ready for transmission\r\n"), aMinuteAgo);
    // READY.NOW makes the sending due at the schedule's first tick rather than
    // after its whole interval; the road it takes is the same.
    data.write("TO/READY.NOW", "");

    {
        Desktop desktop(data, "2026-12-14T10:00:00");
        // The run and its send: three archives at the server, three sent rows.
        const bool sent = desktop.waitFor(
            [&] {
                if (namesEnding(home / "From12345", ".PCK").size() < 3) return false;
                varno::desktop::Grid out;
                if (varno::desktop::loadGrid(data.file("FTPOUT.DAT").string(), out) !=
                        varno::desktop::ListFileStatus::Loaded ||
                    out.rows() != 4)
                    return false;
                for (int r = 1; r < 4; ++r)
                    if (out.rowData(r) != "51") return false;
                return true;
            },
            200);
        const std::string trace = readOrEmpty(data.file("FTPSEND.LOG"));
        ASSERT_TRUE(sent) << desktop.output() << trace << readOrEmpty(data.file("FTPEVENT.LOG"))
                          << readOrEmpty(data.file("VARNOFTP.History.txt"));
    }
    // A server check the stopped program had started may still be on its way
    // out: the next start would wait for it through its polling.
    ASSERT_TRUE(waitUntil([&] { return !varno::desktop::engineRunLockHeld(data.path().string()); },
                          std::chrono::seconds(60)));

    const std::string events = readOrEmpty(data.file("FTPEVENT.LOG"));
    EXPECT_TRUE(contains(events, " I296 ")) << events;
    EXPECT_TRUE(contains(events, " I290 ")) << events;
    EXPECT_TRUE(contains(events, " I293 ")) << events;
    EXPECT_TRUE(contains(events, "I I300 ") && contains(events, " - 3 files")) << events;
    EXPECT_FALSE(fs::exists(data.file("TO/READY.DAT")));
    EXPECT_EQ(readOrEmpty(data.file("SIFRURTR.DAT")), "00003          .");

    // At the server: each archive deciphers to a zip of its source.
    std::vector<std::string> found;
    for (const std::string& pck : namesEnding(home / "From12345", ".PCK")) {
        const std::string entries = packageEntries(home / "From12345" / pck, kKey, kPlant, data.file("check.zip"));
        bool known = false;
        for (const auto& [path, bytes] : sources)
            if (contains(entries, "=" + bytes + "\n")) {
                known = true;
                found.push_back(path);
            }
        EXPECT_TRUE(known) << pck << ": " << entries;
    }
    EXPECT_EQ(found.size(), 3u);

    // The sources carry their dated ".OLD" names; nothing else stayed behind.
    EXPECT_EQ(namesEnding(data.file("TO"), ".OLD").size(), 2u);
    EXPECT_EQ(namesEnding(data.file("TO2"), ".OLD").size(), 1u);
    EXPECT_TRUE(namesEnding(data.file("FEED"), "").empty());
    EXPECT_TRUE(namesEnding(data.file("TO"), ".TXT").empty());

    // Two days later, in the hour 06: the rows still wait for their intake answer.
    data.write("VARNOFTR.INI", settings + "EVENTLOG=1\r\n");
    {
        Desktop desktop(data, "2026-12-16T06:00:00");
        const bool reported =
            desktop.waitFor([&] { return contains(readOrEmpty(data.file("FTPEVENT.LOG")), " L999 "); }, 120);
        ASSERT_TRUE(reported) << desktop.output() << readOrEmpty(data.file("FTPEVENT.LOG"));
    }
    const std::string later = readOrEmpty(data.file("FTPEVENT.LOG"));
    size_t waiting = 0;
    for (size_t at = later.find("W L520 "); at != std::string::npos; at = later.find("W L520 ", at + 1)) ++waiting;
    EXPECT_EQ(waiting, 3u) << later;
    EXPECT_TRUE(contains(later, "The file is still waiting at the server and probably was not transferred to FTPOOL."));
    // The end event names the warnings (its line carries the date and the user before the text).
    bool ended = false;
    for (const std::string& line : varno::platform::splitLines(later))
        ended = ended || (line.rfind("E L999 ", 0) == 0 &&
                          contains(line, "End of daily status of VarnoFTP  --------------------- Please check warning messages."));
    EXPECT_TRUE(ended) << later;
    EXPECT_EQ(readOrEmpty(data.file("FTPSTAT.DAT")), "12-16-2026..........\r\n");
}
