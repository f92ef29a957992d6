#pragma once
// The bureau's transfer procedure, built into the engine as script text.

#include <string_view>

#include "engine/interpreter/ScriptLoader.h"

namespace varno::script {

// The procedure as stored: lines separated by CR; it may end with blanks and
// an end-of-file character, which go at loading.
std::string_view BuiltinScriptText();

// The procedure as the engine's script list.
interp::LineList LoadBuiltinScript();

}  // namespace varno::script
