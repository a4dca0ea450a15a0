#pragma once
// The scheduler of delayed writes. Model code hands jobs to the hub
// (QelDOM::AddSchedulerEntry); while its thread "SchedulerThread" runs the
// scheduler is registered there, keeps the pending jobs in one list sorted
// by due time, writes each due job's value into its target (SetState) and
// reports the job's entry id to up to ten notification callbacks.
//
// Due times are whole seconds of the monotonic clock (0: at once), so a
// change of the wall clock never moves a pending job. The count of live jobs
// (QelSchedulerElement::s_count) is process-wide: one scheduler per process.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Config/qelValue.h"
#include "PAL/qelSharedMutex.h"
#include "Runtime/qelRTWorkerThread.h"

// One pending job; owned by the list that links it.
struct QelSchedulerElement {
    QelSchedulerElement(unsigned int id, std::int64_t dueTime, unsigned int oid, unsigned int triggerId,
                        const QELVALUE& value, const std::string& source);
    // Unlinks the element from its neighbours when it is still linked.
    ~QelSchedulerElement();
    QelSchedulerElement(const QelSchedulerElement&) = delete;
    QelSchedulerElement& operator=(const QelSchedulerElement&) = delete;

    unsigned int id;
    std::int64_t dueTime;
    unsigned int oid;
    unsigned int triggerId;
    QELVALUE value;
    std::string source;
    QelSchedulerElement* next = nullptr;
    QelSchedulerElement* prev = nullptr;

    // Elements alive in the process.
    static std::atomic<std::uint32_t> s_count;
};

// Pending jobs sorted by due time; equal due times keep their add order.
// Every operation holds the mutex for itself only.
class QelSchedulerList {
public:
    // The time base: whole seconds of the monotonic clock.
    using Clock = std::function<std::int64_t()>;
    static std::int64_t MonotonicSeconds();

    explicit QelSchedulerList(unsigned int maxElements, Clock now = MonotonicSeconds);
    ~QelSchedulerList();
    QelSchedulerList(const QelSchedulerList&) = delete;
    QelSchedulerList& operator=(const QelSchedulerList&) = delete;

    // False when the process holds the maximum of live elements already.
    bool Add(unsigned int id, unsigned int oid, const QELVALUE& value, std::int64_t dueTime, unsigned int triggerId,
             const std::string& source);
    // Links an element in by the due time; false for null.
    bool AddElement(QelSchedulerElement* element, std::int64_t dueTime);
    // Takes the head out when it is due; the caller owns it then.
    bool GetNextElementForImmediateExecution(QelSchedulerElement*& element);
    // Seconds until the head is due; 0 when due; INT64_MAX when empty.
    std::int64_t GetNextTimeToWait();
    unsigned int CountItems(unsigned int id);
    // Removes the jobs of the id (oid 0xFFFFFFFF: for every object); the
    // position of the last one removed, 0xFFFFFFFF when none was.
    unsigned int DeleteItem(unsigned int id, unsigned int oid);
    void ClearAll();
    unsigned int GetMaxElements() const { return m_maxElements.load(); }
    // Stores the maximum, then clears the list.
    void SetMaxElements(unsigned int maxElements);

    std::int64_t Now() const { return m_now(); }

private:
    void Unlink(QelSchedulerElement& element);

    std::atomic<unsigned int> m_maxElements;
    QelSchedulerElement* m_head = nullptr;
    QelSchedulerElement* m_tail = nullptr;
    std::mutex m_lock;
    Clock m_now;
};

class SchedulerRT : public QelRTWorkerThread {
public:
    static constexpr unsigned int MaxElements = 1000;
    static constexpr unsigned int NotifySlots = 10;
    using NotifyFunction = std::function<bool(unsigned int entryId)>;

    SchedulerRT();
    ~SchedulerRT() override;

    // Creates a list when there is none, then the thread.
    bool Start();
    // Stops the thread, then releases the list with every pending job.
    bool Stop();
    // Wakes the thread to recompute its wait.
    bool Reinitialize() const { return m_wakeEvent.Set(); }

    // False without a list (not started) or when the limit is reached.
    bool Add(unsigned int id, unsigned int oid, const QELVALUE& value, unsigned int delay, unsigned int triggerId,
             const std::string& source);
    bool Remove(unsigned int id, unsigned int oid);
    bool OnExistSchedulerEntry(unsigned int id);

    // Cookie 1 to 10, 0 when refused. Callbacks run on "SchedulerThread"
    // after each executed job; unregistering waits for a report in progress,
    // so a callback must not unregister itself.
    unsigned int RegisterNotifyForSchedulerEntry(NotifyFunction callback);
    bool UnregisterNotifyForSchedulerEntry(unsigned int cookie) const;
    void NotifyClientOnSchedulerEntry(const QelSchedulerElement* element) const;

    // Runs one due job and reports it.
    bool Execute(const QelSchedulerElement* element) const;
    bool ExecuteWriteJob(unsigned int oid, const QELVALUE& value, unsigned int triggerId,
                         const std::string& source) const;

    // The time base of the lists Start creates from now on.
    void SetClock(QelSchedulerList::Clock now);
    const QelEvent& GetWakeEvent() const { return m_wakeEvent; }

protected:
    DWORD Run() override;

private:
    using NotifyTable = std::array<NotifyFunction, NotifySlots>;

    // Runs the due jobs until none is due or the stop bit is set.
    void RunDueJobs(QelSchedulerList& list);

    QelEvent m_wakeEvent{m_events, 2};
    // Guards the pointer: Add, Remove and exist take it shared, Start and
    // Stop exclusively. It is never held while a job executes.
    mutable QelSharedMutex m_listLock;
    std::unique_ptr<QelSchedulerList> m_list;
    QelSchedulerList::Clock m_clock = QelSchedulerList::MonotonicSeconds;
    // Held shared while the callbacks run, exclusively to change a slot.
    mutable QelSharedMutex m_notifyLock;
    mutable std::unique_ptr<NotifyTable> m_notifyTable;
};
