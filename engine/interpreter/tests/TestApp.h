#pragma once
// The one application object of a test program: sockets, timers and
// windows need one. The engine's windows are the program's, as they are
// in an engine with a display.

#include <QApplication>

#include "engine/interpreter/windows/WindowKit.h"

namespace varno::interp::testing {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "interpreter-test";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    static const bool windows = (useEngineWindows(), true);
    (void)windows;
    return a;
}

}  // namespace varno::interp::testing
