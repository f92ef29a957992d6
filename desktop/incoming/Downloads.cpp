#include "desktop/incoming/Downloads.h"
#include "desktop/main/EngineAnswer.h"
#include "desktop/main/EventReports.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ReadBack.h"
#include "desktop/main/SheetText.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "desktop/incoming/IncomingSide.h"
#include "desktop/incoming/ServerCheck.h"
#include "desktop/incoming/SoftwareUpdates.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/EngineSide.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DateText.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

using namespace incoming;

namespace {

constexpr int kFollowUpMs = 3000;
constexpr const char* kGetFiles = "Timer_GET_FILES";
// The records of a download its engine left unanswered (see keepOpenFetches).
constexpr const char* kOpenFetchesFile = "FTP/GETOPEN.DAT";
// What the engine noted of each package it received whole, before it marked
// it fetched on the server: "<record> B:<size> !RECEIVED", one line each.
constexpr const char* kReceiptsFile = "FTP/GETRECV.DAT";
// The packages received whole that the server could not mark fetched, by
// name, date, time and size: one key a line (see unmarkedKey).
constexpr const char* kUnmarkedFile = "FTP/UNMARKED.DAT";

long long sizeOf(const std::string& path) {
    struct stat st{};
    if (::stat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

void setReadOnly(const std::string& path, bool readOnly) {
    struct stat st{};
    const std::string disk = platform::diskPath(platform::Cp1255Path::fromText(path)).bytes();
    if (::stat(disk.c_str(), &st) != 0) return;
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    ::chmod(disk.c_str(), mode);
}

// Renames a received file to its ".NEW" name, never over a file of that
// name (whatever its case): the client has not taken the earlier one yet.
bool renameToNew(const std::string& path, const std::string& newPath) {
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    if (platform::findNoCase(folder.empty() ? "." : folder, newPath.substr(folder.size()))) return false;
    const std::string from = platform::diskPath(platform::Cp1255Path::fromText(path)).bytes(), to = platform::diskPath(platform::Cp1255Path::fromText(newPath)).bytes();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails when the name is taken.
    return ::link(from.c_str(), to.c_str()) == 0 && ::unlink(from.c_str()) == 0;
}

std::string nowLine() { return platform::formatDateTime(platform::clock().now()); }

// After the lines the send gathered so far, in their order.
void sendLogLine(Desktop& d, const std::string& text) {
    d.events().flushFreeLines();
    platform::appendLine(d.dataPath("FTPSEND.LOG"), text);
}

bool automaticMode(const DesktopState& s) { return s.SHITAT_HORADA == 2 || s.SHITAT_HORADA == 3; }

// Handles one row of the request; the line goes to the request unless it is
// an update's. An unattended run leaves out what failed and waits for a later check.
void Prepare_Download_List(IncomingSide& in, std::string& request, bool unattended) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    Grid& g = s.VsVarno;
    const int r = s.Download_Row;
    s.Progress_Percent = 0;
    const std::string line = trim(g.text(r, VarnoCol::Line));
    if (line.empty()) return;
    if (unattended && !in.retries.mayFetch(fetchKey(s, line), platform::clock().tickMs())) return;
    g.setText(r, VarnoCol::Status, h("נתקבלה בקשה להורדת הקובץ"));
    g.setForeColor(r, VarnoCol::Status, 1);
    const bool pro = s.Pro_Installation != 0;
    if (line.find(pro ? "Version of PRO" : "Version of GUI") != std::string::npos) {
        s.Version_Gui = line.substr(0, 8);
        s.Version_Gui_Row = r;
        return;
    }
    if (line.find("Version of BRUN") != std::string::npos) {
        s.Version_Brun = line.substr(0, 8);
        s.Version_Brun_Row = r;
        return;
    }
    if (line.find("Version of LAWS") != std::string::npos) {
        s.Version_Laws = line.substr(0, 8);
        s.Version_Laws_Row = r;
        return;
    }
    if (line.find("Version of") != std::string::npos) return;
    request += line + "\r\n";
    ++s.Download_Count;
    std::string name = upperAscii(trim(g.text(r, VarnoCol::Name)));
    if (name.size() > 4 && (endsWith(name, ".PCK") || endsWith(name, ".MVN"))) name.resize(name.size() - 4);
    if (platform::isSafeOutsideName(name)) {
        const std::string local = filePath(s.FromVarno, name);
        if (sizeOf(local) >= 0) setReadOnly(local, false);  // the engine may replace it
    }
    d.Report_Event("D010", "I", "Preparing to download file " + line);
}

bool bothFoldersReachable(IncomingSide& in, const char* procedure, const std::string& testContext,
                          const std::string& context) {
    DesktopState& s = in.desktop().state;
    if (folderReachable(in, s.FromVarnoTst, procedure, testContext) &&
        folderReachable(in, s.Incoming_Dir_For_Engine, procedure, context))
        return true;
    in.engine().Start_Server_Polling();
    return false;
}

// Readies a request: the server polling stopped, the progress and the versions
// cleared; false when a previous action is waited for.
bool prepareRun(IncomingSide& in) {
    DesktopState& s = in.desktop().state;
    in.engine().Stop_Server_Polling();
    s.Progress_Percent = 0;
    in.desktop().window().setControlText("VsProgress", "");
    s.Version_Gui.clear();
    s.Version_Brun.clear();
    s.Version_Laws.clear();
    s.Version_Gui_Row = 1;
    s.Version_Brun_Row = 1;
    return in.engine().Bdikat_Peula_Kodemet() != 1;
}

void writeRequest(IncomingSide& in, const std::string& request) {
    Desktop& d = in.desktop();
    // The engine's notes of earlier runs are kept only while a cut-off run waits to be settled.
    if (!platform::fileExists(d.dataPath(kOpenFetchesFile))) platform::removeFile(d.dataPath(kReceiptsFile));
    const std::string text = request + "END" + std::string(20, ' ') + "\r\n";
    if (!platform::writeFileAtomic(d.dataPath("FTP/GETFILES.DAT"), text))
        throw DesktopError(75, "Path/File access error (GETFILES.DAT)");
}

void startRun(IncomingSide& in, const char* action) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    s.Engine_Action = action;
    s.Engine_Title = h("הורדת קבצים מהשרת בורנו");
    if (!in.engine().Perform_Ftp().started()) {
        // Refused or not started: no follow-up waits for a run that is not there.
        in.engine().Start_Server_Polling();
        return;
    }
    d.window().setControlText("Msg_In", h("הורדת קבצים מהשרת בורנו מתבצעת כעת"));
    d.window().setControlVisible("PNL_MSG_IN", true);
    d.window().setControlVisible("VsProgress", false);
    s.GetLogs_Start = watchStart();
    d.Timer_GetFiles.start(kFollowUpMs);
}

}  // namespace

