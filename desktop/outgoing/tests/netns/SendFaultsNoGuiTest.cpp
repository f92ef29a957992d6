// Automatic sending under faults, as the employer runs it: VARNOFTR in
// "NOGUI" mode with SHITAS=2 and TDIRUTS=1, the real VARNOFTP against vsftpd
// on port 21 laid out as the bureau's (inside a private network namespace).
// The engine is killed with SIGKILL once it has answered for its first
// file; later the desktop and the engine are both killed in the middle of a
// send. What a person finds afterwards is checked: the files at the server
// (deciphered), the names of the sources, the rows of FTPOUT.DAT, the events
// and READY.DAT. Nothing is lost and nothing reported sent that was not.

#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "common/BureauFile.h"
#include "desktop/main/Grid.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "engine/interpreter/Rc4.h"
#include "tests/fixtures/DesktopRoad.h"
#include "tests/fixtures/BureauPackage.h"
#include "platform/Cp1255.h"
#include "platform/TextFile.h"
#include "desktop/outgoing/tests/netns/BureauPackages.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/VsftpdServer.h"
#include "tests/fixtures/TestTime.h"

using namespace varno::fixtures;
namespace OutCol = varno::desktop::OutCol;
using varno::desktop::testing::namesEnding;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "faults-key";
constexpr const char* kUser = "ABC12345";
constexpr const char* kPlant = "12345";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The outgoing list as saved: (source path, row code, status text) per row.
struct Row {
    std::string source;
    std::string code;
    std::string status;
};
std::vector<Row> savedRows(const fs::path& data) {
    varno::desktop::Grid out;
    std::vector<Row> rows;
    if (varno::desktop::loadGrid((data / "FTPOUT.DAT").string(), out) != varno::desktop::ListFileStatus::Loaded)
        return rows;
    for (int r = 1; r < out.rows(); ++r)
        rows.push_back({out.text(r, OutCol::Source), out.rowData(r), varno::platform::cp1255ToUtf8(out.text(r, OutCol::Status))});
    return rows;
}

class SendFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
        std::string why;
        if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;
        const std::string password = varno::common::deriveClientPassword(kKey, kUser);
        home = homes.file(kUser);
        for (const char* f : {"From12345", "Log12345", "To12345", "ToVarnoLog"}) fs::create_directories(home / f);
        homes.write(std::string(kUser) + "/VarnoProg/VERSIONS.LOG",
                    "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n");
        server = std::make_unique<VsftpdServer>();
        server->options().port = 21;
        server->addUser(kUser, password, home);
        server->start();

        const std::string dir = data.path().string() + "/";
        data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
        fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
        data.write("VARNOFTR.INI", "TRACE=1\r\nACTIV=PASSIVE\r\nFROMVRN=" + dir + "IN/\r\nFROMVRT=" + dir +
                                       "INTST/\r\nTDIRUT=30\r\nSHITAS=2\r\nTDIRUTS=1\r\nTOVARNO=" + dir + "TO/\r\n");
        fs::create_symlink(kEngineProgram, data.file("VARNOFTP.EXE"));
    }
    void TearDown() override { stopDesktop(); }

    // A source of the sending folder, written a minute ago so that it counts as settled.
    void put(const std::string& name, const std::string& bytes) {
        fs::last_write_time(data.write("TO/" + name, bytes),
                            fs::file_time_type::clock::now() - std::chrono::minutes(1));
        sources[name] = bytes;
    }
    void trigger() {
        fs::last_write_time(data.write("TO/READY.DAT", "Files are ready for transmission\r\n"),
                            fs::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    void startDesktop() {
        desktop = std::make_unique<QProcess>();
        const std::string dir = data.path().string() + "/";
        ASSERT_TRUE(startNoGui(*desktop, data,
                               std::string("MIFAL=") + kPlant + ",USER=" + kUser + ",VARNODIR=" + dir +
                                   ",DISTRIB=" + dir + "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,"
                                                       "HAFAZA=0,TDIRUT=30,SISMA=415096",
                               {{"VARNO_CLOCK_START", "2026-12-14T10:00:00"}}));
    }
    void stopDesktop() {
        if (!desktop) return;
        desktop->terminate();
        if (!desktop->waitForFinished(varno::fixtures::scaledMs(10000))) desktop->kill();
        desktop->waitForFinished(varno::fixtures::scaledMs(5000));
        desktop.reset();
    }
    void killDesktop() {
        desktop->kill();
        desktop->waitForFinished(varno::fixtures::scaledMs(5000));
        desktop.reset();
    }
    std::string events() const { return readOrEmpty(data.file("FTPEVENT.LOG")); }
    std::string explain() {
        return (desktop ? desktop->readAll().toStdString() : std::string()) + "\n--- events\n" + events() +
               "\n--- trace\n" + readOrEmpty(data.file("FTPSEND.LOG"));
    }
    // Answer lines the engine has written so far.
    size_t answered() const { return countOf(readOrEmpty(data.file("FTP/ANSWERO.DAT")), "\n"); }

    // Every source is at the server exactly once, whole, and has its .OLD
    // name (or kept its name when `kept` names it); every row is sent.
    void everythingSentOnce(const std::string& kept = "") {
        std::map<std::string, int> atServer;
        std::string seen;
        for (const std::string& pck : namesEnding(home / "From12345", ".PCK")) {
            // The file cipher starts afresh every 16000 bytes: deciphered as a file.
            std::string error;
            ASSERT_TRUE(varno::interp::RC4CryptFile((home / "From12345" / pck).string(), data.file("check.zip").string(),
                                                    varno::common::deriveFileCipherPassword(kKey, kPlant), error))
                << error;
            const std::string entries = zipEntries(data.file("check.zip"));
            seen += pck + " " + std::to_string(fs::file_size(home / "From12345" / pck)) + ": " +
                    entries.substr(0, 60) + " (" + std::to_string(entries.size()) + ")\n";
            for (const auto& [name, bytes] : sources)
                if (contains(entries, "=" + bytes + "\n")) ++atServer[name];
        }
        SCOPED_TRACE(seen);
        for (const auto& [name, bytes] : sources) {
            SCOPED_TRACE(name.substr(0, 30));
            EXPECT_EQ(atServer[name], 1);
            bool old = false;
            for (const std::string& n : namesEnding(data.file("TO"), ".OLD")) old = old || n.rfind(name + ".", 0) == 0;
            EXPECT_EQ(fs::exists(data.file("TO/" + name)), name == kept);
            EXPECT_EQ(old, name != kept);
        }
        const auto rows = savedRows(data.path());
        EXPECT_EQ(rows.size(), sources.size());
        for (const Row& r : rows) EXPECT_EQ(r.code, "51") << r.source << " " << r.status;
    }

    int m_argc = 1;
    char m_name[5] = "test";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication app{m_argc, m_argv};
    TempDir data{"varno-faults-data"};
    TempDir homes{"varno-faults-bureau"};
    fs::path home;
    std::unique_ptr<FtpTestServer> server;
    std::unique_ptr<QProcess> desktop;
    std::map<std::string, std::string> sources;
};

}  // namespace

