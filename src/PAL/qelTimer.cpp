#include "PAL/qelTimer.h"

#include <limits>

#include "PAL/qelLog.h"

using std::chrono::milliseconds;

namespace {

constexpr long kNanosecondsPerSecond = 1000000000L;
constexpr time_t kMaxSeconds = std::numeric_limits<time_t>::max();

timespec MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A non-negative millisecond count as a span; seconds beyond time_t (32 bits
// on the target) saturate.
timespec SpanOf(std::int64_t ms) {
    timespec span{};
    span.tv_sec = static_cast<time_t>(std::min<std::int64_t>(ms / 1000, kMaxSeconds));
    span.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return span;
}

// point + span, saturating at the last representable instant instead of
// wrapping into the past.
timespec Add(const timespec& point, const timespec& span) {
    long nanoseconds = point.tv_nsec + span.tv_nsec;
    time_t carry = 0;
    if (nanoseconds >= kNanosecondsPerSecond) {
        nanoseconds -= kNanosecondsPerSecond;
        carry = 1;
    }
    timespec sum{};
    if (__builtin_add_overflow(point.tv_sec, span.tv_sec, &sum.tv_sec) ||
        __builtin_add_overflow(sum.tv_sec, carry, &sum.tv_sec)) {
        sum.tv_sec = kMaxSeconds;
        sum.tv_nsec = kNanosecondsPerSecond - 1;
        return sum;
    }
    sum.tv_nsec = nanoseconds;
    return sum;
}

class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
    ~MutexLock() { pthread_mutex_unlock(&m_mutex); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    pthread_mutex_t& m_mutex;
};

DWORD RunOnTimer(void* argument) {
    if (argument == nullptr) {
        QEL_LOG(Error, "Invalid parameter ptrQelTimer == NULL");
        return 0;
    }
    auto* const timer = static_cast<QelTimer*>(argument);
    const DWORD result = timer->OnTimer();
    QEL_LOG(Info, "Timer '{}' returned {}.", timer->GetTimerName(), result);
    return result;
}

}  // namespace

DWORD QelTimerImpl::TimerFunction(void* timer) { return RunOnTimer(timer); }

void QelTimerImpl::TimerAPCProc(void* timer, unsigned, unsigned) { RunOnTimer(timer); }

void QelTimerImpl::TimerCallback(void* timer, unsigned char) { RunOnTimer(timer); }

_TimerSchedulerThread QelTimer::s_timerSchedulerThread;

// ---- QelTimer ----

QelTimer::~QelTimer() {
    if (m_open) QelTimer::Close();
}

bool QelTimer::CheckTiming(milliseconds due, milliseconds period) {
    if (due.count() < 0) SetLastError(InvalidParameter(1));
    else if (period.count() < 0) SetLastError(InvalidParameter(2));
    else return true;
    return false;
}

bool QelTimer::Create(milliseconds due, milliseconds period, bool enabled) {
    if (m_open) SetLastError(AlreadyOpen);
    if (!m_open && CheckTiming(due, period)) {
        m_enabled = enabled;
        ResetTiming(due, period);
        const DWORD started = s_timerSchedulerThread.Start();
        SetLastError(started);
        if (started == 0) {
            if (m_periodic || m_enabled) s_timerSchedulerThread.addTimer(this);
            m_open = true;
            return true;
        }
    }
    QEL_LOG(Error, "Failed to create timer '{}'({}:{}:{})!{}", m_timerName, due.count(), period.count(),
            enabled ? 1 : 0, ErrorSuffix());
    return false;
}

bool QelTimer::Activate() {
    if (!m_open) {
        SetLastError(NotOpen);
        QEL_LOG(Error, "Failed to activate timer '{}'!{}", m_timerName, ErrorSuffix());
        return false;
    }
    if (!m_enabled) {
        if (m_periodic) {
            s_timerSchedulerThread.enableTimer(this, true);
        } else {
            s_timerSchedulerThread.removeTimer(this);
            ResetTiming(milliseconds(m_dueMs), milliseconds(0));
            s_timerSchedulerThread.enableTimer(this, true);
            s_timerSchedulerThread.addTimer(this);
        }
    }
    SetLastError(0);
    return true;
}

bool QelTimer::Deactivate() {
    if (!m_open) {
        SetLastError(NotOpen);
        QEL_LOG(Error, "Failed to deactivate timer '{}'!{}", m_timerName, ErrorSuffix());
        return false;
    }
    if (m_enabled) {
        s_timerSchedulerThread.enableTimer(this, false);
        if (!m_periodic) s_timerSchedulerThread.removeTimer(this);
    }
    SetLastError(0);
    return true;
}

bool QelTimer::Reset(milliseconds due, milliseconds period) {
    if (!m_open) SetLastError(NotOpen);
    if (m_open && CheckTiming(due, period)) {
        s_timerSchedulerThread.removeTimer(this);
        ResetTiming(due, period);
        s_timerSchedulerThread.addTimer(this);
        SetLastError(0);
        return true;
    }
    QEL_LOG(Error, "Failed to reset timer '{}'({}:{})!{}", m_timerName, due.count(), period.count(), ErrorSuffix());
    return false;
}

void QelTimer::Close() {
    if (!m_open) {
        SetLastError(NotOpen);
        QEL_LOG(Info, "Failed to close timer '{}'!{}", m_timerName, ErrorSuffix());
        return;
    }
    s_timerSchedulerThread.removeTimer(this);
    m_open = false;
    SetLastError(0);
}

void QelTimer::ResetTiming(milliseconds due, milliseconds period) {
    ResetTimingAt(MonotonicNow(), due.count(), period.count());
}

void QelTimer::ResetTimingAt(const timespec& now, std::int64_t dueMs, std::int64_t periodMs) {
    m_dueMs = dueMs;
    m_expiry = Add(now, SpanOf(dueMs));
    m_periodic = periodMs != 0;
    if (m_periodic) m_periodSpan = SpanOf(periodMs);
}

void QelTimer::updateTimeout(const timespec& now) {
    if (!m_periodic) return;
    const timespec next = Add(m_expiry, m_periodSpan);
    if (!Before(now, m_expiry) && Before(now, next))
        m_expiry = next;  // keeps the phase
    else
        m_expiry = Add(now, SpanOf(m_dueMs));  // restart; the other fields stay as they are
}

void QelTimer::trigger() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    pthread_t handle = 0;
    if (pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0)
        pthread_create(&handle, &attributes, &QelTimer::wrapperProc, this);  // a failure skips this expiry
    pthread_attr_destroy(&attributes);
}

