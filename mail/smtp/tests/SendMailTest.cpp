// The mail class against Debian's aiosmtpd on 127.0.0.1 (what arrives is
// checked byte for byte), and against a scripted peer for what no real
// server does (a cut connection, replies split across packets).
#include "mail/smtp/SendMail.h"

#include "mail/smtp/MailCodecs.h"
#include "mail/tests/MailServers.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TempDir.h"

#include <QElapsedTimer>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace varno::mail;
using varno::mailtest::ScriptedSmtpPeer;
using varno::mailtest::SmtpServer;

namespace {

// The key below HKEY_CURRENT_USER that the class stores its settings under. The tests read it
// directly to see what was really written, so it must match the path the class uses.
const char kSettings[] = "Software\\VB and VBA Program Settings\\zqSendMail\\Settings";

class SendMailTest : public ::testing::Test {
  protected:
    // The registry directory has to be in place before the first clsSendMail is made, because a
    // new object takes its starting values from the store. The directory lies in this test's own
    // temporary directory, so settings saved by one test can't become the defaults of another.
    void SetUp() override
    {
        varno::mailtest::ensureApplication();
        varno::mailtest::useRegistryDir(m_dir.path() / "registry");
        varno::platform::setClock(&m_clock);
    }
    // The clock is a member of the fixture, so the global pointer has to be taken back before the
    // fixture is destroyed, or it would point to a dead object.
    void TearDown() override { varno::platform::setClock(nullptr); }

    // A new object wired to record its events.
    std::unique_ptr<clsSendMail> newMail(std::uint16_t port = 0)
    {
        auto mail = std::make_unique<clsSendMail>();
        // The handlers capture the fixture and append to its members. A mail object must therefore
        // not outlive the test, and several objects in one test write to the same lists.
        mail->events.status = [this](const std::string& s) { statuses.push_back(s); };
        mail->events.sendFailed = [this](const std::string& s) { failures.push_back(s); };
        mail->events.sendSuccesful = [this] { ++successes; };
        mail->events.progress = [this](int p) { progress.push_back(p); };
        // Port 0 leaves the default host and port alone, which is what the property tests want, as
        // they never connect.
        if (port) {
            mail->setSMTPHost("127.0.0.1");
            mail->setSMTPPort(port);
        }
        // The limit of 5 seconds keeps a failing test short. These calls also replace the
        // defaults, so a test that wants to see a default or a stored time-out has to make the
        // object itself.
        mail->setConnectTimeout(5);
        mail->setMessageTimeout(5);
        return mail;
    }

    // Uses the mail code's own text helpers, so a test that compares with it checks where the date
    // stands in the message, not how it is spelled. It relies on m_clock showing the same time
    // before and after the send.
    std::string expectedDate() const
    {
        return dateText(m_clock.now(), zoneText(m_clock.now()));
    }

