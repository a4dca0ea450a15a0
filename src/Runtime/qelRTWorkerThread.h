#pragma once
// The frame of every runtime thread: a QelThread with its own named event set
// and a stop bit. Start clears the stop bit and creates the thread; Stop sets
// it and closes the thread (a join for at most the join time-out, then a
// cancellation). Bits other than stop keep their state across Stop and Start.
// The event set is opened by the constructor and closed by the destructor.
//
// ThreadFunction defers cancellation first thing and then runs the class's
// body (Run), whose every wait includes the stop bit: the cancellation after
// the join time-out can only act at a wait or inside a field handler, never
// while a ring buffer, an allocation or a registry lock is held. A body that
// ends at the stop bit of Stop leaves the closing to Stop, so that Stop joins
// the thread and reports success.
//
// A derived class stops its thread in its own destructor: the thread runs the
// derived body.
#include <atomic>
#include <chrono>
#include <string>

#include "PAL/qelEvents.h"
#include "PAL/qelThread.h"
#include "PAL/qelTypes.h"

class QelRTWorkerThread : public QelThread {
public:
    static constexpr LONGLONG JoinTimeout = 5000;
    // The pause of a destructor that stopped a running thread.
    static constexpr std::chrono::milliseconds PauseAfterStop{1000};

    ~QelRTWorkerThread() override;

    bool Start();
    bool Stop();

    QelEvents& GetEvents() { return m_events; }
    const QelEvents& GetEvents() const { return m_events; }
    const QelEvent& GetStopEvent() const { return m_stopEvent; }
    // The time Close waits for the thread before it cancels it.
    void SetJoinTimeout(std::chrono::milliseconds timeout) { m_joinTimeout = timeout.count(); }

    DWORD ThreadFunction() final;

protected:
    QelRTWorkerThread(std::string threadName, std::string eventsName, unsigned stopBit);

    // The stop bit, tested without waiting and without clearing it.
    bool StopRequested() { return m_events.Wait(m_stopEvent.Mask(), std::chrono::milliseconds::zero(), false, false) != 0; }
    // The body of the thread; its result is the thread's exit value.
    virtual DWORD Run() = 0;

    // Stop with a step between setting the stop bit and closing.
    template <class Step>
    bool StopWith(Step&& beforeClose) {
        m_stopping.store(true);
        m_stopEvent.Set();
        beforeClose();
        const bool closed = Close();
        m_stopping.store(false);
        return closed;
    }

    QelEvents m_events;
    QelEvent m_stopEvent;

private:
    // Set while Stop runs: its Close follows the stop bit.
    std::atomic<bool> m_stopping{false};
};
