#pragma once
// The engine program's main block, shared by VARNOFTP (which runs its
// built-in script) and scriptrun (which runs a script file through the very
// same frame).

#include <string>
#include <vector>

#include "engine/interpreter/ScriptLoader.h"

namespace varno::interp {

struct ProgramStart {
    std::string programPath;          // absolute, links not followed
    std::vector<std::string> words;   // the command line after the program name
    LineList script;
};

// The path a program was started by: made absolute, found on PATH when it
// was started by its bare name; links are not followed.
std::string StartedProgramPath(const char* argv0);

// Runs one engine job and ends the process with its exit code. Holds the run
// lock beside the program for the whole run; a second engine in the same
// folder is refused: then it returns 1 at once.
int RunEngineProgram(int argc, char** argv, ProgramStart start);

}  // namespace varno::interp
