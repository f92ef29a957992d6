// The lists and their saved files: the grid model, the text format of
// FTPOUT.DAT / FTPIN.DAT / VARNOFTR.FIL and the loading rules at start-up.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "desktop/main/Grid.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "platform/Cp1255.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::desktop;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

std::string heb(const char* utf8) { return varno::platform::utf8ToCp1255(utf8); }

Grid sampleOut() {
    Grid g;
    layoutVsOut(g, true);
    const int r = g.addRow({"TST00001.PCF M:12345 B:100\nline two", "/home/u/pay roll/a.txt", "TST00001", "14/12/2026",
                            "09:30", heb("שוגר לורנו"), "100", "", "", "1", "tab\there", "12"});
    g.setRowData(r, "51");
    g.setForeColor(r, OutCol::Status, 1);
    g.setCellData(r, OutCol::Checksum, "2");
    g.setPicture(r, OutCol::Checksum, GridPicture::NotOk);
    g.setText(r, OutCol::FeedbackCopy, "back\\slash \r cr \x01 ctl \x7f del");
    g.addRow({"", ""});  // a nearly empty row
    return g;
}

}  // namespace

TEST(Grid, RowsSelectionAndOutOfRange) {
    Grid g;
    g.setCols(3);
    g.addItem("a\tb\tc\td");  // the extra text is dropped
    g.addRow({"x"});
    EXPECT_EQ(g.rows(), 3);
    EXPECT_EQ(g.text(1, 2), "c");
    EXPECT_EQ(g.text(2, 1), "");
    EXPECT_EQ(g.text(9, 9), "");  // out of range reads empty
    g.setText(9, 9, "ignored");
    g.setSelected(2, true);
    g.setCurrentRow(2);
    g.removeRow(1);
    EXPECT_EQ(g.selectedRows(), std::vector<int>{1});
    EXPECT_EQ(g.currentRow(), 1);
    g.removeRow(0);  // the title row stays
    EXPECT_EQ(g.rows(), 2);
    int calls = 0;
    const int id = g.addChangeListener([&] { ++calls; });
    g.setRowData(1, "03");
    g.removeChangeListener(id);
    g.setRowData(1, "51");
    EXPECT_EQ(calls, 1);
}

TEST(Grid, CellPartsThroughCopiesMovesAndClears) {
    Grid g = sampleOut();
    // A copy owns its cells: changing it leaves the first grid as it was.
    Grid copy = g;
    copy.setForeColor(1, OutCol::Status, 4);
    copy.setCellData(1, OutCol::Checksum, "3");
    EXPECT_EQ(g.foreColor(1, OutCol::Status), 1);
    EXPECT_EQ(g.cellData(1, OutCol::Checksum), "2");
    const GridCell whole = g.cell(1, OutCol::Checksum);
    EXPECT_EQ(whole.data, "2");
    EXPECT_EQ(whole.picture, GridPicture::NotOk);
    EXPECT_EQ(whole.foreColor, kDefaultColor);

    // A colour, datum and picture set and cleared again: as a cell never touched.
    Grid plain = sampleOut();
    plain.setForeColor(2, OutCol::Date, 12);
    plain.setCellData(2, OutCol::Date, "x");
    plain.setPicture(2, OutCol::Date, GridPicture::Ok);
    EXPECT_FALSE(plain.sameContent(g));
    plain.setForeColor(2, OutCol::Date, kDefaultColor);
    plain.setCellData(2, OutCol::Date, "");
    plain.setPicture(2, OutCol::Date, GridPicture::None);
    EXPECT_TRUE(plain.sameContent(g));
    EXPECT_EQ(encodeGrid(plain), encodeGrid(g));

    // Taking another grid's rows: one change for the views, the other left empty.
    Grid target;
    int calls = 0;
    target.addChangeListener([&] { ++calls; });
    target.assignContent(std::move(copy));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(target.foreColor(1, OutCol::Status), 4);
    EXPECT_EQ(target.rows(), 3);
    EXPECT_EQ(copy.rows(), 1);
    EXPECT_EQ(copy.text(1, OutCol::Control), "");
}

