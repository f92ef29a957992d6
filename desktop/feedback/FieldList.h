#pragma once
// The field list of one event (REP\ERUA.TMP, 80-character lines) built from
// the bureau's definition files: the generic ERUA.DFN, the plant's field file
// of a 7xx or 800-family event ($MEDA<code>.FLD / $MED8<sub>.FLD in the
// folder that ZEMRO.INI names) and the product's field dictionary
// SCRINFO.DAT. In all-events mode the dictionary also fills the special-field
// table. Texts and paths are CP1255; paths are the disk's (mapped) folders.

#include "desktop/feedback/FeedbackRecord.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop::feedback {

// One row of the field grid `vs` (columns 0-8).
struct FieldRow {
    std::string number;   // 0: row number
    std::string name;     // 1: red when marked
    std::string position; // 2
    std::string length;   // 3
    std::string picture;  // 4: Field_Mask of the type
    std::string content;  // 5
    std::string type;     // 6: type letter
    bool marked = false;  // 8: "*"
    bool hidden = false;
};

struct FieldGrid {
    std::optional<std::string> caption; // set when ERUA.TMP has a title line
    FieldRow headings;                  // row 0
    std::vector<FieldRow> rows;         // rows 1 and on
};

struct FieldListInput {
    std::string dataFolder;    // Varnodir, on disk
    std::string programFolder; // DLL_SubSystemPath, on disk
    std::string mifal;         // the plant, five digits
    std::string workingCode;   // Working_Event_Code ("800" for the 800 family)
    std::string subCode;       // Sub_Event_Code
    bool allEvents = false;
};

struct FieldListResult {
    // False when ERUA.DFN, the folder REP or SCRINFO.DAT is missing; nothing
    // was written and `missingPath` names what was looked for.
    bool built = false;
    std::string missingPath;
    std::string tmpPath;         // REP\ERUA.TMP
    std::string workingCode;     // Working_Event_Code afterwards
    std::optional<std::string> eventName; // set when the dictionary gave one
    SpecialFieldTable specialFields;      // filled in all-events mode
};

FieldListResult Build_Field_List(const FieldListInput& input);

// Whether a line of ERUA.DFN belongs to the event's field list.
bool Keep_Definition_Line(std::string_view line, std::string_view workingCode, bool allEvents);

// The field-list line of one line of a field file; nullopt when the line is
// not a field or lies outside the event's record. `workingCode` is the code
// the file was chosen for ("8" and the sub-code for the 800 family).
std::optional<std::string> Field_File_Line(std::string_view line, std::string_view workingCode);

// The field-list line of a SCRINFO.DAT field line (already padded and with
// its type code mended); nullopt for a field of length 0.
std::optional<std::string> Scrinfo_Field_Line(std::string_view paddedLine);

} // namespace varno::desktop::feedback
