#pragma once
// The main window's own commands: the one table of every menu item and
// button with its routine and its side, the routines of the window itself
// (the other parts install theirs by name, so a part not installed leaves a
// trace line when its control is used), the clicks, double clicks and
// pointer moves of the lists, the message panels, printing, column fitting,
// help and the intake icons.
// MainWindow forwards its events here; nothing here needs a screen: what is
// shown (the print dialog, the About box) the window shows when asked.

#include <QObject>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop {

class Desktop;
enum class ListId;

// The eight list buttons that take the focus when the pointer comes over them.
inline constexpr const char* kHoverButtons[] = {"CMD_DOWNLOAD", "CMD_GET_LOGS", "CMD_IN_ERASE", "CMD_IN_SAVE_AS",
                                                "CMD_OPEN",     "CMD_OUT_ERASE", "CMD_SEND_ALL", "CMD_SEND"};

// A control of the main window and the routine it runs: `routine` is the
// name a part installs it under (Desktop::installRoutine); side 0 brings
// the incoming side forward before it runs, 1 the outgoing side, -1 neither.
struct ControlRoutine {
    const char* control;
    const char* routine;
    int side;
};

// Every menu item and button that runs a routine, once each.
const std::vector<ControlRoutine>& controlTable();
// The control's entry of the table, or nullptr.
const ControlRoutine* findControl(std::string_view control);

class MainCommands : public QObject {
    Q_OBJECT
public:
    // Installs the window's own routines and Set_Intake_Icons; owned by the desktop.
    explicit MainCommands(Desktop& desktop);

    // Rows are the lists' rows (1 is the first data row), columns as the lists number them.
    void vsElastic_Varno_Click();
    void vsElastic_In_Click();
    void VsOut_Click(int row, int col);
    void VsIn_DblClick(int row);
    void VsOut_DblClick(int row, int col);
    void VsIn_MouseMove(int row, int col);
    void MNU_FILE_IN_PRINT_LIST_Click();
    void MNU_FILE_OUT_PRINT_LIST_Click();
    void MNU_IN_AUTOSIZE_Click();
    void MNU_OUT_AUTOSIZE_Click();
    void Set_Intake_Icons();
    void MNU_HELP_KLITA_OTOTMATIT_Click();
    void MNU_HELP_ABOUT_Click();
    void Timer_Msg_log_Timer();
    // A click on a message panel (MSG_LOGS, Msg_In, Msg_Out): hides it.
    void panelClick(std::string_view panel);
    // The pointer over a list button: true when it is to take the focus now
    // (once a visit); its focus lost ends the visit.
    bool listButtonHover(std::string_view button);
    void listButtonFocusLost(std::string_view button);

private:
    void printList(ListId list);
    void fitColumns(ListId list);

    Desktop& m_desktop;
    std::map<std::string, int, std::less<>> m_hover;
};

// The MainCommands a desktop carries, or nullptr.
MainCommands* mainCommands(Desktop& desktop);

void installMainCommands(Desktop& desktop);

}  // namespace varno::desktop
