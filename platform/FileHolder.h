#pragma once
// Who holds a file: free, written, or unknown. Free needs proof, and only
// two things prove it:
// - a read lease this program takes on the file (the kernel grants it
//   only while no process holds the file open for writing, under whatever
//   name, hard links included); only the file's owner may take one;
// - /proc, when the open files of every process could be read and none
//   holds the file open for writing.
// Written is what these find the other way, or a write lease another
// process holds (our open fails at once), or the folder's watch (inotify)
// having seen the file opened or written within the longer quiet time.
// The watch never answers free: its events merge and cannot be counted, a
// hard link's writes reach another folder's watch, and a writer may have
// opened the file before the watch began.
// Everything else is unknown: another account's file on a machine where
// this user cannot read every process's open files, a file on a FUSE, NFS
// or SMB file system (a writer may be behind the mount or on another
// machine, and a granted lease proves nothing there). Unknown is never
// free: such a file is taken only once it has been unchanged for the
// longer quiet time after its last change (QuietWatch, unchangedFor).
//
// Paths are the system's text (Cp1255Path), each reaching the file system
// through toDisk, or the file system's own bytes (DiskPath) as a listing
// gave them.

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
bool watchFolder(const DiskPath& folder);

// Who holds the file now. A file that is gone is free (there is nothing to
// take); a link or anything but a regular file is free too (the callers
// refuse those themselves).
HolderAnswer fileHolder(const Cp1255Path& path);
HolderAnswer fileHolder(const DiskPath& path);
// The same for a caller that has just looked at the file itself (lstat):
// `status` stands for that first look.
HolderAnswer fileHolder(const DiskPath& path, const struct stat& status);

// A folder held open while many of its files are asked of: the kind of its
// file system is read once. A file whose own device (of the descriptor our
// look opens) is the folder's is on that same file system: while the folder
// is held its file system stays in place, so no other can be given its
// device number meanwhile (a FUSE mount made after one went may get the
// number of the one that went; not while that one is held). A file on any
// other device (a mount on the file's own name) is asked of its own.
class HeldFolder {
public:
    explicit HeldFolder(const DiskPath& folder);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    // The kind (as sharedFileSystemKind gives it) of the folder's file
    // system when `device` is the folder's own; nullptr otherwise.
    const std::string* kindOn(dev_t device) const;

private:
    int m_fd = -1;
    bool m_known = false;
    dev_t m_device = 0;
    std::string m_kind;
};

// The same for a file of a held folder (`folder` may be nullptr).
HolderAnswer fileHolder(const DiskPath& path, const struct stat& status, const HeldFolder* folder);

// The kind of file system a path is on, when it is one where a writer may be
// out of this machine's sight: "FUSE", "NFS", "SMB", "9P", "Ceph" or "AFS";
// empty for a local one.
std::string sharedFileSystemKind(const Cp1255Path& path);
std::string sharedFileSystemKind(const DiskPath& path);

// How long a file whose holder is unknown must stay unchanged (size,
// modification time, change time) before it is taken, unless the
// installation sets its own (unknownQuietTime).
inline constexpr std::chrono::seconds kUnknownQuietTime{120};

// The longer quiet time of this program: the environment's
// VARNO_UNKNOWN_QUIET_SECONDS (a whole number of seconds, at least 1) when
// set, else kUnknownQuietTime. The desktop hands its environment to the
// engine, so both count the same time.
std::chrono::milliseconds unknownQuietTime();
// Sets it for this program (its tests).
void setUnknownQuietTime(std::chrono::milliseconds quiet);

// True when the file's modification and change times are both at least
// `quiet` ago by the machine's clock (for a road that keeps no count of its
// own); false when it cannot be read or its times lie ahead.
bool unchangedFor(const Cp1255Path& path, std::chrono::milliseconds quiet);
bool unchangedFor(const DiskPath& path, std::chrono::milliseconds quiet);
// The same for what fstat gave.
bool unchangedFor(const struct stat& status, std::chrono::milliseconds quiet);

// The quiet time of files whose holder is unknown, counted by this program
// on its monotonic clock from the first time it saw the file as it is now.
class QuietWatch {
public:
    // Without a time of its own it counts the program's (unknownQuietTime).
    QuietWatch() = default;
    explicit QuietWatch(std::chrono::milliseconds quiet) : m_quiet(quiet) {}
    void setQuietTime(std::chrono::milliseconds quiet) { m_quiet = quiet; }
    std::chrono::milliseconds quietTime() const { return m_quiet.count() >= 0 ? m_quiet : unknownQuietTime(); }
    // True once the file has been seen unchanged for the quiet time; a
    // change starts the count again. False when the file cannot be read.
    bool quietLongEnough(const Cp1255Path& path);
    bool quietLongEnough(const DiskPath& path);
    // The file was taken or is gone: its count is dropped.
    void forget(const Cp1255Path& path) { forget(toDisk(path)); }
    void forget(const DiskPath& path) { m_seen.erase(path.bytes()); }

private:
    struct Seen {
        off_t size = 0;
        struct timespec mtime {};
        struct timespec ctime {};
        ino_t inode = 0;
        std::chrono::steady_clock::time_point since;
    };
    std::chrono::milliseconds m_quiet{-1};
    std::map<std::string, Seen> m_seen;  // by the file's bytes on disk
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
