#pragma once
// Stand-in for the Windows event log: each report goes to syslog (facility
// LOG_USER, ident = the source name, text in UTF-8) and is appended as one
// line to the file "<source>.EventLog.txt" in the given folder (CP1255, CR LF):
//
//   dd/mm/yyyy hh:mm:ss TYPE ID SOURCE: TEXT
//
// TYPE is "ERROR", "WARNING" or "INFORMATION"; ID is the event id as the
// Windows event viewer shows it (its low 16 bits, in decimal, so 0xC0000103
// shows as 259); TEXT has every CR and LF replaced by a blank. The date and
// time come from the process clock (platform/Clock.h). Example:
//
//   13/12/2026 17:50:01 ERROR 3 Varno FTP: E999 ...
//
// A "/" or "\" in the source name becomes "_" in the file name.

#include <string>
#include <string_view>

namespace varno::platform {

enum class EventType { Error, Warning, Information };

class EventLog {
public:
    EventLog(std::string source, std::string folder);

    // False when the line could not be appended to the file.
    bool report(EventType type, int eventId, std::string_view text);

    const std::string& source() const { return m_source; }
    // The file the lines go to.
    std::string filePath() const;

    // The file line for a report, without its CR LF (used by report; public for readers of the file).
    static std::string formatLine(const std::string& timestamp, EventType type, int eventId,
                                  std::string_view source, std::string_view text);

    // To syslog alone: for a report whose folder is not to be written (one
    // refused as open to other accounts).
    static void reportToSystemLog(std::string_view source, EventType type, int eventId, std::string_view text);

private:
    std::string m_source;
    std::string m_folder;
};

} // namespace varno::platform
