// Hebrew text conversion: DOS Hebrew in visual order to Windows Hebrew in
// logical order, on lines with digits, Latin words, dates and brackets.

#include "desktop/main/HebrewText.h"
#include "platform/Cp1255.h"
#include "platform/HebrewReorder.h"

#include <gtest/gtest.h>

namespace varno::desktop {
namespace {

using platform::utf8ToCp1255;

// DOS Hebrew (code page 862) of a Hebrew text given in UTF-8, in the order given.
std::string dos(const std::string& utf8) {
    std::string out;
    for (unsigned char c : utf8ToCp1255(utf8))
        out += (c >= 0xE0 && c <= 0xFA) ? static_cast<char>(c - 0x60) : static_cast<char>(c);
    return out;
}

// The visual order of a line as a left-to-right screen shows it, written by hand.
TEST(HebrewText, DosVisualLinesBecomeLogicalWindowsHebrew) {
    struct Case {
        const char* name;
        std::string visual;  // DOS bytes, as the screen shows them from the left
        std::string logical; // UTF-8, in reading order
    };
    const Case cases[] = {
        {"word and number", dos("123 םולש"), "שלום 123"},
        {"two words", dos("םלוע םולש"), "שלום עולם"},
        {"Latin file name inside", dos("חלשנ ABC.DAT ץבוק"), "קובץ ABC.DAT נשלח"},
        {"date in brackets", dos("(12/05/2013) םוכס"), "סכום (12/05/2013)"},
        {"word in brackets", dos("חלשנ (ABC) ץבוק"), "קובץ (ABC) נשלח"},
        {"Hebrew in brackets", dos("(םולש) [אב]"), "[בא] (שלום)"},
        {"amount with separators", dos("1,234.50 :םוכס"), "סכום: 1,234.50"},
        {"two Latin words", dos("ןאכ VARNO FTP לש"), "של VARNO FTP כאן"},
        {"leading and trailing blanks", dos("  אב  "), "  בא  "},
        {"no Hebrew stays", "ABC 123 (X)", "ABC 123 (X)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = Dos_To_Logical_Hebrew(c.visual);
        EXPECT_EQ(platform::cp1255ToUtf8(result), c.logical);
        EXPECT_EQ(result.size(), c.visual.size());
    }
}

TEST(HebrewText, BlankLinesGiveNothing) {
    EXPECT_EQ(Dos_To_Logical_Hebrew(""), "");
    EXPECT_EQ(Dos_To_Logical_Hebrew("     "), "");
}

TEST(HebrewText, OtherDosCharactersKeepTheLength) {
    EXPECT_EQ(platform::oemHebrewToAnsi("\x80\x9A\x9B\xC4z"), std::string("\xE0\xFA\xA2?z"));
}

TEST(HebrewText, ReverseHebrew) {
    EXPECT_EQ(Reverse_Hebrew("ABC 123"), "ABC 123");
    EXPECT_EQ(Reverse_Hebrew("12 \xE0"), "\xE0 21");
    EXPECT_EQ(Reverse_Hebrew("\x80xy"), "yx\x80"); // a DOS letter counts too
    EXPECT_EQ(Reverse_Hebrew(""), "");
}

} // namespace
} // namespace varno::desktop
