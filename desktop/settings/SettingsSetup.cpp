/*
 * Hooks the settings window and the alert mails into the desktop. The lambdas hold the desktop by
 * reference, and the mail's completion callback is moved on to Send_Email.
 */
#include "desktop/settings/SettingsSetup.h"

#include "desktop/main/Desktop.h"
#include "desktop/settings/AlertMails.h"
#include "desktop/settings/MailRunner.h"
#include "desktop/settings/SettingsWindows.h"

namespace varno::desktop {

void installSettings(Desktop& d) {
    d.routines.Send_Email = [&d](int kind, std::function<void()> done) { Send_Email(d, kind, std::move(done)); };
    d.routines.Check_If_Email_Should_Be_Sent = [&d] { Check_If_Email_Should_Be_Sent(d); };
    d.installRoutine("MNU_HAGDAROT_Click", [&d] { MNU_HAGDAROT_Click(d); });
}

}  // namespace varno::desktop
