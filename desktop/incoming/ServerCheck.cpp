#include "desktop/incoming/ServerCheck.h"

#include <set>

#include <QDate>

#include <algorithm>

#include "common/BureauFile.h"
#include "desktop/incoming/ArrivalNotice.h"
#include "desktop/incoming/Downloads.h"
#include "desktop/incoming/IncomingSide.h"
#include "desktop/incoming/UpdateOffers.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/EventReports.h"
#include "desktop/main/GridLayouts.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DateText.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

using namespace incoming;

namespace {

constexpr int kFollowUpMs = 3000;
constexpr long kFinishedFlagBytes = 6;  // a flag of 5 bytes or fewer: the run has ended
constexpr const char* kReadLogs = "GETLOGS_Timer Read_Logs";

// The end of a check that gave no list: the no-files notice for 5 s and polling again.
void noFilesNotice(EngineSide& side) {
    Desktop& d = side.desktop();
    side.Start_Server_Polling();
    d.window().setControlVisible("PNL_LOGS", true);
    d.window().setControlVisible("PNL_MSG_IN", false);
    d.Timer_Msg_log.start(5000);
}

// The next plant of the MIF= list, zero-filled to five digits as start-up
// fills the plant: the plant shown, the engine's plant (and so its cipher
// word) and its incoming folder.
void rotatePlant(Desktop& d) {
    DesktopState& s = d.state;
    std::vector<std::string> plants;
    std::string item;
    for (char c : s.Plant_List) {
        if (c == ',') {
            if (!trim(item).empty()) plants.push_back(trim(item));
            item.clear();
        } else {
            item += c;
        }
    }
    if (!trim(item).empty()) plants.push_back(trim(item));
    if (plants.size() < 2) return;
    ++s.Plant_Index;
    if (s.Plant_Index < 0 || s.Plant_Index >= static_cast<int>(plants.size())) s.Plant_Index = 0;
    std::string plant = "00000" + plants[static_cast<size_t>(s.Plant_Index)];
    plant = plant.substr(plant.size() - 5);
    s.Mifal = s.Plant5 = plant;
    d.window().setControlText("LBL_PRATIM", s.Mifal + "/" + s.User + "/" + s.Hdr);
    d.window().setControlText("Lbl_User", s.User);
    d.window().setControlText("Lbl_Hdr", s.Hdr);
    d.window().setControlText("Lbl_Mifal", s.Mifal);
    const std::string base = s.Plant_Base_Dir.empty() ? s.FromVarno : s.Plant_Base_Dir;
    const char sep = base.find('\\') != std::string::npos ? '\\' : '/';
    s.Incoming_Dir_For_Engine = base + plant + sep;
}

// The serial at the start of an answer's rest: its leading digits without
// leading zeros; empty when the rest starts with no digit.
std::string leadingSerial(const std::string& rest) {
    size_t end = 0;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    if (end == 0) return {};
    std::string digits = rest.substr(0, end);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return digits;
}

// A cell read as a number, as the serial is compared: leading digits
// without leading zeros, "0" when empty; "-" when it is negative or no number.
std::string cellSerial(const std::string& cell) {
    const std::string t = trim(cell);
    if (t.empty()) return "0";
    if (t[0] < '0' || t[0] > '9') return "-";
    return leadingSerial(t);
}

void oldSas70Warning(Desktop& d, IncomingSide* in) {
    DesktopState& s = d.state;
    if (s.Service_Mode != 0 || s.Sas70_Ftp != "Y" || s.Sas70_Old_Flag != -1) return;
    s.Sas70_Old_Flag = 0;
    if (s.Quiet_Send != 0) return;
    const std::string text = h("בשרת של ורנו נמצאים קבצי") + "\nSAS70\n" + h("הממתינים להורדה מזה שלושים יום ומעלה") +
                             "\n\n" + h("הקבצים הללו מסומנים בצבע אדום") + "\n\n" +
                             h("יש להוריד את הקבצים הללו בהקדם שאם לא כן הם יימחקו מהשרת בורנו טק בצורה אוטומטית כעבור "
                               "ארבעים וחמישה יום מתאריך יצירתם");
    if (in) in->tell(h("התראה על קבצים ישנים"), text, platform::DialogIcon::Information);
    d.Report_Event("E270", "E", text);
}

// A bureau file others may write is refused, and with it every log-in: the
// check is not made (it could only end in "no response"). Said once while
// the refusal lasts.
bool bureauFileRefused(EngineSide& side) {
    Desktop& d = side.desktop();
    if (d.state.Vault_Mode != 0) return false;
    const common::BureauFile bureau = common::readBureauFile(Desktop::diskFolder(d.state.Varnodir));
    IncomingSide* in = incomingSide(d);
    if (!bureau.othersCanWrite) {
        if (in) in->bureauRefusalTold = false;
        return false;
    }
    if (!in || !in->bureauRefusalTold)
        d.Report_Event("I016", "E", "The server in Varno is not checked: " + common::bureauFileWritableText(bureau.path));
    if (in) in->bureauRefusalTold = true;
    return true;
}

}  // namespace

