// The windows driven by the keyboard alone, and looked at, as a clerk and a
// screen reader meet them: Tab leaves a list, Enter presses the focused
// button and accepts a complete dialog, the arrival notice hands the
// keyboard to its next step; the highlighted menu item is readable; a cut
// file name shows whole; symbol buttons read as what they do.

#include "desktop/main/tests/TestApp.h"

#include "desktop/incoming/MsgFrm.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/FontScheme.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListCellDelegate.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/MainWindow.h"
#include "desktop/operator/OperatorWindowsQt.h"
#include "desktop/outgoing/IntakeParameters.h"
#include "desktop/outgoing/NamingWindows.h"
#include "desktop/settings/SettingsWindows.h"
#include "platform/screen/ScreenDialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include <cmath>
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {
namespace {

// A main window shown and active, with its commands counted by name.
class MainWindowKeys : public DesktopFixture {
  protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        main = std::make_unique<MainWindow>(*desktop);
        desktop->setWindow(main.get());
        // The controls a key reaches are counted, and their routines left unrun.
        desktop->beforeCommand = [this](std::string_view control, std::string_view) {
            ran.emplace_back(control);
            return false;
        };
    }
    void TearDown() override {
        desktop->setWindow(&window);
        main.reset();
        DesktopFixture::TearDown();
    }
    void showActive() {
        main->resize(1024, 700);
        main->show();
        QApplication::setActiveWindow(main.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    }
    std::unique_ptr<MainWindow> main;
    std::vector<std::string> ran;
};

TEST_F(MainWindowKeys, TabAndShiftTabLeaveEveryListAndEnterPressesTheFocusedButton) {
    // Lists with rows, as a clerk has them: a list without rows lets Tab go anyway.
    Grid incoming;
    layoutVsIn(incoming);
    incoming.setRows(3);
    for (int r = 1; r < 3; ++r)
        incoming.setText(r, InCol::Name, "PAY1234" + std::to_string(r) + ".PCF");
    ASSERT_TRUE(saveGrid(incoming, dataFile("FTPIN.DAT")));
    Grid out;
    layoutVsOut(out, false);
    out.setRows(3);
    for (int r = 1; r < 3; ++r)
        out.setText(r, OutCol::Source, "/home/clerk/PAY" + std::to_string(r) + ".DAT");
    ASSERT_TRUE(saveGrid(out, dataFile("FTPOUT.DAT")));
    new EngineSide(*desktop); // the real list load; owned by the desktop
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    desktop->state.VsVarno.addRow({"", "WAIT1234.PCF", "14/12/26"});
    desktop->state.VsVarno.addRow({"", "WAIT5678.PCF", "14/12/26"});
    showActive();
    struct Case {
        ListId list;
        int tab; // 0: incoming, 1: outgoing
        int nameColumn;
    } cases[] = {{ListId::VsVarno, 0, VarnoCol::Name}, {ListId::VsIn, 0, InCol::Name}, {ListId::VsOut, 1, OutCol::Source}};
    for (const Case& c : cases) {
        QTableView* view = main->listView(c.list);
        SCOPED_TRACE(view->objectName().toStdString());
        QTest::mouseClick(main->button(c.tab == 0 ? "cmdMainTab(0)" : "cmdMainTab(1)"), Qt::LeftButton);
        ASSERT_GE(view->model()->rowCount(), 2);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(0, c.nameColumn)).center());
        ASSERT_EQ(QApplication::focusWidget(), view);
        for (Qt::KeyboardModifiers mods :
             {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
            view->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(view, Qt::Key_Tab, mods);
            EXPECT_NE(QApplication::focusWidget(), view) << "Tab with modifiers " << mods.toInt();
            EXPECT_NE(QApplication::focusWidget(), nullptr);
        }
    }
    // From the incoming list the Tab key reaches its two buttons; Enter presses the one in focus.
    QTest::mouseClick(main->button("cmdMainTab(0)"), Qt::LeftButton);
    QTableView* in = main->listView(ListId::VsIn);
    in->setFocus(Qt::MouseFocusReason);
    QWidget* reached = nullptr;
    for (int i = 0; i < 40 && reached != main->button("CMD_IN_SAVE_AS"); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached = QApplication::focusWidget();
    }
    ASSERT_EQ(reached, main->button("CMD_IN_SAVE_AS"));
    QTest::keyClick(reached, Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), main->button("CMD_IN_ERASE"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(ran, (std::vector<std::string>{"CMD_IN_SAVE_AS", "CMD_IN_ERASE"}));
}

// Relative luminance and contrast ratio of two colours.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ground of an item (its most common colour) and the strongest contrast
// any pixel in it has against that ground: the text's.
double itemContrast(const QImage& image, const QRect& item) {
    std::map<QRgb, int> counts;
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = item.left(); x <= item.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb ground = 0;
    int most = -1;
    for (auto [colour, n] : counts)
        if (n > most) {
            most = n;
            ground = colour;
        }
    double best = 1;
    for (auto [colour, n] : counts)
        best = std::max(best, contrast(QColor(colour), QColor(ground)));
    return best;
}

TEST_F(MainWindowKeys, TheHighlightedMenuItemIsReadableByKeyAndByPointer) {
    ASSERT_TRUE(desktop->Form_Load(clientLine())); // the menu colour of the load
    showActive();
    QMenu* menu = main->menu("MNU_FILES_IN");
    ASSERT_NE(menu, nullptr);
    QAction* item = main->action("MNU_FILE_IN_BDIKA");
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "keyboard" : "pointer");
        menu->popup(main->mapToGlobal(QPoint(main->width() - 50, 30)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        if (byKey)
            QTest::keyClick(menu, Qt::Key_Down);
        else
            QTest::mouseMove(menu, menu->actionGeometry(item).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->activeAction() == item; }, varno::fixtures::scaledMs(10000)));
        const QImage shot = menu->grab().toImage();
        const QRect rect = menu->actionGeometry(item).adjusted(2, 2, -2, -2);
        EXPECT_GE(itemContrast(shot, rect), 4.5);
        menu->hide();
    }
}

