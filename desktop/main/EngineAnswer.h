#pragma once
// The engine's answer files (ANSWERO.DAT, ANSWERI.DAT, ANSWERP.DAT). Each
// line the engine writes is a request record of the run as the desktop wrote
// it, one blank and the engine's result: "!DONE", "!FAILED - <reason>",
// "B:<size> !DONE", "!ALLREADY UPDATED", ... The outcome is taken from that
// result only, never from text elsewhere in the line: a record, a name or a
// log record from the server may hold "!DONE" itself.
//
// Bytes in, answers out: no event, no window; the callers report.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop {

enum class AnswerWord {
    None,    // no result of the engine
    Done,    // "!DONE", "!DONE - <note>", "B:<n> !DONE"
    Failed,  // "!FAILED", "!FAILED - <reason>"
    Other,   // another word of the engine ("!ALLREADY UPDATED", "!NOT INSTALLED - ...")
};

// The engine's result text after a record: engine fields first ("B:123",
// "D:14-12-26", "T:10-00", none holding "!"), then one word beginning with "!"
// and optionally " - " and a note. `word` is the word itself ("!DONE"),
// `note` what follows its " - ".
struct EngineResult {
    AnswerWord kind = AnswerWord::None;
    std::string fields;  // the engine's fields before its word ("B:1234"), blank-separated
    std::string word;
    std::string note;
};
EngineResult parseEngineResult(std::string_view result);

// The request records of one run, looked up by their first word.
class RequestRecords {
public:
    // A record as the desktop wrote it (without CR LF). Records holding no
    // blank-separated text are kept too (a download request may be one name).
    void add(std::string record);
    bool empty() const { return m_byHead.empty(); }
    size_t size() const { return m_count; }
    // The longest record that `line` begins with, followed by a blank (or
    // the line's end), or nullptr.
    const std::string* answeredBy(std::string_view line) const;
    // Every record, in no particular order.
    std::vector<std::string> all() const;

private:
    std::map<std::string, std::vector<std::string>, std::less<>> m_byHead;
    size_t m_count = 0;
};

// The result of a line whose record is its first `words` words (an update's
// "<version> <kind>", a log file's name); no result when one of those words
// holds "!": no version or name of the bureau does.
EngineResult resultAfterWords(std::string_view line, int words);

// The line without the engine's result at its end (and the blanks around
// it), for a line whose record is not known; the line as it is when it ends
// in no result.
std::string_view withoutEngineResult(std::string_view line);

// One line that answers a record of the run.
struct EngineAnswer {
    std::string record;  // the record it answers
    std::string line;    // the whole line as written
    EngineResult result;
    bool done() const { return result.kind == AnswerWord::Done; }
    bool failed() const { return result.kind == AnswerWord::Failed; }
};

// The line as the answer to one of `records`; nullopt when it begins with
// none of them or carries no engine result after it (a line cut inside its
// record, a line of noise, a line another run wrote).
std::optional<EngineAnswer> matchAnswerLine(std::string_view line, const RequestRecords& records);

// A whole answer file read line by line (CR LF or LF; a longer line than any
// record can make is noise). `stop` is asked between lines; once it says
// yes the reading ends with `stopped` set.
struct AnswerFileRead {
    bool found = false;  // the file exists and could be opened
    std::vector<EngineAnswer> answers;
    long long skipped = 0;      // lines that answer no record of the run
    std::string firstSkipped;   // the first of them, cut to 200 bytes
    bool stopped = false;
};
AnswerFileRead readAnswerFile(const std::string& diskPath, const RequestRecords& records,
                              const std::function<bool()>& stop = {});

// The records of a request file (PUTFILES.DAT, GETFILES.DAT): every line up
// to the one that begins with "END".
RequestRecords requestRecordsOf(const std::string& diskPath);

}  // namespace varno::desktop