bool sas70RowIsOld(const std::string& shownDate, const QDate& today) {
    const auto parts = [&] {
        std::vector<int> v;
        int n = -1;
        for (char c : shownDate + "/") {
            if (c >= '0' && c <= '9') {
                n = (n < 0 ? 0 : n) * 10 + (c - '0');
                if (n > 100000) return std::vector<int>{};
            } else if (c == '/') {
                if (n < 0) return std::vector<int>{};
                v.push_back(n);
                n = -1;
            } else {
                return std::vector<int>{};
            }
        }
        return v;
    }();
    if (parts.size() != 3) return false;  // no date, no age
    int year = parts[2];
    if (year < 100) {  // the century nearest to today
        year += (today.year() / 100) * 100;
        if (year > today.year() + 50) year -= 100;
        else if (year < today.year() - 50) year += 100;
    }
    const QDate date(year, parts[1], parts[0]);
    if (!date.isValid()) return false;
    return std::abs(date.daysTo(today)) > 30;
}

namespace {

// A line that ends in " S:<digits>".
bool endsInSize(std::string_view line) {
    const size_t at = line.rfind(" S:");
    return at != std::string_view::npos && at + 3 < line.size() &&
           line.find_first_not_of("0123456789", at + 3) == std::string_view::npos;
}

}  // namespace

std::string waitingFileName(std::string_view line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    line.remove_prefix(first);
    const std::string_view word = line.substr(0, line.find(' '));
    // A file name holds no ":": the first one is a keyword's, and the name
    // ends at the blank before that keyword.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon <= word.size()) return std::string(word);
    const size_t keyword = line.find_last_of(' ', colon);
    const size_t end = line.find_last_not_of(' ', keyword);
    return std::string(line.substr(0, end + 1));
}

bool addWaitingFileRow(Grid& vsVarno, const std::string& rawLine, bool varnochk, bool pro) {
    const std::string line = rawLine + std::string(30, ' ');
    const std::string up = upperAscii(line);
    if (varnochk && up.compare(0, 3, "PTL") != 0 && up.compare(0, 3, "DVN") != 0 &&
        (up.find(".PCF.PCK") != std::string::npos || up.find(".PCF.MVN") != std::string::npos))
        return false;
    if (line.find("Version of") != std::string::npos) return false;  // update offers
    const size_t log = line.find("!LOG=");
    if (log != std::string::npos && log > 0) return false;           // intake answers
    (void)pro;
    const size_t blank = line.find(' ');
    if (blank == 0) return false;

    const int r = vsVarno.addRow({});
    vsVarno.setCurrentRow(r);
    vsVarno.setText(r, VarnoCol::Line, trim(rawLine));
    vsVarno.setText(r, VarnoCol::Name, waitingFileName(line));
    vsVarno.setText(r, VarnoCol::Date, displayDate(keyValue("D:", line)));
    vsVarno.setText(r, VarnoCol::Time, displayTime(keyValue("T:", line)));
    for (const auto& [key, col] : {std::pair{"S:", 6}, std::pair{"R:", 7}, std::pair{"L:", 8}}) {
        const std::string value = Get_KeyWord(key, line);
        if (!value.empty()) vsVarno.setText(r, col, value);
    }
    vsVarno.setText(r, VarnoCol::Status, h("ממתין להורדה מהשרת בורנו"));
    vsVarno.setForeColor(r, VarnoCol::Status, 2);  // green
    return true;
}

