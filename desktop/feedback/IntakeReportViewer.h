#pragma once
// The intake report viewer's work (window PReadShg): one intake report
// (".SHG", ".SHR") counted by event (taken in, erroneous, all), the event
// names from the plant's ERUIM02X.VSF, the choice of one event or all and of
// a record filter, and OK handing the chosen event to the event field viewer.
// No widgets here; PReadShgWindow shows and forwards.

#include "desktop/feedback/SpreadsheetExport.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop {
class Desktop;
class Grid;
}

namespace varno::desktop::feedback {

struct EventCount {
    std::string code; // column 0
    std::string name; // column 1
    int taken = 0;     // column 2 (status "1"); shown empty while 0
    int erroneous = 0; // column 3 (status "2")
    int total = 0;     // column 4
};

// The event code of a record line: its first three characters, "8" and
// characters 18-20 for "800", "8" and characters 9-11 for "110".
std::string Intake_Event_Code(std::string_view line);

// The sent file's name as the header line shows it ("ABC-12-3-45"); empty
// when the line gives none.
std::string Original_File_Name(std::string_view headerLine);

// Column 4 of the first row whose column 3, without "*", is the code.
std::string Find_Event_Name(const Grid& table, std::string_view code);

class IntakeReportViewer {
public:
    enum class Option { Hakol, Nikletu, Shguim_Bilvad };
    enum class OkOutcome { Stopped, ViewerShown, ViewerShownAndClose };

    explicit IntakeReportViewer(Desktop& desktop);

    // The window's load: reads the table and the report (the unrecognised
    // statuses are reported, one box each) and sets the options.
    void load();

    const std::vector<EventCount>& events() const { return m_events; }
    const std::string& originalName() const { return m_originalName; }
    const std::string& reportPath() const;

    // Chk_Tzugat_Kol_HaEruim and the three options.
    bool allEvents() const { return m_allEvents; }
    bool allEventsEnabled() const { return m_allEventsEnabled; }
    Option option() const { return m_option; }
    bool hakolEnabled() const { return m_hakolEnabled; }
    // A person's click on the check box.
    void clickAllEvents(bool ticked);
    // A person's click on an option.
    void clickOption(Option option);
    ExportFilter filter() const;

    // Marked event rows (1-based, as the grid numbers them).
    const std::set<int>& marked() const { return m_marked; }
    void setMarked(std::set<int> rows) { m_marked = std::move(rows); }

    // OK (and a double click on the grid): the chosen event goes into
    // Current_Event_Record and `showViewer` runs the event field viewer.
    OkOutcome ok(const std::function<void()>& showViewer);

    static std::string caption();

private:
    void message(const std::string& title, const std::string& text);

    Desktop& m_desktop;
    std::vector<EventCount> m_events;
    std::string m_originalName;
    bool m_allEvents = true;
    bool m_allEventsEnabled = true;
    Option m_option = Option::Hakol;
    bool m_hakolEnabled = true;
    std::set<int> m_marked;
};

} // namespace varno::desktop::feedback
