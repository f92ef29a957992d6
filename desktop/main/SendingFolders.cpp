/*
 * Hands five folder settings of the state to the file-holder watch as disk paths, one by one,
 * skipping those left empty.
 */
#include "desktop/main/SendingFolders.h"

#include "desktop/main/Desktop.h"
#include "platform/FileHolder.h"

namespace varno::desktop {

void watchSendingFolders(const DesktopState& s) {
    for (const std::string* folder : {&s.Tovarno, &s.Tovarno2, &s.Tovarno3, &s.Move_From_Dir, &s.Zandlor_Folder})
        if (!folder->empty())
            platform::watchFolder(platform::Cp1255Path::fromText(Desktop::diskFolder(*folder)));
}

}  // namespace varno::desktop
