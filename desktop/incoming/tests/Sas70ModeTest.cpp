/*
 * Runs Set_Sas70_Mode several times on one grid and one pair of variables, so each call starts
 * from the flag, asked marker and heading the last one left.
 */
#include <gtest/gtest.h>

#include "desktop/incoming/Sas70Mode.h"
#include "desktop/main/GridLayouts.h"
#include "platform/Cp1255.h"

using namespace varno::desktop;

TEST(Sas70Mode, SwitchesTheServerAreasAndTheHeading) {
    Grid vsVarno;
    layoutVsVarno(vsVarno);
    std::string ftp = "N";
    int asked = 0;

    Set_Sas70_Mode("YES", ftp, asked, vsVarno);
    EXPECT_EQ(ftp, "Y");
    EXPECT_EQ(asked, -1);
    EXPECT_EQ(vsVarno.text(0, VarnoCol::Name), varno::platform::utf8ToCp1255("שם קובץ SAS70"));
    EXPECT_EQ(vsVarno.foreColor(0, VarnoCol::Name), 1);

    Set_Sas70_Mode("NO", ftp, asked, vsVarno);
    EXPECT_EQ(ftp, "N");
    EXPECT_EQ(asked, -1);  // once asked, always asked
    EXPECT_EQ(vsVarno.text(0, VarnoCol::Name), varno::platform::utf8ToCp1255("שם הקובץ"));
    EXPECT_EQ(vsVarno.foreColor(0, VarnoCol::Name), kDefaultColor);

    // Puts the flag back to "Y" first: it is "N" from the step above, so without this call the "N"
    // expected below would prove nothing about "yes".
    Set_Sas70_Mode("YES", ftp, asked, vsVarno);
    Set_Sas70_Mode("yes", ftp, asked, vsVarno);  // not the exact word: off
    EXPECT_EQ(ftp, "N");
}
