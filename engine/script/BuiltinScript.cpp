#include "engine/script/BuiltinScript.h"

namespace varno::script {

namespace {
// The procedure's actions are added here as they are written.
constexpr std::string_view kProcedure = "ZST\r";
}  // namespace

std::string_view BuiltinScriptText() { return kProcedure; }

interp::LineList LoadBuiltinScript() { return interp::LoadScriptText(BuiltinScriptText()); }

}  // namespace varno::script
