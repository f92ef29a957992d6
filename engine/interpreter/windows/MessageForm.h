#pragma once
// The information window: a small window with a centred read-only text,
// shown beside the engine window while the script goes on. A script-built
// window is the same window without its text, holding up to twenty labels,
// buttons and pictures each.

#include <QWidget>

#include <array>

#include "engine/interpreter/InfoWindow.h"

class QTextEdit;

namespace varno::interp {

class MessageForm : public QWidget, public InfoWindow {
    Q_OBJECT
public:
    explicit MessageForm(QWidget* owner, bool shown = true);
    bool setText(std::string_view text) override;
    std::string text() const override;
    void makeScriptWindow(std::string_view caption, std::optional<int> left, std::optional<int> top,
                          std::optional<int> width, std::optional<int> height) override;
    bool addControl(ControlKind kind, const ControlPlace& place) override;
    void showWindow() override;
    int controlCount(ControlKind kind) const override;

private:
    QTextEdit* m_memo1;
    std::array<std::array<QWidget*, kControls>, 3> m_controls{};
};

}  // namespace varno::interp