std::string filePath(const std::string& folder, const std::string& name) {
    const std::string disk = Desktop::diskFolder(folder);
    if (const auto found = platform::findNoCase(disk, name)) return *found;
    return platform::joinPath(disk, name);
}

bool folderReachable(IncomingSide& in, const std::string& folder, const char* procedure, const std::string& context) {
    Desktop& d = in.desktop();
    if (!d.routines.Bdika_Haim_HaTikiya_Kayemet) {
        d.Write_Log("0000", "Routine not installed: Bdika_Haim_HaTikiya_Kayemet");
        return true;
    }
    d.state.Folder_Ok_Flag = -1;
    d.routines.Bdika_Haim_HaTikiya_Kayemet(folder, procedure, context);
    return d.state.Folder_Ok_Flag != 0;
}

void Choose_FromVarno_Dir(DesktopState& s, const std::string& name) {
    s.FromVarno = s.Incoming_Dir_For_Engine.empty() ? s.FromVarno : s.Incoming_Dir_For_Engine;
    const std::string up = upperAscii(name);
    if (endsWith(up, "TST") || (upperAscii(s.User) == "ZEKSTA1" && up.find(".TLS.001.PDF") != std::string::npos))
        s.FromVarno = s.FromVarnoTst;
}

bool Is_Locked_Report_Name(const DesktopState& s, const std::string& path) {
    const std::string user = upperAscii(s.User);
    if (user != "NEJSTAS" && user != "NEJSTAY" && user != "NEJ0002") return false;
    std::string up = upperAscii(path);
    std::replace(up.begin(), up.end(), '/', '\\');
    for (const char* name : {"\\NEJKUPP1.", "\\NEJD825.", "\\NEJD329.", "\\NEJD325.", "\\NEJDCOST1.", ":NEJKUPP1.",
                             ":NEJD825.", ":NEJD329.", ":NEJD325.", ":NEJCOST1."})
        if (up.find(name) != std::string::npos) return true;
    return false;
}

std::string localFileName(const std::string& serverName) {
    std::string n = serverName;
    const std::string up = upperAscii(n);
    if (n.size() > 8 && endsWith(up, ".OLDFILE")) n.resize(n.size() - 8);
    else if (n.size() > 8 && endsWith(up, ".PCK.ZIP")) n = n.substr(0, n.size() - 8) + ".ZIP";
    if (n.size() > 4 && endsWith(upperAscii(n), ".PCK")) n.resize(n.size() - 4);
    return n;
}

void CMD_DOWNLOAD_Click(IncomingSide& in) {
    Desktop& d = in.desktop();
    if (d.routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet &&
        !d.routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet())
        return;
    d.state.Test_Hafaza_Flag = "N";
    DO_DOWNLOAD(in);
}

void MNU_FILE_IN_DOWNLOAD_Click(IncomingSide& in) {
    Desktop& d = in.desktop();
    if (d.routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet &&
        !d.routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet())
        return;
    d.window().cmdMainTab_Click(0);
    d.state.Test_Hafaza_Flag = "N";
    DO_DOWNLOAD(in);
}

namespace {

void downloadAll(IncomingSide& in, bool unattended) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    const std::string context = h("נסיון הורדת קבצים מורנו");
    if (!bothFoldersReachable(in, "CMD_DOWNLOAD_ALL_Click", context, context)) return;
    if (!prepareRun(in)) return;
    std::string request;
    s.Download_Count = 0;
    for (s.Download_Row = 1; s.Download_Row < s.VsVarno.rows(); ++s.Download_Row)
        Prepare_Download_List(in, request, unattended);
    writeRequest(in, request);
    if (s.Download_Count == 0) {
        Idcun_Tochna(in);
        return;
    }
    startRun(in, "GETFILES");
}

}  // namespace

void CMD_DOWNLOAD_ALL_Click(IncomingSide& in) {
    in.desktop().enterProcedure("CMD_DOWNLOAD_ALL_Click");
    downloadAll(in, false);
}

void Automatic_Download(IncomingSide& in) {
    in.desktop().enterProcedure("CMD_DOWNLOAD_ALL_Click");
    downloadAll(in, true);
}

std::string fetchKey(const DesktopState& s, const std::string& waitingLine) {
    const std::string line = trim(waitingLine);
    const std::string id = line.substr(0, 8);
    const bool pro = s.Pro_Installation != 0;
    if (line.find(pro ? "Version of PRO" : "Version of GUI") != std::string::npos) return FetchRetries::updateKey("GUI", id);
    if (line.find("Version of BRUN") != std::string::npos) return FetchRetries::updateKey("BRN", id);
    if (line.find("Version of LAWS") != std::string::npos) return FetchRetries::updateKey("LAW", id);
    if (line.find("Version of") != std::string::npos) return {};
    return FetchRetries::fileKey(line);
}

bool anyRowToFetch(IncomingSide& in) {
    const DesktopState& s = in.desktop().state;
    const qint64 now = platform::clock().tickMs();
    for (int r = 1; r < s.VsVarno.rows(); ++r) {
        const std::string line = trim(s.VsVarno.text(r, VarnoCol::Line));
        if (!line.empty() && in.retries.mayFetch(fetchKey(s, line), now)) return true;
    }
    return false;
}

