// The installation's folders trust no other account. The clerk's VARNOFTR
// and VARNOFTP run as one unprivileged account (setpriv), a stranger as
// another, on a data folder an administrator left open: root's and 0777.
// The stranger plants his own VARNOFTP.EXE and links at the names of the
// programs' logs leading to the clerk's profile. Checked as the clerk finds
// it afterwards: the start is refused with one event that names the folder,
// the stranger's program never ran, and nothing was written through his
// links. The same links in the clerk's own open folder are replaced by
// files of their own, told, and the folder is made private.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/main/tests/TestApp.h"
#include "tests/fixtures/Mounts.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"

namespace {

namespace fs = std::filesystem;
using varno::fixtures::TempDir;

constexpr unsigned kClerk = 61051;
constexpr unsigned kStranger = 61052;
const fs::path kDesktop = fs::path(VARNO_BINARY_DIR) / "desktop/main/VARNOFTR";
const fs::path kEngine = fs::path(VARNO_BINARY_DIR) / "engine/VARNOFTP";
constexpr const char* kProfile = "export PATH=/usr/bin:/bin\n";

std::vector<std::string> as(unsigned uid, std::vector<std::string> argv) {
    std::vector<std::string> all{"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                 "--clear-groups", "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

struct Ran {
    bool ended = false;
    int code = -1;
    std::string out;  // standard output and error
};

class OtherAccounts : public ::testing::Test {
protected:
    void SetUp() override {
        varno::desktop::testing::app();
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the clerk and the stranger are two other accounts (setpriv)";
        std::string out;
        if (!varno::fixtures::runProgram(as(kClerk, {"true"}), &out))
            GTEST_SKIP() << "setpriv cannot change to another user here: " << out;
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // The clerk's home, with the profile the stranger's links aim at.
        fs::create_directories(home());
        fs::create_directories(dir.file("marks"));
        fs::permissions(dir.file("marks"), fs::perms::all);
        fs::create_directories(dir.file("dist/DISTRIB"));
        varno::fixtures::writeFile(home() / ".profile", kProfile);
        chown(dir.file("dist"), kClerk);
        chown(dir.file("dist/DISTRIB"), kClerk);
        chown(home(), kClerk);
        chown(home() / ".profile", kClerk);
    }

    fs::path home() const { return dir.file("home"); }
    fs::path data() const { return dir.file("data"); }

    static void chown(const fs::path& path, unsigned uid) {
        ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    }

    // The data folder, open to everyone, its owner as given; the stranger's
    // program and links in it.
    void openDataFolder(unsigned owner) {
        fs::create_directories(data());
        chown(data(), owner);
        ::chmod(data().c_str(), 0777);
        const std::string strangersProgram = "#!/bin/sh\ntouch " + dir.file("marks/stranger-ran").string() + "\n";
        const std::string plant = "cd '" + data().string() + "' && printf '%s' '" + strangersProgram +
                                  "' > VARNOFTP.EXE && chmod 755 VARNOFTP.EXE && "
                                  "for f in FTPEVENT.LOG FTPLOG.LOG FTPSEND.LOG VARNOFTP.History.txt; do ln -s '" +
                                  (home() / ".profile").string() + "' $f; done";
        std::string out;
        ASSERT_TRUE(varno::fixtures::runProgram(as(kStranger, {"/bin/sh", "-c", plant}), &out)) << out;
    }

    Ran runAsClerk(const std::vector<std::string>& argv, bool stopAfterStart = false) {
        const auto all = as(kClerk, argv);
        QProcess p;
        QStringList args;
        for (std::size_t i = 1; i < all.size(); ++i) args << QString::fromStdString(all[i]);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("XDG_RUNTIME_DIR");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", QString::fromStdString(home().string()));
        env.insert("VARNO_INSTANCE_LOCK", QString::fromStdString((home() / "VARNOFTR.lock").string()));
        env.insert("VARNO_CLOCK_START", "2026-12-14T10:00:00");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QString::fromStdString(home().string()));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("setpriv", args);
        Ran ran;
        if (!p.waitForStarted(varno::fixtures::scaledMs(10000))) return ran;
        if (stopAfterStart) {
            // Until the start is done (its event I010), then stopped as a shutdown would.
            const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(60));
            while (std::chrono::steady_clock::now() < deadline && p.state() != QProcess::NotRunning &&
                   readOrEmpty(data() / "FTPEVENT.LOG").find(" I010 ") == std::string::npos)
                p.waitForFinished(100);
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        }
        ran.ended = p.waitForFinished(varno::fixtures::scaledMs(60000));
        if (!ran.ended) {
            p.kill();
            p.waitForFinished(varno::fixtures::scaledMs(5000));
        }
        ran.code = p.exitCode();
        ran.out = p.readAll().toStdString();
        return ran;
    }

    std::vector<std::string> desktopLine() const {
        return {varno::fixtures::reachableBy(kClerk, kDesktop).string(), "NOGUI", "MIFAL=12345,USER=ABC12345,VARNODIR=" + data().string() +
                                                "/,DISTRIB=" + dir.file("dist").string() +
                                                "/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,HAFAZA=0,TDIRUT=30,SISMA=415096"};
    }

    static std::string readOrEmpty(const fs::path& path) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(path, ec))) return {};
        return varno::fixtures::readFile(path);
    }

    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    void linksUntouched() {
        EXPECT_EQ(varno::fixtures::readFile(home() / ".profile"), kProfile);
        EXPECT_FALSE(fs::exists(dir.file("marks/stranger-ran")));
    }

    TempDir dir{"varno-accounts"};
};

