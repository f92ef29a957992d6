// The three windows driven as a person drives them (Qt Test, offscreen): the
// intake report viewer's counts and OK leading to the table file, the event
// field viewer's grid, the SAS70 cells with their two lines and colours; the
// names the accessibility interface reads; and the grid the event field viewer
// lays out of ERUA.TMP.

#include "desktop/feedback/FeedbackSetup.h"
#include "desktop/feedback/FeedbackWindows.h"
#include "desktop/feedback/tests/FeedbackFixture.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/tests/WidgetLookup.h"

#include <QAccessible>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace varno::desktop::feedback::testing {
namespace {

using varno::desktop::testing::child;
using varno::desktop::testing::q;

// Drives the real windows over the fixture's files and reads back what a person would see: grid
// texts, colours, hidden columns, message boxes and the exported table file. The helpers turn a
// grid row into a list of strings and check the accessible names of a window's controls. Each
// window test builds its window from the desktop state or from a prepared view, shows it, then
// clicks its buttons; the state must be set before the window or viewer is created. The last test
// needs no window: it feeds field list text straight to Load_Field_Grid and checks the rows it
// returns.
QStringList rowTexts(QTableWidget& grid, int row) {
    QStringList texts;
    for (int c = 0; c < grid.columnCount(); ++c)
        texts << (grid.item(row, c) ? grid.item(row, c)->text() : QString());
    return texts;
}

// Every control a person reaches has a name the accessibility interface reads.
void expectNamed(QWidget& window) {
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QTableWidget*>(w) && !qobject_cast<QLineEdit*>(w))
            continue;
        // Item views create button children of their own, such as a table's corner button; they
        // are not controls of the window and are skipped.
        if (w->parent() && qobject_cast<QAbstractItemView*>(w->parentWidget()))
            continue;
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        // A button with a caption must be named exactly by it; a button without text just needs
        // some name.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            EXPECT_EQ(b->accessibleName(), b->text());
        }
    }
}

class WindowsTest : public FeedbackFixture {
protected:
    // The base SetUp comes first because the report is laid out in the folders it prepares.
    void SetUp() override {
        FeedbackFixture::SetUp();
        layOutReportToExport();
    }
};

