#pragma once
// The server check: Get_Logs starts an engine run with the action GETLOGS,
// and its follow-up Timer_GetLogs_Timer waits for the engine (its progress
// shown, a stale flag seen, the time-out of automatic sending), then reads
// FTPLOGS.DAT: waiting files become rows of VsVarno, the bureau's intake
// answers move the rows of VsOut through their intake states, and version
// lines become update offers. The check ends by telling the user or, with
// automatic download, by fetching everything.

#include <QDate>

#include <string>
#include <string_view>
#include <vector>

#include "desktop/main/Grid.h"

namespace varno::desktop {

class EngineSide;
class IncomingSide;
struct DesktopState;

void Get_Logs(EngineSide& side);
void Timer_GetLogs_Timer(EngineSide& side);
void CMD_GET_LOGS_Click(IncomingSide& in);
void MNU_FILE_IN_BDIKA_Click(IncomingSide& in);

// One line of FTPLOGS.DAT: a row of VsVarno when it announces a waiting
// file (true), nothing for answer and version lines. The VARNOCHK run of
// the bureau side lists only its clients' payroll files of "PTL" and "DVN".
// Pro: the installation is a PRO one (its own version line is "PRO").
bool addWaitingFileRow(Grid& vsVarno, const std::string& line, bool varnochk, bool pro = false);

// The file name a line of the bureau's records begins with (a waiting
// file's record, a client's file of the bureau's check, a request or an
// answer line made of them): up to the blank before its first keyword field
// ("<letters>:"), so that a name with blanks stays whole; a line with no
// keyword field, up to its first blank. The engine's procedure takes a
// record's name by the same rule.
std::string waitingFileName(std::string_view line);

// The state an answer log's name moves an outgoing row to.
struct IntakeAnswer {
    int row = 0;              // the VsOut row, 0 when none
    bool changed = false;     // the status was written (the list must be saved)
    std::string trace;        // the last trace step reached
    std::vector<std::string> steps;  // every trace step, in order
};
// One answer line (with its 30 blanks) applied to VsOut.
IntakeAnswer applyIntakeAnswer(Grid& vsOut, const std::string& line);

// A SAS70 row dated more than 30 days from today, either way.
bool sas70RowIsOld(const std::string& shownDate, const QDate& today);

}  // namespace varno::desktop
