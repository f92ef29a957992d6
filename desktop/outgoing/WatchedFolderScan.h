#pragma once
// The middle of a due automatic run: the files of the feeder folder are
// moved into the main sending folder, the sending folders are listed with the
// send masks, and each file found is named for the bureau (the HDR code and a
// running number of SIFRURTR.DAT, or its attendance name), waits until its
// size has settled when CHKFLEN=1 asks for it, and is handed to the add-file
// routine with Automatic_Run set.
//
// The employer's programs write into these folders while we look: a file
// changed in the last 5 seconds, one a program still holds open for
// writing (or that the folder's watch saw opened or written lately), one
// whose holder cannot be told and that has not been unchanged for the
// longer quiet time since its last change, one shorter than 4 bytes or one whose size does not
// settle is left untouched for a later round; a link is never followed;
// nothing of theirs is deleted; a feeder file leaves its folder only once
// its copy is whole.

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/outgoing/SentSources.h"
#include "desktop/outgoing/ToldOnce.h"
#include "platform/FileHolder.h"
#include "platform/PathTypes.h"

namespace varno::desktop {

class Desktop;
struct DesktopState;

// Windows file-search matching: "*" and "?" without regard to ASCII case; a
// mask ending in ".*" also matches a name without a dot ("*.*" matches all).
bool maskMatches(std::string_view mask, std::string_view name);

// The masks of one scan: the non-empty masks of the send filter, trimmed and
// upper-cased (fromFilter true), or the one default mask of the user id.
std::vector<std::string> scanMasks(const std::vector<std::string>& filter, std::string_view user, bool& fromFilter);

// The name a feeder file gets in the sending folder: name.yyyymmdd_hhmmss and
// its extension (from its last "." when there is one after the first character).
std::string feederTargetName(std::string_view name, const QDateTime& moment);
// The name a ".SYN" file gets: name_yyyyddmm_hhmmss.SYN (year, day, month).
std::string synTargetName(std::string_view name, const QDateTime& moment);

// Takes the next running number of the data folder's SIFRURTR.DAT (99999 is
// followed by 0); nullopt when the file could not be counted.
std::optional<long> Next_Transfer_Number(Desktop& desktop);

// The folder test of the sending folders (Tovarno, then Tovarno2 and Tovarno3
// when set), stopping at the first that cannot be reached.
bool sendingFoldersReachable(Desktop& desktop, const std::string& procedure, const std::string& action);

// Whether a name may be used as a file of a local folder; a refused name is
// reported as event I298 (control characters shown as "?").
bool acceptListedName(Desktop& desktop, const std::string& name);

// Deletes a file of the scan or the schedule and reports it (event I296);
// false when the file is still there.
bool deleteReported(Desktop& desktop, const platform::Cp1255Path& path, const std::string& shownPath,
                    const std::string& reason);

// True while the scan hands the add-file road a file (its path as the
// system's text, the folder's Windows form mapped) whose holder it asked
// in the same turn and found free: the road need not ask again.
bool scanFoundFree(const std::string& path);
// The scan's own look (lstat) at that file in the same turn: a regular
// file, no link; nullptr for any other path.
const struct stat* scanLookedAt(const std::string& path);

// True when the file lies directly in a sending folder, the feeder folder or
// the firm route's folder (where a link is never followed).
bool inSendingFolder(const DesktopState& s, const std::string& path);

// A file written to less than 5 seconds ago by the machine's real clock.
bool changedJustNow(const platform::Cp1255Path& path);
bool changedJustNow(const platform::DiskPath& path);
// The same from a look already taken at the file.
bool changedJustNow(const struct stat& st);

class WatchedFolderScan : public QObject {
    Q_OBJECT
public:
    explicit WatchedFolderScan(Desktop& desktop, QObject* parent = nullptr);

    // Milliseconds between two readings of the size wait.
    int sizeReadingMs = 5000;

