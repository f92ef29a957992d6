#pragma once
// A cell of the tab-separated tables the alert and notice mails carry as
// ".XLS" attachments. A spreadsheet opens them as sheets, so text from
// outside (a server's record, a file or folder name, an error text) must
// stay text there: never a formula, never a cell or line of its own.

#include <string>
#include <string_view>

namespace varno::desktop {

// The text as a cell: a cell that a spreadsheet would take for a formula
// (it begins with "=", "+", "-", "@", a tab or a carriage return) gets an
// apostrophe before it; a tab or line end inside becomes a blank.
std::string sheetCell(std::string_view text);

}  // namespace varno::desktop
