/*
 * Builds the dated lines for the program's log files, the system event log, the error notice
 * FTPERROR.DAT and the mail requests. An event becomes one line that goes through the event log,
 * then for chosen codes the short log, and last the notice and mail steps. Lines of a run may be
 * gathered in memory first, so whatever else writes to FTPSEND.LOG flushes them before its own
 * line, which keeps the file in time order. Open logs and a put-off notice are shared between
 * calls until a zero-interval timer fires, once the event loop runs again. A refused data folder
 * gets no log lines, and events then go to standard error and the system log instead.
 */
#include "desktop/main/EventReports.h"

#include "desktop/main/EngineAnswer.h"

#include <QCoreApplication>
#include <QThread>

#include "desktop/main/Desktop.h"
#include "desktop/main/SettingsText.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DateText.h"
#include "platform/DialogService.h"
#include "platform/EventLog.h"
#include "platform/FileOps.h"
#include "platform/PathTrust.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace varno::desktop {
namespace {

using platform::utf8ToCp1255;

// The limits are tested before a line is added, and only a larger size trips them: an event log of
// exactly 300000 bytes still takes the next line, and the call after that finds it too big.
constexpr long kTraceLimit = 500000;
constexpr long kEventLimit = 300000;
constexpr size_t kEventTextLimit = 512;  // bytes of an event's own text
constexpr size_t kRunLinesBytes = 64 * 1024;  // gathered run lines written at once

// Gives -1 when the size cannot be had, for example when the file is missing. Callers lean on
// this: a missing file is never over a limit and always falls below a minimum size.
long long sizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(platform::diskPath(platform::Cp1255Path::fromText(path)).fs(), ec);
    return ec ? -1 : static_cast<long long>(size);
}

// Reads errno as its first step, so it has to be called before anything else can change that
// value. Only the file's name goes into the message, not its folder. Codes with no case of their
// own, 0 among them, give error 75.
DesktopError fileError(const std::string& path) {
    const int err = errno;
    const std::string name = platform::extractFileName(path);
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return DesktopError(70, "Permission denied (" + name + ")");
    case ENOSPC:
        return DesktopError(61, "Disk full (" + name + ")");
    case ENOENT:
    case ENOTDIR:
        return DesktopError(76, "Path not found (" + name + ")");
    default:
        return DesktopError(75, "Path/File access error (" + name + ")");
    }
}

// A disk that is full or failing, as against a data folder that is not there.
bool diskWontTake(int err) {
    // EACCES and ENOENT are left out on purpose of the list: for those the callers throw, while
    // the codes here only send the line to standard error. EROFS is in both places, so a read-only
    // disk does not throw from the log writers.
    return err == ENOSPC || err == EDQUOT || err == EIO || err == EROFS || err == EFBIG;
}

// The short name after "for file ": the text after the first letter of the
// first "for file ", every "or file " removed, cut before its first blank.
std::string shortNameAfterForFile(const std::string& line) {
    // Starting one character past the match leaves "or file ABC.DAT ok", and removing "or file "
    // gives "ABC.DAT ok", cut to "ABC.DAT". Callers check that "for file " is present; without it
    // pos + 1 wraps to 0 and the first word of the whole line would come back.
    const size_t pos = line.find("for file ");
    std::string rest = replaceAll(line.substr(pos + 1), "or file ", "");
    const size_t blank = rest.find(' ');
    return blank == std::string::npos ? rest : rest.substr(0, blank);
}

} // namespace

EventReports::EventReports(Desktop& desktop) : m_desktop(desktop) {
    // Single shot with interval 0 means one timeout on the next pass of the event loop. A burst of
    // reports inside one handler therefore shares the open files, and they are closed as soon as
    // the handler returns.
    m_letLogsGo.setSingleShot(true);
    m_letLogsGo.setInterval(0);
    QObject::connect(&m_letLogsGo, &QTimer::timeout, [this] {
        m_eventLog.close();
        m_shortLog.close();
        endFreeLines();
        if (m_deferredNotice) m_desktop.guarded([this] { writeDeferredNotice(); });
    });
}

// The timer may not get another turn before the end, so gathered lines and a waiting notice are
// written here. The exception is caught because one leaving a destructor would end the program.
EventReports::~EventReports() {
    try {
        flushFreeLines();
        writeDeferredNotice();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VARNOFTR: %s\n", e.what());
    }
}

