#include "platform/SmallText.h"

namespace varno::platform {
namespace {

constexpr std::string_view kWhitespace = " \t\r\n";

}  // namespace

std::string_view trimStart(std::string_view text, std::string_view bytes) {
    const auto first = text.find_first_not_of(bytes);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trimEnd(std::string_view text, std::string_view bytes) {
    const auto last = text.find_last_not_of(bytes);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trimView(std::string_view text) { return trimEnd(trimStart(text, kWhitespace), kWhitespace); }

std::string trim(std::string_view text) { return std::string(trimView(text)); }

std::string trimRight(std::string_view text) { return std::string(trimEnd(text, kWhitespace)); }

std::string trimBlanks(std::string_view text) { return std::string(trimEnd(trimStart(text, " "), " ")); }

std::string trimBlanksRight(std::string_view text) { return std::string(trimEnd(text, " ")); }

std::string trimBlanksTabs(std::string_view text) { return std::string(trimEnd(trimStart(text, " \t"), " \t")); }

std::string trimControls(std::string_view text) { return std::string(trimControlsView(text)); }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = upperAscii(c);
    return out;
}

}  // namespace varno::platform
