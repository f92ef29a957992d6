// Adding a file to the outgoing list.

#include <sys/stat.h>

#include <algorithm>

#include "common/BureauFile.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/EventReports.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "desktop/outgoing/ControlRecord.h"
#include "desktop/outgoing/FolderChecks.h"
#include "desktop/outgoing/IntakeParameters.h"
#include "desktop/outgoing/NamingRules.h"
#include "desktop/outgoing/Outgoing.h"
#include "desktop/outgoing/OutgoingText.h"
#include "desktop/outgoing/RowStatus.h"
#include "desktop/outgoing/RunningNumber.h"
#include "desktop/outgoing/ToldOnce.h"
#include "desktop/outgoing/WatchedFolderScan.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/FileHolder.h"
#include "platform/FileOps.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace varno::desktop {

using namespace out;
using platform::DialogAnswer;
using platform::DialogButtons;
using platform::DialogIcon;

namespace {

// The control record dates a folder or an archive as mm-dd-yyyy; the list
// shows every row's date one way, dd/mm/yyyy.
std::string listDate(const std::string& recordDate) {
    // Only a text of ten characters with dashes at offsets 2 and 5 is turned round: the day is cut
    // from offset 3, the month from offset 0 and the year from offset 6. Any other text comes back
    // as it is.
    if (recordDate.size() == 10 && recordDate[2] == '-' && recordDate[5] == '-')
        return recordDate.substr(3, 2) + "/" + recordDate.substr(0, 2) + "/" + recordDate.substr(6, 4);
    return recordDate;
}

const char* kChoiceTitle = "בחירת קובץ לשיגור";

// The size of the file a path names (a link followed, as the file it names
// is the one copied); 0 when it is no regular file.
long long fileSize(const std::string& diskPath) {
    struct stat st {};
    // A failed stat, a folder or a device gives 0, the same answer as an empty file, and sizeOk
    // refuses all of these with one text.
    if (::stat(platform::toDisk(platform::Cp1255Path::fromText(diskPath)).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<long long>(st.st_size);
}

std::string missingText(const std::string& fl) {
    return heb("הקובץ המבוקש ששמו:") + "\n\n" + fl + "\n\n" + heb("אינו קיים או אינו תקין");
}

// Tells whether the user may send program files. The built-in list of names holds unless the
// bureau file is found and has a list of its own under the key, which then replaces it whole.
// checkChosenFile passes the user in upper case, though the comparison ignores case anyway.
bool programSender(const std::string& varnodir, const std::string& user) {
    std::string list = kDefaultProgramSenders;
    const common::BureauFile file = common::readBureauFile(Desktop::diskFolder(varnodir));
    if (file.found) list = platform::IniFile(file.path).readString(common::kBureauSection, kProgramSendersKey, list);
    size_t start = 0;
    // Walks the comma-separated names. For "A,B" the first turn tests "A" and moves start to 2.
    // The second finds no comma, so substr takes the rest, "B", and the loop ends there.
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        if (platform::equalsNoCase(trim(list.substr(start, comma - start)), user)) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

// A file of the attendance folder PATH=: the setting and the chosen path may
// each be written with a drive letter or as a Linux path, so their disk paths
// are compared.
bool inAttendanceFolder(const DesktopState& s) {
    return startsWithNoCase(platform::mapWindowsPath(s.Fl), platform::mapWindowsPath(s.settings.PATH));
}

}  // namespace

// An unattended desktop has nobody to answer. The naming and choosing steps ask this before they
// open a dialog, log the dialog with notShown and go on as if it had been cancelled.
bool Outgoing::quiet() const { return m_desktop.unattended(); }

void Outgoing::notShown(const char* caption) {
    m_desktop.logQuietMessage("Dialog not shown: " + heb(caption) + " - " + m_desktop.state.Fl);
}

// Icon 2 gives the warning sign, and every other number gives the information sign.
void Outgoing::info(const std::string& title, const std::string& text, int icon) {
    m_desktop.tellByOrigin(title, text, icon == 2 ? DialogIcon::Warning : DialogIcon::Information);
}

void Outgoing::tell(const std::string& title, const std::string& text) {
    Tell item;
    item.title = title;
    item.text = text;
    m_desktop.tells().post(std::move(item));
}

// The engine side may not be installed on this desktop; then stopping and starting the polling do
// nothing.
void Outgoing::stopPolling() {
    if (EngineSide* side = engineSide(m_desktop)) side->Stop_Server_Polling();
}

void Outgoing::startPolling() {
    if (EngineSide* side = engineSide(m_desktop)) side->Start_Server_Polling();
}

// An installed engine side does the saving itself. Without one the grid is written straight to
// FTPOUT.DAT, and a failure is reported here. insertRow needs the result, as it removes the
// original of an automatic-intake file only after a save that succeeded.
bool Outgoing::saveOutgoing() {
    if (EngineSide* side = engineSide(m_desktop)) return side->saveOutgoingList();
    const bool ok = saveGrid(m_desktop.state.VsOut, m_desktop.dataPath("FTPOUT.DAT"));
    if (!ok) m_desktop.Report_Event("F002", "E", "FTPOUT.DAT could not be written - the outgoing list is kept as it was");
    return ok;
}

// ------------------------------------------------------------ naming dialogs

void Outgoing::runPRename() {
    // The naming dialogs answer through the state: File_Name_For_Varno holds the short name, and
    // an empty one means that no name was given, which ends the addition in addFile. The route is
    // set before the question is asked.
    DesktopState& s = m_desktop.state;
    s.Route_Name = "FTPOOL";
    if (quiet()) {
        notShown("קביעת שם הקובץ המיועד לשיגור לורנו");
        s.File_Name_For_Varno.clear();
        return;
    }
    const auto typed = dialogs().PRename({s.Fl, staffPrefix(s.Hdr)});
    // A cancelled dialog and a typed text that yields no short name both end as an empty name.
    const auto name = typed ? shortNameFromTyped(s.Hdr, *typed) : std::nullopt;
    s.File_Name_For_Varno = name.value_or(std::string());
}

void Outgoing::runPRenNoh() {
    DesktopState& s = m_desktop.state;
    // This route also makes the short-name loop in addFile pass over its confirmation box, because
    // the attendance dialog below has already shown the name.
    s.Route_Name = "TORVEX";
    const QDate today = platform::clock().now().date();
    // The name is made from the HDR code, the EMDA setting, today's month and day and the rows
    // already listed. An empty result means that the day's names are used up, which the box
    // explains.
    s.File_Name_For_Varno = attendanceName(s.Hdr, s.settings.EMDA, today.month(), today.day(), s.VsOut);
    if (s.File_Name_For_Varno.empty()) {
        info(heb("יותר מידי קבצים ביום אחד"),
             heb("מספר הקבצים לשיגור ביום זה עולה על המותר") + "\n\n" + heb("סיפרור הקבצים הגיע לאות") + "\nZ", 2);
        s.Auto_Name_Flag = 0;
        return;
    }
    // Opened by the watched-folder scan the name stands without anyone's answer.
    if (s.Auto_Name_Flag == 1) {
        // The flag serves one call only. Were it left at 1, the next attendance file chosen by a
        // person would get its name without being asked about.
        s.Auto_Name_Flag = 0;
        return;
    }
    if (quiet()) {
        notShown("הכנת הקובץ לשיגור לקליטה בורנו טק");
        s.File_Name_For_Varno.clear();
        return;
    }
    if (!dialogs().PRenNoh(s.Fl, s.File_Name_For_Varno)) s.File_Name_For_Varno.clear();
}

void Outgoing::runPyaad() {
    DesktopState& s = m_desktop.state;
    if (quiet()) {
        notShown("קביעת היעד בורנו");
        s.File_Name_For_Varno.clear();
        return;
    }
    switch (dialogs().Pyaad(s.Fl)) {
    case Destination::Attendance:
        // Clearing the flag makes sure that runPRenNoh shows its dialog, since a person is
        // choosing here.
        s.Auto_Name_Flag = 0;
        runPRenNoh();
        break;
    case Destination::Pool: runPRename(); break;
    case Destination::Cancel: s.File_Name_For_Varno.clear(); break;
    }
}

void Outgoing::runPKlita() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    // Everything is cleared first, so each early return below leaves an empty name and no intake
    // values from an earlier file. The values are filled in only after the dialog has been
    // accepted.
    s.File_Name_For_Varno.clear();
    s.Klita_Hodesh.clear();
    s.Klita_Sug_Ibud.clear();
    s.Klita_Hadpasa.clear();
    s.Klita_Madpeset.clear();
    s.Klita_File_Name.clear();
    // The printers table is found by the last four characters of a five-character plant number:
    // 08888 looks for PRINTERS.8888. A number of another length is used whole.
    const std::string plant = s.Mifal.size() == 5 ? right(s.Mifal, 4) : s.Mifal;
    IntakeParameters model(s, d.dataPath("SIFRURKL.DAT"),
                           platform::resolveNoCase(d.dataPath("TBL/PRINTERS." + plant)).value_or(d.dataPath("TBL/PRINTERS." + plant)),
                           platform::clock().now().date());
    // The model can refuse before any question is asked. Some refusals also end the program, so
    // this test stands ahead of the one for an unattended desktop.
    if (const auto& refusal = model.refusal()) {
        info(refusal->box.title, refusal->box.text);
        if (refusal->endsProgram) d.endProgram(kExitNormal);
        return;
    }
    if (quiet()) {
        notShown("פרמטרים לקליטה אוטומטית בורנו");
        return;
    }
    if (!dialogs().PKlita(model)) return;
    const auto done = IntakeParameters::confirmation();
    info(done.title, done.text);
    s.File_Name_For_Varno = model.shortName;
    // A file name set here tells the short-name loop in addFile that the intake dialog has settled
    // everything, so the row is inserted without a test for a listed name or a confirmation.
    s.Klita_File_Name = model.fileName;
    s.Route_Name = model.route;
    s.Klita_Teur = model.teur;
    s.Klita_Hodesh = model.month;
    s.Klita_Sug_Ibud = model.kind;
    s.Klita_Hadpasa = model.printing;
    s.Klita_Madpeset = model.printer;
}

// Chooses between the pool name and the automatic intake. A file with Aut_File_Name set goes
// straight to the intake. For others the question is put only when the KLITAKLT setting is 1,
// Pay_Month is not five characters long and the file is not a .CLK. No is the default answer and
// leads to the pool name.
void Outgoing::Ask_File_Destination() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    const std::string kept = s.Fl;
    s.Klita_File_Name.clear();
    if (s.Aut_File_Name.empty()) {
        bool intake = false;
        if (s.settings.KLITAKLT == "1" && s.Pay_Month.size() != 5 && !(s.Fl.size() > 4 && endsWithNoCase(s.Fl, ".CLK")))
            intake = d.ui().message(heb("יעד הקובץ המשוגר לורנו"), heb("האם הקובץ מיועד לקליטה עצמאית על ידי הלקוח"),
                                    DialogIcon::Question, DialogButtons::YesNo, DialogAnswer::No) == DialogAnswer::Yes;
        if (!intake) {
            runPRename();
            return;
        }
    }
    runPKlita();
    // The path is put back to what it was before the intake dialog. The automatic name is cleared
    // as used, so a later call for this addition treats the file like any other.
    s.Fl = kept;
    s.Aut_File_Name.clear();
}

std::string Outgoing::Attendance_File_Name(const std::string& path) {
    DesktopState& s = m_desktop.state;
    // Borrows the state to get a name for another path: Fl is replaced for the call and put back,
    // and the flag set to 1 makes runPRenNoh answer without a dialog. Route_Name and
    // File_Name_For_Varno stay changed afterwards. The result is empty when the day has no name
    // left.
    const std::string kept = s.Fl;
    s.Fl = path;
    s.Auto_Name_Flag = 1;
    runPRenNoh();
    s.Fl = kept;
    return s.File_Name_For_Varno;
}

// ------------------------------------------------------------ the addition

void Outgoing::Hosafat_Kovets_Le_Reshima_Leshigur() {
    // Wraps addFile, which has many early returns. The clean-up and the restart of the polling
    // that addFile stops stand here, so they follow whichever way it ended.
    m_desktop.enterProcedure("Hosafat_Kovets_Le_Reshima_Leshigur");
    addFile();
    dropAutCopy();
    startPolling();
}

// A copy of an automatic-intake file that no saved row names goes.
void Outgoing::dropAutCopy() {
    // After a saved row insertRow has emptied m_autCopy, so nothing is removed here. A path still
    // held means that the addition was cancelled, refused or not saved, and only the copy goes:
    // the original stays in the sending folder.
    if (!m_autCopy.empty()) platform::removeFile(m_autCopy);
    m_autCopy.clear();
    m_autSource.clear();
}

std::string Outgoing::copyAutFile() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    const std::string name = s.Aut_File_Name;
    const std::string listed = platform::joinPath(s.Varnodir, "FTP\\" + name);
    if (!platform::isSafeOutsideName(name)) return listed;  // refused by the size test as missing
    // The copy gets a name that no other copy in the working folder has.
    std::string copyName = name;
    const std::string ext = platform::extractFileExt(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    // The number goes between the stem and the extension: with A.AUT taken the copy is A.1.AUT,
    // and with that taken too it is A.2.AUT.
    for (int n = 1; platform::pathExists(d.dataPath("FTP/" + copyName)); ++n)
        copyName = stem + "." + std::to_string(n) + ext;
    const auto source = platform::findNoCase(Desktop::diskFolder(s.Tovarno), name);
    // A link is never followed out of the sending folder: the copy is made
    // only from a regular file's own descriptor.
    std::string error;
    if (source && platform::copyFile(platform::Cp1255Path::fromText(*source), platform::Cp1255Path::fromText(d.dataPath("FTP/" + copyName)), error, true, false)) {
        // Both members are set only after a copy that succeeded, because each later leads to a
        // removal: insertRow removes the source and dropAutCopy the copy. When the copy fails they
        // stay empty, and the size test in addFile judges the returned path.
        m_autSource = *source;
        m_autCopy = d.dataPath("FTP/" + copyName);
    }
    // The list gets the path written with the Varnodir setting and a backslash, while m_autCopy
    // above holds the disk path for the file operations.
    return platform::joinPath(s.Varnodir, "FTP\\" + copyName);
}

void Outgoing::refuseUnfit(const std::string& path, const std::string& name) {
    DesktopState& s = m_desktop.state;
    // The file is there: the box says why it cannot be sent, not that it is
    // missing, and names what in its name cannot go.
    std::string what = unfitCharacter(path, false);
    if (what.empty() && !name.empty()) what = unfitCharacter(name, true);
    // An automatic run gets no box, but the event below is reported in both cases.
    if (s.Automatic_Run != 1)
        info(heb(kChoiceTitle),
             heb("לא ניתן לשגר את הקובץ ששמו:") + "\n\n" + controlsShown(path) + "\n\n" +
                 heb("כי שמו אינו יכול לעמוד ברשומת הבקרה הנשלחת עם הקובץ") + "\n" +
                 (what.empty() ? std::string() : heb("(השם מכיל ") + what + ")\n") + "\n" +
                 heb("נא לשנות את שם הקובץ ולבחור אותו שוב"),
             2);
    m_desktop.Report_Event("S110", "W", "File not added - its name cannot stand in a control record: " + controlsShown(path));
}

namespace {

// Whether another program may still be writing the file: one holds it open
// for writing, or its holder cannot be told and it changed within the quiet
// time. `why` says which, for the event.
platform::Holder stillWritten(const std::string& path, std::string& why) {
    const platform::Cp1255Path file = platform::Cp1255Path::fromText(path);
    const platform::HolderAnswer holder = platform::fileHolder(file);
    // A known writer refuses the file at once, however long ago it last changed. The quiet time
    // counts only when the holder cannot be told.
    if (holder.holder == platform::Holder::Written) {
        why = "it is still being written";
        return holder.holder;
    }
    const auto quiet = platform::unknownQuietTime();
    // An unknown holder is taken as free once the file has stood unchanged for the quiet time.
    // Otherwise the unknown answer itself is returned, so that checkChosenFile can word its box
    // differently from that of a file being written.
    if (holder.holder == platform::Holder::Free || platform::unchangedFor(file, quiet))
        return platform::Holder::Free;
    why = "whether a program still writes it cannot be told (" + holder.why + ") and it changed less than " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(quiet).count()) + " seconds ago";
    return holder.holder;
}

}  // namespace

