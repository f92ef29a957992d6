/*
 * Fills two of the desktop's routine slots with lambdas that hold the desktop by reference, so it
 * must outlive any call through them.
 */
#include "desktop/settings/app/SettingsSetup.h"

#include "desktop/main/Desktop.h"
#include "desktop/settings/app/AlertMails.h"
#include "desktop/settings/app/MailRunner.h"

namespace varno::desktop {

void installSettings(Desktop& d) {
    d.routines.Send_Email = [&d](int kind, std::function<void()> done) { Send_Email(d, kind, std::move(done)); };
    d.routines.Check_If_Email_Should_Be_Sent = [&d] { Check_If_Email_Should_Be_Sent(d); };
}

}  // namespace varno::desktop
