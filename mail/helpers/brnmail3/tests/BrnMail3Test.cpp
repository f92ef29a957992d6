// BrnMail3: the request's rules through a recording mail object, and the
// real program sending through aiosmtpd, through an MX look-up served by
// dnsmasq, and under the name BRUNMAIL for the desktop.
#include "mail/helpers/brnmail3/BrnMail3.h"

#include "mail/request/MailRequest.h"
#include "mail/tests/MailServers.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "tests/fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

using namespace varno::mail;
namespace fs = std::filesystem;

namespace {

// The key below HKEY_CURRENT_USER that setting() fills for the mail class.
const char kSettings[] = "Software\\VB and VBA Program Settings\\zqSendMail\\Settings";

// Keeps what is set and answers Send from a list of results.
class RecordingMail : public MailObject {
  public:
    // Holds the latest value of each property under its upper-cased name, so "ccRECIPIENT" is
    // looked up as "CCRECIPIENT".
    std::map<std::string, std::string> values;
    std::vector<std::pair<std::string, std::string>> sets;
    // The nth call takes the nth result, and calls past the end fail. With {false, true} the first
    // Send fails and the second succeeds; an empty list refuses them all.
    std::vector<bool> sendResults;
    int sends = 0;
    bool setProperty(std::string_view name, const std::string& value) override
    {
        sets.emplace_back(std::string(name), value);
        values[upperAscii(name)] = value;
        return true;
    }
    // An unset property reads as an empty string, which runBrnMail3 treats just like a missing
    // value.
    std::optional<std::string> property(std::string_view name) const override
    {
        auto it = values.find(upperAscii(name));
        return it == values.end() ? std::string() : it->second;
    }
    // The method name is ignored, so any call counts as a Send.
    std::optional<bool> call(std::string_view) override
    {
        const bool r = sends < static_cast<int>(sendResults.size()) && sendResults[static_cast<size_t>(sends)];
        ++sends;
        return r;
    }
    std::string lastFailure() const override { return failure; }
    // Ends with a line break, as a server's reply does. The expected answers hold only one break
    // after "refused", which shows that this one is removed on the way.
    std::string failure = "550 refused\r\n";
};

// Hands the program a mail object that the test keeps after the run.
class Forward : public MailObject {
  public:
    explicit Forward(std::shared_ptr<RecordingMail> to) : m_to(std::move(to)) {}
    bool setProperty(std::string_view n, const std::string& v) override { return m_to->setProperty(n, v); }
    std::optional<std::string> property(std::string_view n) const override { return m_to->property(n); }
    std::optional<bool> call(std::string_view m) override { return m_to->call(m); }
    std::string lastFailure() const override { return m_to->lastFailure(); }

  private:
    // The ownership is shared because runBrnMail3 destroys the Forward when it returns, while the
    // recorder must stay alive for the checks.
    std::shared_ptr<RecordingMail> m_to;
};

class BrnMail3Test : public ::testing::Test {
  protected:
    void SetUp() override { varno::mailtest::ensureApplication(); }

    // Runs with a recording object; the object is kept in `mail`.
    BrnMail3Result runWith(const std::string& request, std::vector<bool> results, bool brunmail = false)
    {
        // Both files are written anew on each call, so one test can run several cases one after
        // the other.
        m_dir.write("REQUEST.TMP", request);
        m_dir.write("REQUEST.FLG", "flag");
        BrnMail3Options options;
        options.brunmailMode = brunmail;
        // The results are captured by value. Each run gets a new recorder, so its count of sends
        // starts at 0.
        options.createObject = [this, results](std::string_view progId, CreateError&) -> std::unique_ptr<MailObject> {
            EXPECT_EQ(progId, "Postvaline.clsSendMail");
            kept = std::make_shared<RecordingMail>();
            kept->sendResults = results;
            mail = kept.get();
            return std::make_unique<Forward>(kept);
        };
        auto r = runBrnMail3((m_dir.path() / "REQUEST.TMP").string(), options);
        EXPECT_FALSE(fs::exists(m_dir.file("REQUEST.FLG")));
        return r;
    }

