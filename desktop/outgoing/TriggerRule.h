#pragma once
// What becomes of the trigger file (READY.DAT) of the main sending folder at
// the two moments of an automatic run that decide it: the end of the scan,
// and the end of the send once its answers are read. The trigger goes once
// what it announced is listed; it comes back whenever a file of the run did
// not reach the bureau or was left for a later round, so that the next round
// picks the folder up again.

namespace varno::desktop {

enum class TriggerFate { Keep, Delete, Rewrite };

struct TriggerFacts {
    bool sendEnded = false;   // false: the scan has just ended; true: the send answers are read
    int filesFound = 0;       // files the scan handed over to the list
    bool leftForLater = false; // a file was still changing (or could not be numbered)
    bool listSaved = true;    // the outgoing list holding the found files is on disk
    int notSent = 0;          // rows of the run that failed or got no answer
};

TriggerFate triggerFate(const TriggerFacts& facts);

}  // namespace varno::desktop
