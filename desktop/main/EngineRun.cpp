#include "desktop/main/EngineRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "common/BureauFile.h"
#include "desktop/main/BusyPolling.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

constexpr std::array<std::string_view, 7> kResumable = {"GETFILES", "PUTFILES", "VARNOGET", "GETGUI",
                                                        "GETPRO",   "GETBRUN",  "GETLAWS"};
constexpr std::array<std::string_view, 7> kCiphered = {"PUTFILES",    "FROMVARNO", "SEND1FILE", "PUTARTICLES",
                                                       "GETFILES",    "VARNOGET",  "GETARTICLES"};
constexpr std::array<std::string_view, 6> kAnswerFiles = {"FTPLOGS.DAT", "ANSWER.DAT",  "ANSWERI.DAT",
                                                          "ANSWERO.DAT", "ANSWERP.DAT", "ANSWERL.DAT"};

std::string withoutFinalSeparator(std::string text) {
    if (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    return text;
}

void log(const EngineRunHooks& hooks, std::string_view step, std::string_view text) {
    if (hooks.Write_Log) hooks.Write_Log(step, text);
}

void event(const EngineRunHooks& hooks, std::string_view code, std::string_view severity, std::string_view text) {
    if (hooks.Report_Event) hooks.Report_Event(code, severity, text);
}

// Removes the file and any spelling of it that another program left.
void removeAnyCase(const std::string& folder, std::string_view name) {
    platform::removeFile(platform::joinPath(folder, name));
    for (int i = 0; i < 4; ++i) {  // a few differently spelt copies at most
        const auto found = platform::findNoCase(folder, std::string(name));
        if (!found || !platform::removeFile(*found)) break;
    }
}

// The engine of the data folder: "VARNOFTP.EXE" as the bureau's installation
// names it, else the Linux program "VARNOFTP"; found without regard to case.
std::string findEngine(const std::string& folder) {
    for (const char* name : {"VARNOFTP.EXE", "VARNOFTP"})
        if (auto found = platform::findNoCase(folder, name); found && platform::fileExists(*found)) return *found;
    return platform::joinPath(folder, "VARNOFTP.EXE");
}

std::string findVaultClient(const std::string& systemFolder) {
    const std::string wanted = platform::joinPath(platform::joinPath(systemFolder, "MELOVIN"), "VarnoVaultAgent.exe");
    if (auto found = platform::resolveNoCase(wanted)) return *found;
    return wanted;
}

// The read end of the start pipe of the engine this program started last,
// and that engine's process id.
int g_ownEngine = -1;
long long g_ownEnginePid = 0;

void forgetOwnEngine() {
    if (g_ownEngine >= 0) ::close(g_ownEngine);
    g_ownEngine = -1;
    g_ownEnginePid = 0;
}

// What a start pipe holds now: 1 a byte came, 0 its end, -1 nothing yet.
int readNotice(int fd) {
    int got = -1;
    char bytes[16];
    for (;;) {
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n > 0) {
            got = 1;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return got;
        return got == 1 ? 1 : 0;  // the end (or a broken pipe)
    }
}

}  // namespace

EngineStart awaitStartNotice(int fd, const std::string& dataDir, int maxMs) {
    int got = readNotice(fd);
    if (got < 0 && QCoreApplication::instance()) {
        QEventLoop loop;
        QSocketNotifier notifier(fd, QSocketNotifier::Read);
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
            got = readNotice(fd);
            if (got >= 0) loop.quit();
        });
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(maxMs);
        loop.exec();
    } else if (got < 0) {
        // A program without an event loop waits on the descriptor alone.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        while (got < 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno != EINTR) break;
            if (r > 0) got = readNotice(fd);
        }
    }
    if (got > 0) return EngineStart::Running;
    if (got == 0) return engineRunLockHeld(dataDir) ? EngineStart::Refused : EngineStart::Ended;
    return EngineStart::Unknown;
}

bool ownEngineRunning() {
    if (g_ownEngine < 0) return false;
    if (readNotice(g_ownEngine) == 0) {
        forgetOwnEngine();
        return false;
    }
    return true;
}

bool ownEngineRunning(long long pid) { return pid > 0 && pid == g_ownEnginePid && ownEngineRunning(); }

bool isResumableAction(std::string_view action) {
    return std::find(kResumable.begin(), kResumable.end(), action) != kResumable.end();
}

bool actionNeedsCipherWord(std::string_view action) {
    return std::find(kCiphered.begin(), kCiphered.end(), action) != kCiphered.end();
}

std::string engineFlagText(const std::string& title, const QDateTime& at) {
    return title + "\n" + platform::utf8ToCp1255("מתאריך ") + at.toString("dd/MM/yy").toStdString() +
           platform::utf8ToCp1255(" שעה ") + at.toString("HH:mm").toStdString() + std::string(20, ' ');
}

