#include "desktop/outgoing/RunningNumber.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

class LockFile {
public:
    explicit LockFile(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0) return;
        int rc;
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

// A record shorter than this holds no number yet.
constexpr size_t kShortestRecord = 10;

}  // namespace

bool updateRunningFile(const std::string& diskPath, const std::function<std::string(const std::string&)>& next,
                       std::string& error) {
    LockFile lock(diskPath + ".LCK");
    if (!lock.held()) {
        error = "cannot lock " + diskPath + ": " + std::strerror(errno);
        return false;
    }
    std::string old;
    if (::access(diskPath.c_str(), F_OK) == 0) {
        auto bytes = platform::readFile(diskPath);
        if (!bytes) {
            error = "cannot read " + diskPath;
            return false;
        }
        old = std::move(*bytes);
    }
    const std::string fresh = next(old);
    if (!platform::writeFileAtomic(diskPath, fresh)) {
        error = "cannot write " + diskPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

long long readRunningNumber(const std::string& bytes, int digits) {
    if (bytes.size() < kShortestRecord) return 0;
    size_t i = 0;
    while (i < static_cast<size_t>(digits) && bytes[i] == ' ') ++i;
    long long value = 0;
    for (; i < static_cast<size_t>(digits) && bytes[i] >= '0' && bytes[i] <= '9'; ++i) value = value * 10 + (bytes[i] - '0');
    return value;
}

std::string runningNumberRecord(long long number, int digits) {
    std::string text = std::string(static_cast<size_t>(digits), '0') + std::to_string(number);
    return text.substr(text.size() - static_cast<size_t>(digits)) + std::string(10, ' ') + ".";
}

long long nextRunningNumber(const std::string& diskPath, int digits, std::string& error,
                            const std::function<long long(long long)>& wrap) {
    long long taken = -1;
    const bool ok = updateRunningFile(
        diskPath,
        [&](const std::string& old) {
            taken = readRunningNumber(old, digits) + 1;
            if (wrap) taken = wrap(taken);
            std::string record = runningNumberRecord(taken, digits);
            if (old.size() > record.size()) record += old.substr(record.size());
            return record;
        },
        error);
    return ok ? taken : -1;
}

long long nextSendSerial(const std::string& diskPath, std::string& error) {
    return nextRunningNumber(diskPath, 7, error);
}

long long nextQuillonNumber(const std::string& diskPath, std::string& error) {
    return nextRunningNumber(diskPath, 7, error, [](long long n) { return n % 10000 == 0 ? 1 : n; });
}

long long nextTransferNumber(const std::string& diskPath, std::string& error) {
    return nextRunningNumber(diskPath, 5, error, [](long long n) { return n % 100000; });
}

}  // namespace varno::desktop
