#include "desktop/main/MainCommands.h"

namespace varno::desktop {

void installMainCommands(Desktop&) {}

}  // namespace varno::desktop
