/*
 * Builds one table cell from outside text: the first character alone decides on the apostrophe,
 * then tabs and line ends become blanks one for one ("\t=1" gives "' =1").
 */
#include "desktop/main/SheetText.h"

namespace varno::desktop {

std::string sheetCell(std::string_view text) {
    std::string cell;
    cell.reserve(text.size() + 1);
    if (!text.empty()) {
        switch (text.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r':
            cell += '\'';
            break;
        default:
            break;
        }
    }
    for (const char c : text) cell += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    return cell;
}

}  // namespace varno::desktop
