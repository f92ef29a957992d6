#pragma once
// The FTP client as the interpreter drives it (synchronous, no automatic
// reconnection), pointed at the in-memory peer, for the fuzz targets.

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/ftp/SyncFtp.h"
#include "fuzz/MemoryFtpPeer.h"

namespace varno::fuzz {

inline const std::string& scratchFolder() {
    static const std::string folder = [] {
        // With TZ unset the C library reads /etc/localtime again at every
        // clock reading; the zone is no part of what is fuzzed.
        ::setenv("TZ", "UTC", 1);
        // Qt's own event dispatcher, which tells the peer when the client
        // is about to wait with nothing else to do.
        ::setenv("QT_NO_GLIB", "1", 1);
        static int argc = 1;
        static char name[] = "fuzz_ftp";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        // Files written and replaced thousands of times a second: in memory
        // where the system offers a place there.
        std::error_code error;
        const std::filesystem::path shm("/dev/shm");
        const std::filesystem::path base = std::filesystem::is_directory(shm, error) && ::access("/dev/shm", W_OK) == 0
                                               ? shm
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "varno-ftpfuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    return folder;
}

inline MemoryFtpPeer& peer() {
    scratchFolder(); // the application first: the peer listens to its event loop
    static MemoryFtpPeer p;
    return p;
}

// Connects and logs in; true when the log-in went through.
inline bool logIn(ftp::TKRNMFTP& client) {
    client.SetAsynchronous(false);
    client.AutoRetry = false;
    client.Passive = true;
    client.Cache = false;
    client.TimeOut = 3;
    client.ProgramFolder = scratchFolder();
    client.SetServer("127.0.0.1");
    client.Port = peer().port();
    client.Username = "fuzz";
    client.Password = "fuzz-secret";
    client.OnLoggedIn = [&client](ftp::TMFtp&) {
        client.SetAsynchronous(false);
        client.LoggedInFlag = true;
    };
    client.OnFtpReady = [&client](ftp::TMFtp&) { client.ReadyFlag = true; };
    client.OnFtpError = [&client](ftp::TMFtp&, ftp::FtpError, const std::string&) { client.ErrorTrapped = true; };
    client.ConnectAndWait();
    return client.LoggedInFlag && !client.ErrorTrapped;
}

} // namespace varno::fuzz
