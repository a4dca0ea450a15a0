#pragma once
// DPPollingThread ("DPPollingThread"): reads the state of every enabled
// datapoint with a polling time when it falls due. Due times are epoch seconds
// of the library's clock, kept in one queue sorted by due time; the thread
// sleeps until the earliest (at most 900 s at a time), reads it and queues its
// next read one polling time later. The queue is built when the thread
// starts, after each re-initialisation and every 60 s while it is empty.
#include <chrono>
#include <cstdint>

#include "Config/qelIdArray.h"
#include "Runtime/qelRTWorkerThread.h"

class QelDOM;
class QelDomContainer;

class DPPollingThread : public QelRTWorkerThread {
public:
    static constexpr std::int64_t MaxWaitSeconds = 900;
    static constexpr std::int64_t EmptyQueueWaitSeconds = 60;

    // One wait of the polling loop: its length in seconds, and whether the
    // first pair is due already (the thread then sets its due bit).
    struct PollWait {
        std::int64_t seconds;
        bool due;
        bool operator==(const PollWait&) const = default;
    };
    static PollWait ComputeWait(DWORD dueTime, std::int64_t now);

    DPPollingThread();
    ~DPPollingThread() override;

    bool Reinitialize() const { return m_reinitEvent.Set(); }
    const QelEvent& GetDueEvent() const { return m_dueEvent; }
    const QelEvent& GetReinitializeEvent() const { return m_reinitEvent; }

protected:
    DWORD Run() override;


private:
    void BuildQueue(const QelDOM& dom);
    // Reads the first datapoint when it is due; otherwise logs the time-out.
    void PollFirst(const QelDomContainer& container);
    static std::chrono::milliseconds WaitTime(std::int64_t seconds) { return std::chrono::seconds(seconds); }

    QelEvent m_dueEvent{m_events, 2};
    QelEvent m_reinitEvent{m_events, 3};
    BSearchArray m_queue;
};
