#pragma once
// The automatic sending schedule: a 30-second tick that counts the minutes
// toward the next sending (interval mode) or waits for the fixed hours of the
// day, honours READY.NOW and the trigger file of the main sending folder,
// shows the time of the next sending (LBL_Shigur, FTPINFO.TXT) and, when a
// sending is due and the engine and folders allow it, runs the watched-folder
// scan and then the send-all command. Also the daily status report, called on
// every counted tick.
//
// Nothing due is lost: a fixed hour stays due from its minute until a run
// gets past the engine and folder tests, and a due interval or READY.NOW that
// finds the engine busy stays due for the next tick.

#include <QObject>
#include <QTimer>

#include <string>
#include <string_view>

#include "desktop/outgoing/WatchedFolderScan.h"

namespace varno::desktop {

class Desktop;

// A time of day as hours with a fraction ("07:30" gives 7.5); a text without
// a colon gives its value; empty, several colons or no number give 0; a "-"
// at either end (of a text longer than one character) makes it negative.
double Time_To_Decimal(std::string_view text);

// Minutes as the label shows them: 12, 4.5, 0.5, -3.
std::string minutesText(double minutes);

class AutomaticSending : public QObject {
    Q_OBJECT
public:
    explicit AutomaticSending(Desktop& desktop);

    // The wait after a fixed hour was met.
    int oneMinuteMs = 60000;
    WatchedFolderScan& scan() { return m_scan; }

    // The tick; a tick that comes while one is under way (its one-minute wait
    // or its scan) is dropped.
    void Timer_Check_Shigur_Timer();
    bool tickRunning() const { return m_running; }

private:
    void fromStatus();
    void scanEnded();
    void noFilesToSend();
    void rearm();
    bool engineRunning();
    bool dueHoursMet();
    void showNextHour();
    void writeInfo(const std::string& text);
    void freeLine(const std::string& text);
    void writeTrigger(const std::string& line);
    std::string triggerPath() const;
    void serverCheck();

    Desktop& m_desktop;
    WatchedFolderScan m_scan;
    QTimer m_minute;
    bool m_running = false;
};

// The schedule installed in a desktop, or nullptr.
AutomaticSending* automaticSending(Desktop& desktop);

}  // namespace varno::desktop
