#pragma once
// The main window of a desktop that shows none (no display, or a program
// that has not made its window): it keeps what the logic sets (visibility,
// enabled state and texts of named controls, the title, the tab shown), so
// that what the logic reads back is what it set, and shows nothing.
// Controls are visible and enabled until told otherwise; nobody sits at it,
// so the person is always free.

#include "desktop/main/DesktopWindow.h"

#include <map>
#include <string>

namespace varno::desktop {

class QuietWindow : public DesktopWindow {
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

    int screenWidth() const override { return 800; }
    int screenHeight() const override { return 600; }
    void placeWindow(int, int, int, int) override {}

    void resizeFonts(const DesktopState&) override {}
    void setContrastColors(const DesktopState&) override {}
    void setMenuColor(const DesktopState&, unsigned long) override {}

    void cmdMainTab_Click(int index) override { m_tab = index; }
    int currentTab() const override { return m_tab; }
    bool closeWindow() override { return false; }
    bool personFree() const override { return true; }

private:
    std::map<std::string, bool, std::less<>> m_visible;
    std::map<std::string, bool, std::less<>> m_enabled;
    std::map<std::string, std::string, std::less<>> m_text;
    std::map<std::string, std::string, std::less<>> m_toolTip;
    std::string m_title;
    int m_tab = 0;
};

} // namespace varno::desktop
