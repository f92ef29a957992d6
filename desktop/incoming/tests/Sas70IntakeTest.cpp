// The SAS70 feedback intake: records matched to the outgoing rows by short
// name and serial, the columns they fill, rows for records of no sent file,
// the copy in the SAS70 folder, and the menu item that asks for the files.

#include <gtest/gtest.h>

#include <QAction>

#include "desktop/incoming/Sas70Intake.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/MainWindow.h"
#include "desktop/main/tests/TestApp.h"
#include "platform/TextFile.h"

namespace varno::desktop::testing {
namespace {

// One record: name (8), serial (5), repository flag, kind, and for a header
// the checksum (9), the date (10) and the time (5).
std::string record(const char* name, const char* serial, char flag, char kind, const char* rest = "") {
    return std::string(name) + serial + flag + kind + rest;
}

Grid outgoing() {
    Grid g;
    layoutVsOut(g, true);
    g.addRow({"", "C:\\OUT\\A.DAT", "ABC00001", "", "", "", "", "12/12/2026", "", "", "", "42", "", "", "", "123456789"}, "51");
    g.addRow({"", "C:\\OUT\\B.DAT", "abc 00002", "", "", "", "", "12/12/2026", "", "", "", "43", "", "", "", "555"}, "51");
    g.addRow({"", "C:\\OUT\\C.DAT", "ABC00003", "", "", "", "", "12/12/2026", "", "", "", "44", "", "", "", "777"}, "51");
    return g;
}

TEST(Sas70Feedback, RecordsFillTheColumnsOfTheirRows) {
    Grid out = outgoing();
    const std::vector<std::string> lines = sas70WithHeads({
        record("ABC00001", "00042", '1', '4', "12345678914/12/202610:15"),
        record("        ", "     ", '1', '1'),
        record("        ", "     ", '0', '3'),
        record("ABC00002", "00043", '1', '4', "00000099915/12/202611:00"),
        record("ABC00003", "00044", '1', '1'),  // no header: no mark, serial stays
        "",
    });
    EXPECT_EQ(lines[1].substr(0, 13), "ABC0000100042");
    int saves = 0;
    applySas70Feedback(out, lines, "ABC00001.S70", [&saves] { ++saves; });
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(out.rows(), 4);
    // A: checksum as sent, but records added and changed at the bureau.
    EXPECT_EQ(out.cellData(1, OutCol::Checksum), "2");
    EXPECT_EQ(out.picture(1, OutCol::Checksum), GridPicture::NotOk);
    EXPECT_EQ(out.text(1, OutCol::Checksum), "123456789");
    EXPECT_EQ(out.text(1, OutCol::FeedbackCopy), "ABC00001.S70");
    EXPECT_EQ(out.text(1, OutCol::FeedbackDate), "14/12/2026");
    EXPECT_EQ(out.text(1, OutCol::FeedbackTime), "10:15");
    EXPECT_EQ(out.text(1, OutCol::Added), "1");
    EXPECT_EQ(out.text(1, OutCol::Changed), "1");
    EXPECT_EQ(out.text(1, OutCol::NotUpdated), "1");
    EXPECT_EQ(out.text(1, OutCol::Serial), "-42");
    // B (its name with a blank in the list): another checksum.
    EXPECT_EQ(out.cellData(2, OutCol::Checksum), "3");
    EXPECT_EQ(out.picture(2, OutCol::Checksum), GridPicture::Error);
    EXPECT_EQ(out.text(2, OutCol::Serial), "-43");
    // C: counted, no header.
    EXPECT_EQ(out.cellData(3, OutCol::Checksum), "");
    EXPECT_EQ(out.text(3, OutCol::Serial), "44");
    EXPECT_EQ(out.text(3, OutCol::Added), "1");
    EXPECT_EQ(out.rowData(1), "51");

    // A header alone with the same checksum is OK.
    Grid clean = outgoing();
    applySas70Feedback(clean, {record("ABC00003", "00044", '1', '4', "00000077701/01/202600:00")}, "C.S70", nullptr);
    EXPECT_EQ(clean.cellData(3, OutCol::Checksum), "1");
    EXPECT_EQ(clean.picture(3, OutCol::Checksum), GridPicture::Ok);

    // A second feedback for A (its serial negative now) and records of no
    // sent file: a new row each, at the top; a blank-keyed record belongs to
    // the file of the first record.
    applySas70Feedback(out, sas70WithHeads({record("ABC00001", "00042", '1', '1'), record("ZZZ00009", "00099", '0', '2'),
                                            record("        ", "     ", '0', '2')}),
                       "MORE.S70", [&saves] { ++saves; });
    EXPECT_EQ(saves, 2);
    ASSERT_EQ(out.rows(), 6);
    EXPECT_EQ(out.text(1, OutCol::BureauName), "ZZZ00009");
    EXPECT_EQ(out.text(1, OutCol::Status), platform::utf8ToCp1255("היזון חוזר ללא מקביל ביומן"));
    EXPECT_EQ(out.foreColor(1, OutCol::Status), 6);
    EXPECT_EQ(out.foreColor(1, OutCol::Source), 0);
    EXPECT_EQ(out.text(1, OutCol::Kind), "FTPOOL");
    EXPECT_EQ(out.text(1, OutCol::Destination), platform::utf8ToCp1255("מאגר FTPOOL"));
    EXPECT_EQ(out.text(1, OutCol::Serial), "99");
    EXPECT_EQ(out.text(1, OutCol::Cancelled), "1");
    EXPECT_EQ(out.text(1, OutCol::NotUpdated), "1");
    EXPECT_EQ(out.text(2, OutCol::BureauName), "ABC00001");
    EXPECT_EQ(out.text(2, OutCol::Serial), "42");
    EXPECT_EQ(out.text(2, OutCol::Added), "1");
    EXPECT_EQ(out.text(2, OutCol::Cancelled), "1");
    EXPECT_EQ(out.text(3, OutCol::Serial), "-42");  // the old row stays as it was
    EXPECT_EQ(out.text(3, OutCol::Added), "1");

    // A record cut short is a record of no sent file, not a fault.
    Grid shortOnes = outgoing();
    applySas70Feedback(shortOnes, {"ABC0", "ABC0000100"}, "CUT.S70", nullptr);
    ASSERT_EQ(shortOnes.rows(), 6);
    EXPECT_EQ(shortOnes.text(1, OutCol::BureauName), "ABC00001");
    EXPECT_EQ(shortOnes.text(1, OutCol::Serial), "0");
    EXPECT_EQ(shortOnes.text(2, OutCol::BureauName), "ABC0");
}

class Sas70Intake : public DesktopFixture {
protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        DesktopState& s = desktop->state;
        s.Varnodir = data();
        s.FromVarno = dir.file("in").string() + "/";
        s.FromVarnoSas = data() + "SAS70/";
        std::filesystem::create_directories(dir.file("in"));
        std::filesystem::create_directories(dir.file("data/SAS70"));
        s.VsOut = outgoing();
        layoutVsIn(s.VsIn);
        s.VsIn.addRow({"ABC00001.S70 B:100 !DONE", "ABC00001.S70"});
        installSas70Intake(*desktop);
    }
};

TEST_F(Sas70Intake, TheDownloadMovesIntoTheSas70FolderAndFillsTheList) {
    dir.write("in/abc00001.s70", record("ABC00001", "00042", '1', '4', "12345678914/12/202610:15") + "\r\n" +
                                     record("        ", "     ", '1', '1') + "\n");
    desktop->state.Fl = "abc00001.s70";
    desktop->callRoutine(desktop->routines.Klitat_Hizun_Hozer_For_SAS70, "Klitat_Hizun_Hozer_For_SAS70");
    EXPECT_EQ(read("SAS70/abc00001.s70"), record("ABC00001", "00042", '1', '4', "12345678914/12/202610:15") + "\r\n" +
                                              record("ABC00001", "00042", '1', '1') + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("in/abc00001.s70")));
    const DesktopState& s = desktop->state;
    EXPECT_EQ(s.VsIn.text(1, InCol::Status), cp("נשמר בשם  ") + data() + "SAS70/abc00001.s70");
    EXPECT_EQ(s.VsIn.foreColor(1, InCol::Status), 2);
    EXPECT_EQ(s.VsOut.cellData(1, OutCol::Checksum), "2");
    Grid saved;
    ASSERT_EQ(loadGrid(dataFile("FTPOUT.DAT"), saved), ListFileStatus::Loaded);
    EXPECT_EQ(saved.text(1, OutCol::Serial), "-42");
}

