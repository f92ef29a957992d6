#include "engine/interpreter/Substitution.h"

#include "engine/interpreter/DateRoutines.h"
#include "engine/interpreter/HistoryLog.h"
#include "platform/Clock.h"

namespace varno::interp {

namespace {

// Bounds that no real script reaches; past them the values refer to
// themselves and the line would grow or loop for ever.
constexpr int kMaxReplacements = 10000;
constexpr std::size_t kMaxLineLength = 1 << 20;

void checkBounds(int& replacements, const std::string& line) {
    if (++replacements > kMaxReplacements || line.size() > kMaxLineLength) {
        std::string head = line.substr(0, 60);
        throw SubstitutionLoop("Variable substitution does not end (a variable refers to itself): " + head);
    }
}

}  // namespace

void RefreshDateVariables(std::string_view line, Variables& vars) {
    std::string lower = LowerAscii(line);
    const QDate today = platform::clock().now().date();
    if (lower.find("%today%") != std::string::npos) vars.SetVariable("Today", DateToText(today));
    if (lower.find("%weeknumber%") != std::string::npos)
        vars.SetVariable("WeekNumber", std::to_string(WeekNumberOf(today)));
}

void SubstituteVariables(std::string& line, Variables& vars) {
    RefreshDateVariables(line, vars);
    int replacements = 0;

    // Bracket tokens first, so "%%FILE_[%%I%%]%%" becomes the plain token of FILE_3.
    for (std::size_t start; (start = line.find("[%%")) != std::string::npos;) {
        std::size_t close = line.find("%%]", start + 3);
        if (close == std::string::npos) {
            line.erase(start, 5);  // the opening token and the two characters after it
            checkBounds(replacements, line);
            continue;
        }
        std::string name(TrimView(std::string_view(line).substr(start + 3, close - start - 3)));
        line.replace(start, close + 3 - start, vars.ValueText(name));
        checkBounds(replacements, line);
    }

    for (std::size_t start; (start = line.find("%%")) != std::string::npos;) {
        std::size_t close = line.find("%%", start + 2);
        if (close == std::string::npos) {
            line.erase(start, 3);  // a lone "%%" goes with the one character after it
            checkBounds(replacements, line);
            continue;
        }
        std::string name(TrimView(std::string_view(line).substr(start + 2, close - start - 2)));
        line.replace(start, close + 2 - start, vars.ValueText(name));
        checkBounds(replacements, line);
    }
}

}  // namespace varno::interp
