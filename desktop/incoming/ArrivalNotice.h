#pragma once
// The arrival notice: after the server check that follows a download, a
// person whose window is in the background is told that files arrived.

namespace varno::desktop {

class IncomingSide;

void Hodaa_Mitparetset(IncomingSide& in);
// MsgFrm, where a person can answer it; elsewhere logged with answer 0.
int showWaitingFilesQuestion(IncomingSide& in);

}  // namespace varno::desktop