    varno::fixtures::TempDir m_dir{"varno-brnmail3"};
    std::shared_ptr<RecordingMail> kept;
    // Points to the recorder of the latest run, which kept owns. It is null before the first run,
    // and an older pointer is no longer valid once the next run has replaced the recorder.
    RecordingMail* mail = nullptr;
};

TEST_F(BrnMail3Test, RequestLinesSetTheMailObject)
{
    m_dir.write("a.txt", "a");
    // Mixes the letter case of the keys and includes EXTENSION and End, for which BrnMail3 sets no
    // property.
    const std::string request = "EXTENSION     .XLS\r\n"
                                "AddAttachment /x/one.xls\r\n"
                                "addattachment /x/two.xls\r\n"
                                "ADDATTACHMENT /x/three.xls\r\n"
                                "EmailServer   mail.varno.co.il\r\n"
                                "AddRecipient  first@varno.co.il\r\n"
                                "AddRecipient  second@varno.co.il\r\n"
                                "AddCcRecipient lost@varno.co.il\r\n"
                                "EmailSender   clerk@varno.co.il\r\n"
                                "EmailSubject  Alert\r\n"
                                "EmailText     line one~line two\r\n"
                                "End\r\n";
    const auto r = runWith(request, {true});
    EXPECT_EQ(r.answer, "Done");
    EXPECT_EQ(m_dir.read("REQUEST.ANS"), "Done\r\n");
    // None of the three files exists. Outside BRUNMAIL mode that is not checked, so all of them
    // reach the mail object, joined with semicolons.
    EXPECT_EQ(mail->values["ATTACHMENT"], "/x/one.xls;/x/two.xls;/x/three.xls");
    // Without BRUNMAIL mode the second recipient line replaces the first.
    EXPECT_EQ(mail->values["RECIPIENT"], "second@varno.co.il");
    EXPECT_EQ(mail->values["SMTPHOST"], "mail.varno.co.il");
    EXPECT_EQ(mail->values["FROM"], "clerk@varno.co.il");
    EXPECT_EQ(mail->values["FROMDISPLAYNAME"], "clerk@varno.co.il");
    EXPECT_EQ(mail->values["MESSAGE"], "line one\nline two");
    // The request spells the key AddCcRecipient in full, but only ADDCCRECIPIE is matched, so the
    // line sets nothing. The SmtpServer test below uses the short form.
    EXPECT_EQ(mail->values.count("CCRECIPIENT"), 0u);
    EXPECT_EQ(mail->sends, 1);
}

// A second Send happens only when the first one failed and copy recipients were set. The cases
// cover no copy recipient, a retry that succeeds, a retry that fails too, and a first send that
// needs no retry.
TEST_F(BrnMail3Test, SecondAttemptWithoutCopyRecipients)
{
    const std::string withCc = "AddRecipient  a@varno.co.il\r\nADDCCRECIPIE  c@varno.co.il\r\n";
    struct Case {
        std::string request;
        std::vector<bool> results;
        std::string answer;
        int sends;
    } cases[] = {
        {"AddRecipient  a@varno.co.il\r\n", {false}, "Failed\r\n550 refused\r\n", 1},
        {withCc, {false, true}, "Done_Without_CC\r\n", 2},
        {withCc, {false, false}, "Failed\r\n550 refused\r\n", 2},
        {withCc, {true}, "Done\r\n", 1},
    };
    for (const auto& c : cases) {
        runWith(c.request, c.results);
        EXPECT_EQ(m_dir.read("REQUEST.ANS"), c.answer) << c.request;
        // Tells a first success from a retry and shows that there is no third attempt.
        EXPECT_EQ(mail->sends, c.sends);
    }
}

TEST_F(BrnMail3Test, FailuresAlwaysAnswerAndDeleteTheFlag)
{
    // No request file.
    m_dir.write("GONE.FLG", "flag");
    // These default options use createMailObject, so the real mail class is created here; the run
    // then fails because there is no request to read.
    BrnMail3Options options;
    auto r = runBrnMail3((m_dir.path() / "GONE.TMP").string(), options);
    EXPECT_EQ(r.answer, "Failed");
    EXPECT_FALSE(fs::exists(m_dir.file("GONE.FLG")));
    EXPECT_EQ(m_dir.read("GONE.ANS").substr(0, 8), "Failed\r\n");

    // The object cannot be created: the message, "Failed", the flag gone.
    m_dir.write("NOOBJ.TMP", "AddRecipient  a@varno.co.il\r\n");
    m_dir.write("NOOBJ.FLG", "flag");
    std::string shown;
    options.createObject = [](std::string_view, CreateError& e) -> std::unique_ptr<MailObject> {
        // The number and the description must both appear in the message for the user, each on its
        // own line.
        e.number = 429;
        e.description = "ActiveX component can't create object";
        return nullptr;
    };
    options.showMessage = [&](const std::string& title, const std::string& text) { shown = title + "|" + text; };
    r = runBrnMail3((m_dir.path() / "NOOBJ.TMP").string(), options);
    EXPECT_EQ(r.answer, "Failed");
    EXPECT_NE(shown.find("BrnMail3|"), std::string::npos);
    // Only the Latin parts of the message are compared, because the Hebrew around them is in code
    // page 1255.
    EXPECT_NE(shown.find("Postvaline.clsSendMail\n\n"), std::string::npos);
    EXPECT_NE(shown.find("\n429\nActiveX component can't create object"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_dir.file("NOOBJ.FLG")));

    // A path given in another letter case finds the request and its flag.
    m_dir.write("CASE.TMP", "AddRecipient  a@varno.co.il\r\n");
    m_dir.write("CASE.FLG", "flag");
    BrnMail3Options ok;
    ok.createObject = [](std::string_view, CreateError&) -> std::unique_ptr<MailObject> {
        // The recorder is handed over without a Forward, since nothing is read from it after the
        // run.
        auto m = std::make_unique<RecordingMail>();
        m->sendResults = {true};
        return m;
    };
    // The files on disk are CASE.TMP and CASE.FLG. On a file system that tells letter case apart,
    // they are found only by a search that ignores it.
    r = runBrnMail3((m_dir.path() / "case.tmp").string(), ok);
    EXPECT_EQ(r.answer, "Done");
    EXPECT_FALSE(fs::exists(m_dir.file("CASE.FLG")));
}

TEST_F(BrnMail3Test, AServersReplyIsOneShortLineInTheAnswerAndTheHistory)
{
    // Has what must not reach the answer as it is: several lines, a tab and more than 3000
    // characters.
    const std::string reply = "550-" + std::string(3000, 'x') + "\r\n550-second\tline\r\n550 end\r\n";
    m_dir.write("REQUEST.TMP", "AddRecipient  a@varno.co.il\r\nEmailSubject  s\r\n");
    m_dir.write("REQUEST.FLG", "flag");
    BrnMail3Options options;
    // The history is written only in this mode. The recorder below has no results listed, so its
    // Send fails and the reply becomes the reason.
    options.brunmailMode = true;
    options.createObject = [&](std::string_view, CreateError&) -> std::unique_ptr<MailObject> {
        auto m = std::make_unique<RecordingMail>();
        m->failure = reply;
        return m;
    };
    const auto r = runBrnMail3((m_dir.path() / "REQUEST.TMP").string(), options);
    EXPECT_EQ(r.answer, "Failed");
    const std::string answer = m_dir.read("REQUEST.ANS");
    // The reason is cut to 512 characters, here "550-" and 508 times x, so nothing of the later
    // reply lines is left.
    EXPECT_EQ(answer, "Failed\r\n" + reply.substr(0, 512) + "\r\n");
    for (const std::string& file : {std::string("REQUEST.ANS"), std::string(kHistoryName)}) {
        const std::string text = m_dir.read(file);
        // Measures each line from its start to the next CR LF. A history line puts a stamp of 19
        // characters and an arrow of 7 before its text, so with a text of 512 characters it
        // reaches 538; the bound of 600 leaves room for that.
        for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            EXPECT_LE(end - start, 600u) << file;
    }
}

// ---------------------------------------------------------------- the real program

class BrnMail3ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        varno::mailtest::ensureApplication();
        varno::mailtest::useRegistryDir(m_registry);
    }

    // The settings the class reads at creation (our registry stand-in).
    void setting(const std::string& key, const std::string& value)
    {
        varno::platform::registryWrite("HKEY_CURRENT_USER", kSettings, key, value);
    }

    // The program runs as its own process, so it learns of the registry folder only through its
    // environment. Further variables, such as those for the DNS server, come in through env.
    varno::platform::ProcessResult run(const fs::path& program, const fs::path& request,
                                       std::vector<std::pair<std::string, std::string>> env = {})
    {
        varno::platform::ProcessOptions options;
        options.extraEnv = std::move(env);
        options.extraEnv.emplace_back("VARNO_REGISTRY_DIR", m_registry.string());
        return varno::platform::startAndWait(program.string(), {request.string()}, options, 120000);
    }

    // The built program; BRUNMAIL.EXE is expected in the same folder.
    static fs::path program() { return fs::path(VARNO_BINARY_DIR) / "mail" / "helpers" / "brnmail3" / "BrnMail3"; }

    varno::fixtures::TempDir m_dir{"varno-brnmail3-run"};
    // Must stay below m_dir, because members are initialized in the order of their declaration and
    // this path is built from it.
    fs::path m_registry = m_dir.path() / "registry";
};

