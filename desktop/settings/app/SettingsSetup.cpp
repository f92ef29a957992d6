#include "desktop/settings/app/SettingsSetup.h"

namespace varno::desktop {

void installSettings(Desktop&) {}

}  // namespace varno::desktop
