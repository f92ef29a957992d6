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
// damaged file means at most one more telling, never a stop. A file that
// holds more than a line or two that cannot be read, or is no file, or is
// far larger than any memory of waiting files, is damaged: set aside as
// "FTPTOLD.DAT.BAD" (said once, as event F010, when the memory has a
// desktop to say it), and what it showed whole is written anew.
//
// A new telling is one line added at the file's end; a file forgotten
// adds "<kind> - - <path>" for each kind told of it (a line of no file,
// which a reader that knows only tellings leaves out). A later line of a
// kind and path stands over an earlier one. When the file holds many lines
// that later ones stand over, and when lines of files gone are dropped (once
// a round), it is written anew beside itself and renamed into place. It is
// the owner's only. A kill leaves at most a last line cut short, which is
// left out on reading (the next line starts on a line of its own); when the
// file cannot be written what was told is still kept for this run.

#include <functional>
#include <map>
#include <optional>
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
    explicit ToldOnce(Desktop& desktop) { open(desktop); }
    void open(Desktop& desktop);
    // The memory in `file`; `tellDamage` is given the text that says it was damaged.
    void open(const platform::Cp1255Path& file, std::function<void(const std::string& text)> tellDamage = {});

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
    // Reads the file again when it changed, and from now on until the next
    // open or dropGone takes what this program's memories write as all that
    // changes it: a scan asks of thousands of files and looks at the file
    // once a slice of them, not once a file. What another program writes
    // meanwhile is read at the next look (at worst one telling more or
    // fewer).
    void look();

    // The form of a path in the file, and back (exposed for the tests).
    static std::string pathText(const platform::DiskPath& path);
    static platform::DiskPath diskPathOf(std::string_view text);

private:
    struct Told {
        std::string file;    // "<device>:<inode>[:<birth>]", empty when it could not be read
        std::string detail;  // "-" for none
    };
    using Key = std::pair<std::string, platform::DiskPath>;  // (kind, path)
    // With `fresh` false, and this memory looking since its last look and
    // no other memory of this program having written since, the file is not
    // looked at.
    void reloadIfChanged(bool fresh = false);
    // Counts a write of the file by this memory; `inStep`: what this memory
    // holds is what the file holds after it.
    void wrote(bool inStep);
    // Adds the lines at the file's end, or writes the file anew when it has
    // grown well past what it must hold or a whole write is owed.
    void add(const std::string& lines);
    void save();
    static std::string lineOf(const Key& key, const Told& told);

    platform::Cp1255Path m_file;
    std::function<void(const std::string& text)> m_tellDamage;
    std::string m_stamp;  // the memory file as last read or written: device, inode, time and size
    bool m_unsaved = false;
    size_t m_lines = 0;  // lines in the file, those stood over included
    std::optional<unsigned long long> m_lookedAt;  // the program's count of writes when this memory last looked
    std::map<Key, Told> m_told;  // (kind, path) -> the file told of
};

}  // namespace varno::desktop
