/*
 * Writes each report twice, to syslog and as a line appended to a text file. Both ways flatten
 * line breaks and cut the event id to 16 bits, so one report stays one line and shows the same
 * number in either place. The syslog part is static and needs no folder, and a mutex shared by the
 * whole process guards it.
 */
#include "platform/EventLog.h"

#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DateText.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <mutex>
#include <syslog.h>

namespace varno::platform {
namespace {

const char* typeWord(EventType type) {
    switch (type) {
    case EventType::Error:
        return "ERROR";
    case EventType::Warning:
        return "WARNING";
    case EventType::Information:
        return "INFORMATION";
    }
    return "INFORMATION";
}

int priority(EventType type) {
    switch (type) {
    case EventType::Error:
        return LOG_ERR;
    case EventType::Warning:
        return LOG_WARNING;
    case EventType::Information:
        return LOG_INFO;
    }
    return LOG_INFO;
}

// Each character is replaced singly, so a CR LF pair becomes two blanks and the length stays the
// same.
std::string flatten(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

// syslog's ident is one setting for the process, so all EventLog objects must share this lock;
// otherwise one source's message could go out under another's name.
std::mutex& syslogMutex() {
    static std::mutex m;
    return m;
}

} // namespace

EventLog::EventLog(std::string source, std::string folder) : m_source(std::move(source)), m_folder(std::move(folder)) {}

std::string EventLog::filePath() const {
    std::string name = m_source;
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    return joinPath(m_folder, name + ".EventLog.txt");
}

std::string EventLog::formatLine(const std::string& timestamp, EventType type, int eventId, std::string_view source,
                                 std::string_view text) {
    // The cast comes before the mask so that a negative id shows as a positive number: -1 becomes
    // 65535.
    const unsigned shownId = static_cast<unsigned>(eventId) & 0xFFFFu;
    std::string line = timestamp;
    line += ' ';
    line += typeWord(type);
    line += ' ';
    line += std::to_string(shownId);
    line += ' ';
    line += flatten(source);
    line += ": ";
    line += flatten(text);
    return line;
}

void EventLog::reportToSystemLog(std::string_view source, EventType type, int eventId, std::string_view text) {
    // openlog keeps the ident pointer, so it must outlive the syslog call.
    std::lock_guard lock(syslogMutex());
    const std::string ident = cp1255ToUtf8(source);
    const std::string message = cp1255ToUtf8(flatten(text));
    openlog(ident.c_str(), LOG_PID, LOG_USER);
    // The text is passed as an argument, never as the format, so a percent sign in it is printed
    // as it stands.
    syslog(LOG_USER | priority(type), "%u %s", static_cast<unsigned>(eventId) & 0xFFFFu, message.c_str());
    closelog();
}

bool EventLog::report(EventType type, int eventId, std::string_view text) {
    const std::string line = formatLine(formatDateTime(clock().now()), type, eventId, m_source, text);
    reportToSystemLog(m_source, type, eventId, text);
    // syslog gives no result, so the returned value speaks for the file alone; by now the report
    // has already gone to syslog, even if this append fails.
    return appendLine(filePath(), line);
}

} // namespace varno::platform
