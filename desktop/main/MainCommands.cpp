#include "desktop/main/MainCommands.h"

#include <QApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QTableView>

#include <filesystem>
#include <type_traits>
#include <vector>

#include "desktop/main/Desktop.h"
#include "desktop/main/GridTableModel.h"
#include "desktop/main/ListPrinter.h"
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
    std::error_code ec;
    const std::filesystem::path disk(platform::diskPath(platform::mapWindowsPath(path)));
    if (!std::filesystem::is_regular_file(disk, ec)) return -1;
    const auto size = std::filesystem::file_size(disk, ec);
    return ec ? -1 : static_cast<long long>(size);
}

// The routine of a command of the table.
struct CommandRoutine {
    template <typename F>
        requires std::is_invocable_v<F&>
    CommandRoutine(F routine) : run(std::move(routine)) {}
    std::function<void()> run;
    bool standIn = false;  // the routine is another part's: its registration stands
};

// A command whose routine another part owns: that part's registration
// stands, whether it was made before these commands or after them; without
// one a trace line names the routine.
CommandRoutine elsewhere(Desktop& d, std::string routine) {
    CommandRoutine r([&d, routine] { d.callRoutine(std::function<void()>{}, routine); });
    r.standIn = true;
    return r;
}

std::function<void()> viaTable(Desktop& d, std::function<void()> DesktopRoutines::*slot, std::string routine) {
    return [&d, slot, routine] { d.callRoutine(d.routines.*slot, routine); };
}

}  // namespace

bool askForPrinter(QPrinter& printer) {
    QPrintDialog dialog(&printer, QApplication::activeWindow());
    return dialog.exec() == QDialog::Accepted;
}

MainCommands* mainCommands(Desktop& desktop) {
    return desktop.findChild<MainCommands*>(QString(), Qt::FindDirectChildrenOnly);
}