bool Outgoing::sizeOk(long long& size, bool showBox) {
    DesktopState& s = m_desktop.state;
    // The scan that handed the file over in this same turn has looked at it.
    const std::string disk = Desktop::diskFolder(s.Fl);
    const struct stat* looked = scanLookedAt(disk);
    // The size is handed back to the caller even when the answer is false. A file of 0 bytes is
    // refused just like a missing one.
    size = looked ? static_cast<long long>(looked->st_size) : fileSize(disk);
    if (size > 0) return true;
    if (showBox) info(heb(kChoiceTitle), missingText(s.Fl), 2);
    return false;
}

// The checks of a chosen file before it joins the list; false ends the addition.
bool Outgoing::checkChosenFile() {
    DesktopState& s = m_desktop.state;
    if (pathUnfitForRecord(s.Fl)) {
        refuseUnfit(s.Fl);
        return false;
    }
    // A program still writing the file: what it has written so far is not the file.
    std::string why;
    // Anything but Free ends the addition. The box speaks of two minutes in fixed words, while the
    // event counts the seconds from unknownQuietTime, so a change of that time needs the box's
    // text changed with it.
    if (const platform::Holder holder = stillWritten(Desktop::diskFolder(s.Fl), why); holder != platform::Holder::Free) {
        const bool written = holder == platform::Holder::Written;
        info(heb(kChoiceTitle),
             heb("הקובץ ששמו:") + "\n\n" + controlsShown(s.Fl) + "\n\n" +
                 (written ? heb("עדיין נכתב על ידי תוכנה אחרת") + "\n\n" +
                                heb("נא לבחור אותו שוב לאחר שהתוכנה תסיים לכתוב אותו")
                          : heb("השתנה לפני פחות משתי דקות, ולא ניתן לדעת אם תוכנה אחרת עדיין כותבת אותו") +
                                "\n\n" + heb("נא לבחור אותו שוב בעוד שתי דקות")),
             2);
        m_desktop.Report_Event("S110", "W", "File not added - " + why + ": " + controlsShown(s.Fl));
        return false;
    }
    // With this permission, and unless the bureau menu was used, the file's own name must begin
    // with the plant's HDR code, case ignored. For the code OZM, ozm12.dat passes and abc12.dat is
    // refused.
    if (s.Harshaa_Granted == "1" && s.Bureau_Menu_Used != -1) {
        const std::string hdr = upperAscii(s.Hdr);
        const std::string name = upperAscii(lastComponent(s.Fl));
        if (name.rfind(hdr, 0) != 0) {
            info(heb("שיגור קבצים לקליטה אוטומטית על ידי עובד ורנו"),
                 heb("-הקידומת של שם הקובץ אינה מתאימה ל") + "\nHDR\n" + heb("של המפעל") + "\n\n" + heb("שם הקובץ הוא") +
                     "\n" + name + "\n" + heb("והזיהוי של המפעל הוא") + "\n" + hdr + "\n\n" +
                     heb("-נא לבדוק האם זהו הקובץ הנכון, ואם כן יש לשנות את שמו כך שיתחיל ב") + "\n" + hdr);
            return false;
        }
    }
    // In operator mode 999 a file ending in .EXE or .VBS goes only when the user is in the list
    // that programSender reads.
    if (s.Operator_Mode == 999 && s.Fl.size() > 4 && !programSender(s.Varnodir, upperAscii(s.Own_User_Id)) &&
        (endsWithNoCase(s.Fl, ".EXE") || endsWithNoCase(s.Fl, ".VBS"))) {
        info(heb("שיגור קבצים מורנו טק אל לקוח"), heb("אינך מורשה לשגר קבצים בעלי סיומת") + "\nEXE");
        return false;
    }
    return true;
}