TEST_F(WindowsTest, IntakeReportViewerCountsAndOkLeadsToTheTableFile) {
    PReadShgWindow window(*desktop);
    window.show();
    EXPECT_EQ(window.windowTitle(), q("תצוגת דוח קליטה ושגויים"));
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
    expectNamed(window);
    QTableWidget* grid = child<QTableWidget>(window, "VS");
    ASSERT_NE(grid, nullptr);
    // The event list reads as its caption; its control name is its description.
    EXPECT_EQ(grid->accessibleName(), q("רשימת ארועים הכלולים בקובץ"));
    EXPECT_EQ(grid->accessibleDescription(), QStringLiteral("VS"));
    // The row count is asserted before any row is read, since later steps take items of rows 0, 1
    // and 3 directly.
    ASSERT_EQ(grid->rowCount(), 4);
    EXPECT_EQ(grid->horizontalHeaderItem(4)->text(), q("סה\"כ"));
    EXPECT_EQ(rowTexts(*grid, 0), (QStringList{"214", "", "1", "1", "3"}));
    // A zero count shows as an empty cell: event 300 has one record taken, none erroneous, one in
    // total.
    EXPECT_EQ(rowTexts(*grid, 1), (QStringList{"300", "", "1", "", "1"}));
    EXPECT_EQ(rowTexts(*grid, 3), (QStringList{"8555", "", "", "1", "1"}));
    EXPECT_EQ(child<QLineEdit>(window, "Txt_ShemKovets_Mekori")->text(), QStringLiteral("ABC-12-3-45"));
    EXPECT_EQ(child<QLineEdit>(window, "TXT_Input_File")->text(), QString::fromStdString(dataFile("FTP/REPORT.SHG")));
    // The list exposes its rows, cells and headers.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    EXPECT_EQ(table->tableInterface()->rowCount(), 4);
    EXPECT_EQ(table->tableInterface()->cellAt(1, 0)->text(QAccessible::Name), QStringLiteral("300"));

    // OK with all events: the event field viewer runs, closes by itself, and
    // the table file holds every event.
    auto* all = child<QCheckBox>(window, "Chk_Tzugat_Kol_HaEruim");
    EXPECT_TRUE(all->isChecked());
    // The click returns after the event field viewer has finished, so the exported file can be
    // read straight away.
    QTest::mouseClick(child<QPushButton>(window, "CMD_ISHUR"), Qt::LeftButton);
    // With several events in the list, OK leaves this window open for another choice.
    EXPECT_TRUE(window.isVisible());
    EXPECT_NE(read("rep/FTP2BRUN.REP").find(cp("###ShemDoh=תוצאות קליטה") + "\r\n"), std::string::npos);
    EXPECT_NE(read("rep/FTP2BRUN.REP").find("REF5"), std::string::npos);

    // One event: unticking chooses "erroneous only"; event 300 has none.
    all->click();
    EXPECT_TRUE(child<QRadioButton>(window, "Opt_Shguim_Bilvad")->isChecked());
    // "All" is not offered for a single event, so its button is disabled once the box is cleared.
    EXPECT_FALSE(child<QRadioButton>(window, "Opt_Hakol")->isEnabled());
    // Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the grid itself.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(1, 0)).center());
    EXPECT_EQ(grid->selectionModel()->selectedRows().size(), 1);
    // Messages gathered so far are dropped, so the comparison below sees just the one this OK
    // raises.
    dialogs.clear();
    QTest::mouseClick(child<QPushButton>(window, "CMD_ISHUR"), Qt::LeftButton);
    EXPECT_EQ(messages(), std::vector<std::string>{cp("תצוגת ארועים מדוח קליטה") + "|" +
                                                   cp("לא נמצאו ארועים שגויים בקובץ זה")});
    // Taken only finds it.
    child<QRadioButton>(window, "Opt_Nikletu")->click();
    QTest::mouseClick(child<QPushButton>(window, "CMD_ISHUR"), Qt::LeftButton);
    // The export for event 300 has replaced the earlier table, so the file is read again after the
    // click.
    const std::string table300 = read("rep/FTP2BRUN.REP");
    EXPECT_NE(table300.find("REF3"), std::string::npos);
    EXPECT_NE(table300.find("###Erua=300"), std::string::npos);

    QTest::mouseClick(child<QPushButton>(window, "CMD_BITUL"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowsTest, EventFieldViewerGrid) {
    // load() takes the event from the desktop state, so the code is set before it runs.
    desktop->state.Current_Event_Record = "214";
    EventFieldViewer viewer(*desktop);
    ASSERT_TRUE(viewer.load(false, ExportFilter::All));
    // The window works on the viewer it is given; declared after it, the window is destroyed
    // first.
    TovarnoWindow window(viewer);
    window.show();
    EXPECT_EQ(window.windowTitle(), q("ארוע 214  תשלום"));
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
    expectNamed(window);
    QTableWidget* grid = child<QTableWidget>(window, "vs");
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->rowCount(), 10);
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), q("מס."));
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), q("שם השדה"));
    // The first six columns are the row number, name, start, length, format and content. Start 1
    // and length 3 cover the event code, so the content is 214 itself.
    EXPECT_EQ(rowTexts(*grid, 0).mid(0, 6), (QStringList{"1", q("קוד ארוע"), "1", "3", q("טקסט"), "214"}));
    EXPECT_EQ(rowTexts(*grid, 1).mid(0, 6), (QStringList{"2", q("מפעל"), "4", "4", "9999", "01234"}));
    EXPECT_EQ(rowTexts(*grid, 2)[1], q("מספר עובד"));
    // Column 8 holds the mark of a marked field. The column is hidden from view, but the mark
    // shows through the dark red name checked next.
    EXPECT_EQ(rowTexts(*grid, 2)[8], QStringLiteral("*"));
    EXPECT_EQ(grid->item(2, 1)->foreground().color(), QColor(128, 0, 0));
    // Length 8 with two decimals gives the format "999999.99": six digits, the point and two more.
    // The point is not counted in the length.
    EXPECT_EQ(rowTexts(*grid, 4).mid(1, 6), (QStringList{q("סכום"), "24", "8", "999999.99", "", "2"}));
    for (int c : {6, 7, 8, 9})
        EXPECT_TRUE(grid->isColumnHidden(c));
    auto* exit = child<QPushButton>(window, "CMD_BITUL_IN");
    // The picture button reads as what it does here: it closes the viewer.
    EXPECT_EQ(exit->accessibleName(), q("סגירת החלון"));
    EXPECT_EQ(exit->accessibleDescription(), QStringLiteral("CMD_BITUL_IN"));
    // The window closes itself half a second after the export.
    window.Timer_Unload.start();
    // Keeps the event loop running until the timer has closed the window, and fails after three
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 3000);
}

