/*
 * Scales a window's fonts to the screen height and recolours its widgets for high contrast or for
 * a chosen menu colour. One classifier sorts each child widget into a kind, and both the font pass
 * and the contrast pass branch on that kind, so a change to the classifier moves both. Sizes come
 * from a fixed base of 8 points times the scale, not from the current size, so repeated passes
 * don't compound. The contrast pass and the menu colouring exclude each other through the same
 * mode value, -1. No state is kept here: everything lands on the widgets themselves.
 */
#include "desktop/main/FontScheme.h"

#include "desktop/main/GridTableModel.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace varno::desktop {

// A height of 480 gives 1.0, and 768 gives 11520 / 7200 = 1.6.
float screenScale(int screenHeightPixels) { return static_cast<float>(screenHeightPixels * 15) / 7200.0f; }

// An empty result means "leave the size alone". At scale 1.6 a label of 8 points becomes 12.8, and
// so does a button of 20 points, since only the first group is spared from 14 points up.
std::optional<double> resizedFontSize(ControlKind kind, double currentPointSize, float scale, bool keepGridFonts) {
    switch (kind) {
    case ControlKind::Panel:
    case ControlKind::Grid:
    case ControlKind::Label:
    case ControlKind::TextBox:
        if (currentPointSize >= 14.0 || (kind == ControlKind::Grid && keepGridFonts))
            return std::nullopt;
        return static_cast<double>(scale * 8.0f);
    // Combo boxes move in fixed steps instead of scaling: a 768-line screen reaches exactly 1.6
    // and gets 11 points, while a 600-line one (1.25) keeps its size.
    case ControlKind::ComboBox:
        if (scale >= 1.6f)
            return 11.0;
        if (scale == 1.28f)
            return 10.0;
        return std::nullopt;
    case ControlKind::Button:
        return static_cast<double>(scale * 8.0f);
    default:
        return std::nullopt;
    }
}

// Red sits in the lowest byte and blue in the third: 14010306 is 0xD5C7C2, which gives red 194,
// green 199, blue 213.
QColor colourFromNumber(unsigned long bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF), static_cast<int>((bgr >> 16) & 0xFF));
}

QColor tabBackground(bool chosen) { return chosen ? QColor(192, 0, 0) : QColor(138, 149, 167); }
QColor tabAccent(bool chosen) { return chosen ? colourFromNumber(14010306) : QColor(138, 149, 167); }

// The order of the tests matters: item views, labels and text edits are themselves frames in Qt,
// so the frame test must come after them. A table's headers are item views too and count as Grid.
// The widget must not be null.
ControlKind controlKind(const QWidget* w) {
    if (qobject_cast<const QAbstractItemView*>(w))
        return ControlKind::Grid;
    if (qobject_cast<const QComboBox*>(w))
        return ControlKind::ComboBox;
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w))
        return ControlKind::CheckBox;
    if (qobject_cast<const QPushButton*>(w) || qobject_cast<const QToolButton*>(w))
        return ControlKind::Button;
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w))
        return ControlKind::TextBox;
    // A label counts as a picture only while it holds a pixmap, so its kind can change during its
    // life.
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return label->pixmap().isNull() ? ControlKind::Label : ControlKind::PictureBox;
    if (qobject_cast<const QProgressBar*>(w))
        return ControlKind::Panel;
    if (const auto* frame = qobject_cast<const QFrame*>(w); frame && frame->frameShape() != QFrame::NoFrame &&
                                                           w->property("varnoPanel").toBool())
        return ControlKind::Panel;
    if (w->property("varnoPanel").toBool())
        return ControlKind::Panel;
    return ControlKind::Other;
}

