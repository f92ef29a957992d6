// The choice windows driven as a person would, through Qt Test: each list
// opens by itself, a row is clicked, OK and the confirmation keep the choice,
// and every other way out leaves it empty.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

#include "desktop/main/tests/TestApp.h"
#include "desktop/operator/OperatorSetup.h"
#include "desktop/operator/OperatorSide.h"
#include "desktop/operator/OperatorWindowsQt.h"

using namespace varno::desktop;
using varno::desktop::testing::cp;
using varno::fixtures::TempDir;

namespace {

// The windows under test run their own modal event loops, so a call such as GetUser_Show does not
// return until they close. A test therefore queues its steps with script() first, then makes the
// blocking call. Timer polls fire inside those loops, find the active modal window and run the
// step waiting for it. Results are read from the shared DesktopState and from `seen` after the
// call returns.
class Windows : public ::testing::Test {
protected:
    // The application object comes first because no widget can exist without it. Each test gets a
    // new Desktop whose data directory is the temporary one, with the trailing slash added by
    // hand, and whose message boxes go to `dialogs`.
    void SetUp() override {
        varno::desktop::testing::app();
        desktop = std::make_unique<Desktop>();
        desktop->setDialogs(&dialogs);
        DesktopState& s = desktop->state;
        s.Varnodir = data.path().string() + "/";
        s.Current_Mifal = "01234";
        installOperator(*desktop);
        op = operatorSide(*desktop);
    }