TEST_F(MainWindowKeys, APathGivesWayAtItsStartAndACutNameShowsWholeInItsToolTip) {
    Grid out;
    layoutVsOut(out, false);
    out.setRows(2);
    const std::string path =
        "/home/clerk/payroll/december/monthly/outgoing/for-the-bureau/PAYROLL-DECEMBER.PCF";
    out.setText(1, OutCol::Source, path);
    out.setText(1, OutCol::BureauName, "ABC12345");
    ASSERT_TRUE(saveGrid(out, dataFile("FTPOUT.DAT")));
    new EngineSide(*desktop); // the real list load; owned by the desktop
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    showActive();
    QTest::mouseClick(main->button("cmdMainTab(1)"), Qt::LeftButton);
    // As a person asks for it: the column widths fitted, and the name still cut.
    main->action("MNU_OUT_AUTOSIZE")->trigger();
    QTableView* view = main->listView(ListId::VsOut);
    view->setColumnWidth(OutCol::Source, 320);
    const QModelIndex cell = view->model()->index(0, OutCol::Source);
    ASSERT_EQ(view->model()->data(cell).toString().toStdString(), path);

    // What the cell shows ends with the file name.
    auto* delegate = qobject_cast<ListCellDelegate*>(view->itemDelegateForIndex(cell));
    ASSERT_NE(delegate, nullptr);
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.rect = view->visualRect(cell);
    delegate->initStyleOption(&option, cell);
    EXPECT_EQ(option.textElideMode, Qt::ElideLeft);
    EXPECT_EQ(option.direction, Qt::LeftToRight);
    const QString shown =
        option.fontMetrics.elidedText(option.text, option.textElideMode, option.rect.width() - 8);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("PAYROLL-DECEMBER.PCF"))) << shown.toStdString();

    // Pointing at it shows the whole path; a name that fits has no such tip.
    const QPoint at = view->visualRect(cell).center();
    QTest::mouseMove(view->viewport(), at);
    QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &help);
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, varno::fixtures::scaledMs(10000)));
    EXPECT_EQ(QToolTip::text().toStdString(), path);
    QToolTip::hideText();
}

