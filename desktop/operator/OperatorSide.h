#pragma once
// The bureau operator's side of the desktop: the items of the menus
// MNU_FROM_VARNO and MNU_ZANDLOR, the operator-mode protocol by which an item
// acts as the client for one road, the check of what a client left
// (Run_Varnochk), the vault route, the server choice of every engine run, the
// unattended firm route and the payslip hand-off. Everything runs over the
// desktop's state without widgets; the choice windows come through
// OperatorWindows.

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "desktop/main/EngineRun.h"

namespace varno::desktop {

class Desktop;
struct DesktopState;

// The choice windows the items open. Each leaves its answer where the
// system's windows leave it: GetUser and GetUserI in state.Chosen_User_Id,
// GetSafe in state.Chosen_Vault_Id; empty means cancelled.
class OperatorWindows {
public:
    virtual ~OperatorWindows();
    // GetUser (withConfirm: the send-to-client choice, ending with Confirm)
    // or GetUserI (the check choice).
    virtual void GetUser_Show(bool withConfirm) = 0;
    virtual void GetSafe_Show() = 0;
};

// Sets Operator_Mode to 999 for one road and back to 0 however it ends.
class OperatorModeScope {
public:
    explicit OperatorModeScope(DesktopState& state);
    ~OperatorModeScope();
    OperatorModeScope(const OperatorModeScope&) = delete;
    OperatorModeScope& operator=(const OperatorModeScope&) = delete;

private:
    DesktopState& m_state;
};

class OperatorSide : public QObject {
    Q_OBJECT
public:
    // Installs itself in the desktop (routines, hooks, commands); owned by it.
    explicit OperatorSide(Desktop& desktop);
    ~OperatorSide() override;

    Desktop& desktop() { return m_desktop; }

    // The windows; the real Qt windows unless a test sets its own.
    void setWindows(OperatorWindows* windows) { m_windows = windows; }
    OperatorWindows& windows();
    // Makes the real windows when an item first needs them (installOperator
    // puts it here); without it every choice stays empty, as if cancelled.
    void setWindowMaker(std::function<std::unique_ptr<OperatorWindows>()> make) { m_makeWindows = std::move(make); }

    // ---- items of MNU_FROM_VARNO and MNU_ZANDLOR ----
    void MNU_FILE_OUT_LIST_FROM_VARNO_Click();
    void MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA_Click();
    void MNU_FILE_OUT_7XX_FROM_VARNO_Click();
    void MNU_FILE_OUT_BAKASHAT_IDKUN_GIRSA_Click();
    void MNU_FILE_OUT_SEND_FROM_VARNO_Click();
    void MNU_CHECK_SERVER_FOR_VARNO_Click();
    void MNU_GET_FILES_FOR_VARNO_Click();
    void MNU_Reshima_For_Melovin_Click();
    void MNU_Shigur_Derech_Melovin_Click();

    // The engine run that lists what the client has left for the bureau.
    void Run_Varnochk();

    // ---- vault route ----
    void loadVaultList();
    void Read_Melovin_Answers();
    void Send_Files_To_Melovin_Share();

    // ---- server choice (every engine run while the workbook is known) ----
    void Choose_Ftp_Server(const char* mode, EngineRunInput& input);

    // ---- firm route ----
    // Runs once and always ends the program with its trace code: "010" once
    // its files were sent or copied to the share, "020" when nothing went or
    // no answer came, "090" with nothing to send. A second start of the route
    // on the same data folder while one runs is refused.
    void Tipul_For_Zandlor();

    // ---- payslip hand-off: true when the row must be left out ----
    bool Prepare_Pdf_For_Client(int row, std::string& controlRecord);

    // How long a payslip decryption may take (ms).
    void setPdfWaitLimit(int ms) { m_pdfWaitLimitMs = ms; }
    // How long the firm route waits for another run's engine to let go of the data folder.
    void setEngineWaitLimit(int ms) { m_engineWaitLimitMs = ms; }

    // The disk folder of the share's FORFTP folder (beside the vault folder).
    std::string shareSendFolder() const;

private:
    bool updateCheckRefused();
    void showOutgoing();
    void outgoingSaved();
    bool takeRouteLock();
    void routeEnds(const char* traceCode);
    // Waits (bounded) until no engine holds the data folder; false when one still does.
    bool waitForDataFolder();

    Desktop& m_desktop;
    int m_routeLock = -1;          // held while the firm route runs, until the program ends
    int m_shareCopied = 0;         // the last share copy's files that went, and that failed
    int m_shareFailed = 0;
    OperatorWindows* m_windows = nullptr;
    int m_pdfWaitLimitMs = 180000;
    int m_engineWaitLimitMs = 15 * 60 * 1000;
    std::unique_ptr<OperatorWindows> m_ownWindows;
    std::function<std::unique_ptr<OperatorWindows>()> m_makeWindows;
};

// The OperatorSide a desktop carries, or nullptr.
OperatorSide* operatorSide(Desktop& desktop);

}  // namespace varno::desktop
