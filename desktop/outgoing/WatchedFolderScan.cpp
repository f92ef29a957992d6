#include "desktop/outgoing/WatchedFolderScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "desktop/main/Desktop.h"
#include "desktop/main/SendingFolders.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "desktop/outgoing/NamingRules.h"
#include "desktop/outgoing/RunningNumber.h"
#include "desktop/outgoing/SentSources.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/PartialFiles.h"
#include "platform/Paths.h"
#include "platform/SmallText.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTrace = "Timer_Check_Shigur";
constexpr long long kSmallestFile = 4;
constexpr int kSizeTries = 20;
constexpr auto kSettleTime = std::chrono::seconds(5);
constexpr auto kListSaveEvery = std::chrono::seconds(3);

using platform::trimBlanks;
using platform::upperAscii;

bool endsWithNoCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && platform::equalsNoCase(text.substr(text.size() - tail.size()), tail);
}

std::string shownName(std::string_view name) {
    std::string shown(name);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return shown;
}

// The run-time's number and text of a failed file operation.
struct FileError {
    int number = 0;
    std::string text;
};

FileError fileError(int err) {
    switch (err) {
    case ENOENT: return {53, "File not found"};
    case EACCES:
    case EPERM:
    case EBUSY: return {70, "Permission denied"};
    case EEXIST: return {58, "File already exists"};
    case ENOSPC: return {61, "Disk full"};
    case ENOTDIR: return {76, "Path not found"};
    default: return {75, "Path/File access error"};
    }
}

// Paths are the system's text; the file system takes them converted.
fs::path onDisk(const std::string& path) { return platform::toDisk(platform::Cp1255Path::fromText(path)).fs(); }

std::string numberWithBlank(long long n) { return (n < 0 ? "" : " ") + std::to_string(n); }

// Moves a file into place without replacing anything. Across file systems the
// copy is made and its size checked before the source goes.
bool moveFile(const std::string& from, const std::string& to, FileError& error) {
    std::error_code ec;
    if (fs::exists(onDisk(to), ec)) {
        error = fileError(EEXIST);
        return false;
    }
    if (::rename(onDisk(from).c_str(), onDisk(to).c_str()) == 0) return true;
    const int err = errno;
    if (err != EXDEV) {
        error = fileError(err);
        return false;
    }
    // The copy is made from the file's own descriptor: a link that took the
    // file's place since it was looked at is refused, never followed.
    std::string why;
    if (!platform::copyFile(platform::Cp1255Path::fromText(from), platform::Cp1255Path::fromText(to), why, true, false)) {
        error = {61, why.empty() ? std::string("Disk full") : why};
        return false;
    }
    struct stat source {};
    const bool sourceRegular = ::lstat(onDisk(from).c_str(), &source) == 0 && S_ISREG(source.st_mode);
    const auto sourceSize = static_cast<std::uintmax_t>(source.st_size);
    const bool sameSize = sourceRegular && fs::file_size(onDisk(to), ec) == sourceSize && !ec;
    if (!sameSize || !platform::removeFile(from)) {
        // Never two copies of one file: the next round would send it twice.
        platform::removeFile(to);
        error = sameSize ? fileError(EACCES) : FileError{61, "Disk full"};
        return false;
    }
    return true;
}

// A file of a watched folder as the file system names it, and whether the
// code page holds that name (Cyrillic, an emoji or a stray Latin-1 byte it
// does not: such a file cannot be named, listed or sent as it is).
struct ListedFile {
    std::string name;         // CP1255; characters it cannot hold are "?"
    platform::DiskPath disk;  // the folder's path and the name's own bytes
    std::string bytes;        // the name's own bytes, for the order of the listing
    bool held = true;
};

// The entries of a folder that are not folders, hidden names or a file still
// being written beside its target, in name order.
std::vector<ListedFile> listFiles(const platform::Cp1255Path& folder) {
    std::vector<ListedFile> files;
    const platform::DiskPath disk = platform::toDisk(folder.empty() ? platform::Cp1255Path::fromText(".") : folder);
    DIR* dir = ::opendir(disk.c_str());
    if (!dir) return files;
    const int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string raw = e->d_name;
        if (raw.empty() || raw[0] == '.') continue;
        // A link is listed as itself, never as what it points at: it is refused
        // and told. The listing's own word on the kind is taken where it gives one.
        if (e->d_type == DT_DIR) continue;
        struct stat st {};
        if (e->d_type == DT_UNKNOWN && ::fstatat(fd, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            continue;
        ListedFile f;
        f.disk = disk / raw;
        f.bytes = raw;
        // Plain ASCII is the same bytes in both: the code page holds it.
        if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            f.name = raw;
        } else {
            f.name = platform::utf8ToCp1255(raw);
            f.held = platform::cp1255ToUtf8(f.name) == raw;
        }
        if (platform::isPartialFileName(f.name)) continue;
        files.push_back(std::move(f));
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.bytes < b.bytes; });
    return files;
}

