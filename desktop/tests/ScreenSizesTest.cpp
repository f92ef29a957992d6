// The windows on the screens clerks have, 1024 x 768 and 1920 x 1080: the
// main window fits, the arrival notice shows its texts and buttons whole in
// both steps, the settings window keeps OK and Cancel on the screen below
// its title bar, and the add-file dialog opens with room for its columns.
// Each size is a run of its own on an offscreen screen of that size; a
// screenshot of each window at each size is left in the build folder.

#include "desktop/tests/ScreenFixture.h"

#include "desktop/incoming/MsgFrm.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/MainCommands.h"
#include "desktop/main/MainWindow.h"
#include "desktop/outgoing/NamingWindows.h"
#include "desktop/settings/SettingsWindows.h"
#include "platform/Cp1255.h"
#include "platform/Registry.h"
#include "platform/screen/BidiText.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {
namespace {

class ScreenSizes : public ::testing::Test {};

TEST_F(ScreenSizes, EveryWindowAt1024x768And1920x1080) {
    if (screenUnderTest())
        GTEST_SKIP() << "the run on one screen";
    runOnClerksScreens("OnScreen.*");
}

// The tests that need the screen; skipped unless started on one.
class OnScreen : public ScreenFixture {
  protected:
    QRect screenRect() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // Every shown control of `window` lies within it.
    static void expectInside(QWidget& window) {
        for (QWidget* w : window.findChildren<QWidget*>()) {
            if (!w->isVisible() || w->isWindow() || w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
            EXPECT_TRUE(window.rect().contains(r))
                << w->metaObject()->className() << " " << w->objectName().toStdString() << " at " << r.x()
                << "," << r.y() << " " << r.width() << "x" << r.height() << " in " << window.width() << "x"
                << window.height();
        }
    }
};

TEST_F(OnScreen, TheMainWindowFitsTheScreen) {
    auto main = std::make_unique<MainWindow>(*desktop);
    desktop->setWindow(main.get());
    installMainCommands(*desktop);
    new EngineSide(*desktop); // the real list load; owned by the desktop
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    const QRect frame = main->frameGeometry();
    EXPECT_LE(frame.width(), screen.width());
    EXPECT_LE(frame.height(), screen.height());
    EXPECT_TRUE(screenRect().contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    // Both sides, as a person switches between them by the tab buttons.
    expectInside(*main);
    // The incoming folder shows whole, left to right.
    auto* folder = qobject_cast<QLabel*>(main->control("LBL_FROMVARNO"));
    ASSERT_NE(folder, nullptr);
    EXPECT_FALSE(folder->text().isEmpty());
    EXPECT_GE(folder->width(), folder->sizeHint().width()) << folder->text().toStdString();
    EXPECT_EQ(folder->layoutDirection(), Qt::LeftToRight);
    EXPECT_TRUE(main->grab().save(shotPath("main-window", screen), "PNG"));
    QTest::mouseClick(main->button("cmdMainTab(1)"), Qt::LeftButton);
    QWidget* outgoing = main->control("Pnl_Out");
    ASSERT_TRUE(outgoing->isVisible());
    // The outgoing side takes the place of the incoming side, under the top strip.
    QWidget* strip = main->control("vsElastic0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return outgoing->y() <= strip->geometry().bottom() + 20; }, varno::fixtures::scaledMs(10000)))
        << outgoing->y() << " " << strip->geometry().bottom();
    expectInside(*main);
    EXPECT_TRUE(main->grab().save(shotPath("main-window-outgoing", screen), "PNG"));
    desktop->setWindow(&window);
    main.reset();
}

// The heading wraps onto its lines with nothing cut.
void expectWholeText(QLabel* label) {
    ASSERT_NE(label, nullptr);
    SCOPED_TRACE(label->objectName().toStdString());
    if (label->wordWrap())
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    else
        EXPECT_GE(label->width(), label->sizeHint().width());
    EXPECT_GE(label->height(), label->fontMetrics().height());
}

TEST_F(OnScreen, TheArrivalNoticeShowsBothStepsWhole) {
    MsgFrm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(screenRect().contains(form.frameGeometry()));
    // As wide as designed (5640 twips of 9600, less a fifth) and as high as
    // its controls need; without the main window, centred on the screen.
    EXPECT_NEAR(form.width(), screen.width() * 5640.0 / 9600 / 1.25, 2);
    EXPECT_LE((form.frameGeometry().center() - screenRect().center()).manhattanLength(), 4);
    expectInside(form);
    expectWholeText(form.findChild<QLabel*>(QStringLiteral("Label2")));
    expectWholeText(form.findChild<QLabel*>(QStringLiteral("LBL1")));
    // The controls spread over the form, not crowded in a corner of it.
    auto* yes = form.findChild<QPushButton*>(QStringLiteral("CMD_YES"));
    auto* no = form.findChild<QPushButton*>(QStringLiteral("CMD_NO"));
    ASSERT_TRUE(yes && no);
    EXPECT_GT(yes->geometry().right(), form.width() * 3 / 4); // right to left: yes first, at the right
    EXPECT_LT(no->geometry().left(), form.width() / 4);
    EXPECT_GT(yes->geometry().bottom(), form.height() * 2 / 3);
    EXPECT_TRUE(form.grab().save(shotPath("arrival-notice", screen), "PNG"));

    QTest::mouseClick(yes, Qt::LeftButton);
    expectInside(form);
    expectWholeText(form.findChild<QLabel*>(QStringLiteral("LBL2")));
    auto* toList = form.findChild<QPushButton*>(QStringLiteral("CMD_TO_VARNOFTR"));
    ASSERT_NE(toList, nullptr);
    EXPECT_GE(toList->width(), toList->sizeHint().width());
    EXPECT_TRUE(form.grab().save(shotPath("arrival-notice-second-step", screen), "PNG"));
}

// The window shown whole on the screen below its title bar, OK and Cancel in sight.
void expectOkAndCancelOnScreen(QDialog& w, const char* shot) {
    SCOPED_TRACE(shot);
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect frame = w.frameGeometry();
    EXPECT_TRUE(free.contains(frame)) << frame.y() << " " << frame.height();
    EXPECT_GE(w.geometry().top(), free.top()); // its title bar above it is on the screen too
    for (const char* name : {"CMD_ISHUR", "CMD_BITUL"}) {
        SCOPED_TRACE(name);
        auto* b = w.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->isVisible());
        const QRect onScreen(b->mapToGlobal(QPoint(0, 0)), b->size());
        EXPECT_TRUE(free.contains(onScreen));
        EXPECT_TRUE(w.rect().contains(QRect(b->mapTo(&w, QPoint(0, 0)), b->size())));
    }
    EXPECT_TRUE(w.grab().save(shotPath(shot, free.size()), "PNG"));
    w.reject();
}

TEST_F(OnScreen, TheSettingsWindowKeepsOkAndCancelOnTheScreen) {
    desktop->state.UserName_Replacement = "ABC0001";
    HagdarotWindow w(*desktop);
    // The attendance panel shown too: the window at its tallest.
    auto* kinds = w.findChild<QComboBox*>(QStringLiteral("CMB_SUG"));
    ASSERT_NE(kinds, nullptr);
    for (int i = 0; i < kinds->count(); ++i)
        if (!kinds->itemText(i).startsWith(QLatin1Char('1'))) {
            kinds->setCurrentIndex(i);
            emit kinds->activated(i);
            break;
        }
    expectOkAndCancelOnScreen(w, "settings-window");
    // The windows it opens: the advanced settings, the proxy and the mail settings.
    desktop->state.Varnodir = data();
    MitkademWindow advanced(*desktop);
    expectOkAndCancelOnScreen(advanced, "settings-advanced");
    ProxyWindow proxy(*desktop);
    expectOkAndCancelOnScreen(proxy, "settings-proxy");
    EmailWindow mail(*desktop);
    expectOkAndCancelOnScreen(mail, "settings-mail");
}

TEST_F(OnScreen, TheAddFileDialogHasRoomForItsColumns) {
    const std::string sending = dir.file("tovarno").string();
    std::filesystem::create_directories(sending);
    dir.write("tovarno/PAYROLL-DECEMBER-2026.DAT", std::string(2048, 'x'));
    dir.write("tovarno/50% raise.TXT", std::string(200, 'r'));
    FileChoice choice;
    choice.title = cp("הוספת קובץ לרשימת קבצים לשיגור לורנו");
    choice.sendingFolder = sending;
    choice.filters = {{cp("כל סוגי הקבצים   ") + "*.*", "*.*"}};
    auto windows = makeNamingWindows(&desktop->state);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen = true;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_TRUE(screenRect().contains(dialog->frameGeometry()));
        auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(tree, nullptr);
        EXPECT_TRUE(tree->isVisible());
        // The sending folder's file shows once the folder is read.
        EXPECT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) > 0; }, varno::fixtures::scaledMs(20000)));
        QApplication::processEvents();
        // Each detail column shows its heading whole.
        QHeaderView* header = tree->header();
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c))
                continue;
            const QString title = tree->model()->headerData(c, Qt::Horizontal).toString();
            EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(title)) << c;
        }
        // The folder's path left to right, "/" at its start; the details in Hebrew.
        auto* look = dialog->findChild<QComboBox*>(QStringLiteral("lookInCombo"));
        ASSERT_NE(look, nullptr);
        EXPECT_EQ(look->layoutDirection(), Qt::LeftToRight);
        EXPECT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) == 2; },
                                    varno::fixtures::scaledMs(20000)));
        QModelIndex file, raise;
        for (int r = 0; r < tree->model()->rowCount(tree->rootIndex()); ++r) {
            const QModelIndex name = tree->model()->index(r, 0, tree->rootIndex());
            (name.data().toString().startsWith(QLatin1String("PAYROLL")) ? file : raise) = name.siblingAtColumn(1);
        }
        ASSERT_TRUE(file.isValid() && raise.isValid());
        EXPECT_EQ(raise.siblingAtColumn(0).data().toString(), QStringLiteral("50% raise.TXT"));  // handed over as it is
        EXPECT_EQ(file.data().toString(), platform::isolateLeftToRight(QString::fromUtf8("2.0 ק\"ב")));
        EXPECT_EQ(raise.data().toString(), platform::isolateLeftToRight(QString::fromUtf8("200 בתים")));
        EXPECT_EQ(file.siblingAtColumn(2).data().toString(), QString::fromUtf8("קובץ DAT"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\x{2066}\\d\\d/\\d\\d/20\\d\\d \\d\\d:\\d\\d\\x{2069}$"))
                        .match(file.siblingAtColumn(3).data().toString())
                        .hasMatch())
            << file.siblingAtColumn(3).data().toString().toStdString();
        EXPECT_TRUE(dialog->grab().save(shotPath("add-file-dialog", screen), "PNG"));
        dialog->reject();
    });
    EXPECT_FALSE(windows->chooseFile(choice));
    EXPECT_TRUE(seen);
}


