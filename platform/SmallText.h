#pragma once
// The small text helpers every part of the system shares: trimming and ASCII
// upper case. Texts are CP1255 bytes; Hebrew letters have no case, so upper
// case changes a to z only. The trims differ in which bytes count as blanks,
// and each caller keeps the one its files were written for.

#include <string>
#include <string_view>

namespace varno::platform {

// Blanks, tabs and line ends (" \t\r\n").
std::string_view trimView(std::string_view text);
std::string trim(std::string_view text);
std::string trimRight(std::string_view text);

// Blanks (' ') only: tabs and line ends stay.
std::string trimBlanks(std::string_view text);
std::string trimBlanksRight(std::string_view text);

// Blanks and tabs; line ends stay.
std::string trimBlanksTabs(std::string_view text);

// Every byte up to the blank (control characters included); bytes above 127
// are letters and stay. Inline: the engine's line loop calls it for every line.
inline std::string_view trimControlsView(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}
std::string trimControls(std::string_view text);

// Any of `bytes` off the start, or off the end, as a view into the same text.
std::string_view trimStart(std::string_view text, std::string_view bytes);
std::string_view trimEnd(std::string_view text, std::string_view bytes);

// a to z made A to Z; every other byte as it is. Inline: names and paths
// are upper-cased for every file of a round.
inline char upperAscii(char c) {
    return static_cast<unsigned char>(c - 'a') < 26 ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string upperAscii(std::string_view text);

}  // namespace varno::platform
