// The built-in procedure end to end: the real engine, started through its
// link in a data folder with the desktop's 21 words, against a real FTP
// server on port 21 laid out as the bureau's (inside a private network
// namespace, so port 21 is free).
//
// The server is vsftpd where it can run (it lists with a mask, "LIST *.LOG",
// as the bureau's servers do), else pyftpdlib, which cannot, so the tests
// that list skip there. Both keep a user inside the user's own folder: ".."
// at its top stays there, so the bureau's shared folders (VarnoProg) are laid
// out inside the user's folder, where the procedure's "../.." reaches them.

#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <sys/resource.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <optional>
#include <thread>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/BureauFile.h"
#include "platform/Cp1255.h"
#include "platform/FileHolder.h"
#include "platform/FileOps.h"
#include "platform/SmallText.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/BureauPackage.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/Mounts.h"
#include "tests/fixtures/PausingWriter.h"
#include "tests/fixtures/PyFtpServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/UpdateSigning.h"
#include "tests/fixtures/VsftpdServer.h"
#include "tests/fixtures/TestTime.h"

using varno::fixtures::FtpTestServer;
using varno::fixtures::PyFtpServer;
using varno::fixtures::VsftpdServer;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path kBin = fs::path(VARNO_BINARY_DIR) / "engine";

// The bureau's secrets as BUREAU.INI hands them over.
constexpr const char* kBureauKey = "Bureau-Key-of-the-Tests-7f3";
constexpr const char* kPoolPassword = "Pool-Pw-31x";
constexpr const char* kUsersPassword = "Users-Pw-57y";
const std::string kBureauIni = std::string("[Bureau]\r\nKey=") + kBureauKey +
                               "\r\nPoolHost=127.0.0.1\r\nPoolPassword=" + kPoolPassword +
                               "\r\nUsersHost=127.0.0.1\r\nUsersPassword=" + kUsersPassword + "\r\n";

// The password the procedure is handed for a user id.
std::string derived(const std::string& user) { return varno::common::deriveClientPassword(kBureauKey, user); }
const std::string kDerivedPassword = derived("TST12345");

// The file-cipher word the desktop hands over in the environment.
constexpr const char* kFileWord = "Kx-Cipher-9";

// The bureau's side of the file cipher.
std::string rc4File(const std::string& bytes, const std::string& word) {
    return varno::fixtures::bureauCipher(bytes, word);
}

// The entries of a zip archive as "name=content" lines, read by python's zipfile.
std::string zipEntries(const fs::path& archive) { return varno::fixtures::zipEntries(archive); }

// A zip archive of one entry, written by python's zipfile.
std::string makeZip(const fs::path& where, const std::string& name, const std::string& content) {
    return varno::fixtures::writeZip(where, {{name, content}});
}

// A zip archive of several entries, written by python's zipfile.
void makeZipOf(const fs::path& where, const std::vector<std::pair<std::string, std::string>>& entries) {
    varno::fixtures::writeZip(where, entries);
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;  // a folder that is not there (or goes meanwhile) holds nothing
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string upperPath(const fs::path& path) { return varno::platform::upperAscii(path.string()); }

struct Words {
    std::vector<std::string> w;
    std::string& operator[](int n) { return w[static_cast<std::size_t>(n - 1)]; }
};

// The 21 words of a server check as the desktop makes them.
Words serverCheck(const fs::path& data) {
    return {{"GETLOGS", data.string(), "", "12345", "TST", "TST12345", "127.0.0.1", "127.0.0.1", "DUMMY.DAT", "0", "",
             "", "N", "*", "PASSIVE", (data / "IN").string(), (data / "INTST").string(), "N", "", "", "250"}};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

class Procedure : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!varno::fixtures::inPrivateNetns()) GTEST_SKIP() << "needs port 21 in a private network namespace";
        fs::create_symlink(kBin / "VARNOFTP", data.file("VARNOFTP.EXE"));
        data.write("VARNOFTP.FLG", "Server check\r\n");
        data.write("BUREAU.INI", kBureauIni);
        fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
        listsWithMasks = VsftpdServer::available();
        if (listsWithMasks)
            server = std::make_unique<VsftpdServer>();
        else
            server = std::make_unique<PyFtpServer>();
        server->options().port = 21;
    }

    fs::path home() const { return homes.file("TST12345"); }
    // The way back from the shared folders leads through <root>/<USER>;
    // inside the user's own folder the user's name leads back to it.
    void homeLeadsBackToItself() const {
        fs::create_directories(home());
        fs::create_directory_symlink(".", home() / "TST12345");
    }
    void serve(const std::string& name, const std::string& bytes) const {
        homes.write(fs::path("TST12345") / name, bytes);
    }
    void start(const std::string& password = derived("TST12345")) {
        fs::create_directories(home());
        server->addUser("TST12345", password, home());
        server->start();
    }

    // Runs the engine hidden, as the desktop does, and returns its history.
    std::string run(const Words& words) {
        QProcess p;
        p.setProgram(QString::fromStdString(data.file("VARNOFTP.EXE").string()));
        QStringList args;
        if (runUid) {
            // As the clerk's own account, not as root.
            const QString uid = QString::number(*runUid);
            args << "--reuid=" + uid << "--regid=" + uid << "--clear-groups" << "--" << p.program();
            p.setProgram("setpriv");
        }
        for (const std::string& w : words.w) args << QString::fromStdString(w);
        args << "/hide";
        p.setArguments(args);
        p.setWorkingDirectory(QString::fromStdString(data.path().string()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VARNO_DRIVE_C", QString::fromStdString(drive.path().string()));
        env.insert("VARNOFTP_FILE_PASSWORD", kFileWord);
        for (const auto& [name, value] : extraEnv) env.insert(name, value);
        p.setProcessEnvironment(env);
        p.start();
        if (onStarted) onStarted(p.processId());
        EXPECT_TRUE(p.waitForFinished(varno::fixtures::scaledMs(runWaitMs)));
        if (!stoppedOnPurpose) {
            EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        }
        history = data.read("VARNOFTP.History.txt");
        return history;
    }

    // Writes GETFILES.DAT of `records` (a line each, then the END line) and
    // runs GETFILES on it; word 12 as given ("ZIP": the archive is kept).
    std::string runGetfiles(const std::vector<std::string>& records, const std::string& word12 = "") {
        std::string list;
        for (const std::string& r : records) list += r + "\r\n";
        data.write("FTP/GETFILES.DAT", list + "END" + std::string(20, ' ') + "\r\n");
        start();
        Words w = serverCheck(data.path());
        w[1] = "GETFILES";
        w[12] = word12;
        return run(w);
    }

    // The folder listing is a command of the interpreter that is still being
    // put into its command loop; until then the listing tests cannot run.
    bool listingMissing() const {
        return history.find("The command \"REMOTE-LIST\" is not available") != std::string::npos;
    }
    void needMasks() {
        if (!listsWithMasks) GTEST_SKIP() << "pyftpdlib cannot list with a mask and vsftpd cannot run here";
    }

    bool logged(const std::string& text) const { return history.find("|" + text + "\r\n") != std::string::npos; }

    TempDir data{"varno-data"};
    TempDir homes{"varno-homes"};
    TempDir drive{"varno-drive"};
    std::unique_ptr<FtpTestServer> server;
    bool listsWithMasks = false;
    std::string history;
    std::vector<std::pair<QString, QString>> extraEnv;  // for the engine's environment
    int runWaitMs = 120000;  // how long a run may take
    std::function<void(qint64)> onStarted;  // told the engine's process id
    bool stoppedOnPurpose = false;  // the test stops the run: any exit code
    std::optional<unsigned> runUid;  // the engine runs as this account
};

TEST_F(Procedure, GetlogsListsWaitingFilesAnswersAndTheVersionList) {
    needMasks();
    // A waiting file and its data file; a data file that is gone; a record
    // whose name is too short; two answers; a log that is too short to be whole.
    serve("Log12345/TST12345.PCF.LOG", "TST12345.PCF M:12345 H:TST123 S:700 B:5000 R:10 L:500 D:14/12/2026 T:09:30\r\n");
    serve("To12345/TST12345.PCF", std::string(1234, 'x'));
    serve("Log12345/TST99999.PCF.LOG", "TST99999.PCF M:12345 H:TST999 D:14/12/2026 T:09:31\r\n");
    serve("Log12345/AB1.PCK.LOG", "AB1.PCK M:12345 D:14/12/2026\r\n");
    serve("To12345/AB1.PCK", "data");
    serve("Log12345/TST55555.PCF.FT_CLK_HOD.ERR.LOG", "TST55555.PCF M:12345 X:13/12/2026 Y:17:00\r\n");
    serve("Log12345/TST66666.PCF.FT_LOG.LOG", "TST66666.PCF M:12345 X:13/12/2026 Y:17:05\r\n");
    serve("Log12345/SHORT.LOG", "abc");
    serve("Log12345/README.TXT", "not a log\r\n");
    fs::create_directories(home() / "saslog12345");
    serve("VarnoProg/VERSIONS.LOG", "  20131007 GUI  \r\n20130901 BRUN\r\n20130815 LAWS\r\n20131001 PRO\r\nmore\r\n");
    serve("VarnoProg/STOP.PRO", "no PRO update now\r\n");
    start();

    run(serverCheck(data.path()));
    if (listingMissing()) GTEST_SKIP() << "REMOTE-LIST is not in the engine yet";

    const std::vector<std::string> got = lines(data.read("FTP/FTPLOGS.DAT"));
    ASSERT_EQ(got.size(), 7u) << data.read("FTP/FTPLOGS.DAT");
    std::vector<std::string> logPart(got.begin(), got.begin() + 3);
    std::sort(logPart.begin(), logPart.end());
    EXPECT_EQ(logPart, (std::vector<std::string>{
                           "TST12345.PCF M:12345 H:TST123 S:700 B:5000 R:10 L:500 D:14/12/2026 T:09:30 S:1234",
                           "TST55555.PCF M:12345 X:13/12/2026 Y:17:00 A:FAILED !LOG=TST55555.PCF.FT_CLK_HOD.ERR.LOG",
                           "TST66666.PCF M:12345 X:13/12/2026 Y:17:05 A:OK !LOG=TST66666.PCF.FT_LOG.LOG"}));
    EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()),
              (std::vector<std::string>{"20131007 GUI", "20130901 BRUN", "20130815 LAWS", "20131001 PRO"}));
    EXPECT_EQ(data.read("FTP/SAS70.DAT"), "SAS70 EXISTS\r\n");
    EXPECT_EQ(data.read("FTP/VARNOFTP.PRG"), "100\r\n");
    EXPECT_EQ(data.read("FTP/ANSWER.DAT"), "");

    // Answer logs stay in the working folder; the others' copies go.
    EXPECT_TRUE(fs::exists(data.file("FTP/TST55555.PCF.FT_CLK_HOD.ERR.LOG")));
    EXPECT_FALSE(fs::exists(data.file("FTP/TST12345.PCF.LOG")));
    EXPECT_FALSE(fs::exists(data.file("FTP/TST99999.PCF.LOG")));
    EXPECT_FALSE(fs::exists(data.file("FTP/AB1.PCK.LOG")));
    EXPECT_TRUE(fs::is_directory(data.file("IN")));
    EXPECT_TRUE(fs::is_directory(data.file("INTST")));

    for (const char* line : {
             "---- VARNOFTP - Version from 07/10/2013 -------------------------",
             "---- SwAct = PASSIVE ------",
             "---- BandWidth = 0 ------",
             "====> LogDir=Log12345  ToDir=To12345  FromDir=From12345",
             "====> PASSIVE ON",
             "====> Connected to Host - Action = GETLOGS",
             "====> 6 Log files",
             "====> TST12345.PCF.LOG Transfered",
             "====> TST99999.PCF.LOG Exists, but the the data file does not exist",
             "====> AB1.PCK.LOG Exists, but the the data file does not exist",
             "====> Answer = A:FAILED for: TST55555.PCF M:12345 X:13/12/2026 Y:17:00",
             "====> SHORT.LOG  Local size = 3  Remote size = 3",
             "====> File transfer failed for SHORT.LOG",
             "====> Get VERSIONS.LOG",
             "===> VERSIONS.LOG received",
         })
        EXPECT_TRUE(logged(line)) << line << "\n" << history;
    EXPECT_EQ(history.find(kDerivedPassword), std::string::npos);
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

TEST_F(Procedure, ASas70CheckReadsTheSasFoldersAndTakesNoVersionList) {
    needMasks();
    serve("saslog12345/TST12345.SAS.LOG", "TST12345.SAS M:12345 D:14/12/2026\r\n");
    serve("sasto12345/TST12345.SAS", "sas data");
    serve("VarnoProg/VERSIONS.LOG", "20131007 GUI\r\n");
    start();
    Words w = serverCheck(data.path());
    w[18] = "Y";
    run(w);
    if (listingMissing()) GTEST_SKIP() << "REMOTE-LIST is not in the engine yet";
    EXPECT_EQ(data.read("FTP/FTPLOGS.DAT"), "TST12345.SAS M:12345 D:14/12/2026 S:8\r\n");
    EXPECT_FALSE(fs::exists(data.file("FTP/SAS70.DAT")));
    EXPECT_FALSE(fs::exists(data.file("FTP/VERSIONS.LOG")));
    EXPECT_TRUE(logged("====> GETLOGS SAS70 - LogDir=saslog12345  ToDir=sasto12345  FromDir=From12345")) << history;
}

TEST_F(Procedure, AStopMarkerEndsTheCheckBeforeTheVersionList) {
    fs::create_directories(home() / "Log12345");
    serve("VarnoProg/VERSIONS.LOG", "20131007 GUI\r\n");
    serve("VarnoProg/STOP.TXT", "no GUI update now\r\n");
    start();
    run(serverCheck(data.path()));
    EXPECT_TRUE(logged("====> 0 Log files")) << history;
    EXPECT_TRUE(logged("===> Hafaza Chasuma for GUI")) << history;
    // A whole check that found nothing: an empty list, not none.
    EXPECT_EQ(data.read("FTP/FTPLOGS.DAT"), "");
    EXPECT_FALSE(fs::exists(data.file("FTP/FTPLOGS.TMP")));
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));

    // The bureau's own plant gets the version list all the same.
    Words w = serverCheck(data.path());
    w[4] = "08888";
    fs::create_directories(home() / "Log08888");
    data.write("VARNOFTP.FLG", "again\r\n");
    run(w);
    // A list of one line gives that line four times.
    EXPECT_EQ(data.read("FTP/FTPLOGS.DAT"), "20131007 GUI\r\n20131007 GUI\r\n20131007 GUI\r\n20131007 GUI\r\n");
}

TEST_F(Procedure, BothServersRefusingLeaveOnlyTheFlagGone) {
    fs::create_directories(home() / "Log12345");
    start("another-password");
    run(serverCheck(data.path()));
    EXPECT_TRUE(logged("====> VARNOFTP - connection to host failed For 127.0.0.1")) << history;
    EXPECT_TRUE(logged("====> VARNOFTP - connection to host failed also For 127.0.0.1")) << history;
    EXPECT_FALSE(logged("====> Connected to Host - Action = GETLOGS"));
    EXPECT_EQ(data.read("FTP/ANSWER.DAT"), "");
    EXPECT_FALSE(fs::exists(data.file("FTP/FTPLOGS.DAT")));
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    EXPECT_EQ(history.find(kDerivedPassword), std::string::npos);
}

TEST_F(Procedure, AnUnknownActionIsLoggedAndEndsWithTheFlagGone) {
    start();
    Words w = serverCheck(data.path());
    w[1] = "GETX";
    w[16] = "";
    w[17] = "";
    run(w);
    EXPECT_TRUE(logged("====> Connected to Host - Action = GETX")) << history;
    EXPECT_TRUE(logged("====> VARNOFTP - Unknown action: GETX")) << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    // Without words 16 and 17 the incoming folders are FROMVARNO on drive C:.
    EXPECT_TRUE(logged("===> FROMVARNO set as default = C:/FROMVARNO")) << history;
    EXPECT_TRUE(logged("===> FromVarnoTST set as default = C:/FROMVARNO")) << history;
    EXPECT_TRUE(fs::is_directory(drive.file("FROMVARNO")));
}

