#pragma once
// The three lists of the main window: their columns, titles, widths and
// alignments, and the loading of the two saved lists at start-up.
//
//   VsVarno  files waiting on the bureau's server   11 columns
//   VsIn     incoming files (FTPIN.DAT)              11 columns
//   VsOut    outgoing files (FTPOUT.DAT)             15 columns, 23 with SAS70=1

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/main/Grid.h"
#include "desktop/main/ListFile.h"

namespace varno::desktop {

// How a list fits its columns to their contents.
struct GridFitRule {
    int firstCol = 1;                        // the columns before it keep their widths
    std::vector<std::pair<int, int>> keep;   // (column, twips) set back after fitting
    // The column that stays in view (a status): the columns from the list's
    // start up to it fit the list's width, the kept columns before it giving
    // way (a path at its start) down to their own widths; -1: none.
    int inView = -1;
};

// The fitting rule of each list: the columns fitted from `firstCol` on, the
// file column set back to 15 units (`unit` twips each); the outgoing list,
// whose file column holds paths that give way at their start, keeps its
// status in view (a name of the other lists stays whole up to two thirds).
GridFitRule varnoFitRule();
GridFitRule incomingFitRule(int unit);
GridFitRule outgoingFitRule(int unit);
// The rule of the "fit columns" command: every list from column 1 on, its
// file column set back to 15 units; `statusCol` kept in view (-1: none).
GridFitRule fitCommandRule(int statusCol, int unit);

inline constexpr int kColumnWidthUnit = 120;  // twips

// The columns of VsVarno, as the server check writes a waiting file's row.
namespace VarnoCol {
enum : int {
    Line = 0,         // the waiting-file line as the engine gave it (the download asks for it unchanged)
    Name = 1,         // the file's name on the server
    Date = 2,         // "D:" value, "/" separated
    Time = 3,         // "T:" value as hh:mm
    Status = 4,       // status text
    Size = 5,         // titled "size"; empty in a waiting-file row
    ServerSize = 6,   // "S:" value (titled "packed size")
    Records = 7,      // "R:" value
    RecordLength = 8, // "L:" value (titled "send date")
    SendTime = 9,     // titled "send time"; empty
    Remarks = 10,
    Count = 11
};
}  // namespace VarnoCol

// The columns of VsIn (FTPIN.DAT).
namespace InCol {
enum : int {
    Answer = 0,       // the engine's answer line for the file
    Name = 1,         // the file's name as it lies in the incoming folder
    Date = 2,         // date and time of the file
    Time = 3,
    Status = 4,       // status text; "נשמר בשם " and the new path after a move
    Size = 5,
    Records = 6,
    RecordLength = 7,
    DownloadDate = 8,
    DownloadTime = 9,
    Remarks = 10,
    Count = 11
};
}  // namespace InCol

// The columns of VsOut (FTPOUT.DAT): 15 of its own, 8 more with SAS70=1.
namespace OutCol {
enum : int {
    Control = 0,      // the file's control record
    Source = 1,       // full path of the file to be sent
    BureauName = 2,   // the file's name at the bureau
    Date = 3,         // date and time of the file
    Time = 4,
    Status = 5,       // status text
    Size = 6,
    SendDate = 7,     // "dd/mm/yyyy" (older rows "dd/mm/yy")
    SendTime = 8,     // "hh:mm"
    Kind = 9,         // the file's kind or route ("TORVEX", "FTPOOL", "WIT", ...)
    Remarks = 10,
    Serial = 11,      // send serial; negated once the SAS70 feedback is taken in
    IntakeDate = 12,
    IntakeTime = 13,
    Destination = 14, // "USER=..." or "MELOVIN=..."; its cell data the intake routing record
    Count = 15,
    // The SAS70 columns.
    Checksum = 15,    // last nine characters of the sent file's checksum
    FeedbackCopy = 16,// the feedback copy's name in the SAS70 folder
    FeedbackDate = 17,
    FeedbackTime = 18,
    Added = 19,
    Cancelled = 20,
    Changed = 21,
    NotUpdated = 22,  // not updated at the bureau
    CountSas70 = 23
};
}  // namespace OutCol

inline constexpr int kVarnoCols = VarnoCol::Count;
inline constexpr int kInCols = InCol::Count;
inline constexpr int kOutCols = OutCol::Count;
inline constexpr int kOutColsSas70 = OutCol::CountSas70;
// A saved list of this many bytes or fewer is taken as empty.
inline constexpr long kEmptyListBytes = 20;

// Title row only, with the columns of each list.
void layoutVsVarno(Grid& grid);
void layoutVsIn(Grid& grid);
// 15 columns, or 23 with the SAS70 columns; existing rows are kept (cut or
// padded) and every title, width and alignment is set anew.
void layoutVsOut(Grid& grid, bool sas70);

// The title of column 1 of VsVarno in its normal and SAS70 forms (CP1255).
std::string varnoFileNameTitle();
std::string varnoSas70FileNameTitle();

struct SavedListLoad {
    ListFileStatus status = ListFileStatus::Missing;
    bool tooShort = false;     // 20 bytes or fewer: not read
    bool wrongColumns = false; // FTPIN.DAT of another column count: not loaded
    int droppedLines = 0;      // a damaged file's lines left out (its whole records were loaded)
    std::string keptCopy;      // where a file that could not be loaded (or not whole) was copied, so no row is lost
    bool loaded() const { return status == ListFileStatus::Loaded && !tooShort && !wrongColumns; }
};

// Copies a list file that could not be loaded beside itself as
// "<name>.<yyyymmdd-hhmmss>.BAD"; the copy's path, or "" when that failed.
std::string keepCopy(const std::string& path);

// FTPIN.DAT into VsIn (already laid out): created empty when missing;
// loaded only when longer than 20 bytes, whole and of 11 columns. Line feeds
// in column 0 become blanks. A file that is not loaded although it holds more
// than 20 bytes is copied beside itself as "<name>.<yyyymmdd-hhmmss>.BAD".
SavedListLoad loadIncomingList(Grid& vsIn, const std::string& path);
// FTPOUT.DAT into VsOut: loaded whatever its column count, then given the 15
// or 23 columns of the SAS70 setting; pictures of column 15 by its cell data.
SavedListLoad loadOutgoingList(Grid& vsOut, const std::string& path, bool sas70);

}  // namespace varno::desktop