TEST_F(BrnMail3ProgramTest, SendsThroughTheSmtpServer)
{
    // The server refuses one address, the copy recipient of the request below. The first Send
    // therefore fails and the one without copy recipients goes through.
    varno::mailtest::SmtpServer server(varno::mailtest::SmtpServer::Options{"", {"cc-refused@example.com"}, {}});
    setting("PersistentSettings", "-1");
    // The port has a leading blank, which the mail class must accept.
    setting("RemotePort", " " + std::to_string(server.port()));
    const auto attachment = m_dir.write("data/FTPALERT1.XLS", "col1\tcol2\r\n");
    m_dir.write("data/EMAILFTP.TMP", "AddAttachment " + attachment.string() +
                                         "\r\n"
                                         "EXTENSION     .XLS\r\n"
                                         "EmailServer   127.0.0.1\r\n"
                                         "AddRecipient  boss@example.com\r\n"
                                         "ADDCCRECIPIE  cc-refused@example.com\r\n"
                                         "EmailSender   clerk@varno-test.co.il\r\n"
                                         "EmailSubject  \xE4\xFA\xF8\xF2\xE4\r\n"
                                         "EmailText     Hello~World\r\n"
                                         "End\r\n");
    m_dir.write("data/EMAILFTP.FLG", "BRUNMAIL FTP has been activated by VARNOFTR.FRM\r\n");
    // An old answer lies there already; the run has to replace it.
    m_dir.write("data/EMAILFTP.ANS", "stale answer\r\n");
    const auto result = run(program(), m_dir.file("data/EMAILFTP.TMP"));
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(m_dir.read("data/EMAILFTP.ANS"), "Done_Without_CC\r\n");
    EXPECT_FALSE(fs::exists(m_dir.file("data/EMAILFTP.FLG")));
    const auto got = server.messages();
    // The refused first attempt must not leave a message on the server, so only the second one is
    // found. The server's log is shown if the count is wrong.
    ASSERT_EQ(got.size(), 1u) << varno::fixtures::tailOfFile(server.logPath());
    EXPECT_EQ(got[0].rcptTo, std::vector<std::string>{"boss@example.com"});
    // The five Hebrew bytes E4 FA F8 F2 E4 of the request become "5Pr48uQ=" in base64.
    EXPECT_NE(got[0].data.find("Subject: =?ISO-8859-8?B?5Pr48uQ=?=\r\n"), std::string::npos) << got[0].data;
    // The tilde between Hello and World has become a line break of the message body.
    EXPECT_NE(got[0].data.find("\r\n\r\n\r\nHello\r\nWorld\r\n"), std::string::npos);
    // The base64 text is the whole attachment, with its tab and its final CR LF.
    EXPECT_NE(got[0].data.find("filename=\"FTPALERT1.XLS\"\r\n\r\nY29sMQljb2wyDQo=\r\n"), std::string::npos);
}

