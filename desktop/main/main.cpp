// VARNOFTR: the desktop application.

#include "desktop/incoming/EngineSideSetup.h"
#include "desktop/main/DesktopProgram.h"

// Engine-side setup goes in as a callback that RunDesktopProgram receives; its result is the exit
// code.
int main(int argc, char** argv) {
    return varno::desktop::RunDesktopProgram(argc, argv,
                                             [](varno::desktop::Desktop& d) { varno::desktop::installEngineSide(d); });
}
