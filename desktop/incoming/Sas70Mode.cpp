/*
 * Changes the area choice and the list's heading in one call, so that the heading tells which area
 * is asked.
 */
#include "desktop/incoming/Sas70Mode.h"

#include "desktop/main/GridLayouts.h"

namespace varno::desktop {

void Set_Sas70_Mode(std::string_view mode, std::string& sas70Ftp, int& sas70AskedFlag, Grid& vsVarno) {
    if (mode == "YES") {
        sas70AskedFlag = -1;
        sas70Ftp = "Y";
        // Row 0 is the heading; files already listed keep their rows.
        vsVarno.setText(0, VarnoCol::Name, varnoSas70FileNameTitle());
        vsVarno.setForeColor(0, VarnoCol::Name, 1);  // dark blue
    } else {
        sas70Ftp = "N";
        vsVarno.setText(0, VarnoCol::Name, varnoFileNameTitle());
        vsVarno.setForeColor(0, VarnoCol::Name, kDefaultColor);
    }
}

}  // namespace varno::desktop
