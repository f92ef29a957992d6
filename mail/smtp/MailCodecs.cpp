/*
 * Converts mail content into the text forms used by SMTP and MIME: base64 and uuencoded data,
 * encoded and folded headers, dot-stuffed message lines, dates, boundaries, cid references and
 * content types. Most functions take text and return a new string without touching shared state.
 * The exceptions are embedImageReferences, which edits the body and flags passed to it, and
 * contentTypeOf, which fills a table on its first call. normalizeMessage belongs at the end of the
 * work on a message and must run once, since a second pass would double the leading dots again.
 */
#include "mail/smtp/MailCodecs.h"

#include "platform/FileOps.h"
#include "platform/TextFile.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace varno::mail {

namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Expects 0 to 63. Zero becomes a backquote instead of a blank, which could get lost at the end of
// a line.
char uuChar(int v) { return v == 0 ? '`' : static_cast<char>(v + 32); }

std::string hex2(unsigned char c)
{
    static const char* d = "0123456789ABCDEF";
    return {d[c >> 4], d[c & 15]};
}

std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Lower-casing ASCII letters keeps the length, so a position found in the copy is also valid in
// the original text.
size_t findNoCase(std::string_view hay, std::string_view needle, size_t from)
{
    if (needle.empty() || hay.size() < needle.size())
        return std::string::npos;
    const std::string h = lowerAscii(hay), n = lowerAscii(needle);
    return h.find(n, from);
}
} // namespace

std::string base64EncodeBytes(std::string_view bytes)
{
    std::string out;
    if (bytes.empty())
        return out;
    out.reserve(bytes.size() * 4 / 3 + bytes.size() / 38 + 8);
    int groups = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // 19 groups make a line of 76 characters. The break is written ahead of the next group, so
        // exactly 57 bytes end with the one closing CR LF and no empty line.
        if (groups == 19) {
            out += "\r\n";
            groups = 0;
        }
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        // Up to three bytes are packed into 24 bits and read back as four 6-bit digits, with
        // absent bytes counting as zero. The single byte "A" (0x41) gives 16 and 16, hence "QQ==".
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (n > 1)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (n > 2)
            v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += n > 1 ? kB64[(v >> 6) & 63] : '=';
        out += n > 2 ? kB64[v & 63] : '=';
        ++groups;
    }
    out += "\r\n";
    return out;
}

std::string base64EncodeText(std::string_view text) { return base64EncodeBytes(text); }

// Works in fixed groups of four, so the text must come without line breaks: a character outside
// the alphabet met before a "=" makes the whole result empty.
std::string base64DecodeText(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        int digits = 4;
        for (int j = 0; j < 4; ++j) {
            int d = 0;
            if (i + j < text.size()) {
                const char c = text[i + j];
                if (c == '=') {
                    digits = j;
                    break;
                }
                // The length of 64 keeps the array's closing NUL out of the search, so a NUL byte
                // in the input is refused too.
                const char* p = std::char_traits<char>::find(kB64, 64, c);
                if (!p)
                    return {};
                d = static_cast<int>(p - kB64);
            }
            v |= static_cast<unsigned>(d) << (18 - 6 * j);
        }
        // A "=" at index j leaves j digits, which hold j - 1 whole bytes: "QQ==" stops at 2 and
        // yields one byte, "A". A group that starts with "=" gives -1, and the loop below does not
        // run.
        const int n = digits == 4 ? 3 : digits - 1;
        for (int k = 0; k < n; ++k)
            out += static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
        if (digits < 4)
            continue;
    }
    return out;
}

std::string uuEncodeLine(std::string_view bytes)
{
    // The length is a single 6-bit character, so 63 bytes is the most one line can state. Callers
    // have to split longer data, and an empty result signals that they did not.
    if (bytes.size() > 63)
        return {};
    std::string out(1, uuChar(static_cast<int>(bytes.size())));
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (n > 1)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (n > 2)
            v |= static_cast<unsigned char>(bytes[i + 2]);
        out += uuChar((v >> 18) & 63);
        out += uuChar((v >> 12) & 63);
        // Positions without a byte are filled with "=", while the leading length tells how many
        // bytes count. The single byte "A" becomes "!00==".
        if (n == 1) {
            out += "==";
            continue;
        }
        out += uuChar((v >> 6) & 63);
        if (n == 2) {
            out += "=";
            continue;
        }
        out += uuChar(v & 63);
    }
    return out;
}

// Tabs become blanks, other control characters including CR, LF and DEL vanish, and bytes from 128
// up stay. embedImageReferences also uses it as a test, by comparing the result with the input.
std::string stripControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\t')
            out += ' ';
        else if (u >= 32 && u != 127)
            out += c;
    }
    return out;
}

bool has8Bit(std::string_view text)
{
    // The limit is 126, not 127, so DEL also sends a header through encoding.
    for (char c : text)
        if (static_cast<unsigned char>(c) > 126)
            return true;
    return false;
}

