#pragma once
// Focus goes back where the person left it: when a window the person's
// action opened (a dialog, a message box) closes, the control that had the
// keyboard before it opened has it again, in its own window, made active.

class QApplication;

namespace varno::desktop {

// Installs the keeper once for the whole program; later calls do nothing.
void keepFocusAcrossWindows(QApplication& app);

}  // namespace varno::desktop