// The held logs are let go once the program waits for its events again;
// without an event loop of this thread to tell that, each line lets them go.
bool EventReports::holdLogs() {
    // A QTimer may only be started from its own thread. Callers on another thread get false and
    // must not count on a later timeout to write or close anything for them.
    if (!QCoreApplication::instance() || QThread::currentThread() != m_letLogsGo.thread())
        return false;
    // A timeout already pending serves the later lines too, so it is not started again.
    if (!m_letLogsGo.isActive())
        m_letLogsGo.start();
    return true;
}

std::string EventReports::flatten(std::string_view line) {
    // One pass from line end to line end: a LF with a CR before it goes with
    // the CR, any other LF becomes a blank.
    std::string s;
    s.reserve(line.size());
    size_t from = 0;
    for (size_t lf = line.find('\n'); lf != std::string_view::npos; lf = line.find('\n', from)) {
        // The test lf > from keeps line[lf - 1] from reading before the start when the text begins
        // with a LF. As an example, "a\r\nb\nc" becomes "ab c"; a CR with no LF after it stays.
        const bool pair = lf > from && line[lf - 1] == '\r';
        s.append(line.data() + from, pair ? lf - 1 - from : lf - from);
        if (!pair)
            s += ' ';
        from = lf + 1;
    }
    // Takes the rest after the last line end, or the whole text when there was none.
    s.append(line.data() + from, line.size() - from);
    return s;
}

bool EventReports::Is_Event_Log_Code(std::string_view code, std::string_view severity) {
    // Report_Event handles warnings and errors before it asks, so there only I010 and I998 make
    // the difference. Other information events stay out of the system event log.
    return severity == "W" || severity == "E" || code == "I010" || code == "I998";
}

bool EventReports::Is_Short_Log_Code(std::string_view code, std::string_view severity) {
    if (severity == "W" || severity == "E")
        return true;
    for (const char* c : {"S030", "D040", "0001", "I010", "I998", "I999", "L001", "L999"})
        if (code == c)
            return true;
    return false;
}

void EventReports::Set_Time_Stamp() {
    m_desktop.state.Time_Stamp = platform::formatDateTime(platform::clock().now());
}

bool EventReports::writeFreeLine(std::string_view text) {
    // An unset or refused data folder gives false and not an exception, so the caller decides
    // whether a lost line matters.
    if (m_desktop.state.Varnodir.empty() || m_desktop.dataFolderRefused())
        return false;
    // Gathered run lines are older than this one and must reach the file first.
    flushFreeLines();
    std::string line = platform::formatDateTime(platform::clock().now());
    line.reserve(line.size() + 1 + text.size());
    line += ' ';
    line += text;
    // Until the event loop runs again the log's name is looked at once: a
    // run of lines (one a file of a send) goes to the file it leads to then.
    m_freeLines.lookOnce(holdLogs());
    return m_freeLines.appendLine(m_desktop.dataPath("FTPSEND.LOG"), line);
}

bool EventReports::writeRunLine(std::string_view text) {
    // Stamps the line now, though it may be written later, so the log shows when things happened.
    // A return of true may mean only that the line is held in memory; a failed write shows up in
    // whichever call does the flush.
    if (m_desktop.state.Varnodir.empty() || m_desktop.dataFolderRefused())
        return false;
    // Gathered only while the run's lines are sure to be written before the
    // program waits again; otherwise written as any free line.
    if (!holdLogs())
        return writeFreeLine(text);
    const std::string path = m_desktop.dataPath("FTPSEND.LOG");
    // The flush has to come before the new path is stored, because flushFreeLines writes to
    // m_runLinesPath. The other way round, lines gathered for the old folder would land in the new
    // one.
    if (path != m_runLinesPath)
        flushFreeLines();
    m_runLinesPath = path;
    m_runLines += platform::formatDateTime(platform::clock().now());
    m_runLines += ' ';
    m_runLines += text;
    m_runLines += "\r\n";
    // Bounds the memory a long run can take: at 65536 bytes or more the lines are written at once,
    // without waiting for the timer.
    if (m_runLines.size() >= kRunLinesBytes)
        return flushFreeLines();
    return true;
}

