/*
 * Runs one table of inputs through the whole family of trims and then checks upper-casing of ASCII
 * letters. Each trim differs in the bytes it removes or the ends it works on, and the table sets
 * their results side by side. The view forms must agree with the plain ones.
 */
#include "platform/SmallText.h"

#include <gtest/gtest.h>

using namespace varno::platform;

namespace {

// Each trim against the same inputs: which bytes each one takes off.
TEST(SmallText, EachTrimTakesOffItsOwnBytes) {
    struct Case {
        std::string_view input;
        std::string_view whitespace, right, blanks, blanksRight, blanksTabs, controls;
    };
    // The length is given because the text begins with a zero byte and would otherwise count as
    // empty. Only the control trims get past that byte; the others stop at it at once.
    const std::string_view controlled("\0\x01 a b\x1f\0", 8);
    const Case cases[] = {
        {"", "", "", "", "", "", ""},
        {"   ", "", "", "", "", "", ""},
        {"abc", "abc", "abc", "abc", "abc", "abc", "abc"},
        {"  a b  ", "a b", "  a b", "a b", "  a b", "a b", "a b"},
        {"\t a \t", "a", "\t a", "\t a \t", "\t a \t", "a", "a"},
        {"\r\n a \r\n", "a", "\r\n a", "\r\n a \r\n", "\r\n a \r\n", "\r\n a \r\n", "a"},
        {" \tx\r ", "x", " \tx", "\tx\r", " \tx\r", "x\r", "x"},
        // Hebrew letters (CP1255, above 127) are never blanks.
        {" \xF9\xEC\xE5\xED ", "\xF9\xEC\xE5\xED", " \xF9\xEC\xE5\xED", "\xF9\xEC\xE5\xED", " \xF9\xEC\xE5\xED",
         "\xF9\xEC\xE5\xED", "\xF9\xEC\xE5\xED"},
        {controlled, controlled, controlled, controlled, controlled, controlled, "a b"},
    };
    // In " \tx\r " trimBlanks stops at the tab and the carriage return, trimBlanksTabs at the
    // carriage return only, and trim leaves just "x".
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(trim(c.input), c.whitespace);
        EXPECT_EQ(trimView(c.input), c.whitespace);
        EXPECT_EQ(trimRight(c.input), c.right);
        EXPECT_EQ(trimBlanks(c.input), c.blanks);
        EXPECT_EQ(trimBlanksRight(c.input), c.blanksRight);
        EXPECT_EQ(trimBlanksTabs(c.input), c.blanksTabs);
        EXPECT_EQ(trimControls(c.input), c.controls);
        EXPECT_EQ(trimControlsView(c.input), c.controls);
    }
    // Here the caller names the bytes, and only one end is touched.
    EXPECT_EQ(trimStart(" \tx\t ", " \t"), "x\t ");
    EXPECT_EQ(trimEnd(" \tx\t\r", " \t\r"), " \tx");
}

TEST(SmallText, UpperCaseChangesAsciiLettersOnly) {
    EXPECT_EQ(upperAscii("abc.pcf"), "ABC.PCF");
    // "`" and "{" lie directly beside "a" and "z", and "@" directly before "A", so a range one too
    // wide would change them.
    EXPECT_EQ(upperAscii("Mixed 09_z{`@"), "MIXED 09_Z{`@");
    EXPECT_EQ(upperAscii("\xF9\xEC\xE5\xED abc \xE0"), "\xF9\xEC\xE5\xED ABC \xE0");
    EXPECT_EQ(upperAscii(""), "");
    EXPECT_EQ(upperAscii('q'), 'Q');
    // Such a byte is negative where char is signed and must still pass through unchanged.
    EXPECT_EQ(upperAscii('\xE0'), '\xE0');
}

// Long texts are upper-cased several bytes a step: every byte, at every
// place of such a text and beside bytes of each kind, as one at a time.
TEST(SmallText, UpperCaseOfEveryByteAtEveryPlace) {
    for (const char beside : {'m', 'M', '{', '`', '\xE0', '\x7F', '\0'}) {
        for (int b = 0; b < 256; ++b) {
            // Nineteen places cover two steps of eight or one of sixteen, with three bytes left
            // over for the end.
            for (size_t at = 0; at < 19; ++at) {
                std::string text(19, beside);
                text[at] = static_cast<char>(b);
                // Of the neighbours only "m" changes, so any effect of one byte on the next shows.
                std::string expected(19, beside == 'm' ? 'M' : beside);
                expected[at] = b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : static_cast<char>(b);
                ASSERT_EQ(upperAscii(text), expected) << "byte " << b << " at " << at << " beside " << int(beside);
            }
        }
    }
}

}  // namespace