std::string lastRunLine(const std::string& action, const QDateTime& at) {
    return action + "   DATE=" + at.toString("dd/MM/yy").toStdString() + " TIME=" + at.toString("HH:mm").toStdString();
}

std::string historyFileName(const std::string& varnodir, const QDateTime& at) {
    const std::string history = platform::joinPath(platform::joinPath(varnodir, "FTP"), "HISTORY");
    return platform::joinPath(history, "VARNOFTP.HISTORY.D" + at.toString("yyyyMMdd").toStdString() + "." +
                                           at.toString("HHmmss").toStdString() + ".TXT");
}

std::vector<std::string> engineWords(const EngineRunInput& in, const std::string& word14) {
    std::vector<std::string> w;
    w.reserve(21);
    w.push_back(in.Engine_Action);                               // 1
    w.push_back(withoutFinalSeparator(in.Varnodir));             // 2
    w.push_back(withoutFinalSeparator(in.Distrib_Dir));          // 3
    w.push_back(in.Plant5);                                      // 4
    w.push_back(in.Hdr);                                         // 5
    w.push_back(in.User);                                        // 6
    w.push_back(in.IpAddr);                                      // 7
    w.push_back(in.IpAddr2);                                     // 8
    w.push_back(in.Engine_File_Param);                           // 9
    w.push_back(in.Automatic_Run == 1 ? "1" : "0");              // 10
    if (in.Automatic_Run == 1) {                                 // 11
        // The path keeps its case: Linux paths are case-sensitive.
        w.push_back(in.Tovarno.empty() ? "DUMMY.DAT" : withoutFinalSeparator(in.Tovarno));
    } else {
        std::string path = withoutFinalSeparator(in.PATH);
        std::replace(path.begin(), path.end(), ' ', '_');
        w.push_back(in.PATH.empty() ? "DUMMY.DAT" : path);
    }
    w.push_back(in.SHITAT_DHISA == 2 ? "ZIP" : "NOT");           // 12
    w.push_back(in.Test_Hafaza_Flag);                            // 13
    w.push_back(word14);                                         // 14
    w.push_back(in.ACTIV);                                       // 15
    w.push_back(in.Incoming_Dir_For_Engine);                     // 16
    w.push_back(in.FromVarnoTst);                                // 17
    w.push_back(in.Sas70_Ftp);                                   // 18
    w.push_back(in.Tovarno2_Ftp);                                // 19
    w.push_back(in.Tovarno3_FTP);                                // 20
    const bool blank = std::all_of(in.BANDWIDTH.begin(), in.BANDWIDTH.end(), [](char c) { return c == ' '; });
    w.push_back(blank ? "0" : in.BANDWIDTH);                     // 21
    return w;
}

