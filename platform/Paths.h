#pragma once
// Path helpers. Every path here is CP1255 bytes; it becomes UTF-8 only where
// it reaches the file system (diskPath). Both "/" and "\" count as
// separators when a path is taken apart, since stored values may still be
// Windows-style; joinPath is the one place that puts a separator in.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varno::platform {

// One "/" between; an empty folder gives the name; a folder ending in "/" or
// "\" gets none added (nor does a name starting with "/").
std::string joinPath(std::string_view folder, std::string_view name);

// Text after the last "/" or "\".
std::string extractFileName(std::string_view path);
// Text before the last "/" or "\", without trailing separators; "" when there
// is no separator. A file in the root folder gives the root ("/").
std::string extractFileDir(std::string_view path);
// From the last "." of the file name part, dot included; "" when none.
std::string extractFileExt(std::string_view path);
// Replaces (or adds) the extension of the file name part; `ext` holds its dot.
std::string changeFileExt(std::string_view path, std::string_view ext);

// Absolute against the current folder; "." and ".." folded lexically,
// symbolic links not followed.
std::string absolutePath(std::string_view path);
std::string currentDir();

bool fileExists(const std::string& path); // a regular file, following links
bool dirExists(const std::string& path);
bool pathExists(const std::string& path); // file or folder

// True when the file is gone afterwards (also when it never existed).
bool removeFile(const std::string& path);
// Replaces `to`. A file on another file system is copied (and synced) beside
// `to`, renamed over it, and only then removed from `from`.
bool renameFile(const std::string& from, const std::string& to);

// The entry of `folder` whose name equals `name` regardless of ASCII letter
// case (an exact match wins; among several others the lowest in byte order).
// Full path (joinPath(folder, entry)), or nullopt.
std::optional<std::string> findNoCase(const std::string& folder, const std::string& name);
// Each component of the path resolved as findNoCase does; the path as given
// when it exists as given.
std::optional<std::string> resolveNoCase(const std::string& path);
// The path walked a component at a time, each looked up in the folder found so
// far through find ("." and ".." kept as they are); nothing when one is missing.
std::optional<std::string> resolveEachPart(
    const std::string& path,
    const std::function<std::optional<std::string>(const std::string& folder, const std::string& name)>& find);

// "C:\GUI\X.DAT" -> "<root of C>/GUI/X.DAT". The root of a drive letter is
// the environment setting VARNO_DRIVE_<LETTER> (upper case), else
// VARNO_DRIVE_ROOT, else $HOME. Without a drive letter only the backslashes
// become slashes.
std::string mapWindowsPath(std::string_view path);

// The bytes the engine uses inside its own lines (stand-ins for the
// characters its line passes act on); CP1255 leaves them undefined.
constexpr unsigned char kFirstEngineLineByte = 0xD9;
constexpr unsigned char kLastEngineLineByte = 0xDF;
// Other bytes no name or text from outside holds (three that CP1255 leaves
// undefined and DEL); the engine uses them too (for the blank and the
// comparison signs of outside text). 0xFF is left to a script's own marker
// of its enciphered parts.
constexpr unsigned char kOtherEngineLineBytes[] = {0x7F, 0xCA, 0xFB, 0xFC};
constexpr bool isEngineLineByte(unsigned char c) {
    if (c >= kFirstEngineLineByte && c <= kLastEngineLineByte) return true;
    for (unsigned char other : kOtherEngineLineBytes)
        if (c == other) return true;
    return false;
}

// A name from outside (server, listing, list file, archive) that may be
// joined to a local folder: not empty, not "." or "..", and no "/", "\", ":",
// "..", NUL, control character or byte the engine uses inside its lines.
bool isSafeOutsideName(std::string_view name);

// ASCII-only case-insensitive equality (CP1255 Hebrew has no case).
bool equalsNoCase(std::string_view a, std::string_view b);

} // namespace varno::platform
