/*
 * Checks that sheetCell puts an apostrophe before text a spreadsheet would run as a formula and
 * turns tabs and line ends into blanks, while an equals sign further inside is left alone.
 */
#include <gtest/gtest.h>

#include "desktop/main/SheetText.h"

using varno::desktop::sheetCell;

TEST(SheetText, TextThatASpreadsheetWouldTakeForAFormulaStaysText) {
    const std::pair<const char*, const char*> cases[] = {
        {"=1+2", "'=1+2"},
        {"+972 3 555", "'+972 3 555"},
        {"-5", "'-5"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\t=1+2", "' =1+2"},
        {"\r=1+2", "' =1+2"},
        {"A.PCF\t=1+2\r\nB", "A.PCF =1+2  B"},
        {"A=1", "A=1"},
        {"01-12-26 09-30-00", "01-12-26 09-30-00"},
        {"", ""},
    };
    for (const auto& [text, cell] : cases) EXPECT_EQ(sheetCell(text), cell) << text;
}
