#include "engine/ftp/SyncFtp.h"

#include <QCoreApplication>

namespace varno::ftp {

TKRNMFTP::TKRNMFTP(QObject* owner) : TMFtp(owner) {}

void TKRNMFTP::ConnectAndWait() {
    LoggedInFlag = false;
    ErrorTrapped = false;
    Login();
    // The lookup, the connect and every reply of the log-in have their
    // time-outs, so an event always comes.
    while (!LoggedInFlag && !ErrorTrapped && !ApplicationTerminating())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
