/*
 * Creates the engine side and the incoming side of one desktop and connects both to its hooks,
 * timers and control routines. No download or list work starts here: the lambdas stored below run
 * later, when a timer fires, the engine side calls a hook or the user works a control. They hold
 * plain pointers to the two sides, so they may run only while the desktop that owns both is alive.
 */
#include "desktop/incoming/EngineSideSetup.h"

#include "desktop/incoming/ArrivalNotice.h"
#include "desktop/incoming/Downloads.h"
#include "desktop/incoming/IncomingSide.h"
#include "desktop/incoming/IncomingList.h"
#include "desktop/incoming/MoveTargetDialog.h"
#include "desktop/incoming/MsgFrm.h"
#include "desktop/incoming/Sas70Mode.h"
#include "desktop/incoming/ServerCheck.h"
#include "desktop/incoming/SoftwareUpdates.h"
#include "desktop/main/EngineSide.h"

namespace varno::desktop {

EngineSide& installEngineSide(Desktop& desktop) {
    auto* side = new EngineSide(desktop);  // owned by the desktop
    auto* in = new IncomingSide(desktop, *side);  // owned by the desktop
    // A new form is built for each showing, so no earlier answer carries over, and the answer is
    // read before the form goes out of scope.
    in->windows.waitingFilesForm = [] {
        MsgFrm form;
        form.exec();
        return form.answer();
    };
    in->windows.moveTargetDialog = moveTargetDialog;
    installWaitingFilesForm(*in);
    side->hooks.Set_Sas70_Mode = [side](const char* mode) {
        DesktopState& s = side->desktop().state;
        Set_Sas70_Mode(mode, s.Sas70_Ftp, s.Sas70_Asked_Flag, s.VsVarno);
    };
    side->hooks.Get_Logs = [side] { Get_Logs(*side); };
    side->hooks.Timer_GetLogs_Timer = [side] { Timer_GetLogs_Timer(*side); };
    // The engine side can run the same pass through this hook that the timer runs below. The hook
    // calls it directly, while the timer goes through desktop.guarded.
    side->hooks.Timer_GetFiles_Timer = [in] { Timer_GetFiles_Timer(*in); };
    side->hooks.Keep_Unanswered_Fetches = [in] { keepUnansweredRequest(*in); };
    side->hooks.Timer_GetTochna_Timer = [in] { Timer_GetTochna_Timer(*in); };
    desktop.routines.DO_DOWNLOAD = [in] { DO_DOWNLOAD(*in); };

    // The work is copied into the connection because the parameter ends when tick returns. With
    // the desktop as context object, Qt drops the connection when the desktop is destroyed.
    auto tick = [&desktop](QTimer& timer, std::function<void()> work) {
        QObject::connect(&timer, &QTimer::timeout, &desktop, [&desktop, work] { desktop.guarded(work); });
    };
    tick(desktop.Timer_GetFiles, [in] { Timer_GetFiles_Timer(*in); });
    tick(desktop.Timer_GetTochna, [in] { Timer_GetTochna_Timer(*in); });
    tick(desktop.Timer_send_Version_Log, [in] { Timer_send_Version_Log_Timer(*in); });
    tick(in->Timer_DelFiles, [in] { Timer_DelFiles_Timer(*in); });
    // Stopping the timer first makes this a single shot: the panel is hidden once per start of the
    // timer.
    QObject::connect(&desktop.Timer_Msg_log, &QTimer::timeout, &desktop, [&desktop] {
        desktop.Timer_Msg_log.stop();
        desktop.window().setControlVisible("PNL_LOGS", false);
    });

    // The routines of the incoming side's controls (the main window's table
    // says which control runs which).
    const std::pair<const char*, std::function<void()>> routines[] = {
        {"CMD_GET_LOGS_Click", [in] { CMD_GET_LOGS_Click(*in); }},
        {"MNU_FILE_IN_BDIKA_Click", [in] { MNU_FILE_IN_BDIKA_Click(*in); }},
        {"CMD_DOWNLOAD_Click", [in] { CMD_DOWNLOAD_Click(*in); }},
        {"MNU_FILE_IN_DOWNLOAD_Click", [in] { MNU_FILE_IN_DOWNLOAD_Click(*in); }},
        {"MNU_FILE_IN_DOWNLOAD_TEST_HAFAZA_Click", [in] { MNU_FILE_IN_DOWNLOAD_TEST_HAFAZA_Click(*in); }},
        {"MNU_FILE_IN_DONT_DOWNLOAD_Click", [in] { MNU_FILE_IN_DONT_DOWNLOAD_Click(*in); }},
        {"CMD_IN_SAVE_AS_Click", [in] { CMD_IN_SAVE_AS_Click(*in); }},
        {"CMD_IN_ERASE_Click", [in] { CMD_IN_ERASE_Click(*in); }},
    };
    for (const auto& [name, routine] : routines) desktop.installRoutine(name, routine);
    return *side;
}

}  // namespace varno::desktop
