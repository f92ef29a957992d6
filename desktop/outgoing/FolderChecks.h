#pragma once
// Folder reachability, guarded deletes, the send log's size, and the test
// for a running internet software update, which every engine action runs
// first. The folder test and the guarded delete answer in
// state.Folder_Ok_Flag (-1 reachable or deleted, 0 failed) and report a
// failure: a box (not in automatic sending), a free line of FTPSEND.LOG, an
// event, and every 4th folder (60th deletion) failure an alert mail.

#include <string>

namespace varno::desktop {

class Desktop;

// The action text that tests or deletes without any report, and the caller
// name of the maintenance menu (a box only, nothing logged or counted).
inline constexpr const char* kNoLog = "NOLOG";
inline constexpr const char* kMaintenanceCaller = "TAHZUKA";

void Bdika_Haim_HaTikiya_Kayemet(Desktop& desktop, const std::string& folder, const std::string& procedure,
                                 const std::string& action);
void Delete_File_With_Alert(Desktop& desktop, const std::string& path, const std::string& procedure,
                            const std::string& action);
// Deletes FTPSEND.LOG above 100000 bytes; every failure is ignored.
void Trim_Send_Log(Desktop& desktop);
// True when the action may go on; sets state.Internet_Update_Busy. A
// flag VARNOFTP.FLG that no engine's run lock backs is removed.
bool Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet(Desktop& desktop);

// The run-time's error number and description for an errno value
// (53 file not found, 61 disk full, 70 permission denied, 75 access error, 76 path not found).
struct RuntimeError {
    long number = 0;
    std::string description;
};
RuntimeError runtimeError(int errnoValue, bool forFile);

}  // namespace varno::desktop
