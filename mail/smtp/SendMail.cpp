/*
 * Sends one mail over a plain TCP socket, with an optional POP3 login first and an optional SMTP
 * login after the greeting. The setters check and store values and collect complaints in one error
 * list; Send refuses to start while that list holds something, then walks through connection,
 * envelope, header, text and attachments. Socket signals only set flags and wake the innermost
 * local event loop, while waitFor blocks on such a flag with a time limit. So a flag must be
 * cleared before the command whose reply sets it. Failures found inside a signal are marked
 * pending and raised by the waiting code, which reports the joined errors once and closes the
 * connection.
 */
#include "mail/smtp/SendMail.h"

#include "mail/request/MailRequest.h"
#include "mail/smtp/MailCodecs.h"
#include "mail/smtp/NameServices.h"
#include "platform/AttachmentFile.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <sys/stat.h>

namespace varno::mail {

namespace {

// Kept in capitals because IsValidHostName turns the host into capitals before it looks here; an
// entry in small letters would not be found.
const char kTopLevelDomains[] =
    "COM ORG NET EDU GOV MIL INT AF AL DZ AS AD AO AI AQ AG AR AM AW AC AU AT AZ BS BH BD BB BY BZ BT BJ BE BM BO BA "
    "BW BV BR IO BN BG BF BI KH CM CA CV KY CF TD CL CN CX CC CO KM CD CG CK CR CI HR CU CY CZ DK DJ DM DO TP EC EG "
    "SV GQ ER EE ET FK FO FJ FI FR GF PF TF GA GM GE DE GH GI GR GL GD GP GU GT GG GN GW GY HT HM VA HN HK HU IS IN "
    "ID IR IQ IE IM IL IT JM JP JE JO KZ KE KI KP KR KW KG LA LV LB LS LR LY LI LT LU MO MK MG MW MY MV ML MT MH MQ "
    "MR MU YT MX FM MD MC MN MS MA MZ MM NA NR NP NL AN NC NZ NI NE NG NU NF MP NO OM PK PW PA PG PY PE PH PN PL PT "
    "PR QA RE RO RU RW KN LC VC WS SM ST SA SN SC SL SG SK SI SB SO ZA GS ES LK SH PM SD SR SJ SZ SE CH SY TW TJ TZ "
    "TH TG TK TO TT TN TR TM TC TV UG UA AE GB US UM UY UZ VU VE VN VG VI WF EH YE YU ZR ZM ZW UK";

// The constructor reads and writeSetting writes under this same root and key, so changing either
// constant cuts users off from the values they have stored.
const char kRoot[] = "HKEY_CURRENT_USER";
const char kSettingsKey[] = "Software\\VB and VBA Program Settings\\zqSendMail\\Settings";

// These texts are also the keys by which removeError takes a complaint back, so a setter must add
// and remove the very same constant.
const std::string kMsgBcc = "Invalid Bcc: Recipient E-mail Address";
const std::string kMsgCc = "Invalid Cc: Recipient E-mail Address";
const std::string kMsgFrom = "Missing or Invalid Sender E-mail Address";
const std::string kMsgRecipient = "Missing or Invalid Recipient E-mail Address";
const std::string kMsgPop3Host = "Invalid or Missing POP3 Host Name";
const std::string kMsgSmtpHost = "Invalid or Missing SMTP Host Name";
const std::string kMsgPort = "Invalid Remote Port";
const std::string kMsgAttachment = "The file you tried to attach does not exist";
const std::string kMsgAttachmentSize = "The file you tried to attach is larger than the limit of ";
const std::string kMsgTimeout = "Timeout occurred: The SMTP Host did not respond to the request";
const std::string kMsgClosed = "The SMTP Host closed the connection";

// Changes the letters A to Z only, byte for byte. The result has the length of the source, so a
// position found in it holds for the source too; splitList depends on that.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equalNoCase(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Takes the text only when the whole of it is a decimal number: " 25" gives 25, while "25x" and
// blank text give nullopt, and the caller keeps its default.
std::optional<long> readNumber(const std::string& text)
{
    const std::string t = trimBlanks(text);
    if (t.empty())
        return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (*end != '\0')
        return std::nullopt;
    return v;
}

// Accepts both the numeric form that boolText writes and the words, in any letter case. Anything
// else is nullopt rather than false, so that the caller picks the default.
std::optional<bool> readBool(const std::string& text)
{
    const std::string t = lower(trimBlanks(text));
    if (t == "-1" || t == "true")
        return true;
    if (t == "0" || t == "false")
        return false;
    return std::nullopt;
}

std::string readSetting(const std::string& key, const std::string& fallback)
{
    auto v = platform::registryRead(kRoot, kSettingsKey, key);
    return v ? *v : fallback;
}

// A number that is not negative gets a leading blank where its sign would stand, so 25 is stored
// as " 25"; readNumber trims it off again.
std::string numberText(long v) { return v < 0 ? std::to_string(v) : " " + std::to_string(v); }
std::string boolText(bool v) { return v ? "-1" : "0"; }

// An attachment path as given, or the same path found on this machine
// (a Windows-style path mapped, letters in any case).
std::optional<std::string> existingFile(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    // The path as given wins. Mapping and the search without regard to case are tried only after
    // it fails, so an exact match is not replaced by a file that differs in letter case.
    if (platform::fileExists(path))
        return path;
    const std::string mapped = platform::mapWindowsPath(path);
    if (auto found = platform::resolveNoCase(mapped); found && platform::fileExists(*found))
        return *found;
    return std::nullopt;
}

// Returns 0 when the file cannot be examined, which callers cannot tell from an empty file. The
// path takes the same conversion to a disk path that its CP1255 text needs.
long long fileLength(const std::string& path)
{
    struct stat st{};
    if (::stat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st) != 0)
        return 0;
    return static_cast<long long>(st.st_size);
}

// A file name written into a MIME header: no control character, quotes escaped.
std::string headerFileName(const std::string& name)
{
    std::string out;
    // Dropping control characters keeps a name from starting a header line of its own. The
    // backslash is escaped as well as the quote, because inside a quoted string it would otherwise
    // swallow the character after it: a"b becomes a\"b.
    for (char c : stripControls(name)) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- creation

clsSendMail::clsSendMail()
{
    // This switch is read first and decides whether the other stored values are looked at. Text
    // that is not a number leaves the member's own default in place.
    if (auto v = readNumber(readSetting("PersistentSettings", "0")))
        m_persistent = static_cast<int>(*v);
    if (m_persistent != 0) {
        // The fallback serves twice: for a value that is not stored and for one that is stored but
        // is not a number.
        auto num = [](const std::string& key, int fallback) {
            auto v = readNumber(readSetting(key, std::to_string(fallback)));
            return v ? static_cast<int>(*v) : fallback;
        };
        auto flag = [](const std::string& key) { return readBool(readSetting(key, "0")).value_or(false); };
        m_from = readSetting("From", "");
        m_fromDisplayName = readSetting("FromDisplayName", "");
        m_pop3Host = readSetting("Pop3Host", "");
        m_smtpHost = readSetting("RemoteHost", "");
        m_smtpPort = num("RemotePort", 25);
        m_hostValidation = num("SMTPHostValidation", 3);
        m_emailValidation = num("EmailValidation", 1);
        m_connectTimeout = num("ConnectTimeout", 30);
        m_messageTimeout = num("MessageTimeout", 60);
        m_connectRetry = num("ConnectRetry", 4);
        m_encodeType = num("EncodeType", 0);
        m_username = readSetting("Username", "");
        m_useAuth = flag("UseAuthentication");
        m_usePopAuth = flag("UsePopAuthentication");
    }
    // Worked out once per object; buildHeader puts the same zone text into each Date line.
    m_zoneText = zoneText(platform::clock().now());

    // The handlers only note what happened and wake the waiting loop. What follows from it is
    // decided in waitFor and its callers, outside the socket's signal.
    QObject::connect(&m_sock, &QTcpSocket::connected, &m_sock, [this] {
        m_connected = true;
        wake();
    });
    QObject::connect(&m_sock, &QTcpSocket::disconnected, &m_sock, [this] {
        m_connected = false;
        wake();
    });
    QObject::connect(&m_sock, &QTcpSocket::readyRead, &m_sock, [this] { onReadyRead(); });
    QObject::connect(&m_sock, &QTcpSocket::bytesWritten, &m_sock, [this](qint64 n) { onBytesWritten(n); });
    QObject::connect(&m_sock, &QTcpSocket::errorOccurred, &m_sock, [this](QAbstractSocket::SocketError e) {
        // A close by the server also shows as the unconnected state, and each wait treats that in
        // its own way through OnClose. During our own close, errors of the socket no longer
        // matter.
        if (e == QAbstractSocket::RemoteHostClosedError || m_closing)
            return; // a close, reported as such
        addError(m_sock.errorString().toStdString());
        deferFailure();
    });
}

clsSendMail::~clsSendMail()
{
    // The goodbye has to come before the signals are cut, because closeConnection waits for a
    // reply that arrives through them. Cutting them afterwards keeps the handlers, which hold
    // this, from running while the members are being destroyed.
    if (m_sock.state() != QAbstractSocket::UnconnectedState)
        closeConnection();
    m_sock.disconnect();
}

// ---------------------------------------------------------------- helpers

void clsSendMail::writeSetting(const std::string& key, const std::string& value) const
{
    // The switch itself is exempt from the test. Otherwise turning persistence off could not be
    // stored, since setPersistentSettings has already set m_persistent to 0 when it calls here.
    if (m_persistent == 0 && key != "PersistentSettings")
        return;
    platform::registryWrite(kRoot, kSettingsKey, key, value);
}

// Keeps one copy of a message, compared without regard to case, so a setter called twice with a
// bad value does not repeat its complaint in the failure text.
void clsSendMail::addError(const std::string& message)
{
    for (const auto& e : m_errors)
        if (equalNoCase(e, message))
            return;
    m_errors.push_back(message);
}

void clsSendMail::removeError(const std::string& message)
{
    std::erase_if(m_errors, [&](const std::string& e) { return equalNoCase(e, message); });
}

std::string clsSendMail::joinList(const std::vector<std::string>& list) const
{
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            out += m_delimiter;
        out += list[i];
    }
    return out;
}

// Cuts at each delimiter and keeps empty pieces: with ";" the text "a;b;" gives "a", "b" and "".
// Empty text gives no pieces at all, and an empty delimiter gives the whole text as one piece.
std::vector<std::string> clsSendMail::splitList(std::string_view text) const
{
    std::vector<std::string> out;
    if (text.empty())
        return out;
    if (m_delimiter.empty())
        return {std::string(text)};
    // The delimiter may contain letters and is matched in any case. The search runs on the lowered
    // copies, but the pieces are cut from the original text.
    const std::string low = lower(text), delim = lower(m_delimiter);
    size_t start = 0;
    for (;;) {
        const size_t at = low.find(delim, start);
        out.emplace_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + delim.size();
    }
    return out;
}

// Trims each piece and takes out tabs and CR LF pairs, so a list folded over several lines still
// gives whole addresses. A CR or LF standing alone stays here and is dropped by stripControls when
// the address is written out.
std::vector<std::string> clsSendMail::splitClean(std::string_view text) const
{
    auto items = splitList(text);
    for (auto& item : items) {
        std::string t = trimBlanks(item);
        std::string clean;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
                ++i;
                continue;
            }
            if (t[i] == '\t')
                continue;
            clean += t[i];
        }
        item = clean;
    }
    return items;
}

