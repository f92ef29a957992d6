#include "engine/interpreter/Arguments.h"

#include "engine/interpreter/OutsideText.h"

namespace varno::interp {

namespace {

// Scripts write a double quote inside an argument as two single quotes. A
// double quote of outside text stood in while the argument was split off:
// it is put back now.
std::string doubledQuotesToQuote(std::string text, bool outsideQuotes = true) {
    std::size_t pos = 0;
    while ((pos = text.find("''", pos)) != std::string::npos) {
        text.replace(pos, 2, "\"");
        ++pos;
    }
    if (outsideQuotes) RestoreOutsideQuotes(text);
    return text;
}

// Takes one argument off the front of `rest` (trimmed, not empty) and returns
// what follows it. A quoted argument without its closing quote runs to the end.
std::string_view takeArgument(std::string_view rest, bool quoteMode, std::string& argument) {
    if (quoteMode && rest.front() == '"') {
        const std::size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) {
            argument = doubledQuotesToQuote(trimControls(rest.substr(1)));
            return {};
        }
        argument = doubledQuotesToQuote(trimControls(rest.substr(1, close - 1)));
        return rest.substr(close + 1);
    }
    std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos)
        blank = rest.size();
    argument = doubledQuotesToQuote(trimControls(rest.substr(0, blank)));
    return blank < rest.size() ? rest.substr(blank + 1) : std::string_view{};
}

} // namespace

std::pair<std::string, std::string> SplitArguments(std::string_view text) {
    std::pair<std::string, std::string> result;
    std::string_view rest = platform::trimControlsView(text);
    if (rest.empty())
        return result;
    const bool quoteMode = rest.find('"') != std::string_view::npos;
    rest = platform::trimControlsView(takeArgument(rest, quoteMode, result.first));
    if (!rest.empty())
        takeArgument(rest, quoteMode, result.second);
    return result;
}

std::vector<std::string> SplitArgumentList(std::string_view text) {
    std::vector<std::string> list(1);
    std::string_view rest = platform::trimControlsView(text);
    const bool quoteMode = rest.find('"') != std::string_view::npos;
    while (!rest.empty()) {
        std::string argument;
        rest = platform::trimControlsView(takeArgument(rest, quoteMode, argument));
        list.push_back(std::move(argument));
    }
    return list;
}

std::string UnquoteArgument(std::string_view text) {
    std::string_view t = platform::trimControlsView(text);
    if (!t.empty() && t.front() == '"' && t.back() == '"')
        t = t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string_view{};
    return doubledQuotesToQuote(std::string(t));
}

std::string UnquoteText(std::string_view text) {
    std::string_view t = platform::trimControlsView(text);
    if (!t.empty() && t.front() == '"')
        t.remove_prefix(1);
    if (!t.empty() && t.back() == '"')
        t.remove_suffix(1);
    return doubledQuotesToQuote(std::string(t));
}

std::string UnquoteTextAsPrepared(std::string_view text) {
    std::string_view t = platform::trimControlsView(text);
    if (!t.empty() && t.front() == '"')
        t.remove_prefix(1);
    if (!t.empty() && t.back() == '"')
        t.remove_suffix(1);
    return doubledQuotesToQuote(std::string(t), false);
}

} // namespace varno::interp
