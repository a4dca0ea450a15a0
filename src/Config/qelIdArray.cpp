/*
 * Implements two lock-protected vectors: a list of unique ids in caller-defined order, and a list
 * of pairs sorted by their data. Reads take the lock shared and changes take it exclusively, once
 * per operation, so a position obtained from one call may be stale by the next. The id list holds
 * no objects; it asks the container for them at each request, so an id may resolve to nothing.
 * Growing the id list with Resize leaves InvalidId gaps, which the counts and the removals by id
 * pass over.
 */
#include "Config/qelIdArray.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMobj.h"
#include "PAL/qelLog.h"

namespace {

// Room for `wanted` elements; `wanted` is 64-bit so that a relative request
// cannot wrap around.
template <class Vector>
void ReserveChecked(Vector& vector, unsigned long long wanted, unsigned long long limit) {
    // Checked while still 64-bit, before the cast and before the vector is touched, so a refused
    // request changes nothing.
    if (wanted > limit) throw std::length_error("reservation beyond the array's maximum");
    vector.reserve(static_cast<std::size_t>(wanted));
}

}  // namespace

// n is capacity only; the list starts empty.
QelIdArray::QelIdArray(unsigned int n) { ReserveChecked(m_ids, n, MaxIds); }

// GetIds locks the source. The new list needs no lock, as no other thread can reach it yet.
QelIdArray::QelIdArray(const QelIdArray& other) : m_ids(other.GetIds()) {}

QelIdArray::QelIdArray(QelIdArray&& other) noexcept {
    // Other threads may still use the source, so it is locked while its ids are taken; it ends up
    // empty.
    std::unique_lock guard(other.m_lock);
    m_ids.swap(other.m_ids);
}

QelIdArray& QelIdArray::operator=(const QelIdArray& other) {
    if (&other == this) return *this;
    // The copy is made before the own lock is taken, so a failed allocation leaves this list as it
    // was. After the swap `ids` holds the old contents, which are freed once the lock is gone.
    std::vector<DWORD> ids = other.GetIds();
    {
        std::unique_lock guard(m_lock);
        m_ids.swap(ids);
    }
    return *this;
}

QelIdArray& QelIdArray::operator=(QelIdArray&& other) noexcept {
    if (&other == this) return *this;
    // Carries the ids from one lock to the other. The source is left empty, and the ids replaced
    // here are freed after both locks are released.
    std::vector<DWORD> ids;
    {
        std::unique_lock guard(other.m_lock);
        ids.swap(other.m_ids);
    }
    {
        std::unique_lock guard(m_lock);
        m_ids.swap(ids);
    }
    return *this;
}

QelIdArray& QelIdArray::operator+=(const QelIdArray& other) {
    if (&other == this) return *this;
    // Works on a snapshot, so the two locks are not held together. New ids go to the end in the
    // other's order: {1, 2} += {2, 3} gives {1, 2, 3}.
    const std::vector<DWORD> ids = other.GetIds();
    std::unique_lock guard(m_lock);
    for (const DWORD id : ids)
        if (id != InvalidId) AddLocked(id);
    return *this;
}

QelIdArray::~QelIdArray() { Free(); }

std::vector<DWORD> QelIdArray::GetIds() const {
    std::shared_lock guard(m_lock);
    return m_ids;
}

DWORD QelIdArray::GetSize() const {
    std::shared_lock guard(m_lock);
    return static_cast<DWORD>(m_ids.size());
}

DWORD QelIdArray::GetObjectIDAt(unsigned int pos) const {
    std::shared_lock guard(m_lock);
    // InvalidId has two meanings here: the position is outside the list, or it is a gap made by
    // Resize.
    return pos < m_ids.size() ? m_ids[pos] : InvalidId;
}

DWORD QelIdArray::GetPositionForObject(unsigned int id) const {
    std::shared_lock guard(m_lock);
    auto found = std::find(m_ids.begin(), m_ids.end(), id);
    return found == m_ids.end() ? InvalidId : static_cast<DWORD>(found - m_ids.begin());
}

bool QelIdArray::Contains(unsigned int id) const { return GetPositionForObject(id) != InvalidId; }

std::shared_ptr<QelObject> QelIdArray::GetObjectAt_ptr(unsigned int pos, unsigned int type) const {
    // The list's lock is already released when the container is asked, so the id may have left the
    // list by then.
    const DWORD id = GetObjectIDAt(pos);
    if (id == InvalidId) return {};
    return GetGlobalContainer()->GetObjectFromID_ptr(id, type);
}

std::vector<std::shared_ptr<QelObject>> QelIdArray::GetObjects_ptr() const {
    // Held across the container lookup so that the result matches one state of the list, entry by
    // entry. The order is list lock first, then whatever the container takes.
    std::shared_lock guard(m_lock);
    return GetGlobalContainer()->GetObjects_ptr(m_ids);
}

