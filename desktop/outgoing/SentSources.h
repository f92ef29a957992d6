#pragma once
// Sources that went out but kept their names (the engine could not rename
// them to .OLD: a name too long for the dated suffix, a folder the user
// cannot write). Kept in FTPSENTSRC.DAT of the data folder, one line each:
// size, last-write time (seconds) and path, so that the watched-folder scan
// leaves such a file alone while it stays as it was sent.

#include <sys/stat.h>

#include <string>
#include <unordered_set>

namespace varno::desktop {

class Desktop;

void rememberSentSource(Desktop& desktop, const std::string& path, long long size, long long modified);

// The sources kept as the file was when last looked at: the scan asks for
// every file of a folder of thousands, and looks at the file once a slice
// of them (nothing writes it while the scan runs: it is written once a
// send's answers are read).
class SentSources {
public:
    // Reads the file again when it is another file or was written since.
    void look(const Desktop& desktop);
    // True when `path` (as listed: the folder as the settings give it and
    // the name) was sent with this size and time and kept its name.
    bool sentUnrenamed(const std::string& path, long long size, long long modified) const;

private:
    std::string m_file;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    off_t m_size = -1;
    timespec m_written{};
    std::unordered_set<std::string> m_lines;
};

}  // namespace varno::desktop
