// The event field viewer's load and the spreadsheet export, run on a data
// folder: REP\FTP2BRUN.REP compared byte for byte in both modes and for the
// three filters, the "nothing found" messages, the .xlsx read back through
// libzip, and the opener (a stand-in xdg-open on PATH records its argument).

#include "desktop/feedback/EventFieldViewer.h"
#include "desktop/feedback/FeedbackText.h"
#include "desktop/feedback/tests/FeedbackFixture.h"

#include <zip.h>

#include <QRegularExpression>

#include <map>

namespace varno::desktop::feedback::testing {
namespace {

// Joins the cells with tabs and adds no line end; crlf() does that. The tab is left out by the
// cell's address and not just by the text so far being empty, so an empty first cell still holds
// its column: tabs({"", "a"}) gives "\ta".
std::string tabs(std::initializer_list<std::string> cells) {
    std::string out;
    for (const std::string& cell : cells)
        out += (out.empty() && &cell == cells.begin() ? "" : "\t") + cell;
    return out;
}

// The parts of an .xlsx a test reads: each cell's text and style, the sheet's
// name and direction, and whether a style is red.
struct Workbook {
    std::map<std::string, std::pair<std::string, int>> cells; // "B2" -> text, style
    std::string sheetName;
    bool rightToLeft = false;
    std::string styles;

