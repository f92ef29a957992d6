/*
 * Checks how a listed row becomes a copy in the FTP folder ready to go out: its checksum, its
 * trailer, the row's status and the stamp on its record. Most tests put rows into the VsOut grid
 * with row(), run the preparation on them one at a time with prepare(), then read the copy, the
 * grid cells and the event log. Calculate_CheckSum and stampSource are called directly, on tables
 * of cases.
 */
#include "desktop/main/GridLayouts.h"
#include "desktop/outgoing/SendFiles.h"
#include "desktop/outgoing/tests/OutgoingFixture.h"

namespace varno::desktop::testing {
namespace {

// Source files lie in the "files" folder and are named after the row, so rows of one test need
// different names or they would share a source.
class SendPreparation : public OutgoingFixture {
protected:
    // A listed row for a source of these bytes, of the kind, with the serial.
    int row(const std::string& bytes, const std::string& kind, const std::string& serial = "7",
            const std::string& name = "ABC12345") {
        const std::string path = bytes == "<none>" ? dir.file("files/GONE.DAT").string() : source(name + ".SRC", bytes);
        Grid& g = desktop->state.VsOut;
        const std::string ext = kind == "TORVEX" ? ".CLK" : kind == "FTPOOL" ? ".PCF" : "." + kind;
        // The path stands both at the end of the record, after !FILENAME=, and in a cell of its
        // own. Size and source date are placeholders here.
        const int r = g.addRow({name + ext + " M:01234 B:1 D:01/01/2026 T:00:00:00 X:14/12/26 Y:10:00:00 !ID=" + serial +
                                    " !FILENAME=" + path,
                                path, name});
        g.setText(r, OutCol::Kind, kind);
        g.setText(r, OutCol::Serial, serial);
        return r;
    }
    void prepare(int r) {
        // The preparation takes no argument; it learns its row from the state, so this has to be
        // set before each call.
        desktop->state.Current_Out_Row = r;
        out().Hachanat_Kovets_LeShigur_El_Varno();
    }
    std::string copy(const std::string& name) { return read("FTP/" + name); }
};

TEST_F(SendPreparation, Checksums) {
    std::string big = "110HEADER LINE\r\n" + std::string(10, 'A') + "12345\r\n";
    // The bytes run through the 27 values 0xE0 to 0xFA, the Hebrew letters of Windows-1255. High
    // values in 300 long lines push the sum past the limit at which it is halved. With the header,
    // the short line and the total this makes 303 lines.
    for (int i = 0; i < 300; ++i) big += std::string(124, static_cast<char>(0xE0 + i % 27)) + "\r\n";
    big += "800 TOTAL\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        const char* sum;
        long lines;
    };
    // The last three inputs are not summed at all: ten zeros and a line count of 0. The third one
    // is 6 + 53 = 59 bytes, while the 74 bytes of the second are counted.
    const Case cases[] = {
        {"the sum halves above 2,000,000,000", big, "1614638438", 303},
        {"a last line without line end counts", "ABCDEFGHIJ\r\n1234567890\r\n" + std::string(50, 'x'), "0010688096", 3},
        {"59 bytes", "A\r\nB\r\n" + std::string(53, 'x'), "0000000000", 0},
        {"a first line of 129 characters", std::string(129, 'x') + "\r\nB\r\n", "0000000000", 0},
        {"one line end in the first 260 bytes", std::string(100, 'x') + "\r\n" + std::string(300, 'y'), "0000000000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("sum.dat", c.bytes);
        const CheckSum s = Calculate_CheckSum(dir.file("sum.dat").string());
        EXPECT_EQ(s.checksum, c.sum);
        EXPECT_EQ(s.lines, c.lines);
    }
}

TEST_F(SendPreparation, TrailersAndLineEnds) {
    DesktopState& s = desktop->state;
    const std::string data = "L1\r\n" + std::string(70, 'd') + "\r\n" + std::string(10, 'e');
    const int torvex = row("line1\r\nline2\x1A", "TORVEX", "12345678", "ABCA3501");
    const int klt = row(data, "KLT", "42", "ABC00001");
    const int pool = row("plain file\n", "FTPOOL", "43", "ABC00002");
    s.settings.BAKARA2 = "1";
    // The KLT row is set up with 48 characters of cell data; its copy has 48 characters ahead of
    // the 80-character trailer.
    s.VsOut.setCellData(klt, OutCol::Destination, std::string(48, '-'));
    for (int r : {torvex, klt, pool}) prepare(r);

    const std::string trailer = copy("ABCA3501.CLK").substr(14);
    EXPECT_EQ(copy("ABCA3501.CLK").substr(0, 14), "line1\r\nline2\r\n");  // the Ctrl-Z gave way
    // The serial fills five places: 12345678 keeps its last five digits, 45678, and 42 is padded
    // with blanks on the left.
    EXPECT_EQ(trailer, "***1234***ABC 12-14-2026 10:00:00=====>45678<=========!ABC0001!=================\r\n");
    const std::string kltCopy = copy("ABC00001.KLT");
    // The source's last line has no line end, so one is added before the trailer line.
    EXPECT_EQ(kltCopy.substr(0, data.size() + 2), data + "\r\n");
    const std::string line = kltCopy.substr(data.size() + 2);
    ASSERT_EQ(line.size(), 48u + 80u + 2u);
    // The closing 00000003 counts the source's three lines, the unfinished last one included. It
    // takes the place of the last eight "=" signs in the TORVEX trailer.
    EXPECT_EQ(line.substr(48, 80), "***1234***ABC 12-14-2026 10:00:00=====>   42<=========!ABC0001!=========00000003");
    EXPECT_EQ(copy("ABC00002.PCF"), "plain file\n");  // no trailer for the pool

    const auto put = lines("FTP/PUTFILES.DAT");
    EXPECT_TRUE(put.empty());  // the commands write the request file; the preparation only gathers it
    EXPECT_EQ(s.VsOut.text(pool, OutCol::Status), cp("שיגור קבצים מבוצע כעת"));
    EXPECT_EQ(s.VsOut.text(pool, OutCol::SendDate), "14/12/2026");
    EXPECT_EQ(s.VsOut.text(pool, OutCol::SendTime), "10:00");
    // One such event for each of the three rows.
    EXPECT_EQ(countOf("FTPEVENT.LOG", "I S080"), 3);
}

TEST_F(SendPreparation, RowsThatAreNotListed) {
    DesktopState& s = desktop->state;
    const int gone = row("<none>", "FTPOOL", "1", "ABCGONE");
    const int tiny = row("ab", "FTPOOL", "2", "ABCTINY");
    // This archive has size 0 and no file behind it in the test, yet it counts as prepared, unlike
    // the missing file above.
    const int archive = s.VsOut.addRow({"ABC71234 M:01234 B:0 D:12-14-2026 T:10:00:00 X:14/12/26 Y:10:00:00 !ID=3 "
                                        "!FILENAME=7XXT1234.ZIP",
                                        "7XXT1234.ZIP", "ABC71234"});
    // The source exists, so only the name is at fault: joined to the FTP folder, "../ESCAPE.PCF"
    // would land one level up, in the data folder.
    const int badName = s.VsOut.addRow({"../ESCAPE.PCF M:01234 B:5 !ID=4 !FILENAME=" + source("E.DAT", "12345"), "", ""});
    const int noPath = s.VsOut.addRow({"ABC1 M:01234 !ID=5", "", ""});
    s.Files_Prepared = 0;
    for (int r : {gone, tiny, noPath}) prepare(r);
    EXPECT_EQ(s.Files_Prepared, 0);
    EXPECT_EQ(s.VsOut.text(gone, OutCol::Status), cp("הקובץ לא קיים"));
    EXPECT_EQ(s.VsOut.text(tiny, OutCol::Status), cp("הקובץ לא קיים"));
    // A row without a path is passed over with its status left empty.
    EXPECT_EQ(s.VsOut.text(noPath, OutCol::Status), "");
    prepare(badName);
    EXPECT_EQ(s.VsOut.text(badName, OutCol::Status), cp("הגישה אל הקובץ המיועד לשיגור נכשלה"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("data/ESCAPE.PCF")));
    EXPECT_EQ(s.Files_Prepared, 0);
    prepare(archive);
    EXPECT_EQ(s.Files_Prepared, 1);
    EXPECT_EQ(s.VsOut.text(archive, OutCol::Status), cp("שיגור קבצים מבוצע כעת"));
}

}  // namespace
}  // namespace varno::desktop::testing

