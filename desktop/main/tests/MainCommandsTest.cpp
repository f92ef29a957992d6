// The main window's commands driven as a person drives them (Qt Test on the
// real window, offscreen): every menu item and list button runs the routine
// its table names with its side in front, a routine is installed once, help opens through the desktop's opener, the
// message panels close, the list buttons take the focus once a visit, the
// lists open their reports, feedback and files, show the intake tool tips
// and icons, fit their columns and print to a landscape PDF.

#include "desktop/main/tests/TestApp.h"

#include "desktop/main/GridLayouts.h"
#include "desktop/main/GridTableModel.h"
#include "desktop/main/ListViewRules.h"
#include "desktop/main/ListCellDelegate.h"
#include "desktop/main/MainCommands.h"
#include "desktop/main/MainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTableView>
#include <QTest>

#include <cstring>
#include <map>
#include <set>
#include <filesystem>
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

// Builds a real MainWindow for each test and compares what can be seen from outside: recorded
// routines, files handed to the opener, message boxes, the trace file, widgets and printed PDFs.
// SetUp installs the window's commands and then overwrites several routine slots with recorders,
// so that a click ends in the calls list. The tests put rows into the VsIn and VsOut grids of the
// desktop's state, act through actions, buttons, cellRect and doubleClick, and then read the
// results. Further down, free helpers answer the print dialog from a timer and read the PDFs back
// with poppler's tools.
class MainCommandsTest : public DesktopFixture {
protected:
    // The order matters: the window is built on the desktop and handed to it before the commands
    // are installed and the form loads. The recorders go in after that, so they replace whatever
    // the installation and the load have put in those slots.
    void SetUp() override {
        DesktopFixture::SetUp();
        main = std::make_unique<MainWindow>(*desktop);
        desktop->setWindow(main.get());
        installMainCommands(*desktop);
        commands = mainCommands(*desktop);
        ASSERT_TRUE(desktop->Form_Load(clientLine()));
        desktop->state.settings.TRACE = "1";
        using Slot = std::function<void()> DesktopRoutines::*;
        // Each recorder keeps its own member pointer and asks nameOf for the text, so one loop
        // serves all six slots. A test then compares calls with the routine's name as it stands in
        // DesktopRoutines.
        for (Slot slot : {&DesktopRoutines::CMD_OPEN_Click, &DesktopRoutines::CMD_SEND_Click,
                           &DesktopRoutines::CMD_SEND_ALL_Click, &DesktopRoutines::DO_DOWNLOAD,
                           &DesktopRoutines::PReadShg_Show, &DesktopRoutines::SAS70_Show})
            desktop->routines.*slot = [this, slot] { calls.push_back(nameOf(slot)); };
        // Records the kind of mail and drops the second argument, the callback, so whatever should
        // follow a finished mail does not run in these tests.
        desktop->routines.Send_Email = [this](int kind, std::function<void()>) {
            calls.push_back("Send_Email " + std::to_string(kind));
        };
        layoutVsIn(desktop->state.VsIn);
        layoutVsOut(desktop->state.VsOut, true);
        // The models are made over the state's own grids, once those have been laid out. A test
        // can therefore add rows to VsIn or VsOut directly, and the list views show them.
        inModel = std::make_unique<GridTableModel>(desktop->state.VsIn);
        outModel = std::make_unique<GridTableModel>(desktop->state.VsOut);
        main->listView(ListId::VsIn)->setModel(inModel.get());
        main->listView(ListId::VsOut)->setModel(outModel.get());
        // A fixed, roomy size, since the tests click at computed cell positions inside the lists.
        main->resize(1280, 900);
    }
    // The window goes first: it was built on a reference to the desktop, which the base fixture
    // owns and may release. It also takes its views away while the grid models they show are still
    // alive.
    void TearDown() override {
        main.reset();
        DesktopFixture::TearDown();
    }
    // Member pointers can be compared but carry no name, hence this chain. The last return takes
    // whatever did not match, so a slot newly added to the loop in SetUp needs its own line here
    // or it will be recorded as SAS70_Show.
    std::string nameOf(std::function<void()> DesktopRoutines::* slot) {
        if (slot == &DesktopRoutines::CMD_OPEN_Click) return "CMD_OPEN_Click";
        if (slot == &DesktopRoutines::CMD_SEND_Click) return "CMD_SEND_Click";
        if (slot == &DesktopRoutines::CMD_SEND_ALL_Click) return "CMD_SEND_ALL_Click";
        if (slot == &DesktopRoutines::DO_DOWNLOAD) return "DO_DOWNLOAD";
        if (slot == &DesktopRoutines::PReadShg_Show) return "PReadShg_Show";
        return "SAS70_Show";
    }
    // Reads the trace afresh at each call, so it also holds lines written by earlier steps of the
    // same test.
    std::string trace() { return read("FTPSEND.LOG"); }
    // Takes the grid's row number, which counts data rows from 1, while the model counts from 0:
    // grid row 4 is model row 3. The scroll must come first, because visualRect answers in
    // viewport coordinates and a scroll afterwards would move the cell away from the rectangle.
    QRect cellRect(ListId list, int row, int col) {
        QTableView* v = main->listView(list);
        v->scrollTo(v->model()->index(row - 1, col));
        return v->visualRect(v->model()->index(row - 1, col));
    }
    // A person's double click starts with a plain click on the same spot, so both are sent to one
    // point worked out beforehand. Whatever the list does on a single click therefore happens here
    // too.
    void doubleClick(ListId list, int row, int col) {
        QTableView* v = main->listView(list);
        const QPoint at = cellRect(list, row, col).center();
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, at);
    }

    std::unique_ptr<MainWindow> main;
    // Not owned: it comes from mainCommands for this desktop, and is used where a test calls the
    // hover and focus handling directly.
    MainCommands* commands = nullptr;
    // Members are destroyed in reverse order, so by default these would go before the window
    // declared above them. The reset in TearDown is what lets the views go first.
    std::unique_ptr<GridTableModel> inModel, outModel;
    // Names of the recorded routines in the order they ran. Tests clear it before a step and
    // compare the whole list, so a routine that runs twice fails as surely as one that does not
    // run.
    std::vector<std::string> calls;
};

