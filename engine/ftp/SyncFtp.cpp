/*
 * Wraps the event-driven FTP component in calls a script can make one after another. The log-in
 * turns the event loop until a flag is raised; the list calls set mode and mask, then run List().
 */
#include "engine/ftp/SyncFtp.h"

#include <QCoreApplication>

namespace varno::ftp {

TKRNMFTP::TKRNMFTP(QObject* owner) : TMFtp(owner) {}

void TKRNMFTP::ConnectAndWait() {
    // Both flags are lowered before Login(), so an earlier outcome cannot end the wait.
    LoggedInFlag = false;
    ErrorTrapped = false;
    Login();
    while (!LoggedInFlag && !ErrorTrapped && !ApplicationTerminating()) {
        WaitForEvents();
    }
}

void TKRNMFTP::ListSync(std::string_view mask) {
    ReadyFlag = false;
    SetAsynchronous(false);
    FileMask = std::string(mask);
    List();
}

void TKRNMFTP::ListAsync(std::string_view mask) {
    ReadyFlag = false;
    SetAsynchronous(true);
    FileMask = std::string(mask);
    List();
}

std::string TKRNMFTP::GetCurrentDir() const {
    std::string folder = CurrentDirectory();
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace varno::ftp
