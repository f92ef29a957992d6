// POP3 before SMTP: the POP3 log-in goes to port 110, so these tests run in
// a network namespace of their own (loopback only), with the POP3 responder
// there and aiosmtpd beside it.
#include "mail/helpers/brnmail3/BrnMail3.h"
#include "mail/smtp/SendMail.h"
#include "mail/tests/MailServers.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace varno::mail;
namespace fs = std::filesystem;

namespace {

const char kSettings[] = "Software\\VB and VBA Program Settings\\zqSendMail\\Settings";

// The status and failure callbacks of newMail() capture this and push into the two vectors below,
// so a mail object must not outlive the test that made it. All mail objects of one test share
// those vectors, and their entries stay until the test clears them.
class Pop3BeforeSmtpTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no responder tries to take
        // port 110 outside the private namespace.
        if (!varno::fixtures::inPrivateNetns())
            GTEST_SKIP() << "needs its own network namespace for port 110";
        varno::mailtest::ensureApplication();
        // The same directory is handed to the child process in the last test; the two paths have
        // to agree, or the program would not see the settings written here.
        varno::mailtest::useRegistryDir(m_dir.path() / "registry");
    }

    // Leaves the POP3 host and the password unset. Each test adds what its case needs, and the
    // missing-host case depends on the gap.
    std::unique_ptr<clsSendMail> newMail(std::uint16_t smtpPort)
    {
        auto mail = std::make_unique<clsSendMail>();
        mail->events.status = [this](const std::string& s) { statuses.push_back(s); };
        mail->events.sendFailed = [this](const std::string& s) { failures.push_back(s); };
        mail->setSMTPHost("127.0.0.1");
        mail->setSMTPPort(smtpPort);
        mail->setConnectTimeout(5);
        mail->setMessageTimeout(5);
        mail->setFrom("clerk@varno-test.co.il");
        mail->setRecipient("boss@example.com");
        mail->setSubject("pop first");
        mail->setUsePopAuthentication(true);
        mail->setUsername("clerk");
        return mail;
    }

    varno::fixtures::TempDir m_dir{"varno-pop3"};
    std::vector<std::string> statuses, failures;
};

TEST_F(Pop3BeforeSmtpTest, LogsInThenSends)
{
    varno::mailtest::Pop3Responder pop3("clerk", "pw");
    varno::mailtest::SmtpServer smtp;
    auto mail = newMail(smtp.port());
    mail->setPOP3Host("127.0.0.1");
    mail->setPassword("pw");
    // On failure the first reported reason is printed; the empty check avoids indexing an empty
    // vector when nothing was reported.
    ASSERT_TRUE(mail->Send()) << (failures.empty() ? "" : failures[0]);
    EXPECT_EQ(pop3.log(), "clerk ok\n");
    EXPECT_EQ(smtp.messages().size(), 1u);
    // Must be an ASSERT, because the next lines index the first three entries.
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], "Connecting to POP3 Server...");
    EXPECT_EQ(statuses[1], "POP3 Authentication Successful...");
    EXPECT_EQ(statuses[2], "Connecting to SMTP Server...");
    // The password must not show up in any status text, whatever further statuses follow the first
    // three.
    for (const auto& s : statuses)
        EXPECT_EQ(s.find("pw"), std::string::npos);
}

TEST_F(Pop3BeforeSmtpTest, RefusedLogInAndMissingHost)
{
    varno::mailtest::Pop3Responder pop3("clerk", "pw");
    varno::mailtest::SmtpServer smtp;
    auto mail = newMail(smtp.port());
    mail->setPOP3Host("127.0.0.1");
    mail->setPassword("wrong");
    EXPECT_FALSE(mail->Send());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "-ERR invalid password\r\n");
    // A refused log-in has to end the send before any message reaches the SMTP side.
    EXPECT_TRUE(smtp.messages().empty());

    // The second mail object reports into the same vector, so the earlier refusal has to go before
    // exactly one failure can be expected again.
    failures.clear();
    auto noHost = newMail(smtp.port());
    EXPECT_FALSE(noHost->Send());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Invalid or Missing POP3 Host Name\r\n");
}

TEST_F(Pop3BeforeSmtpTest, TheProgramWithPop3First)
{
    // The password is never stored, so the program logs in with an empty one.
    varno::mailtest::Pop3Responder pop3("clerk", "");
    varno::mailtest::SmtpServer smtp;
    for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"PersistentSettings", "-1"}, {"RemotePort", std::to_string(smtp.port())},
             {"UsePopAuthentication", "-1"}, {"Pop3Host", "127.0.0.1"}, {"Username", "clerk"}})
        varno::platform::registryWrite("HKEY_CURRENT_USER", kSettings, key, value);
    m_dir.write("MAIL.TMP", "EmailServer   127.0.0.1\r\nAddRecipient  boss@example.com\r\n"
                            "EmailSender   clerk@varno-test.co.il\r\nEmailSubject  pop first\r\n");
    // The flag is created beforehand so that its absence at the end proves the program removed it.
    m_dir.write("MAIL.FLG", "flag");
    varno::platform::ProcessOptions options;
    options.extraEnv = {{"VARNO_REGISTRY_DIR", (m_dir.path() / "registry").string()}};
    const auto r = varno::platform::startAndWait(
        (fs::path(VARNO_BINARY_DIR) / "mail" / "helpers" / "brnmail3" / "BrnMail3").string(),
        {m_dir.file("MAIL.TMP").string()}, options, 120000);
    ASSERT_TRUE(r.started) << r.error;
    // A successful start says nothing about the mail itself; the answer file, named after the
    // request, carries the result.
    EXPECT_EQ(m_dir.read("MAIL.ANS"), "Done\r\n");
    EXPECT_FALSE(fs::exists(m_dir.file("MAIL.FLG")));
    EXPECT_EQ(pop3.log(), "clerk ok\n");
    EXPECT_EQ(smtp.messages().size(), 1u);
}

} // namespace
