#pragma once
// Files a program writes beside their target and renames over it once they
// are whole (".NAME.XXXXXX" beside NAME, ".httpget-XXXXXX"). While one
// exists it is partial: no folder listing of ours shows it (so no mask ever
// takes one), every end of the program removes the ones it still has, and
// the ones a killed program left are swept at the next start, from the
// journal the program keeps of them.

#include <string>
#include <string_view>

namespace varno::platform {

// True for the name (no folder) of a partial file.
bool isPartialFileName(std::string_view name);

// The partial files of this process, by their disk paths.
void registerPartialFile(const std::string& diskPath);
void forgetPartialFile(const std::string& diskPath);
// Removes every partial file still registered (at an end of the program).
void removePartialFiles();

// From now on the partial files are listed in the journal `journalPath`;
// the partial files an earlier run listed there are removed first.
void usePartialJournal(const std::string& journalPath);

}  // namespace varno::platform
