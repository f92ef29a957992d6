#pragma once
// Text rules of the mail-sending class: base64 and uuencode, ISO-8859-8
// header words, the normalisation of the message body, the Date line, the
// MIME boundary and the rewriting of an HTML body's references to attached
// files. Text is CP1255 bytes (one byte per character); no socket here.

#include <QDateTime>
#include <string>
#include <string_view>
#include <vector>

namespace varno::mail {

// Base64 of RFC 2045. A CR LF after every 76 characters, and one at the end
// (an empty input gives "").
std::string base64EncodeBytes(std::string_view bytes);
// The same for a text; an empty text gives "".
std::string base64EncodeText(std::string_view text);
// Groups of 4 characters; "=" ends its group; missing characters at the end
// count as "A"; any character outside the alphabet gives "".
std::string base64DecodeText(std::string_view text);

// One uuencoded line for up to 45 bytes (more than 63 gives "").
std::string uuEncodeLine(std::string_view bytes);

// Bytes below 32 and 127 removed (a TAB becomes a blank): header values and
// addresses never carry a line break into the header or the envelope.
std::string stripControls(std::string_view text);

// A header word: the text as it is when it holds no byte above 126 (in
// double quotes when `quote`, with quotes and backslashes in it escaped),
// else the shorter of the ISO-8859-8 Q and B encoded words (B on a tie).
std::string encodeHeader(std::string_view text, bool quote);

// Header lines as RFC 5322 wants them: a line longer than 998 bytes is
// folded before its last blank that keeps it within the limit (a line with
// no blank there is broken at the limit, the next part starting with one).
// Every line of `block` is looked at; shorter lines stay as they are.
std::string foldHeaderLines(std::string_view block);

// The body as set: lines split at CR LF, CR or LF and joined with CR LF;
// every line starting with "." gets another "."; a line longer than 998
// characters is broken after its last blank at or before 998 (or at 998).
std::string normalizeMessage(std::string_view text);
bool has8Bit(std::string_view text);

// "+0200" / "-0530": the offset from UTC of the given local moment.
std::string zoneText(const QDateTime& local);
// "Sun, 13 Dec 2026 10:51:22 +0200"
std::string dateText(const QDateTime& local, std::string_view zone);
// "----_=_NextPart_000_0000B521.02B23684"
std::string boundaryText(const QDateTime& local);

// Rewrites references to attached files inside tags of an HTML body to
// "cid:" + name, marking each file found; true when any was.
bool embedImageReferences(std::string& body, const std::vector<std::string>& names, std::vector<bool>& embedded);

// The blank- or tab-separated words of a line (resolv.conf, mime.types).
std::vector<std::string> splitBlankWords(const std::string& line);

// The content type of a file by its extension, from the system's
// mime.types (VARNO_MIME_TYPES names another file), else `fallback`.
std::string contentTypeOf(std::string_view fileName, std::string_view fallback);

} // namespace varno::mail
