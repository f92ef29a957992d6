/*
 * Byte-level Hebrew helpers: one reverses a whole string, the other converts the code page first,
 * then the reading order.
 */
#include "desktop/main/HebrewText.h"

#include "platform/HebrewReorder.h"

#include <algorithm>

namespace varno::desktop {

std::string Reverse_Hebrew(std::string_view text) {
    const bool hebrew = std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c >= 128 && c <= 154) || (c >= 224 && c <= 250);
    });
    // Digits turn around too: "12" beside a Hebrew letter becomes "21".
    return hebrew ? std::string(text.rbegin(), text.rend()) : std::string(text);
}

std::string Dos_To_Logical_Hebrew(std::string_view text) {
    if (text.find_first_not_of(' ') == std::string_view::npos)
        return {};
    return platform::visualToLogical(platform::oemHebrewToAnsi(text));
}

} // namespace varno::desktop
