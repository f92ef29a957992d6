// Known answers for the coders and the text rules of message building.
#include "mail/smtp/MailCodecs.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace varno::mail;

// Each result ends in CRLF, even a short last line, but empty input gives no line at all. "foob"
// shows the padding: "foo" becomes "Zm9v", and the one byte left over becomes "Yg==".
TEST(MailCodecs, Base64KnownAnswers)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},           {"f", "Zg==\r\n"},       {"fo", "Zm8=\r\n"},        {"foo", "Zm9v\r\n"},
        {"foob", "Zm9vYg==\r\n"}, {"fooba", "Zm9vYmE=\r\n"}, {"foobar", "Zm9vYmFy\r\n"},
        {"\xF9\xEC\xE5\xED", "+ezl7Q==\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64EncodeBytes(c.in), c.out) << c.in;

    // 57 bytes fill one line of 76 characters; the 58th starts the next.
    const std::string line57(57, 'x');
    const std::string enc57 = base64EncodeBytes(line57);
    // 57 bytes are 19 groups of three, giving 19 * 4 = 76 characters, plus CRLF.
    EXPECT_EQ(enc57.size(), 78u);
    const std::string enc58 = base64EncodeBytes(line57 + "x");
    EXPECT_EQ(enc58.substr(76, 2), "\r\n");
    EXPECT_EQ(enc58.substr(78), "eA==\r\n");

    // One piece of 11400 bytes is 200 lines of 76 characters.
    const std::string piece = base64EncodeBytes(std::string(11400, '\x01'));
    // 11400 is 200 * 57, so no line is short and none is padded; pieces of this size can be
    // encoded one by one and simply joined.
    EXPECT_EQ(piece.size(), 200u * 78u);
    EXPECT_EQ(base64EncodeBytes("\x01"), "AQ==\r\n");
}

TEST(MailCodecs, Base64Decoding)
{
    EXPECT_EQ(base64DecodeText("VXNlcm5hbWU6"), "Username:");
    EXPECT_EQ(base64DecodeText("UGFzc3dvcmQ6"), "Password:");
    EXPECT_EQ(base64DecodeText("Zg=="), "f");
    EXPECT_EQ(base64DecodeText("Zm8="), "fo");
    // One bad character voids the whole result, even the four good ones before it.
    EXPECT_EQ(base64DecodeText("Zm9v!"), "");          // outside the alphabet
    // Z is 25 and m is 38, giving the bytes 102 and 96 and then 0. Without "=" nothing is trimmed,
    // so three bytes come back, and the explicit length keeps the NUL in the expected text.
    EXPECT_EQ(base64DecodeText("Zm"), std::string("f`\0", 3)); // the missing digits count as 0
    EXPECT_EQ(base64DecodeText(""), "");
}

TEST(MailCodecs, UuencodeKnownAnswers)
{
    // The first character is the length plus 32: 3 gives "#". The 24 bits of "Cat" split into 16,
    // 54, 5 and 52, and adding 32 to each gives "0V%T".
    EXPECT_EQ(uuEncodeLine("Cat"), "#0V%T");
    EXPECT_EQ(uuEncodeLine("C"), "!0P==");
    EXPECT_EQ(uuEncodeLine("Ca"), "\"0V$=");
    // A zero group is written as a backtick and not as a blank, which mail systems may strip from
    // line ends.
    EXPECT_EQ(uuEncodeLine(std::string(3, '\0')), "#````");
    EXPECT_EQ(uuEncodeLine(std::string(45, 'A'))[0], 'M');
    // 14 + 32 = 46 is a dot, so such a line needs its dot doubled when it is sent as SMTP data.
    EXPECT_EQ(uuEncodeLine(std::string(14, 'A'))[0], '.');
    // The length has to fit in six bits, so 64 bytes give no line.
    EXPECT_EQ(uuEncodeLine(std::string(64, 'A')), "");
}

TEST(MailCodecs, HebrewHeaderWords)
{
    // Plain text stays as it is, or quoted with its quotes escaped.
    EXPECT_EQ(encodeHeader("Files sent", false), "Files sent");
    EXPECT_EQ(encodeHeader("Dan \"the\" clerk", true), "\"Dan \\\"the\\\" clerk\"");
    EXPECT_EQ(encodeHeader("", true), "\"\"");

    // Ten Hebrew letters: the B form (16 base64 characters) beats Q (30).
    EXPECT_EQ(encodeHeader("\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9", false), "=?ISO-8859-8?B?4OHi4+Tl5ufo6Q==?=");
    // The quoting flag changes nothing here: an encoded word must not stand inside a quoted
    // string.
    EXPECT_EQ(encodeHeader("\xF9\xEC\xE5\xED", true), "=?ISO-8859-8?B?+ezl7Q==?=");

    // 53 letters and one Hebrew letter: a single Q word.
    const std::string a53(53, 'a');
    // Q needs 53 + 3 = 56 characters where base64 of 54 bytes needs 72, so Q is chosen.
    EXPECT_EQ(encodeHeader(a53 + "\xE0", false), "=?ISO-8859-8?Q?" + a53 + "=E0?=");

    // A Hebrew letter then 60 letters: two Q words on two lines.
    const std::string q = encodeHeader("\xE0" + std::string(60, 'b'), false);
    // Readers drop the line break and tab between two encoded words, so the 51 and 9 letters join
    // again without a gap.
    EXPECT_EQ(q, "=?ISO-8859-8?Q?=E0" + std::string(51, 'b') + "?=\r\n\t=?ISO-8859-8?Q?" + std::string(9, 'b') + "?=");

    // Blanks, "=", "?" and "_" in the Q form.
    EXPECT_EQ(encodeHeader("a b=c?d_e f g h i j k l m n o p q r s t u v w x y z 1 2 3 4 \xE0", false).substr(0, 33),
              "=?ISO-8859-8?Q?a_b=3Dc=3Fd=5Fe_f_");

    // More than 42 characters in the B form: pieces on continuation lines.
    const std::string long8(50, '\xE0');
    const std::string b = encodeHeader(long8, false);
    EXPECT_NE(b.find("?=\r\n\t=?ISO-8859-8?B?"), std::string::npos);
}

