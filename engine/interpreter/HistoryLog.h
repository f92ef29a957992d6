#pragma once
// The engine's history file and the lines of its log window.
//
// Every run leaves one history file beside the program (the program's path
// with ".History.txt"); the desktop reads it after the run. Lines reach the
// file in runs, each within a few hundredths of a second and at once with
// flush(), so another program may read it while the run goes on; a file
// removed or renamed under the run is made again by the next write.
// The log window keeps the last 400 interpreter lines.

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TextFile.h"

namespace varno::interp {

enum LogLevel { LogCommand = 0, LogExecution = 1, LogResult = 2, LogError = 3 };

class HistoryLog {
public:
    static constexpr std::size_t kWindowLines = 400;
    static constexpr std::string_view kPrefix = "            |";

    void setFileName(std::string path) { m_file.setPath(std::move(path)); }
    const std::string& fileName() const { return m_file.path(); }

    // The interpreter's one logging operation: history file and log window.
    void LogMessage(int level, std::string_view text);
    // A line for the history file only, for a message the window shows already
    // (the FTP client's protocol lines, the zip component's progress).
    void WriteHistoryLine(int level, std::string_view text);
    // Puts the lines given so far into the file (before another program
    // is told to look at it, and at the run's end).
    void flush();

    // Switches of one run.
    bool SkipCommandLog = false;
    bool SkipExecutionLog = false;
    bool SkipResultLog = false;
    bool HistoryOff = false;
    void resetSwitches();
    // SKIPLOGGING: nothing more reaches the history file, which is deleted.
    void skipLogging();

    // Secrets never reach the file or the window in the clear: every
    // occurrence of a registered value is written as "<hidden>".
    void addSecret(std::string_view value);
    std::string maskSecrets(std::string_view text) const;

    // The log window's lines (most recent last) and a hook for the view.
    const std::deque<std::string>& windowLines() const { return m_window; }
    void clearWindow();
    std::function<void()> onWindowChanged;

private:
    void maskSecretsIn(std::string& out, std::size_t from) const;
    bool dropped(int level) const;
    void writeLine(std::string_view line);

    platform::LineAppender m_file;
    std::deque<std::string> m_window;
    std::vector<std::string> m_secrets;
};

}  // namespace varno::interp
