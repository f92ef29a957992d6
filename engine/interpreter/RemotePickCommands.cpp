// REMOTE-FOLDERDIALOG and REMOTE-FILEDIALOG: the person at the machine picks
// a folder or files on the server of the FTP connection.

#include "engine/ftp/SyncFtp.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/Interpreter.h"

namespace varno::interp {

void Interpreter::cmdRemoteFolderDialog(const std::string& line) {
    // 19 is the length of REMOTE-FOLDERDIALOG; what follows it names the variable that receives
    // the folder.
    const std::string variable = SplitArguments(std::string_view(line).substr(19)).first;
    std::optional<std::string> chosen;
    if (!FtpConnected()) m_log.LogMessage(LogError, "   ---> Error: Not connected to a server!");
    else if (m_hooks.pickRemoteFolder) chosen = m_hooks.pickRemoteFolder(*m_ftp, m_vars.GetVariable("DLGTITLE"));
    else logCancelledPick("REMOTE-FOLDERDIALOG", m_vars.GetVariable("DLGTITLE"));
    // Set on every path, so no connection, no picker and a cancelled pick all leave an empty value
    // instead of an earlier folder.
    m_vars.SetOutsideVariable(variable, chosen.value_or(""));
}

void Interpreter::cmdRemoteFileDialog() {
    const std::string title = m_vars.GetVariable("DLGTITLE");
    if (!trimControlsView(title).empty()) m_dlgFileTitle = std::string(trimControlsView(title));
    std::vector<std::string> files;
    if (!FtpConnected()) m_log.LogMessage(LogError, "   ---> Error: Not connected to a server!");
    else if (m_hooks.pickRemoteFiles) files = m_hooks.pickRemoteFiles(*m_ftp, title);
    else logCancelledPick("REMOTE-FILEDIALOG", m_dlgFileTitle);
    // Without a pick the REMOTESELECTED variables keep what an earlier pick gave them.
    if (files.empty()) return;
    m_vars.SetNumericVariable("REMOTESELECTEDCOUNT", static_cast<double>(files.size()));
    // The folder comes from the first file alone: "/pub/in/a.txt" is cut to "/pub/in/" and then to
    // "/pub/in". With no slash, rfind gives npos, npos + 1 wraps to 0 and the folder is empty.
    std::string folder = files.front().substr(0, files.front().rfind('/') + 1);
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    m_vars.SetOutsideVariable("REMOTESELECTEDDIR", folder);
    for (std::size_t i = 0; i < files.size(); ++i)
        m_vars.SetOutsideVariable("REMOTESELECTEDFILE_" + std::to_string(i + 1), files[i].substr(files[i].rfind('/') + 1));
}

}  // namespace varno::interp