IntakeAnswer applyIntakeAnswer(Grid& vsOut, const std::string& line) {
    IntakeAnswer result;
    const auto step = [&result](const char* code) {
        result.steps.emplace_back(code);
        result.trace = code;
    };
    step("1200");
    if (vsOut.rows() < 2) return result;
    const size_t bang = line.find("!LOG=");
    if (bang == std::string::npos) return result;
    const std::string answer = line.substr(bang + 1);

    struct Marker {
        const char* marker;
        const char* text;
        int color;
        const char* code;
        const char* traceAfter;
    };
    static const Marker markers[] = {
        {".FT_LOG.", "נקלט במאגר בורנו", 2, "91", "1210"},
        {".FT_CLK_HOD.ERR.", "הקליטה במערכת טורבקס נכשלה", 4, "01", "1220"},
        {".ERR.", "ההעברה ל-FTPOOL נכשלה", 4, "02", "1230"},
        {".FT_ORC.", "התקבל במאגר בורנו", 2, "91", "1240"},
        {".FT_KLT.", "התקבל במאגר בורנו", 2, "91", nullptr},
        {".FT_WIT.", "התקבל במאגר בורנו", 2, "91", nullptr},
        {".FT_WAIT.", "התקבל במאגר בורנו", 2, "91", "1250"},
        {".FT_CLK.", "הועבר למערכת טורבקס", 1, "52", "1270"},
        {".FT_CLK_HOD.", "נקלט במערכת טורבקס", 2, "92", "1280"},
    };
    const Marker* found = nullptr;
    size_t at = std::string::npos;
    for (const Marker& m : markers) {
        at = answer.find(m.marker);
        if (at != std::string::npos) {
            found = &m;
            break;
        }
        if (m.traceAfter) step(m.traceAfter);
    }
    if (!found) return result;
    step("1290");
    const std::string rest = answer.substr(at + std::string(found->marker).size());
    const size_t dotLog = rest.find(".LOG");
    if (dotLog == std::string::npos) return result;
    const std::string upRest = upperAscii(rest);
    for (const char* pack : {"ZIP.PCK", "PRM.PCK", "REP.PCK"})
        if (upRest.find(pack) != std::string::npos) return result;
    // A rest that starts with no digit names no file of ours (never serial 0).
    const std::string serial = leadingSerial(rest.substr(0, dotLog));
    if (serial.empty()) {
        step("1300");
        return result;
    }
    int row = 0;
    for (int r = 1; r < vsOut.rows() && row == 0; ++r)
        if (cellSerial(vsOut.text(r, OutCol::Serial)) == serial) row = r;
    if (row == 0) {
        step("1300");
        return result;
    }
    result.row = row;
    step("1310");
    const std::string date = Get_KeyWord("D:", line);
    if (!date.empty()) vsOut.setText(row, OutCol::IntakeDate, date);
    const std::string time = Get_KeyWord("T:", line);
    if (!time.empty()) vsOut.setText(row, OutCol::IntakeTime, time.substr(0, 5));

    const std::string newText = h(found->text);
    const std::string& shown = vsOut.text(row, OutCol::Status);
    if (newText == h("הועבר למערכת טורבקס") &&
        (shown == h("הקליטה במערכת טורבקס נכשלה") || shown == h("נקלט במערכת טורבקס")))
        return result;
    step("1320");
    if (newText == h("הקליטה במערכת טורבקס נכשלה") && shown == h("נקלט במערכת טורבקס")) return result;
    if (newText == h("ההעברה ל-FTPOOL נכשלה") && shown == h("נקלט במאגר בורנו")) return result;
    step("1330");
    vsOut.setText(row, OutCol::Status, newText);
    for (int c = 1; c < vsOut.cols(); ++c) vsOut.setForeColor(row, c, 0);
    if (trim(vsOut.rowData(row)) != "99") vsOut.setRowData(row, found->code);
    vsOut.setForeColor(row, OutCol::Status, found->color);
    result.changed = true;
    return result;
}