qint64 retryHoldMs(const DesktopState& s) {
    long minutes = s.SHITAT_SHIGUR == 2 && s.Chk_Shigur_Interval > 0 ? s.Chk_Shigur_Interval : s.Chk_Server_Interval;
    if (minutes < 1) minutes = 1;
    // The check timer counts its minutes in ticks: the next regular check may come a few seconds early.
    return static_cast<qint64>(minutes) * 60000 - 20000;
}

void rememberFailure(IncomingSide& in, const std::string& key, const std::string& shown) {
    if (key.empty()) return;
    Desktop& d = in.desktop();
    if (in.retries.failed(key, platform::clock().tickMs(), retryHoldMs(d.state)) != FetchRetries::After::GivenUp) return;
    const std::string text = shown + " failed " + std::to_string(FetchRetries::kMaxTries) +
                             " times - it is not fetched automatically any more";
    sendLogLine(d, nowLine() + " " + text);
    d.Report_Event("D090", "E", text);
}

void DO_DOWNLOAD(IncomingSide& in) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    d.enterProcedure("DO_DOWNLOAD");
    if (!bothFoldersReachable(in, "DO_DOWNLOAD", h("הורדת קובץ מורנו"), h("נסיון הורדת קבצים מורנו"))) return;
    if (!prepareRun(in)) return;
    const std::string title = h("הורדת קבצים מהשרת בורנו");
    if (s.VsVarno.rows() < 2) {
        in.box(title, h("אין קבצים להורדה מהשרת של ורנו"), platform::DialogIcon::Information);
        return;
    }
    if (s.Operator_Mode != 999 && s.VsVarno.rows() == 2) {
        s.VsVarno.setCurrentRow(1);
        CMD_DOWNLOAD_ALL_Click(in);
        return;
    }
    const auto marked = s.VsVarno.selectedRows();
    if (!marked.empty()) {
        std::string request;
        s.Download_Count = 0;
        for (int r : marked) {
            if (r < 1 || r >= s.VsVarno.rows()) continue;
            s.Download_Row = r;
            Prepare_Download_List(in, request, false);
        }
        writeRequest(in, request);
        if (s.Download_Count == 0) {
            Idcun_Tochna(in);
            return;
        }
        startRun(in, s.Operator_Mode == 999 ? "VARNOGET" : "GETFILES");
        return;
    }
    const auto answer = in.box(title,
                               h("לא נבחרו קבצים להורדה מהשרת בורנו") + "\n\n" + h("האם להוריד את כל הקבצים שברשימה"),
                               platform::DialogIcon::Question, platform::DialogButtons::YesNo);
    if (answer == platform::DialogAnswer::Yes) {
        // An operator's "download all" fetches the client's files.
        if (s.Operator_Mode == 999) {
            for (int r = 1; r < s.VsVarno.rows(); ++r) s.VsVarno.setSelected(r, true);
            DO_DOWNLOAD(in);
            return;
        }
        CMD_DOWNLOAD_ALL_Click(in);
        return;
    }
    in.box(title,
           h("לא נבחרו קבצים להורדה מהשרת בורנו") + "\n\n" + h("יש לסמן את הקבצים הרצויים בעזרת העכבר") + "\n\n" +
               h("לבחירת כמה קבצים יש להחזיק בעת הסימון את המקש") + " Ctrl",
           platform::DialogIcon::Information);
}

namespace {

// A failed file: counted in the automatic modes, told to the user otherwise.
void downloadFailed(IncomingSide& in, const std::string& name, const std::string& answerLine) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    d.Write_Log("1660", kGetFiles);
    if (automaticMode(s)) {
        const std::string n = upperAscii(name);
        rememberFailure(in, FetchRetries::fileKey(trim(answerLine)), "Downloading of file " + n);
        // Below the repeat limit the file is only left for the next run: said as a warning.
        const auto willTryLater = [&] {
            const std::string text = "Downloading of file " + n + "  Failed  - Will try later";
            sendLogLine(d, nowLine() + " " + text);
            d.Report_Event("D070", "W", text);
        };
        if (n != s.Last_Failed_Download) {
            s.Last_Failed_Download = n;
            s.Download_Fail_Count = 0;
            d.Write_Log("1670", kGetFiles);
            willTryLater();
            return;
        }
        if (++s.Download_Fail_Count <= 9) {
            willTryLater();
            return;
        }
        sendLogLine(d, nowLine() + " Downloading of file " + n + "  Failed 9 times  - Downloading stopped");
        d.Write_Log("1661", kGetFiles);
        d.Report_Event("D060", "E", "Download failed 9 times");
        const std::string text = h("הורדה אוטומטית של הקובץ") + "\n" + n + "\n" + h("נכשלה ברציפות 9 פעמים") + "\n\n" +
                                 h("נא לבדוק את הנושא עם ורנו טק");
        in.tell(h("תקלה בהורדה אוטומטית של קבצים מהשרת בורנו"), text, platform::DialogIcon::Warning);
        d.Report_Event("E290", "E", text);
        s.Download_Fail_Count = 0;
        return;
    }
    d.Write_Log("1672", kGetFiles);
    const std::string text =
        h("הורדת קובץ מהשרת בורנו נכשלה") + "\n\n" + h("אנא נסה שוב") + "\n\n" + name + h("  שם הקובץ  ");
    in.tell(h("הורדת קבצים מהשרת בורנו"), text, platform::DialogIcon::Warning);
    d.Report_Event("E400", "E", text);
}

