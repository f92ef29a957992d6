// An intake report opened from a started desktop's incoming list, as a clerk
// opens it (Qt Test on the real main window, offscreen): the list is loaded
// from FTPIN.DAT, a double click and Enter on the report's row open the
// viewer, OK exports all events and then one event to REP\FTP2BRUN.REP, and
// the spreadsheet is handed to the desktop's opener.

#include "desktop/feedback/FeedbackSetup.h"
#include "desktop/feedback/FeedbackWindows.h"
#include "desktop/feedback/tests/FeedbackFixture.h"
#include "desktop/incoming/EngineSideSetup.h"
#include "desktop/main/FontScheme.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/MainCommands.h"
#include "desktop/main/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace varno::desktop::feedback::testing {
namespace {

namespace fs = std::filesystem;

// Runs `drive` on the viewer once it shows (it is modal: the opener waits for it).
void whenViewerShows(std::function<void(PReadShgWindow&)> drive) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, drive = std::move(drive)] {
        auto* viewer = qobject_cast<PReadShgWindow*>(QApplication::activeModalWidget());
        if (!viewer) return;
        poll->stop();
        poll->deleteLater();
        drive(*viewer);
    });
    poll->start();
}

template <typename W>
W* child(QWidget& window, const char* name) {
    return window.findChild<W*>(QString::fromLatin1(name));
}

class StartedDesktop : public FeedbackFixture {
protected:
    void SetUp() override {
        FeedbackFixture::SetUp();
        setenv("VARNO_INSTANCE_LOCK", dir.file("instance.lock").c_str(), 1);
        desktop->setProgramFolder(dir.file("program").string() + "/");
        desktop->hooks.loginName = [] { return std::string("clerk"); };
        main = std::make_unique<MainWindow>(*desktop);
        desktop->setWindow(main.get());
        installEngineSide(*desktop);
        installMainCommands(*desktop);
        installFeedback(*desktop);
    }
    void TearDown() override {
        main.reset();
        desktop.reset();
        unsetenv("VARNO_INSTANCE_LOCK");
        FeedbackFixture::TearDown();
    }

    std::unique_ptr<MainWindow> main;
};