    varno::fixtures::TempDir m_dir{"varno-sendmail"};
    // A fixed local time, because both the Date header and the MIME boundary are made from the
    // clock and have to be reproducible for the byte comparisons.
    varno::platform::ManualClock m_clock{QDateTime(QDate(2026, 12, 13), QTime(10, 51, 22))};
    // These collect over every object and every send of a test. A test that counts failures after
    // a second send has to clear the list first, or look only at its last entry.
    std::vector<std::string> statuses, failures;
    std::vector<int> progress;
    int successes = 0;
};

// ---------------------------------------------------------------- properties

TEST_F(SendMailTest, RangesOfTheNumberProperties)
{
    auto mail = newMail();
    // Values out of range are dropped without an error and the former value stays: 0 and 21 leave
    // the default 4, while 20, the upper end, is taken.
    mail->setConnectRetry(0);
    mail->setConnectRetry(21);
    EXPECT_EQ(mail->ConnectRetry(), 4);
    mail->setConnectRetry(20);
    EXPECT_EQ(mail->ConnectRetry(), 20);
    // The 5 that survives here is the one set by newMail, not the default of the class, which is
    // 30.
    mail->setConnectTimeout(0);
    mail->setConnectTimeout(121);
    EXPECT_EQ(mail->ConnectTimeout(), 5);
    mail->setConnectTimeout(120);
    EXPECT_EQ(mail->ConnectTimeout(), 120);
    // The sign is dropped, so -45 is stored as 45 and not refused.
    mail->setMessageTimeout(-45);
    EXPECT_EQ(mail->MessageTimeout(), 45);

    // Unlike the time-outs, a bad port is recorded as an error. Two bad values in a row leave a
    // single entry, and the next good value takes it away again.
    mail->setSMTPPort(0);
    mail->setSMTPPort(65536);
    EXPECT_EQ(mail->SMTPPort(), 25);
    EXPECT_EQ(mail->errorList(), std::vector<std::string>{"Invalid Remote Port"});
    mail->setSMTPPort(587);
    EXPECT_EQ(mail->SMTPPort(), 587);
    EXPECT_TRUE(mail->errorList().empty());

    // Priority 2 gives no text, so the text can't be taken as proof that some priority was set.
    mail->setPriority(2);
    EXPECT_EQ(mail->priorityText(), "");
    mail->setPriority(5);
    EXPECT_EQ(mail->priorityText(), "Low");
}

TEST_F(SendMailTest, ListsAreSplitCleanedAndJoinedWithTheDelimiter)
{
    auto mail = newMail();
    mail->setRecipient(" a@varno.co.il ; b@varno.co.il ");
    EXPECT_EQ(mail->Recipient(), "a@varno.co.il;b@varno.co.il");
    EXPECT_TRUE(mail->errorList().empty());
    // Only the first character of the delimiter counts, so ",x" acts as ",". The addresses set
    // earlier come back joined with the new delimiter, although they were split at the old one.
    mail->setDelimiter(",x");
    EXPECT_EQ(mail->Recipient(), "a@varno.co.il,b@varno.co.il");

    mail->setDelimiter(";");
    // The line end is cut from the stored address, yet the error is recorded as well. A clean
    // value from the getter therefore doesn't mean that the input was accepted.
    mail->setRecipient("a@varno.co.il\r\n");
    EXPECT_EQ(mail->Recipient(), "a@varno.co.il");
    EXPECT_EQ(mail->errorList(), std::vector<std::string>{"Missing or Invalid Recipient E-mail Address"});
    // Setting an empty list is no error and clears the earlier one. That nobody is addressed is
    // found only by Send, which looks at the recipients as a whole.
    mail->setRecipient("");
    EXPECT_TRUE(mail->errorList().empty());
}

TEST_F(SendMailTest, AddressAndHostChecks)
{
    auto mail = newMail();
    struct Case {
        const char* address;
        bool valid;
    } cases[] = {
        {"clerk@varno.co.il", true},   {"@varno.com", true},        {"a@b@varno.com", false},
        {"clerk", false},              {"clerk@localhost", false},  {"clerk@10.0.0.1", true},
        {"clerk@240.0.0.1", false},    {"clerk@varno.OR", true},    {"clerk@varno.", true},
        {"clerk@varno.xyz", false},    {"clerk@239.255.255.255", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mail->IsValidEmailAddress(c.address), c.valid) << c.address;

    // Mode 1 makes the setter check the address and record an error. With mode 0 the same text
    // "clerk" goes through and the error list is empty again.
    mail->setEmailAddressValidation(1);
    mail->setFrom("clerk");
    EXPECT_EQ(mail->errorList(), std::vector<std::string>{"Missing or Invalid Sender E-mail Address"});
    mail->setEmailAddressValidation(0);
    mail->setFrom("clerk");
    EXPECT_TRUE(mail->errorList().empty());
}

TEST_F(SendMailTest, HostValidationModes)
{
    auto mail = newMail();
    mail->setSMTPHostValidation(3);
    mail->setSMTPHost(" localhost ");
    EXPECT_EQ(mail->SMTPHost(), "localhost");
    // Names ending in .invalid are reserved and never exist in DNS, so the result doesn't depend
    // on the network of the machine. The refused name is not stored: the getter still gives
    // "localhost".
    mail->setSMTPHost("no-such-host.invalid");
    EXPECT_EQ(mail->SMTPHost(), "localhost");
    EXPECT_EQ(mail->errorList(), std::vector<std::string>{"Invalid or Missing SMTP Host Name"});
    mail->setSMTPHost("127.0.0.1");
    EXPECT_TRUE(mail->errorList().empty());

    // Changing the mode checks the host again.
    mail->setSMTPHost("localhost");
    // Mode 1 refuses "localhost", which mode 3 accepted. The new check only records the error and
    // keeps the host, so changing the mode never loses the value.
    mail->setSMTPHostValidation(1);
    EXPECT_EQ(mail->errorList(), std::vector<std::string>{"Invalid or Missing SMTP Host Name"});
    EXPECT_EQ(mail->SMTPHost(), "localhost");
}

TEST_F(SendMailTest, ContentBaseAndAttachments)
{
    auto mail = newMail();
    // Three repairs are made at once: the scheme is put in front, the backslash becomes a slash,
    // and a closing slash is added. An empty base must stay empty and not turn into a bare scheme.
    mail->setContentBase("www.varno.co.il\\images");
    EXPECT_EQ(mail->ContentBase(), "http://www.varno.co.il/images/");
    mail->setContentBase("");
    EXPECT_EQ(mail->ContentBase(), "");

    const auto a = m_dir.write("a.txt", "12345");
    const auto b = m_dir.write("b.bin", "123");
    // The byte count is the sum over the files as they are on disk: 5 for a.txt and 3 for b.bin
    // make 8.
    mail->setAttachment(a.string() + ";" + b.string());
    EXPECT_EQ(mail->attachmentCount(), 2);
    EXPECT_EQ(mail->attachmentBytes(), 8);
    EXPECT_TRUE(mail->errorList().empty());
    // A missing file is recorded as an error, but the list is kept as given, missing path
    // included, so the caller can still read back what was set.
    mail->setAttachment(a.string() + ";" + (m_dir.path() / "missing.txt").string());
    EXPECT_EQ(mail->errorList(), std::vector<std::string>{"The file you tried to attach does not exist"});
    EXPECT_EQ(mail->Attachment(), a.string() + ";" + (m_dir.path() / "missing.txt").string());

    // Above the limit (a setting in whole megabytes) an attachment is refused with its own reason.
    varno::platform::registryWrite("HKEY_CURRENT_USER", "Software\\Varno\\Mail", "MaxAttachmentMB", "1");
    // One byte more than 1 MB (1024 * 1024 + 1), so the smallest excess is already refused. The
    // limit was written after the object was made and still applies to it.
    const auto big = m_dir.write("big.bin", std::string(1024 * 1024 + 1, 'b'));
    mail->setAttachment(a.string() + ";" + big.string());
    EXPECT_EQ(mail->errorList(), std::vector<std::string>{"The file you tried to attach is larger than the limit of 1 MB"});
    mail->setAttachment(a.string());
    EXPECT_TRUE(mail->errorList().empty());
}

TEST_F(SendMailTest, SettingsStoreKeepsValuesForTheNextObject)
{
    {
        // Each object lives in a block of its own and is gone before the store is read, so the
        // checks see what is left for the next object and not the state of a living one.
        auto mail = newMail();
        mail->setConnectTimeout(45); // store off: nothing written
    }
    EXPECT_FALSE(varno::platform::registryRead("HKEY_CURRENT_USER", kSettings, "ConnectTimeout"));
    {
        auto mail = newMail();
        // The store has to be switched on before the setters run, since a value set while it is
        // off isn't written, as the first block shows.
        mail->setPersistentSettings(true);
        mail->setConnectTimeout(45);
        mail->setMessageTimeout(-45);
        mail->setUsername("clerk");
        mail->setPassword("secret");
        mail->setUseAuthentication(true);
    }
    // Written " 45"; the INI store trims blanks around values.
    EXPECT_EQ(varno::platform::registryRead("HKEY_CURRENT_USER", kSettings, "ConnectTimeout").value_or(""), "45");
    // True is stored as -1, the number Visual Basic uses for it, and not as 1.
    EXPECT_EQ(varno::platform::registryRead("HKEY_CURRENT_USER", kSettings, "UseAuthentication").value_or(""), "-1");
    // The password is never written, even with the store on. The next object gets the user name
    // back but has to be given the password again.
    EXPECT_FALSE(varno::platform::registryRead("HKEY_CURRENT_USER", kSettings, "Password"));
    {
        // Made directly and not with newMail, which would set both time-outs to 5 and hide the
        // stored 45.
        clsSendMail mail;
        EXPECT_EQ(mail.ConnectTimeout(), 45);
        EXPECT_EQ(mail.MessageTimeout(), 45);
        EXPECT_EQ(mail.Username(), "clerk");
        EXPECT_TRUE(mail.UseAuthentication());
        // Turning the store off also ends the effect of what was saved: the next object starts
        // with the defaults again, 30 seconds and no authentication.
        mail.setPersistentSettings(false);
    }
    clsSendMail fresh;
    EXPECT_EQ(fresh.ConnectTimeout(), 30);
    EXPECT_FALSE(fresh.UseAuthentication());
}

// ---------------------------------------------------------------- checks before sending

TEST_F(SendMailTest, ChecksFailBeforeConnecting)
{
    auto mail = newMail(1); // nothing listens there: a connection attempt would fail otherwise
    // HTML together with encoding type 1 is a contradiction that only Send can see, as either
    // setting is fine alone. With no sender and no recipient set, three problems come together,
    // and they are reported in one event, each closed by a line end.
    mail->setAsHTML(true);
    mail->setEncodeType(1);
    EXPECT_FALSE(mail->Send());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Missing or Invalid Sender E-mail Address\r\nSending HTML requires MIME encoding\r\n"
                           "No Recipient E-mail Address Specified\r\n");
    // Send empties the error list after reporting it, so the next attempt starts without the old
    // entries.
    EXPECT_TRUE(mail->errorList().empty());

    failures.clear();
    mail->setAsHTML(false);
    mail->setFrom("clerk@varno.co.il");
    std::string many;
    // r0 to r100 are 101 addresses, one above the limit. OneHundredRecipientsAreAllowed holds the
    // other side of the border.
    for (int i = 0; i < 101; ++i)
        many += (i ? ";" : "") + std::string("r") + std::to_string(i) + "@varno.co.il";
    mail->setRecipient(many);
    EXPECT_FALSE(mail->Send());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Too many recipients\r\n");
    // The error text alone wouldn't show whether a connection was tried first. The missing
    // "Connecting" status does.
    for (const auto& s : statuses)
        EXPECT_EQ(s.find("Connecting"), std::string::npos) << s;
}

// ---------------------------------------------------------------- with aiosmtpd

TEST_F(SendMailTest, PlainMailArrivesByteForByte)
{
    SmtpServer server;
    auto mail = newMail(server.port());
    mail->setFrom("clerk@varno-test.co.il");
    // Quotes inside a display name have to arrive with a backslash in front, or they would end the
    // quoted name too early.
    mail->setFromDisplayName("Varno \"Payroll\" Clerk");
    mail->setRecipient("boss@example.com;second@example.org");
    // Names are matched to addresses by position. There is one name for two recipients, so the
    // second one is shown with its address as the name.
    mail->setRecipientDisplayName("The Boss");
    mail->setCcRecipient("copy@example.co.il");
    mail->setBccRecipient("hidden@example.com");
    mail->setSubject("Files sent\r\nBcc: victim@example.com");
    // A line with a single dot would end the message in SMTP, so leading dots are doubled on the
    // way and the server takes the extra one off. The text must arrive with its dots unchanged and
    // with each bare line feed turned into CR LF.
    mail->setMessage("Line one\n.\n..two dots\nend");
    ASSERT_TRUE(mail->Send()) << (failures.empty() ? "" : failures[0]) << varno::fixtures::tailOfFile(server.logPath());
    EXPECT_EQ(successes, 1);

    const auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mailFrom, "clerk@varno-test.co.il");
    // The envelope holds To, Cc and Bcc in this order. The Bcc address may appear only here, and
    // the expected text below has no line for it.
    EXPECT_EQ(got[0].rcptTo, (std::vector<std::string>{"boss@example.com", "second@example.org", "copy@example.co.il",
                                                       "hidden@example.com"}));
    // Further recipients go on a continuation line that starts with a tab. The encoding is 7bit
    // because the body is pure ASCII; the Hebrew body of a later test is announced as 8bit.
    const std::string expected = "From: \"Varno \\\"Payroll\\\" Clerk\" <clerk@varno-test.co.il>\r\n"
                                 "To: \"The Boss\" <boss@example.com>, \r\n\t\"second@example.org\" <second@example.org>\r\n"
                                 "Cc: \"copy@example.co.il\" <copy@example.co.il>\r\n"
                                 "Subject: Files sentBcc: victim@example.com\r\n"
                                 "Date: " + expectedDate() + "\r\n"
                                 "MIME-Version: 1.0\r\n"
                                 "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-8\"\r\n"
                                 "Content-Transfer-Encoding: 7bit\r\n"
                                 "\r\n\r\n"
                                 "Line one\r\n.\r\n..two dots\r\nend\r\n\r\n\r\n";
    EXPECT_EQ(got[0].data, expected);
    EXPECT_EQ(statuses.front(), "Connecting to SMTP Server...");
    EXPECT_EQ(statuses.back(), "Closing Connection...");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Transmission Complete..."), statuses.end());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(SendMailTest, HeaderLinesAreFoldedToTheLineLimit)
{
    SmtpServer server;
    auto mail = newMail(server.port());
    std::string subject;
    for (int i = 0; i < 400; ++i)
        subject += "word" + std::to_string(i) + " ";
    // The words can be folded at their blanks, but this run of 1500 letters has none and is longer
    // than a line may be, so it has to be broken by force. The display name of 1200 letters tests
    // the same for From.
    subject += std::string(1500, 'z');
    mail->setFrom("clerk@varno-test.co.il");
    mail->setFromDisplayName(std::string(1200, 'n'));
    mail->setRecipient("boss@example.com");
    mail->setSubject(subject);
    ASSERT_TRUE(mail->Send()) << (failures.empty() ? "" : failures[0]);
    const auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    const std::string& d = got[0].data;
    const std::string head = d.substr(0, d.find("\r\n\r\n"));
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 2) {
        end = head.find("\r\n", start);
        // The limit of 998 characters doesn't count the line end. The last line of head has no CR
        // LF, because the text was cut there, so its length is taken from the size of head.
        EXPECT_LE((end == std::string::npos ? head.size() : end) - start, 998u);
    }
    // Unfolded, the words of the subject are all there, in order.
    std::string unfolded;
    // A line end followed by a blank or tab is a fold. The extra step here and the one of the loop
    // skip CR and LF, while the blank itself is kept, since it separates the words.
    for (size_t i = 0; i < head.size(); ++i)
        if (head.compare(i, 2, "\r\n") == 0 && i + 2 < head.size() && (head[i + 2] == ' ' || head[i + 2] == '\t'))
            ++i;
        else
            unfolded += head[i];
    EXPECT_NE(unfolded.find("Subject: word0 word1 "), std::string::npos);
    // Only the start of the long run is looked for. It can't fit on one line, and a fold within it
    // leaves a blank behind after unfolding.
    EXPECT_NE(unfolded.find("word399 zzz"), std::string::npos);
}

