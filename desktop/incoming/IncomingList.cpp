/*
 * Carries out the save-as and erase commands on the rows of the incoming list. Save-as stops
 * server polling, marks the selected rows and passes them one by one to handleFile, which checks
 * the source, asks for a target, copies, verifies, updates the row and only then removes the
 * source. The steps for one file share marks in DesktopState: Kalbrix_Taken, Save_As_Path,
 * Unzip_Done and Unzip_Failed, where -1 means yes for the last two. Each way out of a command has
 * to start polling again.
 */
#include "desktop/incoming/IncomingList.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include "desktop/incoming/Downloads.h"
#include "desktop/incoming/IncomingSide.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TextFile.h"

namespace varno::desktop {

using namespace incoming;

namespace {

constexpr int kUnzipWaitMs = 120000;

// A missing file is not an error: it gives 0 with error false, so a new target can be told from an
// unusable one. Another stat failure, or a path that is no regular file such as a directory, sets
// error.
long long sizeOf(const std::string& path, bool& error) {
    struct stat st{};
    error = false;
    if (::stat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st) != 0) {
        if (errno != ENOENT) error = true;
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        error = true;
        return 0;
    }
    return static_cast<long long>(st.st_size);
}

// Making a file writable adds the owner's write bit only, while making it read-only clears the
// write bits of owner, group and others. The other mode bits stay. A path that does not exist is
// ignored, so this can be called before the target is there.
void setWritable(const std::string& path, bool writable) {
    struct stat st{};
    const std::string disk = platform::diskPath(platform::Cp1255Path::fromText(path)).bytes();
    if (::stat(disk.c_str(), &st) != 0) return;
    const mode_t mode = st.st_mode & 07777;
    ::chmod(disk.c_str(), writable ? (mode | S_IWUSR) : (mode & ~static_cast<mode_t>(0222)));
}

// Clears the unzip marks after the message, so the next file does not inherit them. A text that
// depends on the marks must be built before this call.
void showResult(IncomingSide& in, const std::string& text) {
    in.box(h("העברת קובץ שהורד מהשרת בורנו לתיקיית יעד"), text, platform::DialogIcon::Information);
    in.desktop().state.Unzip_Done = 0;
    in.desktop().state.Unzip_Failed = 0;
}

// Sets the cells from column 1 on back to colour 0 before the status cell gets its own, so no
// colour of an earlier status remains. The list is saved at once, which keeps the new status even
// if a later step fails.
void finishRow(IncomingSide& in, int row, const std::string& status, int color) {
    DesktopState& s = in.desktop().state;
    for (int c = 1; c < s.VsIn.cols(); ++c) s.VsIn.setForeColor(row, c, 0);
    s.VsIn.setText(row, InCol::Status, trim(status));
    s.VsIn.setForeColor(row, InCol::Status, color);
    s.VsIn.setCurrentRow(0);
    in.engine().saveIncomingList();
}

// The salary file handed to the payroll product's intake; false when the user says No.
bool kalbrixHandOff(IncomingSide& in, int row, const std::string& source) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    const std::string dataDir = Desktop::diskFolder(s.Varnodir);
    const std::string pcfile = "pcfile=" + source;
    const std::string sourceLine = "source=2 - " + h("קובץ PC (על דיסק או על תקליטון)");
    const auto iniPath = platform::findNoCase(dataDir, "KALBRIX.INI");
    const auto ini = iniPath ? platform::readFile(*iniPath) : std::nullopt;
    std::string text;
    // A missing, unreadable or very short INI is replaced by the two lines alone. Otherwise only
    // the lines with these two keys are exchanged and the others are copied in their order.
    if (!ini || ini->size() < 5) {
        text = pcfile + "\r\n" + sourceLine + "\r\n";
    } else {
        for (const std::string& line : platform::splitLines(*ini)) {
            if (startsWith(line, "pcfile=")) text += pcfile;
            else if (startsWith(line, "source=")) text += sourceLine;
            else text += line;
            text += "\r\n";
        }
    }
    const std::string tmp = platform::joinPath(dataDir, "KALBRIX.TMP");
    // The text is written to a TMP file and renamed, so a reader does not meet a half-written INI.
    // An existing file keeps the spelling of its name, since a second spelling would be a separate
    // file on a case-sensitive disk.
    if (platform::writeFileAtomic(tmp, text)) platform::renameFile(tmp, iniPath.value_or(platform::joinPath(dataDir, "KALBRIX.INI")));
    // An answer left from an earlier intake must not be read as this one's.
    if (const auto old = platform::findNoCase(dataDir, "KALBRIX.ANS")) platform::removeFile(*old);
    const std::string programDir = Desktop::diskFolder(s.DLL_SubSystemPath);
    const auto program = platform::findNoCase(programDir, "kalbrix.exe");
    if (!program) {
        d.Report_Event("P004", "E", "kalbrix.exe was not started - " + s.DLL_SubSystemPath + "kalbrix.exe was not found");
    } else {
        // The program is started detached and not waited for. A failed start is only reported, and
        // the question below is still asked.
        const auto started = platform::startDetached(*program, {s.Varnodir + "," + s.Mifal});
        if (!started.started) d.Report_Event("P004", "E", "kalbrix.exe was not started - " + started.error);
    }
    const auto answer = in.box(h("עדכון רכיבי שכר לברון 2000"),
                               h("האם להעביר כעת את קובץ הקלט לעדכון רכיבי שכר") + "\n" + h("של ברון 2000 לתיקיה כלשהי על הדיסק"),
                               platform::DialogIcon::Question, platform::DialogButtons::YesNo);
    // The answer file is looked for after the question has been closed, which gives the intake
    // that long to write it. If there is no answer by then, the row keeps its status.
    const auto ansPath = platform::findNoCase(dataDir, "KALBRIX.ANS");
    const auto ans = ansPath ? platform::readFile(*ansPath) : std::nullopt;
    if (ans && ans->size() > 3) {
        const auto lines = platform::splitLines(*ans);
        std::string status = trim(lines.empty() ? std::string() : lines.front());
        int color = 4;
        // A first line of "OK 12 rows" becomes the status "12 rows" in colour 2, and Kalbrix_Taken
        // later puts a prefix before the save status. A line without OK is shown whole in colour
        // 4.
        if (startsWith(status, "OK")) {
            s.Kalbrix_Taken = 1;
            status = status.substr(2);
            color = 2;
        }
        finishRow(in, row, status, color);
    }
    // Polling is started here because false makes CMD_IN_SAVE_AS_Click return at once, without
    // reaching its own restart.
    if (answer != platform::DialogAnswer::Yes) {
        in.engine().Start_Server_Polling();
        return false;
    }
    return true;
}

