// Who asked decides how a failure is told, and a run is followed as long as
// its engine lives. The automatic road's tick comes while a person has a
// dialog of the real main window open: its failure is an event and a queued
// tell, shown once the dialog has closed, never a box over it. An engine that
// is slow to take its lock is followed, not failed: its files end sent.

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "desktop/main/MainCommands.h"
#include "desktop/main/MainWindow.h"
#include "desktop/outgoing/tests/AutomaticRoadFixture.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

// A name of the table with Hebrew letters in it, as a clerk's file carries.
std::string hebrewName() {
    for (const auto& c : varno::fixtures::sentFileNames())
        if (c.name.find('\xD7') != std::string::npos) return c.name;
    return "משכורת.txt";
}

class WhoAsked : public AutomaticRoad {
protected:
    int count(const std::string& part) const { return countOf("FTPEVENT.LOG", part); }
    bool boxTitled(const std::string& title) const {
        for (const auto& shown : dialogs.shown())
            if (shown.title == title) return true;
        return false;
    }
};

TEST_F(WhoAsked, TheTimersFailureWaitsForThePersonsDialogToClose) {
    MainWindow main(*desktop);
    desktop->setWindow(&main);
    installMainCommands(*desktop);
    main.show();
    fs::remove(dataFile("VARNOFTP"));  // the engine cannot start
    put(hebrewName(), "payroll of December");
    put("READY.DAT", "Files are ready for transmission\r\n");
    const std::string failed = cp("בעיה בשיגור קבצים");

    // The round is due at the schedule's next tick; the person opens the
    // About box first, and the tick comes while it is open.
    desktop->state.Shigur_Counter = static_cast<double>(desktop->state.Chk_Shigur_Interval) - 0.5;
    desktop->Timer_Check_Shigur.start(0);
    bool sawFailure = false, boxWhileOpen = true;
    size_t waitingWhileOpen = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || count("S010") == 0) return;
        sawFailure = true;
        boxWhileOpen = boxTitled(failed);
        waitingWhileOpen = desktop->tells().waiting();
        look.stop();
        QTest::keyClick(dialog, Qt::Key_Escape);  // the person closes the About box
    });
    look.start(20);
    QTimer giveUp;  // a dialog never closed by the look above would hang the test
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] {
        if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
    });
    giveUp.start(varno::fixtures::scaledMs(60000));
    QAction* about = main.action("MNU_HELP_ABOUT");
    ASSERT_NE(about, nullptr);
    about->trigger();  // returns once the About box has closed
    giveUp.stop();

    ASSERT_TRUE(sawFailure) << read("FTPEVENT.LOG");
    EXPECT_FALSE(boxWhileOpen) << "a box opened over the person's dialog";
    EXPECT_EQ(waitingWhileOpen, 1u);
    EXPECT_EQ(count("P004"), 1) << read("FTPEVENT.LOG");  // the engine that could not start, as an event
    // Once the dialog has closed the tell comes, once.
    ASSERT_TRUE(varno::fixtures::waitUntilProcessingEvents([&] { return boxTitled(failed); },
                                                           std::chrono::seconds(10)));
    int told = 0;
    for (const auto& shown : dialogs.shown()) told += shown.title == failed;
    EXPECT_EQ(told, 1);
    // Nothing was lost: the row waits unsent for the next round.
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].second, "");
    desktop->Timer_Check_Shigur.stop();
    desktop->setWindow(&window);
}

TEST_F(WhoAsked, AnEngineSlowToTakeItsLockIsFollowedAndItsFilesEndSent) {
    desktop->state.settings.TRACE = "1";  // the follow-up's steps, to see it follow
    // Slow to take its lock: past the start's wait, until the test says go.
    write("STANDIN.CFG", "wait=GO\nanswer\n");
    put(hebrewName(), "payroll of December");
    put("READY.DAT", "Files are ready for transmission\r\n");
    // The due tick; its engine start waits for the engine's word (20 s) and
    // then goes on following the run.
    desktop->state.Shigur_Counter = static_cast<double>(desktop->state.Chk_Shigur_Interval) - 0.5;
    sending->Timer_Check_Shigur_Timer();
    ASSERT_TRUE(varno::fixtures::waitUntilProcessingEvents([&] { return !sending->tickRunning(); },
                                                           std::chrono::seconds(90)));
    ASSERT_TRUE(desktop->Timer_Send_Files.isActive()) << read("FTPEVENT.LOG");
    EXPECT_TRUE(exists("STANDIN.UP"));
    EXPECT_FALSE(exists("STANDIN.SEEN"));
    // The follow-up looks at the flag twice and keeps following.
    ASSERT_TRUE(varno::fixtures::waitUntilProcessingEvents([&] { return countOf("FTPSEND.LOG", "1710 -") >= 2; },
                                                           std::chrono::seconds(30)));
    EXPECT_TRUE(desktop->Timer_Send_Files.isActive());
    EXPECT_EQ(count("P005"), 0) << read("FTPEVENT.LOG");
    write("GO", "");
    ASSERT_TRUE(varno::fixtures::waitUntilProcessingEvents(
        [&] { return !desktop->Timer_Send_Files.isActive() && !desktop->state.Send_Run_Pending; },
        std::chrono::seconds(60)));
    EXPECT_TRUE(exists("STANDIN.DONE"));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].second, "51");
    EXPECT_EQ(desktop->state.VsOut.text(1, OutCol::Status), cp("נקלט בשרת בורנו"));
    // Nothing said "failed" or "no response" for a run that was still going.
    EXPECT_EQ(count("S010"), 0) << read("FTPEVENT.LOG");
    EXPECT_EQ(count("File transfer Failed"), 0) << read("FTPEVENT.LOG");
    EXPECT_EQ(count("P005"), 0) << read("FTPEVENT.LOG");
    EXPECT_EQ(count("S030"), 1) << read("FTPEVENT.LOG");
}

}  // namespace
}  // namespace varno::desktop::testing
