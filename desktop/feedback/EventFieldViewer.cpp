/*
 * Turns the event chosen in the desktop state into a field grid and a spreadsheet export.
 * EventFieldViewer::load settles the working, shown and sub codes, has the field list written to a
 * text file, parses that file with Load_Field_Grid and passes the rows on to
 * Export_To_Spreadsheet. The order matters, because the field list gives back the working code and
 * the event name that the grid needs. The results stay in the members for the window to read.
 */
#include "desktop/feedback/EventFieldViewer.h"

#include "desktop/feedback/FeedbackText.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/HebrewText.h"
#include "platform/DialogService.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop::feedback {

namespace {

std::string converted(std::string_view text) { return trimBlanksTabs(Dos_To_Logical_Hebrew(text)); }

} // namespace

FieldGrid Load_Field_Grid(std::string_view tmpBytes, const std::string& workingCode, const std::string& subCode,
                          const std::string& mifal, const std::string& eventName) {
    FieldGrid grid;
    const std::vector<std::string> lines = platform::splitLines(tmpBytes);
    // Without lines the caption stays unset, and TovarnoWindow then falls back on the viewer's own
    // caption.
    if (lines.empty())
        return grid;
    grid.caption = cp("ארוע ") + workingCode + "  " + trimBlanksTabs(eventName);
    bool headingsDone = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        // Padding to 80 lets line[0] be read even when the line is empty.
        std::string line = padRight(lines[i], 80);
        if (line[0] != '|')
            continue;
        const size_t marks = line.find("###");
        // A three-character replacement keeps the fixed columns behind it in place.
        if (marks != std::string::npos)
            line.replace(marks, 3, workingCode == "800" ? subCode : left(workingCode, 3));
        FieldRow row;
        // Counted from the rows stored so far, so the first row after the headings gets 1.
        row.number = std::to_string(grid.rows.size() + 1);
        std::string name = columns(line, 65, 79);
        // columns() pads to the full 15 characters, so back() is column 79 and exists even for a
        // blank name.
        if (name.back() == '*') {
            name.pop_back();
            row.marked = true;
        }
        row.name = converted(name);
        row.position = converted(columns(line, 59, 63));
        row.length = converted(columns(line, 54, 57));
        row.picture = Dos_To_Logical_Hebrew(trimBlanksTabs(columns(line, 48, 52)));
        // The heading line comes first and keeps its own text here; the data rows get a mask made
        // from type and length.
        if (headingsDone)
            row.picture = Field_Mask(row.picture, numberValue(columns(line, 54, 57)));
        row.content = converted(columns(line, 17, 46));
        // The name is compared before the star is added. The row stays in the grid with its
        // number, so the visible numbers skip one.
        if ((workingCode.rfind("88", 0) == 0 || workingCode.rfind("89", 0) == 0) && row.name == cp("מספר עובד")) {
            row.content = "00000000";
            row.name += "*";
            row.hidden = true;
        }
        // The plant is filled in only where the file left the content empty: at position 8 for a
        // special code, otherwise at 4.
        const long long plantPosition = isSpecialCode(workingCode) ? 8 : 4;
        if (row.content.empty() && numberValue(row.position) == plantPosition && !row.position.empty())
            row.content = mifal;
        row.type = converted(columns(line, 49, 52));
        if (!headingsDone) {
            row.number.clear();
            grid.headings = std::move(row);
            headingsDone = true;
        } else {
            grid.rows.push_back(std::move(row));
        }
    }
    grid.headings.number = cp("מס.");
    return grid;
}

EventFieldViewer::EventFieldViewer(Desktop& desktop) : m_desktop(desktop), m_special(emptySpecialFieldTable()) {}

std::string EventFieldViewer::caption() { return cp("הצגת ארוע מקובץ היזון חוזר"); }

bool EventFieldViewer::load(bool allEventsMode, ExportFilter filter) {
    DesktopState& s = m_desktop.state;
    m_eventName.clear();
    m_subCode.clear();
    s.Working_Event_Code = s.Current_Event_Record;
    m_shownCode = left(s.Working_Event_Code, 3);
    // For example, "8215" is shown whole, gives the sub code "215" and is worked on as "800".
    if (!s.Working_Event_Code.empty() && s.Working_Event_Code[0] == '8') {
        m_shownCode = s.Working_Event_Code;
        m_subCode = right(s.Working_Event_Code, 3);
        s.Working_Event_Code = "800";
    }
    // Emptied on each load, so a single-event load does not keep the table of an earlier
    // all-events load.
    m_special = emptySpecialFieldTable();

    FieldListInput in;
    in.dataFolder = Desktop::diskFolder(s.Varnodir);
    in.programFolder = Desktop::diskFolder(s.DLL_SubSystemPath);
    in.mifal = s.Mifal;
    in.workingCode = s.Working_Event_Code;
    in.subCode = m_subCode;
    in.allEvents = allEventsMode;
    FieldListResult list = Build_Field_List(in);
    if (!list.built) {
        // The pointer goes back first, or the message would wait for an answer under the busy
        // cursor.
        if (resetPointer)
            resetPointer();
        m_desktop.ui().message(caption(), cp("הקובץ") + "\n" + list.missingPath + "\n" + cp("אינו קיים"),
                               platform::DialogIcon::Information, platform::DialogButtons::Ok,
                               platform::DialogAnswer::Ok);
        return false;
    }
    s.Working_Event_Code = list.workingCode;
    if (list.eventName)
        m_eventName = *list.eventName;
    if (allEventsMode)
        m_special = std::move(list.specialFields);

    // A file that cannot be read counts as empty text.
    m_grid = Load_Field_Grid(platform::readFile(list.tmpPath).value_or(std::string()), s.Working_Event_Code,
                             m_subCode, s.Mifal, m_eventName);

    ExportInput ex;
    ex.reportPath = Desktop::diskFolder(s.Intake_Report_Path);
    ex.repFolder = platform::extractFileDir(list.tmpPath);
    ex.filter = filter;
    ex.allEvents = allEventsMode;
    ex.shownCode = m_shownCode;
    ex.workingCode = s.Working_Event_Code;
    ex.subCode = m_subCode;
    ex.fields = m_grid.rows;
    ex.specialFields = m_special;
    ex.mifal = s.Mifal;
    ex.hdr = s.Hdr;
    ex.user = s.User;
    ex.today = platform::clock().now().date();
    // The export gets the same callback, so it must bear being called more than once.
    ex.resetPointer = resetPointer;
    m_export = Export_To_Spreadsheet(m_desktop, ex);
    return true;
}

} // namespace varno::desktop::feedback