// Replaces the last slash and the file name by as many blanks, so the length stays the same:
// "C:\A\B.TXT" has its last slash at index 4 and gives "C:\A" and 6 blanks. A path without a slash
// comes back whole.
std::string targetFolderShown(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return path;
    return path.substr(0, slash) + std::string(path.size() - slash, ' ');
}

// Moves one file; false when the command must end.
bool handleFile(IncomingSide& in, int row, const std::string& name) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    std::string message;
    const std::string test = upperAscii(name) + std::string(10, ' ');
    std::string done;
    // These packages are recognised by name anywhere in the text, and the user is told the update
    // was already done without a look at the disk.
    if (test.find("BRN.ZIP") != std::string::npos) done = h("עדכון תוכנת ברון 2000 כבר בוצע");
    if (test.find("GUI.ZIP") != std::string::npos) done = h("עדכון תוכנת חלונות קלונט כבר בוצע");
    if (test.find("PRO.ZIP") != std::string::npos) done = h("עדכון תוכנת ורנו פרו כבר בוצע");
    if (!done.empty()) {
        showResult(in, done + "\n\n" + h("קובץ עדכוני התוכנה כבר אינו נמצא בתיקיית קבצים נכנסים"));
        return true;
    }
    // TEUD, 7XX0 and 7XXT count only at the start of the name, LAW.ZIP anywhere in it. The first
    // match decides, and again the disk is not consulted.
    if (startsWith(test, "TEUD")) message = h("קובץ עדכוני התעוד כבר הועבר אל יעדו ואינו נמצא בתיקיית קבצים נכנסים");
    else if (test.find("LAW.ZIP") != std::string::npos)
        message = h("קובץ עדכוני החקיקה כבר הועבר אל יעדו ואינו נמצא בתיקיית קבצים נכנסים");
    else if (startsWith(test, "7XX0"))
        message = h("קובץ עדכוני המחולל האישי כבר הועבר אל יעדו ואינו נמצא בתיקיית קבצים נכנסים");
    else if (startsWith(test, "7XXT"))
        message = h("קובץ עדכוני טבלאות מורחבות כבר הועבר אל יעדו ואינו נמצא בתיקיית קבצים נכנסים");
    if (!message.empty()) {
        showResult(in, message);
        return true;
    }
    Choose_FromVarno_Dir(s, name);
    const std::string shownSource = s.FromVarno + name;
    // A name that fails this check is never looked up on disk. Its size stays 0, and the user gets
    // a message that the file is no longer there.
    bool error = !platform::isSafeOutsideName(name);
    const std::string source = filePath(s.FromVarno, name);
    const long long size = error ? 0 : sizeOf(source, error);
    // A file of fewer than 3 bytes is treated as absent. Returning true lets the command go on
    // with the next selected row.
    if (error || size < 3) {
        showResult(in, h("הקובץ") + "\n\n" + shownSource + "\n\n" +
                           (size < 3 && !error ? h("אינו קיים בתיקיית קבצים נכנסים") : h("כבר אינו קיים בתיקיית קבצים נכנסים")));
        return true;
    }
    // Cleared for each file, so the prefix earned by one salary file does not appear in the status
    // of the next. The length test asks for at least one character before ".BRN".
    s.Kalbrix_Taken = 0;
    if (name.size() >= 5 && endsWith(upperAscii(name), ".BRN") && !kalbrixHandOff(in, row, shownSource)) return false;

    // Stays empty when nobody can be asked: in a quiet run, or with neither a hook nor a usable
    // dialog. That case is logged. A saveDialog hook takes precedence over the dialog window.
    std::optional<std::string> chosen;
    const std::string dialogTitle = h("העברת קובץ לתיקיית יעד");
    if (in.quiet() || (!in.hooks.saveDialog && (!in.windows.moveTargetDialog || !platform::canShowDialogs())))
        d.logQuietMessage("Message not shown: " + dialogTitle + ": " + name);
    else if (in.hooks.saveDialog) chosen = in.hooks.saveDialog(dialogTitle, name);
    else chosen = in.windows.moveTargetDialog(s, dialogTitle, name);
    // No choice, or a blank one, leaves the file and its row as they are and moves on to the next
    // row.
    if (!chosen || trim(*chosen).empty()) return true;
    s.Save_As_Path = trim(*chosen);
    const std::string target = platform::mapWindowsPath(s.Save_As_Path);
    bool targetError = false;
    // A target that does not exist yet passes with size 0, so its folder needs a test of its own.
    // A target that is itself a directory is caught by targetError.
    const long long existing = sizeOf(target, targetError);
    if (targetError || !platform::dirExists(platform::extractFileDir(target))) {
        showResult(in, h("אין אפשרות לשמור את הקובץ ") + "\n\n" + s.Save_As_Path + "\n\n" + h("התיקייה כנראה אינה קיימת") +
                           "\n\n" + h("אנא נסה לשמור קובץ זה בתיקייה אחרת"));
        return true;
    }
    // Only an existing target of more than 3 bytes needs the user's consent. A smaller one is
    // replaced without a question.
    if (existing > 3) {
        const QDateTime at = QFileInfo(platform::diskPathQ(platform::Cp1255Path::fromText(target))).lastModified();
        const std::string question = h("הקובץ") + "\n\n" + s.Save_As_Path + "\n\n" + h("מתאריך") + "\n" +
                                     at.toString("dd/MM/yy").toStdString() + "  " + at.toString("HH:mm:ss").toStdString() +
                                     "\n\n" + h("כבר קיים") + "\n\n\n" + h("האם ברצונך להחליף אותו");
        if (in.box(h("שמירת קובץ שהורד מהשרת בורנו"), question, platform::DialogIcon::Question,
                   platform::DialogButtons::YesNo) != platform::DialogAnswer::Yes) {
            showResult(in, h("הקובץ") + "\n\n" + s.Save_As_Path + "\n\n" + h("לא נשמר לפי בקשתך"));
            return true;
        }
    }
    // The copy lands beside the target and is renamed over it once whole.
    setWritable(target, true);
    std::string copyError;
    int errorNumber = 0;
    // The temporary name is the full target path with a suffix, so both lie in the same folder and
    // the rename does not have to cross file systems.
    const std::string temp = target + ".VARNO.TMP";
    if (!platform::copyFile(platform::Cp1255Path::fromText(source), platform::Cp1255Path::fromText(temp), copyError) || !platform::renameFile(temp, target)) {
        platform::removeFile(temp);
        errorNumber = 75;
    } else {
        bool e1 = false, e2 = false;
        // An unreadable size counts as 0. If one side fails, the sizes differ. If both fail, 0
        // equals 0 and the test for fewer than 3 bytes catches it.
        const long long a = sizeOf(source, e1), b = sizeOf(target, e2);
        if (a != b) errorNumber = 999;
        else if (b < 3) errorNumber = 888;
    }
    // Each nonzero number leads to the same message. The source is still in the incoming folder,
    // because it is removed only at the end, so the user can try again.
    if (errorNumber != 0) {
        showResult(in, h("העברת הקובץ ") + "\n\n" + name + "\n\n" + h("אל תיקיית היעד נכשלה"));
        return true;
    }
    const bool locked = Is_Locked_Report_Name(s, shownSource);
    // The target can be made read-only only now that the rename is done. The lock is decided by
    // the source path, not by the name the user chose.
    if (locked) setWritable(target, false);
    std::string status = h("הקובץ נשמר בשם") + "\n" + s.Save_As_Path;
    if (s.Kalbrix_Taken == 1) status = h("נקלט ו") + trim(status);
    // Runs before the status goes into the row, because it appends its outcome to the text and
    // sets the marks that the closing message reads.
    if (endsWith(upperAscii(s.Save_As_Path), ".ZIP")) Unzip_Incoming_Zip(in, status);
    std::string flat = status;
    for (char& c : flat)
        if (c == '\n') c = ' ';
    finishRow(in, row, flat, 2);
    // The selection is rebuilt from the SEL marks without this row, since moving the current row
    // in finishRow may disturb it. If rows 2 and 4 were chosen, only row 4 stays selected after
    // row 2, and the command's loop still finds it.
    s.VsIn.setRowData(row, "");
    for (int r = 1; r < s.VsIn.rows(); ++r) s.VsIn.setSelected(r, s.VsIn.rowData(r) == "SEL");
    // The path as typed: upper case would name another file here.
    message = h("הקובץ") + "\n" + name + "\n\n" + h("הועבר לתיקיה") + "\n" + targetFolderShown(s.Save_As_Path) + "\n\n" +
              h("ונשמר בשם") + "\n" + s.Save_As_Path;
    if (s.Unzip_Done == -1) message += "\n\n" + h("וגם נפתח לתיקייה") + "\n" + s.Unzip_Folder;
    if (s.Unzip_Failed == -1)
        message += "\n\n" + h("אבל פתיחת הקבצים לתיקייה") + "\n" + s.Unzip_Folder + "\n" + h("נכשלה");
    if (locked) setWritable(source, true);
    // Comes after the copy has been verified and the list saved, so a failure before this point
    // leaves the source in place.
    platform::removeFile(source);
    showResult(in, message);
    return true;
}

}  // namespace

