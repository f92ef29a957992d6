#include "engine/script/BuiltinScript.h"

#include <cstddef>

namespace varno::script {

namespace detail {
// Made at build time from procedure.scr (EmbedProcedure.cmake).
extern const unsigned char kProcedureBytes[];
extern const std::size_t kProcedureSize;
}  // namespace detail

std::string_view BuiltinScriptText() {
    return {reinterpret_cast<const char*>(detail::kProcedureBytes), detail::kProcedureSize};
}

interp::LineList LoadBuiltinScript() { return interp::LoadScriptText(BuiltinScriptText()); }

}  // namespace varno::script
