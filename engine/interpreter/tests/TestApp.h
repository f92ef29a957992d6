#pragma once
// The one application object of a test program: sockets, timers and
// windows need one.

#include <QApplication>

namespace varno::interp::testing {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "interpreter-test";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

}  // namespace varno::interp::testing
