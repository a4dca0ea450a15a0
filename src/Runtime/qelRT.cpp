/*
 * Starts, stops and re-initialises the worker threads as one unit and links them through
 * callbacks. Scheduler entries are forwarded to the program thread, hub updates are mapped by
 * their code to the threads concerned, and the timer thread's report of finished initialisation
 * sets an event that an update can wait for. A cookie of 0 means that nothing is registered. The
 * event set is open from construction until Halt, and Run opens it again, so its state tells a
 * first start from a restart.
 */
#include "Runtime/qelRT.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "PAL/qelLog.h"
#include "PAL/qelSysUtils.h"

namespace {

// Runtimes alive in the process.
std::atomic<int> g_runtimes{0};

}  // namespace

QelRT::QelRT(const std::shared_ptr<QelDOM>& dom) : m_dom(dom) {
    // fetch_add returns the count before this runtime, so the first one sees 0 and stays silent.
    if (g_runtimes.fetch_add(1) != 0)
        QEL_LOG(Warning, "QelRT: another runtime exists in this process; they share the notify handler and the "
                         "scheduler's element count");
    m_events.Create();
    m_timerInitDPsComplete.Reset();
    // Without a hub the cookie stays 0 and the destructor has nothing to take back.
    if (dom)
        m_rtUpdateCookie = dom->RegisterOnRTUpdate(
            [this](QelDOM::QelRTThread irt, std::chrono::milliseconds wait) { return OnRTUpdate(irt, wait); });
    m_finishedInitCookie = m_timerThread.RegisterOnFinishedDPInit([this] { return SetFinishedDPInitEvent(); });
    QEL_LOG(Verbose, "QelRT: RegisterOnFinishedDPInit cookie = {}", m_finishedInitCookie);
}

QelRT::~QelRT() {
    // The callbacks capture `this`, so the threads are halted and the registrations removed before
    // the members go away.
    if (m_running) Halt();
    if (const auto dom = m_dom.lock(); dom && m_rtUpdateCookie != 0) dom->UnregisterOnRTUpdate(m_rtUpdateCookie);
    if (m_finishedInitCookie != 0) m_timerThread.UnregisterOnFinishedDPInit(m_finishedInitCookie);
    g_runtimes.fetch_sub(1);
}

bool QelRT::Run() {
    if (m_running) return true;
    const auto dom = m_dom.lock();
    if (!dom) {
        // With the hub gone no thread is started, but the runtime counts as running, so a later
        // Halt returns true.
        m_running = true;
        return true;
    }
    // A Halt closed the event set: open it again, so that a wait for the
    // timers' initialisation waits as on the first run.
    if (!m_events.IsOpen()) {
        m_events.Create();
        m_timerInitDPsComplete.Reset();
    }
    const QelRuntimeConfig& config = dom->m_RuntimeConfig;
    const bool startProgram = config.m_bStartProgramThread;
    const bool startTimer = config.m_bStartTimerThread;
    const bool startScheduler = config.m_bStartScheduler;

    m_asyncWriter.Start();
    m_pollingThread.Start();
    m_valueEventThread.Start();
    m_eventThread.Start();
    if (startProgram) m_programThread.Start();
    // The pause separates the threads above from the timer and the scheduler, and it is taken even
    // when the program thread is switched off.
    QelSleep(m_startPause);
    if (startTimer) m_timerThread.Start();
    if (startScheduler) {
        m_scheduler.Start();
        // Passes each entry the scheduler reports on to the program thread. Halt removes this link
        // before it stops either of them.
        m_schedulerNotifyCookie = m_scheduler.RegisterNotifyForSchedulerEntry([this](unsigned int entryId) {
            m_programThread.OnNotifyFromScheduler(entryId);
            return true;
        });
    }
    m_running = true;
    return true;
}

bool QelRT::Halt() {
    QEL_LOG(Info, "QelRT::Halt");
    if (!m_running) return false;
    // The exchange clears the cookie, so a second Halt, or one after a run without the scheduler,
    // does not unregister it again.
    if (m_schedulerNotifyCookie != 0)
        m_scheduler.UnregisterNotifyForSchedulerEntry(std::exchange(m_schedulerNotifyCookie, 0));
    // The configuration may have left some of these threads unstarted, hence the tests. The
    // scheduler stops before the program thread it notifies.
    if (m_scheduler.IsRunning()) m_scheduler.Stop();
    if (m_programThread.IsRunning()) m_programThread.Stop();
    if (m_timerThread.IsRunning()) m_timerThread.Stop();
    if (m_eventThread.IsRunning()) m_eventThread.Stop();
    if (m_valueEventThread.IsRunning()) m_valueEventThread.Stop();
    m_asyncWriter.Stop();
    m_pollingThread.Stop();
    // Closed after the threads have stopped, since the timer thread's callback sets an event of
    // this set. The closed state is also what makes the next Run create it afresh.
    m_events.Close();
    m_running = false;
    return true;
}