// The engine dies after its first file: that file is sent and renamed, the
// others are no success (their events, a summary that says not all went,
// the trigger written again), and the next round sends them, each once.
// A source whose name leaves no room for the dated .OLD suffix is sent once,
// reported, and left alone by later rounds.
TEST_F(SendFaults, AnEngineKilledAfterItsFirstFileIsNoSuccessAndTheNextRoundSendsTheRest) {
    const std::string longName = std::string(240, 'L') + ".TXT";
    put(longName, payroll('L', 2000));
    for (char tag : {'A', 'B', 'C', 'D'}) put(std::string(1, tag) + ".TXT", payroll(tag, 4 * 1024 * 1024));
    trigger();
    startDesktop();

    ASSERT_TRUE(waitFor([&] { return answered() >= 1; }, 200)) << explain();
    const pid_t engine = engineOf(data.path());
    ASSERT_GT(engine, 0) << explain();
    ::kill(engine, SIGKILL);
    const size_t doneBeforeKill = answered();
    ASSERT_LT(doneBeforeKill, sources.size()) << "the engine ended before it could be killed";

    // The desktop reads what the engine answered and tells the rest.
    ASSERT_TRUE(waitFor([&] { return contains(events(), " S070 ") || contains(events(), " S060 "); }, 120))
        << explain();
    const std::string first = events();
    EXPECT_FALSE(contains(first, " S050 ")) << first;
    EXPECT_EQ(static_cast<size_t>(countOf(first, "no answer of VARNOFTP.EXE for the file")), sources.size() - doneBeforeKill) << first;
    EXPECT_TRUE(waitFor(
        [&] { return contains(readOrEmpty(data.file("TO/READY.DAT")), "WAS NOT ERASED BECAUSE NOT ALL FILES WERE SENT"); },
        60))
        << first;
    for (const Row& r : savedRows(data.path())) EXPECT_NE(r.status, "שיגור קבצים מבוצע כעת") << r.source;

    // The next round sends the rest; nothing goes twice.
    ASSERT_TRUE(waitFor(
        [&] {
            const auto rows = savedRows(data.path());
            return rows.size() == sources.size() &&
                   std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.code == "51"; });
        },
        240))
        << explain();
    everythingSentOnce(longName);
    EXPECT_EQ(countOf(events(), " S090 "), 1) << events();
    EXPECT_TRUE(contains(events(), "could not be renamed to .OLD")) << events();

    // A later round finds the unrenamed source and leaves it alone.
    trigger();
    ASSERT_TRUE(waitFor([&] { return countOf(events(), " I300 ") >= 3; }, 200)) << explain();
    std::string lastScan;
    for (const std::string& line : varno::platform::splitLines(events()))
        if (contains(line, " I300 ")) lastScan = line;
    EXPECT_TRUE(contains(lastScan, "No files to send")) << events();
    everythingSentOnce(longName);
}

