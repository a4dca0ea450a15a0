/*
 * Keeps objects in three hash maps split by id range, each with its own capacity and rising id
 * counter. Calls that touch the maps take m_lock, shared for lookups and walks and exclusive for
 * changes, then work on Impl, whose methods take no lock themselves. A new entry passes from
 * Add_ptr through Insert or Allocate to AddObject, which checks the limits, and to Emplace, which
 * raises the counter, stores the entry and writes the id into the object. Lookups hand out shared
 * pointers made by Entry::Share, so what a caller's pointer owns depends on how the object was
 * registered. Removal takes entries out under the lock and releases them after it.
 */
#include "Config/qelObjectMap.h"

#include "Config/qelDOMenum.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include <array>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "Config/qelDOM.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMobj.h"
#include "Config/qelGuardDetail.h"
#include "Config/qelManageObj.h"
#include "PAL/qelLog.h"

namespace {

using RangeIndex = unsigned short;

struct RangeLimits {
    DWORD last;      // highest id of the range
    DWORD capacity;  // objects
    DWORD firstNext; // initial counter
};

// Range 1 spans 999000 ids but holds at most 500000 objects, so it can be full while ids are left.
// Range 0 starts counting at 1 because id 0 is a request for a new id in Add_ptr. Range 2 ends one
// below InvalidId.
constexpr std::array<RangeLimits, 3> s_ranges{{
    {999, 1000, 1},
    {999999, 500000, 1000},
    {0xFFFFFFFE, 1000000, 1000000},
}};

// 999 gives range 0, 1000 and 999999 give 1, and 1000000 gives 2. InvalidId would land in range 2,
// so callers must sort it out first.
constexpr RangeIndex RangeOf(DWORD id) { return id < 1000 ? 0 : id < 1000000 ? 1 : 2; }

using QelGuard::Guarded;

}  // namespace

struct QelObjectMap::Impl {
    // One registered object. An entry marked `sharesOwner` never owns its
    // object: it hands out the pointer of the object's own owner while a
    // shared pointer owns it, and a pointer that owns nothing otherwise.
    struct Entry {
        std::shared_ptr<QelObject> object;
        bool sharesOwner = false;

        // The owner is looked up at each call because it may appear or go after registration. The
        // object itself must still exist, since weak_from_this reads it; an entry that does not
        // own its object has to be removed before the object dies.
        std::shared_ptr<QelObject> Share() const {
            if (sharesOwner)
                if (std::shared_ptr<QelObject> owner = object->weak_from_this().lock()) return owner;
            return object;
        }
    };

    // Open addressing: a lookup reads one group of slots, not a bucket and a node.
    using Map = boost::unordered_flat_map<DWORD, Entry>;

    struct Range {
        Map objects;
        // Only rises until DeleteAll resets it, so Allocate does not reuse the id of a removed
        // object before then.
        DWORD next;
    };

    std::array<Range, 3> ranges{{{{}, s_ranges[0].firstNext}, {{}, s_ranges[1].firstNext}, {{}, s_ranges[2].firstNext}}};

    // The result points into the flat map, where an insertion may move the entries. Use it under
    // the lock and before the next change to the map.
    const Entry* Find(DWORD id) const {
        const Map& objects = ranges[RangeOf(id)].objects;
        const auto it = objects.find(id);
        return it == objects.end() ? nullptr : &it->second;
    }

    std::shared_ptr<QelObject> Lookup(DWORD id) const {
        const Entry* held = id == InvalidId ? nullptr : Find(id);
        return held != nullptr ? held->Share() : nullptr;
    }

    // Insertion of a shared object at the given id.
    DWORD Insert(DWORD id, const std::shared_ptr<QelObject>& object) {
        if (id == InvalidId || !object) return InvalidId;
        // Adding the same object again is a success without a second entry; an id held by another
        // object is refused.
        if (const Entry* held = Find(id)) return held->object.get() == object.get() ? id : InvalidId;
        return AddObject(RangeOf(id), id, object);
    }

    // Insertion of a raw object; an id held by another object gives the
    // range's next id.
    std::shared_ptr<QelObject> Insert(DWORD id, QelObject* object) {
        if (id == InvalidId || object == nullptr) return {};
        if (const Entry* held = Find(id)) {
            if (held->object.get() == object) return held->Share();
            // With 1000 taken and the counter at 1001, the newcomer is stored under 1001, and its
            // own id changes to match.
            return Allocate(RangeOf(id), object);
        }
        return AddObject(RangeOf(id), id, object);
    }

