#pragma once
// Screen fonts and colour schemes of the desktop's windows: the Hebrew font
// at a size that follows the screen height (480 pixels, 7200 twips, is the
// measure), the high-contrast scheme a site switches on with the file
// "ContrastColor.txt", the menu colour and the two tab buttons' colours.

#include <optional>
#include <string>

class QColor;
class QTableView;
class QWidget;

namespace varno::desktop {

// The kinds of control the font and colour rules tell apart.
enum class ControlKind { Panel, Grid, Label, TextBox, ComboBox, Button, CheckBox, PictureBox, Other };

// The font family the windows use, and the families tried after it.
inline constexpr const char* kHebrewFont = "Arial (Hebrew)";

// Screen height in pixels -> the scale (screen height in twips / 7200).
float screenScale(int screenHeightPixels);

// The new point size of a control under Resize_Fonts; nullopt: unchanged.
std::optional<double> resizedFontSize(ControlKind kind, double currentPointSize, float scale, bool keepGridFonts);

// A colour number of the system (blue in the high byte) as a colour.
QColor colourFromNumber(unsigned long bgr);

// Tab colours: the chosen tab dark red, the other slate blue-grey; white bold text.
QColor tabBackground(bool chosen);
QColor tabAccent(bool chosen);

// The kind of a widget.
ControlKind controlKind(const QWidget* widget);

// Resize_Fonts on a window: every control by its kind.
void Resize_Fonts(QWidget* window, int screenHeightPixels, bool keepGridFonts);
// The lists' font: cells and column titles in the Hebrew font at the size
// given (points), rows as high as the font needs.
void applyListFont(QTableView& view, double pointSize);

// Set_Contrast_Colors on a window; nothing unless contrastMode is -1.
void Set_Contrast_Colors(QWidget* window, int contrastMode);
// Set_Menu_Color: the window's text colour and its menu bar's background;
// nothing while the contrast scheme is on.
void Set_Menu_Color(QWidget* window, unsigned long bgr, int contrastMode);

} // namespace varno::desktop
