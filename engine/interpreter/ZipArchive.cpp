#include "engine/interpreter/ZipArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string_view>

#include "engine/ftp/Masks.h"
#include "engine/ftp/TextHelpers.h"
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
    return ::stat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st) == 0;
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

struct Matching {
    std::string path;
    // The status of what the path names, a link followed; st_mode 0 when
    // there is nothing there.
    struct stat status {};
};

// The input bytes up to which an archive is made in memory.
constexpr std::uint64_t kZipInMemory = 8u << 20;

// The deflater takes about 400 KiB for each archive and gives it back at
// its end. The C library hands memory of that size back to the kernel at
// once and asks for it again with the next archive, each page faulted in
// and cleared anew: a run that zips one archive a file keeps it instead.
void keepDeflaterMemory() {
    static const bool kept = [] {
        ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
        return true;
    }();
    (void)kept;
}

// The files one name or mask stands for; a missing folder or file gives none.
std::vector<Matching> matchingFiles(const std::string& full) {
    std::vector<Matching> found;
    const std::string mask = platform::extractFileName(full);
    if (mask.empty())
        return found;
    if (mask.find_first_of("*?") == std::string::npos) {
        Matching one;
        if (auto path = FindLocalNoCase(full, &one.status)) {
            one.path = std::move(*path);
            found.push_back(std::move(one));
        }
        return found;
    }
    struct stat folderStatus {};
    const auto folder = FindLocalNoCase(platform::extractFileDir(full), &folderStatus);
    if (!folder || !S_ISDIR(folderStatus.st_mode))
        return found;
    ftp::MaskList masks;
    ftp::BuildMaskList(mask, masks);
    for (const auto& entry : platform::listFolder(platform::Cp1255Path::fromText(*folder)))
        if (!entry.isDir && ftp::MatchWildcardList(entry.name, &masks)) {
            Matching one;
            one.path = platform::joinPath(*folder, entry.name);
            if (!statDisk(one.path, one.status))
                one.status = {};
            found.push_back(std::move(one));
        }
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

// A number from the environment; `fallback` when unset or no number.
std::uint64_t settingNumber(const char* name, std::uint64_t fallback, std::uint64_t largest) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0 || value > largest)
        return fallback;
    return static_cast<std::uint64_t>(value);
}

std::uint64_t unzipMaximum() { return settingNumber(kUnzipMaxVariable, 2048, 1ull << 43) << 20; }
std::uint64_t unzipMaxFiles() { return settingNumber(kUnzipMaxFilesVariable, 10000, 1ull << 32); }

// What the file system takes beyond the files' own bytes: a block for each
// file at most, and a little for the folders.
constexpr std::uint64_t kMarginPerFile = 4096;
constexpr std::uint64_t kMargin = 1ull << 20;

