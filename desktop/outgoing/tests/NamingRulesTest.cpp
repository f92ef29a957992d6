/*
 * Checks how an outgoing file gets its name and how that name travels in the records sent with it.
 * A name comes from a client rule on the user and the path, from a running number, from an
 * attendance code or from typing; it then goes into a control record together with the file's size
 * and times, or into a routing record for intake. The rules read and change the desktop state, and
 * the running number lives in a file of its own, so the order of calls within a test matters. The
 * other tests call functions that answer from their arguments and the state alone.
 */
#include <QFile>

#include "desktop/outgoing/ControlRecord.h"
#include "desktop/outgoing/NamingRules.h"
#include "desktop/outgoing/tests/OutgoingFixture.h"

namespace varno::desktop::testing {
namespace {

class NamingRules : public OutgoingFixture {};

TEST_F(NamingRules, ClientRules) {
    struct Case {
        const char* user;
        const char* fl;
        const char* name;   // "" = no rule
        const char* route;
    };
    // Several cases come in pairs around a limit: RQT with five more characters fits the eight of
    // a name and with six does not, and user UXD0040 has no rule while UXD0041 has. PAY.2024.K1A
    // is cut at its first dot for the name but takes its route from the last one. A colon counts
    // as a separator as well as a slash.
    const Case cases[] = {
        {"FMRSTA1", "C:\\IN\\FMR12345.DAT", "ABC12345", ""},
        {"ABC0001", "C:\\IN\\FMR12345.DAT", "", ""},
        {"ANY", "C:\\IN\\wekts001.txt", "ABCTS001", ""},
        {"ANY", "C:\\IN\\LQB1.CLK", "ABC1", "TORVEX"},
        {"ANY", "C:\\IN\\RQT12345.DAT", "ABC12345", ""},
        {"ANY", "C:\\IN\\RQT123456.DAT", "", ""},
        {"UXD0040", "C:\\IN\\UXD1.DAT", "", ""},
        {"UXD0041", "C:\\IN\\UXD1.DAT", "ABC1", ""},
        {"UXDSTA1", "C:\\IN\\UXB77.DAT", "UXB77", ""},
        {"DZQSTA1", "C:\\IN\\DZQ1.DAT", "ABC1", ""},
        {"ANY", "C:\\IN\\PAY.2024.K1A", "ABC", "K1A"},
        {"ANY", "C:\\IN\\PAYROLL.WIT", "ABCROLL", "WIT"},
        {"ANY", "/home/a/payroll.orc", "ABCROLL", "ORC"},
        {"ANY", "X.K1", "", ""},          // fewer than 5 characters
        {"ANY", "ABCDEF.KLT", "", ""},    // no separator after the first character
        {"ANY", "C:ABCDEF.KLT", "ABCDEF", "KLT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fl);
        // A new state and an empty quillon for each case, so that no name or number carries over.
        DesktopState s;
        s.User = c.user;
        s.Hdr = "abc";
        std::string quillon;
        const auto named = clientRuleName(s, c.fl, dataFile("SIFRURPR.DAT"), quillon);
        EXPECT_EQ(named ? named->name : "", c.name);
        if (named) {
            EXPECT_EQ(named->route, c.route);
        }
    }
}

// Check_File_Name works on the state itself, so the steps build on each other: the firm route
// first, then the same file without it, then the running number.
TEST_F(NamingRules, TheFirmRouteAndTheRunningNames) {
    DesktopState& s = desktop->state;
    s.Fl = "C:\\in\\fmr1.dat";
    s.User = "fmrsta1";
    s.Zandlor_Folder = "D:\\ZND\\";
    // A value the rules would replace, so that finding it again shows they did not run.
    s.Named_By_Client_Rule = 5;
    std::string quillon;
    Check_File_Name(s, dataFile("SIFRURPR.DAT"), quillon);
    EXPECT_EQ(s.Named_By_Client_Rule, 5);  // the firm route switches every rule off
    EXPECT_EQ(s.User, "fmrsta1");

    s.Zandlor_Folder.clear();
    Check_File_Name(s, dataFile("SIFRURPR.DAT"), quillon);
    EXPECT_EQ(s.Named_By_Client_Rule, -1);
    EXPECT_EQ(s.File_Name_For_Varno, "ABC1");
    EXPECT_EQ(s.Fl, "C:\\in\\fmr1.dat");  // the path keeps its case
    EXPECT_EQ(s.User, "FMRSTA1");

    // A long firm name takes one running number per addition, however often the rules run.
    write("SIFRURPR.DAT", "0009999          .");
    // The stored 9999 is the highest number, and the next is 1, giving Z0001. Both runs get the
    // same quillon, emptied beforehand, and the file moves on by one number and not by two.
    s.Fl = "C:\\IN\\QLNLONGNAME.DAT";
    quillon.clear();
    Check_File_Name(s, dataFile("SIFRURPR.DAT"), quillon);
    Check_File_Name(s, dataFile("SIFRURPR.DAT"), quillon);
    EXPECT_EQ(s.File_Name_For_Varno, "ABCZ0001");
    EXPECT_EQ(read("SIFRURPR.DAT"), "0000001          .");

    // The RRQ plant's interface files are cut to eight characters.
    s.Hdr = "RRQ";
    // Header and rest would make RRQ123456, nine characters. The sixth is left out, so the first
    // five and the last three remain: RRQ12456.
    s.Fl = "C:\\IN\\LQB123456.ORC";
    Check_File_Name(s, dataFile("SIFRURPR.DAT"), quillon);
    EXPECT_EQ(s.File_Name_For_Varno, "RRQ12456");
    EXPECT_EQ(s.Route_Name, "ORC");
}

// The codes are 01 to 99 and then a letter with a digit or letter, A0 to ZZ: 99 + 26 * 36 = 1035.
// Hence AZ stands at 99 + 35 = 134.
TEST_F(NamingRules, AttendanceNamesAndSequenceCodes) {
    const auto& codes = sequenceCodes();
    ASSERT_EQ(codes.size(), 1035u);
    EXPECT_EQ(codes[98], "99");
    EXPECT_EQ(codes[99], "A0");
    EXPECT_EQ(codes[134], "AZ");
    EXPECT_EQ(codes[135], "B0");
    EXPECT_EQ(codes.back(), "ZZ");

    Grid list;
    list.setCols(15);
    // Header, letter, month, day and the first free code. Month and day take one character, with
    // letters from 10 on: 12 is C and 31 is V. The header OZR is written as OZM.
    EXPECT_EQ(attendanceName("abc", "a", 3, 5, list), "ABCA3501");
    EXPECT_EQ(attendanceName("OZR", "B", 12, 31, list), "OZMBCV01");
    EXPECT_EQ(attendanceName("ABC", "A", 10, 10, list), "ABCAAA01");
    // Names in the list are compared without outer spaces and without regard to case. The lowest
    // free code is given, so a gap before a taken one is used first.
    list.addRow({"", "", " abca3502 "});
    EXPECT_EQ(attendanceName("ABC", "A", 3, 5, list), "ABCA3501");  // only "02" taken
    list.addRow({"", "", "ABCA3501"});
    EXPECT_EQ(attendanceName("ABC", "A", 3, 5, list), "ABCA3503");
    Grid full;
    full.setCols(15);
    for (const auto& code : codes) full.addRow({"", "", "ABCA35" + code});
    // With the 1035 codes of that day taken there is no name left, and the answer is empty.
    EXPECT_EQ(attendanceName("ABC", "A", 3, 5, full), "");
}

// A typed name is trimmed, put in upper case and set behind the header; blanks or zeros alone are
// no name. A path may hold spaces and Hebrew letters, but a name may not hold a space. The control
// record marks its own fields with '!', as in !ID=, so a path with that sign does not fit into it.
TEST_F(NamingRules, TypedNamesAndUnfitNames) {
    EXPECT_EQ(shortNameFromTyped("ozr", " ab1c2 ").value_or("-"), "OZMAB1C2");
    for (const char* refused : {"", "   ", "00000"}) EXPECT_FALSE(shortNameFromTyped("ABC", refused)) << refused;
    for (char c : {'-', '_', '.', ' ', '\xE0'}) EXPECT_FALSE(shortNameKeyAllowed(c)) << c;
    EXPECT_TRUE(shortNameKeyAllowed('q'));

    EXPECT_TRUE(pathUnfitForRecord("C:\\A\\B!.DAT"));
    EXPECT_TRUE(pathUnfitForRecord("C:\\A\\zip#B.DAT"));
    EXPECT_TRUE(pathUnfitForRecord("C:\\A\\B\tC.DAT"));
    EXPECT_TRUE(pathUnfitForRecord(std::string("C:\\A\\B\xFF.DAT")));  // undefined in CP1255
    EXPECT_FALSE(pathUnfitForRecord("C:\\My Files\\" + cp("קובץ") + ".DAT"));
    EXPECT_TRUE(nameUnfitForRecord("ABC 1"));
    EXPECT_EQ(controlsShown("A\tB\x01"), "A?B?");
}

// D and T are the file's own time, read from diskPath, while X and Y are the time of writing. They
// are set months apart here so that a mix-up would show.
TEST_F(NamingRules, ControlRecords) {
    DesktopState& s = desktop->state;
    s.Plant5 = "1234";
    const QDateTime now(QDate(2026, 3, 5), QTime(14, 7, 9));
    const std::string path = source("F.DAT", "data");
    QFile f(QString::fromStdString(path));
    // The time can be set just while the file is open, and ReadWrite opens it without emptying it.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), QFileDevice::FileModificationTime);
    f.close();

    ControlRecordInput in{"ABC12345", path, "FTPOOL", 0, 4, 17, false, path};
    auto rec = buildControlRecord(s, in, now);
    EXPECT_EQ(rec.line, "ABC12345.PCF M:01234 B:4 D:02/01/2026 T:03:04:05 X:05/03/26 Y:14:07:09 !ID=17 !FILENAME=" + path);
    // The plant is its last five digits, zeros before a shorter one.
    const std::pair<const char*, const char*> plants[] = {{"", "00000"}, {"7", "00007"}, {"12345", "12345"}, {"9912345", "12345"}};
    for (const auto& [plant, shown] : plants) {
        s.Plant5 = plant;
        EXPECT_NE(buildControlRecord(s, in, now).line.find(std::string(" M:") + shown + " B:"), std::string::npos) << plant;
    }
    s.Plant5 = "1234";

    // Asks for the present time instead of the file's, and date and time then come from now, month
    // first.
    in.datedNow = true;
    in.fl = "7XX01234.ZIP";
    rec = buildControlRecord(s, in, now);
    EXPECT_EQ(rec.date, "03-05-2026");
    EXPECT_EQ(rec.time, "14:07:09");
    in.datedNow = false;
    // A file that can't be found gives no error but a 0 filled up to eight characters, for the
    // date and for the time.
    in.diskPath = "/nonexistent";
    rec = buildControlRecord(s, in, now);
    EXPECT_EQ(rec.date, "0       ");
    EXPECT_EQ(rec.time, "0       ");

    struct Ext {
        const char* fl;
        const char* route;
        int op;
        const char* ext;
    };
    // FTPOOL and an empty route give .PCF and TORVEX gives .CLK, while the other routes are used
    // as the extension themselves. A .prm file and operation 999 get none, whatever the route
    // would say.
    for (const Ext& e : {Ext{"A.DAT", "FTPOOL", 0, ".PCF"}, Ext{"A.DAT", "TORVEX", 0, ".CLK"}, Ext{"A.DAT", "K1A", 0, ".K1A"},
                         Ext{"A.DAT", "KLT", 0, ".KLT"}, Ext{"A.DAT", "ORC", 0, ".ORC"}, Ext{"A.DAT", "WIT", 0, ".WIT"},
                         Ext{"A.DAT", "", 0, ".PCF"}, Ext{"A.prm", "FTPOOL", 0, ""}, Ext{"A.DAT", "FTPOOL", 999, ""}})
        EXPECT_EQ(kindExtension(e.fl, e.route, e.op), e.ext) << e.fl << " " << e.route;

    // The rename rule.
    struct Rename {
        const char* files;
        const char* old;
        const char* rentoold;
        const char* zand;
        const char* fl;
        bool renamed;
    };
    // FILES picks the folder whose files are renamed, 1 for Tovarno and 3 for PATH, compared
    // without regard to case. RENTOOLD or a Zandlor folder extends this to files from elsewhere,
    // but OLD at 1 overrules RENTOOLD.
    s.Tovarno = "C:\\SEND\\";
    s.settings.PATH = "C:\\CLOCK\\";
    for (const Rename& r : {Rename{"1", "", "", "", "c:\\send\\a.dat", true}, Rename{"1", "", "", "", "C:\\OTHER\\A.DAT", false},
                            Rename{"1", "", "1", "", "C:\\OTHER\\A.DAT", true}, Rename{"1", "1", "1", "", "c:\\send\\a.dat", false},
                            Rename{"3", "", "", "", "C:\\CLOCK\\A.DAT", true}, Rename{"2", "", "", "", "C:\\SEND\\A.DAT", false},
                            Rename{"1", "", "", "D:\\Z\\", "C:\\X\\A.DAT", true}}) {
        s.settings.FILES = r.files;
        s.settings.OLD = r.old;
        s.settings.RENTOOLD = r.rentoold;
        s.Zandlor_Folder = r.zand;
        EXPECT_EQ(renameToOld(s, r.fl), r.renamed) << r.files << r.old << r.rentoold << r.zand << r.fl;
    }
}

// The month loses its slash, the printing choice gives its first letter and the printer is split
// after its fourth and fifth characters: PR12345 becomes PR12-3-45. Dashes fill up the rest, one
// more where the printer is one character shorter, so the length stays the same.
TEST_F(NamingRules, RoutingRecords) {
    EXPECT_EQ(intakeRoutingRecord("03/2026", "N", cp("N - ללא הדפסה"), "NULLQNULL"),
              "-+USER-032026-N-N-NULL-Q-NULL-------------------");
    EXPECT_EQ(intakeRoutingRecord("11/2025", "Z", "Y - x", "PR12345 "), "-+USER-112025-Z-Y-PR12-3-45 --------------------");
}

}  // namespace
}  // namespace varno::desktop::testing