TEST_F(Sas70Intake, TheRealPathIsReadAndAHostileNameRefused) {
    dir.write("in/TST/X.S70.NEW", record("ABC00003", "00044", '1', '4', "00000077701/01/202600:00") + "\r\n");
    desktop->state.Fl = dir.file("in/TST/X.S70.NEW").string();
    Klitat_Hizun_Hozer_For_SAS70(*desktop);
    EXPECT_TRUE(exists("SAS70/X.S70.NEW"));
    EXPECT_EQ(desktop->state.VsOut.cellData(3, OutCol::Checksum), "1");

    desktop->state.Fl = "..";
    Klitat_Hizun_Hozer_For_SAS70(*desktop);
    EXPECT_NE(read("FTPEVENT.LOG").find("I298"), std::string::npos);
}

TEST_F(Sas70Intake, WithoutTheSas70ColumnsOnlyTheCopyIsMade) {
    DesktopState& s = desktop->state;
    layoutVsOut(s.VsOut, false);
    const Grid before = s.VsOut;
    dir.write("in/A.S70", record("ABC00001", "00042", '1', '4', "12345678914/12/202610:15") + "\r\n");
    s.Fl = "A.S70";
    Klitat_Hizun_Hozer_For_SAS70(*desktop);
    EXPECT_TRUE(exists("SAS70/A.S70"));
    EXPECT_TRUE(s.VsOut.sameContent(before));
    EXPECT_FALSE(exists("FTPOUT.DAT"));
}

TEST_F(Sas70Intake, TheMenuItemAsksTheServerForSas70Files) {
    auto* side = new EngineSide(*desktop);
    std::vector<std::string> modes;
    int checks = 0;
    side->hooks.Set_Sas70_Mode = [&modes](const char* mode) { modes.push_back(mode); };
    side->hooks.Get_Logs = [&checks] { ++checks; };
    MainWindow main(*desktop);
    desktop->setWindow(&main);
    main.cmdMainTab_Click(1);
    QAction* item = main.action("MNU_FILE_IN_BDIKA_SAS");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QString::fromUtf8("בירור האם ישנם קבצי SAS70 להורדה מהשרת בורנו"));
    EXPECT_EQ(main.layoutDirection(), Qt::RightToLeft);
    main.setControlEnabled("MNU_FILE_IN_BDIKA_SAS", true);  // as a server check that found the SAS70 area
    item->trigger();
    EXPECT_EQ(main.currentTab(), 0);
    EXPECT_EQ(modes, std::vector<std::string>{"YES"});
    EXPECT_EQ(checks, 1);
    desktop->setWindow(&window);
}

}  // namespace
}  // namespace varno::desktop::testing