bool EventReports::flushFreeLines() {
    if (m_runLines.empty())
        return true;
    std::string lines;
    // The buffer is emptied before the write, so lines whose append fails are not tried again; the
    // caller learns of it by the false result.
    lines.swap(m_runLines);
    m_freeLines.lookOnce(holdLogs());
    return m_freeLines.append(m_runLinesPath, lines);
}

void EventReports::appendOrFail(const std::string& path, const std::string& line) {
    // Clears any code left by an earlier call, so that a failure which sets no errno is not
    // reported under an old reason.
    errno = 0;
    if (platform::appendLine(path, line))
        return;
    const int err = errno;
    if (!diskWontTake(err))
        throw fileError(path);
    // A log that cannot grow (a full or failing disk) never ends the program:
    // the line goes to the standard error, where a service's journal keeps it.
    const DesktopError why = fileError(path);
    std::fprintf(stderr, "VARNOFTR: %s: %s\n", why.what(), platform::cp1255ToUtf8(line).c_str());
}

void EventReports::appendOrFail(platform::HeldAppend& log, const std::string& path, const std::string& line) {
    errno = 0;
    // Asked before the write, since it decides the file's fate afterwards: with a timeout to come
    // the log stays open for the next line, without one it is closed straight away.
    const bool held = holdLogs();
    const bool written = log.appendLine(path, line);
    const int err = errno;
    if (!held)
        log.close();
    if (written)
        return;
    if (!diskWontTake(err))
        throw fileError(path);
    const DesktopError why = fileError(path);
    std::fprintf(stderr, "VARNOFTR: %s: %s\n", why.what(), platform::cp1255ToUtf8(line).c_str());
}

void EventReports::Write_Log(std::string_view step, std::string_view text) {
    m_desktop.enterProcedure("Write_Log");
    m_desktop.step(8000);
    if (m_desktop.state.settings.TRACE != "1" || m_desktop.dataFolderRefused())
        return;
    const std::string path = m_desktop.dataPath("FTPSEND.LOG");
    // The gathered lines go to this same file, so they are written before its size is taken and
    // before the trace line is added.
    flushFreeLines();
    if (sizeOf(path) > kTraceLimit) {
        // The held file is closed before its name is removed; otherwise later free lines could go
        // on into the deleted file. The trace then starts anew with no copy kept.
        m_freeLines.close();
        platform::removeFile(path);
    }
    m_desktop.step(8020);
    std::string line = platform::formatDateTime(platform::clock().now());
    line += " ---- ";
    line += step;
    line += " - ";
    line += text;
    appendOrFail(path, line);
}

