/*
 * Shows messages and prompts as modal Qt windows and turns the outcome back into a DialogAnswer or
 * CP1255 text. Each entry point first decides whether a window may open; if not, it hands the call
 * to the stderr service or the base class. Texts arrive as CP1255 bytes and become QStrings, and
 * Hebrew in one of them turns the layout right to left. useScreenDialogs installs one process-long
 * layer, which can also reject dialogs while they wait in exec.
 */
#include "platform/screen/ScreenDialogs.h"

#include "platform/Cp1255.h"

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "platform/screen/BidiText.h"
#include <QTimer>

namespace varno::platform {
namespace {

QMessageBox::StandardButton toButton(DialogAnswer a) {
    switch (a) {
    case DialogAnswer::Ok:
        return QMessageBox::Ok;
    case DialogAnswer::Cancel:
        return QMessageBox::Cancel;
    case DialogAnswer::Yes:
        return QMessageBox::Yes;
    case DialogAnswer::No:
        return QMessageBox::No;
    }
    // Reached only by a value that has no case above.
    return QMessageBox::Ok;
}

QMessageBox::Icon toIcon(DialogIcon icon) {
    switch (icon) {
    case DialogIcon::None:
        return QMessageBox::NoIcon;
    case DialogIcon::Information:
        return QMessageBox::Information;
    case DialogIcon::Warning:
        return QMessageBox::Warning;
    case DialogIcon::Error:
        return QMessageBox::Critical;
    case DialogIcon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// A box's text as shown: in a Hebrew box, paths and masks read left to right.
QString boxText(std::string_view title, std::string_view text) {
    // Converted before isolating, because CP1255 has no codes for the isolate marks U+2066 and
    // U+2069.
    const QString shown = fromCp1255(text);
    // The title counts too: under a Hebrew title the box is laid out right to left, so a bare
    // "*.DAT" needs its isolate even when the text has no Hebrew.
    return hasHebrew(title) || hasHebrew(text) ? isolateLeftToRightRuns(shown) : shown;
}

} // namespace

DialogAnswer QtDialogService::timedMessage(std::string_view title, std::string_view text, int seconds) {
    if (waitingWindowsClosed())
        return stderrDialogs().message(title, text, DialogIcon::Information, DialogButtons::Ok, DialogAnswer::Ok);
    // Zero or negative seconds must not reach the timer below: a zero timeout would close the box
    // as soon as its event loop ran.
    if (!haveWidgets() || seconds <= 0)
        return DialogService::timedMessage(title, text, seconds);
    QMessageBox box(QMessageBox::Information, fromCp1255(title), boxText(title, text), QMessageBox::Ok);
    if (hasHebrew(title) || hasHebrew(text))
        box.setLayoutDirection(Qt::RightToLeft);
    // With the box as context object, Qt drops the call if the box is destroyed first, so the
    // captured reference can't outlive it. For 3 seconds the timer gets 3000 ms.
    QTimer::singleShot(seconds * 1000, &box, [&box] { box.accept(); });
    box.exec();
    // The button, the timeout and a rejection from outside all give Ok; the caller can't tell them
    // apart.
    return DialogAnswer::Ok;
}

DialogAnswer QtDialogService::message(std::string_view title, std::string_view text, DialogIcon icon,
                                      DialogButtons buttons, DialogAnswer defaultAnswer) {
    if (!haveWidgets() || waitingWindowsClosed())
        return stderrDialogs().message(title, text, icon, buttons, defaultAnswer);

    QMessageBox::StandardButtons set;
    switch (buttons) {
    case DialogButtons::Ok:
        set = QMessageBox::Ok;
        break;
    case DialogButtons::OkCancel:
        set = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case DialogButtons::YesNo:
        set = QMessageBox::Yes | QMessageBox::No;
        break;
    case DialogButtons::YesNoCancel:
        set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    }
    QMessageBox box(toIcon(icon), fromCp1255(title), boxText(title, text), set);
    if (hasHebrew(title) || hasHebrew(text))
        box.setLayoutDirection(Qt::RightToLeft);
    // A default without a button in this box, such as Cancel with YesNo, is passed over, which
    // leaves the choice of default to Qt.
    if (set.testFlag(toButton(defaultAnswer)))
        box.setDefaultButton(toButton(defaultAnswer));
    const int result = box.exec();
    switch (result) {
    case QMessageBox::Ok:
        return DialogAnswer::Ok;
    case QMessageBox::Yes:
        return DialogAnswer::Yes;
    case QMessageBox::No:
        return DialogAnswer::No;
    case QMessageBox::Cancel:
        return DialogAnswer::Cancel;
    default:
        // Closed without a button (Escape on a box with no Cancel).
        return quietAnswer(buttons);
    }
}

std::optional<std::string> QtDialogService::input(std::string_view title, std::string_view prompt,
                                                  std::string_view initial) {
    if (!haveWidgets() || waitingWindowsClosed())
        return stderrDialogs().input(title, prompt, initial);
    QInputDialog dialog;
    dialog.setWindowTitle(fromCp1255(title));
    dialog.setLabelText(fromCp1255(prompt));
    // No isolates are added here: what stands in the field goes back to the caller, and the marks
    // would go with it.
    dialog.setTextValue(fromCp1255(initial));
    if (hasHebrew(title) || hasHebrew(prompt) || hasHebrew(initial))
        dialog.setLayoutDirection(Qt::RightToLeft);
    // nullopt means cancelled; an accepted empty field comes back as an empty string instead.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return toCp1255(dialog.textValue());
}

namespace {

class WidgetScreen final : public ScreenLayer {
public:
    DialogService& dialogs() override { return m_dialogs; }
    void rejectOpenDialogs() override {
        // topLevelWidgets returns a list of its own, so dialogs closing in the loop don't disturb
        // the iteration. Each visible QDialog is rejected, also one that this service didn't open.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog->isVisible())
                dialog->reject(); // a message box's exec then gives no button: its quiet answer
        }
    }

private:
    QtDialogService m_dialogs;
};

} // namespace

void useScreenDialogs() {
    // Static because setScreenLayer is given its address, which must stay valid after this
    // function returns. A repeated call passes the same object.
    static WidgetScreen screen;
    setScreenLayer(&screen);
}

} // namespace varno::platform