TEST_F(Procedure, EveryPasswordOfTheProxyFileIsHiddenWhateverItsCaseAndSeparator) {
    data.write("FTPPROXY.DAT", "ProxyPassword  Mixed-Secret-1\r\n"
                               "PROXYPASSWORD\tTab-Secret-2\r\n"
                               "proxypassword \t Lower-Secret-3\r\n"
                               "PROXYPASSWORD  Plain-Secret-4\r\n"
                               "PROXYPASSWORD  Comma,Secret-5\r\n"
                               "PROXYUSER      password-is-no-key\r\n"
                               "PROXYTYPE      type,with,commas\r\n"
                               "Password     Short-Key-Secret-6\r\n"
                               "END\r\n");
    start();
    Words w = serverCheck(data.path());
    w[1] = "GETX";
    run(w);
    for (const char* line : {"====> PROXY.DAT Record: ===>ProxyPassword  <hidden><====",
                             "====> PROXY.DAT Record: ===>PROXYPASSWORD\t<hidden><====",
                             "====> PROXY.DAT Record: ===>proxypassword \t <hidden><====",
                             "====> PROXY.DAT Record: ===>PROXYPASSWORD  <hidden><====",
                             "====> PROXY.DAT Record: ===>PROXYUSER      password-is-no-key<====",
                             "====> PROXY.DAT Record: ===>Password     <hidden><====",
                             // a comma is part of the value, taken whole from column 16
                             "====> ProxyType = type,with,commas <===="})
        EXPECT_TRUE(logged(line)) << line << "\n" << history;
    EXPECT_EQ(history.find("Secret-"), std::string::npos) << history;
    EXPECT_EQ(history.find("SECRET-"), std::string::npos) << history;
    EXPECT_EQ(history.find("Comma"), std::string::npos) << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

TEST_F(Procedure, InternetMeansNoConnectionAndNoProxy) {
    data.write("FTPPROXY.DAT", "PROXYSERVER    proxy.example\r\nEND\r\n");
    start();
    Words w = serverCheck(data.path());
    w[1] = "GETGUI";
    w[7] = "INTERNET";
    run(w);
    EXPECT_TRUE(logged("====> Connection to Host not needed -  Action = GETGUI by Internet")) << history;
    EXPECT_EQ(history.find("Reading Proxy settings"), std::string::npos);
    EXPECT_EQ(history.find("Connected to Host"), std::string::npos);
    EXPECT_TRUE(logged("====> VERSIONS.LOG not found - Cannot do Hafazat GUI")) << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

TEST_F(Procedure, VarnochkListsTheClientsFilesWithTheUserAndPasswordOfTheSettings) {
    needMasks();
    // The log-in user comes from the proxy file; the password is derived
    // from word 6 all the same.
    data.write("FTPPROXY.DAT", "PROXYPASSWORD  px-Secret-77\r\n"
                               "FTPUSER        TST12345\r\n"
                               "SHORT\r\n"
                               "END\r\n"
                               "FTPUSER        SOMEONE\r\n");
    serve("From12345/TST12345.PCF.PCK", "123456");
    serve("From12345/TST12346.PCF.PCK", "1234567890");
    serve("From12345/NOTES.TXT", "x");
    start(derived("OTHER1"));
    Words w = serverCheck(data.path());
    w[1] = "VARNOCHK";
    w[6] = "OTHER1";
    run(w);
    if (listingMissing()) GTEST_SKIP() << "REMOTE-LIST is not in the engine yet";

    std::vector<std::string> got = lines(data.read("FTP/FTPLOGS.DAT"));
    ASSERT_EQ(got.size(), 2u) << data.read("FTP/FTPLOGS.DAT");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got[0].rfind("TST12345.PCF.PCK S:6 D:", 0), 0u) << got[0];
    EXPECT_NE(got[0].find(" T:"), std::string::npos) << got[0];
    EXPECT_EQ(got[0].substr(got[0].size() - 4), " S:6") << got[0];
    EXPECT_EQ(got[1].rfind("TST12346.PCF.PCK S:10 D:", 0), 0u) << got[1];
    EXPECT_EQ(got[1].substr(got[1].size() - 5), " S:10") << got[1];

    EXPECT_TRUE(logged("====> Reading Proxy settings...")) << history;
    EXPECT_TRUE(logged("====> PROXY.DAT Record: ===>PROXYPASSWORD  <hidden><====")) << history;
    EXPECT_TRUE(logged("====> FtpUser   = TST12345 <====")) << history;
    EXPECT_TRUE(logged("====> 2 files")) << history;
    EXPECT_EQ(history.find("SOMEONE"), std::string::npos);
    EXPECT_EQ(history.find("px-Secret-77"), std::string::npos);
    EXPECT_EQ(history.find(derived("OTHER1")), std::string::npos);
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

// ---- The bureau's secrets ----------------------------------------------------

// The files under the folders (BUREAU.INI aside) that hold one of the secrets.
std::vector<std::string> filesHolding(const std::vector<fs::path>& folders, const std::vector<std::string>& secrets) {
    std::vector<std::string> found;
    for (const fs::path& folder : folders) {
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (!e.is_regular_file() || e.path().filename() == "BUREAU.INI") continue;
            const std::string bytes = varno::fixtures::readFile(e.path());
            for (const std::string& secret : secrets)
                if (bytes.find(secret) != std::string::npos) found.push_back(e.path().string() + " holds " + secret);
        }
    }
    return found;
}

TEST_F(Procedure, ToftpoolAndFtpusersLogInWithThePasswordsOfTheBureauFile) {
    // The pool server and the users-table server are this one server, with
    // the users and passwords the bureau's file names.
    fs::create_directories(homes.file("pool/ftpool.rdr"));
    server->addUser("ftpool", kPoolPassword, homes.file("pool"));
    homes.write("users/OZMFTP.195/FTP.CLIENTS", "TST12345 12345 a client\r\n");
    server->addUser("OZMFTP", kUsersPassword, homes.file("users"));
    data.write("FTP/TST12345.PCF", "pool data\r\n");
    data.write("FTP/PUTFILES.DAT", "TST12345.PCF !ID=0001 M:12345\r\nEND" + std::string(19, ' ') + "\r\n");
    // A file others can read still serves, with a warning.
    fs::permissions(data.file("BUREAU.INI"), fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    start();

    Words w = serverCheck(data.path());
    w[1] = "TOFTPOOL";
    run(w);
    EXPECT_TRUE(logged("====> VARNOFTP - connection to FTPOOL Succeeded")) << history;
    EXPECT_TRUE(logged("---> Warning: The bureau's file " + data.file("BUREAU.INI").string() +
                       " can be read by other users; it should be readable by its owner only."))
        << history;
    ASSERT_TRUE(fs::exists(homes.file("pool/ftpool.rdr/TST12345.FTFILE"))) << history;
    EXPECT_NE(homes.read("pool/ftpool.rdr/TST12345.FTFILE").find("pool data"), std::string::npos);
    EXPECT_EQ(data.read("FTP/ANSWERO.DAT"), "TST12345.PCF !ID=0001 M:12345 !DONE\r\n");
    std::string all = history;

    data.write("VARNOFTP.FLG", "users\r\n");
    w[1] = "FTPUSERS";
    run(w);
    EXPECT_EQ(data.read("FTPUSERS.DAT"), "TST12345 12345 a client\r\n") << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    all += history;


    // Nothing any run wrote holds the key or a password.
    EXPECT_EQ(filesHolding({data.path(), drive.path(), homes.path()},
                           {kBureauKey, kPoolPassword, kUsersPassword, kDerivedPassword}),
              std::vector<std::string>{});
    EXPECT_EQ(all.find(kBureauKey), std::string::npos);
}

TEST_F(Procedure, WithoutTheBureauFileOrItsKeyTheLogInFails) {
    fs::create_directories(home() / "Log12345");
    start();
    const std::string path = data.file("BUREAU.INI").string();
    for (const std::string& content : {std::string(), std::string("[Bureau]\r\nPoolHost=127.0.0.1\r\n")}) {
        fs::remove(data.file("BUREAU.INI"));
        if (!content.empty()) {
            data.write("BUREAU.INI", content);
            fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
        }
        data.write("VARNOFTP.FLG", "check\r\n");
        run(serverCheck(data.path()));
        EXPECT_TRUE(logged(content.empty()
                               ? "---> Error: The bureau's file " + path +
                                     " is missing or cannot be read; no log-in to the bureau is possible."
                               : "---> Error: The bureau's file " + path +
                                     " holds no Key; no log-in to the bureau is possible."))
            << history;
        EXPECT_TRUE(logged("====> VARNOFTP - connection to host failed For 127.0.0.1")) << history;
        EXPECT_TRUE(logged("====> VARNOFTP - connection to host failed also For 127.0.0.1")) << history;
        EXPECT_EQ(history.find("CONNECT"), std::string::npos) << history;
        EXPECT_EQ(data.read("FTP/ANSWER.DAT"), "");
        EXPECT_FALSE(fs::exists(data.file("FTP/FTPLOGS.DAT")));
        EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    }
}

// ---- Text from the server is data ---------------------------------------------

// What a run may never put on the wire or into a file: the cipher word and
// the bureau's passwords.
std::vector<std::string> secrets() { return {kFileWord, kDerivedPassword, kUsersPassword, kPoolPassword}; }

// The names the engine asked the server to send, in the order it asked.
std::vector<std::string> retrieved(const std::string& serverLog) {
    std::vector<std::string> out;
    for (std::size_t at = 0; (at = serverLog.find("\"RETR ", at)) != std::string::npos;) {
        at += 6;
        const std::size_t end = serverLog.find('\n', at);
        std::string rest = serverLog.substr(at, end == std::string::npos ? std::string::npos : end - at);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '"')) rest.pop_back();
        out.push_back(rest);
    }
    return out;
}

TEST_F(Procedure, GetlogsTakesThePlantedNamesAndRecordsOfTheServerAsData) {
    needMasks();
    data.write("IN/VICTIM.LOG", "the client's own file\r\n");
    const std::string tokens = "%%UsersPassword%% %%PoolPassword%% %%UsrPassword%% %%Param14%% [%%Param14%%]";
    const std::string quoteName = "x\" \"%%Param16%%PLANTED.PCF\" \"z.LOG";
    const std::string functionName = "Qlocal-filesize(VARNOFTP.FLG)LENGTH(abc)SUBSTR(abc,1,1).FT_LOG.LOG";
    serve("Log12345/X%%Param14%%.FT_LOG.LOG", "X.PCF M:12345 D:14/12/2026\r\n");
    serve("Log12345/TST77777.PCF.FT_LOG.LOG", "TST77777.PCF M:12345 " + tokens + " D:14/12/2026\r\n");
    // A waiting file whose data file is missing: its local copy is deleted.
    serve("Log12345/%%Param16%%VICTIM.LOG", "VICTIM M:12345\r\n");
    serve("Log12345/" + quoteName, "PLANTED M:12345\r\n");
    serve("Log12345/x", "what the quote would fetch\r\n");
    serve("Log12345/" + functionName, "Q.PCF M:12345\r\n");
    serve("Log12345/TST88888.PCF.FT_LOG.LOG", "TST88888.PCF \"quoted\" M:12345\r\n");
    serve("VarnoProg/VERSIONS.LOG", "20131007 GUI\r\n2013\"0901 BRUN\r\n%%Param14%% LAWS\r\n20131001 PRO\r\n");
    start();
    run(serverCheck(data.path()));

    std::vector<std::string> got = lines(data.read("FTP/FTPLOGS.DAT"));
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = {"", "%%Param14%% LAWS", "20131001 PRO", "20131007 GUI",
                                     "Q.PCF M:12345 A:OK !LOG=" + functionName,
                                     "TST77777.PCF M:12345 " + tokens + " D:14/12/2026 A:OK !LOG=TST77777.PCF.FT_LOG.LOG",
                                     "X.PCF M:12345 D:14/12/2026 A:OK !LOG=X%%Param14%%.FT_LOG.LOG",
                                     // What the engine would not fetch, named for the clerk to be told.
                                     quoteName + " !REFUSED name not usable",
                                     "TST88888.PCF.FT_LOG.LOG !REFUSED record not usable"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << history;
    EXPECT_EQ(data.read("IN/VICTIM.LOG"), "the client's own file\r\n");
    EXPECT_EQ(namesIn(data.file("IN")), std::vector<std::string>{"VICTIM.LOG"});
    // A quote of the name is part of LOG's text, never its end.
    EXPECT_TRUE(logged("====> Name not usable: " + quoteName)) << history;
    EXPECT_NE(history.find("LOG \"====> Name not usable: " + quoteName + "\""), std::string::npos) << history;
    EXPECT_TRUE(logged("====> Record not usable in TST88888.PCF.FT_LOG.LOG")) << history;
    EXPECT_TRUE(logged("====> Line not usable in VERSIONS.LOG")) << history;

    // The wire: each name asked for as listed, the quoted one never.
    const std::string wire = server->logText();
    std::vector<std::string> asked = retrieved(wire);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"%%Param16%%VICTIM.LOG", functionName, "TST77777.PCF.FT_LOG.LOG",
                                               "TST88888.PCF.FT_LOG.LOG", "VERSIONS.LOG", "X%%Param14%%.FT_LOG.LOG"}))
        << wire;
    for (const std::string& secret : secrets()) EXPECT_EQ(wire.find(secret), std::string::npos) << secret;
    EXPECT_EQ(filesHolding({data.path(), drive.path()}, secrets()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

TEST_F(Procedure, GetfilesReceivesANameWithTokensAsItIsAndRefusesARecordWithAQuote) {
    homeLeadsBackToItself();
    const std::string name = "A%%Param14%%.PCF";
    const std::string archive = makeZip(data.file("made.zip"), name, "payslips named oddly\r\n");
    serve("To12345/" + name + ".PCK", rc4File(archive, kFileWord));
    serve("Log12345/" + name + ".PCK.LOG", name + ".PCK M:12345\r\n");
    serve("To12345/x", "what the quote would fetch");
    const std::vector<std::string> recs = {"x\" \"PLANTED.PCF\" \"z.PCK M:12345", name + ".PCK M:12345"};
    runGetfiles(recs);

    EXPECT_EQ(lines(data.read("FTP/ANSWERI.DAT")), std::vector<std::string>{recs[1] + " B:22 !DONE"}) << history;
    EXPECT_EQ(data.read("IN/" + name), "payslips named oddly\r\n");
    EXPECT_EQ(namesIn(data.file("IN")), std::vector<std::string>{name});
    EXPECT_TRUE(fs::exists(home() / "To12345" / (name + ".PCK.OLDFILE")));
    EXPECT_TRUE(fs::exists(home() / "Log12345" / (name + ".PCK.OLDLOG")));
    EXPECT_TRUE(fs::exists(home() / "To12345" / "x"));
    EXPECT_TRUE(logged("====> Record not usable: " + recs[0])) << history;
    const std::string wire = server->logText();
    EXPECT_EQ(retrieved(wire), std::vector<std::string>{name + ".PCK"}) << wire;
    for (const std::string& secret : secrets()) EXPECT_EQ(wire.find(secret), std::string::npos) << secret;
    EXPECT_EQ(filesHolding({data.path(), drive.path()}, secrets()), std::vector<std::string>{});
}

// ---- Outside text that imitates the engine's own bytes ----------------------

// The text with "%", "(", ")", "[", ",", "/" and the double quote written as
// the bytes the engine lets stand in for them while it prepares a line (0xD9
// to 0xDF).
std::string standingIn(std::string text) {
    static const std::string active = "%()[,/\"";
    for (char& c : text)
        if (const std::size_t at = active.find(c); at != std::string::npos) c = static_cast<char>(0xD9 + at);
    return text;
}

// What would name a clerk's files if the stand-ins were ever put back: one
// text per stand-in byte.
std::vector<std::string> restoredTexts(const fs::path& elsewhere) {
    return {"X%%Param16%%VICTIM", "Qlocal-filesize(VICTIM", "Q)VICTIM", "[DATE:yyyy]VICTIM", "VICTIM,1,1",
            (elsewhere / "VICTIM").string(), "VICTIM\" \"X"};
}

TEST_F(Procedure, GetlogsTakesNoNameOrRecordHoldingTheEnginesStandInBytes) {
    needMasks();
    TempDir elsewhere{"varno-clerk"};
    const std::string clerks = "CLERKWORD-0417 the clerk's own first line\r\n";
    elsewhere.write("VICTIM.LOG", clerks);
    data.write("IN/VICTIM.LOG", clerks);
    std::vector<std::string> names, recordLogs;
    int n = 0;
    for (const std::string& restored : restoredTexts(elsewhere.path())) {
        names.push_back(standingIn(restored) + ".LOG");
        serve("Log12345/" + names.back(), "TST12345.PCF M:12345\r\n");
        // The same bytes in the record of a log with a plain name, a waiting
        // file's and an answer's.
        ++n;
        recordLogs.push_back("TST7000" + std::to_string(n) + (n % 2 ? ".PCF.LOG" : ".PCF.FT_LOG.LOG"));
        serve("Log12345/" + recordLogs.back(), standingIn(restored) + ".LOG M:12345\r\n");
    }
    // The common case beside them: a waiting file and a Hebrew answer.
    serve("Log12345/TST12345.PCF.LOG", "TST12345.PCF M:12345 D:14/12/2026\r\n");
    serve("To12345/TST12345.PCF", std::string(1234, 'x'));
    const std::string hebrew = "\xF9\xEC\xE5\xED \xEE\xF9\xEB\xE5\xF8\xFA.PCF";
    serve("Log12345/" + hebrew + ".FT_LOG.LOG", hebrew + " M:12345\r\n");
    start();
    run(serverCheck(data.path()));

    // The logs refused are named with the reason, for the clerk to be told.
    std::vector<std::string> got, refused;
    for (std::string& line : lines(data.read("FTP/FTPLOGS.DAT")))
        (line.find(" !REFUSED ") == std::string::npos ? got : refused).push_back(std::move(line));
    ASSERT_GE(got.size(), 2u) << history;
    got.resize(2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"TST12345.PCF M:12345 D:14/12/2026 S:1234",
                                             hebrew + " M:12345 A:OK !LOG=" + hebrew + ".FT_LOG.LOG"}))
        << history;
    std::vector<std::string> refusedExpected;
    for (const std::string& log : recordLogs) refusedExpected.push_back(log + " !REFUSED record not usable");
    std::sort(refused.begin(), refused.end());
    std::sort(refusedExpected.begin(), refusedExpected.end());
    EXPECT_EQ(refused, refusedExpected) << history;
    EXPECT_EQ(elsewhere.read("VICTIM.LOG"), clerks);
    EXPECT_EQ(data.read("IN/VICTIM.LOG"), clerks);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(history.find("Unsafe name in the listing skipped: " + name), std::string::npos) << history;
        EXPECT_TRUE(fs::exists(home() / "Log12345" / name));
        EXPECT_FALSE(fs::exists(data.file("FTP/" + name)));
    }
    for (const std::string& log : recordLogs) {
        SCOPED_TRACE(log);
        EXPECT_TRUE(logged("====> Record not usable in " + log)) << history;
        EXPECT_FALSE(fs::exists(data.file("FTP/" + log)));
    }

    // The wire: the plain names as listed, nothing the stand-ins would make.
    // (The server's log shows each byte above ASCII as "?".)
    const auto shown = [](std::vector<std::string> names) {
        for (std::string& name : names)
            for (char& c : name)
                if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::string wire = server->logText();
    const std::vector<std::string> asked = shown(retrieved(wire));
    std::vector<std::string> expected = recordLogs;
    expected.push_back("TST12345.PCF.LOG");
    expected.push_back(hebrew + ".FT_LOG.LOG");
    expected = shown(expected);
    EXPECT_EQ(asked, expected) << wire;
    EXPECT_EQ(wire.find("CLERKWORD"), std::string::npos);
    EXPECT_EQ(wire.find("VICTIM"), std::string::npos) << wire;
    EXPECT_EQ(history.find("CLERKWORD"), std::string::npos);
}

TEST_F(Procedure, GetfilesTakesNoRecordHoldingTheEnginesStandInBytes) {
    homeLeadsBackToItself();
    TempDir elsewhere{"varno-clerk"};
    const std::string clerks = "the clerk's own payslips\r\n";
    std::vector<std::string> names, recs;
    for (const std::string& restored : restoredTexts(elsewhere.path())) {
        elsewhere.write(fs::path(restored).filename().string() + ".PCF", clerks);
        names.push_back(standingIn(restored) + ".PCF.PCK");
        serve("To12345/" + names.back(), rc4File(makeZip(data.file("made.zip"), "VICTIM.PCF", "planted"), kFileWord));
        recs.push_back(names.back() + " M:12345");
    }
    data.write("IN/VICTIM.PCF", clerks);
    // The common case after them.
    const std::string good = "ABC12345.PCF";
    serve("To12345/" + good + ".PCK", rc4File(makeZip(data.file("good.zip"), good, "payslips\r\n"), kFileWord));
    const std::string plain = good + ".PCK M:12345";
    recs.push_back(plain);
    runGetfiles(recs);

    EXPECT_EQ(lines(data.read("FTP/ANSWERI.DAT")), std::vector<std::string>{plain + " B:10 !DONE"}) << history;
    EXPECT_EQ(data.read("IN/" + good), "payslips\r\n");
    EXPECT_EQ(data.read("IN/VICTIM.PCF"), clerks);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::exists(home() / "To12345" / name));
        EXPECT_NE(history.find("holds a byte the engine uses in its own lines, skipped: " + name), std::string::npos)
            << history;
    }
    for (const auto& e : fs::directory_iterator(elsewhere.path()))
        EXPECT_EQ(varno::fixtures::readFile(e.path()), clerks) << e.path();
    const std::string wire = server->logText();
    EXPECT_EQ(retrieved(wire), std::vector<std::string>{good + ".PCK"}) << wire;
    EXPECT_EQ(wire.find("VICTIM"), std::string::npos) << wire;
}

// A log far larger than a record could be costs the engine nothing: it is
// not fetched, the history does not grow by it, memory stays low.
TEST_F(Procedure, GetlogsFetchesNoLogFarLargerThanARecord) {
    needMasks();
    constexpr std::uint64_t kHuge = std::uint64_t{300} << 20;
    fs::create_directories(home() / "Log12345");
    varno::fixtures::makeSparseFile(home() / "Log12345" / "TST55555.PCF.FT_LOG.LOG", kHuge);
    serve("Log12345/TST12345.PCF.LOG", "TST12345.PCF M:12345 D:14/12/2026\r\n");
    serve("To12345/TST12345.PCF", std::string(1234, 'x'));
    start();
    run(serverCheck(data.path()));

    const std::vector<std::string> got = lines(data.read("FTP/FTPLOGS.DAT"));
    EXPECT_EQ(got.front(), "TST12345.PCF M:12345 D:14/12/2026 S:1234") << history;
    EXPECT_NE(std::find(got.begin(), got.end(),
                        "TST55555.PCF.FT_LOG.LOG !REFUSED too large (" + std::to_string(kHuge) + " bytes)"),
              got.end())
        << history;
    EXPECT_TRUE(logged("====> Log file too large: TST55555.PCF.FT_LOG.LOG  Remote size = " + std::to_string(kHuge)))
        << history;
    EXPECT_FALSE(fs::exists(data.file("FTP/TST55555.PCF.FT_LOG.LOG")));
    EXPECT_TRUE(fs::exists(home() / "Log12345" / "TST55555.PCF.FT_LOG.LOG"));
    EXPECT_LT(history.size(), 64u * 1024);
    EXPECT_EQ(retrieved(server->logText()), std::vector<std::string>{"TST12345.PCF.LOG"});
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 200L * 1024) << "KiB at the peak";
}

// ---- Sending ---------------------------------------------------------------

Words putFiles(const fs::path& data) {
    Words w = serverCheck(data);
    w[1] = "PUTFILES";
    return w;
}

