// The program VARNOFTR itself, started with the command lines and service
// set-ups its users give it, against a temporary data folder; the lines it
// leaves are compared byte for byte (the time of day, which runs on, is
// replaced by "hh:mm:ss").

#include "desktop/main/tests/TestApp.h"

#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/app/DesktopProgram.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/PartialFiles.h"
#include "platform/Paths.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/TestTime.h"
#include "tests/fixtures/VirtualDisplay.h"

namespace varno::desktop::testing {
namespace {

using varno::fixtures::VirtualDisplay;

// Where the program runs: on a display a person sees, on Qt's offscreen
// platform, or with no display at all.
enum class Screen { Virtual, Offscreen, None };

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        std::filesystem::create_directories(dir.file("data"));
    }

    std::unique_ptr<QProcess> start(const std::string& commandLine, bool platformChosen = true) {
        return start(commandLine, platformChosen ? Screen::Offscreen : Screen::None);
    }
    std::unique_ptr<QProcess> start(const std::string& commandLine, Screen screen, const QString& display = {}) {
        return startWithLock(commandLine, dir.file("instance.lock").string(), screen, display);
    }
    // An empty lock path: the program's own choice, with no runtime folder.
    std::unique_ptr<QProcess> startWithLock(const std::string& commandLine, const std::string& lock,
                                            Screen screen = Screen::Offscreen, const QString& display = {}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("VARNO_QUIET");
        if (screen == Screen::Offscreen)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        if (screen == Screen::Virtual) {
            env.insert("QT_QPA_PLATFORM", "xcb");
            env.insert("DISPLAY", display);
            // Qt's X11 keyboard set-up (libxkbcommon-x11) hands strndup a
            // name without its terminator, which strict string checks of the
            // sanitizer take for an overflow of ours.
            QString asan = env.value("ASAN_OPTIONS");
            asan.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
            env.insert("ASAN_OPTIONS", asan);
        }
        env.insert("VARNO_CLOCK_START", "2026-12-14T10:00:00");
        if (lock.empty()) {
            env.remove("VARNO_INSTANCE_LOCK");
            env.remove("XDG_RUNTIME_DIR");
        } else {
            env.insert("VARNO_INSTANCE_LOCK", QString::fromStdString(lock));
        }
        p->setProcessEnvironment(env);
        p->start(QString::fromLatin1(VARNO_BINARY_DIR) + "/desktop/main/VARNOFTR",
                 {QString::fromUtf8(commandLine.c_str())});
        EXPECT_TRUE(p->waitForStarted(varno::fixtures::scaledMs(10000)));
        return p;
    }

    // Waits (up to a minute, scaled) until the file holds the text.
    bool waitFor(const std::string& name, const std::string& text) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < varno::fixtures::scaledMs(60000)) {
            if (read(name).find(text) != std::string::npos)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Waits (up to a minute, scaled) until the data folder holds the file.
    bool waitForFile(const std::string& name) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < varno::fixtures::scaledMs(60000)) {
            if (std::filesystem::exists(dir.file("data/" + name)))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    int stop(QProcess& p) {
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        EXPECT_TRUE(p.waitForFinished(varno::fixtures::scaledMs(20000)));
        return p.exitCode();
    }

    std::string read(const std::string& name) const {
        return varno::fixtures::readOrEmpty(dir.file("data/" + name));
    }
    static std::string noTimes(const std::string& text) {
        static const QRegularExpression time(QStringLiteral("\\b\\d\\d:\\d\\d:\\d\\d\\b"));
        return QString::fromLatin1(text.c_str()).replace(time, QStringLiteral("hh:mm:ss")).toLatin1().toStdString();
    }
    std::string data() const { return dir.file("data").string() + "/"; }
    std::string clientLine(const std::string& code = "415096") const {
        return "MIFAL=1234,USER=ABC0001,VARNODIR=" + data() +
               ",DISTRIB=D:\\GUI\\,HDR=ABC,HOST=h1,HOST2=h2,HAFAZA=5,TDIRUT=10,SISMA=" + code;
    }

    // FTPIN.DAT and FTPOUT.DAT with one row each, as an earlier run left them.
    void writeSavedLists() const {
        Grid in;
        layoutVsIn(in);
        in.setRows(2);
        in.setText(1, InCol::Answer, "FILE=ABCIN001.ZIP S:1200 !DONE");
        in.setText(1, InCol::Name, "ABCIN001.ZIP");
        in.setText(1, InCol::Status, platform::utf8ToCp1255("התקבל"));
        ASSERT_TRUE(saveGrid(in, dir.file("data/FTPIN.DAT").string()));
        Grid out;
        layoutVsOut(out, false);
        out.setRows(2);
        out.setText(1, OutCol::Source, "/payroll/ABC0001.DAT");
        out.setText(1, OutCol::BureauName, "ABC12345");
        out.setText(1, OutCol::Status, platform::utf8ToCp1255("נקלט בשרת בורנו"));
        out.setRowData(1, "51");
        ASSERT_TRUE(saveGrid(out, dir.file("data/FTPOUT.DAT").string()));
    }

    fixtures::TempDir dir{"desk5-program"};
};