// Runs one addition from the choice of the file to its row. A preset file skips the choosing and
// naming, while any other passes through the dialogs, the checks and the short-name loop. Both
// then meet in the second pass of the client rules, the size and name tests and insertRow. A plain
// return at any point means that nothing is listed.
void Outgoing::addFile() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    // The polling stays stopped while dialogs are open; Hosafat_Kovets_Le_Reshima_Leshigur starts
    // it again.
    stopPolling();
    long long size = 0;
    d.Check_Plant_Switch();
    s.Klita_File_Name.clear();
    s.Klita_Teur.clear();
    s.Klita_Hodesh.clear();
    s.Klita_Sug_Ibud.clear();
    s.Klita_Hadpasa.clear();
    s.Klita_Madpeset.clear();
    // An automatic run comes with its route already set, so the route is cleared only for the
    // others.
    if (s.Automatic_Run != 1) s.Route_Name.clear();
    m_quillonName.clear();
    const std::string sifrurPr = d.dataPath("SIFRURPR.DAT");

    // In a preset addition the caller has already put the path and the name into the state. These
    // flags use -1 for yes and 0 for no, except Automatic_Run, which uses 1.
    const bool preset = s.Automatic_Run == 1 || s.Preset_Archive == -1 || s.Preset_Request == -1;
    bool named = false;  // naming done: the short-name loop is skipped
    if (preset) {
        if (s.Preset_Archive != -1 && pathUnfitForRecord(s.Fl)) {
            refuseUnfit(s.Fl);
            return;
        }
        // A file found by the automatic roads is taken only once its writer is done.
        std::string why;
        // Archives and requests are left out of this test. A file that the scan has just found
        // free is not asked about again, as the second condition ends the test before stillWritten
        // is called.
        if (s.Automatic_Run == 1 && s.Preset_Archive != -1 && s.Preset_Request != -1 &&
            !scanFoundFree(Desktop::diskFolder(s.Fl)) && stillWritten(Desktop::diskFolder(s.Fl), why) != platform::Holder::Free) {
            d.Report_Event("S110", "W", "File not added - " + why + ": " + controlsShown(s.Fl));
            return;
        }
        named = true;
    } else {
        if (s.Add_Folder_Mode == -1) {
            // Folder.
            s.Chosen_Dir_Path.clear();
            s.Chosen_Dir_Name.clear();
            std::string start;
            if (s.Zandlor_Mode == -1) {
                // The folder is built from the first three characters of the client's id: ABC12345
                // gives D:\ABC\FTP.
                s.Zandlor_Dir = "D:\\" + s.Chosen_User_Id.substr(0, 3) + "\\FTP";
                start = s.Zandlor_Dir;
            }
            std::optional<std::string> folder;
            if (quiet()) notShown("בחירת תיקייה לשיגור");
            else folder = dialogs().ChoseDir(start);
            if (folder) {
                // The upper-case copy serves only to find where the path splits. Closing
                // separators are dropped first, but a lone one is kept; it then yields an empty
                // folder name, and the addition ends below.
                std::string path = upperAscii(trimRight(*folder));
                while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
                size_t p = path.find_last_of("\\/");
                // A path without a separator is split after its drive colon instead.
                if (p == std::string::npos) p = path.find_last_of(':');
                s.Chosen_Dir_Path = p == std::string::npos ? std::string() : path.substr(0, p + 1);
                s.Chosen_Dir_Name = p == std::string::npos ? path : path.substr(p + 1);
                // Chosen in its own case on disk: the listed path keeps the case it has there.
                const std::string asGiven = trimRight(*folder);
                s.Chosen_Dir_Path = asGiven.substr(0, s.Chosen_Dir_Path.size());
                s.Chosen_Dir_Name = asGiven.substr(s.Chosen_Dir_Path.size(), s.Chosen_Dir_Name.size());
            }
            if (s.Chosen_Dir_Name.empty()) return;
            if (pathUnfitForRecord(s.Chosen_Dir_Path + s.Chosen_Dir_Name)) {
                refuseUnfit(s.Chosen_Dir_Path + s.Chosen_Dir_Name);
                return;
            }
            // The ZIP# mark stands for a folder that is to be sent as an archive: C:\Data\May is
            // listed as C:\Data\ZIP#May.ZIP. Further down the mark excuses the row from the size
            // test and gives it size 0, so it must stay in the path.
            s.Fl = s.Chosen_Dir_Path + "ZIP#" + s.Chosen_Dir_Name + ".ZIP";
        } else {
            // File.
            if (!s.Aut_File_Name.empty()) {
                // An automatic-intake file is worked on as a copy in the working folder. It does
                // not pass through checkChosenFile, only through the size test below.
                s.Fl = copyAutFile();
            } else {
                FileChoice choice;
                choice.sendingFolder = s.Tovarno;
                // Only the first character of the FILES setting counts, and an empty setting
                // counts as 1. Both 2 and 3 open the dialog in the attendance folder with its
                // filters.
                const char files = s.settings.FILES.empty() ? '1' : s.settings.FILES[0];
                const std::string all = heb("כל סוגי הקבצים   ");
                if (s.Zandlor_Mode == -1) {
                    s.Zandlor_Dir = "D:\\" + s.Chosen_User_Id.substr(0, 3) + "\\FTP";
                    if (!platform::dirExists(Desktop::diskFolder(s.Zandlor_Dir))) {
                        info(heb("בחירת קובץ זנדלורית לשיגור"),
                             heb("התיקייה") + "\n" + s.Zandlor_Dir + "\n" + heb("אינה קיימת"));
                        return;
                    }
                    choice.startFolder = s.Zandlor_Dir;
                    choice.filters = {{all + "*.*", "*.*"}};
                } else if (files == '2' || files == '3') {
                    choice.startFolder = s.settings.PATH;
                    choice.filters = {{heb("קבצים מפריקת שעוני נוכחות   ") + s.settings.FILTR, s.settings.FILTR},
                                      {heb("קבצים שהועברו לורנו בעבר    ") + "*.OLD", "*.OLD"},
                                      {all + "*.*", "*.*"}};
                    if (!s.settings.FILT2.empty())
                        choice.filters.push_back({heb("קבצים מפריקת שעוני אוכל   ") + s.settings.FILT2, s.settings.FILT2});
                } else {
                    choice.filters = {{all + "*.*", "*.*"}};
                }
                choice.title = s.Operator_Mode == 999 ? heb("הוספת קובץ לרשימת קבצים לשיגור")
                                                      : heb("הוספת קובץ לרשימת קבצים לשיגור לורנו");
                std::optional<std::string> chosen;
                if (quiet()) notShown("הוספת קובץ לרשימת קבצים לשיגור לורנו");
                else chosen = dialogs().chooseFile(choice);
                s.Fl = chosen.value_or(std::string());
                // A cancelled dialog and an unattended desktop both arrive here with an empty
                // path.
                if (s.Fl.empty()) return;
                if (!checkChosenFile()) return;
            }
            if (!sizeOk(size, true)) return;
        }

        // A path that waits unsent in the list already.
        if (m_listedNames.unsentSource(s.VsOut, s.Fl)) {
            info(heb(kChoiceTitle), heb("הקובץ אותו בחרת, ששמו") + "\n\n" + s.Fl + "\n\n" +
                                        heb("נמצא כבר ברשימת הקבצים המיועדים לשיגור"));
            return;
        }

        // A file the engine has renamed after sending it.
        const char files = s.settings.FILES.empty() ? '1' : s.settings.FILES[0];
        if ((files == '2' || files == '3') && s.Fl.size() > 5 && inAttendanceFolder(s) &&
            endsWithNoCase(s.Fl, ".OLD")) {
            const auto answer = d.ui().message(
                heb(kChoiceTitle),
                heb("לתשומת לבך - ") + "\n" + heb("בחרת קובץ עם סיומת") + "\nOLD\n\n\n" + heb("הקובץ אותו בחרת, ששמו") +
                    "\n\n" + s.Fl + "\n\n" + heb("כבר שוגר בעבר") + "\n\n\n" + heb("האם ברצונך לשגר אותו שוב"),
                DialogIcon::Question, DialogButtons::YesNo, DialogAnswer::No);
            if (answer != DialogAnswer::Yes) return;
        }

        // Naming.
        Check_File_Name(s, sifrurPr, m_quillonName);
        if (s.Named_By_Client_Rule != -1) {
            if (endsWithNoCase(s.Fl, ".PRM") || endsWithNoCase(s.Fl, ".REP") || s.Operator_Mode == 999) {
                // These files keep their own name in upper case and skip the short-name loop, its
                // confirmation box included.
                s.File_Name_For_Varno = upperAscii(lastComponent(s.Fl));
                named = true;
            } else if (files == '1') {
                Ask_File_Destination();
            } else if (files == '2') {
                s.Auto_Name_Flag = 0;
                runPRenNoh();
            } else if (s.settings.QUESTION == "1") {
                runPyaad();
            } else {
                // Reached when FILES is neither 1 nor 2 and QUESTION is not 1: the place and the
                // extension decide. Inside the attendance folder every file gets an attendance
                // name except a .PCF. Elsewhere only a .CLK gets one, and the rest are asked
                // about.
                const std::string flUpper = upperAscii(s.Fl);
                s.Auto_Name_Flag = 0;
                if (inAttendanceFolder(s)) {
                    if (s.Fl.size() > 4 && endsWithNoCase(flUpper, ".PCF")) Ask_File_Destination();
                    else runPRenNoh();
                } else {
                    if (s.Fl.size() > 4 && endsWithNoCase(flUpper, ".CLK")) runPRenNoh();
                    else Ask_File_Destination();
                }
            }
        }

        // The short-name loop.
        bool toSerial = false;
        // Each turn tests one proposed name. A listed name or a refused confirmation asks for
        // another and starts over, an accepted name leaves the loop, and an empty name ends the
        // whole addition.
        while (!named) {
            if (trim(s.File_Name_For_Varno).empty()) return;
            if (!s.Klita_File_Name.empty()) {
                toSerial = true;
                break;
            }
            // The extension can replace the route that the dialog set. An extension of three
            // characters beginning with K becomes the route itself: DATA.K12 gives K12. The length
            // test keeps the indexes counted from the end within the text.
            if (s.Fl.size() > 4) {
                const std::string flUpper = upperAscii(s.Fl);
                const size_t n = flUpper.size();
                if (endsWithNoCase(flUpper, ".ORC")) s.Route_Name = "ORC";
                else if (endsWithNoCase(flUpper, ".KLT")) s.Route_Name = "KLT";
                else if (flUpper[n - 4] == '.' && flUpper[n - 3] == 'K') s.Route_Name = right(flUpper, 3);
                else if (endsWithNoCase(flUpper, ".WIT")) s.Route_Name = "WIT";
            }
            std::string name = upperAscii(s.File_Name_For_Varno);
            if (s.Named_By_Client_Rule != -1) {
                // An eight-character name: the HDR code over its first three characters.
                name += std::string(8, ' ');
                // The padding lets even a one-character name be overwritten in its first three
                // places. With the prefix OZM, ABCDE becomes OZMDE and A becomes OZM; anything
                // beyond eight characters is cut off.
                name.replace(0, 3, (staffPrefix(s.Hdr) + "   ").substr(0, 3));
                name = trimRight(name.substr(0, 8));
            } else {
                name = trim(name);  // a client's own name is tested and confirmed in full
            }
            s.File_Name_For_Varno = name;
            if (m_listedNames.bureauName(s.VsOut, name)) {
                info(heb(kChoiceTitle), heb("שמו המקוצר של הקובץ שבחרת הוא") + "\n\n" + name + "\n\n\n" +
                                            heb("ברשימת הקבצים לשיגור כבר קיים קובץ בשם זה") + "\n" +
                                            heb("ולכן עליך לבחור שם אחר"));
                // The rule flag is dropped before asking again. The next name comes from a person,
                // so on the next turn it must get the HDR prefix and the cut to eight characters.
                s.Named_By_Client_Rule = 0;
                Ask_File_Destination();
                continue;
            }
            // Cancel here does not end the addition but asks for another name. To give up, a
            // person cancels the naming dialog itself, which leaves the name empty.
            if (s.Route_Name != "TORVEX") {
                const auto answer = d.ui().message(heb("קביעת שם קובץ מקוצר לצורך קליטה בורנו"),
                                                   heb("שמו המקוצר של הקובץ שבחרת יהיה") + "\n\n" + name,
                                                   DialogIcon::Question, DialogButtons::OkCancel, DialogAnswer::Ok);
                if (answer != DialogAnswer::Ok) {
                    s.Named_By_Client_Rule = 0;
                    Ask_File_Destination();
                    continue;
                }
            }
            break;
        }
        if (toSerial) {
            // A row from the intake dialog goes in directly, without the second pass of the client
            // rules and the name tests below.
            insertRow(size, -1, false);
            return;
        }
    }

    // Second pass of the client rules, and the size of a preset file.
    {
        // For a preset file this is the first pass of the rules. The name and the route are kept
        // because Check_File_Name works on the state: when no rule applies they are put back, and
        // when one does its result replaces them.
        const std::string kept = s.File_Name_For_Varno;
        const int keptRule = s.Named_By_Client_Rule;
        const std::string keptRoute = s.Route_Name;
        Check_File_Name(s, sifrurPr, m_quillonName);
        if (s.Named_By_Client_Rule != -1) {
            s.File_Name_For_Varno = kept;
            s.Route_Name = keptRoute;
            if (s.Zandlor_Folder.empty()) s.Named_By_Client_Rule = 0;
            else s.Named_By_Client_Rule = keptRule;
        }
    }
    // Folders and ready archives have no size to test, and a chosen file was measured already, so
    // mostly preset files are measured here. Outside service mode and automatic runs a box tells
    // of a missing file.
    if (!containsNoCase(s.Fl, "\\ZIP#") && !containsNoCase(s.Fl, "/ZIP#") && s.Preset_Archive != -1 && size <= 0 &&
        !sizeOk(size, s.Service_Mode == 0 && s.Automatic_Run != 1))
        return;
    s.File_Name_For_Varno = trim(s.File_Name_For_Varno);
    // The last test before the row is made, after the rules may have changed the name. An empty
    // name is refused just like one with an unfit character.
    if (nameUnfitForRecord(s.File_Name_For_Varno) || s.File_Name_For_Varno.empty()) {
        refuseUnfit(s.Fl, s.File_Name_For_Varno);
        return;
    }
    // An automatic addition whose name at the bureau is listed already.
    if (s.Automatic_Run == 1 && s.Operator_Mode != 999 && s.Preset_Archive != -1 && s.Preset_Request != -1 &&
        m_listedNames.bureauName(s.VsOut, s.File_Name_For_Varno)) {
        d.Report_Event("S120", "W", "File not added - its name at the bureau is already listed: " +
                                        trim(s.File_Name_For_Varno));
        return;
    }
    insertRow(size, -1, false);
}