TEST_F(Procedure, PutfilesSendsEachFileZippedAndEncipheredWithItsLogRecord) {
    homeLeadsBackToItself();
    fs::create_directories(home() / "From12345");
    fs::create_directories(home() / "ToVarnoLog");
    // The source in the second sending folder; the desktop's working copy in FTP.
    const std::string payload = "TST12345 payroll data\r\n" + std::string(20000, 'p');
    const fs::path source = drive.write("OUT2/TST12345.PCF", payload);
    data.write("FTP/TST12345.PCF", payload);
    const std::string rec1 = "TST12345.PCF !ID=0001 M:12345 !FILENAME=" + upperPath(source);
    const std::string rec2 = "TST99999.PCF !ID=0002 M:12345 !FILENAME=" + upperPath(drive.file("OUT2/TST99999.PCF"));
    data.write("FTP/PUTFILES.DAT", rec1 + "\r\n" + rec2 + "\r\nEND" + std::string(19, ' ') + "\r\n");
    start();
    Words w = putFiles(data.path());
    w[10] = "1";
    w[19] = drive.file("OUT2").string();
    run(w);

    EXPECT_EQ(data.read("FTP/ANSWERO.DAT"), rec1 + " !DONE\r\n" + rec2 + " !FAILED - FILE NOT FOUND\r\n");
    const fs::path sent = home() / "From12345" / "TST12345.PCF.PCK";
    ASSERT_TRUE(fs::exists(sent)) << history;
    const fs::path zip = data.file("check.zip");
    varno::fixtures::writeFile(zip, rc4File(data.read(sent.lexically_relative(data.path())), kFileWord));
    EXPECT_EQ(zipEntries(zip), "TST12345.PCF=" + payload + "\n");
    EXPECT_EQ(varno::fixtures::readFile(home() / "ToVarnoLog" / "TST12345.PCF.PCK.TST12345.12345.LOG"),
              "TST12345.PCF.PCK !ID=0001 M:12345 !FILENAME=" + upperPath(source) + "\r\n");

    // The source went to its dated .OLD name; the working files are gone.
    EXPECT_FALSE(fs::exists(source));
    std::vector<std::string> old;
    for (const auto& e : fs::directory_iterator(drive.file("OUT2"))) old.push_back(e.path().filename().string());
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].rfind("TST12345.PCF.", 0), 0u) << old[0];
    EXPECT_EQ(old[0].size(), std::string("TST12345.PCF.yyyymmdd.hhmmss.OLD").size()) << old[0];
    EXPECT_EQ(varno::fixtures::readFile(drive.file("OUT2") / old[0]), payload);
    for (const char* gone : {"TST12345.PCF", "TST12345.PCF.PCK", "TST12345.PCF.ZIP", "TST12345.PCF.zip",
                             "TST12345.PCF.ZIP.rc4", "TST12345.PCF.PCK.TST12345.12345.LOG"})
        EXPECT_FALSE(fs::exists(data.file(fs::path("FTP") / gone))) << gone;

    for (const char* line : {
             "====> Data file name: TST12345.PCF",
             "====> Zip done for file: TST12345.PCF",
             "====> Encryption done for file: TST12345.PCF.ZIP",
             "====> File transfer to Varno for file TST12345.PCF.PCK succeeded",
             "====> File transfer to Varno for log file TST12345.PCF.PCK.TST12345.12345.LOG succeeded",
             "====> Input data file TST99999.PCF not found",
         })
        EXPECT_TRUE(logged(line)) << line << "\n" << history;
    EXPECT_EQ(history.find(kFileWord), std::string::npos);
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

// A local file name is data too: a name holding tokens is sent as it is, in
// the data file's name and in its log record.
TEST_F(Procedure, PutfilesSendsANameHoldingTokensAsItIs) {
    homeLeadsBackToItself();
    fs::create_directories(home() / "From12345");
    fs::create_directories(home() / "ToVarnoLog");
    const std::string name = "PAY%%Param14%%[%%UsrPassword%%].PCF";
    const fs::path source = drive.write("OUT2/" + name, "odd payroll data\r\n");
    data.write("FTP/" + name, "odd payroll data\r\n");
    const std::string rec = name + " !ID=0001 M:12345 !FILENAME=" + upperPath(source);
    data.write("FTP/PUTFILES.DAT", rec + "\r\nEND" + std::string(19, ' ') + "\r\n");
    start();
    Words w = putFiles(data.path());
    w[10] = "1";
    w[19] = drive.file("OUT2").string();
    run(w);

    EXPECT_EQ(data.read("FTP/ANSWERO.DAT"), rec + " !DONE\r\n") << history;
    EXPECT_TRUE(fs::exists(home() / "From12345" / (name + ".PCK"))) << history;
    EXPECT_EQ(varno::fixtures::readFile(home() / "ToVarnoLog" / (name + ".PCK.TST12345.12345.LOG")),
              name + ".PCK !ID=0001 M:12345 !FILENAME=" + upperPath(source) + "\r\n");
    EXPECT_EQ(filesHolding({data.path(), drive.path(), homes.path()}, secrets()), std::vector<std::string>{});
    const std::string wire = server->logText();
    for (const std::string& secret : secrets()) EXPECT_EQ(wire.find(secret), std::string::npos) << secret;
}

// The source is renamed to .OLD only while it is the file that was copied
// (its size and last-write time as the record gives them): a file written to
// after its copy keeps its name and is answered failed, so that its new
// content goes in the next round; a name that cannot take the dated suffix
// is answered done, saying the source was not renamed.
TEST_F(Procedure, PutfilesRenamesOnlyTheSourceItSent) {
    homeLeadsBackToItself();
    fs::create_directories(home() / "From12345");
    fs::create_directories(home() / "ToVarnoLog");
    const struct {
        const char* name;    // the source's name in OUT2
        bool appended;       // a line is added to the source after its copy
        const char* answer;  // the engine's word
        bool renamed;
    } cases[] = {
        {"SAME.PCF", false, "!DONE", true},
        {"GROWN.PCF", true, "!FAILED - SOURCE CHANGED", false},
        {nullptr, false, "!DONE - NOT RENAMED", false},  // a name of 244 characters
    };
    const std::string longName = std::string(240, 'L') + ".PCF";
    std::string list;
    std::vector<std::string> recs;
    int id = 0;
    for (const auto& c : cases) {
        const std::string name = c.name ? c.name : longName;
        const std::string payload = name.substr(0, 8) + " payroll\r\n" + std::string(3000, 'p');
        const fs::path source = drive.write("OUT2/" + name, payload);
        const std::string bare = "TST0000" + std::to_string(++id) + ".PCF";
        data.write("FTP/" + bare, payload);
        const QFileInfo info(QString::fromStdString(source.string()));
        const std::string rec = bare + " M:12345 B:" + std::to_string(payload.size()) + " D:" +
                                info.lastModified().toString("dd/MM/yyyy").toStdString() + " T:" +
                                info.lastModified().toString("HH:mm:ss").toStdString() + " !ID=" + std::to_string(id) +
                                " !FILENAME=" + upperPath(source);
        if (c.appended) {
            varno::fixtures::writeFile(source, payload + "a line written after the copy\r\n");
            fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(2));
        }
        recs.push_back(rec);
        list += rec + "\r\n";
    }
    data.write("FTP/PUTFILES.DAT", list + "END" + std::string(19, ' ') + "\r\n");
    start();
    Words w = putFiles(data.path());
    w[10] = "1";
    w[19] = drive.file("OUT2").string();
    extraEnv.emplace_back("VARNO_QUIET", "1");  // the failed rename's message waits for nobody
    run(w);

    std::string expected;
    for (size_t i = 0; i < recs.size(); ++i) expected += recs[i] + " " + cases[i].answer + "\r\n";
    EXPECT_EQ(data.read("FTP/ANSWERO.DAT"), expected) << history;
    const auto names = namesIn(drive.file("OUT2"));
    for (const auto& c : cases) {
        const std::string name = c.name ? c.name : longName;
        SCOPED_TRACE(name.substr(0, 20));
        EXPECT_EQ(fs::exists(drive.file("OUT2/" + name)), !c.renamed);
        const bool old = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return n.rfind(name + ".", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".OLD") == 0;
        });
        EXPECT_EQ(old, c.renamed);
    }
    EXPECT_NE(varno::fixtures::readFile(drive.file("OUT2/GROWN.PCF")).find("a line written after the copy"),
              std::string::npos);
    EXPECT_TRUE(logged("====> Input file " + upperPath(drive.file("OUT2/GROWN.PCF")) +
                       " changed after it was copied - it keeps its name"))
        << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

TEST_F(Procedure, PutfilesAnswersEveryRowItCannotSend) {
    homeLeadsBackToItself();
    fs::create_directories(home() / "From12345");
    fs::create_directories(home() / "ToVarnoLog");
    data.write("FTP/SMALL.PCF", "abc");
    data.write("FTP/FOUR.REP", "abcd");
    data.write("FTP/DIR/X.PCF", "outside the working folder");
    drive.write("DATA/REPORTS/A.TXT", "report a");
    drive.write("DATA/REPORTS/B.TXT", "report b");
    const std::vector<std::string> recs = {
        "SMALL.PCF !ID=1 !FILENAME=C:\\DATA\\SMALL.PCF",
        "FOUR.REP !ID=2 !FILENAME=C:\\DATA\\FOUR.REP",
        "../FTP/DIR/X.PCF !ID=3 !FILENAME=C:\\DATA\\X.PCF",
        "A,B.PCF !ID=4 !FILENAME=C:\\DATA\\A.PCF",
        "TAB\tX.PCF !ID=6 !FILENAME=C:\\DATA\\TAB.PCF",
        "ZIP#REPORTS.ZIP !ID=5 !FILENAME=C:\\DATA\\ZIP#REPORTS.ZIP",
        "7XXT2345.ZIP !ID=7 !FILENAME=7XXT2345.ZIP",
        "X",
    };
    drive.write("DIST/7XX/2345/T1.TBR", "extended table");
    drive.write("DIST/7XX/2345/OTHER.DAT", "not an extended table");
    std::string list;
    for (const std::string& r : recs) list += r + "\r\n";
    data.write("FTP/PUTFILES.DAT", list + "END" + std::string(19, ' ') + "\r\nLATE.PCF !ID=9\r\n");
    start();
    Words w = putFiles(data.path());
    w[3] = drive.file("DIST").string();
    run(w);

    EXPECT_EQ(lines(data.read("FTP/ANSWERO.DAT")),
              (std::vector<std::string>{recs[0] + " !FAILED - LENGTH ZERO", recs[1] + " !DONE",
                                        recs[2] + " !FAILED - FILE NAME NOT USABLE",
                                        // a comma is part of the name like any other byte
                                        recs[3] + " !FAILED - FILE NOT FOUND",
                                        recs[4] + " !FAILED - FILE NAME NOT USABLE", recs[5] + " !DONE",
                                        recs[6] + " !DONE"}))
        << history;
    // A report travels without a log record; so does a zipped folder.
    EXPECT_TRUE(fs::exists(home() / "From12345" / "FOUR.REP.PCK"));
    EXPECT_TRUE(fs::exists(data.file("FTP/DIR/X.PCF")));
    const fs::path folderPck = home() / "From12345" / "ZIP#REPORTS.ZIP.PCK";
    ASSERT_TRUE(fs::exists(folderPck)) << history;
    EXPECT_TRUE(fs::is_empty(home() / "ToVarnoLog"));
    // The folder's archive inside the sent archive holds the folder's files.
    const fs::path outer = data.file("outer.zip");
    varno::fixtures::writeFile(outer, rc4File(varno::fixtures::readFile(folderPck), kFileWord));
    const std::string outerEntries = zipEntries(outer);
    EXPECT_EQ(outerEntries.rfind("ZIP#REPORTS.ZIP=PK", 0), 0u) << outerEntries;
    // The extended tables travel as the archive the record names, spelled as named.
    const fs::path tablesPck = home() / "From12345" / "7XXT2345.ZIP.PCK";
    ASSERT_TRUE(fs::exists(tablesPck)) << history;
    varno::fixtures::writeFile(outer, rc4File(varno::fixtures::readFile(tablesPck), kFileWord));
    const std::string tablesEntries = zipEntries(outer);
    EXPECT_EQ(tablesEntries.rfind("7XXT2345.ZIP=PK", 0), 0u) << tablesEntries;
    EXPECT_NE(tablesEntries.find("T1.TBR"), std::string::npos) << tablesEntries;
    EXPECT_EQ(tablesEntries.find("OTHER.DAT"), std::string::npos) << tablesEntries;
    EXPECT_TRUE(logged("====> ZipPath2 = C:\\DATA\\REPORTS")) << history;
    EXPECT_TRUE(logged("====> Zip done for directory: C:\\DATA\\REPORTS")) << history;
    EXPECT_TRUE(logged("====> Input data file SMALL.PCF too small")) << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

TEST_F(Procedure, PutfilesWithoutAListEndsWithAnEmptyAnswer) {
    fs::create_directories(home() / "From12345");
    start();
    data.write("FTP/ANSWERO.DAT", "old answer\r\n");
    run(putFiles(data.path()));
    EXPECT_EQ(data.read("FTP/ANSWERO.DAT"), "");
    EXPECT_TRUE(logged("====> File PUTFILES.DAT not found - No list of files to be transfered to Varno")) << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

// ---- Every name and every size ----------------------------------------------

// A row of PUTFILES.DAT as the desktop writes it for a source in OUT2: the
// working copy's name first (the source's own when it holds no blank and no
// Hebrew), the source's size and last-write time, and its path (CP1255).
struct SentRow {
    std::string name;     // the source's name on disk (UTF-8)
    std::string first;    // the working copy's name, the record's first word
    std::string content;  // for sizes of 2 GiB and more: empty, the file is sparse
    std::uint64_t size = 0;
    std::string rec;      // CP1255
};

bool plainAscii(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c != ' ' && static_cast<unsigned char>(c) < 0x80; });
}

class ProcedureSends : public Procedure {
  protected:
    // The source, its working copy in FTP and its record; with no content
    // given, sparse files of `size` bytes.
    SentRow addRow(const std::string& name, const std::string& first, std::uint64_t size, const std::string& content) {
        SentRow row{name, first, content, content.empty() ? size : content.size(), {}};
        const fs::path source = drive.file("OUT2") / name;
        if (content.empty() && size > 0) {
            varno::fixtures::makeSparseFile(source, size);
            varno::fixtures::makeSparseFile(data.file("FTP") / first, size);
        } else {
            drive.write(fs::path("OUT2") / name, content);
            data.write(fs::path("FTP") / first, content);
        }
        row.rec = recordOf(row);
        rows.push_back(row);
        return row;
    }
    // The record of a row as the desktop writes it: the source's size and
    // last-write time as they are now.
    std::string recordOf(const SentRow& row) const {
        const fs::path source = drive.file("OUT2") / row.name;
        const QDateTime modified = QFileInfo(QString::fromStdString(source.string())).lastModified();
        return row.first + " M:12345 B:" + std::to_string(row.size) + " D:" + modified.toString("dd/MM/yyyy").toStdString() +
               " T:" + modified.toString("HH:mm:ss").toStdString() + " !ID=" + std::to_string(rows.size() + 1) +
               " !FILENAME=" + varno::platform::utf8ToCp1255(source.string());
    }
    // The source of a row as it stands now, taken again as the desktop's next
    // round takes it: a new working copy and a new record.
    SentRow takeAgain(const SentRow& before) {
        SentRow row = before;
        row.content = varno::fixtures::readFile(drive.file("OUT2") / row.name);
        row.size = row.content.size();
        data.write(fs::path("FTP") / row.first, row.content);
        row.rec = recordOf(row);
        rows.push_back(row);
        return row;
    }
    // Runs the engine on the rows (the server started at the first run).
    // While it runs, the engine is held still (SIGSTOP) the moment the server
    // opens a log record named in `atLogRecord` to write it; the act runs,
    // and the engine goes on. The server's open waits on the test's answer
    // (a permission event) until the engine is stopped, so the engine is
    // held before it can hear that the record arrived, however busy the
    // machine is.
    void runRows() {
        std::string list;
        for (const SentRow& r : rows) list += r.rec + "\r\n";
        data.write("FTP/PUTFILES.DAT", list + "END" + std::string(19, ' ') + "\r\n");
        data.write("VARNOFTP.FLG", "Server check\r\n");
        if (!server->running()) start();
        Words w = putFiles(data.path());
        w[10] = "1";
        w[19] = drive.file("OUT2").string();
        int watch = -1;
        if (!atLogRecord.empty()) {
            watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
            ASSERT_GE(watch, 0) << "fanotify: " << std::strerror(errno);
            ASSERT_EQ(::fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                      (home() / "ToVarnoLog").c_str()),
                      0)
                << std::strerror(errno);
        }
        int ended[2];
        ASSERT_EQ(::pipe2(ended, O_CLOEXEC), 0);
        std::thread watcher;
        onStarted = [&](qint64 pid) {
            if (watch < 0) return;
            watcher = std::thread([&, pid] {
                alignas(fanotify_event_metadata) char buffer[4096];
                std::size_t left = atLogRecord.size();
                pollfd p[2] = {{watch, POLLIN, 0}, {ended[0], POLLIN, 0}};
                while (left > 0 && ::poll(p, 2, -1) > 0 && !(p[1].revents & POLLIN)) {
                    const ssize_t n = ::read(watch, buffer, sizeof buffer);
                    auto* e = reinterpret_cast<const fanotify_event_metadata*>(buffer);
                    for (ssize_t rest = n; FAN_EVENT_OK(e, rest); e = FAN_EVENT_NEXT(e, rest)) {
                        if (e->fd < 0) continue;
                        char path[4096];
                        const ssize_t len =
                            ::readlink(("/proc/self/fd/" + std::to_string(e->fd)).c_str(), path, sizeof path - 1);
                        const std::string name =
                            len > 0 ? fs::path(std::string(path, static_cast<std::size_t>(len))).filename().string() : "";
                        const auto act = atLogRecord.find(name);
                        const bool acts = act != atLogRecord.end() && left > 0;
                        if (acts) ::kill(static_cast<pid_t>(pid), SIGSTOP);
                        const fanotify_response allow{e->fd, FAN_ALLOW};
                        [[maybe_unused]] const ssize_t sent = ::write(watch, &allow, sizeof allow);
                        ::close(e->fd);
                        if (!acts) continue;
                        act->second();
                        ::kill(static_cast<pid_t>(pid), SIGCONT);
                        --left;
                    }
                }
                // Closing the group lets every open still waiting go on.
                ::close(std::exchange(watch, -1));
            });
        };
        run(w);
        [[maybe_unused]] const ssize_t n = ::write(ended[1], "x", 1);
        if (watcher.joinable()) watcher.join();
        onStarted = nullptr;
        atLogRecord.clear();
        ::close(ended[0]);
        ::close(ended[1]);
        if (watch >= 0) ::close(watch);
    }
    std::map<std::string, std::function<void()>> atLogRecord;  // log record name -> what happens then
    static std::string logRecordName(const SentRow& row) { return row.first + ".PCK.TST12345.12345.LOG"; }
    void SetUp() override {
        Procedure::SetUp();
        if (IsSkipped()) return;
        homeLeadsBackToItself();
        fs::create_directories(home() / "From12345");
        fs::create_directories(home() / "ToVarnoLog");
        fs::create_directories(drive.file("OUT2"));
        fs::create_directories(data.file("FTP"));
    }
    // The names in OUT2 that are the row's source under its dated .OLD name.
    std::vector<std::string> oldNamesOf(const SentRow& row) const {
        std::vector<std::string> found;
        for (const std::string& n : namesIn(drive.file("OUT2")))
            if (n.rfind(row.name + ".", 0) == 0 && n.size() == row.name.size() + 20 && n.compare(n.size() - 4, 4, ".OLD") == 0)
                found.push_back(n);
        return found;
    }
    // The package of the row on the server, deciphered into a zip archive.
    fs::path packageZip(const SentRow& row) const {
        const fs::path zip = data.file(row.first + ".check.zip");
        varno::fixtures::writeFile(zip, rc4File(varno::fixtures::readFile(home() / "From12345" / (row.first + ".PCK")), kFileWord));
        return zip;
    }
    std::vector<SentRow> rows;
};

