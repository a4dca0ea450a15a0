#include "Runtime/qelRTWorkerThread.h"

#include <pthread.h>
#include <sched.h>

#include <utility>

#include "PAL/qelLog.h"

QelRTWorkerThread::QelRTWorkerThread(std::string threadName, std::string eventsName, unsigned stopBit)
    : QelThread(std::move(threadName), JoinTimeout), m_stopEvent(m_events, stopBit) {
    m_events.Create(std::move(eventsName));
    m_stopEvent.Reset();
}

QelRTWorkerThread::~QelRTWorkerThread() {
    if (m_events.IsOpen()) m_events.Close();
}

bool QelRTWorkerThread::Start() {
    m_stopEvent.Reset();
    return Create();
}

bool QelRTWorkerThread::Stop() {
    return StopWith([] {});
}

DWORD QelRTWorkerThread::ThreadFunction() {
    if (pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr) != 0)
        QEL_LOG(Error, "Failed to set deferred cancel for thread '{}'.", GetThreadName());
    const DWORD result = Run();
    // Stop clears the open flag at once and joins: the thread must not close
    // itself meanwhile, or Stop would find it not open.
    while (m_stopping.load() && IsOpen()) sched_yield();
    return result;
}