namespace varno::desktop::testing {
namespace {

// The record that goes out carries the source's size and last-write time as
// the copy was taken, so that the engine renames the source only while it
// is still that file; records without a plain file's time stay as they are.
TEST(SendRecordStamp, SizeAndTimeOfTheSourceAsCopied) {
    // One-digit hour, minute and second show that the stamp pads to two digits: 9:05:07 becomes
    // 09:05:07.
    const QDateTime at(QDate(2026, 12, 14), QTime(9, 5, 7));
    // Only B:, D: and T: change; X: and Y: stay. In the third record D: and T: stand after
    // !FILENAME=, so they belong to the path and are left alone.
    const struct {
        const char* record;
        const char* stamped;
    } cases[] = {
        {"A.PCF M:01234 B:1 D:01/01/2026 T:00:00:00 X:14/12/26 Y:10:00:00 !ID=7 !FILENAME=C:\\A B\\A.DAT",
         "A.PCF M:01234 B:4321 D:14/12/2026 T:09:05:07 X:14/12/26 Y:10:00:00 !ID=7 !FILENAME=C:\\A B\\A.DAT"},
        // A folder's archive is dated at its listing ("MM-dd-yyyy" and the time run together).
        {"Z.ZIP M:01234 B:0 D:12-14-2026 T:10:00:00 X:14/12/26 Y:10:00:00 !ID=8 !FILENAME=C:\\ZIP#R.ZIP",
         "Z.ZIP M:01234 B:0 D:12-14-2026 T:10:00:00 X:14/12/26 Y:10:00:00 !ID=8 !FILENAME=C:\\ZIP#R.ZIP"},
        {"A.PCF !ID=7 !FILENAME=C:\\B: D:01/01/2026 T:00:00:00", "A.PCF !ID=7 !FILENAME=C:\\B: D:01/01/2026 T:00:00:00"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(stampSource(c.record, 4321, at), c.stamped);
    }
}

}  // namespace
}  // namespace varno::desktop::testing
