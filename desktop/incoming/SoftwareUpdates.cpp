/*
 * Carries one update from offer to outcome, with the engine doing the transfer and timers waiting
 * for it. Idcun_Tochna picks an offer, starts the engine and puts a row for it on top of VsIn;
 * Timer_GetTochna_Timer then reads the engine's answer and writes the outcome into that row. A
 * failed run with an answer also sends an error log, which Timer_send_Version_Log_Timer waits for,
 * before the next server check. Engine_Action, Engine_Title and Engine_File_Param in DesktopState
 * must be set before Perform_Ftp. The menu handlers at the end start a test download or drop one
 * offered row, which ends in a new check.
 */
#include "desktop/incoming/SoftwareUpdates.h"

#include "desktop/main/EngineAnswer.h"

#include "desktop/incoming/Downloads.h"
#include "desktop/incoming/IncomingSide.h"
#include "desktop/incoming/ServerCheck.h"
#include "desktop/incoming/UpdateOffers.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

using namespace incoming;

namespace {

// Milliseconds between two looks at the engine. The timer handlers stop their timer first and
// start it again only while the engine still runs, so each wait is a chain of single 3-second
// shots.
constexpr int kFollowUpMs = 3000;

// Held_Updates is a run of ids, each followed by a comma. Searching with the comma keeps a short
// id from matching a longer one that begins with it: "0712," is not found in "07123,".
bool held(const DesktopState& s, const std::string& id) {
    return !id.empty() && s.Held_Updates.find(id + ",") != std::string::npos;
}

// An unreadable file and a file without lines both give an empty string, so a caller that must
// tell them apart has to check the file itself.
std::string firstLine(const std::string& path) {
    const auto bytes = platform::readFile(path);
    if (!bytes) return {};
    const auto lines = platform::splitLines(*bytes);
    return lines.empty() ? std::string() : lines.front();
}

// Row 1 of VsIn in one change: the outcome of the update that runs.
void setTopRow(Grid& vsIn, const std::function<void(Grid&)>& change) {
    // The change is made on a copy, and assignContent hands the finished content back, so text,
    // colour and dates reach the live list together.
    Grid list = vsIn;
    change(list);
    vsIn.assignContent(list);
}

// Common ending of an update run. SHITAT_HORADA 2 and 3 only resume the polling, while other modes
// start a check at once, which needs the engine to be free.
void checkServerAfterwards(IncomingSide& in) {
    in.engine().pollingHooks().Set_Sas70_Mode("NO");
    const DesktopState& s = in.desktop().state;
    // Unattended, the next check is the regular one: the check timer starts it.
    if (s.SHITAT_HORADA == 2 || s.SHITAT_HORADA == 3) {
        in.engine().Start_Server_Polling();
        return;
    }
    Get_Logs(in.engine());
}

// The update run's answer in the retry memory: done or not needed is
// forgotten, "not installed" is never fetched unattended again, anything else
// waits for a later check.
void rememberUpdateAnswer(IncomingSide& in, const std::string& answer) {
    // The key was set by Idcun_Tochna when it chose the offer. An empty answer matches neither
    // test below and is therefore remembered as a failure.
    const std::string key = in.retries.runningUpdate;
    if (key.empty()) return;
    if (answer.find("!DONE") != std::string::npos || answer.find("!ALLREADY") != std::string::npos)
        in.retries.succeeded(key);
    else if (answer.find("!NOT INSTALLED") != std::string::npos)
        in.retries.refused(key);
    else
        rememberFailure(in, key, "Update " + key.substr(2));
}

}  // namespace