    DWORD Allocate(RangeIndex range, const std::shared_ptr<QelObject>& object) {
        return AddObject(range, ranges[range].next, object);
    }
    std::shared_ptr<QelObject> Allocate(RangeIndex range, QelObject* object) {
        return AddObject(range, ranges[range].next, object);
    }

    DWORD AddObject(RangeIndex range, DWORD id, const std::shared_ptr<QelObject>& object) {
        return Guarded("AddObject", InvalidId, [&] {
            if (!object || !CanInsert(range, id)) return InvalidId;
            return Emplace(range, id, [&] { return Entry{object}; }) ? id : InvalidId;
        });
    }

    std::shared_ptr<QelObject> AddObject(RangeIndex range, DWORD id, QelObject* object) {
        return Guarded("AddObject", std::shared_ptr<QelObject>(), [&]() -> std::shared_ptr<QelObject> {
            if (object == nullptr || !CanInsert(range, id)) return {};
            // The pointer is made inside Emplace, once the slot is won. Wrapping the raw object
            // earlier could make an owning pointer that destroys the caller's object when the id
            // turns out to be taken.
            const Entry* entry = Emplace(range, id, [&] { return Wrap(id, object); });
            return entry != nullptr ? entry->Share() : nullptr;
        });
    }

    bool CanInsert(RangeIndex range, DWORD id) const {
        // Capacity counts the objects present, not the ids used, so a removal makes room again.
        if (ranges[range].objects.size() >= s_ranges[range].capacity) {
            QEL_LOG(Error, "Add failed! No size in array index = {}", range);
            return false;
        }
        // An exhausted counter must not run into the next range.
        if (id == InvalidId || id > s_ranges[range].last) {
            QEL_LOG(Error, "Add failed! No free ID exists in array index = {}", range);
            return false;
        }
        return true;
    }

    // Raises the counter, then makes the entry; an entry is either complete
    // or absent.
    template <class MakeEntry>
    const Entry* Emplace(RangeIndex range, DWORD id, MakeEntry&& makeEntry) {
        Range& record = ranges[range];
        // Ids chosen by the caller move the counter too: storing 5000 while it stands at 1000 sets
        // it to 5001. CanInsert has already refused InvalidId, so the highest id, 0xFFFFFFFE,
        // gives 0xFFFFFFFF and the sum cannot wrap to 0. After 999999 the counter of range 1 is
        // 1000000, which CanInsert refuses as beyond the range.
        if (record.next < id + 1) record.next = id + 1;
        const auto [it, inserted] = record.objects.try_emplace(id);
        if (!inserted) {
            QEL_LOG(Error, "Add failed in array index = {}", range);
            return nullptr;
        }
        try {
            it->second = makeEntry();
        } catch (...) {
            // Walks and lookups use the object pointer without a null check, so the still empty
            // entry must not stay in the map.
            record.objects.erase(it);
            throw;
        }
        // Written last, so that an add that fails leaves the object with its former id.
        it->second.object->m_id = id;
        return &it->second;
    }

    // The entry of a raw object, by its registration state. An object that a
    // shared pointer owns already keeps that owner.
    static Entry Wrap(DWORD id, QelObject* object) {
        // The order of the tests matters. EntrySharesOwner comes first because such an entry must
        // not prolong the object's life even when an owner exists. The existing owner comes before
        // EntryOwns because a second owning pointer made from the raw object would delete it
        // twice.
        const DWORD state = object->GetRegistrationState();
        if (state == QelObjectHandler::EntrySharesOwner) return {Unowned(id, object), true};
        if (auto owner = object->weak_from_this().lock()) return {std::move(owner)};
        if (state == QelObjectHandler::EntryOwns) return {std::shared_ptr<QelObject>(object)};
        // Unlike Unowned, this form links the object's shared-from-this reference to the entry's
        // pointer, so weak_from_this can be locked for as long as that pointer or a copy of it
        // lives.
        return {std::shared_ptr<QelObject>(object, QelObject::NoObjectDeleter{id})};
    }

    // A pointer that owns nothing and, being an alias, leaves the object's
    // shared-from-this reference for its real owner to link.
    static std::shared_ptr<QelObject> Unowned(DWORD id, QelObject* object) {
        // The inner pointer is built on null and so has no object to link; the outer one borrows
        // its control block and only adds the address. Building directly from the raw object would
        // claim the shared-from-this reference.
        return std::shared_ptr<QelObject>(std::shared_ptr<QelObject>(nullptr, QelObject::NoObjectDeleter{id}), object);
    }

