#include "desktop/incoming/EngineSideSetup.h"

#include "desktop/incoming/Sas70Mode.h"
#include "desktop/incoming/ServerCheck.h"
#include "desktop/main/EngineSide.h"

namespace varno::desktop {

EngineSide& installEngineSide(Desktop& desktop) {
    auto* side = new EngineSide(desktop);  // owned by the desktop
    side->hooks.Set_Sas70_Mode = [side](const char* mode) {
        DesktopState& s = side->desktop().state;
        Set_Sas70_Mode(mode, s.Sas70_Ftp, s.Sas70_Asked_Flag, s.VsVarno);
    };
    side->hooks.Get_Logs = [side] { Get_Logs(*side); };
    side->hooks.Timer_GetLogs_Timer = [side] { Timer_GetLogs_Timer(*side); };
    return *side;
}

}  // namespace varno::desktop