void* QelTimer::wrapperProc(void* timer) {
    // Named here: naming from the creator would race the end of a short callback.
    pthread_setname_np(pthread_self(), "TimerTrigger");
    if (timer == nullptr) {
        QEL_LOG(Error, "Invalid parameter ptrQelTimer == NULL");
        return nullptr;
    }
    static_cast<QelTimer*>(timer)->OnTimer();
    return nullptr;
}

// ---- _TimerSchedulerThread ----

_TimerSchedulerThread::_TimerSchedulerThread() : QelThread("TimerScheduler", JoinTimeout) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_condition, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_mutex_init(&m_mutex, nullptr);
}

_TimerSchedulerThread::~_TimerSchedulerThread() {
    // A thread still waiting on the condition variable would make its
    // destruction hang.
    if (IsOpen()) Close();
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
}

DWORD _TimerSchedulerThread::Start() {
    std::lock_guard lock(m_startMutex);
    if (IsOpen()) return 0;
    return Create() ? 0 : GetLastError();
}

void _TimerSchedulerThread::addTimer(QelTimer* timer) {
    MutexLock lock(m_mutex);
    unlinkTimer(timer);  // never twice in the list, whatever the callers race
    insertTimer(timer);
    pthread_cond_broadcast(&m_condition);
}

void _TimerSchedulerThread::removeTimer(const QelTimer* timer) {
    MutexLock lock(m_mutex);
    unlinkTimer(timer);
}

void _TimerSchedulerThread::enableTimer(QelTimer* timer, bool enabled) {
    MutexLock lock(m_mutex);
    timer->m_enabled = enabled;
}

std::vector<const QelTimer*> _TimerSchedulerThread::ScheduledTimers() const {
    MutexLock lock(m_mutex);
    std::vector<const QelTimer*> timers;
    for (const QelTimer* timer = m_pHead; timer != nullptr; timer = timer->m_pNext) timers.push_back(timer);
    return timers;
}

void _TimerSchedulerThread::CheckTimeoutsAt(const timespec& now) {
    MutexLock lock(m_mutex);
    checkTimeouts(now);
}

void _TimerSchedulerThread::insertTimer(QelTimer* timer) {
    QelTimer** link = &m_pHead;
    while (*link != nullptr && !Before(timer->m_expiry, (*link)->m_expiry)) link = &(*link)->m_pNext;
    timer->m_pNext = *link;
    *link = timer;
}

void _TimerSchedulerThread::unlinkTimer(const QelTimer* timer) {
    for (QelTimer** link = &m_pHead; *link != nullptr; link = &(*link)->m_pNext) {
        if (*link == timer) {
            QelTimer* const found = *link;
            *link = found->m_pNext;
            found->m_pNext = nullptr;
            return;
        }
    }
}

void _TimerSchedulerThread::retimeAll(const timespec& now) {
    // Re-timing moves periodic timers but not one-shots: sort anew.
    QelTimer* timer = m_pHead;
    m_pHead = nullptr;
    while (timer != nullptr) {
        QelTimer* const next = timer->m_pNext;
        timer->updateTimeout(now);
        insertTimer(timer);
        timer = next;
    }
}

void _TimerSchedulerThread::checkTimeouts(const timespec& now) {
    if (!Before(m_lastCheck, now)) {
        QEL_LOG(Info, "ZKT - Reinit Timer");
        retimeAll(now);
        m_lastCheck = now;
    }
    while (m_pHead != nullptr && Before(m_pHead->m_expiry, now)) {
        m_lastCheck = now;
        QelTimer* const timer = m_pHead;
        if (timer->m_enabled) timer->trigger();
        m_pHead = timer->m_pNext;
        timer->m_pNext = nullptr;
        if (timer->m_periodic) {
            timer->updateTimeout(now);
            insertTimer(timer);
        }
    }
}

void _TimerSchedulerThread::mutexCleanup(void* mutex) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)); }

DWORD _TimerSchedulerThread::ThreadFunction() {
    // Cancellation takes effect only inside the waits: cancelled inside a log
    // call or pthread_create, the thread would leave their locks held at exit.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    QEL_LOG(Info, "TimerSchedulerThread started");
    pthread_mutex_lock(&m_mutex);
    pthread_cleanup_push(&_TimerSchedulerThread::mutexCleanup, &m_mutex);
    for (;;) {
        checkTimeouts(MonotonicNow());
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        if (m_pHead == nullptr) {
            pthread_cond_wait(&m_condition, &m_mutex);
        } else {
            const timespec wakeup = m_pHead->m_expiry;  // the head may change during the wait
            pthread_cond_timedwait(&m_condition, &m_mutex, &wakeup);
        }
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    }
    pthread_cleanup_pop(1);
    return 0;
}