// One new row of VsIn, kept apart until the list takes all of them in one step.
struct NewRow {
    std::vector<GridCell> cells = std::vector<GridCell>(11);
    void set(int col, std::string text, int color = kDefaultColor) {
        cells[static_cast<size_t>(col)].text = std::move(text);
        if (color != kDefaultColor) cells[static_cast<size_t>(col)].foreColor = color;
    }
    void colors(int all, int col4) {
        for (size_t c = 1; c < cells.size(); ++c) cells[c].foreColor = all;
        cells[4].foreColor = col4;
    }
    // The server record's date, time, R: and L:, and the moment of arrival.
    void fromRecord(const std::string& line) {
        if (const std::string v = keyValue("D:", line); !v.empty()) set(InCol::Date, displayDate(v));
        if (const std::string v = keyValue("T:", line); !v.empty()) set(InCol::Time, displayTime(v));
        if (const std::string v = Get_KeyWord("R:", line); !v.empty()) set(InCol::Records, v);
        if (const std::string v = Get_KeyWord("L:", line); !v.empty()) set(InCol::RecordLength, v);
        const QDateTime now = platform::clock().now();
        set(InCol::DownloadDate, now.toString("dd/MM/yy").toStdString());
        set(InCol::DownloadTime, now.toString("HH:mm").toStdString());
    }
};

// The key of a row's package: its name with the server record's date and
// time. Empty for a row whose record names no date or time (older rows, the
// server's own files): those are never taken for one another.
std::string packageKey(const std::string& answer) {
    if (Get_KeyWord("D:", answer).empty() || Get_KeyWord("T:", answer).empty()) return {};
    return FetchRetries::fileKey(answer);
}

// The new rows on top of VsIn, the newest first, in one change of the list.
// A package received again (the server could not be told it was fetched, so
// it offered it once more) keeps one row: the newest.
void putOnTop(Grid& vsIn, const std::vector<NewRow>& added) {
    if (added.empty()) return;
    std::set<std::string> arrived;
    for (const NewRow& row : added)
        if (std::string key = packageKey(row.cells[InCol::Answer].text); !key.empty()) arrived.insert(std::move(key));
    Grid list;
    list.setCols(std::max(vsIn.cols(), 11));
    for (int c = 0; c < vsIn.cols(); ++c) list.setCell(0, c, vsIn.cell(0, c));
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
        const int r = list.addRow({});
        for (size_t c = 0; c < it->cells.size(); ++c) list.setCell(r, static_cast<int>(c), it->cells[c]);
    }
    for (int old = 1; old < vsIn.rows(); ++old) {
        if (arrived.count(packageKey(vsIn.text(old, InCol::Answer)))) continue;
        const int r = list.addRow({}, vsIn.rowData(old));
        for (int c = 0; c < vsIn.cols(); ++c) list.setCell(r, c, vsIn.cell(old, c));
        if (vsIn.isSelected(old)) list.setSelected(r, true);  // a mark stays with its row
    }
    list.setCurrentRow(0);
    vsIn.assignContent(list);
}

// The request's records that no answer line answers: the engine ended
// before it told their fate. Each is kept in kOpenFetchesFile with the time
// of its request, so that the next server check can tell what became of it
// (the server marks a file fetched only once it was received whole).

// A record as the engine answers it when it kept the file zipped: the
// archive's name in the place of the file's.
std::string zipRecord(const std::string& record) {
    const std::string asked = trim(record);
    const std::string name = waitingFileName(asked);
    return name + ".ZIP" + asked.substr(name.size());
}

// The server's name a record begins with (blanks and all), in upper case.
std::string firstWord(const std::string& record) { return upperAscii(waitingFileName(record)); }

// The size the engine noted for a request record (or its archive's record,
// when the run kept archives), or -1.
long long receiptSize(const std::string& receipts, const std::string& record) {
    const std::string asked = trim(record);
    const std::string asZip = zipRecord(asked);
    for (const std::string& line : platform::splitLines(receipts)) {
        const size_t mark = line.rfind(" B:");
        if (mark == std::string::npos || !endsWith(line, " !RECEIVED")) continue;
        const std::string noted = trim(line.substr(0, mark));
        if (noted != asked && noted != asZip) continue;
        const std::string digits = line.substr(mark + 3, line.size() - 10 - mark - 3);
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        return std::stoll(digits);
    }
    return -1;
}

// The received file of a request record: its path when the engine noted it
// received and it lies in its incoming folder with the size noted, else "".
// A file's time says nothing here: an unpacked file keeps its package's time.
std::string receivedByRecord(DesktopState& s, const std::string& receipts, const std::string& record) {
    const long long noted = receiptSize(receipts, record);
    if (noted < 0) return {};
    const std::string word = waitingFileName(record);
    for (const std::string& server : {word, word + ".ZIP"}) {
        const std::string name = localFileName(server);
        if (name.empty() || !platform::isSafeOutsideName(name) || name.find('!') != std::string::npos) continue;
        Choose_FromVarno_Dir(s, name);
        const std::string path = filePath(s.FromVarno, name);
        struct stat st{};
        if (::stat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == noted)
            return path;
    }
    return {};
}

// A kept name of the server: a plain file name, no "!" that could pass for the engine's word.
bool plainServerName(const std::string& record) {
    const std::string word = waitingFileName(record);
    return !word.empty() && platform::isSafeOutsideName(word) && word.find('!') == std::string::npos;
}

// The open records kept: "<seconds> <record>" a line.
std::vector<std::string> readOpenFetches(Desktop& d) {
    return readBack(d, kOpenFetchesFile, {[](const std::string& l) {
        const size_t blank = l.find(' ');
        return blank != std::string::npos && blank > 0 && blank < 20 &&
               l.find_first_not_of("0123456789") == blank && plainServerName(l.substr(blank + 1));
    }});
}

std::string readReceipts(Desktop& d) {
    std::string text;
    for (const std::string& line : readBack(d, kReceiptsFile, {[](const std::string& l) {
             return endsWith(l, " !RECEIVED") && l.rfind(" B:") != std::string::npos && plainServerName(l);
         }}))
        text += line + "\n";
    return text;
}

