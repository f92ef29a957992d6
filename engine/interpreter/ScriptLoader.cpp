/*
 * Turns script text into the list of lines the interpreter runs, and finds labels in that list.
 * ExpandIncludes works through the list before the run, and ExpandIncludeAt handles one line
 * during it; both go through expandOne, which edits the list in place and counts in the caller's
 * IncludeContext. DecipherMarkedLines should follow the include pass, so that marked parts brought
 * in by included files are covered as well. Since includes insert lines, positions taken earlier,
 * such as those in a LabelIndex, no longer fit afterwards.
 */
#include "engine/interpreter/ScriptLoader.h"

#include <cstdlib>
#include <stdexcept>

#include "engine/ftp/Scrambler.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/Variables.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::interp {

namespace {

constexpr char kMarker = '\xFF';
constexpr std::string_view kDefaultMarkedPartKey = "m.quintel";

// An include that includes itself would expand for ever; no real script
// comes near this many includes in one run.
constexpr int kMaxIncludes = 1000;

// Fallback alphabets for marked parts the decoder refuses.
constexpr std::string_view kMirrorTable1 =
    " etaoinsrhldcumfpgwybvkxjqzETAOINSRHLDCUMFPGWYBVKXJQZ0123456789.,;:!?-_'()/+*=#@&%$\"\xE0\xE8\xE9\xF9";
constexpr std::string_view kMirrorTable2 = "i[]{}|~\\";
constexpr std::string_view kMirrorTable3 = "<>";

// Lines holding "%%" are passed over before the run; ExpandIncludeAt takes them when their
// prepared text no longer contains it.
bool isIncludeLine(std::string_view line) {
    std::string_view t = trimControlsView(line);
    return t.size() >= 8 && upperAscii(t.substr(0, 8)) == "#INCLUDE" && t.find("%%") == std::string_view::npos;
}

// The name after the first blank, or nullopt when the line has no blank.
bool includeName(std::string_view line, std::string& name) {
    std::string_view t = trimControlsView(line);
    std::size_t blank = t.find(' ');
    if (blank == std::string_view::npos) return false;
    name = UnquoteText(trimControlsView(t.substr(blank + 1)));
    return true;
}

// Tries the name as given, then the program folder, its Scripts folder, at run time the folder of
// the first parameter, and last the name itself without regard to case. A name with a backslash is
// never searched for. When nothing is found the name comes back unchanged, so expandOne can show
// it in its message.
std::string resolveInclude(const std::string& name, const IncludeContext& ctx, bool runTime) {
    if (platform::fileExists(name)) return name;
    if (name.find('\\') != std::string::npos) return name;
    // Files named by a script are found without regard to case.
    auto tryIn = [&](const std::string& folder) -> std::string {
        if (folder.empty()) return {};
        if (auto found = platform::resolveNoCase(platform::joinPath(folder, name)); found && platform::fileExists(*found))
            return *found;
        return {};
    };
    if (auto p = tryIn(ctx.programDir); !p.empty()) return p;
    if (auto p = tryIn(platform::joinPath(ctx.programDir, "Scripts")); !p.empty()) return p;
    // Counts only when the parameter's extension contains "ftp" in any letter case, as in
    // "/jobs/Daily.FTP", whose folder /jobs is then searched.
    if (runTime && !ctx.param1.empty() && LowerAscii(platform::extractFileExt(ctx.param1)).find("ftp") != std::string::npos) {
        if (auto p = tryIn(platform::extractFileDir(ctx.param1)); !p.empty()) return p;
    }
    if (auto found = platform::resolveNoCase(name); found && platform::fileExists(*found)) return *found;
    return name;
}

// Replaces line i by the included file (or by the not-found lines). Returns
// true when the file was found.
bool expandOne(LineList& list, std::size_t i, const std::string& rawName, IncludeContext& ctx, bool runTime) {
    std::string name = resolveInclude(rawName, ctx, runTime);
    std::string shown = platform::extractFileName(name);
    // Counted before the file is looked for, so missing files use up the limit too; the 1000th
    // include is still expanded and the 1001st is refused.
    if (++ctx.expanded > kMaxIncludes) {
        list[i] = "; !! Included file " + shown + " not expanded: too many includes !!";
        // Inserting at i pushes the comment line to i + 1, so the Message command stands first.
        // Callers learn of this two-line layout from the false result.
        list.insert(list.begin() + static_cast<long>(i),
                    "Message \"File " + name + " not expanded: too many includes (does it include itself?)\"");
        return false;
    }
    if (platform::fileExists(name)) {
        auto text = platform::readFile(name);
        if (!text) throw std::runtime_error("Cannot read the included file " + name);
        LineList lines = platform::splitLines(*text);
        // The include line becomes a comment and stays at i, with the file's lines from i + 1 on.
        // A forward walk therefore meets nested includes next.
        list[i] = "; Included file " + shown + "...";
        list.insert(list.begin() + static_cast<long>(i) + 1, lines.begin(), lines.end());
        return true;
    }
    list[i] = "; !! Included file " + shown + " not found !!";
    list.insert(list.begin() + static_cast<long>(i), "Message \"File " + name + " not found!!\"");
    return false;
}

}  // namespace