TEST_F(SendMailTest, HebrewHeadersAndBase64Attachments)
{
    SmtpServer server;
    auto mail = newMail(server.port());
    std::string binary;
    // As 7 is odd, i * 7 modulo 256 runs through all byte values, zero, CR and LF included. The
    // 12000 bytes also make far more base64 text than fits on one line.
    for (int i = 0; i < 12000; ++i)
        binary += static_cast<char>((i * 7) & 0xFF);
    const auto bin = m_dir.write("payroll.zip", binary);
    const auto txt = m_dir.write("report.txt", "one line\r\n");
    mail->setFrom("clerk@varno-test.co.il");
    // The four bytes are ISO-8859-8 text. In base64 F9 EC E5 gives "+ezl" and the single ED gives
    // "7Q==", which is the encoded word expected in From and Subject.
    mail->setFromDisplayName("\xF9\xEC\xE5\xED"); // shalom
    mail->setRecipient("boss@example.com");
    mail->setSubject("\xF9\xEC\xE5\xED");
    mail->setMessage("\xF9\xEC\xE5\xED world");
    mail->setPriority(1);
    mail->setAttachment(bin.string() + ";" + txt.string());
    ASSERT_TRUE(mail->Send()) << (failures.empty() ? "" : failures[0]);

    const auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    // The boundary depends only on the time passed in, so the test can work out the same one from
    // m_clock.
    const std::string boundary = boundaryText(m_clock.now());
    // An encoded name stands without quotes, unlike a plain one. The zip part adds one line end to
    // the helper's result where the literal report part has two, so the helper's text already
    // closes its last line.
    std::string expected = "From: =?ISO-8859-8?B?+ezl7Q==?= <clerk@varno-test.co.il>\r\n"
                           "To: \"boss@example.com\" <boss@example.com>\r\n"
                           "Subject: =?ISO-8859-8?B?+ezl7Q==?=\r\n"
                           "Date: " + expectedDate() + "\r\n"
                           "MIME-Version: 1.0\r\n"
                           "X-Priority: 1\r\nX-MSMail-Priority: High\r\n"
                           "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n"
                           "\r\nThis is a multi-part message in MIME format.\r\n\r\n"
                           "--" + boundary + "\r\n"
                           "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-8\"\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\n\r\n"
                           "\xF9\xEC\xE5\xED world\r\n\r\n\r\n"
                           "--" + boundary + "\r\n"
                           "Content-Type: application/zip;\r\n\tname=\"payroll.zip\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n"
                           "Content-Disposition: attachment;\r\n\tfilename=\"payroll.zip\"\r\n\r\n" +
                           base64EncodeBytes(binary) + "\r\n"
                           "--" + boundary + "\r\n"
                           "Content-Type: text/plain;\r\n\tname=\"report.txt\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n"
                           "Content-Disposition: attachment;\r\n\tfilename=\"report.txt\"\r\n\r\n"
                           "b25lIGxpbmUNCg==\r\n\r\n"
                           "--" + boundary + "--\r\n";
    EXPECT_EQ(got[0].data, expected);
}

