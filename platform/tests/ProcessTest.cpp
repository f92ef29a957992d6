/*
 * Starts real programs, mostly /bin/sh, and checks both what the caller is told and what the child
 * receives: arguments, environment, folder, descriptor and signal state. Children report through
 * files in a temporary folder. After startAndWait has seen the end of a child its file can be read
 * at once; a child that outlives the call is polled for with waitForFile. Signal settings belong
 * to the whole process and are inherited by children, so the test that changes them restores them.
 */
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TextFile.h"

#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <thread>

using namespace varno::platform;

namespace {

// Waits until the file exists with content, for the detached children.
std::optional<std::string> waitForFile(const std::string& path, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 10) {
        // The closing newline marks the text as complete; without this check a file caught half
        // written could be returned.
        if (auto content = readFile(path); content && !content->empty() && content->back() == '\n')
            return content;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On a time-out the caller gets whatever is there, possibly nullopt, so its comparison shows
    // the actual state.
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

    // The shell ends itself with signal 9. That is reported in the shells' manner as 128 plus the
    // signal, here 137, along with an error text, though the start itself succeeded.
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
    // A path that does not exist, a name not found in PATH and an empty name must all show as not
    // started with an error text, and not as an exit code such as the 127 a shell would give.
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
    // The star, $HOME and the semicolon come through unexpanded, and the Hebrew word arrives as
    // UTF-8, two bytes for each of its four CP1255 bytes.
    EXPECT_EQ(readFile(out), "[]\n[two words]\n[*]\n[$HOME]\n[\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D]\n[a;b|c]\n");
}

TEST(Process, ExtraEnvironmentAndWorkingFolder) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ProcessOptions options;
    options.workDir = base;
    // HOME stands for a variable that is normally set already: the extra value must replace the
    // inherited one.
    options.extraEnv = {{"VARNOFTP_FILE_PASSWORD", "s3cret word"}, {"HOME", "/replaced"}};
    auto r = startAndWait("/bin/sh", {"-c", "printf '%s|%s|%s\\n' \"$VARNOFTP_FILE_PASSWORD\" \"$HOME\" \"$PWD\" > out.txt"},
                          options);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(joinPath(base, "out.txt")), "s3cret word|/replaced|" + base + "\n");

    ProcessOptions badDir;
    // The program itself exists, so the failure can only come from the folder.
    badDir.workDir = joinPath(base, "missing");
    auto bad = startAndWait("/bin/true", {}, badDir);
    EXPECT_FALSE(bad.started);
    EXPECT_FALSE(bad.error.empty());
}

TEST(Process, TimeOutLeavesChildRunning) {
    QTemporaryDir dir;
    const std::string marker = joinPath(dir.path().toStdString(), "done.txt");
    const auto start = std::chrono::steady_clock::now();
    // The limit is 100 ms and the child sleeps 1500 ms, so returning in under 1000 ms shows the
    // wait was cut short.
    auto r = startAndWait("/bin/sh", {"-c", "sleep 1.5; echo done > \"$0\"", marker}, {}, 100);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    EXPECT_EQ(waitForFile(marker), "done\n"); // it went on after the time-out

    // A limit that is not reached changes nothing: the exit code is the child's own.
    auto quick = startAndWait("/bin/sh", {"-c", "exit 3"}, {}, 5000);
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.exitCode, 3);
}

TEST(Process, DetachedDoesNotWaitAndLeavesNoZombie) {
    QTemporaryDir dir;
    const std::string marker = joinPath(dir.path().toStdString(), "pid.txt");
    const auto start = std::chrono::steady_clock::now();
    ProcessOptions options;
    // Window wishes mean nothing to a shell without a window; they must not keep it from starting.
    options.minimized = true;
    options.noFocus = true;
    auto r = startDetached("/bin/sh", {"-c", "sleep 1; echo $$ > \"$0\"", marker}, options);
    // The child sleeps for a second first, so a call that waited for it could not be back within
    // 800 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
    ASSERT_TRUE(r.started) << r.error;
    const auto content = waitForFile(marker);
    ASSERT_TRUE(content.has_value());
    const pid_t pid = std::stoi(*content);
    // Once it has ended, the reaper collects it: no zombie stays behind.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        // Signal 0 only asks whether the process id exists. A zombie still counts as existing, so
        // failure here means the child has been collected as well as ended.
        gone = ::kill(pid, 0) != 0;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST(Process, ShellOpenRefusesEmpty) { EXPECT_FALSE(shellOpen("")); }

namespace {

// Sets signals' dispositions for one test and gives the old ones back, so
// that no test's change reaches another test's children.
class SignalDispositions {
public:
    void set(int sig, void (*handler)(int)) {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        struct sigaction old {};
        ::sigaction(sig, &sa, &old);
        // The old disposition is kept for every call, also when the same signal is set twice.
        m_saved.emplace_back(sig, old);
    }
    ~SignalDispositions() {
        // Going backwards makes the first disposition saved for a signal the last one put back.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) ::sigaction(it->first, &it->second, nullptr);
    }

private:
    std::vector<std::pair<int, struct sigaction>> m_saved;
};

// Does nothing, but a caught signal differs from an ignored one: exec resets handlers to the
// default, while ignored signals stay ignored.
void caught(int) {}

} // namespace

// What this program ignores, catches or blocks is never a child's: every
// signal starts at its default, none blocked; the descriptor handed over is
// the child's descriptor 3.
TEST(Process, ChildrenStartWithDefaultSignalsAndTheDescriptorHandedOver) {
    SignalDispositions dispositions;
    // Ignored signals pass through both fork and exec, so they reach the child's program unless
    // the start code resets them.
    for (int sig : {SIGIO, SIGPIPE, SIGHUP, SIGUSR2, SIGALRM})
        dispositions.set(sig, SIG_IGN);
    dispositions.set(SIGUSR1, caught);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    // The mask of blocked signals survives fork and exec in the same way. The old mask is saved to
    // be restored after the child has run.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);

    QTemporaryDir dir;
    const std::string out = joinPath(dir.path().toStdString(), "status.txt");
    int pipeFds[2];
    // With O_CLOEXEC neither end stays open in the child's program by itself, so its write to
    // descriptor 3 can only work through passFd.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ProcessOptions options;
    options.passFd = pipeFds[1];
    // exec puts cat in the shell's place, so the status written is that of the started process,
    // with the signal state it was given.
    auto r = startAndWait("/bin/sh",
                          {"-c", "printf x >&3; "
                                 "exec cat /proc/self/status > \"$0\"", out},
                          options);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(pipeFds[1]);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    char byte = 0;
    // The write end is closed by now, so a child that wrote nothing would make this read return 0
    // instead of blocking.
    EXPECT_EQ(::read(pipeFds[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    ::close(pipeFds[0]);
    std::string shown;
    const auto status = readFile(out);
    ASSERT_TRUE(status);
    for (size_t at = 0; at < status->size();) {
        const size_t end = status->find('\n', at);
        const std::string line = status->substr(at, end - at);
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0 || line.rfind("SigCgt:", 0) == 0)
            shown += line + "\n";
        // Without this stop, npos + 1 would wrap to 0 and the loop would begin again.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // Each mask is hexadecimal with bit n-1 for signal n; a SIGTERM still blocked, signal 15,
    // would show as 4000 at the end of SigBlk.
    EXPECT_EQ(shown, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\nSigCgt:\t0000000000000000\n");
}