// What is worked out from a list's rows (the outgoing road's names) holds
// while the revision stays: every change of the content moves it, the marks
// do not, and within one update it moves though the listeners wait.
TEST(Grid, EveryChangeOfContentMovesTheRevisionAndMarksDoNot) {
    const std::pair<const char*, std::function<void(Grid&)>> changes[] = {
        {"text", [](Grid& g) { g.setText(1, OutCol::BureauName, "TST00009"); }},
        {"same text again", [](Grid& g) { g.setText(1, OutCol::BureauName, g.text(1, OutCol::BureauName)); }},
        {"row data", [](Grid& g) { g.setRowData(1, "52"); }},
        {"cell data", [](Grid& g) { g.setCellData(2, OutCol::Date, "x"); }},
        {"colour", [](Grid& g) { g.setForeColor(2, OutCol::Date, 4); }},
        {"picture", [](Grid& g) { g.setPicture(2, OutCol::Date, GridPicture::Ok); }},
        {"cell", [](Grid& g) { g.setCell(2, OutCol::Date, GridCell{"01/01/2027", "", 2, GridPicture::None}); }},
        {"row on top", [](Grid& g) { g.insertRow(1); }},
        {"row at the end", [](Grid& g) { g.addRow({"x"}); }},
        {"row removed", [](Grid& g) { g.removeRow(1); }},
        {"rows cleared", [](Grid& g) { g.clearRows(); }},
        {"content taken", [](Grid& g) { g.assignContent(Grid()); }},
        {"assigned", [](Grid& g) { g = Grid(); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        Grid g = sampleOut();
        const auto before = g.revision();
        change(g);
        EXPECT_GT(g.revision(), before);
    }
    Grid g = sampleOut();
    const auto before = g.revision();
    g.setSelected(1, true);
    g.setCurrentRow(2);
    g.setMarks({2}, 1);
    g.clearSelection();
    EXPECT_EQ(g.revision(), before);

    int told = 0;
    g.addChangeListener([&] { ++told; });
    {
        GridUpdate update(g);
        g.insertRow(1);
        const auto inside = g.revision();
        EXPECT_GT(inside, before);
        g.setText(1, OutCol::BureauName, "TST00002");
        EXPECT_GT(g.revision(), inside);
        EXPECT_EQ(told, 0);
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(g.text(1, OutCol::BureauName), "TST00002");
    EXPECT_EQ(g.text(2, OutCol::BureauName), "TST00001");
}

TEST(ListFile, RoundTripKeepsEveryCellDatumAndColour) {
    const Grid g = sampleOut();
    Grid back;
    ASSERT_EQ(decodeGrid(encodeGrid(g), back), ListFileStatus::Loaded);
    EXPECT_TRUE(back.sameContent(g));
    EXPECT_EQ(encodeGrid(back), encodeGrid(g));  // saved again, the same bytes
    EXPECT_EQ(back.rowData(1), "51");
    EXPECT_EQ(back.text(1, OutCol::Control), "TST00001.PCF M:12345 B:100\nline two");
    EXPECT_EQ(back.foreColor(1, OutCol::Status), 1);
    EXPECT_EQ(back.picture(1, OutCol::Checksum), GridPicture::NotOk);
}

TEST(ListFile, DocumentedBytes) {
    Grid g;
    g.setCols(2);
    g.setText(0, 0, "A");
    g.setText(0, 1, heb("שם"));
    g.addRow({"x\ty\nz", "\\"}, "51");
    g.setForeColor(1, 1, 4);
    g.setCellData(1, 1, "1");
    const std::string expected = "VARNOGRID\t1\t2\t2\r\n"
                                 "R\t\tA\t" + heb("שם") + "\r\n"
                                 "R\t51\tx\\ty\\nz\t\\\\\r\n"
                                 "A\t1\t1\t4\t0\r\n"
                                 "END\t2\r\n";
    EXPECT_EQ(encodeGrid(g), expected);
    // LF alone is read too.
    std::string lfOnly;
    for (char c : expected)
        if (c != '\r') lfOnly += c;
    Grid back;
    ASSERT_EQ(decodeGrid(lfOnly, back), ListFileStatus::Loaded);
    EXPECT_TRUE(back.sameContent(g));
}

// Every byte, at each place of a cell long enough to be written several
// bytes a step: escaped as the format says, and read back the same.
TEST(ListFile, EveryByteAtEveryPlaceOfACell) {
    for (int b = 0; b < 256; ++b) {
        for (size_t at = 0; at < 19; ++at) {
            std::string text(19, 'a');
            text[at] = static_cast<char>(b);
            Grid g;
            g.setCols(1);
            g.addRow({text});
            std::string escaped(at, 'a');
            if (b == '\\') escaped += "\\\\";
            else if (b == '\t') escaped += "\\t";
            else if (b == '\n') escaped += "\\n";
            else if (b == '\r') escaped += "\\r";
            else if (b < 0x20 || b == 0x7F) escaped += "\\x" + std::string(1, "0123456789ABCDEF"[b >> 4]) + "0123456789ABCDEF"[b & 15];
            else escaped += static_cast<char>(b);
            escaped += std::string(18 - at, 'a');
            const std::string bytes = encodeGrid(g);
            ASSERT_EQ(bytes, "VARNOGRID\t1\t2\t1\r\nR\t\t\r\nR\t\t" + escaped + "\r\nEND\t2\r\n") << b << " at " << at;
            Grid back;
            ASSERT_EQ(decodeGrid(bytes, back), ListFileStatus::Loaded);
            ASSERT_EQ(back.text(1, 0), text);
        }
    }
}

TEST(ListFile, DamagedFilesAreNotLoadedAndTheGridStays) {
    const std::string good = encodeGrid(sampleOut());
    struct Case {
        const char* what;
        std::string bytes;
        ListFileStatus status;
    };
    const Case cases[] = {
        {"empty", "", ListFileStatus::Damaged},
        {"cut before END", good.substr(0, good.find("END")), ListFileStatus::Damaged},
        {"cut inside a line", good.substr(0, good.size() - 3), ListFileStatus::Damaged},
        {"END count wrong", good.substr(0, good.find("END")) + "END\t7\r\n", ListFileStatus::Damaged},
        {"a field too many", "VARNOGRID\t1\t1\t1\r\nR\t\ta\tb\r\nEND\t1\r\n", ListFileStatus::Damaged},
        {"a field short", "VARNOGRID\t1\t1\t2\r\nR\t\ta\r\nEND\t1\r\n", ListFileStatus::Damaged},
        {"bad escape", "VARNOGRID\t1\t1\t1\r\nR\t\ta\\q\r\nEND\t1\r\n", ListFileStatus::Damaged},
        {"half hex escape", "VARNOGRID\t1\t1\t1\r\nR\t\ta\\x4\r\nEND\t1\r\n", ListFileStatus::Damaged},
        {"colour out of range", "VARNOGRID\t1\t1\t1\r\nR\t\ta\r\nA\t0\t\t16\t0\r\nEND\t1\r\n", ListFileStatus::Damaged},
        {"column out of range", "VARNOGRID\t1\t1\t1\r\nR\t\ta\r\nA\t1\t\t1\t0\r\nEND\t1\r\n", ListFileStatus::Damaged},
        {"A before any row", "VARNOGRID\t1\t1\t1\r\nA\t0\t\t1\t0\r\nR\t\ta\r\nEND\t1\r\n", ListFileStatus::Damaged},
        {"huge header", "VARNOGRID\t1\t99999999999\t5\r\nEND\t1\r\n", ListFileStatus::Damaged},
        {"lines after END", good + "R\t\tx\r\n", ListFileStatus::Damaged},
        {"old control's binary save", std::string("\x03\x00\x0b\x00\x00\x00garbage\r\n", 15), ListFileStatus::Damaged},
        {"newer version", "VARNOGRID\t2\t1\t1\r\nwhatever\r\n", ListFileStatus::OtherVersion},
    };
    for (const Case& c : cases) {
        Grid g = sampleOut();
        EXPECT_EQ(decodeGrid(c.bytes, g), c.status) << c.what;
        EXPECT_TRUE(g.sameContent(sampleOut())) << c.what;
    }
}

// A damaged file gives its whole records: rows whose line decodes in full,
// with their cell lines; the title row stays (empty) when its own line is hit.
TEST(ListFile, ADamagedFileGivesItsWholeRecords) {
    Grid g;
    g.setCols(2);
    g.setText(0, 0, "T0");
    g.setText(0, 1, "T1");
    for (const char* name : {"one", "two", "three"}) g.addRow({name, std::string(name) + ".PCF"}, "51");
    g.setForeColor(2, 1, 4);
    const std::string bytes = encodeGrid(g);
    const auto hit = [&bytes](const std::string& at, int by = 0) {
        std::string b = bytes;
        b[b.find(at) + static_cast<size_t>(by)] = '\0';
        return b;
    };
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> rows;  // column 0 of every row, the title row first
        int dropped;
        int colorOfTwo;  // the colour kept on row "two", column 1
    } cases[] = {
        {"a NUL for a tab of a row", hit("two\ttwo.PCF", 3), {"T0", "one", "three"}, 2, kDefaultColor},  // its cell line too
        {"a NUL in a cell line", hit("A\t1"), {"T0", "one", "two", "three"}, 1, kDefaultColor},
        {"a NUL in the header", hit("VARNOGRID", 3), {"T0", "one", "two", "three"}, 1, 4},
        {"a NUL in the title row", hit("R\t\tT0"), {"", "one", "two", "three"}, 1, 4},
        {"cut inside the end line", bytes.substr(0, bytes.size() - 3), {"T0", "one", "two", "three"}, 1, 4},
        {"cut inside the last row", bytes.substr(0, bytes.find("three") + 2), {"T0", "one", "two"}, 1, 4},
    };
    TempDir dir("varno-salvage");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write("LIST.DAT", c.bytes);
        Grid strict;
        EXPECT_EQ(loadGrid(path.string(), strict), ListFileStatus::Damaged);
        Grid back;
        int dropped = 0;
        ASSERT_EQ(loadGridSalvaging(path.string(), back, dropped), ListFileStatus::Loaded);
        EXPECT_EQ(dropped, c.dropped);
        std::vector<std::string> rows;
        for (int r = 0; r < back.rows(); ++r) rows.push_back(back.text(r, 0));
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(back.cols(), 2);
        for (int r = 1; r < back.rows(); ++r) {
            EXPECT_EQ(back.rowData(r), "51");
            if (back.text(r, 0) == "two") {
                EXPECT_EQ(back.foreColor(r, 1), c.colorOfTwo);
            }
        }
    }
    // A whole file is loaded as it is, nothing dropped; nothing whole at all stays damaged.
    Grid back;
    int dropped = -1;
    ASSERT_EQ(loadGridSalvaging(dir.write("LIST.DAT", bytes).string(), back, dropped), ListFileStatus::Loaded);
    EXPECT_EQ(dropped, 0);
    EXPECT_TRUE(back.sameContent(g));
    EXPECT_EQ(loadGridSalvaging(dir.write("LIST.DAT", std::string("\0\0\0\r\n", 5)).string(), back, dropped),
              ListFileStatus::Damaged);
}

TEST(ListFile, ALongFileIsReadAcrossItsPieces) {
    // Megabytes, so lines straddle the pieces the file is read in.
    TempDir dir;
    const std::string path = dir.file("FTPIN.DAT").string();
    Grid big;
    layoutVsIn(big);
    {
        GridUpdate update(big);
        for (int i = 0; i < 25000; ++i) {
            const int r = big.addRow({"F" + std::to_string(i) + ".PCF D:14-12-26 T:09-30-00 R:120 L:500\nB:" +
                                          std::to_string(i),
                                      "F" + std::to_string(i) + ".PCF", "14/12/26", "09:30", heb("הושלמה")});
            if (i % 3 == 0) big.setForeColor(r, InCol::Status, i % 16);
        }
    }
    ASSERT_TRUE(saveGrid(big, path));
    const std::string bytes = varno::fixtures::readFile(path);
    ASSERT_GT(bytes.size(), 2u << 20);
    EXPECT_EQ(bytes, encodeGrid(big));  // written in pieces, the same bytes
    Grid back;
    ASSERT_EQ(loadGrid(path, back), ListFileStatus::Loaded);
    EXPECT_TRUE(back.sameContent(big));

    // Cut inside a line past the first piece, or with a bad line far in: not loaded.
    for (const std::string& damaged : {bytes.substr(0, (1u << 20) + 7), bytes.substr(0, bytes.size() - 1),
                                       bytes.substr(0, 3u << 19) + "X\tbad\r\n" + bytes.substr(3u << 19)}) {
        varno::fixtures::writeFile(path, damaged);
        Grid kept = sampleOut();
        EXPECT_EQ(loadGrid(path, kept), ListFileStatus::Damaged);
        EXPECT_TRUE(kept.sameContent(sampleOut()));
    }
}

TEST(ListFile, SaveReplacesWholeOrNotAtAll) {
    TempDir dir;
    const std::string path = dir.file("FTPOUT.DAT").string();
    ASSERT_TRUE(saveGrid(sampleOut(), path));
    Grid back;
    ASSERT_EQ(loadGrid(path, back), ListFileStatus::Loaded);
    EXPECT_TRUE(back.sameContent(sampleOut()));
    EXPECT_FALSE(saveGrid(back, dir.file("no/such/folder/FTPOUT.DAT").string()));
    EXPECT_EQ(loadGrid(dir.file("none.dat").string(), back), ListFileStatus::Missing);
}

TEST(SavedLists, IncomingListAtStartUp) {
    TempDir dir;
    const std::string path = dir.file("FTPIN.DAT").string();
    Grid vsIn;
    layoutVsIn(vsIn);

    // Missing: created empty, the list shows its titles only.
    auto r = loadIncomingList(vsIn, path);
    EXPECT_TRUE(r.tooShort);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(vsIn.rows(), 1);
    EXPECT_EQ(vsIn.text(0, InCol::Name), heb("שם הקובץ"));

    // A saved list: line feeds of column 0 shown as blanks, titles the program's own.
    Grid saved;
    layoutVsIn(saved);
    saved.setText(0, InCol::Name, "old title");
    saved.addRow({"TST1.PCF D:01/12/2026\nB:10 !DONE", "TST1.PCF"});
    ASSERT_TRUE(saveGrid(saved, path));
    r = loadIncomingList(vsIn, path);
    ASSERT_TRUE(r.loaded());
    EXPECT_EQ(vsIn.rows(), 2);
    EXPECT_EQ(vsIn.text(1, InCol::Answer), "TST1.PCF D:01/12/2026 B:10 !DONE");
    EXPECT_EQ(vsIn.text(0, InCol::Name), heb("שם הקובץ"));

    // Another column count: not loaded, but kept aside before anything overwrites it.
    Grid other;
    other.setCols(9);
    other.addRow({"x"});
    ASSERT_TRUE(saveGrid(other, path));
    Grid fresh;
    layoutVsIn(fresh);
    r = loadIncomingList(fresh, path);
    EXPECT_TRUE(r.wrongColumns);
    EXPECT_EQ(fresh.rows(), 1);
    ASSERT_FALSE(r.keptCopy.empty());
    EXPECT_EQ(varno::fixtures::readFile(r.keptCopy), varno::fixtures::readFile(path));

    // 20 bytes or fewer: ignored, nothing copied.
    varno::fixtures::writeFile(path, std::string(20, 'x'));
    r = loadIncomingList(fresh, path);
    EXPECT_TRUE(r.tooShort);
    EXPECT_TRUE(r.keptCopy.empty());
    // 21 bytes of something else: damaged, copied aside.
    varno::fixtures::writeFile(path, std::string(21, 'x'));
    r = loadIncomingList(fresh, path);
    EXPECT_EQ(r.status, ListFileStatus::Damaged);
    EXPECT_FALSE(r.keptCopy.empty());
}

TEST(SavedLists, OutgoingListFollowsTheSas70Setting) {
    TempDir dir;
    const std::string path = dir.file("FTPOUT.DAT").string();
    ASSERT_TRUE(saveGrid(sampleOut(), path));  // saved with the 23 SAS70 columns

    Grid vsOut;
    auto r = loadOutgoingList(vsOut, path, false);
    ASSERT_TRUE(r.loaded());
    EXPECT_EQ(vsOut.cols(), kOutCols);
    EXPECT_EQ(vsOut.text(1, OutCol::Control), "TST00001.PCF M:12345 B:100 line two");
    EXPECT_EQ(vsOut.rowData(1), "51");
    EXPECT_EQ(vsOut.text(0, OutCol::Serial), heb("סיפרור"));

    r = loadOutgoingList(vsOut, path, true);
    EXPECT_EQ(vsOut.cols(), kOutColsSas70);
    EXPECT_EQ(vsOut.picture(1, OutCol::Checksum), GridPicture::NotOk);
    EXPECT_EQ(vsOut.text(0, OutCol::FeedbackCopy), heb("קובץ  היזון חוזר"));

    // A list of fewer columns than either form: padded, never read out of range.
    Grid shortList;
    shortList.setCols(4);
    shortList.addRow({"rec", "src", "NAME"}, "03");
    ASSERT_TRUE(saveGrid(shortList, path));
    r = loadOutgoingList(vsOut, path, false);
    ASSERT_TRUE(r.loaded());
    EXPECT_EQ(vsOut.cols(), kOutCols);
    EXPECT_EQ(vsOut.text(1, OutCol::BureauName), "NAME");
    EXPECT_EQ(vsOut.text(1, OutCol::Destination), "");
    EXPECT_EQ(vsOut.text(0, OutCol::Destination), heb("היעד של הקובץ"));
    EXPECT_EQ(vsOut.colWidth(OutCol::Source), 15 * kColumnWidthUnit);
}