// Works on Save_As_Path, which must end in a four-character extension, as handleFile has checked.
// If the user declines, or the path has no folder before its last slash, both marks stay 0 and the
// status is unchanged. Once the engine has been tried, exactly one of the marks is -1.
void Unzip_Incoming_Zip(IncomingSide& in, std::string& status) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    s.Unzip_Done = s.Unzip_Failed = 0;
    const size_t slash = s.Save_As_Path.find_last_of("\\/");
    if (slash == std::string::npos || slash == 0) return;
    s.Unzip_Folder = s.Save_As_Path.substr(0, slash);
    const std::string title = h("ZIP פתיחת קובץ ");
    if (in.box(title,
               h("הקובץ ישמר בשם") + "\n" + s.Save_As_Path + "\n\n" + h("זה מתחת לתיקייה") + " ZIP " +
                   h("האם גם לפתוח קובץ") + "\n" + s.Unzip_Folder,
               platform::DialogIcon::Question, platform::DialogButtons::YesNo) != platform::DialogAnswer::Yes)
        return;
    // Cuts off the extension: "D:\IN\A.ZIP" gives "D:\IN\A". If that path exists, a second consent
    // is needed before anything is started.
    const std::string unpacked = s.Save_As_Path.substr(0, s.Save_As_Path.size() - 4);
    if (platform::pathExists(platform::mapWindowsPath(unpacked)) &&
        in.box(h(" פתיחת קובץ ZIP"),
               h("התיקייה") + "\n" + unpacked + "\n" + h("כבר קיימת") + "\n\n" + h("האם להחליף את הקבצים הקיימים בתיקייה זו"),
               platform::DialogIcon::Question, platform::DialogButtons::YesNo) != platform::DialogAnswer::Yes)
        return;
    const std::string archiveName = s.Save_As_Path.substr(slash + 1);
    const std::string flag = d.dataPath(archiveName + ".FLG");
    const std::string answer = d.dataPath(archiveName + ".ANS");
    // An answer left from an earlier run must go first, or it could be read as this one's. The
    // flag is written before the start, because its disappearance is part of the proof of success
    // below.
    platform::removeFile(answer);
    platform::writeFileAtomic(flag, "UNZIP is active\r\n");

    const std::string dataDir = Desktop::diskFolder(s.Varnodir);
    auto engine = platform::findNoCase(dataDir, "VARNOFTP.EXE");
    if (!engine) engine = platform::findNoCase(dataDir, "VARNOFTP");
    bool ok = false;
    if (engine) {
        // The engine unpacks with its own flag and answer file; the wait ends
        // when it ends, or after 120 s.
        QProcess process;
        QStringList args;
        for (const std::string& a : {std::string("ZUNZIP"), platform::mapWindowsPath(s.Save_As_Path),
                                     platform::mapWindowsPath(s.Unzip_Folder), flag, answer})
            args << platform::diskPathQ(platform::Cp1255Path::fromText(a));
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        process.start(platform::diskPathQ(platform::Cp1255Path::fromText(*engine)), args);
        if (process.waitForStarted(10000)) {
            limit.start(kUnzipWaitMs);
            // A short run may already have ended inside waitForStarted. Its finished signal would
            // then be past, and the loop would sit until the time limit, so the state is tested
            // first.
            if (process.state() != QProcess::NotRunning) loop.exec();
            // Still running here means the limit was reached. The process is killed and waited
            // for, so that the QProcess is not destroyed while its program runs, and ok stays
            // false.
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(5000);
            } else if (!platform::fileExists(flag)) {
                // Success needs both signs: the flag is gone, and the first line of the answer
                // contains DONE in either case.
                const auto bytes = platform::readFile(answer);
                const auto lines = bytes ? platform::splitLines(*bytes) : std::vector<std::string>{};
                // No answer is no proof of an unzip.
                ok = !lines.empty() && upperAscii(lines.front()).find("DONE") != std::string::npos;
            }
        }
    } else {
        d.Report_Event("P004", "E", "VARNOFTP was not started for ZUNZIP - the program was not found");
    }
    if (ok) {
        s.Unzip_Done = -1;
        status += h(" ובוצע UNZIP");
        for (char& c : status)
            if (c == '\n') c = ' ';
    } else {
        s.Unzip_Failed = -1;
        status += h("אבל UNZIP לא בוצע");
    }
    // Both files are removed after success and failure alike, so nothing is left for the next
    // archive of the same name.
    platform::removeFile(flag);
    platform::removeFile(answer);
}

