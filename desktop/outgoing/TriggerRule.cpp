/*
 * Picks the trigger's fate from the given facts alone, touching no file itself.
 */
#include "desktop/outgoing/TriggerRule.h"

namespace varno::desktop {

TriggerFate triggerFate(const TriggerFacts& f) {
    if (!f.sendEnded) {
        if (f.filesFound <= 0 || f.leftForLater || !f.listSaved) return TriggerFate::Keep;
        return TriggerFate::Delete;
    }
    // leftForLater alone, with notSent 0, still rewrites.
    if (f.notSent > 0 || f.leftForLater) return TriggerFate::Rewrite;
    return TriggerFate::Keep;
}

}  // namespace varno::desktop
