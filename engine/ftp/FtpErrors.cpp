#include "engine/ftp/FtpErrors.h"

#include "engine/ftp/AsyncSocket.h"

namespace varno::ftp {

namespace {

struct SocketErrorRow {
    int from;
    int to;
    FtpError error;
    std::string_view text;
};

constexpr SocketErrorRow socketErrors[] = {
    {winsock::AccessDenied, winsock::AccessDenied, ftpeInvalidAddress, "Invalid address specified"},
    {winsock::InvalidArgument, winsock::InvalidArgument, ftpeInternal, ""},
    {winsock::TooManySockets, winsock::TooManySockets, ftpeOutOfSockets, "Out of sockets"},
    {winsock::AddressNotAvailable, winsock::AddressNotAvailable, ftpeAddressNotAvailable,
     "Address not available"},
    {winsock::NetworkDown, winsock::NetworkDown, ftpeNetworkDown, "Network is down"},
    {winsock::NetworkUnreachable, winsock::NetworkUnreachable, ftpeNetworkUnreachable, "Network unreachable"},
    {winsock::NetworkReset, winsock::NetworkReset, ftpeWinsock, "General Winsock Error"},
    {winsock::NoBufferSpace, winsock::NoBufferSpace, ftpeWinsock, "General Winsock Error"},
    {winsock::ConnectionAborted, winsock::ConnectionAborted, ftpeConnectionAborted,
     "Connection aborted due to timeout or other failure"},
    {winsock::ConnectionReset, winsock::ConnectionReset, ftpeConnectionReset, "Connection reset by peer"},
    {winsock::NotConnected, winsock::NotConnected, ftpeConnectionReset, "Connection reset by peer"},
    {winsock::TimedOut, winsock::TimedOut, ftpeTimedOut, "Connection timed out"},
    {winsock::ConnectionRefused, winsock::ConnectionRefused, ftpeConnectionRefused, "Connection Refused"},
    {winsock::HostUnreachable, winsock::HostUnreachable, ftpeHostUnreachable, "Host unreachable"},
    {winsock::HostNotFound, winsock::NoData, ftpeResolveFailed, "Address resolution error"},
};

} // namespace

std::string DefaultInfoText(FtpInfo info) {
    switch (info) {
    case ftpiDisconnected:
        return std::string(ftptext::NotConnected);
    case ftpiBusy:
        return std::string(ftptext::AlreadyBusy);
    case ftpiLoggedIn:
        return std::string(ftptext::LoggedIn);
    case ftpiResumeNotSupported:
        return std::string(ftptext::CannotResume);
    default:
        return {};
    }
}

std::string MaskCommandText(std::string_view line) {
    if (line.substr(0, 5) != "PASS ")
        return std::string(line);
    std::string out(ftptext::HiddenPass);
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
        out += "\r\n";
    return out;
}

std::optional<MappedSocketError> MapSocketError(int winsockCode, bool quitting) {
    if (winsockCode == 0 || winsockCode == winsock::NotSocket)
        return std::nullopt;
    if (winsockCode == winsock::NotConnected && quitting)
        return std::nullopt;
    for (const SocketErrorRow& row : socketErrors)
        if (winsockCode >= row.from && winsockCode <= row.to)
            return MappedSocketError{row.error, std::string(row.text)};
    return MappedSocketError{
        ftpeInternal, "Unexpected internal error (WinSock Error Code: " + std::to_string(winsockCode) + ")"};
}

} // namespace varno::ftp
