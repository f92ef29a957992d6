#include "desktop/app/DesktopProgram.h"

#include "desktop/main/Desktop.h"
#include "desktop/main/MainWindow.h"
#include "desktop/main/SendingFolders.h"
#include "platform/QtTranslations.h"
#include "platform/DialogService.h"
#include "platform/screen/ScreenDialogs.h"
#include "platform/Cp1255.h"
#include "platform/Display.h"
#include "platform/FileHolder.h"
#include "platform/PartialFiles.h"
#include "platform/Paths.h"

#include <QApplication>

#include <cstdio>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace varno::desktop {
namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int) {
    // A loop that runs now (an answer list read line by line) ends at its
    // next line; the unload follows from the event loop.
    requestProgramStop();
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
}

// Other users of the machine can read a program's command line: once it is
// read, the launch code (from "SISMA=" up to the next comma) is blanked in
// the program's own argument vector.
void blankLaunchCode(int argc, char** argv) {
    bool inCode = false;
    for (int i = 1; i < argc; ++i) {
        for (char* c = argv[i]; *c; ++c) {
            if (inCode) {
                if (*c == ',') {
                    inCode = false;
                    continue;
                }
                *c = ' ';
            } else if (::strncasecmp(c, "SISMA=", 6) == 0) {
                c += 5;
                inCode = true;
            }
        }
    }
}

} // namespace

const char* const kNoDisplayText = "No display was found - VARNOFTR runs as in NOGUI mode";

int RunDesktopProgram(int argc, char** argv, const std::function<void(Desktop&)>& configure) {
    platform::useScreenDialogs();
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    std::string commandLine = platform::utf8ToCp1255(line);
    blankLaunchCode(argc, argv);

    // Quiet and service starts need no display. A normal start without one
    // (and without a platform chosen by the caller) runs as the quiet start
    // does, since nobody could answer its windows.
    // A display that does not answer (gone with its session, an empty
    // DISPLAY) is no display either: said once, never an abort inside Qt.
    const bool quiet = commandLine.rfind("NOGUI", 0) == 0 || commandLine.find(",SERVICE") != std::string::npos;
    const bool displayNamed = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    const std::string noDisplay = platform::offscreenUnlessDisplayAnswers();
    std::string noDisplayText;
    if (!noDisplay.empty()) {
        const bool named = displayNamed && noDisplay.rfind("no display is named", 0) != 0;
        if (!quiet) {
            commandLine = "NOGUI" + commandLine;
            noDisplayText = named ? "No display answers - " + noDisplay + " - VARNOFTR runs as in NOGUI mode"
                                  : std::string(kNoDisplayText);
        } else if (displayNamed) {
            noDisplayText = "No display answers - " + noDisplay + " - VARNOFTR runs without one";
        }
        if (!noDisplayText.empty())
            std::fprintf(stderr, "%s\n", noDisplayText.c_str());
    }

    QApplication app(argc, argv);
    platform::installQtHebrewTranslations(app); // Hebrew standard buttons
    Desktop desktop;
    MainWindow window(desktop);
    desktop.setWindow(&window);
    desktop.setProgramFolder(platform::utf8ToCp1255(QCoreApplication::applicationDirPath().toStdString()) + "/");
    desktop.hooks.onEnd = [](int code) { QCoreApplication::exit(code); };
    if (configure)
        configure(desktop);

    // A stop by the system (SIGTERM, SIGINT, or SIGHUP when the session that
    // started it ends) ends the program as a system shutdown does: the unload handling runs with unload mode 2, once
    // start-up has come to its end (see Desktop::stopBySystem).
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[1], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [&desktop, &window] {
            char byte;
            [[maybe_unused]] const auto got = ::read(g_signalPipe[1], &byte, 1);
            desktop.stopBySystem();
            if (desktop.ended()) {
                window.close();
                QCoreApplication::exit(desktop.exitCode());
            }
        });
        struct sigaction action {};
        action.sa_handler = onTerminate;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGHUP, &action, nullptr);
    }

    if (!desktop.Form_Load(commandLine))
        return desktop.exitCode();
    if (!noDisplayText.empty())
        desktop.Report_Event("P007", "W", noDisplayText);
    if (!desktop.ended() && !desktop.unloaded()) {
        desktop.startWorkingCopyJournal(kDesktopPartialJournal);
        watchSendingFolders(desktop.state);
    }
    if (desktop.state.Service_Mode == 0 && platform::canShowDialogs())
        window.show();
    return app.exec();
}

} // namespace varno::desktop
