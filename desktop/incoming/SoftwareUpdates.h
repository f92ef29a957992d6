#pragma once
// Software updates of the bureau's products: one update run at a time
// (GETBRUN, GETGUI / GETPRO, GETLAWS), its outcome in VsIn, a failure's
// history sent to the bureau; giving up a waiting file or an offered update.

namespace varno::desktop {

class IncomingSide;

void Idcun_Tochna(IncomingSide& in);
void Timer_GetTochna_Timer(IncomingSide& in);
void Timer_send_Version_Log_Timer(IncomingSide& in);
void MNU_FILE_IN_DOWNLOAD_TEST_HAFAZA_Click(IncomingSide& in);

void MNU_FILE_IN_DONT_DOWNLOAD_Click(IncomingSide& in);
void Timer_DelFiles_Timer(IncomingSide& in);

}  // namespace varno::desktop
