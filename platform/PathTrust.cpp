/*
 * Judges by owner and mode bits whether accounts other than root and this user can write an entry,
 * and opens log and state files under related checks. judgeTrust consults the group database only
 * for an entry of root's that its group may write. A refusal comes back as words in `why`, which
 * untrustedText turns into a line for the caller to report. Two locks guard process-wide state:
 * one the walk through the account database, the other the list of links that openForAppend fills
 * and takeReplacedLinks empties.
 */
#include "platform/PathTrust.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace varno::platform {

namespace {

// setpwent, getpwent and endpwent share one position for the whole process. Two walks at once
// would each miss accounts, so the lock is held from start to end of a walk.
std::mutex& accountsLock() {
    static std::mutex lock;
    return lock;
}

std::mutex& replacedLock() {
    static std::mutex lock;
    return lock;
}

// Hands out a reference to the shared list, so the caller must hold replacedLock() for as long as
// it uses it.
std::vector<std::string>& replacedLinks() {
    static std::vector<std::string> links;
    return links;
}

// Empty when the account is unknown or the look-up fails. The name found points into `buffer`, so
// it is copied into the returned string before the buffer goes.
std::string accountName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
    return {};
}

// Falls back to the bare number, so a message still says which group is meant.
std::string groupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

// Gives "daemon (uid 1)" for a known account and "uid 4711" for one without a name.
std::string owner(uid_t uid) {
    const std::string name = accountName(uid);
    return name.empty() ? "uid " + std::to_string(uid) : name + " (uid " + std::to_string(uid) + ")";
}

}  // namespace

// Works in two passes, because a group's member list normally leaves out the accounts that have it
// as their primary group; those are found only by reading through the account database.
bool groupHoldsOtherAccounts(gid_t gid, uid_t uid) {
    std::lock_guard guard(accountsLock());
    const std::string self = accountName(uid);
    std::vector<char> buffer(65536);
    group entry{};
    group* found = nullptr;
    // A failed look-up, also one whose member list outgrows the buffer, is answered with true, the
    // answer that makes judgeTrust refuse.
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return true;
    for (char** member = found->gr_mem; member && *member; ++member) {
        const std::string name = *member;
        if (name != self && name != "root") return true;
    }
    // The accounts whose primary group it is.
    bool others = false;
    ::setpwent();
    std::vector<char> pwBuffer(16384);
    passwd account{};
    passwd* next = nullptr;
    while (::getpwent_r(&account, pwBuffer.data(), pwBuffer.size(), &next) == 0 && next) {
        // Root is left out because the mode bits do not hold it back anyway.
        if (next->pw_gid == gid && next->pw_uid != uid && next->pw_uid != 0) {
            others = true;
            break;
        }
    }
    ::endpwent();
    return others;
}

// The checks run from existence over kind and owner to mode bits, and the first that decides ends
// it. A folder of root's with mode 0755 passes without a group look-up; with 0775 it depends on
// who is in the group.
TrustVerdict judgeTrust(const std::string& disk, TrustKind kind, bool followLink) {
    TrustVerdict verdict;
    struct stat st {};
    const int got = followLink ? ::stat(disk.c_str(), &st) : ::lstat(disk.c_str(), &st);
    if (got != 0) {
        // ENOTDIR means a part of the path is no folder, so nothing can stand at the name. Other
        // errors, such as a denied search, leave `missing` false.
        verdict.missing = errno == ENOENT || errno == ENOTDIR;
        verdict.why = verdict.missing ? "it does not exist" : "it cannot be examined";
        return verdict;
    }
    // Only lstat can report a link, so this is reached only without `followLink`.
    if (S_ISLNK(st.st_mode)) {
        verdict.why = "it is a link";
        return verdict;
    }
    if (kind == TrustKind::Folder && !S_ISDIR(st.st_mode)) {
        verdict.why = "it is not a folder";
        return verdict;
    }
    if (kind == TrustKind::File && !S_ISREG(st.st_mode)) {
        verdict.why = "it is not a regular file";
        return verdict;
    }
    const uid_t self = ::geteuid();
    if (st.st_uid == self) {
        // This user's own: group and other write are taken from it at start.
        verdict.trusted = true;
        return verdict;
    }
    // The mode bits are not looked at here: an owner can change them whenever he likes.
    if (st.st_uid != 0) {
        verdict.why = "it belongs to another account, " + owner(st.st_uid) + ", which can write it";
        return verdict;
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        verdict.why = "it belongs to root and every account can write it";
        return verdict;
    }
    if ((st.st_mode & S_IWGRP) != 0 && groupHoldsOtherAccounts(st.st_gid, self)) {
        verdict.why = "it belongs to root and its group " + groupName(st.st_gid) +
                      ", which holds other accounts, can write it";
        return verdict;
    }
    verdict.trusted = true;
    return verdict;
}

