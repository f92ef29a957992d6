#pragma once
// The FTP client's own lines, as the engine's log shows them in the classic
// style: "SENT:       " for commands, "ERROR:      " for errors, twelve
// blanks for server replies and "STATUS:     " for status lines. Each line
// goes to a sink (the engine writes it into its history).

#include <functional>
#include <string>
#include <string_view>

#include "engine/ftp/FtpClient.h"

namespace varno::ftp {

class TMFtpMessenger {
public:
    enum Kind { Sent = 0, Error = 1, Exception = 2, Reply = 3, Status = 4, Other = 5 };
    using Sink = std::function<void(Kind kind, const std::string& line)>;

    TMFtpMessenger(TMFtp& client, Sink sink);
    ~TMFtpMessenger();
    TMFtpMessenger(const TMFtpMessenger&) = delete;
    TMFtpMessenger& operator=(const TMFtpMessenger&) = delete;

    // One line in the classic style: prefix, then the text without control
    // characters. An empty text writes nothing.
    void AddLine(std::string_view text, Kind kind);
    static std::string ClassicLine(std::string_view text, Kind kind);

private:
    void StatusListener(FtpInfo info, const std::string& text);
    void ErrorListener(const std::string& text);

    TMFtp& m_client;
    Sink m_sink;
    int m_infoSlot = -1;
    int m_errorSlot = -1;
    bool m_shownConnected = false;
};

}  // namespace varno::ftp
