#pragma once
// The three lists of the main window: their columns, titles, widths and
// alignments, and the loading of the two saved lists at start-up.
//
//   VsVarno  files waiting on the bureau's server   11 columns
//   VsIn     incoming files (FTPIN.DAT)              11 columns
//   VsOut    outgoing files (FTPOUT.DAT)             15 columns, 23 with SAS70=1

#include <functional>
#include <string>

#include "desktop/main/Grid.h"
#include "desktop/main/ListFile.h"

namespace varno::desktop {

inline constexpr int kColumnWidthUnit = 120;  // twips
inline constexpr int kVarnoCols = 11;
inline constexpr int kInCols = 11;
inline constexpr int kOutCols = 15;
inline constexpr int kOutColsSas70 = 23;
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
