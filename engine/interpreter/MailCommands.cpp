/*
 * Gathers recipients and attachments from script commands, then builds one MIME message and sends
 * it over SMTP with libcurl. The add commands store recipients as text joined by bars and
 * attachments as file contents; sending turns both into a message, checks the settings, renders
 * the whole mail in memory and runs the transfer. During the transfer, libcurl callbacks hand out
 * the data, follow the dialogue and poll for cancelling. Pending lists are emptied after a send,
 * whether it worked or failed, so the next mail starts with none. Script text is taken as CP1255
 * throughout.
 */
#include "engine/interpreter/MailCommands.h"
#include "engine/interpreter/CurlTransfer.h"

#include <curl/curl.h>
#include <iconv.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/NameHelpers.h"
#include "platform/AttachmentFile.h"
#include "platform/Clock.h"
#include "platform/CurlLibrary.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::interp {

namespace {

constexpr std::size_t kShortString = 255; // the mail settings are short strings
constexpr long kDefaultSmtpPort = 25;
constexpr long kConnectTimeoutS = 30;
constexpr long kStallTimeoutS = 60; // no byte moving for this long ends the send

// The limit counts bytes, and longer text is cut without an error: a subject of 300 bytes goes out
// as its first 255.
std::string shortString(std::string text) {
    if (text.size() > kShortString)
        text.resize(kShortString);
    return text;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Bytes are read as unsigned because a Hebrew letter such as 0xE0 would be negative in a signed
// char and pass the comparison.
bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// A header value never carries a line break of its own: that would start a
// header the script did not mean.
std::string headerSafe(std::string_view text) {
    // Each control byte becomes one space, so the length stays the same: "a", CR, LF, "b" turns
    // into "a", two spaces, "b". Bytes from 0x80 up are kept for the charset step that follows.
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return out;
}

// Text together with the charset label it must be announced under. The two have to travel as a
// pair: bytes written under the other label would show wrong signs to the reader.
struct Charset {
    std::string name;
    std::string bytes;
};

// CP1255 text in ISO-8859-8 when every sign has a place there (the Hebrew
// letters do; points and some signs do not), else unchanged as windows-1255
// so that nothing is lost.
Charset toMailCharset(std::string_view cp1255) {
    // ASCII bytes are the same in both charsets, so no converter is needed and empty text ends
    // here too.
    if (isAscii(cp1255))
        return {"ISO-8859-8", std::string(cp1255)};
    iconv_t cd = iconv_open("ISO-8859-8", "CP1255");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        std::string in(cp1255);
        // Both charsets use one byte per sign, so twice the input plus four leaves ample room and
        // the conversion does not stop for lack of space.
        std::string out(in.size() * 2 + 4, '\0');
        char* inPtr = in.data();
        char* outPtr = out.data();
        std::size_t inLeft = in.size(), outLeft = out.size();
        // The CP1255 reader holds back a letter that a point may follow:
        // the second call lets it out.
        const bool converted =
            iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
        iconv_close(cd);
        // A sign with no place in ISO-8859-8 makes iconv return -1, which leads to the
        // windows-1255 result below. Output is used only when the whole input was read; outLeft
        // counts the unused tail, which is cut off so that no zero bytes reach the mail.
        if (converted && inLeft == 0) {
            out.resize(out.size() - outLeft);
            return {"ISO-8859-8", out};
        }
    }
    return {"windows-1255", std::string(cp1255)};
}

std::string base64(std::string_view bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

// A header text: as it is when ASCII, else encoded words of at most 75
// characters, folded onto continuation lines.
std::string encodedText(std::string_view cp1255) {
    // Line breaks are replaced before encoding, since base64 would otherwise carry them hidden to
    // the reader's side.
    const std::string text = headerSafe(cp1255);
    if (isAscii(text))
        return text;
    const Charset cs = toMailCharset(text);
    // 39 is a multiple of three, so only the last word can have base64 padding. With the longer
    // label, a word is 17 characters of "=?windows-1255?B?", 52 of base64 and 2 of "?=", which
    // makes 71 and stays under 75. Both charsets use one byte per sign, so a cut never splits a
    // letter.
    constexpr std::size_t kChunk = 39; // 52 base64 characters
    std::string out;
    for (std::size_t pos = 0; pos < cs.bytes.size(); pos += kChunk) {
        // CR LF and a space continue the same header. Readers drop the white space between
        // neighbouring encoded words, so the text joins up again without a gap.
        if (!out.empty())
            out += "\r\n ";
        out += "=?" + cs.name + "?B?" + base64(std::string_view(cs.bytes).substr(pos, kChunk)) + "?=";
    }
    return out;
}

// Gives one of three forms: the bare address in brackets when the name is blank, encoded words
// when the name has Hebrew, or a quoted string. Encoded words must stand outside quotes, because
// inside them they are shown as plain text. The address is written as it is, so it has to pass
// checkAddress before the message is built.
std::string mailbox(const std::string& name, const std::string& address) {
    const std::string safeName = headerSafe(name);
    if (trimControls(safeName).empty())
        return "<" + address + ">";
    if (!isAscii(safeName))
        return encodedText(safeName) + " <" + address + ">";
    std::string q = "\"";
    for (char c : safeName) {
        // A quote or backslash inside the quoted name needs a backslash before it, or the name
        // would end early and the rest would be read as header syntax.
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\" <" + address + ">";
}

// Puts each recipient on a line of its own; the space after the line break marks it as a
// continuation of the same header. An empty list gives an empty string, and BuildMailMessage
// leaves such a header out.
std::string addressList(const std::vector<MailRecipient>& list) {
    std::string out;
    for (const MailRecipient& r : list) {
        if (!out.empty())
            out += ",\r\n ";
        out += mailbox(r.name, r.address);
    }
    return out;
}

// Lines ended by CR LF whatever the script put (the CR of NewLine alone, LF
// alone or both).
std::string crlfLines(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // Skips the LF of a pair so that it is not counted as a second line break: "a", CR,
            // LF, "b" keeps one break, while LF followed by CR gives two.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Encodes the mail text so that it travels as short ASCII lines. The breaks are first made uniform
// by crlfLines, so a CR seen in the loop is part of a CR LF pair and is copied as a real line end.
// Other bytes outside the printable range become "=" and two hex digits: 0xE0 gives "=E0", and "="
// itself gives "=3D".
std::string quotedPrintable(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    constexpr std::size_t kMaxLine = 76;
    std::string out;
    std::size_t lineLength = 0;
    const std::string lines = crlfLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(lines[i]);
        if (c == '\r' && i + 1 < lines.size() && lines[i + 1] == '\n') {
            out += "\r\n";
            ++i;
            lineLength = 0;
            continue;
        }
        // Mail systems may strip white space at the end of a line, so a space or tab there is
        // written as "=20" or "=09". The end of the text counts as a line end too.
        const bool atLineEnd = i + 1 == lines.size() || lines[i + 1] == '\r';
        const bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd);
        std::string piece =
            plain ? std::string(1, static_cast<char>(c)) : std::string{'=', kHex[c >> 4], kHex[c & 15]};
        // One place is kept for the "=" of a soft break, which readers remove again, so content
        // stops at 75 characters. The piece is measured whole: with 73 characters on the line,
        // "=E0" would make 76, so it moves to the next line and is never split.
        if (lineLength + piece.size() > kMaxLine - 1) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += piece.size();
    }
    return out;
}

// Cuts the encoding into lines of 76 characters, each holding 57 bytes of the file. The last line
// also gets its CR LF, which the part boundary that follows relies on. Empty content gives no line
// at all.
std::string base64Lines(std::string_view bytes) {
    const std::string encoded = base64(bytes);
    std::string out;
    for (std::size_t pos = 0; pos < encoded.size(); pos += 76)
        out += encoded.substr(pos, 76) + "\r\n";
    return out;
}

// A file name as a MIME parameter: quoted ASCII, or RFC 2231 for Hebrew.
std::string fileNameParameter(std::string_view key, std::string_view cp1255) {
    const std::string name = headerSafe(cp1255);
    if (isAscii(name)) {
        std::string q;
        for (char c : name) {
            if (c == '"' || c == '\\')
                q += '\\';
            q += c;
        }
        return std::string(key) + "=\"" + q + "\"";
    }
    const Charset cs = toMailCharset(name);
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The form is key, "*=", charset, two quotes with an empty language between them, then the
    // escaped name. A Hebrew letter with byte 0xE0 followed by ".txt" as filename becomes
    // filename*=ISO-8859-8''%E0.txt.
    std::string out = std::string(key) + "*=" + cs.name + "''";
    for (unsigned char c : cs.bytes) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
            c == '-' || c == '_')
            out += static_cast<char>(c);
        else
            out += std::string{'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

// Each word is a 32-bit random number written as eight hex digits, lowest four bits first. Four
// words give the 32 digits of a Message-ID and three give the 24 digits of a boundary.
std::string randomHex(int words) {
    std::string out;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < words; ++i) {
        quint32 v = QRandomGenerator::global()->generate();
        for (int k = 0; k < 8; ++k, v >>= 4)
            out += kHex[v & 15];
    }
    return out;
}

// Takes what follows the last "@". An address without "@", or with nothing after it, falls back to
// the machine's host name and then to "localhost", so the result is not empty. Both the Message-ID
// and the path of the SMTP URL use it.
std::string domainOf(const std::string& address) {
    const std::size_t at = address.rfind('@');
    if (at != std::string::npos && at + 1 < address.size())
        return address.substr(at + 1);
    const std::string host = QSysInfo::machineHostName().toStdString();
    return host.empty() ? "localhost" : host;
}

// An address goes between "<" and ">" in the SMTP dialogue and the headers.
void checkAddress(const std::string& address) {
    // Spaces, control bytes and brackets would end the address early or add to the command it
    // stands in. Empty text passes here, so callers must rule it out first; recipientsOf drops
    // empty addresses and send checks the sender.
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == ' ')
            throw std::runtime_error("The address " + quoted(headerSafe(address)) +
                                     " is not a valid mail address.");
}

std::size_t keywordLength(Cmd command) {
    switch (command) {
    case Cmd::ADDRECIPIENT:
        return std::string_view("ADDRECIPIENT").size();
    case Cmd::ADDCCRECIPIENT:
        return std::string_view("ADDCCRECIPIENT").size();
    case Cmd::ADDBCCRECIPIENT:
        return std::string_view("ADDBCCRECIPIENT").size();
    case Cmd::ADDATTACHMENT:
        return std::string_view("ADDATTACHMENT").size();
    default:
        return std::string_view("SENDEMAIL").size();
    }
}

std::string argumentText(const std::string& line, Cmd command) {
    // The line must begin with the command word itself, because the arguments are found by
    // skipping that word's length. A line holding only the word gives empty text.
    const std::size_t k = keywordLength(command);
    return line.size() > k ? trimControls(std::string_view(line).substr(k)) : std::string();
}

// The pending list cut into recipients; pieces without an address are left out.
std::vector<MailRecipient> recipientsOf(const std::string& pending) {
    std::vector<MailRecipient> out;
    std::size_t start = 0;
    // The test is "<=" so that a last piece ending at the end of the text is handled and the loop
    // still stops. For empty pending text, start goes from 0 to 1 after one blank piece, and the
    // list comes back empty.
    while (start <= pending.size()) {
        std::size_t bar = pending.find('|', start);
        if (bar == std::string::npos)
            bar = pending.size();
        const std::string piece = trimControls(std::string_view(pending).substr(start, bar - start));
        start = bar + 1;
        if (piece.empty())
            continue;
        MailRecipient r;
        if (const std::size_t lt = piece.find('<'); lt != std::string::npos) {
            // The pieces these commands build: the address is what stands in
            // the brackets, even when that is nothing, and the name only what
            // the script gave.
            std::string inBrackets = piece.substr(lt + 1, 255);
            r.address = trimControls(inBrackets.substr(0, inBrackets.find('>')));
            // Without a name, addRecipient stores the entry as a space and the bracketed address.
            // The name is then left empty, and mailbox writes the address alone.
            if (!trimControls(std::string_view(piece).substr(0, lt)).empty())
                r.name = MailDisplayName(piece);
        } else {
            r = {MailDisplayName(piece), MailAddressOnly(piece)};
        }
        if (!r.address.empty())
            out.push_back(std::move(r));
    }
    return out;
}

// One SMTP exchange on the multi interface, so that window messages (and
// with them Cancel) are processed while it runs.
struct SmtpSession {
    std::function<void(std::string_view)> stage; // a stage line for the history and the label
    std::function<void(std::string_view)> label; // the label alone
    std::function<bool()> cancelled;
    const std::string* data = nullptr;
    // Offset of the next byte to hand to libcurl; it only grows and never passes the size of the
    // data.
    std::size_t sent = 0;
    bool sending = false;
    bool connected = false;
    std::string command;   // the last command sent
    std::string rcpt;      // the address of the last RCPT TO
    std::string lastReply; // the last complete reply line