EngineRunOutcome Perform_Ftp(EngineRunInput in, const EngineRunHooks& hooks) {
    EngineRunOutcome out;
    const std::string dataDir = platform::mapWindowsPath(in.Varnodir);
    const std::string action = in.Engine_Action;

    // One engine at a time in a data folder: a second one would clear the
    // answers and the flag of the run that goes on.
    if (engineRunLockHeld(dataDir)) {
        event(hooks, "P002", "W", "VARNOFTP is still running - " + action + " was not started");
        out.end = EngineRunEnd::EngineBusy;
        return out;
    }

    // Operator mode: the run is made for the client.
    if (in.Operator_Mode == 999) {
        in.User = in.Chosen_User_Id;
        in.Plant5 = in.Current_Mifal;
        in.Hdr = in.Chosen_User_Id.substr(0, 3);
    }
    if (!in.Users_Workbook_Path.empty() && hooks.Choose_Ftp_Server) {
        const bool byUser = action == "VARNOCHK" || action == "FROMVARNO" || action == "VARNOGET";
        hooks.Choose_Ftp_Server(byUser ? "USER" : "MIFAL", in);
    }
    const bool vault = in.Vault_Mode != 0;
    const bool vaultClient = vault && action != "FTPUSERS";

    // The file cipher word of the plant served, from the bureau's file.
    std::string cipherWord;
    if (!vault) {
        const auto bureau = common::readBureauFile(dataDir);
        if (bureau.hasKey()) cipherWord = common::deriveFileCipherPassword(bureau.key, in.Plant5);
        if (cipherWord.empty() && actionNeedsCipherWord(action)) {
            event(hooks, "P003", "E",
                  std::string("The file cipher word cannot be made: ") + common::kBureauFileName +
                      " is missing in " + in.Varnodir + " or has no Key - " + action + " was not started");
            out.end = EngineRunEnd::NoCipherWord;
            return out;
        }
    }

    const std::string workDir = platform::joinPath(dataDir, "FTP");
    for (std::string_view name : kAnswerFiles) removeAnyCase(workDir, name);

    const QDateTime now = platform::clock().now();
    out.History_File_Name = historyFileName(in.Varnodir, now);
    out.Engine_Title = engineFlagText(in.Engine_Title, now);

    const std::string flagPath = platform::joinPath(dataDir, kFlagFile);
    const std::string lastPath = platform::joinPath(dataDir, kLastRunFile);
    if (!platform::writeFileAtomic(flagPath, out.Engine_Title + "\r\n")) {
        out.end = EngineRunEnd::FlagNotWritten;
        out.error = "Cannot write " + flagPath;
        return out;
    }
    // Held until the engine holds its run lock (see StartHold).
    StartHold startHold(flagPath);
    platform::removeFile(lastPath);
    if (isResumableAction(action)) platform::writeFileAtomic(lastPath, lastRunLine(action, now) + "\r\n");

    out.program = vaultClient ? findVaultClient(platform::mapWindowsPath(in.EMU_SystemPath)) : findEngine(dataDir);
    out.words = engineWords(in, vault ? "0" : "*");
    out.Engine_Command = out.program + " ";
    for (const std::string& word : out.words) out.Engine_Command += " " + word;

    log(hooks, "5010", "SHELL " + out.Engine_Command);
    event(hooks, "P001", "I", "Ftp script activated - " + action + " - History file name: " + out.History_File_Name);

    if (in.Server_Letter == "D" && action == "FROMVARNO") {
        if (hooks.Send_Files_To_Melovin_Share) hooks.Send_Files_To_Melovin_Share();
        out.end = EngineRunEnd::HandedToShare;
    } else {
        platform::ProcessOptions options;
        options.minimized = true;
        options.noFocus = true;
        options.workDir = dataDir;
        // Always set, so that no word from the desktop's own environment reaches the engine.
        options.extraEnv.emplace_back(kFilePasswordVariable, vault ? "" : cipherWord);
        if (in.quiet) options.extraEnv.emplace_back(kQuietVariable, "1");
        // The engine's word that the run lock is its own comes on a pipe
        // (a wrapper script in its place passes the descriptor on).
        int notice[2] = {-1, -1};
        if (!vaultClient && ::pipe2(notice, O_CLOEXEC | O_NONBLOCK) == 0) options.passFd = notice[1];
        // Always set, so that no value from the desktop's own environment reaches the engine.
        options.extraEnv.emplace_back(kStartNoticeVariable,
                                      options.passFd >= 0 ? std::to_string(platform::kPassedFd) : std::string());
        platform::ProcessResult started;
        if (!platform::fileExists(out.program)) {
            started.error = "Cannot start " + out.program + ": no such program";
        } else {
            started = platform::startDetached(out.program, out.words, options);
        }
        if (notice[1] >= 0) ::close(notice[1]);
        if (!started.started && notice[0] >= 0) ::close(notice[0]);
        if (!started.started) {
            // Nothing runs: no flag may make a follow-up wait for it.
            platform::removeFile(flagPath);
            platform::removeFile(lastPath);
            out.end = EngineRunEnd::StartFailed;
            out.error = started.error;
            event(hooks, "P004", "E", (vaultClient ? "The vault client" : std::string("VARNOFTP")) +
                                          " could not be started for " + action + " - " + started.error);
            return out;
        }
        out.Engine_Task_Id = started.pid;
        if (notice[0] >= 0) {
            // Another engine may have taken the data folder between the test
            // above and this start: ours then ends at once, refused by the
            // lock, and the run is not made. Nothing of it is awaited.
            const EngineStart start = awaitStartNotice(notice[0], dataDir, kEngineStartWaitMs);
            startHold.release();
            if (start == EngineStart::Refused) {
                ::close(notice[0]);
                platform::removeFile(lastPath);
                event(hooks, "P002", "W", "VARNOFTP is still running - " + action + " was not started");
                out.end = EngineRunEnd::EngineBusy;
                out.Engine_Task_Id = 0;
                return out;
            }
            // A slow start (a loaded machine, a slow wrapper) is no failure:
            // the run is followed by its flag and its start pipe until the
            // engine ends, and its answers are taken as they come.
            if (start == EngineStart::Unknown)
                log(hooks, "5011", "VARNOFTP gave no word of its start within " +
                                       std::to_string(kEngineStartWaitMs / 1000) +
                                       " s - its run is followed by its flag until it ends");
            forgetOwnEngine();
            g_ownEngine = notice[0];
            g_ownEnginePid = started.pid;
        }
    }
    log(hooks, "5011", "After SHELL=" + std::to_string(out.Engine_Task_Id));
    if (vault) platform::writeFileAtomic(platform::joinPath(dataDir, "Pellam.bat"), out.Engine_Command + "\r\n");
    log(hooks, "5012", "SHELL=" + std::to_string(out.Engine_Task_Id));
    return out;
}

}  // namespace varno::desktop
