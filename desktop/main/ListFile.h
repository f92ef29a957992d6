#pragma once
// The saved form of a list (FTPOUT.DAT, FTPIN.DAT, VARNOFTR.FIL): one text
// file, CP1255, each line ended by CR LF (LF alone is accepted on reading),
// that keeps every cell of the grid, the title row included, with the row
// data of each row and the data, fore colour and picture of each cell, so a
// restart shows exactly what was there.
//
//   VARNOGRID<TAB>1<TAB><rows><TAB><cols>
//   R<TAB><row data><TAB><text of col 0><TAB>...<TAB><text of col cols-1>
//   A<TAB><col><TAB><cell data><TAB><fore colour><TAB><picture>
//   ...
//   END<TAB><rows>
//
// - Line 1: the mark "VARNOGRID", the format version (1), the number of rows
//   (title row included, at least 1) and of columns.
// - One "R" line per row, in order, with exactly cols + 1 fields after "R":
//   the row data, then the cell texts.
// - After a row's "R" line, one "A" line for each cell of that row whose
//   data, colour or picture is set: the column, the cell data, the fore colour
//   (-1 = the grid's own, 0 to 15 the classic palette) and the picture
//   (0 none, 1 OK, 2 not OK, 3 error).
// - The last line, "END" and the number of rows again, shows the file whole.
// - Inside a field a backslash is written "\\", a tab "\t", a line feed
//   "\n", a carriage return "\r", and any other byte below 0x20 and 0x7F as
//   "\x" with two upper-case hex digits; every other byte stands as it is.
//
// A file that breaks any of these rules is damaged and is not loaded at all
// (loadGridSalvaging takes its whole records); a file of another version is
// not loaded either.

#include <string>

#include "desktop/main/Grid.h"

namespace varno::desktop {

enum class ListFileStatus {
    Loaded,        // the grid holds the file's content
    Missing,       // no such file
    Unreadable,    // exists but cannot be read
    Damaged,       // not in the format above (cut short, changed by hand, the old control's own save)
    OtherVersion,  // the mark is there but the version is not one this program reads
};

const char* listFileStatusText(ListFileStatus status);

// The file's bytes for a grid.
std::string encodeGrid(const Grid& grid);
// Fills `grid` from the bytes (its layout kept, its content replaced) only
// when the whole text is valid; otherwise `grid` is left as it was.
ListFileStatus decodeGrid(const std::string& bytes, Grid& grid);

// Writes the grid beside the file and renames it over (nothing is lost when
// the write fails half way). False when the file could not be replaced.
bool saveGrid(const Grid& grid, const std::string& path);
// Reads the file into `grid` (see decodeGrid).
ListFileStatus loadGrid(const std::string& path, Grid& grid);
// As loadGrid, but a damaged file gives every whole record it holds: each
// row line that decodes in full (the title row kept empty when its own line
// is damaged) with its cell lines. Loaded then, with `droppedLines` (1 or
// more) the lines left out; Damaged only when no row line is whole.
ListFileStatus loadGridSalvaging(const std::string& path, Grid& grid, int& droppedLines);

}  // namespace varno::desktop
