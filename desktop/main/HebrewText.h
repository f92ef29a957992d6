#pragma once
// Hebrew text of the bureau's files for the windows: Reverse_Hebrew turns a
// text around when it holds a Hebrew letter (DOS 0x80-0x9A or Windows
// 0xE0-0xFA); Dos_To_Logical_Hebrew takes a line of DOS Hebrew in visual
// order to Windows Hebrew in logical order (empty for a blank line).

#include <string>
#include <string_view>

namespace varno::desktop {

std::string Reverse_Hebrew(std::string_view text);
std::string Dos_To_Logical_Hebrew(std::string_view text);

} // namespace varno::desktop
