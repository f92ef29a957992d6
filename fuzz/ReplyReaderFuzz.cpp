// The reply reader: the input is everything the server says on the control
// connection (greeting and replies, in whatever pieces), sent at once; the
// client logs in and asks for a folder change and the current folder.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FtpClientDriver.h"

using namespace varno;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536)
        return 0;
    fuzz::scratchFolder();
    fuzz::peer(); // before the client: its sockets go through the peer
    {
        ftp::TKRNMFTP client;
        fuzz::peer().serve(fuzz::MemoryFtpPeer::Mode::Raw,
                           std::string_view(reinterpret_cast<const char*>(data), size), &client);
        if (fuzz::logIn(client)) {
            client.ChangeDir("sub");
            client.ChangeToParentDirectory();
        }
    }
    // Sockets closed inside the waits are deleted only here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
