/*
 * Lets a caller drive a clsSendMail by text names, with values passed as text both ways. The
 * constructor fills a table that maps upper-case property names to setter and getter closures,
 * which convert between text and the mail object's types. Property calls go through that table,
 * while methods are picked by comparing names. Sending leaves its explanation in a string that the
 * failure event or the error list fills. Callers get the object from createMailObject.
 */
#include "mail/smtp/MailObject.h"

#include "mail/request/MailRequest.h"
#include "mail/smtp/SendMail.h"

#include <cstdlib>
#include <functional>
#include <map>

namespace varno::mail {

MailObject::~MailObject() = default;

namespace {

// Takes the leading decimal digits and gives 0 when there are none: " 25 " gives 25, "12abc" gives
// 12 and "abc" gives 0, with no error reported.
int toInt(const std::string& v) { return static_cast<int>(std::strtol(trimBlanks(v).c_str(), nullptr, 10)); }
// Words are tested before numbers, in any case. "-1" is true because it is not zero, while "yes"
// is false because toInt finds no digits in it.
bool toBool(const std::string& v)
{
    const std::string u = upperAscii(trimBlanks(v));
    return u == "TRUE" || (u != "FALSE" && u != "" && toInt(u) != 0);
}
std::string fromBool(bool v) { return v ? "True" : "False"; }

class SendMailObject : public MailObject {
  public:
    SendMailObject()
    {
        // The handler and the table closures below hold `this`, so the object must stay where it
        // was built, as it does behind the unique_ptr. Each event replaces the text of the one
        // before.
        m_mail.events.sendFailed = [this](const std::string& e) { m_lastFailure = e; };
        using S = clsSendMail;
        // These three helpers only bind member pointers. No setter or getter of m_mail runs until
        // the entry itself is used.
        auto text = [this](void (S::*set)(std::string_view), std::string (S::*get)() const) {
            return Member{[this, set](const std::string& v) { (m_mail.*set)(v); }, [this, get] { return (m_mail.*get)(); }};
        };
        auto number = [this](void (S::*set)(int), int (S::*get)() const) {
            return Member{[this, set](const std::string& v) { (m_mail.*set)(toInt(v)); },
                          [this, get] { return std::to_string((m_mail.*get)()); }};
        };
        auto flag = [this](void (S::*set)(bool), bool (S::*get)() const) {
            return Member{[this, set](const std::string& v) { (m_mail.*set)(toBool(v)); },
                          [this, get] { return fromBool((m_mail.*get)()); }};
        };
        // Keys must be upper case, because lookups convert the asked name first; a key with a
        // small letter would never be found.
        m_members = {
            {"ASHTML", flag(&S::setAsHTML, &S::AsHTML)},
            {"ATTACHMENT", text(&S::setAttachment, &S::Attachment)},
            {"BCCRECIPIENT", text(&S::setBccRecipient, &S::BccRecipient)},
            {"CCDISPLAYNAME", text(&S::setCcDisplayName, &S::CcDisplayName)},
            {"CCRECIPIENT", text(&S::setCcRecipient, &S::CcRecipient)},
            {"CONNECTRETRY", number(&S::setConnectRetry, &S::ConnectRetry)},
            {"CONNECTTIMEOUT", number(&S::setConnectTimeout, &S::ConnectTimeout)},
            {"CONTENTBASE", text(&S::setContentBase, &S::ContentBase)},
            {"DELIMITER", text(&S::setDelimiter, &S::Delimiter)},
            {"EMAILADDRESSVALIDATION", number(&S::setEmailAddressValidation, &S::EmailAddressValidation)},
            {"ENCODETYPE", number(&S::setEncodeType, &S::EncodeType)},
            {"FROM", text(&S::setFrom, &S::From)},
            {"FROMDISPLAYNAME", text(&S::setFromDisplayName, &S::FromDisplayName)},
            {"MESSAGE", text(&S::setMessage, &S::Message)},
            {"MESSAGETIMEOUT", number(&S::setMessageTimeout, &S::MessageTimeout)},
            {"PASSWORD", text(&S::setPassword, &S::Password)},
            {"PERSISTENTSETTINGS", flag(&S::setPersistentSettings, &S::PersistentSettings)},
            {"PRIORITY", number(&S::setPriority, &S::Priority)},
            {"RECEIPT", flag(&S::setReceipt, &S::Receipt)},
            {"RECIPIENT", text(&S::setRecipient, &S::Recipient)},
            {"RECIPIENTDISPLAYNAME", text(&S::setRecipientDisplayName, &S::RecipientDisplayName)},
            {"REPLYTOADDRESS", text(&S::setReplyToAddress, &S::ReplyToAddress)},
            {"POP3HOST", text(&S::setPOP3Host, &S::POP3Host)},
            {"SMTPHOST", text(&S::setSMTPHost, &S::SMTPHost)},
            {"SMTPHOSTVALIDATION", number(&S::setSMTPHostValidation, &S::SMTPHostValidation)},
            {"SMTPPORT", number(&S::setSMTPPort, &S::SMTPPort)},
            {"SUBJECT", text(&S::setSubject, &S::Subject)},
            {"USEAUTHENTICATION", flag(&S::setUseAuthentication, &S::UseAuthentication)},
            {"USEPOPAUTHENTICATION", flag(&S::setUsePopAuthentication, &S::UsePopAuthentication)},
            {"USERNAME", text(&S::setUsername, &S::Username)},
        };
    }

    bool setProperty(std::string_view name, const std::string& value) override
    {
        auto it = m_members.find(upperAscii(name));
        if (it == m_members.end())
            return false;
        // The true that follows means only that the name exists; it says nothing of whether the
        // setter accepted the value.
        it->second.set(value);
        return true;
    }

    std::optional<std::string> property(std::string_view name) const override
    {
        auto it = m_members.find(upperAscii(name));
        if (it == m_members.end())
            return std::nullopt;
        return it->second.get();
    }

    std::optional<bool> call(std::string_view method) override
    {
        const std::string m = upperAscii(method);
        if (m == "SEND") {
            // Cleared before sending, since the event handler writes during Send and an empty
            // string afterwards is the sign that no event explained the failure.
            m_lastFailure.clear();
            const bool sent = m_mail.Send();
            // A failure that raised no event (no mail server found) stays in the error list.
            if (!sent && m_lastFailure.empty())
                for (const auto& e : m_mail.errorList())
                    m_lastFailure += e + "\r\n";
            return sent;
        }
        if (m == "CONNECT")
            return m_mail.Connect();
        if (m == "DISCONNECT") {
            m_mail.Disconnect();
            return std::nullopt;
        }
        // The name is recognised but has no action, and the caller gets the same nullopt as for an
        // unknown method.
        if (m == "SHUTDOWN")
            return std::nullopt;
        return std::nullopt;
    }

    std::string lastFailure() const override { return m_lastFailure; }

  private:
    struct Member {
        std::function<void(const std::string&)> set;
        std::function<std::string()> get;
    };
    clsSendMail m_mail;
    std::string m_lastFailure;
    std::map<std::string, Member> m_members;
};

} // namespace

std::unique_ptr<MailObject> createMailObject(std::string_view progId, CreateError& error)
{
    if (upperAscii(progId) == "POSTVALINE.CLSSENDMAIL")
        return std::make_unique<SendMailObject>();
    // `error` is written only here, so on success it keeps what the caller had in it; test the
    // pointer.
    error.number = 429;
    error.description = "ActiveX component can't create object";
    return nullptr;
}

} // namespace varno::mail