// Withdraws the old complaint before judging the new text, so a corrected value clears its error
// even when validation is switched off. One bad piece is enough for the message. Empty text has no
// pieces and passes; Send checks for a missing sender or recipient itself.
void clsSendMail::validateAddressList(std::string_view text, const std::string& message)
{
    removeError(message);
    if (m_emailValidation != 1)
        return;
    for (const auto& piece : splitList(text))
        if (!IsValidEmailAddress(piece)) {
            addError(message);
            return;
        }
}

bool clsSendMail::IsValidHostName(std::string_view host)
{
    // Trimmed here, so a blank after an address in a list does not make its host invalid.
    const std::string h = upperAscii(trimBlanks(host));
    if (isDottedIP(h))
        return true;
    // A name without a dot is refused, so a bare machine name does not pass this check, while a
    // dotted IP address was accepted above.
    const size_t dot = h.rfind('.');
    if (dot == std::string::npos)
        return false;
    return std::string_view(kTopLevelDomains).find(h.substr(dot + 1)) != std::string_view::npos;
}

bool clsSendMail::IsValidEmailAddress(std::string_view address) const
{
    // Exactly one "@" is required. Only the part behind it is judged; the part before it is not
    // looked at.
    const size_t at = address.find('@');
    if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos)
        return false;
    return IsValidHostName(address.substr(at + 1));
}

// Judges the host by the chosen mode: 1 by its form, 2 by a ping, 3 by resolving it, and any other
// number accepts it. The host is changed only on success: mode 2 puts the address that answered in
// its place, mode 3 the name as GetIPAddress hands it back. Callers must not pass an empty host,
// which mode 3 would take for the local machine.
bool clsSendMail::checkHost(std::string& host)
{
    switch (m_hostValidation) {
    case 1:
        return IsValidHostName(host);
    case 2: {
        std::string rtt, size;
        bool match = false;
        std::string address = host;
        if (!Ping(address, rtt, size, match))
            return false;
        host = address;
        return true;
    }
    case 3: {
        std::string name = host;
        if (GetIPAddress(name).empty())
            return false;
        host = name;
        return true;
    }
    default:
        return true;
    }
}

// ---------------------------------------------------------------- properties

