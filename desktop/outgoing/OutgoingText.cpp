#include "desktop/outgoing/OutgoingText.h"

#include "platform/Cp1255.h"

namespace varno::desktop::out {

std::string heb(std::string_view utf8) { return platform::utf8ToCp1255(utf8); }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && upperAscii(text.substr(0, prefix.size())) == upperAscii(prefix);
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && upperAscii(text.substr(text.size() - suffix.size())) == upperAscii(suffix);
}

bool containsNoCase(std::string_view text, std::string_view part) {
    return upperAscii(text).find(upperAscii(part)) != std::string::npos;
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
