// The engine programs as the desktop starts them: real processes in a data
// folder of their own.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <tuple>
#include <utility>

#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"
#include "tests/fixtures/VirtualDisplay.h"

using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path kBin = fs::path(VARNO_BINARY_DIR) / "engine";

struct Result {
    int exitCode = -1;
    std::string err;
};

QStringList toArgs(const std::vector<std::string>& words) {
    QStringList args;
    for (const auto& w : words) args << QString::fromStdString(w);
    return args;
}

Result run(const fs::path& program, const std::vector<std::string>& words, const fs::path& cwd,
           const QStringList& env = {}) {
    QProcess p;
    p.setProgram(QString::fromStdString(program.string()));
    p.setArguments(toArgs(words));
    p.setWorkingDirectory(QString::fromStdString(cwd.string()));
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    p.start();
    p.waitForFinished(varno::fixtures::scaledMs(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardError().toStdString()};
}

// The 21 words of a server check, as the desktop makes them, and the switch.
std::vector<std::string> serverCheckWords(const fs::path& data) {
    return {"GETLOGS", data.string(), "", "12345", "TST", "TST12345", "127.0.0.1", "127.0.0.1", "DUMMY.DAT",
            "0",       "",            "", "N",     "*",   "PASSIVE",  "",          "",          "N",         "",
            "",        "0",           "/hide"};
}

}  // namespace

TEST(Engine, StartedThroughItsLinkInTheDataFolder) {
    TempDir data;
    fs::create_directory(data.file("FTP"));
    fs::create_symlink(kBin / "VARNOFTP", data.file("VARNOFTP.EXE"));
    data.write("VARNOFTP.FLG", "Server check\n14/12/2026                    ");

    const Result r = run(data.file("VARNOFTP.EXE"), serverCheckWords(data.path()), data.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string h = data.read("VARNOFTP.History.txt");
    EXPECT_NE(h.find(": Start script program VARNOFTP.EXE ** (V:"), std::string::npos) << h;
    EXPECT_NE(h.find(": End script EXE VARNOFTP.EXE ****\r\n"), std::string::npos) << h;
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

TEST(Engine, ASecondEngineInTheSameFolderEndsAtOnce) {
    TempDir data;
    data.write("VARNOFTP.History.txt", "the running engine's history\r\n");
    data.write("VARNOFTP.FLG", "busy\n");
    const std::string lock = data.file("VARNOFTP.LCK").string();
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    data.write("s.scr", "ZST\r\nLOG x\r\n");
    const Result r = run(kBin / "scriptrun", {data.file("s.scr").string()}, data.path());
    ::close(fd);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("another engine is running"), std::string::npos);
    // The running engine's files are not touched.
    EXPECT_EQ(data.read("VARNOFTP.History.txt"), "the running engine's history\r\n");
    EXPECT_TRUE(fs::exists(data.file("VARNOFTP.FLG")));
}

TEST(Engine, ASignalStillEndsTheRunProperly) {
    TempDir data;
    data.write("s.scr", "ZST\r\nLOG started\r\n");
    data.write("VARNOFTP.FLG", "busy\n");
    QProcess p;
    p.setProgram(QString::fromStdString((kBin / "scriptrun").string()));
    p.setArguments({QString::fromStdString(data.file("s.scr").string())});
    p.setWorkingDirectory(QString::fromStdString(data.path().string()));
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    // The run itself takes a moment; the engine then waits two seconds before it ends.
    // Stopped once its line is written, during its two seconds of end.
    ASSERT_TRUE(varno::fixtures::waitUntil(
        [&] {
            return varno::fixtures::readOrEmpty(data.file("VARNOFTP.History.txt")).find("|started\r\n") !=
                   std::string::npos;
        },
        std::chrono::seconds(30)));
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(varno::fixtures::scaledMs(10000)));
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
    const std::string h = data.read("VARNOFTP.History.txt");
    EXPECT_NE(h.find("|started\r\n"), std::string::npos);
    EXPECT_NE(h.find(": End script EXE VARNOFTP ****"), std::string::npos);
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}

