#pragma once
#include <pthread.h>

#include <atomic>
#include <string>

#include "PAL/qelError.h"
#include "PAL/qelTypes.h"

// Interface of every worker thread.
class QelThreadImpl {
public:
    virtual ~QelThreadImpl() = default;

    virtual bool IsOpen() const = 0;
    virtual bool IsRunning() const = 0;
    virtual bool Create() = 0;
    virtual bool Close() = 0;
    virtual bool Suspend() = 0;
    virtual bool Resume() = 0;
    virtual bool Terminate() = 0;
    virtual DWORD ThreadFunction() = 0;

    const std::string& GetThreadName() const { return m_threadName; }
    LONGLONG GetJoinTimeout() const { return m_joinTimeout; }

protected:
    QelThreadImpl(std::string name, LONGLONG joinTimeoutMs) : m_threadName(std::move(name)), m_joinTimeout(joinTimeoutMs) {}

    std::string m_threadName;
    LONGLONG m_joinTimeout;  // milliseconds
};

// A named, joinable POSIX thread running the derived class's ThreadFunction.
// Close from another thread joins (cancelling after the join time-out);
// Close from the thread itself detaches. A derived class must close its
// thread in its own destructor: the thread runs the derived ThreadFunction.
class QelThread : public QelThreadImpl, public QelError {
public:
    static constexpr LONGLONG DefaultJoinTimeout = 5000;
    static constexpr std::size_t MaxNameLength = 15;

    explicit QelThread(std::string name, LONGLONG joinTimeoutMs = DefaultJoinTimeout)
        : QelThreadImpl(std::move(name), joinTimeoutMs) {}
    ~QelThread() override;
    QelThread(const QelThread&) = delete;
    QelThread& operator=(const QelThread&) = delete;

    bool IsOpen() const override { return m_open.load(); }
    // False once the thread function has returned, even before the thread is closed.
    bool IsRunning() const override { return m_open.load() && m_handle.load() != 0 && !m_ended.load(); }
    bool Create() override;
    bool Close() override;
    bool Suspend() override;
    bool Resume() override;
    bool Terminate() override;

    pthread_t GetHandle() const { return m_handle.load(); }
    // True on the thread this object runs.
    bool IsCallingThread() const;

    static void* ThreadProc(void* argument);

private:
    bool CloseBySelf(pthread_t handle);
    bool Join(pthread_t handle, pthread_t caller);

    std::atomic<pthread_t> m_handle{0};
    // The handle an owner that wins the close joins: a thread closing itself
    // clears m_handle before it may lose that race, never this one.
    std::atomic<pthread_t> m_joinHandle{0};
    std::atomic<bool> m_open{false};
    // Set when the thread function returns: a function that ends before
    // Create has set the open flag leaves the thread open until Close.
    std::atomic<bool> m_ended{false};
};

// Guard on the stack of ThreadProc: reports a thread cancelled inside its
// ThreadFunction (the unwinding destroys it while the flag is still set).
class QelThreadContext {
public:
    explicit QelThreadContext(QelThread* thread) : m_inFunction(true), m_pThread(thread) {}
    ~QelThreadContext();
    QelThreadContext(const QelThreadContext&) = delete;
    QelThreadContext& operator=(const QelThreadContext&) = delete;

    bool m_inFunction;
    QelThread* m_pThread;
};
