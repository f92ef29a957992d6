// The soak: the desktop as an employer leaves it, "NOGUI" with automatic
// sending and automatic download, the real VARNOFTP against vsftpd on port
// 21, for ROUNDS rounds (default 30), with a fault injected in each round:
// the engine killed at a random moment, the desktop killed and started
// again, a line appended to a file while it is sent, the data disk filled
// and freed, the server stopped and started, a package taken off the server
// after it was listed, the engine's run lock held by another run, the wall
// clock set back an hour, the lists damaged, a server that trickles, a
// writer of another user who writes into the shared sending folder with
// pauses, a second sending folder on a FUSE mount (bindfs) whose files wait
// the longer quiet time, a server that refuses the fetched mark (RNFR) for
// two rounds, a damaged record of unanswered fetches (FTP/GETOPEN.DAT)
// written before a start, a writer of another user that closes its file,
// opens it again to append and pauses while another process opens and
// closes it (or it reads a little back), a writer that writes through the
// name in its own folder of a file it put into the sending folder by a hard
// link, the engine killed 0-20 ms after a log record arrived whole. Each
// round drops new payroll files (also named from the table of file names in
// tests/data, files of 0 and 3 bytes, one of 2 GiB + 1 byte and one its writer
// is still writing with pauses) and the trigger
// into the sending folder (READY.NOW makes the round due at the next tick,
// the clock starts at VARNO_CLOCK_START) and puts a package for the client
// on the server. After the rounds, quiet rounds let the road catch up; then
// what a person would look at is checked:
//   - every dropped file is on the server exactly once (a file sent under
//     two names counts twice), and deciphers to the content of its ".OLD"
//     file; a file without ".OLD" still waits and an event names it; a file
//     of fewer than 4 bytes or with a refused name is left where it is and
//     told once;
//   - the bureau took each file whole, once: watching its log folder, the
//     soak copies the package the moment its log record arrives whole; a
//     file taken twice, or a part of a file that was never taken back, is a
//     failure;
//   - every package put on the server for the client lies whole in the
//     incoming folder, is listed once in FTPIN.DAT and was fetched whole
//     from the server once (the server's own log; a fetch again after a
//     download the engine answered failed is its retry); nothing a damaged
//     record names is listed;
//   - an update that cannot be fetched is tried a bounded number of times;
//   - no unexpected error (E999) and no stalled or vanished desktop.
// Prints the figures and exits 1 when a failure was found.
//
// Run by scripts/soak, inside a private network and mount namespace with
// the data folder on a small tmpfs (the path given as the one argument).

#include <QCoreApplication>
#include <QProcess>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/BureauFile.h"
#include "platform/Cp1255.h"
#include "tests/fixtures/FileNames.h"
#include "desktop/incoming/FetchRetries.h"
#include "desktop/main/Grid.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "tests/fixtures/BureauPackage.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/Mounts.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/VsftpdServer.h"
#include "tests/fixtures/TestTime.h"

using namespace varno::fixtures;
namespace InCol = varno::desktop::InCol;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kKey = "soak-key";
constexpr const char* kUser = "ABC12345";
constexpr const char* kPlant = "12345";
const fs::path kDesktopProgram = fs::path(VARNO_BINARY_DIR) / "desktop/main/VARNOFTR";
const fs::path kEngineProgram = fs::path(VARNO_BINARY_DIR) / "engine/VARNOFTP";

enum Fault {
    KillEngine,
    KillDesktop,
    AppendDuringSend,
    FillDisk,
    StopServer,
    RemovePackage,
    LockRefusal,
    ClockBack,
    DamagedLists,
    TricklingServer,
    OtherUserWriter,
    FuseFolder,
    RenameRefused,
    DamagedOpenFetches,
    ReopeningWriter,
    HardLinkWriter,
    KillAfterLogRecord,
    kFaults
};
const char* const kFaultNames[kFaults] = {"engine killed", "desktop killed and restarted", "file appended during a send",
                                          "disk filled and freed", "server stopped and started",
                                          "package removed from the server", "run lock held by another run",
                                          "wall clock set back an hour", "lists damaged", "server trickles",
                                          "writer of another user", "sending folder on a FUSE mount",
                                          "server refuses the fetched mark (RNFR)", "FTP/GETOPEN.DAT damaged",
                                          "writer of another user reopens its file", "writer through a hard link",
                                          "engine killed just after a log record arrived"};

// The writer of another user (the payroll program's own account), and the
// second sending folder, seen through a FUSE mount (bindfs).
constexpr unsigned kOtherUid = 61002;
constexpr const char* kFuseFolder = "TO2";
// The payroll program's own folder, on the same file system as the sending
// folder: its writer publishes a file into the sending folder by a hard link.
constexpr const char* kPayrollFolder = "PAYROLL";

// How the writer of another user writes: with pauses into a file it keeps
// open; closes it, opens it again to append and pauses (while another
// process opens and closes it once, or the writer reads 64 bytes back); or
// into a file of its own folder that a hard link puts into the sending folder.
enum class WriterKind { Pauses, ReopensOthersLook, ReopensReadsBack, HardLink };

// What a round drops besides its plain files, one each in the first rounds.
enum Special { EmptyFile, ThreeBytes, SlowWriter, TwoGiBPlusOne, kSpecials };

// The whole file, or what of it could be read: a file of /proc whose
// process just ended reads as an error, never as an exception.
std::string readOrEmpty(const fs::path& p) {
    std::string bytes;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return bytes;
}

// False when the file could not be written whole (a full disk).
bool writeBytes(const fs::path& p, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    out.close();
    return !out.fail();
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return done();
}

std::string link(const fs::path& p) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(p, ec);
    return ec ? std::string() : target.string();
}

// The engines the desktop (process `parent`) has started that still run: pid and command line.
std::vector<std::pair<pid_t, std::string>> enginesOf(qint64 parent) {
    std::vector<std::pair<pid_t, std::string>> found;
    if (parent <= 0) return found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string status = readOrEmpty(e.path() / "status");
        const size_t at = status.find("\nPPid:");
        if (at == std::string::npos || std::atoll(status.c_str() + at + 6) != parent) continue;
        if (status.find("State:\tZ") != std::string::npos) continue;
        if (fs::path(link(e.path() / "exe")).filename() != "VARNOFTP") continue;
        std::string cmd = readOrEmpty(e.path() / "cmdline");
        for (char& c : cmd)
            if (c == '\0') c = ' ';
        found.emplace_back(static_cast<pid_t>(std::atoi(name.c_str())), cmd);
    }
    return found;
}

class Soak {
public:
    Soak(const fs::path& disk, unsigned seed) : m_disk(disk), m_data(disk / "data"), m_random(seed) {}
    // Whatever ended the soak, no desktop of it stays behind.
    ~Soak() {
        stopBureau();
        if (m_writer.joinable()) m_writer.join();
        reapOtherUserWriter(true);
        if (m_desktop && desktopRunning()) {
            m_desktop->kill();
            m_desktop->waitForFinished(10000);
        }
    }

