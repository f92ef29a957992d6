// A whole control and data session: the input holds the server's reply
// lines and, after a 0xFE byte, what it sends on the data connections. The
// client logs in, lists, fetches a file, sends one and changes folder.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <unistd.h>

#include "fuzz/FtpClientDriver.h"

using namespace varno;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536)
        return 0;
    const std::string& folder = fuzz::scratchFolder();
    const std::string upload = folder + "/up.txt";
    // The file the client sends; written again only if a run took it away.
    if (::access(upload.c_str(), R_OK) != 0)
        if (std::FILE* file = std::fopen(upload.c_str(), "wb")) {
            std::fputs("payroll\r\n", file);
            std::fclose(file);
        }
    fuzz::peer(); // before the client: its sockets go through the peer
    {
        ftp::TKRNMFTP client;
        fuzz::peer().serve(fuzz::MemoryFtpPeer::Mode::Session,
                           std::string_view(reinterpret_cast<const char*>(data), size), &client);
        if (fuzz::logIn(client)) {
            client.ListSync("");
            client.GetFile("a.txt", folder + "/a.txt");
            client.PutFile(upload, "up.txt");
            client.ChangeDir("sub");
        }
    }
    // Sockets closed inside the waits are deleted only here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
