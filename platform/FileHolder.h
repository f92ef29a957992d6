#pragma once
// Who holds a file: free, written, or unknown. The answer is asked of the
// system where it has an honest one:
// - a write lease another process holds (a file server caching a client's
//   writes) makes our open fail at once: written;
// - the watch of the file's folder (inotify, kept from the program's start
//   by watchFolder) sees every user's opens, writes and closes on local file
//   systems and FUSE mounts: a file written to and not closed since is
//   written; one the watch has seen from its birth, closed, is free;
// - a read lease, where this program may take one (its own file), is
//   refused only while some process holds the file open for writing;
// - /proc, where this user may read the open files of every process.
// Where none of these can tell (a file opened before the watch began and
// not this user's, a FUSE, NFS or SMB file system, where a writer may be on
// another machine or behind the mount and a granted lease or a silent watch
// proves nothing), the answer is unknown, and unknown is never free: such a
// file is taken only once it has been unchanged for a longer quiet time
// (QuietWatch).
//
// Paths are the system's text (Cp1255Path); each reaches the file system
// through toDisk.

#include "platform/PathTypes.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>

namespace varno::platform {

enum class Holder { Free, Written, Unknown };

struct HolderAnswer {
    Holder holder = Holder::Free;
    std::string why;  // for Written and Unknown: how it was found, in English for the event text
};

// Starts watching a folder (once; later calls for it do nothing) for the
// program's life. False when it cannot be watched (missing, no watches left).
bool watchFolder(const Cp1255Path& folder);

// Who holds the file now. A file that is gone is free (there is nothing to
// take); a link or anything but a regular file is free too (the callers
// refuse those themselves).
HolderAnswer fileHolder(const Cp1255Path& path);

// The kind of file system a path is on, when it is one where a writer may be
// out of this machine's sight: "FUSE", "NFS", "SMB", "9P", "Ceph" or "AFS";
// empty for a local one.
std::string sharedFileSystemKind(const Cp1255Path& path);

// How long a file whose holder is unknown must stay unchanged (size,
// modification time, change time) before it is taken.
inline constexpr std::chrono::seconds kUnknownQuietTime{120};

// True when the file's modification and change times are both at least
// `quiet` ago by the machine's clock (for a road that keeps no count of its
// own); false when it cannot be read.
bool unchangedFor(const Cp1255Path& path, std::chrono::seconds quiet);

// The quiet time of files whose holder is unknown, counted by this program
// on its monotonic clock from the first time it saw the file as it is now.
class QuietWatch {
public:
    explicit QuietWatch(std::chrono::milliseconds quiet = kUnknownQuietTime) : m_quiet(quiet) {}
    void setQuietTime(std::chrono::milliseconds quiet) { m_quiet = quiet; }
    std::chrono::milliseconds quietTime() const { return m_quiet; }
    // True once the file has been seen unchanged for the quiet time; a
    // change starts the count again. False when the file cannot be read.
    bool quietLongEnough(const Cp1255Path& path);
    // The file was taken or is gone: its count is dropped.
    void forget(const Cp1255Path& path) { m_seen.erase(path.text()); }

private:
    struct Seen {
        off_t size = 0;
        struct timespec mtime {};
        struct timespec ctime {};
        ino_t inode = 0;
        std::chrono::steady_clock::time_point since;
    };
    std::chrono::milliseconds m_quiet;
    std::map<std::string, Seen> m_seen;
};

// Whether a process /proc shows holds the file (device, inode) through a
// descriptor opened for writing. `complete`, when given, tells whether the
// open files of every process could be read (those of other users often
// cannot).
bool writerInProc(dev_t device, ino_t inode, bool* complete = nullptr);

// A writer opening a file during one of our short leases has it broken with
// SIGIO, whose default ends the program: it is ignored unless someone
// already handles it (children still start with it at its default).
void leaseSignalHarmless();

}  // namespace varno::platform
