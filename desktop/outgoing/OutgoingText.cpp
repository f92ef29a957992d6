/*
 * Compares and cuts CP1255 texts byte by byte, and turns UTF-8 literals into that form so both
 * sides of a comparison hold the same bytes. The comparisons work on views and copy nothing; the
 * cutting functions return strings of their own. Hebrew bytes must match exactly, since only ASCII
 * letters are folded.
 */
#include "desktop/outgoing/OutgoingText.h"

#include "platform/Cp1255.h"

namespace varno::desktop::out {

std::string heb(std::string_view utf8) { return platform::utf8ToCp1255(utf8); }

namespace {

// The two texts of one length compare equal with ASCII letters in either
// case (no copy made: the checks run for every file of a round).
bool sameNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    return true;
}

}  // namespace

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && sameNoCase(text.data(), prefix.data(), prefix.size());
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           sameNoCase(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size());
}

bool containsNoCase(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    if (text.size() < part.size()) return false;
    const char first = upperAscii(part[0]);
    // The size check above keeps the unsigned subtraction from wrapping. A text of 5 bytes and a
    // part of 3 try the starts 0, 1 and 2.
    for (size_t i = 0, last = text.size() - part.size(); i <= last; ++i)
        if (upperAscii(text[i]) == first && sameNoCase(text.data() + i + 1, part.data() + 1, part.size() - 1))
            return true;
    return false;
}

std::string right(std::string_view text, size_t n) {
    return std::string(text.size() <= n ? text : text.substr(text.size() - n));
}

std::string lastComponent(std::string_view path) {
    auto pos = path.find_last_of("\\/");
    // "C:a.txt" gives "a.txt"; a path that ends in a slash gives an empty text.
    if (pos == std::string_view::npos) pos = path.find_last_of(':');
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

}  // namespace varno::desktop::out