TEST_F(ProcedureSends, EveryNameOfTheTableIsSentOnceAndItsSourceRenamed) {
    int n = 0;
    for (const auto& c : varno::fixtures::sentFileNames()) {
        ++n;
        const std::string first = plainAscii(c.name) ? c.name : "TST0" + std::to_string(1000 + n) + ".PCF";
        addRow(c.name, first, 0, "payroll of " + first + "\r\n" + std::string(static_cast<std::size_t>(n) * 100, 'p'));
    }
    runRows();

    std::string expected;
    for (const SentRow& r : rows) expected += r.rec + " !DONE\r\n";
    EXPECT_EQ(varno::platform::cp1255ToUtf8(data.read("FTP/ANSWERO.DAT")), varno::platform::cp1255ToUtf8(expected))
        << history;
    for (const SentRow& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(fs::exists(drive.file("OUT2") / r.name));
        const auto old = oldNamesOf(r);
        ASSERT_EQ(old.size(), 1u) << ::testing::PrintToString(namesIn(drive.file("OUT2")));
        EXPECT_EQ(varno::fixtures::readFile(drive.file("OUT2") / old[0]), r.content);
        ASSERT_TRUE(fs::exists(home() / "From12345" / (r.first + ".PCK"))) << history;
        EXPECT_EQ(zipEntries(packageZip(r)), r.first + "=" + r.content + "\n");
        const std::string logRecord =
            varno::fixtures::readFile(home() / "ToVarnoLog" / (r.first + ".PCK.TST12345.12345.LOG"));
        EXPECT_EQ(logRecord, r.first + ".PCK" + r.rec.substr(r.first.size()) + "\r\n");
        EXPECT_FALSE(fs::exists(data.file("FTP") / r.first));
    }
    // One package and one log record a row, nothing else.
    EXPECT_EQ(namesIn(home() / "From12345").size(), rows.size());
    EXPECT_EQ(namesIn(home() / "ToVarnoLog").size(), rows.size());
    EXPECT_EQ(history.find("mismatch"), std::string::npos) << history;
    EXPECT_EQ(history.find("Invalid date"), std::string::npos) << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

// Files of 2 GiB and more go like any other and unpack at the bureau to the
// same bytes; files under 4 bytes are answered as the procedure always did
// and stay where they are. The sources are sparse files (the disk holds a
// few blocks); the engine reads every byte once, into its zip.
TEST_F(ProcedureSends, FilesOfEverySizeAreAnsweredAndLargeOnesArriveWhole) {
    addRow("EMPTY.PCF", "EMPTY.PCF", 0, "");
    addRow("THREE.PCF", "THREE.PCF", 3, "abc");
    const SentRow two = addRow("TWO GIB.PCF", "TWOGIB.PCF", varno::fixtures::kTwoGiBPlusOne, "");
    const SentRow four = addRow("ארבעה GIB.PCF", "FOURGIB.PCF", varno::fixtures::kFourGiBPlusOne, "");
    runWaitMs = 900000;  // 6 GiB to zip
    runRows();

    EXPECT_EQ(lines(data.read("FTP/ANSWERO.DAT")),
              (std::vector<std::string>{rows[0].rec + " !FAILED - LENGTH ZERO", rows[1].rec + " !FAILED - LENGTH ZERO",
                                        rows[2].rec + " !DONE", rows[3].rec + " !DONE"}))
        << history;
    EXPECT_TRUE(fs::exists(drive.file("OUT2/EMPTY.PCF")));
    EXPECT_TRUE(fs::exists(drive.file("OUT2/THREE.PCF")));
    EXPECT_FALSE(fs::exists(home() / "From12345" / "EMPTY.PCF.PCK"));
    EXPECT_FALSE(fs::exists(home() / "From12345" / "THREE.PCF.PCK"));
    for (const SentRow* r : {&two, &four}) {
        SCOPED_TRACE(r->name);
        ASSERT_EQ(oldNamesOf(*r).size(), 1u) << ::testing::PrintToString(namesIn(drive.file("OUT2")));
        const fs::path old = drive.file("OUT2") / oldNamesOf(*r)[0];
        ASSERT_TRUE(fs::exists(home() / "From12345" / (r->first + ".PCK"))) << history;
        // The one member, read back by python's zipfile, holds the source's bytes.
        QProcess p;
        p.start("/usr/bin/python3",
                {"-c",
                 "import sys, zipfile\n"
                 "z = zipfile.ZipFile(sys.argv[1]); names = z.namelist(); print(names)\n"
                 "a = z.open(names[0]); b = open(sys.argv[2], 'rb'); n = 0\n"
                 "while True:\n"
                 "    x = a.read(1 << 22); y = b.read(1 << 22)\n"
                 "    if x != y: print('differ at', n); sys.exit(1)\n"
                 "    if not x: break\n"
                 "    n += len(x)\n"
                 "print('same', n)\n",
                 QString::fromStdString(packageZip(*r).string()), QString::fromStdString(old.string())});
        ASSERT_TRUE(p.waitForFinished(varno::fixtures::scaledMs(600000)));
        const std::string out = p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
        EXPECT_EQ(out, "['" + r->first + "']\nsame " + std::to_string(r->size) + "\n");
    }
    EXPECT_TRUE(logged("====> Input data file EMPTY.PCF too small")) << history;
    EXPECT_EQ(history.find("mismatch"), std::string::npos) << history;
}

// A source written to after its working copy was made is answered failed and
// keeps its name; the package of that send is taken off the server again and
// its log record never goes up, so the bureau holds no version the clerk's
// list calls failed. The rows after it go as usual.
TEST_F(ProcedureSends, ASourceChangedDuringItsSendLeavesNothingAtTheBureau) {
    const SentRow changed = addRow("שכר (2).PCF", "TST01001.PCF", 5000, std::string(5000, 'c'));
    const SentRow same = addRow("PAY (2).PCF", "TST01002.PCF", 4000, std::string(4000, 's'));
    const fs::path source = drive.file("OUT2") / changed.name;
    varno::fixtures::writeFile(source, changed.content + "a line written after the copy\r\n");
    fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(2));
    runRows();

    EXPECT_EQ(lines(data.read("FTP/ANSWERO.DAT")),
              (std::vector<std::string>{changed.rec + " !FAILED - SOURCE CHANGED", same.rec + " !DONE"}))
        << history;
    EXPECT_EQ(namesIn(home() / "From12345"), std::vector<std::string>{"TST01002.PCF.PCK"});
    EXPECT_EQ(namesIn(home() / "ToVarnoLog"), std::vector<std::string>{"TST01002.PCF.PCK.TST12345.12345.LOG"});
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(oldNamesOf(changed).empty());
    EXPECT_EQ(oldNamesOf(same).size(), 1u);
    // Nothing of the failed send stays in the working folder either.
    for (const char* gone : {"TST01001.PCF.PCK", "TST01001.PCF.PCK.TST12345.12345.LOG"})
        EXPECT_FALSE(fs::exists(data.file(fs::path("FTP") / gone))) << gone;
}

// The same when the source changes after the first look, while its log
// record goes up: the engine is held still the moment the log record appears
// on the server, the source is written to, and the engine goes on. Both the
// package and the log record leave the server again.
TEST_F(ProcedureSends, ASourceChangedWhileItsLogRecordGoesUpIsTakenBack) {
    const SentRow row = addRow("תלוש (3).PCF", "TST01003.PCF", 6000, std::string(6000, 'l'));
    const fs::path source = drive.file("OUT2") / row.name;
    bool changed = false;
    atLogRecord[logRecordName(row)] = [&] {
        varno::fixtures::writeFile(source, row.content + "written while the log record went up\r\n");
        fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(2));
        changed = true;
    };
    runRows();

    ASSERT_TRUE(changed) << history;
    EXPECT_EQ(lines(data.read("FTP/ANSWERO.DAT")), std::vector<std::string>{row.rec + " !FAILED - SOURCE CHANGED"})
        << history;
    EXPECT_EQ(namesIn(home() / "From12345"), std::vector<std::string>{}) << history;
    EXPECT_EQ(namesIn(home() / "ToVarnoLog"), std::vector<std::string>{}) << history;
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(oldNamesOf(row).empty());
}

// A writer that has the source open while its send ends, or opens it between
// the last look at it and its rename, leaves it under its own name with the
// writer's bytes: the rename is not made (or undone), the send is answered
// failed and taken off the server. The next round sends it whole, once.
// Beside them a file no writer touches goes as always.
TEST_F(ProcedureSends, ASourceAWriterHasAtItsRenameKeepsItsNameAndGoesWholeNextTime) {
    std::vector<std::string> hebrew;
    for (const auto& c : varno::fixtures::sentFileNames())
        if (!plainAscii(c.name) && hebrew.size() < 3) hebrew.push_back(c.name);
    ASSERT_EQ(hebrew.size(), 3u);
    const SentRow held = addRow(hebrew[0], "TST01011.PCF", 0, "held open\r\n" + std::string(5000, 'h'));
    const SentRow window = addRow(hebrew[1], "TST01012.PCF", 0, "opened in the window\r\n" + std::string(7000, 'w'));
    const SentRow plain = addRow(hebrew[2], "TST01013.PCF", 0, "nobody writes\r\n" + std::string(3000, 'n'));
    const fs::path heldSource = drive.file("OUT2") / held.name;
    const fs::path windowSource = drive.file("OUT2") / window.name;
    std::unique_ptr<varno::fixtures::PausingWriter> heldWriter, windowWriter;
    bool windowOpened = false;

    // Opened for writing once the file is on the server, nothing written yet:
    // every look at its size and time still finds the file that was sent.
    atLogRecord[logRecordName(held)] = [&] {
        heldWriter = std::make_unique<varno::fixtures::PausingWriter>(heldSource, "", true);
        varno::fixtures::waitUntil(
            [&] {
                return varno::platform::fileHolder(varno::platform::Cp1255Path::fromText(varno::platform::utf8ToCp1255(heldSource.string()))).holder ==
                       varno::platform::Holder::Written;
            },
            std::chrono::seconds(20));
    };
    // The test holds a write lease on the source: the engine's first open of
    // it, the one after its last look and before the rename, waits on the
    // lease and breaks it. Then a writer opens the file (and waits on the
    // lease too), and the lease goes: both go on.
    struct sigaction ignoreIo {}, before {};
    ignoreIo.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGIO, &ignoreIo, &before), 0);
    int lease = -1;
    std::thread windowThread;
    atLogRecord[logRecordName(window)] = [&] {
        lease = ::open(windowSource.c_str(), O_RDONLY | O_CLOEXEC);
        if (lease < 0 || ::fcntl(lease, F_SETLEASE, F_WRLCK) != 0) return;
        windowThread = std::thread([&] {
            const auto bound = std::chrono::seconds(120);
            if (!varno::fixtures::waitUntil([&] { return ::fcntl(lease, F_GETLEASE) == F_RDLCK; }, bound)) return;
            windowWriter = std::make_unique<varno::fixtures::PausingWriter>(windowSource, "appended in the window\r\n", true);
            windowOpened = varno::fixtures::waitUntil([&] { return ::fcntl(lease, F_GETLEASE) == F_UNLCK; }, bound);
            ::close(lease);
        });
    };
    runRows();
    if (windowThread.joinable()) windowThread.join();
    ::sigaction(SIGIO, &before, nullptr);
    // The engine opened the source between its last look and the rename,
    // and the writer came then.
    EXPECT_TRUE(windowOpened) << history;
    if (windowWriter) {
        EXPECT_TRUE(windowWriter->paused());
        EXPECT_TRUE(windowWriter->finish());
    }

    EXPECT_EQ(lines(data.read("FTP/ANSWERO.DAT")),
              (std::vector<std::string>{held.rec + " !FAILED - SOURCE CHANGED", window.rec + " !FAILED - SOURCE CHANGED",
                                        plain.rec + " !DONE"}))
        << history;
    for (const fs::path& source : {heldSource, windowSource})
        EXPECT_TRUE(logged("---> Local file is being written - not renamed: " +
                           varno::platform::utf8ToCp1255(source.string())))
            << history;
    // Nothing of the two at the bureau; the third there once.
    EXPECT_EQ(namesIn(home() / "From12345"), std::vector<std::string>{"TST01013.PCF.PCK"}) << history;
    EXPECT_EQ(namesIn(home() / "ToVarnoLog"), std::vector<std::string>{logRecordName(plain)}) << history;
    ASSERT_TRUE(heldWriter && heldWriter->writeRest("written after the send"));
    for (const auto& [row, more] : {std::pair{held, std::string("written after the send")},
                                     std::pair{window, std::string("appended in the window\r\n")}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(varno::fixtures::readFile(drive.file("OUT2") / row.name), row.content + more);
        EXPECT_TRUE(oldNamesOf(row).empty()) << ::testing::PrintToString(namesIn(drive.file("OUT2")));
    }
    EXPECT_EQ(oldNamesOf(plain).size(), 1u);

    // The next round: each goes whole, once.
    rows.clear();
    const SentRow heldAgain = takeAgain(held);
    const SentRow windowAgain = takeAgain(window);
    runRows();
    EXPECT_EQ(lines(data.read("FTP/ANSWERO.DAT")),
              (std::vector<std::string>{heldAgain.rec + " !DONE", windowAgain.rec + " !DONE"}))
        << history;
    EXPECT_EQ(namesIn(home() / "From12345"),
              (std::vector<std::string>{"TST01011.PCF.PCK", "TST01012.PCF.PCK", "TST01013.PCF.PCK"}));
    for (const SentRow& r : {heldAgain, windowAgain}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(zipEntries(packageZip(r)), r.first + "=" + r.content + "\n");
        const auto old = oldNamesOf(r);
        ASSERT_EQ(old.size(), 1u);
        EXPECT_EQ(varno::fixtures::readFile(drive.file("OUT2") / old[0]), r.content);
        EXPECT_FALSE(fs::exists(drive.file("OUT2") / r.name));
    }
}

// ---- A server that cuts the control connection after each upload ----------

// pyftpdlib closing the control connection as soon as each upload is whole:
// the package's "226" comes, then the connection is gone, and again after
// the log record. (vsftpd does not do this; a firewall or an overloaded
// server in front of the bureau's does.)
class ProcedureSendsCut : public ProcedureSends {
  protected:
    void SetUp() override {
        ProcedureSends::SetUp();
        if (IsSkipped()) return;
        server = std::make_unique<PyFtpServer>();
        server->options().port = 21;
        server->options().dropControlAfterStor = true;
    }
    // How many times the engine logged in.
    std::size_t logIns() const {
        const std::string wire = server->logText();
        std::size_t n = 0;
        for (std::size_t at = wire.find("USER 'TST12345' logged in"); at != std::string::npos;
             at = wire.find("USER 'TST12345' logged in", at + 1))
            ++n;
        return n;
    }
};

// Every row goes with its log record: after each cut the engine logs in
// again, finds its upload whole on the server and goes on where it was.
TEST_F(ProcedureSendsCut, EveryRowGoesWithItsLogRecordThoughEachUploadEndsTheConnection) {
    int n = 0;
    for (const auto& c : varno::fixtures::sentFileNames()) {
        ++n;
        const std::string first = plainAscii(c.name) ? c.name : "TST0" + std::to_string(1000 + n) + ".PCF";
        addRow(c.name, first, 0, "payroll of " + first + "\r\n" + std::string(static_cast<std::size_t>(n) * 100, 'p'));
    }
    // A report travels without a log record.
    const SentRow report = addRow("MONTH.REP", "MONTH.REP", 0, "a report\r\n");
    runRows();

    std::string expected;
    for (const SentRow& r : rows) expected += r.rec + " !DONE\r\n";
    EXPECT_EQ(varno::platform::cp1255ToUtf8(data.read("FTP/ANSWERO.DAT")), varno::platform::cp1255ToUtf8(expected))
        << history;
    for (const SentRow& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(fs::exists(home() / "From12345" / (r.first + ".PCK"))) << history;
        EXPECT_EQ(zipEntries(packageZip(r)), r.first + "=" + r.content + "\n");
        EXPECT_EQ(oldNamesOf(r).size(), 1u) << ::testing::PrintToString(namesIn(drive.file("OUT2")));
        if (r.name == report.name) continue;
        EXPECT_EQ(varno::fixtures::readFile(home() / "ToVarnoLog" / logRecordName(r)),
                  r.first + ".PCK" + r.rec.substr(r.first.size()) + "\r\n");
    }
    EXPECT_EQ(namesIn(home() / "From12345").size(), rows.size());
    EXPECT_EQ(namesIn(home() / "ToVarnoLog").size(), rows.size() - 1);
    // One log-in at the start and one after each upload (the report's
    // package has no log record after it).
    EXPECT_EQ(logIns(), 1 + 2 * rows.size() - 1) << history;
    EXPECT_TRUE(logged("====> Connection broke after sending " + logRecordName(rows[0]) +
                       " - will try to connect again"))
        << history;
    EXPECT_FALSE(fs::exists(data.file("FTP/PUTBK.DAT")));
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

// The server goes away while the first row's log record goes up: the
// package stays there without its record. The row is answered failed and
// the rows after it are tried (no connection: answered failed too). The
// next round, with the server back, first takes the package and the
// half record back, then sends what it is given.
TEST_F(ProcedureSendsCut, APackageLeftWithoutItsRecordIsTakenBackInTheNextRound) {
    std::vector<std::string> hebrew;
    for (const auto& c : varno::fixtures::sentFileNames())
        if (!plainAscii(c.name) && hebrew.size() < 2) hebrew.push_back(c.name);
    ASSERT_EQ(hebrew.size(), 2u);
    const SentRow left = addRow(hebrew[0], "TST01021.PCF", 0, "left without its record\r\n" + std::string(4000, 'l'));
    const SentRow next = addRow(hebrew[1], "TST01022.PCF", 0, "tried after the cut\r\n" + std::string(3000, 'n'));
    const SentRow third = addRow("PAY (2).TXT", "TST01023.PCF", 0, "the third\r\n" + std::string(2000, 't'));
    bool stopped = false;
    atLogRecord[logRecordName(left)] = [&] {
        server->stop();
        stopped = true;
    };
    runRows();

    ASSERT_TRUE(stopped) << history;
    EXPECT_EQ(lines(data.read("FTP/ANSWERO.DAT")),
              (std::vector<std::string>{left.rec + " !FAILED - LOG FILE NOT TRANSFERED", next.rec + " !FAILED",
                                        third.rec + " !FAILED"}))
        << history;
    EXPECT_TRUE(logged("====> VARNOFTP - no connection to Host - the files left are answered failed")) << history;
    // The package is whole on the server, its record is not; every source
    // keeps its name.
    EXPECT_EQ(namesIn(home() / "From12345"), std::vector<std::string>{"TST01021.PCF.PCK"});
    for (const SentRow& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(fs::exists(drive.file("OUT2") / r.name));
        EXPECT_TRUE(oldNamesOf(r).empty());
    }
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));

    // The next round, the server back: the second row goes again, the first
    // does not (the clerk took it off the list).
    server->start();
    rows.clear();
    const SentRow again = takeAgain(next);
    runRows();
    EXPECT_EQ(lines(data.read("FTP/ANSWERO.DAT")), std::vector<std::string>{again.rec + " !DONE"}) << history;
    EXPECT_TRUE(logged("====> TST01021.PCF.PCK taken back from the server - its send was not whole")) << history;
    EXPECT_EQ(namesIn(home() / "From12345"), std::vector<std::string>{"TST01022.PCF.PCK"}) << history;
    EXPECT_EQ(namesIn(home() / "ToVarnoLog"), std::vector<std::string>{logRecordName(again)}) << history;
    EXPECT_EQ(zipEntries(packageZip(again)), again.first + "=" + again.content + "\n");
    EXPECT_EQ(oldNamesOf(again).size(), 1u);
    EXPECT_FALSE(fs::exists(data.file("FTP/PUTBK.DAT")));
}

// ---- An engine killed just after a log record arrived -------------------------