bool roomFor(const std::string& dest, std::uint64_t total, std::uint64_t files, std::string& error) {
    const std::uint64_t maximum = unzipMaximum();
    if (total > maximum) {
        error = "The files in the ZIP need " + std::to_string(total) + " bytes; at most " +
                std::to_string(maximum) + " bytes are unpacked from one archive";
        return false;
    }
    struct statvfs vfs {};
    if (::statvfs(platform::diskPath(platform::Cp1255Path::fromText(dest)).c_str(), &vfs) != 0) {
        error = systemMessage("Cannot read the free space of", dest, errno);
        return false;
    }
    const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const std::uint64_t margin = kMargin + std::min<std::uint64_t>(files, UINT64_MAX / 2 / kMarginPerFile) * kMarginPerFile;
    const std::uint64_t needed = total > UINT64_MAX - margin ? UINT64_MAX : total + margin;
    if (needed <= free)
        return true;
    error = "The files in the ZIP need " + std::to_string(needed) + " bytes (" + std::to_string(total) +
            " of files and a margin); " + dest + " has " + std::to_string(free) + " bytes free";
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
    const std::string disk = platform::diskPath(platform::Cp1255Path::fromText(path)).bytes();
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
        if (!platform::createPartialFolder(platform::diskPath(platform::Cp1255Path::fromText(platform::joinPath(dest, "~unzip"))).bytes(), m_disk)) {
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

// Names meet without regard to case (ASCII only: CP1255 Hebrew has none).
std::string folded(std::string_view name) { return ftp::LowerAscii(name); }

volatile std::sig_atomic_t g_stopSignal = 0;

// Names in the folders of the target, each folder read once: a name is
// found as it is spelt, or else without regard to case (the first in name
// order, as platform::findNoCase finds it). Disk names (UTF-8).
class TargetIndex {
  public:
    enum class Kind { None, Folder, File, Link };
    struct Found {
        Kind kind = Kind::None;
        std::string name;
    };

    Found find(const std::string& folder, const std::string& name) {
        Listing& listing = listed(folder);
        auto exact = listing.kinds.find(name);
        if (exact != listing.kinds.end())
            return {exact->second, name};
        auto other = listing.byFold.find(folded(name));
        if (other == listing.byFold.end())
            return {};
        return {listing.kinds[other->second], other->second};
    }
    void added(const std::string& folder, const std::string& name, Kind kind) {
        Listing& listing = listed(folder);
        listing.kinds[name] = kind;
        auto [at, fresh] = listing.byFold.emplace(folded(name), name);
        if (!fresh && name < at->second)
            at->second = name;
    }
    // A folder made by the unzip: nothing to read in it.
    void made(const std::string& folder) { m_listings[folder]; }

  private:
    struct Listing {
        std::map<std::string, Kind> kinds;
        std::map<std::string, std::string> byFold;
    };
    Listing& listed(const std::string& folder) {
        auto [at, fresh] = m_listings.try_emplace(folder);
        if (!fresh)
            return at->second;
        Listing& listing = at->second;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr)
            return listing;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            const Kind kind = type == DT_DIR ? Kind::Folder : type == DT_LNK ? Kind::Link : Kind::File;
            listing.kinds[name] = kind;
            auto [slot, first] = listing.byFold.emplace(folded(name), name);
            if (!first && name < slot->second)
                slot->second = name;
        }
        ::closedir(dir);
        return listing;
    }
    std::map<std::string, Listing> m_listings;
};

