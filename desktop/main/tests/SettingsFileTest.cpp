// The settings file: start-up reading with its value forms, the windows'
// reading, and the two writers with their carried-over lines.

#include "desktop/main/SettingsFile.h"
#include "desktop/main/SettingsText.h"
#include "platform/Cp1255.h"

#include <gtest/gtest.h>

namespace varno::desktop::settings {
namespace {

using platform::utf8ToCp1255;

// Seeds the state with a user name and a host, as a command line would, then runs both steps: the
// reading and the derived settings. The checks therefore see the values after both. Passing
// `reported` collects each line handed to onLine.
DesktopState readStartup(const std::vector<std::string>& lines, bool quiet = false,
                         std::vector<std::string>* reported = nullptr) {
    DesktopState s;
    s.UserName_Replacement = "abc0001";
    s.IpAddr = "cmd-host";
    StartupReadHooks hooks;
    hooks.onLine = [reported](const std::string& l) {
        if (reported)
            reported->push_back(l);
    };
    readSettingsAtStartup(s, lines, quiet, hooks);
    applyDerivedSettings(s, {});
    return s;
}

TEST(SettingsText, NumbersAsTheRunTimeReadsThem) {
    struct Case {
        const char* text;
        const char* numberText;
        long rounded16;
    };
    // The number is taken from the front of the text: " 2abc" gives 2 and "yes" gives 0. Halves
    // round to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. 99999 lies outside the 16-bit
    // range passed in and rounds to 0, while its text form stays whole.
    const Case cases[] = {{"1", "1", 1},   {"01", "1", 1},     {"1.0", "1", 1},      {"yes", "0", 0},
                          {"", "0", 0},    {" 2abc", "2", 2},  {"2.5", "2.5", 2},    {"3.5", "3.5", 4},
                          {"-7", "-7", -7}, {"99999", "99999", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numberText(c.text), c.numberText);
        EXPECT_EQ(roundedNumber(c.text, -32768, 32767), c.rounded16);
    }
}

TEST(SettingsStartup, ValueFormsAndDefaults) {
    std::vector<std::string> reported;
    const DesktopState s = readStartup({"SHITA=2", "dhisa=2 - x", " SHITAS=2", "TDIRUT=15", "TDIRUT=20",
                                        "TOVARNO2=D:\\Send2", "tovarno3=d:\\send3\\", "MOVEFROM=C:\\Clock",
                                        "FROMVRN=C:\\In\\", "FILES=3 - x", "emda=b", "PATH=C:\\Att",
                                        "EVENTLOG=yes", "HISTORY=01", "BANDWIDTH=", "SNTEMAIL=1", "DWNEMAIL=1",
                                        "CONFIRM=1", "HOST=h9", "TAVLAOT=1", "CHKFLEN=10", "MIF=5"},
                                       false, &reported);
    // Repeated lines, and lines that have no effect, are reported as well: all 22 given here
    // arrive.
    EXPECT_EQ(reported.size(), 22u);
    EXPECT_EQ(reported[2], "SHITAS=2"); // reported trimmed, then ignored
    EXPECT_EQ(s.SHITAT_HORADA, 2);
    EXPECT_EQ(s.SHITAT_DHISA, 2);
    // The blank before the key keeps " SHITAS=2" from matching, so the value stays at its default
    // although the line was reported.
    EXPECT_EQ(s.SHITAT_SHIGUR, 0);
    // A repeated key overwrites the earlier one: 15, then 20.
    EXPECT_EQ(s.Chk_Server_Interval, 20);
    EXPECT_EQ(s.Tovarno2, "D:\\Send2\\");
    EXPECT_EQ(s.Tovarno2_Ftp, "D:\\Send2");
    EXPECT_EQ(s.Tovarno3, "d:\\send3\\");
    EXPECT_EQ(s.Tovarno3_FTP, "d:\\send3");
    // This folder is taken as written; no backslash is added, unlike PATH below.
    EXPECT_EQ(s.Move_From_Dir, "C:\\Clock");
    EXPECT_EQ(s.FromVarno, "C:\\In\\");
    EXPECT_EQ(s.settings.FILES, "3 - X");
    EXPECT_EQ(s.settings.EMDA, "B");
    EXPECT_EQ(s.settings.PATH, "C:\\Att\\");
    EXPECT_EQ(s.settings.PATH2, "C:\\");
    // "yes" has no leading number and counts as 0, which also leaves error trapping off.
    EXPECT_EQ(s.settings.EVENTLOG, "0");
    EXPECT_EQ(s.Error_Trap_On, 0);
    EXPECT_EQ(s.settings.HISTORY, "1");
    EXPECT_EQ(s.settings.BANDWIDTH, "0");
    EXPECT_EQ(s.settings.DWNEMAIL, "0"); // success mails replace the download notice
    EXPECT_EQ(s.settings.ACTIV, "ACTIVE");
    // HOST=h9 is not applied outside quiet mode, so the seeded host stays, and the second host,
    // which was not seeded, takes the value of the first.
    EXPECT_EQ(s.IpAddr, "cmd-host");
    EXPECT_EQ(s.IpAddr2, "cmd-host");
    EXPECT_EQ(s.Extended_Tables_Flag, -1);
    EXPECT_EQ(s.Check_File_Length_Flag, -1); // nine characters compared
    // MIF=5 was given, but SHITAT_SHIGUR is 0 here, so the list of plants ends up empty.
    EXPECT_EQ(s.Plant_List, "");            // no multi-plant operation
    EXPECT_EQ(s.Tovarno, "");

    // Quiet mode takes HOST from the lines, and an empty HOST2 falls back to that same host.
    EXPECT_EQ(readStartup({"HOST=h9", "HOST2="}, true).IpAddr, "h9");
    EXPECT_EQ(readStartup({"HOST=h9", "HOST2="}, true).IpAddr2, "h9");
}

TEST(SettingsStartup, UserNameTokenAndPathCase) {
    // The token is found in any letter case, while the text around it and the inserted name keep
    // theirs.
    const DesktopState s = readStartup({"TOVARNO=C:\\%USERNAME%\\OUT", "PRIKA=c:\\%UserName%\\p.bat"});
    EXPECT_EQ(s.Tovarno, "C:\\abc0001\\OUT");
    EXPECT_EQ(s.settings.PRIKA, "c:\\abc0001\\p.bat");
}

TEST(SettingsStartup, HoursCollectUpToFortyEight) {
    std::vector<std::string> lines;
    for (int i = 0; i < 50; ++i)
        lines.push_back("HOUR=" + std::to_string(10 + i % 10) + ":30");
    DesktopState s;
    int extra = 0;
    StartupReadHooks hooks;
    hooks.onExtraHour = [&](const std::string&) { ++extra; };
    readSettingsAtStartup(s, lines, false, hooks);
    EXPECT_EQ(s.Fixed_Hour_Count, 48);
    EXPECT_EQ(extra, 2);
    EXPECT_EQ(s.Fixed_Hours[1], "10:30");
    EXPECT_EQ(s.Fixed_Hours[48], "17:30");
}

TEST(SettingsStartup, TheResetBeforeReading) {
    // Values left by an earlier reading. The next reading must clear most of them first, or lines
    // since removed from the file would stay in force.
    DesktopState s;
    s.settings.EVENTLOG = "1";
    s.settings.TRACE = "1";
    s.Fixed_Hour_Count = 3;
    s.Extended_Tables_Flag = -1;
    readSettingsAtStartup(s, {"SHITA=1"}, false, {});
    EXPECT_EQ(s.settings.EVENTLOG, "");
    EXPECT_EQ(s.settings.TRACE, "1"); // not among the values cleared
    EXPECT_EQ(s.Fixed_Hour_Count, 0);
    EXPECT_EQ(s.Extended_Tables_Flag, 0);
}

TEST(SettingsWindows, ReadingIsExactAndNeedsTenBytes) {
    // "SHITA=2" with its line end is 9 bytes, one short of the ten required.
    EXPECT_FALSE(readSettingsForWindow("SHITA=2\r\n", false).read);
    // Unlike the start-up reading, keys must match in case here: "shita=2" is passed over, and
    // SHITA keeps its whole text, not just the number. HOUR lines collect in a list of their own.
    const WindowRead r = readSettingsForWindow("shita=2\r\nSHITA=3 - x\r\nTDIRUT=1\r\nTDIRUT=2\r\nHOUR=07:00\r\n"
                                               "HOUR=08:00\r\nHOST=h\r\nTAVLAOT=1\r\n",
                                               false);
    ASSERT_TRUE(r.read);
    EXPECT_EQ(r.values.at("SHITA="), "3 - x");
    EXPECT_EQ(r.values.at("TDIRUT="), "2");
    EXPECT_EQ(r.hours, (std::vector<std::string>{"07:00", "08:00"}));
    EXPECT_EQ(r.values.count("HOST="), 0u);
    EXPECT_TRUE(r.extendedTables);
    EXPECT_EQ(readSettingsForWindow("HOST=h\r\nX=1234567\r\n", true).values.at("HOST="), "h");
}

TEST(SettingsWindows, TheBasicWindowRoundTripsAndCarriesTheAdvancedLines) {
    // Mixes lines the basic window owns with advanced ones, an unknown key and a lower-case
    // "hour=", to show which of them survive a save. Hebrew texts are converted because the file
    // is in Windows-1255.
    const std::string file = "SHITA=" + utf8ToCp1255("2 - הורדת קבצים בצורה אוטומטית") + "\r\n" +
                             "hour=07:00\r\nTRACE=1\r\nUNKNOWN=1\r\nTOVARNO=C:\\%USERNAME%\\OUT\r\nSHITAS=2\r\n"
                             "PATH=C:\\ATT\\\r\nTAVLAOT=1\r\nCHKFLEN=1\r\nHOUR=08:00\r\nMIF=01234\r\nHOST=h\r\n";
    DesktopState state;
    // Folders and the polling interval have no line in the file, so basicValuesFromFile must take
    // them from the state.
    state.FromVarno = "C:\\FROMVARNO\\";
    state.FromVarnoTst = "C:\\FROMVARNO\\";
    state.Chk_Server_Interval = 10;
    const BasicValues values = basicValuesFromFile(readSettingsForWindow(file, false), state);
    const std::string written = writeBasicSettings(values, file, false, "abc0001");
    // The window's own keys come first in a fixed order, with defaults for the missing ones. The
    // advanced lines follow in file order, letter case and %USERNAME% untouched. UNKNOWN=1 and
    // HOST=h are dropped.
    const std::string expected = "SHITA=" + utf8ToCp1255("2 - הורדת קבצים בצורה אוטומטית") + "\r\n" +
                                 "FROMVRN=C:\\FROMVARNO\\\r\nFROMVRT=C:\\FROMVARNO\\\r\nDHISA=" +
                                 utf8ToCp1255("1 - קבצים רגילים") + "\r\nTDIRUT=10\r\nACTIV=ACTIVE\r\nFILES=" +
                                 utf8ToCp1255("1 - קבצים רגילים בלבד") +
                                 "\r\nEMDA=A\r\nPATH=C:\\ATT\\\r\nPATH2=C:\\VARNOFT\\\r\nPRIKA=C:\\VARNOFT\\PRIKA.BAT\r\n"
                                 "PRIKA2=C:\\VARNOFT\\PRIKAF.BAT\r\nFILTR=*.DAT\r\nOLD=0\r\nQUESTION=0\r\nSNDEMAIL=0\r\n"
                                 "DWNEMAIL=0\r\nSNTEMAIL=0\r\nSAS70=0\r\nTRACE=1\r\nEVENTLOG=0\r\nCOLD=0\r\nHISTORY=0\r\n"
                                 "KLITAKLT=0\r\nKLITA2=0\r\nBAKARA2=0\r\nMELOVINH=0\r\nCONFIRM=0\r\nRENTOOLD=0\r\n"
                                 "hour=07:00\r\nTOVARNO=C:\\%USERNAME%\\OUT\r\nSHITAS=2\r\nTAVLAOT=1\r\nCHKFLEN=1\r\n"
                                 "HOUR=08:00\r\nMIF=01234\r\n";
    EXPECT_EQ(written, expected);
    // Written again it stays the same.
    EXPECT_EQ(writeBasicSettings(basicValuesFromFile(readSettingsForWindow(written, false), state), written, false,
                                 "abc0001"),
              written);
    // In quiet mode the servers are written too.
    BasicValues quiet = values;
    // The servers have a fixed place too, between TDIRUT and ACTIV.
    quiet["HOST="] = "h";
    quiet["HOST2="] = "h";
    EXPECT_NE(writeBasicSettings(quiet, file, true, "abc0001").find("TDIRUT=10\r\nHOST=h\r\nHOST2=h\r\nACTIV="),
              std::string::npos);
}

TEST(SettingsWindows, TheAdvancedWindowKeepsOtherLinesFirst) {
    // Only upper-case keys of the advanced window are replaced. "hour=07:00" and UNKNOWN=1 count
    // as other lines and are kept, whereas the basic writer drops unknown keys.
    const std::string file = "SHITA=1\r\nhour=07:00\r\nUNKNOWN=1\r\nSHITAS=1\r\nHOUR=06:00\r\nTOVARNO=C:\\OLD\\\r\n";
    AdvancedValues v;
    v.SHITAS = "2 - x";
    // An interval of 0 is written as 1.
    v.TDIRUTS = 0;
    v.TOVARNO = "C:\\OUT\\";
    v.CHKFLEN = true;
    v.hours = {"07:00", "07:30"};
    // The blank plant produces no MIF line.
    v.plants = {"01234", " "};
    EXPECT_EQ(writeAdvancedSettings(v, file),
              "SHITA=1\r\nhour=07:00\r\nUNKNOWN=1\r\nSHITAS=2 - x\r\nTDIRUTS=1\r\nTOVARNO=C:\\OUT\\\r\nCHKFLEN=1\r\n"
              "HOUR=07:00\r\nHOUR=07:30\r\nMIF=01234\r\n");
}

} // namespace
} // namespace varno::desktop::settings
