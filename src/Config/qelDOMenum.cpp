/*
 * Keeps an ordered collection of object ids, found by id or by position, and turns them into live
 * objects through the container only on request. The entries and the sort bookkeeping in `order`
 * change together under one lock, shared by readers and held alone by writers. Find and Erase
 * expect the caller to hold it, while PushBack takes it itself. Single lookups resolve the object
 * under the lock and filter it by type after release; searches by name or type work on a copy of
 * the ids.
 */
#include "Config/qelDOMenum.h"

#include <array>
#include <exception>
#include <mutex>
#include <utility>

#include "Config/qelDOMenumImpl.h"
#include "PAL/qelLog.h"

using EnumDetail::data;
using EnumDetail::Filtered;
using EnumDetail::MarksCollection;
using EnumDetail::objid;

namespace {

struct EnumTypeName {
    std::string_view text;
    _QelEnumType value;
};

// Both name lookups scan this table, so a new type needs a row here and a larger array size.
constexpr std::array<EnumTypeName, 8> EnumTypeNames{{{"Generic", QelEnum::Generic},
                                                      {"Structure", QelEnum::Structure},
                                                      {"Links", QelEnum::Links},
                                                      {"Scenes", QelEnum::Scenes},
                                                      {"Users", QelEnum::Users},
                                                      {"Programs", QelEnum::Programs},
                                                      {"Rules", QelEnum::Rules},
                                                      {"CalendarDPs", QelEnum::CalendarDPs}}};

}  // namespace

// Call with the lock held, shared or exclusive. The position holds only until the lock is
// released, since a removal shifts later entries.
DWORD QelEnum::Impl::Find(DWORD id) const {
    if (id == InvalidId) return NoPosition;
    const auto& byId = entries.get<objid>();
    auto found = byId.find(id);
    if (found == byId.end()) return NoPosition;
    // Projects the hit from the id index to the sequence; its distance from the start is the
    // position.
    return static_cast<DWORD>(entries.project<data>(found) - Sequence().begin());
}

// Takes the exclusive lock, so a caller still holding the lock, even shared, would deadlock.
DWORD QelEnum::Impl::PushBack(DWORD id, DWORD type, std::string sortIndex) {
    if (id == InvalidId) return NoPosition;
    Entry entry(id, ENUMENTRY{type, std::move(sortIndex)});
    std::unique_lock guard(lock);
    const auto position = static_cast<DWORD>(entries.size());
    // Read before the entry is moved from in the next step.
    const bool indexed = !entry.Index().empty();
    // When the container refuses the entry, `order` is left alone and so still matches the
    // entries.
    if (!Sequence().push_back(std::move(entry)).second) return NoPosition;
    order.Appended(position, indexed);
    return position;
}

// Needs the exclusive lock. With ids 5, 8 and 9, erasing 8 reports position 1 to `order`, and 9
// moves from 2 to 1.
bool QelEnum::Impl::Erase(DWORD id) {
    const DWORD position = Find(id);
    if (position == NoPosition) return false;
    Sequence().erase(Sequence().begin() + position);
    order.Erased(position);
    return true;
}

QelEnum::QelEnum(ContainerManaged mode, QelDomContainer& container, std::string name, DWORD id)
    : DOM::Typed<QelEnum, QelObject>(mode, container, std::move(name), id), m_pImpl(std::make_unique<Impl>(container)) {}

// An exception leaving a destructor would end the process, so it is logged here instead.
QelEnum::~QelEnum() {
    try {
        Free();
    } catch (const std::exception& error) {
        QEL_LOG(Error, "QelEnum::exception on delete: {}", error.what());
    }
}

// Adding a member again changes nothing and returns its present position, even if another type is
// given.
DWORD QelEnum::Add(const QelObject* object, DWORD type) {
    if (object == nullptr) return NoPosition;
    const DWORD id = object->GetID();
    if (id == InvalidId) return NoPosition;
    {
        // The block releases the shared lock before PushBack asks for the exclusive one.
        std::shared_lock guard(m_pImpl->lock);
        const DWORD position = m_pImpl->Find(id);
        if (position != NoPosition) return position;
    }
    return m_pImpl->PushBack(id, type != 0 ? type : object->GetType());
}

std::shared_ptr<QelObject> QelEnum::Add(DWORD id, DWORD type) {
    if (id == InvalidId) return {};
    std::shared_ptr<QelObject> object;
    bool member = false;
    {
        std::shared_lock guard(m_pImpl->lock);
        member = m_pImpl->Find(id) != NoPosition;
        if (member) object = m_pImpl->Resolve(id);
    }
    if (!member) {
        // The id is entered before it is resolved, so it becomes a member even when the returned
        // pointer is empty.
        m_pImpl->PushBack(id, type);
        object = m_pImpl->Resolve(id);
    }
    return Filtered(std::move(object), type);
}

std::shared_ptr<QelEnum> QelEnum::AddEnum_ptr(DWORD id) {
    std::shared_ptr<QelEnum> collection = GetContainer().CreateObject_ptr<QelEnum>(Managed, "Enum", id);
    if (collection && collection->GetID() != InvalidId &&
        m_pImpl->PushBack(collection->GetID(), collection->GetType()) != NoPosition)
        return collection;
    // A collection that could not be entered here is taken out of the container again, so that it
    // does not stay behind without a parent entry.
    if (collection) GetContainer().Remove(collection.get());
    QEL_LOG(Error, "QelEnum::AddEnum failed");
    return {};
}

bool QelEnum::Remove(DWORD id) {
    if (id == InvalidId) return false;
    std::unique_lock guard(m_pImpl->lock);
    return m_pImpl->Erase(id);
}

