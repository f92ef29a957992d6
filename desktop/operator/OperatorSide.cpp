/*
 * Carries out the operators' menu items and the unattended firm route on top of the desktop's own
 * routines. An item usually lets the operator choose a client or vault, leaves its wishes in
 * DesktopState, switches operator mode on for the length of one call and runs a shared routine
 * that reads that state. The constructor hooks the rest into the desktop and the engine side:
 * server choice, the share copy, vault answers and payslips. Tipul_For_Zandlor strings these
 * together without a person: lock, wait for the engine, list the files, send, close.
 */
#include "desktop/operator/OperatorSide.h"

#include "desktop/main/BureauAccounts.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/operator/OperatorReaders.h"
#include "desktop/operator/OperatorTexts.h"
#include "desktop/operator/OperatorRules.h"
#include "desktop/operator/PayslipHandOff.h"
#include "desktop/main/SettingsText.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>

namespace varno::desktop {

using platform::DialogAnswer;
using platform::DialogButtons;
using platform::DialogIcon;

OperatorWindows::~OperatorWindows() = default;

// Operator mode is on exactly as long as this object lives, also when the routine inside throws.
// The end sets 0, not the earlier value, so scopes must not be nested: the inner one would switch
// the mode off for the rest of the outer one.
OperatorModeScope::OperatorModeScope(DesktopState& state) : m_state(state) { m_state.Operator_Mode = 999; }
OperatorModeScope::~OperatorModeScope() { m_state.Operator_Mode = 0; }

// The side is found as a direct QObject child of the desktop, so there is no pointer to keep in
// step. The result is null when none was installed.
OperatorSide* operatorSide(Desktop& desktop) {
    return desktop.findChild<OperatorSide*>(QString(), Qt::FindDirectChildrenOnly);
}

namespace {

// Gives 0 for a path that is absent or no regular file. The size only goes into a share copy's
// name; the copy itself reports the failure.
long long fileSize(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<long long>(st.st_size);
}

// The part of a path after its last "\" or "/"; empty when it has neither.
std::string nameAfterSeparator(std::string_view path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(cut + 1));
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The word after a key up to the next blank (keys of any length).
std::string wordAfter(std::string_view line, std::string_view key) {
    const size_t at = line.find(key);
    if (at == std::string_view::npos) return {};
    const std::string_view rest = line.substr(at + key.size());
    // With no blank after the word, find gives npos and the rest of the line is taken.
    return std::string(rest.substr(0, rest.find(' ')));
}

std::string withoutChars(std::string text, std::string_view chars) {
    std::string out;
    for (char c : text)
        if (chars.find(c) == std::string_view::npos) out += c;
    return out;
}

// Colours from the given column to the last one; callers that pass 1 leave column 0 as it is.
void colourRow(Grid& grid, int row, int from, int colour) {
    for (int c = from; c < grid.cols(); ++c) grid.setForeColor(row, c, colour);
}

}  // namespace

// The desktop becomes the QObject parent and deletes this object. The routines and hooks set below
// capture this object, so they may be called only while it lives.
OperatorSide::OperatorSide(Desktop& desktop) : QObject(&desktop), m_desktop(desktop) {
    Desktop& d = m_desktop;
    d.routines.Read_Melovin_Answers = [this] { Read_Melovin_Answers(); };
    d.routines.Run_Varnochk = [this] { Run_Varnochk(); };
    d.routines.Prepare_Pdf_For_Client = [this](int row, std::string& record) {
        return Prepare_Pdf_For_Client(row, record);
    };
    d.hooks.loadVaultList = [this] { loadVaultList(); };
    // The engine hooks are set only if the engine side exists at this moment, so it has to be
    // installed before the operator side.
    if (EngineSide* side = engineSide(d)) {
        side->hooks.Choose_Ftp_Server = [this](const char* mode, EngineRunInput& in) { Choose_Ftp_Server(mode, in); };
        side->hooks.Send_Files_To_Melovin_Share = [this] { Send_Files_To_Melovin_Share(); };
        side->hooks.Tipul_For_Zandlor = [this] { Tipul_For_Zandlor(); };
        // Any ordinary server check replaces the client's waiting list.
        side->hooks.Get_Logs = [this, inner = side->hooks.Get_Logs] {
            m_desktop.state.Varnochk_List_Shown = 0;
            // The capture took a copy of the earlier hook before the new one was stored, so this
            // calls the earlier one and not itself. It may have been empty.
            if (inner) inner();
        };
    }
    auto reg = [&d](const char* name, void (OperatorSide::*item)(), OperatorSide* self) {
        d.installRoutine(name, [self, item] { (self->*item)(); });
    };
    reg("MNU_FILE_OUT_LIST_FROM_VARNO_Click", &OperatorSide::MNU_FILE_OUT_LIST_FROM_VARNO_Click, this);
    reg("MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA_Click", &OperatorSide::MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA_Click, this);
    reg("MNU_FILE_OUT_7XX_FROM_VARNO_Click", &OperatorSide::MNU_FILE_OUT_7XX_FROM_VARNO_Click, this);
    reg("MNU_FILE_OUT_BAKASHAT_IDKUN_GIRSA_Click", &OperatorSide::MNU_FILE_OUT_BAKASHAT_IDKUN_GIRSA_Click, this);
    reg("MNU_FILE_OUT_SEND_FROM_VARNO_Click", &OperatorSide::MNU_FILE_OUT_SEND_FROM_VARNO_Click, this);
    reg("MNU_CHECK_SERVER_FOR_VARNO_Click", &OperatorSide::MNU_CHECK_SERVER_FOR_VARNO_Click, this);
    reg("MNU_GET_FILES_FOR_VARNO_Click", &OperatorSide::MNU_GET_FILES_FOR_VARNO_Click, this);
    reg("MNU_Reshima_For_Melovin_Click", &OperatorSide::MNU_Reshima_For_Melovin_Click, this);
    reg("MNU_Shigur_Derech_Melovin_Click", &OperatorSide::MNU_Shigur_Derech_Melovin_Click, this);
    // The Zandlor menu entries run the same handlers as the ordinary ones, so a change to one of
    // these handlers changes both menus.
    reg("MNU_ZANDLOR_HOSAFAT_KOVETS_LARESHIMA_Click", &OperatorSide::MNU_FILE_OUT_LIST_FROM_VARNO_Click, this);
    reg("MNU_ZANDLOR_HOSAFAT_TIKIYA_LARESHIMA_Click", &OperatorSide::MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA_Click, this);
    reg("MNU_ZANDLOR_SHIGUR_Click", &OperatorSide::MNU_FILE_OUT_SEND_FROM_VARNO_Click, this);
}

OperatorSide::~OperatorSide() {
    // Closing the descriptor gives up the route lock, which is held until this object ends.
    if (m_routeLock >= 0) ::close(m_routeLock);
}

namespace {

// No windows to show: every choice stays empty, as when cancelled.
class NoOperatorWindows : public OperatorWindows {
public:
    void GetUser_Show(bool) override {}
    void GetSafe_Show() override {}
};

}  // namespace

// Windows set from outside come first. Otherwise one set is made at the first call and kept, so a
// window maker given after that call has no effect on it.
OperatorWindows& OperatorSide::windows() {
    if (m_windows) return *m_windows;
    if (!m_ownWindows) m_ownWindows = m_makeWindows ? m_makeWindows() : std::make_unique<NoOperatorWindows>();
    return *m_ownWindows;
}

// ---------------------------------------------------------------- items

bool OperatorSide::updateCheckRefused() {
    Desktop& d = m_desktop;
    if (!d.routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet) {
        d.Write_Log("0000", "Routine not installed: Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet");
        return false;
    }
    return !d.routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet();
}

void OperatorSide::showOutgoing() { m_desktop.window().cmdMainTab_Click(1); }

void OperatorSide::outgoingSaved() {
    if (EngineSide* side = engineSide(m_desktop))
        side->saveOutgoingList();
    else
        m_desktop.Write_Log("0000", "FTPOUT.DAT not saved: the engine side is not installed");
}

void OperatorSide::MNU_FILE_OUT_LIST_FROM_VARNO_Click() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("MNU_FILE_OUT_LIST_FROM_VARNO_Click");
    if (updateCheckRefused()) return;
    showOutgoing();
    windows().GetUser_Show(true);
    // The window reports its result only through the state. Leaving here on an empty id comes
    // before the mode scope, so a cancelled choice changes no mode.
    if (s.Chosen_User_Id.empty()) return;
    OperatorModeScope scope(s);
    s.Add_Folder_Mode = 0;
    d.callRoutine(d.routines.CMD_OPEN_Click, "CMD_OPEN_Click");
}

