#pragma once
// The clock and sleeper every time-dependent routine asks, so that tests
// can drive time instead of waiting for it.

#include <QDateTime>
#include <QtGlobal>
#include <atomic>
#include <mutex>

namespace varno::platform {

class Clock {
public:
    virtual ~Clock();
    virtual QDateTime now() const = 0; // local time
    virtual qint64 tickMs() const = 0; // monotonic milliseconds, for intervals
    virtual void sleepMs(int ms) = 0;
};

// The C library reads the zone file again at every local-time conversion
// while TZ is unset (a stat of /etc/localtime each time, several for every
// reading of the clock). keepLocalZone() names the zone file in TZ once, so
// that it is read once, and zoneFileChanged() looks at the file at most once
// a second and has it read again when it changed (the machine's zone set
// anew during a long run). Nothing is done where TZ was set by someone else.
// The program's start keeps /etc/localtime this way; a test may keep
// another file.
void keepLocalZone(const char* zoneFile = "/etc/localtime");
// True when the kept zone file changed since it was last read (it is then
// read again). Looks at the file only when `force` or a second has passed.
bool zoneFileChanged(bool force = false);

// Real time; tickMs from a monotonic clock; sleepMs really sleeps (no event
// processing). When the environment variable VARNO_CLOCK_START holds
// "yyyy-MM-ddThh:mm:ss" (local time) at the first call of now(), now()
// starts from that moment and runs on with real time. When
// VARNO_CLOCK_SHIFT_FILE names a file, the whole seconds it holds are added
// to now() (read again at most once a second): a long run's tests set the
// wall clock back or forth under running programs, as a change of summer
// time or of the machine's clock does.
class SystemClock : public Clock {
public:
    QDateTime now() const override;
    qint64 tickMs() const override;
    void sleepMs(int ms) override;

private:
    qint64 shiftMs() const;

    mutable std::once_flag m_once;
    mutable qint64 m_offsetMs = 0;
    mutable std::atomic<qint64> m_shiftReadTick{-1};
    mutable std::atomic<qint64> m_shiftMs{0};
};

// Moves only when told: advance(ms) moves both now() and tickMs(); set()
// moves now() alone (a change of the wall clock does not move the
// monotonic tick); sleepMs(ms) advances instead of sleeping.
class ManualClock : public Clock {
public:
    ManualClock();
    explicit ManualClock(const QDateTime& start);

    QDateTime now() const override;
    qint64 tickMs() const override;
    void sleepMs(int ms) override;

    void advance(qint64 ms);
    void set(const QDateTime& moment);

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
    qint64 m_tick = 0;
};

// The process-wide clock (a SystemClock unless set).
Clock& clock();
// nullptr restores the system clock. The caller keeps ownership.
void setClock(Clock* clock);

} // namespace varno::platform