bool sameFolder(const std::string& a, const std::string& b) {
    auto bare = [](std::string f) {
        f = Desktop::diskFolder(f);
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        return f;
    };
    return platform::equalsNoCase(bare(a), bare(b));
}

int reachFlag(Desktop& d, const std::string& folder, const std::string& procedure, const std::string& action) {
    DesktopState& s = d.state;
    if (!d.routines.Bdika_Haim_HaTikiya_Kayemet) {
        d.Write_Log("0000", "Routine not installed: Bdika_Haim_HaTikiya_Kayemet");
        return platform::dirExists(Desktop::diskFolder(folder)) ? -1 : 0;
    }
    s.Folder_Ok_Flag = 0;
    d.routines.Bdika_Haim_HaTikiya_Kayemet(folder, procedure, action);
    return s.Folder_Ok_Flag;
}

// The file the scan has just found free of writers, and its look at it,
// while the add-file road it hands the file to runs in the same turn.
std::string g_foundFree;
struct stat g_foundStatus {};

struct FoundFree {
    FoundFree(const std::string& path, const struct stat& status) {
        g_foundFree = path;
        g_foundStatus = status;
    }
    ~FoundFree() { g_foundFree.clear(); }
    FoundFree(const FoundFree&) = delete;
    FoundFree& operator=(const FoundFree&) = delete;
};

}  // namespace

bool scanFoundFree(const std::string& path) { return !g_foundFree.empty() && g_foundFree == path; }

const struct stat* scanLookedAt(const std::string& path) { return scanFoundFree(path) ? &g_foundStatus : nullptr; }

bool maskMatches(std::string_view mask, std::string_view name) {
    // Iterative wildcard match with one back-tracking point.
    auto match = [](std::string_view m, std::string_view n) {
        size_t mi = 0, ni = 0, star = std::string_view::npos, mark = 0;
        auto same = [](char a, char b) {
            auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
            return up(a) == up(b);
        };
        while (ni < n.size()) {
            if (mi < m.size() && (m[mi] == '?' || same(m[mi], n[ni]))) {
                ++mi;
                ++ni;
            } else if (mi < m.size() && m[mi] == '*') {
                star = mi++;
                mark = ni;
            } else if (star != std::string_view::npos) {
                mi = star + 1;
                ni = ++mark;
            } else {
                return false;
            }
        }
        while (mi < m.size() && m[mi] == '*') ++mi;
        return mi == m.size();
    };
    if (match(mask, name)) return true;
    return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" && name.find('.') == std::string_view::npos &&
           match(mask.substr(0, mask.size() - 2), name);
}

std::vector<std::string> scanMasks(const std::vector<std::string>& filter, std::string_view user, bool& fromFilter) {
    std::vector<std::string> masks;
    for (const std::string& m : filter) {
        const std::string t = upperAscii(trimBlanks(m));
        if (!t.empty()) masks.push_back(t);
    }
    fromFilter = !masks.empty();
    if (fromFilter) return masks;
    static const std::pair<const char*, const char*> kDefaults[] = {
        {"KRVSTA2", "KRV*.*"}, {"KRVSTA4", "KRVTA*.*"}, {"DZQSTA1", "DZQ*.*"}, {"QVESTA1", "QVE*.*"}, {"QVBSTA1", "QVB*.*"}};
    const std::string id = upperAscii(std::string(user));
    for (const auto& [who, mask] : kDefaults)
        if (id == who) return {mask};
    return {"*.*"};
}

std::string feederTargetName(std::string_view name, const QDateTime& moment) {
    const size_t dot = name.rfind('.');
    const std::string ext = (dot != std::string_view::npos && dot > 0) ? std::string(name.substr(dot)) : std::string();
    return std::string(name) + "." + moment.toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString() + ext;
}