TEST_F(ProgramTest, AQuietClientRunsUntilStoppedAndLogsItsStartAndEnd) {
    dir.write("data/VARNOFTR.INI", "TRACE=1\r\n");
    // Started as from a shell that lets everyone write: its files are the user's own all the same.
    const mode_t umaskBefore = ::umask(0);
    auto p = start("NOGUI" + clientLine());
    ::umask(umaskBefore);
    ASSERT_TRUE(waitFor("FTPEVENT.LOG", "I010"));
    QThread::msleep(500); // the start-up timer's tick
    EXPECT_EQ(stop(*p), 0);
    const std::string who = " 14/12/2026 hh:mm:ss ABC0001/1234 - ";
    const std::string logged = clientLine().substr(0, clientLine().find(",SISMA="));
    const std::string events = noTimes(read("FTPEVENT.LOG"));
    const std::string expectedStart = "I I001" + who + "VarnoFTR Started   Command line: " + logged + "\r\n" +
                                      "I I002" + who + "Reading VARNOFTR.INI - TRACE=1\r\n" + "I I010" + who +
                                      "VarnoFTR Started and is ready to perform FTP actions.     Version: ";
    EXPECT_EQ(events.substr(0, expectedStart.size()), expectedStart);
    const std::string expectedEnd = "I I998" + who + "VarnoFTR Ended       - Unload mode = 2   Unload trace code = 000\r\n" +
                                    "I I999" + who + "--------------\r\n";
    ASSERT_GE(events.size(), expectedEnd.size());
    EXPECT_EQ(events.substr(events.size() - expectedEnd.size()), expectedEnd);
    for (const char* name : {"FTPEVENT.LOG", "FTPSEND.LOG"})
        EXPECT_EQ(std::filesystem::status(dir.file(std::string("data/") + name)).permissions() &
                      (std::filesystem::perms::group_write | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << name;
    // The start-up timer's first server check; this data folder has no engine to start.
    const std::string folder = data().substr(0, data().size() - 1);
    // (Trace lines of routines whose parts are not built into this program are left out.)
    const QRegularExpression missing(QStringLiteral("[^\n]*Routine not installed[^\n]*\n"));
    EXPECT_EQ(QString::fromLatin1(noTimes(read("FTPSEND.LOG")).c_str()).remove(missing).toLatin1().toStdString(),
              "14/12/2026 hh:mm:ss ---- 1010 - GETLOGS\r\n"
              "14/12/2026 hh:mm:ss ---- 1020 - GETLOGS\r\n"
              "14/12/2026 hh:mm:ss ---- 1030 - GETLOGS\r\n"
              "14/12/2026 hh:mm:ss ---- 5010 - SHELL " + data() + "VARNOFTP.EXE  GETLOGS " + folder +
                  " D:\\GUI 01234 ABC ABC0001 h1 h2 DUMMY.DAT 0 C: NOT N * ACTIVE \\FROMVARNO\\ \\FROMVARNO\\ N N N 0\r\n");
}

// However the system stops the program (a stop, an interrupt, or the hang-up
// that ends the session it was started from), the lists are saved and the
// end is logged.
TEST_F(ProgramTest, EveryStopBySystemSavesTheListsAndLogsTheEnd) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        std::filesystem::remove_all(dir.file("data"));
        std::filesystem::create_directories(dir.file("data"));
        writeSavedLists();
        const std::string in = read("FTPIN.DAT"), out = read("FTPOUT.DAT");
        auto p = start("NOGUI" + clientLine());
        ASSERT_TRUE(waitFor("FTPEVENT.LOG", "I010"));
        // Gone from the disk: only a save at the end brings them back.
        std::filesystem::remove(dir.file("data/FTPIN.DAT"));
        std::filesystem::remove(dir.file("data/FTPOUT.DAT"));
        ::kill(static_cast<pid_t>(p->processId()), sig);
        ASSERT_TRUE(p->waitForFinished(varno::fixtures::scaledMs(20000)));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
        EXPECT_EQ(read("FTPIN.DAT"), in);
        EXPECT_EQ(read("FTPOUT.DAT"), out);
        EXPECT_NE(read("FTPEVENT.LOG").find("VarnoFTR Ended       - Unload mode = 2   Unload trace code = 000\r\n"),
                  std::string::npos)
            << read("FTPEVENT.LOG");
    }
}

