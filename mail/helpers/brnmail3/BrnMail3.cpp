/*
 * Carries out one mail request: each known request line becomes a property of a mail object, and
 * then Send is called. If a send with copy recipients fails, it is tried once more without them.
 * Success, failure and an exception on the way lead to the same ending: the history in BRUNMAIL
 * mode, then the answer file, then the removal of the flag. That order matters, because the answer
 * must be written before the flag goes.
 */
#include "mail/helpers/brnmail3/BrnMail3.h"

#include "mail/request/MailRequest.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/TextFile.h"
#include "platform/Paths.h"

#include <QDateTime>

namespace varno::mail {

namespace {

// Deletes the path as given, then files in its folder whose names differ only in letter case. The
// search is repeated after each removal and stops at a file that cannot be removed, which would
// otherwise be found again without end.
void removeNoCase(const std::string& path)
{
    platform::removeFile(path);
    const std::string dir = platform::extractFileDir(path);
    const std::string name = platform::extractFileName(path);
    while (auto found = platform::findNoCase(dir.empty() ? "." : dir, name)) {
        if (!platform::removeFile(*found))
            break;
    }
}

std::string stamp()
{
    return platform::clock().now().toString("dd/MM/yyyy hh:mm:ss").toStdString();
}

// The options are held by reference, so a Run must not outlive them. The history is gathered in
// memory and reaches the disk only in BRUNMAIL mode.
struct Run {
    const BrnMail3Options& options;
    BrnMail3Result result;
    std::vector<std::string> history;

    void note(const std::string& text) { history.push_back(stamp() + " |---> " + answerLine(text)); }
};

} // namespace

// Only the start of the upper-cased file name is compared, so "/opt/brunmail.exe" matches and
// "BrnMail3" does not.
bool isBrunmailName(std::string_view argv0)
{
    std::string name = upperAscii(platform::extractFileName(argv0));
    return name.rfind("BRUNMAIL", 0) == 0;
}

BrnMail3Result runBrnMail3(const std::string& argument, const BrnMail3Options& options)
{
    Run run{options, {}, {}};
    BrnMail3Result& r = run.result;
    const std::string given = trimBlanks(argument);
    // Both paths are set before the try block, because the ending needs them whatever fails in
    // between.
    r.flagPath = findNamedFile(flagPathOf(given));
    r.answerPath = answerPathOf(given);
    std::string subject, recipients;

    try {
        if (options.brunmailMode)
            run.note("BRUNMAIL started for the mail request " + given);
        CreateError error;
        std::unique_ptr<MailObject> mail = options.createObject("Postvaline.clsSendMail", error);
        if (!mail) {
            if (options.showMessage)
                options.showMessage("BrnMail3", platform::utf8ToCp1255("תקלה בשליחת דואל\"ל\n\n\n\nכשלון ביצירת אוביקט\n"
                                                                         "Postvaline.clsSendMail\n\nשגיאה\n") +
                                                    std::to_string(error.number) + "\n" + error.description);
            r.answer = "Failed";
            r.reason = "The mail object Postvaline.clsSendMail cannot be created: " + error.description;
        } else {
            // Removes an earlier run's answer before sending, so that it cannot be taken for this
            // one's.
            removeNoCase(r.answerPath);
            const std::string requestPath = findNamedFile(given);
            std::optional<std::vector<std::string>> lines;
            // A path of fewer than four characters is not read and ends like an unreadable
            // request.
            if (given.size() >= 4)
                lines = readRequestLines(requestPath);
            if (!lines) {
                r.answer = "Failed";
                r.reason = "The mail request file cannot be read: " + given;
            } else {
                for (const auto& line : *lines) {
                    // A key without a branch below, such as EXTENSION, changes nothing.
                    const RequestEntry e = helperEntry(line);
                    if (e.key == "EMAILSERVER") {
                        mail->setProperty("SMTPHost", e.value);
                    } else if (e.key == "EMAILSENDER") {
                        mail->setProperty("From", e.value);
                        mail->setProperty("FromDisplayName", e.value);
                    } else if (e.key == "EMAILSUBJECT") {
                        subject = e.value;
                        mail->setProperty("Subject", e.value);
                    } else if (e.key == "EMAILTEXT") {
                        std::string text = e.value;
                        // A request line holds a single line of text, so '~' marks the line
                        // breaks: "a~b" is sent as two lines.
                        for (char& c : text)
                            if (c == '~')
                                c = '\n';
                        mail->setProperty("Message", text);
                    } else if (e.key == "ADDRECIPIENT") {
                        if (options.brunmailMode && !recipients.empty()) {
                            if (!e.value.empty())
                                recipients += ";" + e.value;
                        } else {
                            recipients = e.value;
                        }
                        mail->setProperty("Recipient", recipients);
                    } else if (e.key == "ADDCCRECIPIE") {
                        mail->setProperty("ccRECIPIENT", e.value);
                    } else if (e.key == "ADDATTACHMENT") {
                        // Leaves out only a file that has no match under another spelling. Outside
                        // BRUNMAIL mode a missing file is passed on to the mail object.
                        if (options.brunmailMode && findNamedFile(e.value) == e.value && !platform::fileExists(e.value)) {
                            run.note("Attachment not found, sent without it: " + e.value);
                            continue;
                        }
                        const std::string current = mail->property("Attachment").value_or("");
                        mail->setProperty("Attachment", current.empty() ? e.value : current + ";" + e.value);
                    }
                }
                // A call that gives no result counts as a failed send.
                if (mail->call("Send").value_or(false)) {
                    r.answer = "Done";
                } else if (!mail->property("ccRECIPIENT").value_or("").empty()) {
                    // Fetched before the second Send, which may replace the text.
                    const std::string firstFailure = mail->lastFailure();
                    mail->setProperty("ccRECIPIENT", "");
                    if (mail->call("Send").value_or(false)) {
                        r.answer = "Done_Without_CC";
                        run.note("The copy recipients were refused: " + firstFailure);
                    } else {
                        r.answer = "Failed";
                        r.reason = mail->lastFailure();
                    }
                } else {
                    r.answer = "Failed";
                    r.reason = mail->lastFailure();
                }
                if (r.answer == "Failed" && r.reason.empty())
                    r.reason = "The mail was not sent";
            }
        }
    } catch (const std::exception& e) {
        r.answer = "Failed";
        r.reason = e.what();
    } catch (...) {
        r.answer = "Failed";
        r.reason = "Unexpected error";
    }

    r.reason = answerLine(r.reason);
    if (options.brunmailMode) {
        // The failure line must not contain "Email with subject", which the desktop reads as proof
        // of sending.
        if (r.answer == "Failed") {
            run.note("Sending failed, subject \"" + subject + "\": " + r.reason);
        } else {
            run.note("Email with subject \"" + subject + "\" sent to " + recipients +
                     (r.answer == "Done_Without_CC" ? " (without its copy recipients)" : ""));
        }
        std::string text;
        for (const auto& h : run.history)
            text += h + "\r\n";
        platform::appendToFile(platform::joinPath(platform::extractFileDir(r.answerPath), kHistoryName), text);
    }
    std::string answer = r.answer + "\r\n";
    if (!r.reason.empty())
        answer += r.reason + "\r\n";
    // Written atomically, so a reader does not meet half an answer.
    platform::writeFileAtomic(r.answerPath, answer);
    removeNoCase(r.flagPath);
    return r;
}

} // namespace varno::mail
