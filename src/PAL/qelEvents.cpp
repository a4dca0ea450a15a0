/*
 * Implements a set of 32 event bits on one atomic word, with a mutex and a condition variable for
 * threads that have to sleep. Set and Reset change the word and broadcast when the waiter count is
 * not zero; the wait calls settle the time limit and lead to WaitLocked, which tests, clears and
 * sleeps in a loop. QelEvent and QelMultiEvents translate event numbers into masks for a set they
 * do not own, so the set must outlive them. Create must succeed before the other operations work,
 * and Close must come after the last wait has ended.
 */
#include "PAL/qelEvents.h"

#include <cerrno>
#include <bit>
#include <limits>
#include <optional>

#include "PAL/qelDeadline.h"
#include "PAL/qelLog.h"
#include "PAL/qelThreadDetail.h"

using QelPalDetail::CancelSafeLock;

namespace {

// Ties the count to a scope, so it is right on every way out of WaitLocked.
class WaiterCount {
public:
    explicit WaiterCount(std::atomic<unsigned>& count) : m_count(count) { m_count.fetch_add(1); }
    ~WaiterCount() { m_count.fetch_sub(1); }
    WaiterCount(const WaiterCount&) = delete;
    WaiterCount& operator=(const WaiterCount&) = delete;

private:
    std::atomic<unsigned>& m_count;
};

}  // namespace

QelEvents::~QelEvents() {
    if (IsOpen()) Close();
}

bool QelEvents::Create(std::string name) {
    if (IsOpen()) {
        SetLastError(AlreadyOpen);
        return false;
    }
    if (!name.empty()) m_name = std::move(name);

    pthread_mutexattr_t mutexAttributes;
    pthread_mutexattr_init(&mutexAttributes);
    pthread_mutexattr_settype(&mutexAttributes, PTHREAD_MUTEX_RECURSIVE);
    int result = pthread_mutex_init(&m_mutex, &mutexAttributes);
    pthread_mutexattr_destroy(&mutexAttributes);
    if (result == 0) {
        pthread_condattr_t conditionAttributes;
        pthread_condattr_init(&conditionAttributes);
        // getTimeOfDayTS reads the same clock for the deadlines; with the default CLOCK_REALTIME a
        // timed wait would compare two different time bases.
        pthread_condattr_setclock(&conditionAttributes, CLOCK_MONOTONIC);
        result = pthread_cond_init(&m_condition, &conditionAttributes);
        pthread_condattr_destroy(&conditionAttributes);
        // Undone so that a later Create starts from an uninitialised mutex.
        if (result != 0) pthread_mutex_destroy(&m_mutex);
    }
    SetLastError(static_cast<DWORD>(result));
    // Published last: a thread that sees the set open finds both objects initialised.
    if (result == 0) m_open.store(true);
    return result == 0;
}

// The event bits are not cleared: those set before Close are still set after the next Create.
bool QelEvents::Close() {
    if (!IsOpen()) {
        SetLastError(NotOpen);
        return false;
    }
    const int result = pthread_mutex_destroy(&m_mutex);
    SetLastError(static_cast<DWORD>(result));
    if (result == 0) pthread_cond_destroy(&m_condition);
    m_open.store(false);
    return result == 0;
}

bool QelEvents::Set(DWORD mask) { return ChangeBits(mask, true); }

bool QelEvents::Reset(DWORD mask) { return ChangeBits(mask, false); }

bool QelEvents::ChangeBits(DWORD mask, bool set) {
    if (!IsOpen()) {
        SetLastError(NotOpen);
        return false;
    }
    // The bits change without the mutex; a waiter counts itself before it
    // tests them, so either it sees the new bits or the setter sees it.
    if (set)
        m_events.fetch_or(mask);
    else
        m_events.fetch_and(~mask);
    SetLastError(0);
    if (m_waiters.load() != 0) {
        // Taken after the waiter released it in its wait, or before it tests.
        CancelSafeLock lock(m_mutex);
        // Waiters differ in their masks, so a single signal could reach one that cannot proceed
        // while the right one sleeps on. After a Reset the woken threads merely test again.
        pthread_cond_broadcast(&m_condition);
    }
    return true;
}

DWORD QelEvents::Wait(DWORD mask, std::chrono::milliseconds timeout, bool waitAll, bool autoReset) {
    if (!IsOpen()) {
        SetLastError(NotOpen);
        return 0;
    }
    if (timeout == Infinite) return WaitUntimed(mask, waitAll, autoReset);
    return WaitTimed(mask, timeout, waitAll, autoReset);
}

DWORD QelEvents::WaitUntimed(DWORD mask, bool waitAll, bool autoReset) {
    if (!IsOpen()) {
        SetLastError(NotOpen);
        return 0;
    }
    return WaitLocked(mask, nullptr, false, waitAll, autoReset);
}