void clsSendMail::setAttachment(std::string_view v)
{
    // The path, file, name and embedded lists run in parallel and must keep one length, since
    // sendAttachment reads them all with the same index. They are sized before the loop because it
    // can stop early, which leaves empty entries behind the first bad path.
    m_attachmentPaths = splitList(v);
    m_attachmentBytes = 0;
    m_attachmentNameChars = 0;
    m_attachmentFiles.assign(m_attachmentPaths.size(), std::string());
    m_attachmentNames.assign(m_attachmentPaths.size(), std::string());
    m_attachmentEmbedded.assign(m_attachmentPaths.size(), false);
    removeError(kMsgAttachment);
    // This message ends with the size limit, so it is found by its beginning instead of by the
    // whole text.
    std::erase_if(m_errors, [](const std::string& message) { return message.starts_with(kMsgAttachmentSize); });
    for (size_t i = 0; i < m_attachmentPaths.size(); ++i) {
        auto file = existingFile(m_attachmentPaths[i]);
        if (!file) {
            addError(kMsgAttachment);
            break;
        }
        if (static_cast<std::uint64_t>(fileLength(*file)) > platform::attachmentLimit()) {
            addError(attachmentRefusal(platform::AttachmentError::TooLarge, m_attachmentPaths[i]));
            break;
        }
        // The file is the path as found on this machine, used for opening; the name comes from the
        // path as the caller wrote it and is what the recipient sees.
        m_attachmentFiles[i] = *file;
        m_attachmentNames[i] = platform::extractFileName(m_attachmentPaths[i]);
        // These two sums feed only estimateMessageSize, and through it the progress percentage.
        m_attachmentBytes += fileLength(*file);
        m_attachmentNameChars += static_cast<long long>(m_attachmentNames[i].size());
    }
}

void clsSendMail::setBccRecipient(std::string_view v)
{
    m_bccList = splitClean(v);
    validateAddressList(v, kMsgBcc);
}

void clsSendMail::setCcRecipient(std::string_view v)
{
    m_ccList = splitClean(v);
    validateAddressList(v, kMsgCc);
}

void clsSendMail::setRecipient(std::string_view v)
{
    m_recipientList = splitClean(v);
    validateAddressList(v, kMsgRecipient);
}

void clsSendMail::setConnectRetry(int v)
{
    // A value outside 1 to 20 is ignored without an error, and the former number stays in force
    // and in the settings.
    if (v < 1 || v > 20)
        return;
    m_connectRetry = v;
    writeSetting("ConnectRetry", numberText(v));
}

void clsSendMail::setConnectTimeout(int v)
{
    // Seconds per connection attempt, and also the limit for the greeting and the HELO reply.
    // Values outside 1 to 120 are ignored.
    if (v < 1 || v > 120)
        return;
    m_connectTimeout = v;
    writeSetting("ConnectTimeout", numberText(v));
}

// Brings the base into one form: backslashes turned, a scheme in front when there is none, and a
// slash at the end. The text docs\img comes out with the scheme before it and as docs/img/ behind
// it. Empty text stays empty, which makes buildHeader leave the line out.
void clsSendMail::setContentBase(std::string_view v)
{
    std::string t(v);
    if (!t.empty()) {
        for (char& c : t)
            if (c == '\\')
                c = '/';
        if (lower(t).find("http://") == std::string::npos)
            t = "http://" + t;
        if (t.back() != '/')
            t += '/';
    }
    m_contentBase = t;
}

void clsSendMail::setFrom(std::string_view v)
{
    m_from = trimBlanks(v);
    validateAddressList(v, kMsgFrom);
}

void clsSendMail::setFromDisplayName(std::string_view v) { m_fromDisplayName = trimBlanks(v); }

void clsSendMail::setMessage(std::string_view v)
{
    // The 8-bit mark must follow every change of the text, because buildHeader declares the
    // transfer encoding from it; Send renews it after it has worked on the text.
    m_message = normalizeMessage(v);
    m_message8Bit = has8Bit(m_message);
}

void clsSendMail::setMessageTimeout(int v)
{
    // Only the size of the number counts, so -60 means 60 seconds.
    m_messageTimeout = v < 0 ? -v : v;
    writeSetting("MessageTimeout", numberText(m_messageTimeout));
}

void clsSendMail::setPersistentSettings(bool v)
{
    // Set before the write; any value other than 0 counts as on, and -1 is also what boolText
    // stores for true.
    m_persistent = v ? -1 : 0;
    writeSetting("PersistentSettings", boolText(v));
}

void clsSendMail::setPriority(int v)
{
    m_priority = v;
    if (v == 1)
        m_priorityText = "High";
    else if (v == 3)
        m_priorityText = "Normal";
    else if (v == 5)
        m_priorityText = "Low";
}

void clsSendMail::setReplyToAddress(std::string_view v) { m_replyTo = trimBlanks(v); }

void clsSendMail::setPOP3Host(std::string_view v)
{
    // Zero characters are dropped first, since a host handed over in a padded fixed-length buffer
    // would otherwise carry them into the lookup.
    std::string host;
    for (char c : v)
        if (c != '\0')
            host += c;
    // An empty host skips the check and simply clears the setting. A refused host leaves the
    // former one in use and adds the error, which holds up the next Send.
    if (!host.empty() && !checkHost(host)) {
        addError(kMsgPop3Host);
        return;
    }
    writeSetting("Pop3Host", host);
    removeError(kMsgPop3Host);
    m_pop3Host = host;
}

void clsSendMail::setSMTPHost(std::string_view v)
{
    std::string host;
    for (char c : v)
        if (c != '\0')
            host += c;
    if (!host.empty() && !checkHost(host)) {
        addError(kMsgSmtpHost);
        return;
    }
    removeError(kMsgSmtpHost);
    // Naming a host settles the question that an earlier failed MX lookup left open, so its
    // complaint goes too and cannot block Send.
    if (!m_mxFailure.empty())
        removeError(m_mxFailure);
    m_smtpHost = host;
}

void clsSendMail::setSMTPHostValidation(int v)
{
    m_hostValidation = v;
    writeSetting("SMTPHostValidation", numberText(v));
    // Runs the stored host through the setter again, so the new mode judges it and may replace it.
    // If it fails, the host stays and the error is added.
    if (!m_smtpHost.empty())
        setSMTPHost(std::string(m_smtpHost));
}

void clsSendMail::setSMTPPort(int v)
{
    // Unlike the retry and time-out setters this one reports a bad value, and the error stays
    // until a valid port is set.
    if (v < 1 || v > 65535) {
        addError(kMsgPort);
        return;
    }
    m_smtpPort = v;
    writeSetting("RemotePort", numberText(v));
    removeError(kMsgPort);
}

void clsSendMail::setUseAuthentication(bool v)
{
    m_useAuth = v;
    writeSetting("UseAuthentication", boolText(v));
}

void clsSendMail::setUsePopAuthentication(bool v)
{
    m_usePopAuth = v;
    writeSetting("UsePopAuthentication", boolText(v));
}

void clsSendMail::setUsername(std::string_view v)
{
    m_username = std::string(v);
    writeSetting("Username", m_username);
}

// ---------------------------------------------------------------- name services

std::string clsSendMail::GetContentType(std::string_view strFile, std::string_view strDefault) const
{
    return contentTypeOf(strFile, strDefault);
}

