/*
 * Fills the desktop's three clean-up slots with lambdas that hold the desktop by reference, so it
 * must outlive them, and then registers the maintenance commands.
 */
#include "desktop/settings/SettingsSetup.h"

#include "desktop/main/Desktop.h"
#include "desktop/settings/Housekeeping.h"
#include "desktop/settings/MaintenanceMenu.h"

namespace varno::desktop {

void installMaintenance(Desktop& d) {
    d.routines.Delete_Old_History_Files = [&d] { Delete_Old_History_Files(d); };
    d.routines.Delete_Old_Files = [&d] { Delete_Old_Files(d); };
    d.routines.Delete_Temporary_Files = [&d] { Delete_Temporary_Files(d); };
    registerMaintenanceCommands(d);
}

}  // namespace varno::desktop
