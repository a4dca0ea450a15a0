#include "Include/qelNotifyHandler.h"

#include <cxxabi.h>

#include <exception>

template class QelNotifyHandler<std::function<void()>>;

std::atomic<QelEventNotifyHandler*> QelEventNotifyHandler::sm_pValueEventHandlerInstance{nullptr};

namespace {

// The forced unwind of a cancellation carries no exception object: its catch
// clause binds a null reference, which UBSan would report.
__attribute__((no_sanitize_undefined)) void RunJob(const std::function<void()>& job) {
    if (!job) return;
    try {
        job();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        QEL_LOG(Error, "STL exception has occurred: {}", e.what());
    } catch (...) {
        QEL_LOG(Error, "STL exception has occurred: {}", "unknown exception");
    }
}

}  // namespace

QelEventNotifyHandler::QelEventNotifyHandler() : QelNotifyHandler("QelEvNtfyHndlr") {
    sm_pValueEventHandlerInstance.store(this);
}

QelEventNotifyHandler::~QelEventNotifyHandler() {
    sm_pValueEventHandlerInstance.store(nullptr);
    StopThread();  // the thread runs this class's ThreadFunction
}

DWORD QelEventNotifyHandler::ThreadFunction() {
    const DWORD stopMask = m_stopEvent.Mask();
    const DWORD waitMask = stopMask | m_dataEvent.Mask();
    // Jobs left from before a restart are not announced again.
    if (!RunQueuedJobs()) return 0;
    for (;;) {
        const DWORD signalled = m_events.Wait(waitMask, QelEvents::Infinite, false, true);
        if ((signalled & stopMask) != 0) return 0;
        if (signalled == 0) {
            // An untimed wait only ends empty on a set that is not open.
            QEL_LOG(Error, "Failed to wait for the events of thread '{}'!{}", GetThreadName(), m_events.ErrorSuffix());
            return 1;
        }
        if (!RunQueuedJobs()) return 0;
    }
}

bool QelEventNotifyHandler::RunQueuedJobs() {
    std::function<void()> job;
    while (TakeJob(job)) {
        if (m_events.Wait(m_stopEvent.Mask(), std::chrono::milliseconds::zero(), false, false) != 0) return false;
        RunJob(job);
        job = nullptr;
    }
    return true;
}
