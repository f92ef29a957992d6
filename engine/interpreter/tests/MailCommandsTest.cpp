// The mail commands against a real SMTP server (aiosmtpd through
// smtp_sink.py, which also reads every message back with Python's mail
// parser): recipients, subject, body and attachments as a mail reader sees
// them, the history lines the desktop relies on, and failures.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/MailCommands.h"
#include "engine/interpreter/tests/PythonPeer.h"
#include "platform/Cp1255.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/ServerProcess.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::interp;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// aiosmtpd on a port chosen at run time; every accepted message lands in box().
class SmtpSink {
  public:
    // Members exist before this body runs, so both directories are there when the server starts.
    // The mailbox path is the script's one argument, and the log goes into the other directory,
    // apart from the messages that count() looks for.
    SmtpSink() {
        m_port = varno::interp::testing::startPythonPeer(m_process, "smtp_sink.py", {m_box.path().string()},
                                                         m_work.file("smtp.log"), "SMTP server");
    }
    // Runs before the members are destroyed, so the server stops while its directories still
    // exist.
    ~SmtpSink() { m_process.stop(); }

    std::uint16_t port() const { return m_port; }
    const TempDir& box() const { return m_box; }
    // The summary of message n (from 1), read back by Python's mail parser.
    QJsonObject message(int n) const {
        // A message that has not arrived gives an empty object, whose fields then read as empty
        // strings, false or empty arrays.
        const fs::path file = m_box.file("msg-" + std::to_string(n) + ".json");
        if (!fs::exists(file))
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(varno::fixtures::readFile(file))).object();
    }
    std::string raw(int n) const { return m_box.read("msg-" + std::to_string(n) + ".eml"); }
    // Counts upward until the first missing number, so it relies on messages being numbered from 1
    // without gaps. With msg-1.json and msg-2.json present, n goes 0, 1, 2 and 2 is returned.
    int count() const {
        int n = 0;
        while (fs::exists(m_box.file("msg-" + std::to_string(n + 1) + ".json")))
            ++n;
        return n;
    }

  private:
    TempDir m_work{"varno-smtp"};
    TempDir m_box{"varno-mailbox"};
    varno::fixtures::ServerProcess m_process;
    std::uint16_t m_port = 0;
};

bool portClosed(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address structure wants network byte order: port 25 is stored as the bytes 00 19.
    addr.sin_port = htons(port);
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return refused;
}

// A missing or non-string value becomes an empty string.
std::string utf8(const QJsonValue& v) {
    return v.toString().toStdString();
}

// Keeps array order. A value that is not an array gives an empty vector, so a loop over the result
// can pass without checking anything.
std::vector<std::string> strings(const QJsonValue& v) {
    std::vector<std::string> out;
    for (const QJsonValue& x : v.toArray())
        out.push_back(utf8(x));
    return out;
}

// One server and one mailbox serve the whole suite, because starting a Python process per test
// would be slow. Messages therefore pile up across tests, and m_before marks where the current
// test begins. Directory, log, interpreter and mail commands are new for each test.
class MailCommandsTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() { s_sink = new SmtpSink; }
    static void TearDownTestSuite() {
        delete s_sink;
        s_sink = nullptr;
    }

    // FailedSendsReportFailure also calls this between its cases, so it must stay safe to repeat
    // on the same fixture: it restores the default variables and takes a new mailbox baseline.
    void SetUp() override {
        log.setFileName(dir.file("VARNOFTP.History.txt").string());
        interp.setWords({dir.file("VARNOFTP").string(), {}});
        mail.resetForRun();
        set("EmailServer", "127.0.0.1");
        set("EmailPort", std::to_string(s_sink->port()));
        set("EmailSender", "payroll@plant.example");
        set("EmailSenderName", "Payroll Office");
        set("EmailSubject", "Monthly run");
        set("EmailText", "Files are ready.");
        set("EmailAddress", "bureau@varno.example");
        // With 5 messages already in the box, sent(1) reads message 6 and sentCount() starts from
        // 0.
        m_before = s_sink->count();
    }

    void set(const std::string& name, const std::string& value) { interp.vars().SetVariable(name, value); }
    // The text is the full script line, command word included, which is why callers name the
    // command twice.
    void line(Cmd command, const std::string& text) { mail.run(command, text); }
    // Flushes first so that buffered lines are in the file. A read that throws counts as an empty
    // history, which lets a test ask before anything was logged.
    std::string history() {
        log.flush();
        try {
            return dir.read("VARNOFTP.History.txt");
        } catch (const std::exception&) {
            return {};
        }
    }
    // The message this test sent (n from 1).
    QJsonObject sent(int n = 1) const { return s_sink->message(m_before + n); }
    int sentCount() const { return s_sink->count() - m_before; }

    static SmtpSink* s_sink;
    // Declaration order matters from here on: interp is built on log, and mail on interp. The
    // status callback writes to statuses, which must therefore be constructed before mail and
    // outlive it.
    TempDir dir;
    HistoryLog log;
    Interpreter interp{log};
    std::vector<std::string> statuses;
    MailCommands mail{interp, [this](std::string_view t) { statuses.emplace_back(t); }};
    int m_before = 0;
};

