#pragma once
// Prints a list of the main window: landscape, the title as the document's
// name (so a PDF's title and the printer queue show it) and at the head of
// every page, then the title row and the rows, right to left, hidden columns
// left out, and so are columns that hold nothing in any row. Every text is
// printed whole: each column is as wide as its longest text, and when the
// page cannot hold them all the widest columns share what is left and their
// texts wrap at their blanks and folder separators; a date, a time, a
// number, a short name or a checksum never breaks (only a piece longer than
// a short name's may break inside).

#include <string>
#include <vector>

class QPrinter;
class QTableView;

namespace varno::desktop {

class Grid;

// Prints onto a printer already chosen; the title is CP1255. `view` gives
// the shown columns (nullptr: the columns of the grid's own widths).
// False when the printer could not be started.
bool printGrid(const Grid& grid, const QTableView* view, const std::string& title, QPrinter& printer);

// The printed widths of columns whose texts need `natural` widths on a page
// `room` wide, and `least` for their longest words: unchanged when they fit;
// else every column keeps its longest word and the room left goes first to
// the columns that need least of it; when even the words do not fit, the
// narrowest columns keep theirs and the rest share what is left evenly.
std::vector<double> printColumnWidths(const std::vector<double>& natural, const std::vector<double>& least,
                                      double room);

// The name the print dialog offers for printing to a file, from a list's
// dated title (CP1255): no folder separators (the date's "/" would name
// folders that do not exist), no runs of blanks, nothing at its ends.
std::string printFileTitle(const std::string& title);

}  // namespace varno::desktop
