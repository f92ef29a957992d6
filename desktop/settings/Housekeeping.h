#pragma once
// Housekeeping of the desktop's folders, run without dialogs from the server
// check and the automatic-sending tick: old copies of the engine's history,
// old sent files the engine marked ".OLD" in the main sending folder, and old
// files of the engine's working folder. Each clean-up runs at most once a day
// in a program run; what it deletes of the sending and working folders is
// reported as events.

#include <optional>
#include <string>

namespace varno::desktop {

class Desktop;

// Repairs a date whose day and month the system's date settings swapped:
// "yyyymmdd" whose month field reads above 12 becomes "yyyyddmm";
// "dd/mm/yyyy" whose month field reads above 12 becomes "mm/dd/yyyy"; any
// other text is left as it is.
void Normalize_Date_Text(std::string& text);

// Days since 30 December 1899 of a "dd/mm/yyyy" text; nullopt when it is no date.
std::optional<long> Day_Number(const std::string& ddmmyyyy);

// With HISTORY "1", once a day: history copies in FTP/HISTORY dated more
// than 3 days ago or in the future are deleted.
void Delete_Old_History_Files(Desktop& desktop);
// In service mode, once a day: ".OLD" files of the main sending folder dated
// more than 60 days ago are deleted (events I040, I045, I050).
void Delete_Old_Files(Desktop& desktop);
// With automatic sending, in the hour 04, once a day: files of the working
// folder last written more than 6 days ago are deleted (events I940, I945,
// I950); a file an unsent outgoing row still takes as its source and
// answers kept aside ("*.KEPT") stay.
void Delete_Temporary_Files(Desktop& desktop);

}  // namespace varno::desktop