void CMD_IN_SAVE_AS_Click(IncomingSide& in) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    d.enterProcedure("CMD_IN_SAVE_AS_Click");
    in.engine().Stop_Server_Polling();
    bool any = false;
    // Notes the selection in the row data, where handleFile finds it again after the grid's own
    // selection has changed. Row 0 is left out here and in the loop below.
    for (int r = 1; r < s.VsIn.rows(); ++r) {
        const bool sel = s.VsIn.isSelected(r);
        s.VsIn.setRowData(r, sel ? "SEL" : "");
        any = any || sel;
    }
    if (!any) {
        in.box(h("העברת קבצים מתיקיית קבצים נכנסים לתיקייה אחרת"),
               h("לא נבחרו קבצים להעברה לתיקייה אחרת") + "\n\n" + h("יש לסמן את הקבצים הרצויים בעזרת העכבר") + "\n\n" +
                   h("לבחירת כמה קבצים יש להחזיק בעת הסימון את המקש") + " Ctrl",
               platform::DialogIcon::Information);
        in.engine().Start_Server_Polling();
        return;
    }
    const int last = s.VsIn.rows();
    // The first bound keeps out rows added while the dialogs are open, and the second stops the
    // loop if the list has become shorter.
    for (int r = 1; r < last && r < s.VsIn.rows(); ++r) {
        if (!s.VsIn.isSelected(r)) continue;
        const std::string name = trim(s.VsIn.text(r, InCol::Name));
        // A .S70 file is only reported as already moved, and the command ends there. Rows handled
        // before it stay done, and selected rows after it are not visited.
        if (endsWith(upperAscii(name), ".S70")) {
            in.box(h("העברה לתיקיית יעד"),
                   h("קובץ היזון חוזר ששמו") + "\n" + name + "\n" + h("כבר הועבר אל תיקיית היעד") + "\n" + s.FromVarnoSas,
                   platform::DialogIcon::Information);
            in.engine().Start_Server_Polling();
            return;
        }
        // False comes only from a declined salary hand-off, which has already started polling
        // again.
        if (!name.empty() && !handleFile(in, r, name)) return;
    }
    s.VsIn.setCurrentRow(0);
    in.engine().Start_Server_Polling();
}

