#pragma once
// The modes of the programs' own folders and files. An older installation
// may have left the data folder, its FTP folder, the lists or the logs
// writable by the group or by everyone; at start both programs take that
// write away again, once, and say which ones they were.

#include <string>
#include <sys/types.h>
#include <vector>

namespace varno::platform {

// The widest mode a file this system writes may have: the owner reads and
// writes, the group only reads, others nothing.
inline constexpr mode_t kWidestFileMode = 0640;

// The folders of the data folder the programs write (any case): their
// work folder, the archives, articles, SAS70 intake, reports and history.
inline constexpr const char* kDataSubfolders[] = {"FTP", "ZIP", "ARTICLES", "SAS70", "REP", "HISTORY"};

// Takes group and other write from the data folder `dataFolder`, its
// folders of kDataSubfolders, each of `otherFolders` (the incoming folders,
// the distribution folders; an empty one or one named twice counts once)
// and every regular file directly in any of them. Only this user's own
// entries are touched, never through a link; BUREAU.INI is the bureau's and
// is left as it is (a reader refuses it when others may write it). Gives
// the entries whose mode was narrowed (paths as given, CP1255).
std::vector<std::string> makeOwnModesPrivate(const std::string& dataFolder,
                                             const std::vector<std::string>& otherFolders = {});

// The distribution root `root` (CP1255) and the folders in it that updates
// rotate: every "distrib*" (distrib, distrib1 to distrib3, distribX) and
// "newklunt", any case; only those that stand there as folders (not links).
std::vector<std::string> distributionFolders(const std::string& root);

// One line for a log that names what makeOwnModesPrivate narrowed (at most
// a few names, then how many more); empty when nothing was.
std::string privateModesReport(const std::vector<std::string>& narrowed);

}  // namespace varno::platform