std::string clsSendMail::GetIPAddress(std::string& sHostName) const { return getIPAddress(sHostName); }
std::string clsSendMail::GetIPHost() const { return getIPHost(); }

// Turns the exceptions of the lookup into an empty result. The caller tells the two cases apart by
// m_mxFailure: empty means the domain has no mail exchanger, otherwise it holds the reason of the
// failure.
std::string clsSendMail::MXQuery(std::string_view domain)
{
    const std::string d = trimBlanks(domain);
    status(d.empty() ? "Performing MX Query" : "Performing MX Query, Domain: " + d);
    m_mxFailure.clear();
    try {
        return lookupMx(d, m_mxTimeoutMs);
    } catch (const std::exception& e) {
        m_mxFailure = e.what();
        status(e.what());
        return {};
    }
}

bool clsSendMail::Ping(std::string& address, std::string& roundTripTime, std::string& dataSize, bool& dataMatch) const
{
    const PingResult r = ping(address);
    // Without an answering address none of the caller's variables is touched. Further down
    // dataMatch is written only when the comparison was made, so the caller should give it a
    // starting value.
    if (r.address.empty())
        return false;
    address = r.address;
    roundTripTime = r.roundTripTime;
    dataSize = r.dataSize;
    if (r.dataMatch)
        dataMatch = *r.dataMatch;
    return r.ok;
}

// ---------------------------------------------------------------- events and waits

void clsSendMail::status(const std::string& text)
{
    if (events.status)
        events.status(text);
}

void clsSendMail::wake()
{
    if (m_loop)
        m_loop->quit();
}

// Called from inside the socket's signals, where raising at once would close the socket and run
// another event loop in the middle of its own handler. A waiting loop is ended so that waitFor
// raises the failure; with nobody waiting, a zero timer raises it on the next turn of the main
// loop.
void clsSendMail::deferFailure()
{
    m_pendingFailure = true;
    if (m_loop)
        m_loop->quit();
    else
        QTimer::singleShot(0, &m_sock, [this] { flushPendingFailure(); });
}

void clsSendMail::flushPendingFailure()
{
    if (!m_pendingFailure)
        return;
    // Cleared before raising, because raiseFailure can wait for the goodbye and would otherwise
    // meet the same pending failure again.
    m_pendingFailure = false;
    raiseFailure();
}

// Joins the collected errors, one per line, hands them to the listener and closes the connection.
// The list is emptied before the listener runs, so a new attempt starts without the old
// complaints.
void clsSendMail::raiseFailure()
{
    std::string explanation;
    for (const auto& e : m_errors)
        explanation += e + "\r\n";
    m_errors.clear();
    // A server may echo what it was sent; the password never goes further.
    for (const std::string* secret : {&m_password}) {
        // An empty password would match at every position of the text and has to be left out of
        // the search.
        if (secret->size() < 2)
            continue;
        // The search goes on 8 characters further, which is the length of "<hidden>". Starting
        // again at the same place would loop for ever with a password such as "hidden", which
        // occurs in its own replacement.
        for (size_t at = explanation.find(*secret); at != std::string::npos; at = explanation.find(*secret, at + 8))
            explanation.replace(at, secret->size(), "<hidden>");
    }
    m_failureRaised = true;
    if (events.sendFailed)
        events.sendFailed(explanation);
    if (m_sock.state() != QAbstractSocket::UnconnectedState)
        closeConnection();
    // Set once more because the listener may have called back into this object, and Send and
    // openConnection clear the flag. Callers up the stack test it to stop.
    m_failureRaised = true;
}

void clsSendMail::raiseTimeout()
{
    addError(kMsgTimeout);
    raiseFailure();
}

// Runs a local event loop until the flag holds, a failure comes up, the connection ends or the
// time is over; the flag is tested again after every wake. With fewer than one second it returns
// false at once and reports nothing. When report is false, the time-out is left for the caller to
// deal with.
bool clsSendMail::waitFor(const std::function<bool()>& flag, int seconds, bool report, OnClose onClose)
{
    if (seconds < 1)
        return false;
    QElapsedTimer timer;
    timer.start();
    const qint64 limit = static_cast<qint64>(seconds) * 1000;
    for (;;) {
        // The flag is tested first, so a reply that has already arrived counts even when the
        // server closed the connection right after it.
        if (flag())
            return true;
        // Failures do not end a wait during closing: raiseFailure itself closes the connection
        // with the failure flag set, and the reply to QUIT must still be awaited.
        if (m_pendingFailure && !m_closing) {
            flushPendingFailure();
            return false;
        }
        if (timer.elapsed() >= limit) {
            if (report)
                raiseTimeout();
            return false;
        }
        if (m_failureRaised && !m_closing)
            return false;
        // Ignore is for connecting, where an unconnected socket is no reason to stop; End gives up
        // quietly; Fail reports that the server closed the connection.
        if (onClose != OnClose::Ignore && m_sock.state() == QAbstractSocket::UnconnectedState) {
            if (onClose == OnClose::Fail) {
                addError(kMsgClosed);
                raiseFailure();
            }
            return false;
        }
        QEventLoop loop;
        // Waits can nest when a listener calls back into this object. The outer loop is put back
        // afterwards, so that wake always ends the innermost one.
        QEventLoop* outer = m_loop;
        m_loop = &loop;
        // Ends the loop at the time limit even if no signal arrives. At least 1 ms is given, so
        // the timer still passes through the event loop when almost nothing is left.
        QTimer::singleShot(static_cast<int>(std::max<qint64>(1, limit - timer.elapsed())), &loop, &QEventLoop::quit);
        loop.exec();
        m_loop = outer;
    }
}

// Puts the bytes into the socket's buffer only; they leave while an event loop runs. True
// therefore means accepted for sending, not received by the server.
bool clsSendMail::writeRaw(const std::string& bytes)
{
    if (m_sock.state() != QAbstractSocket::ConnectedState) {
        addError("Socket not Open");
        raiseFailure();
        return false;
    }
    m_sock.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return true;
}

std::string attachmentRefusal(platform::AttachmentError why, std::string_view path)
{
    switch (why) {
    case platform::AttachmentError::None:
    case platform::AttachmentError::NotAFile:
        return kMsgAttachment;
    case platform::AttachmentError::TooLarge:
        // The shift by 20 bits turns bytes into whole megabytes: 26214400 gives 25. The text must
        // begin with kMsgAttachmentSize, because setAttachment finds the message by that
        // beginning.
        return kMsgAttachmentSize + std::to_string(platform::attachmentLimit() >> 20) + " MB";
    case platform::AttachmentError::Missing:
    case platform::AttachmentError::Unreadable:
        break;
    }
    return "The attachment cannot be read: " + std::string(path);
}

bool clsSendMail::sendLine(const std::string& line) { return writeRaw(line + "\r\n"); }

