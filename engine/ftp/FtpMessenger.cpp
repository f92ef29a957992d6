/*
 * Turns an FTP client's events into prefixed log lines for a sink. The constructor hooks two
 * listeners onto the client; both go through AddLine, which drops blank texts and hands the sink
 * what ClassicLine builds. The listeners hold this object's pointer and the destructor takes them
 * off again, so the client must outlive the messenger.
 */
#include "engine/ftp/FtpMessenger.h"

#include "engine/ftp/TextHelpers.h"

namespace varno::ftp {

namespace {
// Indexed by Kind, so the order must follow the enum; the empty last entry is for Other.
constexpr std::string_view kPrefixes[] = {"SENT:       ", "ERROR:      ", "Exception:  ", "            ",
                                          "STATUS:     ", ""};
}  // namespace

TMFtpMessenger::TMFtpMessenger(TMFtp& client, Sink sink) : m_client(client), m_sink(std::move(sink)) {
    m_infoSlot = m_client.AddInfoListener(
        [this](TMFtp&, FtpInfo info, const std::string& text) { StatusListener(info, text); });
    m_errorSlot = m_client.AddErrorListener([this](TMFtp&, FtpError, const std::string& text) { ErrorListener(text); });
}

TMFtpMessenger::~TMFtpMessenger() {
    if (m_infoSlot >= 0) m_client.RemoveInfoListener(m_infoSlot);
    if (m_errorSlot >= 0) m_client.RemoveEventListener(lkError, m_errorSlot);
}

std::string TMFtpMessenger::ClassicLine(std::string_view text, Kind kind) {
    std::string line(kPrefixes[kind < Other ? kind : Other]);
    // Without the cast, letters of 0x80 and above would be negative where char is signed, and be
    // dropped.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32) line += c;
    return line;
}

void TMFtpMessenger::AddLine(std::string_view text, Kind kind) {
    if (trimBlanks(text).empty() || !m_sink) return;
    m_sink(kind, ClassicLine(text, kind));
}

void TMFtpMessenger::StatusListener(FtpInfo info, const std::string& text) {
    const TMFtpOperation op = m_client.CurrentOperation();
    if (op == opNoop || op == opKeepAliveList) return;  // keep-alive traffic is not shown
    switch (info) {
    case ftpiConnected: {
        const std::string& server = m_client.Server();
        std::string line;
        // The text is shown as the ip only when both it and the server's name are known and
        // differ.
        if (server.empty() && text.empty()) line = "Connected to specified server";
        else if (server.empty() || server == text) line = "Connected to " + text;
        else if (!text.empty()) line = "Connected to " + server + " (ip: " + text + ") ";
        else line = "Connected to " + server;
        AddLine(line + ", waiting for welcome message", Status);
        m_shownConnected = true;
        break;
    }
    case ftpiDisconnected:
        // A connection attempt that never came up ends without a "Disconnected" line, and a second
        // disconnect event adds none.
        if (m_shownConnected) AddLine("Disconnected", Status);
        m_shownConnected = false;
        break;
    case ftpiReplyReceived:
        AddLine(text, Reply);
        break;
    case ftpiCommandSent:
        AddLine(text, Sent);
        break;
    case ftpiLoggedIn:
        AddLine("Login successful", Status);
        break;
    case ftpiRefused:
        AddLine(text, Error);
        break;
    case ftpiResumeSupported:
    case ftpiResumeNotSupported:
    case ftpiNothingToDo:
        AddLine(text, Status);
        break;
    default:
        if (static_cast<int>(info) == 16) AddLine(text, Status);
        break;
    }
}

void TMFtpMessenger::ErrorListener(const std::string& text) { AddLine(text, Error); }

}  // namespace varno::ftp
