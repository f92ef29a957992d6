// Conditions and flow control: IF / ELSE / ENDIF, GOTO, GOSUB / RETURN,
// FOR / NEXT, and the waits. None of them changes the success flag.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/IpMisc.h"
#include "engine/interpreter/OutsideText.h"
#include "engine/interpreter/Interpreter.h"
#include "platform/Clock.h"

namespace varno::interp {

namespace {

// Sizes and counts of files of 2 GiB and more are whole numbers too.
std::optional<long long> wholeNumber(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

long long requireWholeNumber(std::string_view text) {
    if (auto value = wholeNumber(text)) return *value;
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
}

// The functions a condition can call; what stands between their brackets
// is their argument, never an operator.
constexpr std::string_view kConditionFunctions[] = {
    "local-exists(",   "local-direxists(", "remote-exists(", "remote-direxists(",
    "local-filesize(", "remote-filesize(", "remote-stamp(",  "local-stamp(",
};
constexpr bool functionsStartLocalOrRemote() {
    for (std::string_view f : kConditionFunctions)
        if (!f.starts_with("local-") && !f.starts_with("remote-")) return false;
    return true;
}
static_assert(functionsStartLocalOrRemote());

// The argument of a condition function: what stands between its "(" and
// the operand's last ")", unquoted (a name may hold brackets of its own).
std::string functionArgument(std::string_view operand, std::size_t nameLength) {
    std::string_view rest = operand.substr(nameLength);
    const std::size_t close = rest.rfind(')');
    if (close != std::string_view::npos) rest = rest.substr(0, close);
    return UnquoteText(rest);
}

// Where each byte of a condition (as prepared, outside text still standing
// in) is an argument or a quoted text, so that no operator is looked for
// there. A function's argument ends at its first ")" that is script text:
// a bracket of outside text stands in until the operands are taken apart.
std::vector<bool> protectedBytes(std::string_view condition) {
    std::vector<bool> inside(condition.size(), false);
    const std::string lower = LowerAscii(condition);
    std::size_t i = 0;
    while (i < condition.size()) {
        std::size_t end = i;
        if (condition[i] == '"') {
            const std::size_t close = condition.find('"', i + 1);
            end = close == std::string_view::npos ? condition.size() : close + 1;
        } else if (lower[i] == 'l' || lower[i] == 'r') {  // every function is local- or remote-
            for (std::string_view f : kConditionFunctions) {
                if (std::string_view(lower).substr(i, f.size()) != f) continue;
                const std::size_t close = condition.find(')', i + f.size());
                end = close == std::string_view::npos ? condition.size() : close + 1;
                break;
            }
        }
        if (end == i) {
            ++i;
            continue;
        }
        std::fill(inside.begin() + static_cast<std::ptrdiff_t>(i), inside.begin() + static_cast<std::ptrdiff_t>(end), true);
        i = end;
    }
    return inside;
}

// The first place of `op` in the condition that is not inside an argument
// or a quoted text.
std::size_t findOperator(std::string_view condition, const std::vector<bool>& inside, std::string_view op) {
    for (std::size_t at = condition.find(op); at != std::string_view::npos; at = condition.find(op, at + 1))
        if (!inside[at]) return at;
    return std::string_view::npos;
}

std::string restored(std::string_view text) {
    std::string out(trimControlsView(text));
    RestoreOutsideText(out);
    return out;
}

}  // namespace

Interpreter::Operand Interpreter::EvaluateOperand(std::string_view operandText) {
    std::string operand(trimControlsView(operandText));
    // In a condition that holds outside text, a word counts only where the
    // script wrote it: a value from outside is a value, never a condition.
    auto written = [this](std::string_view word) {
        return !m_conditionScript || m_conditionScript->find(word) != std::string::npos;
    };
    bool negate = false;
    if (operand.size() >= 4 && LowerAscii(operand.substr(0, 4)) == "not " && written("not ")) {
        operand.erase(0, 4);
        negate = true;
    }
    // Every condition word starts with one of these letters: an operand that
    // does not (a quoted text, a number) is a literal.
    const char first = operand.empty() ? '\0' : static_cast<char>(operand[0] | 0x20);
    if (std::string_view("cdhilrsw").find(first) == std::string_view::npos) {
        Operand literal{UnquoteText(operand), OperandString};
        if (wholeNumber(literal.value)) literal.type = OperandInteger;
        return literal;
    }
    const std::string lower = LowerAscii(operand);
    auto boolean = [negate](bool v) { return Operand{(v != negate) ? "True" : "False", OperandBoolean}; };
    auto is = [&](std::string_view word) { return lower.starts_with(word) && written(word); };

    if (is("ipavailable")) return boolean(!ReverseLookup(m_vars.GetVariable("HOST")).empty());
    if (is("hostavailable")) return boolean(ResolveHost(m_vars.GetVariable("HOST")) != -1);
    if (is("success")) return boolean(SuccessFlag == 1);
    if (is("winnt")) return boolean(GetOSKind() == 3);
    if (is("win2000")) return boolean(false);
    if (is("connected")) return boolean(FtpConnected());
    if (is("dialconnected")) return boolean(true);  // no dial-up support is installed
    auto argument = [&](std::string_view word) { return functionArgument(operand, word.size()); };
    if (is("local-exists(")) return boolean(LocalExists(argument("local-exists("), false));
    if (is("local-direxists(")) return boolean(LocalExists(argument("local-direxists("), true));
    if (is("remote-exists(")) return boolean(RemoteExists(argument("remote-exists("), false));
    if (is("remote-direxists(")) return boolean(RemoteExists(argument("remote-direxists("), true));
    if (is("local-filesize("))
        return Operand{std::to_string(LocalFileSize(argument("local-filesize("))), OperandInteger};
    if (is("remote-filesize("))
        return Operand{std::to_string(RemoteFileSize(argument("remote-filesize("))), OperandInteger};
    if (is("remote-stamp(")) return Operand{RemoteFileStamp(argument("remote-stamp(")), OperandString};
    if (is("local-stamp(")) return Operand{LocalFileStamp(argument("local-stamp(")), OperandString};
    Operand literal{UnquoteText(operand), OperandString};
    if (wholeNumber(literal.value)) literal.type = OperandInteger;
    return literal;
}

std::string ScriptWordsOf(std::string_view line) {
    // The line as the script wrote it, less its %%NAME%% tokens, in lower case.
    std::string words;
    for (std::size_t i = 0; i < line.size();) {
        if (line.substr(i, 2) == "%%") {
            const std::size_t close = line.find("%%", i + 2);
            if (close == std::string_view::npos) break;
            words += ' ';
            i = close + 2;
            continue;
        }
        words += line[i++];
    }
    return LowerAscii(words);
}

bool Interpreter::EvaluateCondition(std::string_view conditionText) {
    std::string condition(trimControlsView(conditionText));
    if (condition.size() >= 5 && LowerAscii(condition.substr(condition.size() - 5)) == " then")
        condition = std::string(trimControlsView(std::string_view(condition).substr(0, condition.size() - 4)));

    // The operator is looked for in the line as prepared; each operand
    // reads as it came only once the condition is taken apart.
    static constexpr std::string_view kOperators[] = {"!=", "<=", ">=", "=", "<", ">"};
    const std::vector<bool> inside = protectedBytes(condition);
    std::string_view op;
    std::size_t at = std::string::npos;
    for (std::string_view candidate : kOperators) {
        at = findOperator(condition, inside, candidate);
        if (at != std::string::npos) {
            op = candidate;
            break;
        }
    }
    const Operand left = EvaluateOperand(restored(std::string_view(condition).substr(0, at)));
    std::optional<Operand> right;
    if (at != std::string::npos) right = EvaluateOperand(restored(std::string_view(condition).substr(at + op.size())));

    if (right && right->type != left.type)
        throw std::runtime_error("Error in \"IF\" expression evaluation: Value types mismatch...");

    auto compare = [&](auto l, auto r) {
        if (op == "!=") return l != r;
        if (op == "<=") return l <= r;
        if (op == ">=") return l >= r;
        if (op == "<") return l < r;
        if (op == ">") return l > r;
        return l == r;
    };
    switch (left.type) {
    case OperandBoolean:
        // Two boolean words compare for equality whatever the operator.
        return left.value == "True" && (!right || right->value == left.value);
    case OperandString:
        return compare(left.value, right ? right->value : std::string());
    case OperandInteger:
    default:
        return compare(requireWholeNumber(left.value), requireWholeNumber(right ? right->value : std::string()));
    }
}

int Interpreter::SkipToElseOrEndIf(int from) const { return skipIf(from, true); }
int Interpreter::SkipToEndIf(int from) const { return skipIf(from, false); }

int Interpreter::skipIf(int from, bool stopAtElse) const {
    // A line's target is looked for once a run.
    int* kept = nullptr;
    if (from >= 0 && m_forms.size() == m_runList.size() && static_cast<std::size_t>(from) < m_forms.size())
        kept = &m_forms[static_cast<std::size_t>(from)].skipTo[stopAtElse ? 0 : 1];
    if (kept && *kept >= 0) return *kept;
    const int target = [&] {
        int depth = 0;
        for (int i = from + 1; i < static_cast<int>(m_runList.size()); ++i) {
            const std::string_view line = trimControlsView(m_runList[static_cast<std::size_t>(i)]);
            if (stopAtElse && depth == 0 && ftp::StartsWithNoCase(line, "ELSE")) return i;
            if (ftp::StartsWithNoCase(line, "IF ")) {
                ++depth;
            } else if (ftp::StartsWithNoCase(line, "ENDIF")) {
                if (depth == 0) return i;
                --depth;
            }
        }
        return stopAtElse ? SkipToEndIf(from) : static_cast<int>(m_runList.size());
    }();
    if (kept) *kept = target;
    return target;
}

void Interpreter::cmdGoto(const std::string& line, std::size_t column, bool gosub) {
    const std::string label = SplitArguments(std::string_view(line).substr(std::min(column - 1, line.size()))).first;
    if (gosub) m_gosubReturnIndex = m_index;
    const int target = findLabel(label);
    if (target < 0) {
        m_log.LogMessage(LogError, "   ---> Error: GOTO Label \"" + label + "\" not found.");
        return;
    }
    m_index = target;
}

// From an index of the run's labels, made at the first jump.
int Interpreter::findLabel(std::string_view label) {
    if (!m_labelsKnown) {
        m_labels = LabelIndex(m_runList);
        m_labelsKnown = true;
    }
    return m_labels.find(label);
}

void Interpreter::cmdReturn() {
    if (m_gosubReturnIndex == -1) {
        m_log.LogMessage(LogError, "   ---> Error: Return without preceeding \"GoSub\"");
        return;
    }
    m_index = m_gosubReturnIndex;
    m_gosubReturnIndex = -1;
}

bool Interpreter::StartForLoop(const std::string& prepared) {
    const std::string line = LowerAscii(trimControlsView(prepared));
    m_log.LogMessage(LogExecution, "For loop statemnent starts: " + line);
    if (!line.starts_with("for ")) return false;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string name(trimControlsView(std::string_view(line).substr(4, eq - 4)));
    if (name.empty()) return false;
    if (!m_vars.IsNumericVariable(name)) m_vars.SetNumericVariable(name, 0);

    std::size_t slot = kForSlots - 1;
    for (std::size_t i = 0; i < kForSlots; ++i) {
        if (!m_for[i].active) {
            slot = i;
            break;
        }
    }
    const std::string range(trimControlsView(std::string_view(line).substr(eq + 1)));
    const std::size_t to = range.find("to");
    if (to == std::string::npos) return false;
    const auto from = wholeNumber(trimControlsView(std::string_view(range).substr(0, to)));
    const auto until = wholeNumber(trimControlsView(std::string_view(range).substr(std::min(to + 3, range.size()))));
    if (!from || !until || *until < *from) return false;
    m_for[slot] = {true, name, static_cast<int>(*until), m_index};
    m_numbers.SetVariable(upperAscii(name), static_cast<double>(*from));
    return true;
}

void Interpreter::NextForLoop(const std::string& name) {
    m_log.LogMessage(LogExecution, "For Loop NEXT statement: " + name);
    std::size_t slot = kForSlots - 1;
    for (std::size_t i = kForSlots; i-- > 0;) {
        if (!m_for[i].name.empty() && upperAscii(m_for[i].name) == upperAscii(name)) {
            slot = i;
            break;
        }
    }
    m_numbers.SetExpression(RemoveBlanks(name + "+1"));
    const double next = m_numbers.Value();
    m_numbers.SetVariable(upperAscii(trimControlsView(name)), next);
    const long long value = static_cast<long long>(std::trunc(next));
    if (m_for[slot].end < value) {
        m_for[slot].active = false;
    } else {
        m_index = m_for[slot].lineIndex;
    }
}

void Interpreter::WaitSeconds(long long seconds) {
    auto& clock = platform::clock();
    const qint64 start = clock.tickMs();
    for (;;) {
        if ((clock.tickMs() - start) / 1000 >= seconds) return;
        if (StopRequested) return;
        clock.sleepMs(1000);
        if (m_hooks.pumpMessages) m_hooks.pumpMessages();
    }
}

void Interpreter::cmdWaitSeconds(const std::string& line) {
    const std::string n = SplitArguments(std::string_view(line).substr(12)).first;
    m_log.LogMessage(LogError, "   ---> Waiting " + n + " seconds...");
    if (auto seconds = wholeNumber(n)) WaitSeconds(*seconds);
}

void Interpreter::cmdSleep(const std::string& line) {
    const std::string n(trimControlsView(SplitArguments(std::string_view(line).substr(5)).first));
    const auto ms = wholeNumber(n);
    if (ms && *ms > 0) platform::clock().sleepMs(static_cast<int>(*ms));
}

}  // namespace varno::interp
