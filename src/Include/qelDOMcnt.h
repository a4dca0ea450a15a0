#pragma once
// Templates of the object container: the change-notification list.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "PAL/qelTypes.h"

namespace FunctionListDetail {

// The lists whose CallAll runs on this thread, innermost last.
inline std::vector<const void*>& ListsInCall() {
    thread_local std::vector<const void*> lists;
    return lists;
}

inline bool InCallOf(const void* list) {
    const auto& lists = ListsInCall();
    return std::find(lists.begin(), lists.end(), list) != lists.end();
}

}  // namespace FunctionListDetail

// Callbacks in slots under one reader/writer lock. A cookie is the slot
// index + 1; slots are appended, never moved, and an unregistered slot stays
// empty until a later Register reuses it. CallAll calls the slots it copied
// outside the lock, in slot order, and catches nothing.
//
// Unregister and Clear return only when no call of the removed callables is
// in progress, and a pass already under way on another thread does not start
// them any more: what a callable refers to may go once they return. Made
// inside a CallAll of this list on the same thread they cannot wait for it
// (a callable may unregister itself): then they only empty the slots, and
// the passes under way still call what they copied.
template <typename Signature>
class FunctionList {
public:
    using Function = std::function<Signature>;

    FunctionList() = default;
    FunctionList(const FunctionList&) = delete;
    FunctionList& operator=(const FunctionList&) = delete;
    ~FunctionList() { Clear(); }

    DWORD Register(Function&& callable) {
        auto entry = std::make_shared<Entry>(std::move(callable));
        std::unique_lock lock(m_lock);
        for (std::size_t index = 0; index < m_slots.size(); ++index) {
            if (!m_slots[index]) {
                m_slots[index] = std::move(entry);
                return static_cast<DWORD>(index + 1);
            }
        }
        m_slots.push_back(std::move(entry));
        return static_cast<DWORD>(m_slots.size());
    }

    bool Unregister(DWORD cookie) {
        if (cookie == 0) return false;
        std::shared_ptr<Entry> released;  // destroyed after the lock is dropped
        {
            std::unique_lock lock(m_lock);
            const std::size_t index = cookie - 1;
            if (index >= m_slots.size()) return false;
            released = std::exchange(m_slots[index], nullptr);
        }
        if (released) Retire(*released);
        return true;
    }

    template <typename... Args>
    void CallAll(const Args&... args) const {
        std::vector<std::shared_ptr<Entry>> pass;
        {
            std::shared_lock lock(m_lock);
            if (m_slots.empty()) return;  // the common case: no copy, no allocation
            pass = m_slots;
        }
        const InCall inCall(this);
        for (const std::shared_ptr<Entry>& entry : pass)
            if (entry) entry->Call(args...);
    }

    // Destroys every callable, outside the lock; the slots go with them.
    void Clear() {
        std::vector<std::shared_ptr<Entry>> released;
        {
            std::unique_lock lock(m_lock);
            released.swap(m_slots);
        }
        for (const std::shared_ptr<Entry>& entry : released)
            if (entry) Retire(*entry);
    }

    std::size_t SlotCount() const {
        std::shared_lock lock(m_lock);
        return m_slots.size();
    }

private:
    // One registered callable with the count of its calls in progress.
    struct Entry {
        explicit Entry(Function&& callable) : function(std::move(callable)) {}

        template <typename... Args>
        void Call(const Args&... args) {
            {
                std::lock_guard hold(lock);
                if (retired) return;
                ++inFlight;
            }
            const Done done{*this};
            if (function) function(args...);
        }

        struct Done {
            Entry& entry;
            ~Done() {
                std::lock_guard hold(entry.lock);
                if (--entry.inFlight == 0) entry.idle.notify_all();
            }
        };

        Function function;
        std::mutex lock;
        std::condition_variable idle;
        unsigned inFlight = 0;
        bool retired = false;
    };

    // Marks this thread as inside a CallAll of the list.
    class InCall {
    public:
        explicit InCall(const void* list) { FunctionListDetail::ListsInCall().push_back(list); }
        ~InCall() { FunctionListDetail::ListsInCall().pop_back(); }
        InCall(const InCall&) = delete;
        InCall& operator=(const InCall&) = delete;
    };

    void Retire(Entry& entry) const {
        if (FunctionListDetail::InCallOf(this)) return;
        std::unique_lock hold(entry.lock);
        entry.retired = true;
        entry.idle.wait(hold, [&entry] { return entry.inFlight == 0; });
        const Function released = std::move(entry.function);  // released on the caller's thread
        hold.unlock();
    }

    mutable std::shared_mutex m_lock;
    std::vector<std::shared_ptr<Entry>> m_slots;
};