    // Runs the scan; `done` is called once it has ended (at once or after size waits).
    void start(std::function<void()> done);
    bool running() const { return m_running; }
    // True when a file was left for a later round (changed just now, size not
    // settled, a name refused, no running number could be taken).
    bool leftForLater() const { return m_leftForLater; }
    // True when this round saved the outgoing list and it has not changed since.
    bool listSavedAsItIs() const;
    // True when the round cannot go on (a number file or the list cannot be
    // written, the send filter cannot be read and no earlier one is known):
    // what was listed is not sent now, and the reason was reported.
    bool skipped() const { return m_skipped; }
    // Files whose holder cannot be told wait until unchanged this long
    // (for the whole program: the add-file road and the engine it starts
    // count the same time).
    void setUnknownQuietTime(std::chrono::milliseconds quiet) { platform::setUnknownQuietTime(quiet); }
    // Files taken up between two turns of the event loop: a big folder
    // never keeps the window or a stop waiting.
    int sliceFiles = 200;
    // Files of the listing whose numbers one write of each number file
    // takes ahead (each such write reaches the disk before a number of it
    // is used; a round stopped by a crash skips what it took and did not use).
    int numberBlockFiles = 1000;
    // Files added to the outgoing list by this scan.
    int added() const { return static_cast<int>(m_addedPaths.size()); }

private:
    enum class FileStep { Next, Waiting, MaskEnds, Stop };
    struct Listed {
        std::string name;         // CP1255
        platform::DiskPath disk;  // the file as the listing named it
        bool held = true;         // the code page holds the name as it is on disk
    };

    void moveFeederFiles();
    bool openNextListing();
    void run();
    FileStep takeFile(const Listed& file);
    bool refused(const std::string& name, const platform::DiskPath& disk, const std::string& path, bool held);
    void skipRound();
    bool saveSlice(bool due = true);
    void openNumberBlocks();
    void closeNumberBlocks();
    void sizeReading();
    void sizeWaitEnded(bool ready);
    // `foundFree`: the file's path when its holder was asked in this same
    // turn and it was found free, `looked` the look taken at it then (the
    // add-file road then asks no second time and reads its size and time there).
    void addFile(const std::string& foundFree = {}, const struct stat* looked = nullptr);
    void afterFile();
    void finish();
    bool inUnsentRow(const std::string& path) const;
    bool leftWhileWritten(const platform::DiskPath& path, const std::string& shownPath);
    // The same for a file just looked at (its lstat).
    bool leftWhileWritten(const platform::DiskPath& path, const struct stat& status, const std::string& shownPath);
    bool leftWhileWritten(const platform::DiskPath& path, const platform::HolderAnswer& holder,
                          const std::string& shownPath);
    bool leftAsLink(const platform::DiskPath& path, const std::string& shownPath);
    bool leftAsLink(const struct stat& st, const platform::DiskPath& path, const std::string& shownPath);
    void tellOnce(const platform::DiskPath& path, const std::string& kind, const std::string& text);

    Desktop& m_desktop;
    std::function<void()> m_done;
    bool m_running = false;
    bool m_leftForLater = false;
    bool m_skipped = false;
    bool m_listUnsaved = false;
    std::optional<std::uint64_t> m_savedRevision;  // the list's revision at this round's last save
    std::chrono::steady_clock::time_point m_listSaved;
    bool m_takenSinceTest = false;  // files were taken since the sending folders were last tested
    size_t m_blockUntil = 0;  // the listing's names up to here have their numbers taken
    platform::QuietWatch m_quiet;          // files whose holder cannot be told, over rounds
    ToldOnce m_told;                       // what was told of a waiting file, over rounds and restarts
    std::set<std::string> m_unsentPaths;   // disk paths of unsent rows, upper-cased

    std::vector<std::string> m_masks;
    bool m_fromFilter = false;
    size_t m_mask = 0;
    std::vector<std::string> m_folders;  // as the settings give them
    size_t m_folder = 0;                 // the next folder of the mask
    size_t m_folderNo = 0;               // the folder being listed
    bool m_listingOpen = false;
    std::string m_folderDisk;            // the folder being listed, its Windows form mapped
    std::unique_ptr<platform::HeldFolder> m_heldFolder;  // held while its files are taken
    SentSources m_sent;                  // sources sent that kept their names
    std::vector<Listed> m_names;         // the listing, read whole
    size_t m_next = 0;
    std::set<std::string> m_addedPaths;  // disk paths, upper-cased

    // A value worked out of settings for every file, again only when they change.
    template <typename T>
    struct FromSettings {
        std::string from;
        T value{};
        bool known = false;
        template <typename Make>
        const T& of(const std::string& settings, Make make) {
            if (!known || settings != from) {
                value = make(settings);
                from = settings;
                known = true;
            }
            return value;
        }
    };
    FromSettings<std::string> m_trigger;     // the trigger's name, upper-cased
    FromSettings<bool> m_wlx;                // the user is one of the WLX stations
    FromSettings<bool> m_attendanceFolder;   // the main sending folder is the attendance folder

    // The size wait of the file in Fl.
    QTimer m_sizeTimer;
    int m_tries = 0;
    long long m_previousSize = 0;
    int m_lastError = 0;
    std::string m_lastErrorText;
    std::string m_synName;  // the file's own name when it ends with ".SYN"
};

}  // namespace varno::desktop
