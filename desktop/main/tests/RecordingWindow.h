#pragma once
// The tests' main window: a window without a screen that also records what
// the logic asked of it (placement, font and colour calls) and lets a test
// say a dialog of the person's is open, or give it a screen size.

#include "desktop/main/QuietWindow.h"

namespace varno::desktop {

class RecordingWindow : public QuietWindow {
public:
    int screenWidth() const override { return m_screenWidth; }
    int screenHeight() const override { return m_screenHeight; }
    void setScreen(int width, int height) {
        m_screenWidth = width;
        m_screenHeight = height;
    }
    void placeWindow(int l, int t, int w, int h) override {
        left = l;
        top = t;
        width = w;
        height = h;
    }

    void resizeFonts(const DesktopState&) override { ++fontResizes; }
    void setContrastColors(const DesktopState&) override { ++contrastCalls; }
    void setMenuColor(const DesktopState&, unsigned long colour) override { menuColour = colour; }
    bool personFree() const override { return !personInDialog; }

    // A dialog of the person's is open (the tests set it).
    bool personInDialog = false;
    int fontResizes = 0;
    int contrastCalls = 0;
    unsigned long menuColour = 0;
    int left = -1, top = -1, width = -1, height = -1;

private:
    int m_screenWidth = 800;
    int m_screenHeight = 600;
};

} // namespace varno::desktop