    static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* s = static_cast<SmtpSession*>(user);
        if (!s->sending) {
            s->sending = true;
            s->stage("SMTP Sending message...");
        }
        // Hands over at most what fits in the buffer. Once everything is sent, n is 0, which tells
        // libcurl that the upload is complete.
        const std::size_t n = std::min(size * count, s->data->size() - s->sent);
        std::memcpy(buffer, s->data->data() + s->sent, n);
        s->sent += n;
        return n;
    }

    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
        auto* s = static_cast<SmtpSession*>(user);
        // The label changes only after the first read, so connecting does not show as progress.
        // The check for empty data also keeps the division below from dividing by zero. 512 bytes
        // of 2048 show as 25%.
        if (s->sending && !s->data->empty()) {
            const long long bytes = static_cast<long long>(ulnow);
            const long long percent = bytes * 100 / static_cast<long long>(s->data->size());
            s->label("Sent " + std::to_string(bytes) + " bytes (" + std::to_string(percent) + "%)...");
        }
        // A value other than zero makes libcurl stop the transfer with CURLE_ABORTED_BY_CALLBACK.
        return s->cancelled() ? 1 : 0;
    }

    void reply(const std::string& line) {
        // The last line of a reply is "ddd text"; "ddd-text" lines go before it.
        if (line.size() < 3 || (line.size() > 3 && line[3] != ' '))
            return;
        lastReply = line;
        // A reply answers the last command sent, so a 4xx or 5xx here refuses the address kept in
        // rcpt. It is only reported, as the transfer goes on with the other recipients.
        if (command.rfind("RCPT TO:", 0) == 0 && (line[0] == '4' || line[0] == '5'))
            stage("SMTP Rejected Address: " + rcpt + " - Message: " + line + "...");
    }

    static int debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
        auto* s = static_cast<SmtpSession*>(user);
        // Only the protocol dialogue is of interest; the message data and libcurl's own remarks
        // also arrive here and are passed over.
        if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
            return 0;
        std::string_view text(data, size);
        // One call may bring several lines, so the text is cut at each LF, and the CR left at the
        // end of a line is removed before it is examined.
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            std::string line(text.substr(0, end));
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            if (type == CURLINFO_HEADER_IN) {
                s->connected = true;
                s->reply(line);
            } else {
                s->command = line;
                if (line.rfind("RCPT TO:", 0) == 0) {
                    // Takes what stands between the brackets. Without a proper pair, the rest
                    // after the eight characters of "RCPT TO:" is used.
                    const std::size_t lt = line.find('<'), gt = line.rfind('>');
                    s->rcpt = lt != std::string::npos && gt != std::string::npos && gt > lt
                                  ? line.substr(lt + 1, gt - lt - 1)
                                  : line.substr(8);
                }
            }
        }
        return 0;
    }
};

} // namespace

