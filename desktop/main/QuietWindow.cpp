/*
 * Answers what the setters stored; a name never set counts as visible and enabled with an empty
 * text, and looking it up adds no entry.
 */
#include "desktop/main/QuietWindow.h"

namespace varno::desktop {

bool QuietWindow::controlVisible(std::string_view name) const {
    auto it = m_visible.find(name);
    return it == m_visible.end() || it->second;
}

bool QuietWindow::controlEnabled(std::string_view name) const {
    auto it = m_enabled.find(name);
    return it == m_enabled.end() || it->second;
}

std::string QuietWindow::controlText(std::string_view name) const {
    auto it = m_text.find(name);
    return it == m_text.end() ? std::string() : it->second;
}

} // namespace varno::desktop
