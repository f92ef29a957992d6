#include "desktop/incoming/ServerCheck.h"

#include <algorithm>

#include "desktop/main/BusyPolling.h"
#include "desktop/main/EngineSide.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DateText.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

constexpr int kFollowUpMs = 3000;
constexpr long kFinishedFlagBytes = 6;  // a flag of 5 bytes or fewer: the run has ended

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

double secondsSinceMidnight() {
    const QTime t = platform::clock().now().time();
    return t.msecsSinceStartOfDay() / 1000.0;
}

// The end of a check that gave no list: the no-files notice for 5 s and polling again.
void noFilesNotice(EngineSide& side) {
    Desktop& d = side.desktop();
    side.Start_Server_Polling();
    d.window().setControlVisible("PNL_LOGS", true);
    d.window().setControlVisible("PNL_MSG_IN", false);
    d.Timer_Msg_log.start(5000);
}

}  // namespace

bool addWaitingFileRow(Grid& vsVarno, const std::string& rawLine, bool varnochk) {
    const std::string line = rawLine + std::string(30, ' ');
    const std::string upper = upperAscii(line);
    if (varnochk && upper.compare(0, 3, "PTL") != 0 && upper.compare(0, 3, "DVN") != 0 &&
        (upper.find(".PCF.PCK") != std::string::npos || upper.find(".PCF.MVN") != std::string::npos))
        return false;
    if (line.find("Version of") != std::string::npos) return false;  // update offers
    const size_t log = line.find("!LOG=");
    if (log != std::string::npos && log > 0) return false;           // intake answers
    const size_t blank = line.find(' ');
    if (blank == 0) return false;

    const int r = vsVarno.addRow({});
    vsVarno.setCurrentRow(r);
    vsVarno.setText(r, 0, trimmed(rawLine));
    vsVarno.setText(r, 1, line.substr(0, blank));
    std::string date = Get_KeyWord("D:", line);
    std::replace(date.begin(), date.end(), '-', '/');
    vsVarno.setText(r, 2, date);
    std::string time = Get_KeyWord("T:", line);
    std::replace(time.begin(), time.end(), '-', ':');
    vsVarno.setText(r, 3, time.substr(0, 5));
    for (const auto& [key, col] : {std::pair{"S:", 6}, std::pair{"R:", 7}, std::pair{"L:", 8}}) {
        const std::string value = Get_KeyWord(key, line);
        if (!value.empty()) vsVarno.setText(r, col, value);
    }
    vsVarno.setText(r, 4, platform::utf8ToCp1255("ממתין להורדה מהשרת בורנו"));
    vsVarno.setForeColor(r, 4, 2);  // green
    return true;
}

void Get_Logs(EngineSide& side) {
    Desktop& d = side.desktop();
    DesktopState& s = d.state;
    d.enterProcedure("Get_Logs");
    d.Timer_GetFiles.stop();
    d.Check_Plant_Switch();
    s.VsVarno.clearRows();
    d.Write_Log("1010", "GETLOGS");
    d.Report_Event("L010", "I", "Checking Ftp Server in Varno    - GETLOGS subroutine");
    side.Stop_Server_Polling();
    d.window().setControlVisible("PNL_LOGS", false);
    d.Write_Log("1020", "GETLOGS");
    if (side.Bdikat_Peula_Kodemet() == 1) return;

    s.Engine_Action = "GETLOGS";
    s.Engine_Title = platform::utf8ToCp1255("בדיקת זמינות קבצים בשרת בורנו");
    d.Write_Log("1030", "GETLOGS");
    side.Perform_Ftp();
    d.window().setControlText("Msg_In", platform::utf8ToCp1255("בדיקת זמינות קבצים בשרת בורנו מתבצעת כעת"));
    d.window().setControlVisible("PNL_MSG_IN", true);
    d.window().setControlVisible("VsProgress", false);
    d.window().setControlText("LBL_FILE_NAME", "");
    if (s.SHITAT_SHIGUR == 2)
        platform::appendLine(d.dataPath("FTPSEND.LOG"), platform::formatDateTime(platform::clock().now()) +
                                                            " ---- Get_Logs - Bdikat zminut ba-sharat");
    s.GetLogs_Start = secondsSinceMidnight();
    d.Timer_GetLogs.start(kFollowUpMs);
}

