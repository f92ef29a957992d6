/*
 * Supplies the time of day and a steady millisecond tick through a clock that can be swapped.
 * clock() returns the one given to setClock(), or else a SystemClock, whose time is real time plus
 * a start offset and a shift read from a file. A ManualClock moves only when told to. Beside this,
 * keepLocalZone() ties TZ to a zone file, and SystemClock::now() calls zoneFileChanged() before
 * converting, so a replaced file takes effect while the program runs.
 */
#include "platform/Clock.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace varno::platform {

namespace {

qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The zone file named in TZ, and what it was when it was last read.
struct KeptZone {
    std::mutex mutex;
    // This and lookedTick are atomic because zoneFileChanged() reads them before it takes the
    // mutex.
    std::atomic<bool> active{false};
    std::atomic<qint64> lookedTick{-1};
    std::string path;
    // Two spellings of the one file: the C library reads the file again only
    // when TZ names it differently from the last reading.
    std::string spelling[2];
    int current = 0;
    bool there = false;
    struct stat seen {};
};

KeptZone& keptZone() {
    static KeptZone zone;
    return zone;
}

bool sameStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Puts "/." before the last part: "/a/zone" becomes "/a/./zone", and a bare "zone" becomes
// "./zone".
std::string otherSpelling(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "./" + path;
    return path.substr(0, slash) + "/." + path.substr(slash);
}

} // namespace

void keepLocalZone(const char* zoneFile) {
    KeptZone& zone = keptZone();
    std::lock_guard lock(zone.mutex);
    const std::string path = zoneFile;
    const std::string spelling[2] = {":" + path, ":" + otherSpelling(path)};
    // TZ as this program (or the one that started it) set it for the file is
    // taken over; TZ that names anything else is left alone.
    if (const char* tz = std::getenv("TZ")) {
        // Lets a later call move on to another file: TZ still holding either spelling of the
        // previous one counts as ours.
        const bool ours = zone.active && (tz == zone.spelling[0] || tz == zone.spelling[1]);
        if (!ours && tz != spelling[0] && tz != spelling[1])
            return;
    }
    zone.path = path;
    zone.spelling[0] = spelling[0];
    zone.spelling[1] = spelling[1];
    zone.current = 0;
    // Taken before tzset() reads the file, so a change in between shows up as a difference at the
    // next look.
    zone.there = ::stat(path.c_str(), &zone.seen) == 0;
    ::setenv("TZ", zone.spelling[0].c_str(), 1);
    ::tzset();
    zone.lookedTick.store(steadyMs());
    zone.active = true;
}

bool zoneFileChanged(bool force) {
    KeptZone& zone = keptZone();
    if (!zone.active)
        return false;
    const qint64 tick = steadyMs();
    if (!force) {
        const qint64 last = zone.lookedTick.load();
        // With the last look at 4200, a call at 5000 returns here and one at 5200 goes on.
        if (last >= 0 && tick - last < 1000)
            return false;
    }
    std::lock_guard lock(zone.mutex);
    zone.lookedTick.store(tick);
    const char* tz = std::getenv("TZ");
    if (!tz || tz != zone.spelling[zone.current]) {
        // Someone else set TZ since: theirs holds.
        zone.active = false;
        return false;
    }
    struct stat now {};
    const bool there = ::stat(zone.path.c_str(), &now) == 0;
    // A file still missing, or present with the same status, is no change; one that appears or
    // vanishes is.
    if (there == zone.there && (!there || sameStatus(now, zone.seen)))
        return false;
    zone.there = there;
    zone.seen = now;
    zone.current ^= 1;
    ::setenv("TZ", zone.spelling[zone.current].c_str(), 1);
    ::tzset();
    return true;
}

Clock::~Clock() = default;

QDateTime SystemClock::now() const {
    // An early return also counts as done, so a bad value is reported once for this clock.
    std::call_once(m_once, [this] {
        const char* start = std::getenv("VARNO_CLOCK_START");
        if (!start || !*start)
            return;
        const QDateTime moment = QDateTime::fromString(QString::fromLatin1(start), QStringLiteral("yyyy-MM-ddThh:mm:ss"));
        if (!moment.isValid()) {
            std::fprintf(stderr, "VARNO_CLOCK_START \"%s\" is not yyyy-MM-ddThh:mm:ss; using real time\n", start);
            return;
        }
        // Keeps the distance and not the moment, so time runs on from the start given: one hour
        // ahead is 3600000.
        m_offsetMs = QDateTime::currentDateTime().msecsTo(moment);
    });
    zoneFileChanged();
    // One conversion to local time: the instant is found first.
    return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() + m_offsetMs + shiftMs());
}

qint64 SystemClock::shiftMs() const {
    // The variable is looked up once per process; the file it names is read again after a second
    // or more.
    static const char* const file = std::getenv("VARNO_CLOCK_SHIFT_FILE");
    if (!file || !*file)
        return 0;
    const qint64 tick = tickMs();
    const qint64 last = m_shiftReadTick.load();
    if (last < 0 || tick - last >= 1000) {
        m_shiftReadTick.store(tick);
        if (std::FILE* in = std::fopen(file, "rb")) {
            long long seconds = 0;
            // A file that is missing or does not begin with a number leaves the last shift in
            // force; "-60" gives -60000 ms.
            if (std::fscanf(in, "%lld", &seconds) == 1)
                m_shiftMs.store(seconds * 1000);
            std::fclose(in);
        }
    }
    return m_shiftMs.load();
}

// Neither offset nor shift enters the tick, so measured intervals hold when the time of day is
// moved.
qint64 SystemClock::tickMs() const { return steadyMs(); }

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

// Returns at once, with time of day and tick both moved on by ms.
void ManualClock::sleepMs(int ms) {
    if (ms > 0)
        advance(ms);
}

void ManualClock::advance(qint64 ms) {
    std::lock_guard lock(m_mutex);
    m_now = m_now.addMSecs(ms);
    m_tick += ms;
}

// The tick stays as it is, so only the time of day jumps.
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

// Only the pointer is kept, so the clock must outlive its use here; null brings the system clock
// back.
void setClock(Clock* c) { g_clock.store(c); }

} // namespace varno::platform