// Home and Ctrl+Home bring the first cell of the row into sight in a list
// scrolled away from it; a Hebrew status starts at its cell's right however
// wide its column; after a window closes the keyboard is back in the list.
TEST_F(MainWindowKeys, HomeShowsTheFirstCellHebrewStartsRightAndFocusComesBack) {
    Grid out;
    layoutVsOut(out, false);
    out.setRows(61);
    for (int r = 1; r < 61; ++r) {
        out.setText(r, OutCol::Source, "/home/clerk/PAY" + std::to_string(r) + ".DAT");
        out.setText(r, OutCol::BureauName, "ABC1234" + std::to_string(r % 10));
        out.setText(r, OutCol::Status, cp("נקלט בשרת בורנו"));
    }
    ASSERT_TRUE(saveGrid(out, dataFile("FTPOUT.DAT")));
    new EngineSide(*desktop); // the real list load; owned by the desktop
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    showActive();
    QTest::mouseClick(main->button("cmdMainTab(1)"), Qt::LeftButton);
    QTableView* view = main->listView(ListId::VsOut);
    // Wide columns: the list scrolls sideways.
    for (int c = 0; c < view->model()->columnCount(); ++c)
        if (!view->isColumnHidden(c)) view->setColumnWidth(c, 260);
    QApplication::processEvents();
    int first = 0;
    while (view->isColumnHidden(first)) ++first;
    const QModelIndex start = view->model()->index(0, first);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(start).center());
    ASSERT_EQ(view->currentIndex().column(), first);
    auto firstCellShows = [&](int row) {
        const QRect cell = view->visualRect(view->model()->index(row, first));
        return view->viewport()->rect().contains(cell.center());
    };
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        SCOPED_TRACE(mods.toInt());
        // Scrolled away, to the list's far side (and its end).
        QScrollBar* across = view->horizontalScrollBar();
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        across->setValue(across->maximum());
        QApplication::processEvents();
        if (firstCellShows(view->currentIndex().row())) across->setValue(across->minimum());
        QApplication::processEvents();
        ASSERT_FALSE(firstCellShows(view->currentIndex().row()));
        QTest::keyClick(view, Qt::Key_Home, mods);
        QApplication::processEvents();
        EXPECT_TRUE(firstCellShows(view->currentIndex().row()));
        if (mods == Qt::ControlModifier) {
            EXPECT_EQ(view->currentIndex().row(), 0);
        }
    }

    // The Hebrew status at the right of its cell, in a wide column and a narrow one.
    const QModelIndex status = view->model()->index(0, OutCol::Status);
    auto* delegate = qobject_cast<ListCellDelegate*>(view->itemDelegateForIndex(status));
    ASSERT_NE(delegate, nullptr);
    for (int width : {400, 120}) {
        view->setColumnWidth(OutCol::Status, width);
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(status);
        delegate->initStyleOption(&option, status);
        const Qt::Alignment drawn = QStyle::visualAlignment(option.direction, option.displayAlignment);
        EXPECT_TRUE(drawn & Qt::AlignRight) << width << " " << int(option.displayAlignment);
    }

    // A window opened and closed by Escape: the list has the keyboard again.
    view->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), view);
    HagdarotWindow settings(*desktop);
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(QTest::qWaitForWindowActive(&settings));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &settings, Qt::Key_Escape);
    });
    settings.exec();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }, varno::fixtures::scaledMs(5000)))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
}

