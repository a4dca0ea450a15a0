/*
 * Runs one-shot and periodic timers from a single scheduler thread that sleeps on a condition
 * variable until the earliest expiry. Timer operations change timing, flags and a binary heap
 * under the scheduler's mutex, and signal the thread when a timer is due before its planned
 * wake-up. On waking, the thread takes out expired entries, starts a detached callback thread for
 * enabled timers and puts periodic ones back with a new expiry. Heap entries hold raw pointers and
 * a copy of the expiry, so a timer must leave the heap before it is destroyed, and new timing
 * counts only once it is inserted again.
 */
#include "PAL/qelTimer.h"

#include <algorithm>
#include <limits>

#include "PAL/qelLog.h"
#include "PAL/qelThreadDetail.h"
#include "PAL/qelTimerDetail.h"

using QelPalDetail::CancelSafeLock;

using std::chrono::milliseconds;

namespace {

constexpr long kNanosecondsPerSecond = 1000000000L;
constexpr time_t kMaxSeconds = std::numeric_limits<time_t>::max();

timespec MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Strict: equal instants are not before each other, which checkTimeouts relies on to end its loop.
bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The order of the schedule's entries: by expiry, then by scheduling order.
template <typename Entry>
bool Earlier(const Entry& a, const Entry& b) {
    if (Before(a.expiry, b.expiry)) return true;
    if (Before(b.expiry, a.expiry)) return false;
    return a.order < b.order;
}

// A non-negative millisecond count as a span; seconds beyond time_t (32 bits
// on the target) saturate.
timespec SpanOf(std::int64_t ms) {
    timespec span{};
    // 1500 ms gives 1 s and 500000000 ns.
    span.tv_sec = static_cast<time_t>(std::min<std::int64_t>(ms / 1000, kMaxSeconds));
    span.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return span;
}

// point + span, saturating at the last representable instant instead of
// wrapping into the past.
timespec Add(const timespec& point, const timespec& span) {
    // Both parts are below one second, so the sum stays below 2000000000: it fits a 32-bit long
    // and needs at most one carry.
    long nanoseconds = point.tv_nsec + span.tv_nsec;
    time_t carry = 0;
    if (nanoseconds >= kNanosecondsPerSecond) {
        nanoseconds -= kNanosecondsPerSecond;
        carry = 1;
    }
    timespec sum{};
    // Either step can overflow: the seconds themselves, or the carry added to a sum already at the
    // maximum.
    if (__builtin_add_overflow(point.tv_sec, span.tv_sec, &sum.tv_sec) ||
        __builtin_add_overflow(sum.tv_sec, carry, &sum.tv_sec)) {
        sum.tv_sec = kMaxSeconds;
        sum.tv_nsec = kNanosecondsPerSecond - 1;
        return sum;
    }
    sum.tv_nsec = nanoseconds;
    return sum;
}

// point - span, never before the clock's start.
timespec Subtract(const timespec& point, const timespec& span) {
    if (Before(point, span)) return timespec{};
    timespec difference{};
    difference.tv_sec = point.tv_sec - span.tv_sec;
    difference.tv_nsec = point.tv_nsec - span.tv_nsec;
    // Borrows one second: 5.2 s - 3.7 s gives 2 s and -500000000 ns, which becomes 1 s and
    // 500000000 ns.
    if (difference.tv_nsec < 0) {
        difference.tv_nsec += kNanosecondsPerSecond;
        --difference.tv_sec;
    }
    return difference;
}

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
    // The heap holds a raw pointer to this object, so it must be unlinked here. The qualified call
    // states that no derived Close runs from a destructor.
    if (IsOpen()) QelTimer::Close();
}

std::uint32_t QelTimer::CheckTiming(milliseconds due, milliseconds period) {
    if (due.count() < 0) return InvalidParameter(1);
    if (period.count() < 0) return InvalidParameter(2);
    return 0;
}

