#include "Include/qelNotifyHandler.h"

#include <memory>

#include "PAL/qelThreadDetail.h"

using QelPalDetail::CancelSafeGuard;
using QelPalDetail::DeferredCancel;

template <typename T>
auto QelNotifyHandler<T>::JobList::FromStack(Node* newest) -> JobList {
    JobList list;
    while (newest != nullptr) {
        Node* const next = newest->next;
        newest->next = list.m_first;
        list.m_first = newest;
        ++list.m_size;
        newest = next;
    }
    return list;
}

template <typename T>
struct QelNotifyHandler<T>::JobList::Block {
    static constexpr std::size_t Capacity = 64;

    // The block the calling thread cuts nodes from, and how many it has cut.
    struct Current {
        Block* block = nullptr;
        std::size_t used = 0;
        ~Current() {
            if (block != nullptr) block->Release(Capacity - used);  // the nodes never cut
        }
    };
    static thread_local Current t_current;

    // Nodes not yet destroyed, counting those not yet cut; the last release
    // frees the block.
    std::atomic<std::size_t> references{Capacity};
    struct alignas(Node) Storage {
        unsigned char bytes[sizeof(Node)];
    };
    alignas(64) Storage nodes[Capacity];

    void Release(std::size_t count) {
        if (references.fetch_sub(count, std::memory_order_acq_rel) == count) std::unique_ptr<Block>{this}.reset();
    }
};

template <typename T>
thread_local typename QelNotifyHandler<T>::JobList::Block::Current QelNotifyHandler<T>::JobList::Block::t_current;

template <typename T>
auto QelNotifyHandler<T>::JobList::MakeNode(T&& job) -> Node* {
    auto& current = Block::t_current;
    if (current.block == nullptr) {
        current.block = std::make_unique<Block>().release();  // owned by its references
        current.used = 0;
    }
    Block* const block = current.block;
    Node* const node = new (block->nodes[current.used].bytes) Node{std::move(job), nullptr, block};
    // A block cut to the end belongs to its nodes alone: the last may free it at once.
    if (++current.used == Block::Capacity) current.block = nullptr;
    return node;
}

template <typename T>
void QelNotifyHandler<T>::JobList::DestroyNode(Node* node) {
    Block* const block = node->block;
    node->~Node();
    block->Release(1);
}

template <typename T>
T QelNotifyHandler<T>::JobList::PopFront() {
    Node* const first = m_first;
    m_first = first->next;
    --m_size;
    T job = std::move(first->job);
    DestroyNode(first);
    return job;
}

template <typename T>
QelNotifyHandler<T>::QelNotifyHandler(std::string threadName) : QelThread(std::move(threadName)) {
    m_events.Create("QelNotifyHandlerThreadEvents");
    ResetEvents();
    m_roomEvent.Set();
}

template <typename T>
QelNotifyHandler<T>::~QelNotifyHandler() {
    StopThread();
    m_events.Close();
    JobList::FromStack(m_pushed.exchange(nullptr));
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
    JobList discarded;
    {
        const DeferredCancel deferred;
        discarded = JobList::FromStack(m_pushed.exchange(nullptr));
        m_queued.fetch_sub(discarded.Size());
    }
    UpdateRoom();
}

template <typename T>
std::size_t QelNotifyHandler<T>::QueueLength() const {
    // Done first: a job is counted as queued before anyone can take it, so
    // the difference never goes below 0.
    const std::size_t done = m_done.load(std::memory_order_acquire);
    return m_queued.load(std::memory_order_relaxed) - done;
}

template <typename T>
std::size_t QelNotifyHandler<T>::LengthBound() const {
    return m_queued.load(std::memory_order_relaxed) - m_doneSeen.load(std::memory_order_relaxed);
}

template <typename T>
void QelNotifyHandler<T>::UpdateRoom() {
    const CancelSafeGuard lock(m_roomLock);
    m_doneSeen.store(m_done.load(std::memory_order_acquire), std::memory_order_relaxed);
    const std::size_t length = QueueLength();
    if (m_roomSignalled && length > QueueLimit) {
        m_roomSignalled = false;
        m_roomWanted.store(true, std::memory_order_relaxed);
        m_roomEvent.Reset();
    } else if (!m_roomSignalled && length <= RoomMark) {
        m_roomSignalled = true;
        m_roomWanted.store(false, std::memory_order_relaxed);
        m_roomEvent.Set();
    }
}

template <typename T>
auto QelNotifyHandler<T>::TakeJobs() -> JobList {
    const DeferredCancel deferred;  // taken jobs are always in the list
    Node* newest = m_pushed.exchange(nullptr);
    if (newest == nullptr) {
        // A producer that pushes after this store sees it, or this thread
        // sees its job.
        m_threadIdle.store(true);
        newest = m_pushed.exchange(nullptr);
        if (newest == nullptr) return {};
        m_threadIdle.store(false);
    }
    return JobList::FromStack(newest);
}

template <typename T>
void QelNotifyHandler<T>::JobsDone(std::size_t count) {
    m_done.store(m_done.load(std::memory_order_relaxed) + count, std::memory_order_release);
    if (m_roomWanted.load(std::memory_order_relaxed) && QueueLength() <= RoomMark) UpdateRoom();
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
            if (!m_roomWanted.load(std::memory_order_relaxed) || QueueLength() <= QueueLimit) break;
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
    {
        const DeferredCancel deferred;  // a node made is a node queued
        Node* const node = JobList::MakeNode(std::move(job));
        m_queued.fetch_add(1, std::memory_order_relaxed);
        node->next = m_pushed.load(std::memory_order_relaxed);
        while (!m_pushed.compare_exchange_weak(node->next, node)) {
        }
    }
    if (!m_roomWanted.load(std::memory_order_relaxed) && LengthBound() > QueueLimit) UpdateRoom();
    // Only a thread that found the queue empty waits for the data event; a
    // running drain takes the job with the rest.
    if (m_threadIdle.load() && m_threadIdle.exchange(false)) m_dataEvent.Set();
    return true;
}

template class QelNotifyHandler<std::function<void()>>;

std::atomic<QelEventNotifyHandler*> QelEventNotifyHandler::sm_pValueEventHandlerInstance{nullptr};

QelEventNotifyHandler::QelEventNotifyHandler() : QelNotifyHandler("QelEvNtfyHndlr") {
    sm_pValueEventHandlerInstance.store(this);
}

QelEventNotifyHandler::~QelEventNotifyHandler() {
    // A newer handler keeps its place.
    QelEventNotifyHandler* self = this;
    sm_pValueEventHandlerInstance.compare_exchange_strong(self, nullptr);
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
    for (JobList jobs = TakeJobs(); !jobs.Empty(); jobs = TakeJobs()) {
        // Jobs not reached count as done when the list is dropped: at the
        // stop, or when a cancellation unwinds this loop.
        struct Dropped {
            QelEventNotifyHandler& handler;
            const JobList& jobs;
            ~Dropped() {
                if (!jobs.Empty()) handler.JobsDone(jobs.Size());
            }
        } dropped{*this, jobs};
        while (!jobs.Empty()) {
            if (StopRequested()) return false;
            const std::function<void()> job = jobs.PopFront();
            JobsDone(1);
            if (job) QelPalDetail::RunCatching("RunQueuedJobs", job);
        }
    }
    return true;
}