TEST_F(OtherAccounts, ADataFolderOthersCanWriteIsRefusedAndNothingOfTheStrangersRuns) {
    openDataFolder(0);
    const Ran desktop = runAsClerk(desktopLine());
    ASSERT_TRUE(desktop.ended) << desktop.out;
    EXPECT_EQ(desktop.code, 1) << desktop.out;
    EXPECT_EQ(count(desktop.out, " F010 "), 1u) << desktop.out;
    EXPECT_NE(desktop.out.find("The data folder " + data().string() +
                               "/ is refused: it belongs to root and every account can write it - VarnoFTR does not start"),
              std::string::npos)
        << desktop.out;
    linksUntouched();
    for (const char* log : {"FTPEVENT.LOG", "FTPLOG.LOG", "FTPSEND.LOG"})
        EXPECT_TRUE(fs::is_symlink(data() / log)) << log;  // nothing made, nothing written

    // The engine, linked in the same folder as the installation puts it.
    fs::create_symlink(varno::fixtures::reachableBy(kClerk, kEngine), data() / "ENGINE.EXE");
    fs::create_symlink(home() / ".profile", data() / "ENGINE.History.txt");
    const Ran engine = runAsClerk({(data() / "ENGINE.EXE").string(), "GETLOGS", data().string(), "", "12345", "ABC",
                                   "ABC12345", "127.0.0.1", "127.0.0.1", "DUMMY.DAT", "0", "", "", "N", "*", "PASSIVE",
                                   "", "", "N", "", "", "250", "/hide"});
    ASSERT_TRUE(engine.ended) << engine.out;
    EXPECT_EQ(engine.code, 1) << engine.out;
    EXPECT_NE(engine.out.find("VARNOFTP: The engine's folder " + data().string() +
                              " is refused: it belongs to root and every account can write it - the run does not start"),
              std::string::npos)
        << engine.out;
    linksUntouched();
    EXPECT_TRUE(fs::is_symlink(data() / "ENGINE.History.txt"));
    EXPECT_FALSE(fs::exists(data() / "VARNOFTP.LCK"));
    EXPECT_FALSE(fs::exists(data() / "FTP"));
}

// The clerk's own folder, left open by an older installation: used, made
// private, and the links found at the logs' names are replaced and told;
// the profile they aimed at is as it was.
TEST_F(OtherAccounts, TheClerksOwnOpenDataFolderIsMadePrivateAndTheLinksInItReplaced) {
    openDataFolder(kClerk);
    fs::remove(data() / "VARNOFTP.EXE");
    const Ran desktop = runAsClerk(desktopLine(), true);
    ASSERT_TRUE(desktop.ended) << desktop.out;
    const std::string events = readOrEmpty(data() / "FTPEVENT.LOG");
    EXPECT_FALSE(fs::is_symlink(data() / "FTPEVENT.LOG"));
    EXPECT_NE(events.find(" I010 "), std::string::npos) << events << desktop.out;
    EXPECT_EQ(count(events, " F010 "), 0u) << events;
    EXPECT_NE(events.find(" F011 "), std::string::npos) << events;
    EXPECT_NE(events.find(data().string() + "/FTPEVENT.LOG was a link - it was replaced by a file of its own"),
              std::string::npos)
        << events;
    EXPECT_EQ(fs::status(data()).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    linksUntouched();
}

}  // namespace