// Two desktops on one data folder (two users logged in on the machine, of a
// plant that may run twice): the
// second one starts while the first one's engine is on its way up, its flag
// written and its lock not yet taken. The second takes the flag for that
// engine, not for a leftover: it neither removes it nor starts an engine
// beside it, and the first one's run ends as it should.
TEST_F(ProgramTest, ASecondDesktopLeavesTheFirstOnesFreshFlag) {
    std::filesystem::create_symlink(VARNO_STANDIN_ENGINE, dir.file("data/VARNOFTP"));
    dir.write("data/STANDIN.CFG", "wait=STANDIN.GO\n");
    const std::string twice = "MIFAL=2617" + clientLine().substr(std::string("MIFAL=1234").size());
    auto first = start("NOGUI" + twice);
    ASSERT_TRUE(waitForFile("STANDIN.UP"));  // the first server check's engine on its way up
    ASSERT_TRUE(std::filesystem::exists(dir.file("data/VARNOFTP.FLG")));
    std::filesystem::remove(dir.file("data/STANDIN.CFG"));  // the next engine runs at once
    auto second = startWithLock("NOGUI" + twice, dir.file("other-user.lock").string());
    ASSERT_TRUE(waitFor("FTPEVENT.LOG", "the first server check waits for the polling"));
    EXPECT_NE(read("FTPEVENT.LOG").find("its runs are not taken up by this one"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.file("data/VARNOFTP.FLG")));
    dir.write("data/STANDIN.GO", "");
    ASSERT_TRUE(waitForFile("STANDIN.DONE"));
    EXPECT_EQ(stop(*second), 0);
    EXPECT_EQ(stop(*first), 0);
    const std::string events = read("FTPEVENT.LOG");
    EXPECT_EQ(events.find("P005"), std::string::npos) << events;
    EXPECT_EQ(read("STANDIN.ARGS").substr(0, 8), "GETLOGS\n");
}