// The desktop is stopped in the middle of a send (SIGKILL, or SIGTERM as a
// shutdown sends) and its engine killed: at the next start the rows the
// engine answered are taken up from its answers, the others return to unsent
// with an event, the trigger is written again, and the next round sends
// them; no row stays "sending now".
class SendFaultsStop : public SendFaults, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(Signals, SendFaultsStop, ::testing::Values(SIGKILL, SIGTERM));

TEST_P(SendFaultsStop, ADesktopStoppedDuringASendIsReconciledAtItsNextStart) {
    for (char tag : {'A', 'B', 'C'}) put(std::string(1, tag) + ".TXT", payroll(tag, 4 * 1024 * 1024));
    trigger();
    startDesktop();
    ASSERT_TRUE(waitFor([&] { return answered() >= 1; }, 200)) << explain();
    const pid_t engine = engineOf(data.path());
    if (GetParam() == SIGKILL) {
        killDesktop();
        if (engine > 0) ::kill(engine, SIGKILL);
    } else {
        // A system's stop reaches every program: the desktop (which would
        // wait for its engine a while) and the engine alike.
        desktop->terminate();
        if (engine > 0) ::kill(engine, SIGKILL);
        EXPECT_TRUE(desktop->waitForFinished(varno::fixtures::scaledMs(60000))) << explain();
        stopDesktop();
    }
    const size_t doneBeforeKill = answered();
    ASSERT_LT(doneBeforeKill, sources.size()) << "the engine ended before it could be killed";
    size_t sendingNow = 0;
    for (const Row& r : savedRows(data.path())) sendingNow += r.status == "שיגור קבצים מבוצע כעת";
    // Nothing the engine did not answer reads as sent.
    EXPECT_GE(sendingNow, sources.size() - doneBeforeKill);
    if (GetParam() == SIGKILL) {
        EXPECT_EQ(sendingNow, sources.size());  // it never read the answers
    }

    startDesktop();
    ASSERT_TRUE(waitFor([&] { return contains(events(), " P007 "); }, 120)) << explain();
    ASSERT_TRUE(waitFor(
        [&] {
            const auto rows = savedRows(data.path());
            return rows.size() == sources.size() &&
                   std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.code == "51"; });
        },
        240))
        << explain();
    EXPECT_EQ(static_cast<size_t>(countOf(events(), "no answer of VARNOFTP.EXE for the file")), sources.size() - doneBeforeKill) << events();
    everythingSentOnce();
}

// A line is added to a source while its send runs: the copy that went out is
// not the file any more, so the source keeps its name, its row is failed
// with an event that says it changed, and the next round sends the new
// content (the bureau's file of that name is replaced); then it goes .OLD.
TEST_F(SendFaults, AFileAppendedDuringItsSendKeepsItsNameAndGoesAgain) {
    for (char tag : {'A', 'B', 'C'}) put(std::string(1, tag) + ".TXT", payroll(tag, 4 * 1024 * 1024));
    trigger();
    startDesktop();
    ASSERT_TRUE(waitFor([&] { return answered() >= 1; }, 200)) << explain();
    // The first file is answered; the others were copied when the send
    // began. The last of the list is still a whole file away.
    std::string grown;
    for (const std::string& line : varno::platform::splitLines(readOrEmpty(data.file("FTP/PUTFILES.DAT"))))
        if (const size_t at = line.find("/TO/"); at != std::string::npos) grown = line.substr(at + 4);
    ASSERT_TRUE(sources.count(grown)) << grown;
    ASSERT_FALSE(contains(readOrEmpty(data.file("FTP/ANSWERO.DAT")), "/TO/" + grown + " "));
    const std::string more = sources[grown] + "one more employee, written during the send\r\n";
    data.write("TO/" + grown, more);
    sources[grown] = more;

    ASSERT_TRUE(waitFor([&] { return contains(events(), "SOURCE CHANGED"); }, 200)) << explain();
    EXPECT_TRUE(fs::exists(data.file("TO/" + grown)));
    ASSERT_TRUE(waitFor(
        [&] {
            const auto rows = savedRows(data.path());
            return rows.size() == sources.size() &&
                   std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.code == "51"; });
        },
        300))
        << explain();
    everythingSentOnce();
    for (const std::string& n : namesEnding(data.file("TO"), ".OLD"))
        if (n.rfind(grown + ".", 0) == 0) {
            EXPECT_EQ(readOrEmpty(data.file("TO/" + n)), more);
        }
}

