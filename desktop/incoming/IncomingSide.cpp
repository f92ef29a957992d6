/*
 * Gives the incoming commands their access to the desktop: message boxes that do not block an
 * unattended run, notices, and the test whether the engine is still working. The object hangs
 * below the desktop as a named child, and incomingSide finds it by that name instead of through a
 * global. The helpers in the incoming namespace keep no state: they convert literals to the
 * program's code page, compare text and bring dates and times of several layouts into one.
 */
#include "desktop/incoming/IncomingSide.h"

#include <cctype>

#include "desktop/main/BusyPolling.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/EngineSide.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"

namespace varno::desktop {

IncomingSide::IncomingSide(Desktop& desktop, EngineSide& side)
    : QObject(&desktop), m_desktop(desktop), m_side(side) {
    // incomingSide looks for exactly this name, so the two strings must change together.
    setObjectName(QStringLiteral("IncomingSide"));
    // The timer is a member and also a Qt child. Members are destroyed before the QObject base, so
    // it leaves the child list in time and is not deleted twice.
    Timer_DelFiles.setParent(this);
}

bool IncomingSide::quiet() const { return m_desktop.unattended(); }

// An unattended run logs the text and gets its answer from quietAnswer without waiting. Otherwise
// No is passed as the fallback of a yes/no question, so a caller has to compare with Yes before it
// changes anything.
platform::DialogAnswer IncomingSide::box(std::string_view title, std::string_view text, platform::DialogIcon icon,
                                         platform::DialogButtons buttons) {
    if (quiet()) {
        m_desktop.logQuietMessage("Message not shown: " + std::string(title) + ": " + std::string(text));
        return platform::quietAnswer(buttons);
    }
    const auto fallback = buttons == platform::DialogButtons::YesNo ? platform::DialogAnswer::No
                                                                     : platform::DialogAnswer::Ok;
    return m_desktop.ui().message(title, text, icon, buttons, fallback);
}

// Unlike box, this returns no answer and does not test for an unattended run. The notice is handed
// over to the desktop's tells.
void IncomingSide::tell(std::string_view title, std::string_view text, platform::DialogIcon icon) {
    Tell item;
    item.title = title;
    item.text = text;
    item.icon = icon;
    m_desktop.tells().post(std::move(item));
}

// A false result can have a side effect: a stale flag is dropped on the way, so that a dead run is
// not taken for a live one again.
bool IncomingSide::engineStillRuns() {
    const DesktopState& s = m_desktop.state;
    const std::string dataDir = Desktop::diskFolder(s.Varnodir);
    switch (engineFlagState(dataDir, 6, s.Engine_Task_Id)) {
    case FlagState::Running: return true;
    case FlagState::Stale: dropStaleFlag(dataDir, m_side.pollingHooks().Report_Event); return false;
    case FlagState::Ending:  // the flag is gone: the answers are complete
    case FlagState::Idle: return false;
    }
    return false;
}

// Gives null when the desktop has no such direct child, that is before installEngineSide has run.
IncomingSide* incomingSide(Desktop& desktop) {
    return desktop.findChild<IncomingSide*>(QStringLiteral("IncomingSide"), Qt::FindDirectChildrenOnly);
}

namespace incoming {

std::string h(const char* utf8) { return platform::utf8ToCp1255(utf8); }

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

namespace {

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Empty parts are kept, so "1--2" gives three parts and fails the digit tests of the callers. Text
// without a separator comes back as one part.
std::vector<std::string> splitOn(std::string_view text, std::string_view separators) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

std::string two(const std::string& digits) { return digits.size() == 1 ? "0" + digits : digits; }

}  // namespace

// "9:5:30" gives "09:05", and "0930" and "093015" both give "09:30". Other text is cut to its
// first five characters. Hours and minutes are not checked for range.
std::string displayTime(std::string_view value) {
    if (value.empty()) return {};
    const auto parts = splitOn(value, ":-.");
    if (parts.size() >= 2 && allDigits(parts[0]) && allDigits(parts[1]) && parts[0].size() <= 2 &&
        parts[1].size() <= 2)
        return two(parts[0]) + ":" + two(parts[1]);
    if (parts.size() == 1 && allDigits(value) && (value.size() == 4 || value.size() == 6))
        return std::string(value.substr(0, 2)) + ":" + std::string(value.substr(2, 2));
    return std::string(value.substr(0, 5));
}

// The result is day/month/two-digit year: "2024-3-7" and "7.3.2024" both give "07/03/24". A first
// part of four digits marks the year-first order.
std::string displayDate(std::string_view value) {
    if (value.empty()) return {};
    const auto parts = splitOn(value, "-/.");
    if (parts.size() == 3 && allDigits(parts[0]) && allDigits(parts[1]) && allDigits(parts[2])) {
        if (parts[0].size() == 4 && parts[1].size() <= 2 && parts[2].size() <= 2)  // year first
            return two(parts[2]) + "/" + two(parts[1]) + "/" + parts[0].substr(2);
        if (parts[0].size() <= 2 && parts[1].size() <= 2 && (parts[2].size() == 2 || parts[2].size() == 4))
            return two(parts[0]) + "/" + two(parts[1]) + "/" + parts[2].substr(parts[2].size() - 2);
    }
    // Without separators the length decides the order: six digits are read day first, "070324",
    // and eight digits year first, "20240307". Both give "07/03/24".
    if (parts.size() == 1 && allDigits(value)) {
        if (value.size() == 6)
            return std::string(value.substr(0, 2)) + "/" + std::string(value.substr(2, 2)) + "/" +
                   std::string(value.substr(4, 2));
        if (value.size() == 8)
            return std::string(value.substr(6, 2)) + "/" + std::string(value.substr(4, 2)) + "/" +
                   std::string(value.substr(2, 2));
    }
    // An unknown layout is shown as it came, with dashes turned into slashes.
    std::string shown(value);
    for (char& c : shown)
        if (c == '-') c = '/';
    return shown;
}

// Takes the text from the first occurrence of the key up to the next blank or the end: "T:" in
// "D:07/03/24 T:09:30" gives "09:30". A missing key and an empty value both give an empty string.
std::string keyValue(std::string_view key, std::string_view record) {
    const size_t at = record.find(key);
    if (at == std::string_view::npos) return {};
    const std::string_view rest = record.substr(at + key.size());
    return std::string(rest.substr(0, rest.find(' ')));
}


}  // namespace incoming

}  // namespace varno::desktop
