/*
 * Tests whether folders can be written to, deletes files, and decides whether an engine action may
 * start. The folder test and the guarded delete work alike: they set Folder_Ok_Flag, turn the
 * errno of a failure into a run-time error and pass it to reportFault, which handles the box, log,
 * event and mail. The flag is shared state that the next call of either overwrites, so a caller
 * must read it before calling again. The update test works apart from these and answers by its
 * return value.
 */
#include "desktop/main/SheetText.h"
#include "desktop/outgoing/FolderChecks.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "desktop/main/BusyPolling.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/EngineRun.h"
#include "desktop/main/EventReports.h"
#include "desktop/outgoing/OutgoingText.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DateText.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

using out::heb;

namespace {

constexpr long kSendLogLimit = 100000;
constexpr int kFolderAlertEvery = 4;
constexpr int kDeleteAlertEvery = 60;

enum class FaultKind { Folder, Delete };

std::string numberText(long n) { return std::to_string(n); }

// Builds the five-line fault message, shows, logs, reports and counts it.
void reportFault(Desktop& d, FaultKind kind, const std::string& target, const std::string& procedure,
                 const std::string& action, const RuntimeError& error) {
    DesktopState& s = d.state;
    std::string message = kind == FaultKind::Folder ? "Varnoftr - Error accessing " + target
                                                    : "Varnoftr - Error deleting file " + target;
    message += "\nSubroutine: " + procedure;
    message += "\nError number: " + numberText(error.number);
    message += "\n" + error.description;
    // A delete fault gets an extra line break before the action text.
    message += "\n" + heb("התקלה ארעה בזמן ") + (kind == FaultKind::Delete ? "\n" : "") + action;

    // The maintenance caller gets its box even while SHITAT_SHIGUR is 2; other callers get none in
    // that mode. Maintenance faults then end here, before the log, the event and the counters.
    if (procedure == kMaintenanceCaller || s.SHITAT_SHIGUR != 2)
        d.ui().message("VARNOFTR", message, platform::DialogIcon::Warning, platform::DialogButtons::Ok,
                       platform::DialogAnswer::Ok);
    if (procedure == kMaintenanceCaller) return;

    std::string flat = message;
    // The log takes the fault as one line, so line breaks become two blanks.
    for (size_t p; (p = flat.find('\n')) != std::string::npos;) flat.replace(p, 1, "  ");
    // Trimming comes before writing; the other way round, an oversized log would be deleted
    // together with the line just added.
    Trim_Send_Log(d);
    d.events().writeFreeLine(flat);
    if (kind == FaultKind::Folder) d.Report_Event("E100", "E", flat);
    else d.Report_Event("0000", "E", flat);

    if (s.settings.SNDEMAIL != "1") return;
    // Folder and delete faults are counted apart, and just while SNDEMAIL is 1. The first three
    // folder faults return below, the fourth sends a mail and sets the count back to 0, so the
    // next mail comes with the eighth. A successful test or delete here does not reset the count.
    int& count = kind == FaultKind::Folder ? s.Folder_Alert_Count : s.Delete_Alert_Count;
    const int every = kind == FaultKind::Folder ? kFolderAlertEvery : kDeleteAlertEvery;
    if (++count < every) return;
    count = 0;

    // The alert table, two cells a line separated by a tab.
    const QDateTime now = platform::clock().now();
    const std::pair<std::string, std::string> rows[] = {
        {heb("ורנו טק"), heb("מערכת להעברת קבצים באמצעות FTP")},
        {heb("תאור התקלה"), kind == FaultKind::Folder ? heb("כשלון גישה אל תיקייה ברשת") : heb("כשלון מחיקת קובץ")},
        {heb("תאריך ושעה"), platform::formatDate(now.date()) + "  " + platform::formatTime(now.time())},
        {kind == FaultKind::Folder ? heb("שם תיקייה") : heb("שם הקובץ"), target},
        {heb("סוג פעולה"), action},
        {heb("מספר שגיאה"), numberText(error.number)},
        {heb("הודעת השגיאה"), error.description},
        {heb("שם השיגרה"), procedure},
    };
    std::string table;
    for (const auto& [label, value] : rows) table += sheetCell(label) + "\t" + sheetCell(value) + "\r\n";
    // The counter is part of the file name, so successive alerts get different attachments.
    ++s.Alert_File_Counter;
    s.Mail_Attachment_Path = d.dataPath("FTP/FTPALERT" + numberText(s.Alert_File_Counter) + s.Siyomet_Email_File);
    platform::writeFileAtomic(s.Mail_Attachment_Path, table);
    // Cleared first, so that a 1 left by an earlier mail is not taken for the success of this one.
    s.Mail_Sent = 0;
    // The callback captures the desktop alone and reads the result from its state, so it does not
    // depend on the locals of this function.
    d.callRoutine(d.routines.Send_Email, "Send_Email", 2, std::function<void()>([&d] {
                      if (d.state.Mail_Sent != 1) return;
                      Trim_Send_Log(d);
                      d.events().writeFreeLine(heb("נשלחה התרעה בדואר אלקטרוני") + "     Email message has been sent to " +
                                               d.state.Mail_Recipients_Text);
                  }));
}

std::atomic<unsigned> g_probeCount{0};

}  // namespace

