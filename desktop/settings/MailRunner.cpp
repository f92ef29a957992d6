/*
 * Sends mails through an outside program, one after another, and builds the request of the alert
 * and test mails. Control passes from submit through startNext, tryWrite and launch to poll, and
 * each way out ends in finish, which hands the outcome to the job and starts the next mail. The
 * waits are timers, so a result comes back through the job's callback and not as a return value.
 * The request, flag and history have fixed names, which is why two mails must not run at once.
 */
#include "desktop/settings/MailRunner.h"

#include "desktop/main/Desktop.h"
#include "desktop/main/SettingsText.h"
#include "mail/request/MailRequest.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <sys/stat.h>

namespace varno::desktop {

namespace {

// mailRunner finds the runner by this name. If the constructor set another, each call would make a
// new runner, and two mails could share one request and flag.
constexpr const char* kRunnerName = "varno-mail-runner";

}  // namespace

long long regularFileSize(const std::string& path) {
    struct stat st {};
    if (::stat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

MailRunner::MailRunner(Desktop& desktop) : QObject(&desktop), m_desktop(desktop) {
    setObjectName(QString::fromLatin1(kRunnerName));
    m_pollTimer.setParent(this);
    m_pollTimer.setInterval(kPollMs);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { m_desktop.guarded([this] { poll(); }); });
    m_retryTimer.setParent(this);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(1000);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { m_desktop.guarded([this] { tryWrite(); }); });
}

MailRunner& mailRunner(Desktop& desktop) {
    if (auto* runner = desktop.findChild<MailRunner*>(QString::fromLatin1(kRunnerName), Qt::FindDirectChildrenOnly))
        return *runner;
    return *new MailRunner(desktop);
}

void tellMailProgramMissing(Desktop& d) {
    // The bureau's own program is never deleted here: the user is told and it stays.
    d.ui().message(platform::utf8ToCp1255("העברת קבצים"),
                   platform::utf8ToCp1255("כדי לשלוח הודעות לדואר אלקטרוני עליך לקבל מורנו את הקובץ") +
                       "\n\nBRUNMAIL.EXE",
                   platform::DialogIcon::Warning, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

std::string mailProgramPath(const Desktop& desktop) {
    const std::string folder = Desktop::diskFolder(desktop.state.DLL_SubSystemPath);
    return platform::findNoCase(folder, "BRUNMAIL.EXE").value_or(platform::joinPath(folder, "BRUNMAIL.EXE"));
}

// With no mail running the job starts inside this call, and `done` can run before submit returns,
// for instance when the mail program is missing.
void MailRunner::submit(MailJob job) {
    m_queue.push_back(std::move(job));
    if (!m_running)
        startNext();
}

void MailRunner::startNext() {
    if (m_queue.empty())
        return;
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    // Set before the first try, because tryWrite can reach finish within the same call.
    m_running = true;
    m_attempt = 0;
    tryWrite();
}

void MailRunner::tryWrite() {
    ++m_attempt;
    const std::string request = m_desktop.dataPath("EMAILFTP.TMP");
    if (!mail::writeRequestFile(request, m_current.request)) {
        // With five attempts the tries come at about 0, 1, 2, 3 and 4 seconds, and the fifth
        // failure ends the mail. m_running stays true in between, so later mails keep waiting.
        if (m_attempt < m_current.writeAttempts) {
            m_retryTimer.start();
            return;
        }
        m_desktop.logQuietMessage("Mail not sent: the request " + request + " could not be written");
        finish(MailOutcome::RequestFailed);
        return;
    }
    if (m_current.writeCopy)
        mail::writeRequestFile(m_desktop.dataPath("EMAILFTP.TXT"), m_current.request);
    launch();
}

void MailRunner::launch() {
    Desktop& d = m_desktop;
    // Without this, poll could find the marker of the mail before and report this one as sent.
    platform::removeFile(d.dataPathNoCase("BRUNMAIL.History.txt"));
    const std::string program = mailProgramPath(d);
    if (regularFileSize(program) < kProgramMinimum) {
        tellMailProgramMissing(d);
        finish(MailOutcome::ProgramMissing);
        return;
    }
    const std::string request = d.dataPath("EMAILFTP.TMP");
    const std::string flag = mail::flagPathOf(request);
    // The flag has to be there before the program starts, since poll takes a missing or short flag
    // as the program's end.
    if (!platform::writeFileAtomic(flag, std::string(mail::kFlagText) + "\r\n")) {
        d.logQuietMessage("Mail not sent: the flag " + flag + " could not be written");
        finish(MailOutcome::RequestFailed);
        return;
    }
    const bool started = d.hooks.startMailProgram && d.hooks.startMailProgram(program, request);
    if (m_current.traceStart)
        d.Write_Log("5021", "SHELL= " + program + (started ? "" : " (not started)"));
    if (!started) {
        platform::removeFile(flag);
        d.logQuietMessage("Mail not sent: the mail program " + program + " could not be started");
        finish(MailOutcome::StartFailed);
        return;
    }
    m_startSecond = secondsSinceMidnight();
    m_pollTimer.start();
}

long MailRunner::secondsSinceMidnight() const {
    const QTime t = platform::clock().now().time();
    return (t.msecsSinceStartOfDay() + 500) / 1000;
}

void MailRunner::poll() {
    if (!m_running || !m_pollTimer.isActive())
        return;
    // Across midnight the difference turns negative: a start at 86390 and a look at 20 give
    // -86370, and adding a day makes it 30 seconds.
    long elapsed = secondsSinceMidnight() - m_startSecond;
    if (elapsed < 0)
        elapsed += 86400;
    const std::string flag = mail::flagPathOf(m_desktop.dataPath("EMAILFTP.TMP"));
    // A missing flag gives -1 and counts as finished, just as one under 5 bytes does. At 60
    // seconds the wait still goes on; it ends at the first look that finds 61.
    if (regularFileSize(flag) >= 5) {
        if (elapsed > kWaitSeconds) {
            m_pollTimer.stop();
            m_desktop.logQuietMessage("Mail not confirmed: the mail program left " + flag + " for " +
                                      std::to_string(kWaitSeconds) + " seconds");
            finish(MailOutcome::TimedOut);
        }
        return;
    }
    // Stopped before finish, which may start the next mail and its polling; stopping the timer
    // afterwards would leave that mail without an end.
    m_pollTimer.stop();
    const std::string history = m_desktop.dataPathNoCase("BRUNMAIL.History.txt");
    const auto bytes = platform::readFile(history);
    if (!bytes || bytes->size() < static_cast<size_t>(kHistoryMinimum)) {
        finish(MailOutcome::NoHistory);
        return;
    }
    const std::string tail = bytes->size() > static_cast<size_t>(kHistoryTail)
                                 ? bytes->substr(bytes->size() - kHistoryTail)
                                 : *bytes;
    finish(tail.find("|---> Email with subject") != std::string::npos ? MailOutcome::Sent
                                                                       : MailOutcome::NotConfirmed);
}

// The job is moved out and m_running cleared before `done` runs, so `done` may submit another
// mail. That mail goes behind those waiting and the oldest starts at once; the test after the
// callback then keeps a second one from starting beside it.
void MailRunner::finish(MailOutcome outcome) {
    MailJob job = std::move(m_current);
    m_current = MailJob{};
    m_running = false;
    if (job.done)
        job.done(outcome);
    if (!m_running)
        startNext();
}

// ---------------------------------------------------------------- Send_Email

std::vector<std::string> alertRequestLines(const std::vector<std::string>& settingsLines, int kind,
                                           const std::string& attachment, std::string& recipients) {
    recipients.clear();
    std::vector<std::string> lines{mail::requestLine(mail::kAddAttachment, attachment)};
    bool anyRecipient = false;
    for (const std::string& raw : settingsLines) {
        const auto keyword = mail::builderKeyword(raw);
        if (!keyword)
            continue;
        std::string line = trimBlanksTabs(raw);
        if (*keyword == "ADDRECIPIENT") {
            const int suffix = mail::splitRecipientSuffix(line).kind;
            // The last two characters carry the kind and are cut off. For kind 1 a recipient
            // marked 1 or not marked is taken and one marked 2 is left out; kind 3 takes them all.
            if (suffix != 0)
                line.resize(line.size() - 2);
            if (kind != 3 && suffix != 0 && suffix != kind)
                continue;
            anyRecipient = true;
            // Position 12 is just past the word ADDRECIPIENT, so the text keeps only what follows
            // it.
            recipients += (line.size() > 12 ? line.substr(12) : std::string()) + "  ";
        }
        lines.push_back(line);
    }
    if (!anyRecipient) {
        recipients.clear();
        return {};
    }
    return lines;
}

void Send_Email(Desktop& d, int kind, std::function<void()> done) {
    DesktopState& s = d.state;
    d.enterProcedure("Send_Email");
    // Cleared first, so that a way out that sends nothing leaves no result of an earlier mail
    // behind.
    s.Mail_Sent = 0;
    s.Mail_Recipients_Text.clear();
    const auto finishNow = [&] {
        if (done)
            done();
    };

    const auto settings = platform::findNoCase(Desktop::diskFolder(s.Varnodir), "EMAILFTP.DAT");
    if (!settings) {
        d.ui().message(platform::utf8ToCp1255("ניסוי שליחת דואר אלקטרוני"),
                       platform::utf8ToCp1255("חסרות הגדרות לשליחת דואר אלקטרוני"), platform::DialogIcon::Information,
                       platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
        finishNow();
        return;
    }
    const auto bytes = platform::readFile(*settings);
    if (!bytes) {
        d.logQuietMessage("Mail not sent: " + *settings + " cannot be read");
        finishNow();
        return;
    }
    std::string recipients;
    // Only the attachment's path goes into the request: Mail_Attachment_Path must be set before
    // the call, and the file must still be there when the mail's turn comes.
    auto lines = alertRequestLines(platform::splitLines(*bytes), kind, s.Mail_Attachment_Path, recipients);
    if (lines.empty()) {
        finishNow();
        return;
    }

    MailJob job;
    job.request = std::move(lines);
    job.writeCopy = true;
    job.writeAttempts = 5;
    // `done` is moved into the job here, so finishNow, which refers to it, must not be called from
    // this line on. The state is filled before `done` runs, because a caller may read Mail_Sent in
    // it.
    job.done = [&d, recipients, done = std::move(done)](MailOutcome outcome) {
        d.state.Mail_Sent = outcome == MailOutcome::Sent ? 1 : 0;
        d.state.Mail_Recipients_Text = recipients;
        if (done)
            done();
    };
    mailRunner(d).submit(std::move(job));
}

}  // namespace varno::desktop
