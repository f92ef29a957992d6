// The script's FTP connection: the connection keys, CONNECT and DISCONNECT,
// transfer and data-connection modes, raw and site commands, the remote
// folder and file commands, and the remote existence tests and functions.

#include "engine/ftp/FtpMessenger.h"
#include "engine/ftp/SyncFtp.h"
#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/DateRoutines.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/IpMisc.h"
#include "engine/interpreter/NameHelpers.h"
#include "platform/Clock.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"

namespace varno::interp {

namespace {
std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }
std::string today() { return DateToText(platform::clock().now().date()); }
// Text that is no whole number, and numbers outside 1 to 65535, give 21: "2121" stays 2121, while
// "0" and "70000" become 21. The callers that cast the result to 16 bits rely on this range.
int portOr21(std::string_view text) {
    const auto n = ftp::ParseWholeNumber(trimControlsView(text));
    return (n && *n > 0 && *n < 65536) ? *n : 21;
}
}  // namespace

// Creates the client and ties it to this interpreter. The handlers capture `this` and reach the
// client through m_ftp, so both must live as long as events can arrive. The messenger comes last
// because it is built from the finished client object.
void Interpreter::setUpFtp() {
    m_ftp = std::make_unique<ftp::TKRNMFTP>();
    m_ftp->ProgramFolder = platform::extractFileDir(m_programPath);
    // LoggedInFlag is what cmdConnect reads after ConnectAndWait to choose between success and
    // "Unable to login.". With Cache off, DownloadSizesOf and RemoteFileSize may ask the server
    // for a size directly instead of going straight to the listing.
    m_ftp->OnLoggedIn = [this](ftp::TMFtp&) {
        m_ftp->SetAsynchronous(false);
        m_ftp->Cache = false;
        m_ftp->LoggedInFlag = true;
    };
    m_ftp->OnFtpReady = [this](ftp::TMFtp&) {
        m_ftp->ReadyFlag = true;
        m_ftp->SetAsynchronous(false);
    };
    // Errors are noted here, not thrown: ftpOperation clears the flag and the text before an
    // operation and reads the flag after it. An error without text keeps the message that came
    // before it.
    m_ftp->OnFtpError = [this](ftp::TMFtp&, ftp::FtpError, const std::string& text) {
        m_ftp->ErrorTrapped = true;
        if (!text.empty()) m_ftpErrorText = text;
    };
    m_ftp->OnFtpInfo = [this](ftp::TMFtp&, ftp::FtpInfo info, const std::string& text) { onFtpInfo(info, text); };
    // The client puts a question and takes the answer from `value`; a question that is not handled
    // here leaves `value` as it was.
    m_ftp->OnFtpNeedInfo = [this](ftp::TMFtp&, ftp::TMFtpInfoNeeded need, std::string& value) {
        if (need == ftp::ftpnResumeMode) {
            // Append wins when both modes are set; with neither, an existing file is overwritten.
            value = m_appendMode ? "Append" : m_resumeMode ? "Resume" : "Overwrite";
            return;
        }
        if (need != ftp::ftpnPassword && need != ftp::ftpnUsername) return;
        // The credential window; where nobody can answer, the log-in fails.
        const auto answer = platform::dialogs().input(
            "Password needed...",
            need == ftp::ftpnPassword ? "Access to the FTP host was denied, please provide a valid PASSWORD:"
                                      : "Access to the FTP host was denied, please provide a valid USER:",
            need == ftp::ftpnPassword ? std::string() : m_ftp->Username);
        if (!answer) return;
        if (need == ftp::ftpnPassword) {
            // The password is registered before the client gets it, because the messenger's lines
            // go to the same log and are masked against the secrets known at that moment.
            m_log.addSecret(*answer);
            m_ftp->Password = *answer;
        } else {
            m_ftp->Username = *answer;
        }
        value = *answer;
    };
    // Protocol lines go through WriteHistoryLine, so they reach the history file but not the log
    // window. Error lines carry the level LogResult and the others LogCommand, so the switches
    // that skip those levels drop them too.
    m_messenger = std::make_unique<ftp::TMFtpMessenger>(*m_ftp, [this](ftp::TMFtpMessenger::Kind kind, const std::string& line) {
        m_log.WriteHistoryLine(kind == ftp::TMFtpMessenger::Error ? LogResult : LogCommand, line);
    });
}

