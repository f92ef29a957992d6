#pragma once
// A main window without a screen: it keeps what the logic sets (visibility,
// enabled state and texts of named controls, the title, the tab shown) so
// that start-up runs headless and tests can read what it did. Controls are
// visible and enabled until told otherwise.

#include "desktop/main/DesktopWindow.h"

#include <map>
#include <string>

namespace varno::desktop {

class RecordingWindow : public DesktopWindow {
public:
    void setControlVisible(std::string_view name, bool visible) override { m_visible[std::string(name)] = visible; }
    void setControlEnabled(std::string_view name, bool enabled) override { m_enabled[std::string(name)] = enabled; }
    void setControlText(std::string_view name, const std::string& text) override { m_text[std::string(name)] = text; }
    bool controlVisible(std::string_view name) const override;
    bool controlEnabled(std::string_view name) const override;
    std::string controlText(std::string_view name) const override;
    void setControlToolTip(std::string_view name, const std::string& text) override {
        m_toolTip[std::string(name)] = text;
    }
    std::string controlToolTip(std::string_view name) const override {
        const auto it = m_toolTip.find(name);
        return it == m_toolTip.end() ? std::string() : it->second;
    }

    std::string windowTitle() const override { return m_title; }
    void setWindowTitle(const std::string& title) override { m_title = title; }

    int screenWidth() const override { return m_screenWidth; }
    int screenHeight() const override { return m_screenHeight; }
    void setScreen(int width, int height) {
        m_screenWidth = width;
        m_screenHeight = height;
    }
    void placeWindow(int left, int top, int width, int height) override;

    void resizeFonts(const DesktopState&) override { ++fontResizes; }
    void setContrastColors(const DesktopState&) override { ++contrastCalls; }
    void setMenuColor(const DesktopState&, unsigned long colour) override { menuColour = colour; }

    void cmdMainTab_Click(int index) override { m_tab = index; }
    int currentTab() const override { return m_tab; }
    bool closeWindow() override { return false; }
    bool personFree() const override { return !personInDialog; }

    // A dialog of the person's is open (the tests set it).
    bool personInDialog = false;
    int fontResizes = 0;
    int contrastCalls = 0;
    unsigned long menuColour = 0;
    int left = -1, top = -1, width = -1, height = -1;

private:
    std::map<std::string, bool, std::less<>> m_visible;
    std::map<std::string, bool, std::less<>> m_enabled;
    std::map<std::string, std::string, std::less<>> m_text;
    std::map<std::string, std::string, std::less<>> m_toolTip;
    std::string m_title;
    int m_screenWidth = 800;
    int m_screenHeight = 600;
    int m_tab = 0;
};

} // namespace varno::desktop
