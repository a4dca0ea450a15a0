#pragma once
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>

#include "PAL/qelError.h"
#include "PAL/qelTypes.h"

// Interface of an event set.
class QelEventsImpl {
public:
    virtual ~QelEventsImpl() = default;

    virtual bool IsOpen() const = 0;
    virtual bool Create(std::string name) = 0;
    virtual bool Close() = 0;
    virtual bool Set(DWORD mask) = 0;
    virtual bool Reset(DWORD mask) = 0;
    virtual DWORD Wait(DWORD mask, std::chrono::milliseconds timeout, bool waitAll, bool autoReset) = 0;

    const std::string& GetName() const { return m_name; }

protected:
    std::string m_name{"<unnamed events>"};
};

// A named set of 32 event bits (bit n-1 is event n) that threads set, reset
// and wait for. Waits run on CLOCK_MONOTONIC and cannot be cancelled while
// the set's mutex is held outside the condition wait. Set and Reset change
// the bits without the mutex and take it only to wake waiters.
class QelEvents : public QelError, public QelEventsImpl {
public:
    static constexpr std::chrono::milliseconds Infinite = std::chrono::milliseconds::max();

    QelEvents() = default;
    ~QelEvents() override;
    QelEvents(const QelEvents&) = delete;
    QelEvents& operator=(const QelEvents&) = delete;

    bool IsOpen() const override { return m_open.load(); }
    bool Create(std::string name = {}) override;
    bool Close() override;
    bool Set(DWORD mask) override;
    bool Reset(DWORD mask) override;
    // Returns the masked bits that were set when the wait ended, 0 at the
    // time-out. A negative time-out counts as 0; Infinite, or one whose
    // deadline cannot be represented, waits without limit.
    DWORD Wait(DWORD mask, std::chrono::milliseconds timeout, bool waitAll, bool autoReset) override;
    DWORD WaitUntimed(DWORD mask, bool waitAll, bool autoReset);
    DWORD WaitTimed(DWORD mask, std::chrono::milliseconds timeout, bool waitAll, bool autoReset);

    static bool getTimeOfDayTS(timespec& now);
    static void mutexCleanup(void* mutex);

private:
    // deadline null: no limit; noWait: test the bits only.
    DWORD WaitLocked(DWORD mask, const timespec* deadline, bool noWait, bool waitAll, bool autoReset);
    bool ChangeBits(DWORD mask, bool set);

    // Set and Reset change the bits atomically without the mutex; a waiter
    // tests and clears under it, so one Set ends one auto-reset wait.
    std::atomic<DWORD> m_events{0};
    // Threads from before their first test of the bits to the end of their wait.
    std::atomic<unsigned> m_waiters{0};
    pthread_mutex_t m_mutex{};
    pthread_cond_t m_condition{};
    std::atomic<bool> m_open{false};
};

// One event of a set: the set and the event's bit.
class QelEvent {
public:
    QelEvent(QelEvents& events, unsigned n);

    QelEvents* Events() const { return m_pEvents; }
    DWORD Mask() const { return m_mask; }

    bool Set() const { return m_pEvents->Set(m_mask); }
    bool Reset() const { return m_pEvents->Reset(m_mask); }
    bool Wait(std::chrono::milliseconds timeout, bool autoReset) const {
        return m_pEvents->Wait(m_mask, timeout, false, autoReset) != 0;
    }

private:
    QelEvents* m_pEvents;
    DWORD m_mask;
};

// Several events of one set; Wait reports which of them ended the wait.
class QelMultiEvents {
public:
    QelMultiEvents(QelEvents& events, int count, const int* numbers);

    DWORD Mask() const { return m_mask; }
    DWORD Count() const { return m_count; }

    // 0 when the handle is empty or the wait timed out; otherwise 1 + the
    // position, among the handle's events in ascending order, of the lowest
    // signalled one (for events 1..count: 1 + its index).
    int Wait(std::chrono::milliseconds timeout, bool autoReset) const;

private:
    QelEvents* m_pEvents;
    DWORD m_mask = 0;
    DWORD m_count = 0;
};
