#include "desktop/main/EngineSide.h"

#include <sys/stat.h>

#include <QEventLoop>

#include <filesystem>
#include <tuple>

#include "common/BureauFile.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/PrivateModes.h"
#include "platform/SmallText.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

constexpr long kAnswerBytes = 20;  // an answer file of more bytes holds answers

}  // namespace

EngineSide* engineSide(Desktop& desktop) { return desktop.findChild<EngineSide*>(QString(), Qt::FindDirectChildrenOnly); }

EngineSide::EngineSide(Desktop& desktop) : QObject(&desktop), m_desktop(desktop) {
    Desktop& d = m_desktop;
    d.hooks.Perform_Ftp = [this] { Perform_Ftp(); };
    d.hooks.loadLists = [this] { loadLists(); };
    d.hooks.saveLists = [this] { saveLists(); };
    d.hooks.loadSendFilter = [this] { return loadSendFilter(); };
    d.hooks.Timer_Load_Timer = [this] { Timer_Load_Timer(); };
    d.hooks.Stop_Server_Polling = [this] { Stop_Server_Polling(); };

    m_polling.setPolling = [&d](bool on) {
        if (on) d.Timer_Check_Server.start(10000);
        else d.Timer_Check_Server.stop();
    };
    m_polling.pollingOn = [&d] { return d.Timer_Check_Server.isActive(); };
    m_polling.showClock = [&d](bool visible) { d.window().setControlVisible("PNL_SHAON", visible); };
    m_polling.hideRunPanels = [&d] {
        for (const char* name : {"PNL_MSG_IN", "PNL_MSG_OUT", "VsProgress"}) d.window().setControlVisible(name, false);
    };
    m_polling.showProgress = [&d](const std::string& file, int percent) {
        d.window().setControlText("LBL_FILE_NAME", file);
        d.window().setControlVisible("VsProgress", percent > 0);
        if (percent > 0) d.window().setControlText("VsProgress", " " + std::to_string(percent) + " %");
    };
    m_polling.mainWindowActive = [&d] { return d.window().programActive(); };
    // A link is no waiting file: it is left where it is (and told once by the road).
    const auto linkIn = [](const std::string& folder, const std::string& name) {
        struct stat st {};
        return ::lstat(platform::toDisk(platform::Cp1255Path::fromText(platform::joinPath(folder, name))).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    m_polling.autFilesWaiting = [this, &d, linkIn] {
        if (d.state.settings.KLITAKLT != "1" || !hooks.Add_Aut_Files) return false;
        for (const auto& entry : platform::listFolder(platform::Cp1255Path::fromText(Desktop::diskFolder(d.state.Tovarno))))
            if (!entry.isDir && platform::upperAscii(platform::extractFileExt(entry.name)) == ".AUT" &&
                !linkIn(Desktop::diskFolder(d.state.Tovarno), entry.name))
                return true;
        return false;
    };
    m_polling.Add_Aut_Files = [this] {
        if (hooks.Add_Aut_Files) hooks.Add_Aut_Files();
    };
    m_polling.personBusy = [&d] { return !d.window().personFree(); };
    m_polling.Set_Sas70_Mode = [this](const char* mode) {
        if (hooks.Set_Sas70_Mode) hooks.Set_Sas70_Mode(mode);
    };
    m_polling.Get_Logs = [this] {
        if (hooks.Get_Logs) hooks.Get_Logs();
    };
    m_polling.Write_Log = [&d](std::string_view step, std::string_view text) { d.Write_Log(step, text); };
    m_polling.Report_Event = [&d](std::string_view code, std::string_view severity, std::string_view text) {
        d.Report_Event(code, severity, text);
    };
    m_polling.waitFor = [](const std::function<bool()>& done, int maxMs) {
        if (done()) return true;
        QEventLoop loop;
        QTimer tick, limit;
        limit.setSingleShot(true);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        tick.start(50);
        limit.start(maxMs);
        loop.exec();
        return done();
    };

    connect(&d.Timer_Check_Server, &QTimer::timeout, this, [this] {
        m_desktop.guarded([this] { Timer_Check_Server_Timer(); });
    });
    connect(&Timer_WakeUp, &QTimer::timeout, this, [this] { m_desktop.guarded([this] { Timer_WakeUp_Timer(); }); });
    connect(&d.Timer_GetLogs, &QTimer::timeout, this, [this] {
        m_desktop.guarded([this] {
            if (hooks.Timer_GetLogs_Timer) hooks.Timer_GetLogs_Timer();
            else m_desktop.Timer_GetLogs.stop();
        });
    });
    Timer_WakeUp.start(30000);
}

EngineSide::~EngineSide() = default;

EngineRunOutcome EngineSide::Perform_Ftp() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("Perform_Ftp");
    s.Engine_Started = 0;
    // One rule for every start, whoever calls: a running engine refuses it.
    if (!engineMayStart(s, m_polling, s.Engine_Action)) {
        s.Wait_Previous_Action = 1;
        EngineRunOutcome busy;
        busy.end = EngineRunEnd::EngineBusy;
        return busy;
    }
    EngineRunInput in;
    in.Varnodir = s.Varnodir;
    in.Distrib_Dir = s.Distrib_Dir;
    in.Plant5 = s.Plant5;
    in.Hdr = s.Hdr;
    in.User = s.User;
    in.IpAddr = s.IpAddr;
    in.IpAddr2 = s.IpAddr2;
    in.Engine_Action = s.Engine_Action;
    in.Engine_Title = s.Engine_Title;
    in.Engine_File_Param = s.Engine_File_Param;
    in.Automatic_Run = s.Automatic_Run;
    in.Tovarno = s.Tovarno;
    in.PATH = s.settings.PATH;
    in.SHITAT_DHISA = s.SHITAT_DHISA;
    in.Test_Hafaza_Flag = s.Test_Hafaza_Flag;
    in.ACTIV = s.settings.ACTIV;
    in.Incoming_Dir_For_Engine = s.Incoming_Dir_For_Engine;
    in.FromVarnoTst = s.FromVarnoTst;
    in.Sas70_Ftp = s.Sas70_Ftp;
    in.Tovarno2_Ftp = s.Tovarno2_Ftp;
    in.Tovarno3_FTP = s.Tovarno3_FTP;
    in.BANDWIDTH = s.settings.BANDWIDTH;
    in.Vault_Mode = s.Vault_Mode;
    in.Operator_Mode = s.Operator_Mode;
    in.Chosen_User_Id = s.Chosen_User_Id;
    in.Current_Mifal = s.Current_Mifal;
    in.Users_Workbook_Path = s.Users_Workbook_Path;
    in.EMU_SystemPath = s.EMU_SystemPath;
    in.Server_Letter = s.Server_Letter;
    in.quiet = d.unattended();

    s.Melovin_Share_Done = 0;
    EngineRunHooks runHooks;
    runHooks.Write_Log = m_polling.Write_Log;
    runHooks.Report_Event = m_polling.Report_Event;
    runHooks.Choose_Ftp_Server = hooks.Choose_Ftp_Server;
    runHooks.Send_Files_To_Melovin_Share = hooks.Send_Files_To_Melovin_Share;
    const EngineRunOutcome out = desktop::Perform_Ftp(std::move(in), runHooks);
    if (out.end == EngineRunEnd::FlagNotWritten) {
        // A full or failing disk: the run is not started, and the program goes on.
        m_desktop.Report_Event("F006", "E", "VARNOFTP.FLG could not be written - " + s.Engine_Action + " was not started");
        return out;
    }
    if (!out.History_File_Name.empty()) s.History_File_Name = out.History_File_Name;
    if (!out.Engine_Title.empty()) s.Engine_Title = out.Engine_Title;
    if (!out.Engine_Command.empty()) s.Engine_Command = out.Engine_Command;
    if (out.started()) s.Engine_Task_Id = out.Engine_Task_Id;
    if (out.started() || out.end == EngineRunEnd::HandedToShare) s.Engine_Started = -1;
    if (out.end == EngineRunEnd::EngineBusy) s.Wait_Previous_Action = 1;
    return out;
}

void EngineSide::attachViews() {
    DesktopState& s = m_desktop.state;
    const int w = s.Column_Unit;
    // After a fill: VsIn fits from column 2 on and keeps its status column
    // at 27 W and its file column at 15 W; VsOut fits from column 1 on and
    // keeps its file column at 15 W (a kept column widens for a longer text)
    // and its status column in view.
    const std::tuple<ListId, Grid*, GridFitRule> lists[] = {
        {ListId::VsVarno, &s.VsVarno, varnoFitRule()},
        {ListId::VsIn, &s.VsIn, incomingFitRule(w)},
        {ListId::VsOut, &s.VsOut, outgoingFitRule(w)}};
    for (const auto& [id, grid, rule] : lists) m_desktop.window().attachList(id, *grid, rule);
    // The lists are new: a site's contrast scheme is laid on them again.
    if (s.Contrast_Mode == -1) m_desktop.window().setContrastColors(s);
}

void EngineSide::loadLists() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("Form_Load");
    // Write an older installation left to the group or to everyone is
    // taken back before the lists are read and saved again.
    const std::string dataFolder = Desktop::diskFolder(s.Varnodir);
    // The incoming folders when the settings name them (without a setting
    // they stand as a bare drive, which is no folder of ours).
    const auto setFolder = [](const std::string& folder) {
        const bool bareDrive = folder.size() >= 2 && folder.size() <= 3 && folder[1] == ':';
        return bareDrive ? std::string() : Desktop::diskFolder(folder);
    };
    std::vector<std::string> written = {setFolder(s.FromVarno), setFolder(s.FromVarnoTst)};
    // The distribution root and the generations updates rotate in it.
    if (!s.Distrib_Dir.empty())
        for (const std::string& folder : platform::distributionFolders(Desktop::diskFolder(s.Distrib_Dir)))
            written.push_back(folder);
    if (const std::string narrowed = platform::privateModesReport(platform::makeOwnModesPrivate(dataFolder, written));
        !narrowed.empty())
        d.Report_Event("F008", "W", narrowed);
    if (const common::BureauFile bureau = common::readBureauFile(dataFolder); bureau.othersCanWrite)
        d.Report_Event("F009", "E", common::bureauFileWritableText(bureau.path));
    d.window().cmdMainTab_Click(0);
    d.window().setListFont(s.List_Font_Size);
    layoutVsVarno(s.VsVarno);
    layoutVsIn(s.VsIn);

    auto report = [&d](const char* name, const SavedListLoad& r, const Grid& list) {
        if (r.loaded() && r.droppedLines > 0) {
            // Damaged: its whole rows are in the list, and only they are saved from now on.
            const int rows = list.rows() - 1;
            d.Report_Event("F001", "W",
                           std::string(name) + " was damaged - its " + std::to_string(rows) + " whole rows were loaded, " +
                               std::to_string(r.droppedLines) + " damaged lines were left out" +
                               (r.keptCopy.empty() ? std::string() : " - the whole file is kept as " + r.keptCopy));
            return;
        }
        if (r.loaded() || r.tooShort) return;
        std::string why = r.wrongColumns ? "another column count" : listFileStatusText(r.status);
        d.Report_Event("F001", "W",
                       std::string(name) + " was not loaded (" + why + ")" +
                           (r.keptCopy.empty() ? std::string() : " - kept as " + r.keptCopy));
    };
    const SavedListLoad incoming = loadIncomingList(s.VsIn, d.dataPath("FTPIN.DAT"));
    report("FTPIN.DAT", incoming, s.VsIn);
    if (incoming.loaded()) d.callRoutine(d.routines.Set_Intake_Icons, "Set_Intake_Icons");
    report("FTPOUT.DAT", loadOutgoingList(s.VsOut, d.dataPath("FTPOUT.DAT"), s.settings.SAS70 == "1"), s.VsOut);
    attachViews();
}

