// The incoming road of VARNOFTR "NOGUI" with the real VARNOFTP against
// vsftpd on port 21, while the disk of the working folder (FTP, a small
// tmpfs in this test's own mount namespace) fills up and is freed again:
// a check that could not copy what the server offers is no answer that
// nothing waits. A package the server would not mark fetched stays
// remembered as received: it is not fetched again once there is room, and
// nobody is told that it did not arrive.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "common/BureauFile.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "platform/Cp1255.h"
#include "tests/fixtures/DesktopRoad.h"
#include "tests/fixtures/BureauPackage.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"
#include "tests/fixtures/VsftpdServer.h"

using namespace varno::fixtures;
using varno::platform::utf8ToCp1255;
namespace InCol = varno::desktop::InCol;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "full-disk-road-key";
constexpr const char* kUser = "ABC12345";
const std::string kHome = std::string(kUser) + "/";

// Set by the test's command line (unshare --mount ... env VARNO_PRIVATE_MNTNS=1).
bool inOwnMountNamespace() {
    const char* v = std::getenv("VARNO_PRIVATE_MNTNS");
    return v && std::string(v) == "1";
}

// The process ids of the engines running in `dataDir`.
std::set<pid_t> enginesIn(const fs::path& dataDir) {
    std::set<pid_t> found;
    std::error_code ec;
    const fs::path engine = fs::canonical(varno::fixtures::kEngineProgram, ec);
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec2;
        if (fs::read_symlink(e.path() / "exe", ec2) != engine) continue;
        const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
        if (ec2 || cwd.string().rfind(dataDir.string(), 0) != 0) continue;
        found.insert(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

class FullDiskRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
        if (!inOwnMountNamespace() || ::geteuid() != 0) GTEST_SKIP() << "needs root in a mount namespace of its own";
        std::string why;
        if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;
        fs::create_directories(data.file("FTP"));
        ASSERT_EQ(::mount("tmpfs", data.file("FTP").c_str(), "tmpfs", 0, "size=4m,mode=0700"), 0) << std::strerror(errno);
        m_mounted = true;
        fs::create_directories(homes.file(kHome + "To12345"));
        fs::create_directories(homes.file(kHome + "Log12345"));
        data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
        fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(data.file("IN"));
        fs::create_directories(data.file("INTST"));
        fs::create_symlink(varno::fixtures::kEngineProgram, data.file("VARNOFTP.EXE"));
    }
    void TearDown() override {
        if (desktop.state() != QProcess::NotRunning) {
            desktop.terminate();
            if (!desktop.waitForFinished(scaledMs(10000))) desktop.kill();
            desktop.waitForFinished(scaledMs(5000));
        }
        server.reset();
        if (m_mounted) ::umount2(data.file("FTP").c_str(), MNT_DETACH);
    }

    // Fills the working folder's disk to its last byte.
    void fill() {
        const int fd = ::open(data.file("FTP/FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(65536, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        for (ssize_t n = 1; n > 0;) n = ::write(fd, "f", 1);
        ::close(fd);
    }

    // Waits until `runs` engine runs have begun and ended after this call.
    bool engineRuns(int runs, int seconds) {
        const fs::path dataDir = fs::canonical(data.path());
        std::set<pid_t> seen, ended;
        return waitWhileRunning(
            desktop,
            [&] {
                const std::set<pid_t> now = enginesIn(dataDir);
                for (pid_t p : seen)
                    if (!now.count(p)) ended.insert(p);
                seen.insert(now.begin(), now.end());
                return static_cast<int>(ended.size()) >= runs;
            },
            seconds);
    }

    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    TempDir data{"varno-disk-road-data"}, homes{"varno-disk-road-bureau"};
    std::unique_ptr<FtpTestServer> server;
    QProcess desktop;
    bool m_mounted = false;
};

TEST_F(FullDiskRoad, AReceivedPackageIsNotFetchedAgainAfterTheDiskWasFull) {
    // A package as the bureau packs it, its name in Hebrew letters.
    const std::string local = "שכר 12345.PCF";
    const std::string package = utf8ToCp1255(local) + ".PCK";
    const std::string content = "payroll of December\r\n" + std::string(6000, 'd');
    {
        TempDir work("varno-disk-road-zip");
        const std::string zip = writeZip(work.file("made.zip"), {{local, content}});
        homes.write(kHome + "To12345/" + package,
                    bureauCipher(zip, varno::common::deriveFileCipherPassword(kKey, "12345")));
        homes.write(kHome + "Log12345/" + package + ".LOG", package + " M:12345 D:14-12-26 T:10-20-30\r\n");
    }

    server = std::make_unique<VsftpdServer>();
    server->options().port = 21;
    // No "f": RNFR refused, the package is never marked fetched.
    server->addUser(kUser, varno::common::deriveClientPassword(kKey, kUser), homes.file(kUser), "elradmwMT");
    server->start();
    const std::string dir = data.path().string() + "/";
    data.write("VARNOFTR.INI", "TRACE=1\r\nACTIV=PASSIVE\r\nSHITA=2\r\nFROMVRN=" + dir + "IN/\r\nFROMVRT=" + dir +
                                   "INTST/\r\nTDIRUT=1\r\n");
    ASSERT_TRUE(startNoGui(desktop, data,
                           "MIFAL=12345,USER=" + std::string(kUser) + ",VARNODIR=" + dir + ",DISTRIB=" + dir +
                               ",HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,HAFAZA=4,TDIRUT=1,SISMA=415096"));
    auto events = [&] { return readOrEmpty(data.file("FTPEVENT.LOG")); };

    // Received, and remembered as not marked.
    ASSERT_TRUE(waitWhileRunning(desktop, [&] { return events().find(" D110 ") != std::string::npos; }, 200))
        << events() << desktop.readAll().toStdString();
    ASSERT_TRUE(waitWhileRunning(desktop, [&] { return fs::exists(data.file("FTP/UNMARKED.DAT")); }, 30));

    // The working folder's disk full for two regular checks.
    fill();
    ASSERT_TRUE(engineRuns(2, 200)) << events();
    fs::remove(data.file("FTP/FILLER"));
    // Room again: two more checks.
    const int checks = countOf(events(), " L010 ");
    ASSERT_TRUE(waitWhileRunning(desktop, [&] { return countOf(events(), " L010 ") >= checks + 2; }, 200)) << events();
    ASSERT_TRUE(engineRuns(1, 60)) << events();

    desktop.terminate();
    if (!desktop.waitForFinished(scaledMs(10000))) desktop.kill();
    desktop.waitForFinished(scaledMs(5000));
    const std::string said = events();

    // Fetched once, listed once, still on the server; never "did not arrive".
    EXPECT_EQ(readOrEmpty(data.file("IN/" + local)), content);
    EXPECT_EQ(countOf(said, " D010 "), 1) << said;
    EXPECT_EQ(countOf(said, " D040 "), 1) << said;
    EXPECT_EQ(said.find(" D047 "), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(homes.file(kHome + "To12345/" + package)));
    EXPECT_TRUE(fs::exists(data.file("FTP/UNMARKED.DAT")));
    varno::desktop::Grid in;
    ASSERT_EQ(varno::desktop::loadGrid(data.file("FTPIN.DAT").string(), in), varno::desktop::ListFileStatus::Loaded);
    int rows = 0;
    for (int r = 1; r < in.rows(); ++r) rows += in.text(r, InCol::Name) == utf8ToCp1255(local);
    EXPECT_EQ(rows, 1) << said;
    EXPECT_EQ(said.find("E E999"), std::string::npos) << said;
}

}  // namespace
