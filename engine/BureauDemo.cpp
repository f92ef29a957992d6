// bureau-demo: the main job until the desktop application exists. Lays out
// a bureau FTP server on 127.0.0.1 port 21 (run it inside a private network
// namespace: tests/fixtures/in-netns), starts VARNOFTP as the desktop does
// for a server check (GETLOGS) in a fresh data folder, and prints the
// engine's history and the list of waiting files it wrote.

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "common/BureauFile.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/PyFtpServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/VsftpdServer.h"

namespace fs = std::filesystem;
using namespace varno::fixtures;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!inPrivateNetns()) {
        std::fprintf(stderr, "bureau-demo: run me through tests/fixtures/in-netns (the bureau server takes port 21)\n");
        return 2;
    }
    const fs::path engine = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "VARNOFTP";
    TempDir data("varno-demo-data"), homes("varno-demo-bureau"), drive("varno-demo-drive");

    // The client's folders at the bureau: a file waiting with its log record,
    // an answer log for a file sent earlier, and the bureau's version list.
    const std::string user = "TST12345";
    homes.write(user + "/Log12345/TST12345.PCF.LOG",
                "TST12345.PCF M:12345 H:TST123 S:700 B:5000 R:10 L:500 D:14/12/2026 T:09:30\r\n");
    homes.write(user + "/To12345/TST12345.PCF", std::string(1234, 'x'));
    homes.write(user + "/Log12345/TST66666.PCF.FT_LOG.LOG", "TST66666.PCF M:12345 X:13/12/2026 Y:17:05\r\n");
    homes.write(user + "/VarnoProg/VERSIONS.LOG", "20131007 GUI\r\n20130901 BRUN\r\n20130815 LAWS\r\n20131001 PRO\r\n");

    std::unique_ptr<FtpTestServer> server;
    if (VsftpdServer::available()) server = std::make_unique<VsftpdServer>();
    else server = std::make_unique<PyFtpServer>();  // lists without masks: fewer results
    server->options().port = 21;
    // The bureau hands its secrets over in BUREAU.INI (readable by its owner
    // only); the engine derives the client's password from its key.
    const std::string key = "bureau-demo-key";
    server->addUser(user, varno::common::deriveClientPassword(key, user), homes.file(user));
    server->start();

    fs::create_symlink(engine, data.file("VARNOFTP.EXE"));
    fs::create_directories(data.file("FTP"));
    data.write("VARNOFTP.FLG", "Server check\r\n");
    data.write("BUREAU.INI", "[Bureau]\r\nKey=" + key + "\r\n");
    fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    QProcess p;
    p.setProgram(QString::fromStdString(data.file("VARNOFTP.EXE").string()));
    p.setArguments({"GETLOGS", QString::fromStdString(data.path().string()), "", "12345", "TST",
                    QString::fromStdString(user), "127.0.0.1", "127.0.0.1", "DUMMY.DAT", "0", "", "", "N", "*",
                    "PASSIVE", QString::fromStdString(data.file("IN").string()),
                    QString::fromStdString(data.file("INTST").string()), "N", "", "", "0", "/hide"});
    p.setWorkingDirectory(QString::fromStdString(data.path().string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNO_DRIVE_C", QString::fromStdString(drive.path().string()));
    p.setProcessEnvironment(env);
    p.start();
    p.waitForFinished(180000);

    auto show = [](const char* title, const fs::path& file) {
        std::cout << "==== " << title << " (" << file << ")\n";
        std::error_code ec;
        if (!fs::exists(file, ec)) {
            std::cout << "(none)\n";
            return;
        }
        std::string text = readFile(file);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        std::cout << text << "\n";
    };
    show("VARNOFTP history", data.file("VARNOFTP.History.txt"));
    show("FTPLOGS.DAT: files waiting and answers", data.file("FTP/FTPLOGS.DAT"));
    std::cout << "VARNOFTP ended with exit code " << p.exitCode() << "; busy flag "
              << (fs::exists(data.file("VARNOFTP.FLG")) ? "still there" : "removed") << "\n";
    return p.exitCode();
}