void OperatorSide::MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA_Click() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA_Click");
    if (updateCheckRefused()) return;
    // No is the preset answer: a whole folder is added only on an explicit Yes.
    if (d.ui().message(platform::utf8ToCp1255(text::kSendToVarnoTitle), platform::utf8ToCp1255(text::kWholeFolderQuestion), DialogIcon::Question,
                       DialogButtons::YesNo, DialogAnswer::No) != DialogAnswer::Yes)
        return;
    showOutgoing();
    windows().GetUser_Show(true);
    if (s.Chosen_User_Id.empty()) return;
    OperatorModeScope scope(s);
    s.Add_Folder_Mode = -1;
    // Clears the folder mode on every way out, an exception included, so that a later use of
    // CMD_OPEN_Click doesn't take a whole folder.
    struct FolderModeBack {
        DesktopState& s;
        ~FolderModeBack() { s.Add_Folder_Mode = 0; }
    } back{s};
    d.callRoutine(d.routines.CMD_OPEN_Click, "CMD_OPEN_Click");
}

void OperatorSide::MNU_FILE_OUT_7XX_FROM_VARNO_Click() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("MNU_FILE_OUT_7XX_FROM_VARNO_Click");
    if (updateCheckRefused()) return;
    showOutgoing();
    windows().GetUser_Show(true);
    if (s.Chosen_User_Id.empty()) return;
    // Two plants are in play: the archive is named after the client's plant, the name at the
    // bureau after the operator's own. Client plant "01234" gives "7XX01234.ZIP".
    s.Fl = archiveFileName(s.Current_Mifal);
    s.File_Name_For_Varno = archiveNameAtBureau(s.Mifal, s.Hdr);
    // The add-file routine gets its orders through these fields. The other preset and the vault
    // choice are cleared so that nothing left by an earlier item goes along with this file.
    s.Preset_Archive = -1;
    s.Preset_Request = 0;
    s.Aut_File_Name.clear();
    s.Chosen_Vault_Id.clear();
    // The guard is declared before the mode scope and so ends after it: operator mode goes off
    // first, then the preset, also when the routine throws.
    struct PresetBack {
        DesktopState& s;
        ~PresetBack() { s.Preset_Archive = 0; }
    } back{s};
    OperatorModeScope scope(s);
    d.callRoutine(d.routines.Hosafat_Kovets_Le_Reshima_Leshigur, "Hosafat_Kovets_Le_Reshima_Leshigur");
}

