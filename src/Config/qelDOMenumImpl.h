#pragma once
// The entry index of QelEnum and the order of sort indices; shared by the
// collection's source files only.
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"

namespace EnumDetail {

// One component of a sort index, converted as std::stoi converts.
struct SortComponent {
    enum Status : unsigned char { Number, NotANumber, OutOfRange };
    int value = 0;
    Status status = Number;
};

SortComponent ConvertComponent(std::string_view text);

// The components of an index converted once, for sorting many entries.
using SortKey = std::vector<SortComponent>;
SortKey MakeSortKey(std::string_view index);

// The order of two sort indices; throws std::invalid_argument or
// std::out_of_range when it reaches a component that is no int.
bool SortIndexLess(std::string_view a, const SortKey& aKey, std::string_view b, const SortKey& bKey);

struct objid {};
struct data {};

// An entry of the index. Only the id is a key, so the entry data may change
// in place; the sort key follows the index text.
class Entry {
public:
    Entry(DWORD entryId, QelEnum::ENUMENTRY entry)
        : id(entryId), m_entry(std::move(entry)), m_key(MakeSortKey(m_entry.sortIndex)) {}

    const QelEnum::ENUMENTRY& Data() const { return m_entry; }
    DWORD Type() const { return m_entry.type; }
    const std::string& Index() const { return m_entry.sortIndex; }
    void SetIndex(std::string index) const {
        m_key = MakeSortKey(index);
        m_entry.sortIndex = std::move(index);
    }
    bool operator<(const Entry& other) const { return SortIndexLess(Index(), m_key, other.Index(), other.m_key); }

    DWORD id;

private:
    mutable QelEnum::ENUMENTRY m_entry;
    mutable SortKey m_key;
};

namespace bmi = boost::multi_index;

// By id (hash) and as a sequence (random access by position).
using EntryIndex =
    bmi::multi_index_container<Entry, bmi::indexed_by<bmi::random_access<bmi::tag<data>>,
                                                      bmi::hashed_unique<bmi::tag<objid>, bmi::member<Entry, DWORD, &Entry::id>>>>;

// What is known of the sequence's order: sorted (every neighbour compared
// without error), sorted but for the entry at one position, or nothing.
class OrderState {
public:
    bool IsSorted() const { return m_misplaced == kSorted; }
    bool IsSortedExcept(DWORD position) const { return m_misplaced == position; }
    void SetSorted() { m_misplaced = kSorted; }
    void SetUnknown() { m_misplaced = kUnknown; }

    // An entry without an index goes last in any case.
    void Appended(DWORD position, bool indexed) {
        if (indexed) m_misplaced = IsSorted() ? position : kUnknown;
    }
    void Erased(DWORD position) {
        if (m_misplaced >= kUnknown || position > m_misplaced) return;
        m_misplaced = position == m_misplaced ? kSorted : m_misplaced - 1;
    }

private:
    static constexpr DWORD kSorted = 0xFFFFFFFF;
    static constexpr DWORD kUnknown = 0xFFFFFFFE;
    DWORD m_misplaced = kSorted;
};

inline bool MarksCollection(DWORD type) { return (type & 3) == 3; }

inline std::shared_ptr<QelObject> Filtered(std::shared_ptr<QelObject> object, DWORD type) {
    if (object && type != 0 && !object->IsTypeOf(type)) return {};
    return object;
}

}  // namespace EnumDetail

struct QelEnum::Impl {
    using Entry = EnumDetail::Entry;
    using EntryIndex = EnumDetail::EntryIndex;
    // Objects resolved under the collection's lock are released only after
    // it: the last owner's destructor may lock this very collection.
    using Held = std::vector<std::shared_ptr<QelObject>>;

    explicit Impl(QelDomContainer& owner) : container(owner) {}

    auto& Sequence() { return entries.get<EnumDetail::data>(); }
    const auto& Sequence() const { return entries.get<EnumDetail::data>(); }

    // The position of an id, NoPosition when it is no member. Lock held.
    DWORD Find(DWORD id) const;
    DWORD PushBack(DWORD id, DWORD type, std::string sortIndex = {});

    // Resolves by id only; callers filter by type once the lock is dropped,
    // or keep the object in a Held list until then.
    std::shared_ptr<QelObject> Resolve(DWORD id) const { return container.GetObjectFromID_ptr(id); }
    std::shared_ptr<QelObject> Resolve(DWORD id, DWORD type, Held& held) const {
        std::shared_ptr<QelObject> object = Resolve(id);
        if (object) held.push_back(object);
        return EnumDetail::Filtered(std::move(object), type);
    }

    DWORD ListMembers(std::string& text, DWORD start, DWORD count, bool names) const;
    // Up to count members whose object is found and accepted; entries without
    // a type code are considered only when `untyped` is true.
    template <class Accept>
    DWORD ListAccepted(std::string& text, DWORD start, DWORD count, bool names, bool untyped, Accept accept) const;

    // Exclusive lock held for these.
    bool Erase(DWORD id);
    // Stable sort by sort index, applied only when it completes.
    void Sort();
    // The same, faster when at most the entry at `moved` is out of order.
    void SortAround(DWORD moved);

    static void RemoveAll(QelEnum& collection, std::vector<const QelEnum*>& visited);

    // Lock order: this lock, then an id list's (the listing filter reads
    // channels' datapoint lists), then the registry's; an id list takes its
    // own lock before the registry's. Deletion takes them one at a time.
    mutable std::shared_mutex lock;
    EntryIndex entries;
    EnumDetail::OrderState order;
    QelDomContainer& container;
};
