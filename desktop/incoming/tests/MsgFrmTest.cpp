// The waiting-files window driven as a person would, and the arrival notice.

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "desktop/incoming/ArrivalNotice.h"
#include "desktop/incoming/MsgFrm.h"
#include "desktop/incoming/tests/IncomingFixture.h"
#include "desktop/main/tests/RecordingWindow.h"
#include "tests/fixtures/TestTime.h"

using namespace varno::desktop;
using namespace varno::desktop::testing;

namespace {

// Looks a button up by its Qt object name, also when it is hidden. An unknown name gives null,
// which callers here use unchecked, so the names must match the form's exactly.
QPushButton* buttonOf(MsgFrm& form, const char* name) { return form.findChild<QPushButton*>(QString::fromLatin1(name)); }

}  // namespace

// Each road starts on a fresh form and lists the clicks that lead to an answer. CMD_YES gives no
// answer of its own but opens the second step, where CMD_TO_VARNOFTR ends with 1 and
// CMD_YES_HORADA with 2; CMD_NO ends at once with 0.
TEST(MsgFrmWindow, TwoStepsToDownloadEverythingOrSeeTheList) {
    app();
    const struct {
        std::vector<const char*> clicks;
        int answer;
    } roads[] = {
        {{"CMD_NO"}, 0},
        {{"CMD_YES", "CMD_TO_VARNOFTR"}, 1},
        {{"CMD_YES", "CMD_YES_HORADA"}, 2},
    };
    for (const auto& road : roads) {
        MsgFrm form;
        form.show();
        EXPECT_EQ(form.windowTitle(), QStringLiteral("העברת קבצים מורנו"));
        EXPECT_EQ(form.layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(buttonOf(form, "CMD_YES")->accessibleName(), QStringLiteral("כן"));
        EXPECT_EQ(buttonOf(form, "CMD_TO_VARNOFTR")->accessibleName(), QStringLiteral("ברצוני לראות את רשימת הקבצים"));
        // The descriptions must differ so that a screen reader can tell agreeing in the first step
        // from the download button of the second.
        EXPECT_NE(buttonOf(form, "CMD_YES")->accessibleDescription(),
                  buttonOf(form, "CMD_YES_HORADA")->accessibleDescription());
        for (const char* name : road.clicks) {
            QPushButton* b = buttonOf(form, name);
            // For the second click this also proves that CMD_YES brought the next step's buttons
            // into view.
            ASSERT_TRUE(b->isVisible()) << name;
            QTest::mouseClick(b, Qt::LeftButton);
        }
        if (road.clicks.size() == 2) {
            // The last click has already closed the form, and children of a closed window are
            // never visible. isHidden looks at each widget's own state, so it still tells which
            // step was showing.
            EXPECT_TRUE(buttonOf(form, "CMD_YES")->isHidden());
            EXPECT_FALSE(form.findChild<QLabel*>(QStringLiteral("LBL2"))->isHidden());
        }
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.answer(), road.answer);
    }
    MsgFrm closed;  // closed by its frame: not now
    closed.show();
    // exec blocks in its own event loop, so the reject is queued beforehand and runs once that
    // loop starts.
    QTimer::singleShot(0, &closed, [&] { closed.reject(); });
    closed.exec();
    EXPECT_EQ(closed.answer(), 0);
}

namespace {
using ArrivalNotice = IncomingFixture;
}  // namespace

// The first case meets every condition and is asked; each of the others changes one value and must
// stay silent.
TEST_F(ArrivalNotice, AskedOnlyWhenFilesArrivedForAPersonInTheBackground) {
    DesktopState& s = desktop->state;
    const struct {
        int filesArrived;
        int shita;
        const char* hdr;
        int quiet;
        size_t asked;
    } cases[] = {
        {1, 1, "ABC", 0, 1}, {0, 1, "ABC", 0, 0}, {1, 2, "ABC", 0, 0}, {1, 1, "wek", 0, 0}, {1, 1, "ABC", 1, 0},
    };
    for (const auto& c : cases) {
        dialogs.clear();
        s.Arrival_Notice_Due = 1;
        s.Files_Arrived_Flag = c.filesArrived;
        s.SHITAT_HORADA = c.shita;
        s.Hdr = c.hdr;
        s.No_Gui_Mode = c.quiet;
        Hodaa_Mitparetset(*incoming);
        // The due mark is used up even when nothing is shown, which is why each round sets it
        // again.
        EXPECT_EQ(s.Arrival_Notice_Due, 0);
        EXPECT_EQ(dialogs.shown().size(), c.asked) << c.filesArrived << c.shita << c.hdr << c.quiet;
        if (c.asked) {
            EXPECT_EQ(dialogs.shown()[0].title, h("הורדת קבצים מהשרת בורנו"));
        }
    }
    // The last case ran with No_Gui_Mode on, where the notice's title goes to the log in place of
    // a dialog.
    EXPECT_NE(data.read("FTPSEND.LOG").find("Message not shown: " + h("הורדת קבצים מהשרת בורנו")), std::string::npos);

    // While a person works in a window of the program the notice waits for
    // the person's command to end, then comes once.
    dialogs.clear();
    // The loop left this at 1, which would keep the notice from being shown at all.
    s.No_Gui_Mode = 0;
    s.Hdr = "ABC";
    s.SHITAT_HORADA = 1;
    s.Files_Arrived_Flag = 1;
    auto& window = dynamic_cast<RecordingWindow&>(desktop->window());
    window.personInDialog = true;
    // The cases above may have told notices too, so only the growth from here on is compared.
    const size_t toldBefore = desktop->tells().told().size();
    s.Arrival_Notice_Due = 1;
    Hodaa_Mitparetset(*incoming);
    // Marked due again while the first notice still waits: the second call must not queue another,
    // so waiting stays at 1.
    s.Arrival_Notice_Due = 1;
    Hodaa_Mitparetset(*incoming);  // waits once
    // Lets the event loop run for a while, so that a notice shown late by a timer or a queued call
    // would be caught.
    QTest::qWait(varno::fixtures::scaledMs(100));
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(desktop->tells().waiting(), 1u);
    window.personInDialog = false;
    // The flag has to be cleared before this drain, since a drain while the person is busy leaves
    // the notice waiting.
    desktop->tells().drain();  // as the window does once the person's dialog has closed
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, h("הורדת קבצים מהשרת בורנו"));
    ASSERT_EQ(desktop->tells().told().size(), toldBefore + 1);
    EXPECT_TRUE(desktop->tells().told().back().shown);
}
