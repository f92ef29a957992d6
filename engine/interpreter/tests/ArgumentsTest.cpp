#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/OutsideText.h"

#include <gtest/gtest.h>

using namespace varno::interp;

TEST(SplitArguments, Table) {
    struct Case {
        const char* text;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"9 \"a b\"", "9", "a b"},
        {"one two three", "one", "two"},
        {"", "", ""},
        {" \t \r\n", "", ""},
        {"single", "single", ""},
        {"  spaced   out  ", "spaced", "out"},
        {"\"c:\\my files\\a.txt\" \"d:\\x y\"", "c:\\my files\\a.txt", "d:\\x y"},
        // Quote mode: an unquoted word still ends at the next blank.
        {"word \"quoted text\" tail", "word", "quoted text"},
        {"\"quoted text\" word tail", "quoted text", "word"},
        {"a\"b c", "a\"b", "c"},
        {"\" padded \" x", "padded", "x"},
        {"\"\" x", "", "x"},
        // Doubled single quotes become a double quote, after the split.
        {"say ''hi''", "say", "\"hi\""},
        {"''a b''", "\"a", "b\""},
        {"\"it''s here\" x", "it\"s here", "x"},
        // A quote without its closing quote runs to the end.
        {"x \"open end", "x", "open end"},
        // Control characters trim like blanks; CP1255 letters do not.
        {"\t\xf9\xec\xe5\xed \xe0\r\n", "\xf9\xec\xe5\xed", "\xe0"},
    };
    for (const Case& c : cases) {
        const auto [first, second] = SplitArguments(c.text);
        EXPECT_EQ(first, c.first) << "text [" << c.text << "]";
        EXPECT_EQ(second, c.second) << "text [" << c.text << "]";
    }
}

TEST(SplitArgumentList, Table) {
    using List = std::vector<std::string>;
    struct Case {
        const char* text;
        List list;
    };
    const Case cases[] = {
        {"", {""}},
        {"   ", {""}},
        {"a", {"", "a"}},
        {"one two  three", {"", "one", "two", "three"}},
        {"\"a b\" c \"d e\" f", {"", "a b", "c", "d e", "f"}},
        {"x \"\" y", {"", "x", "", "y"}},
        {"''q'' \"w x\"", {"", "\"q\"", "w x"}},
        {"\"no close", {"", "no close"}},
        {"\"a\"\"b\"", {"", "a", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitArgumentList(c.text), c.list) << "text [" << c.text << "]";
}

TEST(Unquote, Table) {
    struct Case {
        const char* text;
        const char* argument; // UnquoteArgument
        const char* plain;    // UnquoteText
    };
    const Case cases[] = {
        {"\"abc\"", "abc", "abc"},
        {"  \"abc\"  ", "abc", "abc"},
        {"\"abc", "\"abc", "abc"},
        {"abc\"", "abc\"", "abc"},
        {"abc", "abc", "abc"},
        {"\"", "", ""},
        {"\"\"", "", ""},
        {"", "", ""},
        {"\" a b \"", " a b ", " a b "},
        {"\"it''s\"", "it\"s", "it\"s"},
        {"''x''", "\"x\"", "\"x\""},
        {"\"\"x\"\"", "\"x\"", "\"x\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnquoteArgument(c.text), c.argument) << "text [" << c.text << "]";
        EXPECT_EQ(UnquoteText(c.text), c.plain) << "text [" << c.text << "]";
    }
}

// Outside text as a prepared line holds it: its blanks and double quotes
// split nothing, its ends are trimmed as the script's are, and every
// argument gives it back as it came.
TEST(SplitArguments, OutsideTextIsOneArgument) {
    using namespace varno::interp;
    const auto prepared = [](const std::string& outside) {
        std::string text = EscapeOutsideText(outside);
        RestoreOutsideTextButQuotes(text);
        return text;
    };
    const struct {
        std::string line;
        std::string first, second;
    } cases[] = {
        {prepared("a b") + ".TMP", "a b.TMP", ""},
        {prepared("a b") + " " + prepared("c d"), "a b", "c d"},
        {"\"" + prepared("x\" \"y") + "\" tail", "x\" \"y", "tail"},
        {prepared(" lead and trail ") + " next", "lead and trail", "next"},
        {prepared("1 = 1"), "1 = 1", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitArguments(c.line), std::make_pair(c.first, c.second)) << c.line;
        const auto list = SplitArgumentList(c.line);
        EXPECT_EQ(list.at(1), c.first) << c.line;
    }
    // A command that splits further keeps the stand-ins until it has.
    const auto [first, second] = SplitArgumentsAsPrepared("\"prog " + prepared("a b") + "\"");
    EXPECT_EQ(first, "prog " + prepared("a b"));
    EXPECT_TRUE(second.empty());
    std::string restored = first;
    RestoreOutsideQuotes(restored);
    EXPECT_EQ(restored, "prog a b");
}

// Outside text is told from the script's own wherever its stand-ins lie in
// a line (the line is looked at eight bytes at a time), and the script's
// bytes, Hebrew letters among them, are never taken for outside text.
TEST(OutsideText, HoldsEscapedTextAtEveryPlace) {
    using namespace varno::interp;
    const std::string standIns = EscapeOutsideText("%()[,/\" =<>");
    std::string plain;
    for (int c = 1; c < 0x7F; ++c) plain += static_cast<char>(c);
    for (int c = 0xE0; c <= 0xFA; ++c) plain += static_cast<char>(c);  // the Hebrew letters
    EXPECT_FALSE(HoldsEscapedText(plain));
    EXPECT_FALSE(HoldsEscapedText(""));
    for (std::size_t length = 1; length <= 20; ++length) {
        std::string line;  // ASCII and Hebrew mixed
        for (std::size_t i = 0; i < length; ++i) line += plain[(i * 37 + length * 11) % plain.size()];
        EXPECT_FALSE(HoldsEscapedText(line)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            for (const char standIn : standIns) {
                std::string marked = line;
                marked[at] = standIn;
                EXPECT_TRUE(HoldsEscapedText(marked)) << "length " << length << " at " << at << " byte "
                                                      << int(static_cast<unsigned char>(standIn));
            }
        }
    }
}
