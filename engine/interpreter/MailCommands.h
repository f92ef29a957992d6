#pragma once
// The script's mail commands: ADDRECIPIENT, ADDCCRECIPIENT, ADDBCCRECIPIENT
// and ADDATTACHMENT collect one message, SENDEMAIL builds it from the mail
// variables, sends it over SMTP (libcurl) and forgets what was collected.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/interpreter/CommandTable.h"

namespace varno::interp {

class Interpreter;

// One file carried by a message, read whole when it was added.
struct MailAttachment {
    std::string name; // the file's name, CP1255
    std::string content;
};

// One recipient as it goes out.
struct MailRecipient {
    std::string name; // display name, CP1255, may be empty
    std::string address;
};

// The message as the SMTP server receives it: headers and MIME body, CR LF
// lines. Header texts outside ASCII travel as ISO-8859-8 encoded words
// (windows-1255 when the text holds a sign ISO-8859-8 lacks), the body as
// quoted-printable, attachments as base64.
struct MailMessage {
    std::string senderName, senderAddress, subject, text;
    std::vector<MailRecipient> to, cc; // blind copies get no header
    std::vector<MailAttachment> attachments;
};
std::string BuildMailMessage(const MailMessage& message);

class MailCommands {
  public:
    // showStatus: the engine window's status label, when there is one.
    explicit MailCommands(Interpreter& interp, std::function<void(std::string_view)> showStatus = {});

    // Forgets whatever an earlier run collected.
    void resetForRun();
    // One of the mail keywords on the prepared line (keyword included).
    void run(Cmd command, const std::string& line);
    // Cancel of the engine window: a send in progress is cut off.
    void cancel() { m_cancelled = true; }

    // The pending lists as the commands keep them ("name <address>|...").
    const std::string& pendingTo() const { return m_to; }
    const std::string& pendingCc() const { return m_cc; }
    const std::string& pendingBcc() const { return m_bcc; }
    std::size_t pendingAttachments() const { return m_attachments.size(); }

  private:
    void addRecipient(Cmd command, const std::string& line);
    void addAttachment(const std::string& line);
    void sendEmail();
    void send(const MailMessage& message, const std::vector<MailRecipient>& bcc);
    void status(std::string_view text);
    void stage(std::string_view text);
    void clearPending();

    Interpreter& m_interp;
    std::function<void(std::string_view)> m_showStatus;
    std::string m_to, m_cc, m_bcc;
    std::vector<MailAttachment> m_attachments;
    bool m_cancelled = false;
};

} // namespace varno::interp
