#include "desktop/incoming/ArrivalNotice.h"

#include "platform/DialogService.h"

#include "desktop/incoming/IncomingSide.h"
#include "desktop/incoming/MsgFrm.h"
#include "desktop/main/EngineSide.h"

namespace varno::desktop {

using namespace incoming;

int showWaitingFilesQuestion(IncomingSide& in) {
    DesktopState& s = in.desktop().state;
    s.Waiting_Files_Answer = 0;
    if (in.quiet() || (!in.hooks.showMsgFrm && !platform::canShowDialogs())) {
        in.desktop().logQuietMessage("Message not shown: " + h("העברת קבצים מורנו") + ": " +
                                     h("בשרת של ורנו ממתינים קבצים המיועדים עבורך"));
    } else if (in.hooks.showMsgFrm) {
        s.Waiting_Files_Answer = in.hooks.showMsgFrm();
    } else {
        MsgFrm form;
        form.exec();
        s.Waiting_Files_Answer = form.answer();
    }
    return s.Waiting_Files_Answer;
}

void Hodaa_Mitparetset(IncomingSide& in) {
    Desktop& d = in.desktop();
    DesktopState& s = d.state;
    d.enterProcedure("Hodaa_Mitparetset");
    d.Write_Log("1700", "Hodaa_Mitparetset");
    s.Arrival_Notice_Due = 0;
    if (s.Files_Arrived_Flag != 1) return;
    if (s.SHITAT_HORADA == 2 || s.SHITAT_HORADA == 3 || upperAscii(s.Hdr) == "WEK") return;
    in.engine().If_Active_Window();
    if (s.Window_Active != 0) return;
    auto notice = [&in] {
        if (in.desktop().state.Service_Mode == 0 && in.hooks.activateMainWindow) in.hooks.activateMainWindow();
        const auto answer = in.box(h("הורדת קבצים מהשרת בורנו"),
                                   h("הגיעו אליך קבצים מורנו") + "\n\n" + h("האם ברצונך לראות אותם כעת"),
                                   platform::DialogIcon::Question, platform::DialogButtons::YesNo);
        if (answer == platform::DialogAnswer::Yes && in.hooks.restoreMainWindow) in.hooks.restoreMainWindow();
    };
    // Over a window a person works in the notice waits for its end.
    if (!d.holdForPerson("arrival notice", notice)) notice();
}

}  // namespace varno::desktop
