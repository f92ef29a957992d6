/*
 * Reads the intake report into one count row per event, keeps the choices of event and filter
 * consistent with each other, and hands the chosen event on. load() comes first, as it fills the
 * rows and resets the choices; the click methods then adjust them. ok() checks the selection,
 * stores the event code in the shared desktop state and runs the viewer callback. Marked rows are
 * numbered from 1, one more than their index in m_events.
 */
#include "desktop/feedback/IntakeReportViewer.h"

#include "desktop/feedback/FeedbackText.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/ListFile.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <algorithm>

namespace varno::desktop::feedback {

// Two record types carry the real event further along the line and yield a four-character code: a
// line starting "800" with "123" at characters 18 to 20 gives "8123". For "110" the three
// characters start at 9.
std::string Intake_Event_Code(std::string_view line) {
    const std::string first = left(line, 3);
    if (first == "800")
        return "8" + mid(line, 18, 3);
    if (first == "110")
        return "8" + mid(line, 9, 3);
    return first;
}

// Skips the first four characters and takes the name up to the first dash, or up to the first
// comma if there is no dash at all. "FTP abcdefgh-1" gives "ABC-DE-F-GH". The last part is the
// final two characters, so a longer name loses its middle.
std::string Original_File_Name(std::string_view line) {
    if (line.size() < 4)
        return {};
    const std::string_view rest = line.substr(4);
    size_t p = rest.find('-');
    if (p == std::string_view::npos)
        p = rest.find(',');
    // p is 0-based here: a name needs at least one character before the mark.
    if (p == std::string_view::npos || p == 0)
        return {};
    const std::string name = upperAscii(rest.substr(0, p));
    return mid(name, 1, 3) + "-" + mid(name, 4, 2) + "-" + mid(name, 6, 1) + "-" + right(name, 2);
}

std::string Find_Event_Name(const Grid& table, std::string_view code) {
    // Row 0 is passed over, and asterisks in the code column are ignored when matching. The first
    // match wins; no match gives an empty name.
    for (int row = 1; row < table.rows(); ++row)
        if (replaceAll(table.text(row, 3), "*", "") == code)
            return table.text(row, 4);
    return {};
}

IntakeReportViewer::IntakeReportViewer(Desktop& desktop) : m_desktop(desktop) {}

std::string IntakeReportViewer::caption() { return cp("תצוגת דוח קליטה ושגויים"); }

const std::string& IntakeReportViewer::reportPath() const { return m_desktop.state.Intake_Report_Path; }

void IntakeReportViewer::message(const std::string& title, const std::string& text) {
    m_desktop.ui().message(title, text, platform::DialogIcon::Information, platform::DialogButtons::Ok,
                           platform::DialogAnswer::Ok);
}

void IntakeReportViewer::load() {
    const DesktopState& s = m_desktop.state;
    m_events.clear();
    m_marked.clear();
    m_originalName.clear();
    m_allEvents = true;
    m_allEventsEnabled = true;
    m_option = Option::Hakol;
    m_hakolEnabled = true;

    // The event names; a missing or damaged table leaves them empty.
    Grid table;
    const std::string tablePath = platform::joinPath(
        platform::joinPath(platform::joinPath(Desktop::diskFolder(s.Varnodir), "TBL"), right(s.Mifal, 4)),
        "ERUIM02X.VSF");
    if (const auto found = platform::resolveNoCase(tablePath))
        if (loadGrid(*found, table) != ListFileStatus::Loaded)
            table = Grid();

    const auto bytes = platform::readFile(Desktop::diskFolder(s.Intake_Report_Path));
    for (const std::string& line : bytes ? platform::splitLines(*bytes) : std::vector<std::string>{}) {
        if (upperAscii(left(line, 3)) == "FTP") {
            const std::string name = Original_File_Name(line);
            // A line without a usable name does not wipe out one found earlier; among several
            // names the last stays.
            if (!name.empty())
                m_originalName = name;
            continue;
        }
        const std::string code = Intake_Event_Code(line);
        const std::vector<std::string> fields = splitCarets(line);
        if (fields.size() < 4)
            continue;
        auto row = std::find_if(m_events.begin(), m_events.end(), [&code](const EventCount& e) { return e.code == code; });
        if (row == m_events.end()) {
            m_events.push_back({code, Find_Event_Name(table, code)});
            // push_back may move the rows, so the iterator has to be taken again.
            row = m_events.end() - 1;
        }
        const std::string& status = fields[3];
        if (status == "1")
            ++row->taken;
        else if (status == "2")
            ++row->erroneous;
        else
            message(cp("ספירת רשומות בקובץ"), cp("סטטוס לא מוכר") + "\n" + status + "\n" + line);
        // Unknown statuses count too, so the total can exceed the sum: 5 taken, 2 erroneous and 1
        // unknown make 8.
        ++row->total;
    }

    if (m_events.size() >= 2)
        std::stable_sort(m_events.begin(), m_events.end(), [](const EventCount& a, const EventCount& b) {
            // Compares codes as numbers, so "8123" comes after "900", which a text comparison
            // would reverse.
            return numberValue(a.code) < numberValue(b.code);
        });
    else {
        m_allEvents = false;
        m_allEventsEnabled = false;
        m_hakolEnabled = true;
        m_option = Option::Hakol;
        // The only event is marked in advance. With an empty report nothing is marked, and ok()
        // then asks for a choice.
        if (!m_events.empty())
            m_marked = {1};
    }
}

void IntakeReportViewer::clickAllEvents(bool ticked) {
    m_allEvents = ticked;
    if (ticked) {
        m_hakolEnabled = true;
        m_option = Option::Hakol;
    } else {
        m_hakolEnabled = false;
        m_option = Option::Shguim_Bilvad;
    }
}

// Sets the fields directly because clickAllEvents(false) would replace a choice of Nikletu with
// Shguim_Bilvad. Choosing Hakol leaves the all-events tick as it is.
void IntakeReportViewer::clickOption(Option option) {
    m_option = option;
    if (option != Option::Hakol && m_allEvents) {
        // One event from here on; the person's own choice of filter stays.
        m_allEvents = false;
        m_hakolEnabled = false;
    }
}

ExportFilter IntakeReportViewer::filter() const {
    switch (m_option) {
    case Option::Shguim_Bilvad:
        return ExportFilter::ErroneousOnly;
    case Option::Nikletu:
        return ExportFilter::TakenOnly;
    case Option::Hakol:
        break;
    }
    return ExportFilter::All;
}

IntakeReportViewer::OkOutcome IntakeReportViewer::ok(const std::function<void()>& showViewer) {
    const std::string title = cp("בחירת ארוע מדוח קליטה / שגויים");
    // With all events ticked the first row stands for the selection, which after sorting is the
    // lowest code.
    int chosen = 1;
    if (!m_allEvents) {
        if (m_marked.empty() && m_events.size() == 1)
            m_marked = {1};
        if (m_marked.empty()) {
            message(title, cp("יש לבחור ארוע מהרשימה"));
            return OkOutcome::Stopped;
        }
        if (m_marked.size() > 1) {
            message(title, cp("יש לבחור מהרשימה ארוע אחד בלבד"));
            return OkOutcome::Stopped;
        }
        chosen = *m_marked.begin();
    }
    // Also catches an empty list while all events is ticked, where row 1 does not exist.
    if (chosen < 1 || chosen > static_cast<int>(m_events.size())) {
        message(title, cp("יש לבחור ארוע מהרשימה"));
        return OkOutcome::Stopped;
    }
    // Stored before the callback runs, so that the viewer can read the chosen event from the
    // state.
    m_desktop.state.Current_Event_Record = m_events[static_cast<size_t>(chosen - 1)].code;
    if (showViewer)
        showViewer();
    // With fewer than two events there is nothing else to choose, so the caller is told to close
    // as well.
    return m_events.size() < 2 ? OkOutcome::ViewerShownAndClose : OkOutcome::ViewerShown;
}

} // namespace varno::desktop::feedback
