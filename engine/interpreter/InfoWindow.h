#pragma once
// A window of one of the ten window slots: an information window, or a
// window the script builds. The engine window makes the real ones; without
// it (tests) a slot holds a window that only keeps its text.

#include <string>
#include <string_view>

namespace varno::interp {

class InfoWindow {
public:
    virtual ~InfoWindow() = default;
    // False when the window has no text area (a script-built window).
    virtual bool setText(std::string_view text) = 0;
    virtual std::string text() const = 0;
};

class TextOnlyWindow : public InfoWindow {
public:
    bool setText(std::string_view text) override {
        m_text = text;
        return true;
    }
    std::string text() const override { return m_text; }

private:
    std::string m_text;
};

}  // namespace varno::interp