TEST_F(SendMailTest, UuencodedAttachmentWithADotLine)
{
    SmtpServer server;
    auto mail = newMail(server.port());
    // 59 bytes make one full uuencoded line of 45 and a second one of 14. A line starts with the
    // character 32 + length, so the second starts with 46, a dot, and is altered on the way unless
    // the dot is doubled.
    const auto file = m_dir.write("data.bin", std::string(59, 'A'));
    mail->setEncodeType(1);
    mail->setFrom("clerk@varno-test.co.il");
    mail->setRecipient("boss@example.com");
    mail->setSubject("uu");
    mail->setMessage("see file");
    mail->setAttachment(file.string());
    ASSERT_TRUE(mail->Send()) << (failures.empty() ? "" : failures[0]);
    const auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    // With this encoding no MIME header is written at all: the body follows the Date header, and
    // the file follows the body as plain text.
    const std::string expected = "From: \"clerk@varno-test.co.il\" <clerk@varno-test.co.il>\r\n"
                                 "To: \"boss@example.com\" <boss@example.com>\r\n"
                                 "Subject: uu\r\n"
                                 "Date: " + expectedDate() + "\r\n\r\n\r\n"
                                 "see file\r\n\r\n\r\n"
                                 "begin 600 data.bin\r\n" +
                                 uuEncodeLine(std::string(45, 'A')) + "\r\n" + uuEncodeLine(std::string(14, 'A')) +
                                 "\r\nend\r\n";
    EXPECT_EQ(got[0].data, expected);
    // Guards the premise of the test: if the line no longer began with a dot, the comparison above
    // would pass without testing the doubling.
    EXPECT_EQ(uuEncodeLine(std::string(14, 'A'))[0], '.');
}