    // Runs `act` on the modal window of that name once it shows, then the
    // next step; `steps` run in order, each waiting for its window.
    void script(std::vector<std::pair<QString, std::function<void(QWidget*)>>> steps) {
        // Must be called before the window is opened, since the opening call blocks. Steps often
        // capture locals of the test by reference, which works because those locals outlive that
        // blocking call. `seen` is not cleared here, so names from several scripts in one test add
        // up.
        m_steps = std::move(steps);
        m_next = 0;
        m_last = nullptr;
        // Raising the generation makes a poll still pending from the previous script return at its
        // first check.
        poll(++m_generation);
    }
    // One chain of polls per script: a chain left from the script before
    // would make a window look settled while the one above it still closes.
    void poll(int generation) {
        // A single-shot timer rather than a repeating one: each poll decides whether another
        // follows. With `m_context` as receiver, Qt drops a pending poll once the fixture is
        // destroyed, so the lambda never runs on a dead `this`.
        QTimer::singleShot(20, &m_context, [this, generation] {
            // The chain ends here when a newer script has started or when no step is left, so an
            // empty script polls once and stops.
            if (generation != m_generation || m_next >= m_steps.size()) return;
            QWidget* w = QApplication::activeModalWidget();
            // Armed again first: a step may open the next window's own loop.
            poll(generation);
            // The same window on two polls: the one before it has finished closing.
            const bool settled = w && w == m_last;
            m_last = w;
            // A window that matches neither by name nor by being settled is left alone and polled
            // again. A step whose window never appears thus keeps waiting, and the blocking call
            // returns only if the windows close by another route.
            if (settled && w->objectName() == m_steps[m_next].first && w->isVisible()) {
                // Forgetting the window makes the next step wait for two fresh polls, about 40 ms,
                // even when it names the same window.
                m_last = nullptr;
                seen << w->objectName();
                // The index moves on before the step body runs. Polls firing in a loop nested
                // inside the step then look for the following step and do not run this one twice.
                m_steps[m_next++].second(w);
            }
        });
    }
    // A failed ASSERT returns from this helper alone; the calling step carries on. The same holds
    // for clickRow.
    static void click(QWidget* w, const char* name) {
        auto* b = w->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    static void clickRow(QWidget* w, int row) {
        auto* grid = w->findChild<QTableWidget*>(QStringLiteral("vs"));
        ASSERT_NE(grid, nullptr);
        // visualItemRect gives viewport coordinates, so the click has to go to the viewport and
        // not to the grid itself. `row` counts from 0 in the order shown, not in the order of the
        // data file, and the cell in column 1 must exist.
        const QRect rect = grid->visualItemRect(grid->item(row, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    }

    TempDir data{"op-windows"};
    varno::platform::ScriptedDialogService dialogs;
    // Declared after `data` and `dialogs`, so it is destroyed before the directory and the dialog
    // service it was given.
    std::unique_ptr<Desktop> desktop;
    OperatorSide* op = nullptr;
    // Object names of the windows whose steps ran, in order; a window that opened without a step
    // is not recorded.
    QStringList seen;

private:
    std::vector<std::pair<QString, std::function<void(QWidget*)>>> m_steps;
    size_t m_next = 0;
    QObject m_context;  // the polls end with the test
    // Compared with the current window but never dereferenced, so it may point to a window that is
    // already gone.
    QWidget* m_last = nullptr;
    int m_generation = 0;
};

}  // namespace

TEST_F(Windows, GetUserListsTheWorkbookAndConfirms) {
    DesktopState& s = desktop->state;
    // The file order is the reverse of the expected list order: zed00001 comes first here, yet row
    // 0 of the grid must be abc12345xyz. One row writes the plant as 1234 and the other as 01234,
    // and both are expected in the list.
    data.write("ZANDFTLP.XLS", "zed00001\t1234\tx\tA\t1\tZed\r\nabc12345xyz\t01234\tx\tB\t1\tDana\r\n");
    s.Users_Workbook_Path = data.file("ZANDFTLP.XLS").string();
    // A leftover value, so the final check proves that the run replaced it.
    s.Chosen_User_Id = "OLD";
    QString listTitle, confirmUser, plantBox;
    script({{"ShowUsr",
             [&](QWidget* w) {
                 listTitle = w->windowTitle();
                 auto* grid = w->findChild<QTableWidget*>(QStringLiteral("vs"));
                 ASSERT_EQ(grid->rowCount(), 2);
                 EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("abc12345xyz"));  // character-code order
                 EXPECT_EQ(grid->item(0, 2)->text(), QStringLiteral("Dana"));
                 clickRow(w, 0);
             }},
            {"GetUser",
             [&](QWidget* w) {
                 plantBox = w->findChild<QLineEdit*>(QStringLiteral("TXT_MIFAL"))->text();
                 EXPECT_EQ(w->findChild<QLineEdit*>(QStringLiteral("TXT_USER"))->text(), QStringLiteral("abc12345xyz"));
                 click(w, "CMD_ISHUR");
             }},
            {"Confirm", [&](QWidget* w) {
                 confirmUser = w->findChild<QLineEdit*>(QStringLiteral("TXT_USER"))->text();
                 click(w, "CMD_ISHUR");
             }}});
    op->windows().GetUser_Show(true);
    EXPECT_EQ(seen, (QStringList{"ShowUsr", "GetUser", "Confirm"}));
    EXPECT_EQ(listTitle, QString::fromUtf8("בחירת זיהוי משתמש "));
    EXPECT_EQ(plantBox, QStringLiteral("01234"));
    EXPECT_EQ(confirmUser, QStringLiteral("abc12345xyz"));  // as listed
    // The windows show all 11 characters of abc12345xyz, while the state keeps the first 8 in
    // upper case, ABC12345.
    EXPECT_EQ(s.Chosen_User_Id, "ABC12345");               // cut and upper-cased
}

// Enter, where the keyboard is, takes each step: the row in the list, the
// choice in GetUser (not the list again), the confirmation.
TEST_F(Windows, EnterConfirmsTheChoiceWindows) {
    DesktopState& s = desktop->state;
    data.write("ZANDFTLP.XLS", "zed00001\t1234\tx\tA\t1\tZed\r\nabc12345xyz\t01234\tx\tB\t1\tDana\r\n");
    s.Users_Workbook_Path = data.file("ZANDFTLP.XLS").string();
    // The key goes to whichever widget has the focus, not to a named button, so the test also
    // depends on where each window puts the focus when it opens. Activation is awaited first
    // because focusWidget() follows the active window.
    auto enter = [](QWidget* w) {
        QApplication::setActiveWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key_Return);
    };
    QString chosenShown;
    script({{"ShowUsr", enter},
            {"GetUser",
             [&](QWidget* w) {
                 // Read before Enter is pressed, since that key accepts the window. No row was
                 // clicked, so abc12345xyz here shows that the list opened with its first row
                 // current.
                 chosenShown = w->findChild<QLineEdit*>(QStringLiteral("TXT_USER"))->text();
                 enter(w);
             }},
            {"Confirm", enter}});
    op->windows().GetUser_Show(true);
    EXPECT_EQ(seen, (QStringList{"ShowUsr", "GetUser", "Confirm"}));
    EXPECT_EQ(chosenShown, QStringLiteral("abc12345xyz"));
    EXPECT_EQ(s.Chosen_User_Id, "ABC12345");
}

TEST_F(Windows, EveryOtherWayOutIsACancel) {
    DesktopState& s = desktop->state;
    // Both users belong to the current plant 01234, so clicking row 1 below picks ABC00002.
    data.write("FTPUSERS.DAT", "ABC00001 01234\r\nABC00002 01234\r\n");
    // The list's own exit.
    s.Chosen_User_Id = "X";
    script({{"ShowUser", [&](QWidget* w) { click(w, "CMD_BITUL"); }}});
    op->windows().GetUser_Show(false);
    EXPECT_EQ(s.Chosen_User_Id, "");
    // Escape in GetUserI after a row was clicked.
    script({{"ShowUser", [&](QWidget* w) { clickRow(w, 1); }},
            {"GetUserI", [&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }}});
    op->windows().GetUser_Show(false);
    EXPECT_EQ(s.Chosen_User_Id, "");
    // The close box of GetUserI; then OK there, which needs no confirmation.
    script({{"ShowUser", [&](QWidget* w) { clickRow(w, 1); }}, {"GetUserI", [&](QWidget* w) { w->close(); }}});
    op->windows().GetUser_Show(false);
    EXPECT_EQ(s.Chosen_User_Id, "");
    // This script has no Confirm step: with `false` passed to GetUser_Show, OK in GetUserI must
    // finish the call by itself, otherwise it would go on waiting.
    script({{"ShowUser", [&](QWidget* w) { clickRow(w, 1); }},
            {"GetUserI", [&](QWidget* w) { click(w, "CMD_ISHUR"); }}});
    op->windows().GetUser_Show(false);
    EXPECT_EQ(s.Chosen_User_Id, "ABC00002");
    // The confirmation's exit button drops a listed choice.
    s.User_QZT = -1;
    data.write("FTPUSERS.QZT", "QZT00001 01234\r\n");
    // ABC00002 is still in the state from the run before, so the empty value expected afterwards
    // shows that leaving the confirmation clears an earlier choice too.
    script({{"ShowUser", [&](QWidget* w) { clickRow(w, 0); }},
            {"GetUser", [&](QWidget* w) { click(w, "CMD_ISHUR"); }},
            {"Confirm", [&](QWidget* w) { click(w, "cmdEsc"); }}});
    op->windows().GetUser_Show(true);
    EXPECT_EQ(s.Chosen_User_Id, "");
    // A plant without users: the box, then the list closes by itself.
    s.Current_Mifal = "05555";
    // No step will act on a window, so the call below returns only because the list closes
    // unaided. The empty script also retires any older chain of polls.
    script({});
    op->windows().GetUser_Show(false);
    EXPECT_EQ(s.Chosen_User_Id, "");
    // One box over the whole test: the cancelled and confirmed runs above must not have raised a
    // message of their own.
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, cp("אין אפשרות לשגר קבצים ללקוח זה כי לא הוגדרו עבורו שירותי\nFTP"));
}

