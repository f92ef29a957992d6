#include "engine/interpreter/Substitution.h"

#include "engine/interpreter/DateRoutines.h"
#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/OutsideText.h"
#include "platform/Clock.h"

namespace varno::interp {

namespace {

// A bound no real script reaches: values that hold many tokens of other
// values can multiply a line without ever repeating themselves.
constexpr int kMaxReplacements = 100000;

[[noreturn]] void refuse(const std::string& line, const char* why) {
    throw SubstitutionLoop(std::string("Variable substitution does not end (") + why + "): " + line.substr(0, 60));
}

// The values being put in, innermost last: a token found inside the text a
// value put in stems from that value. A token of a variable whose value is
// still being put in means the substitution would repeat itself for ever.
class Expansions {
public:
    void replace(std::string& line, std::size_t start, std::size_t length, const std::string& name,
                 const std::string& value) {
        while (!m_open.empty() && m_open.back().end <= start) m_open.pop_back();
        const std::string key = upperAscii(name);
        for (const Open& o : m_open)
            if (o.name == key) refuse(line, "a variable refers to itself");
        if (++m_replacements > kMaxReplacements) refuse(line, "too many values");
        line.replace(start, length, value);
        shift(start, length, value.size());
        m_open.push_back({key, start + value.size()});
    }

    void erase(std::string& line, std::size_t start, std::size_t length) {
        while (!m_open.empty() && m_open.back().end <= start) m_open.pop_back();
        length = std::min(length, line.size() - start);
        line.erase(start, length);
        shift(start, length, 0);
    }

private:
    // The open values all reach past `start`; their ends move with the text.
    void shift(std::size_t start, std::size_t oldLength, std::size_t newLength) {
        for (Open& o : m_open) {
            if (o.end >= start + oldLength) o.end = o.end - oldLength + newLength;
            else o.end = start + newLength;
        }
    }

    struct Open {
        std::string name;
        std::size_t end;
    };
    std::vector<Open> m_open;
    int m_replacements = 0;
};

// An outside value goes in as data: what it holds is never taken for a
// token, so the rescan below passes over it.
std::string valueOf(const Variables& vars, const std::string& name, bool* outside) {
    bool fromOutside = false;
    std::string value = vars.ValueText(name, fromOutside);
    if (!fromOutside) return value;
    if (outside) *outside = true;
    EscapeOutsideTextInPlace(value);
    return value;
}

}  // namespace

void RefreshDateVariables(std::string_view line, Variables& vars) {
    // Both names open with a "%": each one the line holds is looked at once.
    bool date = false;
    bool week = false;
    for (std::size_t p = line.find('%'); p != std::string_view::npos && !(date && week); p = line.find('%', p + 1)) {
        if (p + 1 >= line.size()) break;
        const char next = static_cast<char>(line[p + 1] | 0x20);  // the first letter of either name, any case
        if (next != 't' && next != 'w') continue;
        const std::string_view rest = line.substr(p);
        date = date || ftp::StartsWithNoCase(rest, "%today%");
        week = week || ftp::StartsWithNoCase(rest, "%weeknumber%");
    }
    if (!date && !week) return;  // the clock is read only for a line that needs it
    const QDate today = platform::clock().now().date();
    if (date) vars.SetVariable("Today", DateToText(today));
    if (week) vars.SetVariable("WeekNumber", std::to_string(WeekNumberOf(today)));
}

void SubstituteVariables(std::string& line, Variables& vars, bool* outside) {
    // Every token, the date names' too, holds a "%": most lines hold none.
    if (line.find('%') == std::string::npos) return;
    RefreshDateVariables(line, vars);

    // Bracket tokens first, so "%%FILE_[%%I%%]%%" becomes the plain token of FILE_3.
    // Each token found is the first in the line: the text before it holds
    // none, and after a change the next can begin no further back than the
    // token's own bytes reach (its last bytes joined with what went in).
    Expansions brackets;
    for (std::size_t start, from = 0; (start = line.find("[%%", from)) != std::string::npos;) {
        from = start >= 2 ? start - 2 : 0;
        std::size_t close = line.find("%%]", start + 3);
        if (close == std::string::npos) {
            brackets.erase(line, start, 5);  // the opening token and the two characters after it
            continue;
        }
        std::string name(trimControlsView(std::string_view(line).substr(start + 3, close - start - 3)));
        brackets.replace(line, start, close + 3 - start, name, valueOf(vars, name, outside));
    }

    Expansions plain;
    for (std::size_t start, from = 0; (start = line.find("%%", from)) != std::string::npos;) {
        from = start >= 1 ? start - 1 : 0;
        std::size_t close = line.find("%%", start + 2);
        if (close == std::string::npos) {
            plain.erase(line, start, 3);  // a lone "%%" goes with the one character after it
            continue;
        }
        std::string name(trimControlsView(std::string_view(line).substr(start + 2, close - start - 2)));
        plain.replace(line, start, close + 2 - start, name, valueOf(vars, name, outside));
    }
}

}  // namespace varno::interp