bool EngineSide::saveList(const Grid& list, const char* name, const char* what) {
    const bool ok = saveGrid(list, m_desktop.dataPath(name));
    if (ok) return true;
    // At exit this run's changes of the list are lost: said once, in the same event.
    if (m_desktop.unloaded())
        m_desktop.Report_Event("F002", "E",
                               std::string(name) + " could not be written at exit - the changes of this run to the " +
                                   what + " list are lost - FileName=" + m_desktop.dataPath(name));
    else
        m_desktop.Report_Event("F002", "E",
                               std::string(name) + " could not be written - the " + what + " list is kept as it was");
    return false;
}

bool EngineSide::saveIncomingList() { return saveList(m_desktop.state.VsIn, "FTPIN.DAT", "incoming"); }

bool EngineSide::saveOutgoingList() { return saveList(m_desktop.state.VsOut, "FTPOUT.DAT", "outgoing"); }

void EngineSide::saveLists() {
    saveIncomingList();
    saveOutgoingList();
}

std::vector<std::string> EngineSide::loadSendFilter() {
    std::vector<std::string> masks;
    m_filterUnreadable = false;
    const auto path = platform::findNoCase(Desktop::diskFolder(m_desktop.state.Varnodir), "VARNOFTR.FIL");
    if (!path) {
        m_goodMasks.clear();
        return masks;
    }
    Grid filter;
    const ListFileStatus status = loadGrid(*path, filter);
    if (status != ListFileStatus::Loaded) {
        // Never taken for an empty filter (that would send every file): the
        // last good masks stand in, and the file is set aside and said once.
        m_filterUnreadable = true;
        std::error_code ec;
        const auto size = std::filesystem::file_size(platform::diskPath(platform::Cp1255Path::fromText(*path)).fs(), ec);
        const auto time = std::filesystem::last_write_time(platform::diskPath(platform::Cp1255Path::fromText(*path)).fs(), ec);
        const std::string seen = std::to_string(ec ? -1 : static_cast<long long>(size)) + "/" +
                                 std::to_string(time.time_since_epoch().count());
        if (seen != m_badFilterSeen) {
            m_badFilterSeen = seen;
            const std::string copy = status == ListFileStatus::Unreadable ? std::string() : keepCopy(*path);
            m_desktop.Report_Event(
                "F001", "W",
                std::string("VARNOFTR.FIL was not loaded (") + listFileStatusText(status) + ")" +
                    (copy.empty() ? std::string() : " - kept as " + copy) +
                    (m_goodMasks.empty() ? std::string(" - nothing is sent automatically until it is mended")
                                         : std::string(" - the masks read before it was damaged are used")));
        }
        return m_goodMasks;
    }
    m_badFilterSeen.clear();
    for (int r = 1; r < filter.rows(); ++r) masks.push_back(filter.text(r, 0));
    m_goodMasks = masks;
    return masks;
}