bool QelTimer::Create(milliseconds due, milliseconds period, bool enabled) {
    // IsOpen is read without the mutex, so this is only an early refusal; the check repeated under
    // the lock decides. Start comes before the lock, so a scheduler that fails to start leaves the
    // timer untouched and its error code is reported as the timer's.
    std::uint32_t code = IsOpen() ? AlreadyOpen : CheckTiming(due, period);
    if (code == 0) code = s_timerSchedulerThread.Start();
    if (code == 0) {
        _TimerSchedulerThread& scheduler = s_timerSchedulerThread;
        const CancelSafeLock lock(scheduler.m_mutex);
        if (m_open.load()) {
            code = AlreadyOpen;  // another thread opened it meanwhile
        } else {
            m_enabled.store(enabled, std::memory_order_relaxed);
            SetTimingLocked(scheduler.Now(), due.count(), period.count());
            // A disabled periodic timer is scheduled all the same, so its phase runs on silently
            // until Activate. A disabled one-shot stays out, as its single expiry would be used up
            // without a callback.
            if (period.count() != 0 || enabled) scheduler.scheduleTimer(this);
            m_open.store(true);
        }
    }
    SetLastError(code);
    if (code == 0) return true;
    QEL_LOG(Error, "Failed to create timer '{}'({}:{}:{})!{}", m_timerName, due.count(), period.count(),
            enabled ? 1 : 0, SuffixOf(code));
    return false;
}

bool QelTimer::Activate() {
    {
        _TimerSchedulerThread& scheduler = s_timerSchedulerThread;
        const CancelSafeLock lock(scheduler.m_mutex);
        if (m_open.load()) {
            // An enabled timer is left as it is and reported as success. That includes a one-shot
            // that has already fired: firing does not clear the flag, so Reset, or Deactivate
            // followed by Activate, is what arms it again.
            if (!m_enabled.load(std::memory_order_relaxed)) {
                if (!m_periodic.load(std::memory_order_relaxed)) {
                    // Armed again with its due time; enabled before the scheduler can see it.
                    scheduler.unlinkTimer(this);
                    // The full due time counts from now, whatever was left of it at Deactivate.
                    // Period 0 keeps the timer a one-shot.
                    SetTimingLocked(scheduler.Now(), m_dueMs, 0);
                    m_enabled.store(true, std::memory_order_relaxed);
                    scheduler.scheduleTimer(this);
                } else {
                    m_enabled.store(true, std::memory_order_relaxed);
                }
            }
            SetLastError(0);
            return true;
        }
    }
    SetLastError(NotOpen);
    QEL_LOG(Error, "Failed to activate timer '{}'!{}", m_timerName, SuffixOf(NotOpen));
    return false;
}

bool QelTimer::Deactivate() {
    {
        _TimerSchedulerThread& scheduler = s_timerSchedulerThread;
        const CancelSafeLock lock(scheduler.m_mutex);
        if (m_open.load()) {
            if (m_enabled.load(std::memory_order_relaxed)) {
                m_enabled.store(false, std::memory_order_relaxed);
                // A periodic timer stays in the heap: its expiries pass without a callback, and
                // Activate resumes in the same phase.
                if (!m_periodic.load(std::memory_order_relaxed)) scheduler.unlinkTimer(this);
            }
            SetLastError(0);
            return true;
        }
    }
    SetLastError(NotOpen);
    QEL_LOG(Error, "Failed to deactivate timer '{}'!{}", m_timerName, SuffixOf(NotOpen));
    return false;
}

bool QelTimer::Reset(milliseconds due, milliseconds period) {
    std::uint32_t code = 0;
    {
        _TimerSchedulerThread& scheduler = s_timerSchedulerThread;
        const CancelSafeLock lock(scheduler.m_mutex);
        code = m_open.load() ? CheckTiming(due, period) : NotOpen;
        if (code == 0) {
            // Unlinking first keeps the timer from standing in the heap twice, since m_slot can
            // track only one entry. The enabled flag is not changed: a disabled one-shot is
            // scheduled too, but expires without a callback.
            scheduler.unlinkTimer(this);
            SetTimingLocked(scheduler.Now(), due.count(), period.count());
            scheduler.scheduleTimer(this);
        }
    }
    SetLastError(code);
    if (code == 0) return true;
    QEL_LOG(Error, "Failed to reset timer '{}'({}:{})!{}", m_timerName, due.count(), period.count(), SuffixOf(code));
    return false;
}

