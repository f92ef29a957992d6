#pragma once
// The zipper and unzipper behind the script's zip commands, over libzip.
// Paths and names are CP1255 bytes; they become UTF-8 only at the file
// system. Names are stored in the archive as those bytes, without the UTF-8
// flag, as the Windows side writes and reads them.
//
// libzip is opened by the first zip or unzip that needs it; when it cannot
// be, both fail with "The zip library cannot be opened: " and the loader's
// reason, and nothing is written.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varno::interp {

// The most one archive may unpack, in MiB (default 2048), and the most
// members it may hold (default 10000).
inline constexpr const char* kUnzipMaxVariable = "VARNO_UNZIP_MAX_MB";
inline constexpr const char* kUnzipMaxFilesVariable = "VARNO_UNZIP_MAX_FILES";
// Folders nested deeper than this in an archive are refused.
inline constexpr int kUnzipMaxDepth = 32;

// A signal that ends the engine, noted from its handler (it only stores the
// number); an unzip stops between two members once it has come.
void NoteStopSignal(int signal);
bool StopSignalled();

// Any of them may be left empty.
struct ZipEvents {
    std::function<void(const std::string& name, std::uint64_t size)> startZipFile; // name without folder
    std::function<void(const std::string& name)> startUnzipFile;                   // name without folder
    std::function<void(int count)> zipComplete;
    std::function<void(int count)> unzipComplete;
    // Asked between members: true stops the unzip, nothing written.
    std::function<bool()> stopRequested;
};

// What one unzip may take in and where it reads the archive from.
struct UnzipOptions {
    // The archive may hold this one file (any case, no folder) and nothing else.
    std::string onlyMember;
    // The archive must hold this version file and may hold, beside it, only
    // the files its lines name (the first word of each line up to a line
    // beginning "END"; any case, no folders).
    std::string versionFile;
    // When not -1: the archive is read from this open file (the private copy
    // whose bytes were checked), not from its name.
    int archiveFd = -1;
};

// Writes `archive` afresh (an old one of that name is replaced, never added
// to) from `files`: names or masks ("*", "?", ";" between masks) as the script
// wrote them, a name without a folder taken in the current folder. A mask
// takes the files of its own folder, any case, no sub-folders. Stored names
// are relative to the archive's folder (a file outside it is stored by its
// name alone), deflated at the highest level, and enciphered with the
// traditional PKWARE scheme when `password` is not empty. A file named without
// a wildcard is stored under its name as written in `files`, found on disk
// without regard to case. The archive itself
// is never added. A name that matches nothing is passed over; no file at all
// is the failure "No files to zip". libzip writes a temporary file beside the
// archive and renames it over, so a failed zip leaves the old archive as it
// was. `zipComplete` is called only when the archive was written.
bool ZipFiles(const std::string& archive, const std::vector<std::string>& files, const std::string& password,
              const ZipEvents& events, std::string& error);

// Unpacks every entry of `archive` into `destFolder` (made when missing),
// recreating stored folders below it and replacing existing files, read-only
// ones too. All or nothing: the whole archive is unpacked into a fresh
// partial folder ".~unzip.XXXXXX" inside `destFolder` and its files are moved
// into place only when every entry came out whole and checked; otherwise
// nothing in `destFolder` changes. Fails the whole unzip before anything is
// written: an entry whose name could leave `destFolder` (an absolute path,
// "..", "\", ":", control characters), more members than the maximum
// (VARNO_UNZIP_MAX_FILES, default 10000), folders nested deeper than
// kUnzipMaxDepth, a member `options` does not announce, declared sizes that
// together exceed the room in `destFolder` (its free space, less a margin of
// 1 MiB and 4 KiB a file) or the maximum (VARNO_UNZIP_MAX_MB, default 2048
// MiB). An entry whose data runs past its declared size is stopped there.
// Names are matched without regard to case, each folder of the target read
// once; a link that stands where a folder of the archive goes is never
// followed (the unzip fails). A damaged archive (libzip's message), "Bad CRC
// in Zipfile", "Wrong password for ZIP" and a stop between members end it at
// once. `unzipComplete` is called only when every entry was unpacked.
bool UnzipAll(const std::string& archive, const std::string& destFolder, const std::string& password,
              const ZipEvents& events, std::string& error, const UnzipOptions& options = {});

} // namespace varno::interp