// A list file damaged on the disk (one byte turned to NUL, or cut short by a
// few bytes) is never replaced by an empty list: its whole records are
// loaded, the file as it was is kept as a .BAD copy, one event tells it,
// and the list saved at the end holds the rows that were loaded.
TEST_F(ProgramTest, ADamagedListKeepsItsWholeRows) {
    const std::vector<std::string> names = {"ABCIN001.ZIP", "ABCIN002.ZIP", "ABCIN003.ZIP"};
    const auto lists = [&] {
        Grid in;
        layoutVsIn(in);
        Grid out;
        layoutVsOut(out, false);
        for (const std::string& name : names) {
            const int i = in.addRow({});
            in.setText(i, InCol::Answer, "FILE=" + name + " S:1200 !DONE");
            in.setText(i, InCol::Name, name);
            const int o = out.addRow({});
            out.setText(o, OutCol::Source, "/payroll/" + name);
            out.setText(o, OutCol::BureauName, name.substr(0, 8));
            out.setText(o, OutCol::Status, platform::utf8ToCp1255("נקלט בשרת בורנו"));
            out.setRowData(o, "51");
        }
        return std::make_pair(encodeGrid(in), encodeGrid(out));
    }();
    const struct {
        const char* what;
        const char* file;
        std::function<std::string(std::string)> damage;
        std::vector<std::string> kept;  // the rows loaded, by their column-1 name
    } cases[] = {
        {"FTPOUT.DAT: a NUL byte in the second row", "FTPOUT.DAT",
         [](std::string b) { b[b.find("/payroll/ABCIN002.ZIP") + 21] = '\0'; return b; },
         {"/payroll/ABCIN001.ZIP", "/payroll/ABCIN003.ZIP"}},
        {"FTPOUT.DAT: cut short by five bytes", "FTPOUT.DAT", [](std::string b) { return b.substr(0, b.size() - 5); },
         {"/payroll/ABCIN001.ZIP", "/payroll/ABCIN002.ZIP", "/payroll/ABCIN003.ZIP"}},
        {"FTPOUT.DAT: a NUL byte in its first line", "FTPOUT.DAT",
         [](std::string b) { b[2] = '\0'; return b; },
         {"/payroll/ABCIN001.ZIP", "/payroll/ABCIN002.ZIP", "/payroll/ABCIN003.ZIP"}},
        {"FTPIN.DAT: a NUL byte in the third row", "FTPIN.DAT",
         [](std::string b) { b[b.rfind("\tABCIN003.ZIP") + 13] = '\0'; return b; }, {"ABCIN001.ZIP", "ABCIN002.ZIP"}},
        {"FTPIN.DAT: cut short by three bytes", "FTPIN.DAT", [](std::string b) { return b.substr(0, b.size() - 3); },
         {"ABCIN001.ZIP", "ABCIN002.ZIP", "ABCIN003.ZIP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.file("data"));
        std::filesystem::create_directories(dir.file("data"));
        const bool incoming = std::string(c.file) == "FTPIN.DAT";
        const std::string damaged = c.damage(incoming ? lists.first : lists.second);
        dir.write("data/FTPIN.DAT", incoming ? damaged : lists.first);
        dir.write("data/FTPOUT.DAT", incoming ? lists.second : damaged);
        auto p = start("NOGUI" + clientLine());
        ASSERT_TRUE(waitFor("FTPEVENT.LOG", "I010"));
        EXPECT_EQ(stop(*p), 0);

        Grid saved;
        ASSERT_EQ(loadGrid(dir.file(std::string("data/") + c.file).string(), saved), ListFileStatus::Loaded);
        std::vector<std::string> kept;
        const int nameColumn = incoming ? static_cast<int>(InCol::Name) : static_cast<int>(OutCol::Source);
        for (int r = 1; r < saved.rows(); ++r) kept.push_back(saved.text(r, nameColumn));
        EXPECT_EQ(kept, c.kept);
        int copies = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("data"))) {
            const std::string name = e.path().filename().string();
            if (name.rfind(std::string(c.file) + ".", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".BAD") {
                ++copies;
                EXPECT_EQ(fixtures::readFile(e.path().string()), damaged);
            }
        }
        EXPECT_EQ(copies, 1);
        const std::string events = read("FTPEVENT.LOG");
        const std::string told = std::string("W F001 ");
        const size_t at = events.find(told);
        ASSERT_NE(at, std::string::npos) << events;
        EXPECT_EQ(events.find(told, at + 1), std::string::npos) << events;
        EXPECT_NE(events.find(std::string(c.file) + " was damaged - its " + std::to_string(c.kept.size()) +
                              " whole rows were loaded"),
                  std::string::npos)
            << events;
    }
}

// A normal start on a machine without a display runs quietly instead of
// aborting inside Qt, and says so.
TEST_F(ProgramTest, AStartWithoutADisplayRunsAsTheQuietStart) {
    dir.write("data/VARNOFTR.INI", "TRACE=1\r\n");
    auto p = start(clientLine(), false);
    ASSERT_TRUE(waitFor("FTPEVENT.LOG", "P007"));
    EXPECT_EQ(stop(*p), 0);
    EXPECT_NE(read("FTPEVENT.LOG").find("W P007 14/12/2026 "), std::string::npos);
    EXPECT_NE(read("FTPEVENT.LOG").find(" - No display was found - VARNOFTR runs as in NOGUI mode\r\n"),
              std::string::npos);
    EXPECT_NE(p->readAllStandardError().toStdString().find("No display was found - VARNOFTR runs as in NOGUI mode"),
              std::string::npos);
    EXPECT_NE(read("FTPEVENT.LOG").find("I998"), std::string::npos);
}

// A display named but served by nobody (its session gone), or an empty
// DISPLAY, is no display: quiet and normal starts run without one, say so
// once, and end as they always do.
TEST_F(ProgramTest, ADisplayThatDoesNotAnswerIsNoDisplay) {
    dir.write("data/VARNOFTR.INI", "TRACE=1\r\n");
    const struct {
        const char* name;
        const char* display;
        bool quiet;
        const char* said;
    } cases[] = {
        {"a dead display, quiet start", ":4711", true,
         "No display answers - the display \":4711\" does not answer"},
        {"a dead display, normal start", ":4711", false,
         "No display answers - the display \":4711\" does not answer"},
        {"an empty DISPLAY, quiet start", "", true, "No display answers - no display is named (DISPLAY is empty)"},
        {"an empty DISPLAY, normal start", "", false, "No display was found - VARNOFTR runs as in NOGUI mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("data/FTPEVENT.LOG"));
        auto p = start((c.quiet ? "NOGUI" : "") + clientLine(), Screen::Virtual, QString::fromLatin1(c.display));
        ASSERT_TRUE(waitFor("FTPEVENT.LOG", "I010")) << p->readAllStandardError().toStdString();
        EXPECT_EQ(stop(*p), 0);
        const std::string events = read("FTPEVENT.LOG");
        const size_t at = events.find(" P007 ");
        ASSERT_NE(at, std::string::npos) << events;
        EXPECT_EQ(events.find(" P007 ", at + 1), std::string::npos) << events;
        EXPECT_NE(events.find(c.said), std::string::npos) << events;
        EXPECT_NE(p->readAllStandardError().toStdString().find(c.said), std::string::npos);
        EXPECT_NE(events.find("I998"), std::string::npos);
    }
}

// A working copy cut off by a kill leaves nothing behind: no half copy
// under its name, and what was made beside it (where the file system makes
// no file without a name) is the desktop's own leftover, named in its
// journal before it is made and removed by the next start. A desktop killed
// with SIGKILL in the middle of a 200 MB copy into its working folder, then
// a start.
TEST_F(ProgramTest, AWorkingCopyCutOffByAKillIsSweptAtTheNextStart) {
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("data/FTP"));
    fs::create_directories(dir.file("payroll"));
    const fs::path source = dir.file("payroll") / fixtures::sentFileNames().front().name;
    const std::uintmax_t size = std::uintmax_t{200} << 20;
    {
        std::ofstream big(source, std::ios::binary);
        const std::string block(1 << 20, 'p');
        for (int i = 0; i < 200; ++i) big << block;
    }
    const pid_t desktop = ::fork();
    if (desktop == 0) {
        // The desktop's road for a working copy, as it runs after its start.
        platform::usePartialJournal(platform::joinPath(data(), kDesktopPartialJournal), {data()});
        std::string error;
        platform::copyFile(platform::Cp1255Path::fromText(platform::utf8ToCp1255(source.string())), platform::Cp1255Path::fromText(data() + "FTP/ABC12345.DAT"), error);
        ::_exit(0);
    }
    // Killed the moment it holds its copy open in the working folder.
    const std::string folder = fs::canonical(dir.file("data/FTP")).string() + "/";
    const std::string fds = "/proc/" + std::to_string(desktop) + "/fd";
    const bool atWork = varno::fixtures::waitUntil(
        [&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(fds, ec)) {
                const fs::path target = fs::read_symlink(e.path(), ec);
                if (!ec && target.string().rfind(folder, 0) == 0) return true;
            }
            return false;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(1));
    ::kill(desktop, SIGKILL);
    ::waitpid(desktop, nullptr, 0);
    ASSERT_TRUE(atWork);
    for (const auto& e : fs::directory_iterator(dir.file("data/FTP"))) {
        const std::string name = e.path().filename().string();
        if (name == "ABC12345.DAT") EXPECT_EQ(fs::file_size(e.path()), size) << "a half copy under the copy's name";
        else EXPECT_EQ(name.rfind(".ABC12345.DAT.", 0), 0u) << name;
    }

    auto p = start("NOGUI" + clientLine());
    ASSERT_TRUE(waitFor("FTPEVENT.LOG", "I010"));
    EXPECT_EQ(stop(*p), 0);
    for (const auto& e : fs::directory_iterator(dir.file("data/FTP")))
        EXPECT_NE(e.path().filename().string().rfind(".ABC12345.DAT.", 0), 0u) << e.path();
    EXPECT_TRUE(fs::exists(source));
}

TEST_F(ProgramTest, WrongParametersInQuietModeAreLoggedAndEnd) {
    auto p = start("NOGUIMIFAL=1,USER=ABC1,VARNODIR=" + data() + ",SISMA=415096");
    ASSERT_TRUE(p->waitForFinished(varno::fixtures::scaledMs(20000)));
    EXPECT_EQ(p->exitCode(), kExitRefused);
    const std::string err = p->readAllStandardError().toStdString();
    EXPECT_NE(err.find("VarnoFtr: VarnoFtr -  Wrong parameters ==>MIFAL=1,USER=ABC1,VARNODIR=" + data() + "<== "),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("415096"), std::string::npos);
    EXPECT_EQ(noTimes(read("FTPSEND.LOG")), "14/12/2026 hh:mm:ss Message not shown: VarnoFtr: VarnoFtr -  Wrong "
                                            "parameters ==>MIFAL=1,USER=ABC1,VARNODIR=" + data() + "<== \r\n");
    EXPECT_EQ(read("FTPEVENT.LOG"), "");
}

TEST_F(ProgramTest, AWrongLaunchCodeEnds) {
    auto p = start(clientLine("123"));
    ASSERT_TRUE(p->waitForFinished(varno::fixtures::scaledMs(20000)));
    EXPECT_EQ(p->exitCode(), kExitRefused);
    EXPECT_NE(p->readAllStandardError().toStdString().find("תוכנה זו ניתנת להפעלה מתוך ורנו פרו או מתוך חלונות קלונט בלבד"),
              std::string::npos);
    EXPECT_EQ(read("FTPEVENT.LOG"), "");
}

TEST_F(ProgramTest, TheServiceStartsWithTheStoredIdentity) {
    dir.write("data/VARNOFTS.INI", "MIFAL=1234\r\nUSER=abc0001\r\n");
    auto p = start(data() + ",SERVICE");
    ASSERT_TRUE(waitFor("FTPEVENT.LOG", "I010"));
    EXPECT_EQ(stop(*p), 0);
    const std::string events = noTimes(read("FTPEVENT.LOG"));
    const std::string anon = " 14/12/2026 hh:mm:ss -------/----- - ";
    const std::string keys = "VARNODIR=" + data() + ",DISTRIB=" + data() +
                             ",MIFAL=01234,HDR=ABC,USER=ABC0001,HOST=*,HOST2=*,HAFAZA=5,TDIRUT=5";
    const std::string expected =
        "I 0001" + anon + "VarnoFTR has been activated by service  - 14/12/2026 - 14/12/2026 hh:mm:ss Command line: " +
        data() + ",SERVICE\r\n" + "I 0002" + anon + "VarnoFTR initializing        cc=" + keys + "\r\n" + "I 0003" +
        anon + "VarnoFTR reading parameters  cc=" + keys + "\r\n" + "I I010 14/12/2026 hh:mm:ss ABC0001/01234 - ";
    EXPECT_EQ(events.substr(0, expected.size()), expected);
    EXPECT_NE(events.find("I I998 14/12/2026 hh:mm:ss ABC0001/01234 - VarnoFTR Ended       - Unload mode = 2"),
              std::string::npos);
    EXPECT_EQ(read("VARNOFTS.INI").substr(0, 6), "OTHER=");
    EXPECT_EQ(std::filesystem::status(dir.file("data/VARNOFTS.INI")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ProgramTest, ASecondInstanceEndsAtOnceAndSaysSo) {
    auto first = start("NOGUI" + clientLine());
    ASSERT_TRUE(waitFor("FTPEVENT.LOG", "I010"));
    // Other users read a program's command line: the launch code is gone from it.
    std::string cmdline = fixtures::readFile("/proc/" + std::to_string(first->processId()) + "/cmdline");
    EXPECT_EQ(cmdline.find("415096"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("MIFAL=1234,USER=ABC0001"), std::string::npos) << cmdline;
    auto second = start("NOGUI" + clientLine());
    ASSERT_TRUE(second->waitForFinished(varno::fixtures::scaledMs(20000)));
    EXPECT_EQ(second->exitCode(), kExitRefused);
    EXPECT_EQ(stop(*first), 0);
    const std::string events = read("FTPEVENT.LOG");
    size_t starts = 0;
    for (size_t pos = 0; (pos = events.find("I010", pos)) != std::string::npos; ++pos)
        ++starts;
    EXPECT_EQ(starts, 1u);
    EXPECT_NE(events.find(" - Another VarnoFTR of this user is running - this start ends\r\n"), std::string::npos)
        << events;
}

// Without a runtime folder the lock lies in the data folder, and a link
// planted in its place is never followed.
TEST_F(ProgramTest, TheInstanceLockIsNeverOpenedThroughALink) {
    dir.write("victim.txt", "not the lock's\n");
    std::filesystem::create_symlink(dir.file("victim.txt"), dir.file("data/VARNOFTR.lock"));
    auto p = startWithLock("NOGUI" + clientLine(), {});
    ASSERT_TRUE(waitFor("FTPEVENT.LOG", "I010"));
    EXPECT_EQ(stop(*p), 0);
    EXPECT_EQ(dir.read("victim.txt"), "not the lock's\n");
    EXPECT_NE(read("FTPEVENT.LOG").find("W P009 "), std::string::npos) << read("FTPEVENT.LOG");
}

// A stop by the system (SIGTERM) while start-up waits in one of its boxes
// takes the box's own answer: start-up goes on as that answer leads and the
// program ends. A list is saved only once start-up has loaded it, so the
// saved lists keep every row.
TEST_F(ProgramTest, AStopDuringAStartUpBoxKeepsTheSavedLists) {
    auto display = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(display->name().isEmpty()) << display->failure().toStdString();
    struct Case {
        const char* what;
        std::function<std::string()> line;
        std::function<void()> setUp;
        const char* box; // the title of the box the stop arrives in
        int exitCode;
        bool endEvents; // I998 and I999 of a started program
    };
    const std::vector<Case> cases{
        {"wrong parameters", [this] { return "MIFAL=1234,USER=ABC0001,VARNODIR=" + data() + ",SISMA=415096"; }, [] {},
         "VarnoFtr", kExitRefused, false},
        {"wrong launch code", [this] { return clientLine("123"); }, [] {}, "הפעלה שגויה", kExitRefused, false},
        {"run-time error before the lists are read", [this] { return clientLine(); },
         [this] {
             dir.write("data/VARNOFTR.INI", "TRACE=1\r\n");
             std::filesystem::create_directories(dir.file("data/FTPEVENT.LOG")); // no event can be written
         },
         "VARNOFTR", kExitRuntimeError, false},
        {"after the lists are read", [this] { return clientLine(); },
         [this] {
             // The first server check cannot start the engine; its error event
             // would be mailed, and the mail program is missing: a box says so.
             dir.write("data/EMAILFTP.DAT", "EMAILSERVER  smtp.example\r\nADDRECIPIENT clerk@example\r\n");
         },
         "העברת קבצים", kExitNormal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.file("data"));
        std::filesystem::create_directories(dir.file("data"));
        writeSavedLists();
        c.setUp();
        const std::string in = read("FTPIN.DAT");
        const std::string out = read("FTPOUT.DAT");

        auto p = start(c.line(), Screen::Virtual, display->name());
        // On a busy machine a virtual display can be lost under a program,
        // or be too slow to answer its first question (Qt's "could not
        // connect to display"; the program's own "No display answers", after
        // which it runs without one): the start is made again on a display
        // of its own; any other early end is a failure.
        for (int again = 0; display->waitForWindow(c.box).empty(); ++again) {
            ASSERT_LT(again, 2) << "no box came: " << c.box;
            ASSERT_TRUE(p->waitForFinished(varno::fixtures::scaledMs(5000))) << "no box came: " << c.box;
            const std::string said = p->readAllStandardError().toStdString();
            ASSERT_TRUE(said.find("could not connect to display") != std::string::npos ||
                        said.find("No display answers") != std::string::npos)
                << said;
            display = std::make_unique<VirtualDisplay>();
            ASSERT_FALSE(display->name().isEmpty()) << display->failure().toStdString();
            p = start(c.line(), Screen::Virtual, display->name());
        }
        EXPECT_EQ(stop(*p), c.exitCode) << p->readAllStandardError().toStdString();
        EXPECT_EQ(read("FTPIN.DAT"), in);
        EXPECT_EQ(read("FTPOUT.DAT"), out);
        const std::string events = std::filesystem::is_regular_file(dir.file("data/FTPEVENT.LOG"))
                                       ? read("FTPEVENT.LOG")
                                       : std::string();
        EXPECT_EQ(events.find("I998") != std::string::npos, c.endEvents) << events;
        EXPECT_EQ(events.find("I999") != std::string::npos, c.endEvents) << events;
    }
}

// The service's log-in of the one operator who types a password waits for
// nobody, whatever display there is: the log-in fails with its message and
// the program ends without touching the lists.
TEST_F(ProgramTest, TheServiceNeverWaitsForThePasswordOperator) {
    VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << display.failure().toStdString();
    for (const Screen screen : {Screen::Virtual, Screen::Offscreen, Screen::None}) {
        SCOPED_TRACE(static_cast<int>(screen));
        std::filesystem::remove_all(dir.file("data"));
        std::filesystem::create_directories(dir.file("data"));
        writeSavedLists();
        dir.write("data/VARNOFTS.INI", "MIFAL=08888\r\nUSER=OZM7052\r\n");
        const std::string in = read("FTPIN.DAT");
        const std::string out = read("FTPOUT.DAT");

        auto p = start(data() + ",SERVICE", screen, display.name());
        ASSERT_TRUE(p->waitForFinished(varno::fixtures::scaledMs(20000))) << "the program waits";
        EXPECT_EQ(p->exitCode(), kExitRefused);
        EXPECT_NE(read("FTPSEND.LOG").find(platform::utf8ToCp1255("יש למלא סיסמה")), std::string::npos)
            << read("FTPSEND.LOG");
        EXPECT_EQ(read("VARNOFTS.INI"), "MIFAL=08888\r\nUSER=OZM7052\r\n");
        EXPECT_EQ(read("FTPIN.DAT"), in);
        EXPECT_EQ(read("FTPOUT.DAT"), out);
        EXPECT_EQ(read("FTPEVENT.LOG").find("I998"), std::string::npos);
    }
}

// Write an older installation left open to the group or to everyone is taken
// from the data folder, its FTP folder, the lists and the logs, the other
// folders the programs write (the incoming folders, distrib and distrib3,
// the data folder's ZIP, ARTICLES, SAS70, REP and HISTORY) at start, and
// said once; a BUREAU.INI others may write is refused with an error, and its
// mode is the bureau's to mend.
TEST_F(ProgramTest, ModesLeftOpenAreMadePrivateAtStartAndSaidOnce) {
    namespace fs = std::filesystem;
    dir.write("data/VARNOFTR.INI", "TRACE=1\r\nFROMVRN=" + dir.file("in").string() + "/\r\nFROMVRT=" +
                                       dir.file("intst").string() + "/\r\n");
    for (const char* folder : {"in", "intst", "dist/DISTRIB", "dist/distrib3", "data/ZIP", "data/Articles",
                               "data/SAS70", "data/REP", "data/HISTORY"})
        fs::create_directories(dir.file(folder));
    dir.write("in/PAY.PCF", "received");
    dir.write("dist/DISTRIB/GUI.EXE", "program");
    writeSavedLists();
    dir.write("data/FTPEVENT.LOG", "");
    dir.write("data/FTP/VARNOFTP.PRG", "");
    dir.write("data/BUREAU.INI", "[Bureau]\r\nKey=k\r\n");
    const struct {
        const char* name;
        fs::perms before;
    } entries[] = {
        {"data", fs::perms::all},
        {"data/FTP", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec},
        {"data/FTPIN.DAT", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write | fs::perms::others_read | fs::perms::others_write},
        {"data/FTPOUT.DAT", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write},
        {"data/FTPEVENT.LOG", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write},
        {"data/FTP/VARNOFTP.PRG", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write},
        {"in", fs::perms::all},
        {"in/PAY.PCF", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write},
        {"intst", fs::perms::all},
        {"dist/DISTRIB", fs::perms::all},
        {"dist/DISTRIB/GUI.EXE", fs::perms::all},
        {"dist/distrib3", fs::perms::all},
        {"data/ZIP", fs::perms::all},
        {"data/Articles", fs::perms::all},
        {"data/SAS70", fs::perms::all},
        {"data/REP", fs::perms::all},
        {"data/HISTORY", fs::perms::all},
    };
    for (const auto& e : entries) fs::permissions(dir.file(e.name), e.before);
    const fs::perms bureau = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write;
    fs::permissions(dir.file("data/BUREAU.INI"), bureau);

    const auto times = [this](const char* code) {
        const std::string events = read("FTPEVENT.LOG");
        std::size_t n = 0;
        for (std::size_t at = events.find(code); at != std::string::npos; at = events.find(code, at + 1)) ++n;
        return n;
    };
    // Two starts: the second finds nothing left to say.
    for (std::size_t start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        std::string line = clientLine();
        const std::string distrib = "DISTRIB=D:\\GUI\\";
        line.replace(line.find(distrib), distrib.size(), "DISTRIB=" + dir.file("dist").string() + "/");
        auto p = this->start("NOGUI" + line);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < varno::fixtures::scaledMs(60000) && times(" I010 ") < start) QThread::msleep(50);
        ASSERT_EQ(times(" I010 "), start);
        QThread::msleep(500);
        EXPECT_EQ(stop(*p), 0);
    }
    EXPECT_EQ(times(" F008 "), 1u) << read("FTPEVENT.LOG");
    const std::string events = read("FTPEVENT.LOG");
    EXPECT_NE(events.find("Group and other write was taken from 17 entries of the programs' folders: "), std::string::npos)
        << events;
    EXPECT_NE(events.find("E F009 "), std::string::npos) << events;
    EXPECT_NE(events.find("BUREAU.INI can be written by other users; it is refused"), std::string::npos) << events;
    for (const auto& e : entries)
        EXPECT_EQ(fs::status(dir.file(e.name)).permissions() & (fs::perms::group_write | fs::perms::others_write),
                  fs::perms::none)
            << e.name;
    // Rewritten at the end, a list is no wider than 0640.
    EXPECT_EQ(fs::status(dir.file("data/FTPIN.DAT")).permissions() & ~(fs::perms::owner_read | fs::perms::owner_write |
                                                                       fs::perms::group_read),
              fs::perms::none);
    EXPECT_EQ(fs::status(dir.file("data/BUREAU.INI")).permissions(), bureau);
}

} // namespace
} // namespace varno::desktop::testing
