#pragma once

#include "engine/ftp/FtpClient.h"

#include <string>
#include <string_view>
#include <vector>

// TKRNMFTP: the FTP connection the script interpreter drives. Its calls
// return when the work is done: the log-in waits for LoggedInFlag or
// ErrorTrapped (both raised by the owner's event handlers), the others run
// the component in synchronous mode. Failures arrive through TMFtp's events.
namespace varno::ftp {

class TKRNMFTP : public TMFtp {
  public:
    explicit TKRNMFTP(QObject* owner = nullptr);

    int CurrentFileSize = 0; // set by the interpreter for its progress figures
    bool LoggedInFlag = false;
    bool ReadyFlag = false;

    int FileCount() const { return GetFileCount(); }
    int DirCount() const { return GetDirCount(); }
    int GetFileCount() const { return Files().Count(); }
    int GetDirCount() const { return Folders().Count(); }

    void ConnectAndWait();
    void ListSync(std::string_view mask);
    void ListAsync(std::string_view mask);
    void ChangeDir(std::string_view folder) { ChangeDirectory(folder); }
    // The current folder without one trailing "/"; the root gives "".
    std::string GetCurrentDir() const;
    std::string RemoteDirectory() const { return GetCurrentDir(); }
    void SetRemoteDirectory(std::string_view folder) { ChangeDir(folder); }
    void SetTransferMode(TMFtpTransferType mode) { TransferMode = mode; }
    void PutFile(std::string_view localFile, std::string_view remoteName) {
        TMFtp::PutFile(localFile, remoteName);
    }
    void GetFile(std::string_view remoteName, std::string_view localFile) {
        TMFtp::GetFile(remoteName, localFile);
    }
};

} // namespace varno::ftp
