/*
 * Builds two questions about files on the server for the desktop's queue of tells. The
 * waiting-files question names a form, which the handler registered here shows; the arrival notice
 * is a plain yes/no box, posted directly. Both deliver the answer through the item's callback.
 */
#include "desktop/incoming/ArrivalNotice.h"

#include "platform/DialogService.h"

#include "desktop/incoming/IncomingSide.h"
#include "desktop/main/EngineSide.h"

namespace varno::desktop {

using namespace incoming;

Tell waitingFilesQuestion(std::function<void(int answer)> answered) {
    Tell item;
    item.title = h("העברת קבצים מורנו");
    item.text = h("בשרת של ורנו ממתינים קבצים המיועדים עבורך");
    item.icon = platform::DialogIcon::Question;
    item.form = kWaitingFilesForm;
    item.answered = std::move(answered);
    return item;
}

void installWaitingFilesForm(IncomingSide& in) {
    in.desktop().tells().setForm(kWaitingFilesForm, [&in](const Tell&) -> std::optional<int> {
        // The hook wins even where dialogs cannot be shown; with neither hook nor form, the result
        // is empty rather than 0.
        if (in.hooks.showMsgFrm) return in.hooks.showMsgFrm();
        if (!platform::canShowDialogs() || !in.windows.waitingFilesForm) return std::nullopt;
        return in.windows.waitingFilesForm();
    });
}

void Hodaa_Mitparetset(IncomingSide& in) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    d.enterProcedure("Hodaa_Mitparetset");
    d.Write_Log("1700", "Hodaa_Mitparetset");
    // Cleared before the checks, so a notice they suppress is dropped; Timer_GetFiles_Timer sets
    // it again after a later download.
    s.Arrival_Notice_Due = 0;
    if (s.Files_Arrived_Flag != 1) return;
    if (s.SHITAT_HORADA == 2 || s.SHITAT_HORADA == 3 || upperAscii(s.Hdr) == "WEK") return;
    in.engine().If_Active_Window();
    if (s.Window_Active != 0) return;
    Tell notice;
    notice.title = h("הורדת קבצים מהשרת בורנו");
    notice.text = h("הגיעו אליך קבצים מורנו") + "\n\n" + h("האם ברצונך לראות אותם כעת");
    notice.icon = platform::DialogIcon::Question;
    notice.buttons = platform::DialogButtons::YesNo;
    // The queue holds this callback, so the IncomingSide must outlive the notice.
    notice.answered = [&in](int answer) {
        if (boxAnswer(answer) == platform::DialogAnswer::Yes && in.hooks.restoreMainWindow) in.hooks.restoreMainWindow();
    };
    // Over a window a person works in the notice waits for its end.
    d.tells().post(std::move(notice));
}

}  // namespace varno::desktop
