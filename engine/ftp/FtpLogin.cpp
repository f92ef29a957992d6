#include "engine/ftp/FtpClient.h"

#include "engine/ftp/TextHelpers.h"

#include <cctype>

namespace varno::ftp {

namespace {

// A reply shorter than the prefix, even an empty one, compares as unequal, so callers need no
// length check.
bool begins(const std::string& reply, std::string_view prefix) {
    return reply.compare(0, prefix.size(), prefix) == 0;
}

bool isDotted(const std::string& server) {
    return !server.empty() && server[0] >= '0' && server[0] <= '9';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "%" and two hex digits become that byte; any other "%" stays as it is.
std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound keeps both digits inside the text: in "a%20" the test is 1 + 2 < 4 and the
        // escape is read, while "a%2" keeps its "%".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For "%4a" this gives 4 * 16 + 10 = 74, the letter "J". Adding 2 to i skips the
                // digits, and the loop's own step passes the "%".
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace

// --- connecting -------------------------------------------------------------------

void TMFtp::Login() {
    // m_busy has to be cleared, or Connect would only report that the client is busy. m_urlState
    // is left as it is, so a request from OpenURL outlives this call.
    m_quitting = false;
    m_restoring = false;
    m_countdown = 0;
    m_busy = false;
    m_loggedIn = false;
    Connect();
}

void TMFtp::Connect() {
    m_reconnecting = false;
    if (m_busy) {
        reportInfo(ftpiBusy);
        return;
    }
    LastError = 0;
    // The log-in data and ServerType are not among the values reset here: a reconnect uses the
    // same names and passwords, and skips SYST once the type is known.
    m_currentDir.clear();
    m_multiCode.clear();
    m_lastErrorCode = ftpeNone;
    m_transferOk = true;
    m_multiLine = false;
    m_sizeSupported = true;
    m_noopSupported = true;
    m_controlRest.clear();
    m_reader.Reset();
    m_probeRetried = false;
    // A new session starts in the server's own type.
    forgetType();
    m_readerGuard = false;
    m_pending = nullptr;
    stopWait();
    --m_countdown;
    RenewSocket();
    if (trimBlanks(ProxyServer).empty())
        ProxyType = proxyNone;
    // The socket has to reach the proxy, so the proxy takes the place of Server and Port for the
    // connect. onGreeting puts the real pair back, because the commands that follow name the real
    // server.
    if (ProxyType != proxyNone) {
        m_realServer = Server();
        m_realPort = Port;
        SetServer(ProxyServer);
        Port = static_cast<std::uint16_t>(ProxyPort & 0xFFFF);
    }
    if (trimBlanks(Server()).empty()) {
        const std::string answer = trimBlanks(askInfo(ftpnServer));
        if (answer.empty()) {
            reportError(ftpeNoServer);
            finish();
            return;
        }
        SetServer(answer);
    }
    if (Port == 0)
        Port = 21;
    if (isDotted(Server())) {
        SetAddress(Server());
        SetPort(Port);
        TMSocket::Connect();
        checkSocketError(LastError);
        return;
    }
    reportInfo(ftpiResolvingHost, Server());
    ResolveHost(Server());
    checkSocketError(LastError);
}

void TMFtp::HostResolved() {
    // A failed lookup ends here; otherwise this picks up where Connect left off after ResolveHost,
    // with the same port and connect steps as for a numeric address.
    if (checkSocketError(LastError))
        return;
    UseResolvedAddress();
    SetPort(Port);
    m_addressText = GetAddressText();
    reportInfo(ftpiHostResolved, m_addressText);
    TMSocket::Connect();
    checkSocketError(LastError);
}

void TMFtp::controlTimedOut() {
    // The late answer of a lookup or connect must not go on with the log-in.
    const Hook closeHook = OnClose;
    // The hook is off while the socket closes, so this close cannot call it, and is put back for
    // the next connection.
    OnClose = nullptr;
    TMSocket::Close();
    OnClose = closeHook;
    m_errorText = ftptext::TimedOut;
    m_lastErrorCode = ftpeTimedOut;
    closeDataSockets();
    stopWait();
    reportError(ftpeTimedOut);
}

void TMFtp::onControlConnected() {
    if (checkSocketError(LastError))
        return;
    reportInfo(ftpiConnected, GetAddressText());
    m_readerGuard = false;
    m_controlRest.clear();
    m_reader.Reset();
    // The server speaks first in FTP, so the step for its greeting is set directly, without a
    // command. The reader was emptied above so that no rest of an earlier connection is taken for
    // the greeting.
    m_pending = step(&TMFtp::onGreeting);
    armWait(WaitKind::Reply);
}

// --- the log-in dialogue ------------------------------------------------------------

void TMFtp::greetingCheck(const std::string& reply) {
    // A type that is already set, by the caller or from an earlier reply, is never replaced here,
    // so the handlers can pass every reply through without harm.
    if (ServerType != ftpstAutoDetect)
        return;
    if (reply.find("NetTerm FTP server") != std::string::npos)
        ServerType = ftpstNetTerm;
    else if (LowerAscii(reply).find("chameleon ftp server") != std::string::npos)
        ServerType = ftpstChameleon;
}

void TMFtp::onGreeting(const std::string& reply) {
    // A URL request keeps its own course: whether it waited behind a QUIT (1) or came through
    // Login (2), it stands at 2 from here on.
    if (m_urlState == 0)
        m_operation = opLogin;
    else
        m_urlState = 2;
    if (!begins(reply, "2")) {
        failWith(ftpeServerRefused);
        return;
    }
    if (Username.empty())
        Username = askInfo(ftpnUsername);
    // With a proxy the greeting is the proxy's own and says nothing about the real server, so it
    // is not used to find the server type.
    if (ProxyType != proxyNone) {
        SetServer(m_realServer);
        Port = m_realPort;
    } else {
        greetingCheck(reply);
    }
    const std::string& s = Server();
    const std::string p = std::to_string(Port);
    const std::string& u = Username;
    switch (ProxyType) {
    case proxyNone:
        writeCommand("USER " + u, step(&TMFtp::onUserReply));
        break;
    case proxyHost:
        writeCommand("HOST " + s, step(&TMFtp::onHostReply));
        break;
    case proxyHostUser:
        // Port 21 is left out. For user "ann" on "host" with port 2121 the line is "USER
        // host:2121!ann"; the form with "@" further down gives "USER ann@host:2121".
        writeCommand(Port == 21 ? "USER " + s + "!" + u : "USER " + s + ":" + p + "!" + u,
                     step(&TMFtp::onUserReply));
        break;
    case proxyOpen:
        writeCommand("OPEN " + s, step(&TMFtp::onOpenReply));
        break;
    case proxySite:
        writeCommand("USER " + ProxyUsername, step(&TMFtp::onProxyUser));
        break;
    case proxyUserSite:
    case proxyGateway: // a gateway takes the user and the real server in one USER line
        writeCommand(Port == 21 ? "USER " + u + "@" + s : "USER " + u + "@" + s + ":" + p,
                     step(&TMFtp::onUserReply));
        break;
    }
}

void TMFtp::onHostReply(const std::string& reply) {
    greetingCheck(reply);
    // HOST must be answered with 3xx, whereas OPEN and SITE need 2xx before USER may follow.
    if (begins(reply, "3"))
        writeCommand("USER " + Username, step(&TMFtp::onUserReply));
    else
        failWith(ftpeServerRefused);
}

void TMFtp::onOpenReply(const std::string& reply) {
    greetingCheck(reply);
    if (begins(reply, "2"))
        writeCommand("USER " + Username, step(&TMFtp::onUserReply));
    else
        failWith(ftpeServerRefused);
}

void TMFtp::onProxyUser(const std::string& reply) {
    greetingCheck(reply);
    if (ProxyUsername.empty())
        ProxyUsername = askInfo(ftpnUsername);
    // A 2xx means the proxy wants no password, so PASS is skipped and SITE names the real server
    // at once. After a 3xx, onProxyPass sends the same SITE line.
    if (begins(reply, "2")) {
        writeCommand("SITE " + Server(), step(&TMFtp::onSiteReply));
    } else if (begins(reply, "3")) {
        if (ProxyPassword.empty())
            ProxyPassword = askInfo(ftpnPassword);
        writeCommand("PASS " + ProxyPassword, step(&TMFtp::onProxyPass));
    } else {
        failWith(ftpeLoginFailed);
    }
}

void TMFtp::onProxyPass(const std::string& reply) {
    greetingCheck(reply);
    if (begins(reply, "2"))
        writeCommand("SITE " + Server(), step(&TMFtp::onSiteReply));
    else
        failWith(ftpeLoginFailed);
}

void TMFtp::onSiteReply(const std::string& reply) {
    greetingCheck(reply);
    if (begins(reply, "2"))
        writeCommand("USER " + Username, step(&TMFtp::onUserReply));
    else
        failWith(ftpeCommandFailed);
}

void TMFtp::onUserReply(const std::string& reply) {
    greetingCheck(reply);
    // A 2xx already completes the log-in without a password; 3xx asks for one. The direct way and
    // the proxy ways all meet in this handler.
    if (begins(reply, "2")) {
        afterLogin();
    } else if (begins(reply, "3")) {
        // The answer is stored in Password, so a later log-in of this client does not ask again
        // unless it was empty.
        if (Password.empty())
            Password = askInfo(ftpnPassword);
        writeCommand("PASS " + Password, step(&TMFtp::onPassReply));
    } else {
        failWith(ftpeLoginFailed);
    }
}

void TMFtp::onPassReply(const std::string& reply) {
    greetingCheck(reply);
    if (begins(reply, "2")) {
        afterLogin();
    } else if (begins(reply, "3")) {
        // ACCT is sent only when the server answers PASS with 3xx; a 2xx there has already ended
        // the dialogue.
        if (Account.empty())
            Account = askInfo(ftpnAccount);
        writeCommand("ACCT " + Account, step(&TMFtp::onAcctReply));
    } else {
        failWith(ftpeLoginFailed);
    }
}

void TMFtp::onAcctReply(const std::string& reply) {
    greetingCheck(reply);
    if (begins(reply, "2"))
        afterLogin();
    else
        failWith(ftpeLoginFailed);
}

void TMFtp::afterLogin() {
    // SYST is needed only while the type is undecided. Both ways lead to the REST probe.
    if (ServerType == ftpstAutoDetect)
        writeCommand("SYST", step(&TMFtp::onSyst));
    else
        writeCommand("REST 100", step(&TMFtp::onRestProbe));
}

TMFtpServerType TMFtp::ServerTypeFromSyst(std::string_view reply) {
    // A refused SYST says nothing about the system, so its text is not searched.
    if (!reply.empty() && reply[0] == '5')
        return ftpstDefault;
    // Skips the code and the blank after it: "215 UNIX Type: L8" is searched as "UNIX TYPE: L8". A
    // reply of four characters or fewer leaves nothing to search and ends as ftpstDefault.
    std::string text = reply.size() > 4 ? std::string(reply.substr(4, 99)) : std::string();
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto has = [&text](std::string_view word) { return text.find(word) != std::string::npos; };
    struct Word {
        std::string_view word;
        TMFtpServerType kind;
    };
    static constexpr Word words[] = {
        {"UNIX", ftpstUNIX},        {"HP3000", ftpstHP3000},
        {"MPE", ftpstHP3000},       {"AS400", ftpstAS400},
        {"AS/400", ftpstAS400},     {"OS/400", ftpstAS400},
        {"OS-400", ftpstAS400},     {"OS400", ftpstAS400},
        {"OS2", ftpstOS2},          {"OS/2", ftpstOS2},
        {"BSD", ftpstBSD},          {"SUNOS", ftpstSunOS},
        {"CLIX", ftpstClix},        {"ULTRIX", ftpstULTRIX},
        {"MVS", ftpstMVS},          {"QVT", ftpstQVT},
        {"NCSA", ftpstNCSA},        {"WFTPD", ftpstWFTPD},
        {"WINDOWS_NT", ftpstMSFTP}, {"CHAMELEON", ftpstChameleon},
    };
    // The first word of the table found in the text wins, wherever it stands there: "UNIX Type: L8
    // Version: BSD-44" gives ftpstUNIX, because UNIX comes before BSD in the table.
    for (const Word& word : words)
        if (has(word.word))
            return word.kind;
    // VMS has to be tested before VM, since each text with "VMS" also holds "VM".
    if (has("VMS"))
        return has("MULTINET") ? ftpstVmsMultinet : ftpstVmsUcx;
    if (has("VM"))
        return has("VPS") ? ftpstVMVPS : ftpstVM;
    return ftpstDefault;
}

void TMFtp::onSyst(const std::string& reply) {
    greetingCheck(reply);
    if (begins(reply, "5"))
        ServerType = ftpstDefault;
    else if (ServerType == ftpstAutoDetect)
        ServerType = ServerTypeFromSyst(reply);
    writeCommand("REST 100", step(&TMFtp::onRestProbe));
}

void TMFtp::onRestProbe(const std::string& reply) {
    greetingCheck(reply);
    m_canResume = begins(reply, "3");
    // Some servers take REST only in binary mode (the session starts in
    // ASCII): the probe is tried once more in binary mode before the site
    // counts as unable to resume.
    if (!m_canResume && !m_probeRetried && begins(reply, "5")) {
        m_probeRetried = true;
        writeCommand("TYPE I", step(&TMFtp::onProbeType));
        return;
    }
    reportInfo(m_canResume ? ftpiResumeSupported : ftpiResumeNotSupported,
               std::string(m_canResume ? ftptext::CanResume : ftptext::CannotResume));
    // Takes back the restart mark of 100 that the probe may have left, as the next transfer would
    // otherwise start at byte 100.
    writeCommand("REST 0", step(&TMFtp::onRestUndo));
}

void TMFtp::onProbeType(const std::string& reply) {
    if (begins(reply, "2"))
        writeCommand("REST 100", step(&TMFtp::onRestProbe));
    else
        onRestProbe("500");
}

void TMFtp::onRestUndo(const std::string& reply) {
    greetingCheck(reply);
    // The answer to REST 0 does not matter; it only marks the end of the probe. A URL goes its own
    // way here, so InitialDirectory is not used for it.
    if (m_urlState > 0) {
        urlStep();
        return;
    }
    if (!InitialDirectory.empty() && SetInitialDirOnLogin) {
        std::string folder = InitialDirectory;
        if (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        writeCommand("CWD " + ServerPath(ServerType, folder, m_currentDir), step(&TMFtp::onInitialCwd));
        return;
    }
    writeCommand("PWD", step(&TMFtp::onLoginPwd));
}

void TMFtp::onInitialCwd(const std::string& reply) {
    if (!begins(reply, "2")) {
        // A refused initial folder does not fail the log-in: PWD asks for the folder the server
        // chose itself, and the session starts there.
        writeCommand("PWD", step(&TMFtp::onLoginPwd));
        return;
    }
    takeFolderFromReply(reply);
    reportInfo(ftpiLoggedIn);
    finish();
}

void TMFtp::onLoginPwd(const std::string& reply) {
    if (!begins(reply, "2")) {
        // Without a current folder the session is of no use: the log-in fails.
        m_operation = opNone;
        m_pending = nullptr;
        failWith(ftpeCommandFailed);
        return;
    }
    takeFolderFromReply(reply);
    reportInfo(ftpiLoggedIn);
    finish();
}

// --- quitting -------------------------------------------------------------------------

void TMFtp::Quit() {
    // Set before the command goes out, because reconnect reads it to tell the expected end of a
    // QUIT from a lost connection.
    m_quitting = true;
    if (!startOperation())
        return;
    writeCommand("QUIT", step(&TMFtp::onQuitReply));
    waitWhileBusy();
}

void TMFtp::onQuitReply(const std::string& reply) {
    m_loggedIn = false;
    if (!begins(reply, "2")) {
        failWith(ftpeQuitRefused);
        return;
    }
    // The session is over: a server that keeps the connection open after
    // saying goodbye is not waited for.
    if (Connected())
        Close();
}

// --- URLs --------------------------------------------------------------------------------

void TMFtp::OpenURL(std::string_view url) {
    if (m_busy) {
        reportInfo(ftpiBusy);
        return;
    }
    const std::string text = percentDecode(trimBlanks(url));
    if (LowerAscii(text.substr(0, 6)) != "ftp://") {
        m_errorText = ftptext::BadProtocol;
        reportError(ftpeBadUrl);
        return;
    }
    std::string rest = text.substr(6);
    std::string user;
    std::string password;
    bool credentials = false;
    const std::size_t slash = rest.find('/');
    // The last "@" before the first "/" ends the log-in part, so a password may hold "@":
    // "ann:p@ss@host/x" gives "ann:p@ss" and "host/x". An "@" in the path is not looked at.
    const std::size_t at = rest.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        const std::string pair = rest.substr(0, at);
        const std::size_t colon = pair.find(':');
        // A name without a password, as in "ann@host", is refused. Only the first colon splits the
        // pair, so the password may hold more of them.
        if (colon == std::string::npos) {
            m_errorText = ftptext::InvalidSyntax;
            m_busy = false;
            reportError(ftpeBadUrl);
            return;
        }
        user = pair.substr(0, colon);
        password = pair.substr(colon + 1);
        credentials = true;
        rest = rest.substr(at + 1);
    }
    std::string folder;
    if (const std::size_t cut = rest.find('/'); cut != std::string::npos) {
        // The folder keeps its leading "/": "host:2121/pub/a.txt" gives "/pub/a.txt" and leaves
        // "host:2121" for the port split below. At most 999 characters are taken.
        folder = rest.substr(cut, 999);
        rest = rest.substr(0, cut);
    }
    std::string host = rest;
    int port = Port;
    if (const std::size_t colon = rest.find(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        // The range check comes before the narrowing to 16 bits further down, where 65557 would
        // otherwise turn into 21.
        const auto number = ParseWholeNumber(rest.substr(colon + 1));
        if (!number || *number < 0 || *number > 65535) {
            m_errorText = ftptext::UrlProblem;
            reportError(ftpeBadUrl);
            return;
        }
        port = *number;
    }
    // Without a log-in in the URL the stored one is used, and the anonymous defaults fill in, and
    // stay in, whichever of the two is empty.
    if (!credentials) {
        if (Username.empty())
            Username = "anonymous";
        if (Password.empty())
            Password = "guest@varno.local";
        user = Username;
        password = Password;
    }
    m_urlFolder = folder;
    m_busy = true;
    fireNotify(OnFtpBusy, lkBusy);
    // The same user, password, host and port on a live session need no new log-in; the path is
    // tried at once.
    if (user == Username && password == Password && host == Server() && port == Port && m_loggedIn) {
        urlStep();
        return;
    }
    Username = user;
    Password = password;
    SetServer(host);
    Port = static_cast<std::uint16_t>(port);
    if (Connected()) {
        // A session for other log-in data has to end first. The state 1 lets the next greeting be
        // taken as the URL's, and m_quitting makes the coming close an expected one.
        m_urlState = 1;
        writeCommand("QUIT", step(&TMFtp::onQuitReply));
        m_quitting = true;
        return;
    }
    m_urlState = 2;
    Login();
}

void TMFtp::urlLoggedIn() {
    // A session that was reused is already marked and is not reported twice. For a new one,
    // m_settled also tells reconnect that there is a session to repair.
    if (!m_loggedIn) {
        m_loggedIn = true;
        m_settled = true;
        reportInfo(ftpiLoggedIn);
    }
}

void TMFtp::urlStep() {
    // Cleared at once, so that a later plain log-in does not end up in the URL steps.
    m_urlState = 0;
    // Without a path there is no folder to enter; PWD asks for the current one, and onUrlCwd reads
    // its 2xx reply in the same way as that of CWD.
    if (m_urlFolder.empty()) {
        writeCommand("PWD", step(&TMFtp::onUrlCwd));
        return;
    }
    std::string folder = m_urlFolder;
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    writeCommand("CWD " + ServerPath(ServerType, folder, m_currentDir), step(&TMFtp::onUrlCwd));
}

void TMFtp::onUrlCwd(const std::string& reply) {
    if (begins(reply, "2")) {
        m_operation = opChangeDir;
        takeFolderFromReply(reply);
        urlLoggedIn();
        onCwdReply(reply);
        return;
    }
    // A trailing "/" names a folder, so trying the last part as a file would be pointless and the
    // refusal is final.
    if (!m_urlFolder.empty() && m_urlFolder.back() == '/') {
        m_operation = opChangeDir;
        m_errorText = ftptext::AccessDenied;
        reportError(ftpeAccessDenied);
        finish();
        return;
    }
    // The path may be a file: "/pub/a.txt" becomes the remote name "a.txt" and the folder "/pub/",
    // which must be entered before the download.
    const std::size_t cut = m_urlFolder.rfind('/');
    m_remoteName = cut == std::string::npos ? m_urlFolder : m_urlFolder.substr(cut + 1);
    std::string folder = cut == std::string::npos ? std::string("/") : m_urlFolder.substr(0, cut + 1);
    writeCommand("CWD " + ServerPath(ServerType, folder, m_currentDir), step(&TMFtp::onUrlFile));
}

void TMFtp::onUrlFile(const std::string& reply) {
    if (!begins(reply, "2")) {
        failWith(ftpeNoRemoteFile);
        return;
    }
    m_operation = opNone;
    takeFolderFromReply(reply);
    urlLoggedIn();
    std::string local;
    if (OnFtpNeedInfo) {
        m_theFile = m_remoteName;
        local = askInfo(ftpnLocalFile, m_remoteName);
    }
    // Without a handler for the question, or with an empty answer, there is nowhere to store the
    // file, so the connection is closed.
    if (local.empty()) {
        m_busy = false;
        Close();
        return;
    }
    // The URL's own steps end here. Its busy mark and waiting step are cleared so that GetFile
    // starts as an operation of its own.
    m_busy = false;
    m_pending = nullptr;
    GetFile(m_remoteName, local);
}

} // namespace varno::ftp
