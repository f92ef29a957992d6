// The main window under a real window manager (openbox) on a virtual display
// (Xvfb) of 1024 x 768 and of 1920 x 1080: its whole frame, title bar and
// close box included, stands on the screen. Each size is a run of this
// program of its own on the X11 platform; a screenshot of the whole screen is
// left in the build folder. Skipped where Xvfb or openbox is missing.

#include "desktop/main/tests/TestApp.h"
#include "desktop/tests/ScreenOf.h"

#include "desktop/main/EngineSide.h"
#include "desktop/main/MainCommands.h"
#include "desktop/main/MainWindow.h"
#include "tests/fixtures/TestTime.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

namespace varno::desktop::testing {
namespace {

// A virtual display and openbox on it, ended with the object.
class ManagedDisplay {
  public:
    explicit ManagedDisplay(const QSize& size, const QString& home) {
        m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_xvfb.waitForStarted(fixtures::scaledMs(30000)))
            return;
        // Xvfb writes its display's number once it takes clients.
        QByteArray number;
        while (!number.contains('\n') && m_xvfb.waitForReadyRead(fixtures::scaledMs(30000)))
            number += m_xvfb.readAllStandardOutput();
        if (number.trimmed().isEmpty())
            return;
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("HOME"), home);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_manager.setProcessEnvironment(env);
        m_manager.setProcessChannelMode(QProcess::MergedChannels);
        m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_manager.waitForStarted(fixtures::scaledMs(30000)))
            display.clear();
    }
    ~ManagedDisplay() {
        for (QProcess* p : {&m_manager, &m_xvfb}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(fixtures::scaledMs(10000))) {
                p->kill();
                p->waitForFinished();
            }
        }
    }
    QString display; // empty: it could not be started

  private:
    QProcess m_xvfb;
    QProcess m_manager;
};

TEST(FrameUnderManager, OnBothScreens) {
    if (std::getenv("VARNO_TEST_MANAGED"))
        GTEST_SKIP() << "the run on one display";
    for (const char* program : {"Xvfb", "openbox"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed";
    for (const QSize size : {QSize(1024, 768), QSize(1920, 1080)}) {
        SCOPED_TRACE(sizeName(size).toStdString());
        fixtures::TempDir home{"openbox-home"};
        ManagedDisplay managed(size, home.path().string().c_str());
        ASSERT_FALSE(managed.display.isEmpty());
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
        child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=UnderManager.*")});
        ASSERT_TRUE(child.waitForStarted(fixtures::scaledMs(60000)));
        const bool ended = child.waitForFinished(fixtures::scaledMs(300000));
        const QByteArray output = child.readAll();
        ASSERT_TRUE(ended) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ]")) << output.toStdString();
        EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output.toStdString();
    }
}

class UnderManager : public DesktopFixture {
  protected:
    void SetUp() override {
        if (!std::getenv("VARNO_TEST_MANAGED"))
            GTEST_SKIP() << "runs under the window manager only";
        DesktopFixture::SetUp();
        setenv("VARNO_REGISTRY_DIR", dir.file("registry").c_str(), 1);
    }
    void TearDown() override {
        if (!std::getenv("VARNO_TEST_MANAGED"))
            return;
        unsetenv("VARNO_REGISTRY_DIR");
        DesktopFixture::TearDown();
    }
};

TEST_F(UnderManager, TheWholeFrameIsOnTheScreen) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QSize screen = *screenUnderTest();
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), screen);
    // The manager is running once it frames a window.
    {
        QWidget probe;
        probe.resize(200, 100);
        probe.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return probe.frameGeometry() != probe.geometry(); }, fixtures::scaledMs(30000)))
            << "no window manager framed a window";
    }
    auto main = std::make_unique<MainWindow>(*desktop);
    desktop->setWindow(main.get());
    installMainCommands(*desktop);
    new EngineSide(*desktop); // owned by the desktop
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    const QRect onScreen(QPoint(0, 0), screen);
    // Framed, and the frame moved onto the screen.
    const bool placed = QTest::qWaitFor(
        [&] {
            const QRect frame = main->frameGeometry();
            return frame != main->geometry() && onScreen.contains(frame) && main->geometry().top() > 0;
        },
        fixtures::scaledMs(20000));
    const QRect frame = main->frameGeometry(), inner = main->geometry();
    EXPECT_TRUE(placed) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                        << ", window " << inner.x() << "," << inner.y() << " " << inner.width() << "x"
                        << inner.height();
    EXPECT_GE(frame.top(), 0);
    EXPECT_GE(frame.left(), 0);
    EXPECT_LE(frame.right(), screen.width() - 1);
    EXPECT_LE(frame.bottom(), screen.height() - 1);
    // It stays there once placed.
    QTest::qWait(fixtures::scaledMs(500));
    EXPECT_EQ(main->frameGeometry(), frame);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(shot.save(shotPath("frame-under-openbox", screen), "PNG"));
    desktop->setWindow(&window);
    main.reset();
}

} // namespace
} // namespace varno::desktop::testing
