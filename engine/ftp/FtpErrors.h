#pragma once

#include <optional>
#include <string>
#include <string_view>

// The FTP component's numbered codes: progress and state messages, failures,
// questions to the owner, and the enumerations of its properties. The numbers
// are the interface; owners store and compare them.
namespace varno::ftp {

enum FtpInfo {
    ftpiConnected = 0,
    ftpiDisconnected = 1,
    ftpiResolvingHost = 2,
    ftpiReplyReceived = 3,
    ftpiCommandSent = 4,
    ftpiBusy = 5,
    ftpiResumeSupported = 6,
    ftpiProgress = 7,
    ftpiTransferDone = 9,
    ftpiListingDone = 10,
    ftpiLoggedIn = 11,
    ftpiTransferSize = 12,
    ftpiListingStarted = 13,
    ftpiEntryFound = 14,
    ftpiResumeNotSupported = 15,
    ftpiHostResolved = 17,
    ftpiNothingToDo = 18,
    // Something the server sent was refused and left out (an unsafe name,
    // a bad listing line, a folder with control bytes); the operation goes
    // on. The text says what.
    ftpiRefused = 20,
};

enum FtpError {
    ftpeNone = -1, // no failure recorded
    ftpeQuitRefused = 0,
    ftpeNetworkDown = 1,
    ftpeInvalidAddress = 2,
    ftpeInternal = 3,
    ftpeWinsock = 4,
    ftpeConnectionAborted = 5,
    ftpeConnectionReset = 6,
    ftpeTimedOut = 7,
    ftpeOutOfSockets = 8,
    ftpeNetworkUnreachable = 9,
    ftpeAddressNotAvailable = 10,
    ftpeConnectionRefused = 11,
    ftpeCommandFailed = 12,
    ftpeResolveFailed = 15,
    ftpeHostUnreachable = 17,
    ftpeNoServer = 18,
    ftpeLocalFile = 20,
    ftpeLocalWrite = 21,
    ftpeLocalRead = 22,
    ftpeNoRemoteFile = 23,
    ftpeServerRefused = 25,
    ftpeLoginFailed = 26,
    ftpeDataConnection = 27,
    ftpeResumeFailed = 28,
    ftpeAccessDenied = 29,
    ftpeBadUrl = 30,
};

enum TMFtpInfoNeeded {
    ftpnAccount = 0,
    ftpnServer = 1,
    ftpnLocalFile = 2,
    ftpnResumeMode = 3,
    ftpnPassword = 4,
    ftpnUsername = 5,
};

enum TMFtpProxyType {
    proxyNone = 0,
    proxyHost = 1,
    proxyHostUser = 2,
    proxyOpen = 3,
    proxySite = 4,
    proxyUserSite = 5,
    proxyGateway = 6,
};

enum TMFtpTransferType {
    AsciiTransfer = 0,
    BinaryTransfer = 1,
    AutoMode = 2,
};

enum TMFtpOperation {
    opNone = 0,
    opLogin = 1,
    opChangeDir = 2,
    opMakeDir = 3,
    opRemoveDir = 5,
    opDeleteFile = 7,
    opGetFile = 10,
    opPutFile = 12,
    opList = 14,
    opRename = 15,
    opParentDir = 17,
    opNoop = 19,
    opKeepAliveList = 23,
};

// Kinds of the notify listeners (kind 0 is the info kind, -1 the error kind).
enum FtpListenerKind {
    lkError = -1,
    lkInfo = 0,
    lkDirectoryChanged = 1,
    lkDirectoryCreated = 2,
    lkDirectoryDeleted = 3,
    lkFileDeleted = 4,
    lkFileReceived = 5,
    lkRenameDone = 6,
    lkFileStored = 7,
    lkQuit = 8,
    lkReady = 9,
    lkListingDone = 10,
    lkLoggedIn = 11,
    lkBusy = 12,
    lkAborted = 13,
    // 14 to 16 are kept free: nothing fires them.
};

namespace ftptext {
inline constexpr std::string_view NotConnected = "Not connected to server";
inline constexpr std::string_view Disconnected = "Disconnected";
inline constexpr std::string_view AlreadyBusy = "Already busy";
inline constexpr std::string_view CanResume = "This site can resume broken downloads/uploads";
inline constexpr std::string_view CannotResume = "This site cannot resume broken downloads/uploads";
inline constexpr std::string_view ResumeUnknown = "Resume method is unknown. The file will be overwritten";
inline constexpr std::string_view LoggedIn = "Logged in";
inline constexpr std::string_view NothingToDo = "Nothing to do";
inline constexpr std::string_view EntryFile = "File";
inline constexpr std::string_view EntryFolder = "Folder";
inline constexpr std::string_view AccessDenied = "Access denied or file not found";
inline constexpr std::string_view ResumeDownloadFailed = "Failed to resume download of file";
inline constexpr std::string_view ResumeUploadFailed = "Failed to resume upload of file";
inline constexpr std::string_view TimedOut = "Connection timed out";
inline constexpr std::string_view BadProtocol = "The protocol is not supported";
inline constexpr std::string_view InvalidSyntax = "Invalid syntax";
inline constexpr std::string_view UrlProblem = "Unexpected problem parsing URL";
inline constexpr std::string_view DataConnectionFailed = "Data connection failed";
inline constexpr std::string_view ListingLineTooLong = "Listing line too long";
inline constexpr std::string_view SizeUnknown = "The size of the remote file is unknown";
// What a sent PASS line shows wherever sent commands are reported.
inline constexpr std::string_view HiddenPass = "PASS <hidden>";
} // namespace ftptext

// The fixed text of an info code given without one (1, 5, 11, 15); empty
// for the others.
std::string DefaultInfoText(FtpInfo info);

// A sent command line as it may be shown: a PASS line loses its word.
std::string MaskCommandText(std::string_view line);

struct MappedSocketError {
    FtpError error;
    std::string text;
};

// A WinSock code as the component's failure; nullopt where the code is no
// failure (0, 10038, and 10057 while quitting).
std::optional<MappedSocketError> MapSocketError(int winsockCode, bool quitting);

} // namespace varno::ftp
