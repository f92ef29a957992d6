// The engine's answer lines: the input is a request file and an answer file
// in one, parted by the first empty line (the records before it, the
// answers after it). Every reading of a line must end, and what it finds
// must hold: an answer begins with a record of the request, and its outcome
// is a word of the engine after that record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/main/EngineAnswer.h"

using namespace varno::desktop;

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

void checkResult(const EngineResult& r) {
    if (r.kind == AnswerWord::None) return;
    check(!r.word.empty() && r.word[0] == '!');
    check(r.word.find('!', 1) == std::string::npos && r.note.find('!') == std::string::npos);
    check((r.kind == AnswerWord::Done) == (r.word == "!DONE"));
    check((r.kind == AnswerWord::Failed) == (r.word == "!FAILED"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find("\n\n");
    if (split == std::string_view::npos) split = input.size();
    RequestRecords records;
    for (size_t at = 0; at < split;) {
        const size_t end = std::min(input.find('\n', at), split);
        records.add(std::string(input.substr(at, end - at)));
        at = end + 1;
    }
    const std::string_view answers = split < input.size() ? input.substr(split + 2) : std::string_view();
    for (size_t at = 0; at <= answers.size();) {
        size_t end = answers.find('\n', at);
        if (end == std::string_view::npos) end = answers.size();
        const std::string_view line = answers.substr(at, end - at);
        if (const auto a = matchAnswerLine(line, records)) {
            check(line.substr(0, a->record.size()) == a->record);
            check(a->result.kind != AnswerWord::None);
            checkResult(a->result);
        }
        checkResult(parseEngineResult(line));
        for (int words = 0; words < 3; ++words) checkResult(resultAfterWords(line, words));
        const std::string_view rest = withoutEngineResult(line);
        check(rest.size() <= line.size());
        at = end + 1;
    }
    return 0;
}