void EventReports::Report_Event(std::string_view code, std::string_view severity, std::string_view text) {
    DesktopState& s = m_desktop.state;
    // A text from outside (an answer line, a name) never floods the log.
    if (text.size() > kEventTextLimit) text = text.substr(0, kEventTextLimit);
    // The stamp is stored in the window's state as well as used in the line, so it must be set
    // before the line is put together.
    Set_Time_Stamp();
    std::string line;
    line.reserve(severity.size() + code.size() + s.Time_Stamp.size() + s.User.size() + s.Mifal.size() + text.size() + 16);
    line += severity;
    line += ' ';
    line += code;
    line += ' ';
    line += s.Time_Stamp;
    line += ' ';
    line += upperAscii(s.User);
    line += '/';
    line += s.Mifal;
    // The line ends here matter only for the system event log, which shows them. In the log files
    // flatten removes them, giving "E F002 <time> USER/<Mifal> - text" on one line.
    line += " - \r\n\r\n";
    line += text;
    // Returning here also skips the error notice and the mail, as both would need files in that
    // folder.
    if (m_desktop.dataFolderRefused()) {
        // Nothing is written into a folder others can write: the event goes
        // to the standard error (a service's journal keeps it) and syslog.
        const std::string flat = flatten(line);
        std::fprintf(stderr, "VARNOFTR: %s\n", platform::cp1255ToUtf8(flat).c_str());
        platform::EventLog::reportToSystemLog(kEventSource,
                                              severity == "E"   ? platform::EventType::Error
                                              : severity == "W" ? platform::EventType::Warning
                                                                : platform::EventType::Information,
                                              severity == "E" ? static_cast<int>(0xE0000003u) : 0x60000001, flat);
        return;
    }

    if (s.settings.EVENTLOG == "1") {
        const std::string entry = "\r\n\r\nVarnoFTP - " + line;
        platform::EventLog log(kEventSource, Desktop::diskFolder(s.Varnodir));
        if (severity == "E")
            log.report(platform::EventType::Error, static_cast<int>(0xE0000003u), entry);
        else if (severity == "W")
            log.report(platform::EventType::Warning, static_cast<int>(0xA0000002u), entry);
        else if (Is_Event_Log_Code(code, severity))
            log.report(platform::EventType::Information, 0x60000001, entry);
    }

    // The look at each log's name before its line also tells its size.
    const std::string eventLog = m_desktop.dataPath("FTPEVENT.LOG");
    // The old log is removed only when its copy to FTPEVENT.OLDLOG succeeded. If the copy fails,
    // the log keeps growing past the limit and no event is lost. It is closed first so that the
    // next line opens a new file and does not follow the removed one.
    if (m_eventLog.look(eventLog) > kEventLimit) {
        m_eventLog.close();
        std::string ignored;
        if (platform::copyFile(platform::Cp1255Path::fromText(eventLog), platform::Cp1255Path::fromText(m_desktop.dataPath("FTPEVENT.OLDLOG")), ignored))
            platform::removeFile(eventLog);
    }
    const std::string flat = flatten(line);
    appendOrFail(m_eventLog, eventLog, flat);

    if (Is_Short_Log_Code(code, severity)) {
        const std::string shortLog = m_desktop.dataPath("FTPLOG.LOG");
        // Unlike the event log, the short log is dropped without a copy, since its lines also
        // stand in the event log.
        if (m_shortLog.look(shortLog) > kEventLimit) {
            m_shortLog.close();
            platform::removeFile(shortLog);
        }
        appendOrFail(m_shortLog, shortLog, flat);
    }
    // A link found standing at a log's name was replaced by a file, never
    // written through: told once each.
    for (const std::string& link : platform::takeReplacedLinks())
        Report_Event("F011", "W",
                     platform::utf8ToCp1255(link) + " was a link - it was replaced by a file of its own; nothing was "
                                                    "written where it led");

    s.Event_Mail_Text.clear();
    // Picks what is mailed. With SNTEMAIL "1", S030 and D040 get a text of their own and other
    // events that are not errors return here. Errors take the other branch whatever the setting,
    // and leave Event_Mail_Text empty, so the EMAILTEXT line of the settings file is used as it
    // stands.
    if (s.settings.SNTEMAIL == "1" && severity != "E") {
        if (code == "S030") {
            std::string path;
            if (const size_t pos = flat.find("!FILENAME="); pos != std::string::npos)
                path = trimBlanksTabs(std::string(withoutEngineResult(flat.substr(pos + 10))));
            s.Event_Mail_Text = " File  " + path + "  has been sent successfully to FTP Server in Varno";
            if (flat.find("for file ") != std::string::npos)
                s.Event_Mail_Text += "\n \n File name in Varno: " + shortNameAfterForFile(flat);
            s.Event_Mail_Text += "\n \n Details:\n " + flat;
        } else if (code == "D040") {
            if (flat.find("for file ") != std::string::npos) {
                s.Event_Mail_Text = " File  " + shortNameAfterForFile(flat) +
                                    "  has been downloaded successfully from FTP Server in Varno";
                s.Event_Mail_Text += "\n \n Details:\n " + flat;
            }
        } else {
            return;
        }
    } else {
        if (severity != "E")
            return;
        writeErrorNotice(flat);
    }

    Send_Event_Email(severity, code);
    // Recipients are still set only when the mail program was started, as each other way out of
    // Send_Event_Email leaves them empty. This is what keeps the "Email sent to" line from being
    // written for a mail that was given up.
    if (!s.Event_Mail_Recipients.empty()) {
        Set_Time_Stamp();
        appendOrFail(m_eventLog, eventLog, "I MAIL " + s.Time_Stamp + " " + upperAscii(s.User) + "/" + s.Mifal + " - " +
                                   "Email sent to: " + s.Event_Mail_Recipients);
        s.Event_Mail_Recipients.clear();
    }
}