void CMD_GET_LOGS_Click(IncomingSide& in) {
    Desktop& d = in.desktop();
    // A person asked: a refusal is told in its box.
    d.state.Internet_Update_Busy = 0;
    if (d.routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet &&
        !d.routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet())
        return;
    in.engine().pollingHooks().Set_Sas70_Mode("NO");
    Get_Logs(in.engine());
}

void MNU_FILE_IN_BDIKA_Click(IncomingSide& in) {
    in.engine().pollingHooks().Set_Sas70_Mode("NO");
    in.desktop().window().cmdMainTab_Click(0);
    CMD_GET_LOGS_Click(in);
}

void Get_Logs(EngineSide& side) {
    Desktop& d = side.desktop();
    DesktopState& s = d.state;
    d.enterProcedure("Get_Logs");
    d.Check_Plant_Switch();
    // The update test in its quiet form (no box: the automatic checks run it
    // every few minutes); without the outgoing side it lets the check through.
    s.Internet_Update_Busy = 1;
    if (d.routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet) {
        if (!d.routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet()) return;
    } else {
        d.Write_Log("0000", "Routine not installed: Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet");
    }
    d.callRoutine(d.routines.Delete_Old_History_Files, "Delete_Old_History_Files");
    d.callRoutine(d.routines.Delete_Old_Files, "Delete_Old_Files");
    s.VsVarno.clearRows();
    d.Write_Log("1010", "GETLOGS");
    d.Report_Event("L010", "I", "Checking Ftp Server in Varno    - GETLOGS subroutine");
    side.Stop_Server_Polling();
    d.window().setControlVisible("PNL_LOGS", false);
    d.Write_Log("1020", "GETLOGS");
    if (side.Bdikat_Peula_Kodemet() == 1) return;
    d.callRoutine(d.routines.Read_Melovin_Answers, "Read_Melovin_Answers");
    rotatePlant(d);
    if (bureauFileRefused(side)) {
        side.Start_Server_Polling();
        return;
    }

    s.Engine_Action = "GETLOGS";
    s.Engine_Title = h("בדיקת זמינות קבצים בשרת בורנו");
    d.Write_Log("1030", "GETLOGS");
    if (!side.Perform_Ftp().started()) {
        // Perform_Ftp has reported why; the polling tries again later.
        side.Start_Server_Polling();
        return;
    }
    // A download follow-up stops only once this run has started: its answers were read already.
    d.Timer_GetFiles.stop();
    d.window().setControlText("Msg_In", h("בדיקת זמינות קבצים בשרת בורנו מתבצעת כעת"));
    d.window().setControlVisible("PNL_MSG_IN", true);
    d.window().setControlVisible("VsProgress", false);
    d.window().setControlText("LBL_FILE_NAME", "");
    if (s.SHITAT_SHIGUR == 2) {
        d.events().flushFreeLines();  // after the send's gathered lines
        platform::appendLine(d.dataPath("FTPSEND.LOG"), platform::formatDateTime(platform::clock().now()) +
                                                            " ---- Get_Logs - Bdikat zminut ba-sharat");
    }
    s.GetLogs_Start = watchStart();
    d.Timer_GetLogs.start(kFollowUpMs);
}

