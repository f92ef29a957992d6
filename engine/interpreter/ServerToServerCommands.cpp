// RECVHOST, RECVUSER, RECVPASSWORD, RECVPORT, RECVREMOTEPATH and
// SENDSERVERTOSERVER: files copied from the server of the open connection
// straight to a second server, through the server-to-server queue.

#include "engine/ftp/CrossServerQueue.h"
#include "engine/ftp/SyncFtp.h"
#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/NameHelpers.h"
#include "platform/Paths.h"

namespace varno::interp {

// Keeps the receiving server's details as script variables and reads them back when the copy
// command runs, so the RECV lines must come before it. The copy needs the script's own connection
// open, then logs a second one in, enters the target folder and builds the list of names. The
// queue gets that list with both connections. Failures inside the copy end in SuccessFlag 0 and a
// history line, not in an exception.
void Interpreter::cmdRecvKey(const CommandEntry& entry, const std::string& line) {
    // The value follows the keyword and one separator (normally "=").
    const std::size_t start = std::min(line.size(), entry.keyword.size() + 1);
    // "RECVPORT=2121" is cut at 9 and gives "2121"; a bare keyword gives an empty value, since the
    // start is capped at the line's length.
    const std::string value = UnquoteArgument(trimControlsView(std::string_view(line).substr(start)));
    std::string name(entry.keyword);
    // The copy command looks the folder up as RECVPATH, so storing it under the keyword would lose
    // it.
    if (entry.command == Cmd::RECVREMOTEPATH) name = "RECVPATH";
    if (entry.command == Cmd::RECVPASSWORD) m_log.addSecret(value);
    m_vars.SetVariable(name, value);
}

void Interpreter::cmdSendServerToServer(const std::string& line) {
    SuccessFlag = 1;
    const std::size_t start = std::min(line.size(), std::string_view("SENDSERVERTOSERVER").size() + 1);
    const std::string argument = UnquoteArgument(trimControlsView(std::string_view(line).substr(start)));
    if (notConnected()) return;

    // The receiving side: a connection of its own for this one command.
    auto to = std::make_unique<ftp::TKRNMFTP>();
    // The handlers below hold this reference; the object stays put on the heap until the command
    // returns.
    ftp::TKRNMFTP& target = *to;
    target.ProgramFolder = m_ftp->ProgramFolder;
    target.OnLoggedIn = [&target](ftp::TMFtp&) {
        target.SetAsynchronous(false);
        target.LoggedInFlag = true;
    };
    target.OnFtpReady = [&target](ftp::TMFtp&) {
        target.ReadyFlag = true;
        target.SetAsynchronous(false);
    };
    std::string targetError;
    // An empty text doesn't wipe an earlier message, so the log-in error below can still quote it.
    target.OnFtpError = [&target, &targetError](ftp::TMFtp&, ftp::FtpError, const std::string& text) {
        target.ErrorTrapped = true;
        if (!text.empty()) targetError = text;
    };
    const std::string host = m_vars.GetVariable("RECVHOST");
    target.SetServer(host);
    target.Username = m_vars.GetVariable("RECVUSER");
    target.Password = m_vars.GetVariable("RECVPASSWORD");
    const auto port = ftp::ParseWholeNumber(trimControlsView(m_vars.GetVariable("RECVPORT")));
    // The range is checked before the cast: 70000 would otherwise wrap to 4464. Zero, out-of-range
    // or unreadable values give 21.
    target.Port = static_cast<std::uint16_t>(port && *port > 0 && *port < 65536 ? *port : 21);
    target.TimeOut = m_ftp->TimeOut;
    try {
        target.ConnectAndWait();
        if (!target.LoggedIn()) {
            // Nothing can arrive there: every copy would fail.
            SuccessFlag = 0;
            m_log.LogMessage(LogError, "   ---> Error: No log-in to the receiving server " + host +
                                           (targetError.empty() ? std::string() : ": " + targetError));
            return;
        }
        const std::string folder(trimControlsView(m_vars.GetVariable("RECVPATH")));
        if (!folder.empty()) {
            // The flag stays set once raised, so it is cleared here to let only this folder change
            // decide.
            target.ErrorTrapped = false;
            target.ChangeDir(folder);
            if (target.ErrorTrapped) {
                SuccessFlag = 0;
                m_log.LogMessage(LogError, "   ---> Error: The receiving server has no folder " + folder);
                return;
            }
        }

        std::vector<std::string> names;
        if (argument.find_first_of("*?") != std::string::npos) {
            try {
                m_ftp->ListSync("");
                if (m_ftp->Files().Count() > 0) SuccessFlag = 1;
                for (int i = 0; i < m_ftp->Files().Count(); ++i) {
                    const std::string file = m_ftp->Files().GetItem(i).FileName;
                    if (NameMatchesMask(file, argument)) names.push_back(file);
                }
            } catch (const std::exception& e) {
                // The command goes on with the names gathered so far; the count check further down
                // can only lower the flag, so it stays 0.
                SuccessFlag = 0;
                m_log.LogMessage(LogError, std::string("   ---> Error during Remote Directory Listing: ") + e.what());
            }
        } else {
            names.push_back(argument);
        }

        ftp::CrossServerQueue queue;
        queue.ReplyTimeoutSeconds = std::max(m_ftp->TimeOut, 5);
        // Whole seconds, never below the reply limit: with TimeOut 3 and 2500 ms, the limits are 5
        // and max(2, 5) = 5.
        queue.TransferTimeoutSeconds = std::max(TransferTimeoutMs / 1000, queue.ReplyTimeoutSeconds);
        queue.OnQueuedLine = [this](const std::string& text) {
            if (text.ends_with(" ... Gone!")) m_log.LogMessage(LogExecution, "   ---> " + text);
        };
        queue.OnErrorLine = [this](const std::string& text) {
            m_log.LogMessage(LogError, "   ---> Error: Server to server: " + text.substr(std::string_view("!! Error: ").size()));
        };
        const int copied = queue.SendServerToServer(*m_ftp, names, target);
        // Two copied of three names is a failure; a mask that matched nothing compares 0 with 0
        // and leaves the flag alone.
        if (copied < static_cast<int>(names.size())) SuccessFlag = 0;
        // The second connection is released here: its socket closes with it.
    } catch (const std::exception& e) {
        SuccessFlag = 0;
        m_log.LogMessage(LogError, std::string("   ---> Error: Server to server: ") + e.what());
    }
}

}  // namespace varno::interp
