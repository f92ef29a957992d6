#include "desktop/feedback/FeedbackSetup.h"

namespace varno::desktop {

void installFeedback(Desktop&) {}

}  // namespace varno::desktop
