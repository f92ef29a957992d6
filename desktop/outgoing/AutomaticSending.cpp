/*
 * Decides when the desktop looks for files to send, and starts the sending. A timer tick goes on
 * to fromStatus when READY.NOW or a fixed hour is pending or, with no fixed hours set, every time,
 * to count down the interval. When the sending is due, fromStatus tests folders, engine and
 * trigger file and starts the scan, whose end calls scanEnded to list, clean up and send.
 * m_running covers this whole chain, the waits included, so each way out has to clear it. The tick
 * timer is stopped on the way and must be started again unless a sending has taken over.
 */
#include "desktop/outgoing/AutomaticSending.h"

#include <QString>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "desktop/main/BusyPolling.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/EventReports.h"
#include "desktop/main/ListFile.h"
#include "desktop/outgoing/DailyStatusReport.h"
#include "desktop/outgoing/TriggerRule.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DateText.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"
#include "platform/SmallText.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

constexpr const char* kTrace = "Timer_Check_Shigur";
constexpr const char* kProcedure = "Timer_Check_Shigur_Timer";
// Tied to the 0.5 that each tick adds to Shigur_Counter: 30000 ms is half a minute, and the
// counter is kept in minutes. Change both together.
constexpr int kTickMs = 30000;
constexpr long long kTriggerBytes = 4;

// Hebrew literals pass through here before they are joined to other text, so that one string does
// not mix UTF-8 and Cp1255 bytes.
std::string cp(const char* utf8) { return platform::utf8ToCp1255(utf8); }

using platform::trimBlanks;

// "hh:mm" exactly, a real time of day.
bool isHourText(std::string_view t) {
    // The length test comes first and keeps the fixed indexes in range. Two-digit hours are
    // required because dueHoursMet compares hours as text: "9:30" would sort after "10:00".
    // "24:00" is refused too.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return t.size() == 5 && digit(t[0]) && digit(t[1]) && t[2] == ':' && digit(t[3]) && digit(t[4]) &&
           (t[0] - '0') * 10 + (t[1] - '0') < 24 && t[3] < '6';
}

}  // namespace

// Reads hours as a decimal number: "8:30" gives 8.5, and a minus at either end negates, so "1:15-"
// gives -1.25. Minutes are not limited to 59, so "1:90" gives 2.5. Empty text, a letter or a
// second colon gives 0, which a caller cannot tell from "0:00".
double Time_To_Decimal(std::string_view text) {
    std::string t = trimBlanks(text);
    if (t.empty() || std::count(t.begin(), t.end(), ':') > 1) return 0;
    bool negative = false;
    if (t.size() > 1 && (t.front() == '-' || t.back() == '-')) {
        negative = true;
        if (t.front() == '-')
            t.erase(0, 1);
        else
            t.pop_back();
    }
    // An empty part counts as a valid 0, so ":30" reads as 0.5 and "7:" as 7. A second dot falls
    // through to the digit test and clears ok.
    auto number = [](const std::string& part, bool& ok) {
        ok = true;
        if (part.empty()) return 0.0;
        bool dot = false;
        for (char c : part) {
            if (c == '.' && !dot)
                dot = true;
            else if (c < '0' || c > '9')
                ok = false;
        }
        return ok ? std::stod(part) : 0.0;
    };
    bool ok = true;
    double value = 0;
    const size_t colon = t.find(':');
    if (colon == std::string::npos) {
        value = number(t, ok);
    } else {
        bool okMinutes = true;
        const double hours = number(t.substr(0, colon), ok);
        const double minutes = number(t.substr(colon + 1), okMinutes);
        // The length test refuses a lone ":", whose two empty halves would each pass as 0.
        ok = ok && okMinutes && t.size() > 1;
        value = hours + minutes / 60.0;
    }
    if (!ok) return 0;
    return negative ? -value : value;
}

// The 'g' format drops trailing zeros, so the label shows "29.5" or "29", not "29.000000".
std::string minutesText(double minutes) { return QString::number(minutes, 'g', 12).toStdString(); }

