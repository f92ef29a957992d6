#pragma once
// Reading a script into lines, and the two passes that run over it before the
// first line: #INCLUDE lines are replaced by the named files' lines, and the
// parts of lines between two 0xFF markers (stored passwords) are deciphered.

#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace varno::interp {

using LineList = std::vector<std::string>;

// The whole text trimmed of blanks and control characters, then split into
// lines at CR, LF or CR LF; the lines keep their own blanks.
LineList LoadScriptText(std::string_view text);

struct IncludeContext {
    std::string programDir;   // the engine's folder
    std::string param1;       // the first script parameter, "" when none
    int expanded = 0;         // includes expanded so far in this run
};

// The include pass over the whole list.
void ExpandIncludes(LineList& list, IncludeContext& ctx);

// A run-time include of the prepared line at `index` of the run list. Leaves
// `index` so that the loop runs the right line next.
void ExpandIncludeAt(LineList& list, std::string_view preparedLine, int& index, IncludeContext& ctx);

// Deciphers the first marked part of every line from `first` on.
void DecipherMarkedLines(LineList& list, std::size_t first, std::string_view key,
                         std::vector<std::string>* deciphered = nullptr);

std::string MirrorAlphabetText(std::string_view text);

// The key of the marked parts. It is a setting (VARNOFTP_SCRIPT_KEY) whose
// default is the key the scripts were prepared with.
std::string MarkedPartKey();

// The labels of a script (lines ":NAME", letter case aside), read once:
// a jump never reads the script from its top.
class LabelIndex {
public:
    LabelIndex() = default;
    explicit LabelIndex(const LineList& list);
    // Index of the label's line (its first, when it stands twice), or -1.
    // The leading ":" may be left out.
    int find(std::string_view label) const;

private:
    std::unordered_map<std::string, int> m_lines;
};

}  // namespace varno::interp