// Goes through the table row by row: put the other side in front, operate the control, then check
// the side, the one command that was announced and, where it is known, the one visible effect. A
// routine that is not installed must leave a trace line with its name.
TEST_F(MainCommandsTest, EveryItemAndButtonRunsItsRoutineWithItsSideInFront) {
    struct Row {
        const char* control;
        const char* routine;  // the routine the control runs
        int side;             // -1: the side in front stays
    };
    // Several controls may share a routine and still differ in their side: CMD_GET_LOGS and
    // CMD_GET_LOGS_OUT both run CMD_GET_LOGS_Click, the first with side 0 in front and the second
    // with side 1.
    const Row rows[] = {
        {"MNU_FILE_IN_BDIKA", "MNU_FILE_IN_BDIKA_Click", 0},
        {"MNU_FILE_IN_BDIKA_SAS", "MNU_FILE_IN_BDIKA_SAS_Click", 0},
        // Its routine shows the incoming side itself, after the update test.
        {"MNU_FILE_IN_DOWNLOAD", "MNU_FILE_IN_DOWNLOAD_Click", -1},
        {"MNU_FILE_IN_ERASE", "CMD_IN_ERASE_Click", 0},
        {"MNU_FILE_IN_SAVE_AS", "CMD_IN_SAVE_AS_Click", 0},
        {"MNU_FILE_IN_DONT_DOWNLOAD", "MNU_FILE_IN_DONT_DOWNLOAD_Click", 0},
        {"MNU_FILE_IN_PRINT_LIST", "MNU_FILE_IN_PRINT_LIST_Click", 0},
        {"MNU_FILE_IN_DOWNLOAD_TEST_HAFAZA", "MNU_FILE_IN_DOWNLOAD_TEST_HAFAZA_Click", 0},
        {"MNU_FILE_IN_PRIKAT_SHEONIM", "MNU_FILE_IN_PRIKAT_SHEONIM_Click", -1},
        {"MNU_FILE_IN_PRIKAT_SHEONIM_OCHEL", "MNU_FILE_IN_PRIKAT_SHEONIM_OCHEL_Click", -1},
        {"MNU_IN_AUTOSIZE", "MNU_IN_AUTOSIZE_Click", 0},
        {"CMD_DOWNLOAD", "CMD_DOWNLOAD_Click", 0},
        {"CMD_GET_LOGS", "CMD_GET_LOGS_Click", 0},
        {"CMD_IN_ERASE", "CMD_IN_ERASE_Click", 0},
        {"CMD_IN_SAVE_AS", "CMD_IN_SAVE_AS_Click", 0},
        {"MNU_FILE_OUT_OPEN", "MNU_FILE_OUT_OPEN_Click", 1},
        {"MNU_FILE_OUT_ERASE", "CMD_OUT_ERASE_Click", 1},
        {"MNU_OUT_ZIP_7XX", "MNU_OUT_ZIP_7XX_Click", 1},
        {"MNU_OUT_ZIP_TAVLAOT_MURHAVOT", "MNU_OUT_ZIP_TAVLAOT_MURHAVOT_Click", 1},
        {"MNU_FILE_OUT_SEND", "CMD_SEND_Click", 1},
        {"MNU_FILE_OUT_SEND_ALL", "CMD_SEND_ALL_Click", 1},
        {"MNU_FILE_OUT_SAVEGRID_AS_TEXT", "MNU_FILE_OUT_SAVEGRID_AS_TEXT_Click", 1},
        {"MNU_FILE_OUT_PRINT_LIST", "MNU_FILE_OUT_PRINT_LIST_Click", 1},
        {"MNU_OUT_AUTOSIZE", "MNU_OUT_AUTOSIZE_Click", 1},
        {"CMD_OPEN", "CMD_OPEN_Click", 1},
        {"CMD_SEND", "CMD_SEND_Click", 1},
        {"CMD_SEND_ALL", "CMD_SEND_ALL_Click", 1},
        {"CMD_OUT_ERASE", "CMD_OUT_ERASE_Click", 1},
        {"CMD_GET_LOGS_OUT", "CMD_GET_LOGS_Click", 1},
        {"MNU_HAGDAROT", "MNU_HAGDAROT_Click", -1},
        {"MNU_FILE_OUT_LIST_FROM_VARNO", "MNU_FILE_OUT_LIST_FROM_VARNO_Click", -1},
        {"MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA", "MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA_Click", -1},
        {"MNU_FILE_OUT_7XX_FROM_VARNO", "MNU_FILE_OUT_7XX_FROM_VARNO_Click", -1},
        {"MNU_FILE_OUT_BAKASHAT_IDKUN_GIRSA", "MNU_FILE_OUT_BAKASHAT_IDKUN_GIRSA_Click", -1},
        {"MNU_FILE_OUT_SEND_FROM_VARNO", "MNU_FILE_OUT_SEND_FROM_VARNO_Click", -1},
        {"MNU_CHECK_SERVER_FOR_VARNO", "MNU_CHECK_SERVER_FOR_VARNO_Click", -1},
        {"MNU_GET_FILES_FOR_VARNO", "MNU_GET_FILES_FOR_VARNO_Click", -1},
        {"MNU_Reshima_For_Melovin", "MNU_Reshima_For_Melovin_Click", -1},
        {"MNU_Shigur_Derech_Melovin", "MNU_Shigur_Derech_Melovin_Click", -1},
        {"MNU_ZANDLOR_HOSAFAT_KOVETS_LARESHIMA", "MNU_ZANDLOR_HOSAFAT_KOVETS_LARESHIMA_Click", -1},
        {"MNU_ZANDLOR_HOSAFAT_TIKIYA_LARESHIMA", "MNU_ZANDLOR_HOSAFAT_TIKIYA_LARESHIMA_Click", -1},
        {"MNU_ZANDLOR_SHIGUR", "MNU_ZANDLOR_SHIGUR_Click", -1},
        {"MNU_TAHZUKA_SHOW_HISTORY_TXT", "MNU_TAHZUKA_SHOW_HISTORY_TXT_Click", -1},
        {"MNU_TAHZUKA_SHOW_HISTORY_OLD", "MNU_TAHZUKA_SHOW_HISTORY_OLD_Click", -1},
        {"MNU_TAHZUKA_BROWSE_GUIVARNO", "MNU_TAHZUKA_BROWSE_GUIVARNO_Click", -1},
        {"MNU_TAHZUKA_CREATE_TEST_FILE", "MNU_TAHZUKA_CREATE_TEST_FILE_Click", -1},
        {"MNU_TAHZUKA_CREATE_READY_DAT", "MNU_TAHZUKA_CREATE_READY_DAT_Click", -1},
        {"MNU_TAHZUKA_CREATE_READY_NOW", "MNU_TAHZUKA_CREATE_READY_NOW_Click", -1},
        {"MNU_TAHZUKA_HAKDAMAT_MOED_SHIGUR", "MNU_TAHZUKA_HAKDAMAT_MOED_SHIGUR_Click", -1},
        {"MNU_TAHZUKA_BROWSE_TOVARNO", "MNU_TAHZUKA_BROWSE_TOVARNO_Click", -1},
        {"MNU_TAHZUKA_BROWSE_NOHEHUT", "MNU_TAHZUKA_BROWSE_NOHEHUT_Click", -1},
        {"MNU_TAHZUKA_BROWSE_FROMVARNO", "MNU_TAHZUKA_BROWSE_FROMVARNO_Click", -1},
        {"MNU_TYAHZUKA_BROWSE_FIMVARNOTST", "MNU_TYAHZUKA_BROWSE_FIMVARNOTST_Click", -1},
        {"MNU_TAHZUKA_TEST_EMAIL", "MNU_TAHZUKA_TEST_EMAIL_Click", -1},
        {"MNU_SEND_LOGS_BY_EMAIL_TO_VARNO", "MNU_SEND_LOGS_BY_EMAIL_TO_VARNO_Click", -1},
        {"MNU_SEND_YOMANIM_BY_EMAIL_TO_VARNO", "MNU_SEND_YOMANIM_BY_EMAIL_TO_VARNO_Click", -1},
        {"MNU_TAHZUKA_SHOW_LOG", "MNU_TAHZUKA_SHOW_LOG_Click", -1},
        {"MNU_TAHZUKA_SHOW_FTPEVENT_LOG", "MNU_TAHZUKA_SHOW_FTPEVENT_LOG_Click", -1},
        {"MNU_HELP", "MNU_HELP_Click", -1},
        {"Tb_Help", "MNU_HELP_Click", -1},
        {"MNU_HELP_NEWS", "MNU_HELP_NEWS_Click", -1},
        {"MNU_HELP_KLITA_OTOTMATIT", "MNU_HELP_KLITA_OTOTMATIT_Click", -1},
        {"Cmd_Write_Even_Log", "Cmd_Write_Even_Log_Click", -1},
    };
    // What the window's own routines are seen to do.
    const std::map<std::string, std::string> effects = {
        {"MNU_HELP_Click", "open " + dataFile("VARNOFTP.CHM")},
        {"MNU_HELP_NEWS_Click", "open " + dataFile("FTPNEWS.CHM")},
        {"MNU_HELP_KLITA_OTOTMATIT_Click", "open " + dataFile("FTPKLITA.DOC")},
        {"MNU_FILE_IN_PRINT_LIST_Click", "print"},
        {"MNU_FILE_OUT_PRINT_LIST_Click", "print"},
        {"MNU_FILE_OUT_OPEN_Click", "CMD_OPEN_Click"},
    };
    std::vector<std::string> reached;
    // The hook is told of a command before its routine runs. It returns true to let the command go
    // on, which the effects checked in the loop depend on.
    desktop->beforeCommand = [&reached](std::string_view control, std::string_view routine) {
        reached.push_back(std::string(control) + " " + std::string(routine));
        return true;
    };
    // The three help documents have to exist, since a help item whose document is missing shows a
    // message box instead of opening anything.
    write("VARNOFTP.CHM", "help");
    write("FTPNEWS.CHM", "news");
    write("FTPKLITA.DOC", "doc");
    // Stands in for the printer dialog. The two print rows are seen to get as far as choosing a
    // printer, and the false answer ends them there without a modal dialog that would hold up the
    // loop.
    main->choosePrinter = [this](QPrinter&) {
        calls.push_back("print");
        return false;  // Cancel: nothing is printed
    };
    desktop->state.Help_File_Name = "VARNOFTP.CHM";
    desktop->state.News_Help_File_Name = "FTPNEWS.CHM";
    main->show();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.control);
        calls.clear();
        opened.clear();
        reached.clear();
        // A value that opening the outgoing file replaces with 0. It is set again for each row, so
        // that the check after the loop sees what the last row left.
        desktop->state.Add_Folder_Mode = -1;
        // A control with a side starts from the opposite one, so that staying put cannot pass: for
        // side 0 the start is 1 - 0 = 1, for side 1 it is 0. With -1 the tab in front is kept and
        // must still be in front afterwards.
        const int before = r.side < 0 ? main->currentTab() : 1 - r.side;
        main->cmdMainTab_Click(before);
        // Items a role disables keep that state in use; here every one is tried.
        if (QAction* a = main->action(r.control)) a->setEnabled(true), a->trigger();
        else if (QPushButton* b = main->button(r.control)) b->click();
        else ADD_FAILURE() << "no such control";
        EXPECT_EQ(main->currentTab(), r.side < 0 ? before : r.side);
        // Compares the whole list, so one click must announce exactly one command.
        // MNU_FILE_OUT_OPEN ends in CMD_OPEN_Click, yet is announced once, under its own routine's
        // name.
        EXPECT_EQ(reached, std::vector<std::string>{std::string(r.control) + " " + r.routine});
        if (auto effect = effects.find(r.routine); effect != effects.end()) {
            // Joins the recorded routines and the opened files into one list, so that a single
            // comparison proves that the expected effect happened and no other recorded one did.
            std::vector<std::string> seen = calls;
            for (const auto& path : opened) seen.push_back("open " + path);
            EXPECT_EQ(seen, std::vector<std::string>{effect->second});
        } else if (!desktop->hasRoutine(r.routine)) {
            // Another part's routine, not installed here: a trace line names it.
            EXPECT_NE(trace().find(std::string("Routine not installed: ") + r.routine), std::string::npos);
        }
    }
    // The hook holds a reference to the local list reached, while the desktop lives on until
    // TearDown, so it is taken off before this function ends.
    desktop->beforeCommand = nullptr;
    EXPECT_EQ(desktop->state.Add_Folder_Mode, -1);  // left by the last row, not an add-file item
    main->action("MNU_FILE_OUT_OPEN")->trigger();
    EXPECT_EQ(desktop->state.Add_Folder_Mode, 0);

    // The hidden test-mail button asks for the test mail; the exit button ends the program.
    main->button("Cmd_Test_Email")->click();
    // The recorder adds the kind to the name, so this checks that the button asks for mail of kind
    // 3.
    EXPECT_EQ(calls.back(), "Send_Email 3");
    // Comes last, because it unloads the desktop that the steps above work with.
    main->button("CMD_BITUL_IN")->click();
    EXPECT_TRUE(desktop->unloaded());
}

