/*
 * Converts Hebrew text from CP862 to CP1255 and turns lines stored in display order into reading
 * order. The two public functions do not call each other, but the reordering recognises Hebrew by
 * its CP1255 codes, so CP862 text has to be converted first. Both return a string exactly as long
 * as their input and keep no state between calls.
 */
#include "platform/HebrewReorder.h"

#include "platform/Cp1255.h"

#include <algorithm>
#include <iconv.h>

namespace varno::platform {
namespace {

bool isHebrewLetter(unsigned char c) { return c >= 0xE0 && c <= 0xFA; }

// Left-to-right characters: Latin letters (and the other letters of CP1255
// outside the Hebrew block) and digits.
bool isLtr(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return false;
}

char mirrored(char c) {
    switch (c) {
    case '(':
        return ')';
    case ')':
        return '(';
    case '[':
        return ']';
    case ']':
        return '[';
    case '{':
        return '}';
    case '}':
        return '{';
    case '<':
        return '>';
    case '>':
        return '<';
    default:
        return c;
    }
}

} // namespace

std::string visualToLogical(std::string_view line) {
    // Without this early return, a line such as "abc." would come back as ".abc".
    if (std::none_of(line.begin(), line.end(), [](char c) { return isHebrewLetter(static_cast<unsigned char>(c)); }))
        return std::string(line);
    // Reversing the whole line puts the Hebrew right but turns numbers and Latin words backwards;
    // the loop turns those runs back.
    std::string s(line.rbegin(), line.rend());
    const size_t n = s.size();
    std::string out(n, ' ');
    size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!isLtr(c)) {
            // Brackets outside a run swap shape because their sides were swapped: "(12)" reversed
            // is ")21(", and ends as "(12)" again.
            out[i] = isHebrewLetter(c) ? s[i] : mirrored(s[i]);
            ++i;
            continue;
        }
        // A left-to-right run: up to the last LTR character before the next Hebrew letter.
        size_t end = i; // one past the last LTR character of the run
        size_t j = i;
        // Punctuation between two LTR characters stays in the run, so "5.21" becomes "12.5";
        // trailing punctuation is left to the next passes.
        while (j < n && !isHebrewLetter(static_cast<unsigned char>(s[j]))) {
            if (isLtr(static_cast<unsigned char>(s[j])))
                end = j + 1;
            ++j;
        }
        std::reverse_copy(s.begin() + static_cast<std::ptrdiff_t>(i), s.begin() + static_cast<std::ptrdiff_t>(end),
                          out.begin() + static_cast<std::ptrdiff_t>(i));
        i = end;
    }
    return out;
}

std::string oemHebrewToAnsi(std::string_view cp862) {
    std::string out;
    out.reserve(cp862.size());
    iconv_t cd = iconv_open("UTF-8", "CP862");
    for (char ch : cp862) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else if (c <= 0x9A) {
            // The 27 letters lie in the same order in both code pages: 0x80 becomes 0xE0, 0x9A
            // becomes 0xFA.
            out += static_cast<char>(c + 0x60);
        } else {
            // Stays "?" when the converter did not open or the character has no single CP1255
            // byte.
            std::string mapped = "?";
            if (cd != reinterpret_cast<iconv_t>(-1)) {
                char in[1] = {ch};
                char buf[8];
                char* inPtr = in;
                char* outPtr = buf;
                size_t inLeft = 1, outLeft = sizeof buf;
                if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
                    const std::string one = utf8ToCp1255(std::string_view(buf, sizeof buf - outLeft));
                    if (one.size() == 1)
                        mapped = one;
                }
                // Resets the converter, so a failed byte cannot affect the next one.
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
            out += mapped;
        }
    }
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
    return out;
}

} // namespace varno::platform
