/*
 * Fills two of the desktop's routine slots with openers that build a feedback window on each call
 * and run it modally until it closes.
 */
#include "desktop/feedback/FeedbackSetup.h"

#include "desktop/feedback/FeedbackWindows.h"
#include "desktop/main/Desktop.h"

#include <QWidget>

namespace varno::desktop {

namespace {

// Null when the desktop's window is no QWidget; the dialogs then open without a parent.
QWidget* mainWidget(Desktop& desktop) { return dynamic_cast<QWidget*>(&desktop.window()); }

} // namespace

void installFeedback(Desktop& desktop) {
    Desktop* d = &desktop;
    desktop.routines.PReadShg_Show = [d] {
        feedback::PReadShgWindow window(*d, mainWidget(*d));
        window.exec();
    };
    desktop.routines.SAS70_Show = [d] {
        feedback::Sas70Window window(feedback::Load_Sas70_View(*d), mainWidget(*d));
        window.exec();
    };
}

}  // namespace varno::desktop
