// VARNOFTP: the transfer engine. Runs its built-in procedure once with the
// words it was started with, writes its history beside itself and ends with
// the procedure's exit code. The words arrive in UTF-8 and are kept in
// CP1255 inside, like every text of the engine.

#include "engine/interpreter/EngineProgram.h"
#include "engine/interpreter/ScriptVantrel.h"
#include "engine/script/BureauValues.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "engine/script/BuiltinScript.h"

#include <sys/stat.h>

int main(int argc, char** argv) {
    // Payroll files, lists, logs and folders are the user's own.
    ::umask(027);
    // The zone file is read once, not at every reading of the clock (before
    // any thread starts: this sets TZ).
    varno::platform::keepLocalZone();
    varno::interp::ProgramStart start;
    start.programPath = varno::interp::StartedProgramPath(argv[0]);
    for (int i = 1; i < argc; ++i) start.words.push_back(varno::platform::utf8ToCp1255(argv[i]));
    start.script = varno::script::LoadBuiltinScript();
    // The bureau's actions read BUREAU.INI from the data folder (word 2)
    // and write their answers there.
    if (!start.words.empty() && !varno::script::ActionNeedsNoSecrets(start.words[0]) && start.words.size() > 1)
        start.trustedFolders.emplace_back("The data folder", varno::platform::mapWindowsPath(start.words[1]));
    // The bureau's secrets reach the procedure as values, read from
    // BUREAU.INI just before the run.
    varno::interp::SetRunPreparation([](varno::interp::Interpreter& interp, varno::interp::HistoryLog& log) {
        varno::script::HandBureauValues(interp.params(), interp.vars(), log);
    });
    return varno::interp::RunEngineProgram(argc, argv, std::move(start));
}