std::string foldHeaderLines(std::string_view block)
{
    constexpr size_t kMost = 998;
    std::string out;
    out.reserve(block.size() + block.size() / kMost * 3);
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find("\r\n", start);
        const bool ended = end != std::string_view::npos;
        if (!ended)
            end = block.size();
        std::string_view line = block.substr(start, end - start);
        while (line.size() > kMost) {
            // The break goes in front of an existing blank, which then starts the continuation
            // line, so unfolding gives back the same text.
            size_t cut = line.find_last_of(" \t", kMost);
            // A blank at position 0 is no use as a cut: the piece would be empty, the line would
            // not get shorter and the loop would not end.
            if (cut == std::string_view::npos || cut == 0) {
                // With nowhere to fold, the text is cut hard and a blank is added, because a
                // continuation line has to start with one.
                out.append(line.substr(0, kMost - 1));
                out += "\r\n ";
                line.remove_prefix(kMost - 1);
                continue;
            }
            out.append(line.substr(0, cut));
            out += "\r\n";
            line.remove_prefix(cut);
        }
        out.append(line);
        if (ended)
            out += "\r\n";
        start = ended ? end + 2 : end;
    }
    return out;
}

// Plain text is returned as it is or quoted. Text with 8-bit bytes is built in both the Q and the
// B form, and the shorter one is returned, B on a tie. The quote flag has no effect there, since
// encoded words may not stand inside quotation marks.
std::string encodeHeader(std::string_view text, bool quote)
{
    if (!has8Bit(text)) {
        if (!quote)
            return std::string(text);
        std::string q = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\')
                q += '\\';
            q += c;
        }
        return q + "\"";
    }
    const std::string open = "=?ISO-8859-8?Q?", close = "?=";
    std::string qform, chunk;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The gaps in these ranges are "=", "?" and "_": the first two delimit encoded words and
        // the last stands for a blank, so all three must be written in hex.
        if ((c >= 33 && c <= 60) || c == 62 || (c >= 64 && c <= 94) || (c >= 96 && c <= 126))
            chunk += static_cast<char>(c);
        else if (c == ' ')
            chunk += '_';
        else
            chunk += "=" + hex2(c);
        // A step adds one to three characters, so a chunk ends at 56 at most. With 17 characters
        // of framing the word has 73, within the 75 allowed for an encoded word.
        if (chunk.size() >= 54) {
            qform += open + chunk + close;
            // The break is added just when more text follows; otherwise the header would end in an
            // empty continuation line.
            if (i + 1 < text.size())
                qform += "\r\n\t";
            chunk.clear();
        }
    }
    if (!chunk.empty())
        qform += open + chunk + close;

    std::string bform;
    // 42 bytes become 56 base64 digits, again 73 characters with the framing. That is also below
    // the 76 at which base64EncodeBytes would put a line break inside the word.
    for (size_t i = 0; i < text.size(); i += 42) {
        if (i)
            bform += "\r\n\t";
        std::string b = base64EncodeBytes(text.substr(i, 42));
        if (b.size() >= 2)
            b.resize(b.size() - 2); // its closing CR LF
        bform += "=?ISO-8859-8?B?" + b + close;
    }
    return qform.size() < bform.size() ? qform : bform;
}

namespace {
// SMTP ends a message at a line holding a single dot, and the receiver removes one leading dot.
// Pieces of a cut line pass through here too, because each becomes a line of its own.
void addStuffed(std::vector<std::string>& out, std::string piece)
{
    if (!piece.empty() && piece[0] == '.')
        piece.insert(piece.begin(), '.');
    out.push_back(std::move(piece));
}
} // namespace

std::string normalizeMessage(std::string_view text)
{
    if (text.empty())
        return {};
    std::vector<std::string> lines;
    size_t start = 0;
    // The loop runs one step past the end to store the last line. For "a\r\n" that is an empty
    // line, so joining restores the closing CR LF.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n')
            continue;
        std::string line(text.substr(start, i - start));
        while (line.size() > 998) {
            // The cut falls after the last blank within the first 998 characters, which keeps the
            // blank on the earlier line. It is at least 1, so the loop makes progress.
            size_t cut = line.find_last_of(' ', 997);
            cut = cut == std::string::npos ? 998 : cut + 1;
            addStuffed(lines, line.substr(0, cut));
            line.erase(0, cut);
        }
        addStuffed(lines, std::move(line));
        // CR LF counts as one break. Without this step the LF would add an empty line after each
        // line.
        if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += "\r\n";
        out += lines[i];
    }
    return out;
}

std::string zoneText(const QDateTime& local)
{
    const int offset = local.offsetFromUtc() / 60; // minutes east of UTC
    // The sign is split off first, because division and remainder of a negative offset would both
    // be negative. An offset of -210 minutes gives "-0330".
    const int a = offset < 0 ? -offset : offset;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d%02d", offset < 0 ? '-' : '+', a / 60, a % 60);
    return buf;
}

