#include "engine/interpreter/Arguments.h"

#include "engine/interpreter/OutsideText.h"

namespace varno::interp {

namespace {

// An argument's ends are trimmed of blanks and control characters, of outside
// text too: only inside an argument does a blank of outside text differ
// from the script's (it never splits the argument).
std::string_view trimArgument(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' ' || IsOutsideBlank(c); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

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
std::string_view takeArgument(std::string_view rest, bool quoteMode, std::string& argument, bool restore = true) {
    if (quoteMode && rest.front() == '"') {
        const std::size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) {
            argument = doubledQuotesToQuote(std::string(trimArgument(rest.substr(1))), restore);
            return {};
        }
        argument = doubledQuotesToQuote(std::string(trimArgument(rest.substr(1, close - 1))), restore);
        return rest.substr(close + 1);
    }
    std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos)
        blank = rest.size();
    argument = doubledQuotesToQuote(std::string(trimArgument(rest.substr(0, blank))), restore);
    return blank < rest.size() ? rest.substr(blank + 1) : std::string_view{};
}

} // namespace

namespace {

std::pair<std::string, std::string> splitTwo(std::string_view text, bool restore) {
    std::pair<std::string, std::string> result;
    std::string_view rest = trimArgument(text);
    if (rest.empty())
        return result;
    const bool quoteMode = rest.find('"') != std::string_view::npos;
    rest = trimArgument(takeArgument(rest, quoteMode, result.first, restore));
    if (!rest.empty())
        takeArgument(rest, quoteMode, result.second, restore);
    return result;
}

} // namespace

std::pair<std::string, std::string> SplitArguments(std::string_view text) { return splitTwo(text, true); }

std::pair<std::string, std::string> SplitArgumentsAsPrepared(std::string_view text) { return splitTwo(text, false); }

std::vector<std::string> SplitArgumentList(std::string_view text) {
    std::vector<std::string> list(1);
    std::string_view rest = trimArgument(text);
    const bool quoteMode = rest.find('"') != std::string_view::npos;
    while (!rest.empty()) {
        std::string argument;
        rest = trimArgument(takeArgument(rest, quoteMode, argument));
        list.push_back(std::move(argument));
    }
    return list;
}

std::string UnquoteArgument(std::string_view text) {
    std::string_view t = trimArgument(text);
    if (!t.empty() && t.front() == '"' && t.back() == '"')
        t = t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string_view{};
    return doubledQuotesToQuote(std::string(t));
}

std::string UnquoteText(std::string_view text) {
    std::string_view t = trimArgument(text);
    if (!t.empty() && t.front() == '"')
        t.remove_prefix(1);
    if (!t.empty() && t.back() == '"')
        t.remove_suffix(1);
    return doubledQuotesToQuote(std::string(t));
}

std::string UnquoteTextAsPrepared(std::string_view text) {
    std::string_view t = trimArgument(text);
    if (!t.empty() && t.front() == '"')
        t.remove_prefix(1);
    if (!t.empty() && t.back() == '"')
        t.remove_suffix(1);
    return doubledQuotesToQuote(std::string(t), false);
}

} // namespace varno::interp