void EngineSide::Save_History_Copy() {
    Desktop& d = m_desktop;
    const DesktopState& s = d.state;
    if (s.settings.HISTORY != "1" || s.History_File_Name.empty()) return;
    const auto history = platform::findNoCase(Desktop::diskFolder(s.Varnodir), "VARNOFTP.History.txt");
    if (!history) return;
    const std::string target = Desktop::diskFolder(s.History_File_Name);
    std::error_code ec;
    std::filesystem::create_directories(platform::diskPath(platform::Cp1255Path::fromText(platform::extractFileDir(target))).fs(), ec);
    std::string error;
    if (!platform::copyFile(platform::Cp1255Path::fromText(*history), platform::Cp1255Path::fromText(target), error)) d.Write_Log("5020", "Save_History_Copy: " + error);
}

bool EngineSide::takeUp(const std::string& action, const std::string& answerFile,
                        const std::function<void()>& followUp) {
    Desktop& d = m_desktop;
    const std::string path = d.dataPath("FTP/" + answerFile);
    if (flagFileLength(path) <= kAnswerBytes) return false;
    if (followUp) {
        followUp();
        return true;
    }
    // Nothing here reads these answers yet: keep them, since the next run clears them.
    const std::string copy = path + "." + platform::clock().now().toString("yyyyMMdd-HHmmss").toStdString() + ".KEPT";
    std::string error;
    platform::copyFile(platform::Cp1255Path::fromText(path), platform::Cp1255Path::fromText(copy), error);
    d.Report_Event("P006", "W",
                   "The answers of the cut-off " + action + " run were not taken up - " + answerFile + " kept as " + copy);
    return false;
}