AutomaticSending::AutomaticSending(Desktop& desktop) : QObject(&desktop), m_desktop(desktop), m_scan(desktop, this) {
    // automaticSending finds the object by this name among the direct children of Desktop, so the
    // name and the parent must both stay as they are. Desktop, as the parent, also deletes it.
    setObjectName(QStringLiteral("AutomaticSending"));
    m_minute.setSingleShot(true);
    connect(&m_minute, &QTimer::timeout, this, [this] {
        m_desktop.guarded([this] {
            // Written before fromStatus runs, so that its trigger test finds a file and a fixed
            // hour does not depend on somebody having placed one.
            writeTrigger(m_desktop.state.Trigger_File_Name + " Created for shigur be-shaot kvuot");
            fromStatus();
        });
    });
}

// Gives null as long as no AutomaticSending has been created under this Desktop.
AutomaticSending* automaticSending(Desktop& desktop) {
    return desktop.findChild<AutomaticSending*>(QStringLiteral("AutomaticSending"), Qt::FindDirectChildrenOnly);
}

void AutomaticSending::Timer_Check_Shigur_Timer() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    if (m_running) return;
    // Ticks turned away here or by m_running do not advance Shigur_Counter, so the countdown
    // stands still meanwhile.
    if (d.Timer_GetLogs.isActive() || s.Reading_Logs_Flag == 1) return;
    m_running = true;
    d.enterProcedure(kProcedure);

    s.Shigur_Counter += 0.5;
    d.Write_Log("2000", kTrace);
    Check_Daily_Status_For_Service(d);
    d.callRoutine(d.routines.Delete_Temporary_Files, "Delete_Temporary_Files");

    // READY.NOW makes the sending due at once, past the fixed hours.
    if (s.Ready_Now_Due == 0 && sendingFoldersReachable(d, kProcedure, "NOLOG")) {
        if (const auto now = platform::findNoCase(Desktop::diskFolder(s.Tovarno), "READY.NOW")) {
            const std::string shown = platform::joinPath(s.Tovarno, platform::extractFileName(*now));
            bool gone = false;
            if (d.routines.Delete_File_With_Alert) {
                // Cleared first so that a -1 left by an earlier call cannot pass for success. The
                // file must also be gone from disk: one that stayed would ask for a new sending
                // after every run.
                s.Folder_Ok_Flag = 0;
                d.routines.Delete_File_With_Alert(*now, kProcedure, " READY.NOW " + cp("מחיקת קובץ"));
                gone = s.Folder_Ok_Flag == -1 && !platform::pathExists(*now);
            } else {
                d.Write_Log("0000", "Routine not installed: Delete_File_With_Alert");
                gone = platform::removeFile(*now);
            }
            if (gone) {
                d.Report_Event("I296", "I", "File " + shown + " deleted - READY.NOW asks for a sending now");
                s.Ready_Now_Due = 1;
            }
        }
    }
    if (s.Ready_Now_Due == 1) {
        // Raises the counter to the full interval, so fromStatus sees the wait as over and goes
        // straight on to the tests.
        s.Shigur_Counter = s.Chk_Shigur_Interval;
        fromStatus();
        return;
    }

    d.Write_Log("2010", kTrace);
    if (s.Fixed_Hour_Count == 0) {
        fromStatus();
        return;
    }
    d.Write_Log("2020", kTrace);
    if (dueHoursMet()) {
        // Wait_One_Minute, then the hour's trigger and the run.
        s.Shigur_Counter = s.Chk_Shigur_Interval;
        // m_running stays set during this minute, so ticks that arrive meanwhile return at once.
        // The timeout handler carries on with fromStatus.
        m_minute.start(oneMinuteMs);
        return;
    }
    // The counter decides when that run comes. After a failed folder test it stands below the
    // interval, and fromStatus then just counts down to the next attempt.
    if (!s.Fixed_Hours_Due.empty()) {
        fromStatus();  // an hour met earlier waits for its run
        return;
    }
    showNextHour();
    m_running = false;
}

