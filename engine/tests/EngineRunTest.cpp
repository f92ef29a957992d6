// The engine's run as the desktop's quiet modes and a hard end see it: no
// window waits for a person under VARNO_QUIET=1, on a virtual display or
// off screen; a download cut off by a signal leaves no partial file behind,
// and what a killed run left is swept at the next start.

#include <gtest/gtest.h>

#include <signal.h>

#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/PyFtpServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"

using varno::fixtures::PyFtpServer;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path kScriptrun = fs::path(VARNO_BINARY_DIR) / "engine" / "scriptrun";

// The hidden files a download writes beside its target (".NAME.varno-XXXXXX").
std::vector<std::string> partialsIn(const fs::path& folder, const std::string& target) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("." + target + ".", 0) == 0) found.push_back(name);
    }
    return found;
}

struct Started {
    std::unique_ptr<QProcess> process;
};

std::unique_ptr<QProcess> startScript(const fs::path& folder, const std::string& script, const QStringList& env,
                                      const QString& program = QString(), const QStringList& before = {}) {
    varno::fixtures::writeFile(folder / "run.scr", script);
    auto p = std::make_unique<QProcess>();
    p->setWorkingDirectory(QString::fromStdString(folder.string()));
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove("QT_QPA_PLATFORM");
    e.remove("DISPLAY");
    e.remove("WAYLAND_DISPLAY");
    for (const QString& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p->setProcessEnvironment(e);
    QStringList args = before;
    args << QString::fromStdString(kScriptrun.string()) << QStringLiteral("run.scr");
    if (program.isEmpty()) {
        p->setProgram(args.takeFirst());
    } else {
        p->setProgram(program);
    }
    p->setArguments(args);
    p->start();
    return p;
}

// Waits up to `seconds` for the process to end; kills it when it does not.
bool endsWithin(QProcess& p, int seconds) {
    if (p.waitForFinished(seconds * 1000)) return true;
    p.kill();
    p.waitForFinished(varno::fixtures::scaledMs(5000));
    return false;
}

// Every window that waits for a person, and the event-log error box (the
// event source cannot be registered where the registry cannot be written).
std::string windowsScript(int port) {
    return "ZST\r\n"
    "HOST=127.0.0.1\r\nPORT=" + std::to_string(port) + "\r\nUSER=clerk\r\nPASSWORD=clerk-pw\r\nCONNECT\r\n"
    "MESSAGE \"Nobody reads this\"\r\n"
    "INPUT Answer \"Nobody answers this\"\r\n"
    "LOG \"input: <%%Answer%%>\"\r\n"
    "EDITTEXT Edited \"nobody edits this\"\r\n"
    "LOCAL-FOLDERDIALOG Folder\r\n"
    "LOG \"folder: <%%Folder%%>\"\r\n"
    "LOCAL-FILEDIALOG\r\n"
    "LOG \"files: %%LOCALSELECTEDCOUNT%%\"\r\n"
    "REMOTE-FOLDERDIALOG RemoteFolder\r\n"
    "LOG \"remote folder: <%%RemoteFolder%%>\"\r\n"
    "REMOTE-FILEDIALOG\r\n"
    "LOG \"remote files: %%REMOTESELECTEDCOUNT%%\"\r\n"
    "EVENTLOGERROR 1 \"an event nobody can write\"\r\n"
    "LOG \"every window answered at once\"\r\n";
}

// A server for the remote pick dialogs.
struct QuietServer {
    QuietServer() {
        home.write("waiting.txt", "w");
        server.addUser("clerk", "clerk-pw", home.path());
        server.start();
    }
    TempDir home{"varno-quiet-home"};
    PyFtpServer server;
};

void expectQuietRun(const fs::path& folder) {
    const std::string history = varno::fixtures::readFile(folder / "VARNOFTP.History.txt");
    for (const char* line : {"|VARNOFTP: Nobody reads this\r\n", "|Please provide...: Nobody answers this\r\n",
                             "|input: <>\r\n", "|folder: <>\r\n", "|files: 0\r\n",
                             "|remote folder: <>\r\n", "|remote files: 0\r\n", "|230 Login successful.\r\n",
                             "|Script Vantrel: This user is unable to write to the NT's Eventlogs !",
                             "|every window answered at once\r\n"})
        EXPECT_NE(history.find(line), std::string::npos) << line << "\n" << history;
}

}  // namespace

