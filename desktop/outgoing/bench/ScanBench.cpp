// desktop-scan-bench: the watched-folder figure of scripts/bench. Not a test.
//
//   desktop-scan-bench FILES
//       a sending folder of FILES settled files and its trigger; the due run
//       of the automatic schedule (the real main window off screen, the
//       outgoing road's own add-file routine) lists them all; prints the
//       seconds from the tick to the hand-over to the send.
//   desktop-scan-bench FILES ENGINE
//       the whole road of the same round: the scan, the names and numbers,
//       the request, the real engine ENGINE (VARNOFTP) sending every file to
//       a vsftpd on port 21 laid out as the bureau's (run it inside a private
//       network namespace, as root), and the answers read into the list;
//       prints the seconds of the whole road, of its wait for the engine
//       (the engine's run up to the road's end: its designed wait at the
//       end may pass while the answers are read) and of the engine's whole run.
//   desktop-scan-bench FILES ENGINE stand-in
//       the same road with a stand-in ENGINE that answers nothing (such as
//       /bin/true): every row must be back to waiting at its end; the
//       desktop's share alone, without the transfer.
// With ENGINE, the seconds of each step of the road go to stderr. With the
// real engine and BENCH_LFTP set (lftp's path), lftp then does the same FTP
// work on the same server, the same log-in and the same bytes: each package
// put under a passing name, its log record put into the log folder, the
// package renamed to its name; a third figure is its seconds.
// The program waits on the event loop and the engine's process descriptor
// (no busy wait), so it takes no processor from the engine while it waits.

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "desktop/incoming/EngineSideSetup.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/MainWindow.h"
#include "desktop/outgoing/AutomaticSending.h"
#include "desktop/outgoing/OutgoingSetup.h"
#include "common/BureauFile.h"
#include "platform/Clock.h"
#include "platform/DialogService.h"
#include "tests/fixtures/VsftpdServer.h"

namespace fs = std::filesystem;
using namespace varno::desktop;
using Clock = std::chrono::steady_clock;

// When a process started, from its start time in /proc (ticks since boot).
std::optional<Clock::time_point> processStart(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    const size_t close = text.rfind(')');  // the name may hold blanks
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) {
            timespec boot{};
            ::clock_gettime(CLOCK_BOOTTIME, &boot);
            const double ago = static_cast<double>(boot.tv_sec) + boot.tv_nsec / 1e9 -
                               std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
            return Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ago));
        }
    return std::nullopt;
}

