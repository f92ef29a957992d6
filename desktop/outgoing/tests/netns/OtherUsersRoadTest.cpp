// A payroll file written by another account, as clerks' machines have it:
// VARNOFTR "NOGUI" runs as one unprivileged user, the payroll program as
// another (setpriv to two uids), into a sending folder both may write (0777,
// or a shared group's 2770), on btrfs (a loop image) or on a FUSE mount
// (bindfs), through it or behind it; the real VARNOFTP
// sends to vsftpd on port 21 laid out as the bureau's (inside a private
// network namespace). The writer pauses between its parts longer than the
// desktop's quiet test while rounds come and go. The desktop can take no
// lease on the other user's file and cannot read that process's open files:
// its watch of the folder tells it the file is still being written while it
// sees opens and writes, and the file goes only once it has been unchanged
// for the longer quiet time. Checked as the bureau and the clerk find
// it: the bureau's package deciphers to the whole final file, once; the
// source is renamed .OLD only after its writer closed it; the wait is told once.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/BureauFile.h"
#include "desktop/outgoing/tests/netns/BureauPackages.h"
#include "platform/Cp1255.h"
#include "tests/fixtures/DesktopRoad.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/Mounts.h"
#include "tests/fixtures/StepWriter.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"
#include "tests/fixtures/VsftpdServer.h"

using namespace varno::fixtures;
using varno::desktop::testing::namesEnding;
using varno::desktop::testing::packageEntries;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kKey = "other-users-key";
constexpr const char* kUser = "ABC12345";
constexpr const char* kPlant = "12345";
// The clerk's account runs the desktop; the payroll program's account writes.
constexpr unsigned kClerkUid = 61001;
constexpr unsigned kPayrollUid = 61002;
constexpr unsigned kSharedGid = 61010;
// Longer than the desktop's test of a file changed just now (5 s).
constexpr auto kPause = std::chrono::seconds(7);
// The longer quiet time of a file whose holder cannot be told (another
// account's), set for the desktop and the engine it starts: longer than
// the writer's pauses.
constexpr auto kQuiet = std::chrono::seconds(20);
// The same for a writer that holds its file through rounds: longer than a
// pause and the round after it, however slow the machine.
constexpr auto kHeldQuiet = std::chrono::seconds(30);
const fs::path kScriptrun = fs::path(VARNO_BINARY_DIR) / "engine" / "scriptrun";

std::vector<std::string> asUser(unsigned uid, bool sharedGroup, const std::vector<std::string>& argv) {
    std::vector<std::string> all{"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                 sharedGroup ? "--groups=" + std::to_string(kSharedGid) : std::string("--clear-groups"),
                                 "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

QStringList arguments(const std::vector<std::string>& argv) {
    QStringList list;
    for (size_t i = 1; i < argv.size(); ++i) list << QString::fromStdString(argv[i]);
    return list;
}

// The payroll program: opens its file, may take a write lease on it (as a
// file server caching a client's writes does; it lets the kernel break it
// in its own time), writes its first part, then each further part when the
// test lets it go on (a line on its standard input), and closes the file.
constexpr const char* kWriter = R"(import fcntl, os, signal, sys
signal.signal(signal.SIGIO, signal.SIG_IGN)
path, lease, parts = sys.argv[1], sys.argv[2] == "lease", [os.fsencode(p) for p in sys.argv[3:]]
fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
if lease:
    try:
        fcntl.fcntl(fd, getattr(fcntl, "F_SETLEASE", 1024), fcntl.F_WRLCK)
        print("lease held", flush=True)
    except OSError as e:
        print("no lease:", e, flush=True)
for i, part in enumerate(parts):
    if i:
        sys.stdin.readline()
    os.write(fd, part)
    print("wrote", i, flush=True)
os.close(fd)
print("closed", flush=True)
sys.stdin.readline()
)";

class Writer {
public:
    Writer(const fs::path& path, bool lease, bool sharedGroup, const std::vector<std::string>& parts) : m_parts(parts.size()) {
        std::vector<std::string> argv{"/usr/bin/python3", "-c", kWriter, path.string(), lease ? "lease" : "plain"};
        argv.insert(argv.end(), parts.begin(), parts.end());
        const auto all = asUser(kPayrollUid, sharedGroup, argv);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QString::fromStdString(all[0]), arguments(all));
    }
    ~Writer() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(scaledMs(5000))) m_process.kill();
        m_process.waitForFinished(scaledMs(5000));
    }
    // Waits (bounded) until the writer said `line`.
    bool said(const std::string& line) {
        const auto deadline = Clock::now() + scaled(std::chrono::seconds(30));
        while (m_said.find(line + "\n") == std::string::npos && Clock::now() < deadline) {
            const bool running = m_process.state() != QProcess::NotRunning;
            m_process.waitForReadyRead(200);
            m_said += m_process.readAll().toStdString();
            if (!running) break;
        }
        return m_said.find(line + "\n") != std::string::npos;
    }
    // Writes part `i` (from 1 on); the last one closes the file too.
    bool writePart(size_t i) {
        m_process.write("go\n");
        m_process.waitForBytesWritten(scaledMs(5000));
        return said("wrote " + std::to_string(i)) && (i + 1 < m_parts || said("closed"));
    }
    const std::string& output() const { return m_said; }