std::shared_ptr<QelObject> QelIdArray::GetObjectByID_ptr(unsigned int id, unsigned int type) const {
    // An id that exists in the container but not in this list gives an empty pointer.
    if (id == InvalidId || !Contains(id)) return {};
    return GetGlobalContainer()->GetObjectFromID_ptr(id, type);
}

std::shared_ptr<QelObject> QelIdArray::Get_ptr(std::string_view name) const {
    if (name.empty()) return {};
    std::shared_lock guard(m_lock);
    if (m_ids.empty()) return {};
    return GetGlobalContainer()->GetObject_ptr(m_ids, name);
}

bool QelIdArray::RemoveAt(unsigned int pos) {
    std::unique_lock guard(m_lock);
    if (pos >= m_ids.size()) return false;
    m_ids.erase(m_ids.begin() + pos);
    return true;
}

bool QelIdArray::Remove(unsigned int id) {
    if (id == InvalidId) return false;
    std::unique_lock guard(m_lock);
    auto found = std::find(m_ids.begin(), m_ids.end(), id);
    if (found == m_ids.end()) return false;
    m_ids.erase(found);
    return true;
}

void QelIdArray::Remove(std::vector<unsigned int> ids) {
    std::unique_lock guard(m_lock);
    for (const unsigned int id : ids) {
        // Gaps left by Resize stay, even when the caller passes InvalidId.
        if (id == InvalidId) continue;
        auto found = std::find(m_ids.begin(), m_ids.end(), id);
        if (found != m_ids.end()) m_ids.erase(found);
    }
}

template <class Match>
DWORD QelIdArray::CountMatching(const QelDomContainer& container, Match matches) const {
    std::vector<std::shared_ptr<QelObject>> objects;
    DWORD count = 0;
    std::shared_lock guard(m_lock);
    // Reserved up front so that push_back does not reallocate in the loop.
    objects.reserve(m_ids.size());
    for (const DWORD id : m_ids) {
        if (id == InvalidId) continue;
        std::shared_ptr<QelObject> object = container.GetObject_ptr(id);
        if (object && matches(*object)) ++count;
        objects.push_back(std::move(object));
    }
    guard.unlock();
    return count;
}

DWORD QelIdArray::CountEnabledVisibleIDs(const QelDomContainer& container) const {
    // The low two bits of the flags must be exactly 1: flags 5 pass (5 & 3 = 1), flags 3 do not.
    return CountMatching(container,
                         [](const QelObject& object) { return object.IsEnabled() && (object.GetUIFlags() & 3) == 1; });
}

DWORD QelIdArray::CountIDs(bool named, bool enabled) const {
    // With no condition the ids alone are counted, including those that resolve to no object. With
    // either condition an id without an object does not count.
    if (!named && !enabled) {
        std::shared_lock guard(m_lock);
        return static_cast<DWORD>(std::count_if(m_ids.begin(), m_ids.end(), [](DWORD id) { return id != InvalidId; }));
    }
    return CountMatching(*GetGlobalContainer(), [named, enabled](const QelObject& object) {
        return (!named || !object.GetName().empty()) && (!enabled || object.IsEnabled());
    });
}

void QelIdArray::Free() {
    // Declared before the guard and so destroyed after it: the memory is freed once the lock is
    // released.
    std::vector<DWORD> released;
    std::unique_lock guard(m_lock);
    released.swap(m_ids);
}

void QelIdArray::Shrink() {
    std::unique_lock guard(m_lock);
    try {
        // The copy is built before the swap, so when memory runs out the list simply keeps its
        // larger buffer.
        std::vector<DWORD>(m_ids).swap(m_ids);
    } catch (const std::bad_alloc&) {
    }
}

void QelIdArray::Reserve(unsigned int n, bool relative) {
    std::unique_lock guard(m_lock);
    // With 5 ids listed, n = 10 asks for room for 15 when relative and for 10 otherwise.
    ReserveChecked(m_ids, static_cast<unsigned long long>(n) + (relative ? m_ids.size() : 0), MaxIds);
}

// The caller must hold m_lock exclusively and must have ruled out InvalidId. The result is true
// for a duplicate too: it says that the id is listed, not that it was added.
bool QelIdArray::AddLocked(DWORD id) {
    if (std::find(m_ids.begin(), m_ids.end(), id) == m_ids.end()) m_ids.push_back(id);
    return true;
}

bool QelIdArray::Add(unsigned int id) {
    if (id == InvalidId) return false;
    std::unique_lock guard(m_lock);
    return AddLocked(id);
}

bool QelIdArray::Add(const QelObject& object) { return Add(object.GetID()); }

bool QelIdArray::Add(const std::shared_ptr<const QelObject>& object) { return object && Add(*object); }