TEST_F(MainWindowKeys, SymbolButtonsReadAsWhatTheyDo) {
    showActive();
    struct Named {
        const char* control;
        const char* name;
    } named[] = {{"Tb_Help", "עזרה"}, {"CMD_BITUL_IN", "יציאה"}, {"Image2", "סמל ורנו"}};
    for (const Named& n : named) {
        SCOPED_TRACE(n.control);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(main->control(n.control));
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(n.name));
        EXPECT_EQ(iface->text(QAccessible::Description), QString::fromLatin1(n.control));
    }
}

TEST_F(MainWindowKeys, TheArrivalNoticeHandsTheKeyboardToItsNextStep) {
    struct Case {
        std::vector<Qt::Key> keys; // after "כן"
        int answer;
    } cases[] = {{{Qt::Key_Return}, 2}, {{Qt::Key_Tab, Qt::Key_Return}, 1}, {{Qt::Key_Escape}, 0}};
    for (const Case& c : cases) {
        MsgFrm form;
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        // Enter on the first step presses "כן": the dialog stays, the second step has the keyboard.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(form.isVisible());
        ASSERT_EQ(QApplication::focusWidget(),
                  form.findChild<QPushButton*>(QStringLiteral("CMD_YES_HORADA")));
        for (Qt::Key key : c.keys)
            QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.answer(), c.answer);
    }
}

TEST_F(MainWindowKeys, TheArrivalNoticeFollowsTheScreenFonts) {
    MsgFrm form;
    const float scale = screenScale(QGuiApplication::primaryScreen()->size().height());
    // The designed 9.75-point question and 12-point heading, both under 14 points, follow the screen.
    EXPECT_NEAR(form.findChild<QLabel*>(QStringLiteral("LBL1"))->font().pointSizeF(), scale * 8, 0.01);
    EXPECT_NEAR(form.findChild<QLabel*>(QStringLiteral("Label2"))->font().pointSizeF(), scale * 8, 0.01);
    EXPECT_TRUE(form.findChild<QLabel*>(QStringLiteral("Label2"))->font().bold());
}

// Enter in a field of a naming dialog or a settings window accepts it when
// its input is complete; the focused button is pressed by Enter.
TEST_F(MainWindowKeys, EnterAcceptsTheNamingDialogsAndTheSettingsWindows) {
    auto windows = makeNamingWindows(&desktop->state);
    const auto answer = [](std::function<void(QWidget*)> keys) {
        QTimer::singleShot(0, [keys] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_NE(modal, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(modal));
            QApplication::setActiveWindow(modal);
            keys(modal);
        });
    };
    // The short name typed, then Enter.
    answer([](QWidget* d) {
        auto* text = d->findChild<QLineEdit*>(QStringLiteral("TXT_Varno_Name"));
        ASSERT_NE(text, nullptr);
        text->setFocus();
        text->selectAll();
        QTest::keyClicks(text, QStringLiteral("12345"));
        QTest::keyClick(text, Qt::Key_Return);
    });
    EXPECT_EQ(windows->PRename({"C:\\PAY\\PAYROLL.DAT", "ABC"}), std::optional<std::string>("12345"));
    // The destination: Tab to the second choice, Enter presses it.
    answer([](QWidget* d) {
        auto* first = d->findChild<QPushButton*>(QStringLiteral("CMD_TORVEX"));
        ASSERT_NE(first, nullptr);
        first->setFocus();
        QTest::keyClick(first, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), d->findChild<QPushButton*>(QStringLiteral("CMD_FTPOOL")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(windows->Pyaad("C:\\PAY\\PAYROLL.DAT"), Destination::Pool);
    // The attendance name: Enter at once keeps it.
    answer([](QWidget* d) { QTest::keyClick(d, Qt::Key_Return); });
    EXPECT_TRUE(windows->PRenNoh("C:\\PAY\\PAYROLL.DAT", "ABC1201.DAT"));

    // The proxy settings: a value typed, Enter writes them and closes the window.
    desktop->state.Varnodir = data();
    ProxyWindow proxy(*desktop);
    proxy.show();
    QApplication::setActiveWindow(&proxy);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&proxy));
    auto* server = proxy.findChild<QLineEdit*>(QStringLiteral("Txt_Proxy_Server"));
    ASSERT_NE(server, nullptr);
    server->setFocus();
    QTest::keyClicks(server, QStringLiteral("proxy.example"));
    QTest::keyClick(server, Qt::Key_Return);
    EXPECT_EQ(proxy.result(), QDialog::Accepted);
    EXPECT_FALSE(proxy.isVisible());
    EXPECT_NE(read("FTPPROXY.DAT").find("proxy.example"), std::string::npos);
}

