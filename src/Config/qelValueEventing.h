#pragma once
// QelValueEventing: the table of (source datapoint, target object) pairs that
// tells the runtime which objects to write when a datapoint's value changes.
// Pairs stay sorted by source id, those of one source in the order added, no
// pair twice. The hub embeds one table under id 10.
#include <mutex>
#include <vector>

#include "Config/qelDOMobj.h"
#include "PAL/qelTypes.h"

class QelValueEventing : public DOM::Typed<QelValueEventing, QelObject> {
public:
    static constexpr DWORD ObjectId = 10;
    // Capacity added when a growing Add finds the table full.
    static constexpr DWORD GrowBy = 10;

    // A free entry has both ids all ones.
    struct VALUE_EVENT {
        DWORD source = InvalidId;
        DWORD target = InvalidId;

        bool operator==(const VALUE_EVENT&) const = default;
    };

    QelValueEventing(ContainerManaged mode, QelDomContainer& container);
    explicit QelValueEventing(QelDomContainer& container);
    ~QelValueEventing() override;

    // Inserts the pair behind every pair of its source and returns its index;
    // an existing pair returns its index unchanged. A full table grows by
    // GrowBy when `grow` is set, otherwise the result is all ones, as it is for
    // an all-ones id.
    DWORD Add(DWORD source, DWORD target, bool grow);
    // The index of the first pair of the source; false (index untouched) when
    // there is none.
    bool BSearch(DWORD source, DWORD& index) const;
    // A copy of the entry; a free entry for an index at or beyond the capacity.
    VALUE_EVENT GetValueEventAt(DWORD index) const;
    // Removes the pair at an index below the count; other indices do nothing.
    void Remove(DWORD index);
    // Keeps the first min(count, capacity) pairs.
    void Resize(DWORD capacity);
    void Free();
    void RemoveAll() { Free(); }

    DWORD GetCount() const;
    DWORD GetCapacity() const;

private:
    DWORD LowerBoundLocked(DWORD source) const;
    DWORD AddLocked(DWORD source, DWORD target);
    void ResizeLocked(DWORD capacity);

    mutable std::mutex m_lock;
    std::vector<VALUE_EVENT> m_entries;  // one per unit of capacity; from m_count on all free
    DWORD m_count = 0;
};