// The message's bytes in the DATA phase. No more than a small backlog is
// held for the socket; while it is full the send waits for the server to
// take bytes, and a server that takes none for the message time-out fails
// the send (each byte it takes starts the time-out afresh).
bool clsSendMail::writeData(const std::string& bytes)
{
    constexpr qint64 kBacklog = 256 * 1024;
    if (!writeRaw(bytes))
        return false;
    while (m_sock.bytesToWrite() > kBacklog) {
        // Cleared before each wait, so that only bytes taken from now on count as progress;
        // onBytesWritten sets it.
        m_progressSeen = false;
        if (!waitFor([this] { return m_progressSeen; }, m_messageTimeout, true, OnClose::Fail) || m_failureRaised)
            return false;
    }
    return !m_failureRaised;
}

// ---------------------------------------------------------------- replies

void clsSendMail::onReadyRead()
{
    const QByteArray data = m_sock.readAll();
    if (m_sock.state() != QAbstractSocket::ConnectedState && !m_closing)
        return;
    m_buffer.append(data.constData(), static_cast<size_t>(data.size()));
    // A reply is whole at its last line: for SMTP the line "ddd " (or just
    // "ddd"), for POP3 its one line.
    for (;;) {
        // Looks for the end of one whole reply. For "250-first", "250 last" the first line has a
        // dash in fourth place and the search goes on, the second has none and ends the reply. The
        // outer loop then takes the next one, since a single read may bring several replies or
        // only part of one.
        size_t start = 0, end = std::string::npos;
        // SMTP replies start with a digit, POP3 replies with "+" or "-", so the first byte is
        // enough to choose the rule.
        const bool pop3 = !m_buffer.empty() && (m_buffer[0] == '+' || m_buffer[0] == '-');
        for (;;) {
            const size_t eol = m_buffer.find('\n', start);
            if (eol == std::string::npos)
                break;
            const std::string_view line(m_buffer.data() + start, eol - start);
            const bool more = !pop3 && line.size() >= 4 && line[3] == '-' && std::isdigit(static_cast<unsigned char>(line[0])) &&
                              std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
            start = eol + 1;
            if (!more) {
                end = start;
                break;
            }
        }
        if (end == std::string::npos && m_buffer.size() > 65536)
            end = m_buffer.size(); // no line end in sight: what came is the reply
        if (end == std::string::npos)
            break;
        const std::string reply = m_buffer.substr(0, end);
        m_buffer.erase(0, end);
        handleReply(reply);
        if (m_sock.state() == QAbstractSocket::UnconnectedState && !m_closing)
            break;
    }
    wake();
}

// Sets the flag that belongs to the reply code, or answers at once where the dialogue is driven by
// the server, as in both logins. Codes without a branch of their own are taken as errors.
void clsSendMail::handleReply(const std::string& reply)
{
    const std::string code = upperAscii(reply.substr(0, 3));
    // While closing, only the goodbye matters. Everything else is dropped, so a late error reply
    // does not raise a second failure.
    if (m_closing) {
        if (code == "221" || code == "250" || code == "220" || code == "251")
            m_replyOK = true;
        return;
    }
    if (code == "220" || code == "221" || code == "251") {
        m_replyOK = true;
    } else if (code == "250") {
        m_replyOK = true;
        // Searched in the whole reply, since the EHLO answer lists one ability per line. The
        // second form makes Send add the AUTH parameter to MAIL FROM.
        const std::string low = lower(reply);
        if (low.find("auth login") != std::string::npos)
            m_loginOffered = true;
        if (low.find("auth=login") != std::string::npos)
            m_authParameter = true;
    } else if (code == "235") {
        m_loginAccepted = true;
    } else if (code == "334") {
        std::string rest = reply.size() > 3 ? trimBlanks(reply.substr(3)) : std::string();
        std::string clean;
        for (char c : rest)
            if (c != '\r' && c != '\n')
                clean += c;
        // The server's prompt is base64 text; which of the two answers it wants is read from the
        // decoded words, in any letter case.
        const std::string prompt = lower(base64DecodeText(trimBlanks(clean)));
        std::string answer;
        if (prompt.find("username") != std::string::npos)
            answer = base64EncodeText(m_username);
        else if (prompt.find("password") != std::string::npos)
            answer = base64EncodeText(m_password);
        else
            answer = "*\r\n";
        if (answer.empty())
            answer = "\r\n";
        m_sock.write(answer.data(), static_cast<qint64>(answer.size()));
    } else if (code == "354") {
        m_dataReady = true;
    } else if (code == "211" || code == "214") {
    } else if (code == "+OK" && m_inPop3) {
        static const char* commands[] = {"USER ", "PASS ", "QUIT"};
        // Each +OK triggers the next command: the greeting sends USER and makes the step 1, its
        // reply sends PASS, the accepted password sends QUIT and makes the step 3. The fourth +OK
        // answers QUIT and marks the POP3 login as done.
        if (m_pop3Step < 3) {
            std::string line = commands[m_pop3Step];
            if (m_pop3Step == 0)
                line += stripControls(m_username);
            else if (m_pop3Step == 1)
                line += stripControls(m_password);
            line += "\r\n";
            m_sock.write(line.data(), static_cast<qint64>(line.size()));
            ++m_pop3Step;
        } else {
            m_pop3Done = true;
            m_pop3Step = 0;
        }
    } else {
        // A POP3 refusal sets the failure flag right away, besides the pending failure below, and
        // puts the dialogue back to its first step.
        if (code == "-ER") {
            m_pop3Done = false;
            m_pop3Step = 0;
            m_failureRaised = true;
        }
        std::string text = reply;
        // The line end is cut off because raiseFailure adds one behind each error.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        addError(text);
        deferFailure();
    }
}

void clsSendMail::onBytesWritten(qint64 bytes)
{
    m_bytesSent += bytes;
    m_progressSeen = true;
    int percent = 0;
    // With 2000 bytes expected and 500 written the result is 25. The expected size is an estimate,
    // so the value is capped at 100, and it stays 0 while no size is known.
    if (m_expectedSize > 0)
        percent = std::min(100, static_cast<int>(std::lround(static_cast<float>(m_bytesSent) / static_cast<float>(m_expectedSize) * 100.0F)));
    // The listener hears of a percentage only when it changes, not for every block written.
    if (percent != m_lastPercent && m_sock.state() == QAbstractSocket::ConnectedState) {
        m_lastPercent = percent;
        if (events.progress)
            events.progress(percent);
    }
    wake();
}

// ---------------------------------------------------------------- connection

