#pragma once
// The arrival notice: after the server check that follows a download, a
// person whose window is in the background is told that files arrived.

#include "desktop/main/TellQueue.h"

#include <functional>

namespace varno::desktop {

class IncomingSide;

void Hodaa_Mitparetset(IncomingSide& in);

// The waiting-files question (the form MsgFrm): 1 look at the files, 2
// download them all, 0 not now (its answer where nobody can answer).
inline constexpr const char* kWaitingFilesForm = "MsgFrm";
Tell waitingFilesQuestion(std::function<void(int answer)> answered);
// Gives the desktop's queue the way to show the form (the incoming hooks'
// showMsgFrm, else MsgFrm where a person can answer it).
void installWaitingFilesForm(IncomingSide& in);

}  // namespace varno::desktop
