#include "desktop/main/EngineAnswer.h"

#include <cstdio>
#include <memory>

#include "platform/SmallText.h"

namespace varno::desktop {

namespace {

// No record the desktop writes comes near this; a longer line is noise.
constexpr size_t kLongestLine = 16384;
constexpr size_t kShownSkipped = 200;

bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }

// Blanks and tabs off the start; blanks, tabs and a CR off the end.
std::string_view trimBlanks(std::string_view t) { return platform::trimEnd(platform::trimStart(t, " \t"), " \t\r"); }

std::string_view headOf(std::string_view line) { return line.substr(0, line.find(' ')); }

}  // namespace

EngineResult parseEngineResult(std::string_view result) {
    EngineResult r;
    std::string_view t = trimBlanks(result);
    std::string fields;
    // The engine's own fields before its word: "B:1234", "D:14-12-26", "T:10-00".
    for (int n = 0; n < 4 && t.size() >= 2 && isUpperLetter(t[0]) && t[1] == ':'; ++n) {
        const size_t end = t.find(' ');
        const std::string_view field = t.substr(0, end);
        if (field.find('!') != std::string_view::npos) return r;
        if (end == std::string_view::npos) return r;
        fields += (fields.empty() ? "" : " ") + std::string(field);
        t = trimBlanks(t.substr(end));
    }
    if (t.empty() || t[0] != '!') return r;
    const size_t dash = t.find(" - ");
    std::string_view word = trimBlanks(t.substr(0, dash));
    std::string_view note = dash == std::string_view::npos ? std::string_view() : trimBlanks(t.substr(dash + 3));
    // One word of the engine: "!" and capitals (and blanks inside, as in
    // "!ALLREADY UPDATED"); neither it nor its note holds another "!".
    if (word.size() < 2) return r;
    for (size_t i = 1; i < word.size(); ++i)
        if (!isUpperLetter(word[i]) && word[i] != ' ') return r;
    if (note.find('!') != std::string_view::npos) return r;
    r.fields = std::move(fields);
    r.word = std::string(word);
    r.note = std::string(note);
    r.kind = word == "!DONE" ? AnswerWord::Done : word == "!FAILED" ? AnswerWord::Failed : AnswerWord::Other;
    return r;
}

EngineResult resultAfterWords(std::string_view line, int words) {
    line = trimBlanks(line);
    for (int i = 0; i < words; ++i) {
        const size_t blank = line.find(' ');
        const std::string_view word = line.substr(0, blank);
        if (word.empty() || word.find('!') != std::string_view::npos || blank == std::string_view::npos) return {};
        line = trimBlanks(line.substr(blank));
    }
    return parseEngineResult(line);
}

std::string_view withoutEngineResult(std::string_view line) {
    line = trimBlanks(line);
    // The result begins at a blank before its fields or its "!" word; the
    // first such place from the left whose rest is a whole result.
    for (size_t at = line.find(' '); at != std::string_view::npos; at = line.find(' ', at + 1)) {
        const std::string_view rest = line.substr(at + 1);
        if (rest.empty() || (rest[0] != '!' && !(rest.size() > 1 && isUpperLetter(rest[0]) && rest[1] == ':')))
            continue;
        if (parseEngineResult(rest).kind != AnswerWord::None) return trimBlanks(line.substr(0, at));
    }
    return line;
}

void RequestRecords::add(std::string record) {
    while (!record.empty() && (record.back() == '\r' || record.back() == '\n')) record.pop_back();
    if (record.empty()) return;
    const std::string head(headOf(record));
    auto& list = m_byHead[head];
    for (const std::string& known : list)
        if (known == record) return;
    list.push_back(std::move(record));
    ++m_count;
}

const std::string* RequestRecords::answeredBy(std::string_view line) const {
    const auto it = m_byHead.find(headOf(line));
    if (it == m_byHead.end()) return nullptr;
    const std::string* best = nullptr;
    for (const std::string& record : it->second) {
        if (line.size() < record.size() || line.compare(0, record.size(), record) != 0) continue;
        if (line.size() > record.size() && line[record.size()] != ' ') continue;
        if (!best || record.size() > best->size()) best = &record;
    }
    return best;
}

std::vector<std::string> RequestRecords::all() const {
    std::vector<std::string> records;
    for (const auto& [head, list] : m_byHead) records.insert(records.end(), list.begin(), list.end());
    return records;
}

std::optional<EngineAnswer> matchAnswerLine(std::string_view line, const RequestRecords& records) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    const std::string* record = records.answeredBy(line);
    if (!record) return std::nullopt;
    EngineResult result = parseEngineResult(line.substr(record->size()));
    if (result.kind == AnswerWord::None) return std::nullopt;
    EngineAnswer a;
    a.record = *record;
    a.line = std::string(line);
    a.result = std::move(result);
    return a;
}

namespace {

// Calls `each` for every line of the file (without its line end); a line
// longer than kLongestLine is handed over cut, with `overlong` set.
// `each` returns false to stop.
bool forEachLine(std::FILE* f, const std::function<bool(std::string_view, bool)>& each) {
    std::unique_ptr<char[]> buffer(new char[65536]);
    std::string line;
    bool overlong = false;
    size_t got = 0;
    while ((got = std::fread(buffer.get(), 1, 65536, f)) > 0) {
        std::string_view chunk(buffer.get(), got);
        while (!chunk.empty()) {
            const size_t nl = chunk.find('\n');
            const std::string_view part = chunk.substr(0, nl);
            if (line.size() + part.size() > kLongestLine) {
                line.append(part.substr(0, kLongestLine - std::min(kLongestLine, line.size())));
                overlong = true;
            } else {
                line.append(part);
            }
            if (nl == std::string_view::npos) break;
            chunk.remove_prefix(nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!each(line, overlong)) return false;
            line.clear();
            overlong = false;
        }
    }
    if (!line.empty()) {
        if (line.back() == '\r') line.pop_back();
        if (!each(line, overlong)) return false;
    }
    return true;
}

}  // namespace

AnswerFileRead readAnswerFile(const std::string& diskPath, const RequestRecords& records,
                              const std::function<bool()>& stop) {
    AnswerFileRead read;
    std::FILE* f = std::fopen(diskPath.c_str(), "rb");
    if (!f) return read;
    read.found = true;
    forEachLine(f, [&](std::string_view line, bool overlong) {
        if (stop && stop()) {
            read.stopped = true;
            return false;
        }
        if (trimBlanks(line).empty()) return true;
        std::optional<EngineAnswer> a;
        if (!overlong) a = matchAnswerLine(line, records);
        if (a) {
            read.answers.push_back(std::move(*a));
        } else {
            if (read.skipped++ == 0) read.firstSkipped = std::string(line.substr(0, kShownSkipped));
        }
        return true;
    });
    std::fclose(f);
    return read;
}

RequestRecords requestRecordsOf(const std::string& diskPath) {
    RequestRecords records;
    std::FILE* f = std::fopen(diskPath.c_str(), "rb");
    if (!f) return records;
    forEachLine(f, [&](std::string_view line, bool overlong) {
        if (line.substr(0, 3) == "END") return false;
        if (!overlong && !trimBlanks(line).empty()) records.add(std::string(line));
        return true;
    });
    std::fclose(f);
    return records;
}

}  // namespace varno::desktop
