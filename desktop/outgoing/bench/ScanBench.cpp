// desktop-scan-bench: the watched-folder figure of scripts/bench. Not a test.
//
//   desktop-scan-bench FILES
//       a sending folder of FILES settled files and its trigger; the due run
//       of the automatic schedule (the real main window off screen, the
//       outgoing road's own add-file routine) lists them all; prints the
//       seconds from the tick to the hand-over to the send.

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/incoming/EngineSideSetup.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/MainWindow.h"
#include "desktop/outgoing/AutomaticSending.h"
#include "desktop/outgoing/OutgoingSetup.h"
#include "platform/DialogService.h"

namespace fs = std::filesystem;
using namespace varno::desktop;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: desktop-scan-bench FILES\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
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
    engineSide(desktop)->hooks.Get_Logs = [] {};
    bool handedOver = false;
    desktop.routines.CMD_SEND_ALL_Click = [&handedOver] { handedOver = true; };
    layoutVsOut(s.VsOut, false);
    window.show();
    QApplication::processEvents();

    AutomaticSending* sending = automaticSending(desktop);
    s.Shigur_Counter = 0.5;
    const auto start = std::chrono::steady_clock::now();
    sending->Timer_Check_Shigur_Timer();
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