std::string synTargetName(std::string_view name, const QDateTime& moment) {
    return std::string(name) + "_" + moment.toString(QStringLiteral("yyyyddMM_HHmmss")).toStdString() + ".SYN";
}

std::optional<long> Next_Transfer_Number(Desktop& d) {
    const DesktopState& s = d.state;
    // A damaged number file goes on past every name of the list.
    const RunningNumberTake take = takeTransferNumber(d.dataPath("SIFRURTR.DAT"), [&s] {
        long long highest = 0;
        const std::string hdr = upperAscii(s.Hdr);
        for (int r = 1; r < s.VsOut.rows(); ++r) {
            const std::string name = upperAscii(trimBlanks(s.VsOut.text(r, OutCol::BureauName)));
            if (hdr.empty() || name.size() != hdr.size() + 5 || name.compare(0, hdr.size(), hdr) != 0) continue;
            const std::string digits = name.substr(hdr.size());
            if (digits.find_first_not_of("0123456789") == std::string::npos)
                highest = std::max(highest, std::stoll(digits));
        }
        return highest;
    });
    if (!take.damagedKeptAs.empty())
        d.Report_Event("F004", "E", "SIFRURTR.DAT was damaged - kept as " + take.damagedKeptAs +
                                        "; numbers go on from " + std::to_string(take.number));
    if (take.number < 0) {
        d.Report_Event("F005", "E", "SIFRURTR.DAT could not be counted: " + take.error);
        return std::nullopt;
    }
    return static_cast<long>(take.number);
}

bool sendingFoldersReachable(Desktop& d, const std::string& procedure, const std::string& action) {
    const DesktopState& s = d.state;
    for (const std::string* folder : {&s.Tovarno, &s.Tovarno2, &s.Tovarno3}) {
        if (folder != &s.Tovarno && folder->empty()) continue;
        if (reachFlag(d, *folder, procedure, action) != -1) return false;
    }
    return true;
}

bool acceptListedName(Desktop& d, const std::string& name) {
    if (platform::isSafeOutsideName(name)) return true;
    d.Report_Event("I298", "E", "File name refused: " + shownName(name));
    return false;
}

bool deleteReported(Desktop& d, const platform::Cp1255Path& path, const std::string& shownPath,
                    const std::string& reason) {
    if (!platform::removeFile(path.text())) return false;
    d.Report_Event("I296", "I", "File " + shownPath + " deleted - " + reason);
    return true;
}

bool changedJustNow(const platform::Cp1255Path& path) { return changedJustNow(platform::toDisk(path)); }

bool changedJustNow(const platform::DiskPath& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && changedJustNow(st);
}

bool changedJustNow(const struct stat& st) {
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    const auto age = std::chrono::system_clock::now() - written;
    return age < kSettleTime && age > -kSettleTime;
}

// ---------------------------------------------------------------- the scan

WatchedFolderScan::WatchedFolderScan(Desktop& desktop, QObject* parent) : QObject(parent), m_desktop(desktop) {
    m_sizeTimer.setSingleShot(true);
    connect(&m_sizeTimer, &QTimer::timeout, this, [this] { m_desktop.guarded([this] { sizeReading(); }); });
}

void WatchedFolderScan::start(std::function<void()> done) {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    m_done = std::move(done);
    m_running = true;
    // Folders named since the program started (the settings changed) are watched from now on.
    watchSendingFolders(s);
    m_leftForLater = false;
    m_skipped = false;
    m_listUnsaved = false;
    m_savedRevision.reset();
    m_listSaved = std::chrono::steady_clock::now();
    m_addedPaths.clear();
    s.Files_Found_Count = 0;
    m_told.open(d);

    // Numbers that cannot be counted would stop the round half-way, or end it
    // with a number given twice: the round waits, said once.
    for (const char* file : {"SIFRURTR.DAT", "SIFRURFT.DAT"}) {
        std::string error;
        if (!runningFileUsable(d.dataPath(file), error)) {
            d.Report_Event("F005", "E", std::string(file) + " cannot be counted - the round is skipped: " + error);
            skipRound();
            finish();
            return;
        }
    }

    moveFeederFiles();

    d.Write_Log("2090", kTrace);
    const std::vector<std::string> filter =
        d.hooks.loadSendFilter ? d.hooks.loadSendFilter() : std::vector<std::string>{};
    if (EngineSide* side = engineSide(d); side && side->sendFilterUnreadable() && filter.empty()) {
        // A filter that cannot be read never widens the sending to every file.
        skipRound();
        finish();
        return;
    }
    m_masks = scanMasks(filter, s.User, m_fromFilter);
    m_folders = {s.Tovarno};
    if (!s.Tovarno2.empty()) m_folders.push_back(s.Tovarno2);
    if (!s.Tovarno3.empty()) m_folders.push_back(s.Tovarno3);
    m_mask = 0;
    m_folder = 0;
    m_listingOpen = false;
    m_unsentPaths.clear();
    const Grid& out = s.VsOut;
    for (int r = 1; r < out.rows(); ++r) {
        const std::string& code = out.rowData(r);
        if (!code.empty() && (code[0] == '5' || code[0] == '9')) continue;
        if (!trimBlanks(out.text(r, OutCol::IntakeDate)).empty()) continue;
        m_unsentPaths.insert(upperAscii(Desktop::diskFolder(trimBlanks(out.text(r, OutCol::Source)))));
    }
    run();
}

