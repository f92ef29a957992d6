#pragma once
// The maintenance menu (MNU_TAHZUKA): the engine's history and the logs in
// the desktop's editor, the folders in its file manager, the test and
// trigger files of the automatic sending, the test mail and the logs or the
// lists mailed to the bureau's help desk; and the two items of the incoming
// menu that start the attendance-clock and food-clock unloading programs.

#include <string>

namespace varno::desktop {

class Desktop;

// Registers every item with the desktop's commands.
void registerMaintenanceCommands(Desktop& desktop);

// Kind 2 mails the outgoing and incoming lists, any other kind the logs; the
// outcome is told in a box.
void Send_Logs_By_Email(Desktop& desktop, int kind);

// The test mail (kind 3) with its attachment FTP/FTPTEST<ext>; the outcome in a box.
void sendTestMail(Desktop& desktop);

// The items that write into the main sending folder, after its test:
// ZZZTEST.DAT, the trigger file, READY.NOW, or READY.NOW to bring the next
// sending forward.
enum class SendingFolderFile { TestFile, Trigger, ReadyNow, BringForward };
void writeSendingFolderFile(Desktop& desktop, SendingFolderFile which);

// The desktop's editor on a file of the data folder (found whatever its case).
void showDataFile(Desktop& desktop, const std::string& name);
// The file manager on a folder (after its test unless `test` is false).
void browseFolder(Desktop& desktop, const std::string& folder, bool test);

// Starts the attendance-clock (PRIKA=) or food-clock (PRIKA2=) program.
void startClockProgram(Desktop& desktop, bool food);

}  // namespace varno::desktop
