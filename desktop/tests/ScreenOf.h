#pragma once
// Runs tests of this program on a screen of a given size: the program is
// started again with the offscreen platform configured to one screen of
// that size, and only the tests named run there. A test that needs the
// screen asks screenUnderTest() and skips when it runs on no such screen.

#include "tests/fixtures/TempDir.h"

#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSize>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {

// The screen this run was started on by runOnScreen, if any.
inline std::optional<QSize> screenUnderTest() {
    const char* size = std::getenv("VARNO_TEST_SCREEN");
    if (!size)
        return std::nullopt;
    int w = 0, h = 0;
    if (std::sscanf(size, "%dx%d", &w, &h) != 2)
        return std::nullopt;
    return QSize(w, h);
}

inline QString sizeName(const QSize& s) {
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// Runs the tests matching `filter` again on a screen of `size`; their
// output is printed when they fail.
inline void runOnScreen(const QSize& size, const std::string& filter) {
    SCOPED_TRACE(sizeName(size).toStdString());
    fixtures::TempDir dir{"screen-test"};
    const std::string config = dir.file("screen.json").string();
    std::ofstream(config) << "{ \"screens\": [ { \"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": "
                          << size.width() << ", \"height\": " << size.height()
                          << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1 } ] }\n";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("offscreen:configfile=") + QString::fromStdString(config));
    env.insert(QStringLiteral("VARNO_TEST_SCREEN"), sizeName(size));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=") + QString::fromStdString(filter)});
    ASSERT_TRUE(child.waitForStarted(varno::fixtures::scaledMs(60000)));
    // A heavily loaded machine: a generous bound, ended at once when done.
    const bool ended = child.waitForFinished(varno::fixtures::scaledMs(400000));
    const QByteArray output = child.readAll();
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ]")) << output.toStdString();
    EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output.toStdString();
}

// Where screenshots go: the build folder, named for the window and the screen.
inline QString shotPath(const char* window, const QSize& screen) {
    const char* dir = std::getenv("VARNO_BINARY_DIR");
    return QString::fromLatin1(dir ? dir : ".") + QStringLiteral("/screen-") + QString::fromLatin1(window) +
           QStringLiteral("-") + sizeName(screen) + QStringLiteral(".png");
}

} // namespace varno::desktop::testing