// Works on a second desktop without a window, so that routines can be installed both before and
// after installMainCommands. The first to install a name keeps it; a later attempt returns false,
// is listed and leaves a trace line.
TEST_F(MainCommandsTest, ARoutineIsInstalledOnceAndASecondInstallationIsRefused) {
    // Parts install before and after the window's own commands; each control
    // runs what its table names, and nobody takes another's routine.
    auto early = makeDesktop();
    // The second desktop gets the fixture's data folder and has its trace turned on, so its lines
    // are found in the same FTPSEND.LOG that read looks at.
    early->state.Varnodir = data();
    early->state.settings.TRACE = "1";
    std::vector<std::string> ran;
    // Installed before the window's commands and still the one that runs after them, as the two
    // "check" entries below show.
    EXPECT_TRUE(early->installRoutine("CMD_GET_LOGS_Click", [&ran] { ran.push_back("check"); }));
    installMainCommands(*early);
    // Still free after the window's commands are in, so a part that comes later can take it.
    EXPECT_TRUE(early->installRoutine("CMD_IN_ERASE_Click", [&ran] { ran.push_back("erase"); }));
    EXPECT_FALSE(early->installRoutine("CMD_GET_LOGS_Click", [&ran] { ran.push_back("a later part"); }));
    // The help routine belongs to the window's own commands, so an outside part is turned away
    // here, just as the later part is for the name taken above.
    EXPECT_FALSE(early->installRoutine("MNU_HELP_Click", [&ran] { ran.push_back("another help"); }));
    // The two late attempts are the whole list, in the order they were made. The window's own
    // installation adds no refusal to it, although CMD_GET_LOGS_Click was taken before it ran.
    EXPECT_EQ(early->refusedRoutines(), (std::vector<std::string>{"CMD_GET_LOGS_Click", "MNU_HELP_Click"}));
    EXPECT_NE(read("FTPSEND.LOG").find("Routine CMD_GET_LOGS_Click is installed already"), std::string::npos);
    for (const char* control : {"CMD_GET_LOGS", "CMD_GET_LOGS_OUT", "CMD_IN_ERASE", "MNU_FILE_IN_ERASE"})
        ASSERT_TRUE(early->runCommand(control));
    // Four controls lead to two routines: both log buttons run "check", then the erase button and
    // the erase menu item run "erase". The refused functions leave no entry.
    EXPECT_EQ(ran, (std::vector<std::string>{"check", "check", "erase", "erase"}));
    ASSERT_TRUE(early->runCommand("MNU_FILE_IN_BDIKA"));  // nobody's: a trace line names its routine
    EXPECT_NE(read("FTPSEND.LOG").find("Routine not installed: MNU_FILE_IN_BDIKA_Click"), std::string::npos);
    // False means that the control is not in the table. A known control whose routine nobody
    // installed still gives true, as MNU_FILE_IN_BDIKA does just above.
    EXPECT_FALSE(early->runCommand("NO_SUCH_CONTROL"));
    // One line for each control.
    std::set<std::string> controls;
    // The insertion reports false for a name already in the set, so a control listed twice fails
    // here and is named in the message.
    for (const ControlRoutine& entry : controlTable()) EXPECT_TRUE(controls.insert(entry.control).second) << entry.control;
}

