#pragma once
// A one-sheet .xlsx of text cells, right to left, through libxlsxwriter.
// Texts are UTF-8. The file is written beside its target and renamed over it.

#include <string>
#include <vector>

namespace varno::desktop::feedback {

struct SheetCell {
    std::string text;
    bool red = false;     // font colour red
    bool wrap = false;    // line feeds break the cell's text
};

struct Sheet {
    std::string name;
    std::vector<std::vector<SheetCell>> rows; // an empty row stays empty
};

bool writeSpreadsheet(const std::string& path, const Sheet& sheet, std::string& error);

} // namespace varno::desktop::feedback
