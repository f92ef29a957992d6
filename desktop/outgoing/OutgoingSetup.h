#pragma once
// Puts the outgoing road into a desktop: its commands, the engine side's
// send hooks and the automatic sending. VARNOFTR's main block calls these
// after installEngineSide and before start-up runs.

namespace varno::desktop {

class Desktop;

void installOutgoing(Desktop& desktop);
void installAutomaticSending(Desktop& desktop);

}  // namespace varno::desktop
