/*
 * Polls datapoints from a queue of due times and ids whose first pair is the next one due. Run
 * builds the queue, waits for the first due time, lets PollFirst read that datapoint and queue it
 * again, and builds the queue anew after a re-initialisation or when it has run empty. The waits
 * leave the event bits set, so the loop resets the due and re-initialise bits itself. Stop is
 * tested first after every wait.
 */
#include "Runtime/qelRTDPPolling.h"

#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "Config/qelDOM.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdp.h"
#include "PAL/qelClock.h"
#include "PAL/qelLog.h"
#include "PAL/qelSysUtils.h"
#include "PAL/qel_ntlDetail.h"

namespace {

constexpr DWORD DataPointType = 0x41;

DWORD NowSeconds() { return static_cast<DWORD>(QEL::Clock::NowSeconds()); }

// "DP:<id> <y>-<m>-<d> <h>:<m>:<s>\n" of the poll time as local time.
std::string PollText(DWORD id, DWORD pollTime) {
    std::tm local{};
    QelTimeDetail::BreakDown(pollTime, true, local);
    // The numbers are not padded: "DP:12 2024-3-5 7:4:9".
    return fmt::format("DP:{:d} {:d}-{:d}-{:d} {:d}:{:d}:{:d}\n", id, local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

DPPollingThread::PollWait DPPollingThread::ComputeWait(DWORD dueTime, std::int64_t now) {
    // Subtracted in 64 bits so that an overdue time turns negative instead of wrapping. With now =
    // 1000, due 1060 gives {60, false}, due 5000 gives {900, false} and due 990 gives {1, true}.
    const std::int64_t wait = static_cast<std::int64_t>(dueTime) - now;
    if (wait > MaxWaitSeconds) return {MaxWaitSeconds, false};
    if (wait <= 0) return {1, true};
    return {wait, false};
}

DPPollingThread::DPPollingThread() : QelRTWorkerThread("DPPollingThread", "PollingEvents", 1) {
    m_events.Reset(m_stopEvent.Mask() | m_dueEvent.Mask() | m_reinitEvent.Mask());
}

DPPollingThread::~DPPollingThread() {
    if (!IsOpen()) return;
    // Stopped here and not left to the base class, because Run uses the queue and events of this
    // class, which are destroyed before the base destructor runs.
    Stop();
    QelSleep(PauseAfterStop);
}

DWORD DPPollingThread::Run() {
    const std::shared_ptr<QelDOM> dom = GetGlobalContainer()->GetDOM_ptr();
    if (!dom) {
        QEL_LOG(Error, "DPPollingThread::ThreadFunction() - Error getting DOM !");
        return 0;
    }
    const QelDomContainer& container = dom->GetContainer();
    const DWORD stop = m_stopEvent.Mask();
    const DWORD due = m_dueEvent.Mask();
    const DWORD reinit = m_reinitEvent.Mask();
    for (;;) {
        BuildQueue(*dom);
        while (m_queue.GetSize() > 0 && m_queue.GetIDAt(0) != QelObject::InvalidId) {
            if (container.State.load() == QelDomContainer::BeingDestroyed) return 0;
            const PollWait wait = ComputeWait(m_queue.GetDataAt(0), QEL::Clock::NowSeconds());
            // With its own bit set the wait below returns at once, so an overdue datapoint is read
            // without delay.
            if (wait.due) m_dueEvent.Set();
            QEL_LOG(Info, "DPPollingThread::ThreadFunction() - Wait ({} s) !", wait.seconds);
            const DWORD seen = m_events.Wait(stop | due | reinit, WaitTime(wait.seconds), false, false);
            if ((seen & stop) != 0) return 0;
            if (seen != 0 && (seen & due) == 0) break;  // re-initialise alone: its bit stays set
            // Reached on the due bit or on a time-out. A re-initialise bit seen together with the
            // due bit stays set and is handled by a later wait.
            PollFirst(container);
            m_dueEvent.Reset();
        }
        // After a re-initialisation the bit is still set and this returns immediately; with an
        // empty queue it is the pause before the next build.
        const DWORD seen = m_events.Wait(stop | reinit, WaitTime(EmptyQueueWaitSeconds), false, false);
        if ((seen & stop) != 0) return 0;
        if ((seen & reinit) != 0) m_reinitEvent.Reset();
        if (container.State.load() == QelDomContainer::BeingDestroyed) return 0;
    }
}

void DPPollingThread::BuildQueue(const QelDOM& dom) {
    m_queue.Free();
    m_queue.Reserve(10, true);
    const DWORD buildTime = NowSeconds();
    const QelEnum& dataPoints = dom.m_Root.m_DataPoints;
    for (DWORD position = 0; position < dataPoints.GetSize(); ++position) {
        const auto dp = std::dynamic_pointer_cast<QelDP>(dataPoints.GetObjectAt_ptr(position, DataPointType));
        if (!dp || !dp->IsEnabled()) continue;
        const auto interval = dp->GetPollingTime();
        // Each first read falls one full interval after the build, so a rebuild restarts every
        // schedule. Intervals below 1 s are left out, as they would be due again at once.
        if (interval.count() >= 1) m_queue.Add(buildTime + static_cast<DWORD>(interval.count()), dp->GetID());
    }
}

void DPPollingThread::PollFirst(const QelDomContainer& container) {
    const DWORD pollTime = NowSeconds();
    // A wait cut to the maximum ends before the due time; the pair stays queued and the loop waits
    // again.
    if (m_queue.GetDataAt(0) > pollTime) {
        QEL_LOG(Info, "DPPollingThread::ThreadFunction() - Timeout!");
        return;
    }
    const DWORD id = m_queue.GetIDAt(0);
    const auto dp = std::dynamic_pointer_cast<QelDP>(container.GetObject_ptr(id));
    // Removed before the read, so a datapoint that no longer exists or has lost its polling time
    // drops out.
    m_queue.Remove(0);
    if (!dp) return;
    QEL_LOG(Info, "DPPollingThread::ThreadFunction() - dp polling occurred ({}) !", PollText(id, pollTime));
    QELVALUE value(QelValueType::Empty);
    if (!dp->GetState(value)) QEL_LOG(Error, "DPPollingThread::ThreadFunction() - dp.GetState failed!");
    const auto interval = dp->GetPollingTime();
    // Counted from the actual poll, not from the missed due time: due at 1000, read at 1005 with
    // 60 s gives 1065. A failed read is queued again too.
    if (interval.count() >= 1) m_queue.Add(pollTime + static_cast<DWORD>(interval.count()), id);
}