TEST_F(WindowsTest, Sas70CellsWithTheirTwoLinesAndColours) {
    // The two records differ in character 5 alone: the field from character 4 reads 1234 in one
    // and 1934 in the other.
    const std::string base = record({{1, "250"}, {4, "1234"}, {8, "000054321"}, {17, "&AB"}});
    const std::string changed = record({{1, "250"}, {4, "1934"}, {8, "000054321"}, {17, "&AB"}});
    // The key is the file name in 8 characters and the serial in 5: ABC00017 and 00017, matching
    // the row's "17". The next two characters are the updated flag and the kind; the kind 4 line
    // brings the date and time for the summary.
    const std::string copy = crlf({"ABC0001700017" "11" + base + changed, "ABC0001700017" "14" "123456789" "01/02/2024" "10:30"});
    Sas70Window window(Build_Sas70_View(copy, {"ABC00017", "17", "abc00017.s70"}));
    window.show();
    EXPECT_EQ(window.windowTitle(), q("עיון בקובץ היזון חוזר"));
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
    expectNamed(window);
    QTableWidget* summary = child<QTableWidget>(window, "VsD");
    QTableWidget* records = child<QTableWidget>(window, "Vs");
    ASSERT_TRUE(summary && records);
    // The tables read as what they hold, never as their control names.
    EXPECT_EQ(summary->accessibleName(), q("סיכום הקובץ"));
    EXPECT_EQ(records->accessibleName(), q("רשומות הקובץ"));
    // Described by what they hold, never by a control's name; the buttons' names say it all.
    for (QWidget* w : std::initializer_list<QWidget*>{summary, records, child<QPushButton>(window, "cmd_ishur"),
                                                      child<QPushButton>(window, "CMD_BITUL_IN")}) {
        // Adds the control's name to any failure inside the loop, which would otherwise not tell
        // which widget was at fault.
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_NE(w->accessibleDescription(), w->objectName());
    }
    EXPECT_TRUE(records->accessibleDescription().contains(q("רשומה")));
    EXPECT_TRUE(child<QPushButton>(window, "CMD_BITUL_IN")->accessibleDescription().isEmpty());
    // A screen reader reads the records as they show: no raw record, no
    // empty separator; every column it reads has its heading, every cell
    // the text drawn there.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(records);
    ASSERT_TRUE(table && table->tableInterface());
    // From here on this name hides the fixture's read(), which cannot be called by its plain name
    // in the rest of the test.
    QAccessibleTableInterface* read = table->tableInterface();
    const QString raw = platform::fromCp1255("ABC0001700017" "11" + base + changed);
    // Of 138 columns, the raw record in column 0 and the seven separators (2, 4 and so on to 14)
    // are left out. That leaves 130: seven texts and 123 characters.
    EXPECT_EQ(read->columnCount(), 138 - 1 - 7);
    EXPECT_EQ(read->rowCount(), 1);
    for (int c = 0; c < read->columnCount(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(read->columnDescription(c).trimmed().isEmpty());
        QAccessibleInterface* cell = read->cellAt(0, c);
        ASSERT_NE(cell, nullptr);
        EXPECT_NE(cell->text(QAccessible::Name), raw);
    }
    // Indexes here count the exposed columns: 0 is grid column 1 and 1 is grid column 3, as the
    // raw record and the separator between them are skipped.
    EXPECT_EQ(read->cellAt(0, 0)->text(QAccessible::Name), q("עודכן"));
    EXPECT_EQ(read->cellAt(0, 1)->text(QAccessible::Name), q("ארוע שנוסף בורנו"));
    QAccessibleInterface* summaryTable = QAccessible::queryAccessibleInterface(summary);
    ASSERT_TRUE(summaryTable && summaryTable->tableInterface());
    EXPECT_EQ(summaryTable->tableInterface()->columnCount(), 8);
    EXPECT_EQ(summary->horizontalHeaderItem(3)->text(), q("מספר רשומות\nשנוספו בורנו"));
    // The single record counts as added in RNU, so the other three counts are 0. The time stands
    // before the date, though the copy holds the date first.
    EXPECT_EQ(rowTexts(*summary, 0),
              (QStringList{"ABC00017.S70", "ABC00017", "17", "1", "0", "0", "0", QStringLiteral("10:30    01/02/2024")}));
    ASSERT_EQ(records->rowCount(), 1);
    EXPECT_EQ(records->columnCount(), 138);
    EXPECT_TRUE(records->isColumnHidden(0));
    // The ruler: tens whole on the digits' line.
    EXPECT_EQ(records->horizontalHeaderItem(128)->text(), QStringLiteral("\n10"));
    EXPECT_EQ(records->horizontalHeaderItem(129)->text(), QStringLiteral("\n9"));
    EXPECT_EQ(records->item(0, 3)->text(), q("ארוע שנוסף בורנו"));
    EXPECT_EQ(records->item(0, 9)->text(), q("אבג"));
    // Character n sits in column 138 - n, so character 5 is column 133. The base record's
    // character is on the first line and the changed one on the second.
    EXPECT_EQ(records->item(0, 133)->text(), QStringLiteral("2\n9"));
    EXPECT_EQ(records->item(0, 133)->background().color(), QColor(202, 237, 239));
    EXPECT_EQ(records->item(0, 132)->text(), QStringLiteral("3\n3"));
    // Character 6 is the same in both records, so its cell shows two equal lines and gets no
    // background; the colour is kept for changes.
    EXPECT_EQ(records->item(0, 132)->background().style(), Qt::NoBrush);
    EXPECT_EQ(records->item(0, 4)->background().color(), QColor(128, 128, 128));
    QTest::mouseClick(child<QPushButton>(window, "cmd_ishur"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowsTest, TheDesktopOpensTheViewers) {
    installFeedback(*desktop);
    // Both routines must be set before they are called below.
    ASSERT_TRUE(desktop->routines.PReadShg_Show && desktop->routines.SAS70_Show);
    QString seen;
    const auto closeWhenShown = [&seen] {
        // The timer is armed before the viewer opens, because the opening call does not return
        // until the dialog closes. The shot fires inside the dialog's own event loop, notes which
        // window is up and rejects it, which lets the call return. If no dialog is up, nothing is
        // noted and the comparison fails.
        QTimer::singleShot(50, [&seen] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                seen = modal->objectName() + "|" + modal->windowTitle();
                qobject_cast<QDialog*>(modal)->reject();
            }
        });
    };
    closeWhenShown();
    desktop->routines.PReadShg_Show();
    EXPECT_EQ(seen, QStringLiteral("PReadShg|") + q("תצוגת דוח קליטה ושגויים"));
    closeWhenShown();
    desktop->routines.SAS70_Show();
    EXPECT_EQ(seen, QStringLiteral("SAS70|") + q("עיון בקובץ היזון חוזר"));
}

TEST(FieldGridRules, WhatTheEventFieldViewerShows) {
    const auto line = [](std::initializer_list<std::pair<int, std::string>> parts) { return at(80, parts); };
    // Seven lines that give four rows: the title becomes the caption, the line without "|" is
    // passed over, and the first "|" line supplies the headings.
    const std::string tmp =
        crlf({"ERUA= TITLE", "not a field line",
              line({{1, "|"}, {17, visual("תוכן")}, {65, defName("שם השדה")}}),
              line({{1, "|"}, {17, "###"}, {51, "E"}, {54, "  3"}, {60, "  1"}, {65, defName("קוד")}}),
              line({{1, "|"}, {51, "0"}, {54, "  4"}, {60, "  4"}, {65, defName("מפעל")}}),
              line({{1, "|"}, {51, "0"}, {54, "  4"}, {60, "  8"}, {65, defName("ענף")}}),
              line({{1, "|"}, {17, "12"}, {51, "0"}, {54, "  9"}, {60, "  8"}, {65, defName("מספר עובד") + "*"}})});
    // One expected outcome for each pair of code and sub code; the same list text is loaded every
    // time.
    struct Case {
        std::string code, sub;
        std::string marks;     // what "###" became
        int plantRow;          // the row whose content shows the plant
        bool employeeHidden;
    };
    // The "###" becomes 214 for event 214, the sub code 123 for 800, the first three characters
    // 812 for 8123, and 5 for "  5". The plant goes to the field at 4 for the ordinary codes but
    // to the one at 8 for "  5". Code 8812 with sub code 812 also hides the employee number.
    const std::vector<Case> cases = {
        {"214", "", "214", 1, false},
        {"800", "123", "123", 1, false},
        {"8123", "123", "812", 1, false},
        {"8812", "812", "881", 1, true},
        {"  5", "", "5", 2, false}, // the content is trimmed
    };
    for (const Case& c : cases) {
        // The blanks around the name are trimmed, and the caption joins code and name with two
        // blanks.
        const FieldGrid g = Load_Field_Grid(tmp, c.code, c.sub, "01234", cp(" NAME "));
        SCOPED_TRACE(c.code);
        ASSERT_TRUE(g.caption);
        EXPECT_EQ(*g.caption, cp("ארוע ") + c.code + "  NAME");
        EXPECT_EQ(g.headings.name, cp("שם השדה"));
        // Checked before the indexing below, which reaches row 3.
        ASSERT_EQ(g.rows.size(), 4u);
        EXPECT_EQ(g.rows[0].content, c.marks);
        for (int r = 1; r <= 2; ++r)
            EXPECT_EQ(g.rows[static_cast<size_t>(r)].content, r == c.plantRow ? "01234" : "");
        const FieldRow& employee = g.rows[3];
        // The "*" that ends the name in the list marks the field. It is cut from the shown name,
        // except in the hidden row, which keeps it and has its "12" replaced by eight zeros.
        EXPECT_TRUE(employee.marked);
        EXPECT_EQ(employee.hidden, c.employeeHidden);
        EXPECT_EQ(employee.name, c.employeeHidden ? cp("מספר עובד") + "*" : cp("מספר עובד"));
        EXPECT_EQ(employee.content, c.employeeHidden ? "00000000" : "12");
    }
    // Empty text yields no caption at all, while a title line without any field still yields one,
    // with no rows.
    EXPECT_FALSE(Load_Field_Grid("", "214", "", "01234", "").caption);
    const FieldGrid titleOnly = Load_Field_Grid("ERUA=\r\nno field\r\n", "214", "", "01234", "");
    EXPECT_TRUE(titleOnly.caption);
    EXPECT_TRUE(titleOnly.rows.empty());
}

} // namespace
} // namespace varno::desktop::feedback::testing