void Outgoing::insertRow(long long size, long long, bool) {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    // A damaged serial file goes on past every serial the list shows.
    const RunningNumberTake take = takeSendSerial(d.dataPath("SIFRURFT.DAT"), [&s] {
        // Row 0 is the heading, so the count starts at 1. Only texts of one to nine digits are
        // read, which keeps stoll from throwing on other text or on overflow. A list without
        // serials gives 0.
        long long highest = 0;
        for (int r = 1; r < s.VsOut.rows(); ++r) {
            const std::string serialText = trim(s.VsOut.text(r, OutCol::Serial));
            if (!serialText.empty() && serialText.size() < 10 &&
                serialText.find_first_not_of("0123456789") == std::string::npos)
                highest = std::max(highest, std::stoll(serialText));
        }
        return highest;
    });
    if (!take.damagedKeptAs.empty())
        d.Report_Event("F004", "E", "SIFRURFT.DAT was damaged - kept as " + take.damagedKeptAs +
                                        "; serials go on from " + std::to_string(take.number));
    if (take.number < 0) {
        // Never a second use of a serial, and never the end of the program:
        // the file stays where it is and is not listed.
        d.Report_Event("F005", "E", "SIFRURFT.DAT could not be counted - " + s.Fl + " was not listed: " + take.error);
        return;
    }
    const long long serial = take.number;

    const bool folder = s.Add_Folder_Mode == -1 || containsNoCase(s.Fl, "ZIP#");
    const bool archive = s.Preset_Archive == -1;
    // Neither a folder nor a ready archive carries a measured size, so the row shows 0.
    if (folder || archive) size = 0;
    ControlRecordInput in;
    in.shortName = trim(s.File_Name_For_Varno);
    in.fl = s.Fl;
    in.route = s.Route_Name;
    in.operatorMode = s.Operator_Mode;
    in.size = size;
    in.serial = serial;
    in.datedNow = folder || archive;
    in.diskPath = Desktop::diskFolder(s.Fl);
    // When the scan has just looked at this file, its result is handed on too, the same one that
    // sizeOk took the size from.
    in.looked = scanLookedAt(in.diskPath);
    const ControlRecord rec = buildControlRecord(s, in, platform::clock().now());
    // The folder mode holds for one addition. It is cleared only after the test for a folder above
    // has read it.
    s.Add_Folder_Mode = 0;

    // Column 14, the destination.
    static const std::string pool = heb("מאגר FTPOOL");
    std::string dest = pool;
    std::string routing;
    const std::string& route = s.Route_Name;
    // The order of these tests matters, as a later one replaces an earlier text. The route KLT
    // first matches the general test for K and then gets its own words below, and operator mode
    // 999 replaces them all.
    if (route == "TORVEX") dest = heb("קליטה ב-") + "\"" + heb("טורבקס") + "\"";
    if (route == "ORC") dest = heb("ממשק ") + "Oracle";
    if (!route.empty() && route[0] == 'K') dest = heb("קליטה אוטומטית ") + route;
    // A row from the intake dialog shows its route and description. Only when a kind of processing
    // was chosen is a routing record built; it is stored with the destination cell as hidden data,
    // not as its text.
    if (!s.Klita_Teur.empty()) {
        dest = route + " - " + s.Klita_Teur;
        s.Klita_Teur.clear();
        if (!s.Klita_Sug_Ibud.empty())
            routing = intakeRoutingRecord(s.Klita_Hodesh, s.Klita_Sug_Ibud, s.Klita_Hadpasa, s.Klita_Madpeset);
    }
    if (route == "KLT") dest = heb("קליטה אוטומטית");
    if (route == "WIT") dest = heb("קליטה יומית");
    if (s.Operator_Mode == 999) {
        // For the client ABC12345 and the plant 12345 this reads USER=ABC12345/12345. A chosen
        // vault takes the place of both.
        dest = "USER=" + s.Chosen_User_Id + "/" + s.Current_Mifal;
        if (!s.Chosen_Vault_Id.empty()) dest = "MELOVIN=" + trim(s.Chosen_Vault_Id);
    } else if (endsWithNoCase(s.Fl, ".ZIP") || endsWithNoCase(s.Fl, ".PRM") || endsWithNoCase(s.Fl, ".REP")) {
        dest = heb("שרת בורנו");
    }

    // The row goes in at the top, in one change of the list (and without a
    // copy of the list: a folder of thousands of files is listed file by file).
    Grid& g = s.VsOut;
    // The names the checks look up take the row in without a pass over the list.
    const bool namesCurrent = m_listedNames.current(g);
    {
        GridUpdate update(g);
        const int cols = g.cols();
        // New rows go in at 1, just under the heading, so the newest stands first.
        // Send_Extended_Tables relies on this place when it selects the row it has added.
        g.insertRow(1);
        g.setRowData(1, rowstatus::kNotSent);
        for (int c = 1; c < cols; ++c) g.setForeColor(1, c, rowstatus::kPurple);
        g.setText(1, OutCol::Control, rec.line);
        g.setText(1, OutCol::Source, archive ? lastComponent(s.Fl) : s.Fl);
        g.setText(1, OutCol::BureauName, trim(s.File_Name_For_Varno));
        g.setText(1, OutCol::Date, listDate(rec.date));
        // Seconds are left out of the list: 14:05:33 is shown as 14:05.
        g.setText(1, OutCol::Time, rec.time.substr(0, 5));
        g.setText(1, OutCol::Size, std::to_string(size));
        g.setText(1, OutCol::Serial, std::to_string(serial));
        g.setText(1, OutCol::Kind, s.Route_Name);
        g.setText(1, OutCol::Destination, dest);
        g.setCellData(1, OutCol::Destination, routing);
        g.clearSelection();
        g.setCurrentRow(0);
        // Whether the lookup was current had to be read before the insertion, since the new row
        // changes the grid. A lookup that was already behind is not given this single row, as that
        // would not bring it up to date.
        if (namesCurrent) m_listedNames.added(g, 1);
    }
    // A scan that saves the list itself spares a save for each file. An automatic-intake file is
    // saved at once all the same, because its original may go only after its row is on disk.
    if (s.Scan_Saves_List && m_autSource.empty()) return;
    // When the save fails the members stay set: the original remains in the sending folder and
    // dropAutCopy removes the copy.
    if (!saveOutgoing()) return;
    // The automatic-intake file leaves the sending folder once its row is saved.
    if (!m_autSource.empty()) platform::removeFile(m_autSource);
    // Forgetting the copy keeps dropAutCopy from removing the file that the saved row names.
    m_autCopy.clear();
    m_autSource.clear();
}

