/*
 * Collects a message's settings, checks some of them on assignment and sends the result over one
 * QTcpSocket. List properties arrive as delimited text, are kept as vectors and are joined again
 * when read, so a getter need not return the exact text assigned. The conversation fields are
 * shared between the socket handlers, which run while a call is waiting, and that waiting call, so
 * a wait takes a condition to ask again and not a value. Set SMTPHostValidation before SMTPHost,
 * and fill all properties before Send.
 */
#pragma once
// clsSendMail: the mail-sending object. The caller fills its properties,
// calls Send and follows the work through four events. Failures are texts
// in its error list, reported by one SendFailed; property assignments never
// fail. The conversation waits in a nested event loop, so socket events run
// only inside its waits, and every wait has its time limit.
//
// Text is CP1255 bytes. Passwords go to the server only, never to an event.

#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AttachmentFile.h"

// A forward declaration is enough because the class holds only a pointer; code that runs or quits
// the loop must include the Qt header.
class QEventLoop;

namespace varno::mail {

// Why a file cannot be attached, in the words every mail helper answers
// with ("The file you tried to attach does not exist" for anything that is
// no regular file).
std::string attachmentRefusal(platform::AttachmentError why, std::string_view path);

// Handlers start empty, and calling an empty std::function throws std::bad_function_call, so each
// one must be tested before it is raised.
struct SendMailEvents {
    std::function<void()> sendSuccesful;
    std::function<void(const std::string& explanation)> sendFailed;
    std::function<void(const std::string& status)> status;
    std::function<void(int percentComplete)> progress;
};

class clsSendMail {
  public:
    clsSendMail();
    ~clsSendMail();
    // The socket member cannot be copied. Declaring the copy operations also removes the implicit
    // moves, so the object keeps one address for its whole life and handlers may hold a pointer to
    // it.
    clsSendMail(const clsSendMail&) = delete;
    clsSendMail& operator=(const clsSendMail&) = delete;

    SendMailEvents events;

    // Properties, in the order of the interface.
    bool AsHTML() const { return m_asHtml; }
    void setAsHTML(bool v) { m_asHtml = v; }
    std::string Attachment() const { return joinList(m_attachmentPaths); }
    void setAttachment(std::string_view v);
    std::string BccRecipient() const { return joinList(m_bccList); }
    void setBccRecipient(std::string_view v);
    std::string CcDisplayName() const { return joinList(m_ccNameList); }
    // Replaces the whole list. splitClean is const and so cannot add to m_errors: display names
    // are stored without a complaint, unlike addresses, which have validateAddressList.
    void setCcDisplayName(std::string_view v) { m_ccNameList = splitClean(v); }
    std::string CcRecipient() const { return joinList(m_ccList); }
    void setCcRecipient(std::string_view v);
    int ConnectRetry() const { return m_connectRetry; }
    void setConnectRetry(int v);
    int ConnectTimeout() const { return m_connectTimeout; }
    void setConnectTimeout(int v);
    std::string ContentBase() const { return m_contentBase; }
    void setContentBase(std::string_view v);
    std::string Delimiter() const { return m_delimiter; }
    // Keeps only the first byte, which is one whole character in CP1255: "; " becomes ";". Empty
    // text is accepted and leaves the delimiter empty.
    void setDelimiter(std::string_view v) { m_delimiter = std::string(v.substr(0, 1)); }
    int EmailAddressValidation() const { return m_emailValidation; }
    // Stored as given with no range check, so code that reads the field can meet any int;
    // EncodeType behaves the same way.
    void setEmailAddressValidation(int v) { m_emailValidation = v; }
    int EncodeType() const { return m_encodeType; }
    void setEncodeType(int v) { m_encodeType = v; }
    std::string From() const { return m_from; }
    void setFrom(std::string_view v);
    std::string FromDisplayName() const { return m_fromDisplayName; }
    void setFromDisplayName(std::string_view v);
    std::string Message() const { return m_message; }
    void setMessage(std::string_view v);
    int MessageTimeout() const { return m_messageTimeout; }
    void setMessageTimeout(int v);
    std::string Password() const { return m_password; }
    void setPassword(std::string_view v) { m_password = std::string(v); }
    // The field is an int, and any value other than 0 reads as true.
    bool PersistentSettings() const { return m_persistent != 0; }
    void setPersistentSettings(bool v);
    int Priority() const { return m_priority; }
    void setPriority(int v);
    bool Receipt() const { return m_receipt; }
    void setReceipt(bool v) { m_receipt = v; }
    std::string Recipient() const { return joinList(m_recipientList); }
    void setRecipient(std::string_view v);
    std::string RecipientDisplayName() const { return joinList(m_recipientNameList); }
    void setRecipientDisplayName(std::string_view v) { m_recipientNameList = splitClean(v); }
    std::string ReplyToAddress() const { return m_replyTo; }
    void setReplyToAddress(std::string_view v);
    std::string POP3Host() const { return m_pop3Host; }
    void setPOP3Host(std::string_view v);
    std::string SMTPHost() const { return m_smtpHost; }
    void setSMTPHost(std::string_view v);
    int SMTPHostValidation() const { return m_hostValidation; }
    void setSMTPHostValidation(int v);
    int SMTPPort() const { return m_smtpPort; }
    void setSMTPPort(int v);
    std::string Subject() const { return m_subject; }
    void setSubject(std::string_view v) { m_subject = std::string(v); }
    bool UseAuthentication() const { return m_useAuth; }
    void setUseAuthentication(bool v);
    bool UsePopAuthentication() const { return m_usePopAuth; }
    void setUsePopAuthentication(bool v);
    std::string Username() const { return m_username; }
    void setUsername(std::string_view v);