// Answers the next box the screen shows with Enter, as a person does once it is up.
void pressEnterInTheNextBox(bool& answered) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, &answered] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        QApplication::setActiveWindow(box);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, Qt::Key_Return);
        answered = true;
    });
    poll->start();
}

// Once the focus return and every window's own handling of a closed box are done.
void settle() {
    bool done = false;
    QTimer::singleShot(0, [&done] { QTimer::singleShot(0, [&done] { done = true; }); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, varno::fixtures::scaledMs(5000)));
}

// After the box over a naming window closes, the keyboard is where the
// window put it: the field to retype, its text selected, so what the clerk
// types next replaces it.
TEST_F(MainWindowKeys, AfterABoxTheNamingWindowsKeepTheFieldTheySelectAgain) {
    showActive();
    platform::QtDialogService boxes;
    platform::setDialogs(&boxes);
    auto windows = makeNamingWindows(&desktop->state);
    struct Case {
        const char* field;
        std::function<void(QDialog&)> refuse;  // the person's step the window answers with a box
        const char* retyped;
    };
    const Case cases[] = {
        {"TXT_Varno_Name",
         [](QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("CMD_ISHUR")), Qt::LeftButton); },
         "12345"},
        {"Txt_Midgami",
         [](QDialog& d) {
             auto* sample = d.findChild<QRadioButton*>(QStringLiteral("Opt_Midgami"));
             sample->setFocus(Qt::TabFocusReason);
             QTest::keyClick(sample, Qt::Key_Space);
             ASSERT_TRUE(sample->isChecked());
             QTest::keyClick(d.findChild<QPushButton*>(QStringLiteral("CMD_ISHUR")), Qt::Key_Space);
         },
         "3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        bool answered = false, checked = false;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            QApplication::setActiveWindow(d);
            ASSERT_TRUE(QTest::qWaitForWindowActive(d));
            auto* field = d->findChild<QLineEdit*>(QString::fromLatin1(c.field));
            ASSERT_NE(field, nullptr);
            pressEnterInTheNextBox(answered);
            c.refuse(*d);
            ASSERT_TRUE(answered);
            ASSERT_TRUE(d->isVisible());
            settle();
            ASSERT_TRUE(QTest::qWaitForWindowActive(d));
            EXPECT_EQ(QApplication::focusWidget(), field)
                << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
            EXPECT_EQ(field->selectedText(), field->text());
            QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(c.retyped));
            EXPECT_EQ(field->text(), QString::fromLatin1(c.retyped));
            checked = true;
            d->reject();
        });
        if (std::string(c.field) == "TXT_Varno_Name") {
            EXPECT_FALSE(windows->PRename({"C:\\PAY\\PAYROLL.DAT", "ABC"}));
        } else {
            desktop->state.Pay_Month = "03/2026";
            desktop->state.User = "abc0001";
            desktop->state.Fl = "C:\\PAY\\PAYROLL.DAT";
            IntakeParameters model(desktop->state, dataFile("SIFRURKL.DAT"), dataFile("TBL/PRINTERS.1234"),
                                   QDate(2026, 12, 14));
            ASSERT_FALSE(model.refusal());
            EXPECT_FALSE(windows->PKlita(model));
        }
        EXPECT_TRUE(checked);
    }
    platform::setDialogs(nullptr);
}

} // namespace
} // namespace varno::desktop::testing