bool Interpreter::FtpConnected() const { return m_ftp && m_ftp->Connected(); }

// A guard for the start of a command: true means stop. It has then already set SuccessFlag to 0
// and logged the reason, so the caller just returns.
bool Interpreter::notConnected() {
    if (FtpConnected()) return false;
    SuccessFlag = 0;
    m_log.LogMessage(LogError, "   ---> Error: Not connected to a server!");
    return true;
}

// Runs one client call and tells whether it went through without the error handler being called.
// The flag has to be cleared first, or an error from an earlier call would count against this one.
// Exceptions are not caught here and pass to the caller.
bool Interpreter::ftpOperation(const std::function<void()>& operation) {
    m_ftp->ErrorTrapped = false;
    m_ftpErrorText.clear();
    operation();
    return !m_ftp->ErrorTrapped;
}

// Handles a line that sets a connection key. The value is what follows the keyword in the line,
// and the keyword without its last character names the script variable. The value goes to the
// client and to the variable; cmdConnect reads the variables again, so at log-in it is the
// variable that counts.
void Interpreter::cmdFtpKey(const CommandEntry& entry, const std::string& line) {
    const std::string_view keyword = trimControlsView(entry.keyword);
    const std::string value = UnquoteArgument(std::string_view(line).substr(keyword.size()));
    const std::string name(keyword.substr(0, keyword.size() - 1));
    switch (entry.command) {
    case Cmd::HOST: m_ftp->SetServer(value); break;
    case Cmd::USER: m_ftp->Username = value; break;
    case Cmd::PASSWORD:
        m_log.addSecret(value);
        m_ftp->Password = value;
        break;
    case Cmd::PORT: m_ftp->Port = static_cast<std::uint16_t>(portOr21(value)); break;
    case Cmd::PROXY: m_ftp->ProxyServer = value; break;
    case Cmd::PROXYPORT: m_ftp->ProxyPort = portOr21(value); break;
    // The proxy password is only made known to the log here; the client gets it in cmdConnect,
    // from the variable set below.
    case Cmd::PROXYPASSWORD: m_log.addSecret(value); break;
    case Cmd::TIMEOUT: {
        const auto n = ftp::ParseWholeNumber(trimControlsView(value));
        // Values up to 999 are seconds, larger ones milliseconds: "30" gives 30000 ms, "5000"
        // stays 5000 ms. Text that is no number gives 60000 ms. TimeOut is kept in whole seconds
        // and never falls below 1, so 500 ms would not round down to none.
        m_connectTimeoutMs = !n ? 60000 : (*n <= 999 ? *n * 1000 : *n);
        m_ftp->TimeOut = std::max(1, m_connectTimeoutMs / 1000);
        m_ftp->ReplyTimeOutMs = m_connectTimeoutMs;
        break;
    }
    // Returning instead of breaking skips the code after the switch, so no variable is set for
    // this key.
    case Cmd::SERVERTYPE: return;  // accepted and ignored: the server kind is found out
    default: break;
    }
    if (m_lineHoldsOutside) m_vars.SetOutsideVariable(name, value);
    else m_vars.SetVariable(name, value);
}

