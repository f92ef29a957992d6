#include "desktop/outgoing/OutgoingSetup.h"

namespace varno::desktop {

void installAutomaticSending(Desktop&) {}

}  // namespace varno::desktop