    // Methods, in the order of the interface.
    bool Connect();
    void Disconnect();
    std::string GetContentType(std::string_view strFile, std::string_view strDefault) const;
    std::string GetIPAddress(std::string& sHostName) const;
    std::string GetIPHost() const;
    bool IsValidEmailAddress(std::string_view address) const;
    // Blanks around the domain are dropped before the query. When no exchanger is found the result
    // is empty and the status event tells why, as with "a.co", which ends in "No Valid Domain
    // Specified".
    std::string MXQuery(std::string_view domain);
    bool Ping(std::string& address, std::string& roundTripTime, std::string& dataSize, bool& dataMatch) const;
    // When no host is set and the MX lookup finds none, this returns false and leaves the reason
    // in the error list without raising sendFailed; the next call raises it, with CRLF after the
    // message.
    bool Send();
    void Shutdown() {}

    // The pending failure messages (for tests and callers that look).
    const std::vector<std::string>& errorList() const { return m_errors; }
    // Returns a reference to the member, so copy the text if it must outlive the object or a later
    // change of priority.
    const std::string& priorityText() const { return m_priorityText; }
    bool message8Bit() const { return m_message8Bit; }
    int attachmentCount() const { return static_cast<int>(m_attachmentPaths.size()); }
    long long attachmentBytes() const { return m_attachmentBytes; }

    // The host check of the properties and of IsValidEmailAddress.
    static bool IsValidHostName(std::string_view host);

    // The time limit of the MX lookup (milliseconds).
    void setMxTimeoutMs(int ms) { m_mxTimeoutMs = ms; }

  private:
    // Chosen anew for each call of waitFor, since a closing connection can be expected in one wait
    // and an error in another.
    enum class OnClose { Ignore, End, Fail };

    std::string joinList(const std::vector<std::string>& list) const;
    std::vector<std::string> splitList(std::string_view text) const;
    std::vector<std::string> splitClean(std::string_view text) const;
    void validateAddressList(std::string_view text, const std::string& message);
    bool checkHost(std::string& host);
    void addError(const std::string& message);
    // The message text is the only key an error has, so pass the same wording here as to addError.
    void removeError(const std::string& message);
    void writeSetting(const std::string& key, const std::string& value) const;

    bool openConnection();
    void closeConnection();
    // The condition is a callable because its answer changes while the nested loop runs; whatever
    // it captures must stay alive until this returns.
    bool waitFor(const std::function<bool()>& flag, int seconds, bool report, OnClose onClose);
    bool waitDrained();
    void raiseFailure();
    void raiseTimeout();
    void deferFailure();
    void flushPendingFailure();
    void wake();
    void status(const std::string& text);
    bool sendLine(const std::string& line);
    bool writeRaw(const std::string& bytes);
    bool writeData(const std::string& bytes);
    bool sendAttachment(size_t index, const std::string& boundary, bool related);
    // Being const, it cannot write to m_sock: it only builds the text, and the caller has to send
    // it.
    std::string buildHeader(const std::string& boundary, bool multipart, bool related) const;
    // Addresses and names come from separate properties, so either list may be the longer one;
    // pairing them by index needs a test of both sizes.
    std::string addressList(const std::vector<std::string>& addresses, const std::vector<std::string>& names) const;
    std::string senderValue() const;
    long long estimateMessageSize() const;

    // TCP is a byte stream: one call may bring part of a reply or several at once, so bytes have
    // to be gathered before handleReply gets a reply.
    void onReadyRead();
    void handleReply(const std::string& reply);
    void onBytesWritten(qint64 bytes);

    // Properties.
    bool m_asHtml = false;
    // Parallel lists: sendAttachment gets a single index, so an attachment must hold the same
    // position in all of them.
    std::vector<std::string> m_attachmentPaths, m_attachmentFiles, m_attachmentNames;
    std::vector<bool> m_attachmentEmbedded;
    // Wider than int because a few large files can pass 2,147,483,647 bytes together.
    long long m_attachmentBytes = 0;
    long long m_attachmentNameChars = 0;
    std::vector<std::string> m_recipientList, m_recipientNameList, m_ccList, m_ccNameList, m_bccList;
    int m_connectRetry = 4;
    int m_connectTimeout = 30;
    std::string m_contentBase;
    std::string m_delimiter = ";";
    int m_emailValidation = 1;
    int m_encodeType = 0;
    std::string m_from, m_fromDisplayName, m_message, m_password, m_replyTo, m_pop3Host, m_smtpHost, m_subject, m_username;
    bool m_message8Bit = false;
    int m_messageTimeout = 60;
    int m_persistent = 0;
    int m_priority = 3;
    std::string m_priorityText;
    bool m_receipt = false;
    int m_hostValidation = 3;
    int m_smtpPort = 25;
    bool m_useAuth = false;
    bool m_usePopAuth = false;
    std::string m_zoneText;
    // Milliseconds, whereas waitFor counts in seconds, so this value must not be handed to it
    // unconverted.
    int m_mxTimeoutMs = 5000;
    std::string m_mxFailure; // why the last MX lookup failed, "" when it did not

    std::vector<std::string> m_errors;

    // Conversation.
    QTcpSocket m_sock;
    std::string m_buffer;
    // Null at the start, so code reached from a socket event must test it before use.
    QEventLoop* m_loop = nullptr;
    bool m_replyOK = false, m_dataReady = false, m_loginOffered = false, m_authParameter = false;
    bool m_loginAccepted = false, m_connected = false, m_failureRaised = false, m_pendingFailure = false;
    bool m_closing = false, m_keepConnection = false, m_progressSeen = false, m_pop3Done = false;
    bool m_inPop3 = false;
    int m_pop3Step = 0;
    long long m_bytesSent = 0, m_expectedSize = 0;
    int m_lastPercent = 0;
};

} // namespace varno::mail