// ENOENT is the one value that depends on forFile: 53 for a file, 76 for a folder. Values not
// listed, such as the EIO that the folder test starts with, become 75.
RuntimeError runtimeError(int e, bool forFile) {
    switch (e) {
    case ENOENT: return forFile ? RuntimeError{53, "File not found"} : RuntimeError{76, "Path not found"};
    case ENOTDIR: return {76, "Path not found"};
    case EACCES:
    case EPERM:
    case EROFS: return {70, "Permission denied"};
    case ENOSPC: return {61, "Disk full"};
    case EBUSY: return {75, "Path/File access error"};
    default: return {75, "Path/File access error"};
    }
}

void Bdika_Haim_HaTikiya_Kayemet(Desktop& d, const std::string& folder, const std::string& procedure,
                                 const std::string& action) {
    d.enterProcedure("Bdika_Haim_HaTikiya_Kayemet");
    // Success is assumed first. Paths on C: and D: return with it at once and are not probed.
    d.state.Folder_Ok_Flag = -1;
    if (out::startsWithNoCase(folder, "C:") || out::startsWithNoCase(folder, "D:")) return;

    // The probe is a new file of a name no other file has, so no file of
    // the folder is ever overwritten or removed by the test.
    const std::string disk = platform::diskPath(platform::Cp1255Path::fromText(Desktop::diskFolder(folder))).bytes();
    int error = EIO;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string probe = platform::joinPath(
            disk, "VRNPROBE." + std::to_string(::getpid()) + "." + std::to_string(g_probeCount++) + ".OLD");
        // O_EXCL makes the open fail on a name that exists instead of opening that file. The
        // process number and the counter keep names apart, and on EEXIST the next round takes the
        // next count, up to 20 tries.
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = errno;
            if (error == EEXIST) continue;
            break;
        }
        bool ok = ::write(fd, "TEST\r\n", 6) == 6;
        if (!ok) error = errno;
        // Some file systems, network ones among them, report a failed write at close, so close
        // counts as part of the test. It runs even after a failed write, whose error is then kept.
        if (::close(fd) != 0 && ok) {
            error = errno;
            ok = false;
        }
        ::unlink(probe.c_str());
        // Creating, writing and closing decide the answer; the result of the removal is not looked
        // at.
        if (ok) return;
        break;
    }
    d.state.Folder_Ok_Flag = 0;
    // NOLOG silences the report, but the flag is already 0 for the caller to read.
    if (action == kNoLog) return;
    reportFault(d, FaultKind::Folder, folder, procedure, action, runtimeError(error, false));
}

void Delete_File_With_Alert(Desktop& d, const std::string& path, const std::string& procedure,
                            const std::string& action) {
    d.state.Folder_Ok_Flag = -1;
    const std::string disk = platform::diskPath(platform::Cp1255Path::fromText(Desktop::diskFolder(path))).bytes();
    if (::unlink(disk.c_str()) == 0) return;
    // errno is copied at once, because later calls may change it. A file that is already gone also
    // counts as a failure and is reported as error 53.
    const int error = errno;
    d.state.Folder_Ok_Flag = 0;
    if (action == kNoLog) return;
    reportFault(d, FaultKind::Delete, path, procedure, action, runtimeError(error, true));
}

void Trim_Send_Log(Desktop& d) {
    if (d.state.Varnodir.empty()) return;
    // The size as it stands with the lines given so far.
    d.events().flushFreeLines();
    const std::string path = platform::diskPath(platform::Cp1255Path::fromText(d.dataPath("FTPSEND.LOG"))).bytes();
    std::error_code ec;
    // The error_code forms keep a missing log or a failed removal from throwing. A log of exactly
    // 100000 bytes stays.
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > static_cast<std::uintmax_t>(kSendLogLimit)) {
        d.events().endFreeLines();
        std::filesystem::remove(path, ec);
    }
}

bool Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet(Desktop& d) {
    DesktopState& s = d.state;
    // The previous answer is kept so that the box appears once per update: while the flag file
    // stays, repeated calls return false without a box. A call that finds the update over leaves
    // 0, and the next update shows the box again.
    const int kept = s.Internet_Update_Busy;
    s.Internet_Update_Busy = 0;
    // An empty or absent VARNOINT.FLG does not block.
    if (flagFileLength(d.dataPath("VARNOINT.FLG")) > 0) {
        s.Internet_Update_Busy = 1;
        if (kept != 1)
            d.ui().message(heb("אין אפשרות לבצע פעולה זו כעת"),
                           heb("אין אפשרות לבצע פעולה זו כעת כי במקביל מועברים עדכוני תוכבה באינטרנט") + "\n\n" +
                               heb("נא לבצע פעולה זו שוב לאחר סיום תהליך העברת עדכוני התוכנה באמצעות האינטרנט"),
                           platform::DialogIcon::Information, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
        return false;
    }
    // A flag that an engine's run lock backs belongs to a running engine:
    // it stays, and the busy rule of the engine run decides.
    if (!engineRunLockHeld(Desktop::diskFolder(s.Varnodir))) platform::removeFile(d.dataPath(kFlagFile));
    return true;
}

}  // namespace varno::desktop
