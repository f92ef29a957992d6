// Two desktops on one data folder, as another user's session on the same
// machine starts one: VARNOFTR "NOGUI" sends its watched folder through the
// real VARNOFTP to vsftpd on port 21 (inside a private network namespace),
// and while its engine runs a second VARNOFTR starts on the same data folder.
// The second ends at once and says why (the same user in another session:
// the data folder is held; another user: the folder is not that user's to
// write); it takes up nothing of the first's send, and the first's files
// all arrive once and read as sent.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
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
#include "platform/Cp1255.h"
#include "tests/fixtures/DesktopRoad.h"
#include "tests/fixtures/BureauPackage.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/Mounts.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"
#include "tests/fixtures/VsftpdServer.h"

using namespace varno::fixtures;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "second-desktop-key";
constexpr const char* kUser = "ABC12345";
constexpr const char* kPlant = "12345";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> rowCodes(const fs::path& data) {
    varno::desktop::Grid out;
    std::vector<std::string> codes;
    if (varno::desktop::loadGrid((data / "FTPOUT.DAT").string(), out) != varno::desktop::ListFileStatus::Loaded)
        return codes;
    for (int r = 1; r < out.rows(); ++r) codes.push_back(out.rowData(r));
    return codes;
}

class SecondDesktop : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
        std::string why;
        if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;
        home = homes.file(kUser);
        for (const char* f : {"From12345", "Log12345", "To12345", "ToVarnoLog"}) fs::create_directories(home / f);
        homes.write(std::string(kUser) + "/VarnoProg/VERSIONS.LOG",
                    "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n");
        server = std::make_unique<VsftpdServer>();
        server->options().port = 21;
        server->addUser(kUser, varno::common::deriveClientPassword(kKey, kUser), home);
        server->start();

        const std::string dir = data.path().string() + "/";
        data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
        fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
        data.write("VARNOFTR.INI", "TRACE=1\r\nACTIV=PASSIVE\r\nFROMVRN=" + dir + "IN/\r\nFROMVRT=" + dir +
                                       "INTST/\r\nTDIRUT=30\r\nSHITAS=2\r\nTDIRUTS=1\r\nTOVARNO=" + dir + "TO/\r\n");
        fs::create_symlink(kEngineProgram, data.file("VARNOFTP.EXE"));
    }
    void TearDown() override {
        if (engine > 0) ::kill(engine, SIGCONT);
        for (auto* d : {&first, &second}) {
            if (!*d) continue;
            (*d)->terminate();
            if (!(*d)->waitForFinished(scaledMs(10000))) (*d)->kill();
            (*d)->waitForFinished(scaledMs(5000));
        }
    }
    std::unique_ptr<QProcess> startDesktop(const std::string& instanceLock) {
        auto desktop = std::make_unique<QProcess>();
        const std::string dir = data.path().string() + "/";
        EXPECT_TRUE(startNoGui(*desktop, data,
                               std::string("MIFAL=") + kPlant + ",USER=" + kUser + ",VARNODIR=" + dir + ",DISTRIB=" +
                                   dir + "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,HAFAZA=0,TDIRUT=30,SISMA=415096",
                               {{"VARNO_CLOCK_START", "2026-12-14T10:00:00"}, {"VARNO_INSTANCE_LOCK", instanceLock}}));
        return desktop;
    }
    // The second desktop as another, unprivileged user (uid 65534) of the
    // data folder's group, which reads the folder and may not write it.
    std::unique_ptr<QProcess> startAsAnotherUser() {
        fs::permissions(data.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        fs::permissions(sessions.path(), fs::perms::all);
        struct stat st {};
        EXPECT_EQ(::stat(data.path().c_str(), &st), 0);
        auto desktop = std::make_unique<QProcess>();
        const std::string dir = data.path().string() + "/";
        desktop->setProgram("setpriv");
        desktop->setArguments({"--reuid=65534", "--regid=" + QString::number(st.st_gid), "--clear-groups",
                               QString::fromStdString(varno::fixtures::reachableBy(65534, varno::fixtures::kDesktopProgram).string()), "NOGUI",
                               QString::fromStdString(std::string("MIFAL=") + kPlant + ",USER=XYZ12345,VARNODIR=" + dir +
                                                      ",DISTRIB=" + dir + "DISTRIB/,HDR=XYZ,HOST=127.0.0.1,"
                                                      "HOST2=127.0.0.1,HAFAZA=0,TDIRUT=30,SISMA=415096")});
        desktop->setWorkingDirectory(QString::fromStdString(sessions.path().string()));
        desktop->setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VARNO_INSTANCE_LOCK", QString::fromStdString(sessions.file("other-user.lock").string()));
        environment.insert("HOME", QString::fromStdString(sessions.path().string()));
        desktop->setProcessEnvironment(environment);
        desktop->start();
        EXPECT_TRUE(desktop->waitForStarted(scaledMs(10000)));
        return desktop;
    }
    std::string events() const { return readOrEmpty(data.file("FTPEVENT.LOG")); }

    int m_argc = 1;
    char m_name[5] = "test";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication app{m_argc, m_argv};
    TempDir data{"varno-second-data"};
    TempDir homes{"varno-second-bureau"};
    TempDir sessions{"varno-second-sessions"};
    fs::path home;
    std::unique_ptr<FtpTestServer> server;
    std::unique_ptr<QProcess> first, second;
    pid_t engine = 0;
};

}  // namespace