    int run(int rounds);

private:
    void setUp();
    void startDesktop();
    void stopDesktop(bool kill);
    // QProcess learns of its child's end only when asked (no event loop runs here).
    bool desktopRunning() {
        if (!m_desktop) return false;
        if (m_desktop->state() == QProcess::Running) m_desktop->waitForFinished(0);
        return m_desktop->state() == QProcess::Running;
    }
    qint64 desktopPid() { return desktopRunning() ? m_desktop->processId() : 0; }
    void dropFiles(int round, int files, int rounds);
    void dropSpecial(Special special, int round);
    void drop(const std::string& name, const std::string& content, int round, bool expectSent,
              const std::string& folder = "TO");
    void startSlowWriter(const std::string& name, int round);
    void startOtherUserWriter(const std::string& folder, const std::string& name, int round,
                              WriterKind kind = WriterKind::Pauses);
    // The bureau's side: every package and log record that arrives whole
    // is taken as the bureau would take it (a copy of the package the
    // moment its log record is closed), and a package deleted again is
    // noted; armed, the engine is killed a few milliseconds after a log
    // record arrived.
    void startBureau();
    void stopBureau();
    void watchBureau();
    void reapOtherUserWriter(bool wait);
    // The server as it is now; its log is kept before it stops.
    VsftpdServer& server() { return m_refusing ? *m_refusingServer : *m_server; }
    void stopServer() {
        server().stop();
        keepServerLog();
    }
    void startServer() {
        server().start();
        keepServerLog();
    }
    void keepServerLog();
    // Drops into the FUSE folder wait the longer quiet time: rounds follow
    // until they went their way (or a bound).
    void waitForFolder(const std::string& folder, int round, int seconds);
    void waitForEngine(int seconds) {
        waitFor([&] { return !enginesOf(desktopPid()).empty(); }, seconds);
    }
    void putPackage(const std::string& name, bool removeAfterListing);
    void trigger();
    bool waitRound(int seconds);
    void inject(Fault fault, int round);
    void check();
    void failure(const std::string& text) {
        m_failures.push_back(text);
        std::cout << "  FAILURE: " << text << std::endl;
    }
    int uniform(int from, int to) { return std::uniform_int_distribution<int>(from, to)(m_random); }

    fs::path m_disk, m_data;
    std::mt19937 m_random;
    TempDir m_homes{"varno-soak-bureau"};
    fs::path m_home;
    std::unique_ptr<VsftpdServer> m_server;
    // The same server and home, its user allowed no rename: it cannot mark a
    // package fetched (nor take an upload's temporary name).
    std::unique_ptr<VsftpdServer> m_refusingServer;
    bool m_refusing = false;
    std::map<const VsftpdServer*, size_t> m_logKept;  // how much of each server's log is in m_serverLog
    std::string m_serverLog;
    std::unique_ptr<Mount> m_fuse;                  // the FUSE sending folder
    pid_t m_otherWriter = -1;                       // the writer of another user, while it runs
    std::set<std::string> m_ghosts;                 // names only a damaged record of fetches holds
    std::unique_ptr<QProcess> m_desktop;
    struct Dropped {
        std::string content;    // as written (appends included); empty for the big file
        std::uint64_t size = 0;
        int round = 0;
        bool expectSent = true; // false: too short or a refused name, left and told once
        bool big = false;
        std::string folder = "TO";  // the sending folder it was dropped into
    };
    std::map<std::string, Dropped> m_dropped;       // source name (disk bytes) -> what was dropped
    std::thread m_writer;                           // the slow writer of its round
    std::string m_slowName;                         // the file it writes
    std::vector<varno::fixtures::FileNameCase> m_tableNames;
    size_t m_nextTableName = 0;
    int m_nextId = 1;
    long long m_clockShift = 0;                     // seconds, in VARNO_CLOCK_SHIFT_FILE
    qint64 m_desktopStarted = 0;
    std::map<std::string, std::string> m_packages;  // local name -> content, for the client
    std::set<std::string> m_removed;                // packages taken off the server
    int m_faults[kFaults] = {};
    int m_rounds = 0, m_unexpectedEnds = 0;
    std::vector<std::string> m_failures;
    // What the bureau took: a package as it stood when its log record
    // arrived whole, and whether it was deleted from the server afterwards.
    struct Delivery {
        std::string package;
        std::string bytes;
        bool takenBack = false;
    };
    std::mutex m_bureauLock;
    std::vector<Delivery> m_deliveries;
    std::thread m_bureau;
    int m_bureauStop[2] = {-1, -1};
    std::atomic<qint64> m_desktopPidSeen{0};  // for the bureau's thread
    std::atomic<bool> m_killArmed{false};
    std::atomic<int> m_killDelayMs{0};
    std::atomic<int> m_killsAfterLogRecord{0};
    std::atomic<bool> m_bureauBlind{false};
};

void Soak::setUp() {
    fs::create_directories(m_data / "TO");
    fs::create_directories(m_data / "IN");
    fs::create_directories(m_data / "INTST");
    fs::create_directories(m_data / "DISTRIB");
    const std::string dir = m_data.string() + "/";
    writeBytes(m_data / "BUREAU.INI", std::string("[Bureau]\r\nKey=") + kKey + "\r\n");
    fs::permissions(m_data / "BUREAU.INI", fs::perms::owner_read | fs::perms::owner_write);
    // The sending folder is a shared drop folder: the payroll program's own
    // account writes into it too.
    fs::permissions(m_data / "TO", fs::perms::all);
    fs::create_directories(m_data / kPayrollFolder);
    fs::permissions(m_data / kPayrollFolder, fs::perms::all);
    // The second sending folder is a share seen through FUSE.
    fs::create_directories(m_disk / "share");
    fs::permissions(m_disk / "share", fs::perms::all);
    std::string why;
    m_fuse = Mount::bindfs(m_disk / "share", m_data / kFuseFolder, {}, why);
    if (!m_fuse) failure("the FUSE sending folder could not be mounted: " + why);
    writeBytes(m_data / "VARNOFTR.INI", "TRACE=1\r\nACTIV=PASSIVE\r\nSHITA=2\r\nSHITAS=2\r\nTDIRUTS=1\r\nTDIRUT=1\r\nTOVARNO=" +
                                            dir + "TO/\r\nTOVARNO2=" + dir + kFuseFolder + "/\r\nFROMVRN=" + dir +
                                            "IN/\r\nFROMVRT=" + dir + "INTST/\r\n");
    fs::create_symlink(kEngineProgram, m_data / "VARNOFTP.EXE");
    writeBytes(m_disk / "clock-shift", "0\n");
    m_tableNames = fileNameCases();

    m_home = m_homes.file(kUser);
    for (const char* d : {"From12345", "Log12345", "To12345", "ToVarnoLog", "VarnoProg"}) fs::create_directories(m_home / d);
    // A legislation update is offered whose package is not on the server.
    writeBytes(m_home / "VarnoProg/VERSIONS.LOG", "20131007 Version of LAWS D:07-10-13 T:10-00-00 S:1000\r\n");
    m_server = std::make_unique<VsftpdServer>();
    m_server->options().port = 21;
    m_server->addUser(kUser, varno::common::deriveClientPassword(kKey, kUser), m_home);
    m_server->start();
    m_refusingServer = std::make_unique<VsftpdServer>();
    m_refusingServer->options().port = 21;
    std::string noRename = kFullFtpPerm;
    noRename.erase(noRename.find('f'), 1);
    m_refusingServer->addUser(kUser, varno::common::deriveClientPassword(kKey, kUser), m_home, noRename);
}

