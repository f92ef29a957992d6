// BrnMail2: what the request puts into the client's mail (recorded by a test
// driver), and the real program leaving the .eml in the outbox.
#include "mail/helpers/brnmail2/BrnMail2.h"

#include "mail/smtp/MailCodecs.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "tests/fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace varno::mail;
namespace fs = std::filesystem;

namespace {

// Takes the place of the mail client: it copies each mail, so a test can look at it after
// runBrnMail2 has returned, and it refuses when result is set to false.
class RecordingDriver : public MailClientDriver {
  public:
    std::vector<ClientMail> mails;
    bool result = true;
    bool send(const ClientMail& mail, std::string& error) override
    {
        mails.push_back(mail);
        // This text has to come back as the second line of the answer file. The mail is recorded
        // before the refusal, so a refused send still counts in mails.
        if (!result)
            error = "the client refused";
        return result;
    }
};

class BrnMail2Test : public ::testing::Test {
  protected:
    // The options are joined to the path without a separator, so they must bring their own leading
    // comma, as ",hebrew,PASTERTF" does. The flag is written anew each time and must be gone after
    // success and failure alike.
    BrnMail2Result run(const std::string& request, const std::string& options = "")
    {
        m_dir.write("REQ.TMP", request);
        m_dir.write("REQ.FLG", "flag");
        auto r = runBrnMail2((m_dir.path() / "REQ.TMP").string() + options, driver);
        EXPECT_FALSE(fs::exists(m_dir.file("REQ.FLG")));
        return r;
    }
    varno::fixtures::TempDir m_dir{"varno-brnmail2"};
    RecordingDriver driver;
};

TEST_F(BrnMail2Test, RequestFillsTheMail)
{
    const auto a = m_dir.write("files/a.xls", "a");
    const auto b = m_dir.write("files/b.doc", "b");
    const auto r = run("AddAttachment " + a.string() + "\r\nAddAttachment " + b.string() +
                       "\r\nEmailServer   ignored\r\nAddRecipient  one@x.com\r\nAddRecipient  two@x.com\r\n"
                       "EmailSubject  Subject\r\nEmailText     text~stays\r\nEnd\r\n");
    EXPECT_TRUE(r.sent);
    ASSERT_EQ(driver.mails.size(), 1u);
    const ClientMail& m = driver.mails[0];
    EXPECT_EQ(m.to, "two@x.com");
    EXPECT_EQ(m.subject, "Subject");
    // The tilde is kept here, while BrnMail3 turns it into a line break.
    EXPECT_EQ(m.body, "text~stays");
    EXPECT_EQ(m.attachments, (std::vector<std::string>{a.string(), b.string()}));
    EXPECT_FALSE(m.richText);
    EXPECT_FALSE(m.hebrewKeys);
    EXPECT_EQ(m_dir.read("REQ.ANS"), "Done\r\n");
}

TEST_F(BrnMail2Test, PasteRtfTakesTheFirstAttachmentAsTheBody)
{
    const auto body = m_dir.write("files/letter.rtf", "{\\rtf1{\\header x}body}");
    const auto b = m_dir.write("files/b.doc", "b");
    // The first option is in small letters to show that letter case does not matter.
    run("EmailText     skipped\r\nAddAttachment " + body.string() + "\r\nAddAttachment " + b.string() + "\r\n",
        ",hebrew,PASTERTF");
    ASSERT_EQ(driver.mails.size(), 1u);
    const ClientMail& m = driver.mails[0];
    EXPECT_TRUE(m.richText);
    EXPECT_TRUE(m.hebrewKeys);
    // The seven characters of \header become blanks; with the blank that already followed them,
    // eight stand before the x. Both braces of the group stay, so the text keeps its length and
    // its nesting.
    EXPECT_EQ(m.richTextBody, "{\\rtf1{        x}body}");
    // The attachment that became the body leaves the list, so only the second file is attached.
    EXPECT_EQ(m.attachments, std::vector<std::string>{b.string()});
    EXPECT_EQ(m.body, ""); // the option turns rich-text mode on before any line is read
}

TEST_F(BrnMail2Test, BodyAndSubjectFilesBesideTheFirstAttachment)
{
    const auto report = m_dir.write("files/REPORT.RTF", "report");
    // The body and subject files are found by the full attachment name behind a "BODY." or
    // "SUBJECT." prefix, in the attachment's own folder.
    m_dir.write("files/BODY.REPORT.RTF", "{\\rtf1 body}");
    m_dir.write("files/SUBJECT.REPORT.RTF", "Subject from file\r\nsecond line\r\n");
    run("EmailSubject  before\r\nAddAttachment " + report.string() + "\r\nEmailSubject  after\r\nEmailText     skipped\r\n");
    ASSERT_EQ(driver.mails.size(), 1u);
    const ClientMail& m = driver.mails[0];
    EXPECT_TRUE(m.richText);
    EXPECT_EQ(m.richTextBody, "{\\rtf1 body}");
    // Only the first line of the subject file counts. It beats the EmailSubject line before the
    // attachment and also the one after it.
    EXPECT_EQ(m.subject, "Subject from file");
    // Once the body file has turned rich text on, a later EmailText line is dropped.
    EXPECT_EQ(m.body, "");
    // Unlike with PASTERTF, the report itself stays attached.
    EXPECT_EQ(m.attachments, std::vector<std::string>{report.string()});
}

TEST_F(BrnMail2Test, FailuresAnswerAndDeleteTheFlag)
{
    // Only the flag exists, so the run fails on reading the request and must still answer.
    m_dir.write("NONE.FLG", "flag");
    auto r = runBrnMail2((m_dir.path() / "NONE.TMP").string(), driver);
    EXPECT_FALSE(r.sent);
    EXPECT_FALSE(fs::exists(m_dir.file("NONE.FLG")));
    // Eight characters are exactly "Failed" with its line end; the wording of the reason is left
    // open.
    EXPECT_EQ(m_dir.read("NONE.ANS").substr(0, 8), "Failed\r\n");
    EXPECT_TRUE(driver.mails.empty());

    driver.result = false;
    r = run("AddRecipient  one@x.com\r\n");
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(m_dir.read("REQ.ANS"), "Failed\r\nthe client refused\r\n");
}

TEST_F(BrnMail2Test, EmlFileForTheUsersMailClient)
{
    ClientMail m;
    // The recipient holds a line break and then what looks like a header. It must not become a
    // header line of its own.
    m.to = "one@x.com; two@x.com\r\nBcc: evil@x.com";
    m.subject = "\xF9\xEC\xE5\xED";
    m.body = "line\n.\nend";
    const auto att = m_dir.write("a.txt", "abc");
    m.attachments = {att.string()};
    std::string error;
    const std::string eml = buildEml(m, error);
    // A result of 0 from rfind means that the text starts with this. The semicolon gives two
    // bracketed addresses, the second on a folded line that begins with a tab. The line break
    // inside the value is dropped, so "Bcc:" stays within the address. The subject bytes F9 EC E5
    // ED become "+ezl7Q==".
    EXPECT_EQ(eml.rfind("X-Unsent: 1\r\nTo: <one@x.com>, \r\n\t<two@x.comBcc: evil@x.com>\r\nSubject: =?ISO-8859-8?B?+ezl7Q==?=\r\n", 0), 0u)
        << eml;
    // Bare line feeds become CR LF, and a line holding a single dot gets a second one.
    EXPECT_NE(eml.find("\r\n\r\nline\r\n..\r\nend\r\n"), std::string::npos);
    EXPECT_NE(eml.find("filename=\"a.txt\"\r\n\r\nYWJj\r\n"), std::string::npos);

    // One attachment that cannot be read fails the whole mail: the text is empty and the error
    // names the file.
    m.attachments = {(m_dir.path() / "missing.txt").string()};
    EXPECT_EQ(buildEml(m, error), "");
    EXPECT_NE(error.find("missing.txt"), std::string::npos);
}

TEST_F(BrnMail2Test, OnlyRegularFilesUpToTheLimitAreAttached)
{
    // A FIFO nobody writes and a device would hold an open or a read for
    // good; each is refused at once, as a folder is.
    const fs::path registry = m_dir.path() / "registry";
    fs::create_directories(registry);
    ::setenv("VARNO_REGISTRY_DIR", registry.c_str(), 1);
    // The limit is read from the key Software\Varno\Mail, not from BrnMail2's own key. It is set
    // to 1 MB to keep the test files small.
    varno::platform::registryWrite("HKEY_CURRENT_USER", "Software\\Varno\\Mail", "MaxAttachmentMB", "1");
    const fs::path fifo = m_dir.path() / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(m_dir.path() / "folder.txt");
    // The limit is inclusive: 1,048,577 bytes are refused, the 1,048,576 bytes of limit.bin are
    // accepted.
    const auto big = m_dir.write("big.bin", std::string(1024 * 1024 + 1, 'b'));
    const auto limit = m_dir.write("limit.bin", std::string(1024 * 1024, 'l'));
    const struct {
        std::string path;
        // An empty text means that the file must be attached without an error.
        const char* error;
    } cases[] = {{fifo.string(), "The file you tried to attach does not exist"},
                 {"/dev/zero", "The file you tried to attach does not exist"},
                 {(m_dir.path() / "folder.txt").string(), "The file you tried to attach does not exist"},
                 {big.string(), "The file you tried to attach is larger than the limit of 1 MB"},
                 {limit.string(), ""}};
    for (const auto& c : cases) {
        ClientMail m;
        m.to = "one@x.com";
        m.attachments = {c.path};
        std::string error;
        const std::string eml = buildEml(m, error);
        EXPECT_EQ(error, c.error) << c.path;
        // The mail text must be empty exactly when an error is expected.
        EXPECT_EQ(eml.empty(), *c.error != '\0') << c.path;
    }
    // The whole run answers with the reason and deletes its flag.
    const auto r = run("AddRecipient  one@x.com\r\nAddAttachment " + fifo.string() + "\r\n");
    ::unsetenv("VARNO_REGISTRY_DIR");
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(m_dir.read("REQ.ANS"), "Failed\r\nThe file you tried to attach does not exist\r\n");
}

TEST_F(BrnMail2Test, TheProgramLeavesTheEmlInTheOutbox)
{
    const fs::path registry = m_dir.path() / "registry";
    fs::create_directories(registry);
    ::setenv("VARNO_REGISTRY_DIR", registry.c_str(), 1);
    // The test does not create this folder, so the program has to; otherwise the directory listing
    // below would throw.
    const fs::path outbox = m_dir.path() / "outbox";
    varno::platform::registryWrite("HKEY_CURRENT_USER", "Software\\Varno\\BrnMail2", "OutboxFolder", outbox.string());
    m_dir.write("data/MAIL.TMP", "AddRecipient  boss@x.com\r\nEmailSubject  Files\r\nEmailText     Hello\r\n");
    m_dir.write("data/MAIL.FLG", "flag");
    varno::platform::ProcessOptions options;
    // The program is a separate process and must find the same registry folder as the
    // registryWrite above.
    options.extraEnv = {{"VARNO_REGISTRY_DIR", registry.string()}};
    // Started as from a shell that lets everyone write: the mail is the user's own all the same.
    const mode_t umaskBefore = ::umask(0);
    const auto r = varno::platform::startAndWait(
        (fs::path(VARNO_BINARY_DIR) / "mail" / "helpers" / "brnmail2" / "BrnMail2").string(),
        {m_dir.file("data/MAIL.TMP").string()}, options, 60000);
    ::umask(umaskBefore);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(fs::exists(m_dir.file("data/MAIL.FLG")));
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(outbox))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".eml");
    // With the inherited mask of 0, only the program's own umask(027) takes away group write and
    // all rights of others.
    EXPECT_EQ(fs::status(files[0]).permissions() & (fs::perms::group_write | fs::perms::others_all), fs::perms::none);
    const std::string eml = varno::fixtures::readFile(files[0]);
    EXPECT_NE(eml.find("To: <boss@x.com>\r\nSubject: Files\r\n"), std::string::npos) << eml;
    EXPECT_NE(eml.find("\r\n\r\nHello\r\n"), std::string::npos);
    ::unsetenv("VARNO_REGISTRY_DIR");
}

} // namespace