// One lock covers the whole batch, so readers never see it half done. Ids that are not members are
// skipped, and each position is looked up afresh after the previous removal.
void QelEnum::Remove(const std::vector<DWORD>& ids) {
    std::unique_lock guard(m_pImpl->lock);
    for (const DWORD id : ids) m_pImpl->Erase(id);
}

bool QelEnum::RemoveAt(DWORD position) {
    std::unique_lock guard(m_pImpl->lock);
    auto& sequence = m_pImpl->Sequence();
    if (position >= sequence.size()) return false;
    sequence.erase(sequence.begin() + position);
    m_pImpl->order.Erased(position);
    return true;
}

void QelEnum::Free() {
    // Declared before the guard and so destroyed after it: the old entries are freed once the lock
    // is released.
    Impl::EntryIndex released;
    std::unique_lock guard(m_pImpl->lock);
    if (!m_pImpl->entries.empty()) m_pImpl->entries.swap(released);
    // An empty collection has nothing out of order.
    m_pImpl->order.SetSorted();
}

DWORD QelEnum::GetSize() const {
    std::shared_lock guard(m_pImpl->lock);
    return static_cast<DWORD>(m_pImpl->entries.size());
}

// Returns a copy, which lets callers search the container without holding this lock.
std::vector<DWORD> QelEnum::GetObjectIds() const {
    std::vector<DWORD> ids;
    std::shared_lock guard(m_pImpl->lock);
    ids.reserve(m_pImpl->entries.size());
    for (const Impl::Entry& entry : m_pImpl->Sequence()) ids.push_back(entry.id);
    return ids;
}

bool QelEnum::ExistsObject(DWORD id) const { return GetPositionByID(id) != NoPosition; }

DWORD QelEnum::GetPositionByID(DWORD id) const {
    std::shared_lock guard(m_pImpl->lock);
    return m_pImpl->Find(id);
}

DWORD QelEnum::GetObjectIDAt(DWORD position) const {
    std::shared_lock guard(m_pImpl->lock);
    const auto& sequence = m_pImpl->Sequence();
    return position < sequence.size() ? sequence[position].id : InvalidId;
}

// Judges by the type stored with the entry, without resolving the object; an entry of type 0 does
// not count as an object.
bool QelEnum::IsObjectAt(DWORD position) const {
    std::shared_lock guard(m_pImpl->lock);
    const auto& sequence = m_pImpl->Sequence();
    if (position >= sequence.size()) return false;
    const DWORD type = sequence[position].Type();
    return type != 0 && !MarksCollection(type);
}

bool QelEnum::IsEnumAt(DWORD position) const {
    std::shared_lock guard(m_pImpl->lock);
    const auto& sequence = m_pImpl->Sequence();
    return position < sequence.size() && MarksCollection(sequence[position].Type());
}

// Asks the resolved object, unlike IsObjectAt and IsEnumAt, so the answer is 0 when it cannot be
// resolved.
DWORD QelEnum::GetTypeAt(DWORD position) const {
    std::shared_ptr<QelObject> object = GetObjectAt_ptr(position, 1);
    return object ? object->GetType() : 0;
}

std::shared_ptr<QelObject> QelEnum::GetObjectAt_ptr(DWORD position, DWORD type) const {
    std::shared_ptr<QelObject> object;
    {
        std::shared_lock guard(m_pImpl->lock);
        const auto& sequence = m_pImpl->Sequence();
        if (position >= sequence.size()) return {};
        object = m_pImpl->Resolve(sequence[position].id);
    }
    return Filtered(std::move(object), type);
}

std::shared_ptr<QelEnum> QelEnum::GetEnumAt_ptr(DWORD position) const {
    std::shared_ptr<QelObject> object;
    DWORD type = 0;
    {
        std::shared_lock guard(m_pImpl->lock);
        const auto& sequence = m_pImpl->Sequence();
        if (position >= sequence.size() || !MarksCollection(sequence[position].Type())) return {};
        // Copied while the lock is held, because the filter below runs after its release.
        type = sequence[position].Type();
        object = m_pImpl->Resolve(sequence[position].id);
    }
    return std::dynamic_pointer_cast<QelEnum>(Filtered(std::move(object), type));
}

std::shared_ptr<QelObject> QelEnum::GetObjectByID_ptr(DWORD id, DWORD type) const {
    std::shared_ptr<QelObject> object;
    {
        std::shared_lock guard(m_pImpl->lock);
        if (m_pImpl->Find(id) == NoPosition) return {};
        object = m_pImpl->Resolve(id);
    }
    return Filtered(std::move(object), type);
}

std::shared_ptr<QelEnum> QelEnum::GetEnumByID_ptr(DWORD id) const {
    return std::dynamic_pointer_cast<QelEnum>(GetObjectByID_ptr(id, 0x3));
}

std::shared_ptr<QelObject> QelEnum::GetObjectByName_ptr(std::string_view name, DWORD type) const {
    if (name.empty()) return {};
    // The search covers members only. The type is checked on the object found, so a mismatch gives
    // an empty pointer.
    return Filtered(m_pImpl->container.GetObject_ptr(GetObjectIds(), name), type);
}

std::vector<std::shared_ptr<QelObject>> QelEnum::GetObjects_ptr(DWORD type) const {
    return m_pImpl->container.GetObjects_ptr(GetObjectIds(), type);
}

// The match is exact, including case; unknown text quietly becomes Generic.
_QelEnumType QelEnum::GetEnumTypeFromName(std::string_view text) {
    for (const EnumTypeName& row : EnumTypeNames)
        if (row.text == text) return row.value;
    return Generic;
}

std::string_view QelEnum::GetEnumNameFromType(_QelEnumType value) {
    for (const EnumTypeName& row : EnumTypeNames)
        if (row.value == value) return row.text;
    return "<unknown>";
}