// The naming windows with the longest name clerks' files carry, in a Hebrew
// folder: never wider than the screen, their buttons in sight, the name cut
// at its start (its end in sight) and whole in its tool tip.
TEST_F(OnScreen, TheNamingWindowsFitALongName) {
    std::string longest;
    for (const auto& c : fixtures::sentFileNames())
        if (QString::fromUtf8(c.name.c_str()).size() > QString::fromUtf8(longest.c_str()).size()) longest = c.name;
    ASSERT_GE(QString::fromUtf8(longest.c_str()).size(), 100);
    const std::string fl = cp("C:\\משכורות\\דצמבר 2026\\") + platform::utf8ToCp1255(longest);
    const QString whole = platform::fromCp1255(fl);
    auto windows = makeNamingWindows(&desktop->state);
    const QRect free = screenRect();
    auto check = [&](const char* shot, std::vector<const char*> buttons) {
        QTimer::singleShot(0, [&, shot, buttons] {
            auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(w, nullptr);
            SCOPED_TRACE(w->objectName().toStdString());
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
            QApplication::processEvents();
            EXPECT_TRUE(free.contains(w->frameGeometry()))
                << w->frameGeometry().width() << "x" << w->frameGeometry().height() << " on " << free.width();
            for (const char* name : buttons) {
                auto* b = w->findChild<QPushButton*>(QString::fromLatin1(name));
                ASSERT_NE(b, nullptr) << name;
                EXPECT_TRUE(free.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()))) << name;
                EXPECT_TRUE(w->rect().contains(QRect(b->mapTo(w, QPoint(0, 0)), b->size()))) << name;
            }
            auto* file = w->findChild<QLabel*>(QStringLiteral("LBL_File_Name"));
            ASSERT_NE(file, nullptr);
            EXPECT_TRUE(w->rect().contains(QRect(file->mapTo(w, QPoint(0, 0)), file->size())));
            EXPECT_EQ(file->toolTip(), whole);
            EXPECT_EQ(file->accessibleName(), whole);
            const QString shown = file->text();
            EXPECT_LE(file->fontMetrics().horizontalAdvance(shown), file->width());
            // Cut at its start: what shows is the value's end.
            QString tail = shown;
            if (tail.startsWith(QChar(0x2026))) tail.remove(0, 1);
            EXPECT_TRUE(whole.endsWith(tail)) << shown.toStdString();
            EXPECT_TRUE(shown.endsWith(QStringLiteral("AAAA.TXT"))) << shown.toStdString();
            // The short-name window shows the prefix whole beside the name
            // field, on its line: the name as the bureau receives it.
            if (auto* hdr = w->findChild<QLabel*>(QStringLiteral("LBL_HDR"))) {
                auto* field = w->findChild<QLineEdit*>(QStringLiteral("TXT_Varno_Name"));
                ASSERT_NE(field, nullptr);
                EXPECT_TRUE(hdr->isVisible());
                EXPECT_EQ(hdr->text(), QStringLiteral("ABC"));
                EXPECT_GE(hdr->contentsRect().width(), hdr->fontMetrics().horizontalAdvance(QStringLiteral("ABC")));
                const QRect prefix(hdr->mapTo(w, QPoint(0, 0)), hdr->size());
                const QRect box(field->mapTo(w, QPoint(0, 0)), field->size());
                EXPECT_TRUE(w->rect().contains(prefix));
                // Left of the field (the name reads left to right), next to it.
                EXPECT_LE(prefix.right(), box.left());
                EXPECT_LE(box.left() - prefix.right(), 24);
                EXPECT_GT(prefix.bottom(), box.top());
                EXPECT_LT(prefix.top(), box.bottom());
            }
            EXPECT_TRUE(w->grab().save(shotPath(shot, screen), "PNG"));
            QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("CMD_BITUL")), Qt::LeftButton);
        });
    };
    check("naming-short-name", {"CMD_ISHUR", "CMD_BITUL"});
    EXPECT_FALSE(windows->PRename({fl, "ABC"}));
    check("naming-destination", {"CMD_TORVEX", "CMD_FTPOOL", "CMD_BITUL"});
    EXPECT_EQ(windows->Pyaad(fl), Destination::Cancel);
    check("naming-attendance", {"CMD_ISHUR", "CMD_BITUL"});
    EXPECT_FALSE(windows->PRenNoh(fl, "ABCA3501"));
}

} // namespace
} // namespace varno::desktop::testing