TEST_F(BrnMail3ProgramTest, FindsTheServerByAnMxLookup)
{
    varno::mailtest::SmtpServer server;
    // Gives localhost as the mail server of varno-test.co.il, so the look-up leads back to the
    // test's own SMTP server.
    varno::mailtest::DnsServer dns({"varno-test.co.il,localhost,10"});
    setting("PersistentSettings", "-1");
    setting("RemotePort", std::to_string(server.port()));
    // There is no EmailServer line, so SMTPHost is not set and the class has to find a server
    // itself.
    m_dir.write("MAIL.TMP", "AddRecipient  boss@example.com\r\n"
                            "EmailSender   clerk@varno-test.co.il\r\n"
                            "EmailSubject  by MX\r\n");
    m_dir.write("MAIL.FLG", "flag");
    // The variables send the look-up to the test's DNS server and name the domain to ask for,
    // which is not the recipient's example.com.
    const auto result = run(program(), m_dir.file("MAIL.TMP"),
                            {{"VARNO_DNS_SERVER", "127.0.0.1:" + std::to_string(dns.port())},
                             {"VARNO_DNS_DOMAIN", "varno-test.co.il"}});
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(m_dir.read("MAIL.ANS"), "Done\r\n") << dns.log();
    EXPECT_FALSE(fs::exists(m_dir.file("MAIL.FLG")));
    ASSERT_EQ(server.messages().size(), 1u);
    // The log proves that the MX record was asked for, not just that the mail arrived.
    EXPECT_NE(dns.log().find("query[MX] varno-test.co.il"), std::string::npos);
}

