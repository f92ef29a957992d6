#pragma once
// The Qt windows of the naming dialogs: real windows, right to left, with
// their Hebrew captions; each only shows and forwards to the logic.

#include <memory>

#include "desktop/outgoing/NamingDialogs.h"

namespace varno::desktop {

std::unique_ptr<NamingDialogs> makeNamingWindows();

}  // namespace varno::desktop