// Tries each help name through both the button and the menu item, with the files in the folder
// laid out anew each time. Either the file is opened and no box appears, or nothing is opened and
// one box gives the name, the reason and the folder.
TEST_F(MainCommandsTest, HelpRoadsOpenWhatIsThereAndSayWhatIsNot) {
    const std::string missing = cp("לא נמצא בתיקייה");
    const std::string windowsHelp = cp("הוא עזרה של Windows, שאין אפשרות להציג במערכת זו");
    struct Case {
        const char* helpName;
        const char* fileThere;  // nullptr: none
        bool opens;
        const std::string* said;  // the box's reason; nullptr: no box
    };
    const Case cases[] = {
        {"VARNOFTP.CHM", "VARNOFTP.CHM", true, nullptr},
        {"VARNOFTP.CHM", "varnoftp.chm", true, nullptr},  // found whatever its case
        {"VARNOFTP.CHM", nullptr, false, &missing},
        {"VARNOFTP.HLP", "VARNOFTP.HLP", false, &windowsHelp},  // Windows help: no viewer here
    };
    // The help button and the menu item, as a person presses them.
    main->show();
    for (const Case& c : cases) {
        for (const bool button : {true, false}) {
            SCOPED_TRACE(std::string(c.helpName) + " " + (c.fileThere ? c.fileThere : "-") + (button ? " button" : " item"));
            // Both spellings are removed, and the other help file too, so that a file left by an
            // earlier case cannot be the one that is found.
            for (const char* f : {"VARNOFTP.CHM", "varnoftp.chm", "VARNOFTP.HLP"}) fs::remove(dataFile(f));
            if (c.fileThere) write(c.fileThere, "x");
            desktop->state.Help_File_Name = c.helpName;
            opened.clear();
            dialogs.clear();
            // The button gets a real mouse click, for which the window has to be shown; the menu
            // item is triggered through its action.
            if (button) QTest::mouseClick(main->button("Tb_Help"), Qt::LeftButton);
            else main->action("MNU_HELP")->trigger();
            EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
            if (c.opens) {
                // The path carries the name as it is on the disk, not as it was configured: for
                // Help_File_Name VARNOFTP.CHM with varnoftp.chm in the folder, the lower-case path
                // is opened.
                EXPECT_EQ(opened[0], dataFile(c.fileThere));
            }
            // An assertion, because the lines below read the first box and there must be one.
            ASSERT_EQ(dialogs.shown().size(), c.said ? 1u : 0u);
            if (c.said) {
                const std::string text = dialogs.shown()[0].text;
                // The box puts the configured name on a line of its own, which is why the line
                // break is part of the search. The reason and the folder are looked for
                // separately.
                EXPECT_NE(text.find(std::string(c.helpName) + "\n"), std::string::npos) << text;
                EXPECT_NE(text.find(*c.said), std::string::npos) << text;
                EXPECT_NE(text.find(data()), std::string::npos) << text;
            }
        }
    }
    // The other two items: a missing document is said with its folder.
    for (const char* item : {"MNU_HELP_KLITA_OTOTMATIT", "MNU_HELP_NEWS"}) {
        SCOPED_TRACE(item);
        // The news item takes its file name from the state, while the other item opens
        // FTPKLITA.DOC without any name being set here.
        desktop->state.News_Help_File_Name = "FTPNEWS.CHM";
        opened.clear();
        dialogs.clear();
        main->action(item)->trigger();
        EXPECT_TRUE(opened.empty());
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_NE(dialogs.shown()[0].text.find(missing + "\n" + data()), std::string::npos);
    }
    // The same item again, now with its document in place: it opens and no box appears, so the box
    // above came from the missing file.
    write("FTPKLITA.DOC", "doc");
    dialogs.clear();
    main->action("MNU_HELP_KLITA_OTOTMATIT")->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{dataFile("FTPKLITA.DOC")});
    EXPECT_TRUE(dialogs.shown().empty());
}

