#include "engine/interpreter/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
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

// Room the archive's files may take together: its free space less what is
// kept free, and no more than the maximum.
constexpr std::uint64_t kKeepFree = 100ull << 20;

std::uint64_t unzipMaximum() {
    constexpr std::uint64_t kDefaultMb = 2048;
    const char* text = std::getenv(kUnzipMaxVariable);
    if (text == nullptr || *text == '\0')
        return kDefaultMb << 20;
    char* end = nullptr;
    errno = 0;
    const unsigned long long mb = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || mb == 0 || mb > (1ull << 43))
        return kDefaultMb << 20;
    return static_cast<std::uint64_t>(mb) << 20;
}

bool roomFor(const std::string& dest, std::uint64_t total, std::string& error) {
    const std::uint64_t maximum = unzipMaximum();
    struct statvfs vfs {};
    if (::statvfs(platform::diskPath(dest).c_str(), &vfs) != 0) {
        error = systemMessage("Cannot read the free space of", dest, errno);
        return false;
    }
    const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const std::uint64_t room = std::min(maximum, free > kKeepFree ? free - kKeepFree : 0);
    if (total <= room)
        return true;
    error = "The files in the ZIP need " + std::to_string(total) + " bytes; " +
            (room == maximum ? "at most " + std::to_string(maximum) + " bytes are unpacked from one archive"
                             : "only " + std::to_string(room) + " bytes may be used in " + dest +
                                   " (100 MiB of its free space are kept)");
    return false;
}

// One entry, written into `path` (a new file in the unzip's own folder). No
// more than its declared size is written: an entry whose data goes on is a
// failure, and so are a short one and a bad CRC.
bool extractEntry(const ZipApi& libzip, zip_t* zip, zip_uint64_t index, const zip_stat_t& stat,
                  const std::string& path, std::string& error) {
    const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    std::unique_ptr<zip_file_t, ZipFileClose> file(libzip.fopen_index(zip, index, 0), ZipFileClose{&libzip});
    if (!file) {
        error = readError(libzip, libzip.get_error(zip), encrypted);
        return false;
    }
    const std::string disk = platform::diskPath(path);
    const int fd = ::open(disk.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        error = systemMessage("Cannot create", path, errno);
        return false;
    }
    auto fail = [&](std::string message) {
        ::close(fd);
        error = std::move(message);
        return false;
    };
    std::vector<char> buffer(1 << 16);
    std::uint64_t written = 0;
    while (true) {
        // Reading on to the end is what makes libzip compare the CRC.
        const zip_int64_t got = libzip.fread(file.get(), buffer.data(), buffer.size());
        if (got < 0)
            return fail(readError(libzip, libzip.file_get_error(file.get()), encrypted));
        if (got == 0)
            break;
        written += static_cast<std::uint64_t>(got);
        if (written > stat.size)
            return fail("The file " + printable(platform::extractFileName(path)) +
                        " in the ZIP holds more than its declared size of " + std::to_string(stat.size) + " bytes");
        if (!writeAll(fd, buffer.data(), static_cast<std::size_t>(got)))
            return fail(systemMessage("Cannot write", path, errno));
    }
    if (const int code = libzip.fclose(file.release()); code != 0)
        return fail(code == ZIP_ER_CRC ? kBadCrc : libzipMessage(libzip, code));
    if (written != stat.size)
        return fail("The file " + printable(platform::extractFileName(path)) + " in the ZIP holds less than its declared size");
    if (stat.valid & ZIP_STAT_MTIME) {
        const timespec times[2] = {{stat.mtime, 0}, {stat.mtime, 0}};
        ::futimens(fd, times);
    }
    if (::fsync(fd) != 0)
        return fail(systemMessage("Cannot write", path, errno));
    if (::close(fd) != 0) {
        error = systemMessage("Cannot write", path, errno);
        return false;
    }
    return true;
}

// The unzip's own folder (a partial one, so a kill leaves it to the next
// start's sweep), removed with what is in it when the unzip is over.
class UnzipFolder {
  public:
    bool create(const std::string& dest, std::string& error) {
        if (!platform::createPartialFolder(platform::diskPath(platform::joinPath(dest, "~unzip")), m_disk)) {
            error = systemMessage("Cannot create a folder in", dest, errno);
            return false;
        }
        m_path = platform::joinPath(dest, m_disk.substr(m_disk.rfind('/') + 1));
        return true;
    }
    ~UnzipFolder() {
        if (m_disk.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(m_disk, ec);
        platform::forgetPartialFile(m_disk);
    }
    const std::string& path() const { return m_path; }

  private:
    std::string m_disk;
    std::string m_path;
};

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
        if (trimControls(name).empty())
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

