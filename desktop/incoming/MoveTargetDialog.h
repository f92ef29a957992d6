#pragma once
// The save dialog of the incoming list's move: the Qt file dialog, right to
// left, dressed as the desktop's other file dialogs.

#include <optional>
#include <string>

namespace varno::desktop {

struct DesktopState;

// The save dialog of the move (CP1255 texts): opens where the person last
// moved a file to, else in the file's incoming folder (`FromVarno`); the
// chosen path as typed, nothing when cancelled.
std::optional<std::string> moveTargetDialog(const DesktopState& s, const std::string& title, const std::string& name);

}  // namespace varno::desktop
