#pragma once
// A file handed on whole to someone else (a mail's attachment): only a
// regular file, opened without ever blocking (a FIFO with no writer, or a
// device, would hold the caller for good), and no larger than a limit that
// is a setting.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace varno::platform {

enum class AttachmentError { None, Missing, NotAFile, TooLarge, Unreadable };

// The limit in bytes: the value MaxAttachmentMB of
// HKEY_CURRENT_USER\Software\Varno\Mail (whole megabytes; default 100).
std::uint64_t attachmentLimit();

// The file open for reading at its start, its size in `size`; nullptr with
// `error` set when it is no regular file, is above the limit or cannot be
// opened.
std::FILE* openAttachment(const std::string& path, AttachmentError& error, std::uint64_t* size = nullptr);

// The whole file, under the same rules.
std::optional<std::string> readAttachment(const std::string& path, AttachmentError& error);

} // namespace varno::platform