// Copies the connection variables into the client, then connects and waits. Success returns from
// the middle; the other ways out leave their reason in `failure` and meet at the end, where
// SuccessFlag becomes 0 and one error line is logged. Exceptions from the client are turned into
// the same kind of failure.
void Interpreter::cmdConnect() {
    std::string failure;
    try {
        m_ftp->AutoRetry = false;
        m_ftp->ErrorTrapped = false;
        m_ftp->SetServer(m_vars.GetVariable("HOST"));
        m_ftp->Username = m_vars.GetVariable("USER");
        m_ftp->Password = m_vars.GetVariable("PASSWORD");
        m_log.addSecret(m_ftp->Password);
        m_ftp->Port = static_cast<std::uint16_t>(portOr21(m_vars.GetVariable("PORT")));
        // Above 999 the value is milliseconds, as the key itself reads it.
        const auto timeout = ftp::ParseWholeNumber(trimControlsView(m_vars.GetVariable("TIMEOUT")));
        // "30" gives 30000 ms and "1500" stays 1500 ms, which makes TimeOut 1 second. A missing,
        // zero or negative value gives 60000 ms. Only values up to 999 are multiplied, so the
        // product cannot overflow.
        m_connectTimeoutMs = timeout && *timeout > 0 ? (*timeout <= 999 ? *timeout * 1000 : *timeout) : 60000;
        m_ftp->TimeOut = std::max(1, m_connectTimeoutMs / 1000);
        // The same time-out bounds the wait for every reply; a transfer or
        // listing may go without progress as long as TRANSTIMEOUT says.
        m_ftp->ReplyTimeOutMs = m_connectTimeoutMs;
        m_ftp->DataTimeOutMs = TransferTimeoutMs;
        m_ftp->ProxyServer = m_vars.GetVariable("PROXY");
        m_ftp->ProxyPort = portOr21(m_vars.GetVariable("PROXYPORT"));
        static constexpr ftp::TMFtpProxyType kProxyTypes[] = {ftp::proxyOpen, ftp::proxySite, ftp::proxyHost,
                                                              ftp::proxyHostUser, ftp::proxyUserSite};
        // The script counts proxy types from 1, the table from 0: "1" picks proxyOpen and "5"
        // proxyUserSite. With any other text the client keeps the type it has.
        if (const auto type = ftp::ParseWholeNumber(trimControlsView(m_vars.GetVariable("PROXYTYPE"))); type && *type >= 1 && *type <= 5)
            m_ftp->ProxyType = kProxyTypes[*type - 1];
        m_ftp->ProxyUsername = m_vars.GetVariable("PROXYUSER");
        m_ftp->ProxyPassword = m_vars.GetVariable("PROXYPASSWORD");
        m_log.addSecret(m_ftp->ProxyPassword);
        // The host name is looked up here only when no proxy is set. With a proxy the lookup is
        // left out, so a name that this machine cannot resolve does not stop the connection.
        if (!trimControlsView(m_ftp->ProxyServer).empty() || ResolveHost(m_ftp->Server()) != -1) {
            m_ftp->ConnectAndWait();
            if (m_ftp->LoggedInFlag) {
                m_vars.SetOutsideVariable("CurrentRemoteDir", m_ftp->GetCurrentDir());
                SuccessFlag = 1;
                return;
            }
            failure = "Unable to login.";
        } else {
            failure = "Unable to find host: " + m_ftp->Server();
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    SuccessFlag = 0;
    m_log.LogMessage(LogError, "   ---> Unable to Connect. Message: " + failure);
}

// The watchdog is armed before Quit and disarmed at the end on both paths. That is why the branch
// without a connection does not return early, and why an exception from Quit is caught here and
// turned into SuccessFlag 0. Either hook may be unset.
void Interpreter::cmdDisconnect() {
    if (m_hooks.armWatchdog) m_hooks.armWatchdog();
    if (!FtpConnected()) {
        notConnected();
    } else {
        SuccessFlag = 1;
        try {
            m_ftp->Quit();
        } catch (const std::exception&) {
            SuccessFlag = 0;
        }
        // The proxy is forgotten in the client and in the variables, also when Quit failed.
        // Clearing the client alone would not do, because cmdConnect fills it again from the
        // variables. HOST, USER and PASSWORD stay, so a later CONNECT can use them again.
        m_ftp->ProxyServer.clear();
        m_ftp->ProxyUsername.clear();
        m_ftp->ProxyPassword.clear();
        m_ftp->ProxyPort = 21;
        for (const char* name : {"PROXY", "PROXYPORT", "PROXYTYPE", "PROXYUSER", "PROXYPASSWORD"}) m_vars.SetVariable(name, "");
    }
    if (m_hooks.disarmWatchdog) m_hooks.disarmWatchdog();
}

// Needs no connection: the mode is kept in m_transferMode and in the client, so a script may
// choose it before CONNECT.
void Interpreter::cmdTransferMode(bool binary) {
    m_transferMode = binary ? 1 : 0;
    m_log.LogMessage(LogExecution, binary ? "   ---> BINARY transfer on!" : "   ---> ASCII transfer on!");
    m_ftp->SetTransferMode(binary ? ftp::BinaryTransfer : ftp::AsciiTransfer);
    SuccessFlag = 1;
}

// Like the transfer mode, this may be set before connecting. It leaves SuccessFlag as the last
// command set it.
void Interpreter::cmdPassive(bool on) {
    m_ftp->Passive = on;
    m_log.LogMessage(LogExecution, on ? "   ---> Passive Mode ON" : "   ---> Passive Mode OFF");
}

// The offset 9 skips the command word, and a line shorter than that makes substr throw
// std::out_of_range; the commands below use fixed offsets in the same way. SuccessFlag is not set
// to 1 here, and an exception from SendCommand goes to the caller.
void Interpreter::cmdDoCommand(const std::string& line) {
    if (notConnected()) return;
    m_ftp->SendCommand(SplitArguments(std::string_view(line).substr(9)).first);
}

// Unlike cmdDoCommand, this one catches the client's exceptions and reports the outcome in
// SuccessFlag.
void Interpreter::cmdRemoteExec(const std::string& line) {
    if (notConnected()) return;
    const std::string command = SplitArguments(std::string_view(line).substr(12)).first;
    try {
        m_ftp->SendCommand("SITE REXEC " + command);
        SuccessFlag = 1;
    } catch (const std::exception& e) {
        SuccessFlag = 0;
        m_log.LogMessage(LogError, std::string("   ---> Error during remote-EXEC: ") + e.what());
    }
}

// Sends one SITE CHMOD per file. A name without "*" or "?" is sent as it is, without asking
// whether it exists; a mask is first turned into names by a listing.
void Interpreter::cmdChmod(const std::string& line) {
    if (notConnected()) return;
    const auto [mode, name] = SplitArguments(std::string_view(line).substr(6));
    m_log.LogMessage(LogExecution, "   ---> " + today() + ": CHMOD " + mode + " on " + name);
    std::vector<std::string> names;
    if (name.find_first_of("*?") == std::string::npos) {
        names.push_back(name);
    } else {
        // `name` is a structured binding, which lambdas could not capture before C++20, so it is
        // captured under another name. The names are then copied out of the client's listing, and
        // the loop below no longer depends on it.
        ftpOperation([&, &pattern = name] { m_ftp->ListSync(pattern); });
        for (int i = 0; i < m_ftp->Files().Count(); ++i) names.push_back(m_ftp->Files().GetItem(i).FileName);
        // A mask that matches nothing leaves SuccessFlag as it was.
        if (names.empty()) return;
    }
    SuccessFlag = 1;
    for (const std::string& file : names) {
        // The time-out is started anew for each file, so a long list does not use up the time of a
        // single command. The first exception ends the loop with `break`, which still passes the
        // stop hook below.
        if (m_hooks.startTransferTimeout) m_hooks.startTransferTimeout(TransferTimeoutMs);
        try {
            m_ftp->SendCommand("SITE CHMOD " + mode + " " + file);
        } catch (const std::exception& e) {
            SuccessFlag = 0;
            m_log.LogMessage(LogError, std::string("   ---> Error during CHMOD: ") + e.what());
            break;
        }
    }
    if (m_hooks.stopTransferTimeout) m_hooks.stopTransferTimeout();
}

// Changes the remote folder and refreshes CurrentRemoteDir.
void Interpreter::cmdRemoteCd(const std::string& line) {
    const std::string folder = SplitArguments(std::string_view(line).substr(9)).first;
    if (!FtpConnected()) {
        notConnected();
    } else {
        SuccessFlag = ftpOperation([&] { m_ftp->ChangeDir(folder); }) ? 1 : 0;
    }
    // The variable takes what the client reports, not what was asked for, and is refreshed after a
    // failed change as well. The test is needed because FtpConnected also answers false when there
    // is no client at all.
    if (m_ftp) m_vars.SetOutsideVariable("CurrentRemoteDir", m_ftp->GetCurrentDir());
}

void Interpreter::cmdRemoteMd(const std::string& line) {
    const std::string folder = SplitArguments(std::string_view(line).substr(9)).first;
    if (notConnected()) return;
    m_log.LogMessage(LogExecution, "   ---> Remote Make Directory: " + inQuotes(folder));
    if (ftpOperation([&] { m_ftp->MakeDirectory(folder); })) {
        SuccessFlag = 1;
    } else {
        SuccessFlag = 0;
        // LastLineRecv is the last line the client received, so the log shows the server's own
        // reason.
        m_log.LogMessage(LogError, "   ---> Error: Remote Make Directory: " + m_ftp->LastLineRecv);
    }
}

// Runs `work` in the folder part of a remote name that holds "/", with the
// name's file part, and returns to the folder it was in.
void Interpreter::inRemoteFolderOf(std::string name, const std::function<void(const std::string&)>& work) {
    std::string saved;
    const bool hasFolder = name.find('/') != std::string::npos;
    if (hasFolder) {
        // The current folder must be read before the change, as it is the way back. For
        // "pub/a.txt" the work runs in "pub" with the name "a.txt"; a name without "/" changes no
        // folder.
        saved = m_ftp->GetCurrentDir();
        ftpOperation([&] { m_ftp->ChangeDir(RemoteDirPart(name)); });
        name = RemoteNamePart(name);
    }
    work(name);
    // The connection gives the root as the empty text.
    if (hasFolder) ftpOperation([&] { m_ftp->ChangeDir(saved.empty() ? std::string("/") : saved); });
}

// The log line comes before the connection test, so an attempt without a connection is recorded
// too. Names with a folder are handled by inRemoteFolderOf, so the deletion sees only the file
// part.
void Interpreter::cmdRemoteDelete(const std::string& line) {
    const std::string argument = SplitArguments(std::string_view(line).substr(13)).first;
    m_log.LogMessage(LogExecution, "   ---> " + today() + ": Deleting " + argument);
    if (notConnected()) return;
    inRemoteFolderOf(argument, [&](const std::string& name) {
        auto deleteOne = [&](const std::string& file) {
            if (ftpOperation([&] { m_ftp->DeleteFile(file); })) {
                SuccessFlag = 1;
            } else {
                SuccessFlag = 0;
                m_log.LogMessage(LogError, "   ---> Error during remote-delete: " + m_ftp->LastLineRecv);
            }
        };
        if (name.find_first_of("*?") == std::string::npos) {
            deleteOne(name);
            return;
        }
        // The whole folder is listed and the mask is applied here, so the result does not depend
        // on how the server reads masks. The names are gathered first, so nothing is deleted while
        // the client's listing is being walked. A mask without a match leaves SuccessFlag alone.
        ftpOperation([&] { m_ftp->ListSync(""); });
        std::vector<std::string> matching;
        for (int i = 0; i < m_ftp->Files().Count(); ++i) {
            const std::string file = m_ftp->Files().GetItem(i).FileName;
            if (NameMatchesMask(file, name)) matching.push_back(file);
        }
        for (const std::string& file : matching) deleteOne(file);
    });
}

// Only "*" makes the old name a mask here; a "?" is passed on as an ordinary character, unlike in
// cmdRemoteDelete. Names go to the client as given, without a change of folder.
void Interpreter::cmdRemoteRename(const std::string& line) {
    const auto [from, to] = SplitArguments(std::string_view(line).substr(13));
    if (notConnected()) return;
    auto renameOne = [&](const std::string& oldName, const std::string& newName) {
        if (ftpOperation([&] { m_ftp->RenameFile(oldName, newName); })) {
            SuccessFlag = 1;
        } else {
            SuccessFlag = 0;
            m_log.LogMessage(LogError, "   ---> Error during remote-rename: " + m_ftp->LastLineRecv);
        }
    };
    if (from.find('*') == std::string::npos) {
        renameOne(from, to);
        return;
    }
    ftpOperation([&] { m_ftp->ListSync(""); });
    // All matches are gathered before the first rename, so a file that gets a new name matching
    // the mask is not renamed a second time.
    std::vector<std::string> matching;
    for (int i = 0; i < m_ftp->Files().Count(); ++i) {
        const std::string file = m_ftp->Files().GetItem(i).FileName;
        if (NameMatchesMask(file, from)) matching.push_back(file);
    }
    for (const std::string& file : matching) renameOne(file, WildcardRename(file, to));
}

// The name ends at the first ")", so a name that holds one is cut there, and a line without ")"
// does nothing. The answer goes only to the log, and only files count: a folder of that name is
// reported as no file.
void Interpreter::cmdRemoteExistsCommand(const std::string& line) {
    std::string_view rest = std::string_view(line).substr(14);
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return;
    const std::string name = SplitArguments(rest.substr(0, close)).first;
    if (notConnected()) return;
    ftpOperation([&] { m_ftp->ListSync(name); });
    m_log.LogMessage(LogExecution, m_ftp->Files().Count() == 0 ? "   ---> No Remote file " + inQuotes(name) + "!"
                                                              : "   ---> Remote file " + inQuotes(name) + " exists!");
}

// Text that is no whole number sets the difference to 0 instead of keeping the earlier one.
void Interpreter::cmdHostTzDiff(const std::string& line) {
    const std::string hours = SplitArguments(std::string_view(line).substr(11)).first;
    if (const auto n = ftp::ParseWholeNumber(trimControlsView(hours))) {
        m_hostTzDiff = *n;
        m_log.LogMessage(LogExecution, "   ---> Host timezone difference: " + hours + " hrs");
    } else {
        m_hostTzDiff = 0;
        m_log.LogMessage(LogError, "   ---> ERROR: Host timezone difference forced to: 0 hrs");
    }
}

// Looks for a remote file or folder and logs the answer itself. Without a connection it answers
// false and, unlike the commands, leaves SuccessFlag untouched.
bool Interpreter::RemoteExists(const std::string& argument, bool directory) {
    if (!FtpConnected()) {
        m_log.LogMessage(LogExecution, std::string(directory ? "   ---> No Remote directory " : "   ---> No Remote file ") +
                                           inQuotes(argument) + "!");
        return false;
    }
    bool found = false;
    inRemoteFolderOf(argument, [&](const std::string& name) {
        const std::string part = FileNamePart(name);
        if (directory) {
            // For a folder, the listing of the parent is searched by name, which also lets `part`
            // be a mask.
            ftpOperation([&] { m_ftp->ListSync(""); });
            for (int i = 0; i < m_ftp->Folders().Count() && !found; ++i)
                found = NameMatchesMask(FileNamePart(m_ftp->Folders().GetItem(i).FileName), part);
            m_log.LogMessage(LogExecution, found ? "   ---> Remote directory " + inQuotes(part) + " exists!"
                                                 : "   ---> No Remote directory " + inQuotes(argument) + "!");
            return;
        }
        if (name.find_first_of("*?") != std::string::npos) {
            ftpOperation([&] { m_ftp->ListSync(name); });
        } else {
            // The name is first listed with a star, then alone if that brings no files. "report"
            // may so bring "report.txt" too, which is why each entry is compared with `part` again
            // below.
            ftpOperation([&] { m_ftp->ListSync(name + "*"); });
            if (m_ftp->Files().Count() == 0) ftpOperation([&] { m_ftp->ListSync(name); });
        }
        if (m_ftp->Files().Count() == 0 && m_ftp->Folders().Count() == 0) {
            m_log.LogMessage(LogExecution, "   ---> No Remote file " + inQuotes(argument) + "!");
            return;
        }
        for (int i = 0; i < m_ftp->Files().Count() && !found; ++i)
            found = NameMatchesMask(FileNamePart(m_ftp->Files().GetItem(i).FileName), part);
        // A folder of that name also makes the file test true.
        for (int i = 0; i < m_ftp->Folders().Count() && !found; ++i)
            found = NameMatchesMask(FileNamePart(m_ftp->Folders().GetItem(i).FileName), part);
        m_log.LogMessage(LogExecution, found ? "   ---> Remote file " + inQuotes(part) + " exists!"
                                             : "   ---> No Remote " + inQuotes(argument) + "!");
    });
    return found;
}

// Asks for a file's size by SIZE and by listing, and keeps both answers apart for bound(). `name`
// should carry no folder, because it is matched against the bare names of the listing.
Interpreter::DownloadSizes Interpreter::DownloadSizesOf(const std::string& name) {
    DownloadSizes sizes;
    // Clears m_askingSizes on each way out, also when a client call throws.
    struct Asking {
        bool& on;
        ~Asking() { on = false; }
    } asking{m_askingSizes};
    m_askingSizes = true;
    // Both answers are asked: a server may give a size in one that the file
    // does not have, and the smaller bounds what a download may bring.
    const std::string plain = trimControls(name);
    const bool single = !plain.empty() && plain.front() != '-' && plain.find_first_of("*?;") == std::string::npos;
    if (!m_ftp->Cache && single) {
        std::optional<std::int64_t> asked;
        ftpOperation([&] { asked = m_ftp->FileSize(name); });
        // A size of 0 is treated like no answer, so bySize then keeps its starting value; a
        // refused answer is marked separately.
        if (m_ftp->SizeAnswerRefused()) sizes.refused = true;
        else if (asked && *asked > 0) sizes.bySize = *asked;
    }
    ftpOperation([&] { m_ftp->ListSync(name); });
    sizes.listed = m_ftp->Files().Count() > 0;
    for (int i = 0; i < m_ftp->Files().Count(); ++i) {
        const ftp::MFtpFileInfo& info = m_ftp->Files().GetItem(i);
        if (!NameMatchesMask(FileNamePart(info.FileName), name)) continue;
        const std::string& text = info.Size;
        // Only the first matching entry is looked at. A number of up to 18 digits always fits a
        // long long, whose largest value has 19, so std::stoll cannot throw here.
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
            if (text.size() > 18) sizes.refused = true;  // no file of this engine's world is that large
            else sizes.byListing = std::stoll(text);
        }
        break;
    }
    return sizes;
}

// A negative size means there is no answer. With 500 and 300 the bound is 300; with -1 and 300 it
// is 300 as well; with neither known the result is negative.
long long Interpreter::DownloadSizes::bound() const {
    if (bySize < 0) return byListing;
    if (byListing < 0) return bySize;
    return std::min(bySize, byListing);
}

// Returns 0 without a connection, after an exception, or when the listing holds no files. It
// returns -1 when there are files but none matches, or when the matching one has no readable size.
long long Interpreter::RemoteFileSize(const std::string& argument) {
    if (!FtpConnected()) return 0;
    long long size = 0;
    try {
        inRemoteFolderOf(argument, [&](const std::string& name) {
            // SIZE answers without the server reading its folder. The listing
            // still answers where SIZE cannot: a mask, a listing kept in the
            // cache, a file SIZE does not find or finds empty (an empty file
            // and no file differ only in the listing), a server without SIZE.
            const std::string plain = trimControls(name);
            if (!m_ftp->Cache && !plain.empty() && plain.front() != '-' && plain.find_first_of("*?;") == std::string::npos) {
                std::optional<std::int64_t> asked;
                ftpOperation([&] { asked = m_ftp->FileSize(name); });
                if (asked && *asked > 0) {
                    size = *asked;
                    // This leaves only the lambda, so inRemoteFolderOf still changes back to the
                    // earlier folder.
                    return;
                }
            }
            ftpOperation([&] { m_ftp->ListSync(name); });
            if (m_ftp->Files().Count() == 0) return;
            size = -1;
            for (int i = 0; i < m_ftp->Files().Count(); ++i) {
                const ftp::MFtpFileInfo& info = m_ftp->Files().GetItem(i);
                if (!NameMatchesMask(FileNamePart(info.FileName), name)) continue;
                const bool number = !info.Size.empty() && info.Size.size() < 19 &&
                                    info.Size.find_first_not_of("0123456789") == std::string::npos;
                size = number ? std::stoll(info.Size) : -1;
                break;
            }
        });
    } catch (const std::exception&) {
        size = 0;
    }
    return size;
}

// Both variables are set to the current moment first, so each way out without a matching file
// leaves a usable date and time. The function returns the date; the time is found only in
// REMOTEFILETIME.
std::string Interpreter::RemoteFileStamp(const std::string& argument) {
    const QDateTime now = platform::clock().now();
    std::string value = DateToText(now.date());
    m_vars.SetVariable("REMOTEFILEDATE", value);
    m_vars.SetVariable("REMOTEFILETIME", now.time().toString(QStringLiteral("hh:mm:ss")).toStdString());
    if (!FtpConnected()) return value;
    try {
        inRemoteFolderOf(argument, [&](const std::string& name) {
            ftpOperation([&] { m_ftp->ListSync(name); });
            for (int i = 0; i < m_ftp->Files().Count(); ++i) {
                const ftp::MFtpFileInfo& info = m_ftp->Files().GetItem(i);
                if (!NameMatchesMask(FileNamePart(info.FileName), FileNamePart(name))) continue;
                // The conversion comes before the first assignment: if it throws, the returned
                // value and both variables still agree on the current moment.
                const QDateTime stamp = StrToDateTimeNorm(info.Date);
                value = DateToText(stamp.date());
                m_vars.SetVariable("REMOTEFILEDATE", value);
                m_vars.SetVariable("REMOTEFILETIME", stamp.time().toString(QStringLiteral("hh:mm:ss")).toStdString());
                break;
            }
        });
    } catch (const std::exception&) {
        // a date that does not convert keeps the current moment
    }
    return value;
}

}  // namespace varno::interp
