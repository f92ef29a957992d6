#include "platform/DialogService.h"

#include "platform/Cp1255.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace varno::platform {
namespace {

std::string flatten(std::string_view title, std::string_view text) {
    std::string s(title);
    s += ": ";
    s += text;
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

void logToStderr(std::string_view cp1255) {
    const std::string utf8 = cp1255ToUtf8(cp1255);
    std::fprintf(stderr, "%s\n", utf8.c_str());
}

QuietDialogService& stderrQuiet() {
    static QuietDialogService s(logToStderr);
    return s;
}

} // namespace

DialogService::~DialogService() = default;

DialogAnswer quietAnswer(DialogButtons buttons) {
    switch (buttons) {
    case DialogButtons::Ok:
        return DialogAnswer::Ok;
    case DialogButtons::OkCancel:
        return DialogAnswer::Cancel;
    case DialogButtons::YesNo:
    case DialogButtons::YesNoCancel:
        return DialogAnswer::No;
    }
    return DialogAnswer::Cancel;
}

QuietDialogService::QuietDialogService(std::function<void(std::string_view)> log) : m_log(std::move(log)) {}

DialogAnswer QuietDialogService::message(std::string_view title, std::string_view text, DialogIcon, DialogButtons buttons,
                                         DialogAnswer) {
    if (m_log)
        m_log(flatten(title, text));
    return quietAnswer(buttons);
}

std::optional<std::string> QuietDialogService::input(std::string_view title, std::string_view prompt,
                                                     std::string_view) {
    if (m_log)
        m_log(flatten(title, prompt));
    return std::nullopt;
}

void ScriptedDialogService::pushAnswer(DialogAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

void ScriptedDialogService::pushInput(std::optional<std::string> answer) {
    std::lock_guard lock(m_mutex);
    m_inputs.push_back(std::move(answer));
}

DialogAnswer ScriptedDialogService::message(std::string_view title, std::string_view text, DialogIcon icon,
                                            DialogButtons buttons, DialogAnswer defaultAnswer) {
    std::lock_guard lock(m_mutex);
    Shown s;
    s.title = title;
    s.text = text;
    s.icon = icon;
    s.buttons = buttons;
    s.defaultAnswer = defaultAnswer;
    if (m_answers.empty()) {
        s.answer = quietAnswer(buttons);
    } else {
        s.answer = m_answers.front();
        m_answers.pop_front();
    }
    m_shown.push_back(s);
    return s.answer;
}

std::optional<std::string> ScriptedDialogService::input(std::string_view title, std::string_view prompt,
                                                        std::string_view initial) {
    std::lock_guard lock(m_mutex);
    Shown s;
    s.isInput = true;
    s.title = title;
    s.text = prompt;
    s.initial = initial;
    s.buttons = DialogButtons::OkCancel;
    s.defaultAnswer = DialogAnswer::Ok;
    if (!m_inputs.empty()) {
        s.inputAnswer = m_inputs.front();
        m_inputs.pop_front();
    }
    s.answer = s.inputAnswer ? DialogAnswer::Ok : DialogAnswer::Cancel;
    m_shown.push_back(s);
    return s.inputAnswer;
}

std::vector<ScriptedDialogService::Shown> ScriptedDialogService::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

void ScriptedDialogService::clear() {
    std::lock_guard lock(m_mutex);
    m_answers.clear();
    m_inputs.clear();
    m_shown.clear();
}

namespace {

bool haveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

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

} // namespace

DialogAnswer DialogService::timedMessage(std::string_view title, std::string_view text, int /*seconds*/) {
    return message(title, text, DialogIcon::Information, DialogButtons::Ok, DialogAnswer::Ok);
}

namespace {
std::atomic<bool> g_waitingWindowsClosed{false};
}

void closeWaitingWindows() {
    g_waitingWindowsClosed = true;
    if (!haveWidgets())
        return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible())
            dialog->reject(); // a message box's exec then gives no button: its quiet answer
    }
}

bool waitingWindowsClosed() { return g_waitingWindowsClosed; }

DialogAnswer QtDialogService::timedMessage(std::string_view title, std::string_view text, int seconds) {
    if (waitingWindowsClosed())
        return stderrQuiet().message(title, text, DialogIcon::Information, DialogButtons::Ok, DialogAnswer::Ok);
    if (!haveWidgets() || seconds <= 0)
        return DialogService::timedMessage(title, text, seconds);
    QMessageBox box(QMessageBox::Information, fromCp1255(title), fromCp1255(text), QMessageBox::Ok);
    if (hasHebrew(title) || hasHebrew(text))
        box.setLayoutDirection(Qt::RightToLeft);
    QTimer::singleShot(seconds * 1000, &box, [&box] { box.accept(); });
    box.exec();
    return DialogAnswer::Ok;
}

DialogAnswer QtDialogService::message(std::string_view title, std::string_view text, DialogIcon icon,
                                      DialogButtons buttons, DialogAnswer defaultAnswer) {
    if (!haveWidgets() || waitingWindowsClosed())
        return stderrQuiet().message(title, text, icon, buttons, defaultAnswer);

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
    QMessageBox box(toIcon(icon), fromCp1255(title), fromCp1255(text), set);
    if (hasHebrew(title) || hasHebrew(text))
        box.setLayoutDirection(Qt::RightToLeft);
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
        return stderrQuiet().input(title, prompt, initial);
    QInputDialog dialog;
    dialog.setWindowTitle(fromCp1255(title));
    dialog.setLabelText(fromCp1255(prompt));
    dialog.setTextValue(fromCp1255(initial));
    if (hasHebrew(title) || hasHebrew(prompt) || hasHebrew(initial))
        dialog.setLayoutDirection(Qt::RightToLeft);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return toCp1255(dialog.textValue());
}

bool quietRequested() {
    const char* quiet = std::getenv("VARNO_QUIET");
    return quiet && std::string_view(quiet) == "1";
}

bool canShowDialogs() {
    if (quietRequested() || !haveWidgets() || waitingWindowsClosed())
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

namespace {
std::atomic<DialogService*> g_dialogs{nullptr};
}

DialogService& dialogs() {
    if (DialogService* d = g_dialogs.load())
        return *d;
    if (canShowDialogs()) {
        static QtDialogService qt;
        return qt;
    }
    return stderrQuiet();
}

void setDialogs(DialogService* service) { g_dialogs.store(service); }

} // namespace varno::platform