// Hours of today whose minute has come and that no run has served yet
// become due; true when one became due now.
bool AutomaticSending::dueHoursMet() {
    DesktopState& s = m_desktop.state;
    const QDateTime now = platform::clock().now();
    const std::string nowText = now.toString(QStringLiteral("HH:mm")).toStdString();
    const std::string today = now.date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    // Only entries of earlier days go. The date is part of the key, so the same hour can come due
    // again tomorrow.
    std::erase_if(s.Fixed_Hours_Served, [&](const auto& served) { return served.first != today; });
    bool met = false;
    // Hours are stored from index 1, and the clamp keeps a wrong count from reading past
    // kMaxFixedHours.
    const int count = std::clamp(s.Fixed_Hour_Count, 0, kMaxFixedHours);
    for (int i = 1; i <= count; ++i) {
        const std::string& hour = s.Fixed_Hours[i];
        const std::pair<std::string, std::string> key{today, hour};
        // Zero-padded "HH:mm" texts sort like times, so plain comparison works. An hour already
        // past counts as well: at 10:05 an unserved "08:00" becomes due. One already due is passed
        // over, so the one-minute wait starts once for it, not on every tick.
        if (!isHourText(hour) || hour > nowText || s.Fixed_Hours_Served.count(key) || s.Fixed_Hours_Due.count(key))
            continue;
        s.Fixed_Hours_Due.insert(key);
        met = true;
    }
    return met;
}

void AutomaticSending::showNextHour() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    const double n = Time_To_Decimal(platform::clock().now().toString(QStringLiteral("HH:mm")).toStdString());
    d.Write_Log("2030", kTrace);
    double best = 9999999;
    int winner = 0;
    const int count = std::clamp(s.Fixed_Hour_Count, 0, kMaxFixedHours);
    for (int i = 1; i <= count; ++i) {
        // Hours already past today move to tomorrow. At 14:30 (14.5), "08:00" becomes 32, which is
        // 17.5 hours away, while "16:00" is 1.5 away and wins.
        double h = Time_To_Decimal(s.Fixed_Hours[i]);
        while (h < n) h += 24;
        if (h - n < best) {
            best = h - n;
            winner = i;
        }
    }
    d.Write_Log("2040", kTrace);
    d.window().setControlText("LBL_Shigur", "");
    if (winner > 0) {
        d.window().setControlText("LBL_Shigur", s.Fixed_Hours[winner]);
        return;
    }
    d.ui().message(cp("העברת קבצים לורנו טק"),
                   cp("תקלה בזיהוי מועד השיגור הבא") + "\n\n" + cp("נא לפנות למוקד התקשורת בורנו טק"),
                   platform::DialogIcon::Information, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
    d.window().setControlText("LBL_Shigur", "???");
    d.Write_Log("2050", kTrace);
}

