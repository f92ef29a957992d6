#pragma once
// What the desktop's logic asks of its main window. The real window
// (MainWindow) and the tests' recording window implement it, so start-up
// and the other routines run and are tested without a screen. Controls are
// named as the system names them ("MNU_FROM_VARNO", "CMD_OPEN", "Lbl_User").
// Texts are CP1255.

#include <string>
#include <string_view>

class QTableView;

namespace varno::desktop {

struct DesktopState;

// The three lists of the main window.
enum class ListId { VsVarno, VsIn, VsOut };

class DesktopWindow {
public:
    virtual ~DesktopWindow();

    virtual void setControlVisible(std::string_view name, bool visible) = 0;
    virtual void setControlEnabled(std::string_view name, bool enabled) = 0;
    virtual void setControlText(std::string_view name, const std::string& text) = 0;
    virtual bool controlVisible(std::string_view name) const = 0;
    virtual bool controlEnabled(std::string_view name) const = 0;
    virtual std::string controlText(std::string_view name) const = 0;
    // The tool tip of a control (a list's tool tip covers the whole list).
    virtual void setControlToolTip(std::string_view name, const std::string& text);
    virtual std::string controlToolTip(std::string_view name) const;

    virtual std::string windowTitle() const = 0;
    virtual void setWindowTitle(const std::string& title) = 0;

    // Screen size in pixels (the twips of the original are 15 to a pixel).
    virtual int screenWidth() const = 0;
    virtual int screenHeight() const = 0;
    virtual void placeWindow(int left, int top, int width, int height) = 0;

    // Fonts and colours of the main window (Resize_Fonts, Set_Contrast_Colors,
    // Set_Menu_Color with a colour number, blue in the high byte).
    virtual void resizeFonts(const DesktopState& state) = 0;
    virtual void setContrastColors(const DesktopState& state) = 0;
    virtual void setMenuColor(const DesktopState& state, unsigned long colour) = 0;

    // cmdMainTab_Click: 0 the incoming side, 1 the outgoing side.
    virtual void cmdMainTab_Click(int index) = 0;
    virtual int currentTab() const = 0;

    // The font size (points) of the three lists' cells and titles.
    virtual void setListFont(float pointSize);

    // The list views; nullptr where the window has none (tests).
    virtual QTableView* listView(ListId list) = 0;

    // Closes the main window; a window that runs the unload handling itself
    // (unload mode 1) returns true, else the caller runs it.
    virtual bool closeWindow() = 0;
};

} // namespace varno::desktop
