/*
 * Gives an Outgoing its naming dialogs and implements the scripted ones, which answer from queues
 * instead of showing windows. Each scripted dialog first logs its call in `shown`, then takes the
 * next answer from its own queue. A queue that has run out answers as a cancel or a no.
 */
#include "desktop/outgoing/Outgoing.h"

#include "desktop/main/Desktop.h"
#include "desktop/outgoing/IntakeParameters.h"
#include "platform/Cp1255.h"

namespace varno::desktop {

Outgoing* outgoing(Desktop& desktop) { return desktop.findChild<Outgoing*>(QString(), Qt::FindDirectChildrenOnly); }

// The desktop becomes the QObject parent: it deletes this object, and outgoing() finds it among
// the direct children.
Outgoing::Outgoing(Desktop& desktop) : QObject(&desktop), m_desktop(desktop) {}

Outgoing::~Outgoing() = default;

NamingDialogs& Outgoing::dialogs() {
    // Dialogs set from outside win, even after own ones were made; own ones are made once and
    // kept.
    if (m_dialogs) return *m_dialogs;
    if (!m_ownDialogs) m_ownDialogs = m_makeDialogs ? m_makeDialogs() : std::make_unique<ScriptedNamingDialogs>();
    return *m_ownDialogs;
}

// ------------------------------------------------------------ scripted dialogs

namespace {

// With {A, B} queued, returns A and leaves B.
template <typename T>
T takeFront(std::vector<T>& queue, T otherwise) {
    if (queue.empty()) return otherwise;
    T value = std::move(queue.front());
    queue.erase(queue.begin());
    return value;
}

}  // namespace

std::optional<std::string> ScriptedNamingDialogs::chooseFile(const FileChoice& choice) {
    shown.push_back("chooseFile " + choice.title);
    return takeFront(files, std::optional<std::string>());
}

std::optional<std::string> ScriptedNamingDialogs::PRename(const ShortNameAsk& ask) {
    shown.push_back("PRename " + ask.fl + " " + ask.hdrLabel);
    return takeFront(shortNames, std::optional<std::string>());
}

Destination ScriptedNamingDialogs::Pyaad(const std::string& fl) {
    shown.push_back("Pyaad " + fl);
    return takeFront(destinations, Destination::Cancel);
}

std::optional<std::string> ScriptedNamingDialogs::ChoseDir(const std::string& startFolder) {
    shown.push_back("ChoseDir " + startFolder);
    return takeFront(folders, std::optional<std::string>());
}

bool ScriptedNamingDialogs::PRenNoh(const std::string& fl, const std::string& name) {
    shown.push_back("PRenNoh " + fl + " " + name);
    return takeFront(attendanceAnswers, false);
}

bool ScriptedNamingDialogs::PKlita(IntakeParameters& model) {
    shown.push_back("PKlita " + model.fl());
    auto step = takeFront(intake, std::optional<std::function<void(IntakeParameters&)>>());
    if (!step) return false;
    // An empty function queued leaves the model unchanged but still reaches accept(), whose
    // returned value means refusal.
    if (*step) (*step)(model);
    return !model.accept().has_value();
}

}  // namespace varno::desktop