bool QelRT::OnRTUpdate(QelDOM::QelRTThread irt, std::chrono::milliseconds wait) {
    const auto code = static_cast<std::uint32_t>(irt);
    QEL_LOG(Verbose, "QelRT::OnRTUpdate: called for irt = {}", static_cast<std::int32_t>(code));
    // Decided on the numeric code, so values without a case of their own reach the default branch.
    switch (code) {
        case 1:
            Reinitialize(Thread::ValueEvent);
            return true;
        case 2:
        case 7:
            Reinitialize(Thread::Scheduler);
            RestartTimer();
            // RestartTimer leaves a stopped timer thread alone, so there would be no new report to
            // wait for.
            if (m_timerThread.IsRunning()) WaitForTimerInit(wait);
            return true;
        case 3:
            Reinitialize(Thread::Program);
            return true;
        case 5:
            return true;
        case 6:
            Reinitialize(Thread::Scheduler);
            return true;
        case 8:
            Reinitialize(Thread::Polling);
            return true;
        // Code 4 and unlisted codes re-initialise all five threads, as far as they run. The timer
        // goes first and the wait comes last, so the others are already signalled while the caller
        // blocks.
        default:
            RestartTimer();
            Reinitialize(Thread::ValueEvent);
            Reinitialize(Thread::Program);
            Reinitialize(Thread::Scheduler);
            Reinitialize(Thread::Polling);
            WaitForTimerInit(wait);
            return true;
    }
}

bool QelRT::SetFinishedDPInitEvent() const {
    QEL_LOG(Verbose, "QelRT::SetFinishedDPInitEvent: TimerInitDPsComplete event setting");
    return m_timerInitDPsComplete.Set();
}

void QelRT::SetJoinTimeout(std::chrono::milliseconds timeout) {
    m_eventThread.SetJoinTimeout(timeout);
    m_valueEventThread.SetJoinTimeout(timeout);
    m_timerThread.SetJoinTimeout(timeout);
    m_scheduler.SetJoinTimeout(timeout);
    m_programThread.SetJoinTimeout(timeout);
    // The program thread has a notify thread of its own, which needs the time-out separately.
    m_programThread.GetNotifyThread().SetJoinTimeout(timeout);
    m_asyncWriter.SetJoinTimeout(timeout);
    m_pollingThread.SetJoinTimeout(timeout);
}

void QelRT::Reinitialize(Thread thread) {
    // Generic because the worker classes differ. A stopped thread is skipped before the hook, so
    // the hook sees only re-initialisations that take place.
    const auto reinitialize = [&](auto& worker) {
        if (!worker.IsRunning()) return;
        if (m_reinitializeHook) m_reinitializeHook(thread);
        worker.Reinitialize();
    };
    switch (thread) {
        case Thread::ValueEvent:
            reinitialize(m_valueEventThread);
            break;
        case Thread::Timer:
            reinitialize(m_timerThread);
            break;
        case Thread::Scheduler:
            reinitialize(m_scheduler);
            break;
        case Thread::Program:
            if (!m_programThread.IsRunning()) return;
            if (m_reinitializeHook) m_reinitializeHook(thread);
            // The program thread is told through its event; the other threads have a Reinitialize
            // method.
            m_programThread.GetReinitializeEvent().Set();
            break;
        case Thread::Polling:
            reinitialize(m_pollingThread);
            break;
    }
}

void QelRT::RestartTimer() {
    if (!m_timerThread.IsRunning()) return;
    // Reset before the re-initialisation: a bit left from the previous one would end the wait at
    // once, and a later reset could wipe out the new report.
    m_timerInitDPsComplete.Reset();
    Reinitialize(Thread::Timer);
}

void QelRT::WaitForTimerInit(std::chrono::milliseconds wait) {
    // A wait of zero or less means that the caller does not want to block.
    if (wait < std::chrono::milliseconds{1}) return;
    QEL_LOG(Verbose, "QelRT::OnRTUpdate: wait TimerInitDPsComplete for = {}", wait.count());
    // A time-out gives 0, which is only logged; the update still counts as handled.
    const DWORD seen = m_events.Wait(m_timerInitDPsComplete.Mask(), wait, false, true);
    QEL_LOG(Verbose, "QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = {}", seen != 0 ? 1 : 0);
}
