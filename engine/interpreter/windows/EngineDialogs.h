#pragma once
// The engine's own modal windows: the text editor and the local pick
// dialogs. Each is shown only where a person can answer it; elsewhere it
// takes its "nobody answered" result at once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/interpreter/EditorText.h"

class QWidget;

namespace varno::interp {

// The editor on a text, or on a file when `file` names one: the text as the
// person left it when closing (every line followed by CR LF).
std::string EditTextModal(QWidget* owner, std::string_view text, const std::string& file);
// The chosen folder, or nullopt on Cancel.
std::optional<std::string> PickLocalFolder(QWidget* owner, std::string_view title);
// The chosen files, full paths; empty on Cancel.
std::vector<std::string> PickLocalFiles(QWidget* owner, std::string_view title, std::string_view filter,
                                        std::string_view folder);

}  // namespace varno::interp
