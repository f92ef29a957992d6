#include "desktop/outgoing/OutgoingText.h"

#include "platform/Cp1255.h"

namespace varno::desktop::out {

std::string heb(std::string_view utf8) { return platform::utf8ToCp1255(utf8); }

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::string trimRight(std::string_view text) {
    const auto last = text.find_last_not_of(" \t\r\n");
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && upper(text.substr(0, prefix.size())) == upper(prefix);
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && upper(text.substr(text.size() - suffix.size())) == upper(suffix);
}

bool containsNoCase(std::string_view text, std::string_view part) {
    return upper(text).find(upper(part)) != std::string::npos;
}

std::string right(std::string_view text, size_t n) {
    return std::string(text.size() <= n ? text : text.substr(text.size() - n));
}

std::string lastComponent(std::string_view path) {
    auto pos = path.find_last_of("\\/");
    if (pos == std::string_view::npos) pos = path.find_last_of(':');
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

}  // namespace varno::desktop::out
