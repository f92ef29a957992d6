/*
 * Carries out the maintenance commands: opening data files and folders, writing small files into
 * the sending folder, mailing a test or the logs, and starting the clock programs.
 * registerMaintenanceCommands binds each command to a routine name of the desktop, and the
 * functions take their folders and names from the desktop's shared state. Both mails go to the one
 * mail runner and are answered in a callback, so their closing box can appear after the command
 * has returned. The sending folder must pass the folder test before anything is written there.
 */
#include "desktop/settings/MaintenanceMenu.h"

#include "desktop/main/Desktop.h"
#include "desktop/main/SettingsText.h"
#include "desktop/settings/AlertMails.h"
#include "desktop/settings/MailRunner.h"
#include "mail/request/MailRequest.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TextFile.h"

#include <cerrno>
#include <cstring>

namespace varno::desktop {

namespace {

// The source holds UTF-8, while the message texts are CP1255. Each Hebrew literal is converted
// before it is joined to a path or name, so that one text does not mix two encodings.
std::string cp(const char* utf8) { return platform::utf8ToCp1255(utf8); }

void info(Desktop& d, const std::string& title, const std::string& text) {
    d.ui().message(title, text, platform::DialogIcon::Information, platform::DialogButtons::Ok,
                   platform::DialogAnswer::Ok);
}

// The folder test of the outgoing files; true when the item may go on.
bool folderPasses(Desktop& d, const std::string& folder) {
    // Only 0 refuses the folder. The flag starts at -1, so a check that leaves it untouched lets
    // the item go on, and an earlier refusal does not linger.
    d.state.Folder_Ok_Flag = -1;
    d.callRoutine(d.routines.Bdika_Haim_HaTikiya_Kayemet, "Bdika_Haim_HaTikiya_Kayemet", folder,
                  std::string("TAHZUKA"), std::string("TAHZUKA"));
    return d.state.Folder_Ok_Flag != 0;
}

std::string withoutFinalSeparator(std::string folder) {
    // A lone "/" keeps its separator, as an empty text would no longer name the root.
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

}  // namespace

void showDataFile(Desktop& d, const std::string& name) { d.openDocument(d.dataPathNoCase(name)); }

void browseFolder(Desktop& d, const std::string& folder, bool test) {
    if (test && !folderPasses(d, folder))
        return;
    d.openDocument(withoutFinalSeparator(Desktop::diskFolder(folder)));
}

void writeSendingFolderFile(Desktop& d, SendingFolderFile which) {
    DesktopState& s = d.state;
    d.enterProcedure("MNU_TAHZUKA");
    const std::string title =
        which == SendingFolderFile::TestFile ? cp("יצירת קובץ ניסוי עבור שיגור אוטומטי") : cp("ניסוי שיגור אוטומטי");
    // Without automatic sending nothing reads READY.NOW: there is no sending to bring forward.
    if (which == SendingFolderFile::BringForward && !(s.SHITAT_SHIGUR == 2 && s.Chk_Shigur_Interval > 0)) {
        info(d, title, cp("השיגור האוטומטי אינו פעיל") + "\n" + cp("ולכן אין מועד שיגור להקדים"));
        return;
    }
    if (!folderPasses(d, s.Tovarno))
        return;
    // READY.NOW serves both ReadyNow and BringForward. BringForward is refused above when
    // automatic sending is off and has its own closing message; ReadyNow writes the file in either
    // case.
    std::string name = "READY.NOW", content = "Files are ready for transmission now";
    if (which == SendingFolderFile::TestFile) {
        name = "ZZZTEST.DAT";
        // The file ends up 82 bytes long: 80 letters and the CR LF added at the write.
        content = std::string(80, 'Z');
    } else if (which == SendingFolderFile::Trigger) {
        name = s.Trigger_File_Name;
        content = "Files are ready for transmission";
    }
    const std::string path = platform::joinPath(Desktop::diskFolder(s.Tovarno), name);
    if (!platform::writeFileAtomic(path, content + "\r\n")) {
        // Taken at once, because the calls that follow may change errno before its text is asked
        // for.
        const int error = errno;
        d.Write_Log("0000", "MNU_TAHZUKA: " + path + " could not be written - " + std::strerror(error));
        d.ui().message(title,
                       cp("לא ניתן היה לכתוב את הקובץ") + "\n" + name + "\n" + cp("בתיקייה") + "\n" + s.Tovarno +
                           "\n\n" + cp("שגיאה:") + "\n" + std::strerror(error),
                       platform::DialogIcon::Warning, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
        return;
    }
    switch (which) {
    case SendingFolderFile::TestFile:
        info(d, cp("יצירת קובץ ניסוי עבור שיגור אוטומטי"),
             cp("קובץ ניסוי בשם") + "\nZZZTEST.DAT\n" + cp("נוצר בתיקייה") + "\n" + s.Tovarno);
        break;
    case SendingFolderFile::Trigger:
    case SendingFolderFile::ReadyNow:
        info(d, cp("ניסוי שיגור אוטומטי"), cp("הקובץ") + "\n" + name + "\n" + cp("נוצר בתיקייה") + "\n" + s.Tovarno);
        break;
    case SendingFolderFile::BringForward:
        info(d, cp("ניסוי שיגור אוטומטי"), cp("מועד השיגור האוטומטי הבא הוקדם") + "\n" + cp("יבוצע בעוד כחצי דקה"));
        break;
    }
}

void sendTestMail(Desktop& d) {
    DesktopState& s = d.state;
    // The alert mails use the same grid, so what they left is cleared first. One row with a text
    // in the first of its three columns makes up the whole attachment.
    s.VsT.reset();
    s.VsT.setCols(3);
    s.VsT.setRows(1);
    s.VsT.setText(0, 0, cp("ניסוי שליחת התרעה בדואר אלקטרוני ממערכת שיגור קבצים לורנו"));
    // The path is kept unmapped in the state, and that form goes into the request; only the save
    // below maps it to the disk.
    s.Mail_Attachment_Path =
        platform::joinPath(platform::joinPath(s.Varnodir, "FTP"), "FTPTEST" + s.Siyomet_Email_File);
    if (!saveTabbedText(s.VsT, platform::mapWindowsPath(s.Mail_Attachment_Path)))
        d.logQuietMessage("The test attachment " + s.Mail_Attachment_Path + " could not be written");
    // Relies on Mail_Sent being set before it runs. When Send_Email sends nothing, the value is 0
    // and the failure text is shown, after Send_Email's own box if the settings file is missing.
    const auto told = [&d] {
        info(d, cp("ניסוי שליחת דואר אלקטרוני"),
             d.state.Mail_Sent == 1 ? cp("נשלחה הודעת בדואר אלקטרוני") : cp("נכשל נסיון לשלוח דואר אלקטרוני"));
    };
    // Without the mail program the test says so, as the log mails do, whatever the recipients.
    if (platform::findNoCase(Desktop::diskFolder(s.Varnodir), "EMAILFTP.DAT") &&
        regularFileSize(mailProgramPath(d)) < MailRunner::kProgramMinimum) {
        // Send_Email, which would clear this, is not reached on this way, and a 1 left by an
        // earlier mail would be told as a success.
        s.Mail_Sent = 0;
        tellMailProgramMissing(d);
        told();
        return;
    }
    Send_Email(d, 3, told);
}

// Builds its own request instead of using alertRequestLines, since recipient and subject are not
// those of the settings. Kind 2 attaches FTPOUT.DAT and FTPIN.DAT, and any other value the logs
// with the settings files. Mail_Sent and Mail_Recipients_Text are not touched; the result is only
// told in a box.
void Send_Logs_By_Email(Desktop& d, int kind) {
    DesktopState& s = d.state;
    d.enterProcedure("Send_Logs_By_Email");
    const std::string title = cp("דואר אלקטרוני לורנו");
    const std::string failed = cp("תקלה - הדואר לורנו לא נשלח");
    const auto settings = platform::findNoCase(Desktop::diskFolder(s.Varnodir), "EMAILFTP.DAT");
    if (!settings) {
        info(d, cp("שליחת קבצי LOG לורנו"), cp("חסרות הגדרות לשליחת דואר אלקטרוני"));
        return;
    }
    const auto bytes = platform::readFile(*settings);
    if (!bytes) {
        info(d, title, failed);
        return;
    }

    std::vector<std::string> lines;
    const auto attach = [&](const char* name) { lines.push_back(mail::requestLine(mail::kAddAttachment, d.dataPathNoCase(name))); };
    if (kind == 2) {
        attach("FTPOUT.DAT");
        attach("FTPIN.DAT");
    } else {
        for (const char* name : {"VARNOFTR.INI", "VARNOFTP.HISTORY.TXT", "VARNOFTP.HISTORY.OLD", "FTPSEND.LOG", "EMAILFTP.DAT"})
            attach(name);
        // These two are named only when they are found, unlike the five above.
        for (const char* name : {"FTPEVENT.LOG", "FTPLOG.LOG"})
            if (platform::findNoCase(Desktop::diskFolder(s.Varnodir), name))
                attach(name);
    }
    if (!s.Help_Desk_Address.empty())
        lines.push_back(mail::requestLine(mail::kAddRecipient, s.Help_Desk_Address));
    lines.push_back(mail::requestLine(mail::kEmailSubject, "Log files from " + s.User + "/" + s.Mifal));
    for (const std::string& raw : platform::splitLines(*bytes)) {
        // The settings' subject and recipients are dropped because the request has its own, so the
        // alert recipients do not get the logs. EXTENSION lines are dropped too; the other lines
        // with a keyword go over trimmed, and lines without one are skipped.
        const auto keyword = mail::builderKeyword(raw);
        if (!keyword || *keyword == "EXTENSION" || *keyword == "EMAILSUBJECT" || *keyword == "ADDRECIPIENT")
            continue;
        lines.push_back(trimBlanksTabs(raw));
    }

    // writeCopy stays false and writeAttempts stays 1: EMAILFTP.TXT is not overwritten by a log
    // mail, and a request that cannot be written fails at the first try.
    MailJob job;
    job.request = std::move(lines);
    job.traceStart = false;  // the log mail leaves no trace of its start
    // The title and text are captured by copy, as the callback can run after this function has
    // returned. The desktop is captured by reference, which holds because it owns the runner that
    // keeps the job.
    job.done = [&d, title, failed](MailOutcome outcome) {
        switch (outcome) {
        case MailOutcome::Sent: info(d, title, cp("הקבצים נשלחו לורנו בדואר אלקטרוני")); break;
        case MailOutcome::NoHistory:
            info(d, title, cp("אין תגובה מתוכנת הקישור לדואר האלקטרוני") + "\n\n" + cp("הקובץ") + "\n" +
                               d.dataPath("BRUNMAIL.History.txt") + "\n" + cp("לא נוצר"));
            break;
        case MailOutcome::TimedOut: info(d, title, cp("אין תגובה מתוכנת הקישור לדואר האלקטרוני")); break;
        case MailOutcome::ProgramMissing: break; // the runner gave its warning
        case MailOutcome::NotConfirmed:
        case MailOutcome::RequestFailed:
        case MailOutcome::StartFailed: info(d, title, failed); break;
        }
    };
    mailRunner(d).submit(std::move(job));
}

void startClockProgram(Desktop& d, bool food) {
    // `path` stays as the settings give it, for the messages; `disk` is the form used to reach the
    // file.
    const std::string path = trimBlanksTabs(food ? d.state.settings.PRIKA2 : d.state.settings.PRIKA);
    const std::string disk = platform::mapWindowsPath(path);
    bool missing = path.empty();
    if (!missing) {
        // A size of -1 means no regular file, so a folder counts as missing too. A file of 0 to 3
        // bytes is removed and then treated as missing; from 4 bytes on a start is tried.
        const long long size = regularFileSize(disk);
        missing = size < 0;
        if (!missing && size < 4) {
            platform::removeFile(disk);
            missing = true;
        }
    }
    if (missing) {
        const std::string text =
            food ? cp("פריקת שעוני אוכל נכשלה") + "\n\n" + cp("לא נמצא קובץ הפעלה לפריקת שעוני אוכל ששמו")
                 : cp("פריקת שעוני הנוכחות נכשלה") + "\n\n" + cp("לא נמצא קובץ הפעלה לפריקת שעוני נוכחות ששמו");
        d.ui().message(food ? cp("פריקת שעוני אוכל") : cp("פריקת שעוני נוכחות"), text + "\n\n" + path,
                       platform::DialogIcon::Warning, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
        return;
    }
    platform::ProcessOptions options;
    options.minimized = true;
    options.noFocus = true;
    const auto started = platform::startDetached(disk, {}, options);
    if (started.started) return;
    d.logQuietMessage("The clock program " + path + " could not be started: " + started.error);
    // Told in the item's own box: its path and, in Hebrew, why.
    std::string why;
    switch (started.startErrno) {
    case EACCES: why = cp("אין הרשאה להפעיל את הקובץ"); break;
    case ENOEXEC: why = cp("הקובץ אינו תוכנית שניתן להפעיל במחשב זה (אולי תוכנית של Windows)"); break;
    // The file was found a moment ago, so ENOENT here can mean that the interpreter or loader it
    // names is missing; hence the text also speaks of a program the file needs.
    case ENOENT: why = cp("הקובץ או תוכנית שהוא צריך אינם נמצאים"); break;
    default: why = cp("המערכת סירבה להפעיל את הקובץ") + " (" + std::to_string(started.startErrno) + ")"; break;
    }
    const std::string text = (food ? cp("פריקת שעוני אוכל נכשלה") : cp("פריקת שעוני הנוכחות נכשלה")) + "\n\n" +
                             cp("לא ניתן היה להפעיל את קובץ ההפעלה ששמו") + "\n\n" + path + "\n\n" + cp("סיבה:") +
                             "\n" + why;
    d.ui().message(food ? cp("פריקת שעוני אוכל") : cp("פריקת שעוני נוכחות"), text, platform::DialogIcon::Warning,
                   platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

// The folders are read from the state at each click and not at registration, so a changed setting
// takes effect without registering again. The lambdas hold references, so the desktop must outlive
// its routines.
void registerMaintenanceCommands(Desktop& d) {
    DesktopState& s = d.state;
    d.installRoutine("MNU_TAHZUKA_SHOW_HISTORY_TXT_Click", [&d] { showDataFile(d, "VARNOFTP.HISTORY.TXT"); });
    d.installRoutine("MNU_TAHZUKA_SHOW_HISTORY_OLD_Click", [&d] { showDataFile(d, "VARNOFTP.HISTORY.OLD"); });
    d.installRoutine("MNU_TAHZUKA_SHOW_LOG_Click", [&d] { showDataFile(d, "FTPSEND.LOG"); });
    d.installRoutine("MNU_TAHZUKA_SHOW_FTPEVENT_LOG_Click", [&d] { showDataFile(d, "FTPEVENT.LOG"); });
    // Opened without the folder test that the other browse commands ask for.
    d.installRoutine("MNU_TAHZUKA_BROWSE_GUIVARNO_Click", [&d, &s] { browseFolder(d, s.Varnodir, false); });
    d.installRoutine("MNU_TAHZUKA_BROWSE_TOVARNO_Click", [&d, &s] { browseFolder(d, s.Tovarno, true); });
    d.installRoutine("MNU_TAHZUKA_BROWSE_NOHEHUT_Click", [&d, &s] { browseFolder(d, s.settings.PATH, true); });
    d.installRoutine("MNU_TAHZUKA_BROWSE_FROMVARNO_Click", [&d, &s] {
        // The engine's incoming folder comes first, and FromVarno serves when that one is empty.
        browseFolder(d, s.Incoming_Dir_For_Engine.empty() ? s.FromVarno : s.Incoming_Dir_For_Engine, true);
    });
    d.installRoutine("MNU_TYAHZUKA_BROWSE_FIMVARNOTST_Click", [&d, &s] { browseFolder(d, s.FromVarnoTst, true); });
    d.installRoutine("MNU_TAHZUKA_CREATE_TEST_FILE_Click", [&d] { writeSendingFolderFile(d, SendingFolderFile::TestFile); });
    d.installRoutine("MNU_TAHZUKA_CREATE_READY_DAT_Click", [&d] { writeSendingFolderFile(d, SendingFolderFile::Trigger); });
    d.installRoutine("MNU_TAHZUKA_CREATE_READY_NOW_Click", [&d] { writeSendingFolderFile(d, SendingFolderFile::ReadyNow); });
    d.installRoutine("MNU_TAHZUKA_HAKDAMAT_MOED_SHIGUR_Click",
                      [&d] { writeSendingFolderFile(d, SendingFolderFile::BringForward); });
    d.installRoutine("MNU_TAHZUKA_TEST_EMAIL_Click", [&d] { sendTestMail(d); });
    d.installRoutine("MNU_SEND_LOGS_BY_EMAIL_TO_VARNO_Click", [&d] { Send_Logs_By_Email(d, 1); });
    d.installRoutine("MNU_SEND_YOMANIM_BY_EMAIL_TO_VARNO_Click", [&d] { Send_Logs_By_Email(d, 2); });
    d.installRoutine("MNU_FILE_IN_PRIKAT_SHEONIM_Click", [&d] { startClockProgram(d, false); });
    d.installRoutine("MNU_FILE_IN_PRIKAT_SHEONIM_OCHEL_Click", [&d] { startClockProgram(d, true); });
}

}  // namespace varno::desktop
