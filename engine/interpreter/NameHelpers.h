#pragma once

#include <QDateTime>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

// Name, path and text helpers the script commands share. Texts are CP1255
// bytes. Local paths may be written in Windows form ("C:\VARNO\A.DAT",
// "FTP\A.DAT") or Linux form; remote paths are "/" based.
namespace varno::interp {

// The name trimmed. A name that holds "\" or "/", or begins with a drive
// letter and ":", is a path and comes back mapped to its Linux form (a
// relative one stays relative); a bare name is taken in the current folder.
std::string FullLocalPath(std::string_view name);

// The folder part of a remote path ("/" or "\" separated, ":" also ends a
// folder); "" when there is none, "/" for a name in the root.
std::string RemoteDirPart(std::string_view path);
// The part after the last "/", "\" or ":".
std::string RemoteNamePart(std::string_view path);
// The same as RemoteNamePart; works for local paths too.
std::string FileNamePart(std::string_view path);

// The local path with each part found without regard to case, as the run
// last saw its folders (kept true as they change): the path as given when
// it exists as given; nothing when a part is not there. `status`, when
// given, gets what the path found names, a link followed (st_mode 0 for a
// link that leads nowhere), from the same look.
std::optional<std::string> FindLocalNoCase(const std::string& path, struct stat* status = nullptr);

// True when the local folder exists, its name found without regard to case.
bool LocalFolderExists(std::string_view name);

// The server's time-zone difference added to a listing date.
QDateTime AddHostHours(const QDateTime& moment, int hours);

// Equal texts match; otherwise `mask` is a ";"-separated list of wildcard
// masks, compared without regard to case ("" stands for "*").
bool NameMatchesMask(std::string_view name, std::string_view mask);

// 0 for a text that is empty once trailing blanks are gone; otherwise one
// more than the number of separators.
int CountFields(std::string_view text, char separator);
// Field `n` (from 1) as it stands between the separators; the last field has
// three blanks after it, so callers trim. Empty when n < 1 or n > CountFields.
std::string GetField(int n, std::string_view text, char separator);

// Every occurrence of `search` (any case) replaced.
std::string ReplaceAllText(std::string_view text, std::string_view search, std::string_view replacement);

// The target name for `source` under a rename mask such as "*.DAT" or
// "??X*.OLD": dot-separated parts, "*" takes the rest of the source's part,
// "?" the source's character at that place (dropped past its end).
std::string WildcardRename(std::string_view source, std::string_view mask, char wildcard = '*');

std::string ReverseText(std::string_view text);

// A recipient written as `Name <address>` or as an address and a one-word
// name separated by a blank (either order) split into its display name and
// its bare address.
std::string MailDisplayName(std::string_view recipient);
std::string MailAddressOnly(std::string_view recipient);

} // namespace varno::interp
