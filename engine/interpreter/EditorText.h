#pragma once

#include <string>
#include <string_view>

namespace varno::interp {

// The text as the editor gives it back: every line (CR LF, CR or LF ends
// it) followed by CR LF, the last one too. A shown editor and a quiet run
// give the same bytes.
std::string EditorText(std::string_view text);

}  // namespace varno::interp