// The records of the download request GETFILES.DAT (up to its END line).
std::vector<std::string> requestLines(const std::string& dataDir) {
    const auto request = platform::findNoCase(platform::joinPath(dataDir, "FTP"), "GETFILES.DAT");
    const auto lines = request ? platform::readFile(*request) : std::nullopt;
    std::vector<std::string> records;
    for (const std::string& l : lines ? platform::splitLines(*lines) : std::vector<std::string>{}) {
        if (startsWith(l, "END")) break;
        if (!trim(l).empty()) records.push_back(l);
    }
    return records;
}

// Keeps the open records of the request just read; the number of them whose
// file is in its incoming folder all the same (each said by an event).
int keepOpenFetches(IncomingSide& in, const std::vector<std::string>& open) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    if (open.empty()) return 0;
    struct stat st{};
    const auto request = platform::findNoCase(platform::joinPath(Desktop::diskFolder(s.Varnodir), "FTP"), "GETFILES.DAT");
    const long long since =
        request && ::stat(platform::diskPath(platform::Cp1255Path::fromText(*request)).c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
    std::string kept;
    for (const std::string& line : readOpenFetches(d)) kept += line + "\r\n";
    int arrived = 0;
    const std::string receipts = readReceipts(d);
    for (const std::string& record : open) {
        const std::string line = std::to_string(since) + " " + trim(record);
        if (kept.find(line + "\r\n") == std::string::npos) kept += line + "\r\n";
        const std::string path = receivedByRecord(s, receipts, record);
        if (path.empty()) continue;
        ++arrived;
        const std::string text = "File " + firstWord(record) + " arrived in " + s.FromVarno +
                                 " but VARNOFTP ended before it answered - the next server check lists it";
        sendLogLine(d, nowLine() + " " + text);
        d.Report_Event("D045", "W", text);
    }
    if (!platform::writeFileAtomic(d.dataPath(kOpenFetchesFile), kept))
        d.Report_Event("F006", "E", std::string(kOpenFetchesFile) + " could not be written - the unanswered files are not followed");
    return arrived;
}

}  // namespace

std::string unmarkedKey(const std::string& line) {
    const std::string key = FetchRetries::fileKey(line);
    return key.empty() ? key : key + " S:" + Get_KeyWord("S:", std::string(line) + " ");
}

std::set<std::string> unmarkedPackages(Desktop& d) {
    std::set<std::string> keys;
    for (const std::string& line :
         readBack(d, kUnmarkedFile, {[](const std::string& l) { return startsWith(l, "F ") && l.size() < 1024; }}))
        keys.insert(line);
    return keys;
}

void keepUnmarked(Desktop& d, const std::set<std::string>& keys) {
    if (keys.empty()) {
        platform::removeFile(d.dataPath(kUnmarkedFile));
        return;
    }
    std::string text;
    for (const std::string& k : keys) text += k + "\r\n";
    if (!platform::writeFileAtomic(d.dataPath(kUnmarkedFile), text))
        d.Report_Event("F006", "E", std::string(kUnmarkedFile) + " could not be written - a package the server keeps may be fetched again");
}

void keepUnansweredRequest(IncomingSide& in) {
    keepOpenFetches(in, requestLines(Desktop::diskFolder(in.desktop().state.Varnodir)));
}

namespace {

// The record of unanswered fetches as it is on disk now ("" when there is
// none): one that could not be removed once settled is known by it.
std::string openFetchesState(const std::string& file) {
    struct stat st{};
    if (::lstat(platform::diskPath(platform::Cp1255Path::fromText(file)).c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(static_cast<long long>(st.st_size));
}

// Records settled whose file could not be removed: what they name was said
// once, and is not said again at every check while the file stays as it is.
std::set<std::string>& settledButKept() {
    static std::set<std::string> states;
    return states;
}

}  // namespace

void settleOpenFetches(IncomingSide& in) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    const std::string file = d.dataPath(kOpenFetchesFile);
    const std::string state = openFetchesState(file);
    if (!state.empty() && settledButKept().count(file + " " + state)) return;
    const std::vector<std::string> keptLines = readOpenFetches(d);
    if (keptLines.empty()) {
        platform::removeFile(d.dataPath(kReceiptsFile));
        return;
    }
    std::set<std::string> offered;
    for (int r = 1; r < s.VsVarno.rows(); ++r) offered.insert(firstWord(s.VsVarno.text(r, VarnoCol::Line)));
    std::vector<NewRow> added;
    const std::string folderBefore = s.FromVarno;
    const std::string receipts = readReceipts(d);
    std::set<std::string> settled;
    constexpr int kMissingTold = 10;  // one event each; beyond, one for the rest
    int missing = 0;
    for (const std::string& kept : keptLines) {
        // Stopped: the rest waits in the file for the next check.
        if (d.stopRequested()) return;
        const size_t blank = kept.find(' ');
        if (blank == std::string::npos) continue;
        const std::string record = trim(kept.substr(blank + 1));
        const std::string word = firstWord(record);
        if (word.empty() || !settled.insert(record).second) continue;
        if (offered.count(word) || offered.count(word + ".ZIP")) {
            // Not marked fetched: it waits on the server and is fetched as any waiting file.
            d.Write_Log("1695", std::string(kGetFiles) + " still offered: " + record);
            continue;
        }
        const std::string path = receivedByRecord(s, receipts, record);
        if (path.empty()) {
            if (++missing > kMissingTold) continue;
            const std::string text = "File " + word + " is no longer offered by the server but did not arrive in " +
                                     s.FromVarno + " - ask Varno to send it again";
            sendLogLine(d, nowLine() + " " + text);
            d.Report_Event("D047", "E", text);
            continue;
        }
        // Marked fetched on the server, so received whole: its row, as its answer would have given it.
        struct stat st{};
        ::stat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        NewRow row;
        row.set(InCol::Answer, record);
        row.set(InCol::Name, name);
        row.colors(5, 5);
        row.set(InCol::Status, h("הורדת הקובץ מורנו הושלמה"), 1);
        const std::string line = record + std::string(20, ' ');
        row.fromRecord(line);
        row.set(InCol::Size, std::to_string(static_cast<long long>(st.st_size)));
        row.set(InCol::Remarks, h("התקבל ללא תשובת תוכנת ההעברה"));
        added.push_back(std::move(row));
        s.Files_Arrived_Flag = 1;
        const std::string text = "File " + word + " was received whole in " + s.FromVarno +
                                 " although VARNOFTP ended before it answered - it is listed now";
        sendLogLine(d, nowLine() + " ---- Downloaded file " + name);
        d.Report_Event("D046", "I", text);
    }
    s.FromVarno = folderBefore;
    if (missing > kMissingTold)
        d.Report_Event("D047", "E", std::to_string(missing - kMissingTold) +
                                        " more files are no longer offered by the server but did not arrive");
    if (::unlink(platform::diskPath(platform::Cp1255Path::fromText(file)).c_str()) != 0 && errno != ENOENT) {
        // Neither set aside nor removed: told once, and its names are not
        // said missing again while it stays as it is.
        const std::string why = std::strerror(errno);
        if (settledButKept().insert(file + " " + openFetchesState(file)).second)
            d.Report_Event("F010", "W", std::string(kOpenFetchesFile) + " could not be removed (" + why +
                                            ") - the files it names were settled and are not followed again");
    }
    platform::removeFile(d.dataPath(kReceiptsFile));
    if (added.empty()) return;
    putOnTop(s.VsIn, added);
    if (s.Contrast_Mode == -1) d.window().setContrastColors(s);
    in.engine().saveIncomingList();
    d.callRoutine(d.routines.Set_Intake_Icons, "Set_Intake_Icons");
}

void Timer_GetFiles_Timer(IncomingSide& in) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    EngineSide& side = in.engine();
    d.Timer_GetFiles.stop();
    d.enterProcedure("Timer_GetFiles_Timer");
    d.Write_Log("1500", kGetFiles);
    const std::string dataDir = Desktop::diskFolder(s.Varnodir);