void Soak::keepServerLog() {
    for (const VsftpdServer* s : {m_server.get(), m_refusingServer.get()}) {
        if (!s) continue;
        const std::string text = readOrEmpty(s->logPath());
        size_t& kept = m_logKept[s];
        if (text.size() < kept) kept = 0;  // a new log at its start
        m_serverLog += text.substr(kept);
        kept = text.size();
    }
}

void Soak::startDesktop() {
    const std::string dir = m_data.string() + "/";
    m_desktop = std::make_unique<QProcess>();
    m_desktop->setProgram(QString::fromStdString(kDesktopProgram.string()));
    m_desktop->setArguments({"NOGUI", QString::fromStdString(std::string("MIFAL=") + kPlant + ",USER=" + kUser +
                                                             ",VARNODIR=" + dir + ",DISTRIB=" + dir +
                                                             ",HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,"
                                                             "HAFAZA=4,TDIRUT=1,SISMA=415096")});
    m_desktop->setWorkingDirectory(QString::fromStdString(m_data.string()));
    m_desktop->setStandardOutputFile(QString::fromStdString((m_disk / "desktop.out").string()), QIODevice::Append);
    m_desktop->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNO_INSTANCE_LOCK", QString::fromStdString((m_data / "VARNOFTR.lock").string()));
    env.insert("VARNO_CLOCK_START", qEnvironmentVariable("VARNO_CLOCK_START", "2026-12-14T10:00:00"));
    // The wall clock of the desktop and its engines, set back by a fault.
    env.insert("VARNO_CLOCK_SHIFT_FILE", QString::fromStdString((m_disk / "clock-shift").string()));
    m_desktop->setProcessEnvironment(env);
    m_desktop->start();
    if (!m_desktop->waitForStarted(varno::fixtures::scaledMs(20000))) failure("the desktop did not start");
    m_desktopPidSeen = m_desktop->processId();
}

void Soak::stopDesktop(bool kill) {
    if (!m_desktop) return;
    if (desktopRunning()) {
        if (kill) m_desktop->kill();
        else m_desktop->terminate();
        if (!m_desktop->waitForFinished(varno::fixtures::scaledMs(60000))) {
            failure("the desktop did not end within 60 s of SIGTERM");
            m_desktop->kill();
            m_desktop->waitForFinished(varno::fixtures::scaledMs(10000));
        }
    }
    m_desktop.reset();
    m_desktopPidSeen = 0;
}

