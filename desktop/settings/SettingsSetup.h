#pragma once
// Puts the settings windows and alert mails, and the maintenance menu with
// its housekeeping, into a desktop.

namespace varno::desktop {

class Desktop;

void installSettings(Desktop& desktop);
void installMaintenance(Desktop& desktop);

}  // namespace varno::desktop
