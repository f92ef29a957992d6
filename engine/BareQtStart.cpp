// bare-qt-start: what any widgets program costs to start and end here, for
// scripts/bench: it makes the application object as the engine does (off
// screen without a display), lets its event loop run once and ends.

#include <QApplication>
#include <QTimer>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return QApplication::exec();
}