TEST(MailCodecs, ControlsAreStrippedFromHeaderValues)
{
    // Without CR and LF the value cannot start a header line of its own. The literal ends at its
    // NUL, so the "z" never reaches the function.
    EXPECT_EQ(stripControls("a\r\nBcc: x@y.com\0z"), "aBcc: x@y.com");
    // The tab turns into a blank, while NUL and DEL vanish; the length 6 carries the NUL into the
    // call.
    EXPECT_EQ(stripControls(std::string("a\0b\tc\x7F", 6)), "ab c");
    EXPECT_EQ(stripControls("\xF9\xEC\xE5\xED"), "\xF9\xEC\xE5\xED");
}

TEST(MailCodecs, MessageNormalisation)
{
    EXPECT_EQ(normalizeMessage(""), "");
    EXPECT_EQ(normalizeMessage("a\nb\rc\r\nd"), "a\r\nb\r\nc\r\nd");
    // Only a dot at the start of a line is doubled, because a line with a single dot ends SMTP
    // data; the one after "ok" stays.
    EXPECT_EQ(normalizeMessage(".\n..x\nok."), "..\r\n...x\r\nok.");

    const std::string exact(998, 'x');
    EXPECT_EQ(normalizeMessage(exact), exact);
    const std::string over(999, 'x');
    EXPECT_EQ(normalizeMessage(over), std::string(998, 'x') + "\r\nx");
    // Broken after the last blank at or before 998; a piece starting with "." is doubled.
    const std::string words = std::string(990, 'y') + " " + std::string(5, 'z') + " ." + std::string(10, 'w');
    // The last usable blank is character 997 and stays on the first line. The dot begins a line
    // only after the break, so breaking must come before doubling.
    EXPECT_EQ(normalizeMessage(words), std::string(990, 'y') + " " + std::string(5, 'z') + " \r\n.." + std::string(10, 'w'));

    EXPECT_FALSE(has8Bit("plain ~ text"));
    EXPECT_TRUE(has8Bit("\xE0"));
}

TEST(MailCodecs, DateZoneAndBoundary)
{
    const QDateTime east(QDate(2026, 12, 13), QTime(10, 51, 22), QTimeZone(7200));
    EXPECT_EQ(zoneText(east), "+0200");
    EXPECT_EQ(dateText(east, zoneText(east)), "Sun, 13 Dec 2026 10:51:22 +0200");
    EXPECT_EQ(zoneText(QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone(-(5 * 3600 + 1800)))), "-0530");
    // The hour part is 0 here, so the sign has to come from the whole offset.
    EXPECT_EQ(zoneText(QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone(-1800))), "-0030");
    EXPECT_EQ(boundaryText(east), "----_=_NextPart_000_0000B521.02B23684");
    // The day of the month has no leading zero, but the hour, minute and second do.
    EXPECT_EQ(dateText(QDateTime(QDate(2027, 3, 6), QTime(7, 5, 9), QTimeZone(0)), "+0000"),
              "Sat, 6 Mar 2027 07:05:09 +0000");
}

TEST(MailCodecs, HtmlReferencesToAttachments)
{
    std::string body = "See logo.gif below<br><img src=\"C:\\pics\\logo.gif\" alt=x><p>chart.png</p>";
    std::vector<bool> embedded;
    EXPECT_TRUE(embedImageReferences(body, {"logo.gif", "chart.png"}, embedded));
    // Only the name inside the tag is replaced, together with its path; the same name in plain
    // text stays.
    EXPECT_EQ(body, "See logo.gif below<br><img src=\"cid:logo.gif\" alt=x><p>chart.png</p>");
    EXPECT_EQ(embedded, (std::vector<bool>{true, false}));

    std::string unquoted = "<img src=LOGO.GIF>";
    EXPECT_TRUE(embedImageReferences(unquoted, {"logo.gif"}, embedded));
    // The match ignores case, and the reference takes the spelling of the attachment list.
    EXPECT_EQ(unquoted, "<img src=cid:logo.gif>");

    std::string noEquals = "<logo.gif>";
    // A name in a tag without "=" before it is no reference: the body stays as it was and the
    // result is false.
    EXPECT_FALSE(embedImageReferences(noEquals, {"logo.gif"}, embedded));
    EXPECT_EQ(noEquals, "<logo.gif>");
}

TEST(MailCodecs, ContentTypes)
{
    EXPECT_EQ(contentTypeOf("payroll.zip", "application/octet-stream"), "application/zip");
    EXPECT_EQ(contentTypeOf("C:\\DATA\\REPORT.PDF", "x/y"), "application/pdf");
    EXPECT_EQ(contentTypeOf("noextension", "x/y"), "x/y");
    EXPECT_EQ(contentTypeOf("file.unknownext", "x/y"), "x/y");
}