    // A cell that is absent and a cell with empty text both read as "", so an empty result does
    // not prove that the cell exists.
    std::string text(const std::string& ref) const {
        const auto it = cells.find(ref);
        return it == cells.end() ? std::string() : it->second.first;
    }
    // -1 means that no such cell was read, 0 that the cell carries no style number. A test asking
    // for more than 0 therefore proves both the cell and a style of its own.
    int style(const std::string& ref) const {
        const auto it = cells.find(ref);
        return it == cells.end() ? -1 : it->second.second;
    }
};

// Returns the unpacked bytes of one archive entry, or an empty string when the name is not there.
// A failed read gives a negative count, which becomes an empty string too, so callers see missing
// text and no error.
std::string zipEntry(zip_t* archive, const char* name) {
    zip_stat_t st;
    if (zip_stat(archive, name, 0, &st) != 0)
        return {};
    zip_file_t* file = zip_fopen(archive, name, 0);
    std::string bytes(st.size, '\0');
    const zip_int64_t got = zip_fread(file, bytes.data(), st.size);
    zip_fclose(file);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

// "&amp;" is replaced last. Done first, an escaped "&amp;lt;" would become "&lt;" and then "<",
// where the cell's real text is "&lt;".
QString unescapeXml(QString text) {
    return text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// Reads the parts with patterns fitted to the writer's own XML, not with a general parser. An
// archive that does not open gives an empty Workbook, so the test fails at its first comparison.
Workbook readWorkbook(const std::string& path) {
    Workbook book;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        return book;
    const QString shared = QString::fromStdString(zipEntry(archive, "xl/sharedStrings.xml"));
    const QString sheet = QString::fromStdString(zipEntry(archive, "xl/worksheets/sheet1.xml"));
    const QString workbook = QString::fromStdString(zipEntry(archive, "xl/workbook.xml"));
    book.styles = zipEntry(archive, "xl/styles.xml");
    zip_close(archive);

    QStringList strings;
    static const QRegularExpression si(QStringLiteral("<si>(.*?)</si>"), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression t(QStringLiteral("<t[^>]*>(.*?)</t>"), QRegularExpression::DotMatchesEverythingOption);
    // Cells refer to shared strings by their place in this list. An entry without a text element
    // still adds an empty string, or the indexes after it would point one string too far. Where an
    // entry has several text elements, the first is taken.
    for (auto it = si.globalMatch(shared); it.hasNext();) {
        const QString entry = it.next().captured(1);
        const auto m = t.match(entry);
        strings << (m.hasMatch() ? unescapeXml(m.captured(1)) : QString());
    }
    // Matches cells that refer to a shared string, with the attributes in the order r, s, t. A
    // cell stored as a number does not match and stays out of the map, so finding "123.45" through
    // text() also shows that the amount was stored as text.
    static const QRegularExpression cell(QStringLiteral("<c r=\"([A-Z]+[0-9]+)\"( s=\"([0-9]+)\")? t=\"s\"><v>([0-9]+)</v></c>"));
    for (auto it = cell.globalMatch(sheet); it.hasNext();) {
        const auto m = it.next();
        const int index = m.captured(4).toInt();
        book.cells[m.captured(1).toStdString()] = {index < strings.size() ? strings[index].toStdString() : "",
                                                   m.captured(3).isEmpty() ? 0 : m.captured(3).toInt()};
    }
    book.rightToLeft = sheet.contains(QStringLiteral("rightToLeft=\"1\""));
    static const QRegularExpression name(QStringLiteral("<sheet name=\"([^\"]*)\""));
    book.sheetName = name.match(workbook).captured(1).toStdString();
    return book;
}

// Marks an expected text as UTF-8, which is what readWorkbook returns. Texts of the .REP file and
// of the message boxes are CP1255 and go through cp() instead.
std::string u8(const char* text) { return text; }

class ExportTest : public FeedbackFixture {
protected:
    void SetUp() override {
        // The base comes first: it makes the folders and the desktop that the layout then fills
        // in.
        FeedbackFixture::SetUp();
        layOutReportToExport();
    }

    // The record is set before each load because an export leaves its last record in the same
    // state field. A new viewer is made for each run, while the desktop, its dialogs and the data
    // folder carry over within a test.
    bool run(const std::string& code, bool allEvents, ExportFilter filter) {
        desktop->state.Current_Event_Record = code;
        viewer = std::make_unique<EventFieldViewer>(*desktop);
        return viewer->load(allEvents, filter);
    }
    std::unique_ptr<EventFieldViewer> viewer;
};

// Fifteen columns: status, error text and name, four fields of ERUA.DFN, the six dictionary fields
// of event 214, then "|" and the reference. The definition lines marked M, 7XX and 8XX, the one
// named SPECIAL and the dictionary's sub-line give no column.
std::string oneEventHeadings() {
    return tabs({cp("סטטוס^קליטה"), cp("תאור שגיאה / אזהרה"), cp("שם העובד"), cp("קוד ארוע"), cp("מפעל"),
                 cp("מספר עובד"), cp("קוד עדכון"), cp("סכום"), cp("תאריך"), cp("סמל"), cp("כמות"), cp("שם"),
                 cp("בדיקה"), "|", cp("-אסמכתא-")});
}

// The index is that of reportRecord() and reportLine(). Fields are cut by place even where they
// overlap: in record 1 byte 40 is the update code "0" and also starts the symbol "017", shown as
// 17. Record 4 is laid out for another event, so its dates at bytes 37 and 45 are cut across:
// symbol 220 from bytes 40-42, quantity 13280 from bytes 43-47.
std::string oneEventLine(int index) {
    const std::string taken = cp("נקלט");
    const std::string wrong = cp("שגוי - לא נקלט");
    switch (index) {
    case 1:
        return tabs({taken, "", cp("כהן משה"), "214", "1234", "12345", "0", "123.45", "31/12/2012", "17", "-42",
                     cp("אבג"), "", "|", "REF1"});
    case 2:
        return tabs({wrong, cp(" (שגיאה)  הודעה"), cp("לוי"), "214", "1234", "54321", "1", "-5.00", "", "1", "", "", "",
                     "|", "REF2"});
    case 4:
        return tabs({taken, "", cp("שרה"), "800", "1234", "11111", "2", "1.00", "01/0/010", "220", "13280", "1214", "",
                     "|", "REF4"});
    case 6:
        return tabs({wrong, " (*-*)     ", "y", "214", "1234", "99999", "", "", "", "", "", "", "", "|", "REF6"});
    default:
        return tabs({wrong, "", "z", "214", "1234", "", "", "", "", "", "", "", "", "|", "REF7"});
    }
}

// The plant, the user and the date come from the fixture: "01234" is shown as 1234, and 05/03/2024
// is its fixed clock. The title and the code are separate because the all-events title has no
// event code while the "###Erua" line still has one.
std::string trailer(const std::string& title, const std::string& code) {
    return crlf({"###Mifal=1234", "###ShemMifal=ABC / ABC0001", "###ShemDoh=" + title, "###Month=05/03/2024",
                 "###Erua=" + code, "###FORECOLOR_RED=2"});
}

TEST_F(ExportTest, OneEventWithEachFilter) {
    ASSERT_TRUE(run("214", false, ExportFilter::All));
    // The "800" line of event 214 is taken too (three characters compared);
    // a line of three fields has empty ones.
    EXPECT_EQ(read("rep/FTP2BRUN.REP"),
              crlf({oneEventHeadings(), oneEventLine(1), oneEventLine(2), oneEventLine(4), oneEventLine(6),
                    oneEventLine(7)}) +
                  trailer(cp("תוצאות קליטת ארוע ") + "214", "214"));
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(viewer->exportResult().written, 5);
    // The last exported record, with its 128 blanks.
    EXPECT_EQ(desktop->state.Current_Event_Record, reportRecord(7) + std::string(128, ' '));
    // Checked after the first run on purpose: the opener's log is appended to, so later runs in
    // this test would add their own lines.
    EXPECT_EQ(opened(), dataFile("rep/FTP2BRUN.xlsx") + "\n");

    ASSERT_TRUE(run("214", false, ExportFilter::TakenOnly));
    EXPECT_EQ(read("rep/FTP2BRUN.REP"), crlf({oneEventHeadings(), oneEventLine(1), oneEventLine(4)}) +
                                            trailer(cp("תוצאות קליטת ארוע ") + "214", "214"));
    ASSERT_TRUE(run("214", false, ExportFilter::ErroneousOnly));
    // Records 6 and 7 are shown as not taken under All, yet this filter leaves them out: one has
    // status "3", the other no status at all. Only status "2" is matched here.
    EXPECT_EQ(read("rep/FTP2BRUN.REP"),
              crlf({oneEventHeadings(), oneEventLine(2)}) + trailer(cp("תוצאות קליטת ארוע ") + "214", "214"));
}

TEST_F(ExportTest, AllEventsWithTheSpecialFields) {
    ASSERT_TRUE(run("214", true, ExportFilter::All));
    const std::string taken = cp("נקלט");
    const std::string wrong = cp("שגוי - לא נקלט");
    // The content column starts at byte 41 of the record and runs on in blanks: 123 + 298 - 40 =
    // 381 characters.
    const auto content = [](const std::string& work) { return (work + std::string(298, ' ')).substr(40); };
    std::string r4 = reportRecord(4);
    // In the content column "@" turns into a blank and the Windows Hebrew letters into code page
    // 862, so alef and bet become 0x80 and 0x81.
    r4 = replaceAll(replaceAll(r4, "@", " "), cp("אב"), "\x80\x81");
    const std::string blank8(8, ' ');
    // Values differ from the one-event export of the same records. Employee number and symbol keep
    // their zeros and blanks, and "0004K" has two decimals here, -0.42 and not -42. Record 4 is
    // shown as 8214, an 8 before the sub-code 214 at bytes 18-20. A blank from-date stays eight
    // blanks where the event has that field and is empty where it has none.
    const std::string expected =
        crlf({tabs({cp("סטטוס^קליטה"), cp("תאור שגיאה / אזהרה"), cp("קוד^עדכון"), cp("מפעל"), cp("מספר העובד"),
                    cp("שם העובד"), cp("ארוע"), cp("סמל"), cp("סכום"), cp("כמות"), cp("מתאריך"), cp("גמר תוקף"),
                    cp("אסמכתא"), cp("תוכן הארוע")}),
              tabs({taken, "", "0", "1234", "000012345", cp("כהן משה"), "214", "017", "123.45", "-0.42", "31/12/2012",
                    "", "REF1", content(reportRecord(1))}),
              tabs({wrong, cp(" (שגיאה)  הודעה"), "1", "1234", "000054321", cp("לוי"), "214", "1  ", "-5.00", "",
                    blank8, "", "REF2", content(reportRecord(2))}),
              tabs({taken, "", " ", "1234", "000077777", cp("דוד"), "300", "", "", "", "", "12/2013", "REF3",
                    content(reportRecord(3))}),
              tabs({taken, "", "1", "1234", "000011111", cp("שרה"), "8214", "", "", "", "01/02/2013", "28/02/2013",
                    "REF4", content(r4)}),
              tabs({wrong, " (---)     ", " ", "1234", "", "x", "110", "", "", "", "", "", "REF5",
                    content(reportRecord(5))}),
              tabs({wrong, " (*-*)     ", " ", "1234", "000099999", "y", "214", "   ", "", "", blank8, "", "REF6",
                    content(reportRecord(6))}),
              tabs({wrong, "", " ", "1234", std::string(9, ' '), "z", "214", "   ", "", "", blank8, "", "REF7",
                    content(reportRecord(7))})}) +
        trailer(cp("תוצאות קליטה"), "214");
    EXPECT_EQ(read("rep/FTP2BRUN.REP"), expected);

    // The sheet: right to left, headings with line feeds, text cells as the
    // table file has them, column B red in the record rows, the trailer
    // after one empty row; record bytes 128-154 read as code page 862.
    const Workbook book = readWorkbook(dataFile("rep/FTP2BRUN.xlsx"));
    EXPECT_EQ(book.sheetName, "FTP2BRUN");
    EXPECT_TRUE(book.rightToLeft);
    EXPECT_EQ(book.text("A1"), u8("סטטוס\nקליטה"));
    EXPECT_EQ(book.text("C1"), u8("קוד\nעדכון"));
    EXPECT_EQ(book.text("F2"), u8("כהן משה"));
    EXPECT_EQ(book.text("I2"), "123.45");
    EXPECT_EQ(book.text("B3"), u8(" (שגיאה)  הודעה"));
    EXPECT_EQ(book.text("G5"), "8214");
    // Bytes 41-44 hold the end of the first date, "2013", and bytes 45-52 the second, "28022013".
    // Seven blanks and the replaced "@" make eight. With two Hebrew letters of two UTF-8 bytes
    // each and a last blank that is 12 + 8 + 4 + 1 = 25 bytes.
    EXPECT_EQ(book.text("N5").substr(0, 25), "201328022013" + std::string(8, ' ') + u8("אב") + " ");
    EXPECT_EQ(book.text("N2").size(), 381u); // trailing blanks kept
    // Row 1 has the headings and rows 2-8 the seven records, so row 9 is the gap and the six
    // trailer lines fill rows 10-15.
    EXPECT_EQ(book.text("A9"), "");
    EXPECT_EQ(book.text("A10"), "###Mifal=1234");
    EXPECT_EQ(book.text("A12"), u8("###ShemDoh=תוצאות קליטה"));
    EXPECT_EQ(book.text("A15"), "###FORECOLOR_RED=2");
    // The style number is taken from the sheet, since its value depends on how the writer numbers
    // its styles. What counts is that B3 has one, that A2 has another, and that opaque red is
    // among the styles.
    const int red = book.style("B3");
    EXPECT_GT(red, 0);
    EXPECT_NE(book.style("A2"), red);
    EXPECT_NE(book.styles.find("FFFF0000"), std::string::npos);
}

TEST_F(ExportTest, NothingFoundLeavesTheHeadingsAndOpensNothing) {
    // The report holds one line of event 300, so a search for 214 finds nothing under any of the
    // three filters.
    write("FTP/ONE.SHG", crlf({"FTP ABC12345-001", reportLine(3)}));
    desktop->state.Intake_Report_Path = dataFile("FTP/ONE.SHG");
    const std::vector<std::pair<ExportFilter, const char*>> cases = {
        {ExportFilter::ErroneousOnly, "לא נמצאו ארועים שגויים בקובץ זה"},
        {ExportFilter::TakenOnly, "לא נמצאו ארועים תקינים בקובץ זה"},
        {ExportFilter::All, "לא נמצאו ארועים תקינים או שגויים בקובץ זה"},
    };
    for (const auto& [filter, text] : cases) {
        // The dialogs collect the boxes of all runs, and the comparison below expects exactly one.
        dialogs.clear();
        // Taken only finds nothing for 214; the others look for 214 as well.
        ASSERT_TRUE(run("214", false, filter));
        EXPECT_EQ(read("rep/FTP2BRUN.REP"), crlf({oneEventHeadings()}));
        EXPECT_EQ(messages(), std::vector<std::string>{cp("תצוגת ארועים מדוח קליטה") + "|" + cp(text)});
    }
    EXPECT_FALSE(exists("rep/FTP2BRUN.xlsx"));
    // The opener runs detached and could write late, so half a second is waited before the empty
    // log counts as proof.
    EXPECT_EQ(opened(500), "");
}

TEST_F(ExportTest, The800FamilyAndThe110Lines) {
    // With the field file of 8123 missing, 8214 works as "8214": every line of
    // 214, among them the "800" line.
    ASSERT_TRUE(run("8214", false, ExportFilter::TakenOnly));
    EXPECT_EQ(viewer->Shown_Event_Code(), "8214");
    EXPECT_EQ(desktop->state.Working_Event_Code, "8214");
    EXPECT_EQ(viewer->exportResult().written, 2);
    // Without ZEMRO.INI the code stays "800"; its sub-code still finds the records.
    std::filesystem::remove(dataFile("ZEMRO.INI"));
    ASSERT_TRUE(run("8214", false, ExportFilter::TakenOnly));
    EXPECT_EQ(desktop->state.Working_Event_Code, "800");
    EXPECT_EQ(viewer->exportResult().written, 2);
    EXPECT_NE(read("rep/FTP2BRUN.REP").find("REF4"), std::string::npos);
    // A "110" line counted under "8555" is exported under that event.
    ASSERT_TRUE(run("8555", false, ExportFilter::All));
    EXPECT_EQ(viewer->exportResult().written, 1);
    EXPECT_NE(read("rep/FTP2BRUN.REP").find("REF5"), std::string::npos);
    EXPECT_NE(read("rep/FTP2BRUN.REP").find("###Erua=8555"), std::string::npos);
}

TEST_F(ExportTest, MissingDefinitionsStopBeforeTheExport) {
    std::filesystem::remove(dataFile("rep/ERUA.DFN"));
    EXPECT_FALSE(run("214", false, ExportFilter::All));
    EXPECT_EQ(messages(), std::vector<std::string>{cp("הצגת ארוע מקובץ היזון חוזר") + "|" + cp("הקובץ") + "\n" +
                                                   data() + "rep/ERUA.DFN\n" + cp("אינו קיים")});
    EXPECT_FALSE(exists("rep/FTP2BRUN.REP"));
    // The temporary file must not be left behind either when the load stops early.
    EXPECT_FALSE(exists("rep/ERUA.TMP"));
}

TEST_F(ExportTest, TheOpenerOnlyWhereSomeoneLooks) {
    // Without a GUI the workbook is still written, but nothing is started. The empty log at the
    // end of the test covers this run as well as the next.
    desktop->state.No_Gui_Mode = 1;
    ASSERT_TRUE(run("300", false, ExportFilter::All));
    EXPECT_TRUE(exists("rep/FTP2BRUN.xlsx"));
    // An opener that cannot start is logged; the files stay.
    desktop->state.No_Gui_Mode = 0;
    setenv("PATH", dir.file("nothing").c_str(), 1);
    ASSERT_TRUE(run("300", false, ExportFilter::All));
    EXPECT_FALSE(viewer->exportResult().failed);
    EXPECT_TRUE(exists("rep/FTP2BRUN.xlsx"));
    EXPECT_EQ(opened(500), "");
}

} // namespace
} // namespace varno::desktop::feedback::testing