TEST_F(StartedDesktop, AReportOpensFromTheIncomingListExportsAndOpensTheSpreadsheet) {
    layOutDefinitions();
    // A client's desktop finds the field dictionary in its data folder.
    write("SCRINFO.DAT", dir.read("program/SCRINFO.DAT"));
    useStandInOpener();
    // The report was saved under a folder of the clerk's (blanks, Hebrew): the row says where.
    const std::string report = data() + cp("דוחות קליטה") + "/PAY.1234-10.SHG";
    write("דוחות קליטה/PAY.1234-10.SHG", intakeReport());  // on the disk the name is UTF-8
    Grid list;
    layoutVsIn(list);
    list.addRow({"PAY.1234-10.SHG M:01234 D:05-03-24 T:09-00-00", "PAY.1234-10.SHG", "05/03/24", "09:00",
                 cp("הקובץ נשמר בשם ") + report});
    ASSERT_TRUE(saveGrid(list, dataFile("FTPIN.DAT")));

    ASSERT_TRUE(desktop->Form_Load("MIFAL=1234,USER=ABC0001,VARNODIR=" + data() +
                                   ",DISTRIB=D:\\GUI\\,HDR=ABC,HOST=ftp1.example,HOST2=ftp2.example,HAFAZA=5,"
                                   "TDIRUT=10,SISMA=415096"));
    desktop->Timer_Load.stop();  // the first server check is another road
    main->resize(1280, 900);
    main->show();
    QTableView* view = main->listView(ListId::VsIn);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->model()->rowCount(), 1);
    QTest::qWait(50);  // laid out and fitted as shown
    view->scrollTo(view->model()->index(0, 1));
    const QPoint cell = view->visualRect(view->model()->index(0, 1)).center();
    ASSERT_TRUE(view->viewport()->rect().contains(cell));

    // A double click opens the viewer; OK with all events exports every event.
    bool shown = false;
    std::string allEvents;
    whenViewerShows([&](PReadShgWindow& viewer) {
        shown = true;
        EXPECT_EQ(child<QLineEdit>(viewer, "TXT_Input_File")->text().toStdString(), platform::cp1255ToUtf8(report));
        auto* grid = child<QTableWidget>(viewer, "VS");
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->rowCount(), 4);
        // The screen fonts: its fields follow the screen's height, its grid keeps its own font.
        const float scale = screenScale(QGuiApplication::primaryScreen()->size().height());
        EXPECT_NEAR(child<QLineEdit>(viewer, "TXT_Input_File")->font().pointSizeF(), scale * 8, 0.01);
        EXPECT_EQ(grid->font().pointSizeF(), QApplication::font().pointSizeF());
        ASSERT_TRUE(child<QCheckBox>(viewer, "Chk_Tzugat_Kol_HaEruim")->isChecked());
        QTest::mouseClick(child<QPushButton>(viewer, "CMD_ISHUR"), Qt::LeftButton);
        allEvents = read("rep/FTP2BRUN.REP");
        QTest::mouseClick(child<QPushButton>(viewer, "CMD_BITUL"), Qt::LeftButton);
    });
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell);
    ASSERT_TRUE(shown) << desktop->state.Intake_Report_Path << "\n" << read("FTPEVENT.LOG") << read("FTPSEND.LOG")
                       << (messages().empty() ? std::string() : messages().back());
    EXPECT_EQ(desktop->state.Intake_Report_Path, report);
    for (const char* ref : {"REF1", "REF2", "REF3", "REF4", "REF5"})
        EXPECT_NE(allEvents.find(ref), std::string::npos) << ref;
    EXPECT_NE(allEvents.find(cp("###ShemDoh=תוצאות קליטה") + "\r\n"), std::string::npos);
    EXPECT_TRUE(exists("rep/FTP2BRUN.xlsx"));
    EXPECT_EQ(opened(), dataFile("rep/FTP2BRUN.xlsx") + "\n");

    // Enter on the row opens it too; one event (214, erroneous only) is exported.
    shown = false;
    std::string oneEvent;
    whenViewerShows([&](PReadShgWindow& viewer) {
        shown = true;
        auto* grid = child<QTableWidget>(viewer, "VS");
        ASSERT_NE(grid, nullptr);
        // The contrast scheme: yellow on black.
        EXPECT_EQ(grid->palette().color(QPalette::Base), QColor(Qt::black));
        EXPECT_EQ(grid->palette().color(QPalette::Text), QColor(Qt::yellow));
        child<QCheckBox>(viewer, "Chk_Tzugat_Kol_HaEruim")->click();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(0, 0)).center());
        QTest::mouseClick(child<QPushButton>(viewer, "CMD_ISHUR"), Qt::LeftButton);
        oneEvent = read("rep/FTP2BRUN.REP");
        QTest::mouseClick(child<QPushButton>(viewer, "CMD_BITUL"), Qt::LeftButton);
    });
    desktop->state.Contrast_Mode = -1; // as "ContrastColor.txt" would have it
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, 1));
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(shown);
    EXPECT_NE(oneEvent.find("###Erua=214"), std::string::npos) << oneEvent;
    EXPECT_NE(oneEvent.find("REF2"), std::string::npos);  // the erroneous 214
    for (const char* other : {"REF1", "REF3", "REF5"})
        EXPECT_EQ(oneEvent.find(other), std::string::npos) << other;
    EXPECT_EQ(opened(20000, 2), dataFile("rep/FTP2BRUN.xlsx") + "\n" + dataFile("rep/FTP2BRUN.xlsx") + "\n");
}

}  // namespace
}  // namespace varno::desktop::feedback::testing
