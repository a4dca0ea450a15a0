/*
 * Drives timer and calendar datapoints from one thread. Run has FillTimerEventList build the
 * time-ordered list of next triggers and passes it to RunList, which waits, lets
 * TriggerTimerUntilNow fire what is due and says how the list ended; that answer decides whether
 * the next fill re-initialises the states. The stop and re-initialise bits tie the parts together:
 * the helpers only look at them and give up early, and the loop, which alone clears the
 * re-initialise bit while the thread runs, then acts on them.
 */
#include "Runtime/qelRTTimer.h"

#include <ctime>
#include <utility>
#include <vector>

#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdpCal.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMenum.h"
#include "PAL/qelLog.h"
#include "PAL/qelSysUtils.h"

TimerThread::TimerThread() : QelRTWorkerThread("TimerThread", "TimerEvents", 2) {
    // Now() reads this zone, so it is set before the thread exists.
    m_zone.store(QEL::Time::CurrentZone());
    m_events.Reset(m_timerEvent.Mask() | m_stopEvent.Mask() | m_reinitEvent.Mask());
}

TimerThread::~TimerThread() {
    if (IsOpen()) Stop();
}

bool TimerThread::Start() {
    // Cleared before the thread exists, since a leftover bit would make the first fill give up. No
    // request is lost: Run begins with a full initialisation anyway.
    m_reinitEvent.Reset();
    return QelRTWorkerThread::Start();
}

bool TimerThread::Interrupted() {
    return m_events.Wait(m_stopEvent.Mask() | m_reinitEvent.Mask(), std::chrono::milliseconds::zero(), false,
                         false) != 0;
}

std::chrono::seconds TimerThread::GetSecondsToNextWakeup(const QEL::Time& now) {
    const auto tod = now.GetTimeOfDay();
    if (!tod) return MaxWait;
    const long long m = tod->minutes().count();
    const long long s = tod->seconds().count();
    // 10:12:20 gives (30 - 12) * 60 - 20 = 1060 s, 10:30:00 gives 1800 s and 10:59:59 gives 1 s.
    return std::chrono::seconds{(m < 30 ? (30 - m) : (60 - m)) * 60 - s};
}

std::optional<TimerThread::CycleWait> TimerThread::ComputeWait(const QEL::Time& now, const QEL::Time& first) {
    // Subtracting UTC instants counts the seconds that really pass, even when the local clock
    // shifts between the two times.
    const std::optional<std::chrono::seconds> due = first.ToUTC() - now.ToUTC();
    if (!due) return std::nullopt;
    const std::chrono::seconds w = GetSecondsToNextWakeup(now);
    const std::chrono::seconds limit = (w >= std::chrono::seconds{1} && w <= MaxWait) ? w : MaxWait;
    // At 10:20:00 the limit is 600 s: an entry for 11:00 waits 600 s and is looked at again, one
    // for 10:25 waits 300 s. An overdue entry has a negative distance and comes out as due with 0
    // s.
    if (limit < *due) return CycleWait{limit, false};
    if (*due < std::chrono::seconds{1}) return CycleWait{std::chrono::seconds{0}, true};
    return CycleWait{*due, false};
}

TimerThread::TimerList TimerThread::FillTimerEventList(QelDOM& dom, bool reinitialise) {
    TimerList list;
    const QEL::Time now = Now();
    // False when interrupted.
    const auto scan = [&](const QelEnum& collection, DWORD type, bool calendars) {
        for (DWORD position = 0; position < collection.GetSize(); ++position) {
            if (Interrupted()) return false;
            const auto dp = std::dynamic_pointer_cast<QelTimerDP>(collection.GetObjectAt_ptr(position, type));
            if (!dp || !dp->IsEnabled() || dp->GetStateCheckTimeOnly()) continue;
            const bool isCalendar = dynamic_cast<const QelCalendarDP*>(dp.get()) != nullptr;
            // The first pass leaves calendars out and the second takes nothing else, so a calendar
            // found in both collections is not scheduled twice.
            if (calendars ? !isCalendar : dp->IsTypeOf(QelCalendarDP::TypeCode)) continue;
            if (reinitialise)
                dp->ReinitializeStates(now);
            else
                dp->InitializeState(now, std::nullopt);
            const auto next = dp->GetNextTimer();
            if (!next.second) continue;
            // A datapoint has one entry at a time, for its next trigger; TriggerTimerUntilNow adds
            // the one after it.
            list.emplace(next.second, QEL_DATA_TIMESTAMPMAP{next.first, dp->GetID()});
            QEL_LOG(Info, "Add next time oid = {} idx = {} time = {}", dp->GetID(), next.first, next.second.Format());
        }
        return true;
    };
    // A partial list is thrown away. Run takes the empty one for "no timer", but its wait ends at
    // once because the bit is still set.
    if (!scan(dom.m_Root.m_DataPoints, QelTimerDP::TypeCode, false)) return {};
    if (!scan(dom.m_Root.m_Calendars, QelCalendarDP::TypeCode, true)) return {};
    return list;
}