private:
    QProcess m_process;
    size_t m_parts;
    std::string m_said;
};


class StepWriter {
public:
    explicit StepWriter(unsigned uid) {
        const auto all = asUser(uid, false, {"/usr/bin/python3", "-c", varno::fixtures::kStepWriterScript});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QString::fromStdString(all[0]), arguments(all));
    }
    ~StepWriter() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(scaledMs(5000))) m_process.kill();
        m_process.waitForFinished(scaledMs(5000));
    }
    // Does one step; true once the writer said it is done (bounded).
    bool step(const std::string& line) {
        m_process.write((line + "\n").c_str());
        m_process.waitForBytesWritten(scaledMs(5000));
        ++m_asked;
        const auto deadline = Clock::now() + scaled(std::chrono::seconds(30));
        while (countOf(m_said, "ok\n") < m_asked && Clock::now() < deadline) {
            const bool running = m_process.state() != QProcess::NotRunning;
            m_process.waitForReadyRead(200);
            m_said += m_process.readAll().toStdString();
            if (!running) break;
        }
        return countOf(m_said, "ok\n") >= m_asked;
    }
    bool open(const fs::path& p) { return step("w " + p.string()); }
    bool append(const fs::path& p) { return step("a " + p.string()); }
    bool write(const std::string& bytes) { return step(varno::fixtures::writeStep(bytes)); }
    bool close() { return step("c"); }
    bool readBack(const fs::path& p) { return step("r " + p.string()); }
    bool link(const fs::path& from, const fs::path& to) { return step("l " + from.string() + "\t" + to.string()); }
    const std::string& output() const { return m_said; }

private:
    QProcess m_process;
    int m_asked = 0;
    std::string m_said;
};

// A Hebrew name of the shared table of file names.
std::string hebrewName(size_t which) {
    std::vector<std::string> names;
    for (const auto& c : sentFileNames())
        if (c.name.find('/') == std::string::npos && static_cast<unsigned char>(c.name[0]) >= 0x80 && c.name.size() < 60)
            names.push_back(c.name);
    return names.empty() ? "PAY" + std::to_string(which) + ".TXT" : names[which % names.size()];
}

// A file and its writer: where the desktop sees it, where its writer
// writes it (behind a mount, maybe), whether the writer holds a write lease,
// its parts.
struct Written {
    std::string name;
    fs::path folder;
    fs::path writerSees;
    bool lease = false;
    std::vector<std::string> parts;
    std::unique_ptr<Writer> writer;
    std::string whole() const {
        std::string all;
        for (const auto& p : parts) all += p;
        return all;
    }
};

