// VARNOFTR: the desktop application.

#include "desktop/main/DesktopProgram.h"

int main(int argc, char** argv) { return varno::desktop::RunDesktopProgram(argc, argv); }
