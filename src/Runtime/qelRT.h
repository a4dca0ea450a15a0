#pragma once
// QelRT: the runtime root. The host builds one over its hub after it has
// loaded the project and installed its field handlers, then calls Run to
// start the runtime threads and Halt to stop them. QelRT is the hub's
// runtime-update handler: OnRTUpdate re-initialises the threads an update
// names and, for timer updates, can wait until the host reports the timer
// datapoints initialised (TimerThread::FinishedDPInit sets the event).
//
// One QelRT per process: the notify handler the value-event thread runs is
// the process's, and so is the scheduler's element count. A second one logs
// a Warning when it is built.
//
// The hub is held weakly; Run, OnRTUpdate and the destructor do nothing with
// a hub that is gone. Run, Halt and the destructor are the host's, one at a
// time; OnRTUpdate and SetFinishedDPInitEvent may run on any thread.
#include <chrono>
#include <functional>
#include <memory>

#include "Config/qelDOM.h"
#include "PAL/qelEvents.h"
#include "Runtime/qelRTDPPolling.h"
#include "Runtime/qelRTDpAsyncWriter.h"
#include "Runtime/qelRTEvent.h"
#include "Runtime/qelRTPrg.h"
#include "Runtime/qelRTScheduler.h"
#include "Runtime/qelRTTimer.h"
#include "Runtime/qelRTValueEvent.h"

class QelRT {
public:
    // The threads OnRTUpdate can re-initialise.
    enum class Thread { ValueEvent, Timer, Scheduler, Program, Polling };
    // Called with the thread just before OnRTUpdate re-initialises it.
    using ReinitializeHook = std::function<void(Thread)>;

    static constexpr std::chrono::milliseconds StartPause{1000};

    explicit QelRT(const std::shared_ptr<QelDOM>& dom);
    // Halts a running runtime, unregisters the callbacks and destroys the
    // threads.
    ~QelRT();
    QelRT(const QelRT&) = delete;
    QelRT& operator=(const QelRT&) = delete;

    // Starts the threads: writer, polling, value event, event, then the program
    // thread, the pause, the timer thread and the scheduler as the runtime
    // configuration switches them. A runtime halted before waits for the
    // timers' initialisation again. Always true.
    bool Run();
    // Stops the threads; false when the runtime was not running.
    bool Halt();
    // Re-initialises the running threads the code names and, for timer
    // updates, waits at most `wait` for the timers' initialisation (the
    // largest value: without limit). Always true.
    bool OnRTUpdate(QelDOM::QelRTThread irt, std::chrono::milliseconds wait);
    // Sets the timers'-initialisation event; false while it is closed.
    bool SetFinishedDPInitEvent() const;

    bool IsRunning() const { return m_running; }

    // The threads; the host reports the timers initialised through
    // GetTimerThread().FinishedDPInit().
    EventThread& GetEventThread() { return m_eventThread; }
    ValueEventThread& GetValueEventThread() { return m_valueEventThread; }
    TimerThread& GetTimerThread() { return m_timerThread; }
    SchedulerRT& GetScheduler() { return m_scheduler; }
    QelRTPrgThread& GetProgramThread() { return m_programThread; }
    DpAsyncWriterThread& GetAsyncWriter() { return m_asyncWriter; }
    DPPollingThread& GetPollingThread() { return m_pollingThread; }

    // Test seams: the pause of Run, the join time-out of every thread and a
    // hook that sees each re-initialisation.
    void SetStartPause(std::chrono::milliseconds pause) { m_startPause = pause; }
    void SetJoinTimeout(std::chrono::milliseconds timeout);
    void SetReinitializeHook(ReinitializeHook hook) { m_reinitializeHook = std::move(hook); }

private:
    void Reinitialize(Thread thread);
    // The timer thread's event reset, then its re-initialisation; only
    // while it runs.
    void RestartTimer();
    void WaitForTimerInit(std::chrono::milliseconds wait);

    std::weak_ptr<QelDOM> m_dom;
    bool m_running = false;
    QelEvents m_events;
    QelEvent m_timerInitDPsComplete{m_events, 1};
    DWORD m_finishedInitCookie = 0;
    DWORD m_rtUpdateCookie = 0;
    DWORD m_schedulerNotifyCookie = 0;
    EventThread m_eventThread;
    ValueEventThread m_valueEventThread;
    TimerThread m_timerThread;
    SchedulerRT m_scheduler;
    QelRTPrgThread m_programThread;
    DpAsyncWriterThread m_asyncWriter;
    DPPollingThread m_pollingThread;

    std::chrono::milliseconds m_startPause = StartPause;
    ReinitializeHook m_reinitializeHook;
};