// A file's content names it by a number of its own, so the server's copies
// are found whatever name they went under.
void Soak::drop(const std::string& name, const std::string& content, int round, bool expectSent,
                const std::string& folder) {
    // A drop that does not reach the disk whole is not the road's doing:
    // something had filled the disk, and that is what is reported.
    if (!writeBytes(m_data / folder / name, content))
        failure("round " + std::to_string(round) + ": " + name + " could not be written whole: the data disk was full (" +
                std::to_string(fs::space(m_disk).available) + " bytes free now)");
    fs::last_write_time(m_data / folder / name, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    m_dropped[name] = Dropped{content, content.size(), round, expectSent, false, folder};
}

void Soak::dropFiles(int round, int files, int rounds) {
    for (int k = 1; k <= files; ++k) {
        std::string content = "soak file #" + std::to_string(m_nextId++) + "\r\n";
        const int lines = uniform(1, 400);
        for (int l = 0; l < lines; ++l) content += "employee " + std::to_string(uniform(1, 999999)) + " pay " +
                                                   std::to_string(uniform(1000, 99999)) + "\r\n";
        drop("S" + std::to_string(1000 + round * 10 + k) + ".DAT", content, round, true);
    }
    // The names of the table, spread over the rounds.
    const size_t perRound = std::max<size_t>(1, (m_tableNames.size() + static_cast<size_t>(rounds) - 1) /
                                                    static_cast<size_t>(rounds));
    for (size_t k = 0; k < perRound && m_nextTableName < m_tableNames.size(); ++k) {
        const auto& row = m_tableNames[m_nextTableName++];
        drop(row.name, "soak file #" + std::to_string(m_nextId++) + "\r\nnamed from the table: " + row.why + "\r\n",
             round, row.sent);
    }
}

void Soak::dropSpecial(Special special, int round) {
    const std::string stem = "Z" + std::to_string(100 + round);
    switch (special) {
    case EmptyFile: drop(stem + "EMPTY.DAT", "", round, false); return;
    case ThreeBytes: drop(stem + "ABC.DAT", "abc", round, false); return;
    case SlowWriter: startSlowWriter(stem + "SLOW.DAT", round); return;
    case TwoGiBPlusOne: {
        const std::string name = stem + "BIG.DAT";
        try {
            makeSparseFile(m_data / "TO" / name, kTwoGiBPlusOne);
        } catch (const std::exception& e) {
            failure(std::string("the file of 2 GiB + 1 byte could not be made: ") + e.what());
            return;
        }
        fs::last_write_time(m_data / "TO" / name, fs::file_time_type::clock::now() - std::chrono::minutes(1));
        m_dropped[name] = Dropped{"", kTwoGiBPlusOne, round, true, true};
        return;
    }
    case kSpecials: return;
    }
}

// A writer that holds its file open and pauses longer than the quiet test
// waits: the file is sent once, whole, after it was closed.
void Soak::startSlowWriter(const std::string& name, int round) {
    if (m_writer.joinable()) m_writer.join();
    std::string content = "soak file #" + std::to_string(m_nextId++) + "\r\n";
    for (int l = 0; l < 200; ++l) content += "slowly written line " + std::to_string(l) + "\r\n";
    const int fd = ::open((m_data / "TO" / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0) {
        failure("the slow writer could not make " + name);
        return;
    }
    m_dropped[name] = Dropped{content, content.size(), round, true, false};
    m_slowName = name;
    const int pause = uniform(8, 20);
    std::cout << "  a slow writer writes " << name << " with pauses of " << pause << " s" << std::endl;
    m_writer = std::thread([fd, content, pause] {
        const size_t third = content.size() / 3;
        for (size_t part = 0; part < 3; ++part) {
            const std::string piece = content.substr(part * third, part == 2 ? std::string::npos : third);
            if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
            if (part < 2) std::this_thread::sleep_for(std::chrono::seconds(pause));
        }
        ::close(fd);
    });
}

// The payroll program's own account writes a file into a shared sending
// folder in three parts, pausing longer than the quiet test between them,
// then closes it: the desktop (another user) cannot take a lease on it nor
// read that process's open files; the file is sent once, whole, after it
// was closed. Or (`kind`) it writes the first part and closes the file,
// opens it again to append the second and pauses before the third, while
// another process opens and closes the file once or the writer reads 64
// bytes back; or it writes into a file of its own folder that it has put
// into the sending folder by a hard link.
void Soak::startOtherUserWriter(const std::string& folder, const std::string& name, int round, WriterKind kind) {
    reapOtherUserWriter(true);
    std::string content = "soak file #" + std::to_string(m_nextId++) + "\r\n";
    for (int l = 0; l < 150; ++l) content += "written by the payroll program's account, line " + std::to_string(l) + "\r\n";
    const size_t third = content.size() / 3;
    const std::string parts[3] = {content.substr(0, third), content.substr(third, third), content.substr(2 * third)};
    const std::string pause = std::to_string(uniform(8, 20));
    const std::string path = (m_data / folder / name).string();
    const std::string own = (m_data / kPayrollFolder / name).string();
    const std::string uid = "--reuid=" + std::to_string(kOtherUid), gid = "--regid=" + std::to_string(kOtherUid);
    const char* script = nullptr;
    switch (kind) {
    case WriterKind::Pauses:
        script = "exec 3>\"$1\" || exit 1; printf '%s' \"$2\" >&3; sleep \"$5\"; printf '%s' \"$3\" >&3; sleep \"$5\"; "
                 "printf '%s' \"$4\" >&3; exec 3>&-";
        break;
    case WriterKind::ReopensOthersLook:
    case WriterKind::ReopensReadsBack:
        script = "exec 3>\"$1\" || exit 1; printf '%s' \"$2\" >&3; exec 3>&-; exec 3>>\"$1\" || exit 1; "
                 "printf '%s' \"$3\" >&3; if [ \"$6\" = back ]; then head -c 64 \"$1\" >/dev/null; fi; sleep \"$5\"; "
                 "printf '%s' \"$4\" >&3; exec 3>&-";
        break;
    case WriterKind::HardLink:
        script = "exec 3>\"$6\" || exit 1; printf '%s' \"$2\" >&3; ln \"$6\" \"$1\" || exit 1; sleep \"$5\"; "
                 "printf '%s' \"$3\" >&3; sleep \"$5\"; printf '%s' \"$4\" >&3; exec 3>&-";
        break;
    }
    const std::string sixth = kind == WriterKind::HardLink ? own : kind == WriterKind::ReopensReadsBack ? "back" : "-";
    const std::vector<const char*> argv = {"setpriv", uid.c_str(), gid.c_str(), "--clear-groups", "--", "/bin/sh", "-c",
                                           script, "sh", path.c_str(), parts[0].c_str(), parts[1].c_str(),
                                           parts[2].c_str(), pause.c_str(), sixth.c_str(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    if (pid < 0) {
        failure("the writer of another user could not be started");
        return;
    }
    m_otherWriter = pid;
    // The file is the writer's once it is there: the drop counts from then.
    auto there = [&] {
        std::error_code ec;
        return fs::exists(path, ec);
    };
    if (!waitFor([&] { return there() || ::waitpid(pid, nullptr, WNOHANG) == pid; }, 20) || !there()) {
        failure("round " + std::to_string(round) + ": the writer of another user did not make " + name);
        reapOtherUserWriter(true);
        return;
    }
    m_dropped[name] = Dropped{content, content.size(), round, true, false, folder};
    m_slowName = name;
    static const char* const kHow[] = {"with pauses", "closing, reopening to append, pausing (another process looks in)",
                                       "closing, reopening to append, pausing (it reads 64 bytes back)",
                                       "through a hard link from its own folder"};
    std::cout << "  uid " << kOtherUid << " writes " << folder << "/" << name << " " << kHow[static_cast<int>(kind)]
              << ", pauses of " << pause << " s" << std::endl;
    if (kind == WriterKind::ReopensOthersLook) {
        // In the pause after the append: another process (a backup agent,
        // a reader) opens the file and closes it, once.
        std::error_code ec;
        const auto appended = parts[0].size() + parts[1].size();
        if (waitFor([&] { return fs::file_size(path, ec) >= appended && !ec; }, 20)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(uniform(200, 2000)));
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
}

void Soak::reapOtherUserWriter(bool wait) {
    if (m_otherWriter <= 0) return;
    int status = 0;
    const pid_t ended = ::waitpid(m_otherWriter, &status, wait ? 0 : WNOHANG);
    if (ended == 0) return;
    if (ended == m_otherWriter && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        failure("the writer of another user ended badly (status " + std::to_string(status) + ")");
    m_otherWriter = -1;
}

// Rounds after the round's own, until the files dropped into `folder` in
// this round were sent or are still rightly waiting, within `seconds`.
void Soak::waitForFolder(const std::string& folder, int round, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    auto waiting = [&] {
        for (const auto& [name, dropped] : m_dropped)
            if (dropped.round == round && dropped.folder == folder && dropped.expectSent &&
                fs::exists(m_data / folder / name))
                return true;
        return false;
    };
    while (waiting() && Clock::now() < deadline && desktopRunning()) {
        reapOtherUserWriter(false);
        trigger();
        waitRound(240);
    }
}

void Soak::startBureau() {
    if (::pipe2(m_bureauStop, O_CLOEXEC) != 0) {
        failure("the bureau's watch could not be made");
        return;
    }
    m_bureau = std::thread([this] { watchBureau(); });
}

void Soak::stopBureau() {
    if (!m_bureau.joinable()) return;
    [[maybe_unused]] const ssize_t n = ::write(m_bureauStop[1], "x", 1);
    m_bureau.join();
    ::close(m_bureauStop[0]);
    ::close(m_bureauStop[1]);
}

void Soak::watchBureau() {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const int logs = watch < 0 ? -1 : ::inotify_add_watch(watch, (m_home / "ToVarnoLog").c_str(), IN_CLOSE_WRITE);
    const int packages =
        watch < 0 ? -1 : ::inotify_add_watch(watch, (m_home / "From12345").c_str(), IN_DELETE | IN_MOVED_FROM);
    if (logs < 0 || packages < 0) {
        m_bureauBlind = true;
        if (watch >= 0) ::close(watch);
        return;
    }
    const std::string suffix = std::string(".") + kUser + "." + kPlant + ".LOG";
    std::vector<std::pair<pid_t, std::string>> engines;  // looked up while armed, before a record arrives
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        pollfd p[2] = {{watch, POLLIN, 0}, {m_bureauStop[0], POLLIN, 0}};
        const int ready = ::poll(p, 2, 100);
        if (ready > 0 && (p[1].revents & POLLIN)) break;
        // Looked up in the quiet between events, so that a kill waits only its delay.
        if (m_killArmed && ready == 0) engines = enginesOf(m_desktopPidSeen);
        if (ready <= 0 || !(p[0].revents & POLLIN)) continue;
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->len == 0) continue;
            const std::string name = e->name;
            if (e->wd == packages) {
                std::lock_guard<std::mutex> hold(m_bureauLock);
                for (auto d = m_deliveries.rbegin(); d != m_deliveries.rend(); ++d)
                    if (d->package == name) {
                        d->takenBack = true;
                        break;
                    }
                continue;
            }
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            // A log record has arrived: armed, the engine goes a few
            // milliseconds after its 226.
            if (m_killArmed.exchange(false)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(m_killDelayMs.load()));
                bool killed = false;
                for (const auto& [pid, cmd] : engines)
                    if (cmd.find("PUTFILES") != std::string::npos && ::kill(pid, SIGKILL) == 0) killed = true;
                if (killed) ++m_killsAfterLogRecord;
                else m_killArmed = true;  // no send of this desktop was running: the next record
            }
            // Whole: one line that names its package. The package as the
            // bureau takes it now.
            const std::string package = name.substr(0, name.size() - suffix.size());
            const std::string record = readOrEmpty(m_home / "ToVarnoLog" / name);
            if (record.size() < 2 || record.compare(record.size() - 2, 2, "\r\n") != 0 || record.rfind(package + " ", 0) != 0)
                continue;
            Delivery d{package, readOrEmpty(m_home / "From12345" / package), false};
            std::lock_guard<std::mutex> hold(m_bureauLock);
            m_deliveries.push_back(std::move(d));
        }
    }
    ::close(watch);
}

void Soak::putPackage(const std::string& name, bool removeAfterListing) {
    std::string content = "for the client: " + name + "\r\n" + std::string(static_cast<size_t>(uniform(10, 30000)), 'c');
    TempDir work("varno-soak-zip");
    const std::string zip = writeZip(work.file("made.zip"), {{name, content}});
    if (zip.empty()) {
        failure("python could not write the zip of " + name);
        return;
    }
    const std::string server = name + ".PCK";
    writeBytes(m_home / "To12345" / server, bureauCipher(zip, varno::common::deriveFileCipherPassword(kKey, kPlant)));
    writeBytes(m_home / "Log12345" / (server + ".LOG"),
               server + " M:12345 D:14-12-26 T:10-20-30 S:" + std::to_string(zip.size()) + "\r\n");
    if (removeAfterListing) {
        fs::remove(m_home / "To12345" / server);
        m_removed.insert(name);
    } else {
        m_packages[name] = content;
    }
}

void Soak::trigger() {
    writeBytes(m_data / "TO/READY.DAT", "Files are ready for transmission\r\n");
    writeBytes(m_data / "TO/READY.NOW", "now\r\n");
}

// The round has ended once READY.NOW was taken, a search for files was
// made after it and no engine runs.
bool Soak::waitRound(int seconds) {
    const size_t searches = count(readOrEmpty(m_data / "FTPEVENT.LOG"), " S000 ");
    return waitFor(
        [&] {
            if (!desktopRunning()) return true;
            return !fs::exists(m_data / "TO/READY.NOW") &&
                   count(readOrEmpty(m_data / "FTPEVENT.LOG"), " S000 ") > searches && enginesOf(desktopPid()).empty();
        },
        seconds);
}

void Soak::inject(Fault fault, int round) {
    switch (fault) {
    case KillEngine: {
        // Any engine run of the round (the send, a check, a download), at a
        // random moment of it; a run that ended first makes it wait for the next.
        const auto deadline = Clock::now() + varno::fixtures::scaled(std::chrono::seconds(150));
        while (Clock::now() < deadline) {
            if (!waitFor([&] { return !enginesOf(desktopPid()).empty(); }, 5)) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(uniform(0, 1500)));
            bool killed = false;
            for (const auto& [pid, cmd] : enginesOf(desktopPid()))
                if (::kill(pid, SIGKILL) == 0) {
                    killed = true;
                    std::cout << "  killed the engine: " << cmd.substr(0, cmd.find(' ', cmd.find(' ') + 1)) << std::endl;
                }
            if (killed) {
                ++m_faults[fault];
                return;
            }
        }
        return;
    }
    case KillDesktop: {
        waitFor([&] { return !enginesOf(desktopPid()).empty(); }, uniform(1, 40));
        std::this_thread::sleep_for(std::chrono::milliseconds(uniform(0, 2000)));
        const bool hard = round % 2 == 0;
        stopDesktop(hard);
        ++m_faults[fault];
        std::cout << "  desktop " << (hard ? "killed (SIGKILL)" : "stopped (SIGTERM)") << std::endl;
        // An engine it left goes on alone; the new desktop takes the cut-off run up.
        startDesktop();
        return;
    }
    case AppendDuringSend: {
        std::string sending;
        if (!waitFor(
                [&] {
                    for (const auto& [pid, cmd] : enginesOf(desktopPid()))
                        if (cmd.find("PUTFILES") != std::string::npos) return true;
                    return false;
                },
                120))
            return;
        // A file of the round that is still under its own name.
        for (const auto& [name, dropped] : m_dropped)
            if (dropped.round == round && dropped.expectSent && !dropped.big && name != m_slowName &&
                dropped.folder == "TO" && fs::exists(m_data / "TO" / name))
                sending = name;
        if (sending.empty()) return;
        const std::string more = "appended during the send\r\n";
        // Into the file the writer has, whatever its name by now (never a new file).
        const int fd = ::open((m_data / "TO" / sending).c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) return;
        const bool written = ::write(fd, more.data(), more.size()) == static_cast<ssize_t>(more.size());
        ::close(fd);
        if (!written) return;
        m_dropped[sending].content += more;
        m_dropped[sending].size += more.size();
        ++m_faults[fault];
        std::cout << "  appended to " << sending << " while it was sent" << std::endl;
        return;
    }
    case FillDisk: {
        {
            std::ofstream filler(m_disk / "FILLER", std::ios::binary);
            const std::string block(1 << 20, 'f');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
            }
        }
        ++m_faults[fault];
        std::cout << "  disk full" << std::endl;
        waitRound(90);
        fs::remove(m_disk / "FILLER");
        std::cout << "  disk freed" << std::endl;
        return;
    }
    case StopServer:
        std::this_thread::sleep_for(std::chrono::milliseconds(uniform(0, 20000)));
        stopServer();
        ++m_faults[fault];
        std::cout << "  server stopped" << std::endl;
        waitRound(90);
        startServer();
        std::cout << "  server started" << std::endl;
        return;
    case RemovePackage:
        putPackage("X" + std::to_string(100 + round) + ".PCF", true);
        ++m_faults[fault];
        std::cout << "  package listed and taken off the server" << std::endl;
        return;
    case LockRefusal: {
        // Another run holds the engine's run lock while the round is due:
        // the round's engine is refused; the next round sends its files.
        const int fd = ::open((m_data / "VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        if (fd < 0) return;
        if (!waitFor([&] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }, 120)) {
            ::close(fd);
            return;
        }
        ++m_faults[fault];
        const int hold = uniform(20, 60);
        std::cout << "  run lock held for " << hold << " s" << std::endl;
        std::this_thread::sleep_for(std::chrono::seconds(hold));
        ::close(fd);
        std::cout << "  run lock given back" << std::endl;
        return;
    }
    case ClockBack:
        // As the end of summer time does, while an engine may be running.
        waitForEngine(uniform(1, 40));
        std::this_thread::sleep_for(std::chrono::milliseconds(uniform(0, 2000)));
        m_clockShift -= 3600;
        writeBytes(m_disk / "clock-shift", std::to_string(m_clockShift) + "\n");
        ++m_faults[fault];
        std::cout << "  wall clock set back an hour (" << m_clockShift << " s in all)" << std::endl;
        return;
    case DamagedLists: {
        // Damaged while the desktop is down (a crash of the machine): one
        // NUL byte in the outgoing list, the incoming list cut short.
        stopDesktop(false);
        const fs::path out = m_data / "FTPOUT.DAT";
        const fs::path in = m_data / "FTPIN.DAT";
        std::string bytes = readOrEmpty(out);
        if (!bytes.empty()) {
            bytes[static_cast<size_t>(uniform(0, static_cast<int>(bytes.size()) - 1))] = '\0';
            writeBytes(out, bytes);
        }
        std::error_code ec;
        const auto size = fs::file_size(in, ec);
        if (!ec && size > 8) fs::resize_file(in, size - static_cast<std::uintmax_t>(uniform(1, 6)), ec);
        ++m_faults[fault];
        std::cout << "  FTPOUT.DAT holds a NUL byte, FTPIN.DAT was cut short" << std::endl;
        startDesktop();
        return;
    }
    case TricklingServer:
        // A few bytes a second: a check's engine must not be held for minutes.
        stopServer();
        m_server->options().maxRateBytes = 64;
        startServer();
        ++m_faults[fault];
        std::cout << "  server trickles (64 bytes a second)" << std::endl;
        waitRound(240);
        stopServer();
        m_server->options().maxRateBytes = 0;
        startServer();
        std::cout << "  server at full speed again" << std::endl;
        return;
    case OtherUserWriter:
        // Rounds come while it pauses; once it has closed the file, the
        // rounds it takes to go its way.
        startOtherUserWriter("TO", "שכר " + std::to_string(100 + round) + " מתוכנת השכר.TXT", round);
        ++m_faults[fault];
        waitRound(240);
        reapOtherUserWriter(true);
        waitForFolder("TO", round, 300);
        return;
    case FuseFolder: {
        if (!m_fuse) return;
        // Files put there settled, and one another user writes through the
        // mount with pauses: each waits the longer quiet time, then goes.
        drop("דוח " + std::to_string(100 + round) + " משותף.TXT",
             "soak file #" + std::to_string(m_nextId++) + "\r\non the share\r\n", round, true, kFuseFolder);
        drop("F" + std::to_string(1000 + round) + ".DAT", "soak file #" + std::to_string(m_nextId++) + "\r\nshare\r\n",
             round, true, kFuseFolder);
        startOtherUserWriter(kFuseFolder, "F" + std::to_string(1000 + round) + "W.DAT", round);
        ++m_faults[fault];
        std::cout << "  files on the FUSE folder " << kFuseFolder << std::endl;
        waitRound(240);
        reapOtherUserWriter(true);
        waitForFolder(kFuseFolder, round, 480);
        return;
    }
    case RenameRefused:
        // Two rounds against a server that refuses RNFR: nothing fetched can
        // be marked there, so the packages stay offered.
        stopServer();
        m_refusing = true;
        startServer();
        ++m_faults[fault];
        std::cout << "  server refuses RNFR" << std::endl;
        waitRound(240);
        trigger();
        waitRound(240);
        stopServer();
        m_refusing = false;
        startServer();
        std::cout << "  server renames again" << std::endl;
        return;
    case DamagedOpenFetches: {
        // Written while the desktop is down, before its start: garbage, a
        // huge file, a record naming a package that has long been in the
        // incoming folder, or many records of packages never received.
        stopDesktop(false);
        const fs::path open = m_data / "FTP/GETOPEN.DAT";
        const int kind = uniform(0, 3);
        std::string bytes;
        switch (kind) {
        case 0:
            for (int i = 0; i < 64 * 1024; ++i) bytes += static_cast<char>(uniform(0, 255));
            break;
        case 1:
            while (bytes.size() < (6u << 20)) bytes += std::string(static_cast<size_t>(uniform(1, 4000)), 'x') + "\r\n";
            break;
        case 2:
            for (const auto& [name, content] : m_packages)
                if (fs::exists(m_data / "IN" / name)) bytes = "1765000000 " + name + ".PCK D:14-12-26 T:10-20-30\r\n";
            if (!bytes.empty()) break;
            [[fallthrough]];
        default:
            for (int k = 0; k < 300; ++k) {
                const std::string ghost = "GHOST" + std::to_string(round) + "_" + std::to_string(k) + ".PCF";
                m_ghosts.insert(ghost);
                bytes += "1765000000 " + ghost + ".PCK D:14-12-26 T:10-20-30\r\n";
            }
            break;
        }
        writeBytes(open, bytes);
        const size_t before = count(readOrEmpty(m_data / "FTPEVENT.LOG"), "\n");
        ++m_faults[fault];
        static const char* const kinds[] = {"garbage", "huge", "naming a package received long ago", "many records never received"};
        std::cout << "  FTP/GETOPEN.DAT damaged (" << kinds[kind] << ", " << bytes.size() << " bytes)" << std::endl;
        startDesktop();
        waitRound(240);
        const size_t after = count(readOrEmpty(m_data / "FTPEVENT.LOG"), "\n");
        const size_t added = after > before ? after - before : 0;
        if (added > 300)
            failure("round " + std::to_string(round) + ": a damaged FTP/GETOPEN.DAT (" + kinds[kind] + ") made " +
                    std::to_string(added) + " event lines");
        return;
    }
    case ReopeningWriter:
        // Closes its file, opens it again to append and pauses: another
        // process opens and closes the file meanwhile, or the writer reads
        // a little of it back.
        startOtherUserWriter("TO", "שכר " + std::to_string(100 + round) + " נפתח שוב.TXT", round,
                             round % 2 == 0 ? WriterKind::ReopensReadsBack : WriterKind::ReopensOthersLook);
        ++m_faults[fault];
        waitRound(240);
        reapOtherUserWriter(true);
        waitForFolder("TO", round, 300);
        return;
    case HardLinkWriter:
        // Writes in its own folder through the name there, the file put
        // into the sending folder by a hard link.
        startOtherUserWriter("TO", "תלוש " + std::to_string(100 + round) + " קישור.TXT", round, WriterKind::HardLink);
        ++m_faults[fault];
        waitRound(240);
        reapOtherUserWriter(true);
        waitForFolder("TO", round, 300);
        return;
    case KillAfterLogRecord: {
        // 0-20 ms after a log record of the round's send arrived whole.
        m_killDelayMs = uniform(0, 20);
        const int before = m_killsAfterLogRecord;
        m_killArmed = true;
        if (waitFor([&] { return m_killsAfterLogRecord > before; }, 150)) {
            ++m_faults[fault];
            std::cout << "  killed the engine " << m_killDelayMs << " ms after a log record arrived" << std::endl;
        }
        m_killArmed = false;
        return;
    }
    case kFaults: return;
    }
}

int Soak::run(int rounds) {
    setUp();
    startBureau();
    startDesktop();
    // Every fault in turn, or only those FAULTS names (their numbers, e.g. "6,9").
    std::vector<Fault> chosen;
    for (const QString& f : qEnvironmentVariable("FAULTS").split(',', Qt::SkipEmptyParts))
        if (const int n = f.trimmed().toInt(); n >= 0 && n < kFaults) chosen.push_back(static_cast<Fault>(n));
    if (chosen.empty())
        for (int f = 0; f < kFaults; ++f) chosen.push_back(static_cast<Fault>(f));
    std::vector<Fault> order;
    for (int r = 0; r < rounds; ++r) order.push_back(chosen[static_cast<size_t>(r) % chosen.size()]);
    std::shuffle(order.begin(), order.end(), m_random);
    for (int round = 1; round <= rounds; ++round) {
        ++m_rounds;
        const Fault fault = order[static_cast<size_t>(round - 1)];
        std::cout << "round " << round << ": " << kFaultNames[fault] << std::endl;
        if (!desktopRunning()) {
            ++m_unexpectedEnds;
            std::string out = readOrEmpty(m_disk / "desktop.out");
            while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
            const size_t last = out.rfind('\n');
            failure("round " + std::to_string(round) + ": the desktop had ended by itself: " +
                    (last == std::string::npos ? out : out.substr(last + 1)));
            startDesktop();
        }
        dropFiles(round, uniform(1, 3), rounds);
        for (int special = 0; special < kSpecials; ++special)
            if (special % rounds == round - 1) dropSpecial(static_cast<Special>(special), round);
        putPackage("R" + std::to_string(100 + round) + ".PCF", false);
        trigger();
        inject(fault, round);
        if (!waitRound(240)) failure("round " + std::to_string(round) + " did not end within 240 s");
    }
    // Quiet rounds until everything went its way (or a bound).
    std::cout << "settling" << std::endl;
    if (m_writer.joinable()) m_writer.join();
    reapOtherUserWriter(true);
    for (int quiet = 1; quiet <= 8; ++quiet) {
        if (!desktopRunning()) {
            ++m_unexpectedEnds;
            failure("settling: the desktop had ended by itself");
            startDesktop();
        }
        bool done = true;
        for (const auto& [name, dropped] : m_dropped)
            done = done && (!dropped.expectSent || !fs::exists(m_data / dropped.folder / name));
        for (const auto& [name, content] : m_packages) done = done && fs::exists(m_data / "IN" / name);
        if (done && quiet > 2) break;
        trigger();
        waitRound(240);
    }
    stopDesktop(false);
    stopBureau();
    check();

    std::cout << "\nsoak figures\n"
              << "  rounds:                " << m_rounds << "\n"
              << "  files dropped:         " << m_dropped.size() << "\n"
              << "  packages for client:   " << m_packages.size() << " (+" << m_removed.size() << " taken off)\n";
    int faults = 0;
    for (int f = 0; f < kFaults; ++f) {
        std::cout << "  fault " << kFaultNames[f] << ": " << m_faults[f] << "\n";
        faults += m_faults[f];
    }
    std::cout << "  faults injected:       " << faults << "\n"
              << "  failures found:        " << m_failures.size() << "\n";
    for (const std::string& f : m_failures) std::cout << "    - " << f.substr(0, 600) << "\n";
    std::cout.flush();
    return m_failures.empty() ? 0 : 1;
}

// The members of an archive, one a line: "name=content", or "name=<big
// SIZE>" for a member of over a MiB (never read whole).
std::string archiveEntries(const fs::path& archive) {
    QProcess p;
    p.start("/usr/bin/python3",
            {"-c",
             "import sys, zipfile\n"
             "z = zipfile.ZipFile(sys.argv[1])\n"
             "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
             "    body = '<big %d>' % i.file_size if i.file_size > (1 << 20) else z.read(i).decode('latin-1')\n"
             "    sys.stdout.write(i.filename + '=' + body + '\\n')\n",
             QString::fromStdString(archive.string())});
    p.waitForFinished(varno::fixtures::scaledMs(120000));
    return p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
}

// The name as the events show it: CP1255, a character or byte it cannot
// hold and a control byte as "?".
std::string shownName(const std::string& diskName) {
    std::string shown = varno::platform::utf8ToCp1255(diskName);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return shown;
}

// The lines of the events that name the file of the sending folder, as the
// events show it: the folder, then the whole name (a blank or the line's
// end after it). Two names shown alike are found in each other's lines.
size_t linesNaming(const std::string& events, const std::string& folder, const std::string& diskName) {
    const std::string named = "/" + folder + "/" + shownName(diskName);
    size_t n = 0;
    size_t start = 0;
    while (start < events.size()) {
        size_t end = events.find('\n', start);
        if (end == std::string::npos) end = events.size();
        const std::string_view line(events.data() + start, end - start);
        for (size_t at = line.find(named); at != std::string_view::npos; at = line.find(named, at + 1)) {
            const size_t after = at + named.size();
            if (after == line.size() || line[after] == ' ' || line[after] == '\r') {
                ++n;
                break;
            }
        }
        start = end + 1;
    }
    return n;
}

void Soak::check() {
    const std::string events = readOrEmpty(m_data / "FTPEVENT.LOG");
    const std::string trace = readOrEmpty(m_data / "FTPSEND.LOG");

    // What reached the bureau: each package's entries.
    std::vector<std::pair<std::string, std::string>> sent;  // package name, "name=bytes" lines
    std::error_code ec;
    for (fs::directory_iterator it(m_home / "From12345", ec), end; !ec && it != end; it.increment(ec)) {
        // Beside the bureau's folders: the data disk is the system's, and may be full.
        const std::string scratch = m_homes.file("check.zip").string();
        // The bureau's decipher, every block of the package (not only its first 16000 bytes).
        if (!writeBytes(scratch, bureauCipher(readOrEmpty(it->path()), varno::common::deriveFileCipherPassword(kKey, kPlant))))
            failure("the soak could not write its scratch copy of " + it->path().filename().string());
        sent.emplace_back(it->path().filename().string(), archiveEntries(scratch));
        fs::remove(scratch);
    }

    // What the bureau took, one delivery at a time: the package as it stood
    // when its log record arrived whole, and whether it was taken back.
    std::vector<std::pair<std::string, bool>> taken;  // "name=bytes" lines, taken back since
    {
        std::lock_guard<std::mutex> hold(m_bureauLock);
        for (const Delivery& d : m_deliveries) {
            if (d.bytes.empty()) continue;  // deleted before it could be read: nothing was there to take
            const std::string scratch = m_homes.file("delivered.zip").string();
            if (!writeBytes(scratch, bureauCipher(d.bytes, varno::common::deriveFileCipherPassword(kKey, kPlant))))
                failure("the soak could not write its scratch copy of a delivery of " + d.package);
            taken.emplace_back(archiveEntries(scratch), d.takenBack);
            fs::remove(scratch);
        }
    }
    if (m_bureauBlind) failure("the bureau's folders could not be watched: deliveries were not counted");

    int old = 0, waiting = 0, twice = 0, left = 0, deliveredTwice = 0, partWay = 0;
    // Files left and told that the events show alike: each is told once.
    std::map<std::string, size_t> leftShownAlike;
    for (const auto& [name, dropped] : m_dropped)
        if (!dropped.expectSent) ++leftShownAlike[shownName(name)];
    for (const auto& [name, dropped] : m_dropped) {
        // Every copy at the bureau, under whatever name and in whatever
        // package: the first line names the file by its number.
        // (A file too short to hold its number is not looked for.)
        const bool numbered = dropped.big || dropped.content.rfind("soak file #", 0) == 0;
        const std::string mark = dropped.big ? "=<big " + std::to_string(dropped.size) + ">\n"
                                             : "=" + dropped.content.substr(0, dropped.content.find('\n') + 1);
        size_t copies = 0;
        std::string holds;
        for (const auto& [package, entries] : sent)
            if (const size_t n = numbered ? count(entries, mark) : 0) {
                copies += n;
                holds = entries;
            }
        if (copies > 1) ++twice;
        // Delivered: whole, once; never a part of it that stayed at the bureau.
        if (numbered && dropped.expectSent) {
            size_t whole = 0, part = 0;
            for (const auto& [entries, takenBack] : taken) {
                if (entries.find(mark) == std::string::npos) continue;
                if (dropped.big || entries.find("=" + dropped.content + "\n") != std::string::npos) ++whole;
                else if (!takenBack) ++part;
            }
            if (whole > 1) {
                ++deliveredTwice;
                failure(name + ": delivered to the bureau " + std::to_string(whole) +
                        " times (its package and log record whole each time)");
            }
            if (part > 0) {
                ++partWay;
                failure(name + ": the bureau took a part of it (" + std::to_string(part) +
                        " deliveries of other content, never taken back)");
            }
        }
        std::vector<fs::path> olds;
        const fs::path folder = m_data / dropped.folder;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string n = it->path().filename().string();
            if (n.rfind(name, 0) != 0 || n.size() <= name.size() + 3 || n.compare(n.size() - 4, 4, ".OLD") != 0) continue;
            bool longer = false;  // the .OLD of another dropped name that begins with this one
            for (const auto& [other, unused] : m_dropped)
                longer = longer || (other.size() > name.size() && other.rfind(name, 0) == 0 && n.rfind(other, 0) == 0);
            if (!longer) olds.push_back(it->path());
        }
        const bool stillWaiting = fs::exists(folder / name);
        if (!dropped.expectSent) {
            // Too short, or a name the road refuses: left where it is, told once.
            ++left;
            if (!stillWaiting) failure(name + ": a file the road leaves was taken away");
            else if (readOrEmpty(folder / name) != dropped.content) failure(name + ": left, but changed");
            if (!olds.empty()) failure(name + ": renamed .OLD though it is not to be sent");
            if (copies > 0) failure(name + ": on the server " + std::to_string(copies) + " times");
            const size_t alike = leftShownAlike[shownName(name)];
            if (const size_t told = linesNaming(events, dropped.folder, name); told != alike)
                failure(name + ": told " + std::to_string(told) + " times (" +
                        (alike == 1 ? std::string("once is right")
                                    : "once for each of the " + std::to_string(alike) + " files shown alike is right") +
                        ")");
            continue;
        }
        if (olds.size() > 1) failure(name + ": " + std::to_string(olds.size()) + " .OLD files");
        if (!olds.empty()) {
            ++old;
            if (copies != 1) {
                failure(name + ": renamed .OLD but on the server " + std::to_string(copies) + " times");
                // What the bureau's packages hold instead, for a look at why.
                if (dropped.big)
                    for (const auto& [package, entries] : sent)
                        if (entries.find("=soak file #") == std::string::npos)
                            std::cout << "    (data disk: " << fs::space(m_disk, ec).available << " bytes free) "
                                      << package << " ("
                                      << fs::file_size(m_home / "From12345" / package, ec) << " bytes): "
                                      << entries.substr(0, 400) << std::endl;
            }
            if (dropped.big) {
                if (fs::file_size(olds.front(), ec) != dropped.size) failure(name + ": its .OLD file is not whole");
            } else {
                const std::string renamed = readOrEmpty(olds.front());
                if (copies == 1 && holds.find("=" + renamed + "\n") == std::string::npos)
                    failure(name + ": the server's copy is not the content it had when renamed .OLD");
                if (renamed != dropped.content && !stillWaiting)
                    failure(name + ": its .OLD file is not what was written into it");
            }
        } else if (stillWaiting) {
            ++waiting;
            if (linesNaming(events, dropped.folder, name) == 0) failure(name + ": still waiting and no event names it");
            if (copies > 1) failure(name + ": still waiting and on the server " + std::to_string(copies) + " times");
        } else {
            failure(name + ": neither sent and renamed .OLD nor waiting: lost");
        }
    }
    std::cout << "  sources renamed .OLD:  " << old << ", still waiting: " << waiting << "\n"
              << "  sent more than once:   " << twice << " (each copy counted, under any name)\n"
              << "  left and told:         " << left << " (short files, refused names)\n"
              << "  deliveries:            " << taken.size() << " (a package and its log record whole at the bureau)\n"
              << "  delivered twice:       " << deliveredTwice << ", part-way: " << partWay << "\n";

    varno::desktop::Grid in;
    const auto status = varno::desktop::loadGrid((m_data / "FTPIN.DAT").string(), in);
    if (status != varno::desktop::ListFileStatus::Loaded) failure("FTPIN.DAT could not be read");
    int landed = 0;
    for (const auto& [name, content] : m_packages) {
        int rows = 0;
        for (int r = 1; r < in.rows(); ++r) rows += in.text(r, InCol::Name) == name ? 1 : 0;
        const std::string local = readOrEmpty(m_data / "IN" / name);
        if (local != content) failure(name + ": not whole in the incoming folder (" + std::to_string(local.size()) + " bytes)");
        else ++landed;
        if (rows != 1) failure(name + ": listed " + std::to_string(rows) + " times in FTPIN.DAT");
    }
    std::cout << "  packages landed whole: " << landed << " of " << m_packages.size() << "\n";
    // Fetched whole once: the server's log of completed downloads.
    keepServerLog();
    int fetchedTwice = 0;
    for (const auto& [name, content] : m_packages) {
        size_t fetched = 0;
        const std::string path = "/To12345/" + name + ".PCK\"";
        for (size_t at = m_serverLog.find(" OK DOWNLOAD: "); at != std::string::npos;
             at = m_serverLog.find(" OK DOWNLOAD: ", at + 1)) {
            const size_t end = m_serverLog.find('\n', at);
            if (m_serverLog.substr(at, end == std::string::npos ? std::string::npos : end - at).find(path) != std::string::npos)
                ++fetched;
        }
        // A download the engine answered failed (an unpack on a full disk,
        // say) leaves the package on the server: the next fetch is its retry.
        const size_t retries = count(events, " Download Failed for file " + name + ".PCK ");
        if (fetched > 1 + retries) {
            ++fetchedTwice;
            failure(name + ": fetched whole from the server " + std::to_string(fetched) + " times (" +
                    std::to_string(retries) + " of them retries after a failed download)");
        }
    }
    std::cout << "  packages fetched twice: " << fetchedTwice << "\n";
    // The server's own log beside the desktop's, for a look at what went wrong.
    writeBytes(m_disk / "server.log", m_serverLog);
    for (int r = 1; r < in.rows(); ++r)
        if (m_ghosts.count(in.text(r, InCol::Name)))
            failure(in.text(r, InCol::Name) + ": listed, though only a damaged FTP/GETOPEN.DAT named it");
    for (const std::string& name : m_removed)
        if (fs::exists(m_data / "IN" / name)) failure(name + ": a package taken off the server landed anyway");

    const size_t updateRuns = count(trace, " GETLAWS ");
    std::cout << "  update runs (no package on the server): " << updateRuns << "\n";
    if (updateRuns > static_cast<size_t>(varno::desktop::FetchRetries::kMaxTries)) failure("the update that cannot be fetched was tried " + std::to_string(updateRuns) + " times");
    if (const size_t e999 = count(events, " E999 ")) failure(std::to_string(e999) + " unexpected errors (E999)");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: varno-soak DATA-DISK (run by scripts/soak)\n";
        return 2;
    }
    if (!inPrivateNetns()) {
        std::cerr << "varno-soak: needs its own network namespace (port 21); run scripts/soak\n";
        return 2;
    }
    std::string why;
    if (!VsftpdServer::available(&why)) {
        std::cerr << "varno-soak: vsftpd cannot run here: " << why << "\n";
        return 2;
    }
    const int rounds = std::max(1, std::atoi(qEnvironmentVariable("ROUNDS", "30").toStdString().c_str()));
    const unsigned seed = static_cast<unsigned>(
        std::atoll(qEnvironmentVariable("SEED", QString::number(::time(nullptr))).toStdString().c_str()));
    std::cout << "soak: " << rounds << " rounds, SEED=" << seed << std::endl;
    Soak soak(argv[1], seed);
    // An error of the soak itself ends it with its report; the desktop it
    // started goes with it (Soak's destructor), never left running.
    try {
        return soak.run(rounds);
    } catch (const std::exception& e) {
        std::cout << "soak: stopped by an error of its own: " << e.what() << std::endl;
    } catch (...) {
        std::cout << "soak: stopped by an error of its own" << std::endl;
    }
    return 1;
}