// Three parts of a few tens of KB, the first line the file's own mark.
std::vector<std::string> partsOf(const std::string& mark) {
    std::vector<std::string> parts;
    for (int p = 0; p < 3; ++p) {
        std::string part = p == 0 ? mark + "\r\n" : std::string();
        for (int l = 0; l < 400; ++l) part += "part " + std::to_string(p) + " employee " + std::to_string(l) + " pay\r\n";
        parts.push_back(part);
    }
    return parts;
}

class OtherUsersRoad : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        if (!inPrivateNetns()) GTEST_SKIP() << "needs its own network namespace (port 21)";
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the desktop and the writer run as two other users (setpriv)";
        std::string out;
        if (!runProgram(asUser(kPayrollUid, true, {"true"}), &out))
            GTEST_SKIP() << "setpriv cannot change to another user here: " << out;
        std::string why;
        if (!VsftpdServer::available(&why)) GTEST_SKIP() << "vsftpd cannot run here: " << why;

        for (const char* f : {"From12345", "Log12345", "To12345", "ToVarnoLog"}) fs::create_directories(home() / f);
        homes.write(std::string(kUser) + "/VarnoProg/VERSIONS.LOG",
                    "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n");
        server = std::make_unique<VsftpdServer>();
        server->options().port = 21;
        server->addUser(kUser, varno::common::deriveClientPassword(kKey, kUser), home());
        server->start();

        // The data folder is the clerk's; the sending folder a shared drop folder.
        fs::permissions(data.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        data.write("BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
        fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink(reachableBy(kClerkUid, kEngineProgram), data.file("VARNOFTP.EXE"));
        for (const char* f : {"IN", "INTST", "DISTRIB", "TO", "home", "run"}) fs::create_directories(data.file(f));
        fs::last_write_time(data.write("TO/READY.DAT", "Files are ready for transmission\r\n"),
                            fs::file_time_type::clock::now() - std::chrono::minutes(1));
    }

    fs::path home() const { return homes.file(kUser); }
    std::string dir() const { return data.path().string() + "/"; }

    // The settings, then every file of the data folder handed to the clerk.
    void settle(const std::string& moreSettings) {
        data.write("VARNOFTR.INI", "TRACE=1\r\nACTIV=PASSIVE\r\nFROMVRN=" + dir() + "IN/\r\nFROMVRT=" + dir() +
                                       "INTST/\r\nTDIRUT=30\r\nSHITAS=2\r\nTDIRUTS=1\r\nTOVARNO=" + dir() + "TO/\r\n" +
                                       moreSettings);
        ASSERT_TRUE(runProgram({"chown", "-R", "--no-dereference", std::to_string(kClerkUid) + ":" + std::to_string(kClerkUid),
                                data.path().string()}));
        fs::permissions(data.file("run"), fs::perms::owner_all);
    }

    bool startDesktop(bool sharedGroup) {
        const auto all =
            asUser(kClerkUid, sharedGroup,
                   {reachableBy(kClerkUid, kDesktopProgram).string(), "NOGUI",
                    std::string("MIFAL=") + kPlant + ",USER=" + kUser + ",VARNODIR=" + dir() + ",DISTRIB=" + dir() +
                        "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,HAFAZA=0,TDIRUT=30,SISMA=415096"});
        desktop.setProgram(QString::fromStdString(all[0]));
        desktop.setArguments(arguments(all));
        desktop.setWorkingDirectory(QString::fromStdString(data.path().string()));
        desktop.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VARNO_INSTANCE_LOCK", QString::fromStdString(data.file("VARNOFTR.lock").string()));
        env.insert("VARNO_CLOCK_START", "2026-12-14T10:00:00");
        env.insert("VARNO_UNKNOWN_QUIET_SECONDS", QString::number(quiet.count()));
        env.insert("HOME", QString::fromStdString(data.file("home").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(data.file("run").string()));
        desktop.setProcessEnvironment(env);
        desktop.start();
        return desktop.waitForStarted(scaledMs(10000));
    }

    void TearDown() override {
        if (desktop.state() != QProcess::NotRunning) {
            desktop.terminate();
            if (!desktop.waitForFinished(scaledMs(20000))) desktop.kill();
            desktop.waitForFinished(scaledMs(5000));
        }
    }

    std::string events() const { return readOrEmpty(data.file("FTPEVENT.LOG")); }

    // One round of the sending: READY.NOW taken, the round's end told, its
    // send (if any) ended.
    void round() {
        // The trigger goes with the files it announced: the payroll program puts it again.
        if (!fs::exists(data.file("TO/READY.DAT")))
            fs::last_write_time(data.write("TO/READY.DAT", "Files are ready for transmission\r\n"),
                                fs::file_time_type::clock::now() - std::chrono::minutes(1));
        const int before = countOf(events(), " I300 ") + countOf(events(), " S020 ");
        data.write("TO/READY.NOW", "Files are ready for transmission now\r\n");
        ASSERT_TRUE(waitWhileRunning(desktop, [&] { return !fs::exists(data.file("TO/READY.NOW")); }, 120))
            << events() << desktop.readAll().toStdString();
        ASSERT_TRUE(waitWhileRunning(
            desktop, [&] { return countOf(events(), " I300 ") + countOf(events(), " S020 ") > before; }, 180))
            << events();
        waitWhileRunning(
            desktop, [&] { return engineFlagClear(data.path()); },
            120);
    }

    // The .OLD files of `name` in `folder`.
    static std::vector<std::string> olds(const fs::path& folder, const std::string& name) {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string f = e.path().filename().string();
            if (f.rfind(name + ".", 0) == 0 && f.size() > 4 && f.compare(f.size() - 4, 4, ".OLD") == 0) found.push_back(f);
        }
        return found;
    }

    // Every entry of every package at the bureau, "name=bytes" a line.
    std::string bureauEntries() {
        std::string entries;
        for (const auto& p : namesEnding(home() / "From12345", ".PCK"))
            entries += packageEntries(home() / "From12345" / p, kKey, kPlant, homes.file("check.zip"));
        return entries;
    }

    // The writers start; rounds come while each pauses, longer than the
    // quiet test, before each further part: nothing of a file is sent nor
    // is it renamed before its writer closed it.
    void writeWithPauses(std::vector<Written>& files, bool sharedGroup) {
        // A first round: the desktop is up and watches its folders.
        ASSERT_NO_FATAL_FAILURE(round());
        for (Written& w : files) {
            w.writer = std::make_unique<Writer>(w.writerSees / w.name, w.lease, sharedGroup, w.parts);
            ASSERT_TRUE(w.writer->said("wrote 0")) << w.writer->output();
            if (w.lease) {
                EXPECT_TRUE(w.writer->said("lease held")) << w.writer->output();
            }
        }
        for (size_t part = 1; part < 3; ++part) {
            std::this_thread::sleep_for(kPause);
            ASSERT_NO_FATAL_FAILURE(round());
            const std::string sent = bureauEntries();
            for (Written& w : files) {
                SCOPED_TRACE(w.name);
                EXPECT_TRUE(fs::exists(w.folder / w.name)) << "taken while its writer still writes";
                EXPECT_TRUE(olds(w.folder, w.name).empty()) << "renamed .OLD while its writer still writes";
                EXPECT_EQ(countOf(sent, "=" + w.parts[0]), 0) << "sent part-way";
                ASSERT_TRUE(w.writer->writePart(part)) << w.writer->output();
            }
        }
    }

    // Rounds until every file went (bounded); each is at the bureau once,
    // whole, and its .OLD holds the whole; none went before `quiet` had
    // passed since its writer closed it.
    void sentWholeOnce(std::vector<Written>& files, std::chrono::seconds quiet, int seconds) {
        const auto closed = Clock::now();
        const auto deadline = closed + scaled(std::chrono::seconds(seconds));
        std::map<std::string, Clock::duration> wentAfter;
        while (wentAfter.size() < files.size() && Clock::now() < deadline && desktop.state() == QProcess::Running) {
            ASSERT_NO_FATAL_FAILURE(round());
            for (const Written& w : files)
                if (!wentAfter.count(w.name) && !olds(w.folder, w.name).empty()) wentAfter[w.name] = Clock::now() - closed;
        }
        const std::string sent = bureauEntries();
        const std::string log = events();
        for (const Written& w : files) {
            SCOPED_TRACE(w.name);
            ASSERT_TRUE(wentAfter.count(w.name)) << log;
            // The round that found it renamed bounds when it went from above;
            // its quiet time from below.
            EXPECT_GE(std::chrono::duration_cast<std::chrono::seconds>(wentAfter[w.name]).count(), quiet.count() - 2);
            EXPECT_EQ(countOf(sent, "=" + w.whole() + "\n"), 1) << log;
            EXPECT_EQ(countOf(sent, "=" + w.parts[0]), 1) << "a copy that is not whole";
            const auto renamed = olds(w.folder, w.name);
            ASSERT_EQ(renamed.size(), 1u);
            EXPECT_EQ(readOrEmpty(w.folder / renamed.front()), w.whole());
            EXPECT_FALSE(fs::exists(w.folder / w.name));
        }
    }

    void reopenedCase(const std::string& name, bool writerReadsBack);

    void sharedFolderCase(const fs::path& to, const std::string& moreSettings, bool sharedGroup, bool lease,
                          const std::string& fileName);

    // What a clerk would find while the writer still holds its file: the
    // file where it was, no .OLD of it, nothing of it at the bureau.
    void notTakenWhileHeld(const fs::path& folder, const std::string& name, const std::string& firstPart) {
        SCOPED_TRACE(name);
        std::error_code ec;
        EXPECT_TRUE(fs::is_regular_file(folder / name, ec)) << "taken while its writer still writes";
        EXPECT_TRUE(olds(folder, name).empty()) << "renamed .OLD while its writer still writes";
        EXPECT_EQ(countOf(bureauEntries(), "=" + firstPart), 0) << "sent part-way\n" << events();
    }

    // The writer has written the first part and holds its file, pausing:
    // `duringPause` runs at the pause's start. Rounds come while it pauses
    // (longer than the desktop's test of a file changed just now) before
    // each further part; then it closes the file, and it goes whole, once.
    void heldThroughRounds(StepWriter& writer, const Written& file, const std::function<bool()>& duringPause) {
        ASSERT_TRUE(duringPause()) << writer.output();
        for (size_t part = 1; part < file.parts.size(); ++part) {
            std::this_thread::sleep_for(kPause);
            ASSERT_NO_FATAL_FAILURE(round());
            ASSERT_NO_FATAL_FAILURE(notTakenWhileHeld(file.folder, file.name, file.parts[0]));
            ASSERT_TRUE(writer.write(file.parts[part])) << writer.output();
        }
        ASSERT_TRUE(writer.close()) << writer.output();
    }

    // The longer quiet time the desktop and its engine count.
    std::chrono::seconds quiet = kQuiet;
    std::unique_ptr<QCoreApplication> app;
    TempDir data{"varno-users-data"}, homes{"varno-users-bureau"};
    std::unique_ptr<FtpTestServer> server;
    QProcess desktop;
};

}  // namespace

