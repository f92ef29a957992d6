#pragma once
// Whole-file reads and writes. A file that others rely on (a list, a
// running number, settings) is replaced only once its new content is
// complete on disk: writeFileAtomic.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::platform {

// The whole file as bytes; nullopt when it cannot be read (missing, a folder, no right).
std::optional<std::string> readFile(const std::string& path);

// Lines ended by CR LF, LF or a lone CR; a final terminator gives no empty last line.
std::vector<std::string> splitLines(std::string_view text);

// Writes a new file beside the target, syncs it and renames it over the
// target. A new file gets mode 0666 less the umask, or 0600 with ownerOnly;
// a replaced file keeps its mode (0600 with ownerOnly). False on any
// failure, with the old file untouched and no temporary left behind.
bool writeFileAtomic(const std::string& path, std::string_view bytes, bool ownerOnly = false);

// Opens for append (creating the file), writes, closes; false on failure.
bool appendToFile(const std::string& path, std::string_view bytes);
// appendToFile(line + "\r\n").
bool appendLine(const std::string& path, std::string_view line);

} // namespace varno::platform
