#pragma once
// A virtual display (Xvfb) with a real window manager (openbox) on it, and
// a run of this test program on that display: the tests named run there on
// the X11 platform, with VARNO_TEST_MANAGED set so that they know it.

#include "desktop/tests/ScreenOf.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"
#include "tests/fixtures/VirtualDisplay.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdlib>
#include <optional>
#include <string>

namespace varno::desktop::testing {

// A virtual display and openbox on it, ended with the object.
class ManagedDisplay {
  public:
    ManagedDisplay(const QSize& size, const QString& home) : m_xvfb(size.width(), size.height()) {
        if (m_xvfb.name().isEmpty()) {
            failure = m_xvfb.failure();
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_xvfb.name());
        env.insert(QStringLiteral("HOME"), home);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_manager.setProcessEnvironment(env);
        m_manager.setProcessChannelMode(QProcess::MergedChannels);
        m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_manager.waitForStarted(fixtures::scaledMs(30000))) {
            failure = QStringLiteral("openbox did not start");
            return;
        }
        // A window shown before the manager has taken the screen may stay
        // unframed a long while on a busy machine: the display is handed
        // over only once openbox has published its desktops on the root
        // window (xdotool's query fails until then).
        QElapsedTimer waited;
        waited.start();
        while (!m_xvfb.xdotool({QStringLiteral("get_num_desktops")})) {
            if (m_manager.state() == QProcess::NotRunning || waited.elapsed() > fixtures::scaledMs(60000)) {
                failure = QStringLiteral("openbox did not take the display %1: %2")
                              .arg(m_xvfb.name(), QString::fromLocal8Bit(m_manager.readAll()));
                return;
            }
            QThread::msleep(50);
        }
        display = m_xvfb.name();
    }
    ~ManagedDisplay() {
        if (m_manager.state() == QProcess::NotRunning)
            return;
        m_manager.terminate();
        if (!m_manager.waitForFinished(fixtures::scaledMs(10000))) {
            m_manager.kill();
            m_manager.waitForFinished();
        }
    }
    QString display; // empty: it could not be started
    QString failure; // why, when it could not

  private:
    fixtures::VirtualDisplay m_xvfb;
    QProcess m_manager;
};

// Why a run under the window manager cannot be had here; nothing when it can.
inline std::optional<std::string> noManagedDisplay() {
    if (std::getenv("VARNO_TEST_MANAGED"))
        return "the run on one display";
    for (const char* program : {"Xvfb", "openbox", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return std::string(program) + " is not installed";
    return std::nullopt;
}

// Runs the tests of `filter` of this program on a managed display of the
// size; checks that they ran and passed.
inline void runUnderManager(const QSize& size, const QString& filter) {
    fixtures::TempDir home{"openbox-home"};
    ManagedDisplay managed(size, home.path().string().c_str());
    ASSERT_FALSE(managed.display.isEmpty()) << managed.failure.toStdString();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), managed.display);
    env.insert(QStringLiteral("VARNO_TEST_SCREEN"), sizeName(size));
    env.insert(QStringLiteral("VARNO_TEST_MANAGED"), QStringLiteral("1"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // libxkbcommon-x11 hands strndup buffers that are not NUL-terminated,
    // which AddressSanitizer's strict string checks take for an overflow.
    QStringList asan = env.value(QStringLiteral("ASAN_OPTIONS")).split(u':', Qt::SkipEmptyParts);
    asan.removeIf([](const QString& o) { return o.startsWith(QLatin1String("strict_string_checks")); });
    env.insert(QStringLiteral("ASAN_OPTIONS"), (asan << QStringLiteral("strict_string_checks=0")).join(u':'));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(child.waitForStarted(fixtures::scaledMs(60000)));
    const bool ended = child.waitForFinished(fixtures::scaledMs(300000));
    const QByteArray output = child.readAll();
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ]")) << output.toStdString();
    EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output.toStdString();
}

} // namespace varno::desktop::testing
