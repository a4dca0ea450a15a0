#pragma once
// Helpers of the platform threads: exception guards and cancel-safe locking.
#include <pthread.h>

#include <cxxabi.h>

#include <exception>
#include <mutex>
#include <string_view>

#include "PAL/qelLog.h"

namespace QelPalDetail {

// Runs body. An exception escaping it is logged as "STL exception has
// occurred: <text>" under `function` and gives false; the forced unwind of a
// cancellation passes on to the thread's start. That unwind carries no
// exception object: its catch clause binds a null reference, which UBSan
// would report.
template <typename Body>
__attribute__((no_sanitize("undefined"))) bool RunCatching(std::string_view function, Body&& body) {
    try {
        body();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        QEL_LOG_AS(Error, function, "STL exception has occurred: {}", e.what());
    } catch (...) {
        QEL_LOG_AS(Error, function, "STL exception has occurred: {}", "unknown exception");
    }
    return false;
}

// Unlocks the mutex it is given: the clean-up of a thread cancelled while it
// holds one.
inline void UnlockMutex(void* mutex) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)); }

// Defers cancellation for its lifetime: a thread cancelled asynchronously
// never stops while it holds a lock taken inside this scope.
class DeferredCancel {
public:
    DeferredCancel() { pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &m_previousType); }
    ~DeferredCancel() { pthread_setcanceltype(m_previousType, nullptr); }
    DeferredCancel(const DeferredCancel&) = delete;
    DeferredCancel& operator=(const DeferredCancel&) = delete;

private:
    int m_previousType = PTHREAD_CANCEL_DEFERRED;
};

// Holds a POSIX mutex with cancellation deferred. A cancellation inside a
// condition wait under it unwinds through the destructor, which releases the
// mutex the wait took again.
class CancelSafeLock {
public:
    explicit CancelSafeLock(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
    ~CancelSafeLock() { UnlockMutex(&m_mutex); }
    CancelSafeLock(const CancelSafeLock&) = delete;
    CancelSafeLock& operator=(const CancelSafeLock&) = delete;

private:
    DeferredCancel m_deferred;  // first in, last out
    pthread_mutex_t& m_mutex;
};

// A standard mutex held with cancellation deferred.
template <typename Mutex>
class CancelSafeGuard {
public:
    explicit CancelSafeGuard(Mutex& mutex) : m_lock(mutex) {}

private:
    DeferredCancel m_deferred;
    std::lock_guard<Mutex> m_lock;
};

}  // namespace QelPalDetail
