// desktop-demo: the main job. Lays out a client's data folder (BUREAU.INI,
// the settings, the engine), starts a bureau FTP server on 127.0.0.1 port 21
// (run it inside a private network namespace: tests/fixtures/in-netns) with
// a file waiting for the client, an answer log for a file sent earlier and a
// program update the bureau signed, and starts VARNOFTR as the bureau's
// products start it.
//
// With a display the Hebrew window opens and shows the waiting file once its
// first server check is done; the demo ends when the window is closed.
// Without one (or with one that does not answer, which counts as none, as
// it does for VARNOFTR) VARNOFTR runs quietly ("NOGUI") through its first
// server check;
// the demo then stops it and prints the list of waiting files the engine
// wrote, the saved lists and the events. With "--download" the client
// downloads automatically: the waiting package lands in the incoming list.

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "common/BureauFile.h"
#include "platform/Cp1255.h"
#include "platform/Display.h"
#include "tests/fixtures/BureauPackage.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/PyFtpServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"
#include "tests/fixtures/UpdateSigning.h"
#include "tests/fixtures/VsftpdServer.h"

namespace fs = std::filesystem;
using namespace varno::fixtures;

namespace {

// A small payroll file: a header and a few employee lines.
std::string demoPayroll() {
    std::string text = "H 12345 ABC 202612 PAYROLL\r\n";
    for (int employee = 1; employee <= 12; ++employee) {
        char line[64];
        std::snprintf(line, sizeof line, "E %05d %08d 00%06d\r\n", employee, 100000000 + employee * 7919,
                      8000 + employee * 250);
        text += line;
    }
    return text + "T 12\r\n";
}

// The file the sending folder holds for the newcomer to add and send.
constexpr const char* kSampleFile = "שכר דצמבר.TXT";

// Whether the window can open: a display is named and answers. One that
// does not answer (gone with its session, a forwarding that ended) counts as
// none, as VARNOFTR counts it; said once.
bool haveDisplay() {
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    if (qpa && (std::string(qpa) == "offscreen" || std::string(qpa) == "minimal")) return false;
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if (!(x && *x) && !(w && *w)) return false;
    const varno::platform::DisplayAnswer answer = varno::platform::askDisplay();
    if (answer.answers) return true;
    std::cout << "No display answers - " << answer.why << " - the demo runs as without a display\n" << std::flush;
    return false;
}

std::string readOrNone(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "(none)\n";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text.empty() ? "(empty)\n" : varno::platform::cp1255ToUtf8(text);  // the files are CP1255
}

void show(const char* title, const fs::path& file) {
    std::cout << "==== " << title << " (" << file.filename().string() << ")\n" << readOrNone(file) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!inPrivateNetns()) {
        std::fprintf(stderr, "desktop-demo: run me through tests/fixtures/in-netns (the bureau server takes port 21)\n");
        return 2;
    }
    const fs::path bin = fs::path(QCoreApplication::applicationDirPath().toStdString());
    const fs::path desktopProgram = bin.parent_path() / "main" / "VARNOFTR";
    const fs::path engine = bin.parent_path().parent_path() / "engine" / "VARNOFTP";
    TempDir data("varno-demo-client"), homes("varno-demo-bureau");

    const std::string user = "ABC12345", plant = "12345", key = "demo-bureau-key";
    const std::string password = varno::common::deriveClientPassword(key, user);
    // The waiting file, packed as the bureau packs it: the payroll file in a
    // zip, enciphered with this client's file word, with its log beside it.
    const std::string payroll = demoPayroll();
    const std::string zip = writeZip(data.file("package.zip"), {{"PAY12345.PCF", payroll}});
    fs::remove(data.file("package.zip"));
    if (zip.empty()) {
        std::fprintf(stderr, "desktop-demo: python3 could not make the waiting package\n");
        return 1;
    }
    // The client's folders at the bureau: what waits for it, the answers,
    // where its files go and where their logs go, the program updates.
    for (const char* folder : {"To12345", "Log12345", "From12345", "ToVarnoLog", "VarnoProg"})
        fs::create_directories(homes.file(user + "/" + folder));
    homes.write(user + "/To12345/PAY12345.PCF.PCK",
                bureauCipher(zip, varno::common::deriveFileCipherPassword(key, plant)));
    homes.write(user + "/Log12345/PAY12345.PCF.PCK.LOG",
                "PAY12345.PCF.PCK M:12345 D:14-12-26 T:09-30-00\r\n");
    homes.write(user + "/Log12345/ABC66666.PCF.FT_LOG.LOG", "ABC66666.PCF M:12345 X:13/12/2026 Y:17:05\r\n");
    homes.write(user + "/VarnoProg/VERSIONS.LOG", "20131007 Version of GUI D:07-10-13 T:10-00-00 S:1000\r\n20130901 Version of BRUN D:01-09-13 T:10-00-00 S:1000\r\n"
                "20130815 Version of LAWS D:15-08-13 T:10-00-00 S:1000\r\n20131001 Version of PRO D:01-10-13 T:10-00-00 S:1000\r\n");
    // The offered program update, signed as the bureau signs it (with a key
    // made for this run only): asked for, it is installed.
    const TestSigningKey bureauSigner;
    const std::string program = "#!/bin/sh\necho the demo's new program\n";
    const std::string package =
        writeZip(homes.file(user + "/VarnoProg/GUI.ZIP"),
                 {{"GUI.EXE", program},
                  {"GUI.20131007.VER", "GUI.EXE SIZE=" + std::to_string(program.size()) + " main program\r\nEND\r\n"}});
    homes.write(user + "/VarnoProg/GUI.ZIP.SIG", bureauSigner.statement("GUI", "20131007", package));
    std::unique_ptr<FtpTestServer> server;
    if (VsftpdServer::available()) server = std::make_unique<VsftpdServer>();
    else server = std::make_unique<PyFtpServer>();
    server->options().port = 21;
    server->addUser(user, password, homes.file(user));
    server->start();

