/*
 * Builds and parses the keyword lines of mail requests, moves them to and from disk, and derives
 * the names of the files that go with a request. A writer goes from requestLine through
 * writeRequestFile, which joins the lines with requestText. A reader takes raw lines from
 * readRequestLines and applies one of the line rules, which differ in trimming, letter case and
 * the shortest line they accept. No function keeps state between calls.
 */
#include "mail/request/MailRequest.h"

#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::mail {

std::string requestLine(std::string_view keyword, std::string_view value)
{
    // Cutting to 13 before padding to 14 is what guarantees the blank in column 14, which
    // helperEntry skips.
    std::string line(keyword.substr(0, 13));
    line.resize(14, ' ');
    for (char c : value)
        line += (c == '\r' || c == '\n' || c == '\0') ? ' ' : c;
    return line;
}

std::string requestText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

bool writeRequestFile(const std::string& path, const std::vector<std::string>& lines)
{
    return platform::writeFileAtomic(path, requestText(lines));
}

std::optional<std::vector<std::string>> readRequestLines(const std::string& path)
{
    auto bytes = platform::readFile(path);
    if (!bytes)
        return std::nullopt;
    return platform::splitLines(*bytes);
}

RequestEntry helperEntry(std::string_view line)
{
    std::string padded(line);
    // The padding makes both substr calls valid for short lines: "End" grows to 83 characters, so
    // position 14 exists and the value trims to empty instead of substr throwing.
    padded.append(80, ' ');
    RequestEntry entry;
    entry.key = trimBlanks(upperAscii(padded.substr(0, 13)));
    entry.value = trimBlanks(std::string_view(padded).substr(14));
    return entry;
}

std::optional<RequestEntry> settingsEntry(std::string_view line)
{
    if (line.size() < 15)
        return std::nullopt;
    return RequestEntry{trimBlanks(line.substr(0, 14)), std::string(line.substr(14))};
}

std::optional<std::string> builderKeyword(std::string_view line)
{
    const std::string trimmed = trimBlanks(line);
    if (trimmed.size() < 3)
        return std::nullopt;
    const std::string upper = upperAscii(trimmed);
    // These are prefix tests, and no entry is a prefix of another, so their order does not affect
    // the result.
    for (std::string_view key : {"EXTENSION", "EMAILTEXT", "EMAILSERVER", "EMAILSUBJECT", "ADDRECIPIENT"})
        if (upper.compare(0, key.size(), key) == 0)
            return std::string(key);
    return std::string();
}

std::optional<std::string> extensionOf(std::string_view line)
{
    if (upperAscii(line.substr(0, 9)) != "EXTENSION")
        return std::nullopt;
    // An empty string means an extension line without a value, which callers can tell apart from
    // nullopt for a different line.
    if (line.size() <= 14)
        return std::string();
    return std::string(line.substr(14, 4));
}

Recipient splitRecipientSuffix(std::string_view value)
{
    std::string text = trimBlanks(value);
    Recipient r;
    // The size test comes first because it guards the index size() - 2. A bare "/2" passes and
    // gives an empty address with kind 2.
    if (text.size() >= 2 && text[text.size() - 2] == '/' && (text.back() == '1' || text.back() == '2')) {
        r.kind = text.back() - '0';
        text.resize(text.size() - 2);
    }
    r.address = text;
    return r;
}

static std::string replaceLastFour(std::string_view path, std::string_view ext)
{
    if (path.size() < 4)
        return std::string(path) + std::string(ext);
    return std::string(path.substr(0, path.size() - 4)) + std::string(ext);
}

std::string findNamedFile(const std::string& path)
{
    // The exact name is tried first, so a file spelled as given wins over one that differs in
    // letter case.
    if (platform::pathExists(path))
        return path;
    if (auto found = platform::resolveNoCase(path))
        return *found;
    const std::string mapped = platform::mapWindowsPath(path);
    if (platform::pathExists(mapped))
        return mapped;
    if (auto found = platform::resolveNoCase(mapped))
        return *found;
    return path;
}

std::string argumentLine(int argc, char** argv)
{
    std::string argument;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            argument += ' ';
        argument += platform::utf8ToCp1255(argv[i]);
    }
    return argument;
}

std::string flagPathOf(std::string_view requestPath) { return replaceLastFour(requestPath, ".FLG"); }
std::string answerPathOf(std::string_view requestPath) { return replaceLastFour(requestPath, ".ANS"); }

std::string answerLine(std::string_view text)
{
    constexpr size_t kMost = 512;
    // The first cut bounds the work on a very long reply. Trailing blanks are removed after the
    // final cut, since that cut may itself end the line on a blank.
    std::string line(text.substr(0, std::min(text.size(), kMost * 2)));
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    if (line.size() > kMost)
        line.resize(kMost);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

} // namespace varno::mail
