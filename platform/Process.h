#pragma once
// Starting outside programs, always with an argument list and never through
// a shell. Program, arguments, working folder and environment values are
// CP1255 and reach the child as UTF-8 (diskPath).

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace varno::platform {

struct ProcessOptions {
    // Recorded only: Linux has no way to ask a program we do not own to
    // start minimized or without taking the focus.
    bool minimized = false;
    bool noFocus = false;
    std::string workDir; // empty: the caller's current folder
    // Added to (or replacing in) the caller's environment.
    std::vector<std::pair<std::string, std::string>> extraEnv;
    // A descriptor of the caller handed to the child as descriptor
    // kPassedFd (the child's only inherited descriptor beyond 0 to 2 that
    // the caller chose); -1: none.
    int passFd = -1;
};

inline constexpr int kPassedFd = 3;

struct ProcessResult {
    bool started = false;
    int exitCode = -1; // the child's exit status; 128 + signal when a signal ended it
    bool timedOut = false;
    std::string error; // why it did not start, or how it ended abnormally
    int startErrno = 0; // the system's error number when it did not start (ENOENT: no such program)
    long pid = 0;      // the child's process id once started (its task id)
};

// Every child starts with no blocked signals and every signal at its
// default disposition, whatever this program ignores or catches.
// A program name without "/" is looked up in PATH. The child is reaped in the
// background, so it leaves no zombie and the caller does not wait.
ProcessResult startDetached(const std::string& program, const std::vector<std::string>& args,
                            const ProcessOptions& options = {});

// Waits for the child to end; timeoutMs -1 waits without limit. On time-out
// the child is left running (and reaped in the background) and timedOut is set.
ProcessResult startAndWait(const std::string& program, const std::vector<std::string>& args,
                           const ProcessOptions& options = {}, int timeoutMs = -1);

// Starts the program and follows it from the event loop without waiting:
// `ended` is called once, from the event loop, when the child has ended (its
// exit code set) or when timeoutMs has passed while it still runs (timedOut
// set; the child is then left running and reaped in the background). Not
// called when the child did not start: the returned result says so at once.
// Needs a running Qt event loop to deliver `ended`.
ProcessResult startFollowed(const std::string& program, const std::vector<std::string>& args,
                            const ProcessOptions& options, int timeoutMs,
                            std::function<void(const ProcessResult&)> ended);

// Opens a file, folder or URL with the desktop's default handler (xdg-open), detached.
bool shellOpen(const std::string& pathOrUrl);

} // namespace varno::platform