bool clsSendMail::openConnection()
{
    // After Connect, or after an earlier Send that kept the connection, the open session is used
    // again with no second greeting or login.
    if (m_sock.state() == QAbstractSocket::ConnectedState)
        return true;
    if (m_sock.state() != QAbstractSocket::UnconnectedState)
        m_sock.abort();

    // With no host set, the local domain's mail exchanger is looked up. It is stored as the host,
    // so later sends do not ask again.
    if (m_smtpHost.empty()) {
        m_smtpHost = MXQuery("");
        if (m_smtpHost.empty()) {
            // The lookup's own reason where it failed; without one the
            // domain simply has no mail exchanger.
            addError(m_mxFailure.empty() ? kMsgSmtpHost : m_mxFailure);
            return false;
        }
    }

    // Gives each attempt the full connection time-out: 4 attempts of 30 seconds make up to 120. A
    // socket still connecting is left to go on in the next turn. A socket error raises the failure
    // inside the wait and ends the loop with false, so further turns serve hosts that stay silent.
    // True does not prove a connection; the wait for the greeting settles that.
    auto connectLoop = [this](const std::string& host, int port) {
        for (int attempt = 0; attempt < m_connectRetry; ++attempt) {
            if (m_sock.state() == QAbstractSocket::ConnectedState) {
                m_connected = true;
                break;
            }
            if (m_sock.state() == QAbstractSocket::UnconnectedState)
                m_sock.connectToHost(platform::fromCp1255(host), static_cast<quint16>(port), QIODevice::ReadWrite,
                                     QAbstractSocket::IPv4Protocol);
            if (waitFor([this] { return m_connected; }, m_connectTimeout, false, OnClose::Ignore))
                break;
            if (m_failureRaised)
                return false;
        }
        return true;
    };

    // The whole POP3 dialogue runs first and on the same socket, because servers that ask for it
    // accept mail only after such a login.
    if (m_usePopAuth) {
        status("Connecting to POP3 Server...");
        m_failureRaised = m_connected = m_pop3Done = false;
        m_pop3Step = 0;
        if (m_pop3Host.empty()) {
            addError(kMsgPop3Host);
            raiseFailure();
            return false;
        }
        m_buffer.clear();
        // Set before connecting, since the greeting may arrive during the connection wait and
        // handleReply takes +OK as POP3 only while this flag is on.
        m_inPop3 = true;
        const bool ok = connectLoop(m_pop3Host, 110);
        if (ok)
            waitFor([this] { return m_pop3Done; }, m_connectTimeout, false, OnClose::End);
        m_inPop3 = false;
        m_sock.abort();
        m_buffer.clear();
        // Lets events still queued from the POP3 connection run now, before the flags are reset
        // for SMTP. A failure left pending is raised next, so that the test below sees it.
        QCoreApplication::processEvents();
        flushPendingFailure();
        if (!ok || m_failureRaised)
            return false;
        status("POP3 Authentication Successful...");
    }

    // Everything the POP3 part or an earlier session left behind is cleared before connecting and
    // not after, because the greeting can come in together with the connection.
    m_replyOK = m_dataReady = m_loginOffered = m_authParameter = m_loginAccepted = false;
    m_failureRaised = m_connected = m_pendingFailure = false;
    m_buffer.clear();
    if (m_sock.state() != QAbstractSocket::UnconnectedState)
        m_sock.abort();
    status("Connecting to SMTP Server...");
    if (!connectLoop(m_smtpHost, m_smtpPort))
        return false;

    // The 220 greeting sets the flag. This wait also catches a connection that was never made: the
    // socket is then unconnected or silent, and both are reported as a time-out unless a failure
    // was raised already.
    const bool greeted = waitFor([this] { return m_replyOK; }, m_connectTimeout, false, OnClose::End);
    if (!greeted || !m_connected) {
        if (!m_failureRaised)
            raiseTimeout();
        return false;
    }

    status("Initializing Communications...");
    m_replyOK = false;
    // The server is greeted with the domain of the sender, the part behind "@"; a sender without
    // one is used whole. EHLO is needed for the login, because only its reply lists the abilities.
    const size_t at = m_from.find('@');
    const std::string domain = stripControls(at == std::string::npos ? m_from : m_from.substr(at + 1));
    if (!sendLine((m_useAuth ? "EHLO " : "HELO ") + domain))
        return false;
    if (!waitFor([this] { return m_replyOK; }, m_connectTimeout, true, OnClose::Fail))
        return false;

    if (m_useAuth) {
        // The EHLO reply was handled as a whole, so an offered login is normally known here and
        // the wait returns at once. Without an offer it lasts 5 seconds, and then the mail goes on
        // without a login.
        if (!waitFor([this] { return m_loginOffered; }, 5, false, OnClose::Fail)) {
            if (m_failureRaised)
                return false;
            status("Login Not Supported by Host, Continuing...");
        } else {
            status("Sending Login Authentication...");
            // Only the first line is sent here. The name and password prompts are answered by
            // handleReply while this wait runs, and code 235 ends it.
            if (!sendLine("AUTH Login"))
                return false;
            if (!waitFor([this] { return m_loginAccepted; }, 5, false, OnClose::Fail)) {
                status("Host Login Failed!");
                return false;
            }
            status("Host Login OK!");
            if (m_failureRaised)
                return false;
        }
    }
    return true;
}

void clsSendMail::closeConnection()
{
    if (m_sock.state() == QAbstractSocket::UnconnectedState)
        return;
    status("Closing Connection...");
    // The former value is put back at the end, so a close called from within another close does
    // not switch the closing state off too early.
    const bool outer = m_closing;
    m_closing = true;
    if (m_sock.state() == QAbstractSocket::ConnectedState) {
        m_replyOK = false;
        // Written directly and not through writeRaw, which would raise a failure if the socket
        // were no longer connected. The reply gets 2 seconds; then the socket is dropped in any
        // case.
        const std::string quit = "QUIT\r\n";
        m_sock.write(quit.data(), static_cast<qint64>(quit.size()));
        waitFor([this] { return m_replyOK; }, 2, false, OnClose::End);
    }
    m_sock.abort();
    m_buffer.clear();
    m_connected = false;
    m_closing = outer;
}

bool clsSendMail::Connect()
{
    // Makes Send leave the connection open for the next mail, until Disconnect is called.
    m_keepConnection = true;
    return openConnection();
}

void clsSendMail::Disconnect()
{
    m_keepConnection = false;
    closeConnection();
}

// ---------------------------------------------------------------- the message

std::string clsSendMail::senderValue() const
{
    const std::string from = stripControls(m_from);
    const std::string name = stripControls(trimBlanks(m_fromDisplayName));
    // Without a display name the address itself stands in its place, so the header has both parts
    // in either case.
    const std::string display = name.empty() ? encodeHeader(from, true) : encodeHeader(name, true);
    return display + " <" + from + ">";
}

std::string clsSendMail::addressList(const std::vector<std::string>& addresses, const std::vector<std::string>& names) const
{
    std::string out;
    for (size_t i = 0; i < addresses.size(); ++i) {
        // The line break followed by a tab continues the header on the next line, so a long list
        // stays one header field.
        if (i)
            out += ", \r\n\t";
        const std::string address = stripControls(addresses[i]);
        // Names belong to addresses by position; an address without a name shows itself as the
        // name.
        const std::string name = i < names.size() ? stripControls(names[i]) : std::string();
        out += (name.empty() ? encodeHeader(trimBlanks(address), true) : encodeHeader(name, true)) + " <" + address + ">";
    }
    return out;
}