void OperatorSide::MNU_FILE_OUT_BAKASHAT_IDKUN_GIRSA_Click() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("MNU_FILE_OUT_BAKASHAT_IDKUN_GIRSA_Click");
    if (updateCheckRefused()) return;
    // The request file is written before the client is chosen, so it stays on disk after a
    // cancelled choice. A failed write ends the item with error 75 before any window opens.
    const std::string request = d.dataPath(s.Download_Request_File);
    if (!platform::writeFileAtomic(request, "Request to download VARNOPRO\r\n"))
        throw DesktopError(75, "Path/File access error (" + s.Download_Request_File + ")");
    showOutgoing();
    windows().GetUser_Show(true);
    if (s.Chosen_User_Id.empty()) return;
    // The list gets the Windows form of the path, while the file was written through its disk
    // path.
    s.Fl = platform::joinPath(s.Varnodir, s.Download_Request_File);
    s.File_Name_For_Varno = s.Download_Request_File;
    s.Preset_Archive = 0;
    s.Aut_File_Name.clear();
    s.Chosen_Vault_Id.clear();
    s.Preset_Request = -1;
    struct PresetBack {
        DesktopState& s;
        ~PresetBack() { s.Preset_Request = 0; }
    } back{s};
    OperatorModeScope scope(s);
    d.callRoutine(d.routines.Hosafat_Kovets_Le_Reshima_Leshigur, "Hosafat_Kovets_Le_Reshima_Leshigur");
}

// No client is asked for and no update check is made here. Tipul_For_Zandlor calls this item with
// nobody at the keyboard, so a question added here would affect the firm route too.
void OperatorSide::MNU_FILE_OUT_SEND_FROM_VARNO_Click() {
    Desktop& d = m_desktop;
    d.enterProcedure("MNU_FILE_OUT_SEND_FROM_VARNO_Click");
    showOutgoing();
    OperatorModeScope scope(d.state);
    d.callRoutine(d.routines.CMD_SEND_Click, "CMD_SEND_Click");
}

void OperatorSide::MNU_CHECK_SERVER_FOR_VARNO_Click() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("MNU_CHECK_SERVER_FOR_VARNO_Click");
    windows().GetUser_Show(false);
    if (s.Chosen_User_Id.empty()) return;
    EngineSide* side = engineSide(d);
    // Polling stops only after a client was chosen, so a cancelled choice leaves a running check
    // alone.
    if (side) side->Stop_Server_Polling();
    d.window().setControlVisible("PNL_LOGS", false);
    // A result of 1 from the engine side's test of the earlier action ends the item before
    // Run_Varnochk changes the action or the remembered client.
    if (side && side->Bdikat_Peula_Kodemet() == 1) return;
    if (side && side->hooks.Set_Sas70_Mode) side->hooks.Set_Sas70_Mode("NO");
    Run_Varnochk();
}

