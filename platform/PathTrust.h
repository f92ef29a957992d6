#pragma once
// May a folder or file of the installation be trusted? The programs run
// programs from their folders, read the bureau's secrets and the update
// guard from them and append their logs there: whoever else can write such
// a place can make the clerk run his program, read his file or write
// through his link. The rule is the one OpenSSH's StrictModes uses: an
// entry is trusted when it is this user's own, or when only root and this
// user can write it (owned by root, not writable by others, and writable by
// its group only when that group holds no account but this user's). The
// user's own entries are trusted here: the programs take group and other
// write from them at start (makeOwnModesPrivate).
//
// Also here: the opening of a file the programs append to (never through a
// link), and the reading of a small private state file (bounded, never
// blocking).

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace varno::platform {

enum class TrustKind { Folder, File };

struct TrustVerdict {
    bool trusted = false;
    bool missing = false;  // nothing stands at the name
    std::string why;       // when not trusted: why, in a few English words
};

// Judges the entry at the disk path `disk`. With `followLink` a link in its
// place is judged by what it leads to; without, a link is refused.
TrustVerdict judgeTrust(const std::string& disk, TrustKind kind, bool followLink = true);

// True when the group `gid` holds an account other than `uid` and root: a
// member by name, or an account whose primary group it is. An unknown group
// counts as holding others.
bool groupHoldsOtherAccounts(gid_t gid, uid_t uid);

// "<what> <path> is refused: <why>" for an event or a history line.
std::string untrustedText(const std::string& what, const std::string& path, const TrustVerdict& verdict);

// Opens `disk` for appending (created with `mode` when missing), never
// through a link, never blocking: a link standing at the name is removed (the
// file it leads to is left alone) and a file of our own made in its place,
// noted for takeReplacedLinks(); a name that is no regular file is refused
// (errno EINVAL). -1 on failure, errno set.
int openForAppend(const std::string& disk, mode_t mode = 0640);

// The links openForAppend replaced since the last call (disk paths); the
// programs tell them in their events or histories.
std::vector<std::string> takeReplacedLinks();

// Reads a small private state file: a regular file of this user's own, not
// a link, that no group or other may write, of at most `maxBytes`; opened
// without following a link and without blocking, its size taken from the
// open file before it is read, and never more than `maxBytes` read. Nothing
// with `missing` set when no file stands there; nothing with `why` set when
// one stands there that is refused.
std::optional<std::string> readSmallPrivateFile(const std::string& disk, std::size_t maxBytes, std::string& why,
                                                bool& missing);

}  // namespace varno::platform