void WatchedFolderScan::skipRound() {
    m_skipped = true;
    m_leftForLater = true;
}

// A name the program cannot take is told once (over all rounds, while the
// program runs), and its file waits: the trigger stays for it.
bool WatchedFolderScan::refused(const std::string& name, const platform::DiskPath& disk, const std::string& path,
                                bool held) {
    std::string why;
    if (!held)
        why = "File name refused - its characters cannot be kept in the file lists: ";
    else if (!platform::isSafeOutsideName(name))
        why = "File name refused - it holds a control character, \"\\\", \":\" or \"..\": ";
    else if (holdsScriptText(path))
        why = "File name refused - a name or path holding %% or \" cannot be sent: ";
    else if (pathUnfitForRecord(path))
        why = "File name refused - it cannot stand in the control record sent with the file: ";
    else
        return false;
    m_leftForLater = true;
    // Told once a name: two names the code page shows alike are two names.
    if (m_told.firstTime("REFUSED", disk)) m_desktop.Report_Event("I298", "E", why + shownName(path));
    return true;
}

void WatchedFolderScan::moveFeederFiles() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    if (s.Move_From_Dir.empty()) return;
    d.Report_Event("I290", "I", "Searching for files to move from " + s.Move_From_Dir + " To " + s.Tovarno);
    const std::string from = Desktop::diskFolder(s.Move_From_Dir);
    const std::string to = Desktop::diskFolder(s.Tovarno);
    int files = 0;
    for (const ListedFile& entry : listFiles(platform::Cp1255Path::fromText(from))) {
        ++files;
        const std::string shownSource = platform::joinPath(s.Move_From_Dir, entry.name);
        if (refused(entry.name, entry.disk, shownSource, entry.held)) continue;
        const std::string source = platform::joinPath(from, entry.name);
        if (leftAsLink(entry.disk, shownSource)) continue;
        std::error_code ec;
        if (!fs::is_regular_file(entry.disk.fs(), ec)) continue;
        if (changedJustNow(entry.disk)) {
            d.Report_Event("I297", "I", "File " + shownSource + " changed less than 5 seconds ago - left for the next round");
            m_leftForLater = true;
            continue;
        }
        if (leftWhileWritten(entry.disk, shownSource)) continue;
        const std::string name = feederTargetName(entry.name, platform::clock().now());
        const std::string shownTarget = platform::joinPath(s.Tovarno, name);
        FileError error;
        if (moveFile(source, platform::joinPath(to, name), error)) {
            const std::string text = shownSource + " Moved to " + shownTarget;
            d.Write_Log("2088", text);
            d.Report_Event("I293", "I", text);
        } else {
            const std::string text = shownSource + " Not moved to " + shownTarget + "  Error: " +
                                     numberWithBlank(error.number) + " " + error.text;
            d.Write_Log("2089", text);
            d.Report_Event("I295", "I", text);
        }
    }
    if (files == 0) d.Report_Event("I291", "I", "No files found to move from " + s.Move_From_Dir);
}