// lftp doing the road's FTP work for the packages the engine left on the
// server (copied out first, the same bytes): for each, the package put
// under a passing name, its log record put into the log folder, the
// package renamed to its name; into folders of its own beside the
// engine's. Its seconds, or -1.
double lftpSameWork(const std::string& lftp, const fs::path& dir, int port, const std::string& user,
                    const std::string& password) {
    const fs::path home = dir / "bureau" / user;
    const fs::path local = dir / "lftp-local";
    fs::create_directories(local / "pck");
    fs::create_directories(local / "log");
    std::vector<std::string> packages;
    for (const auto& e : fs::directory_iterator(home / "From12345"))
        if (e.is_regular_file()) {
            packages.push_back(e.path().filename().string());
            fs::copy_file(e.path(), local / "pck" / e.path().filename());
        }
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(home / "ToVarnoLog"))
        if (e.is_regular_file()) logs.push_back(e.path());
    if (packages.empty() || logs.empty()) {
        std::fprintf(stderr, "desktop-scan-bench: no packages or log records on the server for lftp\n");
        return -1;
    }
    std::ofstream script(local / "work.lftp", std::ios::binary);
    script << "set cmd:fail-exit yes\nset net:max-retries 1\nset ftp:passive-mode yes\n"
           << "open -u " << user << "," << password << " -p " << port << " 127.0.0.1\n"
           << "mkdir /From12345/lftp\nmkdir /ToVarnoLog/lftp\n";
    for (size_t i = 0; i < packages.size(); ++i) {
        const std::string& p = packages[i];
        const fs::path log = local / "log" / (p + ".LOG");
        fs::copy_file(logs[i % logs.size()], log);
        script << "put " << (local / "pck" / p).string() << " -o /From12345/lftp/" << p << ".TMP\n"
               << "put " << log.string() << " -o /ToVarnoLog/lftp/" << p << ".LOG\n"
               << "mv /From12345/lftp/" << p << ".TMP /From12345/lftp/" << p << "\n";
    }
    script.close();
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = Clock::now();
    run.start(QString::fromStdString(lftp), {QStringLiteral("-f"), QString::fromStdString((local / "work.lftp").string())});
    if (!run.waitForFinished(30 * 60 * 1000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        std::fprintf(stderr, "desktop-scan-bench: lftp failed\n");
        return -1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    size_t put = 0;
    for (const auto& e : fs::directory_iterator(home / "From12345" / "lftp")) put += e.path().extension() != ".TMP";
    if (put != packages.size()) {
        std::fprintf(stderr, "desktop-scan-bench: lftp put %zu packages of %zu\n", put, packages.size());
        return -1;
    }
    return seconds;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4 || (argc == 4 && std::string(argv[3]) != "stand-in")) {
        std::fprintf(stderr, "usage: desktop-scan-bench FILES [ENGINE [stand-in]]\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    varno::platform::keepLocalZone(); // as VARNOFTR starts
    const bool wholeRoad = argc >= 3;
    const bool standIn = argc == 4;
    const std::string engine = wholeRoad ? fs::absolute(argv[2]).string() : std::string();
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    const fs::path dir = fs::temp_directory_path() / ("varno-scan-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "data" / "FTP");
    fs::create_directories(dir / "to");
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};
    const auto settled = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (int i = 0; i < count; ++i) {
        const fs::path f = dir / "to" / ("PAY" + std::to_string(100000 + i) + ".TXT");
        std::ofstream(f, std::ios::binary) << "payroll file " << i << "\r\n";
        fs::last_write_time(f, settled);
    }
    std::ofstream(dir / "to" / "READY.DAT", std::ios::binary) << "Files are ready for transmission\r\n";
    fs::last_write_time(dir / "to" / "READY.DAT", settled);
    // Files written a minute ago are on the disk by now (the kernel writes
    // back what has waited half a minute): the round's own sync of its
    // copies does not write the employer's files for them.
    if (const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::syncfs(folder);
        ::close(folder);
    }

    Desktop desktop;
    varno::platform::QuietDialogService quiet([](std::string_view) {});
    desktop.setDialogs(&quiet);
    MainWindow window(desktop);
    desktop.setWindow(&window);
    DesktopState& s = desktop.state;
    s.Varnodir = (dir / "data").string() + "/";
    s.User = "ABC12345";
    s.Mifal = s.Plant5 = "12345";
    s.Hdr = "ABC";
    s.SHITAT_SHIGUR = 2;
    s.Chk_Shigur_Interval = 1;
    s.Tovarno = (dir / "to").string() + "/";
    installEngineSide(desktop);
    installOutgoing(desktop);
    installAutomaticSending(desktop);
    bool roadEnded = false;
    engineSide(desktop)->hooks.Get_Logs = [&roadEnded] { roadEnded = true; };
    bool handedOver = false;
    Clock::time_point scanEnd{};
    std::unique_ptr<varno::fixtures::VsftpdServer> server;
    if (wholeRoad) {
        // The bureau: its folders and its login for this plant.
        const char* key = "bench-key";
        const fs::path home = dir / "bureau" / s.User;
        for (const char* f : {"From12345", "Log12345", "To12345", "ToVarnoLog"}) fs::create_directories(home / f);
        server = std::make_unique<varno::fixtures::VsftpdServer>();
        server->options().port = 21;
        server->addUser(s.User, varno::common::deriveClientPassword(key, s.User), home);
        server->start();
        std::ofstream(dir / "data" / "BUREAU.INI", std::ios::binary) << "[Bureau]\r\nKey=" << key << "\r\n";
        fs::permissions(dir / "data" / "BUREAU.INI", fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink(engine, dir / "data" / "VARNOFTP.EXE");
        s.IpAddr = s.IpAddr2 = "127.0.0.1";
        s.settings.ACTIV = "PASSIVE";
        for (const char* f : {"DISTRIB", "IN", "INTST"}) fs::create_directories(dir / "data" / f);
        s.Distrib_Dir = (dir / "data" / "DISTRIB").string() + "/";
        s.Incoming_Dir_For_Engine = (dir / "data" / "IN").string() + "/";
        s.FromVarnoTst = (dir / "data" / "INTST").string() + "/";
        desktop.routines.CMD_SEND_ALL_Click = [&scanEnd, send = desktop.routines.CMD_SEND_ALL_Click] {
            scanEnd = Clock::now();
            send();
        };
    } else {
        desktop.routines.CMD_SEND_ALL_Click = [&handedOver] { handedOver = true; };
    }
    layoutVsOut(s.VsOut, false);
    window.show();
    QApplication::processEvents();

    AutomaticSending* sending = automaticSending(desktop);
    s.Shigur_Counter = 0.5;
    const auto start = std::chrono::steady_clock::now();
    sending->Timer_Check_Shigur_Timer();
    // Woken by the road's own events, or at the deadline.
    QTimer deadlineTimer;
    deadlineTimer.setSingleShot(true);
    deadlineTimer.start(std::chrono::minutes(30));
    if (!wholeRoad) {
        while (sending->tickRunning() && !desktop.ended() && deadlineTimer.isActive())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!handedOver || s.VsOut.dataRows() != count) {
            std::fprintf(stderr, "desktop-scan-bench: %d files listed of %d\n", s.VsOut.dataRows(), count);
            return 1;
        }
        std::printf("%.3f\n", seconds);
        return 0;
    }

    // The engine's run is timed from its process: its start from /proc, its
    // end when its process descriptor turns readable (so the desktop's own
    // wait is not counted as the engine's).
    Clock::time_point engineStart{};
    std::optional<Clock::time_point> engineEnd;
    std::unique_ptr<QSocketNotifier> engineWatch;
    int pidFd = -1;
    long pid = 0;
    while (!roadEnded && !desktop.ended() && deadlineTimer.isActive()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (pid == 0 && s.Engine_Task_Id > 0) {
            pid = s.Engine_Task_Id;
            engineStart = processStart(pid).value_or(Clock::now());
            pidFd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
            if (pidFd < 0) {
                engineEnd = Clock::now();  // ended already
            } else {
                engineWatch = std::make_unique<QSocketNotifier>(pidFd, QSocketNotifier::Read);
                QObject::connect(engineWatch.get(), &QSocketNotifier::activated, [&] {
                    engineWatch->setEnabled(false);
                    engineEnd = Clock::now();
                });
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    while (pid != 0 && !engineEnd && deadlineTimer.isActive()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    engineWatch.reset();
    if (pidFd >= 0) ::close(pidFd);
    int received = 0;
    for (int r = 1; r < s.VsOut.rows(); ++r) received += s.VsOut.rowData(r) == (standIn ? "" : "51");
    if (!roadEnded || received != count || s.VsOut.dataRows() != count || pid == 0 || !engineEnd) {
        std::fprintf(stderr, "desktop-scan-bench: %d files of %d %s\n", received, count,
                     standIn ? "back to waiting" : "sent and answered");
        return 1;
    }
    auto since = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    // The engine's last seconds (its designed wait at the end) may pass while
    // the desktop reads its answers already: only the road's wait for it counts.
    const Clock::time_point roadEnd = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const Clock::time_point waitedFor = std::min(*engineEnd, roadEnd);
    std::fprintf(stderr,
                 "scan, names and numbers %.3f s; copies and request %.3f s; engine %.3f s (%.3f s of it after the "
                 "road's end); answers read %.3f s\n",
                 since(start, scanEnd), since(scanEnd, engineStart), since(engineStart, *engineEnd),
                 since(waitedFor, *engineEnd), since(waitedFor, roadEnd));
    std::printf("%.3f %.3f %.3f", seconds, since(engineStart, waitedFor), since(engineStart, *engineEnd));
    const char* lftp = std::getenv("BENCH_LFTP");
    if (lftp && *lftp && !standIn) {
        const double peer = lftpSameWork(lftp, dir, server->port(), s.User, varno::common::deriveClientPassword("bench-key", s.User));
        if (peer < 0) return 1;
        std::printf(" %.3f", peer);
    }
    std::printf("\n");
    return 0;
}