SmtpSink* MailCommandsTest::s_sink = nullptr;

// Holds the subject that SetUp sets, so it only fits tests that keep "Monthly run".
constexpr const char* kSuccessLine = "            |---> Email with subject \"Monthly run sent... !\r\n";

TEST_F(MailCommandsTest, SendsToEveryRecipientWithSubjectBodyAndAttachment) {
    // The s suffix keeps the zero byte: the file gets 20 bytes, where a plain literal would end
    // after the first 11. CRLF, a zero byte and 0xFF show whether the attachment travels as
    // binary.
    dir.write("data/REPORT.DAT", "line one\r\n\x01\x00\xFF binary"s);
    set("EmailText", "First line\rSecond = line\r.dot line\r" + std::string(200, 'x'));
    // The recipients cover three forms: a quoted name of two words, no name, and a single unquoted
    // word.
    line(Cmd::ADDRECIPIENT, "ADDRECIPIENT first@bureau.example \"Dana Levi\"");
    line(Cmd::ADDRECIPIENT, "ADDRECIPIENT second@bureau.example");
    line(Cmd::ADDCCRECIPIENT, "ADDCCRECIPIENT copy@bureau.example Boss");
    line(Cmd::ADDBCCRECIPIENT, "ADDBCCRECIPIENT hidden@bureau.example \"Quiet One\"");
    line(Cmd::ADDATTACHMENT, "ADDATTACHMENT \"" + dir.file("data/REPORT.DAT").string() + "\"");
    EXPECT_EQ(interp.SuccessFlag, 1);
    // Entries are joined with "|". A recipient without a name still has the space before its "<",
    // which is gone from the To header checked below.
    EXPECT_EQ(mail.pendingTo(), "Dana Levi <first@bureau.example>| <second@bureau.example>");
    EXPECT_EQ(mail.pendingBcc(), "Quiet One <hidden@bureau.example>");

    // Takes no arguments: recipients and attachments come from the earlier commands, the rest from
    // the Email variables.
    line(Cmd::SENDEMAIL, "SENDEMAIL");
    ASSERT_EQ(interp.SuccessFlag, 1) << history();
    ASSERT_EQ(sentCount(), 1);
    const QJsonObject m = sent();
    EXPECT_EQ(utf8(m["mail_from"]), "payroll@plant.example");
    // The envelope lists To, then CC, then BCC recipients, each in the order added.
    EXPECT_EQ(strings(m["rcpt_tos"]),
              (std::vector<std::string>{"first@bureau.example", "second@bureau.example",
                                        "copy@bureau.example", "hidden@bureau.example"}));
    EXPECT_EQ(utf8(m["from"]), "Payroll Office <payroll@plant.example>");
    EXPECT_EQ(utf8(m["to"]), "Dana Levi <first@bureau.example>, second@bureau.example");
    EXPECT_EQ(utf8(m["cc"]), "Boss <copy@bureau.example>");
    // A blind copy may show up in the envelope only. The raw search also covers places the parser
    // would not report as a Bcc header.
    EXPECT_FALSE(m["has_bcc"].toBool());
    EXPECT_EQ(s_sink->raw(m_before + 1).find("hidden@"), std::string::npos);
    EXPECT_EQ(utf8(m["subject"]), "Monthly run");
    // Each CR of EmailText arrives as a line break. The equals sign, the leading dot and the
    // 200-character line are the parts that transfer encoding and SMTP dot doubling could alter.
    EXPECT_EQ(utf8(m["body"]), "First line\nSecond = line\n.dot line\n" + std::string(200, 'x'));
    const QJsonArray attachments = m["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(utf8(attachments[0].toObject()["filename"]), "REPORT.DAT");
    // The sink passes the content as base64 because JSON text cannot carry arbitrary bytes.
    EXPECT_EQ(
        QByteArray::fromBase64(attachments[0].toObject()["content"].toString().toLatin1()).toStdString(),
        dir.read("data/REPORT.DAT"));

    // No line of the message is longer than SMTP allows.
    const std::string raw = s_sink->raw(m_before + 1);
    std::size_t start = 0, longest = 0;
    // Measures lines without their CRLF: "ab\r\ncdef\r\n" gives 2 and 4, so longest is 4. Text
    // after the last CRLF is not measured.
    for (std::size_t end; (end = raw.find("\r\n", start)) != std::string::npos; start = end + 2)
        longest = std::max(longest, end - start);
    // 78 is the length the mail format recommends, and its hard limit is 998. The 200 x's pass
    // only if the body is folded for transfer.
    EXPECT_LE(longest, 78u);

    const std::string h = history();
    const std::string stages = "            |<--- SMTP Preparing Email...\r\n"
                               "            |<--- SMTP Sending message...\r\n"
                               "            |<--- SMTP Sent - Closing...\r\n"
                               "            |<--- SMTP Closed...\r\n";
    // Searching for the joined text also proves that nothing is logged between the closing stage
    // and the success line.
    EXPECT_NE(h.find(stages + kSuccessLine), std::string::npos) << h;
    EXPECT_NE(
        h.find("            |---> Added \"second@bureau.example\" as Recipient of an email message... !\r\n"),
        std::string::npos);
    EXPECT_NE(h.find("as a Blind CC Recipient of an email message... !"), std::string::npos);
    EXPECT_NE(h.find("            |---> Added \"" + dir.file("data/REPORT.DAT").string() +
                     "\" as attachment to an email message... !\r\n"),
              std::string::npos);
    // The last status is empty, so the desktop is not left showing a sending stage.
    EXPECT_EQ(statuses.back(), "");
    EXPECT_EQ(mail.pendingTo(), "");
    EXPECT_EQ(mail.pendingCc(), "");
    EXPECT_EQ(mail.pendingBcc(), "");
    EXPECT_EQ(mail.pendingAttachments(), 0u);
}

TEST_F(MailCommandsTest, HistoryLineKeepsTheSubjectAsItIs) {
    const std::pair<std::string, std::string> cases[] = {
        {"Two words", "            |---> Email with subject \"Two words sent... !\r\n"},
        {"", "            |---> Email with subject \" sent... !\r\n"},
    };
    for (const auto& [subject, expected] : cases) {
        set("EmailSubject", subject);
        // Needed on each pass, since a send empties the recipient list.
        line(Cmd::ADDRECIPIENT, "ADDRECIPIENT a@bureau.example");
        line(Cmd::SENDEMAIL, "SENDEMAIL");
        EXPECT_EQ(interp.SuccessFlag, 1);
        EXPECT_NE(history().find(expected), std::string::npos) << history();
    }
}

TEST_F(MailCommandsTest, HebrewTextReachesTheReader) {
    // CP1255: "שלום" in the subject and names; the second body has a point
    // (sheva, 0xC0) that ISO-8859-8 lacks.
    const std::string shalom = "\xF9\xEC\xE5\xED";
    set("EmailSubject", "Payroll " + shalom);
    set("EmailSenderName", shalom + " Office");
    // Hebrew letters have the same byte values in both charsets, so the first body fits
    // ISO-8859-8, while the second needs the wider one.
    const std::pair<std::string, std::string> bodies[] = {
        {shalom + "\r" + shalom, "ISO-8859-8"},
        {"\xE1\xC0", "windows-1255"},
    };
    int n = 0;
    for (const auto& [body, charset] : bodies) {
        set("EmailText", body);
        line(Cmd::ADDRECIPIENT, "ADDRECIPIENT a@bureau.example " + shalom);
        line(Cmd::SENDEMAIL, "SENDEMAIL");
        ASSERT_EQ(interp.SuccessFlag, 1) << history();
        // m_before stays fixed during the loop, so the second pass must read sent(2).
        const QJsonObject m = sent(++n);
        EXPECT_EQ(utf8(m["subject"]), "Payroll " + varno::platform::cp1255ToUtf8(shalom));
        EXPECT_EQ(utf8(m["from"]), varno::platform::cp1255ToUtf8(shalom) + " Office <payroll@plant.example>");
        EXPECT_EQ(utf8(m["to"]), varno::platform::cp1255ToUtf8(shalom) + " <a@bureau.example>");
        std::string expectedBody = varno::platform::cp1255ToUtf8(body);
        // The parser reports line breaks as LF, while the variable holds CR.
        for (char& c : expectedBody)
            if (c == '\r')
                c = '\n';
        EXPECT_EQ(utf8(m["body"]), expectedBody + "\n");
        // Charset names are case-insensitive, so both sides are raised to upper case.
        EXPECT_EQ(QString::fromStdString(utf8(m["body_charset"])).toUpper().toStdString(),
                  QString::fromStdString(charset).toUpper().toStdString());
    }
}

TEST_F(MailCommandsTest, RefusedRecipientIsSkippedUnlessAllAre) {
    line(Cmd::ADDRECIPIENT, "ADDRECIPIENT rejected@bureau.example");
    line(Cmd::ADDRECIPIENT, "ADDRECIPIENT kept@bureau.example");
    line(Cmd::SENDEMAIL, "SENDEMAIL");
    EXPECT_EQ(interp.SuccessFlag, 1) << history();
    ASSERT_EQ(sentCount(), 1);
    // One refusal does not stop the send: the message goes out to the recipient that was accepted.
    EXPECT_EQ(strings(sent()["rcpt_tos"]), std::vector<std::string>{"kept@bureau.example"});
    EXPECT_NE(history().find(
                  "            |<--- SMTP Rejected Address: rejected@bureau.example - Message: 550 5.1.1 No "
                  "such user here...\r\n"),
              std::string::npos)
        << history();

    line(Cmd::ADDRECIPIENT, "ADDRECIPIENT rejected@bureau.example");
    line(Cmd::SENDEMAIL, "SENDEMAIL");
    EXPECT_EQ(interp.SuccessFlag, 0);
    // Still 1 from the first send: with its only recipient refused, the second delivers nothing.
    EXPECT_EQ(sentCount(), 1);
}

TEST_F(MailCommandsTest, FailedSendsReportFailure) {
    struct Case {
        const char* what;
        // Receives the fixture as a parameter, so the lambdas need no capture. This compiles
        // because the fixture's members are public; protected ones could not be reached through a
        // base class reference.
        std::function<void(MailCommandsTest&)> prepare;
        const char* message; // part of the error message line
    };
    const Case cases[] = {
        {"no recipient", [](MailCommandsTest&) {}, "No recipient"},
        {"empty address only", [](MailCommandsTest& t) { t.line(Cmd::ADDRECIPIENT, "ADDRECIPIENT"); },
         "No recipient"},
        {"no sender",
         [](MailCommandsTest& t) {
             t.set("EmailSender", "");
             t.line(Cmd::ADDRECIPIENT, "ADDRECIPIENT a@bureau.example");
         },
         "No sender"},
        {"no server",
         [](MailCommandsTest& t) {
             t.set("EmailServer", "");
             t.line(Cmd::ADDRECIPIENT, "ADDRECIPIENT a@bureau.example");
         },
         "No SMTP server"},
        {"refused connection",
         [](MailCommandsTest& t) {
             // A port just found free has no listener, so the connection is refused.
             t.set("EmailPort", std::to_string(varno::fixtures::freeLocalPort()));
             t.line(Cmd::ADDRECIPIENT, "ADDRECIPIENT a@bureau.example");
         },
         "connect"},
        {"server name with a path",
         [](MailCommandsTest& t) {
             t.set("EmailServer", "127.0.0.1/evil");
             t.line(Cmd::ADDRECIPIENT, "ADDRECIPIENT a@bureau.example");
         },
         "is not valid"},
        {"address with a line break",
         [](MailCommandsTest& t) {
             // Passed on unchanged, the CR could end the address and start a second SMTP command,
             // so the send must fail.
             t.line(Cmd::ADDRECIPIENT, "ADDRECIPIENT \"a@b.example\rRCPT TO:<x@y>\"");
         },
         "is not a valid mail address"},
    };
    for (const Case& c : cases) {
        // Undoes the variables changed by the previous case.
        SetUp();
        c.prepare(*this);
        // The log file carries over from case to case, so only text added after this point is
        // examined.
        const std::size_t before = history().size();
        line(Cmd::SENDEMAIL, "SENDEMAIL");
        const std::string h = history().substr(before);
        EXPECT_EQ(interp.SuccessFlag, 0) << c.what;
        EXPECT_EQ(sentCount(), 0) << c.what;
        // The address in this line comes from EmailAddress, not from the recipient list, so it is
        // the same even when there are no recipients.
        EXPECT_NE(h.find("            |---> ** Error preparing email to \"bureau@varno.example\", Subject "
                         "\"Monthly run... !\r\n            |Error message: "),
                  std::string::npos)
            << c.what << "\n"
            << h;
        EXPECT_NE(h.find(c.message), std::string::npos) << c.what << "\n" << h;
        EXPECT_EQ(h.find("Email with subject"), std::string::npos) << c.what;
        // A failed send empties the recipient list too, so nothing leaks into the next message.
        EXPECT_EQ(mail.pendingTo(), "") << c.what;
    }
}

TEST_F(MailCommandsTest, PortThatIsNoNumberIsPort25) {
    // Only where no mail server of this machine would take the message.
    if (!portClosed(25))
        GTEST_SKIP() << "something listens on port 25";
    // The error text names the port that was tried, which makes the fallback visible without a
    // server there.
    for (const char* port : {"abc", "", "  "}) {
        set("EmailPort", port);
        line(Cmd::ADDRECIPIENT, "ADDRECIPIENT a@bureau.example");
        line(Cmd::SENDEMAIL, "SENDEMAIL");
        EXPECT_EQ(interp.SuccessFlag, 0);
        EXPECT_NE(history().find("Error message: Failed to connect to 127.0.0.1 port 25"), std::string::npos)
            << history();
    }
}

TEST_F(MailCommandsTest, SecondSendWithoutNewRecipientsFails) {
    line(Cmd::ADDRECIPIENT, "ADDRECIPIENT a@bureau.example");
    line(Cmd::SENDEMAIL, "SENDEMAIL");
    EXPECT_EQ(interp.SuccessFlag, 1);
    // The first send used up the recipient, so this one fails before anything reaches the sink.
    line(Cmd::SENDEMAIL, "SENDEMAIL");
    EXPECT_EQ(interp.SuccessFlag, 0);
    EXPECT_EQ(sentCount(), 1);
    EXPECT_NE(history().find("Error message: No recipient"), std::string::npos);
}

TEST_F(MailCommandsTest, HeaderTextCannotAddHeaders) {
    set("EmailSubject", "Hello\r\nBcc: spy@elsewhere.example");
    set("EmailSenderName", "Name\r\nX-Injected: yes");
    line(Cmd::ADDRECIPIENT, "ADDRECIPIENT a@bureau.example");
    line(Cmd::SENDEMAIL, "SENDEMAIL");
    ASSERT_EQ(interp.SuccessFlag, 1) << history();
    const QJsonObject m = sent();
    EXPECT_FALSE(m["has_bcc"].toBool());
    // Guards the loop below, which would pass on an empty list.
    EXPECT_FALSE(strings(m["headers"]).empty());
    for (const std::string& header : strings(m["headers"]))
        EXPECT_NE(header, "X-Injected");
    EXPECT_EQ(strings(m["rcpt_tos"]), std::vector<std::string>{"a@bureau.example"});
}

TEST_F(MailCommandsTest, AttachmentFromCurrentFolderAndMissingFile) {
    dir.write("work/Notes.txt", "notes");
    // The current folder belongs to the whole process. It is put back before the checks, so an
    // early return from an ASSERT cannot leave later tests in a temporary folder.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.file("work"));
    line(Cmd::ADDATTACHMENT, "ADDATTACHMENT notes.TXT"); // found whatever the case
    // Saved because the next command overwrites SuccessFlag.
    const int foundFlag = interp.SuccessFlag;
    line(Cmd::ADDATTACHMENT, "ADDATTACHMENT missing.dat");
    fs::current_path(previous);
    EXPECT_EQ(foundFlag, 1);
    EXPECT_EQ(interp.SuccessFlag, 0);
    EXPECT_EQ(mail.pendingAttachments(), 1u);
    // The history shows the folder with symbolic links resolved. Only the folder goes through
    // canonical(), which throws for a path that does not exist.
    const std::string missing = (fs::canonical(dir.file("work")) / "missing.dat").string();
    EXPECT_NE(history().find("            |---> *** Unable to attach \"" + missing +
                             "\" to an email message... !\r\n            |Error message: "),
              std::string::npos)
        << history();

    line(Cmd::ADDRECIPIENT, "ADDRECIPIENT a@bureau.example");
    // The current folder has changed back by now, so the queued attachment must not depend on it.
    line(Cmd::SENDEMAIL, "SENDEMAIL");
    ASSERT_EQ(interp.SuccessFlag, 1);
    const QJsonArray attachments = sent()["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 1);
    // The reader sees the name as spelled on disk, not as typed in the command.
    EXPECT_EQ(utf8(attachments[0].toObject()["filename"]), "Notes.txt");
}

TEST_F(MailCommandsTest, SkippedExecutionLogLeavesNoSuccessLine) {
    // Suppresses the "Added" and success lines, while the SMTP stage lines are still written.
    log.SkipExecutionLog = true;
    line(Cmd::ADDRECIPIENT, "ADDRECIPIENT a@bureau.example");
    line(Cmd::SENDEMAIL, "SENDEMAIL");
    EXPECT_EQ(interp.SuccessFlag, 1);
    EXPECT_EQ(sentCount(), 1);
    EXPECT_EQ(history().find("Email with subject"), std::string::npos);
    EXPECT_EQ(history().find("Added"), std::string::npos);
    EXPECT_NE(history().find("SMTP Sent - Closing"), std::string::npos);
}

TEST_F(MailCommandsTest, CancelledSendEndsTheRun) {
    line(Cmd::ADDRECIPIENT, "ADDRECIPIENT a@bureau.example");
    // Set after the recipient is queued and before the send, so the send itself has to notice it.
    interp.StopRequested = true;
    // Unlike the other failures, a stop leaves the command as an exception. The flag, the error
    // line and the emptied list must be in place by then.
    EXPECT_THROW(line(Cmd::SENDEMAIL, "SENDEMAIL"), std::exception);
    EXPECT_EQ(interp.SuccessFlag, 0);
    EXPECT_EQ(sentCount(), 0);
    EXPECT_NE(history().find("Error preparing email"), std::string::npos);
    EXPECT_EQ(mail.pendingTo(), "");
}

} // namespace
