#include "PAL/qelEvents.h"

#include <cerrno>
#include <bit>
#include <limits>
#include <optional>

#include "PAL/qelDeadline.h"
#include "PAL/qelLog.h"

namespace {

// Cancellation is deferred while the set's mutex is held, so that a cancelled
// thread can only stop inside the condition wait, where the clean-up handler
// registered around the wait releases the mutex.
class DeferredCancel {
public:
    DeferredCancel() { pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &m_previous); }
    ~DeferredCancel() { pthread_setcanceltype(m_previous, nullptr); }
    DeferredCancel(const DeferredCancel&) = delete;
    DeferredCancel& operator=(const DeferredCancel&) = delete;

private:
    int m_previous = PTHREAD_CANCEL_DEFERRED;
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
        pthread_condattr_setclock(&conditionAttributes, CLOCK_MONOTONIC);
        result = pthread_cond_init(&m_condition, &conditionAttributes);
        pthread_condattr_destroy(&conditionAttributes);
        if (result != 0) pthread_mutex_destroy(&m_mutex);
    }
    SetLastError(static_cast<DWORD>(result));
    if (result == 0) m_open.store(true);
    return result == 0;
}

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

bool QelEvents::Set(DWORD mask) { return ChangeBits(mask, 0); }

bool QelEvents::Reset(DWORD mask) { return ChangeBits(0, mask); }

bool QelEvents::ChangeBits(DWORD setMask, DWORD clearMask) {
    if (!IsOpen()) {
        SetLastError(NotOpen);
        return false;
    }
    DeferredCancel deferred;
    pthread_cleanup_push(&QelEvents::mutexCleanup, &m_mutex);
    pthread_mutex_lock(&m_mutex);
    m_events.store((m_events.load(std::memory_order_relaxed) | setMask) & ~clearMask, std::memory_order_release);
    SetLastError(0);  // under the mutex: setters on many threads
    pthread_cond_broadcast(&m_condition);
    pthread_mutex_unlock(&m_mutex);
    pthread_cleanup_pop(0);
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
    DWORD matched = 0;
    DeferredCancel deferred;
    pthread_cleanup_push(&QelEvents::mutexCleanup, &m_mutex);
    pthread_mutex_lock(&m_mutex);
    for (;;) {
        matched = m_events.load(std::memory_order_relaxed) & mask;
        if (waitAll ? matched == mask : matched != 0) break;
        const int result = noWait ? ETIMEDOUT
                           : deadline ? pthread_cond_timedwait(&m_condition, &m_mutex, deadline)
                                      : pthread_cond_wait(&m_condition, &m_mutex);
        if (result != 0) {
            if (result != ETIMEDOUT) SetLastError(static_cast<DWORD>(result));
            matched = 0;
            break;
        }
    }
    if (autoReset && matched != 0)
        m_events.store(m_events.load(std::memory_order_relaxed) & ~matched, std::memory_order_release);
    pthread_mutex_unlock(&m_mutex);
    pthread_cleanup_pop(0);
    return matched;
}

bool QelEvents::getTimeOfDayTS(timespec& now) { return clock_gettime(CLOCK_MONOTONIC, &now) == 0; }

void QelEvents::mutexCleanup(void* mutex) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)); }

QelEvent::QelEvent(QelEvents& events, unsigned n) : m_pEvents(&events), m_mask(0) {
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
    return 1 + std::popcount(m_mask & (lowest - 1));
}