    // The walk follows the hash map's slot order, so when several objects match, the one returned
    // is not necessarily the one with the lowest id.
    template <class Predicate>
    std::shared_ptr<QelObject> FindIf(RangeIndex range, const Predicate& predicate) const {
        for (const auto& [id, entry] : ranges[range].objects)
            if (predicate(*entry.object)) return entry.Share();
        return {};
    }

    void ForEach(RangeIndex range, const ObjectFunction& function) const {
        // Each object gets a Guarded call of its own instead of one around the whole loop. The
        // zeros are placeholders that nothing reads.
        for (const auto& item : ranges[range].objects)
            Guarded("ForEach", 0, [&] {
                function(*item.second.object);
                return 0;
            });
    }
};

QelObjectMap::QelObjectMap() : m_pImpl(std::make_unique<Impl>()) {}

// Parts of a derived class are already destroyed when this runs, while the lock and the maps still
// exist for DeleteAll to use.
QelObjectMap::~QelObjectMap() { DeleteAll(); }

// Gives 1000 + 500000 + 1000000 = 1501000 whatever is registered, and needs no lock because the
// limits are constants.
DWORD QelObjectMap::GetSize() const {
    DWORD size = 0;
    for (const RangeLimits& range : s_ranges) size += range.capacity;
    return size;
}

DWORD QelObjectMap::GetCount() const {
    std::shared_lock lock(m_lock);
    DWORD count = 0;
    for (const Impl::Range& range : m_pImpl->ranges) count += static_cast<DWORD>(range.objects.size());
    return count;
}

DWORD QelObjectMap::Add_ptr(const std::shared_ptr<QelObject>& object) {
    if (!object) return InvalidId;
    std::unique_lock lock(m_lock);
    // Read under the lock because Emplace writes the id under that same lock.
    const DWORD id = object->GetID();
    if (id == 0) return m_pImpl->Allocate(2, object);
    if (id == InvalidId) return m_pImpl->Allocate(1, object);
    return m_pImpl->Insert(id, object);
}

std::shared_ptr<QelObject> QelObjectMap::Add_ptr(DWORD id, QelObject* object) {
    if (object == nullptr) return {};
    std::unique_lock lock(m_lock);
    if (id == 0) return m_pImpl->Allocate(2, object);
    if (id == InvalidId) return m_pImpl->Allocate(1, object);
    return m_pImpl->Insert(id, object);
}

DWORD QelObjectMap::Add(DWORD id, QelObject* object) {
    const std::shared_ptr<QelObject> entry = Add_ptr(id, object);
    // The id is taken from the object because it can differ from the argument: on an empty
    // registry, Add(0, object) returns 1000000.
    return entry ? entry->GetID() : InvalidId;
}

DWORD QelObjectMap::Add(QelObject* object) { return object == nullptr ? InvalidId : Add(object->GetID(), object); }

std::shared_ptr<QelObject> QelObjectMap::GetObject_ptr(DWORD id) const {
    if (id == InvalidId) return {};
    std::shared_lock lock(m_lock);
    return m_pImpl->Lookup(id);
}

// Ranges are searched in rising order, so a system object wins over an ordinary one of the same
// name. The result is shared before the lock is dropped.
template <class Match>
std::shared_ptr<QelObject> QelObjectMap::FindNamed(std::string_view name, Match matches) const {
    std::shared_lock lock(m_lock);
    for (RangeIndex range = 0; range < 3; ++range) {
        // An empty name matches nothing, not even unnamed objects. The test sits inside the loop,
        // so one such call logs the error three times.
        if (name.empty()) {
            QEL_LOG(Error, "Find object failed! Name is null.");
            continue;
        }
        auto found = Guarded("GetObject_ptr", std::shared_ptr<QelObject>(), [&] {
            return m_pImpl->FindIf(range, [&](const QelObject& o) { return o.GetName() == name && matches(o); });
        });
        if (found) return found;
    }
    return {};
}

std::shared_ptr<QelObject> QelObjectMap::GetObject_ptr(std::string_view name) const {
    return FindNamed(name, [](const QelObject&) { return true; });
}

std::shared_ptr<QelObject> QelObjectMap::GetObject_ptr(DWORD type, std::string_view name) const {
    return FindNamed(name, [type](const QelObject& o) { return o.IsTypeOf(type); });
}