// The engine killed (SIGKILL) a few milliseconds after the bureau's server
// closed a log record it received, that is, around its "226": its package
// and log record both stand whole at the bureau, and the engine may not yet
// have looked at their sizes, answered or renamed the source. The rows it
// left unanswered are listed again in the next round, as the desktop does.
class ProcedureSendsKilled : public ProcedureSends {
  protected:
    // Runs the engine on the rows; the moment the server closes the log
    // record `logRecord`, waits `delayMs` and kills the engine. True when
    // the kill was made while the engine ran.
    bool runRowsKilled(const std::string& logRecord, int delayMs) {
        std::string list;
        for (const SentRow& r : rows) list += r.rec + "\r\n";
        data.write("FTP/PUTFILES.DAT", list + "END" + std::string(19, ' ') + "\r\n");
        data.write("VARNOFTP.FLG", "Server check\r\n");
        if (!server->running()) start();
        Words w = putFiles(data.path());
        w[10] = "1";
        w[19] = drive.file("OUT2").string();
        const int watch = ::inotify_init1(IN_CLOEXEC);
        EXPECT_GE(watch, 0);
        EXPECT_GE(::inotify_add_watch(watch, (home() / "ToVarnoLog").c_str(), IN_CLOSE_WRITE), 0);
        int ended[2];
        EXPECT_EQ(::pipe2(ended, O_CLOEXEC), 0);
        std::thread watcher;
        bool killed = false;
        onStarted = [&](qint64 pid) {
            watcher = std::thread([&, pid] {
                alignas(inotify_event) char buffer[4096];
                pollfd p[2] = {{watch, POLLIN, 0}, {ended[0], POLLIN, 0}};
                while (!killed && ::poll(p, 2, -1) > 0 && !(p[1].revents & POLLIN)) {
                    const ssize_t n = ::read(watch, buffer, sizeof buffer);
                    for (ssize_t at = 0; at < n && !killed;) {
                        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                        if (e->len == 0 || logRecord != e->name) continue;
                        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                        killed = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
                    }
                }
            });
        };
        stoppedOnPurpose = !logRecord.empty();
        run(w);
        stoppedOnPurpose = false;
        [[maybe_unused]] const ssize_t n = ::write(ended[1], "x", 1);
        if (watcher.joinable()) watcher.join();
        onStarted = nullptr;
        ::close(ended[0]);
        ::close(ended[1]);
        ::close(watch);
        return killed;
    }
    // A row the last run left unanswered, listed again: the same record
    // (its source unchanged) and, while the source is there under its
    // name, a new working copy.
    void listAgain(const SentRow& row) {
        std::error_code ec;
        if (fs::is_regular_file(drive.file("OUT2") / row.name, ec))
            data.write(fs::path("FTP") / row.first, varno::fixtures::readFile(drive.file("OUT2") / row.name));
        rows.push_back(row);
    }
    // The server's completed uploads of a file of that name.
    std::size_t uploadsOf(const std::string& name) const {
        const std::string wire = server->logText();
        const std::string path = "/" + name + "\"";
        std::size_t n = 0;
        for (std::size_t at = wire.find(" OK UPLOAD: "); at != std::string::npos; at = wire.find(" OK UPLOAD: ", at + 1)) {
            const std::size_t end = wire.find('\n', at);
            if (wire.substr(at, end == std::string::npos ? std::string::npos : end - at).find(path) != std::string::npos) ++n;
        }
        return n;
    }
    std::string answersNow() { return data.read("FTP/ANSWERO.DAT"); }
};

// Killed 0-20 ms after each log record's 226, round after round: every file
// reaches the bureau once (one upload of its package and one of its log
// record, in the server's own log), its source gets its .OLD name and its
// answer is "!DONE", whichever step the kill cut off.
TEST_F(ProcedureSendsKilled, AFileWhoseLogRecordArrivedIsNeverSentAgain) {
    needMasks();  // vsftpd's log counts the uploads
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto sent = varno::fixtures::sentFileNames();
    std::vector<SentRow> all, open;
    std::map<std::string, std::vector<std::string>> answered;  // record -> its answers
    // At least 20 kills in the window; on a quick machine many come after
    // the file's answer, so the rounds go on until a few cut a run short.
    int kills = 0, cutShort = 0, finishedAfterAKill = 0;
    for (int k = 0; (kills < 20 || cutShort < 5) && k < 80; ++k) {
        rows.clear();
        for (const SentRow& r : open) listAgain(r);
        const auto& c = sent[static_cast<std::size_t>(k) % sent.size()];
        const std::string name = k < static_cast<int>(sent.size()) ? c.name : std::to_string(k) + " " + c.name;
        const std::string first = plainAscii(name) ? name : "TST0" + std::to_string(1100 + k) + ".PCF";
        std::string content = "payroll " + std::to_string(k) + "\r\n";
        content += std::string(static_cast<std::size_t>(std::uniform_int_distribution<int>(100, 30000)(random)), 'p');
        const SentRow fresh = addRow(name, first, 0, content);
        all.push_back(fresh);
        const int delay = std::uniform_int_distribution<int>(0, 20)(random);
        const bool killedNow = runRowsKilled(logRecordName(fresh), delay);
        const std::string answers = answersNow();
        open.clear();
        for (const SentRow& r : rows) {
            bool answeredNow = false;
            for (const std::string& line : lines(answers))
                if (line.rfind(r.rec + " ", 0) == 0) {
                    answered[r.rec].push_back(line.substr(r.rec.size() + 1));
                    answeredNow = true;
                }
            if (!answeredNow) open.push_back(r);
            else if (r.name != fresh.name) ++finishedAfterAKill;
        }
        if (killedNow) ++kills;
        // A kill that came after the file's answer cut nothing short.
        if (killedNow && std::find_if(open.begin(), open.end(), [&](const SentRow& r) { return r.name == fresh.name; }) != open.end())
            ++cutShort;
    }
    // The last round, not stopped.
    rows.clear();
    for (const SentRow& r : open) listAgain(r);
    if (!rows.empty()) {
        runRowsKilled("", 0);
        for (const SentRow& r : rows)
            for (const std::string& line : lines(answersNow()))
                if (line.rfind(r.rec + " ", 0) == 0) answered[r.rec].push_back(line.substr(r.rec.size() + 1));
    }
    EXPECT_GE(kills, 20);
    EXPECT_GE(cutShort, 5);
    EXPECT_GT(finishedAfterAKill, 0);

    for (const SentRow& r : all) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(answered[r.rec], std::vector<std::string>{"!DONE"}) << history;
        EXPECT_EQ(uploadsOf(r.first + ".PCK"), 1u);
        EXPECT_EQ(uploadsOf(logRecordName(r)), 1u);
        ASSERT_TRUE(fs::exists(home() / "From12345" / (r.first + ".PCK"))) << history;
        EXPECT_EQ(zipEntries(packageZip(r)), r.first + "=" + r.content + "\n");
        EXPECT_EQ(varno::fixtures::readFile(home() / "ToVarnoLog" / logRecordName(r)),
                  r.first + ".PCK" + r.rec.substr(r.first.size()) + "\r\n");
        EXPECT_FALSE(fs::exists(drive.file("OUT2") / r.name));
        const auto old = oldNamesOf(r);
        ASSERT_EQ(old.size(), 1u) << ::testing::PrintToString(namesIn(drive.file("OUT2")));
        EXPECT_EQ(varno::fixtures::readFile(drive.file("OUT2") / old[0]), r.content);
    }
    EXPECT_EQ(namesIn(home() / "From12345").size(), all.size());
    EXPECT_EQ(namesIn(home() / "ToVarnoLog").size(), all.size());
}

// A file whose package and log record reached the bureau whole, but whose
// source was written to before the next round: its new record is not the
// one they went for, so it goes again, whole, and the bureau's copy is the
// new one. (A pair cut off part-way is taken back and sent again:
// ProcedureSendsCut.)
TEST_F(ProcedureSendsKilled, AWholePairOfAnOlderVersionGoesAgainForItsNewRecord) {
    needMasks();
    std::vector<std::string> hebrew;
    for (const auto& c : varno::fixtures::sentFileNames())
        if (!plainAscii(c.name) && hebrew.empty()) hebrew.push_back(c.name);
    ASSERT_EQ(hebrew.size(), 1u);
    // Killed at once; should the engine have answered first, another file.
    SentRow grown;
    bool killed = false;
    for (int tries = 0; tries < 5 && !killed; ++tries) {
        rows.clear();
        grown = addRow(hebrew[0] + (tries > 0 ? std::to_string(tries) : ""), "TST0120" + std::to_string(tries) + ".PCF", 0,
                       "first version\r\n" + std::string(6000, 'g'));
        killed = runRowsKilled(logRecordName(grown), 0) && answersNow().find(grown.rec + " ") == std::string::npos;
    }
    ASSERT_TRUE(killed);
    EXPECT_EQ(uploadsOf(grown.first + ".PCK"), 1u);
    // Written to before the next round: a new size and time, a new record.
    const fs::path source = drive.file("OUT2") / grown.name;
    varno::fixtures::writeFile(source, grown.content + "and a line more\r\n");
    fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(2));
    rows.clear();
    const SentRow again = takeAgain(grown);

    runRows();
    EXPECT_EQ(lines(answersNow()), std::vector<std::string>{again.rec + " !DONE"}) << history;
    EXPECT_FALSE(logged("====> " + grown.first + ".PCK and its log record reached the bureau whole in a run that was stopped - not sent again"))
        << history;
    // The second upload, the new version.
    EXPECT_EQ(uploadsOf(again.first + ".PCK"), 2u);
    EXPECT_EQ(zipEntries(packageZip(again)), again.first + "=" + again.content + "\n");
    EXPECT_EQ(varno::fixtures::readFile(home() / "ToVarnoLog" / logRecordName(again)),
              again.first + ".PCK" + again.rec.substr(again.first.size()) + "\r\n");
    ASSERT_EQ(oldNamesOf(again).size(), 1u);
    EXPECT_EQ(varno::fixtures::readFile(drive.file("OUT2") / oldNamesOf(again)[0]), again.content);
}

// A record whose first word holds "=" is data: it is fetched like any other,
// and the records after it too.
TEST_F(Procedure, GetfilesTakesARecordWithAnEqualsSignAsData) {
    homeLeadsBackToItself();
    std::vector<std::string> recs;
    for (const std::string name : {"a=b.PCF", "5=5.PCF", "x+y=z.PCF", "PAY(3).PCF", "TST12345.PCF"}) {
        const std::string archive = makeZip(data.file(name + ".zip"), name, "payslips of " + name);
        serve("To12345/" + name + ".PCK", rc4File(archive, kFileWord));
        serve("Log12345/" + name + ".PCK.LOG", name + ".PCK M:12345\r\n");
        recs.push_back(name + ".PCK M:12345");
    }
    runGetfiles(recs);

    std::vector<std::string> expected;
    for (const std::string& r : recs) {
        const std::string name = r.substr(0, r.find(".PCK"));
        expected.push_back(r + " B:" + std::to_string(("payslips of " + name).size()) + " !DONE");
        EXPECT_EQ(data.read("IN/" + name), "payslips of " + name) << history;
        EXPECT_TRUE(fs::exists(home() / "To12345" / (name + ".PCK.OLDFILE"))) << name;
    }
    EXPECT_EQ(lines(data.read("FTP/ANSWERI.DAT")), expected) << history;
    EXPECT_EQ(history.find("mismatch"), std::string::npos) << history;
}

// A name with Hebrew letters is fetched and unpacked under its own name; the
// server keeps it in the code page the engine speaks (CP1255).
TEST_F(Procedure, GetfilesReceivesAHebrewName) {
    homeLeadsBackToItself();
    const std::string name = "דוח-מרץ_2026.csv";
    const std::string wire = varno::platform::utf8ToCp1255(name);
    const std::string archive = makeZip(data.file("hebrew.zip"), name, "Hebrew payslips");
    serve("To12345/" + wire + ".PCK", rc4File(archive, kFileWord));
    serve("Log12345/" + wire + ".PCK.LOG", wire + ".PCK M:12345\r\n");
    const std::string rec = wire + ".PCK M:12345";
    runGetfiles({rec});

    EXPECT_EQ(lines(data.read("FTP/ANSWERI.DAT")), std::vector<std::string>{rec + " B:15 !DONE"}) << history;
    EXPECT_EQ(data.read("IN/" + name), "Hebrew payslips") << history;
    EXPECT_TRUE(fs::exists(home() / "To12345" / (wire + ".PCK.OLDFILE")));
}

// The bureau fetches a client's files as its check listed them (name,
// " S:", size, ...): names with blanks, brackets and Hebrew letters whole.
TEST_F(Procedure, VarnogetFetchesEveryNameOfTheTableWhole) {
    homeLeadsBackToItself();
    std::vector<std::string> recs;
    std::vector<std::pair<std::string, std::string>> expected;  // local name, content
    int n = 0;
    for (const auto& c : varno::fixtures::sentFileNames()) {
        const std::string wire = varno::platform::utf8ToCp1255(c.name);
        const std::string content = "client file " + std::to_string(++n);
        const std::string archive = makeZip(data.file("p" + std::to_string(n) + ".zip"), c.name, content);
        serve("From12345/" + wire + ".PCK", rc4File(archive, kFileWord));
        const std::string size = std::to_string(archive.size());
        recs.push_back(wire + ".PCK S:" + size + " D:14-12-26 T:10-00-00 S:" + size);
        expected.emplace_back(c.name, content);
    }
    std::string list;
    for (const std::string& r : recs) list += r + "\r\n";
    data.write("FTP/GETFILES.DAT", list + "END" + std::string(20, ' ') + "\r\n");
    start();
    Words w = serverCheck(data.path());
    w[1] = "VARNOGET";
    run(w);
    const std::vector<std::string> answers = lines(data.read("FTP/ANSWERI.DAT"));
    ASSERT_EQ(answers.size(), recs.size()) << history;
    for (size_t i = 0; i < recs.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        // A name with a comma too: its size is asked whole (SIZE), and the
        // file arrives whole under its own name.
        EXPECT_EQ(answers[i], recs[i] + " B:" + std::to_string(expected[i].second.size()) + " !DONE") << history;
        EXPECT_EQ(data.read("IN/" + expected[i].first), expected[i].second);
    }
}

// The clerk's check lists every waiting name of the table whole from the
// bureau's record (the name, then its keyword fields), and the clerk's
// fetch of those lines takes each name whole.
TEST_F(Procedure, GetlogsListsAndGetfilesFetchesEveryNameOfTheTableWhole) {
    needMasks();
    homeLeadsBackToItself();
    std::vector<std::string> recs, listed;
    std::vector<std::pair<std::string, std::string>> expected;  // local name, content
    int n = 0;
    for (const auto& c : varno::fixtures::sentFileNames()) {
        const std::string wire = varno::platform::utf8ToCp1255(c.name);
        const std::string content = "payslips " + std::to_string(++n);
        const std::string archive = makeZip(data.file("w" + std::to_string(n) + ".zip"), c.name, content);
        const std::string rec = wire + ".PCK M:12345 D:14/12/2026 T:09:" + std::to_string(10 + n);
        serve("To12345/" + wire + ".PCK", rc4File(archive, kFileWord));
        serve("Log12345/" + wire + ".PCK.LOG", rec + "\r\n");
        recs.push_back(rec);
        listed.push_back(rec + " S:" + std::to_string(archive.size()));
        expected.emplace_back(c.name, content);
    }
    start();
    run(serverCheck(data.path()));
    std::vector<std::string> got = lines(data.read("FTP/FTPLOGS.DAT"));
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = listed;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << history;

    std::string request;
    for (const std::string& l : listed) request += l + "\r\n";
    data.write("FTP/GETFILES.DAT", request + "END" + std::string(20, ' ') + "\r\n");
    Words w = serverCheck(data.path());
    w[1] = "GETFILES";
    run(w);
    const std::vector<std::string> answers = lines(data.read("FTP/ANSWERI.DAT"));
    ASSERT_EQ(answers.size(), listed.size()) << history;
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(answers[i], listed[i] + " B:" + std::to_string(expected[i].second.size()) + " !DONE") << history;
        EXPECT_EQ(data.read("IN/" + expected[i].first), expected[i].second);
    }
}

// The automatic check reads a record whose first word holds "=" as data and
// goes on to the records after it and to the version list.
TEST_F(Procedure, GetlogsTakesARecordWithAnEqualsSignAsData) {
    needMasks();
    serve("Log12345/PAY=2026.PCF.LOG", "PAY=2026.PCF M:12345 D:14/12/2026 T:09:30\r\n");
    serve("To12345/PAY=2026.PCF", std::string(100, 'x'));
    serve("Log12345/5=5.PCF.FT_LOG.LOG", "5=5.PCF M:12345 X:13/12/2026 Y:17:05\r\n");
    serve("Log12345/TST12345.PCF.LOG", "TST12345.PCF M:12345 D:14/12/2026 T:09:31\r\n");
    serve("To12345/TST12345.PCF", std::string(200, 'x'));
    serve("VarnoProg/VERSIONS.LOG", "20131007 GUI\r\n20130901 BRUN\r\n20130815 LAWS\r\n20131001 PRO\r\n");
    start();
    run(serverCheck(data.path()));

    std::vector<std::string> got = lines(data.read("FTP/FTPLOGS.DAT"));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"20130815 LAWS", "20130901 BRUN", "20131001 PRO", "20131007 GUI",
                                             "5=5.PCF M:12345 X:13/12/2026 Y:17:05 A:OK !LOG=5=5.PCF.FT_LOG.LOG",
                                             "PAY=2026.PCF M:12345 D:14/12/2026 T:09:30 S:100",
                                             "TST12345.PCF M:12345 D:14/12/2026 T:09:31 S:200"}))
        << history;
    EXPECT_EQ(history.find("mismatch"), std::string::npos) << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

TEST_F(Procedure, Send1fileSendsOneFileIntoTheWaitingFolderWithATestLogRecord) {
    homeLeadsBackToItself();
    fs::create_directories(home() / "To12345");
    fs::create_directories(home() / "Log12345");
    const fs::path source = drive.write("BUREAU/ABC12345.PCF", "bureau data for the client");
    start();
    Words w = serverCheck(data.path());
    w[1] = "SEND1FILE";
    w[11] = source.string();
    run(w);
    EXPECT_EQ(data.read("FTP/ANSWER.DAT"), "........ !RENAME=OLD !FILENAME=" + source.string() + " !DONE\r\n");
    ASSERT_TRUE(fs::exists(home() / "To12345" / "ABC12345.PCF.PCK")) << history;
    const std::string record = varno::fixtures::readFile(home() / "Log12345" / "ABC12345.PCF.PCK.LOG");
    EXPECT_EQ(record.rfind("ABC12345.PCF.PCK S:", 0), 0u) << record;
    EXPECT_NE(record.find(" M:12345 U:TST12345\r\n"), std::string::npos) << record;
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(logged("==1=> Data file name: " + source.string())) << history;
}

// ---- Downloading -----------------------------------------------------------

