#include "Config/qelDOMenum.h"

#include <array>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "Config/qelDOMcnt.h"
#include "PAL/qelLog.h"

namespace {

namespace bmi = boost::multi_index;

struct objid {};
struct data {};

struct Entry {
    DWORD id;
    QelEnum::ENUMENTRY entry;
};

// By id (hash) and as a sequence (random access by position).
using EntryIndex = bmi::multi_index_container<
    Entry, bmi::indexed_by<bmi::random_access<bmi::tag<data>>,
                           bmi::hashed_unique<bmi::tag<objid>, bmi::member<Entry, DWORD, &Entry::id>>>>;

bool MarksCollection(DWORD type) { return (type & 3) == 3; }

struct EnumTypeName {
    std::string_view text;
    _QelEnumType value;
};

constexpr std::array<EnumTypeName, 8> EnumTypeNames{{{"Generic", QelEnum::Generic},
                                                      {"Structure", QelEnum::Structure},
                                                      {"Links", QelEnum::Links},
                                                      {"Scenes", QelEnum::Scenes},
                                                      {"Users", QelEnum::Users},
                                                      {"Programs", QelEnum::Programs},
                                                      {"Rules", QelEnum::Rules},
                                                      {"CalendarDPs", QelEnum::CalendarDPs}}};

std::shared_ptr<QelObject> Filtered(std::shared_ptr<QelObject> object, DWORD type) {
    if (object && type != 0 && !object->IsTypeOf(type)) return {};
    return object;
}

}  // namespace

struct QelEnum::Impl {
    explicit Impl(QelDomContainer& owner) : container(owner) {}

    // The position of an id, NoPosition when it is no member. Lock held.
    DWORD Find(DWORD id) const {
        if (id == InvalidId) return NoPosition;
        const auto& byId = entries.get<objid>();
        auto found = byId.find(id);
        if (found == byId.end()) return NoPosition;
        return static_cast<DWORD>(entries.project<data>(found) - entries.get<data>().begin());
    }

    DWORD PushBack(DWORD id, DWORD type) {
        if (id == InvalidId) return NoPosition;
        std::unique_lock guard(lock);
        const auto position = static_cast<DWORD>(entries.size());
        if (!entries.get<data>().push_back(Entry{id, ENUMENTRY{type, {}}}).second) return NoPosition;
        return position;
    }

    // Resolves by id only; the type filter is applied by the caller after the
    // lock is dropped, so a refused object is never released under it.
    std::shared_ptr<QelObject> Resolve(DWORD id) const { return container.GetObjectFromID_ptr(id); }

    mutable std::shared_mutex lock;
    EntryIndex entries;
    QelDomContainer& container;
};

QelEnum::QelEnum(ContainerManaged mode, QelDomContainer& container, std::string name, DWORD id)
    : DOM::Typed<QelEnum, QelObject>(mode, container, std::move(name), id), m_pImpl(std::make_unique<Impl>(container)) {}

QelEnum::~QelEnum() {
    try {
        Free();
    } catch (const std::exception& error) {
        QEL_LOG(Error, "QelEnum::exception on delete: {}", error.what());
    }
}

DWORD QelEnum::Add(const QelObject* object, DWORD type) {
    if (object == nullptr) return NoPosition;
    const DWORD id = object->GetID();
    if (id == InvalidId) return NoPosition;
    {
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
    if (collection) GetContainer().Remove(collection.get());
    QEL_LOG(Error, "QelEnum::AddEnum failed");
    return {};
}

bool QelEnum::Remove(DWORD id) {
    if (id == InvalidId) return false;
    std::unique_lock guard(m_pImpl->lock);
    return m_pImpl->entries.get<objid>().erase(id) != 0;
}

void QelEnum::Remove(const std::vector<DWORD>& ids) {
    std::unique_lock guard(m_pImpl->lock);
    auto& byId = m_pImpl->entries.get<objid>();
    for (const DWORD id : ids)
        if (id != InvalidId) byId.erase(id);
}

bool QelEnum::RemoveAt(DWORD position) {
    std::unique_lock guard(m_pImpl->lock);
    auto& sequence = m_pImpl->entries.get<data>();
    if (position >= sequence.size()) return false;
    sequence.erase(sequence.begin() + position);
    return true;
}

void QelEnum::Free() {
    EntryIndex released;
    std::unique_lock guard(m_pImpl->lock);
    if (!m_pImpl->entries.empty()) m_pImpl->entries.swap(released);
}

DWORD QelEnum::GetSize() const {
    std::shared_lock guard(m_pImpl->lock);
    return static_cast<DWORD>(m_pImpl->entries.size());
}

std::vector<DWORD> QelEnum::GetObjectIds() const {
    std::vector<DWORD> ids;
    std::shared_lock guard(m_pImpl->lock);
    ids.reserve(m_pImpl->entries.size());
    for (const Entry& entry : m_pImpl->entries.get<data>()) ids.push_back(entry.id);
    return ids;
}

bool QelEnum::ExistsObject(DWORD id) const { return GetPositionByID(id) != NoPosition; }

DWORD QelEnum::GetPositionByID(DWORD id) const {
    std::shared_lock guard(m_pImpl->lock);
    return m_pImpl->Find(id);
}

DWORD QelEnum::GetObjectIDAt(DWORD position) const {
    std::shared_lock guard(m_pImpl->lock);
    const auto& sequence = m_pImpl->entries.get<data>();
    return position < sequence.size() ? sequence[position].id : InvalidId;
}

bool QelEnum::IsObjectAt(DWORD position) const {
    std::shared_lock guard(m_pImpl->lock);
    const auto& sequence = m_pImpl->entries.get<data>();
    if (position >= sequence.size()) return false;
    const DWORD type = sequence[position].entry.type;
    return type != 0 && !MarksCollection(type);
}

bool QelEnum::IsEnumAt(DWORD position) const {
    std::shared_lock guard(m_pImpl->lock);
    const auto& sequence = m_pImpl->entries.get<data>();
    return position < sequence.size() && MarksCollection(sequence[position].entry.type);
}

DWORD QelEnum::GetTypeAt(DWORD position) const {
    std::shared_ptr<QelObject> object = GetObjectAt_ptr(position, 1);
    return object ? object->GetType() : 0;
}

std::shared_ptr<QelObject> QelEnum::GetObjectAt_ptr(DWORD position, DWORD type) const {
    std::shared_ptr<QelObject> object;
    {
        std::shared_lock guard(m_pImpl->lock);
        const auto& sequence = m_pImpl->entries.get<data>();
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
        const auto& sequence = m_pImpl->entries.get<data>();
        if (position >= sequence.size() || !MarksCollection(sequence[position].entry.type)) return {};
        type = sequence[position].entry.type;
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
    return Filtered(m_pImpl->container.GetObject_ptr(GetObjectIds(), name), type);
}

std::vector<std::shared_ptr<QelObject>> QelEnum::GetObjects_ptr(DWORD type) const {
    return m_pImpl->container.GetObjects_ptr(GetObjectIds(), type);
}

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