TEST_F(SendMailTest, AuthLoginWithTheCommonPrompts)
{
    SmtpServer server(SmtpServer::Options{"clerk:s3cret", {}, {}});
    auto mail = newMail(server.port());
    mail->setUseAuthentication(true);
    mail->setUsername("clerk");
    mail->setPassword("s3cret");
    mail->setFrom("clerk@varno-test.co.il");
    mail->setRecipient("boss@example.com");
    mail->setSubject("auth");
    ASSERT_TRUE(mail->Send()) << (failures.empty() ? "" : failures[0]);
    EXPECT_EQ(server.authLog(), "LOGIN clerk\n");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Host Login OK!"), statuses.end());
    // The status texts are shown to the user, so the password must not appear in any of them, not
    // even during a login that works.
    for (const auto& s : statuses)
        EXPECT_EQ(s.find("s3cret"), std::string::npos);

    // A wrong password: the server's refusal is the failure.
    statuses.clear();
    auto wrong = newMail(server.port());
    wrong->setUseAuthentication(true);
    wrong->setUsername("clerk");
    wrong->setPassword("nope");
    wrong->setFrom("clerk@varno-test.co.il");
    wrong->setRecipient("boss@example.com");
    EXPECT_FALSE(wrong->Send());
    ASSERT_FALSE(failures.empty());
    // rfind with position 0 finds the text only at the very start, so this means "begins with
    // 535". The list was not cleared after the first send, hence back().
    EXPECT_EQ(failures.back().rfind("535", 0), 0u) << failures.back();
    EXPECT_EQ(failures.back().find("nope"), std::string::npos);
    // The one message is from the first send. After the refused login nothing may be handed over.
    EXPECT_EQ(server.messages().size(), 1u);
}