void EventReports::writeErrorNotice(const std::string& flatLine) {
    // While notices are deferred, a later error replaces the waiting one, so a burst of errors
    // costs one write and leaves the last of them. holdLogs is called for its timer, which does
    // the writing.
    if (m_deferNotices) {
        m_deferredNotice = flatLine;
        holdLogs();
        return;
    }
    // Drops an older waiting notice, which would otherwise overwrite this newer one when the timer
    // fires.
    m_deferredNotice.reset();
    writeNoticeNow(flatLine);
}

void EventReports::writeDeferredNotice() {
    if (!m_deferredNotice) return;
    const std::string line = std::move(*m_deferredNotice);
    // Cleared before the write, so a write that throws is not repeated by the timer or the
    // destructor.
    m_deferredNotice.reset();
    writeNoticeNow(line);
}

void EventReports::writeNoticeNow(const std::string& flatLine) {
    const DesktopState& s = m_desktop.state;
    const char* lines[] = {" ",
                           "נתגלתה בעיה בשיגור קובץ לורנו או בהורדת קובץ מורנו",
                           " ",
                           "להלן שורת הודעת השגיאה שנוספה ל",
                           "EVENT LOG",
                           "של המערכת וגם לקובץ"};
    // The fixed Hebrew lines are UTF-8 in the source and need converting, while flatLine is
    // already in code page 1255 and is added as it is. The file is replaced whole, so it holds one
    // error at a time.
    std::string text;
    for (const char* l : lines)
        text += utf8ToCp1255(l) + "\r\n";
    text += s.Varnodir + "FtpEvent.LOG\r\n";
    text += " \r\n \r\n";
    text += flatLine + "\r\n";
    text += " \r\n \r\n \r\n";
    text += utf8ToCp1255("נא לבדוק.") + "\r\n";
    const std::string path = m_desktop.dataPath("FTPERROR.DAT");
    errno = 0;
    if (!platform::writeFileAtomic(path, text)) {
        if (!diskWontTake(errno))
            throw fileError(path);
        const DesktopError why = fileError(path);
        std::fprintf(stderr, "VARNOFTR: %s: %s\n", why.what(), platform::cp1255ToUtf8(flatLine).c_str());
    }
}

