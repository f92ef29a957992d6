// scriptrun SCRIPT [WORD ...]: runs a script file through the engine's own
// run frame, as if it were the built-in procedure, with the words as the
// engine's words and switches. Its program path is VARNOFTP in the current
// folder, so its history is VARNOFTP.History.txt there.

#include <cstdio>

#include "engine/interpreter/EngineProgram.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <sys/stat.h>

int main(int argc, char** argv) {
    // Payroll files, lists, logs and folders are the user's own.
    ::umask(027);
    if (argc < 2) {
        std::fprintf(stderr, "usage: scriptrun SCRIPT [WORD ...]\n");
        return 2;
    }
    const auto text = varno::platform::readFile(argv[1]);
    if (!text) {
        std::fprintf(stderr, "scriptrun: cannot read the script file %s\n", argv[1]);
        return 2;
    }
    varno::interp::ProgramStart start;
    start.programPath = varno::platform::joinPath(varno::platform::currentDir(), "VARNOFTP");
    for (int i = 2; i < argc; ++i) start.words.push_back(varno::platform::utf8ToCp1255(argv[i]));
    start.script = varno::interp::LoadScriptText(*text);
    return varno::interp::RunEngineProgram(argc, argv, std::move(start));
}
