#pragma once
// Templates of the object container: the change-notification list.
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "PAL/qelTypes.h"

// Callbacks in slots under one reader/writer lock. A cookie is the slot
// index + 1; slots are appended, never moved, and an unregistered slot stays
// empty until a later Register reuses it. CallAll calls a copy of the slots
// outside the lock, in slot order, and catches nothing.
template <typename Signature>
class FunctionList {
public:
    using Function = std::function<Signature>;

    FunctionList() = default;
    FunctionList(const FunctionList&) = delete;
    FunctionList& operator=(const FunctionList&) = delete;
    ~FunctionList() { Clear(); }

    DWORD Register(Function&& callable) {
        std::unique_lock lock(m_lock);
        for (std::size_t index = 0; index < m_slots.size(); ++index) {
            if (!m_slots[index]) {
                m_slots[index] = std::move(callable);
                return static_cast<DWORD>(index + 1);
            }
        }
        m_slots.push_back(std::move(callable));
        return static_cast<DWORD>(m_slots.size());
    }

    bool Unregister(DWORD cookie) {
        if (cookie == 0) return false;
        Function released;  // destroyed after the lock is dropped
        std::unique_lock lock(m_lock);
        const std::size_t index = cookie - 1;
        if (index >= m_slots.size()) return false;
        released = std::exchange(m_slots[index], nullptr);
        lock.unlock();
        return true;
    }

    template <typename... Args>
    void CallAll(const Args&... args) const {
        std::vector<Function> pass;
        {
            std::shared_lock lock(m_lock);
            pass = m_slots;
        }
        for (const Function& callable : pass)
            if (callable) callable(args...);
    }

    // Destroys every callable, outside the lock; the slots go with them.
    void Clear() {
        std::vector<Function> released;
        {
            std::unique_lock lock(m_lock);
            released.swap(m_slots);
        }
    }

    std::size_t SlotCount() const {
        std::shared_lock lock(m_lock);
        return m_slots.size();
    }

private:
    mutable std::shared_mutex m_lock;
    std::vector<Function> m_slots;
};
