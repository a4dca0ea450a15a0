/*
 * Keeps the event pairs in one flat array sorted by source, so a lookup is a binary search and an
 * insertion or removal shifts the tail. The vector's size is the capacity, and m_count marks where
 * the used pairs end. Public methods take the lock once and leave the work to the Locked helpers,
 * which must not lock again because std::mutex is not recursive.
 */
#include "Config/qelValueEventing.h"

#include <algorithm>

#include "Config/qelDOMcnt.h"

QelValueEventing::QelValueEventing(ContainerManaged mode, QelDomContainer& container)
    : Typed(mode, container, "ValueEventing", ObjectId) {}

QelValueEventing::QelValueEventing(QelDomContainer& container) : QelValueEventing(Unmanaged, container) {}

QelValueEventing::~QelValueEventing() { Free(); }

// Searches the used pairs alone and gives m_count when every source is smaller, so callers test
// the position before reading an entry.
DWORD QelValueEventing::LowerBoundLocked(DWORD source) const {
    const auto used = m_entries.begin() + m_count;
    const auto first = std::lower_bound(m_entries.begin(), used, source,
                                        [](const VALUE_EVENT& entry, DWORD s) { return entry.source < s; });
    return static_cast<DWORD>(first - m_entries.begin());
}

// With sources 3, 5, 5, 9, a new pair of source 5 passes indexes 1 and 2, lands at 3 and moves 9
// to 4.
DWORD QelValueEventing::AddLocked(DWORD source, DWORD target) {
    DWORD position = LowerBoundLocked(source);
    for (; position < m_count && m_entries[position].source == source; ++position)
        if (m_entries[position].target == target) return position;
    // Checked after the duplicate search, so a full table still finds an existing pair; Add takes
    // this result as the cue to grow.
    if (m_count == m_entries.size()) return InvalidId;
    // Behind the pairs of the source, before the first greater source.
    std::copy_backward(m_entries.begin() + position, m_entries.begin() + m_count, m_entries.begin() + m_count + 1);
    m_entries[position] = VALUE_EVENT{source, target};
    ++m_count;
    return position;
}

DWORD QelValueEventing::Add(DWORD source, DWORD target, bool grow) {
    if (source == InvalidId || target == InvalidId) return InvalidId;
    std::lock_guard lock(m_lock);
    const DWORD position = AddLocked(source, target);
    if (position != InvalidId || !grow) return position;
    ResizeLocked(static_cast<DWORD>(m_entries.size()) + GrowBy);
    return AddLocked(source, target);
}

bool QelValueEventing::BSearch(DWORD source, DWORD& index) const {
    std::lock_guard lock(m_lock);
    const DWORD position = LowerBoundLocked(source);
    if (position == m_count || m_entries[position].source != source) return false;
    index = position;
    return true;
}

QelValueEventing::VALUE_EVENT QelValueEventing::GetValueEventAt(DWORD index) const {
    std::lock_guard lock(m_lock);
    return index < m_entries.size() ? m_entries[index] : VALUE_EVENT{};
}

void QelValueEventing::Remove(DWORD index) {
    std::lock_guard lock(m_lock);
    if (index >= m_count) return;
    std::copy(m_entries.begin() + index + 1, m_entries.begin() + m_count, m_entries.begin() + index);
    --m_count;
    // The last pair was copied down, so its old place must become free again.
    m_entries[m_count] = VALUE_EVENT{};
}

void QelValueEventing::ResizeLocked(DWORD capacity) {
    // The storage below grows geometrically, so growing by GrowBy at a time
    // copies each pair a bounded number of times; a throwing allocation leaves
    // the table as it was.
    const bool shrinking = capacity < m_entries.size();
    m_entries.resize(capacity);
    if (shrinking) m_entries.shrink_to_fit();
    m_count = std::min(m_count, capacity);
}

void QelValueEventing::Resize(DWORD capacity) {
    std::lock_guard lock(m_lock);
    ResizeLocked(capacity);
}

void QelValueEventing::Free() {
    std::lock_guard lock(m_lock);
    // Swapping with a temporary releases the memory, which clear() would keep.
    std::vector<VALUE_EVENT>().swap(m_entries);
    m_count = 0;
}

DWORD QelValueEventing::GetCount() const {
    std::lock_guard lock(m_lock);
    return m_count;
}

DWORD QelValueEventing::GetCapacity() const {
    std::lock_guard lock(m_lock);
    return static_cast<DWORD>(m_entries.size());
}
