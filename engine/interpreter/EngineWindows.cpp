#include "engine/interpreter/EngineWindows.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <set>

#include "engine/interpreter/CommandTable.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"
#include "platform/SmallText.h"

namespace varno::interp {

namespace {

using platform::trimControlsView;
using platform::upperAscii;

std::atomic<EngineWindowKit*> g_kit{nullptr};

// The folder of the program file itself: the engine is often started
// through a link in a client's data folder.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return platform::extractFileDir(std::string(path, static_cast<std::size_t>(n)));
}
bool haveDisplay() {
    return std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

// A quiet run on a platform that draws nowhere: nobody sees a window and
// nobody answers one.
bool nobodySeesWindows() {
    if (!platform::quietRequested()) return false;
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (!chosen) return false;
    const std::string_view name = std::string_view(chosen).substr(0, std::string_view(chosen).find(':'));
    return name == "offscreen" || name == "minimal";
}

// The commands that show a window or may come to show one, and #INCLUDE,
// whose lines (named while the run goes) are not known before it.
bool mayShowWindow(Cmd command) {
    switch (command) {
    case Cmd::MESSAGE:
    case Cmd::INPUT:
    case Cmd::SHOWINFO:
    case Cmd::HIDEINFO:
    case Cmd::CHANGEINFO:
    case Cmd::CREATEWINDOW:
    case Cmd::SHOWWINDOW:
    case Cmd::HIDEWINDOW:
    case Cmd::ADDIMAGE:
    case Cmd::ADDLABEL:
    case Cmd::ADDBUTTON:
    case Cmd::EDITTEXT:
    case Cmd::EDITFILE:
    case Cmd::LOCAL_FOLDERDIALOG:
    case Cmd::LOCAL_FILEDIALOG:
    case Cmd::REMOTE_FOLDERDIALOG:
    case Cmd::REMOTE_FILEDIALOG:
    case Cmd::SHOWTRANSFERDIALOGS:
    case Cmd::BANDWIDTH:  // a limit shows the transfer box
    case Cmd::BEEP:
    case Cmd::SILENT:
    case Cmd::RESTORE:
    case Cmd::HIDEAPP:
    case Cmd::SHOWAPP:
    case Cmd::NORMALWINDOW:
    case Cmd::GRAPHICWINDOW:
    case Cmd::TOGGLEBUSY:
    case Cmd::TITLE:
    case Cmd::WINTOP:
    case Cmd::WINLEFT:
    case Cmd::WINDOWCAPTION:
    case Cmd::APPLICATIONCAPTION:
    case Cmd::KELMORALABEL:
    case Cmd::CANCELBUTTON:
    case Cmd::CONNECT:  // a log-in without a user or password asks for it
    case Cmd::EVENTLOGERROR:
    case Cmd::EVENTLOGWARNING:
    case Cmd::EVENTLOGINFORMATION:
    case Cmd::INCLUDE:
        return true;
    default:
        return false;
    }
}

bool isWordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && (std::isalnum(u) || c == '#' || c == '-' || c == '_');
}

// The keywords of those commands as words: upper case, without the blank,
// "=" or "(" that ends some of them.
const std::set<std::string, std::less<>>& windowWords() {
    static const std::set<std::string, std::less<>> words = [] {
        std::set<std::string, std::less<>> set;
        std::size_t count = 0;
        const CommandEntry* table = commandTable(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (!mayShowWindow(table[i].command)) continue;
            std::string_view word = table[i].keyword;
            while (!word.empty() && !isWordByte(word.back())) word.remove_suffix(1);
            set.emplace(word);
        }
        return set;
    }();
    return words;
}

bool lineMayShowWindow(std::string_view raw) {
    std::string_view line = trimControlsView(raw);
    // Comments and labels never run.
    if (line.empty() || line[0] == ';' || line[0] == ':') return false;
    if (line.size() >= 10 && upperAscii(line.substr(0, 10)) == "ALLPARAMS ") {
        line = trimControlsView(line.substr(10));
        if (line.empty() || line[0] == ';' || line[0] == ':') return false;
    }
    // The command is found after the line's values and functions are put in:
    // it is known now only when they cannot reach the line's first word.
    std::size_t wordEnd = 0;
    while (wordEnd < line.size() && isWordByte(line[wordEnd])) ++wordEnd;
    const CommandEntry* entry = FindCommand(line);
    if (wordEnd < line.size()) {
        const std::string_view after = line.substr(wordEnd);
        if (after[0] == '%' || after[0] == '[' || after.starts_with("//")) return true;
        // A function's name (or a keyword that ends in "(").
        if (after[0] == '(' && !(entry && entry->keyword.size() == wordEnd + 1)) return true;
    }
    if (entry && mayShowWindow(entry->command)) return true;
    // Any such word anywhere in the line.
    for (std::size_t i = 0; i < line.size();) {
        if (!isWordByte(line[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && isWordByte(line[end])) ++end;
        if (windowWords().contains(upperAscii(line.substr(i, end - i)))) return true;
        i = end;
    }
    return false;
}

}  // namespace

bool ScriptMayShowWindows(const LineList& script, const std::string& programDir) {
    LineList lines = script;
    try {
        // As the run will have it: an include not found becomes a message.
        IncludeContext context{programDir, {}, 0};
        ExpandIncludes(lines, context);
        DecipherMarkedLines(lines, 0, MarkedPartKey());
    } catch (const std::exception&) {
        return true;
    }
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return lineMayShowWindow(line); });
}

bool RunNeedsWindows(const LineList& script, const std::string& programDir) {
    return haveDisplay() && !nobodySeesWindows() && ScriptMayShowWindows(script, programDir);
}

EngineWindowKit* engineWindowKit() { return g_kit.load(); }

void setEngineWindowKit(EngineWindowKit* kit) { g_kit.store(kit); }

bool loadEngineWindows(std::string& error) {
    if (engineWindowKit()) return true;
    const std::string folder = programFolder();
    if (folder.empty()) {
        error = "the program's own folder is unknown";
        return false;
    }
    const std::string path = platform::joinPath(folder, kEngineWindowsLibrary);
    // Loaded for the life of the process: windows made from it are never
    // taken down before the end.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        error = reason ? reason : path + " cannot be loaded";
        return false;
    }
    // The entry sets the library's kit as the program's.
    using Entry = EngineWindowKit* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(library, kEngineWindowsEntry));
    if (!entry || !entry()) {
        error = path + " offers no windows";
        return false;
    }
    return true;
}

}  // namespace varno::interp
