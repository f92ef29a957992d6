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
// FTPEVENT.LOG and FTPLOG.LOG stay open through a run of lines (each event
// of a send's thousand files) and are let go when the program next waits
// for its events; the free lines of FTPSEND.LOG keep it open through a run
// of them (one a file of a send). Each held log is looked at by its name
// before each line: one trimmed, moved, removed or replaced meanwhile is
// opened again by its name, and a link standing there is replaced, never
// followed. Every other log is opened, written and closed for each line.

#include <optional>
#include <string>
#include <string_view>

#include <QTimer>

#include "platform/TextFile.h"

namespace varno::desktop {

class Desktop;

// The event-log stand-in's source: the program's own name.
inline constexpr const char* kEventSource = "VARNOFTR";
// The bound on the request-file names an event mail tries before it gives up.
inline constexpr int kMailRequestAttempts = 20;

class EventReports {
public:
    explicit EventReports(Desktop& desktop);
    // A notice still deferred is written before the program lets it go.
    ~EventReports();
    EventReports(const EventReports&) = delete;
    EventReports& operator=(const EventReports&) = delete;

    void Write_Log(std::string_view step, std::string_view text);
    void Report_Event(std::string_view code, std::string_view severity, std::string_view text);
    void Set_Time_Stamp();

    static bool Is_Event_Log_Code(std::string_view code, std::string_view severity);
    static bool Is_Short_Log_Code(std::string_view code, std::string_view severity);

    // A free line of FTPSEND.LOG (written whatever TRACE says):
    // "dd/mm/yyyy hh:mm:ss " & text. False when it could not be written.
    bool writeFreeLine(std::string_view text);
    // A free line of a run of a step's files (one a file of a send): the
    // run's lines are gathered and reach the log together, in one write,
    // when the run ends, before any other line of the log is written or its
    // size looked at, and at the latest once the program waits for its
    // events again. The lines and their order are those writeFreeLine
    // would write.
    bool writeRunLine(std::string_view text);
    // Writes the gathered lines of the run now; false when they could not be written.
    bool flushFreeLines();
    // Free lines come in runs (one a file of a send): the log stays open
    // from one to the next until the run ends here.
    void endFreeLines() {
        flushFreeLines();
        m_freeLines.close();
    }

    // "CR LF removed, then LF to a blank".
    static std::string flatten(std::string_view line);

    // The events of a step's files come in runs of up to a hundred errors
    // (a send's answers read in one go): while `deferNotices` is set, the
    // error notice FTPERROR.DAT each of them would rewrite is kept, the
    // last one only, and written once by writeDeferredNotice() at the run's
    // end (or before a mail that attaches it, or once the program waits for
    // its events again); a notice written meanwhile is the newer and takes
    // its place.
    void deferNotices(bool on) { m_deferNotices = on; }
    void writeDeferredNotice();

private:
    void Send_Event_Email(std::string_view severity, std::string_view code);
    void writeErrorNotice(const std::string& flatLine);
    void writeNoticeNow(const std::string& flatLine);
    void appendOrFail(const std::string& path, const std::string& line);
    void appendOrFail(platform::HeldAppend& log, const std::string& path, const std::string& line);
    bool holdLogs();

    Desktop& m_desktop;
    platform::HeldAppend m_freeLines;
    std::string m_runLines;      // gathered lines of a run, for m_runLinesPath
    std::string m_runLinesPath;
    platform::HeldAppend m_eventLog;  // FTPEVENT.LOG
    platform::HeldAppend m_shortLog;  // FTPLOG.LOG
    QTimer m_letLogsGo;               // fires once the program waits for its events again
    bool m_deferNotices = false;
    std::optional<std::string> m_deferredNotice;  // the flat line of the last deferred error
};

} // namespace varno::desktop
