#include "desktop/outgoing/OutgoingSetup.h"

namespace varno::desktop {

void installOutgoing(Desktop&) {}

}  // namespace varno::desktop
