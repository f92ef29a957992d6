#pragma once
// The incoming side of the main window: what its routines ask of a person
// (the waiting-files window, the save dialog) and of outside programs, and the
// timers of its own. A window that waits for a person shows only where one can
// answer it; in "NOGUI" and service mode its text is logged and it takes its
// "no" answer.

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/incoming/FetchRetries.h"
#include "platform/DialogService.h"
#include "platform/SmallText.h"

namespace varno::desktop {

class Desktop;
class EngineSide;
struct DesktopState;

struct IncomingHooks {
    // MsgFrm shown modally: 0 not now, 1 show the main window, 2 download all.
    std::function<int()> showMsgFrm;
    // The save dialog: a path, or nullopt when the user cancels.
    std::function<std::optional<std::string>(const std::string& title, const std::string& fileName)> saveDialog;
    // Brings the main window to the front / back to its normal size.
    std::function<void()> activateMainWindow;
    std::function<void()> restoreMainWindow;
};

// The real windows of this side, put in by installEngineSide; a window left
// empty is not shown (its text is logged, it takes its "no").
struct IncomingWindows {
    // MsgFrm shown modally; its answer as showMsgFrm's.
    std::function<int()> waitingFilesForm;
    // The move's save dialog (CP1255 texts): the chosen path as typed,
    // nothing when cancelled.
    std::function<std::optional<std::string>(const DesktopState& s, const std::string& title, const std::string& name)>
        moveTargetDialog;
};

class IncomingSide : public QObject {
    Q_OBJECT
public:
    IncomingSide(Desktop& desktop, EngineSide& side);

    Desktop& desktop() { return m_desktop; }
    EngineSide& engine() { return m_side; }
    IncomingHooks hooks;
    IncomingWindows windows;

    // True where nobody can answer a window ("NOGUI", service mode).
    bool quiet() const;
    // A box of this side: shown where a person can answer, else logged with its "no".
    platform::DialogAnswer box(std::string_view title, std::string_view text, platform::DialogIcon icon,
                               platform::DialogButtons buttons = platform::DialogButtons::Ok);
    // A box that only tells, from a follow-up the background runs (a
    // download's or a server check's end): while a person works in a
    // command's windows it waits until they have closed, then shows once.
    void tell(std::string_view title, std::string_view text, platform::DialogIcon icon);

    // The busy flag of a follow-up tick: true while the engine runs; a flag
    // that no engine backs is logged and removed.
    bool engineStillRuns();

    QTimer Timer_DelFiles;
    // The files and updates that failed, for the unattended download.
    FetchRetries retries;
    // The refusal of the bureau's file was told for the server checks.
    bool bureauRefusalTold = false;
    // Waiting files whose names the lists cannot take, told once.
    std::set<std::string> refusedNames;

private:
    Desktop& m_desktop;
    EngineSide& m_side;
};

// The incoming side a desktop carries, or nullptr.
IncomingSide* incomingSide(Desktop& desktop);

// Small text helpers of the incoming side (CP1255 bytes).
namespace incoming {
std::string h(const char* utf8);  // Hebrew text from UTF-8 source
using platform::trim;
using platform::upperAscii;
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
// "hh:mm" of a "T:" value in any of its forms ("10:20", "10:20:00",
// "10-20-00", "1020", "102000"); the value's first five characters when it
// is none of them.
std::string displayTime(std::string_view value);
// "dd/mm/yy" of a "D:" value in any of its forms ("01-12-26", "1/12/2026",
// "2026-12-01", "011226", "20261201"); the value with "-" as "/" otherwise.
std::string displayDate(std::string_view value);
// The raw word after a key up to the next blank (no zero fill).
std::string keyValue(std::string_view key, std::string_view record);
}  // namespace incoming

}  // namespace varno::desktop
