#include "engine/interpreter/EngineProgram.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "engine/interpreter/EngineWindows.h"
#include "engine/interpreter/ScriptVantrel.h"
#include "engine/interpreter/ZipArchive.h"
#include "platform/Cp1255.h"
#include "platform/Display.h"
#include "platform/CurrentDir.h"
#include "platform/EventLog.h"
#include "platform/PathTrust.h"
#include "platform/Paths.h"

namespace varno::interp {

namespace {

constexpr std::string_view kLockFile = "VARNOFTP.LCK";
constexpr const char* kStartNoticeVariable = "VARNO_START_FD";
int g_signalPipe[2] = {-1, -1};

void onSignal(int sig) {
    NoteStopSignal(sig);  // an unzip stops between members
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
}

// The advisory lock that tells the desktop an engine is really running.
int takeRunLock(const std::string& folder) {
    const std::string path = platform::diskPath(platform::Cp1255Path::fromText(platform::joinPath(folder, kLockFile))).bytes();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The program that started the engine may wait for word that the run is
// its own: one byte on the pipe that VARNO_START_FD names, written once the
// run lock is held. The descriptor stays open until the engine ends (its
// closing tells the end) and no child of the engine inherits it.
void announceStart() {
    const char* named = std::getenv(kStartNoticeVariable);
    if (!named) return;
    const std::string value = named;
    ::unsetenv(kStartNoticeVariable);
    char* end = nullptr;
    const long fd = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != '\0' || fd <= STDERR_FILENO || fd > 4096) return;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    // Never waited for: a pipe that is full (its reader does not read) gets
    // no byte, and the starter follows the run by its flag and lock as it
    // follows an engine that gives no word. The run lock is held meanwhile.
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFL);
    if (flags < 0 || ::fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK) != 0) return;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(static_cast<int>(fd), &byte, 1);
}

}  // namespace

std::string StartedProgramPath(const char* argv0) {
    std::string path = argv0 ? argv0 : "VARNOFTP";
    if (path.find('/') == std::string::npos) {
        const QString found = QStandardPaths::findExecutable(QString::fromLocal8Bit(path.c_str()));
        if (!found.isEmpty()) path = found.toLocal8Bit().toStdString();
    }
    return platform::absolutePath(path);
}

std::vector<std::string> UntrustedFolders(const ProgramStart& start) {
    std::vector<std::pair<std::string, std::string>> folders{
        {"The engine's folder", platform::extractFileDir(start.programPath)}};
    folders.insert(folders.end(), start.trustedFolders.begin(), start.trustedFolders.end());
    std::vector<std::string> refused;
    for (const auto& [what, folder] : folders) {
        if (folder.empty()) continue;
        const platform::TrustVerdict verdict = platform::judgeTrust(platform::diskPath(platform::Cp1255Path::fromText(folder)).bytes(), platform::TrustKind::Folder);
        if (!verdict.trusted && !verdict.missing) refused.push_back(platform::untrustedText(what, folder, verdict));
    }
    return refused;
}

int RunEngineProgram(int argc, char** argv, ProgramStart start) {
    // The run moves between folders only through LOCAL-CD and its kin: the
    // current folder is asked of the system once for each move.
    const platform::KeptCurrentDir keptFolder;
    const std::string folder = platform::extractFileDir(start.programPath);
    // A folder another account can write may hold his program, his links
    // at the names of our logs, his BUREAU.INI: nothing of the run goes
    // there. Told on the standard error and in the system's log, since the
    // history lies in that folder.
    if (const std::vector<std::string> refused = UntrustedFolders(start); !refused.empty()) {
        const std::string text = refused.front() + " - the run does not start";
        std::fprintf(stderr, "VARNOFTP: %s\n", platform::cp1255ToUtf8(text).c_str());
        platform::EventLog::reportToSystemLog("VARNOFTP", platform::EventType::Error, 1, text);
        return 1;
    }
    const int lock = takeRunLock(folder);
    if (lock < 0) {
        std::fprintf(stderr, "VARNOFTP: another engine is running in %s (or its lock file cannot be made)\n",
                     folder.c_str());
        return 1;
    }
    announceStart();

    // With no display at all nobody can see a window: the run makes none,
    // every box goes to the history, and the windows library is not even
    // loaded (Qt's widgets and the display's libraries are most of what
    // starting the engine costs). A run that can show no window starts the
    // same way where there is a display.
    std::string windowsError;
    EngineWindowKit* kit = nullptr;
    if (RunNeedsWindows(start.script, folder)) {
        // A display that does not answer is no display: the run goes on
        // without windows and its history says why.
        windowsError = platform::offscreenUnlessDisplayAnswers();
        if (windowsError.empty() && loadEngineWindows(windowsError)) kit = engineWindowKit();
        if (!kit) std::fprintf(stderr, "VARNOFTP: runs without windows: %s\n", windowsError.c_str());
    }
    // Qt's own event loop rather than glib's: a transfer turns its socket
    // notifiers on and off and posts to the loop a few times a file, and
    // glib's loop wakes itself through a descriptor for each. Asked for only
    // while the application is made, so the programs a run starts do not
    // inherit the choice.
    const bool chosen = std::getenv("QT_NO_GLIB") != nullptr;
    if (!chosen) ::setenv("QT_NO_GLIB", "1", 1);
    std::unique_ptr<QCoreApplication> app =
        kit ? kit->makeApplication(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    if (!chosen) ::unsetenv("QT_NO_GLIB");
    QCoreApplication::setApplicationName(QStringLiteral("FTP Scripts vantrel..."));

    RunOptions options;
    options.withWindow = kit != nullptr;
    options.windowsError = windowsError;
    options.programPath = start.programPath;
    options.words = std::move(start.words);
    options.script = std::move(start.script);
    ScriptVantrel frame(std::move(options));

    // A signal ends the run as every other end does: end lines, busy flag.
    std::unique_ptr<QSocketNotifier> notifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &frame, [&frame] {
            char sig = 0;
            [[maybe_unused]] auto n = ::read(g_signalPipe[0], &sig, 1);
            frame.log().LogMessage(LogError, "Error: the engine was stopped by signal " + std::to_string(sig));
            frame.finish(128 + sig, false);
        });
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    }

    const int code = QCoreApplication::exec();
    // The run is over and written. Taking Qt down would only cost time (its
    // font configuration is read just to be dropped).
    EndProcessNow(code);
}

}  // namespace varno::interp
