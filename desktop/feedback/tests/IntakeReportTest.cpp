// The intake report viewer's work: the counts by event, the event names of
// ERUIM02X.VSF, the sent file's name from the header, the options and OK.

#include "desktop/feedback/IntakeReportViewer.h"
#include "desktop/feedback/tests/FeedbackFixture.h"
#include "desktop/main/ListFile.h"

namespace varno::desktop::feedback::testing {
namespace {

TEST(IntakeReportRules, EventCodesAndHeaderNames) {
    const std::vector<std::pair<std::string, std::string>> codes = {
        {"214" + std::string(120, ' '), "214"},
        {record({{1, "800"}, {18, "123"}}), "8123"},
        {record({{1, "800"}, {18, "456"}}), "8456"},
        {record({{1, "110"}, {9, "555"}}), "8555"},
        {"  5xyz", "  5"},
        {"ab", "ab"},
    };
    for (const auto& [line, code] : codes)
        EXPECT_EQ(Intake_Event_Code(line), code) << line;

    const std::vector<std::pair<std::string, std::string>> headers = {
        {"FTP ABC12345-001", "ABC-12-3-45"}, {"ftp xyz98765,1", "XYZ-98-7-65"}, {"FTP AB,C-1", "AB,-C--,C"}, {"FTP AB,C", "AB-"  "--AB"},
        {"FTP -X", ""},  {"FTP ,X", ""},   {"FTP", ""}, {"FTP NAME", ""},
    };
    for (const auto& [line, name] : headers)
        EXPECT_EQ(Original_File_Name(line), name) << line;
}

class IntakeReportTest : public FeedbackFixture {
protected:
    void SetUp() override {
        FeedbackFixture::SetUp();
        // The event names, in the lists' saved format; "*" in a code is ignored.
        Grid table;
        table.setCols(5);
        table.addRow({"", "", "", cp("קוד"), cp("שם")});
        table.addRow({"", "", "", "*214", cp("תשלום")});
        table.addRow({"", "", "", "8214", cp("משנה")});
        std::filesystem::create_directories(dir.file("data/tbl/1234"));
        ASSERT_TRUE(saveGrid(table, dataFile("tbl/1234/eruim02x.vsf")));
        write("FTP/REPORT.SHG", intakeReport());
        desktop->state.Intake_Report_Path = dataFile("FTP/REPORT.SHG");
        viewer = std::make_unique<IntakeReportViewer>(*desktop);
    }
    std::string report(std::initializer_list<std::string> lines) {
        write("FTP/OTHER.SHR", crlf(lines));
        desktop->state.Intake_Report_Path = dataFile("FTP/OTHER.SHR");
        viewer->load();
        return {};
    }
    std::unique_ptr<IntakeReportViewer> viewer;
};

TEST_F(IntakeReportTest, CountsByEventSortedAsNumbers) {
    viewer->load();
    const std::vector<EventCount>& e = viewer->events();
    ASSERT_EQ(e.size(), 4u);
    const auto row = [](const EventCount& c) {
        return c.code + "|" + c.name + "|" + std::to_string(c.taken) + "|" + std::to_string(c.erroneous) + "|" +
               std::to_string(c.total);
    };
    // 214: taken, erroneous, status "3" (total only); the three-field line is not counted.
    EXPECT_EQ(row(e[0]), "214|" + cp("תשלום") + "|1|1|3");
    EXPECT_EQ(row(e[1]), "300||1|0|1");
    EXPECT_EQ(row(e[2]), "8214|" + cp("משנה") + "|1|0|1");
    EXPECT_EQ(row(e[3]), "8555||0|1|1");
    EXPECT_EQ(viewer->originalName(), "ABC-12-3-45");
    EXPECT_EQ(messages(), std::vector<std::string>{cp("ספירת רשומות בקובץ") + "|" + cp("סטטוס לא מוכר") + "\n3\n" +
                                                   reportLine(6)});
    EXPECT_TRUE(viewer->allEvents());
    EXPECT_TRUE(viewer->allEventsEnabled());
    EXPECT_EQ(viewer->option(), IntakeReportViewer::Option::Hakol);

    // All events: OK takes the first row of the sorted grid, whatever is marked.
    viewer->setMarked({3});
    int shown = 0;
    EXPECT_EQ(viewer->ok([&shown] { ++shown; }), IntakeReportViewer::OkOutcome::ViewerShown);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(desktop->state.Current_Event_Record, "214");
}

TEST_F(IntakeReportTest, ChoosingOneEvent) {
    viewer->load();
    dialogs.clear();
    viewer->clickAllEvents(false);
    EXPECT_FALSE(viewer->hakolEnabled());
    EXPECT_EQ(viewer->filter(), ExportFilter::ErroneousOnly);
    const std::string title = cp("בחירת ארוע מדוח קליטה / שגויים");
    int shown = 0;
    const auto show = [&shown] { ++shown; };
    EXPECT_EQ(viewer->ok(show), IntakeReportViewer::OkOutcome::Stopped);
    viewer->setMarked({2, 3});
    EXPECT_EQ(viewer->ok(show), IntakeReportViewer::OkOutcome::Stopped);
    EXPECT_EQ(messages(), (std::vector<std::string>{title + "|" + cp("יש לבחור ארוע מהרשימה"),
                                                    title + "|" + cp("יש לבחור מהרשימה ארוע אחד בלבד")}));
    EXPECT_EQ(shown, 0);
    viewer->setMarked({3});
    EXPECT_EQ(viewer->ok(show), IntakeReportViewer::OkOutcome::ViewerShown);
    EXPECT_EQ(desktop->state.Current_Event_Record, "8214");

    // Ticking the box again brings "all" back.
    viewer->clickAllEvents(true);
    EXPECT_TRUE(viewer->hakolEnabled());
    EXPECT_EQ(viewer->filter(), ExportFilter::All);
    // An option's click leaves all-events mode and keeps the person's choice.
    viewer->clickOption(IntakeReportViewer::Option::Nikletu);
    EXPECT_FALSE(viewer->allEvents());
    EXPECT_EQ(viewer->filter(), ExportFilter::TakenOnly);
    EXPECT_FALSE(viewer->hakolEnabled());
}

TEST_F(IntakeReportTest, FewerThanTwoEvents) {
    // Header lines only: an empty grid, the box clear and disabled.
    report({"FTP ABC12345-001", "FTP -X", "FTP"});
    EXPECT_TRUE(viewer->events().empty());
    EXPECT_EQ(viewer->originalName(), "ABC-12-3-45");
    EXPECT_FALSE(viewer->allEvents());
    EXPECT_FALSE(viewer->allEventsEnabled());
    EXPECT_EQ(viewer->option(), IntakeReportViewer::Option::Hakol);
    EXPECT_TRUE(viewer->marked().empty());
    EXPECT_EQ(viewer->ok({}), IntakeReportViewer::OkOutcome::Stopped);
    EXPECT_EQ(messages().back(), cp("בחירת ארוע מדוח קליטה / שגויים") + "|" + cp("יש לבחור ארוע מהרשימה"));

    // One event: OK with no row marked uses it, and the window then closes.
    report({"FTP X", reportLine(3), "", reportLine(3)});
    ASSERT_EQ(viewer->events().size(), 1u);
    EXPECT_EQ(viewer->events()[0].total, 2);
    viewer->setMarked({});
    EXPECT_EQ(viewer->ok([] {}), IntakeReportViewer::OkOutcome::ViewerShownAndClose);
    EXPECT_EQ(desktop->state.Current_Event_Record, "300");
}

TEST_F(IntakeReportTest, ADamagedOrMissingNameTableLeavesNamesEmpty) {
    write("tbl/1234/eruim02x.vsf", "VARNOGRID\t1\t3\t5\r\nR\t\tcut short");
    viewer->load();
    ASSERT_FALSE(viewer->events().empty());
    EXPECT_EQ(viewer->events()[0].name, "");
    std::filesystem::remove_all(dataFile("tbl"));
    viewer->load();
    EXPECT_EQ(viewer->events()[0].name, "");
    // A status " 1" is not a status: a message, counted in the total only.
    dialogs.clear();
    report({"FTP X", reportRecord(3) + "^R^N^ 1^", reportRecord(3) + "^R^N^1^"});
    EXPECT_EQ(viewer->events()[0].taken, 1);
    EXPECT_EQ(viewer->events()[0].total, 2);
    EXPECT_EQ(messages().size(), 1u);
}

} // namespace
} // namespace varno::desktop::feedback::testing