    if (in.engineStillRuns()) {
        s.Progress_Folder = s.Varnodir + "FTP\\";
        side.Hishuv_Ahuz_Hitkadmut();
        d.Write_Log("1510", kGetFiles);
        bool timedOut = false;
        if (s.SHITAT_SHIGUR == 2) {
            timedOut = watchSeconds(s.GetLogs_Start) > 1800;
        }
        if (!timedOut) {
            d.Write_Log("1520", kGetFiles);
            d.Timer_GetFiles.start(kFollowUpMs);
            return;
        }
        platform::removeFile(d.dataPath("VARNOFTP.FLG"));
        s.Progress_Percent = 99;
        d.Report_Event("D020", "E", "No response from VARNOFTP when trying to download files");
    } else {
        d.Write_Log("1530", kGetFiles);
    }

    s.Event_Mail_Counter = 0;
    side.Save_History_Copy();
    const std::string answerShown = s.Varnodir + "FTP\\ANSWERI.DAT";
    const auto answerPath = platform::findNoCase(platform::joinPath(dataDir, "FTP"), "ANSWERI.DAT");
    const auto bytes = answerPath ? platform::readFile(*answerPath) : std::nullopt;
    if (!bytes || bytes->size() < 4) {
        d.Write_Log("1531", kGetFiles);
        sendLogLine(d, nowLine() + " Downloading of files Failed - because file " + answerShown +
                           " was not found. Will try later.");
        d.Report_Event("D030", "E",
                       "No response from VARNOFTP when trying to download files - file " + answerShown + " was not found");
        const std::vector<std::string> open = requestLines(dataDir);
        // Files that came all the same are not told as failed.
        const bool allArrived = !open.empty() && keepOpenFetches(in, open) == static_cast<int>(open.size());
        if (automaticMode(s)) {
            // Every file of the request waits for a later check.
            for (const std::string& l : open)
                rememberFailure(in, FetchRetries::fileKey(l), "Downloading of file " + firstWord(l));
        }
        if (s.SHITAT_SHIGUR == 2 && automaticMode(s)) {
            s.Shigur_Counter = 0;
            d.window().setControlText("LBL_Shigur", std::to_string(s.Chk_Shigur_Interval));
            d.Timer_Check_Shigur.start(30000);
            d.window().setControlVisible("PIC_SHAON_SHIGUR_AUTO", true);
        } else {
            if (!allArrived) {
                const std::string text = h("הורדת הקבצים מהשרת בורנו נכשלה") + "\n\n" + h("אנא נסה שוב");
                in.tell(h("הורדת קבצים מהשרת בורנו"), text, platform::DialogIcon::Information);
                d.Report_Event("E280", "E", text);
            }
            if (automaticMode(s) || allArrived) side.Start_Server_Polling();  // the next regular check tries again
        }
        return;
    }

    d.Write_Log("1540", kGetFiles);
    s.Files_Arrived_Flag = 0;
    const bool mail = s.settings.DWNEMAIL == "1";
    std::vector<std::pair<std::string, std::string>> notice;
    if (mail) {
        notice.push_back({h("ורנו טק"), h("מערכת להעברת קבצים באמצעות FTP")});
        notice.push_back({h("הודעה על הורדת קבצים מורנו טק"), ""});
    }
    const bool cold = s.settings.COLD == "1";
    std::string coldList;
    const std::string coldFolder = s.FromVarno;
    s.Cold_Count = 0;

