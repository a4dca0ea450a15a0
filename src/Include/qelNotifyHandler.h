#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "PAL/qelEvents.h"
#include "PAL/qelLog.h"
#include "PAL/qelThread.h"

// A thread that runs queued jobs one at a time in queue order. The derived
// class supplies the job loop. Its owner starts it (ResetEvents, Create) and
// stops it (GetStopEvent().Set(), DiscardQueuedJobs, Close).
//
// Producers queue without a lock: each job is pushed onto a stack with a
// compare-and-exchange, and the handler's thread takes the whole stack at once
// and runs it oldest first.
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
    // Removes every queued job without running it. The jobs are destroyed
    // after they left the queue: a job's destructor may queue again.
    void DiscardQueuedJobs();
    // Jobs queued and not yet run or dropped, those the thread has taken
    // included.
    std::size_t QueueLength() const;

protected:
    // Jobs taken from the queue, oldest first; destroys those it still holds.
    class JobList {
    public:
        // Nodes come from blocks that belong to the thread that made them and
        // are freed with their last node: no allocation per job.
        struct Block;
        struct Node {
            T job;
            Node* next = nullptr;
            Block* block = nullptr;
        };
        static Node* MakeNode(T&& job);
        static void DestroyNode(Node* node);

        JobList() = default;
        JobList(JobList&& other) noexcept
            : m_first(std::exchange(other.m_first, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
        JobList& operator=(JobList&& other) noexcept {
            std::swap(m_first, other.m_first);
            std::swap(m_size, other.m_size);
            return *this;
        }
        ~JobList() {
            while (!Empty()) PopFront();
        }

        // The list of a stack whose top is `newest`, reversed.
        static JobList FromStack(Node* newest);

        bool Empty() const { return m_first == nullptr; }
        std::size_t Size() const { return m_size; }
        T PopFront();

    private:
        Node* m_first = nullptr;
        std::size_t m_size = 0;
    };

    // Stops the thread if it is open: every derived destructor calls this first.
    void StopThread();
    // For the handler's thread: every queued job. When none is queued the list
    // is empty, and the next job queued sets the data event.
    JobList TakeJobs();
    // For the handler's thread: `count` jobs it took were run or dropped.
    void JobsDone(std::size_t count);

    QelEvents m_events;
    QelEvent m_stopEvent{m_events, 1};
    QelEvent m_dataEvent{m_events, 2};
    QelEvent m_roomEvent{m_events, 3};

private:
    using Node = typename JobList::Node;

    // At least the length, without reading what the handler's thread writes.
    std::size_t LengthBound() const;
    // The room bit follows the length; it changes only when the length has
    // crossed a mark.
    void UpdateRoom();

    // Queued jobs, newest first; producers count a job before they push it.
    // Whoever swaps the stack out owns its jobs.
    alignas(64) std::atomic<Node*> m_pushed{nullptr};
    std::atomic<std::size_t> m_queued{0};
    // Jobs run or dropped by the handler's thread; the length is the difference.
    alignas(64) std::atomic<std::size_t> m_done{0};
    // Read by every producer, written rarely: the thread found the queue empty
    // and waits for the data event; the room bit is clear.
    alignas(64) std::atomic<bool> m_threadIdle{false};
    std::atomic<bool> m_roomWanted{false};
    // A past value of m_done and the room bit's state, under the room lock.
    std::atomic<std::size_t> m_doneSeen{0};
    std::mutex m_roomLock;
    bool m_roomSignalled = true;
};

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
    bool StopRequested() { return m_events.Wait(m_stopEvent.Mask(), std::chrono::milliseconds::zero(), false, false) != 0; }
};