namespace {

// The bound of lines read from an answer list: the line "LOGLINES=<n>" of
// VARNOFTR.INI, else the state's default.
void readLinesLimit(Desktop& d) {
    const auto ini = platform::findNoCase(Desktop::diskFolder(d.state.Varnodir), "VARNOFTR.INI");
    const auto bytes = ini ? platform::readFile(*ini) : std::nullopt;
    if (!bytes) return;
    for (const std::string& line : platform::splitLines(*bytes)) {
        if (!startsWith(upperAscii(line), "LOGLINES=")) continue;
        const std::string digits = trim(line.substr(9));
        if (!digits.empty() && digits.size() < 10 && digits.find_first_not_of("0123456789") == std::string::npos &&
            std::stol(digits) > 0)
            d.state.Log_Lines_Limit = std::stol(digits);
    }
}

// Reads FTPLOGS.DAT into the lists; the end of the check follows. False
// when the program is being stopped: the lines read so far are in the lists,
// each whole, and the rest is left for the next check.
bool readLogs(EngineSide& side, const std::string& bytes) {
    Desktop& d = side.desktop();
    DesktopState& s = d.state;
    readLinesLimit(d);
    const bool varnochk = s.Engine_Action == "VARNOCHK";
    const bool pro = s.Pro_Installation != 0;
    const QDate today = platform::clock().now().date();
    // The list is filled in one step, so a view redraws once.
    Grid list = s.VsVarno;
    bool outChanged = false;
    std::set<std::string> seenRows;
    const bool getlogs = s.Engine_Action == "GETLOGS";
    const std::set<std::string> unmarked = getlogs ? unmarkedPackages(d) : std::set<std::string>{};
    std::set<std::string> stillUnmarked;
    long count = 0;
    long notFiles = 0;
    std::string firstNotFile;
    const auto lines = platform::splitLines(bytes);
    bool stopped = false, cut = false;
    for (const std::string& raw : lines) {
        if (d.stopRequested()) {
            stopped = true;
            break;
        }
        if (count++ >= s.Log_Lines_Limit) {
            d.Report_Event("F003", "W", "FTPLOGS.DAT holds more lines than are read - the rest was left");
            cut = true;
            break;
        }
        d.Write_Log("1100", std::string(kReadLogs) + " - " + trim(raw));
        const std::string line = raw + std::string(30, ' ');
        const std::string up = upperAscii(line);
        if (varnochk && up.compare(0, 3, "PTL") != 0 && up.compare(0, 3, "DVN") != 0 &&
            (up.find(".PCF.PCK") != std::string::npos || up.find(".PCF.MVN") != std::string::npos))
            continue;
        if (line.find("Version of") != std::string::npos && line.substr(0, 8).find('!') != std::string::npos) {
            // A version is the engine's word in the answer to its update run;
            // one holding "!" could pass for the engine's own outcome there.
            d.Write_Log("1105", std::string(kReadLogs) + " - version with \"!\" refused: " + trim(raw));
            continue;
        }
        if (line.find(pro ? "Version of PRO" : "Version of GUI") != std::string::npos) {
            s.Version_Gui = line.substr(0, 8);
            s.Version_Gui_Line = line;
            continue;
        }
        if (!pro && line.find("Version of BRUN") != std::string::npos) {
            s.Version_Brun = line.substr(0, 8);
            s.Version_Brun_Line = line;
            continue;
        }
        if (line.find("Version of LAWS") != std::string::npos) {
            s.Version_Laws = line.substr(0, 8);
            s.Version_Laws_Line = line;
            continue;
        }
        if (line.find("Version of") != std::string::npos) continue;
        const size_t log = line.find("!LOG=");
        if (log == std::string::npos || log == 0) {
            d.Write_Log("1110", kReadLogs);
            // A waiting file's line ends in the size the engine added to it
            // (" S:<bytes>"): any other line (damage, a version line of
            // another form) names no file and makes no row.
            // A log of a waiting file that the engine would not fetch: its
            // name and the reason, said once a run (it is listed again at every check).
            const std::string whole = trim(raw);
            if (const size_t refusedAt = whole.find(" !REFUSED "); refusedAt != std::string::npos && refusedAt > 0 &&
                                                                   !endsInSize(whole)) {
                const std::string logName = whole.substr(0, refusedAt);
                const std::string why = trim(whole.substr(refusedAt + 10));
                d.Write_Log("1116", std::string(kReadLogs) + " - log refused by VARNOFTP: " + whole);
                IncomingSide* in = incomingSide(d);
                if (!in || in->refusedNames.insert("REFUSED " + logName).second)
                    d.Report_Event("L045", "W",
                                   "A file waiting on the server is not listed: VARNOFTP did not take its log " +
                                       logName + " (" + why + ") - ask Varno to send it again");
                continue;
            }
            if (!endsInSize(whole)) {
                if (notFiles++ == 0) firstNotFile = whole.substr(0, 80);
                continue;
            }
            // Rule of names from outside: a waiting file's name must be a plain file name.
            const std::string name = waitingFileName(line);
            if (!name.empty() && !platform::isSafeOutsideName(name)) {
                d.Write_Log("1115", std::string(kReadLogs) + " - bad file name skipped: " + trim(raw));
                // Said once a run of the program: it is listed again at every check.
                IncomingSide* in = incomingSide(d);
                if (!in || in->refusedNames.insert(name).second)
                    d.Report_Event("L045", "W",
                                   "A file waiting on the server is not listed: its name " + trim(name) +
                                       " is no plain file name (it holds a folder separator, \"..\", \":\" or a control character)" +
                                       " - ask Varno to rename it");
                continue;
            }
            // The download carries no double quote (it would end the
            // engine's quotes) and takes no "!" (it could pass for the
            // engine's word in its answer): such a name is said, not listed.
            if (name.find_first_of("\"!") != std::string::npos) {
                d.Write_Log("1115", std::string(kReadLogs) + " - file name the download cannot take skipped: " + trim(raw));
                IncomingSide* in = incomingSide(d);
                if (!in || in->refusedNames.insert(name).second)
                    d.Report_Event("L045", "W",
                                   "A file waiting on the server is not listed: its name " + trim(name) +
                                       " holds a double quote or \"!\", which the download cannot take" +
                                       " - ask Varno to rename it");
                continue;
            }
            // A package received before that the server could not mark
            // fetched: the same name, date, time and size is not new.
            if (getlogs && !unmarked.empty()) {
                const std::string key = unmarkedKey(trim(raw));
                if (unmarked.count(key)) {
                    stillUnmarked.insert(key);
                    d.Write_Log("1117", std::string(kReadLogs) + " - received before, not marked by the server: " + trim(raw));
                    continue;
                }
            }
            // The engine writes a short VERSIONS.LOG's last line again for
            // each line it lacks: a line met before counts once.
            if (!seenRows.insert(trim(raw)).second) {
                d.Write_Log("1125", std::string(kReadLogs) + " - line met before: " + trim(raw));
                continue;
            }
            if (!addWaitingFileRow(list, raw, varnochk, pro)) continue;
            const int r = list.rows() - 1;
            d.Write_Log("1130", kReadLogs);
            if (s.Sas70_Ftp == "Y" && sas70RowIsOld(list.text(r, VarnoCol::Date), today)) {
                s.Sas70_Old_Flag = -1;
                d.Write_Log("1150", kReadLogs);
                for (int c = 0; c < list.cols(); ++c) list.setForeColor(r, c, 4);
            }
            d.Write_Log("1160", kReadLogs);
        } else {
            const IntakeAnswer a = applyIntakeAnswer(s.VsOut, line);
            for (const std::string& step : a.steps) d.Write_Log(step, kReadLogs);
            if (a.changed) {
                outChanged = true;
                s.Pending_Row_Status.clear();
                d.Write_Log("1340", kReadLogs);
            }
        }
    }
    s.VsVarno.assignContent(std::move(list));
    if (notFiles > 0) {
        // Said once a run for what it shows first: the engine writes the list anew at every check.
        IncomingSide* in = incomingSide(d);
        if (!in || in->refusedNames.insert("FTPLOGS.DAT " + firstNotFile).second)
            d.Report_Event("F010", "W",
                           "FTPLOGS.DAT was damaged (" + std::to_string(notFiles) +
                               " lines name no waiting file, answer or version) - they were left out; the first: " +
                               firstNotFile);
    }
    if (outChanged) side.saveOutgoingList();
    // What the server no longer offers need not be remembered.
    if (getlogs && !stopped && !cut && stillUnmarked.size() != unmarked.size()) keepUnmarked(d, stillUnmarked);
    return !stopped;
}

}  // namespace

