/*
 * Scans setting text by hand and turns it into replaced text, numbers or digit checks.
 * leadingNumber does the parsing; numberText and roundedNumber both build on it, one giving text
 * back, the other a bounded whole number. The functions share no state, so they can be called in
 * any order.
 */
#include "desktop/main/SettingsText.h"

#include <cmath>

namespace varno::desktop {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    if (what.empty())
        return text;
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        // Going on after the inserted text keeps a replacement that itself contains `what` from
        // being replaced again without end.
        pos += with.size();
    }
    return text;
}

std::string replaceAllNoCase(std::string text, std::string_view what, std::string_view with) {
    if (what.empty())
        return text;
    const std::string key = upperAscii(what);
    size_t pos = 0;
    while (true) {
        // Only the search uses the upper-cased copy; its positions fit the text because ASCII
        // upper-casing keeps the length. It is rebuilt each round since a replacement may shift
        // what follows.
        const std::string upper = upperAscii(text);
        pos = upper.find(key, pos);
        if (pos == std::string::npos)
            break;
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
    return text;
}

std::string right(std::string_view text, size_t n) {
    return std::string(text.size() <= n ? text : text.substr(text.size() - n));
}

double leadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    double value = 0;
    bool any = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        any = true;
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        double scale = 0.1;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value += (text[i] - '0') * scale;
            scale /= 10;
            any = true;
            ++i;
        }
    }
    // A lone sign or "." gives 0, while ".5" gives 0.5 and "5." gives 5.
    if (!any)
        return 0;
    return negative ? -value : value;
}

std::string numberText(std::string_view text) {
    const double v = leadingNumber(text);
    // The bound keeps the cast within long long; a larger whole value takes the path below, which
    // strips its ".000000".
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<long long>(v));
    std::string s = std::to_string(v); // six decimals; drop the trailing zeros
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

long roundedNumber(std::string_view text, long minimum, long maximum) {
    const double v = std::nearbyint(leadingNumber(text)); // the default rounding: halves to even
    // The range is tested after rounding: with a maximum of 32767, "32767.4" gives 32767 and
    // "32767.5" gives 0.
    if (v < static_cast<double>(minimum) || v > static_cast<double>(maximum))
        return 0;
    return static_cast<long>(v);
}

bool allDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace varno::desktop