namespace varno::desktop::testing {
namespace {

// The add-file dialog as a person uses it: where it opens, what its columns
// say, a file chosen by typing its name and Enter.
class AddFileDialog : public DesktopFixture {
  protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        setenv("VARNO_REGISTRY_DIR", dir.file("registry").c_str(), 1);
        std::filesystem::create_directories(dir.file("tovarno"));
        std::filesystem::create_directories(dir.file("clerk/december"));
        dir.write("tovarno/PAY.DAT", std::string(3000, 'x'));
        dir.write("clerk/december/ATT.DAT", "x");
    }
    void TearDown() override {
        unsetenv("VARNO_REGISTRY_DIR");
        DesktopFixture::TearDown();
    }
    // Shows the dialog, notes where it opened and what it shows, then types
    // `name` and presses Enter (an empty name: Escape).
    std::optional<std::string> choose(const std::string& sending, const QString& name) {
        FileChoice choice;
        choice.title = cp("הוספת קובץ לרשימת קבצים לשיגור לורנו");
        choice.sendingFolder = sending;
        choice.filters = {{cp("קבצים מפריקת שעוני נוכחות   ") + "*.DAT", "*.DAT"},
                          {cp("כל סוגי הקבצים   ") + "*.*", "*.*"}};
        QTimer::singleShot(0, [this, name] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            QApplication::setActiveWindow(dialog);
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            openedIn = dialog->directory().absolutePath().toStdString();
            filters = dialog->nameFilters();
            auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(tree, nullptr);
            headings.clear();
            for (int c = 0; c < tree->model()->columnCount(); ++c)
                headings << tree->model()->headerData(c, Qt::Horizontal).toString();
            // The size of a file, once the folder is read.
            (void)QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) > 0; }, varno::fixtures::scaledMs(10000));
            size = tree->model()->rowCount(tree->rootIndex()) > 0
                       ? tree->model()->index(0, 1, tree->rootIndex()).data().toString()
                       : QString();
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            if (name.isEmpty()) {
                QTest::keyClick(dialog, Qt::Key_Escape);
                return;
            }
            edit->setFocus();
            QTest::keyClicks(edit, name);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        return makeNamingWindows(&desktop->state)->chooseFile(choice);
    }
    std::string openedIn;
    QStringList filters, headings;
    QString size;
};

TEST_F(AddFileDialog, OpensInTheSendingFolderThenWhereTheLastFileWasChosen) {
    const std::string tovarno = dir.file("tovarno").string();
    const std::string december = dir.file("clerk/december").string();
    // First: nothing chosen before, so the sending folder; never the program's own folder.
    EXPECT_FALSE(choose(tovarno, {}));
    EXPECT_EQ(openedIn, tovarno);
    // The detail columns in Hebrew; sizes left to right; the masks whole ("*.DAT", not "DAT.*").
    EXPECT_EQ(headings.mid(0, 4), (QStringList{QString::fromUtf8("שם"), QString::fromUtf8("גודל"),
                                               QString::fromUtf8("סוג"), QString::fromUtf8("תאריך שינוי")}));
    EXPECT_TRUE(size.startsWith(QChar(0x2066)) && size.endsWith(QChar(0x2069))) << size.toStdString();
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_TRUE(filters[0].contains(QChar(0x2066) + QStringLiteral("*.DAT") + QChar(0x2069)))
        << filters[0].toStdString();
    // A file chosen elsewhere by its full name and Enter.
    EXPECT_EQ(choose(tovarno, QString::fromStdString(december + "/ATT.DAT")), december + "/ATT.DAT");
    // Next time, and in a later run (the place is kept in the user's settings), it opens there.
    EXPECT_FALSE(choose(tovarno, {}));
    EXPECT_EQ(openedIn, december);
    // A remembered folder that is gone gives way to the sending folder.
    std::filesystem::remove_all(december);
    EXPECT_FALSE(choose(tovarno, {}));
    EXPECT_EQ(openedIn, tovarno);
    // With no sending folder either: the home folder, not the program's folder.
    EXPECT_FALSE(choose("", {}));
    EXPECT_EQ(openedIn, QDir::homePath().toStdString());
}

} // namespace
} // namespace varno::desktop::testing

