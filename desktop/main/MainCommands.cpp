/*
 * Ties the names of menu items and buttons to the routines behind them, and answers the clicks,
 * double clicks and pointer moves of the lists. The constructor installs routines in the Desktop
 * by name and the table gives each control the name of its routine, so the strings in both places
 * must agree letter for letter. A click on a file row checks the row, turns the cell's text into a
 * path through ListViewRules, then opens a viewer or shows a message. Lists, paths and modes live
 * in the desktop's state; this object itself keeps just the hover flags of the list buttons.
 */
#include "desktop/main/MainCommands.h"


#include <filesystem>
#include <vector>

#include "desktop/main/Desktop.h"
#include "desktop/main/DesktopWindow.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListViewRules.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"

namespace varno::desktop {

namespace {

using platform::utf8ToCp1255;

// The size of a file (CP1255 path) or -1 when it is missing or not a file.
long long fileSize(const std::string& path) {
    // With an error_code the filesystem calls report a missing drive or a refused access through
    // ec instead of throwing into the click handlers.
    std::error_code ec;
    const std::filesystem::path disk(platform::diskPath(platform::Cp1255Path::fromText(platform::mapWindowsPath(path))).fs());
    // A folder, a missing path and a path that cannot be examined all end here with -1. An empty
    // file passes and gives 0, so callers must compare with 0 or more, not test for nonzero.
    if (!std::filesystem::is_regular_file(disk, ec)) return -1;
    const auto size = std::filesystem::file_size(disk, ec);
    // The file can vanish between the two calls; ec then turns the meaningless size into -1.
    return ec ? -1 : static_cast<long long>(size);
}

}  // namespace

// The desktop needs no pointer to its commands: they are found as its direct child by type, since
// a null name matches any object name. Before installMainCommands has run the result is nullptr,
// and callers must test for it.
MainCommands* mainCommands(Desktop& desktop) {
    return desktop.findChild<MainCommands*>(QString(), Qt::FindDirectChildrenOnly);
}

// Passing the desktop as the QObject parent is what makes it the owner and what lets mainCommands
// find this object later. The lambdas installed below hold this object or the desktop by pointer
// or reference, so they are for use while both live.
MainCommands::MainCommands(Desktop& desktop) : QObject(&desktop), m_desktop(desktop) {
    Desktop& d = desktop;
    d.routines.Set_Intake_Icons = [this] { Set_Intake_Icons(); };
    connect(&d.Timer_Msg_log, &QTimer::timeout, this, [this] { m_desktop.guarded([this] { Timer_Msg_log_Timer(); }); });

    // The window's own routines; the other parts install theirs.
    const std::pair<const char*, std::function<void()>> own[] = {
        {"MNU_FILE_IN_PRINT_LIST_Click", [this] { MNU_FILE_IN_PRINT_LIST_Click(); }},
        {"MNU_FILE_OUT_PRINT_LIST_Click", [this] { MNU_FILE_OUT_PRINT_LIST_Click(); }},
        {"MNU_IN_AUTOSIZE_Click", [this] { MNU_IN_AUTOSIZE_Click(); }},
        {"MNU_OUT_AUTOSIZE_Click", [this] { MNU_OUT_AUTOSIZE_Click(); }},
        {"MNU_FILE_IN_EXIT_Click", [&d] { d.exitFromMenu(0, "070"); }},
        {"MNU_FILE_OUT_EXIT_Click", [&d] { d.exitFromMenu(1, "080"); }},
        {"MNU_FILE_OUT_OPEN_Click",
         [&d] {
             // The mode is cleared before the shared routine runs. The CMD_OPEN button is mapped
             // straight to CMD_OPEN_Click in the table and does not pass this line.
             d.state.Add_Folder_Mode = 0;
             d.callRoutine(d.routines.CMD_OPEN_Click, "CMD_OPEN_Click");
         }},
        {"MNU_HELP_Click", [&d] { d.MNU_HELP_Click(); }},
        {"MNU_HELP_KLITA_OTOTMATIT_Click", [this] { MNU_HELP_KLITA_OTOTMATIT_Click(); }},
        {"MNU_HELP_NEWS_Click", [&d] { d.MNU_HELP_NEWS_Click(); }},
        {"MNU_HELP_ABOUT_Click", [this] { MNU_HELP_ABOUT_Click(); }},
        {"CMD_BITUL_IN_Click", [&d] { d.CMD_BITUL_IN_Click(); }},
        {"Cmd_Test_Email_Click",
         [&d] { d.callRoutine(d.routines.Send_Email, "Send_Email", 3, std::function<void()>{}); }},
    };
    // Each name here must also stand in the routine column of controlTable, or no control leads to
    // it.
    for (const auto& [name, routine] : own) d.installRoutine(name, routine);
}

// The table is built on the first call and stays unchanged, so pointers into it remain valid.
// Several controls may share a routine: CMD_GET_LOGS and CMD_GET_LOGS_OUT both run
// CMD_GET_LOGS_Click, the first with side 0 and the second with side 1. A new menu item or button
// needs its own row, even when its routine already has one.
const std::vector<ControlRoutine>& controlTable() {
    static const std::vector<ControlRoutine> table = {
        // The incoming files menu and buttons.
        {"MNU_FILE_IN_BDIKA", "MNU_FILE_IN_BDIKA_Click", 0},
        {"MNU_FILE_IN_BDIKA_SAS", "MNU_FILE_IN_BDIKA_SAS_Click", 0},
        // The routine shows the incoming side itself, once the update test let it go on.
        {"MNU_FILE_IN_DOWNLOAD", "MNU_FILE_IN_DOWNLOAD_Click", -1},
        {"MNU_FILE_IN_ERASE", "CMD_IN_ERASE_Click", 0},
        {"MNU_FILE_IN_SAVE_AS", "CMD_IN_SAVE_AS_Click", 0},
        {"MNU_FILE_IN_DONT_DOWNLOAD", "MNU_FILE_IN_DONT_DOWNLOAD_Click", 0},
        {"MNU_FILE_IN_PRINT_LIST", "MNU_FILE_IN_PRINT_LIST_Click", 0},
        {"MNU_FILE_IN_DOWNLOAD_TEST_HAFAZA", "MNU_FILE_IN_DOWNLOAD_TEST_HAFAZA_Click", 0},
        {"MNU_FILE_IN_PRIKAT_SHEONIM", "MNU_FILE_IN_PRIKAT_SHEONIM_Click", -1},
        {"MNU_FILE_IN_PRIKAT_SHEONIM_OCHEL", "MNU_FILE_IN_PRIKAT_SHEONIM_OCHEL_Click", -1},
        {"MNU_IN_AUTOSIZE", "MNU_IN_AUTOSIZE_Click", 0},
        {"MNU_FILE_IN_EXIT", "MNU_FILE_IN_EXIT_Click", -1},  // the routine shows its side itself
        {"CMD_DOWNLOAD", "CMD_DOWNLOAD_Click", 0},
        {"CMD_GET_LOGS", "CMD_GET_LOGS_Click", 0},
        {"CMD_IN_ERASE", "CMD_IN_ERASE_Click", 0},
        {"CMD_IN_SAVE_AS", "CMD_IN_SAVE_AS_Click", 0},
        // The outgoing files menu and buttons.
        {"MNU_FILE_OUT_OPEN", "MNU_FILE_OUT_OPEN_Click", 1},
        {"MNU_FILE_OUT_ERASE", "CMD_OUT_ERASE_Click", 1},
        {"MNU_OUT_ZIP_7XX", "MNU_OUT_ZIP_7XX_Click", 1},
        {"MNU_OUT_ZIP_TAVLAOT_MURHAVOT", "MNU_OUT_ZIP_TAVLAOT_MURHAVOT_Click", 1},
        {"MNU_FILE_OUT_SEND", "CMD_SEND_Click", 1},
        {"MNU_FILE_OUT_SEND_ALL", "CMD_SEND_ALL_Click", 1},
        {"MNU_FILE_OUT_SAVEGRID_AS_TEXT", "MNU_FILE_OUT_SAVEGRID_AS_TEXT_Click", 1},
        {"MNU_FILE_OUT_PRINT_LIST", "MNU_FILE_OUT_PRINT_LIST_Click", 1},
        {"MNU_OUT_AUTOSIZE", "MNU_OUT_AUTOSIZE_Click", 1},
        {"MNU_FILE_OUT_EXIT", "MNU_FILE_OUT_EXIT_Click", -1},
        {"CMD_OPEN", "CMD_OPEN_Click", 1},
        {"CMD_SEND", "CMD_SEND_Click", 1},
        {"CMD_SEND_ALL", "CMD_SEND_ALL_Click", 1},
        {"CMD_OUT_ERASE", "CMD_OUT_ERASE_Click", 1},
        {"CMD_GET_LOGS_OUT", "CMD_GET_LOGS_Click", 1},
        // Settings.
        {"MNU_HAGDAROT", "MNU_HAGDAROT_Click", -1},
        // The operators' and the firm route's menus.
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
        // Maintenance.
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
        // Help and the top strip.
        {"MNU_HELP", "MNU_HELP_Click", -1},
        {"MNU_HELP_KLITA_OTOTMATIT", "MNU_HELP_KLITA_OTOTMATIT_Click", -1},
        {"MNU_HELP_NEWS", "MNU_HELP_NEWS_Click", -1},
        {"MNU_HELP_ABOUT", "MNU_HELP_ABOUT_Click", -1},
        {"Tb_Help", "MNU_HELP_Click", -1},
        {"CMD_BITUL_IN", "CMD_BITUL_IN_Click", -1},
        {"Cmd_Write_Even_Log", "Cmd_Write_Even_Log_Click", -1},
        {"Cmd_Test_Email", "Cmd_Test_Email_Click", -1},
    };
    return table;
}

// The comparison is exact, upper and lower case included. The result points into the static table,
// so nobody frees it.
const ControlRoutine* findControl(std::string_view control) {
    for (const ControlRoutine& entry : controlTable())
        if (control == entry.control) return &entry;
    return nullptr;
}

// ---------------------------------------------------------------- list clicks

void MainCommands::vsElastic_Varno_Click() { m_desktop.state.VsVarno.setCurrentRow(0); }
// Data rows start at 1, so row 0 takes the current row off the files.
void MainCommands::vsElastic_In_Click() { m_desktop.state.VsIn.setCurrentRow(0); }

// Leads from a click on the feedback column to the viewer: feedbackFilePath picks the column and
// builds the path, the file is checked, and SAS70_Show is called. Clicks on other columns end
// quietly, while a file that fails the checks gets a message.
void MainCommands::VsOut_Click(int row, int col) {
    Desktop& d = m_desktop;
    d.enterProcedure("VsOut_Click");
    const Grid& out = d.state.VsOut;
    // Row 0 is no data row, and the last valid row is rows() - 1; anything else must not reach
    // text().
    if (row < 1 || row >= out.rows()) return;
    const std::string name = out.text(row, OutCol::FeedbackCopy);
    const auto path = feedbackFilePath(col, name, d.state.FromVarnoSas);
    if (!path) return;
    // Stored before the checks, so the state holds this path even when the message is shown
    // instead of the viewer.
    d.state.Feedback_File_Path = *path;
    // The name comes from a list file: it never leads out of the SAS70 folder.
    const std::string trimmedName = platform::extractFileName(*path);
    // The path must be the folder followed by a bare file name. For folder + "sub\x.txt" the last
    // part is "x.txt", folder + "x.txt" differs from the path, and the click ends in the message.
    const bool safe = platform::isSafeOutsideName(trimmedName) && *path == d.state.FromVarnoSas + trimmedName;
    // A file of 15 bytes or fewer is treated like a missing one, which gives -1; 16 bytes is the
    // least that opens the viewer.
    if (safe && fileSize(*path) > 15) {
        d.callRoutine(d.routines.SAS70_Show, "SAS70_Show");
        return;
    }
    d.ui().message(utf8ToCp1255("תצוגת ארועים"),
                   utf8ToCp1255("הקובץ") + "\n" + *path + "\n" + utf8ToCp1255("אינו נמצא בתיקיית קבצי") + "\nSAS70",
                   platform::DialogIcon::Information, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

// Opens the report of an incoming row. Rows whose name is not a report's leave without a message,
// because a double click on an ordinary file has nothing to show here.
void MainCommands::VsIn_DblClick(int row) {
    Desktop& d = m_desktop;
    d.enterProcedure("VsIn_DblClick");
    const Grid& in = d.state.VsIn;
    if (row < 1 || row >= in.rows()) return;
    const std::string name = in.text(row, InCol::Name);
    // The bare name goes into the state first and is replaced by the full path further down; for a
    // row that is no report the bare name stays there.
    d.state.Intake_Report_Path = name;
    const auto path = intakeReportPath(name, in.text(row, InCol::Status), d.state.FromVarno);
    if (!path) return;
    d.state.Intake_Report_Path = *path;
    // A name of the list (not a moved file's own path) stays in the incoming folder.
    const bool moved = *path != d.state.FromVarno + name;
    const bool safe = moved || platform::isSafeOutsideName(name);
    // Existence is enough here, so an empty report of 0 bytes still opens, unlike the feedback
    // copy, which has to exceed 15 bytes.
    if (safe && fileSize(*path) >= 0) {
        d.callRoutine(d.routines.PReadShg_Show, "PReadShg_Show");
        return;
    }
    d.ui().message(utf8ToCp1255("בעיה בתצוגת דוח קליטה"),
                   utf8ToCp1255("הקובץ") + "\n" + *path + "\n" + utf8ToCp1255("אינו קיים"),
                   platform::DialogIcon::Information, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

// Two kinds of "no file" are kept apart: nullopt means the column does not open anything and the
// method ends silently, while an empty path means the row names no file and falls through to the
// message.
void MainCommands::VsOut_DblClick(int row, int col) {
    Desktop& d = m_desktop;
    d.enterProcedure("VsOut_DblClick");
    const Grid& out = d.state.VsOut;
    if (row < 1 || row >= out.rows()) return;
    const auto path = editorFilePath(col, out.text(row, OutCol::Source));
    if (!path) return;
    if (!path->empty() && fileSize(*path) >= 0) {
        // The desktop's opener, the path as one argument; nothing waits for it.
        d.openDocument(platform::mapWindowsPath(*path));
        return;
    }
    d.ui().message(utf8ToCp1255("תצוגת קובץ המיועד לשיגור"), utf8ToCp1255("הקובץ כבר אינו קיים"),
                   platform::DialogIcon::Information, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

// Runs on every pointer move over the list, so it leaves early for other columns. The tip belongs
// to the whole list, not to a cell: the last report's text stays until the pointer reaches another
// report name.
void MainCommands::VsIn_MouseMove(int row, int col) {
    Desktop& d = m_desktop;
    if (row < 1 || col != InCol::Name) return;
    if (const auto tip = intakeReportToolTip(d.state.VsIn.text(row, InCol::Name))) d.window().setControlToolTip("VsIn", *tip);
}

// Goes over the data rows, from 1 to rows() - 1, and derives each picture from the name alone.
void MainCommands::Set_Intake_Icons() {
    Grid& in = m_desktop.state.VsIn;
    GridUpdate update(in);
    for (int r = 1; r < in.rows(); ++r) {
        const GridPicture picture = intakeReportPicture(in.text(r, InCol::Name));
        // None is not written, so a row that is no report keeps whatever picture its status cell
        // already had.
        if (picture != GridPicture::None) in.setPicture(r, InCol::Status, picture);
    }
}

// ---------------------------------------------------------------- printing and fitting

void MainCommands::printList(ListId list) {
    Desktop& d = m_desktop;
    const bool incoming = list == ListId::VsIn;
    // Both menu routines share this method, so the procedure is entered under the name of the one
    // that was chosen.
    d.enterProcedure(incoming ? "MNU_FILE_IN_PRINT_LIST_Click" : "MNU_FILE_OUT_PRINT_LIST_Click");
    // The print dialog waits for a person. Without a screen or in service mode nobody would answer
    // it, so the request ends in a log line.
    if (d.state.No_Gui_Mode != 0 || d.state.Service_Mode != 0) {
        d.Write_Log("0000", std::string(incoming ? "VsIn" : "VsOut") + " was not printed: nobody can choose a printer");
        return;
    }
    const std::string title = printTitle(incoming, platform::clock().now());
    const Grid& grid = incoming ? d.state.VsIn : d.state.VsOut;
    // Cancelled is a person's choice and leaves no trace; a failed print run is logged.
    if (d.window().printList(list, grid, title) == DesktopWindow::PrintEnd::Failed)
        d.Write_Log("0000", std::string(incoming ? "VsIn" : "VsOut") + " could not be printed");
}

void MainCommands::MNU_FILE_IN_PRINT_LIST_Click() { printList(ListId::VsIn); }
void MainCommands::MNU_FILE_OUT_PRINT_LIST_Click() { printList(ListId::VsOut); }

void MainCommands::fitColumns(ListId list) {
    DesktopState& s = m_desktop.state;
    Grid& grid = list == ListId::VsVarno ? s.VsVarno : list == ListId::VsIn ? s.VsIn : s.VsOut;
    // The outgoing list hands its status column to the fitting rule; the other two hand over -1,
    // which is no column's number.
    const int status = list == ListId::VsOut ? int{OutCol::Status} : -1;
    m_desktop.window().fitListColumns(list, grid, fitCommandRule(status, s.Column_Unit));
}

// The incoming side shows two lists, so one command fits both.
void MainCommands::MNU_IN_AUTOSIZE_Click() {
    fitColumns(ListId::VsIn);
    fitColumns(ListId::VsVarno);
}

void MainCommands::MNU_OUT_AUTOSIZE_Click() { fitColumns(ListId::VsOut); }

// ---------------------------------------------------------------- help and panels

void MainCommands::MNU_HELP_KLITA_OTOTMATIT_Click() {
    m_desktop.Open_Help_File("FTPKLITA.DOC");
}

void MainCommands::MNU_HELP_ABOUT_Click() {
    m_desktop.window().showAbout();
}

void MainCommands::Timer_Msg_log_Timer() {
    // A QTimer repeats unless told otherwise; stopping it makes each start hide the panel once.
    m_desktop.Timer_Msg_log.stop();
    m_desktop.window().setControlVisible("PNL_LOGS", false);
}

// The name is that of the inner panel that was pressed, but the panel around it is hidden, so that
// no empty frame stays behind. The two list panels are not hidden: a press on them moves the
// current row to 0. Other names are ignored.
void MainCommands::panelClick(std::string_view panel) {
    if (panel == "MSG_LOGS") m_desktop.window().setControlVisible("PNL_LOGS", false);
    else if (panel == "Msg_In") m_desktop.window().setControlVisible("PNL_MSG_IN", false);
    else if (panel == "Msg_Out") m_desktop.window().setControlVisible("PNL_MSG_OUT", false);
    else if (panel == "vsElastic_Varno") vsElastic_Varno_Click();
    else if (panel == "vsElastic_In") vsElastic_In_Click();
}

// A button seen for the first time gets a flag of 0 from the map. Moves over CMD_SEND then give
// true, false, false, until listButtonFocusLost sets the flag back to 0 and the next move gives
// true again.
bool MainCommands::listButtonHover(std::string_view button) {
    int& flag = m_hover[std::string(button)];
    if (flag > 0) return false;
    flag = 1;
    return true;
}

void MainCommands::listButtonFocusLost(std::string_view button) { m_hover[std::string(button)] = 0; }

// A second call does nothing, so the routines and the timer are not connected twice. The new
// object is not stored here because the constructor makes it a child of the desktop.
void installMainCommands(Desktop& desktop) {
    if (!mainCommands(desktop)) new MainCommands(desktop);
}

}  // namespace varno::desktop