TEST(QuietRun, NoWindowWaitsOnAVirtualDisplay) {
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (Debian's xvfb; scripts/setup installs it)";
    QuietServer ftp;
    TempDir folder;
    // The X keyboard library copies key names with strndup from buffers that
    // hold no NUL; the sanitizer's strict string checks read past them. That
    // is the library's, not ours: those checks stay off for this run only.
    QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    asan += (asan.isEmpty() ? "" : ":") + QStringLiteral("strict_string_checks=0");
    auto p = startScript(folder.path(), windowsScript(ftp.server.port()),
                         {"VARNO_QUIET=1", "VARNO_REGISTRY_DIR=/proc/no-registry-here", "ASAN_OPTIONS=" + asan},
                         xvfbRun, {QStringLiteral("-a")});
    ASSERT_TRUE(endsWithin(*p, 60)) << "a window waited for a person";
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    expectQuietRun(folder.path());
}

TEST(QuietRun, NoWindowWaitsOffScreen) {
    QuietServer ftp;
    TempDir folder;
    auto p = startScript(folder.path(), windowsScript(ftp.server.port()),
                         {"VARNO_QUIET=1", "QT_QPA_PLATFORM=offscreen", "VARNO_REGISTRY_DIR=/proc/no-registry-here"});
    ASSERT_TRUE(endsWithin(*p, 60)) << "a window waited for a person";
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    expectQuietRun(folder.path());
}

class PartialDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        varno::fixtures::writeFile(homes.file("big.bin"), std::string(4 * 1024 * 1024, 'b'));
        server.addUser("payroll", "pw-for-the-test", homes.path());
        server.start();
    }
    // A GET held back to 20000 bytes a second: it runs for minutes.
    std::string slowGet() const {
        return "ZST\r\nHOST=127.0.0.1\r\nPORT=" + std::to_string(server.port()) +
               "\r\nUSER=payroll\r\nPASSWORD=pw-for-the-test\r\nCONNECT\r\nBANDWIDTH 20000\r\nGET big.bin\r\n";
    }
    // Starts the slow GET and waits for its partial file.
    std::unique_ptr<QProcess> startGet() {
        auto p = startScript(local.path(), slowGet(), {"QT_QPA_PLATFORM=offscreen"});
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(30));
        while (partialsIn(local.path(), "big.bin").empty() && std::chrono::steady_clock::now() < deadline &&
               p->state() != QProcess::NotRunning)
            QThread::msleep(50);
        return p;
    }

    TempDir homes{"varno-homes"};
    TempDir local{"varno-local"};
    PyFtpServer server;
};

