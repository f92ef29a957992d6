#pragma once
// The main window's engine side: the engine run for the window's state, the
// three lists shown in the window's views and kept in their saved files, the
// end of start-up and its continuation (Timer_Load_Timer), and the busy test
// and server-polling timers. It plugs into Desktop through its hooks; the
// routines of later work (the follow-ups of downloads, sends and updates,
// the server check, the firm route) plug into it through its own hooks.

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/main/BusyPolling.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/EngineRun.h"

namespace varno::desktop {

struct EngineSideHooks {
    std::function<void(const char* mode)> Set_Sas70_Mode;
    std::function<void()> Get_Logs;
    std::function<void()> Timer_GetLogs_Timer;
    // The follow-ups that a cut-off run is taken up by.
    std::function<void()> Timer_GetFiles_Timer;
    std::function<void()> Timer_Send_Files_Timer;
    std::function<void()> Timer_GetTochna_Timer;
    // A cut-off download that left no answers: its files are kept for the
    // next server check to settle.
    std::function<void()> Keep_Unanswered_Fetches;
    // Rows of the outgoing list a cut-off send left marked as going out,
    // when no answer of that send can be taken up: back to unsent.
    std::function<void()> Return_Unanswered_Rows;
    std::function<void()> Send_Extended_Tables;
    std::function<void()> Tipul_For_Zandlor;
    std::function<void()> Add_Aut_Files;
    // The operators' server choice and vault share hand-off, for the engine run.
    std::function<void(const char* kind, EngineRunInput& input)> Choose_Ftp_Server;
    std::function<void()> Send_Files_To_Melovin_Share;
};

class EngineSide : public QObject {
    Q_OBJECT
public:
    // Installs itself in the desktop's hooks and timers; owned by the desktop.
    explicit EngineSide(Desktop& desktop);
    ~EngineSide() override;

    Desktop& desktop() { return m_desktop; }
    EngineSideHooks hooks;

    // The engine run for state.Engine_Action / Engine_Title.
    EngineRunOutcome Perform_Ftp();

    // The end of the load handler: the lists laid out and loaded.
    void loadLists();
    // FTPIN.DAT and FTPOUT.DAT written from VsIn and VsOut.
    void saveLists();
    bool saveIncomingList();
    bool saveOutgoingList();
    // The masks of VARNOFTR.FIL (column 0 of its rows). A filter that cannot
    // be read gives the last masks read well in this run (none when there
    // were none) and sendFilterUnreadable() says so; it is warned about and
    // set aside once for each content it has, not at every round.
    std::vector<std::string> loadSendFilter();
    bool sendFilterUnreadable() const { return m_filterUnreadable; }

    // With the setting HISTORY "1": the engine's history (found whatever its
    // case) copied to History_File_Name, the name of the last run's copy.
    void Save_History_Copy();

    // The start-up continuation.
    void Timer_Load_Timer();

    // Busy test and polling, for the window's state.
    int Bdikat_Peula_Kodemet();
    void Stop_Server_Polling();
    void Start_Server_Polling();
    void Timer_Check_Server_Timer();
    void Timer_WakeUp_Timer();
    void Hishuv_Ahuz_Hitkadmut();
    void If_Active_Window();
    const PollingHooks& pollingHooks() const { return m_polling; }

    QTimer Timer_WakeUp;

private:
    // Takes up the answers of a cut-off run with its follow-up; false when
    // none is built in (the answers are then kept aside, so nothing is lost).
    // Writes a list to its file in the data folder; a failure is one F002.
    bool saveList(const Grid& list, const char* name, const char* what);
    bool takeUp(const std::string& action, const std::string& answerFile, const std::function<void()>& followUp);
    void attachViews();

    Desktop& m_desktop;
    std::vector<std::string> m_goodMasks;
    bool m_filterUnreadable = false;
    std::string m_badFilterSeen;  // size and time of the damaged filter last set aside
    PollingHooks m_polling;
};

// The EngineSide a desktop carries, or nullptr.
EngineSide* engineSide(Desktop& desktop);

}  // namespace varno::desktop
