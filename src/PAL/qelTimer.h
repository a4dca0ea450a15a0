#pragma once
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "PAL/qelError.h"
#include "PAL/qelThread.h"
#include "PAL/qelTypes.h"

// Interface of the host's timers.
class QelTimerImpl {
public:
    virtual ~QelTimerImpl() = default;

    virtual bool IsOpen() const = 0;
    virtual bool Create(std::chrono::milliseconds due, std::chrono::milliseconds period, bool enabled) = 0;
    virtual void Close() = 0;
    virtual bool Activate() = 0;
    virtual bool Deactivate() = 0;
    virtual bool Reset(std::chrono::milliseconds due, std::chrono::milliseconds period) = 0;
    virtual DWORD OnTimer() = 0;

    const std::string& GetTimerName() const { return m_timerName; }

    // Entry points for callers that drive a timer themselves: each takes its
    // argument as a QelTimer, runs its OnTimer and logs the result.
    static DWORD TimerFunction(void* timer);
    static void TimerAPCProc(void* timer, unsigned lowValue, unsigned highValue);
    static void TimerCallback(void* timer, unsigned char timedOut);

protected:
    explicit QelTimerImpl(std::string name) : m_timerName(std::move(name)) {}

    std::string m_timerName;
};

class _TimerSchedulerThread;
namespace QelPalDetail {
class TimerClock;
}

// A one-shot (period 0) or periodic timer on the monotonic clock. Every expiry
// of an enabled timer runs OnTimer on a new detached thread "TimerTrigger";
// callbacks of one timer may overlap when one lasts longer than the period.
// Any thread may call the operations: each runs as one step under the
// scheduler's mutex, which guards the timing, the flags and the schedule.
//
// A class derived from QelTimer must call Close in its own destructor: once
// the derived part is destroyed an expiry would call a pure OnTimer. Close does
// not wait for callbacks that have started; keep the object alive until they
// have returned.
class QelTimer : public QelError, public QelTimerImpl {
public:
    explicit QelTimer(std::string name) : QelTimerImpl(std::move(name)) {}
    ~QelTimer() override;
    QelTimer(const QelTimer&) = delete;
    QelTimer& operator=(const QelTimer&) = delete;

    bool IsOpen() const override { return m_open.load(); }
    // A negative due time or period is refused (invalid parameter #1 or #2).
    bool Create(std::chrono::milliseconds due, std::chrono::milliseconds period, bool enabled) override;
    void Close() override;
    bool Activate() override;
    bool Deactivate() override;
    bool Reset(std::chrono::milliseconds due, std::chrono::milliseconds period) override;

    bool IsEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    bool IsPeriodic() const { return m_periodic.load(std::memory_order_relaxed); }
    // Next expiry on the scheduler's monotonic clock; the scheduler moves it
    // while scheduled.
    timespec GetExpiry() const;

    // The process's scheduler, started by the first Create.
    static _TimerSchedulerThread s_timerSchedulerThread;

protected:
    // Timing counted from now, or from `now`; does not touch the schedule.
    void ResetTiming(std::chrono::milliseconds due, std::chrono::milliseconds period);
    void ResetTimingAt(const timespec& now, std::chrono::milliseconds due, std::chrono::milliseconds period);
    // Next expiry of a periodic timer handled at `now`; under the mutex.
    void updateTimeout(const timespec& now);
    void trigger();
    static void* wrapperProc(void* timer);

private:
    friend class _TimerSchedulerThread;

    static constexpr std::size_t NotScheduled = static_cast<std::size_t>(-1);

    // The fields below are written under the scheduler's mutex; the flags are
    // atomic for the readers that take no lock.
    void SetTimingLocked(const timespec& now, std::int64_t dueMs, std::int64_t periodMs);
    static std::uint32_t CheckTiming(std::chrono::milliseconds due, std::chrono::milliseconds period);

    std::atomic<bool> m_open{false};
    std::size_t m_slot = NotScheduled;  // place in the scheduler's heap
    timespec m_periodSpan{};
    timespec m_expiry{};
    std::int64_t m_dueMs = 0;
    std::atomic<bool> m_periodic{false};
    std::atomic<bool> m_enabled{false};
};

// The one thread that drives every QelTimer: it keeps the scheduled timers in
// a binary heap ordered by expiry (equal expiries in the order they were
// scheduled), sleeps until the earliest one or until an earlier one is added,
// and starts a callback thread per expiry of an enabled timer. Adding and
// removing a timer cost O(log n).
class _TimerSchedulerThread : public QelThread {
public:
    static constexpr LONGLONG JoinTimeout = 100;

    _TimerSchedulerThread();
    // Closes the thread before its condition variable and mutex are destroyed.
    ~_TimerSchedulerThread() override;

    // Starts the thread unless it runs; 0 or the thread's error code. One
    // step for concurrent callers, so exactly one thread is started.
    DWORD Start();

    // Inserts (or moves) the timer to its place; wakes the thread when the
    // timer is due before the wake-up the thread sleeps for.
    void addTimer(QelTimer* timer);
    void removeTimer(const QelTimer* timer);
    void enableTimer(QelTimer* timer, bool enabled);

    std::vector<const QelTimer*> ScheduledTimers() const;  // earliest first
    // One pass of the loop at `now` (the loop passes the monotonic now).
    void CheckTimeoutsAt(const timespec& now);

    DWORD ThreadFunction() override;

private:
    friend class QelTimer;
    friend class QelPalDetail::TimerClock;

    struct Entry {
        timespec expiry;
        std::uint64_t order;  // ties: scheduled first, due first
        QelTimer* timer;
    };
    enum class Sleep { None, Untimed, Timed };

    // The scheduler's monotonic now: CLOCK_MONOTONIC plus the shift.
    timespec Now() const;

    // The caller holds the mutex.
    void insertTimer(QelTimer* timer);
    void scheduleTimer(QelTimer* timer);  // insert and wake if needed
    void unlinkTimer(const QelTimer* timer);
    void checkTimeouts(const timespec& now);
    void retimeAll(const timespec& now);
    std::vector<Entry> SortedEntries() const;
    void Place(std::size_t slot, const Entry& entry);
    void SiftUp(std::size_t slot);
    void SiftDown(std::size_t slot);

    std::vector<Entry> m_heap;
    std::uint64_t m_nextOrder = 0;
    pthread_cond_t m_condition;
    mutable pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    timespec m_nextWakeup{};
    Sleep m_sleep = Sleep::None;  // what the thread waits for, if it waits
    timespec m_lastCheck{};
    // How far tests moved the clock forward (QelPalDetail::TimerClock); the
    // waits subtract it again, as they run on CLOCK_MONOTONIC.
    std::atomic<std::int64_t> m_shiftMs{0};
    std::mutex m_startMutex;
};