DWORD QelEvents::WaitTimed(DWORD mask, std::chrono::milliseconds timeout, bool waitAll, bool autoReset) {
    if (!IsOpen()) {
        SetLastError(NotOpen);
        return 0;
    }
    if (timeout <= std::chrono::milliseconds::zero()) {
        // Testing and clearing must be one step, so an auto-reset poll goes through WaitLocked; a
        // plain poll is answered by one atomic load.
        if (autoReset) return WaitLocked(mask, nullptr, true, waitAll, autoReset);
        const DWORD matched = m_events.load(std::memory_order_acquire) & mask;
        return (waitAll ? matched == mask : matched != 0) ? matched : 0;
    }
    timespec now{};
    if (!getTimeOfDayTS(now)) {
        SetLastError(static_cast<DWORD>(errno));
        return 0;
    }
    now.tv_nsec -= now.tv_nsec % 1000;  // deadlines in whole microseconds
    const auto deadline = QelPalDetail::DeadlineAfter(now, timeout.count());
    return WaitLocked(mask, deadline ? &*deadline : nullptr, false, waitAll, autoReset);
}

DWORD QelEvents::WaitLocked(DWORD mask, const timespec* deadline, bool noWait, bool waitAll, bool autoReset) {
    if (!waitAll && mask == 0) return 0;  // no bit could end this wait
    // Counting must precede the first test, or a setter could see no waiter and skip the broadcast
    // this thread needs. Declared before the lock, the count falls only after the mutex is
    // released.
    const WaiterCount counted(m_waiters);
    CancelSafeLock lock(m_mutex);
    DWORD bits = m_events.load();
    for (;;) {
        const DWORD matched = bits & mask;
        // With bits 0b0111 and mask 0b0101 the match is 0b0101; an auto-reset wait leaves 0b0010
        // and returns 5. It clears all matched bits, even where one would have ended the wait.
        if (waitAll ? matched == mask : matched != 0) {
            // Tested and cleared in one step: a setter may change other bits.
            if (!autoReset || m_events.compare_exchange_weak(bits, bits & ~matched)) return matched;
            // The failed exchange has reloaded bits, so the test repeats on the current value.
            continue;
        }
        // A poll takes the time-out path without sleeping.
        const int result = noWait ? ETIMEDOUT
                           : deadline ? pthread_cond_timedwait(&m_condition, &m_mutex, deadline)
                                      : pthread_cond_wait(&m_condition, &m_mutex);
        if (result != 0) {
            // A time-out leaves the last error as it was.
            if (result != ETIMEDOUT) SetLastError(static_cast<DWORD>(result));
            return 0;
        }
        // A wake-up proves nothing: it may be spurious, or another waiter may have cleared the
        // bits first.
        bits = m_events.load();
    }
}

bool QelEvents::getTimeOfDayTS(timespec& now) { return clock_gettime(CLOCK_MONOTONIC, &now) == 0; }

void QelEvents::mutexCleanup(void* mutex) { QelPalDetail::UnlockMutex(mutex); }

QelEvent::QelEvent(QelEvents& events, unsigned n) : m_pEvents(&events), m_mask(0) {
    // Event 1 is 0x1 and event 32 is 0x80000000. A number out of range leaves the mask 0, with
    // which Set changes no bit and Wait returns false at once.
    if (n >= 1 && n <= 32)
        m_mask = DWORD{1} << (n - 1);
    else
        QEL_LOG(Error, "Invalid parameter 'nEvent={}'!", n);
}

QelMultiEvents::QelMultiEvents(QelEvents& events, int count, const int* numbers) : m_pEvents(&events) {
    if (count < 1 || count > 32 || numbers == nullptr) {
        QEL_LOG(Error, "Invalid parameter 'nEvents={}'!", count);
        return;
    }
    // Counts the numbers as given, rejected and repeated ones included, so it can exceed the
    // number of bits in the mask.
    m_count = static_cast<DWORD>(count);
    for (int i = 0; i < count; ++i) {
        const int n = numbers[i];
        if (n >= 1 && n <= 32)
            m_mask |= DWORD{1} << (n - 1);
        else
            QEL_LOG(Error, "Invalid parameter 'rgnEvents[{}]={}'!", i, n);
    }
}

int QelMultiEvents::Wait(std::chrono::milliseconds timeout, bool autoReset) const {
    if (m_count == 0) return 0;
    const DWORD matched = m_pEvents->Wait(m_mask, timeout, false, autoReset);
    if (matched == 0) return 0;
    const DWORD lowest = matched & (~matched + 1);
    // For events 3, 6 and 8 with 6 and 8 signalled, lowest is 0b00100000; the mask has one bit
    // below it (event 3), so the result is 2.
    return 1 + std::popcount(m_mask & (lowest - 1));
}