// Names come from fixed English tables, so the locale has no influence. The date must be valid, as
// its month is used as an index.
std::string dateText(const QDateTime& local, std::string_view zone)
{
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = local.date();
    const QTime t = local.time();
    char buf[64];
    // Qt numbers Monday 1 to Sunday 7; the remainder moves Sunday to index 0, where the table
    // starts.
    std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d ", days[d.dayOfWeek() % 7], d.day(),
                  months[d.month() - 1], d.year(), t.hour(), t.minute(), t.second());
    return std::string(buf) + std::string(zone);
}

// Joins the day count from 30 December 1899 and the fraction of the day times 100000000, both in
// hex. Noon on 1 January 2000 gives 00008EAE.02FAF080. Milliseconds are dropped, so calls within
// the same second return the same text.
std::string boundaryText(const QDateTime& local)
{
    const qint64 day = QDate(1899, 12, 30).daysTo(local.date());
    const QTime t = local.time();
    const double fraction = (t.msecsSinceStartOfDay() / 1000) / 86400.0;
    const auto tpart = static_cast<unsigned long long>(fraction * 100000000.0 + 0.5);
    char buf[64];
    std::snprintf(buf, sizeof buf, "----_=_NextPart_000_%08llX.%08llX", static_cast<unsigned long long>(day), tpart);
    return buf;
}

// Replaces an attribute value that ends in one of the names by a cid reference, dropping any path
// before the name: src="images/a.gif" becomes src="cid:a.gif". Names are matched without regard to
// ASCII letter case and written back as spelled in the list.
bool embedImageReferences(std::string& body, const std::vector<std::string>& names, std::vector<bool>& embedded)
{
    bool found = false;
    // Flags already set by an earlier call survive, and entries added here start as false.
    embedded.resize(names.size(), false);
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        if (name.empty() || stripControls(name) != name)
            continue; // a name that could break a line of the body is never written into it
        size_t from = 0;
        for (;;) {
            const size_t p = findNoCase(body, name, from);
            if (p == std::string::npos)
                break;
            // Moving on before the checks lets each continue below go to the next occurrence
            // instead of finding this one again.
            from = p + name.size();
            // At position 0 nothing can precede the name, and p - 1 would wrap around.
            const size_t lt = p == 0 ? std::string::npos : body.rfind('<', p - 1);
            if (lt == std::string::npos)
                continue;
            const size_t gt = body.find('>', lt);
            // A ">" before the end of the name means that the tag has already closed and the name
            // is ordinary text.
            if (gt == std::string::npos || gt < p + name.size())
                continue;
            const size_t eq = body.rfind('=', p - 1);
            if (eq == std::string::npos)
                continue; // no attribute to cut at: left alone
            const size_t quote = body.find('"', eq);
            const size_t cut = (quote != std::string::npos && quote < p) ? quote : eq;
            body = body.substr(0, cut + 1) + "cid:" + name + body.substr(p + name.size());
            embedded[k] = true;
            found = true;
            // Resumes behind the inserted text, 4 being the length of "cid:". Starting earlier
            // would find the name just written and repeat the replacement without end.
            from = cut + 1 + 4 + name.size();
        }
    }
    return found;
}

std::vector<std::string> splitBlankWords(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t')
            ++j;
        if (j > i)
            out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// The table is loaded on the first call, with concurrent callers waiting for it, and is read
// without change afterwards. A later change to the environment variable or the file has no effect
// in the running process. If the file cannot be read, the table stays empty and the fallback is
// returned.
std::string contentTypeOf(std::string_view fileName, std::string_view fallback)
{
    static std::once_flag once;
    static std::map<std::string, std::string> types;
    std::call_once(once, [] {
        const char* env = std::getenv("VARNO_MIME_TYPES");
        auto bytes = platform::readFile(env && *env ? env : "/etc/mime.types");
        if (!bytes)
            return;
        for (const auto& line : platform::splitLines(*bytes)) {
            if (line.empty() || line[0] == '#')
                continue;
            const std::vector<std::string> words = splitBlankWords(line);
            // The first word is the type and the rest are its extensions. emplace keeps an
            // existing entry, so the earliest line wins when an extension is listed twice.
            for (size_t w = 1; w < words.size(); ++w)
                types.emplace(lowerAscii(words[w]), words[0]);
        }
    });
    // The folder part is removed first, so a dot in a folder name is not taken for an extension:
    // "v1.2/readme" gets the fallback.
    const size_t slash = fileName.find_last_of("/\\");
    const std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string_view::npos)
        return std::string(fallback);
    auto it = types.find(lowerAscii(base.substr(dot + 1)));
    return it == types.end() ? std::string(fallback) : it->second;
}

} // namespace varno::mail
