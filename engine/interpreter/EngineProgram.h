#pragma once
// The engine program's main block, shared by VARNOFTP (which runs its
// built-in script) and scriptrun (which runs a script file through the very
// same frame).

#include <string>
#include <utility>
#include <vector>

#include "engine/interpreter/ScriptLoader.h"

namespace varno::interp {

struct ProgramStart {
    std::string programPath;          // absolute, links not followed
    std::vector<std::string> words;   // the command line after the program name
    LineList script;
    // Folders the run takes programs, secrets or its answers from besides
    // its own (what each is, its path): refused, like the program's own
    // folder, when another account can write them.
    std::vector<std::pair<std::string, std::string>> trustedFolders;
};

// The folders of `start` that may not be trusted, one refusal text each
// (the program's own folder first); empty when all may be.
std::vector<std::string> UntrustedFolders(const ProgramStart& start);

// The path a program was started by: made absolute, found on PATH when it
// was started by its bare name; links are not followed.
std::string StartedProgramPath(const char* argv0);

// Runs one engine job and ends the process with its exit code. Holds the run
// lock beside the program for the whole run; a second engine in the same
// folder is refused: then it returns 1 at once.
int RunEngineProgram(int argc, char** argv, ProgramStart start);

}  // namespace varno::interp
