#pragma once
// A fixed ring of slots through which producers on any thread hand entries to
// one consumer. It holds at most Slots - 1 entries; a full ring drops its
// oldest entry to keep the newest. Slots are never allocated or freed after
// construction: an entry is copied into its slot, and a slot's text keeps its
// storage.
#include <array>
#include <cstddef>
#include <mutex>

#include "PAL/qelLog.h"
#include "PAL/qelTypes.h"

template <class Entry, std::size_t Slots>
class QelRTRingBuffer {
public:
    static_assert(Slots >= 2);
    static constexpr std::size_t Capacity = Slots - 1;

    // `name` appears in the overflow line: "Lost element of <name>! LostCounter:<n>".
    explicit QelRTRingBuffer(const char* name) : m_name(name) {}
    QelRTRingBuffer(const QelRTRingBuffer&) = delete;
    QelRTRingBuffer& operator=(const QelRTRingBuffer&) = delete;

    // Stores a copy as the newest entry; false when that dropped the oldest.
    // The overflow line is written after the mutex is released.
    template <class Fill>
    bool InsertWith(Fill&& fill) {
        DWORD lost = 0;
        {
            std::lock_guard lock(m_mutex);
            fill(m_slots[m_write]);
            m_write = Next(m_write);
            if (m_write == m_read) {
                lost = ++m_lostCounter;
                m_read = Next(m_write);
            }
        }
        if (lost == 0) return true;
        QEL_LOG_AS(Error, "Insert", "Lost element of {}! LostCounter:{}", m_name, lost);
        return false;
    }

    // Copies the oldest entry into `out` and takes it out; false, with `out`
    // untouched, when the ring is empty.
    bool Remove(Entry& out) {
        std::lock_guard lock(m_mutex);
        if (m_write == m_read) return false;
        out = m_slots[m_read];
        m_read = Next(m_read);
        return true;
    }

    bool IsEmpty() const {
        std::lock_guard lock(m_mutex);
        return m_write == m_read;
    }
    std::size_t Size() const {
        std::lock_guard lock(m_mutex);
        return (m_write + Slots - m_read) % Slots;
    }
    DWORD GetLostCounter() const {
        std::lock_guard lock(m_mutex);
        return m_lostCounter;
    }

private:
    static DWORD Next(DWORD index) { return static_cast<DWORD>((index + 1) % Slots); }

    std::array<Entry, Slots> m_slots{};
    DWORD m_write = 0;
    DWORD m_read = 0;
    DWORD m_lostCounter = 0;
    mutable std::mutex m_mutex;
    const char* m_name;
};