void QelTimer::Close() {
    bool wasOpen = false;
    {
        _TimerSchedulerThread& scheduler = s_timerSchedulerThread;
        const CancelSafeLock lock(scheduler.m_mutex);
        // The exchange lets one of several concurrent callers win; the others report NotOpen. As
        // the scheduler triggers under this same mutex, it starts no callback for the timer after
        // the unlink.
        wasOpen = m_open.exchange(false);
        if (wasOpen) scheduler.unlinkTimer(this);
    }
    if (wasOpen) {
        SetLastError(0);
        return;
    }
    SetLastError(NotOpen);
    QEL_LOG(Info, "Failed to close timer '{}'!{}", m_timerName, SuffixOf(NotOpen));
}

timespec QelTimer::GetExpiry() const {
    const CancelSafeLock lock(s_timerSchedulerThread.m_mutex);
    return m_expiry;
}

void QelTimer::ResetTiming(milliseconds due, milliseconds period) {
    ResetTimingAt(s_timerSchedulerThread.Now(), due, period);
}

void QelTimer::ResetTimingAt(const timespec& now, milliseconds due, milliseconds period) {
    const CancelSafeLock lock(s_timerSchedulerThread.m_mutex);
    // A timer already scheduled keeps its place and its next expiry, because the heap compares the
    // copy in its entry and not m_expiry.
    SetTimingLocked(now, due.count(), period.count());
}

void QelTimer::SetTimingLocked(const timespec& now, std::int64_t dueMs, std::int64_t periodMs) {
    m_dueMs = dueMs;
    m_expiry = Add(now, SpanOf(dueMs));
    m_periodic.store(periodMs != 0, std::memory_order_relaxed);
    // A one-shot leaves the old span behind; updateTimeout returns before reading it.
    if (periodMs != 0) m_periodSpan = SpanOf(periodMs);
}

void QelTimer::updateTimeout(const timespec& now) {
    if (!m_periodic.load(std::memory_order_relaxed)) return;
    // With expiry 10.0 s, period 1 s and due time 0.5 s: handled at 10.2 s the next expiry is 11.0
    // s, so lateness does not add up. Handled at 12.5 s, a whole period has been missed and the
    // timer restarts at 13.0 s. A `now` before the expiry restarts it as well.
    const timespec next = Add(m_expiry, m_periodSpan);
    if (!Before(now, m_expiry) && Before(now, next))
        m_expiry = next;  // keeps the phase
    else
        m_expiry = Add(now, SpanOf(m_dueMs));  // restart; the other fields stay as they are
}

// Called with the scheduler's mutex held. OnTimer gets its own thread so that it can take that
// non-recursive mutex through Reset or Close, and so that a slow callback does not delay other
// timers. Nobody joins the thread, hence detached.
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
    // Timed waits take an absolute time, by default on the realtime clock. The expiries are
    // monotonic, so the condition must use the same clock or the thread would wake at the wrong
    // time.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

_TimerSchedulerThread::~_TimerSchedulerThread() {
    // A thread still waiting on the condition variable would make its
    // destruction hang.
    if (IsOpen()) Close();
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
}

DWORD _TimerSchedulerThread::Start() {
    if (IsOpen()) return 0;
    // Callers that saw the thread closed queue here; the second IsOpen check stops the later ones
    // from creating it again.
    std::lock_guard lock(m_startMutex);
    if (IsOpen()) return 0;
    return Create() ? 0 : GetLastError();
}

void _TimerSchedulerThread::addTimer(QelTimer* timer) {
    const CancelSafeLock lock(m_mutex);
    unlinkTimer(timer);  // never twice in the schedule, whatever the callers race
    scheduleTimer(timer);
}

void _TimerSchedulerThread::removeTimer(const QelTimer* timer) {
    const CancelSafeLock lock(m_mutex);
    unlinkTimer(timer);
}