// Steps from the status update on: the label and FTPINFO.TXT, and when the
// sending is due, the folder and engine tests, the trigger and the scan.
void AutomaticSending::fromStatus() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.Write_Log("2060", kTrace);
    // With an interval of 30, the first tick after a reset shows 29.5. The value can drop to 0 or
    // below when a due sending is being retried.
    const std::string left = minutesText(static_cast<double>(s.Chk_Shigur_Interval) - s.Shigur_Counter);
    d.window().setControlText("LBL_Shigur", left);
    writeInfo(cp("השיגור הבא בעוד ") + left + cp(" דקות"));
    if (s.Shigur_Counter < static_cast<double>(s.Chk_Shigur_Interval)) {
        m_running = false;
        return;
    }

    d.Report_Event("S000", "I",
                   "Checking Input Folder - Searching for files to send.     - Timer_Check_Shigur subroutine");
    writeInfo(cp("תיקיית השיגור נבדקת כעת"));
    const double interval = static_cast<double>(s.Chk_Shigur_Interval);
    if (!sendingFoldersReachable(d, kProcedure, cp("נסיון שיגור קבצים לורנו"))) {
        // Sets the next attempt 15 minutes ahead, or 2 or 1 for short intervals: 60 gives 45,
        // while 10 gives -5 and then 8. The tick timer is still running here, so no rearm is
        // needed.
        s.Shigur_Counter = interval - 15;
        if (s.Shigur_Counter < 0) s.Shigur_Counter = interval - 2;
        if (s.Shigur_Counter < 0) s.Shigur_Counter = interval - 1;
        d.window().setControlText("LBL_Shigur", std::to_string(s.Chk_Shigur_Interval));
        m_running = false;
        return;
    }

    d.Write_Log("2070", kTrace);
    s.Shigur_Counter = 0;
    s.Files_Found_Count = 0;
    // From here on no tick comes by itself. Each later way out must call rearm or leave a sending
    // in progress, or the automatic sending stops for good.
    d.Timer_Check_Shigur.stop();
    d.window().setControlVisible("PIC_SHAON_SHIGUR_AUTO", false);
    d.callRoutine(d.routines.Trim_Send_Log, "Trim_Send_Log");
    freeLine("Searching for files to send");
    if (engineRunning()) {
        // Due it stays: the next tick tries again.
        s.Shigur_Counter = interval;
        rearm();
        m_running = false;
        return;
    }
    // A failure here leaves Fixed_Hours_Due and Ready_Now_Due untouched, because they are cleared
    // only below, so the request is not lost.
    if (!sendingFoldersReachable(d, "Timer_Check_Shigur_Timer/2",
                                 cp("נסיון שיגור קבצים לורנו - בדיקת ") + s.Trigger_File_Name)) {
        rearm();
        m_running = false;
        return;
    }
    // This run serves every hour met so far and READY.NOW.
    s.Fixed_Hours_Served.insert(s.Fixed_Hours_Due.begin(), s.Fixed_Hours_Due.end());
    s.Fixed_Hours_Due.clear();
    s.Ready_Now_Due = 0;

    d.Write_Log("2080", kTrace);
    d.Report_Event("S100", "I", "Searching for files to send");
    // With this flag set the run writes its own trigger, longer than kTriggerBytes, so the size
    // test below passes if the write succeeded.
    if (s.Check_File_Length_Flag == -1)
        writeTrigger("Each file will be checked for stability of its size before transsmission");

    const std::string trigger = triggerPath();
    std::error_code ec;
    // The error_code form reports a missing file through ec instead of throwing, so a missing
    // trigger is an ordinary case here.
    const auto size = std::filesystem::file_size(platform::diskPath(platform::Cp1255Path::fromText(trigger)).fs(), ec);
    const bool present = !ec;
    if (!present || static_cast<long long>(size) < kTriggerBytes) {
        // A short file that changed just now may still be in the middle of being written, so it is
        // left for a later round.
        if (present && !changedJustNow(platform::Cp1255Path::fromText(trigger)))
            deleteReported(d, platform::Cp1255Path::fromText(trigger), platform::joinPath(s.Tovarno, platform::extractFileName(trigger)),
                           "trigger file shorter than 4 bytes");
        d.window().setControlText("LBL_Shigur", "");
        if (auto* side = engineSide(d); side && side->hooks.Set_Sas70_Mode) side->hooks.Set_Sas70_Mode("NO");
        d.window().setControlText("LBL_Shigur", std::to_string(s.Chk_Shigur_Interval));
        freeLine(s.Trigger_File_Name + " not found");
        d.Report_Event("S020", "I", "File " + s.Trigger_File_Name + " not found        - No files to send to Varno");
        noFilesToSend();
        return;
    }
    m_scan.start([this] { scanEnded(); });
}

void AutomaticSending::scanEnded() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.Write_Log("2160", kTrace);
    if (m_scan.skipped()) {
        // The scan said why; nothing is sent from this round, the trigger
        // stays and the next interval tries again.
        const std::string result = "Round skipped - the files wait for the next round";
        freeLine(result);
        d.Write_Log("2170", kTrace);
        d.Report_Event("I300", "I", result);
        rearm();
        m_running = false;
        return;
    }
    const int count = s.Files_Found_Count;
    // "No files to send" only when none waits: a file left for a later round
    // (still being written, a name refused) is no reason for a clerk to look away.
    const std::string result = count > 0               ? std::to_string(count) + " files"
                               : m_scan.leftForLater() ? std::string("No files ready to send - files wait for a later round")
                                                       : std::string("No files to send");
    if (count > 0) {
        // The trigger goes once what it announced is safely listed; a file
        // left for a later round keeps it.
        const std::string trigger = triggerPath();
        // When files were left for later, the list is not saved here and listSaved stays false.
        // Otherwise saveGrid runs only if the scan has not already saved the same list.
        TriggerFacts facts;
        facts.filesFound = count;
        facts.leftForLater = m_scan.leftForLater();
        // Saved by the scan as it is, it is on disk already.
        facts.listSaved = !facts.leftForLater && (m_scan.listSavedAsItIs() || saveGrid(s.VsOut, d.dataPath("FTPOUT.DAT")));
        if (facts.leftForLater)
            d.Write_Log("2165", s.Trigger_File_Name + " kept - files were left for the next round");
        if (triggerFate(facts) == TriggerFate::Delete && platform::fileExists(trigger))
            deleteReported(d, platform::Cp1255Path::fromText(trigger), platform::joinPath(s.Tovarno, platform::extractFileName(trigger)),
                           "the files it announced are listed");
    }
    freeLine(result);
    d.Write_Log("2170", kTrace);
    d.Report_Event("I300", "I", result);
    // A round that found nothing has not touched the trigger, since the deletion above needs a
    // count over 0.
    if (count == 0) {
        noFilesToSend();
        return;
    }
    // The flag is up only while the routine itself runs, and is taken down as soon as the call
    // returns.
    s.Automatic_Run = 1;
    d.callRoutine(d.routines.CMD_SEND_ALL_Click, "CMD_SEND_ALL_Click");
    s.Automatic_Run = 0;
    d.window().setControlText("LBL_Shigur", "");
    d.Write_Log("2180", kTrace);
    // An active Timer_Send_Files means a sending is under way, and the tick timer is then left
    // stopped here.
    if (!d.Timer_Send_Files.isActive() && !d.Timer_Check_Shigur.isActive()) {
        // No send started and nobody re-armed the schedule: the rows stay
        // unsent and the next tick tries again.
        s.Shigur_Counter = static_cast<double>(s.Chk_Shigur_Interval);
        rearm();
    }
    m_running = false;
}