void OperatorSide::Run_Varnochk() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("Run_Varnochk");
    s.Engine_Action = "VARNOCHK";
    s.Engine_Title = platform::utf8ToCp1255(text::kCheckTitle);
    EngineSide* side = engineSide(d);
    bool started = false;
    {
        // Operator mode covers only the start of the engine. The inner block ends it before the
        // window and the timer are set up.
        OperatorModeScope scope(s);
        if (side && side->hooks.Set_Sas70_Mode) side->hooks.Set_Sas70_Mode("NO");
        if (side) {
            started = side->Perform_Ftp().started();
        } else if (d.hooks.Perform_Ftp) {
            d.hooks.Perform_Ftp();
            // The plain hook gives no result to test, so calling it counts as a start.
            started = true;
        }
    }
    // The download item acts for this run's client while its list is shown.
    s.Varnochk_User = s.Chosen_User_Id;
    s.Varnochk_Mifal = s.Current_Mifal;
    // Only a started run marks the list as shown. After a failed start
    // MNU_GET_FILES_FOR_VARNO_Click refuses to download and asks for a check first.
    s.Varnochk_List_Shown = started ? -1 : 0;
    d.window().setControlText("Msg_In", platform::utf8ToCp1255(text::kCheckRunning));
    d.window().setControlVisible("PNL_MSG_IN", true);
    d.window().setControlVisible("VsProgress", false);
    d.window().setControlText("LBL_FILE_NAME", "");
    s.GetLogs_Start = watchStart();
    // The interval is in milliseconds: the first look at the results comes after three seconds.
    d.Timer_GetLogs.start(3000);
}

void OperatorSide::MNU_GET_FILES_FOR_VARNO_Click() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("MNU_GET_FILES_FOR_VARNO_Click");
    if (updateCheckRefused()) return;
    // A download needs the list of a client check that is still on show. An ordinary check sets
    // the mark to 0 through the Get_Logs hook, and the item then only shows a message.
    if (s.Varnochk_List_Shown != -1 || s.Varnochk_User.empty()) {
        d.ui().message(platform::utf8ToCp1255(text::kDownloadTitle), platform::utf8ToCp1255(text::kCheckFirst), DialogIcon::Information, DialogButtons::Ok,
                       DialogAnswer::Ok);
        return;
    }
    s.Test_Hafaza_Flag = "N";
    // Client and plant are taken from the check, not from the current choice, which another item
    // may have changed since. The files fetched then belong to the list on show.
    s.Chosen_User_Id = s.Varnochk_User;
    s.Current_Mifal = s.Varnochk_Mifal;
    OperatorModeScope scope(s);
    EngineSide* side = engineSide(d);
    if (side && side->hooks.Set_Sas70_Mode) side->hooks.Set_Sas70_Mode("NO");
    d.callRoutine(d.routines.DO_DOWNLOAD, "DO_DOWNLOAD");
}

// ---------------------------------------------------------------- vault route

void OperatorSide::loadVaultList() {
    DesktopState& s = m_desktop.state;
    loadVaultListGrid(s.Vs_Melovot, platform::mapWindowsPath(s.Vault_List_Path));
}

void OperatorSide::MNU_Reshima_For_Melovin_Click() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("MNU_Reshima_For_Melovin_Click");
    showOutgoing();
    windows().GetSafe_Show();
    // A chosen vault id is kept with blanks after it, so it has to be trimmed before the test for
    // empty.
    if (trimBlanksTabs(s.Chosen_Vault_Id).empty()) return;
    OperatorModeScope scope(s);
    d.callRoutine(d.routines.Hosafat_Kovets_Le_Reshima_Leshigur, "Hosafat_Kovets_Le_Reshima_Leshigur");
}

// Copies each selected vault row to the vault's share and notes the outcome in the row. A failed
// row shows its box and the loop goes on, so one bad file doesn't hold up the others; the summary
// at the end counts both kinds.
void OperatorSide::MNU_Shigur_Derech_Melovin_Click() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("MNU_Shigur_Derech_Melovin_Click");
    Grid& out = s.VsOut;
    const std::string vaultDir = platform::mapWindowsPath(s.Vault_Share_Dir);
    int copied = 0, failed = 0;
    for (int r = 1; r < out.rows(); ++r) {
        if (!out.isSelected(r)) continue;
        const std::string dest = trimBlanksTabs(out.text(r, OutCol::Destination));
        // "MELOVIN=" has eight characters, so a destination must be longer to hold an id:
        // "MELOVIN=1234-A" gives "1234-A". Selected rows with other destinations are passed over
        // and not counted.
        if (dest.size() <= 8 || !startsWith(dest, "MELOVIN=")) continue;
        const std::string id = trimBlanksTabs(std::string_view(dest).substr(8));
        s.Chosen_Vault_Id = id;
        if (id.empty()) continue;
        const std::string source = trimBlanksTabs(out.text(r, OutCol::Source));
        const std::string name = vaultFileName(id, trimBlanksTabs(out.text(r, OutCol::Serial)), trimBlanksTabs(out.text(r, OutCol::BureauName)), s.Own_User_Id);
        std::string error;
        bool ok = false;
        // The name is built from fields of the list, so it is tested before it is joined to the
        // share's folder. Only then is the source looked for, which lets the box tell a missing
        // file from a failed copy.
        if (!platform::isSafeOutsideName(name)) {
            error = "76\n" + std::string("Path not found");
        } else if (!platform::fileExists(platform::mapWindowsPath(source))) {
            error = "53\nFile not found";
        } else {
            ok = platform::copyFile(platform::Cp1255Path::fromText(platform::mapWindowsPath(source)), platform::Cp1255Path::fromText(platform::joinPath(vaultDir, name)), error);
            if (!ok) error = "75\nPath/File access error - " + error;
        }
        if (!ok) {
            ++failed;
            out.setText(r, OutCol::Status, platform::utf8ToCp1255(text::kVaultCopyFailedStatus));
            out.setRowData(r, "03");
            // A failure colours just the status cell; a success resets the whole row from column
            // 1.
            out.setForeColor(r, OutCol::Status, 4);
            d.ui().message(platform::utf8ToCp1255(text::kVaultCopyTitle),
                           platform::utf8ToCp1255(text::kVaultCopyFailed1) + "\n" + source + "\n" +
                               platform::utf8ToCp1255(text::kVaultCopyFailed2) + "\n\n" +
                               platform::utf8ToCp1255(text::kError) + "\n" + error,
                           DialogIcon::Information, DialogButtons::Ok, DialogAnswer::Ok);
        } else {
            ++copied;
            out.setText(r, OutCol::Status, platform::utf8ToCp1255(text::kVaultCopiedStatus));
            colourRow(out, r, 1, 0);
            out.setRowData(r, "99");
        }
        // The list is saved after each row, so the outcome of finished copies is kept if a later
        // one breaks off the run.
        outgoingSaved();
    }
    // Without this, a second click would copy the same rows again. The current row becomes 0 when
    // only the heading row is left.
    out.clearSelection();
    out.setCurrentRow(out.rows() > 1 ? 1 : 0);
    outgoingSaved();
    d.ui().message(platform::utf8ToCp1255(text::kVaultSummaryTitle), vaultSummaryText(copied, failed),
                   DialogIcon::Information, DialogButtons::Ok, DialogAnswer::Ok);
}