// Renders the complete mail, headers and body, as one string with CR LF line ends. Blind copies
// have no header here: they are known only to send, which gives them to the server as recipients.
// Without attachments the text part's own headers simply continue the mail's headers; with them,
// the same text becomes the first part of a multipart body.
std::string BuildMailMessage(const MailMessage& m) {
    std::string head;
    head += "From: " + mailbox(m.senderName, m.senderAddress) + "\r\n";
    if (!m.to.empty())
        head += "To: " + addressList(m.to) + "\r\n";
    if (!m.cc.empty())
        head += "Cc: " + addressList(m.cc) + "\r\n";
    head += "Subject: " + encodedText(m.subject) + "\r\n";
    head += "Date: " + platform::clock().now().toString(Qt::RFC2822Date).toStdString() + "\r\n";
    head += "Message-ID: <" + randomHex(4) + "@" + domainOf(m.senderAddress) + ">\r\n";
    head += "MIME-Version: 1.0\r\n";

    const Charset body = toMailCharset(m.text);
    const std::string textPart = "Content-Type: text/plain; charset=" + body.name +
                                 "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
                                 quotedPrintable(body.bytes) + "\r\n";
    if (m.attachments.empty())
        return head + textPart;

    // "=_" never occurs in quoted-printable or base64 text.
    const std::string boundary = "=_VarnoPart_" + randomHex(3);
    // The boundary must be quoted in the header because it contains "=". In the body it is
    // preceded by two dashes, and the closing one is also followed by two, which tells readers
    // that no more parts come.
    std::string out = head + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n" +
                      "This is a multi-part message in MIME format.\r\n";
    out += "--" + boundary + "\r\n" + textPart;
    for (const MailAttachment& a : m.attachments) {
        out += "--" + boundary + "\r\n";
        out += "Content-Type: application/octet-stream; " + fileNameParameter("name", a.name) + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Disposition: attachment; " + fileNameParameter("filename", a.name) + "\r\n\r\n";
        out += base64Lines(a.content);
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

MailCommands::MailCommands(Interpreter& interp, std::function<void(std::string_view)> showStatus)
    : m_interp(interp), m_showStatus(std::move(showStatus)) {}

// Drops what an earlier run left pending and lowers the cancel flag; with the flag still up, the
// first mail of the new run would be stopped at once.
void MailCommands::resetForRun() {
    clearPending();
    m_cancelled = false;
}

void MailCommands::clearPending() {
    m_to.clear();
    m_cc.clear();
    m_bcc.clear();
    m_attachments.clear();
}

// The display function is optional, so an empty one is skipped. Empty text is passed on and is how
// sendEmail clears the label.
void MailCommands::status(std::string_view text) {
    if (m_showStatus)
        m_showStatus(text);
}

void MailCommands::stage(std::string_view text) {
    m_interp.log().LogMessage(LogResult, "<--- " + std::string(text));
    status(text);
}

void MailCommands::run(Cmd command, const std::string& line) {
    switch (command) {
    case Cmd::ADDRECIPIENT:
    case Cmd::ADDCCRECIPIENT:
    case Cmd::ADDBCCRECIPIENT:
        addRecipient(command, line);
        break;
    case Cmd::ADDATTACHMENT:
        addAttachment(line);
        break;
    case Cmd::SENDEMAIL:
        sendEmail();
        break;
    default:
        break;
    }
}

void MailCommands::addRecipient(Cmd command, const std::string& line) {
    const char* as = command == Cmd::ADDRECIPIENT     ? " as Recipient of "
                     : command == Cmd::ADDCCRECIPIENT ? " as a CC Recipient of "
                                                      : " as a Blind CC Recipient of ";
    // Declared outside the try block so that the error message can name the address; it is still
    // empty if splitting the arguments failed.
    std::string address;
    try {
        auto [first, second] = SplitArguments(argumentText(line, command));
        address = first;
        std::string& list = command == Cmd::ADDRECIPIENT     ? m_to
                            : command == Cmd::ADDCCRECIPIENT ? m_cc
                                                             : m_bcc;
        const std::string entry = second + " <" + address + ">";
        // The stored form is the one recipientsOf takes apart again: name, space, address in
        // brackets, with a bar between entries. Nothing is checked here, so a malformed address is
        // only refused when the mail is sent.
        list = list.empty() ? entry : list + "|" + entry;
        m_interp.log().LogMessage(LogExecution,
                                  "   ---> Added " + quoted(address) + as + "an email message... !");
        m_interp.SuccessFlag = 1;
    } catch (const std::exception& e) {
        m_interp.log().LogMessage(LogError, "   ---> *** Unable to add " + quoted(address) + as +
                                                "the email message... !");
        m_interp.log().LogMessage(LogError, std::string("           Error message: ") + e.what());
        m_interp.SuccessFlag = 0;
    }
}

void MailCommands::addAttachment(const std::string& line) {
    // The file is read now and not when the mail is sent, so later changes to it do not reach the
    // mail. Messages quote the path the script asked for, while the attachment gets the name found
    // on disk. A failure sets SuccessFlag to 0 and leaves earlier attachments in place.
    const std::string path = FullLocalPath(SplitArguments(argumentText(line, Cmd::ADDATTACHMENT)).first);
    // A file the script names is found whatever the case of its name.
    const auto found = platform::resolveNoCase(path);
    // The name as found (the system's text, not the file system's bytes).
    const std::string foundPath = found ? *found : path;
    std::optional<std::string> content;
    std::string why;
    platform::AttachmentError refusal = platform::AttachmentError::None;
    if (platform::dirExists(foundPath)) {
        why = "It is a folder, not a file.";
    } else if (!platform::pathExists(foundPath)) {
        why = "File not found.";
    } else if (content = platform::readAttachment(foundPath, refusal); !content) {
        // A FIFO or a device is never opened for good: it is no file to send.
        why = refusal == platform::AttachmentError::Missing    ? "File not found."
              : refusal == platform::AttachmentError::NotAFile ? "It is not a regular file."
              : refusal == platform::AttachmentError::TooLarge ? "It is larger than the limit of " +
                                                                    std::to_string(platform::attachmentLimit() >> 20) +
                                                                    " MB."
                                                               : "The file cannot be read.";
    }
    if (!content) {
        m_interp.log().LogMessage(LogError, "   ---> *** Unable to attach " + quoted(path) +
                                                " to an email message... !");
        m_interp.log().LogMessage(LogError, "           Error message: " + why);
        m_interp.SuccessFlag = 0;
        return;
    }
    m_attachments.push_back({platform::extractFileName(foundPath), std::move(*content)});
    m_interp.log().LogMessage(LogExecution,
                              "   ---> Added " + quoted(path) + " as attachment to an email message... !");
    m_interp.SuccessFlag = 1;
}

// Takes the mail's settings from script variables at this moment, so they may be set before or
// after the add commands. An ordinary failure is logged and leaves SuccessFlag at 0, and the
// script goes on.
void MailCommands::sendEmail() {
    Variables& vars = m_interp.vars();
    try {
        MailMessage m;
        m.senderName = shortString(vars.GetVariable("EmailSenderName"));
        m.senderAddress = shortString(vars.GetVariable("EmailSender"));
        m.subject = shortString(vars.GetVariable("EmailSubject"));
        m.text = vars.GetVariable("EmailText");
        m.to = recipientsOf(m_to);
        m.cc = recipientsOf(m_cc);
        const std::vector<MailRecipient> bcc = recipientsOf(m_bcc);
        m.attachments = std::move(m_attachments);
        send(m, bcc);
        m_interp.log().LogMessage(LogExecution, "   ---> Email with subject \"" +
                                                    vars.GetVariable("EmailSubject") + " sent... !");
        m_interp.SuccessFlag = 1;
    } catch (const std::exception& e) {
        m_interp.log().LogMessage(LogError, "   ---> ** Error preparing email to " +
                                                quoted(vars.GetVariable("EmailAddress")) + ", Subject \"" +
                                                vars.GetVariable("EmailSubject") + "... !");
        m_interp.log().LogMessage(LogError, std::string("           Error message: ") + e.what());
        m_interp.SuccessFlag = 0;
        // Clearing comes before the rethrow because the lines after the catch block are not
        // reached then. Only a cancelled or stopped run passes the exception on to the caller.
        clearPending();
        status("");
        if (m_cancelled || m_interp.StopRequested)
            throw;
    }
    clearPending();
    status("");
}

// Checks the settings before anything touches the network, then builds the mail, sets up libcurl
// and runs the transfer. It returns normally only when libcurl reports success and throws
// otherwise; sendEmail turns the exception into log lines.
void MailCommands::send(const MailMessage& message, const std::vector<MailRecipient>& bcc) {
    const std::string host = trimControls(shortString(m_interp.vars().GetVariable("EmailServer")));
    const std::string portText = trimControls(m_interp.vars().GetVariable("EmailPort"));
    long port = kDefaultSmtpPort;
    // A port text that is empty or gives no number keeps port 25, while a number out of range is
    // an error: "0" and "70000" both throw.
    if (const auto n = ftp::ParseWholeNumber(portText); n && !portText.empty()) {
        if (*n < 1 || *n > 65535)
            throw std::runtime_error("The port " + portText + " is not a valid port.");
        port = *n;
    }
    if (host.empty())
        throw std::runtime_error("No SMTP server is given.");
    if (message.senderAddress.empty())
        throw std::runtime_error("No sender address is given.");
    checkAddress(message.senderAddress);
    // The server is given To, Cc and blind copy addresses in one list. This is the only place
    // where the blind ones appear.
    std::vector<std::string> recipients;
    for (const auto* list : {&message.to, &message.cc, &bcc})
        for (const MailRecipient& r : *list) {
            checkAddress(r.address);
            recipients.push_back(r.address);
        }
    if (recipients.empty())
        throw std::runtime_error("No recipient is given.");

    stage("SMTP Preparing Email...");
    const std::string data = BuildMailMessage(message);

    // The host goes in through the URL parser, so that a server name cannot
    // carry a path, a user or another scheme.
    // libcurl is opened by the first mail; a failure to open it is the
    // command's failure.
    std::string loadError;
    const platform::CurlApi* api = platform::curl(&loadError);
    if (!api)
        throw std::runtime_error("The mail client cannot be started: " + loadError);
    const platform::CurlApi& curl = *api;
    // libcurl uses this URL object during the transfer without copying it. It is declared before
    // the easy handle so that it is destroyed after it.
    std::unique_ptr<CURLU, decltype(curl.url_cleanup)> url(curl.url(), curl.url_cleanup);
    if (!url || curl.url_set(url.get(), CURLUPART_SCHEME, "smtp", 0) != CURLUE_OK ||
        curl.url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
        curl.url_set(url.get(), CURLUPART_PORT, std::to_string(port).c_str(), 0) != CURLUE_OK ||
        curl.url_set(url.get(), CURLUPART_PATH, ("/" + domainOf(message.senderAddress)).c_str(),
                     CURLU_URLENCODE) != CURLUE_OK)
        throw std::runtime_error("The SMTP server name " + quoted(host) + " is not valid.");

    std::unique_ptr<CURL, decltype(curl.easy_cleanup)> easy(curl.easy_init(), curl.easy_cleanup);
    std::unique_ptr<CURLM, decltype(curl.multi_cleanup)> multi(curl.multi_init(), curl.multi_cleanup);
    if (!easy || !multi)
        throw std::runtime_error("The mail client cannot be started.");
    std::unique_ptr<curl_slist, decltype(curl.slist_free_all)> rcpt(nullptr, curl.slist_free_all);
    for (const std::string& r : recipients) {
        curl_slist* next = curl.slist_append(rcpt.get(), ("<" + r + ">").c_str());
        if (!next)
            throw std::bad_alloc();
        // Appending to a list that has entries returns the same head, so a plain reset would free
        // the list just extended. Releasing first avoids that, and if appending fails, the old
        // list is still owned and gets freed.
        rcpt.release();
        rcpt.reset(next);
    }

    // The callbacks hold a pointer to this object, and closing the connection can still call them.
    // It must therefore outlive the resets of both handles further down.
    SmtpSession session;
    session.stage = [this](std::string_view t) { stage(t); };
    session.label = [this](std::string_view t) { status(t); };
    session.cancelled = [this] { return m_cancelled || m_interp.StopRequested; };
    session.data = &data;
    char error[CURL_ERROR_SIZE] = {};

    CURL* e = easy.get();
    curl.easy_setopt(e, CURLOPT_CURLU, url.get());
    curl.easy_setopt(e, CURLOPT_MAIL_FROM, ("<" + message.senderAddress + ">").c_str());
    curl.easy_setopt(e, CURLOPT_MAIL_RCPT, rcpt.get());
    curl.easy_setopt(e, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L); // a refused recipient is skipped
    curl.easy_setopt(e, CURLOPT_UPLOAD, 1L);
    // The option function takes variable arguments, so each value must have exactly the type
    // libcurl reads: curl_off_t here, long for the flags and timeouts.
    curl.easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl.easy_setopt(e, CURLOPT_READFUNCTION, &SmtpSession::read);
    curl.easy_setopt(e, CURLOPT_READDATA, &session);
    curl.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &SmtpSession::progress);
    curl.easy_setopt(e, CURLOPT_XFERINFODATA, &session);
    curl.easy_setopt(e, CURLOPT_VERBOSE, 1L); // the dialogue reaches the debug function only
    curl.easy_setopt(e, CURLOPT_DEBUGFUNCTION, &SmtpSession::debug);
    curl.easy_setopt(e, CURLOPT_DEBUGDATA, &session);
    curl.easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl.easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, kStallTimeoutS);
    // Less than one byte per second for 60 seconds ends a transfer that stands still; a slow one
    // that keeps moving is left alone.
    curl.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallTimeoutS);
    curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);

    const CurlOutcome outcome =
        RunCurlPumping(curl, multi.get(), e, [&session] { return session.cancelled(); }, CURLE_SEND_ERROR);
    // Cancelling can be noticed by the pumping loop or by the progress callback; both are brought
    // to the same code so that one check below covers them.
    const CURLcode result = outcome.cancelled ? CURLE_ABORTED_BY_CALLBACK : outcome.result;
    if (result == CURLE_OK)
        stage("SMTP Sent - Closing...");
    // Removing the handle and ending the multi handle says QUIT and closes.
    curl.multi_remove_handle(multi.get(), e);
    multi.reset();
    easy.reset();
    if (session.connected)
        stage("SMTP Closed...");

    if (result == CURLE_ABORTED_BY_CALLBACK && session.cancelled())
        throw std::runtime_error("The mail was cancelled.");
    if (result != CURLE_OK) {
        // The buffer starts zeroed, so an empty first byte means libcurl left no details and the
        // general text for the code is used instead.
        std::string why = error[0] ? std::string(error) : std::string(curl.easy_strerror(result));
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
            why.pop_back();
        // A refusal by the server is added in its own words, for example "(550 No such user)". A
        // last reply that was positive says nothing about the failure and is left out.
        if (!session.lastReply.empty() && (session.lastReply[0] == '4' || session.lastReply[0] == '5'))
            why += " (" + session.lastReply + ")";
        throw std::runtime_error(why);
    }
}

} // namespace varno::interp
