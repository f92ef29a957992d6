#pragma once
// The end of a server check: the bureau's new versions offered as rows of
// VsVarno (when the plant takes software distribution and the distribution
// folder can be written), how many files wait, the alert-mail check, and
// then the automatic download, the user's notices, or the no-files notice.

#include <optional>
#include <string>

namespace varno::desktop {

class EngineSide;
struct DesktopState;

void endOfServerCheck(EngineSide& side);

// A folder below the distribution folder, found whatever its case (the
// engine writes "distrib", "newklunt"); the canonical spelling when none is there.
std::string distribSubfolder(const DesktopState& state, const std::string& name);
// The marker of a version: <kind>.<id>.VER in its distribution folder.
std::string versionMarkerPath(const DesktopState& state, const std::string& kind, const std::string& id);

}  // namespace varno::desktop
