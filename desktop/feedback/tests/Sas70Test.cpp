// The SAS70 feedback viewer's work: the lines of one outgoing row, the
// summary, the record rows with their names and employee numbers, and each
// character of the record in its own cell with the changed ones marked.

#include "desktop/feedback/Sas70Viewer.h"
#include "desktop/feedback/tests/FeedbackFixture.h"
#include "desktop/main/GridLayouts.h"

namespace varno::desktop::feedback::testing {
namespace {

// A feedback line: key, updated flag, kind, base record and changed record.
std::string feedbackLine(const std::string& key, char updated, char kind, const std::string& base,
                         const std::string& changed = "") {
    return key + updated + kind + base + changed;
}

const std::string kKey = "ABC0001700017";

std::string sas70Copy() {
    std::string changed = record({{1, "250"}, {4, "1934"}, {8, "000054321"}, {17, "&AB"}, {27, "Z"}, {40, "X"}});
    std::string tav = record({{1, "699"}, {4, "1234"}, {8, "000011111"}, {17, "&"}, {50, "\x9AZ"}});
    return crlf({
        feedbackLine(kKey, '1', '4', "123456789" "01/02/2024" "10:30"),
        feedbackLine(kKey, '1', '1', record({{1, "250"}, {4, "1234"}, {8, "000054321"}, {17, "&AB"}, {27, "Z"}}),
                     changed),
        feedbackLine(kKey, '0', ' ', record({{1, "199"}, {4, "1234"}, {8, "000000001"}, {17, "&AB"}})),
        feedbackLine("XYZ0001700017", '1', '1', record({{1, "250"}})), // another file
        feedbackLine("ABC0001700018", '1', '1', record({{1, "250"}})), // another serial
        feedbackLine(kKey, '0', '2', record({{1, "444"}, {17, "&AB"}})),
        feedbackLine(kKey, '1', '3', record({{1, "700"}, {8, "000000000"}, {17, "&AB"}})),
        feedbackLine(kKey, '1', '3', record({{1, "200"}, {8, "000012345"}, {17, "&AB"}})),
        feedbackLine(kKey, '1', '1', tav),
        feedbackLine(kKey, '1', '4', "123456789" "02/02/2024" "11:45"),
        kKey + "12250",
    });
}

TEST(Sas70Rules, EmployeeNumbersWithoutLeadingZeros) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"000012345", "12345"}, {"000000000", "0"}, {"0", "0"}, {"  00120 ", "120"}, {"", ""}, {"12", "12"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Without_Leading_Zeros(in), out) << in;
}

TEST(Sas70Rules, TheViewOfOneOutgoingRow) {
    const Sas70View v = Build_Sas70_View(sas70Copy(), {"abc00017", "-17", "abc00017.s70"});
    EXPECT_EQ(v.summary, (std::array<std::string, 8>{"ABC00017.S70", "ABC00017", "-17", "2", "2", "2", "2",
                                                     "11:45    02/02/2024"}));
    EXPECT_EQ(v.summaryHeadings[1], cp("שם הקובץ") + "\n" + cp("במאגר FTPOOL"));
    ASSERT_EQ(v.rows.size(), 7u);

    // The ruler: tens over 10, 20, ... 120; units over every character.
    EXPECT_EQ(v.heading0[128], "1");
    EXPECT_EQ(v.heading0[38], "0");
    EXPECT_EQ(v.heading0[18], "2");
    EXPECT_EQ(v.heading0[127], "");
    EXPECT_EQ(v.heading1[137], "1");
    EXPECT_EQ(v.heading1[15], "3");
    EXPECT_EQ(v.heading0[1] + "/" + v.heading1[1], cp("מאגר") + "/" + cp("נתונים"));

    // A record with its changed record: two lines in every cell, the two
    // changed characters (5 and 40) marked.
    const Sas70Row& added = v.rows[0];
    EXPECT_EQ(added.cells[1].text, cp("עודכן"));
    EXPECT_EQ(added.cells[3].text, cp("ארוע שנוסף בורנו"));
    EXPECT_EQ(added.cells[5].text, "1234");
    EXPECT_EQ(added.cells[7].text, "54321");
    EXPECT_EQ(added.cells[9].text, cp("אבג"));
    EXPECT_EQ(added.cells[11].text, cp("ת"));
    EXPECT_EQ(added.cells[13].text, "250");
    EXPECT_EQ(added.cells[137].text, "2\n2");
    EXPECT_EQ(added.cells[133].text, "2\n9");
    EXPECT_EQ(added.cells[98].text, " \nX");
    EXPECT_EQ(added.cells[121].text, "&\n&"); // 7-bit letters stay as they are in the cells
    int marked = 0;
    for (int c = 15; c < kSas70Columns; ++c)
        marked += added.cells[static_cast<size_t>(c)].highlighted ? 1 : 0;
    EXPECT_EQ(marked, 2);
    EXPECT_TRUE(added.cells[133].highlighted);
    EXPECT_TRUE(added.cells[98].highlighted);

    // Names only for events 200 to 699 other than 444.
    const std::vector<std::pair<size_t, bool>> named = {{1, false}, {2, false}, {3, false}, {4, true}, {5, true}};
    for (const auto& [row, filled] : named)
        EXPECT_EQ(v.rows[row].cells[9].text.empty(), !filled) << v.rows[row].cells[13].text;
    EXPECT_EQ(v.rows[1].cells[3].text, cp("רשומה מקורית"));
    EXPECT_EQ(v.rows[1].cells[1].text, cp("לא עודכן"));
    EXPECT_EQ(v.rows[1].cells[137].text, "1");
    EXPECT_EQ(v.rows[3].cells[7].text, "0");
    // A code page 862 letter shows as the Hebrew letter, the 7-bit "Z" as "Z".
    EXPECT_EQ(v.rows[5].cells[88].text, cp("ת"));
    EXPECT_EQ(v.rows[5].cells[87].text, "Z");
    // A short line reads as blanks.
    EXPECT_EQ(v.rows[6].cells[13].text, "250");
    EXPECT_EQ(v.rows[6].cells[0].text, kKey + "12250");
}

TEST(Sas70Rules, NoLineForTheRow) {
    const Sas70View v = Build_Sas70_View(sas70Copy(), {"OTHER", "5", "x"});
    EXPECT_TRUE(v.rows.empty());
    EXPECT_EQ(v.summary[3] + v.summary[4] + v.summary[5] + v.summary[6], "0000");
    EXPECT_EQ(v.summary[7], "");
}

class Sas70Test : public FeedbackFixture {};

TEST_F(Sas70Test, TheCurrentOutgoingRowAndItsCopy) {
    Grid& out = desktop->state.VsOut;
    out.setCols(17);
    out.addRow({});
    std::vector<std::string> cells(17);
    cells[OutCol::BureauName] = "abc00017";
    cells[OutCol::Serial] = "-17";
    cells[OutCol::FeedbackCopy] = "abc00017.s70";
    out.addRow(cells);
    out.setCurrentRow(2);
    write("SAS70/abc00017.s70", sas70Copy());
    desktop->state.Feedback_File_Path = dataFile("SAS70/abc00017.s70");
    const Sas70View v = Load_Sas70_View(*desktop);
    EXPECT_EQ(v.rows.size(), 7u);
    EXPECT_EQ(v.summary[0], "ABC00017.S70");
}

} // namespace
} // namespace varno::desktop::feedback::testing
