#pragma once
// Sources that went out but kept their names (the engine could not rename
// them to .OLD: a name too long for the dated suffix, a folder the user
// cannot write). Kept in FTPSENTSRC.DAT of the data folder, one line each:
// size, last-write time (seconds) and path, so that the watched-folder scan
// leaves such a file alone while it stays as it was sent.

#include <string>

namespace varno::desktop {

class Desktop;

void rememberSentSource(Desktop& desktop, const std::string& path, long long size, long long modified);
// True when `path` (as listed: the folder as the settings give it and the
// name) was sent with this size and time and kept its name.
bool sentUnrenamed(const Desktop& desktop, const std::string& path, long long size, long long modified);

}  // namespace varno::desktop
