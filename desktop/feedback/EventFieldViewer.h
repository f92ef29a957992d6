#pragma once
// The event field viewer's work (window Tovarno): for the event chosen in an
// intake report it builds the field list, lays the fields out as its grid
// `vs` shows them, and hands over to the spreadsheet export. No widgets here;
// TovarnoWindow shows the result and closes half a second later.

#include "desktop/feedback/FeedbackRecord.h"
#include "desktop/feedback/SpreadsheetExport.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop {
class Desktop;
}

namespace varno::desktop::feedback {

// Lays out REP\ERUA.TMP's lines as the grid shows them.
FieldGrid Load_Field_Grid(std::string_view tmpBytes, const std::string& workingCode, const std::string& subCode,
                          const std::string& mifal, const std::string& eventName);

class EventFieldViewer {
public:
    explicit EventFieldViewer(Desktop& desktop);

    // The window's load: the field list and grid, then the export. False when
    // a definition file is missing: the message was shown, nothing exported.
    bool load(bool allEventsMode, ExportFilter filter);

    const FieldGrid& grid() const { return m_grid; }
    const ExportResult& exportResult() const { return m_export; }
    const std::string& Shown_Event_Code() const { return m_shownCode; }
    const std::string& Sub_Event_Code() const { return m_subCode; }
    const std::string& Event_Name() const { return m_eventName; }
    const SpecialFieldTable& Vs_Eruim() const { return m_special; }

    static std::string caption(); // the window's own caption

    // Sets the busy pointer back (before a message, once the export is done).
    std::function<void()> resetPointer;

private:
    Desktop& m_desktop;
    FieldGrid m_grid;
    ExportResult m_export;
    std::string m_shownCode;
    std::string m_subCode;
    std::string m_eventName;
    SpecialFieldTable m_special;
};

} // namespace varno::desktop::feedback
