#pragma once
// A reader/writer lock that knows the thread holding it exclusively. A
// request from that thread is refused at once (false, Error line) instead of
// waiting for itself; the lock is not recursive.
#include <atomic>
#include <shared_mutex>
#include <string_view>
#include <thread>

class QelRuleLock {
public:
    // False, without waiting, when the calling thread holds the lock exclusively.
    bool LockExclusive(std::string_view caller);
    bool LockShared(std::string_view caller);
    void UnlockExclusive();
    void UnlockShared() { m_mutex.unlock_shared(); }

    // Scoped holds; test with the bool conversion.
    class Exclusive {
    public:
        Exclusive(QelRuleLock& lock, std::string_view caller) : m_lock(lock), m_held(lock.LockExclusive(caller)) {}
        ~Exclusive() {
            if (m_held) m_lock.UnlockExclusive();
        }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        explicit operator bool() const { return m_held; }

    private:
        QelRuleLock& m_lock;
        bool m_held;
    };
    class Shared {
    public:
        Shared(QelRuleLock& lock, std::string_view caller) : m_lock(lock), m_held(lock.LockShared(caller)) {}
        ~Shared() { Release(); }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        explicit operator bool() const { return m_held; }
        void Release() {
            if (m_held) m_lock.UnlockShared();
            m_held = false;
        }

    private:
        QelRuleLock& m_lock;
        bool m_held;
    };

private:
    bool OwnedByCaller(std::string_view caller) const;

    std::shared_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
};