std::shared_ptr<QelObject> QelObjectMap::GetObject_ptr(_QelEnumType enumType, std::string_view name) const {
    return FindNamed(name, [enumType](const QelObject& o) {
        // EnumType is read only when both the type code and the cast confirm the class.
        if (!o.IsTypeOf(QelEnum::TypeCode)) return false;
        const auto* collection = dynamic_cast<const QelEnum*>(&o);
        return collection != nullptr && collection->EnumType == enumType;
    });
}

// The order of the ids decides which of several objects with that name is returned. Names are
// compared on the entry in place, so only the match costs a shared pointer.
std::shared_ptr<QelObject> QelObjectMap::GetObject_ptr(const std::vector<DWORD>& ids, std::string_view name) const {
    std::shared_lock lock(m_lock);
    for (const DWORD id : ids) {
        if (id == InvalidId) continue;
        const auto* held = m_pImpl->Find(id);
        if (held != nullptr && held->object->GetName() == name) return held->Share();
    }
    return {};
}

std::vector<std::shared_ptr<QelObject>> QelObjectMap::GetObjects_ptr(const std::vector<DWORD>& ids) const {
    std::vector<std::shared_ptr<QelObject>> objects;
    objects.reserve(ids.size());
    std::shared_lock lock(m_lock);
    // Positions stay aligned with the ids: for 5, InvalidId, 7 with 5 and 7 registered, the result
    // has three elements and the middle one is empty.
    for (const DWORD id : ids) objects.push_back(m_pImpl->Lookup(id));
    return objects;
}

std::vector<std::shared_ptr<QelObject>> QelObjectMap::GetObjects_ptr(const std::vector<DWORD>& ids, DWORD type) const {
    std::vector<std::shared_ptr<QelObject>> objects;
    objects.reserve(ids.size());
    std::shared_lock lock(m_lock);
    for (const DWORD id : ids) {
        const auto* held = id == InvalidId ? nullptr : m_pImpl->Find(id);
        // Misses are skipped, so the result may be shorter than the ids and positions do not
        // correspond. An id listed twice gives its object twice.
        if (held != nullptr && (type == 0 || held->object->IsTypeOf(type))) objects.push_back(held->Share());
    }
    return objects;
}

void QelObjectMap::ForEach(const ObjectFunction& function) const {
    if (!function) return;
    std::shared_lock lock(m_lock);
    m_pImpl->ForEach(1, function);
}

void QelObjectMap::ForEachSystem(const ObjectFunction& function) const {
    if (!function) return;
    std::shared_lock lock(m_lock);
    m_pImpl->ForEach(0, function);
}

void QelObjectMap::ForEachInternal(const ObjectFunction& function) const {
    if (!function) return;
    std::shared_lock lock(m_lock);
    m_pImpl->ForEach(2, function);
}

void QelObjectMap::ForEachOnAll(const ObjectFunction& function) const {
    if (!function) return;
    // One lock spans all three ranges, so no object can be added or removed between them.
    std::shared_lock lock(m_lock);
    for (RangeIndex range = 0; range < 3; ++range) m_pImpl->ForEach(range, function);
}

DWORD QelObjectMap::Enum(DWORD type, bool namedOnly, bool enabledOnly, bool names, std::string& text) const {
    std::shared_lock lock(m_lock);
    DWORD count = 0;
    try {
        for (const Impl::Range& range : m_pImpl->ranges) {
            for (const auto& [id, entry] : range.objects) {
                const QelObject* object = entry.object.get();
                if (!object->IsTypeOf(type)) continue;
                if (namedOnly && object->GetName().empty()) continue;
                if (enabledOnly && !object->IsEnabled()) continue;
                // Text the caller passes in is kept and separated as well: with "7" already there,
                // a match on id 12 gives "7\t12".
                if (!text.empty()) text += '\t';
                if (names)
                    text += object->GetName();
                else
                    text += std::to_string(id);
                // Counted after the text is appended, so when an exception ends the walk, the
                // result covers only the objects fully written.
                ++count;
            }
        }
    } catch (const std::exception& e) {
        QelGuard::LogException("Enum", e);
    } catch (...) {
        QelGuard::LogUnknownException("Enum");
    }
    return count;
}