// m_running is cleared last, so a tick that arrives during the server check is turned away.
void AutomaticSending::noFilesToSend() {
    rearm();
    serverCheck();
    m_running = false;
}

void AutomaticSending::serverCheck() {
    Desktop& d = m_desktop;
    EngineSide* side = engineSide(d);
    if (side && side->hooks.Set_Sas70_Mode) side->hooks.Set_Sas70_Mode("NO");
    if (side && side->hooks.Get_Logs)
        side->hooks.Get_Logs();
    else
        d.Write_Log("0000", "Routine not installed: Get_Logs");
}

// Does not touch Shigur_Counter, so callers set it to choose the pace: the full interval makes the
// wait over at the next tick, 0 waits the interval out.
void AutomaticSending::rearm() {
    m_desktop.Timer_Check_Shigur.start(kTickMs);
    m_desktop.window().setControlVisible("PIC_SHAON_SHIGUR_AUTO", true);
}

// The run-lock test: an engine of this data folder holds its lock, or has
// just written its flag and is on its way up. A flag no engine backs is dropped.
bool AutomaticSending::engineRunning() {
    Desktop& d = m_desktop;
    const std::string dir = Desktop::diskFolder(d.state.Varnodir);
    // The lock is asked first and settles the matter. The flag file counts only when no lock is
    // held.
    if (engineRunLockHeld(dir)) return true;
    switch (engineFlagState(dir, kTriggerBytes)) {
    case FlagState::Running:
    case FlagState::Ending: return true;
    case FlagState::Stale:
        dropStaleFlag(dir, [&d](std::string_view code, std::string_view severity, std::string_view text) {
            d.Report_Event(code, severity, text);
        });
        return false;
    case FlagState::Idle: return false;
    }
    return false;
}

void AutomaticSending::writeInfo(const std::string& text) {
    const QDateTime now = platform::clock().now();
    platform::writeFileAtomic(m_desktop.dataPath("FTPINFO.TXT"), platform::formatDate(now.date()) + " " +
                                                                     platform::formatTime(now.time()) + " ---- " +
                                                                     text + "\r\n");
}

void AutomaticSending::freeLine(const std::string& text) { m_desktop.events().writeFreeLine("---- " + text); }

// Looks the file up without regard to letter case, so an existing trigger is reused under its own
// spelling. If none exists, the configured name is returned, and writeTrigger creates the file
// under it.
std::string AutomaticSending::triggerPath() const {
    const DesktopState& s = m_desktop.state;
    const std::string folder = Desktop::diskFolder(s.Tovarno);
    return platform::findNoCase(folder, s.Trigger_File_Name).value_or(platform::joinPath(folder, s.Trigger_File_Name));
}

// The added line end is two bytes, so a line needs at least two characters to reach kTriggerBytes.
void AutomaticSending::writeTrigger(const std::string& line) {
    // A folder that cannot be written is reported by the run's folder test.
    platform::writeFileAtomic(triggerPath(), line + "\r\n");
}

}  // namespace varno::desktop