// Each panel is shown by hand and then closed the way a person or the timer would do it. The tab
// that holds a panel is brought to the front first, since a click needs a visible widget.
TEST_F(MainCommandsTest, MessagePanelsCloseOnAClickAndTheNoticeAfterItsTimer) {
    main->show();
    main->cmdMainTab_Click(0);
    main->setControlVisible("PNL_LOGS", true);
    // Long enough not to run out before the click below, so that it is the click that closes the
    // panel.
    desktop->Timer_Msg_log.start(5000);
    QTest::mouseClick(main->control("LBL_MSG_LOGS"), Qt::LeftButton);  // the notice's text, inside MSG_LOGS
    EXPECT_FALSE(main->controlVisible("PNL_LOGS"));
    main->setControlVisible("PNL_LOGS", true);
    // Starting a running timer begins its interval anew, so this works whatever the click did to
    // it. With one millisecond the timeout closes the panel, and no click is involved.
    desktop->Timer_Msg_log.start(1);
    // The wait runs the event loop, without which the timer could not fire. It ends as soon as the
    // timer has stopped; the limit matters just for a failing run and is scaled for slow machines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop->Timer_Msg_log.isActive(); }, varno::fixtures::scaledMs(5000)));
    EXPECT_FALSE(main->controlVisible("PNL_LOGS"));
    EXPECT_FALSE(desktop->Timer_Msg_log.isActive());

    main->setControlVisible("PNL_MSG_IN", true);
    QTest::mouseClick(main->control("Msg_In"), Qt::LeftButton);
    EXPECT_FALSE(main->controlVisible("PNL_MSG_IN"));
    main->cmdMainTab_Click(1);
    main->setControlVisible("PNL_MSG_OUT", true);
    QTest::mouseClick(main->control("Msg_Out"), Qt::LeftButton);
    EXPECT_FALSE(main->controlVisible("PNL_MSG_OUT"));

    // A click on the panel around the incoming list leaves no data row current.
    main->cmdMainTab_Click(0);
    desktop->state.VsIn.addRow({"", "A.PCF"});
    // Row 1 is the first data row, and 0 stands for no data row, which is what the click below
    // must bring back.
    desktop->state.VsIn.setCurrentRow(1);
    // Near the panel's corner, since the default point is the middle, where the list lies.
    QTest::mouseClick(main->control("vsElastic_In"), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(desktop->state.VsIn.currentRow(), 0);
}

// A visit starts when the pointer comes over the button and ends when the button loses the focus.
// Within a visit the focus is taken once, so that further moves over the button do not pull it
// back. listButtonHover tells by its result whether it took the focus.
TEST_F(MainCommandsTest, AListButtonTakesTheFocusOnceAVisit) {
    main->show();
    main->activateWindow();
    // A widget has the keyboard focus only in the active window, so the checks below would mean
    // nothing before the activation has gone through.
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    QPushButton* download = main->button("CMD_DOWNLOAD");
    QTest::mouseMove(download);
    EXPECT_TRUE(download->hasFocus());
    EXPECT_FALSE(commands->listButtonHover("CMD_DOWNLOAD"));  // moving on over it: left alone
    main->button("CMD_GET_LOGS")->setFocus();                  // focus lost: the visit is over
    EXPECT_TRUE(commands->listButtonHover("CMD_DOWNLOAD"));
    // The direct call above began a new visit, so it is ended by hand before the pointer is moved
    // again.
    commands->listButtonFocusLost("CMD_DOWNLOAD");
    // Another point than the button's middle, where the first move went, so the pointer really
    // changes its place.
    QTest::mouseMove(download, QPoint(5, 5));
    EXPECT_TRUE(download->hasFocus());
    // The refresh button of the outgoing list has no hover handling.
    main->cmdMainTab_Click(1);
    QTest::mouseMove(main->button("CMD_GET_LOGS_OUT"));
    EXPECT_FALSE(main->button("CMD_GET_LOGS_OUT")->hasFocus());
}

// Double-clicks one row per case and looks at three things: the path left in Intake_Report_Path,
// whether the viewer was asked for, and whether a box names the missing file.
TEST_F(MainCommandsTest, IncomingReportsOpenTheirViewerOrSayWhyNot) {
    DesktopState& s = desktop->state;
    // The folder ends with a slash, because the expected paths are made by putting the file name
    // straight after it. The blank in its name checks that such paths work as well.
    s.FromVarno = data() + "in dir/";
    fs::create_directories(dataFile("in dir"));
    write("in dir/PAY.1234-10.SHG", "report");
    write("moved/דוח קליטה.SHR", "report");
    const std::string movedPath = data() + "moved/" + cp("דוח קליטה.SHR");
    struct Case {
        const char* name;
        std::string status;
        std::string path;  // Intake_Report_Path after
        bool viewer;
        bool message;
    };
    // For a report, the path is the folder plus the name, unless the status holds the "saved as"
    // marker. Then the text after the marker is taken without its outer blanks: in the second case
    // the name X.1-10.SHR is ignored and movedPath is opened. A name that is no report stays in
    // the path as it is and nothing else happens. A marker with nothing after it gives an empty
    // path and a message.
    const Case cases[] = {
        {"PAY.1234-10.SHG", "", s.FromVarno + "PAY.1234-10.SHG", true, false},
        {"X.1-10.SHR", cp("הקובץ נשמר בשם ") + " " + movedPath + "  ", movedPath, true, false},
        {"PAY.1234-10.shg", "", "PAY.1234-10.shg", false, false},  // lower case: nothing
        {"PAY.PCF", "", "PAY.PCF", false, false},
        {"GONE.1-10.SHG", "", s.FromVarno + "GONE.1-10.SHG", false, true},
        {"X.1-10.SHR", cp("נשמר בשם "), "", false, true},  // marker without a path
        {"../PAY.1234-10.SHG", "", s.FromVarno + "../PAY.1234-10.SHG", false, true},  // never outside its folder
    };
    main->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One row at a time, so that the case is in row 1 for the click. The status is the fifth
        // text of a row.
        s.VsIn.clearRows();
        s.VsIn.addRow({"rec", c.name, "", "", c.status});
        calls.clear();
        // The boxes are not cleared between cases, so a new one is recognised by the count.
        const size_t shown = dialogs.shown().size();
        doubleClick(ListId::VsIn, 1, 1);
        EXPECT_EQ(s.Intake_Report_Path, c.path);
        // One call at most, although doubleClick also sends a plain click first: a single click on
        // a report must not open it.
        EXPECT_EQ(calls, c.viewer ? std::vector<std::string>{"PReadShg_Show"} : std::vector<std::string>{});
        ASSERT_EQ(dialogs.shown().size(), shown + (c.message ? 1 : 0));
        if (c.message) {
            EXPECT_EQ(dialogs.shown().back().title, cp("בעיה בתצוגת דוח קליטה"));
            // The message gives the path on its own line between the two halves of the sentence.
            // For the marker without a path that line is empty.
            EXPECT_EQ(dialogs.shown().back().text, cp("הקובץ") + "\n" + c.path + "\n" + cp("אינו קיים"));
        }
    }
    // Enter on the current row opens it too.
    s.VsIn.clearRows();
    s.VsIn.addRow({"rec", "PAY.1234-10.SHG"});
    calls.clear();
    QTableView* v = main->listView(ListId::VsIn);
    v->setFocus();
    // Model rows count from 0, so this is the row just added, which the grid calls 1.
    v->setCurrentIndex(v->model()->index(0, InCol::Name));
    QTest::keyClick(v, Qt::Key_Return);
    EXPECT_EQ(calls, std::vector<std::string>{"PReadShg_Show"});
}