// Starts at most one update per call, tried in the order BRUN, GUI, laws. Offers further down wait
// for a later call. When nothing can be picked or the engine does not start, polling resumes and
// the window and lists stay as they were.
void Idcun_Tochna(IncomingSide& in) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    d.enterProcedure("Idcun_Tochna");
    s.Progress_Percent = 0;
    const bool pro = s.Pro_Installation != 0;
    // An update nobody asked for just now that was not installed is not tried unattended again.
    const bool unattended = s.SHITAT_HORADA == 2 || s.SHITAT_HORADA == 3 || in.quiet();
    // A held offer is passed over only in an unattended run, and the next kind then gets its turn:
    // with the BRUN id held, a pending GUI id is taken. A user at the screen can still start the
    // held one.
    auto pick = [&](const std::string& id) { return !id.empty() && !(unattended && held(s, id)); };
    std::string action, title, caption;
    int row = 0;
    // Cleared before the choice, so that an answer is not booked on the update of an earlier run.
    in.retries.runningUpdate.clear();
    if (pick(s.Version_Brun)) {
        in.retries.runningUpdate = FetchRetries::updateKey("BRN", s.Version_Brun);
        action = "GETBRUN";
        title = h("הורדת עדכוני תוכנת ברון 2000");
        caption = h("עדכון תוכנת ברון 2000 מתבצע כעת");
        row = s.Version_Brun_Row;
    } else if (pick(s.Version_Gui)) {
        in.retries.runningUpdate = FetchRetries::updateKey("GUI", s.Version_Gui);
        action = pro ? "GETPRO" : "GETGUI";
        title = pro ? h("הורדת עדכוני תוכנת ורנו פרו") : h("הורדת עדכוני תוכנת חלונות קלונט");
        if (s.Test_Hafaza_Flag == "Y") title = h("הורדת קובץ ניסוי עדכון תוכנה");
        caption = pro ? h("עדכון תוכנת ורנו פרו מתבצע כעת") : h("עדכון תוכנת חלונות קלונט מתבצע כעת");
        row = s.Version_Gui_Row;
    } else if (pick(s.Version_Laws)) {
        in.retries.runningUpdate = FetchRetries::updateKey("LAW", s.Version_Laws);
        action = "GETLAWS";
        title = h("עדכוני חקיקה");
        caption = h("עדכוני חקיקה מועברים כעת");
        row = s.Version_Laws_Row;
    } else {
        in.engine().Start_Server_Polling();
        return;  // nothing pending
    }
    // Timer_GetTochna_Timer reads this action again to tell a law update from a software update,
    // so it has to stay unchanged until the engine has finished.
    s.Engine_Action = action;
    s.Engine_Title = title;
    s.Unattended_Update = unattended ? -1 : 0;
    // Checked before any row is added, so VsIn does not show a run that never started.
    if (!in.engine().Perform_Ftp().started()) {
        in.engine().Start_Server_Polling();
        return;
    }
    d.window().setControlText("Msg_In", caption);
    d.window().setControlVisible("PNL_MSG_IN", true);
    d.window().setControlVisible("VsProgress", false);
    s.VsVarno.setCurrentRow(row);

    // The offer's full line goes into the Answer column of the new row, where it later serves to
    // recognise another try of the same offer.
    const std::string line = s.VsVarno.text(row, VarnoCol::Line);
    Grid list = s.VsIn;
    Grid fresh;
    // A list with fewer columns than InCol knows is widened here, so the setText calls below find
    // their columns.
    fresh.setCols(std::max(list.cols(), static_cast<int>(InCol::Count)));
    for (int c = 0; c < list.cols(); ++c) fresh.setCell(0, c, list.cell(0, c));
    const int r = fresh.addRow({});
    fresh.setText(r, InCol::Answer, line);
    fresh.setText(r, InCol::Name, s.VsVarno.text(row, VarnoCol::Name));
    fresh.setText(r, InCol::Status, title);
    for (int c = 1; c < fresh.cols(); ++c) fresh.setForeColor(r, c, 0);
    fresh.setForeColor(r, InCol::Status, 1);
    // The first 8 characters of an offer line are its version number;
    // MNU_FILE_IN_DONT_DOWNLOAD_Click cuts the line in the same way for its marker file.
    fresh.setText(r, InCol::Remarks, h("מהדורה מספר: ") + line.substr(0, 8));
    // Date, time and size are written only when the line has the field; otherwise the cell stays
    // blank.
    if (const auto v = keyValue("D:", line); !v.empty()) fresh.setText(r, InCol::Date, displayDate(v));
    if (const auto v = keyValue("T:", line); !v.empty()) fresh.setText(r, InCol::Time, displayTime(v));
    if (const auto v = Get_KeyWord("S:", line); !v.empty()) fresh.setText(r, InCol::Size, v);
    // Old rows follow below the new one in their old order. With three old rows of which the
    // second has the same line, the result is the new row, then old rows 1 and 3. Rows with an
    // empty line are not compared, so they are all kept.
    for (int old = 1; old < list.rows(); ++old) {
        // One row per offer: an earlier try of the same version gives way to this one.
        if (trim(list.text(old, InCol::Answer)) == trim(line) && !trim(line).empty()) continue;
        const int n = fresh.addRow({}, list.rowData(old));
        for (int c = 0; c < list.cols(); ++c) fresh.setCell(n, c, list.cell(old, c));
        if (list.isSelected(old)) fresh.setSelected(n, true);  // a mark stays with its row
    }
    fresh.setCurrentRow(0);
    s.VsIn.assignContent(fresh);
    // Saved before the outcome is known, so the try is in the list even if the program ends during
    // the run.
    in.engine().saveIncomingList();
    d.Timer_GetTochna.start(kFollowUpMs);
}