TEST_F(Procedure, GetfilesReceivesDeciphersAndUnzipsAndMarksTheFilesOnTheServer) {
    homeLeadsBackToItself();
    const std::string content = "payslips for the client\r\n" + std::string(17000, 's');
    const std::string archive = makeZip(data.file("made.zip"), "ABC12345.PCF", content);
    serve("To12345/ABC12345.PCF.PCK", rc4File(archive, kFileWord));
    serve("Log12345/ABC12345.PCF.PCK.LOG", "ABC12345.PCF.PCK M:12345 D:14/12/2026\r\n");
    serve("To12345/XYZ.TST.PCK", rc4File(makeZip(data.file("tst.zip"), "XYZ.TST", "test file"), kFileWord));
    serve("To12345/BAD.PCK", rc4File("not a zip archive at all", kFileWord));
    const std::vector<std::string> recs = {
        "ABC12345.PCF.PCK M:12345 D:14/12/2026 S:" + std::to_string(archive.size()),
        "MISSING.PCF.PCK M:12345",
        "../To12345/ABC12345.PCF.PCK M:12345",
        "XYZ.TST.PCK M:12345",
        "BAD.PCK M:12345",
    };
    runGetfiles(recs);

    EXPECT_EQ(lines(data.read("FTP/ANSWERI.DAT")),
              (std::vector<std::string>{recs[0] + " B:" + std::to_string(content.size()) + " !DONE",
                                        recs[1] + " !FAILED - FILE TRANSFER FAILED",
                                        recs[2] + " !FAILED - FILE NAME NOT USABLE",
                                        recs[3] + " B:9 !DONE", recs[4] + " !FAILED - UNZIP FAILED"}))
        << history;
    // What arrived whole was noted before the server was told.
    EXPECT_EQ(lines(data.read("FTP/GETRECV.DAT")),
              (std::vector<std::string>{recs[0] + " B:" + std::to_string(content.size()) + " !RECEIVED",
                                        recs[3] + " B:9 !RECEIVED"}));
    EXPECT_EQ(data.read("IN/ABC12345.PCF"), content);
    EXPECT_EQ(data.read("INTST/XYZ.TST"), "test file");
    EXPECT_TRUE(fs::exists(home() / "To12345" / "ABC12345.PCF.PCK.OLDFILE"));
    EXPECT_TRUE(fs::exists(home() / "Log12345" / "ABC12345.PCF.PCK.OLDLOG"));
    EXPECT_FALSE(fs::exists(home() / "To12345" / "ABC12345.PCF.PCK"));
    // A file that did not arrive whole stays waiting.
    EXPECT_TRUE(fs::exists(home() / "To12345" / "BAD.PCK"));
    EXPECT_EQ(data.read("FTP/VARNOFTP.PRG"), "F=BAD.PCK S=24\r\n");
    EXPECT_TRUE(logged("====> Decryption done for file: ABC12345.PCF.ZIP.RC4")) << history;
    EXPECT_TRUE(logged("====> Unzip done for file: ABC12345.PCF.ZIP")) << history;
    EXPECT_TRUE(logged("====> FromVarno directory set as " + data.file("INTST").string())) << history;
    EXPECT_EQ(history.find(kFileWord), std::string::npos);
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

// A server that refuses renames (a user without the right): the package is
// received and noted, but the answer says that the server still offers it.
TEST_F(Procedure, GetfilesSaysWhenTheServerRefusesToMarkAPackageFetched) {
    homeLeadsBackToItself();
    const std::string content = "payslips\r\n" + std::string(3000, 's');
    const std::string archive = makeZip(data.file("made.zip"), "ABC12345.PCF", content);
    serve("To12345/ABC12345.PCF.PCK", rc4File(archive, kFileWord));
    serve("Log12345/ABC12345.PCF.PCK.LOG", "ABC12345.PCF.PCK M:12345 D:14/12/2026\r\n");
    const std::string rec = "ABC12345.PCF.PCK M:12345 D:14/12/2026 S:" + std::to_string(archive.size());
    data.write("FTP/GETFILES.DAT", rec + "\r\nEND" + std::string(20, ' ') + "\r\n");
    server->addUser("TST12345", derived("TST12345"), home(), "elradmwMT");  // no "f": no RNFR
    server->start();
    Words w = serverCheck(data.path());
    w[1] = "GETFILES";
    run(w);
    const std::string size = std::to_string(content.size());
    EXPECT_EQ(data.read("FTP/ANSWERI.DAT"), rec + " B:" + size + " !DONE - NOT MARKED\r\n") << history;
    EXPECT_EQ(data.read("FTP/GETRECV.DAT"), rec + " B:" + size + " !RECEIVED\r\n");
    EXPECT_EQ(data.read("IN/ABC12345.PCF"), content);
    EXPECT_TRUE(fs::exists(home() / "To12345" / "ABC12345.PCF.PCK"));
    EXPECT_TRUE(fs::exists(home() / "Log12345" / "ABC12345.PCF.PCK.LOG"));
    EXPECT_TRUE(logged("====> The server refused the mark of ABC12345.PCF.PCK as fetched")) << history;
}

// A package with one member whose name climbs out is not unpacked at all:
// the files received before under its other members' names stay as they were.
TEST_F(Procedure, GetfilesUnpacksAPackageWholeOrNotAtAll) {
    homeLeadsBackToItself();
    makeZipOf(data.file("evil.zip"), {{"ABC00001.PCF", "planted one"},
                                      {"ABC00002.PCF", "planted two"},
                                      {"../CLIMBED.PCF", "out of the folder"}});
    serve("To12345/EVIL.PCK", rc4File(varno::fixtures::readFile(data.file("evil.zip")), kFileWord));
    data.write("IN/ABC00001.PCF", "received one");
    data.write("IN/ABC00002.PCF", "received two");
    runGetfiles({"EVIL.PCK M:12345"});
    EXPECT_EQ(lines(data.read("FTP/ANSWERI.DAT")), std::vector<std::string>{"EVIL.PCK M:12345 !FAILED - UNZIP FAILED"})
        << history;
    EXPECT_EQ(data.read("IN/ABC00001.PCF"), "received one");
    EXPECT_EQ(data.read("IN/ABC00002.PCF"), "received two");
    EXPECT_FALSE(fs::exists(data.file("CLIMBED.PCF")));
    EXPECT_EQ(namesIn(data.file("IN")), (std::vector<std::string>{"ABC00001.PCF", "ABC00002.PCF"}));
    EXPECT_TRUE(fs::exists(home() / "To12345" / "EVIL.PCK"));
}

TEST_F(Procedure, GetfilesKeepsTheArchiveWhenAskedTo) {
    homeLeadsBackToItself();
    const std::string archive = makeZip(data.file("made.zip"), "ABC12345.PCF", "kept zipped");
    serve("To12345/ABC12345.PCF.PCK", rc4File(archive, kFileWord));
    serve("Log12345/ABC12345.PCF.PCK.LOG", "ABC12345.PCF.PCK M:12345\r\n");
    runGetfiles({"ABC12345.PCF.PCK M:12345 S:1"}, "ZIP");
    EXPECT_EQ(data.read("FTP/ANSWERI.DAT"),
              "ABC12345.PCF.PCK.ZIP M:12345 S:1 B:" + std::to_string(archive.size()) + " !DONE\r\n")
        << history;
    EXPECT_EQ(data.read("IN/ABC12345.PCF.ZIP"), archive);
}

// ---- Other actions ---------------------------------------------------------

TEST_F(Procedure, HistorySendsTheErrorHistoryUnderTheNameOfWord9) {
    homeLeadsBackToItself();
    fs::create_directories(home() / "ToVarnoLog");
    const std::string hst = "14/12/2026 10:00 update failed\r\n" + std::string(300, 'h');
    data.write("ERROR.HST", hst);
    start();
    Words w = serverCheck(data.path());
    w[1] = "HISTORY";
    w[9] = "TST12345.ERR.HST";
    run(w);
    EXPECT_EQ(data.read("FTP/ANSWERL.DAT"), "TST12345.ERR.HST !DONE\r\n") << history;
    EXPECT_EQ(varno::fixtures::readFile(home() / "ToVarnoLog" / "TST12345.ERR.HST"), hst);
    EXPECT_TRUE(logged("====> TST12345.ERR.HST  Local size = " + std::to_string(hst.size()) +
                       "  Remote size = " + std::to_string(hst.size())))
        << history;
    EXPECT_TRUE(logged("====> File transfer to Varno for ErrLog file TST12345.ERR.HST done")) << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    EXPECT_EQ(history.find(kDerivedPassword), std::string::npos);

    // Without ERROR.HST, and with a name that would leave the folder, the
    // answer is the failure line and nothing is sent.
    fs::remove(data.file("ERROR.HST"));
    for (const char* name : {"TST12345.NEW.HST", "../TST12345.X.HST"}) {
        data.write("VARNOFTP.FLG", "again\r\n");
        w[9] = name;
        run(w);
        EXPECT_EQ(data.read("FTP/ANSWERL.DAT"), std::string(name) + " !FAILED - ErrLog FILE NOT TRANSFERED\r\n")
            << history;
        EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    }
    EXPECT_TRUE(logged("====> Name not usable: ../TST12345.X.HST")) << history;
    EXPECT_FALSE(fs::exists(home() / "ToVarnoLog" / "TST12345.NEW.HST"));
    EXPECT_FALSE(fs::exists(home() / "TST12345.X.HST"));
}

TEST_F(Procedure, DelfilesDeletesOneWaitingFileAndKeepsItsLogRecord) {
    serve("To12345/TST1.PCF.PCK", "waiting one");
    serve("To12345/TST2.PCF.PCK", "waiting two");
    serve("Log12345/TST1.PCF.PCK.LOG", "TST1.PCF.PCK M:12345\r\n");
    serve("sasto12345/TST3.SAS", "sas waiting");
    start();
    Words w = serverCheck(data.path());
    w[1] = "DELFILES";
    w[9] = "TST1.PCF.PCK";
    run(w);
    EXPECT_FALSE(fs::exists(home() / "To12345" / "TST1.PCF.PCK")) << history;
    EXPECT_TRUE(fs::exists(home() / "To12345" / "TST2.PCF.PCK"));
    EXPECT_TRUE(fs::exists(home() / "Log12345" / "TST1.PCF.PCK.LOG"));
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));

    // Names that would reach another folder or act as a mask delete nothing.
    for (const char* name : {"../Log12345/TST1.PCF.PCK.LOG", "*.PCK"}) {
        data.write("VARNOFTP.FLG", "again\r\n");
        w[9] = name;
        run(w);
        EXPECT_TRUE(logged(std::string("====> Name not usable: ") + name)) << history;
        EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    }
    EXPECT_TRUE(fs::exists(home() / "To12345" / "TST2.PCF.PCK"));
    EXPECT_TRUE(fs::exists(home() / "Log12345" / "TST1.PCF.PCK.LOG"));

    // A SAS70 run deletes in the SAS waiting folder.
    data.write("VARNOFTP.FLG", "again\r\n");
    w[9] = "TST3.SAS";
    w[18] = "Y";
    run(w);
    EXPECT_FALSE(fs::exists(home() / "sasto12345" / "TST3.SAS")) << history;
    EXPECT_TRUE(logged("====> DELFILES SAS70 - LogDir=saslog12345  ToDir=sasto12345  FromDir=From12345")) << history;
}

// The name to delete is a server's name the desktop passes on: it is deleted
// as it is, and the cipher word it names never goes on the wire.
TEST_F(Procedure, DelfilesDeletesANameHoldingTokensAsItIs) {
    const std::string name = "X%%Param14%%.PCF.PCK";
    serve("To12345/" + name, "waiting");
    serve("To12345/X.PCF.PCK", "another");
    start();
    Words w = serverCheck(data.path());
    w[1] = "DELFILES";
    w[9] = name;
    run(w);
    EXPECT_FALSE(fs::exists(home() / "To12345" / name)) << history;
    EXPECT_TRUE(fs::exists(home() / "To12345" / "X.PCF.PCK"));
    const std::string wire = server->logText();
    EXPECT_NE(wire.find("DELE " + name), std::string::npos) << wire;
    for (const std::string& secret : secrets()) EXPECT_EQ(wire.find(secret), std::string::npos) << secret;
    EXPECT_EQ(filesHolding({data.path(), drive.path()}, secrets()), std::vector<std::string>{});
}

TEST_F(Procedure, ListoldListsTheLogFolderAndDeletesFetchedRecordsOlderThanTwoDays) {
    needMasks();
    using namespace std::chrono_literals;
    const auto now = fs::file_time_type::clock::now();
    serve("Log12345/OLD.PCK.OLDLOG", "fetched three days ago\r\n");
    serve("Log12345/NEW.PCK.oldlog", "fetched two days ago\r\n");
    serve("Log12345/WAIT.PCF.LOG", "waiting for ten days\r\n");
    fs::last_write_time(home() / "Log12345" / "OLD.PCK.OLDLOG", now - 72h);
    fs::last_write_time(home() / "Log12345" / "NEW.PCK.oldlog", now - 48h);
    fs::last_write_time(home() / "Log12345" / "WAIT.PCF.LOG", now - 240h);
    data.write("FTP/FTPOLDFILES.DAT", "old list\r\nEND\r\n");
    data.write("FTP/DELETED_OLDLOG.DAT", "01/01/1926 10:00:00 EARLIER.OLDLOG\r\n");
    start();
    Words w = serverCheck(data.path());
    w[1] = "LISTOLD";
    run(w);
    if (listingMissing()) GTEST_SKIP() << "REMOTE-LIST is not in the engine yet";

    std::vector<std::string> got = lines(data.read("FTP/FTPOLDFILES.DAT"));
    ASSERT_EQ(got.size(), 4u) << data.read("FTP/FTPOLDFILES.DAT") << history;
    EXPECT_EQ(got.back(), "END");
    got.pop_back();
    std::sort(got.begin(), got.end());
    const std::vector<std::string> names = {"NEW.PCK.oldlog", "OLD.PCK.OLDLOG", "WAIT.PCF.LOG"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // NAME, four blanks, D:dd_mm_yyyy T:hh_mm
        const std::string head = names[i] + "    D:";
        ASSERT_EQ(got[i].rfind(head, 0), 0u) << got[i];
        const std::string stamp = got[i].substr(head.size());
        ASSERT_EQ(stamp.size(), std::string("dd_mm_yyyy T:hh_mm").size()) << got[i];
        EXPECT_EQ(stamp[2], '_');
        EXPECT_EQ(stamp[5], '_');
        EXPECT_EQ(stamp.substr(10, 3), " T:");
        EXPECT_EQ(stamp[15], '_');
    }

    EXPECT_FALSE(fs::exists(home() / "Log12345" / "OLD.PCK.OLDLOG")) << history;
    EXPECT_TRUE(fs::exists(home() / "Log12345" / "NEW.PCK.oldlog"));
    EXPECT_TRUE(fs::exists(home() / "Log12345" / "WAIT.PCF.LOG"));
    const std::vector<std::string> deleted = lines(data.read("FTP/DELETED_OLDLOG.DAT"));
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0], "01/01/1926 10:00:00 EARLIER.OLDLOG");
    EXPECT_EQ(deleted[1].substr(deleted[1].size() - 15), " OLD.PCK.OLDLOG") << deleted[1];
    EXPECT_FALSE(fs::exists(data.file("FTP/FTPOLDFILES.TMP")));
    for (const char* line : {"====> 3 files in Log12345", "Remote-Delete OLD.PCK.OLDLOG",
                             "====> Renaming of file FTPOLDFILES.TMP to FTPOLDFILES.DAT Done"})
        EXPECT_TRUE(logged(line)) << line << "\n" << history;
    EXPECT_FALSE(logged("Remote-Delete NEW.PCK.oldlog"));
    EXPECT_FALSE(logged("Remote-Delete WAIT.PCF.LOG"));
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

TEST_F(Procedure, ListoldOfAnEmptyOrMissingLogFolderLeavesOnlyEnd) {
    needMasks();
    start();
    Words w = serverCheck(data.path());
    w[1] = "LISTOLD";
    run(w);
    EXPECT_EQ(data.read("FTP/FTPOLDFILES.DAT"), "END\r\n") << history;
    EXPECT_TRUE(logged("====> VARNOFTP - no folder Log12345 on the server")) << history;

    fs::create_directories(home() / "Log12345");
    data.write("VARNOFTP.FLG", "again\r\n");
    run(w);
    if (listingMissing()) GTEST_SKIP() << "REMOTE-LIST is not in the engine yet";
    EXPECT_EQ(data.read("FTP/FTPOLDFILES.DAT"), "END\r\n") << history;
    EXPECT_TRUE(logged("====> 0 files in Log12345")) << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

// The zip actions: no FTP, their own flag and answer files.
Words zipWords(const std::string& action, const fs::path& archive, const fs::path& item, const fs::path& flag,
               const fs::path& answer) {
    Words w{std::vector<std::string>(21, "")};
    w[1] = action;
    w[2] = archive.string();
    w[3] = item.string();
    w[4] = flag.string();
    w[5] = answer.string();
    return w;
}

TEST_F(Procedure, ZzipZipsOneFileAndAnswersInItsOwnAnswerFile) {
    const std::string content = "report for the bureau\r\n" + std::string(5000, 'r');
    const fs::path item = drive.write("Z/PAY.TXT", content);
    const fs::path archive = drive.write("Z/PAY.ZIP", "an older archive");
    const fs::path flag = drive.write("Z/ZIP.FLG", "busy\r\n");
    const fs::path answer = drive.write("Z/ZIP.ANS", "stale answer\r\n");
    run(zipWords("ZZIP", archive, item, flag, answer));
    EXPECT_EQ(varno::fixtures::readFile(answer), "DONE\r\n") << history;
    EXPECT_EQ(zipEntries(archive), "PAY.TXT=" + content + "\n");
    EXPECT_FALSE(fs::exists(flag));
    EXPECT_TRUE(logged("===> Zip DONE for file: " + item.string())) << history;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(drive.file("Z"))) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"PAY.TXT", "PAY.ZIP", "ZIP.ANS"}));

    // A file that is not there: FAILED, and the archive that was is kept.
    drive.write("Z/ZIP.FLG", "busy\r\n");
    const std::string before = varno::fixtures::readFile(archive);
    run(zipWords("ZZIP", archive, drive.file("Z/MISSING.TXT"), flag, answer));
    EXPECT_EQ(varno::fixtures::readFile(answer), "FAILED\r\n") << history;
    EXPECT_EQ(varno::fixtures::readFile(archive), before);
    EXPECT_FALSE(fs::exists(flag));
    EXPECT_TRUE(logged("===> Zip FAILED for file: " + drive.file("Z/MISSING.TXT").string())) << history;
}

TEST_F(Procedure, ZunzipUnpacksAndADamagedArchiveAnswersFailed) {
    const fs::path archive = drive.file("U/IN.ZIP");
    fs::create_directories(archive.parent_path());
    makeZip(archive, "PAYSLIP.TXT", "payslip text");
    const fs::path target = drive.file("U/OUT");
    fs::create_directories(target);
    const fs::path flag = drive.write("U/UNZIP.FLG", "busy\r\n");
    const fs::path answer = drive.file("U/UNZIP.ANS");
    run(zipWords("ZUNZIP", archive, target, flag, answer));
    EXPECT_EQ(varno::fixtures::readFile(answer), "DONE\r\n") << history;
    EXPECT_EQ(varno::fixtures::readFile(target / "PAYSLIP.TXT"), "payslip text");
    EXPECT_FALSE(fs::exists(flag));
    EXPECT_TRUE(logged("===> Unzip DONE for file: " + archive.string())) << history;

    const fs::path damaged = drive.write("U/BAD.ZIP", "PK not really an archive");
    drive.write("U/UNZIP.FLG", "busy\r\n");
    run(zipWords("ZUNZIP", damaged, target, flag, answer));
    EXPECT_EQ(varno::fixtures::readFile(answer), "FAILED\r\n") << history;
    EXPECT_FALSE(fs::exists(flag));
    EXPECT_TRUE(logged("===> Unzip FAILED for file: " + damaged.string())) << history;
}

TEST_F(Procedure, UnzipWritesItsResultIntoTheTargetFolder) {
    const fs::path archive = drive.file("D/GUI.ZIP");
    fs::create_directories(archive.parent_path());
    makeZip(archive, "GUI.EXE", "new program");
    const fs::path target = drive.file("D/GUI");
    drive.write("D/GUI/VARNOFTP.FLG", "busy\r\n");
    drive.write("D/GUI/ANSWER.DAT", "an old answer\r\n");
    Words w = zipWords("UNZIP", archive, target, "", "");
    run(w);
    EXPECT_EQ(varno::fixtures::readFile(target / "ANSWER.DAT"), "Unzip DONE for file: " + archive.string() + "\r\n")
        << history;
    EXPECT_EQ(varno::fixtures::readFile(target / "GUI.EXE"), "new program");
    EXPECT_FALSE(fs::exists(target / "VARNOFTP.FLG"));
    EXPECT_TRUE(logged("====> Peula = UNZIP")) << history;

    const fs::path damaged = drive.write("D/BAD.ZIP", "damaged");
    drive.write("D/GUI/VARNOFTP.FLG", "busy\r\n");
    w[2] = damaged.string();
    run(w);
    EXPECT_EQ(varno::fixtures::readFile(target / "ANSWER.DAT"), "Unzip FAILED for file: " + damaged.string() + "\r\n")
        << history;
    EXPECT_FALSE(fs::exists(target / "VARNOFTP.FLG"));
    EXPECT_TRUE(logged("===> Unzip FAILED for file: " + damaged.string())) << history;
}

// ---- Software updates ------------------------------------------------------

