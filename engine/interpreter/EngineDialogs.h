#pragma once
// The engine's own modal windows: the text editor and the local pick
// dialogs. Each is shown only where a person can answer it; elsewhere it
// takes its "nobody answered" result at once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace varno::interp {

// The text as the editor gives it back: every line (CR LF, CR or LF ends
// it) followed by CR LF, the last one too. A shown editor and a quiet run
// give the same bytes.
std::string EditorText(std::string_view text);

// The editor on a text, or on a file when `file` names one: the text as the
// person left it when closing (every line followed by CR LF).
std::string EditTextModal(QWidget* owner, std::string_view text, const std::string& file);
// The chosen folder, or nullopt on Cancel.
std::optional<std::string> PickLocalFolder(QWidget* owner, std::string_view title);
// The chosen files, full paths; empty on Cancel.
std::vector<std::string> PickLocalFiles(QWidget* owner, std::string_view title, std::string_view filter,
                                        std::string_view folder);

}  // namespace varno::interp
