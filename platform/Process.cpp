/*
 * Starts child programs through one shared routine, spawn, and offers three ways to deal with
 * their end. startDetached leaves the child to a background thread, startAndWait blocks or polls
 * until it ends or time runs out, and startFollowed lets a FollowedChild object watch it from the
 * Qt event loop. Each child has one waiter at a time: whoever stops waiting on a time-out hands
 * the pid to reapInBackground and does not touch it again. fillExit turns a wait status into the
 * result's exit code and error.
 */
#include "platform/Process.h"

#include "platform/Cp1255.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace varno::platform {
namespace {

struct Spawned {
    pid_t pid = -1;
    std::string error;
    int errorNumber = 0;
};

// Keeps the strings alive while posix_spawn reads the char* arrays.
struct CStrings {
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    // Rebuilds the pointers on each call, ending with the null that exec expects. Call it after
    // the last change to storage, since growing the vector or a string can leave earlier pointers
    // dangling.
    char** get() {
        pointers.clear();
        for (auto& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

CStrings buildEnvironment(const ProcessOptions& options) {
    CStrings env;
    for (char** e = environ; e && *e; ++e)
        env.storage.emplace_back(*e);
    for (const auto& [name, value] : options.extraEnv) {
        const std::string n = diskPath(Cp1255Path::fromText(name)).bytes();
        const std::string entry = n + "=" + diskPath(Cp1255Path::fromText(value)).bytes();
        bool replaced = false;
        for (auto& existing : env.storage) {
            // The "=" must follow the name directly, so setting HOME replaces "HOME=/a" but leaves
            // "HOMEDIR=/b" alone. With a name given twice in extraEnv, the later value wins.
            if (existing.size() > n.size() && existing.compare(0, n.size(), n) == 0 && existing[n.size()] == '=') {
                existing = entry;
                replaced = true;
            }
        }
        if (!replaced)
            env.storage.push_back(entry);
    }
    return env;
}

Spawned spawn(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options) {
    Spawned result;
    if (program.empty()) {
        result.error = "No program given";
        return result;
    }
    CStrings argv;
    argv.storage.push_back(diskPath(Cp1255Path::fromText(program)).bytes());
    for (const auto& a : args)
        argv.storage.push_back(diskPath(Cp1255Path::fromText(a)).bytes());
    CStrings envp = buildEnvironment(options);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string workDir = diskPath(Cp1255Path::fromText(options.workDir)).bytes();
    if (!workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

    // A descriptor already numbered kPassedFd is copied away first, so that
    // the copy back clears its close-on-exec mark.
    int moved = -1;
    if (options.passFd == kPassedFd)
        moved = ::fcntl(options.passFd, F_DUPFD_CLOEXEC, kPassedFd + 1);
    if (options.passFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, moved >= 0 ? moved : options.passFd, kPassedFd);

    // The child starts with no blocked signals and every signal at its
    // default: an ignored SIGIO or SIGPIPE of ours would change how it ends.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Signal n is bit n - 1 of the set: with 64-bit words, signal 33 is bit 32 of word 0, which is
    // what the arithmetic below works out.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    // The C library's own two signals (the first real-time ones) are not in
    // a filled set, and its spawn would hand them over ignored.
    for (int sig : {SIGRTMIN - 2, SIGRTMIN - 1})
        if (sig > 0 && !sigismember(&defaults, sig))
            reinterpret_cast<unsigned long*>(&defaults)[(sig - 1) / (8 * sizeof(unsigned long))] |=
                1UL << ((sig - 1) % (8 * sizeof(unsigned long)));
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags posix_spawn ignores the mask and the default set stored in attr.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Only a bare name is searched for in PATH. A relative program path with a "/" is resolved
    // after the change to workDir, so it counts from that folder.
    const bool searchPath = argv.storage.front().find('/') == std::string::npos;
    char** argvp = argv.get();
    const int rc = searchPath ? posix_spawnp(&result.pid, argvp[0], &actions, &attr, argvp, envp.get())
                              : posix_spawn(&result.pid, argvp[0], &actions, &attr, argvp, envp.get());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (moved >= 0)
        ::close(moved);
    // posix_spawn returns the error number instead of setting errno, and leaves the pid
    // unspecified on failure; callers test for the -1 set here.
    if (rc != 0) {
        result.pid = -1;
        result.errorNumber = rc;
        result.error = "Cannot start " + program + ": " + std::strerror(rc);
        // A missing working folder can give the same error number as a missing program, so the
        // text names the folder when it cannot be entered.
        if (!workDir.empty() && access(workDir.c_str(), X_OK) != 0)
            result.error += " (working folder " + options.workDir + ")";
    }
    return result;
}

// Gives the pid to a thread of its own that blocks until the child ends. After this call nothing
// else may wait for that pid: once reaped, the system can give the number to another process.
void reapInBackground(pid_t pid) {
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// A child killed by signal 9 gets exit code 137 and an error text; a plain nonzero exit sets the
// code alone.
void fillExit(ProcessResult& result, int status) {
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitCode = 128 + WTERMSIG(status);
        result.error = std::string("Ended by signal ") + std::to_string(WTERMSIG(status));
    }
}

} // namespace

ProcessResult startDetached(const std::string& program, const std::vector<std::string>& args,
                            const ProcessOptions& options) {
    ProcessResult result;
    Spawned s = spawn(program, args, options);
    if (s.pid < 0) {
        result.error = std::move(s.error);
        result.startErrno = s.errorNumber;
        return result;
    }
    result.started = true;
    result.pid = s.pid;
    reapInBackground(s.pid);
    return result;
}

// started stays true on every path after the spawn, so callers tell a time-out or a failed wait by
// timedOut and error. A timeoutMs of 0 checks once and then times out if the child still runs.
ProcessResult startAndWait(const std::string& program, const std::vector<std::string>& args,
                           const ProcessOptions& options, int timeoutMs) {
    ProcessResult result;
    Spawned s = spawn(program, args, options);
    if (s.pid < 0) {
        result.error = std::move(s.error);
        result.startErrno = s.errorNumber;
        return result;
    }
    result.started = true;
    result.pid = s.pid;
    int status = 0;
    if (timeoutMs < 0) {
        pid_t r;
        while ((r = ::waitpid(s.pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (r == s.pid)
            fillExit(result, status);
        else
            result.error = std::string("Cannot wait for ") + program + ": " + std::strerror(errno);
        return result;
    }
    // The steady clock keeps the limit right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t r = ::waitpid(s.pid, &status, WNOHANG);
        if (r == s.pid) {
            fillExit(result, status);
            return result;
        }
        // Reached when there is no child left to wait for, as when SIGCHLD is ignored and the
        // system reaps children itself.
        if (r < 0 && errno != EINTR) {
            result.error = std::string("Cannot wait for ") + program + ": " + std::strerror(errno);
            return result;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.timedOut = true;
            reapInBackground(s.pid);
            return result;
        }
        // The pauses run 1, 2, 4, 8, 16, 32, then 50 ms: a short child is noticed quickly and a
        // long one costs little. The last pause is cut to end at the deadline.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

namespace {

// One followed child: its pidfd watched by a notifier, its time limit a
// timer; deletes itself once it has told how the child fared.
class FollowedChild : public QObject {
public:
    FollowedChild(pid_t pid, int pidFd, ProcessResult started, std::function<void(const ProcessResult&)> ended)
        : m_pid(pid), m_fd(pidFd), m_result(std::move(started)), m_ended(std::move(ended)),
          m_notifier(pidFd, QSocketNotifier::Read) {
        // A pidfd becomes readable when its process ends, so no SIGCHLD handler is needed.
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this] { reap(); });
        m_limit.setSingleShot(true);
        QObject::connect(&m_limit, &QTimer::timeout, this, [this] { giveUp(); });
    }
    // Runs through deleteLater, after finish has disabled the notifier, so a closed descriptor is
    // not still being watched.
    ~FollowedChild() override { ::close(m_fd); }
    // A negative limit leaves the timer unstarted, and the child is then followed for as long as
    // it runs.
    void limit(int ms) {
        if (ms >= 0) m_limit.start(ms);
    }

private:
    void reap() {
        int status = 0;
        pid_t r;
        // WNOHANG keeps a spurious wake from blocking the event loop.
        while ((r = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (r == 0) return;  // not yet (a spurious wake)
        if (r == m_pid) fillExit(m_result, status);
        else m_result.error = std::string("Cannot wait for the program: ") + std::strerror(errno);
        finish();
    }
    // finish disables the notifier before control returns to the event loop, so reap does not
    // compete with the background thread for the pid.
    void giveUp() {
        m_result.timedOut = true;
        reapInBackground(m_pid);
        finish();
    }
    // Both event sources are stopped first, so `ended` is not called twice even if it runs an
    // event loop of its own. The callback and result are held in locals, so the call does not
    // depend on this object's members.
    void finish() {
        m_notifier.setEnabled(false);
        m_limit.stop();
        auto ended = std::move(m_ended);
        const ProcessResult result = m_result;
        deleteLater();
        if (ended) ended(result);
    }

    pid_t m_pid;
    int m_fd;
    ProcessResult m_result;
    std::function<void(const ProcessResult&)> m_ended;
    QSocketNotifier m_notifier;
    QTimer m_limit;
};

} // namespace

ProcessResult startFollowed(const std::string& program, const std::vector<std::string>& args,
                            const ProcessOptions& options, int timeoutMs,
                            std::function<void(const ProcessResult&)> ended) {
    ProcessResult result;
    Spawned s = spawn(program, args, options);
    if (s.pid < 0) {
        result.error = std::move(s.error);
        result.startErrno = s.errorNumber;
        return result;
    }
    result.started = true;
    result.pid = s.pid;
    // The child has not been reaped yet, so its pid cannot have passed to another process before
    // the descriptor is opened.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, s.pid, 0));
    if (fd < 0 || !QCoreApplication::instance()) {
        // Nothing to follow it with: it runs on alone, as a detached start.
        if (fd >= 0) ::close(fd);
        // No FollowedChild exists on this path, so `ended` is not called and timeoutMs has no
        // effect.
        reapInBackground(s.pid);
        return result;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The object takes over fd and deletes itself. It belongs to the calling thread, whose event
    // loop must deliver its events.
    auto* child = new FollowedChild(s.pid, fd, result, std::move(ended));
    child->limit(timeoutMs);
    return result;
}

// True means that xdg-open was started, not that it managed to open anything.
bool shellOpen(const std::string& pathOrUrl) {
    if (pathOrUrl.empty())
        return false;
    return startDetached("xdg-open", {pathOrUrl}).started;
}

} // namespace varno::platform
