#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace varno::platform {

Clock::~Clock() = default;

QDateTime SystemClock::now() const {
    std::call_once(m_once, [this] {
        const char* start = std::getenv("VARNO_CLOCK_START");
        if (!start || !*start)
            return;
        const QDateTime moment = QDateTime::fromString(QString::fromLatin1(start), QStringLiteral("yyyy-MM-ddThh:mm:ss"));
        if (!moment.isValid()) {
            std::fprintf(stderr, "VARNO_CLOCK_START \"%s\" is not yyyy-MM-ddThh:mm:ss; using real time\n", start);
            return;
        }
        m_offsetMs = QDateTime::currentDateTime().msecsTo(moment);
    });
    return QDateTime::currentDateTime().addMSecs(m_offsetMs + shiftMs());
}

qint64 SystemClock::shiftMs() const {
    static const char* const file = std::getenv("VARNO_CLOCK_SHIFT_FILE");
    if (!file || !*file)
        return 0;
    const qint64 tick = tickMs();
    const qint64 last = m_shiftReadTick.load();
    if (last < 0 || tick - last >= 1000) {
        m_shiftReadTick.store(tick);
        if (std::FILE* in = std::fopen(file, "rb")) {
            long long seconds = 0;
            if (std::fscanf(in, "%lld", &seconds) == 1)
                m_shiftMs.store(seconds * 1000);
            std::fclose(in);
        }
    }
    return m_shiftMs.load();
}

qint64 SystemClock::tickMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleepMs(int ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ManualClock::ManualClock() : ManualClock(QDateTime(QDate(2000, 1, 1), QTime(0, 0))) {}

ManualClock::ManualClock(const QDateTime& start) : m_now(start) {}

QDateTime ManualClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

qint64 ManualClock::tickMs() const {
    std::lock_guard lock(m_mutex);
    return m_tick;
}

void ManualClock::sleepMs(int ms) {
    if (ms > 0)
        advance(ms);
}

void ManualClock::advance(qint64 ms) {
    std::lock_guard lock(m_mutex);
    m_now = m_now.addMSecs(ms);
    m_tick += ms;
}

void ManualClock::set(const QDateTime& moment) {
    std::lock_guard lock(m_mutex);
    m_now = moment;
}

namespace {
std::atomic<Clock*> g_clock{nullptr};

Clock& systemClock() {
    static SystemClock c;
    return c;
}
} // namespace

Clock& clock() {
    Clock* c = g_clock.load();
    return c ? *c : systemClock();
}

void setClock(Clock* c) { g_clock.store(c); }

} // namespace varno::platform