// Looks in the vault's share for answers to this operator's files and brings the list up to date.
// The serial inside the file name leads to the row; the ending tells the stage, ".OLD" for reached
// the vault and ".OKK" for sent on by it.
void OperatorSide::Read_Melovin_Answers() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("Read_Melovin_Answers");
    const std::string prefix = upperAscii(s.Own_User_Id).substr(0, 3);
    // Only operators whose id starts with one of these three prefixes have vault answers to read.
    if (prefix != "OZM" && prefix != "OZR" && prefix != "OWM") return;
    const std::string vaultDir = platform::mapWindowsPath(s.Vault_Share_Dir);
    // The closing "." is part of the mark: without it, operator OZM1 would also take the answers
    // meant for OZM12.
    const std::string mark = "FROM-" + upperAscii(s.Own_User_Id) + ".";
    const std::string sentByVault = platform::utf8ToCp1255(text::kVaultSentStatus);
    for (const platform::FolderEntry& entry : platform::listFolder(platform::Cp1255Path::fromText(vaultDir))) {
        if (entry.isDir || entry.name.size() <= 4) continue;
        const std::string name = upperAscii(entry.name);
        const bool old = endsWith(name, ".OLD");
        if (!old && !endsWith(name, ".OKK")) continue;
        if (name.find(mark) == std::string::npos) continue;
        const long serial = answerSerial(name);
        // A serial of 0 stands for a name without a usable number and must not be matched against
        // rows.
        if (serial <= 0) continue;
        // An answer is removed only if some row took it. One without a row stays in the folder and
        // is looked at again on the next reading.
        bool matched = false;
        for (int r = 1; r < s.VsOut.rows(); ++r) {
            // Serials are compared as numbers, so leading zeros don't matter. The loop doesn't
            // stop at the first match: rows that share a serial are all updated.
            if (leadingNumber(s.VsOut.text(r, OutCol::Serial)) != static_cast<double>(serial)) continue;
            matched = true;
            if (old) {
                // The vault's later answer stands: a sent row never goes back.
                if (s.VsOut.text(r, OutCol::Status) == sentByVault) continue;
                s.VsOut.setText(r, OutCol::Status, platform::utf8ToCp1255(text::kVaultReachedStatus));
                colourRow(s.VsOut, r, 1, 1);
            } else {
                s.VsOut.setText(r, OutCol::Status, sentByVault);
                colourRow(s.VsOut, r, 1, 2);
            }
            outgoingSaved();
        }
        // An answer that went on is taken away once the list holding it is saved.
        if (!old && matched) platform::removeFile(platform::joinPath(vaultDir, entry.name));
    }
}

std::string OperatorSide::shareSendFolder() const {
    return platform::mapWindowsPath(kVaultSendDir);
}

