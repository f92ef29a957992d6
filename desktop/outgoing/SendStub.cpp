/*
 * Gives Outgoing's send and list commands empty bodies; Sending.cpp defines the same methods, so a
 * program links one or the other.
 */
#include "desktop/outgoing/Outgoing.h"
namespace varno::desktop {
void Outgoing::Hachanat_Kovets_LeShigur_El_Varno() {}
void Outgoing::CMD_SEND_ALL_Click() {}
void Outgoing::SEND_ALL() {}
void Outgoing::CMD_SEND_Click() {}
void Outgoing::CMD_OUT_ERASE_Click() {}
void Outgoing::MNU_FILE_OUT_SAVEGRID_AS_TEXT_Click() {}
void Outgoing::Timer_Send_Files_Timer() {}
}