void EngineSide::Timer_Load_Timer() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("Timer_Load_Timer");

    if (s.First_Load == -1) {
        s.First_Load = 0;
        if (s.Extended_Tables_Flag == -1) {
            if (hooks.Send_Extended_Tables) hooks.Send_Extended_Tables();
            else d.Write_Log("9006", "Send_Extended_Tables: not built in");
            return;
        }
    }

    d.checkLaunchCode();

    if (s.Zandlor_Folder.empty() && s.Service_Mode == 0 && !d.sharesDataFolder()) {
        // With automatic sending a cut-off send and a cut-off download are
        // taken up: the send's rows would otherwise read "going out" for
        // good, and a package its engine received after this program was
        // stopped would get no row.
        const bool automatic = s.SHITAT_SHIGUR == 2;
        const std::string last = d.dataPath(kLastRunFile);
        std::string action;
        if (flagFileLength(last) > 3) {
            const auto bytes = platform::readFile(last).value_or(std::string());
            const auto lines = platform::splitLines(bytes);
            std::string line = platform::trim(lines.empty() ? std::string() : lines.front());
            action = line.substr(0, line.find(' '));
            if (!automatic || action == "PUTFILES" || action == "GETFILES") {
                platform::removeFile(last);
                d.Write_Log("1001", "Timer_Load_Timer - LASTFTP.FLG: " + action);
            } else {
                action.clear();
            }
        }
        if (action == "GETFILES") {
            // The download wait counts from now, not from the last midnight.
            s.GetLogs_Start = watchStart();
            if (takeUp(action, "ANSWERI.DAT", hooks.Timer_GetFiles_Timer)) return;
            if (flagFileLength(d.dataPath("FTP/ANSWERI.DAT")) <= kAnswerBytes && hooks.Keep_Unanswered_Fetches)
                hooks.Keep_Unanswered_Fetches();
        } else if (action == "PUTFILES") {
            const std::string dataDir = Desktop::diskFolder(s.Varnodir);
            const FlagState engine = engineFlagState(dataDir, 6, 0);
            const bool stillRuns = engine == FlagState::Running || engine == FlagState::Ending;
            if (hooks.Timer_Send_Files_Timer &&
                (stillRuns || flagFileLength(d.dataPath("FTP/ANSWERO.DAT")) > kAnswerBytes)) {
                // The send is followed as if this program had started it:
                // its time-out counts from now.
                s.Engine_Action = "PUTFILES";
                s.Send_Run_Pending = 1;
                s.SendFiles_Start = watchStart();
                d.Report_Event("P007", "I", "The cut-off sending of files is taken up from its answers");
                hooks.Timer_Send_Files_Timer();
                return;
            }
        } else if (action == "GETGUI" || action == "GETPRO" || action == "GETBRUN" || action == "GETLAWS") {
            const std::string path = d.dataPath("FTP/ANSWERP.DAT");
            if (flagFileLength(path) > kAnswerBytes) d.window().cmdMainTab_Click(0);
            if (takeUp(action, "ANSWERP.DAT", hooks.Timer_GetTochna_Timer)) return;
        }
    }
    // No second engine beside one that an earlier run of the program, or
    // another program on this data folder, left running. Nothing of this
    // program has started an engine yet, so a flag without a lock (and
    // without a start that holds it) is stale whatever its age.
    const std::string dataDir = Desktop::diskFolder(s.Varnodir);
    const FlagState engine = engineFlagState(dataDir, 6, 0);
    const bool engineRuns = engine == FlagState::Running || engine == FlagState::Ending;
    if (engine == FlagState::Stale) dropStaleFlag(dataDir, m_polling.Report_Event);

    // Nothing of a cut-off send to take up: what it left marked as going out
    // goes back to unsent - unless an engine still holds the data folder,
    // whose run (of this program or of another) may still answer for them.
    if (s.Service_Mode == 0 && !engineRuns && !d.sharesDataFolder() && hooks.Return_Unanswered_Rows)
        hooks.Return_Unanswered_Rows();

    // The firm route waits for that engine itself (it must end either way).
    if (engineRuns && s.Zandlor_Folder.empty()) {
        d.Report_Event("P002", "W", "VARNOFTP is still running - the first server check waits for the polling");
        Start_Server_Polling();
        return;
    }

    m_polling.Set_Sas70_Mode("NO");
    if (!s.Zandlor_Folder.empty()) {
        if (hooks.Tipul_For_Zandlor) hooks.Tipul_For_Zandlor();
        else d.Write_Log("9007", "Tipul_For_Zandlor: not built in");
    } else {
        m_polling.Get_Logs();
    }
}