// Does the engine's sending by file copy: reads the request list PUTFILES.DAT, copies every named
// file to the share under a name that carries size, date, time, plant and user, and sets the row's
// status by serial. A failed file is logged and shown, and the loop goes on with the next line.
void OperatorSide::Send_Files_To_Melovin_Share() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("Send_Files_To_Melovin_Share");
    const std::string workDir = platform::joinPath(platform::mapWindowsPath(s.Varnodir), "FTP");
    // The name is looked up without regard to case, as the disk's file names may be
    // case-sensitive.
    const auto request = platform::findNoCase(workDir, "PUTFILES.DAT");
    const auto bytes = request ? platform::readFile(*request) : std::nullopt;
    // The user in the copy's name is the client in operator mode and the signed-in user otherwise.
    const std::string user = s.Operator_Mode == 999 ? s.Chosen_User_Id : s.User;
    const std::string target = shareSendFolder();
    if (bytes) {
        for (const std::string& line : platform::splitLines(*bytes)) {
            if (upperAscii(line.substr(0, 3)) == "END") break;
            const size_t at = line.find("!FILENAME=");
            if (at == std::string::npos) continue;
            // "!FILENAME=" is ten characters long. The path is the whole rest of the line, so
            // blanks inside it survive; a key placed after it would be read as part of the path.
            const std::string source = trimBlanksTabs(std::string_view(line).substr(at + 10));
            std::string name = nameAfterSeparator(source);
            // A path with a drive but no separator still has a name: "C:PAY.ZIP" gives "PAY.ZIP".
            if (name.empty() && source.find(':') != std::string::npos) name = source.substr(source.rfind(':') + 1);
            if (name.empty()) continue;
            const std::string sourceDisk = platform::mapWindowsPath(source);
            std::string date = withoutChars(Get_KeyWord("D:", line), "/-");
            std::string time = Get_KeyWord("T:", line);
            // Padding comes before the colons are taken out, because the width of eight counts
            // them: "9:05:07" becomes "09:05:07" and then "090507".
            if (time.size() < 8) time = std::string(8 - time.size(), '0') + time;
            time = withoutChars(time, ":-");
            const std::string copyName =
                shareCopyName(name, fileSize(sourceDisk), date, time, s.Current_Mifal, user);
            const std::string targetPath = platform::joinPath(target, copyName);
            std::string error;
            // The full copy name is tested as well as the file's own name, since it also takes in
            // date, time, plant and user.
            bool ok = platform::isSafeOutsideName(name) && platform::isSafeOutsideName(copyName);
            if (!ok)
                error = "the name is not allowed";
            else
                ok = platform::copyFile(platform::Cp1255Path::fromText(sourceDisk), platform::Cp1255Path::fromText(targetPath), error);
            std::string status = platform::utf8ToCp1255(text::kShareCopiedStatus);
            // These counters run on across calls. Tipul_For_Zandlor sets them to 0 before its send
            // and reads them afterwards to pick its closing code.
            ++(ok ? m_shareCopied : m_shareFailed);
            if (!ok) {
                d.Write_Log("9201", "Share copy failed: " + source + " - " + error);
                d.ui().message(platform::utf8ToCp1255(text::kShareCopyTitle),
                               shareCopyFailedText(source, targetPath), DialogIcon::Warning, DialogButtons::Ok,
                               DialogAnswer::Ok);
                status = platform::utf8ToCp1255(text::kShareCopyFailedStatus);
            }
            const std::string serial = wordAfter(line, "!ID=");
            // A line without a serial has been copied and counted by now; there is just no row to
            // mark.
            if (serial.empty()) continue;
            for (int r = 1; r < s.VsOut.rows(); ++r) {
                if (leadingNumber(s.VsOut.text(r, OutCol::Serial)) != leadingNumber(serial)) continue;
                s.VsOut.setText(r, OutCol::Status, status);
                // The row's colour is reset first and the status cell coloured after it; the other
                // order would wipe the status colour.
                colourRow(s.VsOut, r, 0, 0);
                s.VsOut.setForeColor(r, OutCol::Status, ok ? 2 : 12);
                break;
            }
        }
    } else {
        d.Write_Log("9202", "Share copy: PUTFILES.DAT cannot be read");
    }
    s.Melovin_Share_Done = -1;
    // No engine runs after this copy: nothing else would take the flag away.
    platform::removeFile(d.dataPath(kFlagFile));
    outgoingSaved();
}

// ---------------------------------------------------------------- server choice

void OperatorSide::Choose_Ftp_Server(const char* mode, EngineRunInput& in) {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    const Workbook wb = readUsersWorkbook(platform::mapWindowsPath(in.Users_Workbook_Path));
    if (!wb.found) {
        // Only a workbook that is there but can't be read carries an error text, so an absent one
        // is passed over without a log line.
        if (!wb.error.empty()) d.Write_Log("9101", "Users workbook not read: " + wb.error);
        return;
    }
    auto useServer = [&](const std::string& letter) {
        const std::string address = bureauServerAddress(d.dataPath(""), letter);
        if (address.empty()) {
            d.Write_Log("9102", "No address for server " + letter + " - the hosts stay as they were");
            return;
        }
        // Both host fields get the same address, so the second one never points at a different
        // server than the first.
        in.IpAddr = in.IpAddr2 = address;
    };
    useServer("A");
    std::string label = "A";
    // In USER mode, or for a user on the kServerByUserOperators list, the plant alone isn't
    // enough: the workbook row must carry this user's id too.
    const bool byUser =
        std::string_view(mode) == "USER" || isOneOf(std::string_view(upperAscii(in.User)), kServerByUserOperators);
    const std::string letter = workbookServerLetter(wb, in.Current_Mifal, byUser, in.User);
    if (!letter.empty()) {
        if (letter != "A") {
            useServer(letter);
            label = letter;
        }
        // A row that names a server also ends vault mode, in the run's input and in the state
        // alike. With no such row vault mode is left as it was.
        in.Vault_Mode = 0;
        s.Vault_Mode = 0;
    }
    in.Server_Letter = label;
    s.Server_Letter = label;
    d.window().setControlText("Lbl_Ftp_Server", label);
    d.window().setControlVisible("Lbl_Ftp_Server", true);
}