TEST_F(Windows, GetSafeChoosesAVaultId) {
    DesktopState& s = desktop->state;
    // Column 1 holds the vault ids. They are added with 1234-B ahead of 1234-A, and row 0 of the
    // list must still turn out to be 1234-A, so the list order differs from the insertion order.
    s.Vs_Melovot.setCols(2);
    s.Vs_Melovot.addRow({"a", "1234-B"});
    s.Vs_Melovot.addRow({"b", "1234-A"});
    s.Vs_Melovot.addRow({"c", "5555"});
    QString plant, vaultLabel;
    script({{"ShowSafe", [&](QWidget* w) { clickRow(w, 0); }},
            {"GetSafe",
             [&](QWidget* w) {
                 plant = w->findChild<QLineEdit*>(QStringLiteral("TXT_MIFAL"))->text();
                 auto* box = w->findChild<QLineEdit*>(QStringLiteral("TXT_Melovin"));
                 // The label is found through its buddy link, so the check covers the tie between
                 // caption and box as well as the text.
                 for (QLabel* l : w->findChildren<QLabel*>())
                     if (l->buddy() == box) vaultLabel = l->text();
                 click(w, "CMD_ISHUR");
             }},
            {"Confirms", [&](QWidget* w) { click(w, "CMD_ISHUR"); }}});
    op->windows().GetSafe_Show();
    // The plant box has no leading zero here, although Current_Mifal is 01234; GetUser shows the
    // same plant as 01234.
    EXPECT_EQ(plant, QStringLiteral("1234"));
    EXPECT_EQ(vaultLabel, QString::fromUtf8("זיהוי מלובין:"));
    // The stored id is padded with spaces to 14 characters, and the comparison counts them.
    EXPECT_EQ(s.Chosen_Vault_Id, "1234-A        ");
}

