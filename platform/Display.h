#pragma once
// Whether a display answers. A DISPLAY that names a display nobody serves
// (the session ended, the forwarding is gone), or an empty one, is no
// display: a program that would open a window on it must run as without a
// display instead of ending at the windows library's first call.

#include <chrono>
#include <string>

namespace varno::platform {

struct DisplayAnswer {
    bool answers = false;
    std::string why;  // when it does not: which display, and what happened (English)
};

// Asks the display of the environment (WAYLAND_DISPLAY, else DISPLAY) to
// answer, within `bound`: an X display must accept this program's
// connection (with the cookie of XAUTHORITY or ~/.Xauthority), a Wayland
// display must take a connection on its socket.
DisplayAnswer askDisplay(std::chrono::milliseconds bound = std::chrono::milliseconds(3000));

// Before the application object is made: when the platform the program
// would use needs a display and none answers, the offscreen platform is
// chosen (QT_QPA_PLATFORM) and the reason is given back, to be said once;
// empty when a display answers or the platform needs none.
std::string offscreenUnlessDisplayAnswers();

}  // namespace varno::platform
