// Every window of the desktop, read as a screen reader reads it: each control
// a person can reach has a name (its caption, the caption of the label that
// names it, or, without one, its own control name). One table of windows.

#include "desktop/main/tests/TestApp.h"

#include "desktop/feedback/FeedbackWindows.h"
#include "desktop/feedback/EventFieldViewer.h"
#include "desktop/feedback/Sas70Viewer.h"
#include "desktop/incoming/MsgFrm.h"
#include "desktop/main/AboutBox.h"
#include "desktop/main/MainWindow.h"
#include "desktop/operator/OperatorWindowsQt.h"
#include "desktop/outgoing/IntakeParameters.h"
#include "desktop/outgoing/NamingWindows.h"
#include "desktop/settings/SettingsWindows.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextEdit>
#include <QTimer>

#include <functional>

namespace varno::desktop::testing {
namespace {

// A control a person reaches: buttons, fields, lists and bars; not the
// parts Qt builds inside a list, a combo box or a spin box.
bool interactive(QWidget* w, QWidget* window) {
    if (w->objectName().startsWith(QStringLiteral("qt_"))) // Qt's own parts (the menu bar's overflow button)
        return false;
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<QAbstractItemView*>(p) || qobject_cast<QComboBox*>(p) || qobject_cast<QAbstractSpinBox*>(p))
            return false;
    if (qobject_cast<QAbstractItemView*>(w))
        return !w->inherits("QHeaderView");
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
           qobject_cast<QProgressBar*>(w);
}

// The interactive controls of a window that the accessibility interface reads without a name.
QStringList unnamed(QWidget& window) {
    QStringList missing;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!interactive(w, &window))
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        if (!iface || iface->text(QAccessible::Name).trimmed().isEmpty())
            missing << (w->metaObject()->className() + QStringLiteral(" ") + w->objectName());
    }
    return missing;
}

// Opens a window through the routine that shows it modally, reads it, and closes it.
QStringList unnamedInModal(const std::function<void()>& open) {
    QStringList missing{QStringLiteral("(no window was shown)")};
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            poll.stop();
            missing = unnamed(*dialog);
            dialog->reject();
        }
    });
    poll.start();
    open();
    return missing;
}

class WindowNames : public DesktopFixture {};

TEST_F(WindowNames, EveryControlOfEveryWindowHasAName) {
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    auto naming = makeNamingWindows();
    IntakeParameters intake(desktop->state, dataFile("SIFRURKL.DAT"), dataFile("PRINTERS.DAT"), QDate(2026, 12, 14));
    feedback::EventFieldViewer fields(*desktop);

    struct Window {
        const char* name;
        std::function<QStringList()> read;
    };
    auto plain = [](auto make) {
        return [make] {
            auto w = make();
            return unnamed(*w);
        };
    };
    const Window windows[] = {
        {"VARNOFTR", plain([&] { return std::make_unique<MainWindow>(*desktop); })},
        {"frmAbout", plain([&] { return std::make_unique<AboutBox>(*desktop); })},
        {"MsgFrm", plain([] { return std::make_unique<MsgFrm>(); })},
        {"Hagdarot", plain([&] { return std::make_unique<HagdarotWindow>(*desktop); })},
        {"Mitkadem", plain([&] { return std::make_unique<MitkademWindow>(*desktop); })},
        {"Proxy", plain([&] { return std::make_unique<ProxyWindow>(*desktop); })},
        {"Email", plain([&] { return std::make_unique<EmailWindow>(*desktop); })},
        {"PReadShg", plain([&] { return std::make_unique<feedback::PReadShgWindow>(*desktop); })},
        {"Tovarno", plain([&] { return std::make_unique<feedback::TovarnoWindow>(fields); })},
        {"SAS70", plain([] { return std::make_unique<feedback::Sas70Window>(feedback::Sas70View{}); })},
        {"ChoiceWindow", plain([&] { return std::make_unique<ChoiceWindow>(*desktop, ChoiceKind::GetUser); })},
        {"ConfirmWindow",
         plain([] { return std::make_unique<ConfirmWindow>(ChoiceKind::GetUser, QStringLiteral("ABC"),
                                                           QStringLiteral("1234")); })},
        {"ChoiceListWindow", plain([&] {
             ChoiceList list;
             list.name = "ShowUser";
             list.title = "USERS";
             list.headings = {"USER", "PLANT"};
             list.rows.resize(1);
             return std::make_unique<ChoiceListWindow>(*desktop, list);
         })},
        {"PRename", [&] { return unnamedInModal([&] { naming->PRename({"PAY.PCF", "ABC"}); }); }},
        {"Pyaad", [&] { return unnamedInModal([&] { naming->Pyaad("PAY.PCF"); }); }},
        {"PRenNoh", [&] { return unnamedInModal([&] { naming->PRenNoh("PAY.PCF", "ABC00001.PCF"); }); }},
        {"PKlita", [&] { return unnamedInModal([&] { naming->PKlita(intake); }); }},
    };
    for (const Window& w : windows)
        EXPECT_EQ(w.read().join(QStringLiteral(", ")).toStdString(), "") << w.name;
}

} // namespace
} // namespace varno::desktop::testing