TEST_F(Windows, ControlsCarryTheirCaptionsForAScreenReader) {
    ChoiceWindow w(*desktop, ChoiceKind::GetUser);
    // Stopped right after construction, before any event is processed, so the timer cannot fire
    // while the window is being examined on its own.
    w.Timer_Iyun.stop();
    EXPECT_EQ(w.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("העברת קבצים מורנו אל לקוח"));
    const struct {
        const char* name;
        const char* accessible;
    } controls[] = {{"CMD_ISHUR", "אישור"}, {"cmdEsc", "ביטול"}, {"CMD_IYUN", "עיון ברשימה"}};
    for (const auto& c : controls) {
        auto* b = w.findChild<QPushButton*>(QString::fromLatin1(c.name));
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(b->accessibleName(), QString::fromUtf8(c.accessible)) << c.name;
    }
    EXPECT_EQ(w.findChild<QPushButton*>(QStringLiteral("cmdEsc"))->toolTip(), QString::fromUtf8("יציאה ממסך זה"));
    for (const char* box : {"TXT_USER", "TXT_MIFAL"}) {
        auto* e = w.findChild<QLineEdit*>(QString::fromLatin1(box));
        EXPECT_TRUE(e->isReadOnly());
        bool hasLabel = false;
        // A line edit has no caption of its own; Qt's accessibility takes its name from the label
        // whose buddy it is.
        for (QLabel* l : w.findChildren<QLabel*>()) hasLabel = hasLabel || l->buddy() == e;
        EXPECT_TRUE(hasLabel) << box;
    }
}

TEST_F(Windows, F1OpensTheHelpWhereTheWindowHasItsTopic) {
    DesktopState& s = desktop->state;
    // Points the help lookup at the temporary directory, where the file written below is the one
    // expected to be opened.
    s.DLL_SubSystemPath = s.Varnodir;
    s.Help_File_Name = "VARNOFTP.CHM";
    data.write("VARNOFTP.CHM", "help");
    std::vector<std::string> opened;
    // Records the path instead of starting a viewer.
    desktop->hooks.openDocument = [&opened](const std::string& path) { opened.push_back(path); };
    const struct {
        ChoiceKind kind;
        bool topic;
    } cases[] = {{ChoiceKind::GetUser, true}, {ChoiceKind::GetSafe, true}, {ChoiceKind::GetUserI, false}};
    for (const auto& c : cases) {
        // Cleared for each window, so a path left from the previous case cannot satisfy this one;
        // GetUserI must leave the list empty.
        opened.clear();
        ChoiceWindow w(*desktop, c.kind);
        // Needed before the wait below, which processes events and would let the timer fire.
        w.Timer_Iyun.stop();
        w.show();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        // If nothing has the focus, the key goes to the window itself.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_F1);
        EXPECT_EQ(opened, c.topic ? std::vector<std::string>{data.file("VARNOFTP.CHM").string()}
                                  : std::vector<std::string>{})
            << w.objectName().toStdString();
    }
}

TEST_F(Windows, F1InTheUserListAndTheConfirmationOfGetUser) {
    DesktopState& s = desktop->state;
    s.DLL_SubSystemPath = s.Varnodir;
    s.Help_File_Name = "VARNOFTP.CHM";
    data.write("VARNOFTP.CHM", "help");
    data.write("ZANDFTLP.XLS", "abc12345\t01234\tx\tB\t1\tDana\r\n");
    s.Users_Workbook_Path = data.file("ZANDFTLP.XLS").string();
    std::vector<std::string> opened;
    desktop->hooks.openDocument = [&opened](const std::string& path) { opened.push_back(path); };
    const auto pressF1 = [](QWidget* w) {
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_F1);
    };
    // Running totals taken straight after each key press, so each opening can be tied to its
    // window: 1 after the list, 2 after the confirmation. A press that opened nothing, or opened
    // the file twice, would shift them.
    size_t inList = 0, inConfirm = 0;
    script({{"ShowUsr",
             [&](QWidget* w) {
                 pressF1(w);
                 inList = opened.size();
                 // Clicking a row after F1 also shows that the list is still open and usable once
                 // help has been asked for.
                 clickRow(w, 0);
             }},
            {"GetUser", [&](QWidget* w) { click(w, "CMD_ISHUR"); }},
            {"Confirm", [&](QWidget* w) {
                 pressF1(w);
                 inConfirm = opened.size();
                 click(w, "CMD_ISHUR");
             }}});
    op->windows().GetUser_Show(true);
    EXPECT_EQ(seen, (QStringList{"ShowUsr", "GetUser", "Confirm"}));
    EXPECT_EQ(inList, 1u);
    EXPECT_EQ(inConfirm, 2u);
    EXPECT_EQ(opened, std::vector<std::string>(2, data.file("VARNOFTP.CHM").string()));
}