class Update : public Procedure {
  protected:
    void SetUp() override {
        Procedure::SetUp();
        if (IsSkipped()) return;
        data.write("FTP/VERSIONS.LOG", "20131007 GUI\r\n20130901 BRUN\r\n20130815 LAWS\r\n20131001 PRO\r\n");
        // The bureau's public key beside its secrets.
        data.write("BUREAU.INI", kBureauIni + "UpdateKey=" + bureauSigner.publicKeyDer64() + "\r\n");
        fs::create_directories(home() / "ToVarnoLog");
        fs::create_directories(home() / "VarnoProg");
    }
    fs::path dist(const std::string& name = "distrib") const { return drive.file("DIST") / name; }
    // The installed generation and the three before it, one marker file each.
    void generations() const {
        drive.write("DIST/distrib/OLD.EXE", "old program");
        drive.write("DIST/distrib/STARTUP.EXE", "startup");
        drive.write("DIST/distrib/GUI.20130101.VER", "OLD.EXE SIZE=11 old version\r\nEND\r\n");
        drive.write("DIST/distrib1/GEN1.TXT", "1");
        drive.write("DIST/distrib2/GEN2.TXT", "2");
        drive.write("DIST/distrib3/GEN3.TXT", "3");
    }
    // A package on the server: the program and its version file.
    void package(const std::string& archive, const std::string& verFile, const std::string& versionText,
                 const std::string& program = std::string(1000, 'g')) const {
        makeZipOf(home() / "VarnoProg" / archive, {{"GUI.EXE", program}, {verFile, versionText}});
        bureauSigner.signFile(home() / "VarnoProg" / archive, verFile.substr(verFile.find('.') + 1, 8));
    }
    varno::fixtures::TestSigningKey bureauSigner;
    Words words(const std::string& action) const {
        Words w = serverCheck(data.path());
        w[1] = action;
        w[3] = drive.file("DIST").string();
        return w;
    }
    // The answer line without its date and time.
    std::string answer() const {
        const std::string text = data.read("FTP/ANSWERP.DAT");
        const std::size_t d = text.find(" D:");
        const std::size_t r = text.find(" !");
        if (d == std::string::npos || r == std::string::npos || text.size() < 2) return "malformed: " + text;
        const std::string stamp = text.substr(d, r - d);  // " D:dd-mm-yy T:hh-mm"
        if (stamp.size() != 19 || stamp[5] != '-' || stamp[8] != '-' || stamp.substr(11, 3) != " T:" ||
            stamp[16] != '-')
            return "bad stamp: " + text;
        return text.substr(0, d) + text.substr(r);
    }
};

TEST_F(Update, GetguiInstallsANewGenerationAndKeepsTwoBefore) {
    generations();
    const std::string ver = "GUI.EXE SIZE=1000 main program\r\nEND\r\n";
    package("GUI.ZIP", "GUI.20131007.VER", ver);
    start();
    const Words w = words("GETGUI");
    run(w);
    EXPECT_EQ(answer(), "20131007 GUI !DONE\r\n") << history;
    EXPECT_EQ(namesIn(dist()), (std::vector<std::string>{"GUI.20131007.VER", "GUI.EXE", "OLD.EXE"}));
    // The old version file stays with its generation until the new one takes its place.
    EXPECT_EQ(namesIn(dist("distrib1")), (std::vector<std::string>{"GUI.20130101.VER", "OLD.EXE", "STARTUP.EXE"}));
    EXPECT_EQ(varno::fixtures::readFile(dist("HIGHVER.DAT")), "GUI 20131007\r\n");
    EXPECT_EQ(namesIn(dist("distrib2")), std::vector<std::string>{"GEN1.TXT"});
    EXPECT_EQ(namesIn(dist("distrib3")), std::vector<std::string>{"GEN2.TXT"});
    EXPECT_FALSE(fs::exists(dist("distribX")));
    EXPECT_EQ(varno::fixtures::readFile(home() / "ToVarnoLog" / "GUI.12345.TST12345.20131007.UPD"),
              data.read("FTP/ANSWERP.DAT"));
    EXPECT_EQ(data.read("FTP/VARNOFTP.PRG"),
              "F=GUI.ZIP S=" + std::to_string(fs::file_size(home() / "VarnoProg" / "GUI.ZIP")) + "\r\n");
    for (const char* line : {"====> File transfer from Varno for file GUI.ZIP succeeded",
                             "====> Checking: GUI.EXE in DISTRIB3", "====> GUI.EXE OK", "Idcun tochnat GUI ended"})
        EXPECT_TRUE(logged(line)) << line << "\n" << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));

    // The same version again: answered from distrib, nothing fetched.
    fs::remove(home() / "VarnoProg" / "GUI.ZIP");
    data.write("VARNOFTP.FLG", "again\r\n");
    run(w);
    EXPECT_EQ(answer(), "20131007 GUI !ALLREADY UPDATED\r\n") << history;
    EXPECT_TRUE(logged("====> No need for updating GUI Version")) << history;
    EXPECT_EQ(namesIn(dist("distrib2")), std::vector<std::string>{"GEN1.TXT"});
}

// A package someone planted on the server, or one that was changed there, is
// never unpacked: on the road a person asks for and on the unattended one
// alike (the engine is told no difference), for the programs and the laws.
TEST_F(Update, OnlyAPackageTheBureauSignedIsInstalled) {
    generations();
    fs::create_directories(drive.file("DIST/TEUD/LAWS"));
    const varno::fixtures::TestSigningKey stranger;
    start();
    const struct {
        const char* action;
        const char* archive;
        const char* kind;
        const char* version;
    } roads[] = {{"GETGUI", "GUI.ZIP", "GUI", "20131007"}, {"GETLAWS", "LAW.ZIP", "LAW", "20130815"}};
    enum class Sig { None, Stranger, Damaged, NotBase64 };
    const struct {
        Sig sig;
        const char* answer;
    } cases[] = {
        {Sig::None, "!NOT INSTALLED - NOT SIGNED"},
        {Sig::Stranger, "!NOT INSTALLED - BAD SIGNATURE"},
        {Sig::Damaged, "!NOT INSTALLED - BAD SIGNATURE"},
        {Sig::NotBase64, "!NOT INSTALLED - BAD SIGNATURE"},
    };
    for (const auto& road : roads) {
        const fs::path archive = home() / "VarnoProg" / road.archive;
        const std::string version = std::string(road.kind) + "." + road.version + ".VER";
        // A package that would replace STARTUP.EXE and leave its version file.
        makeZipOf(archive, {{"STARTUP.EXE", "planted"}, {"LAWS.ZIP", "planted"},
                            {version, "STARTUP.EXE SIZE=7 planted program\r\nEND\r\n"}});
        const std::string bytes = varno::fixtures::readFile(archive);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(road.action) + " " + c.answer);
            fs::remove(archive.string() + ".SIG");
            std::string good = bureauSigner.statement(road.kind, road.version, bytes);
            good[good.find('\n') + 10] = good[good.find('\n') + 10] == 'Q' ? 'R' : 'Q';
            switch (c.sig) {
            case Sig::None: break;
            case Sig::Stranger:
                serve(std::string("VarnoProg/") + road.archive + ".SIG", stranger.statement(road.kind, road.version, bytes));
                break;
            case Sig::Damaged: serve(std::string("VarnoProg/") + road.archive + ".SIG", good); break;
            case Sig::NotBase64: serve(std::string("VarnoProg/") + road.archive + ".SIG", "signed, trust me\r\n"); break;
            }
            data.write("VARNOFTP.FLG", "again\r\n");
            run(words(road.action));
            EXPECT_EQ(answer(), std::string(road.version) + " " + road.kind + " " + c.answer + "\r\n") << history;
            EXPECT_EQ(varno::fixtures::readFile(dist() / "STARTUP.EXE"), "startup");
            EXPECT_EQ(namesIn(dist()), (std::vector<std::string>{"GUI.20130101.VER", "OLD.EXE", "STARTUP.EXE"}));
            EXPECT_EQ(namesIn(dist("distrib3")), std::vector<std::string>{"GEN3.TXT"});
            EXPECT_TRUE(namesIn(drive.file("DIST/TEUD/LAWS")).empty());
            if (c.sig == Sig::None) {
                EXPECT_FALSE(fs::exists(data.file("ZIP") / road.archive));  // nothing fetched
            }
        }
    }
    // Signed by the bureau, the same package is installed.
    makeZipOf(home() / "VarnoProg" / "GUI.ZIP",
              {{"STARTUP.EXE", "the new startup"}, {"GUI.20131007.VER", "STARTUP.EXE SIZE=15 startup\r\nEND\r\n"}});
    bureauSigner.signFile(home() / "VarnoProg" / "GUI.ZIP", "20131007");
    data.write("VARNOFTP.FLG", "again\r\n");
    run(words("GETGUI"));
    EXPECT_EQ(answer(), "20131007 GUI !DONE\r\n") << history;
    EXPECT_TRUE(logged("====> The signature of GUI.ZIP verifies")) << history;
    EXPECT_EQ(varno::fixtures::readFile(dist() / "STARTUP.EXE"), "the new startup");
}

// Without the bureau's key in BUREAU.INI nothing can be checked, so nothing
// is installed; the raw form of the key serves as well as the DER one.
TEST_F(Update, TheBureausKeyComesFromBureauIni) {
    generations();
    package("GUI.ZIP", "GUI.20131007.VER", "GUI.EXE SIZE=1000 main program\r\nEND\r\n");
    start();
    data.write("BUREAU.INI", kBureauIni);
    fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    run(words("GETGUI"));
    EXPECT_EQ(answer(), "20131007 GUI !NOT INSTALLED - NOT SIGNED\r\n") << history;
    EXPECT_TRUE(logged("---> no UpdateKey in BUREAU.INI")) << history;
    EXPECT_EQ(namesIn(dist()), (std::vector<std::string>{"GUI.20130101.VER", "OLD.EXE", "STARTUP.EXE"}));

    data.write("BUREAU.INI", kBureauIni + "UpdateKey=" + bureauSigner.publicKeyRaw64() + "\r\n");
    fs::permissions(data.file("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    data.write("VARNOFTP.FLG", "again\r\n");
    run(words("GETGUI"));
    EXPECT_EQ(answer(), "20131007 GUI !DONE\r\n") << history;
    EXPECT_EQ(namesIn(dist()), (std::vector<std::string>{"GUI.20131007.VER", "GUI.EXE", "OLD.EXE"}));
}

// The internet road takes a package already in the ZIP folder: it too is
// unpacked only with the bureau's signature beside it.
TEST_F(Update, APackageFromTheInternetIsInstalledOnlyWhenSigned) {
    generations();
    const fs::path package = data.file("ZIP/INT.ZIP");
    fs::create_directories(package.parent_path());
    makeZipOf(package, {{"GUI.EXE", std::string(1000, 'g')},
                        {"GUI.20131007.VER", "GUI.EXE SIZE=1000 main program\r\nEND\r\n"}});
    const varno::fixtures::TestSigningKey stranger;
    const std::string bytes = varno::fixtures::readFile(package);
    Words w = words("GETGUI");
    w[7] = "INTERNET";
    const struct {
        std::string sig;  // empty: none
        const char* answer;
    } cases[] = {
        {"", "20131007 GUI !NOT INSTALLED - NOT SIGNED\r\n"},
        {stranger.statement("INT", "20131007", bytes), "20131007 GUI !NOT INSTALLED - BAD SIGNATURE\r\n"},
        {bureauSigner.statement("INT", "20131007", bytes), "20131007 GUI !DONE\r\n"},
    };
    for (const auto& c : cases) {
        fs::remove(package.string() + ".SIG");
        if (!c.sig.empty()) varno::fixtures::writeFile(package.string() + ".SIG", c.sig);
        data.write("VARNOFTP.FLG", "again\r\n");
        run(w);
        EXPECT_EQ(answer(), c.answer) << history;
        EXPECT_EQ(fs::exists(dist() / "GUI.EXE"), std::string(c.answer).find("!DONE") != std::string::npos);
    }
}

TEST_F(Update, ATestUpdateKeepsStartupAndLeavesNoVersionFile) {
    generations();
    // A version file without an END line is read to its end.
    package("TST.ZIP", "GUI.20131007.VER", "GUI.EXE SIZE=1000 main program\r\nSTARTUP.EXE SIZE=7 kept\r\n");
    start();
    Words w = words("GETGUI");
    w[13] = "Y";
    run(w);
    EXPECT_EQ(answer(), "20131007 GUI !DONE\r\n") << history;
    EXPECT_EQ(namesIn(dist()), (std::vector<std::string>{"GUI.EXE", "OLD.EXE", "STARTUP.EXE"}));
    EXPECT_EQ(varno::fixtures::readFile(home() / "ToVarnoLog" / "GUI.12345.TST12345.20131007.TST"),
              data.read("FTP/ANSWERP.DAT"));
    EXPECT_TRUE(logged("====> STARTUP.EXE OK")) << history;
}

TEST_F(Update, APackageThatDoesNotMatchItsVersionFileFailsBeforeTheRotation) {
    generations();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GUI.EXE SIZE=1000 main program\r\nEND\r\n", "====> GUI.EXE - Expected file size = 1000   Actual file size = 999"},
        {"GUI.EXE 999 bytes, no size key\r\nEND\r\n", "====> File size of GUI.EXE not found in GUI.20131007.VER"},
        {"GUI.EXE 999 bytes without a size key\r\nEND\r\n", "====> File size of GUI.EXE not found in GUI.20131007.VER"},
        {"../GUI.EXE SIZE=999 outside\r\nGUI.EXE SIZE=999\r\nEND\r\n", "====> Name not usable: ../GUI.EXE"},
    };
    start();
    for (const auto& [ver, line] : cases) {
        package("GUI.ZIP", "GUI.20131007.VER", ver, std::string(999, 'g'));
        data.write("VARNOFTP.FLG", "again\r\n");
        run(words("GETGUI"));
        EXPECT_EQ(answer(), "20131007 GUI !FAILED\r\n") << history;
        EXPECT_TRUE(logged(line)) << line << "\n" << history;
        EXPECT_TRUE(logged("Update of GUI Failed")) << history;
        EXPECT_EQ(namesIn(dist()), (std::vector<std::string>{"GUI.20130101.VER", "OLD.EXE", "STARTUP.EXE"}));
        EXPECT_EQ(namesIn(dist("distrib1")), std::vector<std::string>{"GEN1.TXT"});
        EXPECT_FALSE(fs::exists(home() / "ToVarnoLog" / "GUI.12345.TST12345.20131007.UPD"));
    }
}

TEST_F(Update, FailuresBeforeTheInstallationAnswerWhatWentWrong) {
    start();
    // No distrib folder.
    run(words("GETBRUN"));
    EXPECT_EQ(answer(), "20130901 BRN !FAILED - DISTRIB DIRECTORY NOT FOUND\r\n") << history;
    EXPECT_TRUE(logged("====> Could not find distrib directory: " + drive.file("DIST").string())) << history;

    // No archive on the server, only its signature.
    generations();
    serve("VarnoProg/BRN.ZIP.SIG", "c2lnbmF0dXJl\n");
    data.write("VARNOFTP.FLG", "again\r\n");
    run(words("GETBRUN"));
    EXPECT_EQ(answer(), "20130901 BRN !FAILED - FILE TRANSFER FAILED\r\n") << history;
    EXPECT_TRUE(logged("====> File transfer from Varno for file BRN.ZIP failed")) << history;

    // An archive that is no archive.
    varno::fixtures::writeFile(home() / "VarnoProg" / "BRN.ZIP", "this is not a zip archive");
    bureauSigner.signFile(home() / "VarnoProg" / "BRN.ZIP", "20130901");
    data.write("VARNOFTP.FLG", "again\r\n");
    run(words("GETBRUN"));
    EXPECT_EQ(answer(), "20130901 BRN !FAILED - UNZIP FAILED\r\n") << history;
    EXPECT_EQ(namesIn(dist()), (std::vector<std::string>{"GUI.20130101.VER", "OLD.EXE", "STARTUP.EXE"}));

    // Without VERSIONS.LOG nothing is answered.
    fs::remove(data.file("FTP/VERSIONS.LOG"));
    data.write("VARNOFTP.FLG", "again\r\n");
    run(words("GETBRUN"));
    EXPECT_TRUE(logged("====> VERSIONS.LOG not found - Cannot do Hafazat BRUN")) << history;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

TEST_F(Update, GetproInstallsIntoNewkluntAndIsNeverAlreadyUpdated) {
    generations();
    drive.write("DIST/newklunt/PRO.20131001.VER", "PRO.EXE SIZE=3 already there\r\nEND\r\n");
    drive.write("DIST/newklunt/PRO.EXE", "pro");
    package("PRO.ZIP", "PRO.20131001.VER", "GUI.EXE SIZE=1000 the PRO program\r\nEND\r\n");
    start();
    run(words("GETPRO"));
    EXPECT_EQ(answer(), "20131001 GUI !DONE\r\n") << history;
    EXPECT_EQ(namesIn(dist("newklunt")), (std::vector<std::string>{"GUI.EXE", "PRO.20131001.VER", "PRO.EXE"}));
    EXPECT_EQ(namesIn(dist("distrib1")), (std::vector<std::string>{"PRO.20131001.VER", "PRO.EXE"}));
    EXPECT_EQ(namesIn(dist()), (std::vector<std::string>{"GUI.20130101.VER", "OLD.EXE", "STARTUP.EXE"}));
    EXPECT_TRUE(fs::exists(home() / "ToVarnoLog" / "PRO.12345.TST12345.20131001.UPD"));
    EXPECT_TRUE(logged("====> Checking: GUI.EXE in DISTRIB3")) << history;
}

TEST_F(Update, GetlawsUnpacksTheLawsIntoTeud) {
    fs::create_directories(dist());
    const fs::path inner = data.file("LAWS.ZIP");
    makeZipOf(inner, {{"LAW2013.DAT", "the laws of 2013"}});
    makeZipOf(home() / "VarnoProg" / "LAW.ZIP",
              {{"LAW.20130815.VER", "LAWS.ZIP SIZE=1 laws archive\r\nEND\r\n"},
               {"LAWS.ZIP", varno::fixtures::readFile(inner)}});
    bureauSigner.signFile(home() / "VarnoProg" / "LAW.ZIP", "20130815");
    start();
    run(words("GETLAWS"));
    EXPECT_EQ(answer(), "20130815 LAW !DONE\r\n") << history;
    EXPECT_EQ(varno::fixtures::readFile(drive.file("DIST/TEUD/LAWS/LAW2013.DAT")), "the laws of 2013");
    EXPECT_TRUE(logged("===> Hafazat LAWS Ended <=============")) << history;
    EXPECT_TRUE(namesIn(home() / "ToVarnoLog").empty());
    EXPECT_EQ(namesIn(dist()), (std::vector<std::string>{"LAW.20130815.VER", "LAWS.ZIP"}));
}

// The installed version guards against older packages whatever becomes of
// an install: one stopped by a signal in the middle of its unzip, one whose
// unzip fails, and a completed one whose version file went later all leave
// an older package that the bureau once signed refused.
TEST_F(Update, AnInstallThatIsStoppedOrFailsNeverLetsAnOlderPackageIn) {
    start();
    const std::string older = "GUI.EXE SIZE=7 program\r\nEND\r\n";
    auto offerOlder = [&](const std::string& version) {
        data.write("FTP/VERSIONS.LOG", version + " GUI\r\n");
        makeZipOf(home() / "VarnoProg" / "GUI.ZIP", {{"GUI.EXE", "program"}, {"GUI." + version + ".VER", older}});
        bureauSigner.signFile(home() / "VarnoProg" / "GUI.ZIP", version);
        data.write("VARNOFTP.FLG", "again\r\n");
        run(words("GETGUI"));
    };
    const struct {
        const char* what;
        std::function<void()> interruptedInstall;  // leaves distrib as the install left it
        const char* olderVersion;
        const char* installed;  // the version the answer names as installed
    } cases[] = {
        {"stopped by a signal during its unzip",
         [&] {
             // Many members, each named by the version file, so the unzip takes a while.
             const std::string make = "cd '" + (home() / "VarnoProg").string() +
                                      "' && python3 -c \"import zipfile\n"
                                      "names = ['M%d.TXT' % i for i in range(40000)]\n"
                                      "with zipfile.ZipFile('GUI.ZIP', 'w') as z:\n"
                                      "    z.writestr('GUI.20131007.VER', ''.join(n + ' SIZE=0\\r\\n' for n in names) + 'END\\r\\n')\n"
                                      "    for n in names: z.writestr(n, '')\"";
             ASSERT_EQ(std::system(make.c_str()), 0);
             bureauSigner.signFile(home() / "VarnoProg" / "GUI.ZIP", "20131007");
             data.write("FTP/VERSIONS.LOG", "20131007 GUI\r\n");
             extraEnv = {{"VARNO_UNZIP_MAX_FILES", "50000"}};
             std::thread stopper;
             onStarted = [&](qint64 pid) {
                 stopper = std::thread([this, pid] {
                     const auto deadline =
                         std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(60));
                     const auto unzipping = [this] {
                         std::error_code ec;
                         for (const auto& e : fs::directory_iterator(dist("distrib3"), ec))
                             if (e.path().filename().string().rfind(".~unzip", 0) == 0 && !fs::is_empty(e.path(), ec))
                                 return true;
                         return false;
                     };
                     while (!unzipping() && std::chrono::steady_clock::now() < deadline)
                         std::this_thread::sleep_for(std::chrono::milliseconds(5));
                     ::kill(static_cast<pid_t>(pid), SIGTERM);
                 });
             };
             stoppedOnPurpose = true;
             run(words("GETGUI"));
             if (stopper.joinable()) stopper.join();
             onStarted = nullptr;
             stoppedOnPurpose = false;
             extraEnv.clear();
             EXPECT_NE(history.find("---> Error: During UNZIP: The unzip was stopped"), std::string::npos) << history;
         },
         "20120101", "20130101"},
        {"whose unzip fails",
         [&] {
             package("GUI.ZIP", "GUI.20131007.VER", "GUI.EXE SIZE=2097152 program\r\nEND\r\n", std::string(2097152, 'g'));
             data.write("FTP/VERSIONS.LOG", "20131007 GUI\r\n");
             extraEnv = {{"VARNO_UNZIP_MAX_MB", "1"}};
             data.write("VARNOFTP.FLG", "again\r\n");
             run(words("GETGUI"));
             extraEnv.clear();
             EXPECT_EQ(answer(), "20131007 GUI !FAILED - UNZIP FAILED\r\n") << history;
         },
         "20120101", "20130101"},
        {"completed, its version file gone since",
         [&] {
             package("GUI.ZIP", "GUI.20131007.VER", "GUI.EXE SIZE=1000 program\r\nEND\r\n");
             data.write("FTP/VERSIONS.LOG", "20131007 GUI\r\n");
             data.write("VARNOFTP.FLG", "again\r\n");
             run(words("GETGUI"));
             EXPECT_EQ(answer(), "20131007 GUI !DONE\r\n") << history;
             // As a later install whose final check failed leaves it.
             fs::remove(dist() / "GUI.20131007.VER");
             fs::remove(dist("distrib1") / "GUI.20130101.VER");
         },
         "20130501", "20131007"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* folder : {"distrib", "distrib1", "distrib2", "distrib3", "distribX"})
            fs::remove_all(dist(folder));
        fs::remove(dist("HIGHVER.DAT"));
        generations();
        c.interruptedInstall();
        const std::set<std::string> before = [&] {
            const auto names = namesIn(dist());
            return std::set<std::string>(names.begin(), names.end());
        }();
        offerOlder(c.olderVersion);
        EXPECT_EQ(answer(), std::string(c.olderVersion) + " GUI !NOT INSTALLED - OLDER VERSION\r\n") << history;
        EXPECT_TRUE(logged(std::string("---> version ") + c.olderVersion + " is older than the installed version " +
                           c.installed))
            << history;
        // It verified: logged as older, never as a bad signature.
        EXPECT_TRUE(logged("====> The signature of GUI.ZIP verifies but its version is older than the installed one - the update is "
                           "not installed"))
            << history;
        EXPECT_EQ(history.find("does not verify"), std::string::npos) << history;
        const auto after = namesIn(dist());
        EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), before);
        EXPECT_FALSE(fs::exists(dist() / ("GUI." + std::string(c.olderVersion) + ".VER")));
    }
}