// ---------------------------------------------------------------- firm route

void OperatorSide::Tipul_For_Zandlor() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("Tipul_For_Zandlor");
    // Nobody is at the keyboard: every box of the route goes to the log.
    platform::DialogService& before = d.ui();
    platform::QuietDialogService quiet([&d](std::string_view t) { d.logQuietMessage("Message not shown: " + std::string(t)); });
    d.setDialogs(&quiet);
    // The quiet service lives on this function's stack. The guard is declared after it and so runs
    // before it is destroyed, which keeps the desktop from holding a dead dialog service on any
    // way out.
    struct DialogsBack {
        Desktop& d;
        platform::DialogService& before;
        ~DialogsBack() { d.setDialogs(&before); }
    } back{d, before};

    if (!takeRouteLock()) {
        d.Report_Event("0000", "W", "The firm route of " + s.Zandlor_Folder + " runs already - this start ends");
        routeEnds("090");
        return;
    }
    if (!waitForDataFolder()) {
        // waitForDataFolder also gives false when a stop was asked for. That is no busy engine, so
        // the route leaves without a report or a trace code.
        if (d.unloaded() || d.ended() || d.stopRequested()) return;
        d.Report_Event("P013", "W",
                       "VARNOFTP of another run still holds " + s.Varnodir + " after " +
                           std::to_string(m_engineWaitLimitMs / 60000) + " minutes - the firm route ends, its files wait in " +
                           s.Zandlor_Folder);
        routeEnds(kEngineBusyTraceCode);
        return;
    }
    // Rows the operator had selected earlier must not go out with the firm's files.
    s.VsOut.clearSelection();
    const std::string folder = platform::mapWindowsPath(s.Zandlor_Folder);
    const std::vector<std::string> files = firmFolderFiles(folder);
    if (files.empty()) {
        if (!platform::dirExists(folder)) d.Write_Log("9301", "The firm folder is missing: " + s.Zandlor_Folder);
        routeEnds("090");
        return;
    }
    // Serials are collected, not row numbers, because each added row shifts the rows under it.
    std::set<std::string> added;
    for (const std::string& name : files) {
        s.Automatic_Run = 1;
        s.Preset_Archive = 0;
        // The choices are set anew for each file, so nothing the add-file routine left behind from
        // one file reaches the next.
        s.Preset_Request = 0;
        s.Aut_File_Name.clear();
        s.Chosen_User_Id = s.User;
        s.Chosen_Vault_Id.clear();
        s.File_Name_For_Varno = name;
        s.Fl = platform::joinPath(s.Zandlor_Folder, name);
        const int rowsBefore = s.VsOut.rows();
        {
            OperatorModeScope scope(s);
            d.callRoutine(d.routines.Hosafat_Kovets_Le_Reshima_Leshigur, "Hosafat_Kovets_Le_Reshima_Leshigur");
        }
        // A grown row count is the sign that the file was accepted. The serial is then read from
        // row 1, so this depends on the add-file routine putting new rows at the top.
        if (s.VsOut.rows() > rowsBefore) added.insert(s.VsOut.text(1, OutCol::Serial));
    }
    d.Report_Event("0000", "I", std::to_string(files.size()) + " Zandlor files found in folder " + s.Zandlor_Folder);
    s.Automatic_Run = 0;
    if (added.empty()) {
        // Every file was refused (each said by the add-file routine): nothing to send.
        d.Report_Event("0000", "W", "No Zandlor file could be listed - nothing was sent");
        routeEnds("090");
        return;
    }
    // Only the rows this route added go out.
    for (int r = 1; r < s.VsOut.rows(); ++r)
        if (added.count(s.VsOut.text(r, OutCol::Serial))) s.VsOut.setSelected(r, true);
    // Cleared so that the closing code speaks of this send alone. The code is "010" only with at
    // least one copy and no failure: 3 copied and 1 failed give "020", as do 0 and 0.
    m_shareCopied = m_shareFailed = 0;
    s.Automatic_Run = 1;
    // The call returns either with the share copies done or with an engine run under way. The
    // active send timer tells the two apart below.
    MNU_FILE_OUT_SEND_FROM_VARNO_Click();
    s.Automatic_Run = 0;
    if (d.unloaded() || d.ended()) return;
    // A started send ends the route when its answers are read.
    if (d.Timer_Send_Files.isActive()) return;
    // Copied to the share, or nothing started: the route ends here.
    routeEnds(m_shareCopied > 0 && m_shareFailed == 0 ? "010" : "020");
}

