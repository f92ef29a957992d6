/*
 * Opens and reads a file that is to be passed on whole, judging the opened descriptor and not the
 * path. readAttachment() takes its stream from openAttachment(), which settles kind and size
 * first; both measure against attachmentLimit(), which asks the registry at each call. A failure
 * comes back as a null stream or an empty optional, with the reason in error.
 */
#include "platform/AttachmentFile.h"

#include "platform/Cp1255.h"
#include "platform/Registry.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::platform {

std::uint64_t attachmentLimit() {
    constexpr std::uint64_t kMegabyte = 1024 * 1024;
    std::uint64_t megabytes = 100;
    if (const auto text = registryRead("HKEY_CURRENT_USER", "Software\\Varno\\Mail", "MaxAttachmentMB")) {
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
        // The whole text must be a number from 1 to 1048575, or the default stays: "25" gives
        // 26214400 bytes, while "25 MB" and "0" give 104857600.
        if (ec == std::errc() && end == text->data() + text->size() && value > 0 && value < (1u << 20))
            megabytes = value;
    }
    return megabytes * kMegabyte;
}

std::FILE* openAttachment(const std::string& path, AttachmentError& error, std::uint64_t* size) {
    error = AttachmentError::None;
    // O_NONBLOCK: the open of a FIFO returns at once; the kind is then
    // checked on what was opened, so nothing can be swapped in between.
    const int fd = ::open(diskPath(Cp1255Path::fromText(path)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ENXIO is what opening a socket file gives.
        error = errno == ENOENT || errno == ENOTDIR ? AttachmentError::Missing
                : errno == ENXIO                    ? AttachmentError::NotAFile
                                                    : AttachmentError::Unreadable;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = AttachmentError::NotAFile;
        return nullptr;
    }
    if (static_cast<std::uint64_t>(st.st_size) > attachmentLimit()) {
        ::close(fd);
        error = AttachmentError::TooLarge;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the stream owns the descriptor, and the caller's fclose() closes both.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        error = AttachmentError::Unreadable;
        return nullptr;
    }
    if (size)
        *size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

std::optional<std::string> readAttachment(const std::string& path, AttachmentError& error) {
    std::uint64_t size = 0;
    std::FILE* file = openAttachment(path, error, &size);
    if (!file)
        return std::nullopt;
    std::string content;
    content.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        content.append(buffer, got);
        // fread() falls short only at the end of the file or on an error, and ferror() below tells
        // which. An empty file therefore gives an empty string, not nullopt.
        if (got < sizeof buffer)
            break;
        // A file that grew past the limit while it was read is refused too.
        if (content.size() > attachmentLimit()) {
            std::fclose(file);
            error = AttachmentError::TooLarge;
            return std::nullopt;
        }
    }
    // Asked before fclose(), after which the stream must not be used.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = AttachmentError::Unreadable;
        return std::nullopt;
    }
    return content;
}

} // namespace varno::platform