void Timer_GetLogs_Timer(EngineSide& side) {
    Desktop& d = side.desktop();
    DesktopState& s = d.state;
    d.Timer_GetLogs.stop();
    d.enterProcedure("Timer_GetLogs_Timer");
    d.Write_Log("1040", "GETLOGS_Timer");
    s.Sas70_Old_Flag = 0;
    s.Pending_Row_Status.clear();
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
            d.Write_Log("1442", kReadLogs);
            s.Progress_Percent = *progress->percent;
            d.window().setControlVisible("VsProgress", true);
            d.window().setControlText("VsProgress", " " + std::to_string(s.Progress_Percent) + " %");
        }
        d.Write_Log("1445", kReadLogs);
        bool timedOut = false;
        if (s.SHITAT_SHIGUR == 2) {
            const double elapsed = watchSeconds(s.GetLogs_Start);
            d.Write_Log("1447", kReadLogs);
            const double limit = upperAscii(s.User) == "QLNSTA1" ? 600 : 1800;
            timedOut = elapsed > limit;
        }
        if (!timedOut) {
            d.Timer_GetLogs.start(kFollowUpMs);
        } else {
            platform::removeFile(d.dataPath("VARNOFTP.FLG"));
            s.Progress_Percent = 99;
            d.Write_Log("1448", kReadLogs);
            side.Save_History_Copy();
            d.Report_Event("I014", "W",
                           "No response from VARNOFTP when Checking FTP server in Varno  -  Timeout when waiting for "
                           "VARNOFTP.FLG to be erased by VARNOFTP.EXE");
            noFilesNotice(side);
            if (s.SHITAT_SHIGUR == 2) {
                s.Shigur_Counter = static_cast<int>(std::max<long>(0, s.Chk_Shigur_Interval - 20));
                d.window().setControlText("LBL_Shigur", std::to_string(s.Chk_Shigur_Interval));
                d.Timer_Check_Shigur.start(30000);
                d.window().setControlVisible("PIC_SHAON_SHIGUR_AUTO", true);
            }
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
        s.Version_Gui.clear();
        s.Version_Brun.clear();
        s.Version_Laws.clear();
        s.VsVarno.clearRows();
        s.VsVarno.setCurrentRow(0);
        const auto logs = platform::findNoCase(platform::joinPath(dataDir, "FTP"), "FTPLOGS.DAT");
        const auto bytes = logs ? platform::readFile(*logs) : std::nullopt;
        IncomingSide* in = incomingSide(d);
        // The engine names its list FTPLOGS.DAT only once it is whole: an
        // empty one is a check that found nothing, not a missing answer.
        const bool wholeList = bytes && s.Engine_Action == "GETLOGS";
        if (!wholeList && (!bytes || bytes->size() < 12)) {
            if (s.Engine_Action != "VARNOCHK")
                d.Report_Event("I015", "W",
                               "No response from VARNOFTP when Checking FTP server in Varno  -  File " + s.Varnodir +
                                   "FTP\\FTPLOGS.DAT was not found");
            noFilesNotice(side);
        } else {
            d.Write_Log("1070", "GETLOGS_Timer");
            if (!readLogs(side, *bytes)) {
                // Stopped between two lines: the unload follows, nothing more is started or asked.
                d.Write_Log("1498", std::string(kReadLogs) + " - stopped");
                s.Reading_Logs_Flag = 0;
                return;
            }
            // What a cut-off download left unanswered, against the whole list just read.
            if (in && wholeList) settleOpenFetches(*in);
            endOfServerCheck(side);
        }
    }
    d.Write_Log("1499", kReadLogs);
    s.Reading_Logs_Flag = 0;
    oldSas70Warning(d, incomingSide(d));
}

}  // namespace varno::desktop
