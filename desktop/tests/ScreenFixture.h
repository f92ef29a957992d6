#pragma once
// The real windows on the screens clerks have (1024 x 768 and 1920 x 1080):
// runOnClerksScreens() starts the tests named again on each screen, and a
// ScreenFixture test runs only there, with a desktop on a data folder, Qt's
// own texts in Hebrew as the program shows them and a registry of its own.

#include "desktop/main/tests/TestApp.h"
#include "desktop/tests/ScreenOf.h"
#include "platform/QtTranslations.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSize>

#include <cstdlib>
#include <string>

namespace varno::desktop::testing {

// Runs the tests matching `filter` on each of the clerks' screens in turn.
inline void runOnClerksScreens(const std::string& filter) {
    for (const QSize size : {QSize(1024, 768), QSize(1920, 1080)})
        runOnScreen(size, filter);
}

class ScreenFixture : public DesktopFixture {
  protected:
    void SetUp() override {
        const auto size = screenUnderTest();
        if (!size)
            GTEST_SKIP() << "runs on a configured screen only";
        screen = *size;
        DesktopFixture::SetUp();
        static const bool translated = platform::installQtHebrewTranslations(app());
        ASSERT_TRUE(translated);
        setenv("VARNO_REGISTRY_DIR", dir.file("registry").c_str(), 1);
        ASSERT_EQ(QGuiApplication::primaryScreen()->size(), screen);
    }
    void TearDown() override {
        if (!screenUnderTest())
            return;
        unsetenv("VARNO_REGISTRY_DIR");
        DesktopFixture::TearDown();
    }

    QSize screen;
};

} // namespace varno::desktop::testing
