// The script loader and the interpreter's line loop: the input is a script
// file, whose last line stands for text from outside as well. It is loaded
// (lines, includes, marked parts) and run with only the commands that touch
// nothing outside the run (variables, flow, text functions); every other
// command is passed over. A run is bounded in lines,
// and ends when one line comes round more than a few times.
//
// Then the outside line is checked to come back byte for byte: refused
// exactly when it holds a byte the engine uses in its own lines, otherwise
// put into a command's line as it came, and what a command stores from
// that line is outside text too. A broken rule aborts.

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/OutsideText.h"
#include "engine/interpreter/ScriptLoader.h"

using namespace varno::interp;
namespace fs = std::filesystem;

namespace {

// The longest run of a seed script is under 200 lines.
constexpr int kMaxLines = 500;
// A loop that waits for what passed-over commands would bring never ends:
// its lines run the same way every time, so a few rounds show what it does;
// four let the built-in procedure's counted loops run to their end.
constexpr int kMaxRepeats = 4;

bool harmless(Cmd command) {
    switch (command) {
    case Cmd::IF:
    case Cmd::ELSE:
    case Cmd::ENDIF:
    case Cmd::GOTO:
    case Cmd::GOSUB:
    case Cmd::RETURN:
    case Cmd::FOR:
    case Cmd::NEXT:
    case Cmd::LET:
    case Cmd::CHARVARIABLE:
    case Cmd::NUMVARIABLE:
    case Cmd::REALVARIABLE:
    case Cmd::FORCELOWERON:
    case Cmd::FORCELOWEROFF:
    case Cmd::FORCEUPPERON:
    case Cmd::FORCEUPPEROFF:
    case Cmd::TRANSTIMEOUT:
    case Cmd::BANDWIDTH:
    case Cmd::ENCRYPTSTRING:
    case Cmd::DECRYPTSTRING:
    case Cmd::SKIPCOMMANDLOG:
    case Cmd::SKIPEXECUTIONLOG:
    case Cmd::SKIPRESULTLOG:
    case Cmd::ASCII:
    case Cmd::BINARY:
    case Cmd::PASSIVEON:
    case Cmd::PASSIVEOFF:
        return true;
    default:
        return false;
    }
}

struct Setup {
    std::string folder;
    QCoreApplication* app = nullptr;
    Setup() {
        // With TZ unset the C library reads /etc/localtime again at every
        // clock reading, thousands of times an input; the zone is no part of
        // what is fuzzed.
        ::setenv("TZ", "UTC", 1);
        static int argc = 1;
        static char name[] = "fuzz_script";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        std::string pattern = (fs::temp_directory_path() / "varno-scriptfuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        // Nothing the run does lands anywhere else.
        if (::chdir(folder.c_str()) != 0)
            std::abort();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Stores the outside text; false when it was refused, which must be
// exactly when it holds a stand-in byte.
bool storeOutside(Interpreter& interp, std::string_view name, std::string_view outside) {
    try {
        interp.vars().SetOutsideVariable(name, outside);
    } catch (const OutsideTextRefused&) {
        if (!HoldsStandInByte(outside))
            std::abort();
        return false;
    }
    if (HoldsStandInByte(outside))
        std::abort();
    return true;
}

void checkOutsideComesBack(std::string_view outside) {
    HistoryLog log;
    Interpreter interp(log);
    interp.AbortOnError = false;
    EngineHooks hooks;
    hooks.localAddress = [] { return htonl(INADDR_LOOPBACK); };
    interp.setHooks(std::move(hooks));
    if (!storeOutside(interp, "Rec", outside))
        return;
    interp.ExecuteScript({"LOG <%%Rec%%>", "LET Copy = SUBSTR(%%Rec%%,1,40)"});
    const std::string echo = "|LOG <" + std::string(outside) + ">";
    bool found = false;
    for (const std::string& line : log.windowLines())
        found = found || line.find(echo) != std::string::npos;
    if (!found)
        std::abort();
    if (!interp.vars().GetVariable("Copy").empty() && !interp.vars().IsOutside("Copy"))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384)
        return 0;
    Setup& s = setup();
    LineList script = LoadScriptText(std::string_view(reinterpret_cast<const char*>(data), size));
    IncludeContext context{s.folder, "", 0};
    try {
        ExpandIncludes(script, context);
        DecipherMarkedLines(script, 0, MarkedPartKey());
    } catch (const std::exception&) {
        return 0;
    }
    HistoryLog log; // no file: the history goes nowhere
    Interpreter interp(log);
    interp.AbortOnError = false;
    // Text from outside: the input's last line, as a listing's name and as a
    // line read from a file, for the script to take apart.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lastLine = input.find_last_of('\n');
    const std::string_view outside = lastLine == std::string_view::npos ? input : input.substr(lastLine + 1);
    storeOutside(interp, "REMOTEFILES_1", outside);
    storeOutside(interp, "Rec", outside);
    int lines = 0;
    std::vector<int> runs(script.size() + 1);
    EngineHooks hooks;
    hooks.commandAllowed = harmless;
    // LOCALIP without a look at the machine's interfaces at every input.
    hooks.localAddress = [] { return htonl(INADDR_LOOPBACK); };
    hooks.pumpMessages = [&interp, &lines, &runs] {
        const auto at = static_cast<std::size_t>(interp.lineIndex() + 1);
        if (++lines > kMaxLines || (at < runs.size() && ++runs[at] > kMaxRepeats))
            interp.StopRequested = true;
    };
    interp.setHooks(std::move(hooks));
    try {
        interp.ExecuteScript(script);
    } catch (const std::exception&) {
    }
    checkOutsideComesBack(outside);
    return 0;
}
