/*
 * Creates the Outgoing object of a desktop and publishes its methods in three places: the
 * desktop's routines, the engine side's hooks and the routines installed by name. The lambdas hold
 * the desktop by reference and the Outgoing object by plain pointer, so both must live as long as
 * these can be called. The folder and log checks are free functions and get the desktop itself as
 * an argument.
 */
#include "desktop/outgoing/OutgoingSetup.h"

#include "desktop/main/Desktop.h"
#include "desktop/main/EngineSide.h"
#include "desktop/outgoing/FolderChecks.h"
#include "desktop/outgoing/NamingWindows.h"
#include "desktop/outgoing/Outgoing.h"

namespace varno::desktop {

void installOutgoing(Desktop& d) {
    auto* out = new Outgoing(d);  // owned by the desktop
    out->setDialogMaker([&d] { return makeNamingWindows(&d.state); });

    DesktopRoutines& r = d.routines;
    r.Bdika_Haim_HaTikiya_Kayemet = [&d](const std::string& folder, const std::string& procedure,
                                         const std::string& action) {
        Bdika_Haim_HaTikiya_Kayemet(d, folder, procedure, action);
    };
    r.Delete_File_With_Alert = [&d](const std::string& path, const std::string& procedure, const std::string& action) {
        Delete_File_With_Alert(d, path, procedure, action);
    };
    r.Trim_Send_Log = [&d] { Trim_Send_Log(d); };
    r.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet = [&d] { return Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet(d); };
    r.Hosafat_Kovets_Le_Reshima_Leshigur = [out] { out->Hosafat_Kovets_Le_Reshima_Leshigur(); };
    r.CMD_OPEN_Click = [out] { out->CMD_OPEN_Click(); };
    r.CMD_SEND_Click = [out] { out->CMD_SEND_Click(); };
    r.CMD_SEND_ALL_Click = [out] { out->CMD_SEND_ALL_Click(); };
    r.Attendance_File_Name = [out](const std::string& path) { return out->Attendance_File_Name(path); };

    // The engine side is looked up once, now. A desktop that has none at this moment gets no send
    // hooks, and nothing here adds them later.
    if (EngineSide* side = engineSide(d)) {
        side->hooks.Send_Extended_Tables = [out] { out->Send_Extended_Tables(); };
        side->hooks.Add_Aut_Files = [out] { out->Add_Aut_Files(); };
        side->hooks.Timer_Send_Files_Timer = [out] { out->Timer_Send_Files_Timer(); };
        side->hooks.Return_Unanswered_Rows = [out] { out->returnCutOffRows(); };
    }
    // The timer reaches the follow-up through guarded(), while the hook above calls the same
    // method directly. With out as the context object, Qt drops the connection when out is
    // destroyed.
    QObject::connect(&d.Timer_Send_Files, &QTimer::timeout, out,
                     [&d, out] { d.guarded([out] { out->Timer_Send_Files_Timer(); }); });

    // The routines of the outgoing side's controls (the main window's table
    // says which control runs which).
    d.installRoutine("CMD_OPEN_Click", [out] { out->CMD_OPEN_Click(); });
    d.installRoutine("CMD_SEND_Click", [out] { out->CMD_SEND_Click(); });
    d.installRoutine("CMD_SEND_ALL_Click", [out] { out->CMD_SEND_ALL_Click(); });
    d.installRoutine("CMD_OUT_ERASE_Click", [out] { out->CMD_OUT_ERASE_Click(); });
    d.installRoutine("MNU_FILE_OUT_SAVEGRID_AS_TEXT_Click", [out] { out->MNU_FILE_OUT_SAVEGRID_AS_TEXT_Click(); });
    d.installRoutine("MNU_OUT_ZIP_7XX_Click", [out] { out->MNU_OUT_ZIP_7XX_Click(); });
    d.installRoutine("MNU_OUT_ZIP_TAVLAOT_MURHAVOT_Click", [out] { out->MNU_OUT_ZIP_TAVLAOT_MURHAVOT_Click(); });
}

}  // namespace varno::desktop
