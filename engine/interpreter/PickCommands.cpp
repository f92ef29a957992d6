// EDITTEXT, EDITFILE, the local pick dialogs and PLAYSOUND.

#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/EditorText.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/NameHelpers.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TextFile.h"

#include <QStandardPaths>

namespace varno::interp {

// Gives each line a CR LF end, whether it came with CR, LF or CR LF. The end of the text counts as
// a line end too, which is why the loop runs to i == size: "a\nb" becomes "a\r\nb\r\n", and an
// empty text becomes a single "\r\n".
std::string EditorText(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
        out.append(text.substr(start, i - start));
        out += "\r\n";
        // CR LF is one break; without stepping over its LF, the pair would give an extra empty
        // line.
        if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    return out;
}

// Serves both commands: 8 is the length of EDITTEXT and of EDITFILE. The editText hook gets either
// the text or the path, with the other one empty.
void Interpreter::cmdEdit(const std::string& line, bool file) {
    const auto [variable, argument] = SplitArguments(std::string_view(line).substr(8));
    const std::string path = file ? FullLocalPath(argument) : std::string();
    std::string result;
    if (m_hooks.editText) {
        result = m_hooks.editText(file ? std::string() : argument, path);
    } else {
        // Nobody can edit: the text comes back as the editor would give it.
        std::string text = file ? std::string() : argument;
        if (file) {
            // A file that is not found or cannot be read leaves the text empty, so the variable
            // becomes "\r\n".
            if (auto found = platform::resolveNoCase(path)) {
                if (auto bytes = platform::readFile(*found)) text = *bytes;
            }
        }
        result = EditorText(text);
    }
    m_vars.SetVariable(variable, result);
}

// A pick dialog nobody can answer (no display, a quiet run) is cancelled at
// once; its title goes to the history as a box's text does.
void Interpreter::logCancelledPick(std::string_view command, std::string_view title) {
    const std::string_view shown = trimControlsView(title);
    m_log.LogMessage(LogError, std::string(shown.empty() ? command : shown) + ": Cancel");
}

// A DLGTITLE with text replaces the remembered title, and an empty one keeps the title of the last
// call. A cancelled dialog stores an empty string in the variable.
void Interpreter::cmdLocalFolderDialog(const std::string& line) {
    const std::string variable = SplitArguments(std::string_view(line).substr(18)).first;
    const std::string title(trimControlsView(m_vars.GetVariable("DLGTITLE")));
    if (!title.empty()) m_dlgFolderTitle = title;
    if (!m_hooks.pickFolder) logCancelledPick("LOCAL-FOLDERDIALOG", m_dlgFolderTitle);
    const auto chosen = m_hooks.pickFolder ? m_hooks.pickFolder(m_dlgFolderTitle) : std::nullopt;
    m_vars.SetVariable(variable, chosen.value_or(""));
}

void Interpreter::cmdLocalFileDialog() {
    // Each setting is remembered on its own, so a script may change the filter and keep the
    // earlier title and folder.
    for (auto [name, setting] : {std::pair{"DLGTITLE", &m_dlgFileTitle}, std::pair{"DLGFILTER", &m_dlgFileFilter},
                                 std::pair{"DLGFOLDER", &m_dlgFileFolder}}) {
        const std::string value(trimControlsView(m_vars.GetVariable(name)));
        if (!value.empty()) *setting = value;
    }
    if (!m_hooks.pickFiles) logCancelledPick("LOCAL-FILEDIALOG", m_dlgFileTitle);
    const std::vector<std::string> files =
        m_hooks.pickFiles ? m_hooks.pickFiles(m_dlgFileTitle, m_dlgFileFilter, m_dlgFileFolder) : std::vector<std::string>{};
    // Unlike the folder dialog, a cancelled pick leaves the LOCALSELECTED variables as they were.
    if (files.empty()) return;
    m_vars.SetNumericVariable("LOCALSELECTEDCOUNT", static_cast<double>(files.size()));
    m_vars.SetVariable("LOCALSELECTEDDIR", platform::extractFileDir(files.front()));
    // Numbering starts at 1, so files[0] becomes LOCALSELECTEDFILE_1 and the last number equals
    // LOCALSELECTEDCOUNT.
    for (std::size_t i = 0; i < files.size(); ++i)
        m_vars.SetOutsideVariable("LOCALSELECTEDFILE_" + std::to_string(i + 1), platform::extractFileName(files[i]));
}

void Interpreter::cmdPlaySound(const std::string& line) {
    const std::string path = FullLocalPath(SplitArguments(std::string_view(line).substr(9)).first);
    m_log.LogMessage(LogExecution, "   ---> PlaySound: " + path);
    // The desktop's sound player, when one is installed; the script goes on at once.
    for (const char* player : {"paplay", "aplay"}) {
        if (!QStandardPaths::findExecutable(QString::fromLatin1(player)).isEmpty()) {
            // The path is passed as an argument of its own, so blanks in it need no quoting. With
            // neither player installed, the log line is all that happens.
            platform::startDetached(player, {path});
            return;
        }
    }
}

}  // namespace varno::interp