// A file the payroll program's account writes, with pauses, into a drop
// folder the clerk's account shares with it. The desktop's watch of the
// folder sees the other user's open and writes: the file is told once as
// still written and goes once it was closed and unchanged for the quiet time.
void OtherUsersRoad::sharedFolderCase(const fs::path& to, const std::string& moreSettings, bool sharedGroup,
                                      bool lease, const std::string& fileName) {
    ASSERT_NO_FATAL_FAILURE(settle(moreSettings));
    if (sharedGroup) {
        ASSERT_EQ(::chown(to.c_str(), kClerkUid, kSharedGid), 0);
        ASSERT_EQ(::chmod(to.c_str(), 02770), 0);
    } else {
        ASSERT_EQ(::chmod(to.c_str(), 0777), 0);
    }
    ASSERT_TRUE(startDesktop(sharedGroup));
    std::vector<Written> files(1);
    files[0].name = fileName;
    files[0].folder = files[0].writerSees = to;
    files[0].lease = lease;
    files[0].parts = partsOf("written by another user into " + to.string());
    ASSERT_NO_FATAL_FAILURE(writeWithPauses(files, sharedGroup));
    ASSERT_NO_FATAL_FAILURE(sentWholeOnce(files, kQuiet, 300));
    const std::string log = events();
    EXPECT_EQ(countOf(log, varno::platform::utf8ToCp1255(fileName) + " is still being written - left for a later round"), 1)
        << log;
}

