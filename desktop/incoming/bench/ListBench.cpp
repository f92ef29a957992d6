// desktop-list-bench: the desktop's list figures for scripts/bench. Not a
// test. Each run makes a data folder, builds the real main window (off
// screen), the engine side and the incoming side as VARNOFTR does, and times
// one road through the program's own code:
//
//   desktop-list-bench waiting LINES
//       the server check's end: an answer list (FTP/FTPLOGS.DAT) of LINES
//       waiting files read into the waiting list, shown and its columns
//       fitted; prints the seconds.
//   desktop-list-bench write-incoming ROWS FILE
//   desktop-list-bench write-outgoing ROWS FILE
//       writes an incoming list (FTPIN.DAT) or an outgoing list (FTPOUT.DAT,
//       its file column a path) of ROWS rows to FILE;
//   desktop-list-bench incoming FILE
//   desktop-list-bench outgoing FILE
//       the start-up load of the list: FILE, as FTPIN.DAT or FTPOUT.DAT,
//       loaded into the shown list and its columns fitted, then the lists
//       saved as at the program's end; prints the seconds of the load and
//       of the save. Its memory is the process's highest RSS, which
//       scripts/bench reads with time(1).

#include <QApplication>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/incoming/EngineSideSetup.h"
#include "desktop/incoming/IncomingSide.h"
#include "desktop/incoming/ServerCheck.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/MainWindow.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"

namespace fs = std::filesystem;
using namespace varno::desktop;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An incoming list as downloads leave it: every column filled, a Hebrew
// status, colours on the status column.
void writeIncomingList(const std::string& path, int rows) {
    Grid g;
    layoutVsIn(g);
    const std::string status = varno::platform::utf8ToCp1255("הורדת הקובץ מורנו הושלמה");
    {
        GridUpdate update(g);
        for (int i = 0; i < rows; ++i) {
            const std::string n = std::to_string(i);
            const int r = g.addRow({"ABC" + n + ".PCF D:14-12-26 T:09-30-00 R:120 L:500 S:" + n, "ABC" + n + ".PCF",
                                    "14/12/26", "09:30", status, n, "120", "500", "15/12/26", "10:20", ""});
            g.setForeColor(r, InCol::Status, 1);
        }
    }
    if (!saveGrid(g, path)) {
        std::fprintf(stderr, "desktop-list-bench: cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

// An outgoing list as the sending road leaves it: the file column a path,
// a Hebrew status, a kind and a destination.
void writeOutgoingList(const std::string& path, int rows) {
    Grid g;
    layoutVsOut(g, false);
    const std::string status = varno::platform::utf8ToCp1255("שוגר לורנו");
    const std::string folder = varno::platform::utf8ToCp1255("/home/clerk/שכר/to-varno/");
    {
        GridUpdate update(g);
        for (int i = 0; i < rows; ++i) {
            const std::string n = std::to_string(100000 + i);
            const int r = g.addRow({"ABC" + n + ".PCF M:12345 D:14/12/2026 T:09:30 R:10 L:500", folder + "PAY" + n + ".TXT",
                                    "ABC" + n, "14/12/2026", "09:30", status, "5000", "14/12/2026", "09:31", "TORVEX", "",
                                    n, "", "", "USER=ABC12345"},
                                   "51");
            g.setForeColor(r, OutCol::Status, 1);
        }
    }
    if (!saveGrid(g, path)) {
        std::fprintf(stderr, "desktop-list-bench: cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    varno::platform::keepLocalZone(); // as VARNOFTR starts
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "write-incoming" || mode == "write-outgoing") && argc == 4) {
        (mode == "write-incoming" ? writeIncomingList : writeOutgoingList)(argv[3], std::atoi(argv[2]));
        return 0;
    }
    if (argc != 3 || (mode != "waiting" && mode != "incoming" && mode != "outgoing")) {
        std::fprintf(stderr,
                     "usage: desktop-list-bench waiting LINES | write-incoming ROWS FILE | write-outgoing ROWS FILE | "
                     "incoming FILE | outgoing FILE\n");
        return 2;
    }
    int count = std::atoi(argv[2]);
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    const fs::path dir = fs::temp_directory_path() / ("varno-list-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "FTP");
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};

    Desktop desktop;
    varno::platform::QuietDialogService quiet([](std::string_view) {});
    desktop.setDialogs(&quiet);
    MainWindow window(desktop);
    desktop.setWindow(&window);
    DesktopState& s = desktop.state;
    s.Varnodir = dir.string() + "/";
    s.User = "ABC12345";
    s.Mifal = s.Plant5 = "12345";
    s.Hdr = "ABC";
    EngineSide& side = installEngineSide(desktop);
    incomingSide(desktop)->hooks.showMsgFrm = [] { return 0; };

    double seconds = 0;
    if (mode == "waiting") {
        std::string logs;
        for (int i = 0; i < count; ++i)
            logs += "ABC" + std::to_string(10000000 + i) + ".PCF M:12345 D:14/12/2026 T:09:30 R:10 L:500 S:" +
                    std::to_string(1000 + i) + "\r\n";
        std::FILE* f = std::fopen((dir / "FTP" / "FTPLOGS.DAT").c_str(), "wb");
        if (!f || std::fwrite(logs.data(), 1, logs.size(), f) != logs.size() || std::fclose(f) != 0) return 2;
        side.loadLists();  // the views as start-up leaves them, empty
        window.show();
        QApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        Timer_GetLogs_Timer(side);
        QApplication::processEvents();
        seconds = secondsSince(start);
        if (s.VsVarno.dataRows() != count) {
            std::fprintf(stderr, "desktop-list-bench: %d waiting files listed of %d\n", s.VsVarno.dataRows(), count);
            return 1;
        }
    } else {
        const bool in = mode == "incoming";
        fs::copy_file(argv[2], dir / (in ? "FTPIN.DAT" : "FTPOUT.DAT"));
        // The rows the file holds, from its first line (mark, version, rows, columns).
        std::ifstream head(argv[2]);
        std::string mark, version;
        head >> mark >> version >> count;
        count -= 1;  // the title row
        window.show();
        if (!in) window.cmdMainTab_Click(1);
        QApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        side.loadLists();
        if (!in) window.cmdMainTab_Click(1);  // shown, so its columns are fitted
        QApplication::processEvents();
        seconds = secondsSince(start);
        const Grid& list = in ? s.VsIn : s.VsOut;
        if (list.dataRows() != count) {
            std::fprintf(stderr, "desktop-list-bench: %d rows loaded of %d\n", list.dataRows(), count);
            return 1;
        }
        const auto saveStart = std::chrono::steady_clock::now();
        if (!(in ? side.saveIncomingList() : side.saveOutgoingList())) {
            std::fprintf(stderr, "desktop-list-bench: the list was not saved\n");
            return 1;
        }
        std::printf("%.3f %.3f\n", seconds, secondsSince(saveStart));
        return 0;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
