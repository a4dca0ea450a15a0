#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "PAL/qelEvents.h"
#include "PAL/qelLog.h"
#include "PAL/qelThread.h"

// A thread that runs queued jobs one at a time in queue order. The derived
// class supplies the job loop. Its owner starts it (ResetEvents, Create) and
// stops it (GetStopEvent().Set(), DiscardQueuedJobs, Close).
template <typename T>
class QelNotifyHandler : public QelThread {
public:
    // Above this many queued jobs a producer waits for room, at most three
    // times 100 ms. The room event ends such waits early: it is cleared when
    // the queue grows past the limit and set when it has drained to RoomMark.
    static constexpr std::size_t QueueLimit = 2000;
    static constexpr int RoomAttempts = 3;
    static constexpr std::chrono::milliseconds RoomWait{100};
    static constexpr std::size_t RoomMark = QueueLimit / 2;

    explicit QelNotifyHandler(std::string threadName);
    ~QelNotifyHandler() override;

    // Queues the job and signals the data event; false when it was refused
    // (thread not running, or stopped while the producer waited for room).
    bool InsertEntry(T&& job);

    const QelEvent& GetStopEvent() const { return m_stopEvent; }
    const QelEvent& GetDataEvent() const { return m_dataEvent; }
    // Clears the stop and data bits, before the owner's Create.
    void ResetEvents() { m_events.Reset(m_stopEvent.Mask() | m_dataEvent.Mask()); }
    // Removes every queued job without running it. The jobs are destroyed after
    // the lock is released: a job's destructor may queue again.
    void DiscardQueuedJobs();
    std::size_t QueueLength() const;

protected:
    // Stops the thread if it is open: every derived destructor calls this first.
    void StopThread();
    // Takes the front job; false when the queue is empty.
    bool TakeJob(T& job);

    QelEvents m_events;
    QelEvent m_stopEvent{m_events, 1};
    QelEvent m_dataEvent{m_events, 2};
    QelEvent m_roomEvent{m_events, 3};
    mutable std::shared_mutex m_lock;
    std::deque<T> m_queue;
    // The queue's length, written under the exclusive lock: producers read it
    // for the room test without taking the lock.
    std::atomic<std::size_t> m_queueLength{0};

private:
    // Under the exclusive lock, after the queue changed.
    void QueueChangedLocked();

    bool m_roomSignalled = false;  // the room bit's state; under the exclusive lock
};

template <typename T>
QelNotifyHandler<T>::QelNotifyHandler(std::string threadName) : QelThread(std::move(threadName)) {
    m_events.Create("QelNotifyHandlerThreadEvents");
    ResetEvents();
}

template <typename T>
QelNotifyHandler<T>::~QelNotifyHandler() {
    StopThread();
    m_events.Close();
}

template <typename T>
void QelNotifyHandler<T>::StopThread() {
    if (!IsOpen()) return;
    m_stopEvent.Set();
    DiscardQueuedJobs();
    QelThread::Close();
}

template <typename T>
void QelNotifyHandler<T>::DiscardQueuedJobs() {
    std::deque<T> discarded;
    {
        std::unique_lock lock(m_lock);
        discarded.swap(m_queue);
        QueueChangedLocked();
    }
}

template <typename T>
void QelNotifyHandler<T>::QueueChangedLocked() {
    const std::size_t length = m_queue.size();
    m_queueLength.store(length, std::memory_order_relaxed);
    // Changed under the lock, so the bit follows the length in order; only
    // a crossing touches the event set.
    if (length <= RoomMark && !m_roomSignalled) {
        m_roomSignalled = true;
        m_roomEvent.Set();
    } else if (length > QueueLimit && m_roomSignalled) {
        m_roomSignalled = false;
        m_roomEvent.Reset();
    }
}

template <typename T>
std::size_t QelNotifyHandler<T>::QueueLength() const {
    return m_queueLength.load(std::memory_order_relaxed);
}

template <typename T>
bool QelNotifyHandler<T>::TakeJob(T& job) {
    std::unique_lock lock(m_lock);
    if (m_queue.empty()) return false;
    job = std::move(m_queue.front());
    m_queue.pop_front();
    QueueChangedLocked();
    return true;
}

template <typename T>
bool QelNotifyHandler<T>::InsertEntry(T&& job) {
    if (!IsRunning()) {
        QEL_LOG(Info, "Thread not running. Ignore Notify.");
        return false;
    }
    // A job that queues from the handler thread must not wait for itself.
    if (!IsCallingThread()) {
        for (int attempt = 1; attempt <= RoomAttempts; ++attempt) {
            if (QueueLength() <= QueueLimit) break;
            QEL_LOG(Verbose, "Buffer is full, so give the thread some time to work. count = {}", attempt);
            const DWORD stopMask = m_stopEvent.Mask();
            if ((m_events.Wait(stopMask | m_roomEvent.Mask(), RoomWait, false, false) & stopMask) != 0) {
                QEL_LOG(Verbose, "Thread was stopped so ignore notify");
                return false;
            }
        }
    }
    if (!IsRunning()) {
        QEL_LOG(Info, "Thread not running. Ignore Notify.");
        return false;
    }
    QEL_LOG(Verbose, "Insert entry to Buffer.");
    bool wasEmpty = false;
    {
        std::unique_lock lock(m_lock);
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(job));
        QueueChangedLocked();
    }
    // The thread waits only after it found the queue empty, so a job queued
    // behind others is taken by the running drain.
    if (wasEmpty) m_dataEvent.Set();
    return true;
}

extern template class QelNotifyHandler<std::function<void()>>;

// The notify-handler thread "QelEvNtfyHndlr" on which every value-change and
// configuration-change notification of the model runs.
class QelEventNotifyHandler : public QelNotifyHandler<std::function<void()>> {
public:
    QelEventNotifyHandler();
    ~QelEventNotifyHandler() override;

    bool InsertEventEntry(std::function<void()> job) { return InsertEntry(std::move(job)); }

    DWORD ThreadFunction() override;

    // The process's instance, null when there is none.
    static std::atomic<QelEventNotifyHandler*> sm_pValueEventHandlerInstance;

private:
    // Drains the queue; false when the stop event ended it.
    bool RunQueuedJobs();
};