namespace varno::desktop::testing {
namespace {

class WindowTexts : public DesktopFixture {
  protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        desktop->state.Varnodir = data(); // the settings files go to the data folder
    }
};

// A screen reader reads a value or a hidden carried field by what it is;
// captions show their colon after the word; the operator's warning is whole.
TEST_F(WindowTexts, NamesCaptionsAndTheOperatorsWarning) {
    desktop->state.UserName_Replacement = "ABC0001";
    {
        HagdarotWindow w(*desktop);
        auto* carried = w.findChild<QLineEdit*>(QStringLiteral("TXT_NOHEHUT2_PATH"));
        ASSERT_NE(carried, nullptr);
        EXPECT_EQ(carried->accessibleName(), QString::fromUtf8("תיקיית קבצי נוכחות 2"));
        EXPECT_EQ(carried->accessibleDescription(), QStringLiteral("TXT_NOHEHUT2_PATH"));
    }
    {
        EmailWindow w(*desktop);
        struct Caption {
            const char* field;
            const char* text;
        } captions[] = {
            {"txtEmailSender", "שולח:"}, {"txtEmailSubject", "נושא:"}, {"rtbEmailText", "גוף ההודעה:"}};
        for (const Caption& c : captions) {
            SCOPED_TRACE(c.field);
            QWidget* field = w.findChild<QWidget*>(QString::fromLatin1(c.field));
            ASSERT_NE(field, nullptr);
            QLabel* label = nullptr;
            for (QLabel* l : w.findChildren<QLabel*>())
                if (l->buddy() == field)
                    label = l;
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
            EXPECT_EQ(field->accessibleName(), QString::fromUtf8(c.text));
        }
    }
    for (ChoiceKind kind : {ChoiceKind::GetUser, ChoiceKind::GetSafe}) {
        ConfirmWindow w(kind, QStringLiteral("ABC0001"), QStringLiteral("12345"));
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        auto* warning = w.findChild<QLabel*>(QStringLiteral("LBL_WARNING"));
        ASSERT_NE(warning, nullptr);
        EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()));
        EXPECT_TRUE(w.rect().contains(QRect(warning->mapTo(&w, QPoint(0, 0)), warning->size())));
        EXPECT_TRUE(w.grab().save(QString::fromLatin1(VARNO_BINARY_DIR) +
                                      QStringLiteral("/operator-confirm-%1.png").arg(static_cast<int>(kind)),
                                  "PNG"));
    }
}

} // namespace
} // namespace varno::desktop::testing

namespace varno::desktop::testing {
namespace {

// A Hebrew box that names a mask and a folder shows them left to right
// inside its lines ("*.DAT", not "DAT.*"); Enter presses its button.
TEST(HebrewBoxes, MasksAndPathsReadLeftToRight) {
    app();
    platform::QtDialogService boxes;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text();
        EXPECT_EQ(box->layoutDirection(), Qt::RightToLeft);
        QApplication::setActiveWindow(box);
        QTest::keyClick(box, Qt::Key_Return);
    });
    const auto answer = boxes.message(cp("בחירת קובץ"), cp("לא נמצאו קבצים   *.DAT   בתיקייה C:\\VARNOFT\\"),
                                      platform::DialogIcon::Information, platform::DialogButtons::Ok,
                                      platform::DialogAnswer::Ok);
    EXPECT_EQ(answer, platform::DialogAnswer::Ok);
    const QChar lri(0x2066), pdi(0x2069);
    EXPECT_TRUE(shown.contains(lri + QStringLiteral("*.DAT") + pdi)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(lri + QStringLiteral("C:\\VARNOFT\\") + pdi)) << shown.toStdString();
}

} // namespace
} // namespace varno::desktop::testing
