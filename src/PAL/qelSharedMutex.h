#pragma once
// A reader/writer lock that prefers readers: a reader waits only while a
// writer holds the lock, never for a writer that waits. Readers that meet a
// waiting writer cannot deadlock with it through a second lock taken in the
// opposite order, whatever the platform's default lock does.
//
// A shared lock costs one atomic increment and its release one decrement, on
// a cache line of the lock's own. Writers are serialised among themselves by
// a mutex and take the lock only when no reader holds it, so a stream of
// readers can keep a writer waiting.
#include <atomic>
#include <cstdint>
#include <mutex>

class QelSharedMutex {
public:
    QelSharedMutex() = default;
    QelSharedMutex(const QelSharedMutex&) = delete;
    QelSharedMutex& operator=(const QelSharedMutex&) = delete;

    void lock_shared() {
        while ((m_state.fetch_add(1) & kWriter) != 0) {
            unlock_shared();
            WaitWhileWriting();
        }
    }

    void unlock_shared() {
        m_state.fetch_sub(1);
        if (m_waiting.load() != 0) m_state.notify_all();
    }

    void lock() {
        m_writers.lock();
        for (std::uint32_t readers = 0; !m_state.compare_exchange_weak(readers, kWriter); readers = 0)
            if (readers != 0) Wait(readers);
    }

    void unlock() {
        m_state.fetch_sub(kWriter);
        if (m_waiting.load() != 0) m_state.notify_all();
        m_writers.unlock();
    }

private:
    static constexpr std::uint32_t kWriter = 0x80000000u;

    // The counter of waiting threads is raised before the state is read
    // again and read after the state changed (both sequentially consistent),
    // so a change either is seen before sleeping or is followed by a wake-up.
    void Wait(std::uint32_t seen) {
        m_waiting.fetch_add(1);
        m_state.wait(seen);
        m_waiting.fetch_sub(1);
    }
    void WaitWhileWriting() {
        for (std::uint32_t state; ((state = m_state.load()) & kWriter) != 0;) Wait(state);
    }

    // Reader count, plus kWriter while a writer holds the lock. Readers that
    // meet a writer raise the count briefly before they step back.
    alignas(64) std::atomic<std::uint32_t> m_state{0};
    std::mutex m_writers;
    // Threads sleeping on m_state; read by every release, written rarely.
    alignas(64) std::atomic<std::uint32_t> m_waiting{0};
};