TEST_F(PartialDownload, ASignalEndsTheRunWithoutItsPartialFile) {
    auto p = startGet();
    ASSERT_EQ(partialsIn(local.path(), "big.bin").size(), 1u) << p->readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    ASSERT_TRUE(endsWithin(*p, 30));
    EXPECT_EQ(partialsIn(local.path(), "big.bin"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(local.file("big.bin")));
    const std::string history = local.read("VARNOFTP.History.txt");
    EXPECT_NE(history.find("stopped by signal 15"), std::string::npos) << history;
}

TEST_F(PartialDownload, WhatAKilledRunLeftIsSweptAtTheNextStart) {
    auto p = startGet();
    const std::vector<std::string> left = partialsIn(local.path(), "big.bin");
    ASSERT_EQ(left.size(), 1u);
    ::kill(static_cast<pid_t>(p->processId()), SIGKILL);
    ASSERT_TRUE(endsWithin(*p, 30));
    ASSERT_EQ(partialsIn(local.path(), "big.bin"), left);
    // A hidden file of the same form that no run made stays.
    local.write(".notes.txt.Ab12Cd", "mine");

    // The partial file is no file for a mask in the meantime, and the next
    // start in the folder sweeps it.
    auto next = startScript(local.path(),
                            "ZST\r\nLOCAL-MD copies\r\nLOCAL-COPY *.* copies\r\nPREPAREZIP all.zip\r\n"
                            "ADDTOZIP *.*\r\nZIP\r\n",
                            {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(endsWithin(*next, 60));
    EXPECT_EQ(partialsIn(local.path(), "big.bin"), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(local.file(".notes.txt.Ab12Cd")));
    EXPECT_FALSE(fs::exists(local.file("copies/.notes.txt.Ab12Cd")));
    EXPECT_TRUE(fs::exists(local.file("copies/run.scr")));
    QProcess unzip;
    unzip.start("/usr/bin/python3", {"-c", "import sys, zipfile; print(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))",
                                     QString::fromStdString(local.file("all.zip").string())});
    unzip.waitForFinished(varno::fixtures::scaledMs(30000));
    const std::string names = unzip.readAllStandardOutput().toStdString();
    EXPECT_NE(names.find("run.scr"), std::string::npos) << names;
    EXPECT_EQ(names.find("Ab12Cd"), std::string::npos) << names;
}

TEST(PartialJournal, TheSweepDeletesOnlyPartialFilesInTheFoldersItsLinesName) {
    TempDir run{"varno-run"};
    TempDir other{"varno-other"};
    const fs::path r = fs::canonical(run.path());
    const fs::path o = fs::canonical(other.path());
    // A person's files in a folder that is none of the run's, some of them
    // looking like partial files.
    const char* kPersons[] = {"payroll.dat", "notes.txt", ".bashrc.backup", ".secret.abc123", ".notes.txt.Ab12Cd",
                              ".notes.txt.varno-Ab12Cd"};
    for (const char* name : kPersons) other.write(name, "keep");
    run.write(".left.dat.varno-Zz99Yy", "a partial file a killed run left");
    run.write(".left.dat.varno-Zz99Yy.Qq11Ww", "what a zip library wrote beside it");
    run.write(".bashrc.backup", "keep: a look-alike in the run's own folder");
    // A damaged or planted journal: lines of an old form, names that are no
    // partial file's, a folder by a roundabout way, look-alikes and partial
    // names in a folder that is none of the run's; and one sound line.
    const std::vector<std::string> planted = {
        (o / "payroll.dat").string(),
        o.string() + "\tpayroll.dat",
        (o / "..").string() + "/" + o.filename().string() + "\t.notes.txt.varno-Ab12Cd",
        "varno-other\t.notes.txt.varno-Ab12Cd",
        o.string() + "\t../notes.txt",
        o.string() + "\t.bashrc.backup",
        o.string() + "\t.secret.abc123",
        o.string() + "\t.notes.txt.Ab12Cd",
        o.string() + "\t.notes.txt.varno-Ab12Cd",
        r.string() + "\t.bashrc.backup",
        r.string() + "\t.left.dat.varno-Zz99Yy",
    };
    std::string journal;
    for (const std::string& line : planted) journal += line + "\n";
    run.write("VARNOFTP.PARTS", journal);
    fs::permissions(run.file("VARNOFTP.PARTS"), fs::perms::owner_read | fs::perms::owner_write);
    auto p = startScript(run.path(), "ZST\r\nLOG \"started\"\r\n", {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(endsWithin(*p, 60));
    for (const char* kept : kPersons) EXPECT_TRUE(fs::exists(other.file(kept))) << kept;
    EXPECT_TRUE(fs::exists(run.file(".bashrc.backup")));
    EXPECT_FALSE(fs::exists(run.file(".left.dat.varno-Zz99Yy")));
    EXPECT_FALSE(fs::exists(run.file(".left.dat.varno-Zz99Yy.Qq11Ww")));
    EXPECT_FALSE(fs::exists(run.file("VARNOFTP.PARTS")));
    const std::string history = run.read("VARNOFTP.History.txt");
    for (std::size_t line = 1; line < planted.size(); ++line)
        EXPECT_NE(history.find("names no partial file in line " + std::to_string(line) + ";"), std::string::npos)
            << line << "\n" << history;
    EXPECT_EQ(history.find("in line " + std::to_string(planted.size()) + ";"), std::string::npos) << history;
}

// The engine's start takes group and other write from its data folder and
// the files in it, and says so in the history.
TEST(EngineStart, ModesLeftOpenAreMadePrivate) {
    TempDir run{"varno-run"};
    run.write("FTPOUT.DAT", "a list\r\n");
    fs::permissions(run.path(), fs::perms::all);
    fs::permissions(run.file("FTPOUT.DAT"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
    auto p = startScript(run.path(), "ZST\r\nLOG \"started\"\r\n", {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(endsWithin(*p, 60));
    for (const fs::path& path : {run.path(), run.file("FTPOUT.DAT"), run.file("run.scr")})
        EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
            << path;
    const std::string history = run.read("VARNOFTP.History.txt");
    EXPECT_NE(history.find("---> Warning: Group and other write was taken from "), std::string::npos) << history;
    EXPECT_NE(history.find("FTPOUT.DAT"), std::string::npos) << history;
}

// A journal others may write is not read: whatever it names stays.
TEST(PartialJournal, AJournalOthersMayWriteIsIgnored) {
    for (const fs::perms wide : {fs::perms::group_write, fs::perms::others_write}) {
        TempDir run{"varno-run"};
        const fs::path r = fs::canonical(run.path());
        run.write(".left.dat.varno-Zz99Yy", "named by a journal nobody can trust");
        run.write("VARNOFTP.PARTS", r.string() + "\t.left.dat.varno-Zz99Yy\n");
        fs::permissions(run.file("VARNOFTP.PARTS"), fs::perms::owner_read | fs::perms::owner_write | wide);
        auto p = startScript(run.path(), "ZST\r\nLOG \"started\"\r\n", {"QT_QPA_PLATFORM=offscreen"});
        ASSERT_TRUE(endsWithin(*p, 60));
        EXPECT_TRUE(fs::exists(run.file(".left.dat.varno-Zz99Yy")));
        EXPECT_FALSE(fs::exists(run.file("VARNOFTP.PARTS")));
        const std::string history = run.read("VARNOFTP.History.txt");
        EXPECT_NE(history.find("VARNOFTP.PARTS can be written by others; it was ignored"), std::string::npos) << history;
    }
}

TEST(PartialJournal, AZipKilledWhileItWritesIsSweptAndNoMaskTakesIt) {
    TempDir run{"varno-run"};
    // Incompressible bytes, so the archive takes a while to write.
    std::string noise(48 * 1024 * 1024, '\0');
    std::uint64_t x = 88172645463325252ULL;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    run.write("big.bin", noise);
    noise.clear();
    auto p = startScript(run.path(), "ZST\r\nPREPAREZIP all.zip\r\nADDTOZIP big.bin\r\nZIP\r\n",
                         {"QT_QPA_PLATFORM=offscreen"});
    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(60));
    std::vector<std::string> left;
    while (std::chrono::steady_clock::now() < deadline && p->state() != QProcess::NotRunning) {
        left = partialsIn(run.path(), "all.zip");
        // Our partial archive and the library's file beside it.
        if (left.size() == 2) break;
        QThread::msleep(20);
    }
    ASSERT_EQ(left.size(), 2u) << "the zip ended before it could be killed";
    ::kill(static_cast<pid_t>(p->processId()), SIGKILL);
    ASSERT_TRUE(endsWithin(*p, 30));
    EXPECT_FALSE(fs::exists(run.file("all.zip")));
    fs::remove(run.file("big.bin"));

    auto next = startScript(run.path(), "ZST\r\nLOCAL-MD copies\r\nLOCAL-COPY *.* copies\r\n",
                            {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(endsWithin(*next, 60));
    EXPECT_EQ(partialsIn(run.path(), "all.zip"), std::vector<std::string>{});
    EXPECT_EQ(partialsIn(run.file("copies"), "all.zip"), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(run.file("copies/run.scr")));
}

namespace {

// Incompressible bytes, so that writing them takes a while.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t x = 88172645463325252ULL;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return bytes;
}

// Runs a script to its end and gives its history.
std::string runToEnd(const fs::path& folder, const std::string& script, const QString& program = QString(),
                     const QStringList& before = {}) {
    auto p = startScript(folder, script, {"QT_QPA_PLATFORM=offscreen"}, program, before);
    EXPECT_TRUE(endsWithin(*p, 120));
    return varno::fixtures::readFile(folder / "VARNOFTP.History.txt");
}

}  // namespace

// A download that fills the disk fails and leaves the disk as it was: the
// old file whole and no partial file beside it (a tmpfs of 1 MiB in a mount
// namespace of the run's own). The bytes go from the socket to the file in
// the kernel; the disk's refusal still ends the transfer.
TEST_F(PartialDownload, ADownloadThatFillsTheDiskFailsAndKeepsTheOldFile) {
    if (std::system("unshare -rm true 2>/dev/null") != 0) GTEST_SKIP() << "no private mount namespace here";
    fs::create_directories(local.file("small"));
    const QStringList inSmallDisk = {"-rm", "sh", "-c",
                                     "mount -t tmpfs -o size=1m tmpfs small && echo old > small/big.bin && "
                                     "\"$0\" \"$@\"; s=$?; ls -A small > small-after.txt; "
                                     "cat small/big.bin > kept-after.txt; exit $s"};
    const std::string history =
        runToEnd(local.path(),
                 "ZST\r\nHOST=127.0.0.1\r\nPORT=" + std::to_string(server.port()) +
                     "\r\nUSER=payroll\r\nPASSWORD=pw-for-the-test\r\nCONNECT\r\nBINARY\r\nLOCAL-CD " +
                     local.file("small").string() +
                     "\r\nGET big.bin\r\nIF NOT success\r\n  LOG \"the download failed\"\r\nENDIF\r\n",
                 "unshare", inSmallDisk);
    EXPECT_NE(history.find("|the download failed\r\n"), std::string::npos) << history;
    EXPECT_EQ(local.read("small-after.txt"), "big.bin\n") << history;
    EXPECT_EQ(local.read("kept-after.txt"), "old\n");
}

// An unzip or a copy killed while it writes leaves its temporary folder or
// file; the next start sweeps them, and files received before are untouched.
TEST(PartialJournal, AnUnzipOrACopyKilledWhileItWritesIsSweptAtTheNextStart) {
    TempDir run{"varno-run"};
    run.write("big.bin", noise(64 * 1024 * 1024));
    runToEnd(run.path(), "ZST\r\nPREPAREZIP pack.zip\r\nADDTOZIP big.bin\r\nZIP\r\n");
    ASSERT_TRUE(fs::exists(run.file("pack.zip")));
    run.write("in/big.bin", "received before");
    run.write("copies/big.bin", "copied before");

    const struct {
        const char* script;
        const char* folder;
        const char* partial;  // the partial name's middle
    } cases[] = {
        {"ZST\r\nPREPAREZIP pack.zip\r\nUNZIP in\r\n", "in", "~unzip"},
        {"ZST\r\nLOCAL-COPY big.bin copies\r\n", "copies", "big.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto p = startScript(run.path(), c.script, {"QT_QPA_PLATFORM=offscreen"});
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(60));
        std::vector<std::string> left;
        while (std::chrono::steady_clock::now() < deadline && p->state() != QProcess::NotRunning) {
            left = partialsIn(run.file(c.folder), c.partial);
            if (!left.empty()) break;
            QThread::msleep(5);
        }
        ASSERT_EQ(left.size(), 1u) << "the run ended before it could be killed";
        ::kill(static_cast<pid_t>(p->processId()), SIGKILL);
        ASSERT_TRUE(endsWithin(*p, 30));
        ASSERT_EQ(partialsIn(run.file(c.folder), c.partial), left);

        runToEnd(run.path(), "ZST\r\nLOG \"started\"\r\n");
        EXPECT_EQ(partialsIn(run.file(c.folder), c.partial), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(run.file("VARNOFTP.PARTS")));
    }
    EXPECT_EQ(run.read("in/big.bin"), "received before");
    EXPECT_EQ(run.read("copies/big.bin"), "copied before");
}

// A small disk takes a small archive; an archive whose files would not fit
// is refused before anything is written, saying the room needed and the
// room there is (a tmpfs of 8 MiB in a mount namespace of the run's own).
TEST(UnzipRoom, TheRoomAskedForFitsTheDisk) {
    if (std::system("unshare -rm true 2>/dev/null") != 0) GTEST_SKIP() << "no private mount namespace here";
    TempDir run{"varno-run"};
    // 64 MiB declared, in an archive of a few KiB.
    run.write("zeros.bin", std::string(64 * 1024 * 1024, '\0'));
    run.write("PAY.DAT", "a payroll file of a few bytes");
    runToEnd(run.path(), "ZST\r\nPREPAREZIP pack.zip\r\nADDTOZIP zeros.bin\r\nZIP\r\n"
                         "PREPAREZIP small.zip\r\nADDTOZIP PAY.DAT\r\nZIP\r\n");
    fs::remove(run.file("zeros.bin"));
    ASSERT_LT(fs::file_size(run.file("pack.zip")), 1024u * 1024u);
    fs::create_directories(run.file("small"));
    const QStringList inSmallDisk = {"-rm", "sh", "-c",
                                     "mount -t tmpfs -o size=8m tmpfs small && "
                                     "echo kept > small/kept.txt && \"$0\" \"$@\"; s=$?; "
                                     "ls -A small > small-after.txt; exit $s"};
    const std::string history = runToEnd(run.path(),
                                         "ZST\r\nPREPAREZIP small.zip\r\nUNZIP small\r\nIF success\r\n"
                                         "  LOG \"the small one came out\"\r\nENDIF\r\n"
                                         "PREPAREZIP pack.zip\r\nUNZIP small\r\nIF NOT success\r\n"
                                         "  LOG \"the unzip failed\"\r\nENDIF\r\n",
                                         "unshare", inSmallDisk);
    EXPECT_NE(history.find("|the small one came out\r\n"), std::string::npos) << history;
    EXPECT_NE(history.find("The files in the ZIP need "), std::string::npos) << history;
    EXPECT_NE(history.find(" bytes (67108864 of files and a margin); "), std::string::npos) << history;
    EXPECT_NE(history.find(" bytes free"), std::string::npos) << history;
    EXPECT_NE(history.find("|the unzip failed\r\n"), std::string::npos) << history;
    EXPECT_EQ(run.read("small-after.txt"), "PAY.DAT\nkept.txt\n");
}

namespace {

// A SIGTERM in the middle of a long unzip ends it between two members:
// nothing reaches the target, the engine's own folder goes, and the run ends
// as a signal ends it.
TEST(UnzipStop, ASignalStopsAnUnzipBetweenMembers) {
    TempDir run{"varno-run"};
    const std::string make = "cd '" + run.path().string() +
                             "' && python3 -c \"import zipfile\n"
                             "with zipfile.ZipFile('many.zip', 'w') as z:\n"
                             "    for i in range(50000): z.writestr('m%d.txt' % i, '')\"";
    ASSERT_EQ(std::system(make.c_str()), 0);
    fs::create_directories(run.file("target"));
    run.write("target/kept.txt", "received before");
    auto p = startScript(run.path(), "ZST\r\nPREPAREZIP many.zip\r\nUNZIP target\r\n", {"VARNO_UNZIP_MAX_FILES=50000"});
    const auto unzipping = [&] {
        for (const auto& e : fs::directory_iterator(run.file("target")))
            if (e.path().filename().string().rfind(".~unzip", 0) == 0 && !fs::is_empty(e.path())) return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(60));
    while (!unzipping() && std::chrono::steady_clock::now() < deadline && p->state() != QProcess::NotRunning)
        QThread::msleep(20);
    ASSERT_TRUE(unzipping()) << p->readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    ASSERT_TRUE(endsWithin(*p, 60));
    const std::string history = run.read("VARNOFTP.History.txt");
    EXPECT_NE(history.find("---> Error: During UNZIP: The unzip was stopped"), std::string::npos) << history.substr(history.size() > 4000 ? history.size() - 4000 : 0);
    EXPECT_NE(history.find("stopped by signal 15"), std::string::npos);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(run.file("target"))) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"kept.txt"});
}

}  // namespace