// Builds the mail header and, for a multipart mail, also the opening of the first part. Blind
// copies appear in no line here; Send names them only in the envelope.
std::string clsSendMail::buildHeader(const std::string& boundary, bool multipart, bool related) const
{
    std::string h;
    h += "From: " + senderValue() + "\r\n";
    h += "To: " + addressList(m_recipientList, m_recipientNameList) + "\r\n";
    if (!m_ccList.empty())
        h += "Cc: " + addressList(m_ccList, m_ccNameList) + "\r\n";
    h += "Subject: " + encodeHeader(stripControls(m_subject), false) + "\r\n";
    if (!m_replyTo.empty())
        h += "Reply-to: <" + stripControls(m_replyTo) + ">\r\n";
    h += "Date: " + dateText(platform::clock().now(), m_zoneText) + "\r\n";
    if (m_encodeType == 0) {
        h += "MIME-Version: 1.0\r\n";
        if (m_priority != 3) {
            h += "X-Priority: " + std::to_string(m_priority) + "\r\n";
            h += "X-MSMail-Priority: " + m_priorityText + "\r\n";
        }
        if (m_receipt)
            h += "Disposition-Notification-To: " + senderValue() + "\r\n";
        // The multipart type ends the outer header with an empty line, then come a note for old
        // readers and the first boundary. The content lines after this block then describe the
        // text part; without attachments the same lines describe the whole mail.
        if (multipart) {
            h += std::string("Content-Type: multipart/") + (related ? "related;" : "mixed;") + "\r\n";
            h += "\tboundary=\"" + boundary + "\"\r\n";
            h += "\r\nThis is a multi-part message in MIME format.\r\n\r\n";
            h += "--" + boundary + "\r\n";
        }
        h += std::string("Content-Type: ") + (m_asHtml ? "text/html;" : "text/plain;") + "\r\n";
        h += "\tcharset=\"iso-8859-8\"\r\n";
        h += std::string("Content-Transfer-Encoding: ") + (m_message8Bit ? "8bit" : "7bit") + "\r\n";
        if (m_asHtml && !m_contentBase.empty())
            h += "Content-Base: \"" + stripControls(m_contentBase) + "\"\r\n";
    }
    // The last header line already has its line end, so the first break makes the empty line that
    // closes the header and the second is an empty line of text.
    h += "\r\n\r\n";
    return foldHeaderLines(h);
}

// Waits until the socket has passed on all its bytes, so one attachment has left before the next
// begins. The time-out starts again whenever the backlog changes, so a slow server is tolerated
// and only a standstill fails.
bool clsSendMail::waitDrained()
{
    QElapsedTimer timer;
    timer.start();
    qint64 last = m_sock.bytesToWrite();
    while (m_sock.bytesToWrite() > 0) {
        if (m_sock.state() != QAbstractSocket::ConnectedState) {
            addError("Socket not Open");
            raiseFailure();
            return false;
        }
        if (m_failureRaised || m_pendingFailure) {
            flushPendingFailure();
            return false;
        }
        if (m_sock.bytesToWrite() != last) {
            last = m_sock.bytesToWrite();
            timer.restart();
        }
        if (timer.elapsed() >= static_cast<qint64>(m_messageTimeout) * 1000) {
            raiseTimeout();
            return false;
        }
        QEventLoop loop;
        QEventLoop* outer = m_loop;
        m_loop = &loop;
        // Wakes at least ten times a second to look at the backlog and the time, even when no
        // signal comes.
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
        m_loop = outer;
    }
    return true;
}

bool clsSendMail::sendAttachment(size_t index, const std::string& boundary, bool related)
{
    const std::string& name = m_attachmentNames[index];
    status((m_attachmentEmbedded[index] ? "Sending Embedded File, " : "Sending Attachment, ") + name + "...");
    const std::string fileName = headerFileName(name);
    // Type 1 places the file into the text as uuencode between a begin and an end line; the other
    // way gives it a MIME part of its own with base64.
    if (m_encodeType == 1) {
        if (!writeRaw("begin 600 " + fileName + "\r\n"))
            return false;
    } else {
        std::string h = "--" + boundary + "\r\n";
        h += "Content-Type: " + GetContentType(name, "application/octet-stream") + ";\r\n";
        h += "\tname=\"" + fileName + "\"\r\n";
        h += "Content-Transfer-Encoding: base64\r\n";
        h += "Content-Disposition: attachment;\r\n";
        h += "\tfilename=\"" + fileName + "\"\r\n";
        // The identifier lets the HTML text refer to this part by its file name.
        if (m_attachmentEmbedded[index] && related)
            h += "Content-ID: <" + fileName + ">\r\n";
        h += "\r\n";
        if (!writeRaw(foldHeaderLines(h)))
            return false;
    }

    // An entry that setAttachment left without a found file falls back to the path as given;
    // opening it then supplies the reason for the error.
    const std::string path = m_attachmentFiles[index].empty() ? m_attachmentPaths[index] : m_attachmentFiles[index];
    platform::AttachmentError why = platform::AttachmentError::None;
    // The file is closed on every way out of this method by the pointer's deleter.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(platform::openAttachment(path, why), &std::fclose);
    if (!in) {
        addError(why == platform::AttachmentError::Missing ? "File not found: " + name : attachmentRefusal(why, name));
        raiseFailure();
        return false;
    }
    const auto readPiece = [&in](char* into, std::size_t size) -> long long {
        const std::size_t got = std::fread(into, 1, size, in.get());
        // Bytes read before an error are still handed out; the next call then gives -1. Zero means
        // the end of the file, so the loops below can tell the two apart.
        return got == 0 && std::ferror(in.get()) ? -1 : static_cast<long long>(got);
    };
    if (m_encodeType == 1) {
        // A uuencode line carries 45 bytes of the file, which become 60 characters behind one that
        // gives the length.
        char buf[45];
        int lines = 0;
        std::string out;
        bool bad = false;
        for (;;) {
            const long long got = readPiece(buf, sizeof buf);
            bad = got < 0;
            if (got <= 0)
                break;
            std::string line = uuEncodeLine(std::string_view(buf, static_cast<size_t>(got)));
            // SMTP ends a mail at a line holding a single dot and servers strip one leading dot,
            // so such a line gets a second one. It can happen here: a last line of 14 bytes starts
            // with character 32 + 14 = 46, the dot.
            if (!line.empty() && line[0] == '.')
                line.insert(line.begin(), '.');
            out += line + "\r\n";
            // Fifty lines, 2250 bytes of the file, are gathered for each write.
            if (++lines % 50 == 0) {
                if (!writeData(out))
                    return false;
                out.clear();
                if (m_pendingFailure) {
                    flushPendingFailure();
                    return false;
                }
            }
        }
        if (bad) {
            addError("Cannot read file: " + name);
            raiseFailure();
            return false;
        }
        if (!writeData(out + "end\r\n"))
            return false;
    } else {
        // The size must be a multiple of 3, or padding would appear in the middle of the base64
        // text: 11400 bytes give 15200 characters. It is also 200 times 57, the bytes of one
        // 76-character line.
        std::string piece(11400, '\0');
        bool bad = false;
        for (;;) {
            const long long got = readPiece(piece.data(), piece.size());
            bad = got < 0;
            if (got <= 0)
                break;
            if (!writeData(base64EncodeBytes(std::string_view(piece.data(), static_cast<size_t>(got)))))
                return false;
            if (m_pendingFailure) {
                flushPendingFailure();
                return false;
            }
        }
        if (bad) {
            addError("Cannot read file: " + name);
            raiseFailure();
            return false;
        }
        if (!writeRaw("\r\n"))
            return false;
    }
    return waitDrained();
}

