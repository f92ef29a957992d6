#pragma once
// Removing a file without waiting for its blocks. On a disk that gives
// freed blocks back to the device at once (mounted with discard, as many
// virtual machines' disks are) the last release of a file with data waits
// on the device: a third of a millisecond and more a file. The name goes
// at once, as unlink takes it; the file's last reference is let go on a
// worker thread, so the caller goes on. A file with other names (a hard
// link) keeps its data, as ever.

namespace varno::platform {

// unlink(2) of the file system's own path: 0, or -1 with errno set.
int unlinkReleasingLater(const char* diskPath);

}  // namespace varno::platform
