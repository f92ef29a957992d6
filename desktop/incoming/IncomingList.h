#pragma once
// The incoming list's two commands: save-as moves the selected files from
// the incoming folder to a path the user picks (salary files first handed to
// the payroll product's intake, a saved ".ZIP" unpacked by the engine on
// request); erase removes rows and leaves their files on disk.

#include <optional>
#include <string>

namespace varno::desktop {

class IncomingSide;
struct DesktopState;

void CMD_IN_SAVE_AS_Click(IncomingSide& in);
void CMD_IN_ERASE_Click(IncomingSide& in);
void Unzip_Incoming_Zip(IncomingSide& in, std::string& statusText);

}  // namespace varno::desktop
