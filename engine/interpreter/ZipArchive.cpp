#include "engine/interpreter/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string_view>

#include "engine/ftp/Masks.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/NameHelpers.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/PartialFiles.h"
#include "platform/ZipLibrary.h"

namespace varno::interp {
namespace {

constexpr const char* kBadCrc = "Bad CRC in Zipfile";
constexpr const char* kWrongPassword = "Wrong password for ZIP";

// libzip's functions: every call below goes through this table.
using platform::ZipApi;

struct ZipDiscard {
    const ZipApi* libzip;
    void operator()(zip_t* zip) const { libzip->discard(zip); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    const ZipApi* libzip;
    void operator()(zip_file_t* file) const { libzip->fclose(file); }
};

std::string libzipMessage(const ZipApi& libzip, int code) {
    zip_error_t error;
    libzip.error_init_with_code(&error, code);
    std::string text = libzip.error_strerror(&error);
    libzip.error_fini(&error);
    return text;
}

std::string systemMessage(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

bool statDisk(const std::string& path, struct stat& st) {
    return ::stat(platform::diskPath(path).c_str(), &st) == 0;
}

// A name from an archive as it may stand in an error line.
std::string printable(std::string_view name) {
    std::string text(name);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

// ---- zip --------------------------------------------------------------------

struct FileToZip {
    std::string path;   // as found on disk (CP1255)
    std::string stored; // name inside the archive, "/" between folders
    std::uint64_t size = 0;
};

// The files one name or mask stands for; a missing folder or file gives none.
std::vector<std::string> matchingFiles(const std::string& full) {
    std::vector<std::string> found;
    const std::string mask = platform::extractFileName(full);
    if (mask.empty())
        return found;
    if (mask.find_first_of("*?") == std::string::npos) {
        if (auto path = platform::resolveNoCase(full))
            found.push_back(*path);
        return found;
    }
    const auto folder = platform::resolveNoCase(platform::extractFileDir(full));
    if (!folder || !platform::dirExists(*folder))
        return found;
    ftp::MaskList masks;
    ftp::BuildMaskList(mask, masks);
    for (const auto& entry : platform::listFolder(*folder))
        if (!entry.isDir && ftp::MatchWildcardList(entry.name, &masks))
            found.push_back(platform::joinPath(*folder, entry.name));
    return found;
}

// ---- unzip ------------------------------------------------------------------

// The entry's name in CP1255: raw bytes unless the archive marks it UTF-8
// (then libzip's strict reading leaves it as stored; otherwise it converts
// from CP437 and so changes every non-ASCII byte).
bool entryName(const ZipApi& libzip, zip_t* zip, zip_uint64_t index, std::string& name) {
    const char* raw = libzip.get_name(zip, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr)
        return false;
    name = raw;
    const char* strict = libzip.get_name(zip, index, ZIP_FL_ENC_STRICT);
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    if (strict != nullptr && !ascii && name == strict)
        name = platform::utf8ToCp1255(name);
    return true;
}

// The components of a stored name; false when one of them could lead outside
// the destination folder.
bool splitEntryName(std::string name, std::vector<std::string>& parts, bool& isFolder) {
    parts.clear();
    isFolder = !name.empty() && name.back() == '/';
    if (isFolder)
        name.pop_back();
    std::size_t start = 0;
    while (true) {
        const std::size_t end = name.find('/', start);
        parts.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!platform::isSafeOutsideName(parts.back()))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// The folder below `dest` for the first `count` parts, made where missing;
// an existing folder is found without regard to case.
bool makeFolders(const std::string& dest, const std::vector<std::string>& parts, std::size_t count,
                 std::string& folder, std::string& error) {
    folder = dest;
    for (std::size_t i = 0; i < count; ++i) {
        if (auto existing = platform::findNoCase(folder, parts[i])) {
            if (!platform::dirExists(*existing)) {
                error = "Cannot create folder " + *existing + ": a file of that name exists";
                return false;
            }
            folder = *existing;
            continue;
        }
        folder = platform::joinPath(folder, parts[i]);
        if (::mkdir(platform::diskPath(folder).c_str(), 0777) != 0 && errno != EEXIST) {
            error = systemMessage("Cannot create folder", folder, errno);
            return false;
        }
    }
    return true;
}

std::string readError(const ZipApi& libzip, zip_error_t* zipError, bool encrypted) {
    switch (libzip.error_code_zip(zipError)) {
    case ZIP_ER_CRC:
        return kBadCrc;
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_NOPASSWD:
        return kWrongPassword;
    case ZIP_ER_COMPRESSED_DATA:
        // A wrong password passes the one-byte check of the traditional
        // scheme once in 256 tries; the deciphered data then fails to inflate.
        if (encrypted)
            return kWrongPassword;
        break;
    default:
        break;
    }
    return libzip.error_strerror(zipError);
}

// A new file beside the target, so the target is replaced only when complete.
int createTemp(const std::string& folder, std::string& tempDisk) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempDisk = platform::diskPath(platform::joinPath(
            folder, ".~unzip" + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000000u)));
        const int fd = ::open(tempDisk.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool extractEntry(const ZipApi& libzip, zip_t* zip, zip_uint64_t index, const zip_stat_t& stat,
                  const std::string& folder, const std::string& leaf, std::string& error) {
    const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    std::unique_ptr<zip_file_t, ZipFileClose> file(libzip.fopen_index(zip, index, 0), ZipFileClose{&libzip});
    if (!file) {
        error = readError(libzip, libzip.get_error(zip), encrypted);
        return false;
    }
    const std::string target = platform::findNoCase(folder, leaf).value_or(platform::joinPath(folder, leaf));
    if (platform::dirExists(target)) {
        error = "Cannot replace folder " + target + " with a file";
        return false;
    }
    std::string tempDisk;
    const int fd = createTemp(folder, tempDisk);
    if (fd < 0) {
        error = systemMessage("Cannot create a file in", folder, errno);
        return false;
    }
    auto fail = [&](std::string message) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(tempDisk.c_str());
        error = std::move(message);
        return false;
    };

    std::vector<char> buffer(1 << 16);
    while (true) {
        // Reading on to the end is what makes libzip compare the CRC.
        const zip_int64_t got = libzip.fread(file.get(), buffer.data(), buffer.size());
        if (got < 0)
            return fail(readError(libzip, libzip.file_get_error(file.get()), encrypted));
        if (got == 0)
            break;
        if (!writeAll(fd, buffer.data(), static_cast<std::size_t>(got)))
            return fail(systemMessage("Cannot write", target, errno));
    }
    if (const int code = libzip.fclose(file.release()); code != 0)
        return fail(code == ZIP_ER_CRC ? kBadCrc : libzipMessage(libzip, code));
    if (stat.valid & ZIP_STAT_MTIME) {
        const timespec times[2] = {{stat.mtime, 0}, {stat.mtime, 0}};
        ::futimens(fd, times);
    }
    if (::fsync(fd) != 0)
        return fail(systemMessage("Cannot write", target, errno));
    const int closed = ::close(fd);
    const int closeErrno = errno;
    if (closed != 0) {
        ::unlink(tempDisk.c_str());
        error = systemMessage("Cannot write", target, closeErrno);
        return false;
    }
    if (::rename(tempDisk.c_str(), platform::diskPath(target).c_str()) != 0) {
        const int err = errno;
        ::unlink(tempDisk.c_str());
        error = systemMessage("Cannot replace", target, err);
        return false;
    }
    return true;
}

} // namespace

bool ZipFiles(const std::string& archive, const std::vector<std::string>& files, const std::string& password,
              const ZipEvents& events, std::string& error) {
    error.clear();
    const std::string archivePath = platform::absolutePath(FullLocalPath(archive));
    const std::string archiveName = platform::extractFileName(archivePath);
    if (archiveName.empty()) {
        error = "No filename for the ZIP: " + archive;
        return false;
    }
    std::string archiveDir = platform::extractFileDir(archivePath);
    if (auto found = platform::resolveNoCase(archiveDir))
        archiveDir = *found;
    const std::string archiveFile = platform::joinPath(archiveDir, archiveName);
    struct stat archiveStat {};
    const bool archiveExists = statDisk(archiveFile, archiveStat);
    const std::string storedPrefix = archiveDir.back() == '/' ? archiveDir : archiveDir + "/";

    std::vector<FileToZip> toZip;
    std::set<std::string> seenPaths;
    std::set<std::string> seenStored;
    for (const std::string& name : files) {
        if (TrimText(name).empty())
            continue;
        const std::string full = platform::absolutePath(FullLocalPath(name));
        // A file named without a wildcard must be there: an archive without
        // it would be taken for the whole work.
        const bool named = platform::extractFileName(full).find_first_of("*?") == std::string::npos;
        const std::vector<std::string> matching = matchingFiles(full);
        if (named && matching.empty()) {
            error = "File not found: " + full;
            return false;
        }
        for (const std::string& found : matching) {
            struct stat st {};
            const bool there = statDisk(found, st);
            if (!there || !S_ISREG(st.st_mode)) {
                if (named) {
                    error = (there ? "Not a file: " : "File not found: ") + found;
                    return false;
                }
                continue;
            }
            const std::string path = platform::absolutePath(found);
            if (path == archiveFile ||
                (archiveExists && st.st_dev == archiveStat.st_dev && st.st_ino == archiveStat.st_ino))
                continue;
            if (!seenPaths.insert(path).second)
                continue;
            std::string stored = path.compare(0, storedPrefix.size(), storedPrefix) == 0
                                     ? path.substr(storedPrefix.size())
                                     : platform::extractFileName(path);
            // A file the script named is stored under the name as the script
            // wrote it, however it is spelt on disk.
            if (named)
                stored = stored.substr(0, stored.size() - platform::extractFileName(path).size()) +
                         platform::extractFileName(full);
            if (!seenStored.insert(stored).second) {
                error = "Two files would have the same name in the ZIP: " + stored;
                return false;
            }
            const int fd = ::open(platform::diskPath(path).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                error = systemMessage("Cannot open", path, errno);
                return false;
            }
            ::close(fd);
            toZip.push_back({path, stored, static_cast<std::uint64_t>(st.st_size)});
        }
    }
    if (toZip.empty()) {
        error = "No files to zip";
        return false;
    }

    const ZipApi* const api = platform::zip(&error);
    if (!api)
        return false;
    const ZipApi& libzip = *api;
    // The archive is written as a partial file beside its target (libzip's
    // own temporary file then carries the partial name too, so no mask takes
    // it and the next start sweeps it after a kill) and renamed over the
    // target once whole: an old archive of that name is replaced, not added to.
    const std::string targetDisk = platform::diskPath(archiveFile);
    std::string partial;
    const int partialFd = platform::createPartialFile(targetDisk, partial);
    if (partialFd < 0) {
        error = systemMessage("Cannot create a file in", platform::extractFileDir(archiveFile), errno);
        return false;
    }
    ::close(partialFd);
    struct PartialGuard {
        std::string path;
        ~PartialGuard() {
            if (path.empty()) return;
            ::unlink(path.c_str());
            platform::forgetPartialFile(path);
        }
    } guard{partial};
    int code = 0;
    ZipHandle zip(libzip.open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code), ZipDiscard{api});
    if (!zip) {
        error = libzipMessage(libzip, code);
        return false;
    }
    for (const FileToZip& file : toZip) {
        if (events.startZipFile)
            events.startZipFile(platform::extractFileName(file.path), file.size);
        zip_source_t* source = libzip.source_file(zip.get(), platform::diskPath(file.path).c_str(), 0, -1);
        if (source == nullptr) {
            error = libzip.strerror(zip.get());
            return false;
        }
        // CP437 keeps the bytes as they are and the UTF-8 flag off.
        const zip_int64_t index = libzip.file_add(zip.get(), file.stored.c_str(), source, ZIP_FL_ENC_CP437);
        if (index < 0) {
            libzip.source_free(source);
            error = libzip.strerror(zip.get());
            return false;
        }
        const auto entry = static_cast<zip_uint64_t>(index);
        if (libzip.set_file_compression(zip.get(), entry, ZIP_CM_DEFLATE, 9) != 0 ||
            (!password.empty() &&
             libzip.file_set_encryption(zip.get(), entry, ZIP_EM_TRAD_PKWARE, password.c_str()) != 0)) {
            error = libzip.strerror(zip.get());
            return false;
        }
    }
    if (libzip.close(zip.get()) != 0) {
        error = libzip.strerror(zip.get());
        return false;
    }
    zip.release();
    if (::rename(partial.c_str(), targetDisk.c_str()) != 0) {
        error = systemMessage("Cannot replace", archiveFile, errno);
        return false;
    }
    platform::forgetPartialFile(partial);
    guard.path.clear();
    if (events.zipComplete)
        events.zipComplete(static_cast<int>(toZip.size()));
    return true;
}

bool UnzipAll(const std::string& archive, const std::string& destFolder, const std::string& password,
              const ZipEvents& events, std::string& error) {
    error.clear();
    const ZipApi* const api = platform::zip(&error);
    if (!api)
        return false;
    const ZipApi& libzip = *api;
    std::string archiveFile = FullLocalPath(archive);
    if (auto found = platform::resolveNoCase(archiveFile))
        archiveFile = *found;

    std::string dest = TrimText(destFolder).empty() ? platform::currentDir() : FullLocalPath(destFolder);
    if (auto found = platform::resolveNoCase(dest))
        dest = *found;
    if (!platform::dirExists(dest)) {
        std::error_code ec;
        std::filesystem::create_directories(platform::diskPath(dest), ec);
        if (ec || !platform::dirExists(dest)) {
            error = "Cannot create folder " + dest + ": " +
                    (ec ? ec.message() : std::string("a file of that name exists"));
            return false;
        }
    }

    int code = 0;
    // CHECKCONS: an archive cut short or otherwise inconsistent is refused whole.
    ZipHandle zip(libzip.open(platform::diskPath(archiveFile).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code),
                  ZipDiscard{api});
    if (!zip) {
        error = libzipMessage(libzip, code);
        return false;
    }
    if (!password.empty() && libzip.set_default_password(zip.get(), password.c_str()) != 0) {
        error = libzip.strerror(zip.get());
        return false;
    }

    std::string skipped;
    int count = 0;
    const zip_int64_t entries = libzip.get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        std::string name;
        if (libzip.stat_index(zip.get(), index, 0, &stat) != 0 ||
            !entryName(libzip, zip.get(), index, name)) {
            error = libzip.strerror(zip.get());
            return false;
        }
        std::vector<std::string> parts;
        bool isFolder = false;
        if (!splitEntryName(name, parts, isFolder)) {
            skipped +=
                (skipped.empty() ? "" : "; ") + std::string("Unsafe name in ZIP skipped: ") + printable(name);
            continue;
        }
        std::string folder;
        if (!makeFolders(dest, parts, isFolder ? parts.size() : parts.size() - 1, folder, error))
            return false;
        if (isFolder)
            continue;
        if (events.startUnzipFile)
            events.startUnzipFile(parts.back());
        if (!extractEntry(libzip, zip.get(), index, stat, folder, parts.back(), error))
            return false;
        ++count;
    }
    if (!skipped.empty()) {
        error = skipped;
        return false;
    }
    if (events.unzipComplete)
        events.unzipComplete(count);
    return true;
}

} // namespace varno::interp