bool QelIdArray::AddReserve(unsigned int id, unsigned int n) {
    if (id == InvalidId) return false;
    std::unique_lock guard(m_lock);
    // Here n is always relative to the current size. A request beyond MaxIds throws before the id
    // is added.
    if (n != 0) ReserveChecked(m_ids, static_cast<unsigned long long>(n) + m_ids.size(), MaxIds);
    return AddLocked(id);
}

DWORD QelIdArray::MoveObject(unsigned int id, int offset) {
    if (id == InvalidId) return InvalidId;
    std::unique_lock guard(m_lock);
    auto found = std::find(m_ids.begin(), m_ids.end(), id);
    if (found == m_ids.end()) return InvalidId;
    const auto from = static_cast<DWORD>(found - m_ids.begin());
    // Unsigned arithmetic also handles a negative offset: from 2 with offset -1 gives 1.
    const DWORD to = from + static_cast<DWORD>(offset);
    if (to == from) return InvalidId;
    m_ids.erase(found);
    // The size is already one less after the erase, so + 1 restores the old length. In {10, 20,
    // 30, 40}, moving 20 by 1 leaves {10, 30, 40} and inserts at 2, giving {10, 30, 20, 40}.
    if (to < m_ids.size() + 1)
        m_ids.insert(m_ids.begin() + to, id);
    else
        m_ids.push_back(id);
    return to;
}

void QelIdArray::Resize(unsigned int n) {
    std::unique_lock guard(m_lock);
    if (n > MaxIds) throw std::length_error("resize beyond the array's maximum");
    // Shrinking cuts ids off the end; growing adds InvalidId gaps, the one way the list gets
    // repeated entries.
    m_ids.resize(n, InvalidId);
}

BSearchArray::~BSearchArray() { Free(); }

DWORD BSearchArray::GetSize() const {
    std::shared_lock guard(m_lock);
    return static_cast<DWORD>(m_pairs.size());
}

DWORD BSearchArray::GetCapacity() const {
    std::shared_lock guard(m_lock);
    return static_cast<DWORD>(m_pairs.capacity());
}

bool BSearchArray::BSearch(unsigned int data, unsigned int& position) const {
    std::shared_lock guard(m_lock);
    auto found = std::find_if(m_pairs.begin(), m_pairs.end(), [data](const DATAIDARRAY& p) { return p.data == data; });
    // `position` is left untouched when nothing matches.
    if (found == m_pairs.end()) return false;
    position = static_cast<unsigned int>(found - m_pairs.begin());
    return true;
}

int BSearchArray::Add(unsigned int data, unsigned int id) {
    if (data == 0) return -1;
    std::unique_lock guard(m_lock);
    // Stops at the first greater data, so equal data keeps its insertion order: with 5, 5, 9
    // stored, another 5 goes to position 2. The ids are not compared, so the same pair can be
    // stored twice.
    auto after = std::find_if(m_pairs.begin(), m_pairs.end(), [data](const DATAIDARRAY& p) { return p.data > data; });
    const auto position = after - m_pairs.begin();
    m_pairs.insert(after, DATAIDARRAY{data, id});
    return static_cast<int>(position);
}

bool BSearchArray::Remove(unsigned int pos) {
    std::unique_lock guard(m_lock);
    if (pos >= m_pairs.size()) return false;
    m_pairs.erase(m_pairs.begin() + pos);
    return true;
}

DWORD BSearchArray::GetDataAt(unsigned int pos) const {
    std::shared_lock guard(m_lock);
    const std::size_t size = m_pairs.size();
    if (pos < size) return m_pairs[pos].data;
    // Released first so that logging does not run under the lock; `size` was read before that for
    // the message.
    guard.unlock();
    QEL_LOG(Error, "GetDataAt(): position = {} out of size {}", pos, size);
    return 0;
}

DWORD BSearchArray::GetIDAt(unsigned int pos) const {
    std::shared_lock guard(m_lock);
    const std::size_t size = m_pairs.size();
    if (pos < size) return m_pairs[pos].id;
    guard.unlock();
    QEL_LOG(Error, "GetIDAt(): position = {} out of size {}", pos, size);
    return 0xFFFFFFFF;
}

void BSearchArray::Free() {
    std::vector<DATAIDARRAY> released;
    std::unique_lock guard(m_lock);
    released.swap(m_pairs);
}

void BSearchArray::Reserve(unsigned int n, bool relative) {
    // Both values are ignored silently, whereas other sizes above MaxPairs throw.
    if (n == 0 || n == 0xFFFFFFFF) return;
    std::unique_lock guard(m_lock);
    ReserveChecked(m_pairs, static_cast<unsigned long long>(n) + (relative ? m_pairs.size() : 0), MaxPairs);
}

void BSearchArray::Resize(unsigned int n) {
    if (n == 0 || n == 0xFFFFFFFF) return;
    std::unique_lock guard(m_lock);
    if (n > MaxPairs) throw std::length_error("resize beyond the array's maximum");
    m_pairs.resize(n);
}