void Timer_GetLogs_Timer(EngineSide& side) {
    Desktop& d = side.desktop();
    DesktopState& s = d.state;
    d.Timer_GetLogs.stop();
    d.enterProcedure("Timer_GetLogs_Timer");
    d.Write_Log("1040", "GETLOGS_Timer");
    s.Reading_Logs_Flag = 1;
    s.Check_Server_Counter = 0;
    const std::string dataDir = Desktop::diskFolder(s.Varnodir);

    bool running = false;
    switch (engineFlagState(dataDir, kFinishedFlagBytes, s.Engine_Task_Id)) {
    case FlagState::Running: running = true; break;
    case FlagState::Stale: dropStaleFlag(dataDir, side.pollingHooks().Report_Event); break;
    case FlagState::Ending:  // the flag is gone: the answers are complete
    case FlagState::Idle: break;
    }

    if (running) {
        const auto progress = readProgressFile(d.dataPath("FTP/VARNOFTP.PRG"));
        if (progress && progress->percent) {
            d.Write_Log("1442", "GETLOGS_Timer Read_Logs");
            s.Progress_Percent = *progress->percent;
            d.window().setControlVisible("VsProgress", true);
            d.window().setControlText("VsProgress", " " + std::to_string(s.Progress_Percent) + " %");
        }
        d.Write_Log("1445", "GETLOGS_Timer Read_Logs");
        bool timedOut = false;
        if (s.SHITAT_SHIGUR == 2) {
            double elapsed = secondsSinceMidnight() - s.GetLogs_Start;
            if (elapsed < 0) elapsed += 86400;
            d.Write_Log("1447", "GETLOGS_Timer Read_Logs");
            if (elapsed < 0) elapsed = s.GetLogs_Start = 0;
            const double limit = upperAscii(s.User) == "QLNSTA1" ? 600 : 1800;
            timedOut = elapsed > limit;
        }
        if (!timedOut) {
            d.Timer_GetLogs.start(kFollowUpMs);
        } else {
            platform::removeFile(d.dataPath("VARNOFTP.FLG"));
            s.Progress_Percent = 99;
            d.Write_Log("1448", "GETLOGS_Timer Read_Logs");
            side.Save_History_Copy();
            d.Report_Event("I014", "W",
                           "No response from VARNOFTP when Checking FTP server in Varno  -  Timeout when waiting for "
                           "VARNOFTP.FLG to be erased by VARNOFTP.EXE");
            noFilesNotice(side);
        }
    } else {
        d.Write_Log("1050", "GETLOGS_Timer");
        s.Progress_Percent = 100;
        side.Save_History_Copy();
        d.window().setControlText("VsProgress", " 100 %");
        if (platform::findNoCase(platform::joinPath(dataDir, "FTP"), "SAS70.DAT")) {
            s.Sas70_Exists_Flag = -1;
            d.window().setControlEnabled("MNU_FILE_IN_BDIKA_SAS", true);
        }
        d.Write_Log("1060", "GETLOGS_Timer");
        s.VsVarno.clearRows();
        const auto logs = platform::findNoCase(platform::joinPath(dataDir, "FTP"), "FTPLOGS.DAT");
        const auto bytes = logs ? platform::readFile(*logs) : std::nullopt;
        if (!bytes || bytes->size() < 12) {
            if (s.Engine_Action != "VARNOCHK")
                d.Report_Event("I015", "W",
                               "No response from VARNOFTP when Checking FTP server in Varno  -  File " + s.Varnodir +
                                   "FTP\\FTPLOGS.DAT was not found");
            noFilesNotice(side);
        } else {
            d.Write_Log("1070", "GETLOGS_Timer");
            for (const std::string& line : platform::splitLines(*bytes)) {
                d.Write_Log("1100", "GETLOGS_Timer Read_Logs - " + trimmed(line));
                addWaitingFileRow(s.VsVarno, line, s.Engine_Action == "VARNOCHK");
            }
            d.window().setControlVisible("PNL_MSG_IN", false);
            if (s.VsVarno.rows() <= 1) {
                noFilesNotice(side);
            } else {
                d.window().cmdMainTab_Click(0);
                side.Start_Server_Polling();
            }
        }
    }
    d.Write_Log("1499", "GETLOGS_Timer Read_Logs");
    s.Reading_Logs_Flag = 0;
}

}  // namespace varno::desktop
