/*
 * Pins the small string helpers: delimited fields, replacement, case-blind search, file names,
 * numbers and hexadecimal text. Most tests are tables of input and expected result. The search
 * test instead works out its expectation by lower-casing both texts and using the standard find.
 */
#include "engine/ftp/TextHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

using namespace varno::ftp;

TEST(DelimitedField, Table) {
    struct Case {
        const char* text;
        int index;
        char delimiter;
        const char* field;
    };
    // Fields count from 1, and an index outside the text, 0 included, gives an empty string.
    // Spaces around a field are trimmed but a tab is kept. The empty fourth field after the last
    // comma looks the same as the missing fifth.
    const Case cases[] = {
        {"RWED,  RWE ,R,", 2, ',', "RWE"},
        {"RWED,RWE,R,", 1, ',', "RWED"},
        {"RWED,RWE,R,", 3, ',', "R"},
        {"RWED,RWE,R,", 4, ',', ""},
        {"RWED,RWE,R,", 5, ',', ""},
        {"a,b", 0, ',', ""},
        {"", 1, ',', ""},
        {"only", 1, ',', "only"},
        {" a ; \tb ", 2, ';', "\tb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DelimitedField(c.text, c.index, c.delimiter), c.field) << c.text << " #" << c.index;
}

TEST(ReplaceTextAll, Table) {
    struct Case {
        const char* text;
        const char* search;
        const char* replacement;
        const char* result;
    };
    // The search ignores case and the replacement goes in as written. With "ab" removed, "aabb"
    // becomes "ab" and then nothing. Replacing "ab" by "bbaa" in "aab" gives "abbaa", which holds
    // "ab" again and would grow without end if rescanned, so it stops after one pass.
    const Case cases[] = {
        {"a.b.c.d", ".", "/", "a/b/c/d"},
        {"no match", "x", "y", "no match"},
        {"Hello HELLO hello", "hello", "bye", "bye bye bye"},
        {"", "a", "b", ""},
        {"abc", "", "x", "abc"},
        // Rescanning from the start: a shorter replacement can form new occurrences.
        {"aabb", "ab", "", ""},
        {"'MVS.DIR'", "'", "", "MVS.DIR"},
        // A replacement holding the search text is done in one pass and ends.
        {"a.b", ".", "..", "a..b"},
        {"xAx", "a", "aA", "xaAx"},
        // One that could rebuild occurrences for ever ends too.
        {"aab", "ab", "bbaa", "abbaa"},
        {"\xe0.\xe1", ".", "\\", "\xe0\\\xe1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceTextAll(c.text, c.search, c.replacement), c.result) << c.text;
}

// Compared with what a search in lower-case copies of both texts finds.
TEST(FindNoCase, Table) {
    struct Case {
        std::string_view text;
        std::string_view search;
        std::size_t from;
    };
    // Covers the edges of the start offset and of the text. "AbCaBc" searched from 1 gives 3, an
    // empty search text is found at the offset itself, and an offset equal to the length is
    // allowed but finds no letters.
    const Case cases[] = {
        {"IF NOT Local-Exists(A.DAT)", "local-exists(", 0},
        {"x local-filesize(a) LOCAL-FILESIZE(b)", "local-filesize(", 3},   // the second from past the first
        {"getfiledir(getfiledir(", "getfiledir(", 1},
        {"no bracket here", "getfilename(", 0},
        {"(", "badname(", 0},                                                // the bracket before the name's room
        {"LET A = %%NewLine%%%%B%%", "%%newline%%", 0},
        {"%%%NEWLINE%%", "%%NewLine%%", 0},                                 // found one byte on
        {"%%NewLin", "%%NewLine%%", 0},                                     // the text ends first
        {"a [DATE:dd] b", "[date:", 0},
        {"AbCaBc", "abc", 1},                                               // letters only
        {"abc", "abc", 3},
        {"abc", "abc", 7},                                                  // from past the end
        {"", "a", 0},
        {"abc", "", 2},
        {"\xE0\xE1(", "\xE1(", 0},
        {"12-3-4", "-4", 0},
    };
    for (const Case& c : cases) {
        const std::string lowerText = LowerAscii(c.text);
        // Lower-casing ASCII keeps the length, so a position in the copy is also valid in the
        // original.
        const std::size_t expected = c.from > c.text.size() ? std::string::npos : lowerText.find(LowerAscii(c.search), c.from);
        EXPECT_EQ(FindNoCase(c.text, c.search, c.from), expected) << c.text << " / " << c.search << " from " << c.from;
        // The prefix test must agree with the search: true exactly when the hit lies at the
        // offset. The offset is clamped because substr throws beyond the end, as with 7 in "abc".
        EXPECT_EQ(StartsWithNoCase(c.text.substr(std::min(c.from, c.text.size())), c.search),
                  c.from <= c.text.size() && expected == c.from)
            << c.text << " / " << c.search << " from " << c.from;
    }
}

TEST(TextHelpers, FileNameWithoutExt) {
    // Both kinds of slash end the directory part. Only the last extension goes, so "a.b.c" gives
    // "a.b", and a dot in a directory name does not count.
    EXPECT_EQ(FileNameWithoutExt("C:\\VARNO\\FTP\\TST12345.PCF"), "TST12345");
    EXPECT_EQ(FileNameWithoutExt("/home/u/a.b.c"), "a.b");
    EXPECT_EQ(FileNameWithoutExt("name"), "name");
    EXPECT_EQ(FileNameWithoutExt("dir.x/name"), "name");
    EXPECT_EQ(FileNameWithoutExt(""), "");
}

TEST(TextHelpers, TwoDigitsAndLeadingNumber) {
    EXPECT_EQ(TwoDigits(0), "00");
    EXPECT_EQ(TwoDigits(7), "07");
    EXPECT_EQ(TwoDigits(42), "42");
    // Two digits are a minimum width; longer numbers are not cut.
    EXPECT_EQ(TwoDigits(123), "123");

    // Leading spaces are skipped but a tab is not, so "\t5" gives 0 like a text without digits. A
    // number too large for int stops at INT_MAX.
    EXPECT_EQ(LeadingNumber("  123abc"), 123);
    EXPECT_EQ(LeadingNumber("abc"), 0);
    EXPECT_EQ(LeadingNumber(""), 0);
    EXPECT_EQ(LeadingNumber("\t5"), 0);
    EXPECT_EQ(LeadingNumber("007 bond"), 7);
    EXPECT_EQ(LeadingNumber("99999999999999999999"), INT_MAX);
}

TEST(Hex, RoundTripAndErrors) {
    EXPECT_EQ(TextToHex("abc"), "616263");
    EXPECT_EQ(HexToText("616263"), "abc");
    // Output digits are upper case, while decoding takes either case. The length argument keeps
    // the zero byte.
    EXPECT_EQ(TextToHex(std::string("\x00\xff\xe0", 3)), "00FFE0");
    EXPECT_EQ(HexToText("00ffE0"), std::string("\x00\xff\xe0", 3));
    EXPECT_EQ(HexToText("6162636"), "abc"); // a lone last digit is ignored
    EXPECT_EQ(TextToHex(""), "");
    EXPECT_EQ(HexToText(""), "");

    // Caught by hand because the message is checked too. It names the offending pair, not the
    // whole text, and FAIL catches the case where nothing is thrown.
    try {
        HexToText("61ZZ63");
        FAIL() << "no conversion error";
    } catch (const ConversionError& e) {
        EXPECT_STREQ(e.what(), "'ZZ' is not a valid integer value");
    }
    // Both characters of a pair must be hex digits. A blank or a sign is refused, although common
    // number parsers such as strtol would accept it.
    EXPECT_THROW(HexToText("6 "), std::invalid_argument);
    EXPECT_THROW(HexToText("+1"), ConversionError);
}