bool WatchedFolderScan::openNextListing() {
    DesktopState& s = m_desktop.state;
    while (m_mask < m_masks.size()) {
        if (m_folder < m_folders.size()) {
            const size_t folderNo = m_folder++;
            m_folderNo = folderNo;
            const std::string mask = (folderNo == 0 || m_fromFilter) ? m_masks[m_mask] : std::string("*.*");
            s.Tovarno_Current = m_folders[folderNo];
            m_folderDisk = Desktop::diskFolder(s.Tovarno_Current);
            const platform::Cp1255Path folder = platform::Cp1255Path::fromText(m_folderDisk);
            m_heldFolder = std::make_unique<platform::HeldFolder>(platform::toDisk(folder.empty() ? platform::Cp1255Path::fromText(".") : folder));
            m_names.clear();
            for (ListedFile& entry : listFiles(folder))
                if (maskMatches(mask, entry.name))
                    m_names.push_back({std::move(entry.name), std::move(entry.disk), entry.held});
            m_next = 0;
            closeNumberBlocks();
            m_listingOpen = true;
            return true;
        }
        ++m_mask;
        m_folder = 0;
    }
    return false;
}

// The listing is taken up a slice at a time; between slices the event loop
// runs (a stop, the window) and the list is saved every few seconds.
void WatchedFolderScan::run() {
    int taken = 0;
    // The files the scan reads for every file are looked at once a slice.
    m_sent.look(m_desktop);
    m_told.look();
    while (true) {
        if (!m_listingOpen && !openNextListing()) {
            if (saveSlice()) finish();
            return;
        }
        if (m_next >= m_names.size()) {
            // The listing's last files were taken since the folders' last test.
            if (m_takenSinceTest) afterFile();
            m_listingOpen = false;
            continue;
        }
        if (taken++ >= sliceFiles) {
            // The folders are tested once a slice, not once a file: a test
            // writes and removes a file in each sending folder. A folder
            // lost meanwhile fails the copy of its files, which then stay
            // where they are and are told, as when it is lost after the test.
            if (m_takenSinceTest) {
                afterFile();
                if (!m_listingOpen) continue;
            }
            if (!saveSlice(false)) return;
            QTimer::singleShot(0, this, [this] { m_desktop.guarded([this] { run(); }); });
            return;
        }
        // Numbers are taken a block at a time, when a file is about to be
        // named; the block stays open from slice to slice, and what the
        // round did not use goes back when it ends.
        if (m_next >= m_blockUntil) openNumberBlocks();
        const FileStep step = takeFile(m_names[m_next++]);
        if (step == FileStep::Waiting) {
            // The size wait goes on from its timer; the list is saved meanwhile.
            if (!saveSlice()) m_sizeTimer.stop();
            return;
        }
        if (step == FileStep::Stop) {
            saveSlice();
            finish();
            return;
        }
        if (step == FileStep::MaskEnds) {
            // The rest of this mask's listings is not visited.
            if (m_takenSinceTest) afterFile();
            m_listingOpen = false;
            m_folder = m_folders.size();
            continue;
        }
        m_takenSinceTest = true;
    }
}

void WatchedFolderScan::openNumberBlocks() {
    closeNumberBlocks();
    const DesktopState& s = m_desktop.state;
    const std::string trigger = upperAscii(s.Trigger_File_Name);
    const size_t until = std::min(m_names.size(), m_next + static_cast<size_t>(std::max(numberBlockFiles, 1)));
    int count = 0;
    for (size_t i = m_next; i < until; ++i) {
        const std::string name = upperAscii(m_names[i].name);
        if (name != trigger && !(name.size() >= 3 && name.compare(name.size() - 3, 3, "OLD") == 0)) ++count;
    }
    m_blockUntil = until;
    if (count < 2) return;  // one number is one write either way
    openTransferNumberBlock(m_desktop.dataPath("SIFRURTR.DAT"), count);
    openSendSerialBlock(m_desktop.dataPath("SIFRURFT.DAT"), count);
}

void WatchedFolderScan::closeNumberBlocks() {
    m_blockUntil = 0;
    closeRunningNumberBlock(m_desktop.dataPath("SIFRURTR.DAT"));
    closeRunningNumberBlock(m_desktop.dataPath("SIFRURFT.DAT"));
}