// Covers two roads from an outgoing row: a single click on the checksum column shows the feedback
// file, and a double click on either of the first two columns opens the sent file.
TEST_F(MainCommandsTest, OutgoingRowsShowTheirFeedbackAndOpenTheirFile) {
    DesktopState& s = desktop->state;
    s.FromVarnoSas = data() + "SAS70/";
    // The two files stand on either side of the size limit: 16 characters open the viewer, 15 give
    // a message as if there were no feedback.
    write("SAS70/FB 16.TXT", std::string(16, 'x'));
    write("SAS70/FB15.TXT", std::string(15, 'x'));
    write("out dir/שכר 12.TXT", "payroll");
    const std::string file = data() + "out dir/" + cp("שכר 12.TXT");
    main->cmdMainTab_Click(1);
    main->show();

    struct Click {
        int col;
        const char* feedback;
        bool viewer;
        bool message;
    };
    // The feedback name is taken from the row's FeedbackCopy text, although the click falls on the
    // Checksum column. An empty name does nothing at all, and the same good name under another
    // column does nothing either.
    const Click clicks[] = {
        {OutCol::Checksum, "FB 16.TXT", true, false},
        {OutCol::Checksum, " FB15.TXT ", false, true},
        {OutCol::Checksum, "NONE.TXT", false, true},
        {OutCol::Checksum, "", false, false},
        {OutCol::Destination, "FB 16.TXT", false, false},
        {OutCol::Checksum, "../FB 16.TXT", false, true},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(std::to_string(c.col) + " " + c.feedback);
        s.VsOut.clearRows();
        // Twenty-three empty texts, so that a value can be put at its column's index without
        // listing the columns before it.
        std::vector<std::string> texts(23);
        texts[OutCol::Source] = file;
        texts[OutCol::FeedbackCopy] = c.feedback;
        s.VsOut.addRow(texts);
        calls.clear();
        const size_t shown = dialogs.shown().size();
        // One click is enough for the feedback, unlike the file itself, which takes a double
        // click.
        QTest::mouseClick(main->listView(ListId::VsOut)->viewport(), Qt::LeftButton, {},
                          cellRect(ListId::VsOut, 1, c.col).center());
        EXPECT_EQ(calls, c.viewer ? std::vector<std::string>{"SAS70_Show"} : std::vector<std::string>{});
        ASSERT_EQ(dialogs.shown().size(), shown + (c.message ? 1 : 0));
        if (c.viewer) {
            EXPECT_EQ(s.Feedback_File_Path, s.FromVarnoSas + "FB 16.TXT");
        }
        if (c.message) {
            EXPECT_EQ(dialogs.shown().back().title, cp("תצוגת ארועים"));
        }
    }

    // The file itself opens in the desktop's editor from columns 0 and 1 only.
    struct Double {
        int col;
        std::string path;
        bool opens;
        bool message;
    };
    // The path comes from the Source column whichever of the two columns is clicked, and its outer
    // blanks are dropped, so the second case opens exactly file. A path of blanks alone counts as
    // a file that is gone.
    const Double doubles[] = {
        {OutCol::Source, file, true, false},
        {OutCol::Control, "  " + file + " ", true, false},
        {OutCol::BureauName, file, false, false},
        {OutCol::Source, data() + "gone.txt", false, true},
        {OutCol::Source, "   ", false, true},
    };
    for (const Double& d : doubles) {
        SCOPED_TRACE(std::to_string(d.col) + " " + d.path);
        s.VsOut.clearRows();
        std::vector<std::string> texts(23);
        texts[OutCol::Source] = d.path;
        s.VsOut.addRow(texts);
        // A hidden column has no rectangle to click in, so the Control column is shown for the
        // case that needs it.
        main->listView(ListId::VsOut)->setColumnHidden(OutCol::Control, false);
        opened.clear();
        const size_t shown = dialogs.shown().size();
        doubleClick(ListId::VsOut, 1, d.col);
        EXPECT_EQ(opened, d.opens ? std::vector<std::string>{file} : std::vector<std::string>{});
        ASSERT_GE(dialogs.shown().size(), shown + (d.message ? 1 : 0));
        if (d.message) {
            EXPECT_EQ(dialogs.shown().back().text, cp("הקובץ כבר אינו קיים"));
        }
    }
}