MainCommands::MainCommands(Desktop& desktop) : QObject(&desktop), m_desktop(desktop) {
    Desktop& d = desktop;
    hooks.choosePrinter = [&d](QPrinter& printer) {
        if (!platform::canShowDialogs()) {
            d.Write_Log("0000", "The print dialog cannot be shown: no screen - nothing was printed");
            return false;
        }
        return askForPrinter(printer);
    };
    d.routines.Set_Intake_Icons = [this] { Set_Intake_Icons(); };
    connect(&d.Timer_Msg_log, &QTimer::timeout, this, [this] { m_desktop.guarded([this] { Timer_Msg_log_Timer(); }); });

    struct Entry {
        const char* name;
        int side;
        CommandRoutine routine;
    };
    const std::vector<Entry> table = {
        // The incoming files menu and buttons.
        {"MNU_FILE_IN_BDIKA", 0, elsewhere(d, "MNU_FILE_IN_BDIKA_Click")},
        {"MNU_FILE_IN_BDIKA_SAS", 0, elsewhere(d, "MNU_FILE_IN_BDIKA_SAS_Click")},
        {"MNU_FILE_IN_DOWNLOAD", 0, viaTable(d, &DesktopRoutines::DO_DOWNLOAD, "DO_DOWNLOAD")},
        {"MNU_FILE_IN_ERASE", 0, elsewhere(d, "CMD_IN_ERASE_Click")},
        {"MNU_FILE_IN_SAVE_AS", 0, elsewhere(d, "CMD_IN_SAVE_AS_Click")},
        {"MNU_FILE_IN_DONT_DOWNLOAD", 0, elsewhere(d, "MNU_FILE_IN_DONT_DOWNLOAD_Click")},
        {"MNU_FILE_IN_PRINT_LIST", 0, [this] { MNU_FILE_IN_PRINT_LIST_Click(); }},
        {"MNU_FILE_IN_DOWNLOAD_TEST_HAFAZA", 0, elsewhere(d, "MNU_FILE_IN_DOWNLOAD_TEST_HAFAZA_Click")},
        {"MNU_FILE_IN_PRIKAT_SHEONIM", -1, elsewhere(d, "MNU_FILE_IN_PRIKAT_SHEONIM_Click")},
        {"MNU_FILE_IN_PRIKAT_SHEONIM_OCHEL", -1, elsewhere(d, "MNU_FILE_IN_PRIKAT_SHEONIM_OCHEL_Click")},
        {"MNU_IN_AUTOSIZE", 0, [this] { MNU_IN_AUTOSIZE_Click(); }},
        {"MNU_FILE_IN_EXIT", -1, [&d] { d.exitFromMenu(0, "070"); }},
        {"CMD_DOWNLOAD", 0, viaTable(d, &DesktopRoutines::DO_DOWNLOAD, "DO_DOWNLOAD")},
        {"CMD_GET_LOGS", 0, elsewhere(d, "CMD_GET_LOGS_Click")},
        {"CMD_IN_ERASE", 0, elsewhere(d, "CMD_IN_ERASE_Click")},
        {"CMD_IN_SAVE_AS", 0, elsewhere(d, "CMD_IN_SAVE_AS_Click")},
        // The outgoing files menu and buttons.
        {"MNU_FILE_OUT_OPEN", 1,
         [&d] {
             d.state.Add_Folder_Mode = 0;
             d.callRoutine(d.routines.CMD_OPEN_Click, "CMD_OPEN_Click");
         }},
        {"MNU_FILE_OUT_ERASE", 1, elsewhere(d, "CMD_OUT_ERASE_Click")},
        {"MNU_OUT_ZIP_7XX", 1, elsewhere(d, "MNU_OUT_ZIP_7XX_Click")},
        {"MNU_OUT_ZIP_TAVLAOT_MURHAVOT", 1, elsewhere(d, "MNU_OUT_ZIP_TAVLAOT_MURHAVOT_Click")},
        {"MNU_FILE_OUT_SEND", 1, viaTable(d, &DesktopRoutines::CMD_SEND_Click, "CMD_SEND_Click")},
        {"MNU_FILE_OUT_SEND_ALL", 1, viaTable(d, &DesktopRoutines::CMD_SEND_ALL_Click, "CMD_SEND_ALL_Click")},
        {"MNU_FILE_OUT_SAVEGRID_AS_TEXT", 1, elsewhere(d, "MNU_FILE_OUT_SAVEGRID_AS_TEXT_Click")},
        {"MNU_FILE_OUT_PRINT_LIST", 1, [this] { MNU_FILE_OUT_PRINT_LIST_Click(); }},
        {"MNU_OUT_AUTOSIZE", 1, [this] { MNU_OUT_AUTOSIZE_Click(); }},
        {"MNU_FILE_OUT_EXIT", -1, [&d] { d.exitFromMenu(1, "080"); }},
        {"CMD_OPEN", 1, viaTable(d, &DesktopRoutines::CMD_OPEN_Click, "CMD_OPEN_Click")},
        {"CMD_SEND", 1, viaTable(d, &DesktopRoutines::CMD_SEND_Click, "CMD_SEND_Click")},
        {"CMD_SEND_ALL", 1, viaTable(d, &DesktopRoutines::CMD_SEND_ALL_Click, "CMD_SEND_ALL_Click")},
        {"CMD_OUT_ERASE", 1, elsewhere(d, "CMD_OUT_ERASE_Click")},
        {"CMD_GET_LOGS_OUT", 1, elsewhere(d, "CMD_GET_LOGS_Click")},
        // The operators' and the firm route's menus.
        {"MNU_FILE_OUT_LIST_FROM_VARNO", -1, elsewhere(d, "MNU_FILE_OUT_LIST_FROM_VARNO_Click")},
        {"MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA", -1, elsewhere(d, "MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA_Click")},
        {"MNU_FILE_OUT_7XX_FROM_VARNO", -1, elsewhere(d, "MNU_FILE_OUT_7XX_FROM_VARNO_Click")},
        {"MNU_FILE_OUT_BAKASHAT_IDKUN_GIRSA", -1, elsewhere(d, "MNU_FILE_OUT_BAKASHAT_IDKUN_GIRSA_Click")},
        {"MNU_FILE_OUT_SEND_FROM_VARNO", -1, elsewhere(d, "MNU_FILE_OUT_SEND_FROM_VARNO_Click")},
        {"MNU_CHECK_SERVER_FOR_VARNO", -1, elsewhere(d, "MNU_CHECK_SERVER_FOR_VARNO_Click")},
        {"MNU_GET_FILES_FOR_VARNO", -1, elsewhere(d, "MNU_GET_FILES_FOR_VARNO_Click")},
        {"MNU_Reshima_For_Melovin", -1, elsewhere(d, "MNU_Reshima_For_Melovin_Click")},
        {"MNU_Shigur_Derech_Melovin", -1, elsewhere(d, "MNU_Shigur_Derech_Melovin_Click")},
        {"MNU_ZANDLOR_HOSAFAT_KOVETS_LARESHIMA", -1, elsewhere(d, "MNU_ZANDLOR_HOSAFAT_KOVETS_LARESHIMA_Click")},
        {"MNU_ZANDLOR_HOSAFAT_TIKIYA_LARESHIMA", -1, elsewhere(d, "MNU_ZANDLOR_HOSAFAT_TIKIYA_LARESHIMA_Click")},
        {"MNU_ZANDLOR_SHIGUR", -1, elsewhere(d, "MNU_ZANDLOR_SHIGUR_Click")},
        // Maintenance.
        {"MNU_TAHZUKA_SHOW_HISTORY_TXT", -1, elsewhere(d, "MNU_TAHZUKA_SHOW_HISTORY_TXT_Click")},
        {"MNU_TAHZUKA_SHOW_HISTORY_OLD", -1, elsewhere(d, "MNU_TAHZUKA_SHOW_HISTORY_OLD_Click")},
        {"MNU_TAHZUKA_BROWSE_GUIVARNO", -1, elsewhere(d, "MNU_TAHZUKA_BROWSE_GUIVARNO_Click")},
        {"MNU_TAHZUKA_CREATE_TEST_FILE", -1, elsewhere(d, "MNU_TAHZUKA_CREATE_TEST_FILE_Click")},
        {"MNU_TAHZUKA_CREATE_READY_DAT", -1, elsewhere(d, "MNU_TAHZUKA_CREATE_READY_DAT_Click")},
        {"MNU_TAHZUKA_CREATE_READY_NOW", -1, elsewhere(d, "MNU_TAHZUKA_CREATE_READY_NOW_Click")},
        {"MNU_TAHZUKA_HAKDAMAT_MOED_SHIGUR", -1, elsewhere(d, "MNU_TAHZUKA_HAKDAMAT_MOED_SHIGUR_Click")},
        {"MNU_TAHZUKA_BROWSE_TOVARNO", -1, elsewhere(d, "MNU_TAHZUKA_BROWSE_TOVARNO_Click")},
        {"MNU_TAHZUKA_BROWSE_NOHEHUT", -1, elsewhere(d, "MNU_TAHZUKA_BROWSE_NOHEHUT_Click")},
        {"MNU_TAHZUKA_BROWSE_FROMVARNO", -1, elsewhere(d, "MNU_TAHZUKA_BROWSE_FROMVARNO_Click")},
        {"MNU_TYAHZUKA_BROWSE_FIMVARNOTST", -1, elsewhere(d, "MNU_TYAHZUKA_BROWSE_FIMVARNOTST_Click")},
        {"MNU_TAHZUKA_TEST_EMAIL", -1, elsewhere(d, "MNU_TAHZUKA_TEST_EMAIL_Click")},
        {"MNU_SEND_LOGS_BY_EMAIL_TO_VARNO", -1, elsewhere(d, "MNU_SEND_LOGS_BY_EMAIL_TO_VARNO_Click")},
        {"MNU_SEND_YOMANIM_BY_EMAIL_TO_VARNO", -1, elsewhere(d, "MNU_SEND_YOMANIM_BY_EMAIL_TO_VARNO_Click")},
        {"MNU_TAHZUKA_SHOW_LOG", -1, elsewhere(d, "MNU_TAHZUKA_SHOW_LOG_Click")},
        {"MNU_TAHZUKA_SHOW_FTPEVENT_LOG", -1, elsewhere(d, "MNU_TAHZUKA_SHOW_FTPEVENT_LOG_Click")},
        // Help and the top strip.
        {"MNU_HELP", -1, [&d] { d.MNU_HELP_Click(); }},
        {"MNU_HELP_KLITA_OTOTMATIT", -1, [this] { MNU_HELP_KLITA_OTOTMATIT_Click(); }},
        {"MNU_HELP_NEWS", -1, [&d] { d.MNU_HELP_NEWS_Click(); }},
        {"Tb_Help", -1, [&d] { d.MNU_HELP_Click(); }},
        {"CMD_BITUL_IN", -1, [&d] { d.CMD_BITUL_IN_Click(); }},
        {"Cmd_Write_Even_Log", -1, elsewhere(d, "Cmd_Write_Even_Log_Click")},
        {"Cmd_Test_Email", -1, [&d] { d.callRoutine(d.routines.Send_Email, "Send_Email", 3, std::function<void()>{}); }},
    };
    for (const Entry& e : table) {
        if (e.routine.standIn && d.hasCommand(e.name)) continue;
        d.registerCommand(e.name, e.routine.run, e.side);
    }
}

