#pragma once
// The Qt windows of the naming dialogs: real windows, right to left, with
// their Hebrew captions; each only shows and forwards to the logic.

#include <QRect>
#include <QSize>

#include <memory>

#include "desktop/outgoing/NamingDialogs.h"

namespace varno::desktop {

struct DesktopState;

// The windows; `state` (may be null) gives the colour scheme in use.
std::unique_ptr<NamingDialogs> makeNamingWindows(const DesktopState* state = nullptr);

// Where a window designed at top, height, left and width (twips, on a
// 9600 x 7200 twip screen) stands on a screen of `screen` pixels: each value
// scaled by the screen's share and divided by 1.25.
QRect designPlacement(int top, int height, int left, int width, const QSize& screen);

}  // namespace varno::desktop