// Saves the outgoing list when rows were added since its last save; between
// two slices only once every few seconds (each save writes the whole list:
// a save per slice would cost a big round the square of its files). A list
// that cannot be written skips the round: the rows stay listed here and
// nothing is sent from a list that is not on disk. False when the scan has ended.
bool WatchedFolderScan::saveSlice(bool due) {
    Desktop& d = m_desktop;
    if (!m_listUnsaved) return true;
    if (!due && std::chrono::steady_clock::now() - m_listSaved < kListSaveEvery) return true;
    m_listUnsaved = false;
    const bool saved = saveGrid(d.state.VsOut, d.dataPath("FTPOUT.DAT"));
    // Counted from the save's end: a slow disk never makes saving the most of the round.
    m_listSaved = std::chrono::steady_clock::now();
    if (saved) m_savedRevision = d.state.VsOut.revision();
    else m_savedRevision.reset();
    if (saved) return true;
    d.Report_Event("F002", "E", "FTPOUT.DAT could not be written - the round is skipped and its files wait");
    skipRound();
    finish();
    return false;
}

WatchedFolderScan::FileStep WatchedFolderScan::takeFile(const Listed& file) {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    const std::string& name = file.name;
    const std::string upperName = upperAscii(name);
    if (upperName == m_trigger.of(s.Trigger_File_Name, [](const std::string& t) { return upperAscii(t); }))
        return FileStep::Next;
    if (upperName.size() >= 3 && upperName.compare(upperName.size() - 3, 3, "OLD") == 0) return FileStep::Next;
    if (refused(name, file.disk, platform::joinPath(s.Tovarno_Current, name), file.held)) return FileStep::Next;

    s.Fl = platform::joinPath(s.Tovarno_Current, name);
    // The file's path as the system's text (the folder's Windows form
    // mapped); the file system is asked through the listing's own bytes.
    const std::string path = platform::joinPath(m_folderDisk, name);
    // One look at the file itself (a link as the link) tells its kind, its
    // age and its size: no more questions of the file system a file.
    struct stat st {};
    if (::lstat(file.disk.c_str(), &st) != 0) return FileStep::Next;  // gone since the listing
    if (leftAsLink(st, file.disk, s.Fl)) return FileStep::Next;
    if (!S_ISREG(st.st_mode)) return FileStep::Next;  // no ordinary file
    if (changedJustNow(st)) {
        d.Report_Event("I297", "I", "File " + s.Fl + " changed less than 5 seconds ago - left for the next round");
        m_leftForLater = true;
        return FileStep::Next;
    }
    if (leftWhileWritten(file.disk, platform::fileHolder(file.disk, st, m_heldFolder.get()), s.Fl))
        return FileStep::Next;
    m_synName = endsWithNoCase(name, ".SYN") ? name : std::string();
    if (m_fromFilter && m_addedPaths.count(upperAscii(path))) return FileStep::Next;  // an earlier mask took it

    d.Write_Log("2100", kTrace);
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (static_cast<long long>(size) < kSmallestFile) {
        // A person's file is never deleted here: one its writer has just
        // made is empty, and its bytes follow. It waits until it has grown.
        m_leftForLater = true;
        tellOnce(file.disk, "SHORT", "File " + s.Fl + " is shorter than 4 bytes - left where it is until it grows");
        return FileStep::Next;
    }
    // Sent already, but its name could not be changed to .OLD: not again.
    if (m_sent.sentUnrenamed(s.Fl, static_cast<long long>(size), static_cast<long long>(st.st_mtim.tv_sec)))
        return FileStep::Next;
    if (inUnsentRow(path)) {
        // Its row goes out with this run; no second row, no second name.
        ++s.Files_Found_Count;
        return FileStep::Next;
    }

    d.Write_Log("2110", kTrace);
    s.Route_Name.clear();
    const bool wlx = m_wlx.of(s.User, [](const std::string& u) {
        const std::string user = upperAscii(u);
        return user == "WLXSTA1" || user == "WLXSTA2";
    });
    const bool attendance =
        !wlx && (endsWithNoCase(name, ".CLK") ||
                 (m_folderNo == 0 && m_attendanceFolder.of(s.settings.PATH + '\0' + s.Tovarno, [&s](const std::string&) {
                      return sameFolder(s.settings.PATH, s.Tovarno);
                  })));
    if (attendance) {
        s.Auto_Name_Flag = 1;
        const std::string given = d.callRoutine(d.routines.Attendance_File_Name, "Attendance_File_Name", s.Fl);
        s.Auto_Name_Flag = 0;
        if (trimBlanks(given).empty()) return FileStep::MaskEnds;
        s.File_Name_For_Varno = given;
    } else {
        d.Write_Log("2120", kTrace);
        const std::optional<long> number = Next_Transfer_Number(d);
        if (!number) {
            // Reported; the files wait for a round that can number them.
            skipRound();
            return FileStep::Stop;
        }
        d.Write_Log("2130", kTrace);
        const std::string digits = runningNumberRecord(*number, 5).substr(0, 5);
        s.File_Name_For_Varno = wlx ? "WLXSP" + digits.substr(2) : s.Hdr + digits;
    }

    d.Write_Log("2140", kTrace);
    ++s.Files_Found_Count;
    s.File_Ready_Flag = -1;
    if (s.Check_File_Length_Flag != -1) {
        addFile(path, &st);
        return m_skipped ? FileStep::Stop : FileStep::Next;
    }
    m_tries = 0;
    m_previousSize = 0;
    m_lastError = 0;
    m_lastErrorText.clear();
    sizeReading();
    return m_sizeTimer.isActive() ? FileStep::Waiting : (m_skipped ? FileStep::Stop : FileStep::Next);
}