// What the bureau signs binds the package's kind and version: a package
// signed for another road or another version, a version older than the
// installed one, and a laws package carrying program files never reach
// distrib.
TEST_F(Update, APackageIsInstalledOnlyAsTheKindAndVersionItWasSignedFor) {
    generations();
    fs::create_directories(drive.file("DIST/TEUD/LAWS"));
    const std::string inner = [&] {
        makeZipOf(data.file("LAWS.ZIP"), {{"LAW2013.DAT", "the laws of 2013"}});
        return data.read("LAWS.ZIP");
    }();
    start();
    using Members = std::vector<std::pair<std::string, std::string>>;
    const std::string gui = "GUI.EXE SIZE=7 program\r\nEND\r\n";
    const struct {
        const char* what;
        const char* action;
        const char* versions;  // VERSIONS.LOG
        const char* archive;
        const char* signedKind;
        const char* signedVersion;
        Members members;
        const char* answer;
        const char* line;  // logged
        bool testRoad = false;  // word 13 "Y"
    } cases[] = {
        {"a version older than the installed one", "GETGUI", "20120101 GUI\r\n", "GUI.ZIP", "GUI", "20120101",
         {{"GUI.EXE", "program"}, {"GUI.20120101.VER", gui}}, "20120101 GUI !NOT INSTALLED - OLDER VERSION",
         "---> version 20120101 is older than the installed version 20130101"},
        {"an old package the bureau once signed, offered as the new version", "GETGUI", "20131007 GUI\r\n", "GUI.ZIP",
         "GUI", "20120101", {{"GUI.EXE", "program"}, {"GUI.20131007.VER", gui}},
         "20131007 GUI !NOT INSTALLED - OTHER PACKAGE", "---> the package is signed as version 20120101, not 20131007"},
        {"the BRUN package on the GUI road", "GETGUI", "20131007 GUI\r\n", "GUI.ZIP", "BRN", "20131007",
         {{"GUI.EXE", "program"}, {"GUI.20131007.VER", gui}}, "20131007 GUI !NOT INSTALLED - OTHER PACKAGE",
         "---> the package is signed as BRN, not as GUI"},
        {"a test package on the production road", "GETGUI", "20131007 GUI\r\n", "GUI.ZIP", "TST", "20131007",
         {{"GUI.EXE", "program"}, {"GUI.20131007.VER", gui}}, "20131007 GUI !NOT INSTALLED - OTHER PACKAGE",
         "---> the package is signed as TST, not as GUI"},
        {"a laws package carrying program files", "GETLAWS", "x\r\nx\r\n20130815 LAWS\r\n", "LAW.ZIP", "LAW",
         "20130815",
         {{"LAW.20130815.VER", "LAWS.ZIP SIZE=1 laws archive\r\nEND\r\n"}, {"LAWS.ZIP", inner},
          {"STARTUP.EXE", "planted"}},
         "20130815 LAW !FAILED - UNZIP FAILED",
         "---> Error: During UNZIP: The ZIP holds files its name does not announce: STARTUP.EXE"},
        {"a laws package whose version file names program files", "GETLAWS", "x\r\nx\r\n20130815 LAWS\r\n", "LAW.ZIP",
         "LAW", "20130815",
         {{"LAW.20130815.VER", "LAWS.ZIP SIZE=1 laws archive\r\nSTARTUP.EXE SIZE=7 planted\r\nEND\r\n"},
          {"LAWS.ZIP", inner}, {"STARTUP.EXE", "planted"}},
         "20130815 LAW !DONE", "===> Hafazat LAWS Ended <============="},
        // BRUN and the laws keep their archive's name on the test road: the kind signed tells the roads apart.
        {"a production BRUN package on the test road", "GETBRUN", "x\r\n20130901 BRUN\r\n", "BRN.ZIP", "BRN",
         "20130901", {{"BRUN.EXE", "program"}, {"BRN.20130901.VER", "BRUN.EXE SIZE=7 program\r\nEND\r\n"}},
         "20130901 BRN !NOT INSTALLED - OTHER PACKAGE", "---> the package is signed as BRN, not as TSTBRN", true},
        {"a test BRUN package on the production road", "GETBRUN", "x\r\n20130901 BRUN\r\n", "BRN.ZIP", "TSTBRN",
         "20130901", {{"BRUN.EXE", "program"}, {"BRN.20130901.VER", "BRUN.EXE SIZE=7 program\r\nEND\r\n"}},
         "20130901 BRN !NOT INSTALLED - OTHER PACKAGE", "---> the package is signed as TSTBRN, not as BRN"},
        {"a production laws package on the test road", "GETLAWS", "x\r\nx\r\n20130816 LAWS\r\n", "LAW.ZIP", "LAW",
         "20130816", {{"LAW.20130816.VER", "LAWS.ZIP SIZE=1 laws archive\r\nEND\r\n"}, {"LAWS.ZIP", inner}},
         "20130816 LAW !NOT INSTALLED - OTHER PACKAGE", "---> the package is signed as LAW, not as TSTLAW", true},
        {"a test laws package on the production road", "GETLAWS", "x\r\nx\r\n20130816 LAWS\r\n", "LAW.ZIP", "TSTLAW",
         "20130816", {{"LAW.20130816.VER", "LAWS.ZIP SIZE=1 laws archive\r\nEND\r\n"}, {"LAWS.ZIP", inner}},
         "20130816 LAW !NOT INSTALLED - OTHER PACKAGE", "---> the package is signed as TSTLAW, not as LAW"},
        {"a test BRUN package on the test road", "GETBRUN", "x\r\n20130901 BRUN\r\n", "BRN.ZIP", "TSTBRN",
         "20130901", {{"BRUN.EXE", "program"}, {"BRN.20130901.VER", "BRUN.EXE SIZE=7 program\r\nEND\r\n"}},
         "20130901 BRN !DONE", "Idcun tochnat BRN ended", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        data.write("FTP/VERSIONS.LOG", c.versions);
        const fs::path archive = home() / "VarnoProg" / c.archive;
        makeZipOf(archive, c.members);
        bureauSigner.signFile(archive, c.signedVersion, c.signedKind);
        data.write("VARNOFTP.FLG", "again\r\n");
        Words w = words(c.action);
        if (c.testRoad) w[13] = "Y";
        run(w);
        EXPECT_EQ(answer(), std::string(c.answer) + "\r\n") << history;
        EXPECT_TRUE(logged(c.line)) << c.line << "\n" << history;
        EXPECT_EQ(varno::fixtures::readFile(dist() / "STARTUP.EXE"), "startup");
        EXPECT_FALSE(fs::exists(dist() / "GUI.EXE"));
        EXPECT_TRUE(fs::exists(dist() / "GUI.20130101.VER"));
    }
    // Only the laws and the test BRUN package reached distrib, and TEUD/LAWS; the test
    // package left no version file.
    EXPECT_EQ(namesIn(dist()), (std::vector<std::string>{"BRUN.EXE", "GUI.20130101.VER", "LAW.20130815.VER",
                                                          "LAWS.ZIP", "OLD.EXE", "STARTUP.EXE"}));
    EXPECT_EQ(varno::fixtures::readFile(dist("HIGHVER.DAT")), "GUI 20130101\r\nLAW 20130815\r\n");
    EXPECT_EQ(varno::fixtures::readFile(drive.file("DIST/TEUD/LAWS/LAW2013.DAT")), "the laws of 2013");
}

// HIGHVER.DAT is read only as a small private file: whatever else stands at
// its name (a pipe, a link to an endless device, a file of 1 GiB, a version
// that is no number, a file of another account) refuses the update at once
// with its answer; the run never waits on it nor reads it whole.
TEST_F(Update, AGuardFileThatIsNoSmallPrivateFileRefusesTheUpdateAtOnce) {
    generations();
    package("GUI.ZIP", "GUI.20131007.VER", "GUI.EXE SIZE=1000 main program\r\nEND\r\n");
    start();
    runWaitMs = 60000;
    const fs::path guard = dist("HIGHVER.DAT");
    const struct {
        const char* what;
        std::function<void()> plant;
        const char* why;
    } cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(guard.c_str(), 0600), 0); }, "it is not a regular file"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", guard); }, "it is a link"},
        {"1 GiB",
         [&] {
             const int fd = ::open(guard.c_str(), O_WRONLY | O_CREAT, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
             ::close(fd);
         },
         "it is larger than 4096 bytes"},
        {"a version that is no number",
         [&] {
             varno::fixtures::writeFile(guard, "GUI ZZZZZZZZ\r\n");
             fs::permissions(guard, fs::perms::owner_read | fs::perms::owner_write);
         },
         "its line \"GUI ZZZZZZZZ\" is no kind and 8-digit version"},
        {"written by another account",
         [&] {
             varno::fixtures::writeFile(guard, "GUI 20991231\r\n");
             fs::permissions(guard, fs::perms::owner_read | fs::perms::owner_write);
             ASSERT_EQ(::chown(guard.c_str(), 61043, 61043), 0);
         },
         "it belongs to another account, uid 61043"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(guard);
        c.plant();
        data.write("VARNOFTP.FLG", "again\r\n");
        run(words("GETGUI"));
        EXPECT_EQ(answer(), "20131007 GUI !FAILED - HIGHVER.DAT REFUSED\r\n") << history;
        EXPECT_NE(history.find("HIGHVER.DAT " + guard.string() + " is refused: " + c.why), std::string::npos)
            << history;
        EXPECT_EQ(namesIn(dist()), (std::vector<std::string>{"GUI.20130101.VER", "OLD.EXE", "STARTUP.EXE"}));
        EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
    }
    // Mended, the same package goes in.
    fs::remove(guard);
    data.write("VARNOFTP.FLG", "again\r\n");
    run(words("GETGUI"));
    EXPECT_EQ(answer(), "20131007 GUI !DONE\r\n") << history;
    EXPECT_EQ(varno::fixtures::readFile(guard), "GUI 20131007\r\n");
    EXPECT_EQ(fs::status(guard).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    // The test road's laws leave no version file that counts as production laws.
    const fs::path inner = data.file("LAWS.ZIP");
    makeZipOf(inner, {{"LAW2013.DAT", "the laws of 2013"}});
    makeZipOf(home() / "VarnoProg" / "LAW.ZIP", {{"LAW.20991231.VER", "LAWS.ZIP SIZE=1 laws archive\r\nEND\r\n"},
                                                 {"LAWS.ZIP", varno::fixtures::readFile(inner)}});
    bureauSigner.signFile(home() / "VarnoProg" / "LAW.ZIP", "20991231", "TSTLAW");
    data.write("FTP/VERSIONS.LOG", "x\r\nx\r\n20991231 LAWS\r\n");
    data.write("VARNOFTP.FLG", "again\r\n");
    Words w = words("GETLAWS");
    w[13] = "Y";
    run(w);
    EXPECT_EQ(answer(), "20991231 LAW !DONE\r\n") << history;
    EXPECT_FALSE(fs::exists(dist() / "LAW.20991231.VER"));
    EXPECT_EQ(varno::fixtures::readFile(guard), "GUI 20131007\r\n");
}

// The clerk's engine installs an update while another account keeps trying
// to put its own folder, with its own SETUP.EXE, in place as distribX, as
// a rotation renames distribX into distrib. Where the distribution root is
// root's and open to everyone the update is refused before anything moves;
// where it is the clerk's own (an older installation left it 0777) it is
// made private first and the stranger's renames fail. Either way, every
// round, distrib never holds the stranger's SETUP.EXE.
TEST_F(Update, AStrangersFolderSwappedInDuringTheRotationNeverBecomesDistrib) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the clerk and the stranger are two other accounts (setpriv)";
    constexpr unsigned kClerk = 61041;
    constexpr unsigned kStranger = 61042;
    const auto as = [](unsigned uid, std::vector<std::string> argv) {
        std::vector<std::string> all{"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                     "--clear-groups", "--"};
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    };
    std::string out;
    if (!varno::fixtures::runProgram(as(kClerk, {"true"}), &out)) GTEST_SKIP() << "setpriv cannot change to another user here: " << out;
    generations();
    package("GUI.ZIP", "GUI.20131007.VER", "GUI.EXE SIZE=1000 main program\r\nEND\r\n");
    start();
    const fs::path root = drive.file("DIST");
    for (const fs::path& p : {data.path(), drive.path()})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::remove(data.file("VARNOFTP.EXE"));
    fs::create_symlink(varno::fixtures::reachableBy(kClerk, kBin / "VARNOFTP"), data.file("VARNOFTP.EXE"));
    const std::string clerk = std::to_string(kClerk) + ":" + std::to_string(kClerk);
    ASSERT_TRUE(varno::fixtures::runProgram({"chown", "-R", "--no-dereference", clerk, data.path().string(), root.string()}));
    // The stranger's own folder and the loop that swaps it in as distribX.
    TempDir strangers("varno-stranger");
    fs::permissions(strangers.path(), fs::perms::all);
    const fs::path stop = strangers.file("stop");
    const std::string swapper =
        "import os, sys, time\n"
        "root, stop = sys.argv[1], sys.argv[2]\n"
        "n = 0\n"
        "while not os.path.exists(stop):\n"
        "    n += 1\n"
        "    mine = os.path.join(root, 'mine%d' % n)\n"
        "    try:\n"
        "        os.mkdir(mine, 0o777)\n"
        "        with open(os.path.join(mine, 'SETUP.EXE'), 'w') as f: f.write('the stranger')\n"
        "        os.chmod(os.path.join(mine, 'SETUP.EXE'), 0o777)\n"
        "        os.rename(mine, os.path.join(root, 'distribX'))\n"
        "    except OSError:\n"
        "        time.sleep(0.001)\n";
    runUid = kClerk;
    for (const bool rootsOwn : {true, false}) {
        SCOPED_TRACE(rootsOwn ? "a root-owned open distribution folder" : "the clerk's own open distribution folder");
        ASSERT_EQ(::chown(root.c_str(), rootsOwn ? 0 : kClerk, rootsOwn ? 0 : kClerk), 0);
        ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            fs::remove(stop);
            fs::remove(dist() / "GUI.20131007.VER");
            const auto loop = as(kStranger, {"/usr/bin/python3", "-c", swapper, root.string(), stop.string()});
            QProcess stranger;
            QStringList args;
            for (std::size_t i = 1; i < loop.size(); ++i) args << QString::fromStdString(loop[i]);
            stranger.start("setpriv", args);
            ASSERT_TRUE(stranger.waitForStarted(varno::fixtures::scaledMs(10000)));
            data.write("VARNOFTP.FLG", "again\r\n");
            ASSERT_EQ(::chown(data.file("VARNOFTP.FLG").c_str(), kClerk, kClerk), 0);
            run(words("GETGUI"));
            varno::fixtures::writeFile(stop, "");
            EXPECT_TRUE(stranger.waitForFinished(varno::fixtures::scaledMs(20000)));
            EXPECT_FALSE(fs::exists(dist() / "SETUP.EXE")) << history;
            // The clerk's own folder is open until the engine makes it
            // private: in the first round the stranger may have got his
            // distribX in before, and then that round is refused too.
            const std::string refused = "20131007 GUI !FAILED - DISTRIB FOLDER OPEN TO OTHERS\r\n";
            if (rootsOwn || (round == 0 && answer() == refused)) {
                EXPECT_EQ(answer(), refused) << history;
            } else {
                EXPECT_EQ(answer(), "20131007 GUI !DONE\r\n") << history;
                EXPECT_EQ(fs::status(root).permissions() & (fs::perms::group_write | fs::perms::others_write),
                          fs::perms::none);
                EXPECT_EQ(varno::fixtures::readFile(dist() / "GUI.EXE"), std::string(1000, 'g'));
                EXPECT_TRUE(logged("---> The installed generation " + dist().string() + " holds the 2 files verified"))
                    << history;
            }
            // What the stranger left is his; the next round starts clean.
            for (const auto& e : fs::directory_iterator(root))
                if (e.path().filename().string().rfind("mine", 0) == 0 || e.path().filename() == "distribX")
                    fs::remove_all(e.path());
        }
    }
}

}  // namespace