// The second desktop: the same user in another session, or another user.
INSTANTIATE_TEST_SUITE_P(Who, SecondDesktop, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AnotherUser" : "AnotherSession"; });

TEST_P(SecondDesktop, ASecondDesktopOnTheDataFolderEndsAndTheFirstsSendGoesOn) {
    const bool anotherUser = GetParam();
    std::map<std::string, std::string> sources;
    char tag = 'A';
    for (const char* name : {"שכר ינואר.TXT", "PAY (2).TXT", "תלוש שכר 01.txt"}) {
        sources[name] = payroll(tag++, 2 * 1024 * 1024);
        fs::last_write_time(data.write(std::string("TO/") + name, sources[name]),
                            fs::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    fs::last_write_time(data.write("TO/READY.DAT", "Files are ready for transmission\r\n"),
                        fs::file_time_type::clock::now() - std::chrono::minutes(1));
    // Each desktop in a session of its own (its own runtime folder).
    first = startDesktop(sessions.file("first.lock").string());
    ASSERT_TRUE(waitFor([&] { return (engine = engineOf(data.path())) > 0; }, 200)) << events();
    // The first's send is held running while the second starts.
    ::kill(engine, SIGSTOP);

    second = anotherUser ? startAsAnotherUser() : startDesktop(sessions.file("second.lock").string());
    ASSERT_TRUE(second->waitForFinished(scaledMs(60000))) << events();
    const std::string told = second->readAll().toStdString();
    if (anotherUser) {
        // The first desktop keeps its data folder its own (no group write):
        // another user's desktop cannot write its first event there and ends
        // with that reason, before it reads a list or a flag.
        EXPECT_NE(second->exitCode(), 0);
        EXPECT_TRUE(contains(told, "Permission denied (FTPEVENT.LOG)")) << told;
    } else {
        EXPECT_EQ(second->exitCode(), 1);
        // The person is told in Hebrew (with no display: the message's text in the log).
        EXPECT_TRUE(contains(told, "פועלת כבר על תיקיית הנתונים")) << told;
        EXPECT_TRUE(contains(told, "הפעלה זו מסתיימת")) << told;
        EXPECT_TRUE(contains(told, std::string("(") + kUser + " ")) << told;
        EXPECT_TRUE(contains(events(), "P009")) << events();
        EXPECT_TRUE(contains(events(), std::string("Another VarnoFTR (") + kUser + " ")) << events();
        EXPECT_TRUE(contains(events(), "holds the data folder")) << events();
    }
    EXPECT_FALSE(contains(events(), " P007 ")) << events();
    EXPECT_TRUE(first->state() == QProcess::Running);

    ::kill(engine, SIGCONT);
    engine = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto codes = rowCodes(data.path());
            return codes.size() == sources.size() &&
                   std::all_of(codes.begin(), codes.end(), [](const std::string& c) { return c == "51"; });
        },
        300))
        << events();
    EXPECT_FALSE(contains(events(), "no answer of VARNOFTP.EXE")) << events();
    // At the bureau each file once, whole.
    std::map<std::string, int> atServer;
    for (const auto& e : fs::directory_iterator(home / "From12345")) {
        std::string error;
        ASSERT_TRUE(varno::interp::RC4CryptFile(e.path().string(), data.file("check.zip").string(),
                                                varno::common::deriveFileCipherPassword(kKey, kPlant), error))
            << error;
        const std::string entries = zipEntries(data.file("check.zip"));
        for (const auto& [name, bytes] : sources)
            if (contains(entries, "=" + bytes + "\n")) ++atServer[name];
    }
    for (const auto& [name, bytes] : sources) EXPECT_EQ(atServer[name], 1) << name;
}
