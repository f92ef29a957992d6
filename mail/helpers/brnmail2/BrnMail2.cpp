/*
 * Turns a mail request file into an unsent .eml message in an outbox folder and writes an answer
 * file saying whether that worked. runBrnMail2 strips the options from its argument, collects the
 * request's entries into a ClientMail and hands it to a MailClientDriver. EmlOutboxDriver is the
 * driver here: it has buildEml compose the whole message in memory, then stores it under a free
 * name. Failures travel back as text, through the error parameters into the result's reason and
 * from there into the answer file.
 */
#include "mail/helpers/brnmail2/BrnMail2.h"

#include "mail/request/MailRequest.h"
#include "mail/smtp/MailCodecs.h"
#include "mail/smtp/SendMail.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/TextFile.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

#include <QDir>

namespace varno::mail {

MailClientDriver::~MailClientDriver() = default;

namespace {

bool endsWithNoCase(const std::string& text, std::string_view tail)
{
    // The size test comes first because substr would throw if the subtraction wrapped round for a
    // text shorter than the tail.
    return text.size() >= tail.size() && upperAscii(text.substr(text.size() - tail.size())) == upperAscii(tail);
}

// "<folder>\BODY.<name>" for the first attachment "<folder>\<name>".
std::string sideFile(const std::string& path, std::string_view prefix)
{
    // With no folder part the result is empty, and callers take that as no side file to look for.
    const size_t p = path.find_last_of("/\\");
    if (p == std::string::npos)
        return {};
    std::string name = path.substr(0, p + 1) + std::string(prefix) + path.substr(p + 1);
    // A doubled extension is cut to one: "C:\X\A.RTF.RTF" with prefix "BODY." gives
    // "C:\X\BODY.A.RTF".
    if (endsWithNoCase(name, ".RTF.RTF"))
        name.resize(name.size() - 4);
    return name;
}

// Removes the file under the exact name, then under each spelling that differs only in case, since
// several can exist side by side on a case-sensitive file system. The loop has to stop at the
// first failed removal, or it would find the same file for ever.
void removeNoCase(const std::string& path)
{
    platform::removeFile(path);
    const std::string dir = platform::extractFileDir(path);
    while (auto found = platform::findNoCase(dir.empty() ? "." : dir, platform::extractFileName(path)))
        if (!platform::removeFile(*found))
            break;
}

} // namespace

EmlOutboxDriver::EmlOutboxDriver()
{
    // A missing or empty registry value falls back to "Outbox" in the home folder.
    auto folder = platform::registryRead("HKEY_CURRENT_USER", "Software\\Varno\\BrnMail2", "OutboxFolder");
    m_outbox = folder && !folder->empty() ? platform::mapWindowsPath(*folder)
                                          : platform::joinPath(platform::toCp1255(QDir::homePath()), "Outbox");
}

EmlOutboxDriver::EmlOutboxDriver(std::string outbox) : m_outbox(std::move(outbox)) {}

// Returns the complete message, or an empty string with error set when an attachment can't be
// read. A finished message always starts with its headers, so empty can only mean failure.
std::string buildEml(const ClientMail& mail, std::string& error)
{
    // One clock reading serves both the boundary and the Date header.
    const QDateTime now = platform::clock().now();
    const std::string boundary = boundaryText(now);
    std::string h = "X-Unsent: 1\r\n";
    // Each recipient of the "To" value, as the client's own To field takes them.
    std::string to;
    size_t start = 0;
    const std::string toValue = stripControls(mail.to);
    // Splits at semicolons and commas and drops blank pieces: "a@x;; b@y" becomes "<a@x>" and
    // "<b@y>", joined by a comma and a folded line. The last piece has no separator after it and
    // ends the loop.
    for (;;) {
        const size_t semi = toValue.find_first_of(";,", start);
        const std::string address = trimBlanks(toValue.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (!address.empty())
            to += std::string(to.empty() ? "" : ", \r\n\t") + "<" + address + ">";
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    h += "To: " + to + "\r\n";
    h += "Subject: " + encodeHeader(stripControls(mail.subject), false) + "\r\n";
    h += "Date: " + dateText(now, zoneText(now)) + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n\r\n";
    // Folding happens before any body is appended, so message text and base64 data are not touched
    // by it.
    h = foldHeaderLines(h);
    h += "This is a multi-part message in MIME format.\r\n\r\n";
    h += "--" + boundary + "\r\n";
    // The two bodies exclude each other: with richText set, mail.body is ignored.
    if (mail.richText) {
        h += "Content-Type: text/rtf;\r\n\tcharset=\"windows-1255\"\r\n";
        h += "Content-Transfer-Encoding: base64\r\n\r\n";
        h += base64EncodeBytes(mail.richTextBody) + "\r\n";
    } else {
        const std::string body = normalizeMessage(mail.body);
        h += "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-8\"\r\n";
        h += std::string("Content-Transfer-Encoding: ") + (has8Bit(body) ? "8bit" : "7bit") + "\r\n\r\n";
        h += body + "\r\n\r\n";
    }
    for (const auto& path : mail.attachments) {
        const std::string file = findNamedFile(path);
        platform::AttachmentError why = platform::AttachmentError::None;
        auto bytes = platform::readAttachment(file, why);
        if (!bytes) {
            error = attachmentRefusal(why, path);
            return {};
        }
        std::string name;
        // Quotes and backslashes get a backslash in front because the name goes into quoted header
        // parameters: a"b.txt becomes a\"b.txt.
        for (char c : stripControls(platform::extractFileName(path))) {
            if (c == '"' || c == '\\')
                name += '\\';
            name += c;
        }
        h += "--" + boundary + "\r\n";
        h += "Content-Type: " + contentTypeOf(name, "application/octet-stream") + ";\r\n\tname=\"" + name + "\"\r\n";
        h += "Content-Transfer-Encoding: base64\r\n";
        h += "Content-Disposition: attachment;\r\n\tfilename=\"" + name + "\"\r\n\r\n";
        h += base64EncodeBytes(*bytes) + "\r\n";
    }
    // The two trailing hyphens mark the end of the last part.
    h += "--" + boundary + "--\r\n";
    return h;
}

// Composes first and touches the disk afterwards, so a refused attachment leaves neither a folder
// nor a file behind.
bool EmlOutboxDriver::send(const ClientMail& mail, std::string& error)
{
    const std::string eml = buildEml(mail, error);
    if (eml.empty())
        return false;
    if (!platform::dirExists(m_outbox) && !QDir().mkpath(platform::fromCp1255(m_outbox))) {
        error = "The outbox folder cannot be created: " + m_outbox;
        return false;
    }
    const std::string base = "BrnMail2-" + platform::clock().now().toString("yyyyMMdd-hhmmss").toStdString();
    // Numbers from 1 to 9999 tell apart mails made in the same second; a name already taken is
    // passed over, so an earlier mail is kept.
    for (int n = 1; n < 10000; ++n) {
        const std::string path = platform::joinPath(m_outbox, base + "-" + std::to_string(n) + ".eml");
        if (platform::pathExists(path))
            continue;
        if (!platform::writeFileAtomic(path, eml)) {
            error = "The mail cannot be written to the outbox folder: " + m_outbox;
            return false;
        }
        // Set only after a successful write.
        m_lastFile = path;
        return true;
    }
    error = "The outbox folder is full: " + m_outbox;
    return false;
}

// Runs one request from argument to answer file. Exceptions thrown while the request is read or
// sent become a failed result, so the answer is still written and the flag file still removed.
BrnMail2Result runBrnMail2(const std::string& argument, MailClientDriver& driver)
{
    BrnMail2Result r;
    std::string path = trimBlanks(argument);
    const std::string upper = upperAscii(path);
    // The options stand at the end, ",HEBREW" before ",PASTERTF".
    if (upper.find(",PASTERTF") != std::string::npos) {
        // Nine is the length of ",PASTERTF" and seven that of ",HEBREW".
        // "C:\A.TXT,HEBREW,PASTERTF" shrinks to "C:\A.TXT,HEBREW" and then to "C:\A.TXT".
        r.mail.richText = true;
        path.resize(path.size() >= 9 ? path.size() - 9 : 0);
    }
    if (upperAscii(path).find(",HEBREW") != std::string::npos) {
        r.mail.hebrewKeys = true;
        path.resize(path.size() >= 7 ? path.size() - 7 : 0);
    }
    r.flagPath = findNamedFile(flagPathOf(path));
    r.answerPath = answerPathOf(path);
    try {
        // An answer left from an earlier run must not be taken for this one's.
        removeNoCase(r.answerPath);
        std::optional<std::vector<std::string>> lines;
        if (path.size() >= 4)
            lines = readRequestLines(findNamedFile(path));
        if (!lines) {
            r.reason = "The mail request file cannot be read: " + path;
        } else {
            int attachments = 0;
            std::string subjectOverride;
            for (const auto& line : *lines) {
                const RequestEntry e = helperEntry(line);
                if (e.key == "EMAILSUBJECT") {
                    // A subject already read from a side file wins over the entry's own value.
                    r.mail.subject = subjectOverride.empty() ? e.value : subjectOverride;
                } else if (e.key == "EMAILTEXT") {
                    if (!r.mail.richText)
                        r.mail.body = e.value;
                } else if (e.key == "ADDRECIPIENT") {
                    // A later entry replaces an earlier one; several addresses go into one value,
                    // which buildEml splits.
                    r.mail.to = e.value;
                } else if (e.key == "ADDATTACHMENT") {
                    ++attachments;
                    auto readBody = [&](const std::string& file) -> bool {
                        platform::AttachmentError why = platform::AttachmentError::None;
                        auto bytes = platform::readAttachment(findNamedFile(file), why);
                        if (!bytes)
                            return false;
                        std::string body = *bytes;
                        const size_t at = body.find("{\\header");
                        // Blanks out the seven characters of "\header" but keeps the brace, so the
                        // group stays balanced and the length unchanged.
                        if (at != std::string::npos)
                            body.replace(at + 1, 7, 7, ' ');
                        r.mail.richTextBody = body;
                        return true;
                    };
                    // With the rich text option the first attachment entry names the body and is
                    // not attached itself: of A.RTF and B.PDF, only B.PDF goes along as a file.
                    if (r.mail.richText && attachments == 1) {
                        if (!readBody(e.value))
                            r.reason = "The body file cannot be read: " + e.value;
                        continue;
                    }
                    r.mail.attachments.push_back(e.value);
                    // Refused at once: what the client could not attach.
                    platform::AttachmentError why = platform::AttachmentError::None;
                    // Opened only to test it; the bytes are read later, in buildEml. The first
                    // refusal is the one kept, and any reason stops the mail from reaching the
                    // driver.
                    if (std::FILE* file = platform::openAttachment(findNamedFile(e.value), why))
                        std::fclose(file);
                    else if (r.reason.empty())
                        r.reason = attachmentRefusal(why, e.value);
                    // Without the option, the first attachment may bring its own body and subject
                    // in files beside it. Either may be missing: the plain text body or the
                    // entry's subject then stands.
                    if (!r.mail.richText && attachments == 1) {
                        const std::string bodyFile = sideFile(e.value, "BODY.");
                        if (!bodyFile.empty() && platform::fileExists(findNamedFile(bodyFile)) && readBody(bodyFile))
                            r.mail.richText = true;
                        const std::string subjectFile = sideFile(e.value, "SUBJECT.");
                        if (!subjectFile.empty()) {
                            platform::AttachmentError why = platform::AttachmentError::None;
                            if (auto bytes = platform::readAttachment(findNamedFile(subjectFile), why)) {
                                auto subjectLines = platform::splitLines(*bytes);
                                if (!subjectLines.empty())
                                    subjectOverride = subjectLines.front();
                            }
                        }
                    }
                }
            }
            if (r.reason.empty()) {
                std::string error;
                r.sent = driver.send(r.mail, error);
                if (!r.sent)
                    r.reason = error.empty() ? "The mail client did not take the mail" : error;
            }
        }
    } catch (const std::exception& e) {
        r.sent = false;
        r.reason = e.what();
    } catch (...) {
        r.sent = false;
        r.reason = "Unexpected error";
    }
    platform::writeFileAtomic(r.answerPath, r.sent ? std::string("Done\r\n") : "Failed\r\n" + answerLine(r.reason) + "\r\n");
    // The flag goes last, after the answer has been written, so a program that waits for the flag
    // to vanish doesn't look for the answer too early.
    removeNoCase(r.flagPath);
    return r;
}

} // namespace varno::mail
