#pragma once
// BrnMail2: hands the mail a request file describes to the desktop's mail
// client and deletes the request's flag file last. The mail client is
// reached through one driver; the shipped driver writes the mail as an
// RFC 5322 .eml file into an outbox folder for the user's mail client to
// open and send (Outlook's open item cannot be driven on Linux).

#include <memory>
#include <string>
#include <vector>

namespace varno::mail {

// The mail as the request fills the client's open item.
struct ClientMail {
    std::string subject;
    std::string body;        // plain text ("EmailText" as it is)
    std::string to;          // the last "AddRecipient" value
    std::vector<std::string> attachments;
    bool richText = false;   // the body is richTextBody
    std::string richTextBody;
    bool hebrewKeys = false; // ",HEBREW": the client's Hebrew send keys
};

class MailClientDriver {
  public:
    virtual ~MailClientDriver();
    // True when the client took the mail; error says why not.
    virtual bool send(const ClientMail& mail, std::string& error) = 0;
};

// Writes "<outbox>/BrnMail2-<date>-<time>-<n>.eml" (X-Unsent: 1, so mail
// clients open it as a new message to send). The outbox is the setting
// OutboxFolder of HKEY_CURRENT_USER\Software\Varno\BrnMail2 (our registry
// store), else the folder "Outbox" in the user's home.
class EmlOutboxDriver : public MailClientDriver {
  public:
    EmlOutboxDriver();
    explicit EmlOutboxDriver(std::string outbox);
    bool send(const ClientMail& mail, std::string& error) override;
    const std::string& outbox() const { return m_outbox; }
    const std::string& lastFile() const { return m_lastFile; }

  private:
    std::string m_outbox;
    std::string m_lastFile;
};

// The .eml text of a mail (CR LF line ends).
std::string buildEml(const ClientMail& mail, std::string& error);

struct BrnMail2Result {
    bool sent = false;
    std::string reason;
    std::string flagPath;
    std::string answerPath;
    ClientMail mail;
};

// The whole run for one argument string; never throws. Writes the answer
// file beside the request ("Done", or "Failed" and the reason) and deletes
// the flag last.
BrnMail2Result runBrnMail2(const std::string& argument, MailClientDriver& driver);

} // namespace varno::mail