// ------------------------------------------------------------ callers

void Outgoing::CMD_OPEN_Click() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    // The timer is stopped for the time of the addition, so it cannot fire while a dialog runs the
    // event loop. Afterwards the interval is put back, and the timer runs again only if it ran
    // before and its interval is above 0.
    s.Saved_Shigur_Interval = d.Timer_Check_Shigur.interval();
    const bool wasActive = d.Timer_Check_Shigur.isActive();
    d.Timer_Check_Shigur.stop();
    // Presets left by another caller would make addFile skip the file dialog, so they are cleared
    // before it is called.
    s.Preset_Archive = 0;
    s.Preset_Request = 0;
    s.Aut_File_Name.clear();
    s.Chosen_Vault_Id.clear();
    Hosafat_Kovets_Le_Reshima_Leshigur();
    d.Timer_Check_Shigur.setInterval(static_cast<int>(s.Saved_Shigur_Interval));
    if (wasActive && s.Saved_Shigur_Interval > 0) d.Timer_Check_Shigur.start();
}

namespace {

void presetArchive(DesktopState& s, const char* kind) {
    // With the plant 08888 and the kind 7XX0 the path is 7XX08888.ZIP, a bare name without a
    // folder. The name for the bureau starts as USR78888 and gets the HDR code over its first
    // three characters: OZM gives OZM78888.
    s.Fl = std::string(kind) + right(s.Mifal, 4) + ".ZIP";
    std::string name = "USR7" + right(s.Mifal, 4);
    name.replace(0, 3, upperAscii(s.Hdr).substr(0, 3));
    s.File_Name_For_Varno = name;
    s.Preset_Archive = -1;
    s.Preset_Request = 0;
    s.Aut_File_Name.clear();
    s.Chosen_Vault_Id.clear();
}

}  // namespace