TEST_F(SendMailTest, RefusalsAtEachStepAreReportedWithTheServersText)
{
    // Each case stops the dialogue at another step. In the third one the first recipient has
    // already been accepted, and still the refusal of the second fails the whole message, so
    // nobody gets it.
    struct Case {
        std::vector<std::string> fail;
        std::vector<std::string> reject;
        std::string reply;
    } cases[] = {
        {{"HELO=421 4.3.0 closing"}, {}, "421 4.3.0 closing\r\n"},
        {{"MAIL=451 4.3.0 try later"}, {}, "451 4.3.0 try later\r\n"},
        {{}, {"second@example.com"}, "550 5.1.1 No such user: second@example.com\r\n"},
        {{"DATA=554 5.6.0 message refused"}, {}, "554 5.6.0 message refused\r\n"},
    };
    for (const auto& c : cases) {
        SmtpServer server(SmtpServer::Options{"", c.reject, c.fail});
        failures.clear();
        successes = 0;
        auto mail = newMail(server.port());
        mail->setFrom("clerk@varno-test.co.il");
        mail->setRecipient("boss@example.com;second@example.com");
        mail->setSubject("refused");
        EXPECT_FALSE(mail->Send()) << c.reply;
        ASSERT_EQ(failures.size(), 1u) << c.reply;
        // The server's line is passed on unchanged, code and line end included, with no text of
        // the class around it.
        EXPECT_EQ(failures[0], c.reply);
        EXPECT_EQ(successes, 0);
        EXPECT_TRUE(server.messages().empty());
        // The object can be used again at once.
        EXPECT_TRUE(mail->errorList().empty());
    }
}

TEST_F(SendMailTest, OneConnectionForSeveralMessages)
{
    SmtpServer server;
    auto mail = newMail(server.port());
    mail->setFrom("clerk@varno-test.co.il");
    mail->setRecipient("boss@example.com");
    // After an explicit Connect, Send uses the open connection and leaves it open until
    // Disconnect. Without it, Send connects and closes by itself, as the status list of the plain
    // mail test shows.
    ASSERT_TRUE(mail->Connect());
    mail->setSubject("first");
    ASSERT_TRUE(mail->Send());
    mail->setSubject("second");
    // A message with only a Bcc recipient is allowed; its To header is then written empty. The
    // envelope check shows that the recipient of the first message isn't carried over on the
    // shared connection.
    mail->setRecipient("");
    mail->setBccRecipient("hidden@example.com");
    ASSERT_TRUE(mail->Send());
    mail->Disconnect();
    const auto got = server.messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[1].data.find("To: \r\n"), std::string::npos);
    EXPECT_EQ(got[1].rcptTo, std::vector<std::string>{"hidden@example.com"});
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Connecting to SMTP Server..."), 1);
}

TEST_F(SendMailTest, AMissingAttachmentFailsTheSend)
{
    SmtpServer server;
    auto mail = newMail(server.port());
    const auto file = m_dir.write("gone.txt", "x");
    mail->setFrom("clerk@varno-test.co.il");
    mail->setRecipient("boss@example.com");
    mail->setAttachment(file.string());
    // The file has to exist while it is attached, or the setter would already record an error.
    // Removing it afterwards makes Send itself find the loss, and its message gives the file name
    // without the path.
    std::filesystem::remove(file);
    EXPECT_FALSE(mail->Send());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "File not found: gone.txt\r\n");
    EXPECT_TRUE(server.messages().empty());
}

TEST_F(SendMailTest, NoServerListening)
{
    auto mail = newMail(varno::fixtures::freeLocalPort());
    mail->setFrom("clerk@varno-test.co.il");
    mail->setRecipient("boss@example.com");
    EXPECT_FALSE(mail->Send());
    ASSERT_EQ(failures.size(), 1u);
    // Only the word "refused" is looked for, as the exact wording of a failed connection comes
    // from the system.
    EXPECT_NE(failures[0].find("refused"), std::string::npos) << failures[0];
}

// ---------------------------------------------------------------- odd peers

