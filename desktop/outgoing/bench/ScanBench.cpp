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
//       prints the seconds of the whole road and of its wait for the engine
//       (the engine's run up to the road's end: its designed wait at the
//       end may pass while the answers are read).
//   desktop-scan-bench FILES ENGINE stand-in
//       the same road with a stand-in ENGINE that answers nothing (such as
//       /bin/true): every row must be back to waiting at its end; the
//       desktop's share alone, without the transfer.
// With ENGINE, the seconds of each step of the road go to stderr.

#include <QApplication>

#include <algorithm>
#include <atomic>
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

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4 || (argc == 4 && std::string(argv[3]) != "stand-in")) {
        std::fprintf(stderr, "usage: desktop-scan-bench FILES [ENGINE [stand-in]]\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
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
    if (!wholeRoad) {
        while (sending->tickRunning() && !desktop.ended())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!handedOver || s.VsOut.dataRows() != count) {
            std::fprintf(stderr, "desktop-scan-bench: %d files listed of %d\n", s.VsOut.dataRows(), count);
            return 1;
        }
        std::printf("%.3f\n", seconds);
        return 0;
    }

    // The engine's run is timed from its process: first seen, then gone (a
    // thread waits on it, so the desktop's own wait is not counted as the engine's).
    Clock::time_point engineStart{};
    std::atomic<Clock::rep> engineEndTicks{0};
    std::thread engineWatch;
    long pid = 0;
    const auto deadline = Clock::now() + std::chrono::minutes(30);
    while (!roadEnded && !desktop.ended() && Clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (pid == 0 && s.Engine_Task_Id > 0) {
            pid = s.Engine_Task_Id;
            engineStart = processStart(pid).value_or(Clock::now());
            engineWatch = std::thread([pid, &engineEndTicks] {
                const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
                if (fd >= 0) {
                    pollfd p{fd, POLLIN, 0};
                    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
                    }
                    ::close(fd);
                }
                engineEndTicks = Clock::now().time_since_epoch().count();
            });
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (engineWatch.joinable()) engineWatch.join();
    const Clock::time_point engineEnd{Clock::duration(engineEndTicks.load())};
    int received = 0;
    for (int r = 1; r < s.VsOut.rows(); ++r) received += s.VsOut.rowData(r) == (standIn ? "" : "51");
    if (!roadEnded || received != count || s.VsOut.dataRows() != count || pid == 0) {
        std::fprintf(stderr, "desktop-scan-bench: %d files of %d %s\n", received, count,
                     standIn ? "back to waiting" : "sent and answered");
        return 1;
    }
    auto since = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    // The engine's last seconds (its designed wait at the end) may pass while
    // the desktop reads its answers already: only the road's wait for it counts.
    const Clock::time_point roadEnd = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const Clock::time_point waitedFor = std::min(engineEnd, roadEnd);
    std::fprintf(stderr,
                 "scan, names and numbers %.3f s; copies and request %.3f s; engine %.3f s (%.3f s of it after the "
                 "road's end); answers read %.3f s\n",
                 since(start, scanEnd), since(scanEnd, engineStart), since(engineStart, engineEnd),
                 since(waitedFor, engineEnd), since(waitedFor, roadEnd));
    std::printf("%.3f %.3f\n", seconds, since(engineStart, waitedFor));
    return 0;
}