// What a running engine has loaded, read while it waits out its end.
std::string mappedFiles(const QProcess& p) {
    return varno::fixtures::readFile("/proc/" + std::to_string(p.processId()) + "/maps");
}

// Starts scriptrun on <data>/s.scr holding <script>, with the named words
// taken out of the environment and <env> ("NAME=value") put in.
void startScriptrun(QProcess& p, const TempDir& data, const std::string& script,
                    std::initializer_list<const char*> cleared, const QStringList& env) {
    data.write("s.scr", script);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* name : cleared) e.remove(QString::fromLatin1(name));
    for (const QString& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    p.setProgram(QString::fromStdString((kBin / "scriptrun").string()));
    p.setArguments({QString::fromStdString(data.file("s.scr").string())});
    p.setWorkingDirectory(QString::fromStdString(data.path().string()));
    p.start();
}

// A run of `script` by scriptrun in `data` with these variables set (and no
// other display), read while it waits out its end: what it had loaded.
std::string mappedByARun(const TempDir& data, const std::string& script, const QStringList& env) {
    QProcess p;
    startScriptrun(p, data, script, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VARNO_QUIET"}, env);
    EXPECT_TRUE(p.waitForStarted());
    // The run is over well before the two seconds of its end.
    const auto written = [&data] {
        return varno::fixtures::readOrEmpty(data.file("VARNOFTP.History.txt")).find("To nobody") != std::string::npos;
    };
    EXPECT_TRUE(varno::fixtures::waitUntil(written, std::chrono::seconds(30)));
    const std::string maps = mappedFiles(p);
    EXPECT_TRUE(p.waitForFinished(varno::fixtures::scaledMs(20000)));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return maps;
}

TEST(Engine, LoadsItsWindowsOnlyForARunThatCanShowThemOnADisplay) {
    const std::string windowed = "ZST\r\nSHOWINFO \"made: %%Today%%\"\r\nMESSAGE \"To nobody\" 0\r\n";
    const std::string plain = "ZST\r\nLET A = 1\r\nLOG \"To nobody\"\r\n";
    struct Case {
        const char* name;
        QStringList env;
        const std::string& script;
        bool windows;
    };
    const Case cases[] = {
        {"no display at all", {}, windowed, false},
        {"a display and a script with windows", {"QT_QPA_PLATFORM=offscreen"}, windowed, true},
        {"a display and a script without windows", {"QT_QPA_PLATFORM=offscreen"}, plain, false},
        {"a quiet run on a display that draws nowhere", {"QT_QPA_PLATFORM=offscreen", "VARNO_QUIET=1"}, windowed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        const std::string maps = mappedByARun(data, c.script, c.env);
        EXPECT_EQ(maps.find("libQt6Widgets") != std::string::npos, c.windows) << maps;
        EXPECT_EQ(maps.find("libQt6Gui") != std::string::npos, c.windows) << maps;
        EXPECT_EQ(maps.find("varno-engine-windows.so") != std::string::npos, c.windows);
        EXPECT_NE(maps.find("libQt6Core"), std::string::npos);
        // Either way nobody answers the box: its text is in the history.
        const std::string h = data.read("VARNOFTP.History.txt");
        EXPECT_NE(h.find("To nobody"), std::string::npos) << h;
        EXPECT_EQ(h.find("no windows can be shown"), std::string::npos) << h;
    }
}

TEST(Engine, OnARealDisplayAScriptWithoutWindowsLoadsNoneAndAMessageIsAnsweredByAPerson) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/setup installs them)";
    varno::fixtures::VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << display.failure().toStdString();
    // The X keyboard library copies key names with strndup from buffers that
    // hold no NUL; the sanitizer's strict string checks read past them. That
    // is the library's, not ours: those checks stay off for these runs only.
    QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    asan += (asan.isEmpty() ? "" : ":") + QStringLiteral("strict_string_checks=0");
    const QStringList env{"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=" + asan};
    {
        SCOPED_TRACE("a script without windows");
        TempDir data;
        const std::string maps = mappedByARun(data, "ZST\r\nLOG \"To nobody\"\r\n", env);
        EXPECT_EQ(maps.find("libQt6Widgets"), std::string::npos) << maps;
        EXPECT_EQ(maps.find("libxcb"), std::string::npos) << maps;
        EXPECT_EQ(maps.find("varno-engine-windows.so"), std::string::npos) << maps;
    }
    SCOPED_TRACE("a script with a message box");
    TempDir data;
    QProcess p;
    startScriptrun(p, data, "ZST\r\nMESSAGE \"Shown to the clerk\" 0\r\nLOG \"answered\"\r\n",
                   {"WAYLAND_DISPLAY", "VARNO_QUIET"}, env);
    ASSERT_TRUE(p.waitForStarted());
    const std::string box = display.waitForWindow("VARNOFTP");
    ASSERT_FALSE(box.empty()) << "no message box came up\n" << p.readAllStandardError().toStdString();
    const std::string maps = mappedFiles(p);
    EXPECT_NE(maps.find("varno-engine-windows.so"), std::string::npos) << maps;
    // The box waits for the clerk: nothing after it has run.
    EXPECT_EQ(data.read("VARNOFTP.History.txt").find("answered"), std::string::npos);
    // The clerk presses Enter on it.
    const QString id = QString::fromStdString(box);
    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", id}));
    ASSERT_TRUE(display.xdotool({"key", "--clearmodifiers", "Return"}));
    ASSERT_TRUE(p.waitForFinished(varno::fixtures::scaledMs(30000)));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_NE(data.read("VARNOFTP.History.txt").find("answered"), std::string::npos);
}

