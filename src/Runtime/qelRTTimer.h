#pragma once
// TimerThread ("TimerThread"): fires the timer and calendar datapoints at
// their computed times. It keeps each scheduled datapoint's next trigger in a
// list ordered by time, sleeps until the earliest (never longer than 900 s,
// waking at every full and half hour of local time, every 60 s while no timer
// exists), triggers what is due and puts each datapoint's following trigger
// back. The list is rebuilt on a new local day, on a re-initialisation and
// when it has run empty; the zone is read again only on a re-initialisation.
//
// "Now" comes from the library's clock (QEL::Time::Now); waits are on the
// monotonic clock and end early on the timer bit, so a test that moves the
// clock wakes the thread with TimerEvent.
//
// The finished-initialisation table holds five callbacks for the host's
// report that the timer datapoints are initialised (FinishedDPInit, called
// by the host, never by the thread). Its operations take one mutex; the
// callbacks run outside it.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <date/tz.h>

#include "Runtime/qelRTWorkerThread.h"
#include "Time/qelTime.h"

class QelDOM;

struct QEL_DATA_TIMESTAMPMAP {
    DWORD index = 0;                // the settings id within the datapoint
    DWORD objectId = 0xFFFFFFFF;    // 0xFFFFFFFF: skipped
};

class TimerThread : public QelRTWorkerThread {
public:
    using TimerList = std::multimap<QEL::Time, QEL_DATA_TIMESTAMPMAP>;
    using FinishedCallback = std::function<bool()>;

    static constexpr std::chrono::seconds MaxWait{900};
    static constexpr std::chrono::seconds NoTimerWait{60};
    static constexpr unsigned int CallbackSlots = 5;

    // One wait of the loop: its length, and whether the first entry is due
    // already (the thread then sets its timer bit and waits 0 s).
    struct CycleWait {
        std::chrono::seconds seconds;
        bool due;
        bool operator==(const CycleWait&) const = default;
    };

    TimerThread();
    ~TimerThread() override;

    // Clears the stop and re-initialise bits and creates the thread.
    bool Start();
    bool Reinitialize() const { return m_reinitEvent.Set(); }
    bool TimerEvent() const { return m_timerEvent.Set(); }

    // Seconds to the next full or half hour of now's time of day (1 to
    // 1800); 900 when now has no time of day.
    static std::chrono::seconds GetSecondsToNextWakeup(const QEL::Time& now);
    // The wait of one cycle for the first entry's time; nothing when that
    // time has no UTC instant (the entry is dropped).
    static std::optional<CycleWait> ComputeWait(const QEL::Time& now, const QEL::Time& first);

    // Builds the timer states (all of them with `reinitialise`, else only
    // new or changed settings) and a new list; empty when the stop or
    // re-initialise bit is set meanwhile.
    TimerList FillTimerEventList(QelDOM& dom, bool reinitialise);
    // Triggers every entry due at `now` and replaces it by the datapoint's
    // next trigger; the number of successful triggers.
    unsigned int TriggerTimerUntilNow(QelDOM& dom, TimerList& list, const QEL::Time& now);

    // Cookie 1 to 5; 0 for an empty callback, a full table or while the
    // stop or re-initialise bit is set.
    unsigned int RegisterOnFinishedDPInit(FinishedCallback callback);
    bool UnregisterOnFinishedDPInit(unsigned int cookie) const;
    // Calls the registered callbacks, slot 1 first, until the stop or
    // re-initialise bit is seen; true when every one called returned true.
    bool FinishedDPInit();

    // The zone in which the thread takes "now".
    const date::time_zone* GetTimeZone() const { return m_zone.load(); }
    const QelEvent& GetTimerEvent() const { return m_timerEvent; }
    const QelEvent& GetReinitializeEvent() const { return m_reinitEvent; }

protected:
    DWORD Run() override;

private:
    using Table = std::array<FinishedCallback, CallbackSlots>;

    // Stop or re-initialise, tested without waiting or clearing.
    bool Interrupted();
    QEL::Time Now() const { return QEL::Time::Now(m_zone.load()); }
    enum class ListEnd { Stop, Reinitialise, Rebuild };
    // Waits for and triggers the list's entries until the list runs empty,
    // the local day changes (against `last`) or a bit ends it.
    ListEnd RunList(QelDOM& dom, TimerList& list, const QEL::Time& last);

    QelEvent m_timerEvent{m_events, 1};
    QelEvent m_reinitEvent{m_events, 3};
    std::atomic<const date::time_zone*> m_zone{nullptr};
    mutable std::mutex m_tableLock;
    std::unique_ptr<Table> m_table;
};
