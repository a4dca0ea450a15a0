#include "PAL/qelThread.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <optional>

#include "PAL/qelDeadline.h"
#include "PAL/qelLog.h"
#include "PAL/qelThreadDetail.h"

namespace {

using QelPalDetail::DeadlineAfter;

// Set by a thread that detached itself: its object may be gone already.
thread_local bool t_closedBySelf = false;

// The first MaxNameLength bytes, without a split UTF-8 sequence at the end.
std::string CutName(const std::string& name) {
    std::size_t length = QelThread::MaxNameLength;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    return name.substr(0, length);
}

// Join until a CLOCK_MONOTONIC deadline.
int JoinUntil(pthread_t handle, void** exitValue, const timespec& deadline) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not intercept pthread_clockjoin_np and would take
    // the joined thread for leaked; map the deadline onto the real-time clock.
    timespec now{};
    timespec realNow{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_REALTIME, &realNow);
    const LONGLONG remainingMs = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    const auto realDeadline = DeadlineAfter(realNow, remainingMs);
    return realDeadline ? pthread_timedjoin_np(handle, exitValue, &*realDeadline) : pthread_join(handle, exitValue);
#else
    return pthread_clockjoin_np(handle, exitValue, CLOCK_MONOTONIC, &deadline);
#endif
}

// The thread function's result; the highest value when an exception escaped it.
DWORD RunThreadFunction(QelThread& thread) {
    DWORD result = std::numeric_limits<DWORD>::max();
    QelPalDetail::RunCatching("ThreadProc", [&] { result = thread.ThreadFunction(); });
    return result;
}

}  // namespace

QelThread::~QelThread() {
    if (m_open.load()) QelThread::Close();
}

bool QelThread::IsCallingThread() const {
    const pthread_t handle = m_handle.load();
    return handle != 0 && pthread_equal(handle, pthread_self());
}

bool QelThread::Create() {
    if (m_open.load()) {
        SetLastError(AlreadyOpen);
        QEL_LOG(Error, "Failed to create thread '{}'!{}", m_threadName, ErrorSuffix());
        return false;
    }
    // Cut before the thread exists, so that it never reads a changing name.
    if (m_threadName.size() > MaxNameLength) {
        std::string cut = CutName(m_threadName);
        QEL_LOG(Warning, "Thread name '{}' is too long, truncated to '{}'.", m_threadName, cut);
        m_threadName = std::move(cut);
    }

    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result != 0) {
        SetLastError(static_cast<DWORD>(result));
        QEL_LOG(Error, "Failed to create thread '{}'!{}", m_threadName, ErrorSuffix());
        return false;
    }
    pthread_t handle = 0;
    m_ended.store(false);
    result = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    if (result == 0) result = pthread_create(&handle, &attributes, &QelThread::ThreadProc, this);
    pthread_attr_destroy(&attributes);
    // The last error is written before the open flag: once the flag is set the
    // thread may close itself and its owner destroy the object.
    SetLastError(static_cast<DWORD>(result));
    if (result != 0) {
        QEL_LOG(Error, "Failed to create thread '{}'!{}", m_threadName, ErrorSuffix());
        return false;
    }
    m_joinHandle.store(handle);
    m_handle.store(handle);
    pthread_setname_np(handle, m_threadName.c_str());  // other naming failures are ignored
    const std::string name = m_threadName;
    m_open.store(true);
    QEL_LOG(Verbose, "Create thread '{}', ThreadID = {}, Called-PID = {}", name, handle, ::getpid());
    return true;
}

bool QelThread::Close() {
    const pthread_t handle = m_handle.load();
    const pthread_t caller = pthread_self();
    if (handle != 0 && pthread_equal(handle, caller)) return CloseBySelf(handle);

    if (!m_open.exchange(false)) {
        SetLastError(NotOpen);
        QEL_LOG(Info, "Failed to close thread '{}', ThreadID = {} by the thread with ID = {} because it is not open.{}",
                m_threadName, handle, caller, ErrorSuffix());
        return false;
    }
    m_handle.store(0);
    return Join(m_joinHandle.exchange(0), caller);
}