// Waits for the engine, then takes one of three ways: no usable answer marks the row as failed and
// resumes polling; an answer of done, not needed or not installed goes on to the server check;
// another answer first sends the error log.
void Timer_GetTochna_Timer(IncomingSide& in) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    EngineSide& side = in.engine();
    d.Timer_GetTochna.stop();
    d.enterProcedure("Timer_GetTochna_Timer");
    // Taken now because the failure path below overwrites Engine_Action with HISTORY.
    const bool laws = s.Engine_Action == "GETLAWS";
    if (s.Progress_Percent > 98)
        d.window().setControlText("VsProgress", laws ? h("...עדכוני חקיקה מועברים אל יעדם - נא להמתין")
                                                     : h("...עדכוני התוכנה מועברים אל יעדם - נא להמתין"));
    const std::string dataDir = Desktop::diskFolder(s.Varnodir);
    if (in.engineStillRuns()) {
        s.Progress_Folder = s.Varnodir + "ZIP\\";
        // At 100 percent the figure is no longer recalculated, though the engine may still be
        // running and the wait goes on.
        if (s.Progress_Percent < 100) side.Hishuv_Ahuz_Hitkadmut();
        d.Timer_GetTochna.start(kFollowUpMs);
        return;
    }
    const auto answerPath = platform::findNoCase(platform::joinPath(dataDir, "FTP"), "ANSWERP.DAT");
    const auto bytes = answerPath ? platform::readFile(*answerPath) : std::nullopt;
    // Fewer than 4 bytes count as no answer; a file with just a line end, for example, has 2.
    if (!bytes || bytes->size() < 4) {
        rememberUpdateAnswer(in, {});
        // The offer's row says that this try failed.
        if (s.VsIn.rows() > 1) {
            setTopRow(s.VsIn, [](Grid& g) {
                g.setText(1, InCol::Status, h("עדכון התוכנה נכשל"));
                g.setForeColor(1, InCol::Status, 4);
            });
            side.saveIncomingList();
        }
        d.window().setControlText("Msg_In", "");
        d.window().setControlVisible("PNL_MSG_IN", false);
        in.tell(h("הורדת קבצים מהשרת בורנו"),
                h("הורדת הקבצים מהשרת בורנו נכשלה") + "\n" + h("כנראה בעיית תקשורת") + "\n\n" + h("אנא נסה שוב"),
                platform::DialogIcon::Information);
        in.engine().Start_Server_Polling();  // nothing else waits: the polling goes on
        return;
    }
    const std::string line = firstLine(*answerPath);
    rememberUpdateAnswer(in, line);
    s.Files_Arrived_Flag = 0;
    // In "12345678 BRN !DONE" the id is "12345678", the kind is BRN, and the result is read after
    // these two words. A line without a blank is taken whole as the id.
    std::string id = line.substr(0, line.find(' '));
    // Reached when the line is empty or starts with a blank; the zeros keep the id field of the
    // error file's name filled.
    if (id.empty()) id = "00000000";
    const std::string kind = line.find(" BRN ") != std::string::npos   ? "BRN"
                             : line.find(" LAW ") != std::string::npos ? "LAW"
                                                                        : "GUI";
    // Failed is the starting value, so a result word not recognised below ends as a failure, with
    // the matching text, colour and severity already set.
    enum class Outcome { Failed, Done, NotNeeded, NotSigned } outcome = Outcome::Failed;
    std::string text = h("עדכון התוכנה נכשל");
    int color = 4;
    std::string severity = "E";
    // The engine's word after "<version> <kind>", never a "!DONE" inside the version.
    const EngineResult result = resultAfterWords(line, 2);
    // Word and note are joined again so the tests below can compare one string: "!NOT INSTALLED"
    // with the note "OLDER VERSION" becomes "!NOT INSTALLED - OLDER VERSION".
    const std::string said = result.word + (result.note.empty() ? "" : " - " + result.note);
    if (result.kind == AnswerWord::Done) {
        outcome = Outcome::Done;
        color = 2;
        severity = "I";
        text = laws ? h("עדכוני חקיקה הועברו אל יעדם") : h("עדכון התוכנה בוצע");
        if (s.Test_Hafaza_Flag == "Y") {
            text = h("ניסוי הפצת תוכנה בוצע");
            s.Test_Hafaza_Flag = "N";
        }
    }
    // A match at position 0 only. The spelling is the one rememberUpdateAnswer looks for too, so
    // both places must change together.
    if (said.rfind("!ALLREADY", 0) == 0) {
        outcome = Outcome::NotNeeded;
        color = 0;
        severity = "I";
        text = kind == "LAW" ? h("לא היה צורך בעדכון חקיקה") : h("לא היה צורך בעדכון התוכנה");
    }
    if (said.rfind("!NOT INSTALLED", 0) == 0) {
        // The bureau's signed statement did not verify, or named another
        // package or version: nothing was unpacked. Kept on offer; not
        // started unattended again in this run of the program. A version
        // older than the installed one is not offered again at all.
        outcome = Outcome::NotSigned;
        color = 0;
        severity = "W";
        text = kind == "LAW" ? h("עדכון חקיקה ממתין להורדה") : h("עדכון תוכנה ממתין להורדה");
        if (said == "!NOT INSTALLED - OLDER VERSION")
            text = h("העדכון לא הותקן: גרסתו ישנה מהגרסה המותקנת");
        // Added with the trailing comma that held() searches for, and only once per id.
        if (!held(s, id)) s.Held_Updates += id + ",";
    }
    d.Report_Event("PR10", severity, text);
    const QDateTime now = platform::clock().now();
    // Row 1 is the running update because Idcun_Tochna put it there; a row inserted above it
    // during the run would receive this outcome instead.
    setTopRow(s.VsIn, [&](Grid& g) {
        g.setText(1, InCol::Status, text);
        g.setForeColor(1, InCol::Status, color);
        g.setText(1, InCol::DownloadDate, now.toString("dd/MM/yy").toStdString());
        g.setText(1, InCol::DownloadTime, now.toString("HH:mm").toStdString());
        g.setCurrentRow(0);
    });
    d.window().setControlText("Msg_In", "");
    d.window().setControlVisible("PNL_MSG_IN", false);
    side.saveIncomingList();
    s.Unattended_Update = 0;

    if (outcome != Outcome::Failed) {
        // The engine clears old answers at its next start; nothing waits on a file that will not go.
        platform::removeFile(*answerPath);
        // Set for an update that was done or not needed, but not for one that was not installed,
        // since nothing arrived then.
        if (outcome != Outcome::NotSigned) s.Files_Arrived_Flag = s.Arrival_Notice_Due = 1;
        checkServerAfterwards(in);
        return;
    }
    // A PRO installation reports as PRO whatever the kind, law updates included. Elsewhere, kind
    // GUI, Plant5 "00123", user "ab" and id "12345678" give "GUI.00123.AB.12345678.ERR".
    const std::string kindWord = s.Pro_Installation != 0 ? "PRO" : kind;
    const std::string errName = kindWord + "." + s.Plant5 + "." + upperAscii(s.User) + "." + id + ".ERR";
    const std::string errorHst = d.dataPath("ERROR.HST");
    // Removed first, so that a copy that fails cannot leave the history of an earlier failure to
    // be sent as this one.
    platform::removeFile(errorHst);
    if (const auto history = platform::findNoCase(dataDir, "VARNOFTP.history.txt")) {
        std::string err;
        platform::copyFile(platform::Cp1255Path::fromText(*history), platform::Cp1255Path::fromText(errorHst), err);
    }
    // The copy's result is judged here by reading the file back: missing or under 40 bytes, it is
    // replaced by one line that names the error file, so there is something to send.
    const auto copied = platform::readFile(errorHst);
    if (!copied || copied->size() < 40)
        platform::writeFileAtomic(errorHst, errName + " - Unknown error - VARNOFTP.HISTORY.TXT not found\r\n");
    s.Engine_File_Param = errName;
    s.Engine_Action = "HISTORY";
    s.Engine_Title = h("העברת יומן הפצת תוכנה לורנו");
    // Without a started engine the log is given up and the check follows directly, since no timer
    // would otherwise carry on.
    if (!side.Perform_Ftp().started()) {
        checkServerAfterwards(in);
        return;
    }
    d.window().setControlText("Msg_Out", h("יומן הפצת תוכנה מועבר כעת לורנו"));
    d.window().setControlVisible("PNL_MSG_OUT", true);
    d.Timer_send_Version_Log.start(kFollowUpMs);
}