    std::string dest = trimControls(destFolder).empty() ? platform::currentDir() : FullLocalPath(destFolder);
    if (auto found = platform::resolveNoCase(dest))
        dest = *found;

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

    // Every name is checked and every size added up before anything is written.
    struct Member {
        zip_uint64_t index;
        zip_stat_t stat;
        std::vector<std::string> parts;
        bool isFolder;
    };
    std::vector<Member> members;
    std::string skipped;
    std::uint64_t total = 0;
    const zip_int64_t entries = libzip.get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        Member m{static_cast<zip_uint64_t>(i), {}, {}, false};
        std::string name;
        if (libzip.stat_index(zip.get(), m.index, 0, &m.stat) != 0 || !entryName(libzip, zip.get(), m.index, name)) {
            error = libzip.strerror(zip.get());
            return false;
        }
        if (!splitEntryName(name, m.parts, m.isFolder)) {
            skipped +=
                (skipped.empty() ? "" : "; ") + std::string("Unsafe name in ZIP skipped: ") + printable(name);
            continue;
        }
        if (!m.isFolder) {
            if (!(m.stat.valid & ZIP_STAT_SIZE)) {
                error = "The ZIP gives no size for " + printable(name);
                return false;
            }
            total = m.stat.size > UINT64_MAX - total ? UINT64_MAX : total + m.stat.size;
        }
        members.push_back(std::move(m));
    }
    if (!skipped.empty()) {
        error = skipped;
        return false;
    }

    if (!platform::dirExists(dest)) {
        std::error_code ec;
        std::filesystem::create_directories(platform::diskPath(dest), ec);
        if (ec || !platform::dirExists(dest)) {
            error = "Cannot create folder " + dest + ": " +
                    (ec ? ec.message() : std::string("a file of that name exists"));
            return false;
        }
    }
    if (!roomFor(dest, total, error))
        return false;

    // Everything is unpacked into a folder of the unzip's own beside the
    // targets, and moved into place only once the whole archive came out.
    UnzipFolder work;
    if (!work.create(dest, error))
        return false;
    struct Unpacked {
        std::string temp;
        const Member* member;
    };
    std::vector<Unpacked> unpacked;
    std::set<std::string> seen;
    for (const Member& m : members) {
        std::string folder;
        if (!makeFolders(work.path(), m.parts, m.isFolder ? m.parts.size() : m.parts.size() - 1, folder, error))
            return false;
        if (m.isFolder)
            continue;
        if (events.startUnzipFile)
            events.startUnzipFile(m.parts.back());
        // A name met again (in any case) is the same file, as it would be on Windows.
        const std::string temp =
            platform::findNoCase(folder, m.parts.back()).value_or(platform::joinPath(folder, m.parts.back()));
        if (platform::dirExists(temp)) {
            error = "Cannot replace folder " + platform::joinPath(dest, m.parts.back()) + " with a file";
            return false;
        }
        if (!extractEntry(libzip, zip.get(), m.index, m.stat, temp, error))
            return false;
        if (seen.insert(temp).second)
            unpacked.push_back({temp, &m});
    }

    int count = 0;
    for (const Member& m : members) {
        if (!m.isFolder)
            continue;
        std::string folder;
        if (!makeFolders(dest, m.parts, m.parts.size(), folder, error))
            return false;
    }
    for (const Unpacked& u : unpacked) {
        const Member& m = *u.member;
        std::string folder;
        if (!makeFolders(dest, m.parts, m.parts.size() - 1, folder, error))
            return false;
        const std::string target =
            platform::findNoCase(folder, m.parts.back()).value_or(platform::joinPath(folder, m.parts.back()));
        if (platform::dirExists(target)) {
            error = "Cannot replace folder " + target + " with a file";
            return false;
        }
        if (::rename(platform::diskPath(u.temp).c_str(), platform::diskPath(target).c_str()) != 0) {
            error = systemMessage("Cannot replace", target, errno);
            return false;
        }
        ++count;
    }
    if (events.unzipComplete)
        events.unzipComplete(count);
    return true;
}

} // namespace varno::interp