void _TimerSchedulerThread::enableTimer(QelTimer* timer, bool enabled) {
    const CancelSafeLock lock(m_mutex);
    // Changes the flag alone: unlike Activate and Deactivate, it neither arms a one-shot again nor
    // takes it out of the schedule.
    timer->m_enabled.store(enabled, std::memory_order_relaxed);
}

timespec _TimerSchedulerThread::Now() const {
    return Add(MonotonicNow(), SpanOf(m_shiftMs.load(std::memory_order_relaxed)));
}

std::vector<const QelTimer*> _TimerSchedulerThread::ScheduledTimers() const {
    const CancelSafeLock lock(m_mutex);
    std::vector<const QelTimer*> timers;
    for (const Entry& entry : SortedEntries()) timers.push_back(entry.timer);
    return timers;
}

void _TimerSchedulerThread::CheckTimeoutsAt(const timespec& now) {
    const CancelSafeLock lock(m_mutex);
    checkTimeouts(now);
}

std::vector<_TimerSchedulerThread::Entry> _TimerSchedulerThread::SortedEntries() const {
    // Sorts a copy, because a heap orders only parents before children, not neighbours in the
    // array.
    std::vector<Entry> entries = m_heap;
    std::sort(entries.begin(), entries.end(), &Earlier<Entry>);
    return entries;
}

void _TimerSchedulerThread::Place(std::size_t slot, const Entry& entry) {
    m_heap[slot] = entry;
    // Every move of an entry must go through here: unlinkTimer finds a timer by m_slot instead of
    // searching the heap.
    entry.timer->m_slot = slot;
}

void _TimerSchedulerThread::SiftUp(std::size_t slot) {
    const Entry entry = m_heap[slot];
    while (slot > 0) {
        // The parent of slot 6 is slot 2, whose parent is slot 0. The entry is written once, at
        // the end; until then later ancestors just move down.
        const std::size_t parent = (slot - 1) / 2;
        if (!Earlier(entry, m_heap[parent])) break;
        Place(slot, m_heap[parent]);
        slot = parent;
    }
    Place(slot, entry);
}

void _TimerSchedulerThread::SiftDown(std::size_t slot) {
    const Entry entry = m_heap[slot];
    const std::size_t size = m_heap.size();
    for (;;) {
        // Slot 1 has children 3 and 4; with four entries only slot 3 exists, so the second child
        // is checked against the size. The earlier child moves up, or it would end below a later
        // one.
        std::size_t child = 2 * slot + 1;
        if (child >= size) break;
        if (child + 1 < size && Earlier(m_heap[child + 1], m_heap[child])) ++child;
        if (!Earlier(m_heap[child], entry)) break;
        Place(slot, m_heap[child]);
        slot = child;
    }
    Place(slot, entry);
}

void _TimerSchedulerThread::insertTimer(QelTimer* timer) {
    m_heap.push_back(Entry{timer->m_expiry, m_nextOrder++, timer});
    SiftUp(m_heap.size() - 1);
}

void _TimerSchedulerThread::scheduleTimer(QelTimer* timer) {
    insertTimer(timer);
    // The thread re-reads the earliest expiry whenever it wakes: only an
    // earlier one needs a wake-up.
    if (m_sleep == Sleep::Untimed || (m_sleep == Sleep::Timed && Before(timer->m_expiry, m_nextWakeup))) {
        // Cleared before the signal so that further insertions do not signal again before the
        // thread wakes; it will read the earliest expiry of them all.
        m_sleep = Sleep::None;
        pthread_cond_signal(&m_condition);
    }
}

void _TimerSchedulerThread::unlinkTimer(const QelTimer* timer) {
    const std::size_t slot = timer->m_slot;
    // NotScheduled is the largest size_t and so fails the range check, which makes unlinking an
    // unscheduled timer harmless.
    if (slot >= m_heap.size() || m_heap[slot].timer != timer) return;  // not in this schedule
    m_heap[slot].timer->m_slot = QelTimer::NotScheduled;
    const Entry last = m_heap.back();
    m_heap.pop_back();
    // The removed entry was the last one; placing it again would write past the end.
    if (slot == m_heap.size()) return;
    Place(slot, last);
    // The last entry may come from another branch of the heap, so it can be earlier than its new
    // parent and need to go up instead of down.
    if (slot > 0 && Earlier(last, m_heap[(slot - 1) / 2]))
        SiftUp(slot);
    else
        SiftDown(slot);
}

