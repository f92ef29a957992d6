#include "desktop/main/RecordingWindow.h"

namespace varno::desktop {

bool RecordingWindow::controlVisible(std::string_view name) const {
    auto it = m_visible.find(name);
    return it == m_visible.end() || it->second;
}

bool RecordingWindow::controlEnabled(std::string_view name) const {
    auto it = m_enabled.find(name);
    return it == m_enabled.end() || it->second;
}

std::string RecordingWindow::controlText(std::string_view name) const {
    auto it = m_text.find(name);
    return it == m_text.end() ? std::string() : it->second;
}

void RecordingWindow::placeWindow(int l, int t, int w, int h) {
    left = l;
    top = t;
    width = w;
    height = h;
}

} // namespace varno::desktop
