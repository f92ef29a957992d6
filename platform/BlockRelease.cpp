#include "platform/BlockRelease.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::platform {
namespace {

// The references waiting to be let go. Never more than kMostHeld: past
// that the caller lets its own go (and waits), so a slow device never runs
// the program out of descriptors. Made once and never destroyed: the worker
// may still be at work while the program ends (the kernel lets go of what
// is left).
class Releaser {
public:
    static Releaser& instance() {
        static Releaser* const one = new Releaser;
        return *one;
    }

    void release(int fd) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_failed && m_held.size() < kMostHeld) {
                if (!m_started) start();
                if (!m_failed) {
                    m_held.push_back(fd);
                    m_wake.notify_one();
                    return;
                }
            }
        }
        ::close(fd);
    }

private:
    static constexpr size_t kMostHeld = 64;

    // Under m_mutex.
    void start() {
        m_started = true;
        try {
            std::thread([this] { run(); }).detach();
        } catch (...) {
            m_failed = true;  // no thread: each caller lets go itself
        }
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_held.empty(); });
            const int fd = m_held.front();
            m_held.pop_front();
            lock.unlock();
            ::close(fd);
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<int> m_held;
    bool m_started = false;
    bool m_failed = false;
};

}  // namespace

int unlinkReleasingLater(const char* diskPath) {
    // A reference to the file itself (not what a link points at), taken
    // without opening its data: no right to read it is needed and a pipe
    // does not block.
    const int held = ::open(diskPath, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (::unlink(diskPath) != 0) {
        const int error = errno;
        if (held >= 0) ::close(held);
        errno = error;
        return -1;
    }
    if (held < 0) return 0;
    // Only the last name of a file that has blocks waits: anything else is
    // let go here.
    struct stat st {};
    if (::fstat(held, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 0 || st.st_blocks == 0) {
        ::close(held);
        return 0;
    }
    Releaser::instance().release(held);
    return 0;
}

}  // namespace varno::platform
