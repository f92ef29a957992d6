#pragma once
// The main block of VARNOFTR: the application object, the logic, the main
// window and the event loop. The command line arrives as the words the
// shell split; they are joined again with single blanks (so a folder with a
// blank in it comes back whole) and kept in CP1255.

#include <functional>

namespace varno::desktop {

class Desktop;

// Runs the program; returns the process's exit code. `configure` (tests and
// later work) may fill in hooks before start-up runs.
// The journal of the desktop's partial files (working copies) in the data
// folder: what a killed desktop left is removed at the next start.
inline constexpr const char* kDesktopPartialJournal = "VARNOFTR.PARTS";

int RunDesktopProgram(int argc, char** argv, const std::function<void(Desktop&)>& configure = {});

} // namespace varno::desktop