    // The client's data folder. BUREAU.INI holds the key the client's log-in
    // password and file cipher word come from.
    const std::string dir = data.path().string() + "/";
    writePrivateFile(data.file("BUREAU.INI"),
                     "[Bureau]\r\nKey=" + key + "\r\nUpdateKey=" + bureauSigner.publicKeyDer64() + "\r\n");
    fs::create_directories(data.file("DISTRIB/distrib"));
    // The sending folder, where the add-file dialog opens, with a file to send.
    const std::string sending = dir + "TOVARNO/";
    data.write("TOVARNO/" + std::string(kSampleFile), demoPayroll());
    // "--download": the first server check downloads what waits (automatic
    // download), as a person's click on "הורדת קבצים" would.
    const bool download = argc > 1 && std::string(argv[1]) == "--download";
    data.write("VARNOFTR.INI", std::string("TRACE=1\r\nACTIV=PASSIVE\r\n") + (download ? "SHITA=2\r\n" : "") +
                                   "FROMVRN=" + dir + "FROMVARNO/\r\nFROMVRT=" + dir + "FROMVARNO/TEST/\r\nTOVARNO=" + sending +
                                   "\r\nTDIRUT=5\r\n");
    fs::create_symlink(engine, data.file("VARNOFTP.EXE"));

    const bool gui = haveDisplay();
    const std::string keys = "MIFAL=" + plant + ",USER=" + user + ",VARNODIR=" + dir + ",DISTRIB=" + dir +
                             "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,HAFAZA=0,TDIRUT=5,SISMA=415096";
    QProcess desktop;
    desktop.setProgram(QString::fromStdString(desktopProgram.string()));
    desktop.setArguments(gui ? QStringList{QString::fromStdString(keys)}
                             : QStringList{"NOGUI", QString::fromStdString(keys)});
    desktop.setWorkingDirectory(QString::fromStdString(data.path().string()));
    desktop.setProcessChannelMode(QProcess::ForwardedChannels);
    // One desktop a user may run; the demo's own lock keeps it clear of others.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNO_INSTANCE_LOCK", QString::fromStdString(data.file("VARNOFTR.lock").string()));
    // The demo's client keeps its user settings (the folder a dialog chose
    // last) in its own data folder: every demo starts as a fresh client.
    env.insert("VARNO_REGISTRY_DIR", QString::fromStdString(data.file("registry").string()));
    desktop.setProcessEnvironment(env);
    std::cout << "Data folder: " << data.path().string() << "\nStarting VARNOFTR " << (gui ? "" : "NOGUI ")
              << keys.substr(0, keys.find(",SISMA=")) << "\n"
              << std::flush;
    desktop.start();
    if (!desktop.waitForStarted(scaledMs(10000))) {
        std::fprintf(stderr, "desktop-demo: VARNOFTR did not start\n");
        return 1;
    }

    if (gui) {
        std::cout << "The window shows the waiting file after its first server check. Try:\n"
                     "- mark it and press \"הורדת קבצים\": it is downloaded into the incoming list;\n"
                     "- on \"קבצים יוצאים\" press \"הוספת קובץ\": it opens in the sending folder "
                  << sending << "; choose \"" << kSampleFile << "\" (or any file), answer the naming windows, then "
                  << "press \"שיגור קבצים\".\n"
                     "Close the window to end.\n"
                  << std::flush;
        desktop.waitForFinished(-1);
    } else {
        // The end of the first server check shows in the trace.
        const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::minutes(3));
        while (std::chrono::steady_clock::now() < deadline && desktop.state() == QProcess::Running) {
            const std::string trace = readOrEmpty(data.file("FTPSEND.LOG"));
            const std::string events = readOrNone(data.file("FTPEVENT.LOG"));
            if (download) {
                // The download's end: the file arrived, or its failure.
                if (events.find(" D040 ") != std::string::npos || events.find(" D050 ") != std::string::npos) break;
            } else if (trace.find("1499 - GETLOGS_Timer") != std::string::npos &&
                trace.find("1040 - GETLOGS_Timer") != std::string::npos &&
                (trace.find("1070 - GETLOGS_Timer") != std::string::npos || trace.find("1448 ") != std::string::npos ||
                 events.find(" I015 ") != std::string::npos))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        desktop.terminate();
        if (!desktop.waitForFinished(scaledMs(5000))) desktop.kill();
        desktop.waitForFinished(scaledMs(5000));
    }

    show("Files waiting at the bureau and its answers, as the engine listed them", data.file("FTP/FTPLOGS.DAT"));
    show("Saved incoming list", data.file("FTPIN.DAT"));
    show("Saved outgoing list", data.file("FTPOUT.DAT"));
    show("Events", data.file("FTPEVENT.LOG"));
    std::cout << "Busy flag VARNOFTP.FLG: " << (sizeOrGone(data.file("VARNOFTP.FLG")) > 0 ? "still set" : "clear")
              << "\n";
    return 0;
}
