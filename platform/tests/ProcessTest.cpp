#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TextFile.h"

#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

using namespace varno::platform;

namespace {

// Waits until the file exists with content, for the detached children.
std::optional<std::string> waitForFile(const std::string& path, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (auto content = readFile(path); content && !content->empty() && content->back() == '\n')
            return content;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return readFile(path);
}

} // namespace

TEST(Process, ExitCodes) {
    auto ok = startAndWait("/bin/true", {});
    EXPECT_TRUE(ok.started);
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_FALSE(ok.timedOut);

    auto fail = startAndWait("/bin/false", {});
    EXPECT_TRUE(fail.started);
    EXPECT_EQ(fail.exitCode, 1);

    auto seven = startAndWait("/bin/sh", {"-c", "exit 7"});
    EXPECT_EQ(seven.exitCode, 7);

    auto killed = startAndWait("/bin/sh", {"-c", "kill -9 $$"});
    EXPECT_TRUE(killed.started);
    EXPECT_EQ(killed.exitCode, 128 + 9);
    EXPECT_FALSE(killed.error.empty());
}

TEST(Process, ProgramFoundInPath) {
    auto r = startAndWait("true", {});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
}

TEST(Process, MissingProgramDoesNotStart) {
    for (const std::string program : {"/nonexistent/VARNOFTP.EXE", "no-such-program-varno", ""}) {
        auto r = startAndWait(program, {"x"});
        EXPECT_FALSE(r.started) << program;
        EXPECT_FALSE(r.error.empty()) << program;
        auto d = startDetached(program, {});
        EXPECT_FALSE(d.started) << program;
        EXPECT_FALSE(d.error.empty()) << program;
    }
}

TEST(Process, ArgumentsArriveAsGiven) {
    QTemporaryDir dir;
    const std::string out = joinPath(dir.path().toStdString(), "args.txt");
    // Each argument on its own line, between brackets, so blanks and empty words show.
    const std::vector<std::string> args = {"-c", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0\"", out,
                                           "", "two words", "*", "$HOME", "\xF9\xEC\xE5\xED", "a;b|c"};
    auto r = startAndWait("/bin/sh", args);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(out), "[]\n[two words]\n[*]\n[$HOME]\n[\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D]\n[a;b|c]\n");
}

TEST(Process, ExtraEnvironmentAndWorkingFolder) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ProcessOptions options;
    options.workDir = base;
    options.extraEnv = {{"VARNOFTP_FILE_PASSWORD", "s3cret word"}, {"HOME", "/replaced"}};
    auto r = startAndWait("/bin/sh", {"-c", "printf '%s|%s|%s\\n' \"$VARNOFTP_FILE_PASSWORD\" \"$HOME\" \"$PWD\" > out.txt"},
                          options);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(joinPath(base, "out.txt")), "s3cret word|/replaced|" + base + "\n");

    ProcessOptions badDir;
    badDir.workDir = joinPath(base, "missing");
    auto bad = startAndWait("/bin/true", {}, badDir);
    EXPECT_FALSE(bad.started);
    EXPECT_FALSE(bad.error.empty());
}

TEST(Process, TimeOutLeavesChildRunning) {
    QTemporaryDir dir;
    const std::string marker = joinPath(dir.path().toStdString(), "done.txt");
    const auto start = std::chrono::steady_clock::now();
    auto r = startAndWait("/bin/sh", {"-c", "sleep 1.5; echo done > \"$0\"", marker}, {}, 100);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    EXPECT_EQ(waitForFile(marker), "done\n"); // it went on after the time-out

    auto quick = startAndWait("/bin/sh", {"-c", "exit 3"}, {}, 5000);
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.exitCode, 3);
}

TEST(Process, DetachedDoesNotWaitAndLeavesNoZombie) {
    QTemporaryDir dir;
    const std::string marker = joinPath(dir.path().toStdString(), "pid.txt");
    const auto start = std::chrono::steady_clock::now();
    ProcessOptions options;
    options.minimized = true;
    options.noFocus = true;
    auto r = startDetached("/bin/sh", {"-c", "sleep 1; echo $$ > \"$0\"", marker}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
    ASSERT_TRUE(r.started) << r.error;
    const auto content = waitForFile(marker);
    ASSERT_TRUE(content.has_value());
    const pid_t pid = std::stoi(*content);
    // Once it has ended, the reaper collects it: no zombie stays behind.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(pid, 0) != 0;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST(Process, ShellOpenRefusesEmpty) { EXPECT_FALSE(shellOpen("")); }
