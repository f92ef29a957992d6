#include "desktop/main/GridLayouts.h"
#include "desktop/main/MainWindow.h"

#include <QPushButton>
#include <QTest>
#include "desktop/outgoing/IntakeParameters.h"
#include "desktop/outgoing/RowStatus.h"
#include "desktop/outgoing/tests/OutgoingFixture.h"

namespace varno::desktop::testing {
namespace {

using platform::DialogAnswer;

class AddFile : public OutgoingFixture {
protected:
    const Grid& list() { return desktop->state.VsOut; }
    // Adds through CMD_OPEN: the file chosen, the short name typed, the confirmation answered.
    void addChosen(const std::string& path, std::optional<std::string> typed, DialogAnswer confirm = DialogAnswer::Ok) {
        naming.files.push_back(path);
        naming.shortNames.push_back(std::move(typed));
        dialogs.pushAnswer(confirm);
        out().CMD_OPEN_Click();
    }
    std::string lastBoxText() { return dialogs.shown().empty() ? std::string() : dialogs.shown().back().text; }
};

TEST_F(AddFile, AChosenFileIsNamedNumberedAndListed) {
    const std::string path = source("Pay.dat", "0123456789");
    write("SIFRURFT.DAT", "0000041          .");
    addChosen(path, "p1");
    ASSERT_EQ(list().dataRows(), 1);
    EXPECT_EQ(list().text(1, OutCol::Source), path);  // the path keeps its case
    EXPECT_EQ(list().text(1, OutCol::BureauName), "ABCP1");
    EXPECT_EQ(list().text(1, OutCol::Size), "10");
    EXPECT_EQ(list().text(1, OutCol::Kind), "FTPOOL");
    EXPECT_EQ(list().text(1, OutCol::Serial), "42");
    EXPECT_EQ(list().text(1, OutCol::Destination), cp("מאגר FTPOOL"));
    EXPECT_EQ(list().foreColor(1, OutCol::Source), rowstatus::kPurple);
    EXPECT_EQ(list().rowData(1), "");
    const std::string& rec = list().text(1, OutCol::Control);
    EXPECT_EQ(rec.substr(0, 25), "ABCP1.PCF M:01234 B:10 D:");
    EXPECT_NE(rec.find(" !ID=42 !FILENAME=" + path), std::string::npos);
    EXPECT_EQ(dialogs.shown().back().text, cp("שמו המקוצר של הקובץ שבחרת יהיה") + "\n\nABCP1");
    EXPECT_NE(read("FTPOUT.DAT").find("ABCP1.PCF"), std::string::npos);

    // A second file goes on top.
    addChosen(source("B.DAT", "bbbbbbbbbbbb"), "b2");
    ASSERT_EQ(list().dataRows(), 2);
    EXPECT_EQ(list().text(1, OutCol::BureauName), "ABCB2");
    EXPECT_EQ(list().text(2, OutCol::BureauName), "ABCP1");
    EXPECT_EQ(list().text(1, OutCol::Serial), "43");
}

TEST_F(AddFile, RefusalsEndQuietlyOrWithTheirBox) {
    // Cancelled file dialog: nothing shown.
    out().CMD_OPEN_Click();
    EXPECT_TRUE(dialogs.shown().empty());

    addChosen(source("EMPTY.DAT", ""), "x");
    EXPECT_NE(lastBoxText().find(cp("אינו קיים או אינו תקין")), std::string::npos);

    // A path waiting unsent is refused; once sent it may be listed again.
    const std::string path = source("A.DAT", "aaaaaaa");
    addChosen(path, "a1");
    addChosen(path, "a2");
    EXPECT_NE(lastBoxText().find(cp("נמצא כבר ברשימת הקבצים המיועדים לשיגור")), std::string::npos);
    EXPECT_EQ(list().dataRows(), 1);
    desktop->state.VsOut.setText(1, OutCol::SendDate, "14/12/2026");
    addChosen(path, "a2");
    EXPECT_EQ(list().dataRows(), 2);

    // A short name listed already is refused and asked again.
    naming.files.push_back(source("C.DAT", "ccccccc"));
    naming.shortNames = {std::string("a1"), std::string("c1")};
    dialogs.pushAnswer(DialogAnswer::Ok);  // the refusal box
    dialogs.pushAnswer(DialogAnswer::Ok);  // the confirmation
    out().CMD_OPEN_Click();
    EXPECT_EQ(list().text(1, OutCol::BureauName), "ABCC1");

    // A path that cannot stand in a control record.
    addChosen(source("D!.DAT", "ddddddd"), "d1");
    EXPECT_EQ(list().dataRows(), 3);
    EXPECT_NE(lastBoxText().find(cp("(השם מכיל סימן קריאה (!))")), std::string::npos)
        << varno::platform::cp1255ToUtf8(lastBoxText());
    EXPECT_EQ(countOf("FTPEVENT.LOG", "S110"), 1);
}

TEST_F(AddFile, AFileWhoseNameCannotBeSentIsRefusedWithTheReason) {
    DesktopState& s = desktop->state;
    s.Operator_Mode = 999;
    s.Chosen_User_Id = "XYZ0001";
    s.Current_Mifal = "5678";
    // Its own name is its name at the bureau, and the control record's fields are blank-separated.
    const std::string path = cp(source("MY FILE.DAT", "0123456789").c_str());
    naming.files.push_back(path);
    out().CMD_OPEN_Click();
    EXPECT_EQ(list().dataRows(), 0);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    const std::string text = lastBoxText();
    EXPECT_EQ(text.find(cp("אינו קיים")), std::string::npos) << varno::platform::cp1255ToUtf8(text);
    EXPECT_EQ(text.rfind(cp("לא ניתן לשגר את הקובץ ששמו:") + "\n\n" + path + "\n\n" +
                             cp("כי שמו אינו יכול לעמוד ברשומת הבקרה הנשלחת עם הקובץ"),
                         0),
              0u)
        << varno::platform::cp1255ToUtf8(text);
    // The box names what cannot go: the blank.
    EXPECT_NE(text.find(cp("(השם מכיל רווח)")), std::string::npos) << varno::platform::cp1255ToUtf8(text);
    EXPECT_EQ(countOf("FTPEVENT.LOG", "S110"), 1);
    s.Operator_Mode = 0;
}

TEST_F(AddFile, AttendanceFilesAreKnownHoweverTheFolderIsWritten) {
    // PATH= with a drive letter or as a Linux path, in any case; the dialog gives Linux paths.
    setenv("VARNO_DRIVE_C", dir.file("c").string().c_str(), 1);
    DesktopState& s = desktop->state;
    s.settings.FILES = "3";
    MainWindow main(*desktop);
    desktop->setWindow(&main);
    main.show();
    dir.write("c/NOHEHUT/A0512.OLD", "clockdata");
    dir.write("c/NOHEHUT/B0512.DAT", "clockdata");
    const std::string inFolder = dir.file("c/NOHEHUT/A0512.OLD").string();
    const std::string clock = dir.file("c/NOHEHUT/B0512.DAT").string();
    const std::string outside = source("B0512.DAT", "otherdata");
    struct Case {
        std::string path;
        std::string chosen;
        const char* asked;  // what comes first: the ".OLD" question, or the naming dialog shown
    };
    const Case cases[] = {
        {"C:\\NOHEHUT\\", inFolder, "old"},
        {"c:\\nohehut\\", inFolder, "old"},
        {dir.file("c").string() + "/NOHEHUT/", inFolder, "old"},
        {"C:\\NOHEHUT\\", clock, "PRenNoh"},
        {dir.file("c").string() + "/nohehut/", clock, "PRenNoh"},
        {"C:\\NOHEHUT\\", outside, "PRename"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.chosen);
        s.settings.PATH = c.path;
        dialogs.clear();
        naming.shown.clear();
        naming.files.push_back(c.chosen);
        dialogs.pushAnswer(DialogAnswer::No);  // the ".OLD" question, or the destination question
        QTest::mouseClick(main.button("CMD_OPEN"), Qt::LeftButton);
        const bool oldAsked = !dialogs.shown().empty() && dialogs.shown()[0].text.find(cp("כבר שוגר בעבר")) != std::string::npos;
        EXPECT_EQ(oldAsked, std::string(c.asked) == "old");
        if (std::string(c.asked) != "old") {
            ASSERT_EQ(naming.shown.size(), 2u);
            EXPECT_EQ(naming.shown[1].rfind(c.asked, 0), 0u) << naming.shown[1];
        }
    }
    EXPECT_EQ(list().dataRows(), 0);
    desktop->setWindow(&window);
    unsetenv("VARNO_DRIVE_C");
}

TEST_F(AddFile, QuietModesCancelTheNamingDialogs) {
    desktop->state.No_Gui_Mode = 1;
    desktop->state.Fl = "x";
    desktop->state.Automatic_Run = 0;
    out().CMD_OPEN_Click();
    EXPECT_EQ(list().dataRows(), 0);
    EXPECT_TRUE(naming.shown.empty());
    EXPECT_EQ(countOf("FTPSEND.LOG", "Dialog not shown: " + cp("הוספת קובץ לרשימת קבצים לשיגור לורנו")), 1);
}

TEST_F(AddFile, OwnNamesArchivesAndFolders) {
    // ".PRM" files keep their own name, without extension.
    naming.files.push_back(source("brun.prm", "prmprm"));
    out().CMD_OPEN_Click();
    EXPECT_EQ(list().text(1, OutCol::BureauName), "BRUN.PRM");
    EXPECT_EQ(list().text(1, OutCol::Control).substr(0, 11), "BRUN.PRM M:");
    EXPECT_EQ(list().text(1, OutCol::Destination), cp("שרת בורנו"));

    out().MNU_OUT_ZIP_TAVLAOT_MURHAVOT_Click();
    EXPECT_EQ(list().text(1, OutCol::Source), "7XXT1234.ZIP");
    EXPECT_EQ(list().text(1, OutCol::BureauName), "ABC71234");
    EXPECT_EQ(list().text(1, OutCol::Size), "0");
    EXPECT_EQ(list().text(1, OutCol::Date), "14/12/2026");  // the list's one date form; the record keeps its own
    EXPECT_EQ(list().text(1, OutCol::Destination), cp("שרת בורנו"));
    // The other archive keeps the same fixed name.
    out().MNU_OUT_ZIP_7XX_Click();
    EXPECT_EQ(list().text(1, OutCol::BureauName), "ABC71234");
    EXPECT_EQ(list().dataRows(), 3);

    desktop->state.Add_Folder_Mode = -1;
    std::filesystem::create_directories(dir.file("files/Week1"));
    naming.folders.push_back(dir.file("files/Week1").string());
    naming.shortNames.push_back(std::string("w1"));
    dialogs.pushAnswer(DialogAnswer::Ok);
    out().CMD_OPEN_Click();
    EXPECT_EQ(list().text(1, OutCol::Source), dir.file("files").string() + "/ZIP#Week1.ZIP");
    EXPECT_EQ(list().text(1, OutCol::Size), "0");
    EXPECT_EQ(desktop->state.Add_Folder_Mode, 0);
}

TEST_F(AddFile, ClientNamesAreConfirmedAndListedInFull) {
    desktop->state.User = "ANY";
    naming.files.push_back(source("QLNVERYLONGNAME.DAT", "qqqqqqq"));
    dialogs.pushAnswer(DialogAnswer::Ok);
    out().CMD_OPEN_Click();
    EXPECT_EQ(list().text(1, OutCol::BureauName), "ABCZ0001");
    EXPECT_EQ(dialogs.shown().back().text, cp("שמו המקוצר של הקובץ שבחרת יהיה") + "\n\nABCZ0001");
    EXPECT_EQ(read("SIFRURPR.DAT"), "0000001          .");  // one number per addition

    naming.files.push_back(source("WEKTS123456.DAT", "wwwwwww"));
    dialogs.pushAnswer(DialogAnswer::Ok);
    out().CMD_OPEN_Click();
    EXPECT_EQ(list().text(1, OutCol::BureauName), "ABCTS123456");
    EXPECT_EQ(dialogs.shown().back().text, cp("שמו המקוצר של הקובץ שבחרת יהיה") + "\n\nABCTS123456");
}

TEST_F(AddFile, AutomaticAdditionsAndTheirDuplicates) {
    DesktopState& s = desktop->state;
    auto addAutomatic = [&](const std::string& path, const std::string& name) {
        s.Fl = path;
        s.File_Name_For_Varno = name;
        s.Route_Name = "TORVEX";
        s.Automatic_Run = 1;
        desktop->routines.Hosafat_Kovets_Le_Reshima_Leshigur();
        s.Automatic_Run = 0;
    };
    addAutomatic(source("T1.CLK", "clockdata"), "ABCA3501");
    EXPECT_EQ(list().text(1, OutCol::Kind), "TORVEX");
    EXPECT_EQ(list().text(1, OutCol::Control).substr(0, 12), "ABCA3501.CLK");
    addAutomatic(source("T2.CLK", "clockdata"), " abca3501 ");
    EXPECT_EQ(list().dataRows(), 1);
    EXPECT_EQ(countOf("FTPEVENT.LOG", "W S120"), 1);
    EXPECT_TRUE(dialogs.shown().empty());
    // A preset file that is gone ends silently.
    addAutomatic(dir.file("files/GONE.CLK").string(), "ABCA3502");
    EXPECT_EQ(list().dataRows(), 1);
    EXPECT_TRUE(dialogs.shown().empty());
    // Names follow the list whatever changes it: a row erased frees its
    // name, a row renamed takes its new one.
    s.VsOut.removeRow(1);
    addAutomatic(source("T2.CLK", "clockdata"), "ABCA3501");
    ASSERT_EQ(list().dataRows(), 1);
    s.VsOut.setText(1, OutCol::BureauName, "ABCA3503");
    addAutomatic(source("T3.CLK", "clockdata"), "ABCA3501");
    EXPECT_EQ(list().dataRows(), 2);
    addAutomatic(source("T4.CLK", "clockdata"), "abca3503");
    EXPECT_EQ(list().dataRows(), 2);
    EXPECT_EQ(countOf("FTPEVENT.LOG", "W S120"), 2);

    EXPECT_EQ(desktop->routines.Attendance_File_Name("x.clk"), "ABCACE01");
}

TEST_F(AddFile, AutomaticIntakeFilesLeaveTheSendingFolderOnceListed) {
    DesktopState& s = desktop->state;
    s.Tovarno = dir.file("send").string() + "/";
    s.Pay_Month = "12/2026";
    dir.write("send/PAY.AUT", "autdata");
    dir.write("data/FTP/PAY.AUT", "an older copy");
    naming.intake.push_back(std::function<void(IntakeParameters&)>());
    out().Add_Aut_Files();
    ASSERT_EQ(list().dataRows(), 1);
    EXPECT_EQ(list().text(1, OutCol::Source), s.Varnodir + "FTP\\PAY.1.AUT");
    EXPECT_EQ(list().text(1, OutCol::BureauName), "ABC01C01");
    EXPECT_EQ(list().text(1, OutCol::Kind), "K00");
    EXPECT_EQ(list().cellData(1, OutCol::Destination), "-+USER-122026-N-N-NULL-Q-NULL-------------------");
    EXPECT_FALSE(std::filesystem::exists(dir.file("send/PAY.AUT")));
    EXPECT_EQ(read("FTP/PAY.AUT"), "an older copy");  // no copy overwrites another
    EXPECT_EQ(read("FTP/PAY.1.AUT"), "autdata");

    // Cancelled: the file stays where it was and its copy goes.
    dir.write("send/TWO.AUT", "autdata");
    out().Add_Aut_Files();
    EXPECT_EQ(list().dataRows(), 1);
    EXPECT_TRUE(std::filesystem::exists(dir.file("send/TWO.AUT")));
    EXPECT_FALSE(exists("FTP/TWO.AUT"));
}

// A *.AUT link in the sending folder is never followed, whatever it points
// to: it is left where it is and told once; the file beside it is listed.
TEST_F(AddFile, AutomaticIntakeLinksAreNeverFollowed) {
    DesktopState& s = desktop->state;
    s.Tovarno = dir.file("send").string() + "/";
    s.Pay_Month = "12/2026";
    dir.write("private/SALARY.TXT", "the clerk's own salary");
    std::filesystem::permissions(dir.file("private/SALARY.TXT"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    dir.write("send/PAY.AUT", "autdata");
    std::filesystem::create_symlink(dir.file("private/SALARY.TXT"), dir.file("send/LINK.AUT"));
    std::filesystem::create_symlink(dir.file("private"), dir.file("send/FOLDER.AUT"));
    std::filesystem::create_symlink(dir.file("private/none"), dir.file("send/GONE.AUT"));
    for (int round = 0; round < 2; ++round) {
        naming.intake.push_back(std::function<void(IntakeParameters&)>());
        out().Add_Aut_Files();
    }
    ASSERT_EQ(list().dataRows(), 1);
    EXPECT_EQ(read("FTP/PAY.AUT"), "autdata");
    for (const char* link : {"LINK.AUT", "FOLDER.AUT", "GONE.AUT"}) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(std::string("send/") + link)));
        EXPECT_FALSE(exists(std::string("FTP/") + link));
        EXPECT_EQ(countOf("FTPEVENT.LOG", std::string("a link is not followed, it is left where it is: ") + s.Tovarno + link), 1);
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("data"))) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(fixtures::readFile(e.path()).find("the clerk's own salary"), std::string::npos) << e.path();
    }
    EXPECT_EQ(dir.read("private/SALARY.TXT"), "the clerk's own salary");
}