unsigned int TimerThread::TriggerTimerUntilNow(QelDOM& dom, TimerList& list, const QEL::Time& now) {
    QEL_LOG(Verbose, "Time ref ( time = {}) !", now.Format());
    // An entry exactly at `now` counts as due: with entries at 08:00, 08:00 and 08:05, a call at
    // 08:00 takes the first two.
    const auto due = list.upper_bound(now);
    if (due == list.begin()) return 0;
    const QelDomContainer& container = dom.GetContainer();
    std::vector<std::pair<QEL::Time, QEL_DATA_TIMESTAMPMAP>> followUps;
    unsigned int count = 0;
    for (auto entry = list.begin(); entry != due; ++entry) {
        // The due entries stay in the list here; RunList sees the same bit next and drops the
        // whole list.
        if (Interrupted()) return count;
        const DWORD id = entry->second.objectId;
        if (id == QelObject::InvalidId) continue;
        QEL_LOG(Verbose, "Element in list is oid = {} dp-time= {} now time = {}", id, entry->first.Format(),
                static_cast<unsigned long long>(now));
        // Looked up again by id, as the datapoint may have gone or been disabled since the fill.
        // Its entry is then erased without a successor.
        const auto dp = std::dynamic_pointer_cast<QelTimerDP>(container.GetObject_ptr(id));
        if (!dp || !dp->IsEnabled()) {
            QEL_LOG(Error, "Error getting timer object, so work with next! (oid = {})", id);
            continue;
        }
        QEL_LOG(Verbose, "Timer occurred ( TmrDP: {}) !", id);
        const DWORD index = entry->second.index;
        if (dp->GetIsActive(index) && dp->TriggerOnTime(index, now)) ++count;
        // The next trigger is asked for even when this index was inactive or its trigger failed,
        // so the datapoint stays scheduled.
        const auto next = dp->GetNextTimer();
        if (next.second) followUps.emplace_back(next.second, QEL_DATA_TIMESTAMPMAP{next.first, id});
    }
    list.erase(list.begin(), due);
    // Inserted only after the walk: a follow-up not later than `now` would otherwise land inside
    // the range being walked and erased.
    for (auto& followUp : followUps) list.emplace(std::move(followUp.first), followUp.second);
    return count;
}

unsigned int TimerThread::RegisterOnFinishedDPInit(FinishedCallback callback) {
    if (!callback) return 0;
    std::lock_guard lock(m_tableLock);
    if (!m_table) m_table = std::make_unique<Table>();
    // The lowest free slot is taken, so a cookie is reused after its callback is unregistered.
    for (unsigned int slot = 0; slot < CallbackSlots; ++slot) {
        if (Interrupted()) return 0;
        if ((*m_table)[slot]) continue;
        (*m_table)[slot] = std::move(callback);
        QEL_LOG(Info, "Register on DP init: Cookie = {}", slot + 1);
        return slot + 1;
    }
    return 0;
}

// Also true for a slot that is already free; false before the first registration, when there is no
// table.
bool TimerThread::UnregisterOnFinishedDPInit(unsigned int cookie) const {
    std::lock_guard lock(m_tableLock);
    if (!m_table || cookie < 1 || cookie > CallbackSlots) return false;
    (*m_table)[cookie - 1] = nullptr;
    QEL_LOG(Info, "Unregister from finished DP init: Cookie = {}", cookie);
    return true;
}

bool TimerThread::FinishedDPInit() {
    Table callbacks;
    {
        std::lock_guard lock(m_tableLock);
        if (!m_table) return true;
        // The callbacks run from a copy, so they may register or unregister without deadlock; one
        // unregistered meanwhile can still be called from this copy.
        callbacks = *m_table;
    }
    bool all = true;
    for (const FinishedCallback& callback : callbacks) {
        if (Interrupted()) break;
        if (callback && !callback()) all = false;
    }
    return all;
}

