// A proxy file written by the proxy window goes through one real engine run:
// VARNOFTR in "NOGUI" mode starts VARNOFTP for its first server check, the
// engine reads FTPPROXY.DAT and tries the proxy (nothing listens there);
// afterwards no history, event or trace holds the proxy password, nor its
// upper-cased form; a comma in it is part of it.

#include "desktop/settings/tests/AppFixture.h"

#include "desktop/settings/SettingsWindows.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <chrono>
#include <thread>
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

// Fills the proxy window and accepts it, then runs the built VARNOFTR as a child process in the
// same data folder and reads what the run left behind. Beyond the arguments and environment, test
// and child meet only through files there, so each file must be in place before the start. The run
// is followed by polling the trace file, and the logs are searched only once the child has been
// stopped.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(AppFixture, AProxyPasswordReachesNoLogOfAnEngineRun) {
    // Mixed case makes the upper-cased form a different string, so the two searches at the end are
    // separate checks.
    const std::string password = "Pr0xy,s3cret";
    {
        ProxyWindow w(*desktop);
        const std::pair<const char*, std::string> boxes[] = {{"Txt_Proxy_Server", "127.0.0.1"},
                                                             {"Txt_Proxy_Password", password},
                                                             {"Txt_Proxy_Port", "1"},
                                                             {"Txt_Proxy_Type", "2"},
                                                             {"Txt_Proxy_User", "proxyuser"}};
        for (const auto& [name, value] : boxes)
            w.findChild<QLineEdit*>(QString::fromLatin1(name))->setText(QString::fromStdString(value));
        w.findChild<QPushButton*>(QStringLiteral("CMD_ISHUR"))->click();
    }
    // If the password had never reached the file, the searches at the end would find nothing and
    // prove nothing.
    ASSERT_TRUE(contains(read("FTPPROXY.DAT"), "PROXYPASSWORD  " + password));

    write("BUREAU.INI", "[Bureau]\r\nKey=proxy-test-key\r\n");
    fs::permissions(dataFile("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    // data() is joined to names without a separator, so its value has to end in one.
    write("VARNOFTR.INI", "TRACE=1\r\nFROMVRN=" + data() + "IN/\r\nFROMVRT=" + data() + "INTST/\r\n");
    // A link puts the built engine in the data folder under its .EXE name without copying it.
    fs::create_symlink(fs::path(VARNO_BINARY_DIR) / "engine/VARNOFTP", dataFile("VARNOFTP.EXE"));

    QProcess program;
    program.setProgram(QString::fromStdString((fs::path(VARNO_BINARY_DIR) / "desktop/main/VARNOFTR").string()));
    // The second argument is one comma-separated list of KEY=value pairs; both hosts are the local
    // machine.
    program.setArguments({"NOGUI", QString::fromStdString("MIFAL=12345,USER=ABC12345,VARNODIR=" + data() +
                                                           ",DISTRIB=" + data() +
                                                           "DISTRIB/,HDR=ABC,HOST=127.0.0.1,HOST2=127.0.0.1,"
                                                           "HAFAZA=0,TDIRUT=5,SISMA=415096")});
    program.setWorkingDirectory(QString::fromStdString(data()));
    program.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNO_INSTANCE_LOCK", QString::fromStdString(dataFile("VARNOFTR.lock")));
    program.setProcessEnvironment(env);
    program.start();
    ASSERT_TRUE(program.waitForStarted(varno::fixtures::scaledMs(10000)));

    // Until the server check's follow-up has seen the engine end (bounded).
    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(150));
    std::string trace;
    // Ends on the awaited trace line, at the deadline or when the child exits; the last text read
    // stays in trace for the assertion below.
    while (std::chrono::steady_clock::now() < deadline && program.state() == QProcess::Running) {
        trace = read("FTPSEND.LOG");
        if (contains(trace, "1499 - GETLOGS_Timer Read_Logs"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    program.terminate();
    if (!program.waitForFinished(varno::fixtures::scaledMs(5000)))
        program.kill();
    // After a kill the child still has to be reaped before its logs are read; if it had already
    // ended, this returns at once.
    program.waitForFinished(varno::fixtures::scaledMs(5000));
    const std::string history = read("VARNOFTP.History.txt");
    ASSERT_TRUE(contains(trace, "1499 - GETLOGS_Timer Read_Logs")) << trace << history;
    // Shows that the engine really reached the proxy settings, without which a clean log would
    // mean little.
    EXPECT_TRUE(contains(history, "Reading Proxy settings")) << history;
    EXPECT_FALSE(contains(history, "comma")) << history;
    for (const char* file : {"FTPSEND.LOG", "FTPEVENT.LOG", "FTPLOG.LOG", "VARNOFTP.History.txt"}) {
        EXPECT_FALSE(contains(read(file), password)) << file;
        // Must be kept in step with the password above: it is that text in capitals.
        EXPECT_FALSE(contains(read(file), "PR0XY,S3CRET")) << file;
    }
}

}  // namespace
}  // namespace varno::desktop::testing
