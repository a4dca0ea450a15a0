// Emptying, deleting and copying collections.
#include <algorithm>
#include <mutex>
#include <utility>

#include "Config/qelDOMComponent.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMchnView.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMenumImpl.h"
#include "Config/qelIdArray.h"
#include "PAL/qelLog.h"

namespace {

template <class T>
constexpr DWORD kCode = DOM::TypeCodeOf<T>::value;

constexpr DWORD kCollectionType = kCode<QelEnum>;

// The kinds of a deleted object that decide which references to it the
// objects of the model hold; tested once per deletion.
struct DeletedKinds {
    // An id alone: only collections hold it.
    explicit DeletedKinds(DWORD deletedId) : id(deletedId), channel(false), component(false), dataPoint(false), dpView(false) {}
    explicit DeletedKinds(const QelObject& deleted)
        : id(deleted.GetID()),
          channel(deleted.IsTypeOf(kCode<QelChannel>)),
          component(deleted.IsTypeOf(kCode<QelComponent>)),
          dataPoint(deleted.IsTypeOf(kCode<QelDP>)),
          dpView(deleted.IsTypeOf(kCode<QelDPView>)) {}

    DWORD id;
    bool channel, component, dataPoint, dpView;
};

// The list of a visited object that holds the deleted id: the first rule
// that matches decides. A collection is its own list.
QelEnum* CollectionOf(QelObject& visited, const DeletedKinds& deleted) {
    if (visited.IsTypeOf(kCollectionType)) return dynamic_cast<QelEnum*>(&visited);
    if (!deleted.dpView) return nullptr;
    if (!visited.IsTypeOf(kCode<QelChannelView>) && !visited.IsTypeOf(kCode<QelChannelMapping>)) return nullptr;
    auto* view = dynamic_cast<IQelChannelViewBase*>(&visited);
    return view != nullptr ? &view->DPViews() : nullptr;
}

QelIdArray* IdListOf(QelObject& visited, const DeletedKinds& deleted) {
    if (visited.IsTypeOf(kCode<QelDevice>) && (deleted.channel || deleted.component)) {
        auto* device = dynamic_cast<QelDevice*>(&visited);
        if (device == nullptr) return nullptr;
        return deleted.channel ? &device->GetChannelIds() : &device->GetComponentIds();
    }
    if (visited.IsTypeOf(kCode<QelChannel>) && deleted.dataPoint) {
        auto* channel = dynamic_cast<QelChannel*>(&visited);
        return channel != nullptr ? &channel->GetDataPointIds() : nullptr;
    }
    if (visited.IsTypeOf(kCode<QelComponent>) && deleted.channel) {
        auto* component = dynamic_cast<QelComponent*>(&visited);
        return component != nullptr ? &component->GetChannelIds() : nullptr;
    }
    return nullptr;
}

// Takes the id out of the visited object's list; false when it has none.
bool UnlinkFrom(QelObject& visited, const DeletedKinds& deleted, bool apply) {
    if (visited.GetID() == deleted.id) return false;
    if (QelEnum* collection = CollectionOf(visited, deleted)) {
        if (apply) collection->Remove(deleted.id);
        return true;
    }
    if (visited.IsTypeOf(kCollectionType)) return false;
    QelIdArray* ids = IdListOf(visited, deleted);
    if (ids != nullptr && apply) ids->Remove(deleted.id);
    return ids != nullptr;
}

// The registry is walked under its shared lock only to find the objects
// that list the id; each is looked up again and unlinked after the walk, so
// no collection or id-list lock is taken inside it. Objects that no shared
// pointer owns (embedded collections) are reached through their entries.
// Returns the holders, each looked up again, after the id has left them.
std::vector<std::shared_ptr<QelObject>> UnlinkEverywhere(QelDomContainer& container, const DeletedKinds& kinds) {
    std::vector<DWORD> ids;
    container.ForEachOnAll([&](QelObject& visited) {
        if (UnlinkFrom(visited, kinds, false)) ids.push_back(visited.GetID());
    });
    std::vector<std::shared_ptr<QelObject>> holders;
    holders.reserve(ids.size());
    for (const DWORD id : ids)
        if (auto visited = container.GetObject_ptr(id)) {
            UnlinkFrom(*visited, kinds, true);
            holders.push_back(std::move(visited));
        }
    return holders;
}

}  // namespace

void QelEnum::DeleteFromDom(QelDomContainer& container, const QelObject& deleted) {
    UnlinkEverywhere(container, DeletedKinds(deleted));
}

bool QelEnum::RemoveFromAllCollections(QelDomContainer& container, DWORD id) {
    const auto holders = UnlinkEverywhere(container, DeletedKinds(id));
    return std::none_of(holders.begin(), holders.end(), [id](const std::shared_ptr<QelObject>& holder) {
        const auto* collection = dynamic_cast<const QelEnum*>(holder.get());
        return collection != nullptr && holder->GetID() != id && collection->ExistsObject(id);
    });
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