DWORD TimerThread::Run() {
    // Held until Run returns, which keeps the DOM alive for the references passed down.
    const std::shared_ptr<QelDOM> dom = GetGlobalContainer()->GetDOM_ptr();
    if (!dom) {
        QEL_LOG(Error, "Error getting DOM !");
        return 0;
    }
    const DWORD stop = m_stopEvent.Mask();
    const DWORD reinit = m_reinitEvent.Mask();
    bool init = true;
    for (;;) {
        QEL_LOG(Verbose, "TimerThread: begin while runningTimerThread");
        QEL_LOG(Verbose, "QELTIMEZONE = {}", static_cast<long long>(timezone));
        if (init) m_zone.store(QEL::Time::CurrentZone());
        // Taken before the fill, so a midnight that passes during the fill still shows as a new
        // day in RunList.
        const QEL::Time last = Now();
        TimerList list = FillTimerEventList(*dom, init);
        if (list.empty()) {
            QEL_LOG(Verbose, "No timer exists, so Wait (60 s) !");
            const DWORD seen = m_events.Wait(stop | reinit, NoTimerWait, false, false);
            if ((seen & stop) != 0) return 0;
            init = (seen & reinit) != 0;
            if (init) {
                // Cleared before the next fill, which would otherwise stop at its first datapoint.
                // A request made during that fill sets the bit again.
                m_reinitEvent.Reset();
                QEL_LOG(Verbose, "Manually Reinizialize was called.");
            }
            continue;
        }
        QEL_LOG(Verbose, "TimerEvents: {}", list.size());
        switch (RunList(*dom, list, last)) {
            case ListEnd::Stop:
                return 0;
            case ListEnd::Reinitialise:
                init = true;
                break;
            case ListEnd::Rebuild:
                init = false;
                break;
        }
    }
}

TimerThread::ListEnd TimerThread::RunList(QelDOM& dom, TimerList& list, const QEL::Time& last) {
    const DWORD timer = m_timerEvent.Mask();
    const DWORD stop = m_stopEvent.Mask();
    const DWORD reinit = m_reinitEvent.Mask();
    const QelDomContainer& container = dom.GetContainer();
    while (!list.empty()) {
        if (container.State.load() == QelDomContainer::BeingDestroyed) return ListEnd::Stop;
        const std::optional<CycleWait> wait = ComputeWait(Now(), list.begin()->first);
        if (!wait) {
            // Without a UTC instant the entry could never become due and would block those behind
            // it.
            list.erase(list.begin());
            continue;
        }
        if (wait->due) m_timerEvent.Set();
        QEL_LOG(Info, "Wait for event ({} s) !", wait->seconds.count());
        // Waking early does no harm: whatever ended the wait, the entries are chosen by the
        // current time.
        const DWORD seen = m_events.Wait(timer | stop | reinit, wait->seconds, false, false);
        if ((seen & stop) != 0) return ListEnd::Stop;
        if ((seen & reinit) != 0) {
            m_reinitEvent.Reset();
            QEL_LOG(Verbose, "Manually Reinitialize was called.");
            return ListEnd::Reinitialise;
        }
        const QEL::Time current = Now();
        const unsigned int count = TriggerTimerUntilNow(dom, list, current);
        if (count != 0) QEL_LOG(Verbose, "Timer trigger count = {}", count);
        // Looks for bits set while the triggers ran, which may also have cut that pass short. Stop
        // is tested first and wins over a re-initialisation.
        const DWORD after = m_events.Wait(timer | stop | reinit, std::chrono::milliseconds::zero(), false, false);
        if ((after & stop) != 0) {
            QEL_LOG(Verbose, "Stop event was received.");
            return ListEnd::Stop;
        }
        if ((after & reinit) != 0) {
            QEL_LOG(Verbose, "Manually Reinizialize was called.");
            m_reinitEvent.Reset();
            return ListEnd::Reinitialise;
        }
        // The next cycle reads the clock afresh, so a timer event arriving during the pass is
        // covered too.
        if ((after & timer) != 0) m_timerEvent.Reset();
        const std::optional<date::day> lastDay = last.GetDay();
        const std::optional<date::day> currentDay = current.GetDay();
        // Only the day of the month is compared: a list built on the 31st is rebuilt at the first
        // wake on the 1st.
        if (lastDay && currentDay && *lastDay != *currentDay) {
            QEL_LOG(Verbose, "Day is changed (curr = {:02d}; last = {:02d}) !", static_cast<unsigned>(*currentDay),
                    static_cast<unsigned>(*lastDay));
            return ListEnd::Rebuild;
        }
    }
    return ListEnd::Rebuild;
}