void Outgoing::MNU_OUT_ZIP_7XX_Click() {
    Desktop& d = m_desktop;
    d.state.Internet_Update_Busy = 0;
    if (!Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet(d)) return;
    presetArchive(d.state, "7XX0");
    Hosafat_Kovets_Le_Reshima_Leshigur();
    // Without this reset the next addition would be taken for a ready archive too.
    d.state.Preset_Archive = 0;
}

void Outgoing::MNU_OUT_ZIP_TAVLAOT_MURHAVOT_Click() {
    Desktop& d = m_desktop;
    d.state.Internet_Update_Busy = 0;
    if (!Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet(d)) return;
    presetArchive(d.state, "7XXT");
    Hosafat_Kovets_Le_Reshima_Leshigur();
    d.state.Preset_Archive = 0;
}

void Outgoing::Send_Extended_Tables() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("Send_Extended_Tables");
    s.Quiet_Send = -1;
    // The addition reports no result, so the row count before it is kept to tell whether a row was
    // added.
    const int before = s.VsOut.rows();
    MNU_OUT_ZIP_TAVLAOT_MURHAVOT_Click();
    s.VsOut.clearSelection();
    // Row 1 is the row just added; when none was added nothing is sent.
    if (s.VsOut.rows() > before) s.VsOut.setSelected(1, true);
    s.Quiet_Send = -1;
    CMD_SEND_Click();
}