DWORD QelObjectMap::RemoveEntry(DWORD id, const QelObject* expected) {
    std::shared_ptr<QelObject> released;  // destroyed after the lock is dropped
    std::unique_lock lock(m_lock);
    // InvalidId is checked against range 1, where Add_ptr would place such an object; if that
    // range is empty, the call returns without logging.
    Impl::Map& objects = m_pImpl->ranges[id == InvalidId ? 1 : RangeOf(id)].objects;
    if (objects.empty()) return InvalidId;
    if (id == InvalidId) {
        QEL_LOG(Error, "Remove failed! Invalid object ID = {}", id);
        return InvalidId;
    }
    const auto it = objects.find(id);
    if (it == objects.end() || (expected != nullptr && it->second.object.get() != expected)) return InvalidId;
    // Moving the pointer out leaves an empty one for erase to destroy, so no object's destructor
    // runs under the exclusive lock, which it would meet again if it called the registry.
    released = std::move(it->second.object);
    objects.erase(it);
    lock.unlock();
    return id;
}

DWORD QelObjectMap::Remove(DWORD id) { return RemoveEntry(id, nullptr); }

DWORD QelObjectMap::Remove(const QelObject& object) { return RemoveEntry(object.GetID(), &object); }

DWORD QelObjectMap::Remove(const QelObject* object) {
    return object == nullptr ? InvalidId : RemoveEntry(object->GetID(), object);
}

DWORD QelObjectMap::Remove(const std::shared_ptr<QelObject>& object) { return Remove(object.get()); }

void QelObjectMap::DeleteAll() {
    std::array<Impl::Map, 3> released;
    try {
        std::unique_lock lock(m_lock);
        for (RangeIndex range = 0; range < 3; ++range) {
            // Swapping keeps the lock short: whatever the entries release happens later, when the
            // registry no longer finds these objects.
            released[range].swap(m_pImpl->ranges[range].objects);
            m_pImpl->ranges[range].next = s_ranges[range].firstNext;
        }
    } catch (const std::exception& e) {
        QelGuard::LogException("DeleteAll", e);
    } catch (...) {
        QelGuard::LogUnknownException("DeleteAll");
    }
    // The test precedes the decrement, so the unsigned index runs 2, 1, 0 without wrapping. Each
    // temporary map dies at the end of its statement, which releases internal objects first, then
    // ordinary ones, then system ones.
    for (RangeIndex range = 3; range-- > 0;) Impl::Map().swap(released[range]);
}

namespace {

constexpr DWORD kLastKeptId = 100;
constexpr DWORD kCollectionType = 0x3;
constexpr DWORD kProgramType = 0x50041;

// A collection or program whose contents were copied from another object.
bool IsWorkingCopy(DWORD id, const QelObject& object) {
    // Ids up to and including 100 are kept whatever they hold; 101 is the first that can count as
    // a copy.
    if (id <= kLastKeptId || id == QelObjectMap::InvalidId) return false;
    if (object.IsTypeOf(kCollectionType)) {
        const auto* collection = dynamic_cast<const QelEnum*>(&object);
        return collection != nullptr && collection->CopiedFromID != QelObjectMap::InvalidId;
    }
    if (!object.IsTypeOf(kProgramType)) return false;
    const auto* program = dynamic_cast<const QelDOMPrg*>(&object);
    return program != nullptr && program->IsCopy();
}

}  // namespace

void QelObjectMap::RemoveUnreferencedObjects(bool remove) {
    if (!remove) return;
    try {
        // Holds ids rather than pointers, so the list does not keep the copies alive, and an id
        // may already be gone when its turn comes.
        std::vector<DWORD> copies;
        {
            std::unique_lock lock(m_lock);
            for (const Impl::Range& range : m_pImpl->ranges)
                for (const auto& [id, entry] : range.objects)
                    if (IsWorkingCopy(id, *entry.object)) copies.push_back(id);
        }
        if (copies.empty()) return;
        const auto* container = dynamic_cast<const QelDomContainer*>(this);
        // The pointer is held through the whole loop, so the hub cannot be destroyed between two
        // deletions.
        const std::shared_ptr<QelDOM> dom = container != nullptr ? container->GetDOM_ptr() : nullptr;
        if (!dom) return;
        // An exception leaves the loop, and the copies not yet reached stay registered.
        for (const DWORD id : copies) QelManageObj::DeleteObject(*dom, id);
    } catch (const std::exception& e) {
        QelGuard::LogException("RemoveUnreferencedObjects", e);
    } catch (...) {
        QelGuard::LogUnknownException("RemoveUnreferencedObjects");
    }
}