// Adds up roughly what will be written, for the progress percentage only; a wrong figure changes
// the display and not the mail. Recipients count twice, for the envelope and the header, and blind
// copies once.
long long clsSendMail::estimateMessageSize() const
{
    // Base64 and uuencode both turn 3 bytes into 4 characters, so 57 bytes count as 76.
    auto B = [](long long n) { return (4 * n) / 3; };
    auto L = [](const std::string& s) { return static_cast<long long>(s.size()); };
    long long size = 0;
    if (m_useAuth) {
        size = 2 * L(m_from) + 118;
        if (!m_username.empty())
            size += B(L(m_username));
        if (!m_password.empty())
            size += B(L(m_password));
    } else {
        size = L(m_from) + 93;
    }
    for (const auto* list : {&m_recipientList, &m_ccList})
        for (size_t i = 0; i < list->size(); ++i)
            size += 2 * L((*list)[i]) + (i == 0 ? 15 : 21);
    for (const auto* list : {&m_recipientNameList, &m_ccNameList})
        for (const auto& n : *list)
            size += L(n) + 11;
    for (size_t i = 0; i < m_bccList.size(); ++i)
        size += L(m_bccList[i]) + (i == 0 ? 15 : 21);
    if (!m_fromDisplayName.empty())
        size += L(m_fromDisplayName) + 3;
    size += L(m_from);
    if (!m_replyTo.empty())
        size += L(m_replyTo) + 14;
    size += L(m_subject) + L(m_message);
    if (m_encodeType == 0) {
        size += 64;
        if (!m_contentBase.empty() && m_asHtml)
            size += L(m_contentBase) + 18;
        if (m_receipt)
            size += L(m_fromDisplayName) + L(m_from) + 36;
    }
    if (!m_attachmentPaths.empty()) {
        const long long n = static_cast<long long>(m_attachmentPaths.size());
        size += B(m_attachmentBytes);
        // Line ends are added per line of the file: 5700 bytes in MIME make 7600 characters plus
        // 200 for 100 lines. In uuencode 4500 bytes make 6000 plus 300, since each line also has
        // its length character. MIME writes the file name twice.
        if (m_encodeType == 0)
            size += (m_attachmentBytes / 57) * 2 + 2 * m_attachmentNameChars + 182 * n + 332;
        else if (m_encodeType == 1)
            size += (m_attachmentBytes / 45) * 3 + m_attachmentNameChars + 20 * n;
    }
    return size;
}

bool clsSendMail::Send()
{
    try {
        // The checks add to whatever the setters have already complained about, and all of it is
        // reported in one failure before a connection is opened.
        if (m_from.empty())
            addError(kMsgFrom);
        if (m_asHtml && m_encodeType == 1)
            addError("Sending HTML requires MIME encoding");
        if (m_recipientList.empty() && m_ccList.empty() && m_bccList.empty())
            addError("No Recipient E-mail Address Specified");
        if (m_recipientList.size() + m_ccList.size() + m_bccList.size() > 100)
            addError("Too many recipients");
        // The name lists take the length of the address lists: missing names become empty and
        // surplus ones are dropped.
        m_recipientNameList.resize(m_recipientList.size());
        m_ccNameList.resize(m_ccList.size());
        if (!m_errors.empty()) {
            raiseFailure();
            return false;
        }

        bool related = false;
        if (!m_attachmentPaths.empty()) {
            if (m_asHtml) {
                // Done before the size is estimated and the header built, as both depend on the
                // text and its 8-bit mark.
                related = embedImageReferences(m_message, m_attachmentNames, m_attachmentEmbedded);
                m_message8Bit = has8Bit(m_message);
            }
        }
        m_expectedSize = estimateMessageSize();
        // openConnection returns early on an open connection without clearing these, so a failure
        // of the previous mail would stop this one.
        m_failureRaised = false;
        m_pendingFailure = false;

        if (m_sock.state() != QAbstractSocket::ConnectedState && !openConnection())
            return false;

        const auto step = [this](const std::string& line, bool& flag) {
            // Cleared before sending; the reply to the previous command would otherwise satisfy
            // the wait at once and the dialogue would run one reply ahead.
            flag = false;
            if (!sendLine(line))
                return false;
            if (!waitFor([&flag] { return flag; }, m_messageTimeout, true, OnClose::Fail))
                return false;
            return !m_failureRaised;
        };

        m_bytesSent = 0;
        status("Sending Sender Information...");
        const std::string from = stripControls(m_from);
        if (!step("MAIL FROM: <" + from + ">" + (m_authParameter ? " AUTH=" + from : ""), m_replyOK))
            return false;

        status("Sending Recipient Information...");
        // Each address needs its own accepted command. The first one refused ends the whole send,
        // before any of the text has gone out.
        for (const auto* list : {&m_recipientList, &m_ccList})
            for (const auto& address : *list)
                if (!step("RCPT TO: <" + stripControls(address) + ">", m_replyOK))
                    return false;
        for (const auto& address : m_bccList)
            if (!step("RCPT TO: <" + stripControls(trimBlanks(address)) + ">", m_replyOK))
                return false;

        status("Sending Message...");
        // Waits for code 354 through its own flag, because the text may follow only after the
        // server has asked for it.
        if (!step("DATA", m_dataReady))
            return false;

        const bool multipart = m_encodeType == 0 && !m_attachmentPaths.empty();
        const std::string boundary = boundaryText(platform::clock().now());
        if (!writeData(buildHeader(boundary, multipart, related) + m_message + "\r\n\r\n\r\n"))
            return false;
        for (size_t i = 0; i < m_attachmentPaths.size(); ++i) {
            if (!sendAttachment(i, boundary, related) || m_failureRaised)
                return false;
        }
        if (multipart && !writeRaw("--" + boundary + "--\r\n"))
            return false;

        // The reply to the final dot is the server's acceptance of the mail. The dot must stand
        // alone on its line, so each piece written before it ends with a line break.
        m_replyOK = false;
        if (!sendLine("."))
            return false;
        if (!waitFor([this] { return m_replyOK; }, m_messageTimeout, true, OnClose::Fail) || m_failureRaised)
            return false;

        // The estimate may be higher than what was really sent, so the end is reported outright.
        if (events.progress)
            events.progress(100);
        status("Transmission Complete...");
        // Closed before the listener is told, so a listener that starts the next mail from there
        // meets a finished connection.
        if (!m_keepConnection)
            closeConnection();
        if (events.sendSuccesful)
            events.sendSuccesful();
        return true;
    } catch (const std::exception& e) {
        // Exceptions take the same way out as other failures: one report to the listener, a closed
        // connection and false.
        addError(e.what());
        raiseFailure();
        return false;
    }
}

} // namespace varno::mail