// A folder open to all (0777).
TEST_F(OtherUsersRoad, AFileAnotherUserWritesInAFolderOpenToAllGoesWholeOnceAfterItWasClosed) {
    sharedFolderCase(data.file("TO"), "", false, false, "שכר ינואר.TXT");
}

// A folder of a group both users belong to (2770), the writer holding a
// write lease on its file as a file server caching a client's writes does,
// letting the kernel break it in its own time.
TEST_F(OtherUsersRoad, AFileAnotherUserWritesUnderAWriteLeaseInAGroupsFolderGoesWholeOnceAfterItWasClosed) {
    sharedFolderCase(data.file("TO"), "", true, true, "תלוש שכר 01.txt");
}

// A second sending folder on btrfs (a loop image), open to all.
TEST_F(OtherUsersRoad, AFileAnotherUserWritesInAFolderOnBtrfsGoesWholeOnceAfterItWasClosed) {
    ASSERT_EQ(::chmod(homes.path().c_str(), 0755), 0);
    std::string why;
    auto btrfs = Mount::btrfsImage(homes.path(), why);
    if (!btrfs) GTEST_SKIP() << "no btrfs loop image here: " << why;
    const fs::path to = btrfs->path() / "TO";
    fs::create_directories(to);
    ASSERT_EQ(::chmod(data.file("TO").c_str(), 0777), 0);
    sharedFolderCase(to, "TOVARNO2=" + to.string() + "/\r\n", false, false, "דוח-מרץ_2026.csv");
    TearDown();
}

