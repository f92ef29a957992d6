/*
 * Cuts and converts text for the other feedback code. Positions count from 1, and ranges outside
 * the text give blanks or an empty string instead of an exception.
 */
#include "desktop/feedback/FeedbackText.h"

#include "platform/Cp1255.h"

#include <algorithm>

namespace varno::desktop::feedback {

std::string mid(std::string_view text, int start, int length) {
    // substr would throw for a start beyond the end; a length that runs past the end is simply
    // cut.
    if (start < 1 || length <= 0 || static_cast<size_t>(start) > text.size())
        return {};
    return std::string(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length)));
}

std::string columns(std::string_view text, int start, int end) {
    if (end < start)
        return {};
    // The result has the full width even when the line is short, which callers rely on when they
    // read its last character.
    return padRight(mid(text, start, end - start + 1), end - start + 1);
}

char column(std::string_view text, int col) {
    return col >= 1 && static_cast<size_t>(col) <= text.size() ? text[static_cast<size_t>(col - 1)] : ' ';
}

std::string left(std::string_view text, int n) {
    if (n <= 0)
        return {};
    return std::string(text.substr(0, std::min(text.size(), static_cast<size_t>(n))));
}

std::string padRight(std::string_view text, int width) {
    std::string out(text);
    if (static_cast<int>(out.size()) < width)
        out.append(static_cast<size_t>(width) - out.size(), ' ');
    return out;
}

bool isBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

long long numberValue(std::string_view text) {
    const double value = leadingNumber(text);
    // Values beyond 9e15 give 0, since casting a double that does not fit the integer is
    // undefined.
    return value > 9e15 || value < -9e15 ? 0 : static_cast<long long>(value);
}

std::vector<std::string> splitCarets(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t at = line.find('^', start);
        // Empty fields are kept: "a^^b" gives three fields and an empty line gives one.
        fields.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return fields;
        start = at + 1;
    }
}

std::string cp(std::string_view utf8) { return platform::utf8ToCp1255(utf8); }

} // namespace varno::desktop::feedback
