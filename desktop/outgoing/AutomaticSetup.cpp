/*
 * Creates the sending schedule for a desktop and ties it in: the desktop's tick hook runs the
 * schedule, and a named routine runs the daily status report.
 */
#include "desktop/main/Desktop.h"
#include "desktop/outgoing/AutomaticSending.h"
#include "desktop/outgoing/DailyStatusReport.h"
#include "desktop/outgoing/OutgoingSetup.h"

namespace varno::desktop {

void installAutomaticSending(Desktop& desktop) {
    auto* sending = new AutomaticSending(desktop);  // owned by the desktop
    desktop.hooks.Timer_Check_Shigur_Timer = [sending] { sending->Timer_Check_Shigur_Timer(); };
    desktop.installRoutine("Cmd_Write_Even_Log_Click", [&desktop] { Check_Daily_Status_For_Service(desktop); });
}

}  // namespace varno::desktop
