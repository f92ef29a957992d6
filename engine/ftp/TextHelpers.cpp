/*
 * Implements case-blind search and replace, field and path splitting, and conversions between
 * text, numbers and hex. FindNoCase tests its candidates with StartsWithNoCase; ReplaceTextAll
 * calls it first to leave early when nothing matches, then searches a lower-cased twin of the
 * text. The functions share no state, and bad input is either given a neutral result or, in
 * HexToText and StrToInt, raised as ConversionError.
 */
#include "engine/ftp/TextHelpers.h"

#include <charconv>
#include <cstring>

#include <climits>

namespace varno::ftp {

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isAsciiLetter(char c) {
    const char l = lowerAscii(c);
    return l >= 'a' && l <= 'z';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Text with every occurrence replaced once, left to right; replaced text is
// not searched again.
std::string replaceOnePass(std::string_view text, std::string_view lowerText, std::string_view lowerSearch,
                           std::string_view replacement) {
    // Positions come from lowerText and the copied bytes from text, which works because
    // lower-casing keeps each byte at its index. An empty lowerSearch would match for ever without
    // moving on, so the caller must rule it out.
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t pos = lowerText.find(lowerSearch, from);
        if (pos == std::string_view::npos)
            break;
        out.append(text.substr(from, pos - from));
        out.append(replacement);
        from = pos + lowerSearch.size();
    }
    out.append(text.substr(from));
    return out;
}

} // namespace

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(text[i]) != lowerAscii(prefix[i]))
            return false;
    return true;
}

std::size_t FindNoCase(std::string_view text, std::string_view search, std::size_t from) {
    if (search.empty())
        return from <= text.size() ? from : std::string_view::npos;
    if (from > text.size() || text.size() - from < search.size())
        return std::string_view::npos;
    auto matchesAt = [&](std::size_t p) { return StartsWithNoCase(text.substr(p), search); };
    // A byte without case is found by the library: a bracket, seldom in a
    // line, when the search text holds one, else its first such byte.
    std::size_t anchor = search.find_first_of("([");
    if (anchor == std::string_view::npos)
        for (anchor = 0; anchor < search.size() && isAsciiLetter(search[anchor]); ++anchor) {
        }
    // The last start at which the search text still fits; the length check above keeps the
    // subtraction from wrapping.
    const std::size_t last = text.size() - search.size();
    // The search text is letters only, so there is no caseless byte to look for and each start is
    // tried in turn.
    if (anchor == search.size()) {
        for (std::size_t p = from; p <= last; ++p)
            if (matchesAt(p))
                return p;
        return std::string_view::npos;
    }
    // q is where the anchor byte stands, so the match would begin anchor bytes earlier. For "ab(c"
    // the anchor is 2, and a "(" found at 7 is tested from 5. Starting at from + anchor keeps that
    // start from falling before from.
    for (std::size_t q = text.find(search[anchor], from + anchor); q != std::string_view::npos && q - anchor <= last;
         q = text.find(search[anchor], q + 1))
        if (matchesAt(q - anchor))
            return q - anchor;
    return std::string_view::npos;
}

std::string DelimitedField(std::string_view text, int index, char delimiter) {
    if (index < 1)
        return {};
    std::size_t start = 0;
    // Each pass steps over one delimiter: for "a;b;c" and index 3, start goes 0, 2, 4.
    for (int field = 1; field < index; ++field) {
        const std::size_t next = text.find(delimiter, start);
        if (next == std::string_view::npos)
            return {};
        start = next + 1;
    }
    std::size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos)
        end = text.size();
    return trimBlanks(text.substr(start, end - start));
}

std::string ReplaceTextAll(std::string_view text, std::string_view search, std::string_view replacement) {
    if (search.empty() || FindNoCase(text, search) == std::string_view::npos)
        return std::string(text);
    const std::string lowerSearch = LowerAscii(search);
    std::string current(text);
    std::string lowerCurrent = LowerAscii(current);
    std::size_t pos = lowerCurrent.find(lowerSearch);
    if (pos == std::string::npos)
        return current;

    // A replacement at least as long as the search text can rebuild an
    // occurrence with its neighbours for ever ("ab" -> "bbaa" in "aab"), so it
    // gets a single pass. A shorter one shrinks the text at every step, so the
    // rescanning loop always ends.
    if (replacement.size() >= search.size())
        return replaceOnePass(current, lowerCurrent, lowerSearch, replacement);

    const std::string lowerReplacement = LowerAscii(replacement);
    while (pos != std::string::npos) {
        // Both copies get the same edit, so a position found in one holds in the other.
        current.replace(pos, search.size(), replacement);
        lowerCurrent.replace(pos, search.size(), lowerReplacement);
        // Nothing before the replaced spot can form a new occurrence except
        // where it overlaps the replacement.
        const std::size_t from = pos + 1 >= search.size() ? pos + 1 - search.size() : 0;
        // For a search text of 3 bytes replaced at 5, the search resumes at 3, so a match may take
        // in the two bytes before the spot.
        pos = lowerCurrent.find(lowerSearch, from);
    }
    return current;
}

std::string FileNameWithoutExt(std::string_view path) {
    const std::size_t slash = path.find_last_of("\\/:");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Only the last dot counts: "a.tar.gz" gives "a.tar", and ".profile" gives an empty name.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    return std::string(name);
}

std::string TwoDigits(int value) {
    std::string text = std::to_string(value);
    // The minus sign counts as a character, so -5 stays "-5" while 5 becomes "05".
    if (text.size() < 2)
        text.insert(0, "0");
    return text;
}

int LeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Tested after each digit, so value never grows past ten times INT_MAX plus nine and the
        // long long cannot overflow.
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

std::string TextToHex(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const char c : text) {
        // char may be signed; without the cast a byte from 0x80 up would give a negative index.
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

std::string HexToText(std::string_view hex) {
    std::string text;
    text.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            throw ConversionError("'" + std::string(hex.substr(i, 2)) + "' is not a valid integer value");
        text.push_back(static_cast<char>(high * 16 + low));
    }
    return text;
}

std::optional<int> ParseWholeNumber(std::string_view text) {
    // from_chars takes a minus but no plus, so one plus is dropped here. "+-5" keeps its plus and
    // is then refused.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached as well: "12a" parses as 12 but stops before the "a", so it is
    // refused.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

int StrToInt(std::string_view text) {
    if (auto value = ParseWholeNumber(text))
        return *value;
    throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
}

} // namespace varno::ftp
