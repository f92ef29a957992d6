#pragma once
// The outgoing road of the main window: a file added to the outgoing list
// (chosen, checked, named, numbered and listed with its control record),
// the send preparation, the send commands and the send answers. Plugs into
// the desktop's routines and the engine side's hooks (installOutgoing).

#include <sys/stat.h>

#include <QObject>
#include <QSocketNotifier>

#include <unistd.h>

#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/outgoing/ListedNames.h"
#include "desktop/outgoing/NamingDialogs.h"
#include "platform/FileOps.h"

namespace varno::desktop {

class Desktop;
class Grid;

// The ids that may send ".EXE" and ".VBS" files to a client: the setting
// ProgramSenders= of [Bureau] in BUREAU.INI (ids separated by commas).
inline constexpr const char* kProgramSendersKey = "ProgramSenders";
inline constexpr const char* kDefaultProgramSenders = "OZM7052,(second id)";

// A watch on the process of a send's engine (its pidfd): readable once it has ended.
struct EngineEndWatch {
    explicit EngineEndWatch(int pidFd) : fd(pidFd), notifier(pidFd, QSocketNotifier::Read) {}
    ~EngineEndWatch() {
        notifier.setEnabled(false);
        ::close(fd);
    }
    EngineEndWatch(const EngineEndWatch&) = delete;
    EngineEndWatch& operator=(const EngineEndWatch&) = delete;
    int fd;
    QSocketNotifier notifier;
};

class Outgoing : public QObject {
    Q_OBJECT
public:
    explicit Outgoing(Desktop& desktop);
    ~Outgoing() override;

    // The naming windows; the Qt windows unless set (tests script them).
    void setDialogs(NamingDialogs* dialogs) { m_dialogs = dialogs; }
    // Makes the Qt windows when a command first needs them (installOutgoing
    // puts it here); without it every naming dialog cancels.
    void setDialogMaker(std::function<std::unique_ptr<NamingDialogs>()> make) { m_makeDialogs = std::move(make); }

    // ---- adding a file ----
    void Hosafat_Kovets_Le_Reshima_Leshigur();
    void CMD_OPEN_Click();
    void MNU_OUT_ZIP_7XX_Click();
    void MNU_OUT_ZIP_TAVLAOT_MURHAVOT_Click();
    void Send_Extended_Tables();
    void Add_Aut_Files();
    void Ask_File_Destination();
    std::string Attendance_File_Name(const std::string& path);

    // ---- sending ----
    void Hachanat_Kovets_LeShigur_El_Varno();
    void CMD_SEND_ALL_Click();
    void SEND_ALL();
    void CMD_SEND_Click();
    void CMD_OUT_ERASE_Click();
    void MNU_FILE_OUT_SAVEGRID_AS_TEXT_Click();
    void Timer_Send_Files_Timer();
    // At start, with no cut-off send to take up: rows it left marked as
    // going out return to unsent, each with its event, and with automatic
    // sending the trigger is written again.
    void returnCutOffRows();

private:
    bool quiet() const;
    NamingDialogs& dialogs();
    // A naming window that is not shown: its caption and the file logged.
    void notShown(const char* caption);
    void stopPolling();
    void startPolling();
    void info(const std::string& title, const std::string& text, int icon = 1);
    // A box of a send's follow-up, which runs in the background: shown now,
    // or once the windows of a person's command have closed.
    void tell(const std::string& title, const std::string& text);
    bool saveOutgoing();

    void addFile();
    bool checkChosenFile();
    bool sizeOk(long long& size, bool showBox);
    void refuseUnfit(const std::string& path, const std::string& name = {});
    void runPRename();
    void runPyaad();
    void runPRenNoh();
    void runPKlita();
    std::string copyAutFile();
    void insertRow(long long size, long long serial, bool datedNow);
    void dropAutCopy();

    // The send road's pieces.
    bool sendBlocked();
    // False when the working folder has no room for a send of the file (said once).
    // `st`: the source as just looked at (stat).
    bool roomForSend(const std::string& sourcePath, long long size, const struct stat& st, std::uint64_t madeAhead = 0);
    // The copies of SEND_ALL's rows, made ahead while the rows before them
    // are prepared (none where the working folder is short of room).
    std::unique_ptr<platform::CopiesAhead> copiesAheadFor(const std::vector<int>& rows);
    platform::AheadCopy takeCopyAhead(int row, const platform::Cp1255Path& source, bool followLink);
    bool writePutFiles(bool withEnd);
    bool startSendRun(const char* panelText);
    // Rows still marked as going out get no answer any more: back to unsent,
    // each with its event; the count of them.
    int returnUnanswered(bool quiet = false);
    // A sent file whose source could not be renamed: remembered, so that the
    // watched-folder scan does not send it again while it stays unchanged.
    void notRenamed(const std::string& record);
    void noAnswerEnding(bool refused = false, bool followUp = false);
    void followEngineEnd();
    void automaticEnding(int failed);
    void rewriteTrigger();
    // An event of one file of a send: the first kFileEventsPerStep of a step
    // (preparing the send, reading its answers) are events; the rest go to
    // FTPSEND.LOG, and the step's end tells how many in one event (S085).
    void fileEvent(const char* code, const char* severity, const std::string& text);
    void fileEventsEnd(const char* step);

    Desktop& m_desktop;
    int m_fileEvents = 0;       // events of this step's files told
    int m_fileLinesLogged = 0;  // and those sent to FTPSEND.LOG
    NamingDialogs* m_dialogs = nullptr;
    std::unique_ptr<NamingDialogs> m_ownDialogs;
    std::function<std::unique_ptr<NamingDialogs>()> m_makeDialogs;
    std::string m_quillonName;  // the firm's running name taken in this addition
    std::string m_autSource;    // the automatic-intake file in the sending folder
    std::string m_autCopy;      // and its copy in the working folder
    std::string m_putFiles;     // PUTFILES.DAT's content while a send prepares it
    // The room the working folder had at this send's first file, less what
    // the copies made since take: a send of thousands looks at the disk again
    // only when a file might not fit.
    std::optional<std::uint64_t> m_roomLeft;
    platform::CopiesAhead* m_ahead = nullptr;        // this send's copies made ahead
    std::unordered_map<int, std::size_t> m_aheadOf;  // by row: its source's place among them
    ListedNames m_listedNames;  // the list's names, for the checks of an addition
    std::unique_ptr<EngineEndWatch> m_engineEnd;  // the engine of the send under way
};

// The events one step of a send writes for its files; beyond them its files
// are lines of FTPSEND.LOG (a round of thousands of files never pushes the
// round's own start and summary out of FTPEVENT.LOG).
inline constexpr int kFileEventsPerStep = 100;

// The Outgoing a desktop carries, or nullptr.
Outgoing* outgoing(Desktop& desktop);

}  // namespace varno::desktop
