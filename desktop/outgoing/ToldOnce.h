#pragma once
// What the automatic road has told the user of a file that waits (too
// short, still being written, a name it cannot take, no room for its
// working copy), so that each is said once, not at every round: kept in
// FTPTOLD.DAT of the data folder, so that it outlives a restart of the
// program, a kill, a damaged list and a clock set back.
//
// One line a file and a kind of telling, CP1255 and CR LF as the
// program's other files: "<kind> <file> <detail> <path>". The file is
// "<device>:<inode>" and its time of birth where the file system keeps
// one: a file that is gone, or another file under the name, is told again,
// and its line is dropped once the file is gone. A kind that depends on
// the file's size gives it as the detail ("-" for none). The path is the
// name as the file system has it: bytes CP1255 cannot hold, control bytes
// and "%" are written "%XX". Lines that cannot be read are left out: a
// damaged file means at most one more telling, never a stop.
//
// The file is written whole beside itself and renamed into place, owner
// only; when it cannot be written what was told is still kept for this run.

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/PathTypes.h"

namespace varno::desktop {

class Desktop;

// The memory's file name in the data folder.
inline constexpr const char* kToldFile = "FTPTOLD.DAT";

class ToldOnce {
public:
    ToldOnce() = default;
    // The memory of the desktop's data folder.
    explicit ToldOnce(const Desktop& desktop) { open(desktop); }
    void open(const Desktop& desktop);
    // The memory in `file`.
    void open(const platform::Cp1255Path& file);

    // True when `kind` has not been told yet of the file at `path` (named
    // by the file system's bytes, so that two names the code page shows
    // alike are two files) as it is now, with `detail`; it is then
    // remembered, on disk at once, and the caller tells it.
    bool firstTime(std::string_view kind, const platform::DiskPath& path, std::string_view detail = {});
    // The file was taken (or its kind of waiting is over): what was told of it is forgotten.
    void forget(const platform::DiskPath& path);
    void forget(std::string_view kind, const platform::DiskPath& path);
    // Drops what was told of files that are gone or are other files now.
    void dropGone();

    // The form of a path in the file, and back (exposed for the tests).
    static std::string pathText(const platform::DiskPath& path);
    static platform::DiskPath diskPathOf(std::string_view text);

private:
    struct Told {
        std::string file;    // "<device>:<inode>[:<birth>]", empty when it could not be read
        std::string detail;  // "-" for none
    };
    void reloadIfChanged();
    void save();

    platform::Cp1255Path m_file;
    std::string m_stamp;  // the memory file as last read or written: device, inode, time and size
    bool m_unsaved = false;
    std::map<std::pair<std::string, platform::DiskPath>, Told> m_told;  // (kind, path) -> the file told of
};

}  // namespace varno::desktop