namespace {

// Whether the entry of the folder is a link (looked at, not followed).
bool isLinkIn(const std::string& folder, const std::string& name) {
    struct stat st {};
    // An entry that cannot be looked at counts as no link.
    return ::lstat(platform::toDisk(platform::Cp1255Path::fromText(platform::joinPath(folder, name))).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

void Outgoing::Add_Aut_Files() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("Add_Aut_Files");
    // The files wait for a person's naming: the window comes forward, in its normal size.
    d.window().bringForward();
    d.window().cmdMainTab_Click(1);
    ToldOnce told(d);
    for (const auto& entry : platform::listFolder(platform::Cp1255Path::fromText(Desktop::diskFolder(s.Tovarno)))) {
        if (upperAscii(platform::extractFileExt(entry.name)) != ".AUT") continue;
        // This test comes before the one for a folder, so a link that leads to a folder is
        // reported as well rather than passed over in silence.
        if (isLinkIn(Desktop::diskFolder(s.Tovarno), entry.name)) {
            // Left where it is and told once, as the sending folder's scan leaves a link.
            const platform::DiskPath disk = platform::toDisk(platform::Cp1255Path::fromText(platform::joinPath(Desktop::diskFolder(s.Tovarno), entry.name)));
            if (told.firstTime("LINK", disk))
                d.Report_Event("I298", "E", "File refused - a link is not followed, it is left where it is: " +
                                                platform::joinPath(s.Tovarno, entry.name));
            continue;
        }
        if (entry.isDir) continue;
        // The name makes addFile copy this file instead of opening the file dialog, and leads its
        // naming to the intake. The presets are cleared for each file, as either would make
        // addFile skip that road.
        s.Aut_File_Name = entry.name;
        s.Preset_Request = 0;
        s.Preset_Archive = 0;
        s.Chosen_Vault_Id.clear();
        Hosafat_Kovets_Le_Reshima_Leshigur();
    }
    // An addition that ended before its naming may have left the last name set, and the next
    // ordinary addition would then take that file again.
    s.Aut_File_Name.clear();
    // In a folder without a single .AUT file no addition has started the polling, so it is started
    // here.
    startPolling();
}

}  // namespace varno::desktop
