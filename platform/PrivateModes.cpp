/*
 * Strips group and other write from a set of folders and the regular files directly in them, and
 * lists what changed. makeOwnModesPrivate gathers the folders, drops repeats by device and inode,
 * and hands each to narrowFolder, which tries the folder and then its entries through narrow.
 * Narrowed paths collect in one vector in CP1255 form, which privateModesReport turns into a log
 * line; the UTF-8 disk form serves only the system calls. distributionFolders changes no modes:
 * its list suits the otherFolders argument.
 */
#include "platform/PrivateModes.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/Cp1255.h"
#include "platform/Paths.h"

namespace varno::platform {

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// Takes group and other write from one entry (a disk path) when it is this
// user's own file or folder; true when its mode was narrowed.
bool narrow(const std::string& diskEntry, bool folder) {
    // The entry is opened first, then checked and changed through the descriptor, so a rename in
    // between cannot swap in another file. O_PATH needs no read permission on the file; with
    // O_NOFOLLOW it opens a link itself, which the S_ISREG test then rejects.
    const int fd = ::open(diskEntry.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : O_PATH));
    if (fd < 0) return false;
    struct stat st {};
    bool narrowed = false;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
        (st.st_mode & kOthersWrite) != 0) {
        // 07777 drops the file type bits and keeps the special ones: 0664 becomes 0644, 02775
        // becomes 02755.
        const mode_t mode = st.st_mode & 07777 & ~kOthersWrite;
        // A descriptor opened O_PATH cannot change a mode: its path in
        // /proc names the very file that was checked.
        narrowed = folder ? ::fchmod(fd, mode) == 0
                          : ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) == 0;
    }
    ::close(fd);
    return narrowed;
}

// The folder and the regular files directly in it, BUREAU.INI left alone.
void narrowFolder(const std::string& folder, std::vector<std::string>& narrowed) {
    const std::string disk = diskPath(Cp1255Path::fromText(folder)).bytes();
    if (narrow(disk, true)) narrowed.push_back(folder);
    DIR* dir = ::opendir(disk.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || ::strcasecmp(name.c_str(), "BUREAU.INI") == 0) continue;
        // Some file systems give DT_UNKNOWN for their entries, so those go on to narrow, whose
        // fstat decides.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (narrow(disk + "/" + name, false)) narrowed.push_back(joinPath(folder, name));
    }
    ::closedir(dir);
}

}  // namespace

std::vector<std::string> makeOwnModesPrivate(const std::string& dataFolder,
                                             const std::vector<std::string>& otherFolders) {
    std::vector<std::string> narrowed;
    std::vector<std::string> folders;
    if (!dataFolder.empty()) {
        folders.push_back(dataFolder);
        for (const char* name : kDataSubfolders)
            if (const auto sub = findNoCase(dataFolder, name); sub && dirExists(*sub)) folders.push_back(*sub);
    }
    for (const std::string& folder : otherFolders)
        if (!folder.empty() && dirExists(folder)) folders.push_back(folder);
    // A folder named twice (the same one under two settings, with or
    // without its last separator) is narrowed once.
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const std::string& folder : folders) {
        struct stat st {};
        // stat follows links, so a link and its target share one identity; a folder that cannot be
        // examined is skipped.
        if (::stat(diskPath(Cp1255Path::fromText(folder)).c_str(), &st) != 0) continue;
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        narrowFolder(folder, narrowed);
    }
    return narrowed;
}

std::vector<std::string> distributionFolders(const std::string& root) {
    std::vector<std::string> folders;
    if (root.empty()) return folders;
    folders.push_back(root);
    const std::string disk = diskPath(Cp1255Path::fromText(root)).bytes();
    DIR* dir = ::opendir(disk.c_str());
    if (!dir) return folders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A prefix match for the first, the whole name for the second: "Distrib2" passes,
        // "newklunt2" does not.
        if (::strncasecmp(name.c_str(), "distrib", 7) != 0 && ::strcasecmp(name.c_str(), "newklunt") != 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        folders.push_back(joinPath(root, name));
    }
    ::closedir(dir);
    return folders;
}

std::string privateModesReport(const std::vector<std::string>& narrowed) {
    if (narrowed.empty()) return {};
    constexpr std::size_t kNamed = 5;
    std::string text = "Group and other write was taken from " + std::to_string(narrowed.size()) +
                       (narrowed.size() == 1 ? " entry" : " entries") + " of the programs' folders: ";
    // With 7 entries, five are named and the text ends in " and 2 more".
    for (std::size_t i = 0; i < narrowed.size() && i < kNamed; ++i) text += (i ? ", " : "") + narrowed[i];
    if (narrowed.size() > kNamed) text += " and " + std::to_string(narrowed.size() - kNamed) + " more";
    return text;
}

}  // namespace varno::platform