std::string untrustedText(const std::string& what, const std::string& path, const TrustVerdict& verdict) {
    return what + " " + path + " is refused: " + verdict.why;
}

int openForAppend(const std::string& disk, mode_t mode) {
    // O_NOFOLLOW makes a link at the name fail with ELOOP, and O_NONBLOCK keeps the open from
    // waiting on a pipe that has no reader.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(disk.c_str(), kFlags, mode);
    if (fd < 0 && errno == ELOOP) {
        // A link at the name: it goes, and a file of our own takes its place.
        struct stat st {};
        // ELOOP can also come from links in the folders above, so the name itself is checked
        // before anything is unlinked.
        if (::lstat(disk.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        if (::unlink(disk.c_str()) != 0) {
            // The caller is told of the link, not of what unlink met.
            errno = ELOOP;
            return -1;
        }
        // With O_EXCL, whatever appears at the name after the unlink makes this open fail instead
        // of being opened.
        fd = ::open(disk.c_str(), kFlags | O_EXCL, mode);
        if (fd >= 0) {
            std::lock_guard guard(replacedLock());
            replacedLinks().push_back(disk);
        }
    }
    if (fd < 0) return -1;
    struct stat st {};
    // Examines the open descriptor, so the answer holds for the very file that will be written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, which could change errno itself.
        errno = EINVAL;
        return -1;
    }
    // A regular file: writes to it never wait anyway. Of the flags it was
    // opened with, only O_APPEND is one the call can set.
    ::fcntl(fd, F_SETFL, O_APPEND);
    return fd;
}

std::vector<std::string> takeReplacedLinks() {
    std::lock_guard guard(replacedLock());
    std::vector<std::string> links;
    // The swap empties the shared list under the lock, so a replaced link is handed out once.
    links.swap(replacedLinks());
    return links;
}

std::optional<std::string> readSmallPrivateFile(const std::string& disk, std::size_t maxBytes, std::string& why,
                                                bool& missing) {
    // An empty `why` is what lets the file through further down, so an old text must not remain in
    // it.
    why.clear();
    missing = false;
    const int fd = ::open(disk.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return std::nullopt;
        }
        why = errno == ELOOP ? "it is a link" : "it cannot be opened";
        return std::nullopt;
    }
    struct stat st {};
    // The first test that fails supplies the reason. All of them look at the open file, so
    // replacing the name meanwhile changes nothing.
    if (::fstat(fd, &st) != 0) {
        why = "it cannot be examined";
    } else if (!S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        why = "it belongs to another account, " + owner(st.st_uid);
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "other accounts may write it";
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        why = "it is larger than " + std::to_string(maxBytes) + " bytes";
    }
    if (!why.empty()) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than allowed shows a file that grew after its size was taken: with a limit of
    // 100, a 101st byte read means refusal.
    std::string bytes(maxBytes + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "it cannot be read";
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (have > maxBytes) {
        why = "it is larger than " + std::to_string(maxBytes) + " bytes";
        return std::nullopt;
    }
    // Cuts off the zero bytes the buffer was filled with beyond what was read.
    bytes.resize(have);
    return bytes;
}

}  // namespace varno::platform