void EventReports::Send_Event_Email(std::string_view severity, std::string_view code) {
    (void)code;
    DesktopState& s = m_desktop.state;
    s.Event_Mail_Recipients.clear();

    const std::string settingsPath = m_desktop.dataPathNoCase("EMAILFTP.DAT");
    // A missing settings file gives -1 and also ends here, so without EMAILFTP.DAT no mail is
    // tried and no request file is left behind.
    if (sizeOf(settingsPath) <= 9)
        return;
    // The mail attaches the notice as it stands when the mail program reads it.
    writeDeferredNotice();
    const auto settingsText = platform::readFile(settingsPath);
    if (!settingsText)
        return;

    // Attachment lines of warnings and errors (also written to EMAILFTP.TXT).
    std::string attachments;
    if (severity == "E" || severity == "W") {
        attachments += "AddAttachment " + m_desktop.dataPath("FTPERROR.DAT") + "\r\n";
        attachments += "AddAttachment " + m_desktop.dataPath("FTPEVENT.LOG") + "\r\n";
        // These files are attached only when they exist and have content; the two lines above are
        // added without a check.
        std::vector<std::string> optional{m_desktop.dataPath("FTPLOG.LOG")};
        if (!s.History_File_Name.empty())
            optional.push_back(platform::mapWindowsPath(s.History_File_Name));
        optional.push_back(m_desktop.dataPathNoCase("VARNOFTP.HISTORY.TXT"));
        optional.push_back(m_desktop.dataPathNoCase("VARNOFTP.HISTORY.OLD"));
        for (const std::string& path : optional)
            if (sizeOf(path) > 0)
                attachments += "AddAttachment " + path + "\r\n";
    }

    std::string request = attachments;
    bool server = false, recipient = false, firstRecipient = true;
    for (const std::string& raw : platform::splitLines(*settingsText)) {
        std::string line = trimBlanksTabs(raw);
        if (line.size() < 3)
            continue;
        const std::string upper = upperAscii(line);
        if (startsWith(upper, "EMAILTEXT") && !s.Event_Mail_Text.empty()) {
            // Keeps the first 14 characters as the keyword column, padded with blanks if shorter:
            // a bare "EMAILTEXT" has 9 and gets 5 blanks before the event's text. The text is then
            // cleared, so a second EMAILTEXT line stays as written.
            line = line.substr(0, std::min<size_t>(14, line.size()));
            line.resize(14, ' ');
            line += s.Event_Mail_Text;
            s.Event_Mail_Text.clear();
        } else if (startsWith(upper, "EMAILSERVER")) {
            // Needs more than 15 characters: "EMAILSERVER" and a blank take 12, so a name of 3
            // characters does not count and one of 4 does.
            if (line.size() > 15 && !trimBlanksTabs(line.substr(12)).empty())
                server = true;
        } else if (startsWith(upper, "ADDRECIPIENT")) {
            // For errors the help desk goes in once, ahead of the first recipient line. It does
            // not set recipient, so a settings file with no address of its own still sends
            // nothing.
            if (firstRecipient && !s.Help_Desk_Address.empty() && severity == "E") {
                request += "AddRecipient  " + s.Help_Desk_Address + "\r\n";
                s.Event_Mail_Recipients += s.Help_Desk_Address + "  ";
            }
            firstRecipient = false;
            // The ending "/1" or "/2" is cut from the line itself, so it reaches neither the
            // request nor the list of recipients.
            if (line.size() >= 2 && (line.ends_with("/1") || line.ends_with("/2")))
                line.resize(line.size() - 2);
            const std::string address = line.size() > 12 ? trimBlanksTabs(line.substr(12)) : std::string();
            if (!address.empty()) {
                s.Event_Mail_Recipients += address + "  ";
                recipient = true;
            }
        }
        request += line + "\r\n";
    }

    // A free request-file name; a bounded number of attempts.
    std::string requestPath;
    for (int attempt = 0; attempt < kMailRequestAttempts; ++attempt) {
        // The counter lives in the window's state and goes up at each attempt: from 4 the next
        // name is EMAILFTP.5.TMP, and if that cannot be written, EMAILFTP.6.TMP.
        ++s.Event_Mail_Counter;
        const std::string candidate = m_desktop.dataPath("EMAILFTP." + std::to_string(s.Event_Mail_Counter) + ".TMP");
        if (platform::writeFileAtomic(candidate, request)) {
            requestPath = candidate;
            break;
        }
    }
    if (requestPath.empty()) {
        s.Event_Mail_Recipients.clear();
        m_desktop.logQuietMessage("Event mail given up: no request file EMAILFTP.<n>.TMP could be written in " +
                                  s.Varnodir);
        return;
    }
    // Written even when the mail is then dropped for want of a server or recipient. For events
    // that are neither warnings nor errors the text is empty.
    platform::writeFileAtomic(m_desktop.dataPath("EMAILFTP.TXT"), attachments);

    if (!server || !recipient) {
        s.Event_Mail_Recipients.clear();
        return;
    }

    const std::string program = platform::joinPath(Desktop::diskFolder(s.DLL_SubSystemPath), "BRUNMAIL.EXE");
    const std::string found =
        platform::findNoCase(Desktop::diskFolder(s.DLL_SubSystemPath), "BRUNMAIL.EXE").value_or(program);
    // A program that was not found has size -1 and is caught here along with one under 1000 bytes.
    if (sizeOf(found) < 1000) {
        // The bureau's own program is never deleted here: the user is told and it stays.
        m_desktop.ui().message(utf8ToCp1255("העברת קבצים"),
                               utf8ToCp1255("כדי לשלוח הודעות לדואר אלקטרוני עליך לקבל מורנו את הקובץ") + "\n\nBRUNMAIL.EXE",
                               platform::DialogIcon::Warning, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
        s.Event_Mail_Recipients.clear();
        return;
    }
    bool started = false;
    // The hook may be unset; started then stays false and the mail is logged as not sent.
    if (m_desktop.hooks.startMailProgram)
        started = m_desktop.hooks.startMailProgram(found, requestPath);
    if (!started) {
        m_desktop.logQuietMessage("Event mail not sent: the mail program " + found + " could not be started");
        s.Event_Mail_Recipients.clear();
    }
}

} // namespace varno::desktop