bool QelThread::CloseBySelf(pthread_t handle) {
    const std::string name = m_threadName;
    pthread_t expected = handle;
    m_handle.compare_exchange_strong(expected, 0);
    if (!m_open.exchange(false)) {
        // The owner closed first and is joining this thread.
        SetLastError(NotOpen);
        QEL_LOG_AS(Info, "Close",
                   "Failed to close thread '{}', ThreadID = {} by the thread with ID = {} because it is not open.{}",
                   name, handle, handle, ErrorSuffix());
        return false;
    }
    // From here on the owner may destroy the object: nothing of it is touched.
    t_closedBySelf = true;
    QEL_LOG_AS(Verbose, "Close", "Thread '{}', ThreadID = {} closed properly by itself.", name, handle);
    const int result = pthread_detach(handle);
    if (result != 0) {
        const auto code = static_cast<DWORD>(result);
        QEL_LOG_AS(Error, "Close", "Failed to detach thread '{}', ThreadID = {} by itself! Error code: {}{}",
                   name, handle, code, SuffixOf(code));
        return false;
    }
    return true;
}

bool QelThread::Join(pthread_t handle, pthread_t caller) {
    void* exitValue = nullptr;
    int result = 0;
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
        // Monotonic: a change of the system clock neither cuts nor stretches the wait.
        const auto deadline = DeadlineAfter(now, m_joinTimeout);
        result = deadline ? JoinUntil(handle, &exitValue, *deadline) : pthread_join(handle, &exitValue);
    } else {
        result = pthread_tryjoin_np(handle, &exitValue);
    }
    SetLastError(static_cast<DWORD>(result));
    if (result != 0) {
        result = pthread_cancel(handle);
        SetLastError(static_cast<DWORD>(result));
        if (result != 0)
            QEL_LOG_AS(Error, "Close",
                       "Failed to cancel thread '{}', ThreadID = {} by the thread with ID = {}! Error code: {}{}",
                       m_threadName, handle, caller, GetLastError(), ErrorSuffix());
        QEL_LOG_AS(Info, "Close", "Joining thread '{}', ThreadID = {} from the thread with ID = {}...", m_threadName,
                   handle, caller);
        result = pthread_join(handle, &exitValue);
        SetLastError(static_cast<DWORD>(result));
        if (exitValue == PTHREAD_CANCELED)
            QEL_LOG_AS(Info, "Close", "Thread '{}', ThreadID = {} canceled by the thread with ID = {}", m_threadName,
                       handle, caller);
        if (result != 0) {
            QEL_LOG_AS(Error, "Close",
                       "Failed to join thread '{}', ThreadID = {} by the thread with ID = {} ! Error code: {}{}",
                       m_threadName, handle, caller, GetLastError(), ErrorSuffix());
            return false;
        }
    }
    QEL_LOG_AS(Info, "Close", "Thread '{}', ThreadID = {} successfully joined by the thread with ID = {}", m_threadName,
               handle, caller);
    return true;
}

bool QelThread::Suspend() {
    QEL_LOG(Error, "QelThread::Suspend not implemented on Linux");
    return false;
}

bool QelThread::Resume() {
    QEL_LOG(Error, "QelThread::Resume not implemented on Linux");
    return false;
}

bool QelThread::Terminate() {
    if (m_open.load()) {
        QEL_LOG(Error, "QelThread::Terminate not implemented on Linux");
        return false;
    }
    SetLastError(NotOpen);
    QEL_LOG(Error, "Failed to terminate thread '{}' !{}", m_threadName, ErrorSuffix());
    return false;
}

void* QelThread::ThreadProc(void* argument) {
    if (argument == nullptr) return nullptr;
    auto* const thread = static_cast<QelThread*>(argument);
    const std::string name = thread->m_threadName;  // the object may be gone before the exit line

    if (pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr) != 0)
        QEL_LOG(Error, "Failed to enable cancel state for thread '{}'.", name);
    if (pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr) != 0)
        QEL_LOG(Error, "Failed to set asynchronous cancel for thread '{}'.", name);
    QEL_LOG(Verbose, "Start thread '{}', ThreadID = {}, PID = {}", name, pthread_self(), ::getpid());

    QelThreadContext context(thread);
    t_closedBySelf = false;
    const DWORD result = RunThreadFunction(*thread);
    // A thread that closed itself may already be destroyed by its owner.
    if (!t_closedBySelf) thread->m_ended.store(true);
    // The exit path logs; a cancellation there could leave the log lock held.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    context.m_inFunction = false;
    if (!t_closedBySelf && thread->m_open.load()) {
        thread->SetLastError(0);
        thread->Close();
    }
    QEL_LOG(Verbose, "Thread '{}' exited with return code {}.", name, result);
    return nullptr;
}

QelThreadContext::~QelThreadContext() {
    if (m_inFunction) QEL_LOG(Info, "Thread '{}' canceled.", m_pThread->GetThreadName());
    QEL_LOG(Verbose, "ThreadContext deleted.");
}
