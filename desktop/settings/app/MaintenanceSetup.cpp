/*
 * Gives the maintenance install step an empty body, so calling it changes nothing.
 */
#include "desktop/settings/app/SettingsSetup.h"

namespace varno::desktop {

void installMaintenance(Desktop&) {}

}  // namespace varno::desktop
