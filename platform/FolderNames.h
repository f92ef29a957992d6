#pragma once
// What a program has read of its folders, kept true by the kernel.
//
// A name that is not there, looked for without regard to case, costs a
// reading of the whole folder. FolderNames reads a folder once and then
// follows it through inotify: every entry made, removed or renamed in it,
// by this program or any other, reaches the copy before the copy answers.
// Where the kernel cannot tell every change (a network or FUSE file
// system, no inotify, a full event queue) the folder is read as before, at
// every look.

#include <sys/stat.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace varno::platform {

// True when the kernel tells every change made to the file system that
// holds `fd` (a local disk file system or memory): a watch there is honest.
bool changesAreTold(int fd);

class FolderNames {
public:
    FolderNames() = default;
    ~FolderNames();
    FolderNames(const FolderNames&) = delete;
    FolderNames& operator=(const FolderNames&) = delete;

    // As findNoCase (an exact match wins; among several others the lowest in
    // byte order), from the kept copy of the folder where it can be kept.
    std::optional<std::string> find(const std::string& folder, const std::string& name);
    // As resolveNoCase, each component through find. When `status` is given
    // and a path is found, it gets the status of what the path names, a link
    // followed (st_mode 0 for a link that leads nowhere): the one look that
    // answers whether it is there, what it is and how big.
    std::optional<std::string> resolve(const std::string& path, struct stat* status = nullptr);

    // Folders read from the disk so far (a folder read again counts again).
    int readings() const { return m_readings; }

private:
    struct Folder {
        // Lower-case disk name -> the disk names that fold to it.
        std::unordered_map<std::string, std::set<std::string>> names;
        // The folder itself: a name that still leads to it is answered from
        // the copy without opening the folder again.
        dev_t device = 0;
        ino_t inode = 0;
    };
    Folder* kept(const std::string& folder);
    static std::optional<std::string> fromCopy(const Folder& copy, const std::string& folder, const std::string& name);
    void takeEvents();
    void forgetAll();
    void forgetWatch(int wd);

    int m_fd = -1;
    bool m_started = false;
    int m_readings = 0;
    std::unordered_map<std::string, int> m_watchOf;  // folder as asked -> watch
    std::unordered_map<int, Folder> m_folders;       // watch -> names
    std::multimap<int, std::string> m_askedAs;       // watch -> folders as asked
};

// The program's one copy.
FolderNames& folderNames();

}  // namespace varno::platform
