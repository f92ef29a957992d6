#pragma once
// The data folder's lock: the desktop that runs on a data folder holds it
// for its whole life, so that a second desktop on the same folder (another
// user's session on the same machine, a second start) can tell that the
// lists, answer files and engine runs there belong to a desktop already.
// An advisory lock (flock) on a file in the data folder: the kernel drops
// it when the holder ends, however it ends, so it is never stale.

#include <string>

namespace varno::desktop {

class DataFolderLock {
  public:
    enum class Outcome {
        Held,           // taken: this desktop holds the data folder
        HeldElsewhere,  // another desktop holds it
        CannotTell,     // the lock file is there but cannot be opened or is not a plain file
        NoLockFile,     // no lock file can be made (a folder this user cannot write)
    };

    // The lock file's name in the data folder.
    static constexpr const char* kFileName = "VARNOFTR-DATA.lock";

    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Tries to take the lock of the data folder `folder` (a disk path),
    // without waiting. `holderText` (the user id, say) is written into the
    // file with the process id once the lock is held, so that a refused
    // start can say whose desktop holds the folder.
    Outcome take(const std::string& folder, const std::string& holderText);
    void release();

    bool held() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }
    // What the holder wrote into the file (HeldElsewhere), as printable text.
    const std::string& holder() const { return m_holder; }
    // Why the file could not be used (CannotTell, NoLockFile).
    const std::string& error() const { return m_error; }

  private:
    int m_fd = -1;
    std::string m_path;
    std::string m_holder;
    std::string m_error;
};

}  // namespace varno::desktop

namespace varno::desktop {

class Desktop;

// At start, once the data folder is known: the desktop takes the data
// folder's lock. Held by another desktop (or not to be told), a plant that
// may not run twice tells the person why and ends; one that may run twice
// goes on and `shares` says so.
void holdDataFolder(Desktop& desktop, DataFolderLock& lock, bool mayRunTwice, bool& shares);

}  // namespace varno::desktop
