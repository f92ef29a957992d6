#include "desktop/main/DataFolderLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/main/Desktop.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"

namespace varno::desktop {

namespace {

// The holder's text as it may be shown: printable bytes of one short line.
std::string printable(const char* bytes, ssize_t n) {
    std::string text;
    for (ssize_t i = 0; i < n && text.size() < 80; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r' || c == '\n') break;
        if (c >= 0x20 && c < 0x7f) text += static_cast<char>(c);
    }
    return text;
}

}  // namespace

DataFolderLock::~DataFolderLock() { release(); }

void DataFolderLock::release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

DataFolderLock::Outcome DataFolderLock::take(const std::string& folder, const std::string& holderText) {
    release();
    m_holder.clear();
    m_error.clear();
    m_path = platform::joinPath(folder, kFileName);
    // Never through a link, and never a reader's wait on a FIFO.
    int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
    const int openError = errno;
    if (fd < 0 && (openError == EACCES || openError == EPERM || openError == EROFS)) {
        // Another user's lock file, readable to this one: flock needs no more.
        fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }
    if (fd < 0) {
        m_error = std::strerror(openError);
        struct stat st {};
        // A file that stands there (or may: a folder this user cannot look
        // into) and cannot be opened may be held: that cannot be told. No
        // file at all and none can be made: nothing to hold.
        const bool missing = ::lstat(m_path.c_str(), &st) != 0 && errno == ENOENT;
        return missing ? Outcome::NoLockFile : Outcome::CannotTell;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = "not a plain file";
        ::close(fd);
        return Outcome::CannotTell;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        char bytes[200];
        const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
        m_holder = n > 0 ? printable(bytes, n) : std::string();
        ::close(fd);
        if (lockError == EWOULDBLOCK) return Outcome::HeldElsewhere;
        m_error = std::strerror(lockError);
        return Outcome::CannotTell;
    }
    // Held: who holds it, for a start that is refused (a file opened only
    // for reading keeps the last holder's words).
    const std::string text = holderText + " " + std::to_string(::getpid()) + "\r\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    }
    m_fd = fd;
    return Outcome::Held;
}

}  // namespace varno::desktop

namespace varno::desktop {

void holdDataFolder(Desktop& d, DataFolderLock& lock, bool mayRunTwice, bool& shares) {
    shares = false;
    const std::string& folder = d.state.Varnodir;
    switch (lock.take(Desktop::diskFolder(folder), d.state.User)) {
    case DataFolderLock::Outcome::Held:
        return;
    case DataFolderLock::Outcome::NoLockFile:
        d.Report_Event("P009", "W",
                       "The lock of the data folder " + folder + " cannot be made (" + lock.error() +
                           ") - VarnoFTR runs without it");
        return;
    case DataFolderLock::Outcome::HeldElsewhere:
    case DataFolderLock::Outcome::CannotTell:
        break;
    }
    const bool held = lock.error().empty();
    const std::string who = lock.holder().empty() ? std::string() : " (" + lock.holder() + ")";
    if (mayRunTwice) {
        shares = true;
        d.Report_Event("P009", "I",
                       "Another VarnoFTR" + who + " runs on the data folder " + folder +
                           " - its runs are not taken up by this one");
        return;
    }
    d.Report_Event("P009", "W",
                   held ? "Another VarnoFTR" + who + " holds the data folder " + folder + " - this start ends"
                        : "Whether another VarnoFTR holds the data folder " + folder + " cannot be told (" +
                              lock.error() + ") - this start ends");
    const std::string text =
        held ? "תוכנת VarnoFTR אחרת" + who + " פועלת כבר על תיקיית הנתונים " + platform::cp1255ToUtf8(folder) +
                   "\nהפעלה זו מסתיימת."
             : "לא ניתן לבדוק אם תוכנת VarnoFTR אחרת פועלת על תיקיית הנתונים " + platform::cp1255ToUtf8(folder) +
                   " (" + lock.error() + ")\nהפעלה זו מסתיימת.";
    d.ui().message("VarnoFtr", platform::utf8ToCp1255(text), platform::DialogIcon::Warning, platform::DialogButtons::Ok,
                   platform::DialogAnswer::Ok);
    d.endProgram(kExitRefused);
}

}  // namespace varno::desktop
