// The request file's format and each reader's rule for its lines.
#include "mail/request/MailRequest.h"

#include "tests/fixtures/TempDir.h"

#include <gtest/gtest.h>

using namespace varno::mail;

// The 14-letter keyword loses its last letter to keep the blank in column 14, and CR LF turns into
// two blanks because each character is replaced on its own.
TEST(MailRequest, LinesAreKeywordPaddedTo14ThenTheValue)
{
    EXPECT_EQ(requestLine(kAddAttachment, "/data/FTP/FTPALERT1.XLS"), "AddAttachment /data/FTP/FTPALERT1.XLS");
    EXPECT_EQ(requestLine(kEmailServer, "mail.varno.co.il"), "EmailServer   mail.varno.co.il");
    EXPECT_EQ(requestLine("AddCcRecipient", "x"), "AddCcRecipien x");
    EXPECT_EQ(requestLine(kEmailText, "one\r\ntwo"), "EmailText     one  two");
    EXPECT_EQ(requestText({"a", "End"}), "a\r\nEnd\r\n");
}

TEST(MailRequest, HelperRule)
{
    struct Case {
        std::string line, key, value;
    } cases[] = {
        {"EmailServer   mail.varno.co.il  ", "EMAILSERVER", "mail.varno.co.il"},
        {"emailsubject  \xF9\xEC\xE5\xED", "EMAILSUBJECT", "\xF9\xEC\xE5\xED"},
        {"ADDCCRECIPIE  copy@varno.co.il", "ADDCCRECIPIE", "copy@varno.co.il"},
        {"AddCcRecipient copy@varno.co.il", "ADDCCRECIPIEN", "copy@varno.co.il"}, // runs past column 13
        {"AddRecipient x@varno.co.il", "ADDRECIPIENT", "@varno.co.il"}, // value from column 14 loses its first character
        {"End", "END", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const RequestEntry e = helperEntry(c.line);
        EXPECT_EQ(e.key, c.key) << c.line;
        EXPECT_EQ(e.value, c.value) << c.line;
    }
}

TEST(MailRequest, SettingsAndBuilderRules)
{
    // Exactly 14 characters, one short of the minimum, so a keyword without a value is skipped.
    EXPECT_FALSE(settingsEntry("EmailServer   "));
    auto e = settingsEntry("EmailServer   mail.x.com  ");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->key, "EmailServer");
    EXPECT_EQ(e->value, "mail.x.com  ");

    // "En" has two characters after trimming and is dropped, while "End" has three and yields an
    // empty keyword. The "?" default keeps those two outcomes apart.
    EXPECT_FALSE(builderKeyword("  En "));
    EXPECT_EQ(builderKeyword("  End").value_or("?"), "");
    EXPECT_EQ(builderKeyword("EMAILSERVER   x").value_or("?"), "EMAILSERVER");
    EXPECT_EQ(builderKeyword("AddRecipient  a@b.com/1").value_or("?"), "ADDRECIPIENT");
    EXPECT_EQ(builderKeyword("extension     .XLS").value_or("?"), "EXTENSION");

    EXPECT_EQ(extensionOf("EXTENSION     .XLS").value_or("?"), ".XLS");
    // The value is limited to four characters, so ".DOCX" comes back as ".DOC".
    EXPECT_EQ(extensionOf("Extension     .DOCX").value_or("?"), ".DOC");
    EXPECT_FALSE(extensionOf("EmailServer   x"));
}

TEST(MailRequest, RecipientSuffixes)
{
    EXPECT_EQ(splitRecipientSuffix("a@b.com/1").address, "a@b.com");
    EXPECT_EQ(splitRecipientSuffix("a@b.com/1").kind, 1);
    EXPECT_EQ(splitRecipientSuffix(" a@b.com/2 ").kind, 2);
    // An unknown suffix is not an error: it stays part of the address and the kind remains 0.
    EXPECT_EQ(splitRecipientSuffix("a@b.com/3").kind, 0);
    EXPECT_EQ(splitRecipientSuffix("a@b.com/3").address, "a@b.com/3");
}

TEST(MailRequest, FlagAndAnswerPaths)
{
    EXPECT_EQ(flagPathOf("/data/EMAILFTP.TMP"), "/data/EMAILFTP.FLG");
    EXPECT_EQ(answerPathOf("/data/emailftp.tmp"), "/data/emailftp.ANS");
    // Dropping "ST.X" leaves "/data/REQUE", so part of the name goes along with a short extension.
    EXPECT_EQ(answerPathOf("/data/REQUEST.X"), "/data/REQUE.ANS"); // the last 4 characters, whatever they are
    EXPECT_EQ(flagPathOf("ab"), "ab.FLG");
}

TEST(MailRequest, WrittenWholeAndReadBack)
{
    varno::fixtures::TempDir dir;
    const std::string path = (dir.path() / "EMAILFTP.TMP").string();
    ASSERT_TRUE(writeRequestFile(path, {requestLine(kAddRecipient, "a@b.com"), std::string(kEnd)}));
    EXPECT_EQ(dir.read("EMAILFTP.TMP"), "AddRecipient  a@b.com\r\nEnd\r\n");
    auto lines = readRequestLines(path);
    ASSERT_TRUE(lines);
    // The closing CR LF must not produce an extra empty line when the file is split again.
    EXPECT_EQ(*lines, (std::vector<std::string>{"AddRecipient  a@b.com", "End"}));
    // An unreadable file gives nullopt, not an empty list of lines.
    EXPECT_FALSE(readRequestLines((dir.path() / "missing.tmp").string()));
}
