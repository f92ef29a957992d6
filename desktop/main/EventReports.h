#pragma once
// Event reports and the trace log of the desktop application:
//
// - the trace log FTPSEND.LOG, one line a step, only when the setting TRACE
//   is "1": "dd/mm/yyyy hh:mm:ss ---- <step> - <text>";
// - event reports, one line an event, always appended to FTPEVENT.LOG:
//   "<severity> <code> dd/mm/yyyy hh:mm:ss <USER>/<plant> - <text>", with the
//   text's line breaks removed; routed on to the short log FTPLOG.LOG, the
//   error notice FTPERROR.DAT, the event-log stand-in (syslog and
//   "VARNOFTR.EventLog.txt" in the data folder, when EVENTLOG is "1") and an
//   event mail handed to the mail program BRUNMAIL.EXE.
//
// Every log file is opened, written and closed for each line, but the free
// lines of FTPSEND.LOG, which keep it open through a run of them (one a file
// of a send) and look at its name before each.

#include <string>
#include <string_view>

#include "platform/TextFile.h"

namespace varno::desktop {

class Desktop;

// The event-log stand-in's source: the program's own name.
inline constexpr const char* kEventSource = "VARNOFTR";
// The bound on the request-file names an event mail tries before it gives up.
inline constexpr int kMailRequestAttempts = 20;

class EventReports {
public:
    explicit EventReports(Desktop& desktop) : m_desktop(desktop) {}

    void Write_Log(std::string_view step, std::string_view text);
    void Report_Event(std::string_view code, std::string_view severity, std::string_view text);
    void Set_Time_Stamp();

    static bool Is_Event_Log_Code(std::string_view code, std::string_view severity);
    static bool Is_Short_Log_Code(std::string_view code, std::string_view severity);

    // A free line of FTPSEND.LOG (written whatever TRACE says):
    // "dd/mm/yyyy hh:mm:ss " & text. False when it could not be written.
    bool writeFreeLine(std::string_view text);
    // Free lines come in runs (one a file of a send): the log stays open
    // from one to the next until the run ends here.
    void endFreeLines() { m_freeLines.close(); }

    // "CR LF removed, then LF to a blank".
    static std::string flatten(std::string_view line);

private:
    void Send_Event_Email(std::string_view severity, std::string_view code);
    void writeErrorNotice(const std::string& flatLine);
    void appendOrFail(const std::string& path, const std::string& line);

    Desktop& m_desktop;
    platform::HeldAppend m_freeLines;
};

} // namespace varno::desktop