TEST_F(BrnMail3ProgramTest, AnswersFailedWhenTheServerRefuses)
{
    // The server answers the MAIL command itself with an error, so the refusal concerns the sender
    // and comes before any recipient.
    varno::mailtest::SmtpServer server(varno::mailtest::SmtpServer::Options{"", {}, {"MAIL=553 5.7.1 sender refused"}});
    setting("PersistentSettings", "-1");
    setting("RemotePort", std::to_string(server.port()));
    m_dir.write("MAIL.TMP", "EmailServer   127.0.0.1\r\nAddRecipient  boss@example.com\r\n"
                            "EmailSender   clerk@varno-test.co.il\r\n");
    m_dir.write("MAIL.FLG", "flag");
    // Started as from a shell that lets everyone write: the answer is the user's own all the same.
    const mode_t umaskBefore = ::umask(0);
    const auto result = run(program(), m_dir.file("MAIL.TMP"));
    ::umask(umaskBefore);
    ASSERT_TRUE(result.started);
    // The server's own words are the reason on the second line. The request has no copy recipient,
    // so there is no second attempt.
    EXPECT_EQ(m_dir.read("MAIL.ANS"), "Failed\r\n553 5.7.1 sender refused\r\n");
    // The program starts with a mask of 0; its own umask(027) must keep group write and all rights
    // of others off the answer file.
    EXPECT_EQ(fs::status(m_dir.file("MAIL.ANS")).permissions() & (fs::perms::group_write | fs::perms::others_all),
              fs::perms::none);
    EXPECT_FALSE(fs::exists(m_dir.file("MAIL.FLG")));
}

TEST_F(BrnMail3ProgramTest, UnderTheNameBrunmailForTheDesktop)
{
    // Held in an optional so that the test can replace the server with a refusing one further
    // down.
    std::optional<varno::mailtest::SmtpServer> server(std::in_place);
    setting("PersistentSettings", "-1");
    setting("RemotePort", std::to_string(server->port()));
    const fs::path brunmail = program().parent_path() / "BRUNMAIL.EXE";
    ASSERT_GE(fs::file_size(brunmail), 1000u); // the desktop takes a shorter file as missing
    // Only this attachment exists. FTPLOG.LOG, named second in the request, is not created, so the
    // mail must go out without it.
    const auto present = m_dir.write("data/FTPERROR.DAT", "error\r\n");
    m_dir.write("data/EMAILFTP.TMP", "AddAttachment " + present.string() + "\r\n" +
                                         "AddAttachment " + m_dir.file("data/FTPLOG.LOG").string() + "\r\n" +
                                         "EmailServer   127.0.0.1\r\n"
                                         "AddRecipient  one@example.com\r\n"
                                         "AddRecipient  two@example.com\r\n"
                                         "EmailSender   clerk@varno-test.co.il\r\n"
                                         "EmailSubject  Varno Ftp File Tranfer message\r\n"
                                         "End\r\n");
    m_dir.write("data/EMAILFTP.FLG", "BRUNMAIL FTP has been activated by VARNOFTR.FRM\r\n");
    const auto result = run(brunmail, m_dir.file("data/EMAILFTP.TMP"));
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(fs::exists(m_dir.file("data/EMAILFTP.FLG")));
    const std::string history = m_dir.read("data/BRUNMAIL.History.txt");
    EXPECT_GE(history.size(), 100u);
    // Both recipient lines are kept in this mode and stand in the history joined with a semicolon.
    EXPECT_NE(history.find("|---> Email with subject \"Varno Ftp File Tranfer message\" sent to one@example.com;two@example.com"),
              std::string::npos)
        << history;
    EXPECT_NE(history.find("Attachment not found, sent without it: " + m_dir.file("data/FTPLOG.LOG").string()),
              std::string::npos);
    const auto got = server->messages();
    ASSERT_EQ(got.size(), 1u);
    // The joined list must reach the server as two separate recipients, not as one address.
    EXPECT_EQ(got[0].rcptTo, (std::vector<std::string>{"one@example.com", "two@example.com"}));
    EXPECT_NE(got[0].data.find("filename=\"FTPERROR.DAT\""), std::string::npos);

    // A mail that does not go out leaves no "sent" line.
    server.emplace(varno::mailtest::SmtpServer::Options{"", {}, {"RCPT=550 no"}});
    setting("RemotePort", std::to_string(server->port()));
    // The history is appended to, so the line about the first mail has to go or the search for a
    // "sent" line would find it.
    fs::remove(m_dir.file("data/BRUNMAIL.History.txt"));
    // The request file is still there, because a run deletes only the old answer and the flag. The
    // flag is not written again, as the program does not need one to start.
    run(brunmail, m_dir.file("data/EMAILFTP.TMP"));
    const std::string failed = m_dir.read("data/BRUNMAIL.History.txt");
    EXPECT_EQ(failed.find("|---> Email with subject"), std::string::npos) << failed;
    EXPECT_NE(failed.find("Sending failed"), std::string::npos);
}

} // namespace
