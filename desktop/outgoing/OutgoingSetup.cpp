#include "desktop/outgoing/OutgoingSetup.h"

#include "desktop/main/Desktop.h"
#include "desktop/outgoing/FolderChecks.h"

namespace varno::desktop {

void installOutgoing(Desktop& d) {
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
}

}  // namespace varno::desktop