void Resize_Fonts(QWidget* window, int screenHeightPixels, bool keepGridFonts) {
    const float scale = screenScale(screenHeightPixels);
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const ControlKind kind = controlKind(w);
        QFont font = w->font();
        // Qt reports -1 for a font sized in pixels; such a font is treated as 8 points, so it
        // stays below the limit of 14.
        const double current = font.pointSizeF() > 0 ? font.pointSizeF() : 8.0;
        const auto size = resizedFontSize(kind, current, scale, keepGridFonts);
        if (kind == ControlKind::Other || kind == ControlKind::CheckBox || kind == ControlKind::PictureBox)
            continue;
        // An empty size alone can't tell "skip this widget" from "change only the family", so the
        // cases to skip are tested again here and below.
        if (kind == ControlKind::Grid && keepGridFonts)
            continue;
        if (kind != ControlKind::ComboBox && kind != ControlKind::Button && current >= 14.0)
            continue;
        font.setFamilies({QString::fromLatin1(kHebrewFont), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
        // A combo box without a new size still gets the font families and keeps its own size.
        if (size && *size > 0)
            font.setPointSizeF(*size);
        w->setFont(font);
    }
    // The menu bar and its menus follow the window's scale as its labels do.
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        QMenuBar* bar = main->menuBar();
        QFont font = bar->font();
        const double current = font.pointSizeF() > 0 ? font.pointSizeF() : 8.0;
        // Capping the current size at 8 keeps the bar below the 14-point limit, so a second call
        // sets the same size again instead of stopping there.
        if (const auto size = resizedFontSize(ControlKind::Label, std::min(current, 8.0), scale, keepGridFonts)) {
            font.setFamilies({QString::fromLatin1(kHebrewFont), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
            font.setPointSizeF(*size);
            bar->setFont(font);
            for (QMenu* menu : bar->findChildren<QMenu*>())
                menu->setFont(font);
        }
    }
}

// Call this after Resize_Fonts, which may otherwise set the grid's font over this one. A size of
// zero or less leaves the list as it is.
void applyListFont(QTableView& view, double pointSize) {
    if (pointSize <= 0)
        return;
    QFont font = view.font();
    font.setFamilies({QString::fromLatin1(kHebrewFont), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(pointSize);
    view.setFont(font);
    // A header that already has a font of its own, as after Resize_Fonts, no longer follows the
    // view's, so both are set here.
    view.horizontalHeader()->setFont(font);
    view.verticalHeader()->setFont(font);
    // Row height follows the font: a font 20 pixels high gives rows of 26.
    view.verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 6);
}

// Only -1 turns the contrast colours on; any other value returns at once and does not restore
// earlier colours.
void Set_Contrast_Colors(QWidget* window, int contrastMode) {
    if (contrastMode != -1)
        return;
    const QColor white(Qt::white), black(Qt::black), yellow(Qt::yellow);
    auto recolour = [](QWidget* w, const QColor& text, const QColor& back) {
        QPalette p = w->palette();
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(role, text);
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
            p.setColor(role, back);
        w->setPalette(p);
        w->setAutoFillBackground(true);
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        switch (controlKind(w)) {
        case ControlKind::Label: {
            QPalette p = w->palette();
            p.setColor(QPalette::WindowText, white);
            w->setPalette(p);
            // The label paints no background, so the black of whatever lies behind it shows
            // through.
            w->setAutoFillBackground(false);
            break;
        }
        case ControlKind::TextBox:
        case ControlKind::ComboBox:
            recolour(w, black, white);
            break;
        case ControlKind::CheckBox:
        case ControlKind::Panel:
            recolour(w, white, black);
            break;
        case ControlKind::PictureBox:
            recolour(w, yellow, black);
            break;
        case ControlKind::Button:
            w->setStyleSheet(QStringLiteral("background-color: black; color: white; border: 1px solid white;"));
            break;
        case ControlKind::Grid: {
            recolour(w, yellow, black);
            QPalette p = w->palette();
            // A selected cell keeps the black background and is told apart by white text instead
            // of yellow.
            p.setColor(QPalette::Highlight, black);
            p.setColor(QPalette::HighlightedText, white);
            w->setPalette(p);
            // Header views also arrive here as Grid but fail this cast, so they get the palette
            // only.
            if (auto* view = qobject_cast<QTableView*>(w)) {
                view->setStyleSheet(QStringLiteral("QTableView { gridline-color: white; border: 1px solid white; }"));
                // The cells' own colours give way to yellow.
                if (auto* model = qobject_cast<GridTableModel*>(view->model())) model->setContrastText(true);
            }
            break;
        }
        default:
            break;
        }
    }
    // The window is not among its own children. Colouring it also reaches child widgets of other
    // kinds, which inherit its palette, while colours set above on a child stay.
    recolour(window, white, black);
}

// Works in just the modes that Set_Contrast_Colors ignores, so the two never colour the same
// window in one mode. A number of 255 gives a red bar, #ff0000.
void Set_Menu_Color(QWidget* window, unsigned long bgr, int contrastMode) {
    if (contrastMode == -1)
        return;
    // The form's own text colour colours nothing but what is drawn on the
    // form itself, so only the menu bar changes here.
    const QColor colour = colourFromNumber(bgr);
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        // The highlighted item stands out in strong colours: a stylesheet
        // background alone leaves Qt drawing it pale on pale, like an item
        // that cannot be chosen.
        main->menuBar()->setStyleSheet(
            QStringLiteral("QMenuBar, QMenu { background-color: %1; }"
                           "QMenuBar::item, QMenu::item { color: black; background-color: transparent; }"
                           "QMenuBar::item:selected, QMenuBar::item:pressed, QMenu::item:selected "
                           "{ background-color: #0b3d91; color: white; }"
                           "QMenu::item:disabled { color: #6d6d6d; }"
                           "QMenu::item:disabled:selected { background-color: #c8ccd4; color: #3a3a3a; }")
                .arg(colour.name()));
    }
}

} // namespace varno::desktop
