#pragma once
// A window of one of the ten window slots: an information window, or a
// window the script builds from labels, buttons and pictures. The engine
// window makes the real ones; without it (tests) a slot holds a window that
// only keeps what it was given.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varno::interp {

enum class ControlKind { Label = 0, Button = 1, Image = 2 };

struct ControlPlace {
    std::string text;  // the caption, or the picture file
    std::optional<int> left, top, width, height;
};

class InfoWindow {
public:
    static constexpr int kControls = 20;  // entries of each kind

    virtual ~InfoWindow() = default;
    // False when the window has no text area (a script-built window).
    virtual bool setText(std::string_view text) = 0;
    virtual std::string text() const = 0;

    // Turns a new window into a script-built one: no text area, the caption
    // and the place given (a missing left or top centres the window).
    virtual void makeScriptWindow(std::string_view caption, std::optional<int> left, std::optional<int> top,
                                  std::optional<int> width, std::optional<int> height) = 0;
    // Puts a control into the first free entry of its kind; false when all
    // twenty are in use.
    virtual bool addControl(ControlKind kind, const ControlPlace& place) = 0;
    virtual void showWindow() = 0;
    virtual int controlCount(ControlKind kind) const = 0;
};

class TextOnlyWindow : public InfoWindow {
public:
    bool setText(std::string_view text) override {
        if (m_script) return false;
        m_text = text;
        return true;
    }
    std::string text() const override { return m_text; }
    void makeScriptWindow(std::string_view, std::optional<int>, std::optional<int>, std::optional<int>,
                          std::optional<int>) override {
        m_script = true;
    }
    bool addControl(ControlKind kind, const ControlPlace&) override {
        int& n = m_counts[static_cast<std::size_t>(kind)];
        if (n >= kControls) return false;
        ++n;
        return true;
    }
    void showWindow() override {}
    int controlCount(ControlKind kind) const override { return m_counts[static_cast<std::size_t>(kind)]; }

private:
    std::string m_text;
    bool m_script = false;
    std::array<int, 3> m_counts{};
};

}  // namespace varno::interp
