#pragma once
// File operations the shell did for the original: copying and listing.
// Paths are the system's text (Cp1255Path); each reaches the file system
// through toDisk.

#include "platform/PathTypes.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varno::platform {

// Copies a file over `to` (replacing it) so that `to` is never half
// written: the copy is made in its folder as a file without a name and
// given its name once whole, or, where the file system makes no such file
// or a file stands under the name, made beside it and renamed over. Keeps
// the source's modification time. On failure `error` says why and `to` is
// as it was. With `syncNow` false the copy is still written whole before
// it takes its name, but reaches the disk only with the next
// syncFileSystem() of its folder: many copies are then synced at once.
// The holes of a sparse source stay holes in the copy (the same bytes are
// read back; a sparse file of gigabytes takes no gigabytes of room).
// With `followLink` false a source that is a link is refused (the
// descriptor copied from is the file's own, checked to be a regular file).
bool copyFile(const Cp1255Path& from, const Cp1255Path& to, std::string& error, bool syncNow = true,
              bool followLink = true);
// The same copy from a source already open (`fromFd`, looked at as `st`),
// for a caller that has opened and looked at it itself: no second open and
// no second look. `from` names the source, for the same-file test.
bool copyOpenFile(int fromFd, const struct stat& st, const Cp1255Path& from, const Cp1255Path& to, std::string& error,
                  bool syncNow = true);
// Opens a source as copyFile opens it (read only; with `followLink` false
// a link is not followed), never waiting: a FIFO opens at once (a look at
// it tells it is no file), and a file another holds a lease on gives -1
// (EWOULDBLOCK), as a missing file or a link not followed does.
int openCopySource(const Cp1255Path& from, bool followLink);

// Copies made ahead, on worker threads, for a run of copies into one folder
// that asks for its sources in turn (a send of thousands of files): each
// source is opened as openCopySource opens it and copied as copyOpenFile
// copies it, into a file without a name in the folder, while the run is
// still deciding on the files before it. The run decides each file in its
// own order as before and names the copy only then (nameCopyAhead); a
// copy it does not name goes with its descriptor and leaves nothing
// behind. At most a window runs ahead (files and bytes): few descriptors
// are held and little room is taken. A file too large for the window, one
// that does not open at once, and any copy that fails are left to the run
// itself, which copies the usual way.
struct AheadSource {
    DiskPath from;
    bool followLink = false;
};
class AheadCopy {
public:
    AheadCopy() = default;
    AheadCopy(AheadCopy&& other) noexcept { *this = std::move(other); }
    AheadCopy& operator=(AheadCopy&& other) noexcept;
    ~AheadCopy();
    // The source as openCopySource opened it (-1: not opened ahead, or let
    // go once its copy was made) and what fstat gave of it (`looked`): the
    // bytes copied are these.
    int source = -1;
    bool looked = false;
    struct stat status {};
    // Its copy, not yet named (-1: none made ahead), and the room it takes.
    int copy = -1;
    std::uint64_t room = 0;
};
class CopiesAhead {
public:
    // `folder` is where the copies go (their names are given there).
    CopiesAhead(const DiskPath& folder, std::vector<AheadSource> sources);
    ~CopiesAhead();  // waits for the workers; copies never taken go
    CopiesAhead(const CopiesAhead&) = delete;
    CopiesAhead& operator=(const CopiesAhead&) = delete;
    // The `index`-th source's (in the order given), once its workers are
    // done with it; each is taken once, and those before it not taken are
    // let go. Empty for an index taken or passed already, or out of range.
    AheadCopy take(std::size_t index);
    // The room the copies made ahead and not yet taken take (or will take,
    // for those under way): the folder's free room is that much smaller.
    std::uint64_t roomAhead() const;
    // The sources given, in their order.
    const AheadSource& source(std::size_t index) const { return m_sources.at(index); }
    std::size_t size() const { return m_sources.size(); }

    // The window: at most this many files (one descriptor each, and no
    // more than the program may open beside its own) and bytes ahead; a
    // file larger than kLargestAhead is left to the run.
    static constexpr std::size_t kFilesAhead = 16384;
    static constexpr std::uint64_t kBytesAhead = std::uint64_t{256} << 20;
    static constexpr off_t kLargestAhead = off_t{16} << 20;
    // The copies made go to the disk every so many (and after the last).
    static constexpr std::size_t kSyncEvery = 2048;

private:
    struct State;
    void work();
    rlim_t m_openLimit = 0;  // the program's own limit of descriptors, while raised for the window
    std::vector<AheadSource> m_sources;
    std::unique_ptr<State> m_state;
};
// Gives a copy made ahead of `from` its name `to`, as copyOpenFile would
// have given it; where the name cannot be given so (a file stands under
// it), the copy made ahead (the same bytes, holes and time) is copied there
// the usual way (copyOpenFile). On failure `error` says why.
bool nameCopyAhead(AheadCopy& made, const Cp1255Path& from, const Cp1255Path& to, std::string& error);

// Writes to disk everything written so far on the file system of `folder`
// (one sync for many copies made with syncNow false). On failure `error`
// says why.
bool syncFileSystem(const std::string& folder, std::string& error);

// The room this user may still fill on the file system of `folder`, in
// bytes; nullopt when it cannot be read.
std::optional<std::uint64_t> freeRoom(const std::string& folder);

struct FolderEntry {
    std::string name;  // CP1255
    bool isDir = false;
};

// The entries of a folder, "." and ".." left out, in name order; empty when
// the folder cannot be read. Partial files (platform/PartialFiles.h) are
// left out too.
std::vector<FolderEntry> listFolder(const Cp1255Path& folder);

// How renameUnlessWritten ended.
enum class GuardedRename {
    Renamed,
    Changed,  // not the file `unchanged` describes: the name was kept
    Written,  // a writer held the file open, or opened it across the check and the rename: the name was kept
    Unknown,  // whether a program still writes it cannot be told and it changed within the longer quiet time: kept
    Failed,   // the file could not be opened or renamed (or another file stands under the new name)
};

// Renames the file `from` to `to` (never over a file that stands there) only
// while it is still the file the caller sent: `unchanged` accepts its status
// (size, times), and no process holds it open for writing or opens it so
// between that check and the rename. A read lease is held across both (a
// writer's open waits on it, and breaking it is seen); where no lease can be
// had, the open files in /proc are looked through before and after. A writer
// that came in anyway, or a change seen after the rename, puts the old name
// back, so the writer's bytes stay under the name it wrote to. Who holds
// the file is asked as every road asks it (platform/FileHolder.h): a file
// whose holder cannot be told (another account's, one on a shared file
// system) is renamed only when its last change is older than the longer
// quiet time (unknownQuietTime), as the desktop takes such a file. A lease
// another holds on the file is broken and waited for at most kLeaseLetGoWait;
// a holder that keeps it is a writer. On Failed, Written and Unknown,
// `error` says why.
// How long the guarded rename waits for another's lease on the file to be
// let go (a file server caching a client's writes) before it keeps the name.
inline constexpr std::chrono::milliseconds kLeaseLetGoWait{3000};

GuardedRename renameUnlessWritten(const Cp1255Path& from, const Cp1255Path& to,
                                  const std::function<bool(const struct stat&)>& unchanged, std::string* error = nullptr);

}  // namespace varno::platform
