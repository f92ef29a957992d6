#include "desktop/outgoing/OutgoingSetup.h"

#include "desktop/main/Desktop.h"
#include "desktop/main/EngineSide.h"
#include "desktop/outgoing/FolderChecks.h"
#include "desktop/outgoing/Outgoing.h"

namespace varno::desktop {

void installOutgoing(Desktop& d) {
    auto* out = new Outgoing(d);  // owned by the desktop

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

    if (EngineSide* side = engineSide(d)) {
        side->hooks.Send_Extended_Tables = [out] { out->Send_Extended_Tables(); };
        side->hooks.Add_Aut_Files = [out] { out->Add_Aut_Files(); };
        side->hooks.Timer_Send_Files_Timer = [out] { out->Timer_Send_Files_Timer(); };
        side->hooks.Return_Unanswered_Rows = [out] { out->returnCutOffRows(); };
    }
    QObject::connect(&d.Timer_Send_Files, &QTimer::timeout, out,
                     [&d, out] { d.guarded([out] { out->Timer_Send_Files_Timer(); }); });

    constexpr int kOutgoingSide = 1;
    d.registerCommand("CMD_OPEN", [out] { out->CMD_OPEN_Click(); }, kOutgoingSide);
    d.registerCommand("MNU_FILE_OUT_OPEN", [&d, out] {
        d.state.Add_Folder_Mode = 0;
        out->CMD_OPEN_Click();
    }, kOutgoingSide);
    d.registerCommand("CMD_SEND", [out] { out->CMD_SEND_Click(); }, kOutgoingSide);
    d.registerCommand("MNU_FILE_OUT_SEND", [out] { out->CMD_SEND_Click(); }, kOutgoingSide);
    d.registerCommand("CMD_SEND_ALL", [out] { out->CMD_SEND_ALL_Click(); }, kOutgoingSide);
    d.registerCommand("MNU_FILE_OUT_SEND_ALL", [out] { out->CMD_SEND_ALL_Click(); }, kOutgoingSide);
    d.registerCommand("CMD_OUT_ERASE", [out] { out->CMD_OUT_ERASE_Click(); }, kOutgoingSide);
    d.registerCommand("MNU_FILE_OUT_ERASE", [out] { out->CMD_OUT_ERASE_Click(); }, kOutgoingSide);
    d.registerCommand("MNU_FILE_OUT_SAVEGRID_AS_TEXT", [out] { out->MNU_FILE_OUT_SAVEGRID_AS_TEXT_Click(); });
    d.registerCommand("MNU_OUT_ZIP_7XX", [out] { out->MNU_OUT_ZIP_7XX_Click(); });
    d.registerCommand("MNU_OUT_ZIP_TAVLAOT_MURHAVOT", [out] { out->MNU_OUT_ZIP_TAVLAOT_MURHAVOT_Click(); });
}

}  // namespace varno::desktop