// Keeps two firm routes off the same data folder. The lock belongs to the open descriptor, so the
// system drops it when the process ends, even after a crash; the file that stays behind blocks
// nobody.
bool OperatorSide::takeRouteLock() {
    if (m_routeLock >= 0) return true;
    const std::string path = platform::diskPath(platform::Cp1255Path::fromText(m_desktop.dataPath("FTPZAND.LCK"))).bytes();
    // O_CLOEXEC keeps started programs from inheriting the descriptor and with it the lock.
    // O_NOFOLLOW makes the open fail if the name is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;  // nothing to tell by: the route runs
    // LOCK_NB returns at once instead of waiting, so a second start ends rather than queueing
    // behind the first.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_routeLock = fd;
    return true;
}

// True means that no engine run holds the data folder. A false result covers three cases: the
// limit passed, a stop was asked for, or there is no way to wait; the caller sorts out the stop.
bool OperatorSide::waitForDataFolder() {
    Desktop& d = m_desktop;
    const std::string dataDir = Desktop::diskFolder(d.state.Varnodir);
    auto free = [&] {
        const FlagState engine = engineFlagState(dataDir, kBusyFlagBytes, d.state.Engine_Task_Id);
        // A stale flag is cleared away and the folder counts as free in the same pass. A run that
        // is just ending still counts as holding it.
        if (engine == FlagState::Stale) dropStaleFlag(dataDir, [&d](std::string_view c, std::string_view sv,
                                                                    std::string_view t) { d.Report_Event(c, sv, t); });
        return engine != FlagState::Running && engine != FlagState::Ending;
    };
    if (free()) return true;
    d.Report_Event("P013", "I",
                   "VARNOFTP of another run holds " + d.state.Varnodir + " - the firm route waits for it to end");
    EngineSide* side = engineSide(d);
    if (!side || !side->pollingHooks().waitFor) return false;
    // A stop request also ends the wait, so it is tested once more: otherwise being stopped would
    // look like a free folder.
    return side->pollingHooks().waitFor([&] { return d.stopRequested() || free(); }, m_engineWaitLimitMs) &&
           !d.stopRequested();
}

void OperatorSide::routeEnds(const char* traceCode) {
    Desktop& d = m_desktop;
    // The code is stored before the window closes, so that it is in place for whatever the closing
    // runs. If the window doesn't close, the unload routine is called directly.
    d.state.Unload_Trace_Code = traceCode;
    if (!d.window().closeWindow()) d.Form_QueryUnload(1);
}

// ---------------------------------------------------------------- payslips

bool OperatorSide::Prepare_Pdf_For_Client(int row, std::string& record) {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    if (s.Operator_Mode != 999) return false;
    const std::string upper = upperAscii(trimBlanksTabs(record));
    // Only names that end in ".PDF" and hold ".TLS." are handled, in any case of letters:
    // "x.tls.pdf" is, "x.pdf" goes on untouched.
    if (!endsWith(upper, ".PDF") || upper.find(".TLS.") == std::string::npos) return false;
    d.enterProcedure("Prepare_Pdf_For_Client");
    PayslipHandOff handOff;
    handOff.dataFolder = platform::mapWindowsPath(s.Varnodir);
    handOff.constants = readPdfKeyConstants(handOff.dataFolder);
    handOff.waitLimitMs = m_pdfWaitLimitMs;
    handOff.log = [&d](std::string_view t) { d.Write_Log("9401", t); };
    const PayslipResult result = handOff.run(record);
    // The hand-off can still find that the file is no payslip; it is then sent like any other,
    // without a question.
    if (result.outcome == PayslipOutcome::NotPayslip) return false;
    if (result.outcome == PayslipOutcome::Decrypted) {
        record = result.record;
        return false;
    }
    // Not decrypted: sent as it is only when a person says so.
    const DialogAnswer answer =
        d.ui().message(result.boxTitle, result.boxText + "\n\n" + platform::utf8ToCp1255(text::kSendUndecrypted),
                       result.outcome == PayslipOutcome::NoKey ? DialogIcon::Warning : DialogIcon::Information,
                       DialogButtons::YesNo, DialogAnswer::No);
    if (answer == DialogAnswer::Yes) return false;
    // Row 0 holds the headings, and a row number outside the list has no status cell to write; the
    // file is held back all the same.
    if (row > 0 && row < s.VsOut.rows()) s.VsOut.setText(row, OutCol::Status, platform::utf8ToCp1255(text::kPdfNotSentStatus));
    return true;
}

}  // namespace varno::desktop