TEST_F(AddFile, AutomaticIntakeFilesByThePollingTickInEachMode) {
    // The real polling tick of the engine side, as its timer fires it.
    DesktopState& s = desktop->state;
    s.Tovarno = dir.file("send").string() + "/";
    s.Pay_Month = "12/2026";
    s.settings.KLITAKLT = "1";
    s.Chk_Server_Interval = 1;
    dir.write("send/PAY.AUT", "autdata");
    int checks = 0;
    side->hooks.Get_Logs = [&] { ++checks; };

    // Quiet: nobody names the file; it is said once and the checks go on.
    s.No_Gui_Mode = 1;
    for (int i = 0; i < 21; ++i) side->Timer_Check_Server_Timer();
    EXPECT_EQ(checks, 3);
    EXPECT_EQ(countOf("FTPEVENT.LOG", "W S130"), 1);
    EXPECT_EQ(countOf("FTPEVENT.LOG", "not shown"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("send/PAY.AUT")));
    EXPECT_EQ(list().dataRows(), 0);

    // With the window: the tick hands the file to the naming, the window comes
    // forward, normal-sized, with its outgoing side in front.
    s.No_Gui_Mode = 0;
    MainWindow main(*desktop);
    desktop->setWindow(&main);
    main.showMinimized();
    naming.intake.push_back(std::function<void(IntakeParameters&)>());
    side->Timer_Check_Server_Timer();
    EXPECT_FALSE(main.windowState() & Qt::WindowMinimized);
    EXPECT_EQ(main.currentTab(), 1);
    EXPECT_EQ(list().dataRows(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("send/PAY.AUT")));
    EXPECT_EQ(checks, 3);
    desktop->setWindow(&window);
}

}  // namespace
}  // namespace varno::desktop::testing
