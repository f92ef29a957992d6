#pragma once
// The choice between the plant's normal server areas and its SAS70 areas
// for the next engine runs (engine word 18), shown in the heading of the list
// of waiting files.

#include <string>
#include <string_view>

#include "desktop/main/Grid.h"

namespace varno::desktop {

// "YES" (exact case) switches the SAS70 areas on: sas70Ftp "Y", the asked
// flag -1 for the rest of the program's run, the heading of column 1 of
// VsVarno "שם קובץ SAS70" in blue. Any other text: sas70Ftp "N" and the
// normal heading in the heading's own colour; the asked flag stays.
void Set_Sas70_Mode(std::string_view mode, std::string& sas70Ftp, int& sas70AskedFlag, Grid& vsVarno);

}  // namespace varno::desktop