// Waits for the log transfer and notes in the Remarks of row 1 whether it succeeded. Without an
// answer file, or with an empty one, the remark stays as it was; the server check follows in
// either case.
void Timer_send_Version_Log_Timer(IncomingSide& in) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    d.Timer_send_Version_Log.stop();
    d.enterProcedure("Timer_send_Version_Log_Timer");
    const std::string dataDir = Desktop::diskFolder(s.Varnodir);
    if (in.engineStillRuns()) {
        d.Timer_send_Version_Log.start(kFollowUpMs);
        return;
    }
    if (const auto answer = platform::findNoCase(platform::joinPath(dataDir, "FTP"), "ANSWERL.DAT")) {
        const std::string line = firstLine(*answer);
        if (!line.empty()) {
            // One word stands before the result in this answer, against two in ANSWERP.DAT.
            const bool done = resultAfterWords(line, 1).kind == AnswerWord::Done;
            setTopRow(s.VsIn, [&](Grid& g) {
                g.setText(1, InCol::Remarks, done ? h("תאור התקלה הועבר לורנו") : h("תאור התקלה לא הועבר לורנו"));
            });
        }
    }
    d.window().setControlText("Msg_In", "");
    d.window().setControlVisible("PNL_MSG_IN", false);
    d.window().setControlVisible("PNL_MSG_OUT", false);
    s.VsIn.setCurrentRow(0);
    in.engine().saveIncomingList();
    // Comes last because the check may start a new engine run, which is possible only after the
    // log transfer has ended.
    checkServerAfterwards(in);
}

