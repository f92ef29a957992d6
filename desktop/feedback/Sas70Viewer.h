#pragma once
// The SAS70 feedback viewer's work (window SAS70): the lines of a stored
// feedback copy that belong to one outgoing row, as a summary (VsD) and one
// row per record (Vs) with every character of the record in a cell of its own
// (column 138 - n for character n), the changed record's character under the
// base one and changed characters marked. No widgets; Sas70Window shows it.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop {
class Desktop;
}

namespace varno::desktop::feedback {

inline constexpr int kSas70Columns = 138;

struct Sas70Cell {
    std::string text;         // CP1255; base and changed character joined by a line feed
    bool highlighted = false; // background RGB(202, 237, 239)
};

struct Sas70Row {
    std::string line;                         // column 0, hidden
    std::array<Sas70Cell, kSas70Columns> cells; // columns 0-137
};

struct Sas70View {
    std::array<std::string, 8> summaryHeadings; // "first\nsecond"
    std::array<std::string, 8> summary;         // row 1 of VsD
    std::array<std::string, kSas70Columns> heading0; // row 0 of Vs
    std::array<std::string, kSas70Columns> heading1; // row 1 of Vs
    std::vector<Sas70Row> rows;
    int added = 0, cancelled = 0, changed = 0, notUpdated = 0;
};

// Which outgoing row: VsOut columns 2 (short name), 11 (serial), 16 (copy name).
struct Sas70Selection {
    std::string shortName;
    std::string serial;
    std::string copyName;
};

// Builds the view from the copy's bytes (CP1255).
Sas70View Build_Sas70_View(std::string_view fileBytes, const Sas70Selection& selection);

// One record row from a feedback line.
Sas70Row Sas70_Record_Row(std::string_view line);

// The employee number without leading zeros (000000000 gives 0).
std::string Without_Leading_Zeros(std::string_view text);

// Reads Feedback_File_Path for VsOut's current row.
Sas70View Load_Sas70_View(const Desktop& desktop);

std::string sas70Caption();

} // namespace varno::desktop::feedback