// The whole of a small entry (a version file), read into memory.
bool readSmallEntry(const ZipApi& libzip, zip_t* zip, zip_uint64_t index, const zip_stat_t& stat,
                    std::string& data, std::string& error) {
    constexpr std::uint64_t kLargest = 1u << 20;
    const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    if (stat.size > kLargest) {
        error = "The version file in the ZIP is larger than " + std::to_string(kLargest) + " bytes";
        return false;
    }
    std::unique_ptr<zip_file_t, ZipFileClose> file(libzip.fopen_index(zip, index, 0), ZipFileClose{&libzip});
    if (!file) {
        error = readError(libzip, libzip.get_error(zip), encrypted);
        return false;
    }
    data.assign(static_cast<std::size_t>(stat.size) + 1, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const zip_int64_t n = libzip.fread(file.get(), data.data() + got, data.size() - got);
        if (n < 0) {
            error = readError(libzip, libzip.file_get_error(file.get()), encrypted);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got != stat.size) {
        error = "The version file in the ZIP does not hold its declared size";
        return false;
    }
    data.resize(got);
    return true;
}

// The names a version file announces: the first word of each line up to a
// line beginning "END", words of fewer than two characters left out.
std::set<std::string> announcedNames(std::string_view text) {
    std::set<std::string> names;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.substr(0, 3) == "END")
            break;
        const std::string_view word = line.substr(0, line.find_first_of(" \t"));
        if (word.size() >= 2)
            names.insert(folded(word));
    }
    return names;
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
    if (auto found = FindLocalNoCase(archiveDir))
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
        const std::vector<Matching> matching = matchingFiles(full);
        if (named && matching.empty()) {
            error = "File not found: " + full;
            return false;
        }
        for (const auto& [found, st] : matching) {
            const bool there = st.st_mode != 0;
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
            const int fd = ::open(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), O_RDONLY | O_CLOEXEC);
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
    keepDeflaterMemory();
    // The archive is written as a partial file beside its target and renamed
    // over the target once whole: an old archive of that name is replaced,
    // not added to. A small archive is made in memory and written into the
    // partial file at once; a large one libzip writes through its own
    // temporary file beside the partial one (carrying the partial name too,
    // so no mask takes it and the next start sweeps it after a kill).
    std::uint64_t total = 0;
    for (const FileToZip& file : toZip)
        total += file.size;
    const bool inMemory = total <= kZipInMemory;
    const std::string targetDisk = platform::diskPath(platform::Cp1255Path::fromText(archiveFile)).bytes();
    std::string partial;
    const int partialFd = platform::createPartialFile(targetDisk, partial);
    if (partialFd < 0) {
        error = systemMessage("Cannot create a file in", platform::extractFileDir(archiveFile), errno);
        return false;
    }
    struct PartialGuard {
        std::string path;
        int fd;
        ~PartialGuard() {
            if (fd >= 0) ::close(fd);
            if (path.empty()) return;
            ::unlink(path.c_str());
            platform::forgetPartialFile(path);
        }
    } guard{partial, partialFd};
    if (!inMemory) {
        ::close(guard.fd);
        guard.fd = -1;
    }
    struct SourceFree {
        const ZipApi* libzip;
        zip_source_t* source = nullptr;
        ~SourceFree() {
            if (source) libzip->source_free(source);
        }
    } memory{api};
    ZipHandle zip(nullptr, ZipDiscard{api});
    if (inMemory) {
        memory.source = libzip.source_buffer_create(nullptr, 0, 0, nullptr);
        zip_error_t openError;
        libzip.error_init_with_code(&openError, ZIP_ER_OK);
        zip_t* opened = memory.source ? libzip.open_from_source(memory.source, ZIP_CREATE | ZIP_TRUNCATE, &openError) : nullptr;
        if (!opened) {
            error = memory.source ? libzip.error_strerror(&openError) : "Not enough memory for the ZIP";
            libzip.error_fini(&openError);
            return false;
        }
        libzip.error_fini(&openError);
        // The archive lets go of its source when it is closed; the bytes it
        // wrote there are read after that.
        libzip.source_keep(memory.source);
        zip.reset(opened);
    } else {
        int code = 0;
        zip.reset(libzip.open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
        if (!zip) {
            error = libzipMessage(libzip, code);
            return false;
        }
    }
    for (const FileToZip& file : toZip) {
        if (events.startZipFile)
            events.startZipFile(platform::extractFileName(file.path), file.size);
        zip_source_t* source = libzip.source_file(zip.get(), platform::diskPath(platform::Cp1255Path::fromText(file.path)).c_str(), 0, -1);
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
    if (inMemory) {
        if (libzip.source_open(memory.source) != 0) {
            error = "The ZIP made in memory cannot be read";
            return false;
        }
        bool read = true, written = true;
        int writeErrno = 0;
        char buffer[65536];
        for (;;) {
            const zip_int64_t got = libzip.source_read(memory.source, buffer, sizeof buffer);
            if (got <= 0) {
                read = got == 0;
                break;
            }
            if (!writeAll(guard.fd, buffer, static_cast<std::size_t>(got))) {
                written = false;
                writeErrno = errno;
                break;
            }
        }
        libzip.source_close(memory.source);
        const int fd = guard.fd;
        guard.fd = -1;
        if (written && ::close(fd) != 0) {
            written = false;
            writeErrno = errno;
        } else if (!written) {
            ::close(fd);
        }
        if (!read) {
            error = "The ZIP made in memory cannot be read";
            return false;
        }
        if (!written) {
            error = systemMessage("Cannot write", archiveFile, writeErrno);
            return false;
        }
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

void NoteStopSignal(int signal) { g_stopSignal = signal; }
bool StopSignalled() { return g_stopSignal != 0; }

bool UnzipAll(const std::string& archive, const std::string& destFolder, const std::string& password,
              const ZipEvents& events, std::string& error, const UnzipOptions& options) {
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
    ZipHandle zip(nullptr, ZipDiscard{api});
    if (options.archiveFd >= 0) {
        const int copy = ::fcntl(options.archiveFd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0 || ::lseek(copy, 0, SEEK_SET) != 0) {
            error = systemMessage("Cannot read", archiveFile, errno);
            if (copy >= 0)
                ::close(copy);
            return false;
        }
        zip.reset(libzip.fdopen(copy, ZIP_RDONLY | ZIP_CHECKCONS, &code));
        if (!zip)
            ::close(copy);
    } else {
        zip.reset(libzip.open(platform::diskPath(platform::Cp1255Path::fromText(archiveFile)).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    }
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
    const zip_int64_t entries = libzip.get_num_entries(zip.get(), 0);
    const std::uint64_t maxFiles = unzipMaxFiles();
    if (entries < 0 || static_cast<std::uint64_t>(entries) > maxFiles) {
        error = "The ZIP holds " + std::to_string(entries) + " files; at most " + std::to_string(maxFiles) +
                " are unpacked from one archive";
        return false;
    }
    std::vector<Member> members;
    members.reserve(static_cast<std::size_t>(entries));
    std::string skipped;
    std::uint64_t total = 0;
    std::uint64_t files = 0;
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
        if (m.parts.size() > static_cast<std::size_t>(kUnzipMaxDepth) + 1) {
            error = "The ZIP nests folders deeper than " + std::to_string(kUnzipMaxDepth) + ": " + printable(name);
            return false;
        }
        if (!m.isFolder) {
            if (!(m.stat.valid & ZIP_STAT_SIZE)) {
                error = "The ZIP gives no size for " + printable(name);
                return false;
            }
            total = m.stat.size > UINT64_MAX - total ? UINT64_MAX : total + m.stat.size;
            ++files;
        }
        members.push_back(std::move(m));
    }
    if (!skipped.empty()) {
        error = skipped;
        return false;
    }

    // Only what the caller announced: one file, or a version file and the
    // files it names.
    if (!options.onlyMember.empty() || !options.versionFile.empty()) {
        std::set<std::string> allowed;
        if (!options.onlyMember.empty()) {
            allowed.insert(folded(options.onlyMember));
        } else {
            const std::string wanted = folded(options.versionFile);
            const auto it = std::find_if(members.begin(), members.end(), [&](const Member& m) {
                return !m.isFolder && m.parts.size() == 1 && folded(m.parts.front()) == wanted;
            });
            if (it == members.end()) {
                error = "The ZIP holds no " + printable(options.versionFile);
                return false;
            }
            std::string text;
            if (!readSmallEntry(libzip, zip.get(), it->index, it->stat, text, error))
                return false;
            allowed = announcedNames(text);
            allowed.insert(wanted);
        }
        std::string refused;
        std::size_t count = 0;
        for (const Member& m : members) {
            if (!m.isFolder && m.parts.size() == 1 && allowed.count(folded(m.parts.front())))
                continue;
            if (++count <= 5) {
                std::string name;
                for (const std::string& part : m.parts)
                    name += (name.empty() ? "" : "/") + part;
                refused += (refused.empty() ? "" : ", ") + printable(name) + (m.isFolder ? "/" : "");
            }
        }
        if (count > 0) {
            error = "The ZIP holds files its name does not announce: " + refused +
                    (count > 5 ? " and " + std::to_string(count - 5) + " more" : "");
            return false;
        }
    }

    if (!platform::dirExists(dest)) {
        std::error_code ec;
        std::filesystem::create_directories(platform::diskPath(platform::Cp1255Path::fromText(dest)).fs(), ec);
        if (ec || !platform::dirExists(dest)) {
            error = "Cannot create folder " + dest + ": " +
                    (ec ? ec.message() : std::string("a file of that name exists"));
            return false;
        }
    }
    if (!roomFor(dest, total, files, error))
        return false;

    // Everything is unpacked into a folder of the unzip's own beside the
    // targets, and moved into place only once the whole archive came out.
    // Names meet there without regard to case, as they would on Windows: a
    // name met again is the same file.
    UnzipFolder work;
    if (!work.create(dest, error))
        return false;
    std::map<std::string, std::string> workFolders{{"", ""}};  // folded path -> as first spelt
    std::map<std::string, std::string> workFiles;              // folded path -> as first spelt
    struct Unpacked {
        std::string path;    // as first spelt, "/" between parts
        std::string parent;  // folded path of its folder
    };
    std::vector<Unpacked> unpacked;
    auto spell = [](const std::string& parent, const std::string& part) {
        return parent.empty() ? part : parent + "/" + part;
    };
    auto stopped = [&] { return StopSignalled() || (events.stopRequested && events.stopRequested()); };
    for (const Member& m : members) {
        if (stopped()) {
            error = "The unzip was stopped";
            return false;
        }
        std::string key;
        std::string spelt;
        const std::size_t folderParts = m.isFolder ? m.parts.size() : m.parts.size() - 1;
        for (std::size_t i = 0; i < folderParts; ++i) {
            const std::string next = spell(key, folded(m.parts[i]));
            if (workFiles.count(next)) {
                error = "Cannot create folder " + printable(spell(spelt, m.parts[i])) + ": a file of that name exists";
                return false;
            }
            auto [at, fresh] = workFolders.emplace(next, spell(spelt, m.parts[i]));
            if (fresh && ::mkdir(platform::diskPath(platform::Cp1255Path::fromText(platform::joinPath(work.path(), at->second))).c_str(), 0777) != 0) {
                error = systemMessage("Cannot create folder", platform::joinPath(work.path(), at->second), errno);
                return false;
            }
            key = next;
            spelt = at->second;
        }
        if (m.isFolder)
            continue;
        if (events.startUnzipFile)
            events.startUnzipFile(m.parts.back());
        const std::string fileKey = spell(key, folded(m.parts.back()));
        if (workFolders.count(fileKey)) {
            error = "Cannot replace folder " + platform::joinPath(dest, spell(spelt, m.parts.back())) + " with a file";
            return false;
        }
        auto [at, fresh] = workFiles.emplace(fileKey, spell(spelt, m.parts.back()));
        if (!extractEntry(libzip, zip.get(), m.index, m.stat, platform::joinPath(work.path(), at->second), error))
            return false;
        if (fresh)
            unpacked.push_back({at->second, key});
    }
    // The files reach the disk before any of them takes an old one's place.
    if (const int fd = ::open(platform::diskPath(platform::Cp1255Path::fromText(work.path())).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        const int synced = ::syncfs(fd);
        const int err = errno;
        ::close(fd);
        if (synced != 0) {
            error = systemMessage("Cannot write", work.path(), err);
            return false;
        }
    }

    // The folders of the archive in the target, parents first (a path sorts
    // before every path it begins); a link never stands in for one.
    TargetIndex index;
    std::map<std::string, std::string> targetFolders{{"", platform::diskPath(platform::Cp1255Path::fromText(dest)).bytes()}};  // folded -> disk path
    for (const auto& [key, spelt] : workFolders) {
        if (key.empty())
            continue;
        const std::size_t slash = key.rfind('/');
        const std::string parentKey = slash == std::string::npos ? std::string() : key.substr(0, slash);
        const std::string& parent = targetFolders.at(parentKey);
        const std::string name = platform::diskPath(platform::Cp1255Path::fromText(spelt.substr(spelt.rfind('/') + 1))).bytes();
        const TargetIndex::Found found = index.find(parent, name);
        const std::string path = parent + "/" + (found.kind == TargetIndex::Kind::None ? name : found.name);
        switch (found.kind) {
        case TargetIndex::Kind::Folder:
            break;
        case TargetIndex::Kind::Link:
            error = "A link stands where the ZIP's folder goes: " + platform::utf8ToCp1255(path);
            return false;
        case TargetIndex::Kind::File:
            error = "Cannot create folder " + platform::utf8ToCp1255(path) + ": a file of that name exists";
            return false;
        case TargetIndex::Kind::None:
            if (::mkdir(path.c_str(), 0777) != 0) {
                error = systemMessage("Cannot create folder", platform::utf8ToCp1255(path), errno);
                return false;
            }
            index.added(parent, name, TargetIndex::Kind::Folder);
            index.made(path);
            break;
        }
        targetFolders.emplace(key, path);
    }
    int count = 0;
    for (const Unpacked& u : unpacked) {
        const std::string& parent = targetFolders.at(u.parent);
        const std::string name = platform::diskPath(platform::Cp1255Path::fromText(u.path.substr(u.path.rfind('/') + 1))).bytes();
        const TargetIndex::Found found = index.find(parent, name);
        // A link where a file goes is replaced itself; nothing is written through it.
        const std::string target = parent + "/" + (found.kind == TargetIndex::Kind::None ? name : found.name);
        if (found.kind == TargetIndex::Kind::Folder) {
            error = "Cannot replace folder " + platform::utf8ToCp1255(target) + " with a file";
            return false;
        }
        if (::rename(platform::diskPath(platform::Cp1255Path::fromText(platform::joinPath(work.path(), u.path))).c_str(), target.c_str()) != 0) {
            error = systemMessage("Cannot replace", platform::utf8ToCp1255(target), errno);
            return false;
        }
        if (found.kind == TargetIndex::Kind::None)
            index.added(parent, name, TargetIndex::Kind::File);
        ++count;
    }
    if (events.unzipComplete)
        events.unzipComplete(count);
    return true;
}

} // namespace varno::interp