// One reading of the size wait. When the wait goes on the timer is armed; when
// it ends here and the scan was waiting, the scan goes on.
void WatchedFolderScan::sizeReading() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    const bool resumed = m_tries > 0;
    std::error_code ec;
    const std::string path = Desktop::diskFolder(s.Fl);
    const auto raw = fs::file_size(onDisk(path), ec);
    const long long size = ec ? 0 : static_cast<long long>(raw);
    if (ec) {
        const FileError error = fileError(ec.value());
        m_lastError = error.number;
        m_lastErrorText = error.text;
    } else {
        m_lastError = 0;
        m_lastErrorText.clear();
    }

    bool ready = false;
    if (!ec && size == 0) {
        ready = true;
    } else if (!ec && size == m_previousSize && m_previousSize > 0) {
        d.Report_Event("7690", "I", s.Fl + " - Final File size is" + numberWithBlank(size));
        ready = true;
    } else if (++m_tries > kSizeTries) {
        if (m_lastError != 0)
            d.Report_Event("7700", "E", "Accessing file " + s.Fl + " failed  - Error: " + numberWithBlank(m_lastError) +
                                            " " + m_lastErrorText);
        d.Report_Event("7710", "E", s.Fl + " " + platform::utf8ToCp1255("בדיקת מוכנות הקובץ לשיגור הופסקה אחרי 20 נסיונות "));
    } else {
        if (m_previousSize > 0 && !ec)
            d.Report_Event("7610", "I", s.Fl + " - Current File size is" + numberWithBlank(size));
        m_previousSize = size;
        m_sizeTimer.start(sizeReadingMs);
        return;
    }

    s.File_Ready_Flag = ready ? -1 : 0;
    if (ready)
        addFile();
    else
        m_leftForLater = true;
    if (resumed) {
        if (m_skipped) {
            saveSlice();
            finish();
            return;
        }
        afterFile();
        run();
    }
}

void WatchedFolderScan::addFile(const std::string& foundFree, const struct stat* looked) {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    if (!m_synName.empty()) {
        // The new name comes last, so a file that is not added keeps its own.
        const std::string name = synTargetName(m_synName, platform::clock().now());
        const std::string folder = Desktop::diskFolder(s.Tovarno_Current);
        FileError error;
        if (moveFile(platform::joinPath(folder, m_synName), platform::joinPath(folder, name), error))
            s.Fl = platform::joinPath(s.Tovarno_Current, name);
    }
    s.Preset_Archive = 0;
    s.Preset_Request = 0;
    s.Aut_File_Name.clear();
    s.Chosen_Vault_Id.clear();
    const int rowsBefore = s.VsOut.rows();
    s.Automatic_Run = 1;
    s.Scan_Saves_List = true;
    struct Reset {
        DesktopState& s;
        ~Reset() {
            s.Automatic_Run = 0;
            s.Scan_Saves_List = false;
        }
    } reset{s};
    {
        FoundFree vouch(looked ? foundFree : std::string(), looked ? *looked : g_foundStatus);
        d.callRoutine(d.routines.Hosafat_Kovets_Le_Reshima_Leshigur, "Hosafat_Kovets_Le_Reshima_Leshigur");
    }
    if (s.VsOut.rows() > rowsBefore) {
        const std::string disk = Desktop::diskFolder(s.Fl);
        const std::string path = upperAscii(disk);
        m_told.forget(platform::toDisk(platform::Cp1255Path::fromText(disk)));
        m_addedPaths.insert(path);
        m_unsentPaths.insert(path);
        m_listUnsaved = true;
    }
}

