#pragma once
// Prints a list of the main window: landscape, the title as the document's
// name (so a PDF's title and the printer queue show it) and at the head of
// every page, then the title row and the rows as the list shows them, right
// to left, hidden columns left out.

#include <string>

class QPrinter;
class QTableView;

namespace varno::desktop {

class Grid;

// Prints onto a printer already chosen; the title is CP1255. `view` gives
// the shown columns and their widths (nullptr: the grid's own widths).
// False when the printer could not be started.
bool printGrid(const Grid& grid, const QTableView* view, const std::string& title, QPrinter& printer);

// The name the print dialog offers for printing to a file, from a list's
// dated title (CP1255): no folder separators (the date's "/" would name
// folders that do not exist), no runs of blanks, nothing at its ends.
std::string printFileTitle(const std::string& title);

}  // namespace varno::desktop
