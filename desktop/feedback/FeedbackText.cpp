#include "desktop/feedback/FeedbackText.h"

#include "platform/Cp1255.h"

#include <algorithm>
#include <cctype>

namespace varno::desktop::feedback {

std::string mid(std::string_view text, int start, int length) {
    if (start < 1 || length <= 0 || static_cast<size_t>(start) > text.size())
        return {};
    return std::string(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length)));
}

std::string columns(std::string_view text, int start, int end) {
    if (end < start)
        return {};
    return padRight(mid(text, start, end - start + 1), end - start + 1);
}

char column(std::string_view text, int col) {
    return col >= 1 && static_cast<size_t>(col) <= text.size() ? text[static_cast<size_t>(col - 1)] : ' ';
}

std::string right(std::string_view text, int n) {
    if (n <= 0)
        return {};
    const size_t count = std::min(text.size(), static_cast<size_t>(n));
    return std::string(text.substr(text.size() - count));
}

std::string left(std::string_view text, int n) {
    if (n <= 0)
        return {};
    return std::string(text.substr(0, std::min(text.size(), static_cast<size_t>(n))));
}

std::string rtrim(std::string_view text) {
    const size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string ltrim(std::string_view text) {
    const size_t begin = text.find_first_not_of(' ');
    return begin == std::string_view::npos ? std::string() : std::string(text.substr(begin));
}

std::string trim(std::string_view text) { return ltrim(rtrim(text)); }

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

std::string padRight(std::string_view text, int width) {
    std::string out(text);
    if (static_cast<int>(out.size()) < width)
        out.append(static_cast<size_t>(width) - out.size(), ' ');
    return out;
}

bool isBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

long long numberValue(std::string_view text) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos)
        return 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > 100000000000000LL)
            break; // far beyond any field of the bureau's files
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    if (from.empty())
        return text;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

std::string cp(std::string_view utf8) { return platform::utf8ToCp1255(utf8); }

} // namespace varno::desktop::feedback
