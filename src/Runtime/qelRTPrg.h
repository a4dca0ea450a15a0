#pragma once
// The program threads. QelRTPrgThread ("QelRTPrgThread") activates the
// programs whose active-state datapoint holds true when it starts and at
// each re-initialise bit, and asks the runtime for an update of code 2 in
// between. QelRTPrgNotifyThread ("QelRTPrgNotify"), which the program
// thread holds and starts and stops with itself, ends a program's running
// state once the scheduler has no job of that program left: the scheduler's
// executed-job reports reach it through OnNotifyFromScheduler.
#include <chrono>
#include <deque>
#include <shared_mutex>

#include "Runtime/qelRTWorkerThread.h"

class QelDOM;

class QelRTPrgNotifyThread : public QelRTWorkerThread {
public:
    QelRTPrgNotifyThread();
    ~QelRTPrgNotifyThread() override;

    // Queues the entry id of an executed job and sets the data bit. The
    // queue keeps its entries across Stop and Start.
    void AddEntryToNotifyList(unsigned int id);

    const QelEvent& GetDataEvent() const { return m_dataEvent; }

protected:
    DWORD Run() override;

private:
    // Handles the queued ids until the queue is empty or the stop bit is set.
    void Drain(const QelDOM& dom);
    bool TakeFront(unsigned int& id);

    QelEvent m_dataEvent{m_events, 2};
    std::shared_mutex m_listLock;
    std::deque<unsigned int> m_notifyList;
};

class QelRTPrgThread : public QelRTWorkerThread {
public:
    static constexpr std::chrono::milliseconds DefaultUpdateWait{30000};

    QelRTPrgThread();
    ~QelRTPrgThread() override;

    // Starts the notify thread, then the own thread.
    bool Start();
    // Sets the stop bit, stops the notify thread, then closes the own thread.
    bool Stop();

    // Queues the scheduler's report while this thread runs; drops it otherwise.
    void OnNotifyFromScheduler(unsigned int id);
    void AddEntryToNotifyList(unsigned int id);
    // Activates the qualifying programs, requests the runtime update (code 2),
    // then triggers them with an Empty value. False without collection 15.
    bool InitAllPrograms();

    // The wait passed with the runtime update of InitAllPrograms.
    void SetUpdateWait(std::chrono::milliseconds wait) { m_updateWait = wait; }
    std::chrono::milliseconds GetUpdateWait() const { return m_updateWait; }

    // The runtime root sets this bit directly.
    const QelEvent& GetReinitializeEvent() const { return m_reinitEvent; }
    QelRTPrgNotifyThread& GetNotifyThread() { return m_notifyThread; }

protected:
    DWORD Run() override;

private:
    QelEvent m_reinitEvent{m_events, 2};
    QelRTPrgNotifyThread m_notifyThread;
    std::chrono::milliseconds m_updateWait = DefaultUpdateWait;
};
