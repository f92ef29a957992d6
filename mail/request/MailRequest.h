#pragma once
// The mail request file: keyword lines, the keyword left-aligned in columns
// 1 to 14 (at most 13 characters, so column 14 is always a blank) and the
// value from column 15; CP1255 text with CR LF. EMAILFTP.DAT, the alert
// requests and the copy EMAILFTP.TXT share it; the mail helpers read it.
//
// Each kind of reader takes a line its own way; the functions below are
// those rules, so every writer and reader of the system keeps to one format.

#include "platform/SmallText.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::mail {

// Keywords as the writers spell them.
inline constexpr std::string_view kExtension = "EXTENSION";
inline constexpr std::string_view kEmailServer = "EmailServer";
inline constexpr std::string_view kAddRecipient = "AddRecipient";
inline constexpr std::string_view kEmailSender = "EmailSender";
inline constexpr std::string_view kEmailSubject = "EmailSubject";
inline constexpr std::string_view kEmailText = "EmailText";
inline constexpr std::string_view kAddAttachment = "AddAttachment";
inline constexpr std::string_view kAddCcRecipient = "ADDCCRECIPIE";
inline constexpr std::string_view kEnd = "End";

// The line a running mail's flag holds.
inline constexpr std::string_view kFlagText = "BRUNMAIL FTP has been activated by VARNOFTR.FRM";

// One request line: the keyword padded with blanks to 14 characters, then
// the value. CR, LF and NUL in the value become blanks, so one value stays
// one line. A keyword longer than 13 characters is cut to 13.
std::string requestLine(std::string_view keyword, std::string_view value);

// Lines joined, each followed by CR LF.
std::string requestText(const std::vector<std::string>& lines);

// Writes the request whole (a new file beside the old one, renamed over it).
bool writeRequestFile(const std::string& path, const std::vector<std::string>& lines);

// The lines of a request file (CR LF, LF or CR); nullopt when it cannot be read.
std::optional<std::vector<std::string>> readRequestLines(const std::string& path);

// A text from outside (a server's reply, a failure reason) as it stands in
// an answer file or a history line: one line (line breaks and tabs become
// blanks, trailing blanks go), cut to at most 512 bytes.
std::string answerLine(std::string_view text);

struct RequestEntry {
    std::string key;
    std::string value;
};

// The mail helpers' rule: the line padded with 80 blanks; the key is its
// first 13 characters upper-cased and trimmed, the value everything from
// column 15 on, trimmed. Column 14 belongs to neither.
RequestEntry helperEntry(std::string_view line);

// The settings window's rule: lines shorter than 15 characters are skipped;
// the key is columns 1 to 14 trimmed (letter case kept), the value column 15
// to the end, untrimmed.
std::optional<RequestEntry> settingsEntry(std::string_view line);

// The request builders' rule: the line trimmed; lines shorter than 3
// characters are dropped (nullopt). The keyword it starts with, upper-cased:
// "EXTENSION", "EMAILTEXT", "EMAILSERVER", "EMAILSUBJECT", "ADDRECIPIENT",
// or "" for any other line (which builders copy as it is).
std::optional<std::string> builderKeyword(std::string_view line);

// The attachment type of the start-up: characters 15 to 18 of the line whose
// first 9 characters, upper-cased, are "EXTENSION"; nullopt for other lines.
std::optional<std::string> extensionOf(std::string_view line);

// An "AddRecipient" value of EMAILFTP.DAT may end in "/1" (failed-transfer
// alerts only) or "/2" (system faults and download notices only).
struct Recipient {
    std::string address; // without the suffix
    int kind = 0;        // 1, 2, or 0 for every kind
};
Recipient splitRecipientSuffix(std::string_view value);

// Flag and answer files of a request: the request path with its last 4
// characters replaced by ".FLG" or ".ANS", whatever the extension was. A
// path shorter than 4 characters gets the extension appended.
std::string flagPathOf(std::string_view requestPath);
std::string answerPathOf(std::string_view requestPath);

// A file another program named (a request, its flag, an attachment): as
// given, else found without regard to letter case, also after mapping a
// Windows-form path; the path as given when nothing is found.
std::string findNamedFile(const std::string& path);

// The mail programs' one argument: the command-line words joined by blanks
// (the shell may have split a path with blanks), in CP1255.
std::string argumentLine(int argc, char** argv);

// Text helpers of the readers.
using platform::trimBlanks;
using platform::upperAscii;

} // namespace varno::mail