void CMD_IN_ERASE_Click(IncomingSide& in) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    d.enterProcedure("CMD_IN_ERASE_Click");
    in.engine().Stop_Server_Polling();
    // Fewer than two rows means that nothing stands below row 0.
    if (s.VsIn.rows() < 2) {
        in.box(h("תחזוקת רשימת קבצים נכנסים"), h("אין מה למחוק כי רשימת קבצים נכנסים ריקה"),
               platform::DialogIcon::Information);
        in.engine().Start_Server_Polling();
        return;
    }
    std::vector<int> selected;
    for (int r : s.VsIn.selectedRows())
        if (r >= 1 && r < s.VsIn.rows()) selected.push_back(r);
    const std::string title = h("מחיקת שורה מרשימת קבצים נכנסים");
    if (selected.empty()) {
        in.box(title,
               h("לא סומנו שורות למחיקה מרשימת קבצים נכנסים") + "\n\n" +
                   h("יש לסמן בעזרת העכבר את השורות המיועדות למחיקה מהרשימה") + "\n\n" +
                   h("לבחירת כמה שורות יש להחזיק בעת הסימון את המקש") + " Ctrl",
               platform::DialogIcon::Information);
        in.engine().Start_Server_Polling();
        return;
    }
    // Each row is asked about separately, and nothing is removed until the last question is
    // answered, so the row numbers stay valid throughout.
    std::vector<int> confirmed;
    for (int r : selected) {
        const std::string question = h("האם למחוק מרשימת קבצים נכנסים את הקובץ") + "\n\n" + s.VsIn.text(r, InCol::Name) + "\n\n\n" +
                                     h("הערה:") + "\n" + h("תימחק השורה המתאימה מהרשימה") + "\n" +
                                     h("אך הקובץ עצמו לא יימחק");
        if (in.box(title, question, platform::DialogIcon::Question, platform::DialogButtons::YesNo) ==
            platform::DialogAnswer::Yes)
            confirmed.push_back(r);
    }
    Grid list = s.VsIn;
    // Rows are removed from the bottom up. With 2 and 5 confirmed, taking 5 first leaves 2 in
    // place, while taking 2 first would turn the old row 5 into row 4. This needs the confirmed
    // numbers in ascending order.
    for (auto it = confirmed.rbegin(); it != confirmed.rend(); ++it) list.removeRow(*it);
    list.setCurrentRow(0);
    // The edits are made on a copy and put into the shown list in one step, after which the list
    // is saved.
    s.VsIn.assignContent(list);
    in.engine().saveIncomingList();
    in.engine().Start_Server_Polling();
}

}  // namespace varno::desktop