void _TimerSchedulerThread::retimeAll(const timespec& now) {
    // Re-timing moves periodic timers but not one-shots: schedule anew, in
    // the order they had.
    const std::vector<Entry> entries = SortedEntries();
    // The new order numbers are handed out along the sorted copy, so equal expiries keep their
    // sequence.
    m_heap.clear();
    for (const Entry& entry : entries) {
        entry.timer->m_slot = QelTimer::NotScheduled;
        entry.timer->updateTimeout(now);
        insertTimer(entry.timer);
    }
}

void _TimerSchedulerThread::checkTimeouts(const timespec& now) {
    // True when `now` has not passed the last recorded check. m_lastCheck moves only here and on
    // an expiry, so passes that find nothing due leave it alone.
    if (!Before(m_lastCheck, now)) {
        QEL_LOG(Info, "ZKT - Reinit Timer");
        retimeAll(now);
        m_lastCheck = now;
    }
    // An expiry equal to `now` is not yet due. This ends the loop for a periodic timer with due
    // time 0 that restarts at exactly `now`.
    while (!m_heap.empty() && Before(m_heap.front().expiry, now)) {
        m_lastCheck = now;
        QelTimer* const timer = m_heap.front().timer;
        if (timer->m_enabled.load(std::memory_order_relaxed)) timer->trigger();
        unlinkTimer(timer);
        if (timer->m_periodic.load(std::memory_order_relaxed)) {
            // The new expiry lies at or after `now`, so a timer late by several periods triggers
            // once in this pass, not once per missed period.
            timer->updateTimeout(now);
            insertTimer(timer);
        }
    }
}

DWORD _TimerSchedulerThread::ThreadFunction() {
    // Cancellation takes effect only inside the waits: cancelled inside a log
    // call or pthread_create, the thread would leave their locks held at exit.
    // A cancelled wait unwinds through the lock, which releases the mutex.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    QEL_LOG(Info, "TimerSchedulerThread started");
    // Held for the whole loop and released only while waiting, so other threads change the
    // schedule only during the waits.
    const CancelSafeLock lock(m_mutex);
    for (;;) {
        checkTimeouts(Now());
        // A cancellation requested during the checks has stayed pending and takes effect in the
        // wait below.
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        if (m_heap.empty()) {
            m_sleep = Sleep::Untimed;
            pthread_cond_wait(&m_condition, &m_mutex);
        } else {
            m_nextWakeup = m_heap.front().expiry;
            m_sleep = Sleep::Timed;
            // Expiries include the shift but the wait runs on the plain clock: with a shift of
            // 2000 ms, an expiry at 10 s means waiting until 8 s.
            const timespec wakeup = Subtract(m_nextWakeup, SpanOf(m_shiftMs.load(std::memory_order_relaxed)));
            // The result is not needed: after a time-out, a signal or a spurious wake-up the loop
            // checks the heap again.
            pthread_cond_timedwait(&m_condition, &m_mutex, &wakeup);
        }
        m_sleep = Sleep::None;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    }
}

// ---- QelPalDetail::TimerClock ----

void QelPalDetail::TimerClock::Advance(milliseconds by) {
    _TimerSchedulerThread& scheduler = QelTimer::s_timerSchedulerThread;
    const CancelSafeLock lock(scheduler.m_mutex);
    // Negative steps count as 0, so the shift never moves the clock back and stays valid for
    // SpanOf.
    scheduler.m_shiftMs.fetch_add(std::max<std::int64_t>(by.count(), 0), std::memory_order_relaxed);
    scheduler.m_sleep = _TimerSchedulerThread::Sleep::None;
    // A wait in progress was computed with the old shift, so the thread must wake to work out a
    // new one.
    pthread_cond_signal(&scheduler.m_condition);
}
