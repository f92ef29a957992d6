/*
 * Hands out running numbers from small counter files, one at a time or from a block reserved in a
 * single write. Every change goes through updateRunningFile, which takes the lock, reads the old
 * bytes, lets a callback make the new ones and replaces the file. takeNumbers is the callback side
 * that raises the number and deals with damage; the named functions below only fix the digits and
 * the wrap rule. Open blocks live in a map of this process under a mutex, so takeRunningNumber
 * looks there before it touches a file.
 */
#include "desktop/outgoing/RunningNumber.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

// Holds an exclusive lock from construction to destruction. The caller must ask held() first,
// since a failed open or flock leaves no lock and throws nothing.
class LockFile {
public:
    explicit LockFile(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0) return;
        int rc;
        // flock waits for the other holder as long as it takes; a signal that interrupts the wait
        // only starts it again.
        do rc = ::flock(m_fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LockFile() {
        if (m_fd >= 0) ::close(m_fd);  // closing lets the lock go
    }
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace

bool updateRunningFile(const std::string& diskPath, const std::function<std::string(const std::string&)>& next,
                       std::string& error) {
    // The lock sits on a file of its own because the write renames a new file over the counter: a
    // lock on the counter would stay with the replaced file and hold nobody back.
    LockFile lock(diskPath + ".LCK");
    if (!lock.held()) {
        error = "cannot lock " + diskPath + ": " + std::strerror(errno);
        return false;
    }
    std::string old;
    if (::access(diskPath.c_str(), F_OK) == 0) {
        auto bytes = platform::readFile(diskPath);
        if (!bytes) {
            error = "cannot read " + diskPath + (errno ? std::string(": ") + std::strerror(errno) : std::string());
            return false;
        }
        old = std::move(*bytes);
    }
    // The callback refuses by filling this same string, so what an earlier call left in it must go
    // first.
    error.clear();
    const std::string fresh = next(old);
    if (!error.empty()) return false;  // `next` refused
    // Cleared so that the message below adds a system reason only when this write set one.
    errno = 0;
    if (!platform::writeFileAtomic(diskPath, fresh)) {
        error = "cannot write " + diskPath + (errno ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    return true;
}

long long readRunningNumber(const std::string& bytes, int digits) {
    if (bytes.empty()) return 0;
    const size_t n = static_cast<size_t>(digits);
    // The ten blanks and the dot make 11 bytes: with 5 digits a record needs at least 16 bytes,
    // and "00042", ten blanks and "." read as 42.
    if (bytes.size() < n + 11) return -1;
    long long value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return -1;
        value = value * 10 + (bytes[i] - '0');
    }
    for (size_t i = n; i < n + 10; ++i)
        if (bytes[i] != ' ') return -1;
    return bytes[n + 10] == '.' ? value : -1;
}

// With 5 digits "  12x9" gives 12. Stopping after that many digits also keeps the value from
// overflowing on a long run of them.
long long damagedRunningNumber(const std::string& bytes, int digits) {
    size_t i = 0;
    while (i < bytes.size() && bytes[i] == ' ') ++i;
    long long value = 0;
    for (int taken = 0; i < bytes.size() && taken < digits && bytes[i] >= '0' && bytes[i] <= '9'; ++i, ++taken)
        value = value * 10 + (bytes[i] - '0');
    return value;
}

// Keeps the last digits only: 42 with 5 digits becomes "00042", and 10000000 with 7 digits becomes
// "0000000".
std::string runningNumberRecord(long long number, int digits) {
    std::string text = std::string(static_cast<size_t>(digits), '0') + std::to_string(number);
    return text.substr(text.size() - static_cast<size_t>(digits)) + std::string(10, ' ') + ".";
}

namespace {

// Numbers reserved in the file but not all handed out yet. The file already holds end, so a
// process that dies with a block open skips the rest and repeats none.
struct Block {
    int digits = 0;
    std::function<long long(long long)> wrap;
    long long next = 0;      // the next number to hand out
    long long lastUsed = 0;  // the last number handed out (or the file's before the block)
    long long end = 0;       // the number the file holds
    int left = 0;
};

// Guards the map alone. File work is done after it is released, so a wait for the file lock does
// not hold up blocks of other files.
std::mutex g_blocksMutex;
std::map<std::string, Block> g_blocks;

long long step(long long n, const std::function<long long(long long)>& wrap) { return wrap ? wrap(n + 1) : n + 1; }

RunningNumberTake takeNumbers(const std::string& diskPath, int digits, int count,
                              const std::function<long long(long long)>& wrap, const HighestInUse& highestInUse,
                              long long* last);

}  // namespace

// While a block is open, the digits, wrap and highestInUse given here are not looked at: the block
// goes on with the values it was opened with.
RunningNumberTake takeRunningNumber(const std::string& diskPath, int digits,
                                    const std::function<long long(long long)>& wrap,
                                    const HighestInUse& highestInUse) {
    {
        std::lock_guard<std::mutex> guard(g_blocksMutex);
        const auto it = g_blocks.find(diskPath);
        if (it != g_blocks.end() && it->second.left > 0) {
            Block& b = it->second;
            RunningNumberTake take;
            take.number = b.next;
            b.lastUsed = b.next;
            b.next = step(b.next, b.wrap);
            --b.left;
            return take;
        }
    }
    return takeNumbers(diskPath, digits, 1, wrap, highestInUse, nullptr);
}

bool openRunningNumberBlock(const std::string& diskPath, int digits, int count,
                            const std::function<long long(long long)>& wrap, const HighestInUse& highestInUse,
                            RunningNumberTake& failure) {
    // An older block of the same file gives back its rest first, so the new one starts from the
    // lowest number possible.
    closeRunningNumberBlock(diskPath);
    if (count <= 0) return true;
    long long before = 0;
    RunningNumberTake take = takeNumbers(diskPath, digits, count, wrap, highestInUse, &before);
    if (take.number < 0) {
        failure = take;
        return false;
    }
    // Set on success too: a caller must look at damagedKeptAs even when the block was opened.
    failure.damagedKeptAs = take.damagedKeptAs;
    Block b;
    b.digits = digits;
    b.wrap = wrap;
    b.next = take.number;
    b.lastUsed = before;
    b.end = take.number;
    // With 41 in the file and a count of 3, next is 42 and end becomes 44.
    for (int i = 1; i < count; ++i) b.end = step(b.end, wrap);
    b.left = count;
    std::lock_guard<std::mutex> guard(g_blocksMutex);
    g_blocks[diskPath] = std::move(b);
    return true;
}

void closeRunningNumberBlock(const std::string& diskPath) {
    Block b;
    {
        std::lock_guard<std::mutex> guard(g_blocksMutex);
        const auto it = g_blocks.find(diskPath);
        if (it == g_blocks.end()) return;
        b = std::move(it->second);
        g_blocks.erase(it);
    }
    // With every number used, the file already holds the right last number.
    if (b.left == 0) return;
    // The unused numbers go back only while the file still ends at the block.
    long long modulus = 1;
    for (int i = 0; i < b.digits; ++i) modulus *= 10;
    std::string error;
    updateRunningFile(
        diskPath,
        [&](const std::string& old) -> std::string {
            // The file stores only the last digits, so the end is reduced the same way: a 7-digit
            // block ending at 10000000 is found as 0.
            if (readRunningNumber(old, b.digits) != b.end % modulus) {
                error = "taken meanwhile";
                return {};
            }
            // If only 42 of the block 42 to 44 was used, the file goes back from 44 to 42; if none
            // was, it goes back to the number before the block.
            std::string record = runningNumberRecord(b.lastUsed, b.digits);
            if (old.size() > record.size()) record += old.substr(record.size());
            return record;
        },
        error);
}

namespace {

RunningNumberTake takeNumbers(const std::string& diskPath, int digits, int count,
                              const std::function<long long(long long)>& wrap, const HighestInUse& highestInUse,
                              long long* lastBefore) {
    RunningNumberTake take;
    long long taken = -1;
    std::string keptAs;
    std::string& error = take.error;
    const bool ok = updateRunningFile(
        diskPath,
        [&](const std::string& old) -> std::string {
            long long last = readRunningNumber(old, digits);
            if (last < 0) {
                const long long inUse = highestInUse ? highestInUse() : -1;
                if (inUse < 0) {
                    error = diskPath + " is damaged and the numbers in use cannot be told";
                    return {};
                }
                // Set aside before anything replaces it.
                const std::string bad = diskPath + ".BAD";
                if (!platform::writeFileAtomic(bad, old)) {
                    error = diskPath + " is damaged and could not be kept as " + bad;
                    return {};
                }
                keptAs = bad;
                // The higher of the two wins, so the next number lies above both what the list
                // uses and what the damaged bytes still show.
                last = std::max(inUse, damagedRunningNumber(old, digits));
            }
            if (lastBefore) *lastBefore = last;
            taken = step(last, wrap);
            long long stored = taken;
            for (int i = 1; i < count; ++i) stored = step(stored, wrap);
            std::string record = runningNumberRecord(stored, digits);
            // A damaged file's tail is not carried over; its whole content is in the .BAD copy.
            if (!keptAs.empty()) return record;
            if (old.size() > record.size()) record += old.substr(record.size());
            return record;
        },
        error);
    if (ok) {
        take.number = taken;
        take.damagedKeptAs = keptAs;
    }
    return take;
}

}  // namespace

long long nextRunningNumber(const std::string& diskPath, int digits, std::string& error,
                            const std::function<long long(long long)>& wrap) {
    RunningNumberTake take = takeRunningNumber(diskPath, digits, wrap);
    error = take.error;
    return take.number;
}

namespace {
long long wrapTransfer(long long n) { return n % 100000; }
}  // namespace

RunningNumberTake takeSendSerial(const std::string& diskPath, const HighestInUse& highestInUse) {
    return takeRunningNumber(diskPath, 7, {}, highestInUse);
}

long long nextSendSerial(const std::string& diskPath, std::string& error) {
    return nextRunningNumber(diskPath, 7, error);
}

// The wrap sees the raised number: 9999 becomes 10000 and then 1. The constant 0 as highest in use
// means that damage alone does not stop this counter.
long long nextQuillonNumber(const std::string& diskPath, std::string& error) {
    // No list shows these numbers: a damaged file goes on from what it shows
    // (kept as .BAD), as it always went on from its leading digits.
    RunningNumberTake take = takeRunningNumber(
        diskPath, 7, [](long long n) { return n % 10000 == 0 ? 1 : n; }, [] { return 0LL; });
    error = take.error;
    return take.number;
}

RunningNumberTake takeTransferNumber(const std::string& diskPath, const HighestInUse& highestInUse) {
    return takeRunningNumber(diskPath, 5, wrapTransfer, highestInUse);
}

// No highestInUse is passed, so a damaged file makes this return false and stay as it is; the
// reason is dropped.
bool openTransferNumberBlock(const std::string& diskPath, int count) {
    RunningNumberTake failure;
    return openRunningNumberBlock(diskPath, 5, count, wrapTransfer, {}, failure);
}

bool openSendSerialBlock(const std::string& diskPath, int count) {
    RunningNumberTake failure;
    return openRunningNumberBlock(diskPath, 7, count, {}, {}, failure);
}

long long nextTransferNumber(const std::string& diskPath, std::string& error) {
    return nextRunningNumber(diskPath, 5, error, wrapTransfer);
}

bool runningFileUsable(const std::string& diskPath, std::string& error) {
    struct stat st {};
    if (::stat(diskPath.c_str(), &st) != 0) {
        // A missing file counts as usable because the first number taken creates it.
        if (errno == ENOENT) return true;
        error = "cannot reach " + diskPath + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = diskPath + " is not a file";
        return false;
    }
    if (::access(diskPath.c_str(), R_OK | W_OK) != 0) {
        error = "cannot read and write " + diskPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace varno::desktop