    std::vector<NewRow> added;
    std::set<std::string> unmarked = unmarkedPackages(d);
    std::vector<std::string> unmarkedNow;
    // Only lines that answer a record of the request count, and only the
    // engine's word after the record says whether the file came.
    RequestRecords records;
    for (const std::string& asked : requestRecordsOf(platform::diskPath(platform::Cp1255Path::fromText(d.dataPath("FTP/GETFILES.DAT"))).bytes()).all()) {
        records.add(asked);
        // A file kept zipped is answered under its archive's name.
        records.add(zipRecord(asked));
    }
    const AnswerFileRead answers =
        readAnswerFile(platform::diskPath(platform::Cp1255Path::fromText(*answerPath)).bytes(), records, [&d] { return d.stopRequested(); });
    if (!answers.stopped) {
        // A run cut off half way answered only the files before its end.
        std::set<std::string> answered;
        for (const EngineAnswer& a : answers.answers) answered.insert(firstWord(a.line));
        std::vector<std::string> open;
        for (const std::string& asked : requestRecordsOf(platform::diskPath(platform::Cp1255Path::fromText(d.dataPath("FTP/GETFILES.DAT"))).bytes()).all())
            if (!answered.count(firstWord(asked)) && !answered.count(firstWord(asked) + ".ZIP")) open.push_back(asked);
        keepOpenFetches(in, open);
    }
    if (answers.skipped > 0)
        d.Report_Event("D050", "E",
                       std::to_string(answers.skipped) + " lines of " + answerShown +
                           " skipped - they answer no file of this download - the first: " + answers.firstSkipped);
    for (const EngineAnswer& answer : answers.answers) {
        const std::string& raw = answer.line;
        if (s.Stop_Requested != 0 || d.stopRequested()) break;
        d.Write_Log("1550", "Timer_GET_FILES Read_Answer " + trim(raw));
        const bool done = answer.done();
        if (done) d.Report_Event("D040", "I", "Download Done   for file " + raw);
        else d.Report_Event("D050", "E", "Download Failed for file " + raw);
        const std::string line = raw + std::string(20, ' ');
        const size_t blank = line.find(' ');
        if (blank < 2) continue;
        // The bureau's fetch names a client's file as its check listed it (blanks and all).
        const std::string name = localFileName(waitingFileName(line));
        // A name from the answer must be a plain file name of the incoming
        // folder, and hold no "!" that could pass for the engine's word.
        if (!platform::isSafeOutsideName(name) || name.find('!') != std::string::npos) {
            d.Write_Log("166C", std::string(kGetFiles) + " bad file name skipped: " + trim(raw));
            sendLogLine(d, nowLine() + " Bad file name in ANSWERI.DAT skipped: " + trim(raw));
            continue;
        }
        if (cold) {
            coldList += name + "\r\n";
            ++s.Cold_Count;
        }
        d.Write_Log("1560", kGetFiles);
        Choose_FromVarno_Dir(s, name);
        if (!done) {
            d.Write_Log("166A", kGetFiles);
            downloadFailed(in, name, raw);
            continue;
        }
        if (!folderReachable(in, s.FromVarno, "Timer_GetFiles_Timer", h("טיפול בקובץ שהורד מורנו"))) break;
        std::string path = filePath(s.FromVarno, name);
        const long long size = sizeOf(path);
        s.Local_File_Size = std::max(0LL, size);
        bool present = true;
        if (platform::findNoCase(dataDir, "FTPBAT.BAT") && s.Local_File_Size == 0) {
            platform::removeFile(path);
            present = false;
        } else if (s.Local_File_Size <= 2) {
            platform::removeFile(path);
            d.Write_Log("166B", "Timer_GET_FILES  FL= " + path + "  flsize&=" + std::to_string(s.Local_File_Size));
            downloadFailed(in, name, raw);
            continue;
        }

        // The file is finished.
        in.retries.succeeded(FetchRetries::fileKey(trim(raw)));
        if (answer.result.note == "NOT MARKED" && unmarked.insert(unmarkedKey(answer.record)).second) {
            // Received, but the server still offers it as waiting.
            unmarkedNow.push_back(name);
            const std::string text = "File " + name + " was received but the server in Varno refused to mark it fetched" +
                                     " - it is not fetched again while the server offers it unchanged";
            sendLogLine(d, nowLine() + " " + text);
            d.Report_Event("D110", "W", text);
        }
        d.Write_Log("1570", kGetFiles);
        if (mail && s.Engine_Action == "GETFILES") {
            notice.push_back({h("תאריך ושעה"), Get_KeyWord("D:", line) + " " + Get_KeyWord("T:", line)});
            notice.push_back({h("שם הקובץ"), name});
        }
        if (present && Is_Locked_Report_Name(s, path)) setReadOnly(path, true);
        d.Write_Log("1580", kGetFiles);
        s.Rename_Error = 0;
        if (present && s.SHITAT_HORADA == 3) {
            if (renameToNew(path, path + ".NEW")) {
                path += ".NEW";
            } else {
                s.Rename_Error = 58;
                const std::string text = "File " + name + " was not renamed " + name +
                                         ".NEW - a file of that name has not been taken yet; both files stay";
                sendLogLine(d, nowLine() + " " + text);
                d.Report_Event("D100", "E", text);
            }
        }
        d.Write_Log("1590", kGetFiles);
        if (s.SHITAT_HORADA == 2 || s.SHITAT_HORADA == 3) {
            d.Write_Log("1600", kGetFiles);
            d.callRoutine(d.routines.Trim_Send_Log, "Trim_Send_Log");
            sendLogLine(d, nowLine() + " ---- Downloaded file " + name);
        }
        d.Write_Log("1610", kGetFiles);
        NewRow row;
        row.set(0, trim(raw));
        row.set(1, name);
        row.colors(5, 5);
        if (s.Rename_Error != 0) row.set(4, h("שינוי שם הקובץ נכשל"), 4);
        else row.set(4, h("הורדת הקובץ מורנו הושלמה"), 1);
        d.Write_Log("1620", kGetFiles);
        s.Files_Arrived_Flag = 1;
        row.fromRecord(line);
        row.set(5, std::to_string(s.Local_File_Size));
        // The size the engine found, not a "B:" of the server's record.
        const std::string b = Get_KeyWord("B:", answer.result.fields + " " + line);
        const std::string bDigits = b.substr(0, b.find_first_not_of("0123456789"));
        const long long expected = bDigits.empty() || bDigits.size() > 18 ? 0 : std::stoll(bDigits);
        if (expected != s.Local_File_Size)
            row.set(10, h("אי התאמה בגודל הקובץ - גודל צפוי -") + " " + b);
        d.Write_Log("1630", kGetFiles);
        const auto special = [&](const char* text) {
            row.set(4, h(text));
            row.colors(0, 2);
        };
        // A row already on top of VsIn (a feedback file's, for its intake).
        bool placed = false;
        if (name.size() >= 4) {
            // The intake reads the file where it really lies (after a ".NEW" rename too).
            s.Fl = path;
            if (present && s.Engine_Action == "GETFILES" && endsWith(upperAscii(name), ".S70")) {
                // The intake writes its status on VsIn's row 1: that is this file's row.
                added.push_back(row);
                putOnTop(s.VsIn, added);
                added.clear();
                placed = true;
                d.callRoutine(d.routines.Klitat_Hizun_Hozer_For_SAS70, "Klitat_Hizun_Hozer_For_SAS70");
                if (s.VsIn.rows() > 1)
                    for (size_t c = 0; c < row.cells.size(); ++c) row.cells[c] = s.VsIn.cell(1, static_cast<int>(c));
            }
            if (startsWith(name, "TEUD")) {
                special("עדכוני תעוד הועברו אל יעדם");
                platform::removeFile(path);
            }
            d.Write_Log("1630", kGetFiles);
            const std::string up = upperAscii(name);
            if (s.Engine_Action != "VARNOGET") {
                if (startsWith(up, "7XX0")) {
                    special("עדכוני המחולל האישי הועברו אל יעדם");
                    platform::removeFile(path);
                } else if (startsWith(up, "7XXT")) {
                    special("נתוני טבלאות מורחבות הועברו אל יעדם");
                    platform::removeFile(path);
                }
            }
            d.Write_Log("1640", kGetFiles);
            if (s.Engine_Action == "VARNOGET") {
                if (startsWith(up, "7XX0")) row.set(4, h("עדכוני המחולל האישי הועברו אל ") + "P:\\GUI\\7YY");
                else if (startsWith(up, "7XXT")) row.set(4, h("טבלאות מורחבות הועברו אל ") + "P:\\GUI\\7YY");
                else row.set(4, h("הקובץ נשמר ב-") + d.window().controlText("LBL_FROMVARNO"));
                row.colors(0, 2);
            }
        }
        d.Write_Log("1650", kGetFiles);
        if (placed && s.VsIn.rows() > 1) {
            Grid list = s.VsIn;
            for (size_t c = 0; c < row.cells.size(); ++c) list.setCell(1, static_cast<int>(c), row.cells[c]);
            s.VsIn.assignContent(list);
        } else {
            added.push_back(std::move(row));
        }
    }

