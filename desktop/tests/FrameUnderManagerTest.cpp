// The main window under a real window manager (openbox) on a virtual display
// (Xvfb) of 1024 x 768 and of 1920 x 1080: its whole frame, title bar and
// close box included, stands on the screen. Each size is a run of this
// program of its own on the X11 platform; a screenshot of the whole screen is
// left in the build folder. Skipped where Xvfb or openbox is missing.

#include "desktop/main/tests/TestApp.h"
#include "desktop/tests/ManagedDisplay.h"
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

TEST(FrameUnderManager, OnBothScreens) {
    if (const auto why = noManagedDisplay())
        GTEST_SKIP() << *why;
    for (const QSize size : {QSize(1024, 768), QSize(1920, 1080)}) {
        SCOPED_TRACE(sizeName(size).toStdString());
        runUnderManager(size, QStringLiteral("UnderManager.*"));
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