TEST_F(SendMailTest, RepliesSplitAcrossPacketsAreReadWhole)
{
    // A bar marks where the peer cuts a reply into packets: inside a word, and once even between
    // CR and LF. The reader must collect up to the last line, the one with a blank after the code,
    // or it would answer too early and lose step with the server.
    ScriptedSmtpPeer peer("220-mail.varno|-test.co.il ESMTP\r\n220 ready\r\n",
                          {{"EHLO", "250-mail|.varno-test.co.il\r\n250-Auth Login PLAIN\r|\n250 8BITMIME\r\n"},
                           {"AUTH Login", "334 dXNlcm5hbWU6\r\n"},
                           {"", "334 UGFz|c3dvcmQ6\r\n"},
                           {"", "235 2.7.0 ok\r\n"},
                           {"MAIL FROM:", "250 ok\r\n"},
                           {"RCPT TO:", "250 ok\r\n"},
                           {"DATA", "354 go on\r\n"},
                           {"<data>", "250 queued\r\n"}});
    auto mail = newMail(peer.port());
    mail->setUseAuthentication(true);
    mail->setUsername("clerk");
    mail->setPassword("pw");
    mail->setFrom("clerk@varno-test.co.il");
    mail->setRecipient("boss@example.com");
    ASSERT_TRUE(mail->Send()) << (failures.empty() ? "" : failures[0]);
    const auto commands = peer.commands();
    ASSERT_GE(commands.size(), 4u);
    // The name in the greeting is the domain of the sender address. EHLO is sent because
    // authentication is on; the tests without a login expect HELO.
    EXPECT_EQ(commands[0], "EHLO varno-test.co.il");
    EXPECT_EQ(commands[1], "AUTH Login");
    EXPECT_EQ(commands[2], "Y2xlcms="); // "clerk"
    EXPECT_EQ(commands[3], "cHc="); // "pw"
}

TEST_F(SendMailTest, CutConnectionsAndRefusedGreetingFailWithoutHanging)
{
    // The cases fail at the greeting, at the DATA command and after the message text. A closed
    // connection gives the class's own text, while a reply with an error code is passed on as it
    // came.
    struct Case {
        const char* greeting;
        std::vector<ScriptedSmtpPeer::Step> steps;
        const char* failure;
    } cases[] = {
        {"554 no service\r\n", {}, "554 no service\r\n"},
        {"220 ready\r\n",
         {{"HELO", "250 hi\r\n"}, {"MAIL", "250 ok\r\n"}, {"RCPT", "250 ok\r\n"}, {"DATA", "<close>"}},
         "The SMTP Host closed the connection\r\n"},
        {"220 ready\r\n",
         {{"HELO", "250 hi\r\n"}, {"MAIL", "250 ok\r\n"}, {"RCPT", "250 ok\r\n"}, {"DATA", "354 go\r\n"}, {"<data>", "<close>"}},
         "The SMTP Host closed the connection\r\n"},
        {"220 ready\r\n",
         {{"HELO", "250 hi\r\n"}, {"MAIL", "250 ok\r\n"}, {"RCPT", "250 ok\r\n"}, {"DATA", "503 bad sequence\r\n"}},
         "503 bad sequence\r\n"},
    };
    for (const auto& c : cases) {
        ScriptedSmtpPeer peer(c.greeting, c.steps);
        failures.clear();
        auto mail = newMail(peer.port());
        mail->setFrom("clerk@varno-test.co.il");
        mail->setRecipient("boss@example.com");
        mail->setMessage("text");
        EXPECT_FALSE(mail->Send());
        ASSERT_FALSE(failures.empty()) << c.failure;
        EXPECT_EQ(failures[0], c.failure);
    }
}

TEST_F(SendMailTest, AServerThatStopsReadingTheMessageFailsItAfterTheMessageTimeOut)
{
    // 20 MB: more than every socket buffer between the two holds.
    const auto big = m_dir.write("big.bin", std::string(20 * 1024 * 1024, 'x'));
    // Both encodings are run, because each has its own way of writing the attachment and either
    // could block when the peer no longer reads.
    for (const int encoding : {0, 1}) {
        SCOPED_TRACE(encoding);
        ScriptedSmtpPeer peer("220 ready\r\n", {{"HELO", "250 hi\r\n"},
                                                 {"MAIL", "250 ok\r\n"},
                                                 {"RCPT", "250 ok\r\n"},
                                                 {"DATA", "354 go\r\n"},
                                                 {"", "<stall>"}});
        failures.clear();
        auto mail = newMail(peer.port());
        mail->setMessageTimeout(1);
        mail->setEncodeType(encoding);
        mail->setFrom("clerk@varno-test.co.il");
        mail->setRecipient("boss@example.com");
        mail->setAttachment(big.string());
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(mail->Send());
        // The bound is far above the time-out of 1 second to leave room for encoding 20 MB on a
        // slow machine. It only has to tell a time-out from a hang.
        EXPECT_LT(clock.elapsed(), 15000);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0], "Timeout occurred: The SMTP Host did not respond to the request\r\n");
    }
}

TEST_F(SendMailTest, APasswordEchoedByTheServerIsHidden)
{
    ScriptedSmtpPeer peer("220 ready\r\n", {{"EHLO", "250-hi\r\n250 AUTH LOGIN\r\n"},
                                             {"AUTH", "334 VXNlcm5hbWU6\r\n"},
                                             {"", "334 UGFzc3dvcmQ6\r\n"},
                                             {"", "535 password Tops3cret is wrong\r\n"}});
    auto mail = newMail(peer.port());
    mail->setUseAuthentication(true);
    mail->setUsername("clerk");
    mail->setPassword("Tops3cret");
    mail->setFrom("clerk@varno-test.co.il");
    mail->setRecipient("boss@example.com");
    EXPECT_FALSE(mail->Send());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "535 password <hidden> is wrong\r\n");
}