    if (!unmarkedNow.empty()) {
        keepUnmarked(d, unmarked);
        std::string names;
        for (const std::string& n : unmarkedNow) names += "\n" + n;
        in.tell(h("הורדת קבצים מהשרת בורנו"),
                h("הקבצים הבאים התקבלו, אך השרת בורנו לא אפשר לסמן אותם כקבצים שהורדו:") + "\n" + names + "\n\n" +
                    h("הם לא יורדו שוב כל עוד השרת מציע אותם ללא שינוי") + "\n\n" + h("נא להודיע לורנו טק"),
                platform::DialogIcon::Warning);
    }

    // End of the run.
    if (cold) {
        const std::string folder = Desktop::diskFolder(coldFolder);
        if (s.Cold_Count > 0) {
            const std::string finalName =
                platform::joinPath(folder, "COLDLIST.D" + platform::clock().now().toString("yyyyMMdd.HHmmss").toStdString() + ".FLG");
            if (platform::writeFileAtomic(finalName, coldList))
                d.Report_Event("D080", "I", finalName + " has been created with " + std::to_string(s.Cold_Count) + " files");
            else
                d.Report_Event("D085", "E", finalName + " could not be written");
        }
        s.Cold_Count = 0;
    }
    d.Write_Log("1680", kGetFiles);
    d.window().setControlText("Msg_In", "");
    d.window().setControlVisible("PNL_MSG_IN", false);
    putOnTop(s.VsIn, added);
    s.VsIn.setCurrentRow(0);
    // The new rows' magenta gives way to the site's contrast scheme.
    if (s.Contrast_Mode == -1) d.window().setContrastColors(s);
    side.saveIncomingList();
    d.callRoutine(d.routines.Set_Intake_Icons, "Set_Intake_Icons");
    s.Arrival_Notice_Due = 1;
    if (s.Engine_Action != "VARNOGET") {
        // Automatic sending drives the next actions: no check, no notice mail.
        if (s.SHITAT_SHIGUR == 2) return;
        // Unattended, what failed waits for the next regular check: the check timer starts it.
        if (automaticMode(s)) side.Start_Server_Polling();
        else Get_Logs(side);
    } else {
        side.pollingHooks().Set_Sas70_Mode("NO");
        d.callRoutine(d.routines.Run_Varnochk, "Run_Varnochk");
    }
    d.Write_Log("1690", kGetFiles);
    if (mail && notice.size() > 2) {
        ++s.Alert_File_Counter;
        s.Mail_Attachment_Path = platform::joinPath(platform::joinPath(s.Varnodir, "FTP"),
                                                    "FTPALERT" + std::to_string(s.Alert_File_Counter) + s.Siyomet_Email_File);
        std::string text;
        for (const auto& [a, b] : notice) text += sheetCell(a) + "\t" + sheetCell(b) + "\r\n";
        platform::writeFileAtomic(platform::mapWindowsPath(s.Mail_Attachment_Path), text);
        d.callRoutine(d.routines.Send_Email, "Send_Email", 2, std::function<void()>([&d] {
                          if (d.state.Mail_Sent != 1) return;
                          sendLogLine(d, nowLine() + " " + h("נשלחה הודעה בדואר אלקטרוני על הורדת קובץ") +
                                             "     Email message has been sent to " + d.state.Mail_Recipients_Text);
                      }));
    }
    d.Write_Log("1699", kGetFiles);
}

}  // namespace varno::desktop