// The sending folder on a FUSE mount (bindfs), as a share is: one writer
// writes through the mount, one behind it, each with pauses. Whether a
// program still writes such a file cannot be told: each waits until it was
// unchanged for the longer quiet time (told once), then goes, whole, once.
TEST_F(OtherUsersRoad, FilesAnotherUserWritesOnAFuseMountGoWholeOnceAfterTheQuietTime) {
    const fs::path behind = homes.file("share");
    fs::create_directories(behind);
    ASSERT_EQ(::chmod(behind.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(homes.path().c_str(), 0755), 0);
    std::string why;
    auto share = Mount::bindfs(behind, data.file("SHARE"), {}, why);
    if (!share) GTEST_SKIP() << "no FUSE mount here: " << why;
    ASSERT_EQ(::chmod(data.file("TO").c_str(), 0777), 0);
    settle("TOVARNO2=" + dir() + "SHARE/\r\n");
    ASSERT_TRUE(startDesktop(false));

    std::vector<Written> files(2);
    files[0].name = "דוח-מרץ_2026.csv";
    files[0].folder = files[0].writerSees = share->path();
    files[0].parts = partsOf("written through the mount");
    files[1].name = "PAY (2).TXT";
    files[1].folder = share->path();
    files[1].writerSees = behind;
    files[1].parts = partsOf("written behind the mount");
    ASSERT_NO_FATAL_FAILURE(writeWithPauses(files, false));
    ASSERT_NO_FATAL_FAILURE(sentWholeOnce(files, kQuiet, 300));
    const std::string log = events();
    for (const Written& w : files)
        EXPECT_EQ(countOf(log, varno::platform::utf8ToCp1255(w.name) + " - whether a program still writes it cannot be told (it is on a FUSE file system"), 1)
            << log;
}

// The payroll program of another account writes its file, closes it, opens
// it again to append and pauses, holding it open for writing. During the
// pause a second process opens and closes the file once (a backup agent, a
// reader), or the writer itself reads 64 bytes back: the folder's watch
// cannot count such opens and closes. The file is never taken while its
// writer holds it, and goes whole, once, after it was closed and unchanged
// for the quiet time.
void OtherUsersRoad::reopenedCase(const std::string& name, bool writerReadsBack) {
    quiet = kHeldQuiet;
    ASSERT_NO_FATAL_FAILURE(settle(""));
    const fs::path to = data.file("TO");
    ASSERT_EQ(::chmod(to.c_str(), 0777), 0);
    ASSERT_TRUE(startDesktop(false));
    ASSERT_NO_FATAL_FAILURE(round());
    std::vector<Written> files(1);
    Written& w = files[0];
    w.name = name;
    w.folder = w.writerSees = to;
    w.parts = partsOf("reopened to append by another user");
    const fs::path file = to / name;
    StepWriter writer(kPayrollUid);
    ASSERT_TRUE(writer.open(file) && writer.write(w.parts[0]) && writer.close() && writer.append(file))
        << writer.output();
    ASSERT_NO_FATAL_FAILURE(heldThroughRounds(writer, w, [&] {
        if (writerReadsBack) return writer.readBack(file);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }));
    ASSERT_NO_FATAL_FAILURE(sentWholeOnce(files, quiet, 300));
}

TEST_F(OtherUsersRoad, AFileReopenedToAppendWhileAnotherProcessOpensItOnceGoesWholeOnceAfterItWasClosed) {
    reopenedCase(hebrewName(0), false);
}

TEST_F(OtherUsersRoad, AFileReopenedToAppendWhileItsWriterReadsItBackGoesWholeOnceAfterItWasClosed) {
    reopenedCase(hebrewName(1), true);
}

// The payroll program of another account writes its file in a folder of
// its own and publishes it into the sending folder by a hard link, then
// goes on writing through its own name, pausing: the sending folder's watch
// sees the file's birth and none of its writes. The file is never taken
// while its writer holds it, and goes whole, once, after it was closed and
// unchanged for the quiet time.
TEST_F(OtherUsersRoad, AFilePublishedByAHardLinkWhileWrittenThroughItsOtherNameGoesWholeOnceAfterItWasClosed) {
    quiet = kHeldQuiet;
    ASSERT_NO_FATAL_FAILURE(settle(""));
    const fs::path to = data.file("TO");
    const fs::path own = data.file("EXPORT");  // the same file system
    fs::create_directories(own);
    ASSERT_EQ(::chmod(to.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
    ASSERT_TRUE(startDesktop(false));
    ASSERT_NO_FATAL_FAILURE(round());
    std::vector<Written> files(1);
    Written& w = files[0];
    w.name = hebrewName(2);
    w.folder = to;
    w.writerSees = own;
    w.parts = partsOf("written through a hard link's other name");
    StepWriter writer(kPayrollUid);
    ASSERT_TRUE(writer.open(own / w.name) && writer.write(w.parts[0])) << writer.output();
    ASSERT_NO_FATAL_FAILURE(heldThroughRounds(writer, w, [&] { return writer.link(own / w.name, to / w.name); }));
    ASSERT_NO_FATAL_FAILURE(sentWholeOnce(files, quiet, 300));
    // The writer's own name is left as it was.
    EXPECT_EQ(readOrEmpty(own / w.name), w.whole());
}

// The engine's guarded rename of a file it sent (LOCAL-RENAME ... UNCHANGED,
// as the procedure runs it, in the engine's run frame) on a file the
// payroll program's account still holds open for writing. Run as the
// clerk's account, who holds it cannot be told and it changed just now; run
// as the writer's own account, the kernel refuses the lease. Either way the
// file keeps its name, LOCALFILECHANGED is 1 and the history says why; once
// the writer closed it, the clerk's run renames it only after the quiet time.
TEST(OtherUsersRename, TheEnginesGuardedRenameKeepsAFileAnotherAccountHoldsOpenForWriting) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the engine and the writer run as two other users (setpriv)";
    std::string out;
    if (!runProgram(asUser(kPayrollUid, false, {"true"}), &out))
        GTEST_SKIP() << "setpriv cannot change to another user here: " << out;
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TempDir dir{"varno-users-rename"};
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path to = dir.file("TO");
    fs::create_directories(to);
    ASSERT_EQ(::chmod(to.c_str(), 0777), 0);
    const fs::path file = to / hebrewName(3);
    const fs::path old = file.string() + ".OLD";
    constexpr int kQuietSeconds = 10;

    int runs = 0;
    // One run of the engine's rename as `uid`: its history, as UTF-8.
    auto rename = [&](unsigned uid) {
        const fs::path folder = dir.file("run" + std::to_string(++runs));
        fs::create_directories(folder);
        dir.write(folder / "run.scr", "ZST\r\nLET Path = \"\"" + varno::platform::utf8ToCp1255(file.string()) +
                                          "\"\"\r\nLET Size = local-filesize(%%Path%%)\r\n"
                                          "LOCAL-RENAME \"%%Path%%\" \"%%Path%%.OLD\" UNCHANGED %%Size%% \"\" \"\"\r\n"
                                          "LOG \"changed %%LOCALFILECHANGED%%\"\r\n");
        EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
        const auto all = asUser(uid, false, {reachableBy(uid, kScriptrun).string(), "run.scr"});
        QProcess p;
        p.setProgram(QString::fromStdString(all[0]));
        p.setArguments(arguments(all));
        p.setWorkingDirectory(QString::fromStdString(folder.string()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VARNO_UNKNOWN_QUIET_SECONDS", QString::number(kQuietSeconds));
        env.insert("HOME", QString::fromStdString(folder.string()));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start();
        EXPECT_TRUE(p.waitForFinished(scaledMs(120000)));
        EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
        return varno::platform::cp1255ToUtf8(readOrEmpty(folder / "VARNOFTP.History.txt"));
    };
    auto kept = [&](const std::string& history, const std::string& why) {
        EXPECT_NE(history.find("|changed 1\r\n"), std::string::npos) << history;
        EXPECT_NE(history.find(why + " - not renamed"), std::string::npos) << history;
        std::error_code ec;
        EXPECT_TRUE(fs::is_regular_file(file, ec));
        EXPECT_FALSE(fs::exists(old, ec));
    };

    StepWriter writer(kPayrollUid);
    ASSERT_TRUE(writer.open(file) && writer.write("first part\r\n")) << writer.output();
    {
        SCOPED_TRACE("held, run as the clerk's account");
        kept(rename(kClerkUid), "still being written cannot be told");
    }
    {
        SCOPED_TRACE("held, run as the writer's account");
        kept(rename(kPayrollUid), "is being written");
    }
    ASSERT_TRUE(writer.write("the rest\r\n") && writer.close()) << writer.output();
    {
        SCOPED_TRACE("closed just now, run as the clerk's account");
        kept(rename(kClerkUid), "still being written cannot be told");
    }
    // Once its last change is older than the quiet time, the clerk's run renames it.
    std::this_thread::sleep_for(std::chrono::seconds(kQuietSeconds) + std::chrono::seconds(1));
    const std::string history = rename(kClerkUid);
    EXPECT_NE(history.find("|changed 0\r\n"), std::string::npos) << history;
    std::error_code ec;
    EXPECT_FALSE(fs::exists(file, ec));
    EXPECT_EQ(readOrEmpty(old), "first part\r\nthe rest\r\n");
}
