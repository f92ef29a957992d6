#pragma once
// What the desktop's logic asks of its main window. The real window
// (MainWindow), the quiet window of a desktop that shows none and the tests'
// recording window implement it, so start-up
// and the other routines run and are tested without a screen. Controls are
// named as the system names them ("MNU_FROM_VARNO", "CMD_OPEN", "Lbl_User").
// Texts are CP1255. The logic says what is to be shown; how, and with
// which widgets, is the window's own business: no widget type appears here.

#include <string>
#include <string_view>

namespace varno::desktop {

struct DesktopState;
class Grid;
struct GridFitRule;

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

    // Shows `grid` in the list from now on: the list follows every change of
    // the grid and fits its columns by `rule` after each fill, and the rows a
    // person marks in it are the grid's marks. A window without lists (the
    // tests') shows nothing.
    virtual void attachList(ListId list, Grid& grid, const GridFitRule& rule);
    // Fits the list's shown columns to their texts now, by `rule`.
    virtual void fitListColumns(ListId list, const Grid& grid, const GridFitRule& rule);

    // How printing a list ended.
    enum class PrintEnd { Printed, Cancelled, Failed };
    // Prints `grid` as its list shows it, under `title`, on the printer the
    // person chooses.
    virtual PrintEnd printList(ListId list, const Grid& grid, const std::string& title);

    // Brings the window forward in its normal size: a person is to act in it.
    virtual void bringForward();
    // True while the window is on a screen where a person works in it: a
    // command chosen in it was chosen by that person.
    virtual bool shownToPerson() const;
    // True while one of the program's windows is the active one.
    virtual bool programActive() const;
    // The About box, until the person closes it.
    virtual void showAbout();
    // True when nothing of the person's is open or running in the window (no
    // dialog of the person's, no command the person started): what the
    // program has to tell may be shown now. Once the person is free again,
    // the window drains the desktop's TellQueue.
    virtual bool personFree() const;

    // Closes the main window; a window that runs the unload handling itself
    // (unload mode 1) returns true, else the caller runs it.
    virtual bool closeWindow() = 0;
};

} // namespace varno::desktop
