#pragma once
// The server check as far as start-up and polling need it: Get_Logs starts
// an engine run with the action GETLOGS, and its follow-up Timer_GetLogs_Timer
// waits for the engine (its progress shown, a stale flag seen, the time-out
// of automatic sending), then lists the waiting files of FTPLOGS.DAT in
// VsVarno and restarts the polling. The bureau's intake answers and version
// lines of FTPLOGS.DAT are left to the intake-answer and update-offer work.

#include <string>

#include "desktop/main/Grid.h"

namespace varno::desktop {

class EngineSide;

void Get_Logs(EngineSide& side);
void Timer_GetLogs_Timer(EngineSide& side);

// One line of FTPLOGS.DAT: a row of VsVarno when it announces a waiting
// file (true), nothing for answer and version lines. The VARNOCHK run of
// the bureau side lists only its clients' payroll files of "PTL" and "DVN".
bool addWaitingFileRow(Grid& vsVarno, const std::string& line, bool varnochk);

}  // namespace varno::desktop
