#pragma once
// The engine's windows on a screen. A program that links this library (the
// tests of the windows) calls useEngineWindows() once its application object
// exists; the engine itself loads the library only when it has a display.

namespace varno::interp {

class EngineWindowKit;

// Sets the screen's message boxes and this library's kit as the program's.
EngineWindowKit& useEngineWindows();

}  // namespace varno::interp