// Checks the tool tip rule on bare names first, then through the window with a moving pointer, and
// last the pictures, both as stored in the grid and as drawn on the screen.
TEST_F(MainCommandsTest, IntakeToolTipsAndIcons) {
    struct Tip {
        const char* name;
        const char* tip;  // nullptr: the tool tip keeps its text
    };
    // The two characters between the last "-" and the extension decide the text: "10" gives a real
    // intake into the main file, "23" a trial intake into sample file 3. Outer blanks and letter
    // case do not matter, as the second name shows. The others each break one part of the pattern
    // and give no tip.
    const Tip tips[] = {
        {"PAY.1234-10.SHG", "קליטה אמיתית לקובץ אב"},
        {" pay.1234-23.shr ", "קליטה נסיונית לקובץ מדגמי 3"},
        {"PAY.12-10X.SHG", nullptr},   // three characters after the "-"
        {"PAY-12.1234.SHG", nullptr},  // no "." before the last "-"
        {"PAYROLL12-10.SHG", nullptr}, // no "." at all
        {"P.-10.SHG", nullptr},        // nine characters
        {"PAY.1234-10.TXT", nullptr},
    };
    for (const Tip& t : tips) {
        const auto tip = intakeReportToolTip(t.name);
        EXPECT_EQ(tip.has_value(), t.tip != nullptr) << t.name;
        // Both sides are tested, so that a mismatch is reported by the line above and an empty
        // result is not read.
        if (tip && t.tip) {
            EXPECT_EQ(*tip, cp(t.tip)) << t.name;
        }
    }

    // Through the window: the pointer over a report's name sets the list's tool tip.
    DesktopState& s = desktop->state;
    s.VsIn.addRow({"rec", "PAY.1234-10.SHG"});
    s.VsIn.addRow({"rec", "PAY.PCF"});
    s.VsIn.addRow({"rec", "AB"});
    s.VsIn.addRow({"rec", "X.1-21.SHR", "", "", "status"});
    main->show();
    QTableView* v = main->listView(ListId::VsIn);
    QTest::mouseMove(v->viewport(), cellRect(ListId::VsIn, 1, InCol::Name).center());
    EXPECT_EQ(main->controlToolTip("VsIn"), cp("קליטה אמיתית לקובץ אב"));
    // The second row is no report, so the function has no text for it and the list keeps the tip
    // of the row visited before.
    QTest::mouseMove(v->viewport(), cellRect(ListId::VsIn, 2, InCol::Name).center());
    EXPECT_EQ(main->controlToolTip("VsIn"), cp("קליטה אמיתית לקובץ אב"));  // kept
    QTest::mouseMove(v->viewport(), cellRect(ListId::VsIn, 4, InCol::Date).center());  // another column
    EXPECT_EQ(main->controlToolTip("VsIn"), cp("קליטה אמיתית לקובץ אב"));

    desktop->callRoutine(desktop->routines.Set_Intake_Icons, "Set_Intake_Icons");
    // The name decides whether there is a picture at all: the two reports get one, while PAY.PCF
    // and the two-letter name get none.
    EXPECT_EQ(s.VsIn.picture(1, InCol::Status), GridPicture::NotOk);
    EXPECT_EQ(s.VsIn.picture(2, InCol::Status), GridPicture::None);
    EXPECT_EQ(s.VsIn.picture(3, InCol::Status), GridPicture::None);  // shorter than four characters
    EXPECT_EQ(s.VsIn.picture(4, InCol::Status), GridPicture::ManualIntake);
    // The picture is kept beside the cell's text and does not replace it, which is why the drawing
    // below has to find room for both.
    EXPECT_EQ(s.VsIn.text(4, InCol::Status), "status");

    // As drawn: the picture at the cell's right edge, the text in the middle
    // of the rest of the cell.
    v->setColumnWidth(InCol::Status, 160);
    // Lets the new width and the pictures take effect before the cell is measured and the view is
    // grabbed.
    QApplication::processEvents();
    const QRect cell = cellRect(ListId::VsIn, 4, InCol::Status);
    const QImage shot = v->viewport()->grab().toImage();
    // A pixel just inside the corner, taken as the background. Any pixel of another colour counts
    // as ink in the scans below.
    const QRgb back = shot.pixel(cell.left() + 2, cell.top() + 2);
    // Each starts at the opposite edge, so the first pixel of ink sets both. With no ink at all,
    // right stays at the left edge and the check for the picture fails.
    int left = cell.right(), right = cell.left();  // the ink's extent
    for (int x = cell.left() + 1; x < cell.right(); ++x)
        for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y)
            if (shot.pixel(x, y) != back) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    const int icon = 24;  // the picture and its margins
    EXPECT_GE(right, cell.right() - icon) << "no picture at the right edge";
    // A second scan that stops short of the picture's strip, so this finds where the text ends and
    // not where the picture does.
    int textRight = cell.left();
    for (int x = cell.left() + 1; x < cell.right() - icon; ++x)
        for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y)
            if (shot.pixel(x, y) != back) textRight = std::max(textRight, x);
    // The leftmost ink belongs to the text, since the picture is at the right. For a cell from 0
    // to 159 the text's middle should be near (0 + 159 - 24) / 2 = 67, give or take 12 pixels.
    const int textMiddle = (left + textRight) / 2;
    EXPECT_NEAR(textMiddle, (cell.left() + cell.right() - icon) / 2, 12) << "the text is not centred";
    QStyleOptionViewItem option;
    auto* delegate = qobject_cast<ListCellDelegate*>(v->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    delegate->initStyleOption(&option, v->model()->index(4, InCol::Status));
    EXPECT_EQ(option.displayAlignment, Qt::AlignCenter);
}

// Fitting makes columns as wide as their contents, except the path column, which goes back to a
// fixed width. Only a file name too long for that width makes the path column wider.
TEST_F(MainCommandsTest, ColumnFittingPutsColumnOneBack) {
    DesktopState& s = desktop->state;
    s.VsOut.addRow({"rec", "/a/very/long/path/of/a/file/to/send/far/wider/than/its/A.TXT", "X"});
    main->cmdMainTab_Click(1);
    main->show();
    QTableView* v = main->listView(ListId::VsOut);
    // Far too narrow on purpose, so that a fitting that skipped this column would be noticed.
    v->setColumnWidth(2, 3);
    main->action("MNU_OUT_AUTOSIZE")->trigger();
    // At 15 twips to the pixel, 1800 twips are 120 pixels. The long path of the row above would
    // need much more, but its file name A.TXT fits.
    EXPECT_EQ(v->columnWidth(1), 120);  // 1800 twips: the path gives way at its start
    EXPECT_GT(v->columnWidth(2), 3);   // fitted to its title
    // A file name longer than 1800 twips keeps the column as wide as the
    // name, never as the whole path.
    s.VsOut.addRow({"rec", "/a/very/long/path/of/a/file/to/send/far/wider/than/its/A-NAME-OF-THIRTY-LETTERS.TXT"});
    main->action("MNU_OUT_AUTOSIZE")->trigger();
    const QFontMetrics metrics(v->font());
    // The widths depend on the font, so both bounds are measured with the list's own: at least the
    // bare file name, less than the whole path in the second row.
    EXPECT_GE(v->columnWidth(OutCol::Source), metrics.horizontalAdvance(QStringLiteral("A-NAME-OF-THIRTY-LETTERS.TXT")));
    EXPECT_LT(v->columnWidth(OutCol::Source), metrics.horizontalAdvance(QString::fromStdString(s.VsOut.text(2, OutCol::Source))));
}

// A program's standard output (poppler's pdfinfo and pdftotext read the PDFs back).
std::string toolOutput(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // False also when the program could not be started. The text returned then holds none of the
    // expected values, so the caller's check fails and in most cases prints the reason.
    if (!p.waitForFinished(varno::fixtures::scaledMs(60000))) return "(" + program.toStdString() + " did not end)";
    return p.readAllStandardOutput().toStdString();
}

