// VARNOFTR: the desktop application.

#include "desktop/feedback/FeedbackSetup.h"
#include "desktop/incoming/EngineSideSetup.h"
#include "desktop/incoming/Sas70Intake.h"
#include "desktop/app/DesktopProgram.h"
#include "desktop/main/MainCommands.h"
#include "desktop/operator/OperatorSetup.h"
#include "desktop/outgoing/OutgoingSetup.h"
#include "desktop/settings/SettingsSetup.h"
#include "platform/Clock.h"

#include <sys/stat.h>

namespace {

// Every part of the desktop, each into the hooks of those before it.
void installParts(varno::desktop::Desktop& d) {
    using namespace varno::desktop;
    installEngineSide(d);
    installMainCommands(d);
    installOutgoing(d);
    installAutomaticSending(d);
    installSas70Intake(d);
    installSettings(d);
    installMaintenance(d);
    installFeedback(d);
    installOperator(d);
}

}  // namespace

int main(int argc, char** argv) {
    // Payroll files, lists, logs and folders are the user's own.
    ::umask(027);
    // The zone file is read once, not at every reading of the clock (a
    // scan of a sending folder reads the clock several times a file);
    // before any thread starts: this sets TZ.
    varno::platform::keepLocalZone();
    return varno::desktop::RunDesktopProgram(argc, argv, installParts);
}