TEST(Engine, WithoutItsWindowsLibraryRunsOnAndSaysWhy) {
    // A copy of the program in a folder of its own has no library beside it.
    TempDir data;
    fs::copy_file(kBin / "scriptrun", data.file("scriptrun"));
    data.write("s.scr", "ZST\r\nLOG \"still runs\"\r\nMESSAGE \"To nobody\" 0\r\n");
    const Result r = run(data.file("scriptrun"), {data.file("s.scr").string()}, data.path(), {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("VARNOFTP: runs without windows: "), std::string::npos) << r.err;
    const std::string h = data.read("VARNOFTP.History.txt");
    EXPECT_NE(h.find("|---> Error: no windows can be shown ("), std::string::npos) << h;
    EXPECT_NE(h.find("varno-engine-windows.so"), std::string::npos) << h;
    EXPECT_NE(h.find("|still runs\r\n"), std::string::npos) << h;
    EXPECT_NE(h.find("To nobody"), std::string::npos) << h;
    EXPECT_NE(h.find(": End script EXE VARNOFTP ****"), std::string::npos) << h;
}

TEST(Scriptrun, AMissingScriptIsAnError) {
    TempDir dir;
    const Result r = run(kBin / "scriptrun", {dir.file("none.scr").string()}, dir.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("cannot read the script file"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("VARNOFTP.History.txt")));
    EXPECT_EQ(run(kBin / "scriptrun", {}, dir.path()).exitCode, 2);
}

TEST(Scriptrun, TheCipherWordComesFromTheEnvironmentAndIsNeverWritten) {
    TempDir dir;
    dir.write("s.scr", "ZST\r\nLOG \"word=%%Param14%%\"\r\nLET ExitCode = 5\r\n");
    std::vector<std::string> words{dir.file("s.scr").string()};
    for (int i = 1; i <= 13; ++i) words.push_back(std::to_string(i));
    words.push_back("*");
    const Result r = run(kBin / "scriptrun", words, dir.path(), {"VARNOFTP_FILE_PASSWORD=Very-Secret-9"});
    EXPECT_EQ(r.exitCode, 5);
    const std::string h = dir.read("VARNOFTP.History.txt");
    EXPECT_EQ(h.find("Very-Secret-9"), std::string::npos);
    EXPECT_NE(h.find("|word=<hidden>\r\n"), std::string::npos);
}

TEST(Scriptrun, NoChildInheritsTheCipherWordAndEveryFileIsTheUsersOwn) {
    TempDir dir;
    dir.write("dump.sh", "#!/bin/sh\nenv > \"$1\"\n");
    fs::permissions(dir.file("dump.sh"), fs::perms::owner_all);
    dir.write("s.scr", "ZST\r\nLOCAL-EXECANDWAIT \"" + dir.file("dump.sh").string() + "\" \"" +
                           dir.file("env.txt").string() + "\"\r\nOUTPUTOPEN 9 made.txt\r\nOUTPUTWRITE 9 \"x\"\r\n"
                           "OUTPUTCLOSE 9\r\nLOCAL-MD \"" + dir.file("sub").string() + "\"\r\n");
    std::vector<std::string> words{dir.file("s.scr").string()};
    for (int i = 1; i <= 13; ++i) words.push_back(std::to_string(i));
    words.push_back("*");
    // Started as from a shell that lets everyone write.
    const mode_t before = ::umask(0);
    const Result r = run(kBin / "scriptrun", words, dir.path(), {"VARNOFTP_FILE_PASSWORD=Very-Secret-9"});
    ::umask(before);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string env = dir.read("env.txt");
    ASSERT_FALSE(env.empty());
    EXPECT_EQ(env.find("VARNOFTP_FILE_PASSWORD"), std::string::npos) << env;
    EXPECT_EQ(env.find("Very-Secret-9"), std::string::npos) << env;
    const auto others = fs::perms::group_write | fs::perms::others_all;
    for (const char* name : {"env.txt", "made.txt", "sub", "VARNOFTP.History.txt"}) {
        ASSERT_TRUE(fs::exists(dir.file(name))) << name;
        EXPECT_EQ(fs::status(dir.file(name)).permissions() & others, fs::perms::none) << name;
    }
}

// The kernel shows a process's environment as the block it started with,
// whatever the process's list of variables says later: the word must be
// gone from that block while the engine runs.
TEST(Scriptrun, TheCipherWordLeavesTheEnvironmentBlockOfTheRunningEngine) {
    TempDir dir;
    dir.write("s.scr", "ZST\r\nOUTPUTOPEN 9 waiting.txt\r\nOUTPUTWRITE 9 \"x\"\r\nOUTPUTCLOSE 9\r\nWAITFORFILE go.txt\r\n"
                       "LOG \"word=%%Param14%%\"\r\n");
    std::vector<std::string> words{dir.file("s.scr").string()};
    for (int i = 1; i <= 13; ++i) words.push_back(std::to_string(i));
    words.push_back("*");
    QProcess p;
    p.setProgram(QString::fromStdString((kBin / "scriptrun").string()));
    p.setArguments(toArgs(words));
    p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("VARNOFTP_FILE_PASSWORD", "Very-Secret-9");
    e.insert("VARNO_TEST_BESIDE", "still-here");
    p.setProcessEnvironment(e);
    p.start();
    ASSERT_TRUE(p.waitForStarted(varno::fixtures::scaledMs(30000)));
    ASSERT_TRUE(varno::fixtures::waitUntil([&] { return fs::exists(dir.file("waiting.txt")); },
                                           std::chrono::milliseconds(30000)));
    const std::string block = varno::fixtures::readFile("/proc/" + std::to_string(p.processId()) + "/environ");
    dir.write("go.txt", "");
    EXPECT_TRUE(p.waitForFinished(varno::fixtures::scaledMs(30000)));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_NE(block.find("VARNO_TEST_BESIDE=still-here"), std::string::npos);
    EXPECT_EQ(block.find("Very-Secret-9"), std::string::npos);
    // The run still has the word.
    EXPECT_NE(dir.read("VARNOFTP.History.txt").find("|word=<hidden>\r\n"), std::string::npos);
}

// A line of 300 MiB (a file with no line end) is passed over, never held:
// the read fails with a short error, memory and the history stay small.
TEST(Scriptrun, AHugeLineIsPassedOverNotHeld) {
    TempDir dir;
    constexpr std::uint64_t kHuge = std::uint64_t{300} << 20;
    {
        std::ofstream out(dir.file("huge.txt"), std::ios::binary);
        out << "start of a line that never ends ";
    }
    fs::resize_file(dir.file("huge.txt"), kHuge);
    dir.write("after.txt", "");
    dir.write("s.scr", "ZST\r\nLET Rec = before\r\nINPUTOPEN 7 huge.txt\r\nINPUTREAD 7 Rec\r\nLET Read = success\r\n"
                       "INPUTREAD 7 Rec\r\nLET Again = success\r\nINPUTCLOSE 7\r\n"
                       "LOG \"read=%%Read%% again=%%Again%% rec=<%%Rec%%>\"\r\n");
    const Result r = run(kBin / "scriptrun", {dir.file("s.scr").string()}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string h = dir.read("VARNOFTP.History.txt");
    EXPECT_LT(h.size(), 64u * 1024);
    EXPECT_NE(h.find("A line longer than 1048576 bytes is not read into Rec"), std::string::npos) << h;
    EXPECT_NE(h.find("|read=True again=False rec=<>\r\n"), std::string::npos) << h;
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 200L * 1024) << "KiB at the peak";
}

namespace {

// The engine started with a pipe as its descriptor 3, named by
// VARNO_START_FD, as the desktop starts it: what the pipe held when the
// engine ended ("" when nothing), and the engine's exit code.
std::pair<std::string, int> startNotice(const fs::path& program, const std::vector<std::string>& words,
                                        const fs::path& cwd) {
    int notice[2];
    if (::pipe2(notice, O_CLOEXEC) != 0) return {"no pipe", -1};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(notice[1], 3);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::setenv("VARNO_START_FD", "3", 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(notice[1]);
    std::string held;
    char buffer[16];
    for (ssize_t n; (n = ::read(notice[0], buffer, sizeof buffer)) > 0;) held.append(buffer, static_cast<size_t>(n));
    ::close(notice[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {held, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

// The engine's word that its run is its own: one byte once it holds the run
// lock, the pipe closed when it ends; an engine refused by another's lock
// says nothing.
TEST(Engine, AnnouncesItsStartOnceItHoldsTheRunLock) {
    TempDir data;
    data.write("s.scr", "ZST\r\nLOG x\r\n");
    auto [held, code] = startNotice(kBin / "scriptrun", {data.file("s.scr").string()}, data.path());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(held, std::string(1, '\x01'));

    const int fd = ::open(data.file("VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    std::tie(held, code) = startNotice(kBin / "scriptrun", {data.file("s.scr").string()}, data.path());
    ::close(fd);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(held, "");
}

// A starter that does not read its pipe until the engine has ended, with the
// pipe already full: the notice is left unsaid and the run goes on to its end
// (it must not wait on the pipe while it holds the run lock).
TEST(Engine, AStartNoticeOnAFullPipeNeverHoldsTheRunUp) {
    TempDir data;
    data.write("s.scr", "ZST\r\nLOG \"ran to its end\"\r\n");
    int notice[2];
    ASSERT_EQ(::pipe2(notice, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(notice[1], block.data(), block.size()) > 0) {}
    ASSERT_EQ(errno, EAGAIN);
    // The engine gets a descriptor that would block, as a starter's is.
    ASSERT_EQ(::fcntl(notice[1], F_SETFL, ::fcntl(notice[1], F_GETFL) & ~O_NONBLOCK), 0);
    const fs::path program = kBin / "scriptrun";
    const std::string script = data.file("s.scr").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(notice[1], 3);
        if (::chdir(data.path().c_str()) != 0) ::_exit(126);
        ::setenv("VARNO_START_FD", "3", 1);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(script.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    ::close(notice[1]);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0);
    pollfd ended{pidfd, POLLIN, 0};
    const int ready = ::poll(&ended, 1, varno::fixtures::scaledMs(30000));
    ::close(pidfd);
    if (ready != 1) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(notice[0]);
    ASSERT_EQ(ready, 1) << "the engine did not end while its start notice could not be written";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(data.read("VARNOFTP.History.txt").find("ran to its end"), std::string::npos);
    EXPECT_FALSE(fs::exists(data.file("VARNOFTP.FLG")));
}