// A cut-off send whose ANSWERO.DAT is 30 MB of noise: the desktop taking it
// up at start answers SIGTERM at once and writes no flood of events; left to
// run, it skips the noise with one event and the rows do not stay "sending now".
TEST(SendFaultsAnswers, ADamagedAnswerFileNeitherFreezesTheDesktopNorFloodsTheLog) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TempDir data("varno-noise-data");
    const std::string dir = data.path().string() + "/";
    data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
    fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    data.write("VARNOFTR.INI", "TRACE=1\r\nSHITAS=2\r\nTDIRUTS=30\r\nTOVARNO=" + dir + "TO/\r\nFROMVRN=" + dir +
                                   "IN/\r\nFROMVRT=" + dir + "INTST/\r\n");
    fs::create_directories(data.file("TO"));
    varno::desktop::Grid out;
    varno::desktop::layoutVsOut(out, false);
    const std::string record = "ABC00001.PCF M:12345 B:100 !ID=1 !FILENAME=" + dir + "TO/PAY.TXT";
    const int r = out.addRow({});
    out.setText(r, OutCol::Control, record);
    out.setText(r, OutCol::Source, dir + "TO/PAY.TXT");
    out.setText(r, OutCol::BureauName, "ABC00001");
    out.setText(r, OutCol::Status, varno::platform::utf8ToCp1255("שיגור קבצים מבוצע כעת"));
    out.setText(r, OutCol::Serial, "1");
    ASSERT_TRUE(varno::desktop::saveGrid(out, data.file("FTPOUT.DAT").string()));
    data.write("FTP/PUTFILES.DAT", record + "\r\nEND" + std::string(19, ' ') + "\r\n");
    std::string noise;
    noise.reserve(31 * 1024 * 1024);
    unsigned state = 7;
    while (noise.size() < 30u * 1024 * 1024) {
        state = state * 1103515245u + 12345u;
        noise += "X" + std::to_string(state) + " !ID=1 !DONE " + std::string(40 + state % 60, 'n') + "\r\n";
    }
    data.write("FTP/ANSWERO.DAT", noise);
    const std::string keys = std::string("MIFAL=") + kPlant + ",USER=" + kUser + ",VARNODIR=" + dir + ",DISTRIB=" +
                             dir + "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,HAFAZA=0,TDIRUT=30,SISMA=415096";
    auto events = [&] { return readOrEmpty(data.file("FTPEVENT.LOG")); };

    // Stopped while it reads the answers: it ends, and the rows wait for the next start.
    {
        data.write("LASTFTP.FLG", "PUTFILES   DATE=14/12/26 TIME=09:00\r\n");
        QProcess desktop;
        ASSERT_TRUE(startNoGui(desktop, data, keys, {{"VARNO_CLOCK_START", "2026-12-14T10:00:00"}}));
        ASSERT_TRUE(waitFor([&] { return contains(events(), " P007 "); }, 120)) << events();
        desktop.terminate();
        EXPECT_TRUE(desktop.waitForFinished(varno::fixtures::scaledMs(60000))) << events();
        if (desktop.state() != QProcess::NotRunning) desktop.kill();
        desktop.waitForFinished(varno::fixtures::scaledMs(5000));
        EXPECT_LT(events().size(), 100000u);
        EXPECT_TRUE(contains(readOrEmpty(data.file("LASTFTP.FLG")), "PUTFILES"));
        const auto rows = savedRows(data.path());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].status, "שיגור קבצים מבוצע כעת");
    }
    // Left to run: one event for the noise, the row back to unsent with its event.
    {
        QProcess desktop;
        ASSERT_TRUE(startNoGui(desktop, data, keys, {{"VARNO_CLOCK_START", "2026-12-14T10:00:00"}}));
        ASSERT_TRUE(waitFor([&] { return contains(events(), "no answer of VARNOFTP.EXE for the file"); }, 300))
            << events();
        desktop.terminate();
        if (!desktop.waitForFinished(varno::fixtures::scaledMs(60000))) desktop.kill();
        desktop.waitForFinished(varno::fixtures::scaledMs(5000));
    }
    EXPECT_EQ(countOf(events(), "lines of ANSWERO.DAT skipped"), 1u) << events();
    EXPECT_EQ(countOf(events(), " S030 "), 0u);
    EXPECT_LT(events().size(), 100000u);
    for (const Row& row : savedRows(data.path())) EXPECT_EQ(row.status, "") << row.source;
    EXPECT_TRUE(contains(readOrEmpty(data.file("TO/READY.DAT")), "WAS NOT ERASED BECAUSE NOT ALL FILES WERE SENT"));
}