void MNU_FILE_IN_DOWNLOAD_TEST_HAFAZA_Click(IncomingSide& in) {
    Desktop& d = in.desktop();
    // CALC1.EXE is the bureau's own program in the distribution folder: it stays.
    const std::string calc = filePath(platform::joinPath(Desktop::diskFolder(d.state.Distrib_Dir), "DISTRIB"), "CALC1.EXE");
    // Only a warning: the test goes on after the message.
    if (platform::fileExists(calc))
        in.box(h("ניסוי הפצת תוכנה"), "CALC1.EXE " + h("לא נמחק"), platform::DialogIcon::Warning);
    d.window().cmdMainTab_Click(0);
    // Set before the download starts, because Idcun_Tochna reads it for the title and
    // Timer_GetTochna_Timer for the closing text, where a done answer turns it back to "N".
    d.state.Test_Hafaza_Flag = "Y";
    DO_DOWNLOAD(in);
}

// Gives up exactly one offered row. A version line is declined on this computer by a marker file,
// without an engine run of its own; another waiting file is deleted on the server through the
// engine.
void MNU_FILE_IN_DONT_DOWNLOAD_Click(IncomingSide& in) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    const std::string title = h("ויתור על הורדת קובץ מהשרת בורנו");
    // The loop counts rows from 1 on, leaving out the header, and remembers the last one; after
    // the two tests below, that is the single selected row.
    int selected = 0, last = 0;
    for (int r : s.VsVarno.selectedRows())
        if (r >= 1 && r < s.VsVarno.rows()) {
            ++selected;
            last = r;
        }
    if (selected == 0) {
        in.box(title, h("עליך לסמן שורה ברשימת הקבצים הזמינים להורדה בשרת של ורנו"), platform::DialogIcon::Information);
        return;
    }
    if (selected > 1) {
        in.box(title, h("עליך לסמן שורה אחת בלבד ברשימת הקבצים הזמינים להורדה בשרת של ורנו"),
               platform::DialogIcon::Information);
        return;
    }
    const std::string line = trim(s.VsVarno.text(last, VarnoCol::Line));
    if (line.empty()) return;
    const std::string askTitle = h("מחיקת קבצים מהשרת בורנו");
    // Stays empty for a line that announces no version, which sends it to the server deletion
    // further down.
    std::string kind;
    if (line.find("Version of GUI") != std::string::npos) kind = "GUI";
    else if (line.find("Version of PRO") != std::string::npos) kind = "PRO";
    else if (line.find("Version of BRUN") != std::string::npos) kind = "BRN";
    else if (line.find("Version of LAWS") != std::string::npos) kind = "LAW";
    if (!kind.empty()) {
        const std::string question = kind == "LAW" ? h("האם בכוונתך לוותר על הורדת עדכוני החקיקה בשורה המסומנת")
                                                   : h("האם בכוונתך לוותר על הורדת עדכוני התוכנה בשורה המסומנת");
        if (in.box(askTitle, question, platform::DialogIcon::Question, platform::DialogButtons::YesNo) !=
            platform::DialogAnswer::Yes)
            return;
        // The marker is tied to kind and version number, so it stands for this one version and not
        // for later ones.
        const std::string marker = versionMarkerPath(s, kind, line.substr(0, 8));
        if (!platform::writeFileAtomic(marker, "The user did not want to download this file\r\n"))
            d.Report_Event("F002", "E", marker + " could not be written - the update stays offered");
        s.Arrival_Notice_Due = 0;
        Get_Logs(in.engine());
        return;
    }
    const std::string name = trim(s.VsVarno.text(last, VarnoCol::Name));
    if (in.box(askTitle, h("האם בכוונתך לוותר על הורדת הקובץ המסומן מהשרת בורנו"), platform::DialogIcon::Question,
               platform::DialogButtons::YesNo) != platform::DialogAnswer::Yes)
        return;
    // The name comes from the server's list and becomes an engine parameter; one that the test
    // rejects ends the handler here, before anything is set.
    if (!platform::isSafeOutsideName(name)) return;
    s.Engine_File_Param = name;
    s.Engine_Action = "DELFILES";
    s.Engine_Title = h(" מחיקת קובץ הממתין להורדה בשרת ") + name;
    // Perform_Ftp refuses the start while an engine runs (the one busy rule); then nothing follows.
    if (!in.engine().Perform_Ftp().started()) return;
    in.Timer_DelFiles.start(kFollowUpMs);
}

// Waits for the deletion started above. Its answer is not read here; the new check shows what the
// server still holds.
void Timer_DelFiles_Timer(IncomingSide& in) {
    Desktop& d = in.desktop();
    in.Timer_DelFiles.stop();
    d.Write_Log("1930", "Timer_DelFiles");
    if (in.engineStillRuns()) {
        in.Timer_DelFiles.start(kFollowUpMs);
        return;
    }
    d.state.Arrival_Notice_Due = 0;
    Get_Logs(in.engine());
}

}  // namespace varno::desktop
