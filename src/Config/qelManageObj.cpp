/*
 * Deletes objects by kind, takes ids out of collection trees, creates programs and finds name
 * paths. DeleteObject tests the type code and hands the object to the routine for its kind, so
 * that lists and links are cleaned up along with the registry entry. The two tree walks are
 * recursive and share one visit record per call, which keeps cyclic nesting from running forever.
 */
#include "Config/qelManageObj.h"

#include <chrono>
#include <utility>
#include <vector>

#include "Config/qelDOM.h"
#include "Config/qelDOMComponent.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelManageChannel.h"
#include "Config/qelManageDP.h"
#include "Config/qelManageDevice.h"
#include "Config/qelWalkVisits.h"
#include "PAL/qelLog.h"

namespace {

template <class T>
constexpr DWORD kCode = DOM::TypeCodeOf<T>::value;

// DeleteObject tests for the datapoint code, and DeleteDataPoint then singles out programs with
// the longer code, so a program is handled as a datapoint with one extra step.
constexpr DWORD kCollectionType = 0x3;
constexpr DWORD kDataPointType = 0x41;
constexpr DWORD kProgramType = 0x50041;

// The collection leaves every collection that lists it, then the registry;
// its members stay registered.
bool DeleteCollection(QelDomContainer& container, const QelObject& collection) {
    const DWORD id = collection.GetID();
    // Id 999 is refused and 1000 is accepted; 0xFFFFFFFF lies above the limit and needs its own
    // test.
    if (id < QelManageObj::FirstDeletableCollectionId || id == QelManageObj::InvalidId) return false;
    QelEnum::DeleteFromDom(container, collection);
    container.Remove(collection);
    // Success is judged by looking the id up again. Addresses are compared, so an empty slot
    // counts as deleted, and so does a different object under the same id.
    return container.GetObject_ptr(id).get() != &collection;
}

bool DeleteDataPoint(QelDOM& dom, const std::shared_ptr<QelObject>& object) {
    // Programs leave the collections before the deletion context runs.
    if (object->IsTypeOf(kProgramType)) QelManageObj::RemoveObjFromCollections(object->GetID());
    const auto* dataPoint = dynamic_cast<const QelDP*>(object.get());
    if (dataPoint == nullptr) return true;
    QelManageDP::Remove context(dom, dom.GetContainer());
    return context.DeleteDP(*dataPoint);
}

bool DeleteChannel(QelDOM& dom, QelObject& object) {
    auto* channel = dynamic_cast<QelChannel*>(&object);
    if (channel == nullptr) return true;
    QelManageChannel::Remove context(dom);
    return context.DeleteChannel(*channel);
}

// Out of every collection, its parent's and its device's lists, then the
// registry. Its channels, channel references and sub-components stay.
bool DeleteComponent(QelDomContainer& container, const std::shared_ptr<QelObject>& object) {
    const DWORD id = object->GetID();
    QelManageObj::RemoveObjFromCollections(id);
    // The parent and the device keep their own id lists, which the removal from collections does
    // not reach. Without these two steps they would go on naming a component that is no longer
    // registered.
    if (const auto* component = dynamic_cast<const QelComponent*>(object.get())) {
        if (const auto parent = component->GetParent_ptr()) parent->GetSubComponentIds().Remove(id);
        if (const auto device = component->GetDevice_ptr()) device->GetComponentIds().Remove(id);
    }
    container.Remove(*object);
    return container.GetObject_ptr(id) != object;
}

// Searches depth first and builds the path while returning. If House contains Kitchen, Kitchen
// holds the object and the separator is "/", Kitchen returns an empty path, House makes it
// "Kitchen/" and the start collection makes it "House/Kitchen/". Direct membership is tested
// before descending, so it wins over a deeper hit.
bool NamePathIn(const QelEnum& collection, DWORD objectId, const std::string& separator, std::string& path,
                QelWalkVisits& visits) {
    if (collection.ExistsObject(objectId)) return true;
    const DWORD size = collection.GetSize();
    for (DWORD position = 0; position < size; ++position) {
        const auto inner = collection.GetEnumAt_ptr(position);
        // The visit record covers the whole walk, not just the current branch. Skipping a
        // collection met before loses nothing, because its first search either ended the walk or
        // found no match.
        if (!inner || !visits.Enter(inner->GetID())) continue;
        // A fresh string for each branch keeps a failed search from leaving text in the result.
        std::string below;
        if (NamePathIn(*inner, objectId, separator, below, visits)) {
            path = inner->GetName() + separator + below;
            return true;
        }
    }
    return false;
}

// Nested collections are handled first and this one's own entry goes last. Removing it earlier
// could shift the positions being walked, and if the id names a nested collection, that subtree
// would no longer be reached.
void RemoveFromTree(QelEnum& collection, DWORD objectId, QelWalkVisits& visits) {
    const DWORD size = collection.GetSize();
    for (DWORD position = 0; position < size; ++position) {
        const auto inner = collection.GetEnumAt_ptr(position);
        if (inner && visits.Enter(inner->GetID())) RemoveFromTree(*inner, objectId, visits);
    }
    collection.Remove(objectId);
}

}  // namespace