void WatchedFolderScan::afterFile() {
    Desktop& d = m_desktop;
    m_takenSinceTest = false;
    d.Write_Log("2150", kTrace);
    if (!sendingFoldersReachable(d, "Timer_Check_Shigur_Timer/3",
                                 platform::utf8ToCp1255("שיגור קבצים לורנו - נסיון איתור הקובץ הבא לשיגור")))
        m_listingOpen = false;
}

void WatchedFolderScan::finish() {
    if (!m_running) return;
    m_running = false;
    m_heldFolder.reset();
    closeNumberBlocks();
    m_told.dropGone();
    if (auto done = std::move(m_done)) {
        m_done = nullptr;
        done();
    }
}

bool WatchedFolderScan::listSavedAsItIs() const {
    return m_savedRevision && *m_savedRevision == m_desktop.state.VsOut.revision();
}

bool WatchedFolderScan::inUnsentRow(const std::string& path) const {
    return !m_unsentPaths.empty() && m_unsentPaths.count(upperAscii(path)) > 0;
}

// A file a program still holds open for writing waits for a later round,
// however long the program pauses: told once while it waits. One whose
// holder cannot be told waits until it has been unchanged for the quiet
// time, told once with the reason.
bool WatchedFolderScan::leftWhileWritten(const platform::DiskPath& path, const std::string& shownPath) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return leftWhileWritten(path, platform::HolderAnswer{}, shownPath);
    return leftWhileWritten(path, st, shownPath);
}

bool WatchedFolderScan::leftWhileWritten(const platform::DiskPath& path, const struct stat& status,
                                         const std::string& shownPath) {
    return leftWhileWritten(path, platform::fileHolder(path, status), shownPath);
}

bool WatchedFolderScan::leftWhileWritten(const platform::DiskPath& path, const platform::HolderAnswer& holder,
                                         const std::string& shownPath) {
    switch (holder.holder) {
    case platform::Holder::Free:
        m_quiet.forget(path);
        return false;
    case platform::Holder::Written:
        m_quiet.forget(path);
        m_leftForLater = true;
        tellOnce(path, "WRITTEN", "File " + shownPath + " is still being written - left for a later round");
        return true;
    case platform::Holder::Unknown:
        // The quiet time counted here since it was first seen as it is, and
        // by its own times since its last change: the engine's rename of the
        // file it sends asks the latter too.
        if (m_quiet.quietLongEnough(path) && platform::unchangedFor(path, m_quiet.quietTime())) {
            m_quiet.forget(path);
            return false;
        }
        m_leftForLater = true;
        tellOnce(path, "UNKNOWN",
                 "File " + shownPath + " - whether a program still writes it cannot be told (" + holder.why +
                     ") - it is taken once it has been unchanged for " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_quiet.quietTime()).count()) +
                     " seconds");
        return true;
    }
    return false;
}

// A link in a sending folder is never followed: it is left where it is and
// told once, as a refused name is.
bool WatchedFolderScan::leftAsLink(const platform::DiskPath& disk, const std::string& shownPath) {
    struct stat st {};
    return ::lstat(disk.c_str(), &st) == 0 && leftAsLink(st, disk, shownPath);
}

bool WatchedFolderScan::leftAsLink(const struct stat& st, const platform::DiskPath& disk, const std::string& shownPath) {
    if (!S_ISLNK(st.st_mode)) return false;
    m_leftForLater = true;
    if (m_told.firstTime("LINK", disk))
        m_desktop.Report_Event("I298", "E", "File refused - a link is not followed, it is left where it is: " + shownPath);
    return true;
}

bool inSendingFolder(const DesktopState& s, const std::string& path) {
    auto canonical = [](const std::string& folder) {
        std::string text = platform::absolutePath(Desktop::diskFolder(folder));
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return upperAscii(text);
    };
    const std::string folder = canonical(platform::extractFileDir(path));
    for (const std::string* sending : {&s.Tovarno, &s.Tovarno2, &s.Tovarno3, &s.Move_From_Dir, &s.Zandlor_Folder})
        if (!sending->empty() && canonical(*sending) == folder) return true;
    return false;
}

void WatchedFolderScan::tellOnce(const platform::DiskPath& path, const std::string& kind, const std::string& text) {
    if (m_told.firstTime(kind, path)) m_desktop.Report_Event("I297", "I", text);
}

}  // namespace varno::desktop
