/*
 * Decides who answers a dialog: a service set by setDialogs, else the screen layer's where a
 * person can see it, else a quiet one that writes to stderr. The quiet and scripted services share
 * quietAnswer, so an unanswered box gets the same reply from both. The service and the screen
 * layer are held as atomic pointers that are not owned here, and a stop flag, once set, turns the
 * default choice to the quiet service for the rest of the run.
 */
#include "platform/DialogService.h"

#include "platform/Cp1255.h"

#include <QCoreApplication>
#include <QVariant>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace varno::platform {
namespace {

// Each CR and LF is replaced singly, so "a\r\nb" keeps its length and shows two blanks.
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

} // namespace

DialogService& stderrDialogs() {
    static QuietDialogService s(logToStderr);
    return s;
}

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
    // Reached only by a value outside the enumerators.
    return DialogAnswer::Cancel;
}

QuietDialogService::QuietDialogService(std::function<void(std::string_view)> log) : m_log(std::move(log)) {}

// The default answer is ignored on purpose of the quiet rule: a YesNo box whose default is Yes
// still gets No.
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

// The lock spans both taking the answer and recording it, so the record keeps the order in which
// answers were used. A queued answer is returned as it is, without being matched to the buttons: a
// queued Yes answers even an Ok box.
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

// An empty queue and a queued nullopt both count as Cancel, while a queued empty string is an Ok
// with empty text.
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

// Returns a copy, so the caller can read it while other threads go on showing dialogs.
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
std::atomic<bool> g_waitingWindowsClosed{false};
std::atomic<ScreenLayer*> g_screen{nullptr};
} // namespace

void setScreenLayer(ScreenLayer* layer) { g_screen.store(layer); }

// Asks by class name, which needs no widgets header here and also accepts a subclass of
// QApplication.
bool haveWidgets() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->inherits("QApplication");
}

DialogAnswer DialogService::timedMessage(std::string_view title, std::string_view text, int /*seconds*/) {
    return message(title, text, DialogIcon::Information, DialogButtons::Ok, DialogAnswer::Ok);
}

// The flag goes up before the open windows are rejected, so code that asks canShowDialogs() while
// they close already gets false.
void closeWaitingWindows() {
    g_waitingWindowsClosed = true;
    ScreenLayer* screen = g_screen.load();
    if (screen && haveWidgets())
        screen->rejectOpenDialogs();
}

bool waitingWindowsClosed() { return g_waitingWindowsClosed; }

bool quietRequested() {
    const char* quiet = std::getenv("VARNO_QUIET");
    return quiet && std::string_view(quiet) == "1";
}

// haveWidgets() has to pass before the platform name is read, as it proves that the application
// object exists.
bool canShowDialogs() {
    if (!g_screen.load() || quietRequested() || !haveWidgets() || waitingWindowsClosed())
        return false;
    const QString platform = QCoreApplication::instance()->property("platformName").toString();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

namespace {
std::atomic<DialogService*> g_dialogs{nullptr};
}

// The choice is made anew at each call, so a reference kept from before a stop or a setDialogs()
// does not follow the change. A service that was set wins even after a stop or in a quiet run.
DialogService& dialogs() {
    if (DialogService* d = g_dialogs.load())
        return *d;
    if (canShowDialogs())
        return g_screen.load()->dialogs();
    return stderrDialogs();
}

void setDialogs(DialogService* service) { g_dialogs.store(service); }

} // namespace varno::platform