// A field of pdfinfo's report ("Title", "Page size"), blanks at its ends removed.
QString pdfInfo(const QString& pdf, const char* field) {
    // The report is asked for in UTF-8, which is what fromStdString decodes; the Hebrew titles
    // would not survive another encoding.
    const QString report = QString::fromStdString(toolOutput("pdfinfo", {"-enc", "UTF-8", pdf}));
    for (const QString& line : report.split('\n'))
        if (line.startsWith(QLatin1String(field) + ':')) return line.mid(static_cast<int>(strlen(field)) + 1).trimmed();
    // A missing field gives an empty text, which fails the caller's comparison instead of passing
    // unnoticed.
    return {};
}

// Answers Qt's print dialog as a person does once it shows: the last printer
// of the list, "Print to File (PDF)", into `pdf`, then Print; or Cancel.
// The name the dialog offers for a file (on a desktop's display it is the
// document's name with ".pdf", in the home or current folder).
QString offeredFileName;

// Has to be called before the print command, which does not return while its modal dialog is open.
// The dialog's own event loop keeps timers running, and that is how the answer gets in.
void answerPrintDialog(const QString& pdf, bool cancel) {
    // On the heap, because it must outlive this function; it deletes itself once it has found the
    // dialog.
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, pdf, cancel] {
        // Null while no modal window is up, or when it is another kind of window; the timer then
        // simply tries again at its next tick.
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopped before anything is pressed, since the clicks and keys below may run events and
        // must not bring a second round in here.
        poll->stop();
        poll->deleteLater();
        // Noted before the answer is given, because the dialog may be gone once a button has been
        // pressed. A cancelled dialog leaves its name here too.
        offeredFileName = dialog->printer()->docName() + QStringLiteral(".pdf");
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        if (cancel) {
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            return;
        }
        // These are the object names inside Qt's own dialog, so the search depends on Qt keeping
        // them. The check below reports it if either is not found.
        auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        ASSERT_TRUE(printers && file);
        printers->setCurrentIndex(printers->count() - 1);
        // The file field can be used only when the chosen entry prints to a file, so this confirms
        // the choice made above.
        ASSERT_TRUE(file->isEnabled());
        // The field comes filled with an offered name, and typed keys would be added to it.
        file->clear();
        QTest::keyClicks(file, pdf);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    poll->start();
}

// Prints both lists through the real dialog into files, then reads each PDF back for its title,
// page size and text. Afterwards it checks the two ways in which nothing is printed: Cancel, and
// the mode without a user interface.
TEST_F(MainCommandsTest, EachListPrintsToALandscapePdfUnderItsDatedTitle) {
    DesktopState& s = desktop->state;
    s.VsIn.addRow({"rec", "PAY.PCF", "14/12/26"});
    main->choosePrinter = askForPrinter;  // the real dialog; the screen test is another's
    main->show();
    struct Case {
        const char* item;
        const char* title;
        const char* row;  // a row's text on the page
    };
    const Case cases[] = {
        {"MNU_FILE_IN_PRINT_LIST", "העברת קבצים אל ומורנו טק            רשימת קבצים נכנסים", "PAY.PCF"},
        {"MNU_FILE_OUT_PRINT_LIST", "העברת קבצים אל ומורנו טק            רשימת קבצים יוצאים", nullptr},  // empty: title only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const QString pdf = QString::fromStdString(dataFile(std::string(c.item) + ".pdf"));
        // Only arranges the answer; the dialog opens with the trigger below, which returns after
        // it has been answered, so the file can be looked for at once.
        answerPrintDialog(pdf, false);
        main->action(c.item)->trigger();
        ASSERT_TRUE(QFile::exists(pdf));
        // The expected title is the heading, 15 blanks, then date and time with two blanks between
        // them. The moment is written out, so the desktop's clock has to stand at it while the
        // test runs.
        const QString title = QString::fromUtf8(c.title) + QString(15, ' ') + QStringLiteral("14/12/2026  10:00");
        EXPECT_EQ(pdfInfo(pdf, "Title"), title);
        // The file the dialog offers can be written where it offers it: no
        // folders out of the date, no runs of blanks; the title's words kept.
        EXPECT_EQ(offeredFileName, QString::fromUtf8(c.title).simplified() + QStringLiteral(" 14-12-2026 10:00.pdf"));
        {
            // Creating the file proves the name usable: a slash left over from the date would
            // point to a folder that does not exist, and the opening would fail. The trial file is
            // removed again.
            QFile offered(QString::fromStdString(dataFile("")) + offeredFileName);
            EXPECT_TRUE(offered.open(QIODevice::WriteOnly)) << offered.fileName().toStdString();
            offered.remove();
        }
        // The field reads like "842 x 595 pts", so after the split the width is item 0 and the
        // height item 2.
        const QStringList size = pdfInfo(pdf, "Page size").split(' ');
        ASSERT_GE(size.size(), 3);
        EXPECT_GT(size[0].toDouble(), size[2].toDouble());  // landscape: wider than high
        // The page is headed by the title (its words, in whatever order the reader gives them).
        const QString page = QString::fromStdString(toolOutput("pdftotext", {"-enc", "UTF-8", pdf, "-"}));
        EXPECT_TRUE(page.contains(QStringLiteral("14/12/2026"))) << page.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("10:00"))) << page.toStdString();
        // Extracted Hebrew may come in the order it is drawn, with the letters of a word turned
        // round, so each word is accepted either way. Blank runs in the title are skipped.
        for (const QString& word : QString::fromUtf8(c.title).split(' ', Qt::SkipEmptyParts)) {
            QString reversed;
            for (auto it = word.crbegin(); it != word.crend(); ++it) reversed += *it;
            EXPECT_TRUE(page.contains(word) || page.contains(reversed)) << word.toStdString() << "\n" << page.toStdString();
        }
        // The outgoing list is empty and has no row to look for; its page is checked for the
        // heading alone.
        if (c.row) {
            EXPECT_TRUE(page.contains(QLatin1String(c.row))) << page.toStdString();
        }
    }

    // Cancel in the dialog prints nothing.
    const QString cancelled = QString::fromStdString(dataFile("cancelled.pdf"));
    answerPrintDialog(cancelled, true);
    main->action("MNU_FILE_IN_PRINT_LIST")->trigger();
    EXPECT_FALSE(QFile::exists(cancelled));

    // Quiet: nothing printed, a line in the trace.
    s.No_Gui_Mode = 1;
    bool asked = false;
    // Would note that it was asked and agree to print, so the flag staying false shows that the
    // command stopped before choosing a printer.
    main->choosePrinter = [&](QPrinter&) { return asked = true; };
    main->action("MNU_FILE_IN_PRINT_LIST")->trigger();
    EXPECT_FALSE(asked);
    EXPECT_NE(trace().find("VsIn was not printed"), std::string::npos);
}

}  // namespace
}  // namespace varno::desktop::testing
