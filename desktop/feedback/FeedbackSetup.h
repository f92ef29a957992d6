#pragma once
// Puts the feedback viewers into a desktop (the openers of the lists call them).

namespace varno::desktop {

class Desktop;

void installFeedback(Desktop& desktop);

}  // namespace varno::desktop