// ---------------------------------------------------------------- list clicks

void MainCommands::vsElastic_Varno_Click() { m_desktop.state.VsVarno.setCurrentRow(0); }
void MainCommands::vsElastic_In_Click() { m_desktop.state.VsIn.setCurrentRow(0); }

void MainCommands::VsOut_Click(int row, int col) {
    Desktop& d = m_desktop;
    d.enterProcedure("VsOut_Click");
    const Grid& out = d.state.VsOut;
    if (row < 1 || row >= out.rows()) return;
    const std::string name = out.text(row, 16);
    const auto path = feedbackFilePath(col, name, d.state.FromVarnoSas);
    if (!path) return;
    d.state.Feedback_File_Path = *path;
    // The name comes from a list file: it never leads out of the SAS70 folder.
    const std::string trimmedName = platform::extractFileName(*path);
    const bool safe = platform::isSafeOutsideName(trimmedName) && *path == d.state.FromVarnoSas + trimmedName;
    if (safe && fileSize(*path) > 15) {
        d.callRoutine(d.routines.SAS70_Show, "SAS70_Show");
        return;
    }
    d.ui().message(utf8ToCp1255("תצוגת ארועים"),
                   utf8ToCp1255("הקובץ") + "\n" + *path + "\n" + utf8ToCp1255("אינו נמצא בתיקיית קבצי") + "\nSAS70",
                   platform::DialogIcon::Information, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

void MainCommands::VsIn_DblClick(int row) {
    Desktop& d = m_desktop;
    d.enterProcedure("VsIn_DblClick");
    const Grid& in = d.state.VsIn;
    if (row < 1 || row >= in.rows()) return;
    const std::string name = in.text(row, 1);
    d.state.Intake_Report_Path = name;
    const auto path = intakeReportPath(name, in.text(row, 4), d.state.FromVarno);
    if (!path) return;
    d.state.Intake_Report_Path = *path;
    // A name of the list (not a moved file's own path) stays in the incoming folder.
    const bool moved = *path != d.state.FromVarno + name;
    const bool safe = moved || platform::isSafeOutsideName(name);
    if (safe && fileSize(*path) >= 0) {
        d.callRoutine(d.routines.PReadShg_Show, "PReadShg_Show");
        return;
    }
    d.ui().message(utf8ToCp1255("בעיה בתצוגת דוח קליטה"),
                   utf8ToCp1255("הקובץ") + "\n" + *path + "\n" + utf8ToCp1255("אינו קיים"),
                   platform::DialogIcon::Information, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

void MainCommands::VsOut_DblClick(int row, int col) {
    Desktop& d = m_desktop;
    d.enterProcedure("VsOut_DblClick");
    const Grid& out = d.state.VsOut;
    if (row < 1 || row >= out.rows()) return;
    const auto path = editorFilePath(col, out.text(row, 1));
    if (!path) return;
    if (!path->empty() && fileSize(*path) >= 0) {
        // The desktop's opener, the path as one argument; nothing waits for it.
        d.openDocument(platform::mapWindowsPath(*path));
        return;
    }
    d.ui().message(utf8ToCp1255("תצוגת קובץ המיועד לשיגור"), utf8ToCp1255("הקובץ כבר אינו קיים"),
                   platform::DialogIcon::Information, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

void MainCommands::VsIn_MouseMove(int row, int col) {
    Desktop& d = m_desktop;
    if (row < 1 || col != 1) return;
    if (const auto tip = intakeReportToolTip(d.state.VsIn.text(row, 1))) d.window().setControlToolTip("VsIn", *tip);
}

void MainCommands::Set_Intake_Icons() {
    Grid& in = m_desktop.state.VsIn;
    GridUpdate update(in);
    for (int r = 1; r < in.rows(); ++r) {
        const GridPicture picture = intakeReportPicture(in.text(r, 1));
        if (picture != GridPicture::None) in.setPicture(r, 4, picture);
    }
}

// ---------------------------------------------------------------- printing and fitting

void MainCommands::printList(ListId list) {
    Desktop& d = m_desktop;
    const bool incoming = list == ListId::VsIn;
    d.enterProcedure(incoming ? "MNU_FILE_IN_PRINT_LIST_Click" : "MNU_FILE_OUT_PRINT_LIST_Click");
    if (d.state.No_Gui_Mode != 0 || d.state.Service_Mode != 0) {
        d.Write_Log("0000", std::string(incoming ? "VsIn" : "VsOut") + " was not printed: nobody can choose a printer");
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    const std::string title = printTitle(incoming, platform::clock().now());
    printer.setDocName(platform::fromCp1255(title));
    if (!hooks.choosePrinter || !hooks.choosePrinter(printer)) return;
    const Grid& grid = incoming ? d.state.VsIn : d.state.VsOut;
    if (!printGrid(grid, d.window().listView(list), title, printer))
        d.Write_Log("0000", std::string(incoming ? "VsIn" : "VsOut") + " could not be printed");
}

void MainCommands::MNU_FILE_IN_PRINT_LIST_Click() { printList(ListId::VsIn); }
void MainCommands::MNU_FILE_OUT_PRINT_LIST_Click() { printList(ListId::VsOut); }

void MainCommands::fitColumns(ListId list) {
    DesktopState& s = m_desktop.state;
    Grid& grid = list == ListId::VsVarno ? s.VsVarno : list == ListId::VsIn ? s.VsIn : s.VsOut;
    if (QTableView* view = m_desktop.window().listView(list))
        fitGridColumns(*view, grid, GridFitRule{1, {{1, s.Column_Unit * 15}}});
}

void MainCommands::MNU_IN_AUTOSIZE_Click() {
    fitColumns(ListId::VsIn);
    fitColumns(ListId::VsVarno);
}

void MainCommands::MNU_OUT_AUTOSIZE_Click() { fitColumns(ListId::VsOut); }

// ---------------------------------------------------------------- help and panels

void MainCommands::MNU_HELP_KLITA_OTOTMATIT_Click() {
    m_desktop.Open_Help_File("FTPKLITA.DOC");
}

void MainCommands::Timer_Msg_log_Timer() {
    m_desktop.Timer_Msg_log.stop();
    m_desktop.window().setControlVisible("PNL_LOGS", false);
}

void MainCommands::panelClick(std::string_view panel) {
    if (panel == "MSG_LOGS") m_desktop.window().setControlVisible("PNL_LOGS", false);
    else if (panel == "Msg_In") m_desktop.window().setControlVisible("PNL_MSG_IN", false);
    else if (panel == "Msg_Out") m_desktop.window().setControlVisible("PNL_MSG_OUT", false);
    else if (panel == "vsElastic_Varno") vsElastic_Varno_Click();
    else if (panel == "vsElastic_In") vsElastic_In_Click();
}

bool MainCommands::listButtonHover(std::string_view button) {
    int& flag = m_hover[std::string(button)];
    if (flag > 0) return false;
    flag = 1;
    return true;
}

void MainCommands::listButtonFocusLost(std::string_view button) { m_hover[std::string(button)] = 0; }

void installMainCommands(Desktop& desktop) {
    if (!mainCommands(desktop)) new MainCommands(desktop);
}

}  // namespace varno::desktop
