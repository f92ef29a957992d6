/*
 * Turns the version ids held in DesktopState into rows of VsVarno, then decides how a server check
 * ends. Each id passes through versionOffered, which weighs the version's marker file against the
 * installed version and uses Held_Updates to tell of a refusal once. The offers go in before
 * endOfServerCheck looks for rows, so an offer alone is enough to lead to a download or to the
 * question about waiting files. That question is answered later through a callback, and polling
 * starts again only then.
 */
#include "desktop/incoming/UpdateOffers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/VersionFiles.h"
#include "desktop/incoming/ArrivalNotice.h"
#include "desktop/incoming/Downloads.h"
#include "desktop/incoming/IncomingSide.h"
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

// The place name written with each Write_Log step here; the step number beside it tells which
// branch a check reached.
constexpr const char* kReadLogs = "GETLOGS_Timer Read_Logs";

// The size of a regular file (never read: a marker grown huge costs nothing), or -1.
long long fileSize(const std::string& path) {
    struct stat st{};
    // Anything but a regular file counts as absent, so a folder bearing a marker's name gives -1
    // and is never removed by versionWanted.
    if (::stat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

// True when the folder can be written; else the reason.
bool writeTest(const std::string& folder, const std::string& line, std::string& error) {
    const std::string path = platform::joinPath(folder, "TESTWR.TMP");
    if (!platform::appendToFile(path, line + "\r\n")) {
        // errno is read before any other call can change it; when the failure left it at 0, EACCES
        // stands in so that the user's message still carries a reason.
        error = std::strerror(errno != 0 ? errno : EACCES);
        return false;
    }
    platform::removeFile(path);
    return true;
}

// A version not offered yet: a marker of fewer than 8 bytes is taken away.
bool versionWanted(const std::string& marker) {
    // With no marker the size is -1 and the version is wanted; a marker of 0 or 5 bytes is removed
    // and the version is wanted again; one of 8 bytes or more stays and stops the offer.
    const long long size = fileSize(marker);
    if (size >= 8) return false;
    if (size >= 0) platform::removeFile(marker);
    return true;
}

// The folder of a kind's version files: the main product's stand in the
// installation's own distribution folder.
std::string versionFolder(const DesktopState& state, const std::string& kind) {
    const bool own = kind == "GUI" || kind == "PRO";
    return distribSubfolder(state, own ? state.Distrib_Subfolder : std::string("DISTRIB"));
}

// A version offered: not installed yet and not older than the installed
// one (an older one is told once and never offered).
bool versionOffered(Desktop& d, const std::string& kind, const std::string& id) {
    DesktopState& s = d.state;
    // The marker is looked at first, so a short one is removed even when a later test here turns
    // the version down.
    if (!versionWanted(versionMarkerPath(s, kind, id))) return false;
    std::string refused;
    const std::string installed = common::InstalledVersion(versionFolder(s, kind), kind, &refused);
    if (!refused.empty()) {
        // The guard against older versions cannot be read: nothing is
        // offered until it is mended (told once a version).
        const std::string key = "BADHIGH" + kind + id;
        // The closing comma keeps a short id from matching the start of a longer one: "OLDGUI12,"
        // is not found in "OLDGUI123,".
        if (s.Held_Updates.find(key + ",") == std::string::npos) {
            s.Held_Updates += key + ",";
            d.Report_Event("PR21", "W", kind + " version " + id + " is not offered - " + refused);
        }
        return false;
    }
    // An id that is not a package version is dropped without a report, before it can be compared
    // with the installed one.
    if (!common::IsPackageVersion(id)) return false;
    // The ids are compared as text, character by character: "0105" passes over "0099", an equal id
    // passes too, and with no installed version found there is nothing to compare.
    if (installed.empty() || id >= installed) return true;
    const std::string key = "OLD" + kind + id;
    if (s.Held_Updates.find(key + ",") == std::string::npos) {
        s.Held_Updates += key + ",";
        d.Report_Event("PR20", "W",
                       kind + " version " + id + " is older than the installed version " + installed + " - not offered");
    }
    return false;
}

// The whole server line is kept in the Line column, and the other cells are cut from it by their
// keys; a key missing from the line leaves its cell empty.
void addUpdateRow(Grid& g, const std::string& line, const std::string& title, const std::string& status) {
    const int r = g.addRow({});
    g.setText(r, VarnoCol::Line, line);
    g.setText(r, VarnoCol::Name, title);
    const std::string date = keyValue("D:", line);
    if (!date.empty()) g.setText(r, VarnoCol::Date, displayDate(date));
    const std::string time = keyValue("T:", line);
    if (!time.empty()) g.setText(r, VarnoCol::Time, displayTime(time));
    const std::string size = Get_KeyWord("S:", line);
    if (!size.empty()) g.setText(r, VarnoCol::ServerSize, size);
    g.setText(r, VarnoCol::Status, status);
    g.setForeColor(r, VarnoCol::Status, 2);
}

void offerUpdates(EngineSide& side, IncomingSide* in) {
    Desktop& d = side.desktop();
    DesktopState& s = d.state;
    const bool pro = s.Pro_Installation != 0;
    Grid& g = s.VsVarno;
    bool distribOk = true;
    // Every failed folder test ends here: the user is told only when there is an incoming side,
    // the event is reported either way, and distribOk then holds back both the main product and
    // BRN.
    auto failed = [&](const std::string& folderName, const std::string& error, const char* code) {
        const std::string text = h("נכשלה גישה אל תיקיית ההפצה ששמה") + "\n" + s.Distrib_Dir + folderName + "\n\n" +
                                 h("שגיאה:") + "\n" + error + "\n\n" +
                                 h("בגלל בעיה זו אין אפשרות לקלוט עדכוני תוכנה מורנו") + "\n\n" +
                                 h("נא להודיע לתמיכה טכנית או לורנו");
        if (in) in->tell(h("בדיקת אפשרות כתיבה בתיקיית ההפצה"), text, platform::DialogIcon::Warning);
        d.Report_Event(code, "E", text);
        distribOk = false;
    };
    std::string error;
    if (!writeTest(distribSubfolder(s, "DISTRIB"), "Testing access for READ/WRITE in DISTRIB directory", error)) {
        failed("DISTRIB", error, "E200");
    } else {
        d.Write_Log("1360", kReadLogs);
        // NEWKLUNT is tried only for a PRO installation with a main version waiting, and only
        // after DISTRIB passed, so one check tells of at most one folder.
        if (pro && !s.Version_Gui.empty() &&
            !writeTest(distribSubfolder(s, "NEWKLUNT"), "Testing access for READ/WRITE in NEWKLUNT directory", error))
            failed("NEWKLUNT", error, "E250");
    }
    if (distribOk) {
        d.Write_Log("1370", kReadLogs);
        if (!s.Version_Gui.empty() && versionOffered(d, s.Product_Kind, s.Version_Gui)) {
            d.Write_Log("1380", kReadLogs);
            addUpdateRow(g, s.Version_Gui_Line,
                         pro ? h("ורנו פרו      ") + "PRO.ZIP" : h("חלונות קלונט   ") + "GUI.ZIP",
                         h("עדכון תוכנה ממתין להורדה"));
            d.Write_Log("1390", kReadLogs);
            d.Report_Event("PRO1", "I", s.Product_Kind + "  Update is avalaible for download from Varno");
        }
        if (!s.Version_Brun.empty()) {
            d.Write_Log("1400", kReadLogs);
            const auto kalbrix = platform::findNoCase(Desktop::diskFolder(s.Varnodir), "kalbrix.ini");
            // BRN is offered only where Varnodir holds a kalbrix.ini of more than 4 bytes; a
            // missing file gives no path, an empty one gives size 0, and both end the offer.
            if (kalbrix && fileSize(*kalbrix) > 4 && versionOffered(d, "BRN", s.Version_Brun)) {
                d.Write_Log("1410", kReadLogs);
                addUpdateRow(g, s.Version_Brun_Line, h("ברון 2000   ") + "BRN.ZIP", h("עדכון תוכנה ממתין להורדה"));
                d.Write_Log("1420", kReadLogs);
                d.Report_Event("BRN1", "I", "BRUN Update is avalaible for download from Varno");
            }
        }
    }
    d.Write_Log("1430", kReadLogs);
    // Laws stand outside distribOk, so they can be offered even when a folder test above failed.
    if (!s.Version_Laws.empty() && versionOffered(d, "LAW", s.Version_Laws)) {
        addUpdateRow(g, s.Version_Laws_Line, h("עדכוני חקיקה ") + "LAW.ZIP", h("עדכון חקיקה ממתין להורדה"));
        d.Write_Log("1450", kReadLogs);
        d.Report_Event("LAW1", "I", "LAWS Update is avalaible for download from Varno");
    }
}

}  // namespace

std::string distribSubfolder(const DesktopState& state, const std::string& name) {
    const std::string base = Desktop::diskFolder(state.Distrib_Dir);
    if (const auto found = platform::findNoCase(base, name)) return *found;
    return platform::joinPath(base, name);
}

std::string versionMarkerPath(const DesktopState& state, const std::string& kind, const std::string& id) {
    const std::string folder = versionFolder(state, kind);
    const std::string name = kind + "." + id + ".VER";
    // The name found on disk is preferred, because versionWanted measures and removes exactly this
    // path; a marker spelt in another case would otherwise be missed and its version offered
    // again.
    if (const auto found = platform::findNoCase(folder, name)) return *found;
    return platform::joinPath(folder, name);
}

namespace {

void askAboutWaitingFiles(EngineSide& side) {
    Desktop& d = side.desktop();
    d.state.Waiting_Files_Answer = 0;
    // The callback holds side by reference, so side must outlive the question. The incoming side
    // is looked up afresh when the answer comes, and polling restarts whatever the answer, before
    // the chosen action runs.
    d.tells().post(waitingFilesQuestion([&side](int answer) {
        Desktop& desktop = side.desktop();
        desktop.state.Waiting_Files_Answer = answer;
        IncomingSide* in = incomingSide(desktop);
        side.Start_Server_Polling();
        if (answer == 1) {
            if (in && in->hooks.restoreMainWindow) in->hooks.restoreMainWindow();
        } else if (answer == 2 && in) {
            CMD_DOWNLOAD_ALL_Click(*in);
            desktop.Write_Log("1467", kReadLogs);
        }
    }));
}

}  // namespace

void endOfServerCheck(EngineSide& side) {
    Desktop& d = side.desktop();
    DesktopState& s = d.state;
    IncomingSide* in = incomingSide(d);
    // Counted before the offers are added: with 3 files and 1 accepted offer this event says 3,
    // while the "Preparing to download" text below says 4.
    if (s.VsVarno.dataRows() > 0)
        d.Report_Event("L040", "I", std::to_string(s.VsVarno.dataRows()) + " files available at Ftp Server in Varno");
    d.Write_Log("1350", kReadLogs);
    if (s.settings.EVENTLOG != "1")
        d.callRoutine(d.routines.Check_If_Email_Should_Be_Sent, "Check_If_Email_Should_Be_Sent");
    if (s.Hafaza_Mode == "4" && (!s.Version_Gui.empty() || !s.Version_Brun.empty() || !s.Version_Laws.empty())) {
        // The offers go in as one change of the list.
        offerUpdates(side, in);
    }
    s.VsVarno.setCurrentRow(0);
    d.window().setControlText("Msg_In", "");
    d.window().setControlVisible("PNL_MSG_IN", false);

    // Taken after the offers, so a list holding nothing but an offered update counts as having
    // rows.
    const bool rows = s.VsVarno.dataRows() > 0;
    if (s.SHITAT_HORADA == 2 || s.SHITAT_HORADA == 3) {
        d.Write_Log("1480", kReadLogs);
        // Rows whose last try failed wait for a later regular check: with
        // nothing else waiting, this check ends as one that found nothing.
        if (rows && (!in || anyRowToFetch(*in))) {
            d.Write_Log("1490", kReadLogs);
            // Row 0 is the title row, so the automatic download begins with the first data row.
            s.VsVarno.setCurrentRow(1);
            const std::string text = "Preparing to download " + std::to_string(s.VsVarno.dataRows()) + " files";
            d.Report_Event("L050", "I", text);
            d.callRoutine(d.routines.Trim_Send_Log, "Trim_Send_Log");
            d.events().flushFreeLines();  // after the send's gathered lines
            platform::appendLine(d.dataPath("FTPSEND.LOG"), platform::formatDateTime(platform::clock().now()) + " " + text);
            if (in) Automatic_Download(*in);
        } else {
            d.window().setControlVisible("PNL_LOGS", false);
            if (s.Arrival_Notice_Due == 1 && in) Hodaa_Mitparetset(*in);
            side.Start_Server_Polling();
        }
        return;
    }
    // Comes before the test for rows, so a due arrival notice is shown even when nothing waits on
    // the server.
    if (s.Arrival_Notice_Due == 1 && in) Hodaa_Mitparetset(*in);
    d.Write_Log("1460", kReadLogs);
    if (!rows) {
        side.Start_Server_Polling();
        d.window().setControlVisible("PNL_LOGS", true);
        d.Timer_Msg_log.start(5000);
        return;
    }
    d.Write_Log("1462", kReadLogs);
    // With this sending mode and an interval of at least 1, the check ends without asking and
    // without starting polling itself.
    if (s.SHITAT_SHIGUR == 2 && s.Chk_Shigur_Interval >= 1) return;
    side.If_Active_Window();
    // A nonzero Window_Active means no question is put: the rows stay in the list and polling goes
    // on.
    if (s.Window_Active != 0) {
        side.Start_Server_Polling();
        d.Write_Log("1470", kReadLogs);
        return;
    }
    d.Write_Log("1465", kReadLogs);
    // Over a window a person works in the question waits for its end.
    askAboutWaitingFiles(side);
}

}  // namespace varno::desktop
