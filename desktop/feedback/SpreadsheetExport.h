#pragma once
// The spreadsheet export: the chosen records of an intake report, one event
// or all, filtered by intake status, written to REP\FTP2BRUN.REP (tab
// separated, CP1255, CR LF) and to REP\FTP2BRUN.xlsx, which the desktop's
// opener then shows.

#include "desktop/feedback/FeedbackRecord.h"
#include "desktop/feedback/FieldList.h"

#include <QDate>

#include <functional>
#include <string>
#include <vector>

namespace varno::desktop {
class Desktop;
}

namespace varno::desktop::feedback {

enum class ExportFilter { All, TakenOnly, ErroneousOnly };

struct ExportInput {
    std::string reportPath;  // Intake_Report_Path, on disk
    std::string repFolder;   // the data folder's REP, on disk
    ExportFilter filter = ExportFilter::All;
    bool allEvents = false;
    std::string shownCode;   // Shown_Event_Code
    std::string workingCode; // Working_Event_Code
    std::string subCode;     // Sub_Event_Code
    std::vector<FieldRow> fields;         // the field grid's rows 1 and on
    SpecialFieldTable specialFields;      // Vs_Eruim
    std::string mifal, hdr, user;
    QDate today;
    // Sets the busy pointer back (before the message, or once all is written).
    std::function<void()> resetPointer;
};

// One cell of the table: its CP1255 text and whether it was cut from a record
// (where the bytes 128-154 are code page 862 letters).
struct ExportCell {
    std::string text;
    bool fromRecord = false;
};
using ExportLine = std::vector<ExportCell>;

struct ExportResult {
    int written = 0;                 // record lines
    std::vector<ExportLine> lines;   // headings, then the record lines
    std::vector<std::string> trailer;
    std::string repPath;
    std::string xlsxPath;            // set once the .xlsx is in place
    std::string lastRecord;          // Current_Event_Record afterwards
    bool failed = false;             // a file could not be written
    std::string error;
};

// Builds the table from the report (no files).
ExportResult Build_Export_Table(const ExportInput& input);

// The error text of field 4 as the table shows it.
std::string Render_Error_Text(std::string_view field4);
// Field 2 trimmed, runs of blanks shortened.
std::string Shorten_Blanks(std::string_view field2);

// The whole export as the event field viewer runs it: the table file, the
// .xlsx and the opener; the "nothing found" message when no record matched.
// Current_Event_Record holds the last exported record afterwards.
ExportResult Export_To_Spreadsheet(Desktop& desktop, const ExportInput& input);

// The message when nothing was found, by filter.
std::string nothingFoundText(ExportFilter filter);

} // namespace varno::desktop::feedback
