// The trigger file's fate at the scan's end and at the send's end.

#include <gtest/gtest.h>

#include "desktop/outgoing/TriggerRule.h"

namespace varno::desktop {
namespace {

TEST(TriggerRule, GoesWhenWhatItAnnouncedIsListedAndComesBackWhenAFileDidNotGo) {
    const struct {
        const char* name;
        TriggerFacts facts;
        TriggerFate fate;
    } cases[] = {
        {"scan found files, all listed", {false, 3, false, true, 0}, TriggerFate::Delete},
        {"scan found nothing", {false, 0, false, true, 0}, TriggerFate::Keep},
        {"scan left a changing file for later", {false, 3, true, true, 0}, TriggerFate::Keep},
        {"the list could not be saved", {false, 3, false, false, 0}, TriggerFate::Keep},
        {"send ended, all sent", {true, 0, false, true, 0}, TriggerFate::Keep},
        {"send ended, one failed", {true, 0, false, true, 1}, TriggerFate::Rewrite},
        {"send ended, engine died before three files", {true, 0, false, true, 3}, TriggerFate::Rewrite},
        {"send ended, a file was left for later", {true, 0, true, true, 0}, TriggerFate::Rewrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(triggerFate(c.facts), c.fate);
    }
}

}  // namespace
}  // namespace varno::desktop