// Each branch returns, so an object is handled by the first kind that matches and the order of the
// tests matters. The caller's shared pointer keeps the object alive while its registry entry goes.
bool QelManageObj::DeleteObject(QelDOM& dom, const std::shared_ptr<QelObject>& object) {
    if (!object) {
        QEL_LOG(Error, "QelManageObj::DeleteObject: pointer is null");
        return false;
    }
    QelDomContainer& container = dom.GetContainer();
    if (object->IsTypeOf(kCollectionType)) {
        if (DeleteCollection(container, *object)) return true;
        QEL_LOG(Error, "QelManageObj::DeleteObject: failed delete enum object.");
        return false;
    }
    if (object->IsTypeOf(kCode<QelDevice>)) {
        // If the cast fails, DeleteDevice receives null, logs it and returns false, so this branch
        // reports a failure too.
        if (QelManageDevice::DeleteDevice(dom, dynamic_cast<QelDevice*>(object.get()))) return true;
        QEL_LOG(Error, "QelManageObj::DeleteObject: failed delete device object.");
        return false;
    }
    if (object->IsTypeOf(kCode<QelChannel>)) {
        if (DeleteChannel(dom, *object)) return true;
        QEL_LOG(Error, "QelManageObj::DeleteObject: failed delete channel object.");
        return false;
    }
    if (object->IsTypeOf(kDataPointType)) {
        if (DeleteDataPoint(dom, object)) return true;
        QEL_LOG(Error, "QelManageObj::DeleteObject: failed delete data point object.");
        return false;
    }
    if (object->IsTypeOf(kCode<QelComponent>)) {
        if (DeleteComponent(container, object)) return true;
        QEL_LOG(Error, "QelManageObj::DeleteObject: failed delete component object.");
        return false;
    }
    // Unlike in the branches above, a failure here is only logged and the result stays true.
    if (container.Remove(*object) == InvalidId)
        QEL_LOG(Error, "QelManageObj::DeleteObject: failed delete object in container.");
    return true;
}

bool QelManageObj::DeleteObject(QelDOM& dom, unsigned int id) {
    if (id == InvalidId) return false;
    // This local pointer keeps the object alive through the deletion, even if the registry held
    // the last other reference.
    const std::shared_ptr<QelObject> object = dom.GetContainer().GetObject_ptr(id);
    return object && DeleteObject(dom, object);
}

bool QelManageObj::RemoveObjFromCollections(unsigned int id) {
    // Works on the global container, which is why no DOM is passed in.
    if (id != InvalidId) return QelEnum::RemoveFromAllCollections(*GetGlobalContainer(), id);
    QEL_LOG(Error, "QelManageObj::RemoveObjFromCollections: invalid ID");
    return false;
}

bool QelManageObj::RemoveObjFromCollection(QelDOM& dom, unsigned int objectId, unsigned int collectionId) {
    if (objectId == InvalidId) {
        QEL_LOG(Error, "QelManageObj::RemoveObjFromCollection: invalid ID");
        return false;
    }
    const auto collection = std::dynamic_pointer_cast<QelEnum>(dom.GetContainer().GetObject_ptr(collectionId));
    // An unknown id and an id of something other than a collection both end here.
    if (!collection) {
        QEL_LOG(Error, "QelManageObj::RemoveObjFromCollection: null pointer");
        return false;
    }
    QelWalkVisits visits("RemoveObjFromCollection");
    // The start collection is entered by hand, as the recursion enters only nested ones. A cycle
    // leading back to it is then recognised.
    visits.Enter(collection->GetID());
    RemoveFromTree(*collection, objectId, visits);
    // True means that the walk took place, not that the object was found in a collection.
    return true;
}

unsigned int QelManageObj::CreateProgram(QelDOM& dom, std::string name, bool active) {
    const std::shared_ptr<QelDOMPrg> program = DOM::AddProgram(dom, InvalidId);
    if (!program) return InvalidId;
    program->SetName(std::move(name));
    program->SetEnabled(true);
    program->SetValueType(QelValueType::Binary);
    program->SetActive(active, false);
    // The update comes after name, state and type are set, so that the runtime is notified of a
    // fully set up program.
    dom.RTUpdate(QelDOM::QelRTThread::SchedulerAndTimer, true, std::chrono::milliseconds(0));
    return program->GetID();
}

void QelManageObj::ClearUnusedDOMObjects(QelDOM& dom) {
    const auto programs = std::dynamic_pointer_cast<QelEnum>(dom.GetContainer().GetObject_ptr(15));
    if (!programs) return;
    // Copies are collected first, because DeleteObject takes each program out of the collections,
    // this one included. The shared pointers keep them valid until then.
    std::vector<std::shared_ptr<QelDOMPrg>> copies;
    for (const auto& program : programs->GetObjects_ptr<QelDOMPrg>())
        if (program && program->IsCopy()) copies.push_back(program);
    // Results are not checked, so a copy that cannot be deleted does not hold up the others.
    for (const auto& copy : copies) DeleteObject(dom, copy);
}

bool QelManageObj::GetEnumNamePath(QelDOM&, const std::shared_ptr<QelEnum>& collection, unsigned int objectId,
                                   const std::string& separator, std::string& path) {
    // Cleared before the checks, so a false return never leaves an old path behind.
    path.clear();
    if (objectId == InvalidId || !collection) return false;
    QelWalkVisits visits("GetEnumNamePath");
    visits.Enter(collection->GetID());
    return NamePathIn(*collection, objectId, separator, path, visits);
}