TEST_F(SendMailTest, LoginNotOfferedButAuthParameterAsked)
{
    // With this reply no login is tried: the class says so in a status, goes on without one, and
    // adds the sender address as an AUTH parameter to MAIL FROM. The script has no step for an
    // AUTH command, and MAIL has to come right after EHLO.
    ScriptedSmtpPeer peer("220 ready\r\n", {{"EHLO", "250-hi\r\n250-AUTH PLAIN LOGIN\r\n250 Auth=Login\r\n"},
                                             {"MAIL FROM:", "250 ok\r\n"},
                                             {"RCPT TO:", "250 ok\r\n"},
                                             {"DATA", "354 go\r\n"},
                                             {"<data>", "250 queued\r\n"}});
    auto mail = newMail(peer.port());
    mail->setUseAuthentication(true);
    mail->setUsername("clerk");
    mail->setFrom("clerk@varno-test.co.il");
    mail->setRecipient("boss@example.com");
    ASSERT_TRUE(mail->Send()) << (failures.empty() ? "" : failures[0]);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Login Not Supported by Host, Continuing..."), statuses.end());
    const auto commands = peer.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[1], "MAIL FROM: <clerk@varno-test.co.il> AUTH=clerk@varno-test.co.il");
}

TEST_F(SendMailTest, OneHundredRecipientsAreAllowed)
{
    SmtpServer server;
    auto mail = newMail(server.port());
    std::string to, cc, bcc;
    // 40 To, 30 Cc and 30 Bcc addresses make exactly 100, so the limit is tested on the sum of the
    // three lists and not on one of them.
    for (int i = 0; i < 40; ++i)
        to += (i ? ";" : "") + std::string("to") + std::to_string(i) + "@example.com";
    for (int i = 0; i < 30; ++i)
        cc += (i ? ";" : "") + std::string("cc") + std::to_string(i) + "@example.com";
    for (int i = 0; i < 30; ++i)
        bcc += (i ? ";" : "") + std::string("bcc") + std::to_string(i) + "@example.com";
    mail->setFrom("clerk@varno-test.co.il");
    mail->setRecipient(to);
    mail->setCcRecipient(cc);
    mail->setBccRecipient(bcc);
    ASSERT_TRUE(mail->Send()) << (failures.empty() ? "" : failures[0]);
    const auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rcptTo.size(), 100u);
    EXPECT_EQ(got[0].data.find("bcc0@"), std::string::npos);
}

TEST_F(SendMailTest, HtmlBodyWithAnEmbeddedPicture)
{
    SmtpServer server;
    auto mail = newMail(server.port());
    const auto logo = m_dir.write("pics/logo.gif", "GIF89a");
    const auto other = m_dir.write("pics/report.txt", "r");
    mail->setFrom("clerk@varno-test.co.il");
    mail->setRecipient("boss@example.com");
    mail->setAsHTML(true);
    mail->setContentBase("www.varno.co.il");
    // The full path in the src is replaced by a cid reference, while the bare name "logo.gif:" in
    // the text must stay as it is. That is why the name appears in both places.
    mail->setMessage("<p>logo.gif:</p><img src=\"" + logo.string() + "\">");
    mail->setAttachment(logo.string() + ";" + other.string());
    ASSERT_TRUE(mail->Send()) << (failures.empty() ? "" : failures[0]);
    const auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    const std::string& d = got[0].data;
    EXPECT_NE(d.find("Content-Type: multipart/related;"), std::string::npos);
    EXPECT_NE(d.find("Content-Type: text/html;"), std::string::npos);
    EXPECT_NE(d.find("Content-Base: \"http://www.varno.co.il/\""), std::string::npos);
    EXPECT_NE(d.find("<p>logo.gif:</p><img src=\"cid:logo.gif\">"), std::string::npos);
    EXPECT_NE(d.find("Content-ID: <logo.gif>"), std::string::npos);
    // report.txt isn't mentioned in the HTML, so it goes out as an ordinary attachment without a
    // Content-ID. Being attached to an HTML mail is not enough to count as embedded.
    EXPECT_EQ(d.find("Content-ID: <report.txt>"), std::string::npos);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Sending Embedded File, logo.gif..."), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Sending Attachment, report.txt..."), statuses.end());
}

TEST_F(SendMailTest, NoGreetingIsATimeout)
{
    // The empty greeting means the peer accepts the connection but says nothing. Connecting
    // succeeds, so the failure has to come from the wait for the first reply, before any command
    // is sent.
    ScriptedSmtpPeer peer("", {{"HELO", "<close>"}});
    auto mail = newMail(peer.port());
    mail->setConnectTimeout(1);
    mail->setFrom("clerk@varno-test.co.il");
    mail->setRecipient("boss@example.com");
    EXPECT_FALSE(mail->Send());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Timeout occurred: The SMTP Host did not respond to the request\r\n");
}

} // namespace
