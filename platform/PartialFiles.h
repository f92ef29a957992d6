#pragma once
// Files a program writes beside their target and renames over it once they
// are whole (".NAME.varno-XXXXXX" beside NAME, ".httpget-XXXXXX"). While one
// exists it is partial: no folder listing of ours shows it (so no mask ever
// takes one), every end of the program removes the ones it still has, and
// the ones a killed program left are swept at the next start, from the
// journal the program keeps of them.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::platform {

// True for the name (no folder) of a partial file, also of the shorter form
// ".NAME.XXXXXX" earlier versions wrote: no listing shows one.
bool isPartialFileName(std::string_view name);
// True only for a name as this program makes them (".NAME.varno-XXXXXX",
// ".httpget-XXXXXX"): the only names the sweep deletes.
bool isOwnPartialFileName(std::string_view name);

// A new partial file ".NAME.varno-XXXXXX" beside the target (a disk path),
// created only once the journal names it, so a kill at any moment leaves
// nothing the next start's sweep does not know. The open descriptor
// (read and write), or -1 with errno set; its path in `partialPath`.
int createPartialFile(const std::string& targetDiskPath, std::string& partialPath);

// A new partial folder ".NAME.varno-XXXXXX" beside the target (a disk path), named
// in the journal before it is made; whatever is written into it goes with it
// (at every end of the program, and in the next start's sweep after a kill).
// False with errno set when it cannot be made.
bool createPartialFolder(const std::string& targetDiskPath, std::string& partialPath);

// The partial files of this process, by their disk paths.
void registerPartialFile(const std::string& diskPath);
void forgetPartialFile(const std::string& diskPath);
// Removes every partial file still registered (at an end of the program).
void removePartialFiles();

// From now on the partial files are listed in the journal `journalPath`,
// one a line: the folder, a tab, the partial file's name. The partial files
// an earlier run listed there are removed first, with what a zip library
// left beside one ("NAME.XXXXXX" for the partial file NAME). Only a regular
// file of this user named as this program names its partial files
// (isOwnPartialFileName), directly in the folder its line names, that
// folder being one of `ownFolders` or inside one, is removed; for any other
// line nothing is deleted and the returned list holds one error text. A
// partial folder of this user (not a link) is removed with all it holds. A
// journal that is not this user's regular file, or that others may write,
// is not read at all (one error text) and is replaced.
// A line naming a folder outside `ownFolders` names no partial file, unless
// `chosenFolders` (a program whose working copies may go to a folder the
// person chose): then it removes its file only when it is this user's
// regular file named so that no process holds open for writing. A journal that cannot be written is told
// through onPartialJournalFailure. The journal is kept open while the
// program runs, and may stand empty when nothing is partial; the program's
// end (removePartialFiles) removes it.
std::vector<std::string> usePartialJournal(const std::string& journalPath,
                                           const std::vector<std::string>& ownFolders, bool chosenFolders = false);

// Called, outside any lock and from whatever thread wrote the journal, when
// the journal cannot be written any more (once, until it is written again).
void onPartialJournalFailure(std::function<void(const std::string&)> told);

// The partial files a killed program left where no journal named them (one
// that could not be written): in each folder (not below it), this user's
// regular files named as this program names them (isOwnPartialFileName),
// that no process holds open for writing and that are not this run's own,
// are removed. How many went.
int sweepPartialFiles(const std::vector<std::string>& folders);

}  // namespace varno::platform