LineList LoadScriptText(std::string_view text) {
    return platform::splitLines(trimControlsView(text));
}

void ExpandIncludes(LineList& list, IncludeContext& ctx) {
    // The size is read again on each turn because the list grows while it is walked.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!isIncludeLine(list[i])) continue;
        std::string name;
        if (!includeName(list[i], name)) continue;
        // Not found: the message line now stands at i and the comment at i + 1.
        if (!expandOne(list, i, name, ctx, false)) ++i;
    }
}

void ExpandIncludeAt(LineList& list, std::string_view preparedLine, int& index, IncludeContext& ctx) {
    std::string_view t = trimControlsView(preparedLine);
    if (t.find("%%") != std::string_view::npos) return;
    if (t.size() < 8 || upperAscii(t.substr(0, 8)) != "#INCLUDE") return;
    std::string name;
    if (!includeName(t, name)) return;
    // Not found with index 5: the message stands at 5 and index becomes 4, so a loop that advances
    // by one runs the message. When found, index stays on the comment and the file's first line is
    // next.
    if (!expandOne(list, static_cast<std::size_t>(index), name, ctx, true)) --index;
}

// A variable that is set but empty counts as unset.
std::string MarkedPartKey() {
    const char* v = std::getenv("VARNOFTP_SCRIPT_KEY");
    return (v && *v) ? std::string(v) : std::string(kDefaultMarkedPartKey);
}

// Replaces the text between the first two markers and drops both markers; the rest of the line is
// kept. A line with fewer than two markers stays as it is.
void DecipherMarkedLines(LineList& list, std::size_t first, std::string_view key, std::vector<std::string>* deciphered) {
    for (std::size_t i = first; i < list.size(); ++i) {
        std::string& line = list[i];
        std::size_t a = line.find(kMarker);
        if (a == std::string::npos) continue;
        std::size_t b = line.find(kMarker, a + 1);
        if (b == std::string::npos) continue;
        std::string part = line.substr(a + 1, b - a - 1);
        std::string plain;
        // The decoder refuses text by throwing, and one refused part must not stop the pass over
        // the remaining lines.
        try {
            plain = ftp::DecodeStoredPassword(part, key);
        } catch (const std::exception&) {
            plain = MirrorAlphabetText(part);
        }
        if (deciphered) deciphered->push_back(plain);
        line = line.substr(0, a) + plain + line.substr(b + 1);
    }
}

// Each character is swapped for the one at the mirrored place in the first table that holds it: in
// the third table '<' and '>' change places. The order matters, since 'i' is in both the first and
// the second table. A character in none becomes '<', so the length never changes.
std::string MirrorAlphabetText(std::string_view text) {
    auto mirror = [](std::string_view table, char c, char& out) {
        std::size_t pos = table.rfind(c);
        if (pos == std::string_view::npos) return false;
        // position k from the end becomes position k from the start
        out = table[table.size() - 1 - pos];
        return true;
    };
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        char m;
        if (mirror(kMirrorTable1, c, m) || mirror(kMirrorTable2, c, m) || mirror(kMirrorTable3, c, m))
            out += m;
        else
            out += kMirrorTable3[0];
    }
    return out;
}

namespace {

// Changes only a to z, whatever the locale, so bytes above 0x7F compare exactly.
std::string upperLabel(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

LabelIndex::LabelIndex(const LineList& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string_view line = trimControlsView(list[i]);
        // emplace leaves an existing entry alone, so the first of two equal labels wins. The whole
        // trimmed line is the key: ":END now" is not found by "END".
        if (!line.empty() && line.front() == ':') m_lines.emplace(upperLabel(line), static_cast<int>(i));
    }
}

int LabelIndex::find(std::string_view label) const {
    std::string wanted(trimControlsView(label));
    if (wanted.empty() || wanted[0] != ':') wanted.insert(wanted.begin(), ':');
    const auto found = m_lines.find(upperLabel(wanted));
    return found == m_lines.end() ? -1 : found->second;
}

}  // namespace varno::interp
