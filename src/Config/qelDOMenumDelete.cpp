// Emptying, deleting and copying collections.
#include <algorithm>
#include <mutex>
#include <utility>

#include "Config/qelDOMenumImpl.h"
#include "PAL/qelLog.h"

namespace {

constexpr DWORD kCollectionType = 0x3;

// Whether a visited object may hold references that the deletion of an
// object must take out. Only collections hold such references so far; the
// classes with id lists of their own add their rules to UnlinkFrom.
bool MayReferToOthers(const QelObject& visited) { return visited.IsTypeOf(kCollectionType); }

void UnlinkFrom(QelObject& visited, DWORD deletedId) {
    if (visited.GetID() == deletedId) return;
    if (auto* collection = dynamic_cast<QelEnum*>(&visited)) collection->Remove(deletedId);
}

}  // namespace

// The registry is walked under its shared lock only to collect the objects;
// their own locks are taken after it is released.
void QelEnum::DeleteFromDom(QelDomContainer& container, const QelObject& deleted) {
    const DWORD deletedId = deleted.GetID();
    std::vector<std::shared_ptr<QelObject>> candidates;
    container.ForEachOnAll([&](QelObject& visited) {
        if (visited.GetID() == deletedId || !MayReferToOthers(visited)) return;
        if (auto object = visited.weak_from_this().lock()) candidates.push_back(std::move(object));
    });
    for (const auto& visited : candidates) UnlinkFrom(*visited, deletedId);
}

void QelEnum::Impl::RemoveAll(QelEnum& collection, std::vector<const QelEnum*>& visited) {
    visited.push_back(&collection);
    {
        Held held;
        Impl& impl = *collection.m_pImpl;
        std::shared_lock guard(impl.lock);
        for (const Entry& entry : impl.Sequence()) {
            if (entry.id == InvalidId || !EnumDetail::MarksCollection(entry.Type())) continue;
            auto inner = std::dynamic_pointer_cast<QelEnum>(impl.Resolve(entry.id, entry.Type(), held));
            if (inner && std::find(visited.begin(), visited.end(), inner.get()) == visited.end())
                RemoveAll(*inner, visited);
        }
    }
    collection.Free();
}

void QelEnum::RemoveAll(bool recursive) {
    if (!recursive) return Free();
    std::vector<const QelEnum*> visited;
    Impl::RemoveAll(*this, visited);
}

void QelEnum::DeleteAll(DeleteMode mode) {
    // A collection that lists itself unregisters itself on the way: when the
    // registry was its only owner, this keeps it alive until the call ends.
    const std::shared_ptr<QelObject> keepAlive = weak_from_this().lock();
    Impl::EntryIndex taken;
    {
        std::unique_lock guard(m_pImpl->lock);
        m_pImpl->entries.swap(taken);
        m_pImpl->order.SetSorted();
    }
    for (const Impl::Entry& entry : taken.get<EnumDetail::data>()) {
        if (entry.id == InvalidId) continue;
        std::shared_ptr<QelObject> object = EnumDetail::Filtered(m_pImpl->Resolve(entry.id), entry.Type());
        if (!object) continue;
        if (object->IsTypeOf(kCollectionType))
            if (auto* inner = dynamic_cast<QelEnum*>(object.get())) inner->DeleteAll(mode);
        if (mode == Unlink) DeleteFromDom(m_pImpl->container, *object);
        if (m_pImpl->container.Remove(*object) == InvalidId)
            QEL_LOG(Error, "QelEnum::DeleteAll: failed delete object with ID = {}", entry.id);
    }
}

bool QelEnum::Delete(const std::shared_ptr<QelObject>& object) {
    if (!object || !Remove(object->GetID())) return false;
    DeleteFromDom(m_pImpl->container, *object);
    m_pImpl->container.Remove(object.get());
    return true;
}

bool QelEnum::Delete(DWORD id) { return Delete(m_pImpl->container.GetObject_ptr(id)); }

void QelEnum::CopyContents(const QelObject& other) {
    if (&other == this || other.GetType() != GetType()) return;
    const auto* source = dynamic_cast<const QelEnum*>(&other);
    if (source == nullptr) return;
    QelObject::CopyContents(other);
    CopiedFromID = other.GetID();
    EnumType = source->EnumType;
    EnumText = source->EnumText;
    Impl::EntryIndex copy;
    {
        std::shared_lock guard(source->m_pImpl->lock);
        copy = source->m_pImpl->entries;
    }
    std::unique_lock guard(m_pImpl->lock);
    m_pImpl->entries.swap(copy);
    m_pImpl->order.SetUnknown();
}
