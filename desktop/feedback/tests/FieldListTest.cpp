// The field list of one event (REP\ERUA.TMP): which definition lines each
// event keeps, where the field files put their fields, the dictionary's
// lines and the special-field table, and the missing definition files.

#include "desktop/feedback/FieldList.h"
#include "desktop/feedback/FeedbackText.h"
#include "desktop/feedback/tests/FeedbackFixture.h"

namespace varno::desktop::feedback::testing {
namespace {

// Checks the field list from two sides. The two rules are called directly over tables of cases,
// with no files involved: one decides whether a definition line stays for an event code, the other
// turns a field file record into a list line or into nothing. The remaining tests lay files in the
// fixture's folders, run Build_Field_List through build() and compare the written ERUA.TMP exactly
// with the expected lines. Files must be laid out or removed before build(), and tmp() read after
// it, because a later build replaces the earlier list.
TEST(FieldListRules, WhichDefinitionLinesAnEventKeeps) {
    const auto line = [](std::initializer_list<std::pair<int, std::string>> parts) {
        std::string l = at(80, parts);
        // Column 1 gets "|" unless a part already wrote there, so a case names just the columns it
        // tests.
        l[0] = l[0] == ' ' ? '|' : l[0];
        return l;
    };
    const std::string heading = line({{10, "\x82\x85\x91"}});
    // Columns 9 to 11 read "  N", not "  5", yet the case with code "  5" keeps this line: one
    // that starts with ERUA= is not judged by those columns.
    const std::string erua = at(80, {{1, "ERUA=X"}, {11, "N"}});
    const std::string rule308 = line({{42, "0001"}, {54, "  4"}, {60, " 34"}});
    const std::string kindM = line({{11, "M"}});
    const std::string kindN = line({{11, "N"}});
    const std::string plain = line({});
    const std::string tag8 = line({{2, "=8XX"}});
    const std::string tag88 = line({{2, "=88X"}});
    const std::string tag7 = line({{2, "=7XX"}});
    const std::string eq444 = line({{2, "=444"}});
    const std::string hash444 = line({{2, "#444"}});
    const std::string kind5 = line({{11, "5"}});
    const std::string of5 = line({{9, "  5"}});
    const std::string of3 = line({{9, "  3"}});
    const std::string updateCode = line({{65, defName("קוד עדכון")}});

    // The pointers refer to the strings built above, which must outlive the table. A code keeps
    // its leading blanks: "  5" is compared with columns 9 to 11 as it stands.
    struct Case {
        const std::string* line;
        std::string code;
        bool allEvents;
        bool kept;
    };
    // Column 11 chooses by event: "M" stays for 123 and goes for 128, "N" the reverse, and both go
    // for 250, which keeps the plain line. A tag from column 2 binds a line to a family: "=8XX"
    // stays for 8123 and 800, "=7XX" for 712, and neither for 214. "=444" stays for 444 alone
    // while "#444" goes for it. The update code line stays for 214 until all events are asked for.
    const std::vector<Case> cases = {
        {&heading, "250", false, true},   {&erua, "  5", false, true},     {&heading, "712", false, true},
        {&rule308, "308", false, false},  {&rule308, "508", false, false}, {&rule308, "309", false, true},
        {&kindM, "123", false, true},     {&kindN, "123", false, false},   {&kindN, "128", false, true},
        {&kindM, "128", false, false},    {&kindM, "250", false, false},   {&kindN, "250", false, false},
        {&plain, "123", false, false},    {&plain, "250", false, true},    {&tag8, "8123", false, true},
        {&tag8, "800", false, true},      {&plain, "8123", false, false},  {&tag8, "214", false, false},
        {&tag88, "214", false, false},    {&tag7, "712", false, true},     {&plain, "712", false, false},
        {&tag7, "214", false, false},     {&eq444, "444", false, true},    {&hash444, "444", false, false},
        {&eq444, "214", false, false},    {&hash444, "214", false, true},  {&kind5, "214", false, false},
        {&of5, "  5", false, true},       {&of3, "  5", false, false},     {&plain, "  5", false, false},
        {&kindM, "  5", false, false},    {&updateCode, "214", false, true}, {&updateCode, "214", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Keep_Definition_Line(*c.line, c.code, c.allEvents), c.kept)
            << "code '" << c.code << "'" << (c.allEvents ? " all events" : "") << " line '" << *c.line << "'";
}

TEST(FieldListRules, WhereAFieldFileLinePutsItsField) {
    struct Case {
        std::string code;
        char flag;
        const char* position;
        int placed; // 0: skipped
        bool marked;
    };
    // The flag and the code's family choose the offset added to the position. For 712, flag "1"
    // adds 17 (5 gives 22), blank 1, "2" 87, "3" 95, and "4" takes 2 off (20 gives 18). For 8123
    // they are 20, 22, 17, 25 and 1. Flags "1" and "2" also mark the name. Position 000, a
    // position that is no number, flag "2" at 5 for 712 and blank at 12 for 8123 give no line.
    const std::vector<Case> cases = {
        {"712", '1', "005", 22, true},  {"712", '2', "005", 0, false},   {"712", ' ', "012", 13, false},
        {"8123", ' ', "012", 0, false}, {"8123", ' ', "017", 39, false}, {"8123", '2', "020", 37, true},
        {"8123", '3', "020", 45, false}, {"712", '2', "020", 107, true}, {"712", '3', "020", 115, false},
        {"712", '4', "020", 18, false}, {"8123", '4', "020", 21, false}, {"8123", '1', "005", 25, true},
        {"712", '1', "000", 0, false},  {"712", ' ', "001", 2, false},   {"712", ' ', "abc", 0, false},
    };
    for (const Case& c : cases) {
        const auto out = Field_File_Line(fieldFileLine("NAME", "04", "E  ", c.flag, "01", c.position), c.code);
        if (c.placed == 0) {
            EXPECT_FALSE(out) << c.code << " flag '" << c.flag << "' at " << c.position;
            continue;
        }
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(out) << c.code << " flag '" << c.flag << "' at " << c.position;
        EXPECT_EQ(*out, listLine('E', "4", std::to_string(c.placed), c.marked ? "*NAME" : "NAME"))
            << c.code << " flag '" << c.flag << "' at " << c.position;
    }
    // Occurrences multiply the length; a Hebrew name is turned to visual order
    // with its mark last; a final ":" goes.
    EXPECT_EQ(Field_File_Line(fieldFileLine(dos("שכר:"), "04", "DD ", '1', "03", "005"), "712"),
              listLine('d', "12", "22", visual("*שכר")));
    // Length 00 drops the field although position 030 is usable; a line too short to hold the
    // columns is dropped as well.
    EXPECT_FALSE(Field_File_Line(fieldFileLine("X", "00", "E  ", ' ', "01", "030"), "712"));
    EXPECT_FALSE(Field_File_Line("000short", "712"));
}

// Runs the whole build over the fixture's folders, always for plant 01234, so each test varies
// just the code, the sub code and the files on disk.
class FieldListTest : public FeedbackFixture {
protected:
    FieldListResult build(const std::string& code, bool allEvents = false, const std::string& sub = "") {
        FieldListInput in;
        in.dataFolder = data();
        in.programFolder = dir.file("program").string();
        in.mifal = "01234";
        in.workingCode = code;
        in.subCode = sub;
        in.allEvents = allEvents;
        return Build_Field_List(in);
    }
    // The index counts from 0 through definitionLines() and must lie inside it; the expected lists
    // are written in terms of these indexes.
    std::string dfn(size_t index) const { return definitionLines()[index]; }
    std::string tmp() const { return read("rep/ERUA.TMP"); }
};

TEST_F(FieldListTest, OneEventFromTheDictionary) {
    layOutDefinitions();
    const FieldListResult r = build("214");
    ASSERT_TRUE(r.built) << r.missingPath;
    EXPECT_EQ(r.workingCode, "214");
    // The name is optional, so it is checked before the dereference that follows.
    ASSERT_TRUE(r.eventName);
    EXPECT_EQ(trimBlanksTabs(*r.eventName), cp("תשלום"));
    // Dictionary names are expected in visual order and right-aligned to 15 characters, unlike the
    // names from field files, which are compared without padding.
    const auto n = [](const char* utf8) { return ralign(visual(utf8), 15); };
    EXPECT_EQ(tmp(), crlf({dfn(0), dfn(1), dfn(2), dfn(3), dfn(4), dfn(7),
                           listLine('2', "8", "24", n("סכום")), listLine('D', "8", "32", n("תאריך")),
                           listLine('0', "3", "40", n("סמל")), listLine('0', "5", "43", n("כמות")),
                           listLine('H', "7", "17", n("שם")), listLine('0', "9", "110", n("בדיקה"))}));
    EXPECT_EQ(r.specialFields[214][kAmount], ""); // the table is for all events only
}

TEST_F(FieldListTest, AllEventsFillTheSpecialFieldTable) {
    layOutDefinitions();
    const FieldListResult r = build("214", true);
    ASSERT_TRUE(r.built);
    const auto n = [](const char* utf8) { return ralign(visual(utf8), 15); };
    EXPECT_EQ(tmp(), crlf({dfn(0), dfn(1), dfn(2), dfn(3), dfn(4), listLine('E', "5", "20", n("נמוך")),
                           listLine('2', "8", "24", n("סכום")), listLine('D', "8", "32", n("תאריך")),
                           listLine('0', "3", "40", n("סמל")), listLine('0', "5", "43", n("כמות")),
                           listLine('H', "7", "17", n("שם")), listLine('0', "9", "110", n("בדיקה")),
                           listLine('E', "5", "50", ralign("SUBLINE", 15)), listLine('M', "6", "24", n("תוקף"))}));
    // An entry is the start in three digits followed by the length in two: start 32 and length 8
    // give "03208". The first index is the event code as a number, and an event without such a
    // field, like 108 below, keeps an empty string.
    EXPECT_EQ(r.specialFields[214][kFromDate], "03208");
    EXPECT_EQ(r.specialFields[214][kSymbol], "04003");
    EXPECT_EQ(r.specialFields[214][kAmount], "02408");
    EXPECT_EQ(r.specialFields[214][kQuantity], "04305");
    EXPECT_EQ(r.specialFields[300][kExpiryDate], "02406");
    EXPECT_EQ(r.specialFields[108][kFromDate], "");
    EXPECT_EQ(trimBlanksTabs(*r.eventName), cp("הפרשה")); // the last header read
}

TEST_F(FieldListTest, FieldFilesOfThe7xxAnd800Families) {
    layOutDefinitions();
    FieldListResult r = build("712");
    ASSERT_TRUE(r.built);
    EXPECT_EQ(r.workingCode, "712");
    // A field file supplies no event name, so the optional stays empty here, unlike in the
    // dictionary builds.
    EXPECT_FALSE(r.eventName);
    EXPECT_EQ(tmp(), crlf({dfn(0), dfn(1), dfn(6), listLine('2', "8", "13", visual("סכום נטו")),
                           listLine('D', "4", "22", visual("*תאריך")), listLine('E', "12", "115", "ABC"),
                           listLine('M', "3", "18", "MONTH")}));

    r = build("800", false, "123");
    ASSERT_TRUE(r.built);
    // Code 800 with sub code 123 becomes "8" followed by "123", and the list then follows the 8123
    // rules.
    EXPECT_EQ(r.workingCode, "8123");
    EXPECT_EQ(tmp(), crlf({dfn(0), dfn(1), dfn(8), listLine('E', "2", "37", visual("*סוג"))}));

    // Without ZEMRO.INI only ERUA.DFN's lines; the 800 family keeps "800".
    std::filesystem::remove(dataFile("ZEMRO.INI"));
    r = build("800", false, "123");
    ASSERT_TRUE(r.built);
    EXPECT_EQ(r.workingCode, "800");
    EXPECT_EQ(tmp(), crlf({dfn(0), dfn(1), dfn(8)}));
}

TEST_F(FieldListTest, SpecialCodesReadNeitherFieldFileNorDictionary) {
    layOutDefinitions();
    // With the dictionary gone, a build that needed it would fail as 214 does in the next test;
    // success here proves that it was not opened.
    std::filesystem::remove(dir.file("program/SCRINFO.DAT"));
    const FieldListResult r = build("  5");
    ASSERT_TRUE(r.built);
    EXPECT_EQ(tmp(), crlf({dfn(0), dfn(1), dfn(9)}));
}

TEST_F(FieldListTest, MissingDefinitionFilesWriteNothing) {
    layOutDefinitions();
    std::filesystem::remove(dir.file("program/SCRINFO.DAT"));
    FieldListResult r = build("214");
    EXPECT_FALSE(r.built);
    // The program folder is passed without a final slash, so the reported path has one added.
    EXPECT_EQ(r.missingPath, dir.file("program").string() + "/SCRINFO.DAT");
    EXPECT_FALSE(exists("rep/ERUA.TMP"));

    std::filesystem::remove(dataFile("rep/ERUA.DFN"));
    // Code 712 does not need the dictionary removed above, so the missing path can only concern
    // the definition lines.
    r = build("712");
    EXPECT_FALSE(r.built);
    EXPECT_EQ(r.missingPath, data() + "rep/ERUA.DFN");

    std::filesystem::remove_all(dataFile("rep"));
    r = build("712");
    EXPECT_FALSE(r.built);
    // With the folder gone, the path keeps the spelling "REP"; while the folder existed, it was
    // reported as found on disk, "rep".
    EXPECT_EQ(r.missingPath, data() + "REP/ERUA.DFN");
}

TEST_F(FieldListTest, ShortAndOddDefinitionLines) {
    // Short lines read as padded; a field file of junk adds nothing.
    write("REP/erua.dfn", "ERUA=\r\n|\r\n\r\n|" + std::string(9, ' ') + "\r\n");
    // Names the folder above the plant folders. The field file written next sits under "1234",
    // which is plant 01234 without its leading zero.
    write("ZEMRO.INI", dir.file("plants").string() + "\\\r\n");
    dir.write("plants/1234/$MEDA712.FLD", "HEADER\r\nshort\r\n\r\n" + std::string(400, 'x') + "\r\n");
    const FieldListResult r = build("712");
    ASSERT_TRUE(r.built);
    EXPECT_EQ(read("REP/ERUA.TMP"), "ERUA=\r\n");
}

} // namespace
} // namespace varno::desktop::feedback::testing