int EngineSide::Bdikat_Peula_Kodemet() {
    m_desktop.enterProcedure("Bdikat_Peula_Kodemet");
    return desktop::Bdikat_Peula_Kodemet(m_desktop.state, m_desktop.ui(), m_polling);
}

void EngineSide::Stop_Server_Polling() { desktop::Stop_Server_Polling(m_desktop.state, m_polling); }
void EngineSide::Start_Server_Polling() { desktop::Start_Server_Polling(m_desktop.state, m_polling); }

void EngineSide::Timer_Check_Server_Timer() {
    m_desktop.enterProcedure("Timer_Check_Server_Timer");
    desktop::Timer_Check_Server_Timer(m_desktop.state, m_polling);
}

void EngineSide::Timer_WakeUp_Timer() {
    m_desktop.enterProcedure("Timer_WakeUp_Timer");
    desktop::Timer_WakeUp_Timer(m_desktop.state, m_polling);
}

void EngineSide::Hishuv_Ahuz_Hitkadmut() {
    m_desktop.enterProcedure("Hishuv_Ahuz_Hitkadmut");
    desktop::Hishuv_Ahuz_Hitkadmut(m_desktop.state, m_polling);
}

void EngineSide::If_Active_Window() {
    m_desktop.enterProcedure("If_Active_Window");
    desktop::If_Active_Window(m_desktop.state, m_polling);
}

}  // namespace varno::desktop
