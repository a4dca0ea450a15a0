/*
 * Builds components in a QelDOM and takes them apart again, keeping links consistent on both
 * sides. Creation enters the component into the root collection first, then ties it to a device or
 * a parent, each of which also records the component's id. Deletion runs the other way: channels
 * and channel references go first, then the sub-components recursively, then the ids held by
 * parent and device, then the root collection and last the container's registry. One walk object
 * travels through the whole recursion and stops it from entering a component twice.
 */
#include "Config/qelManageComponent.h"

#include <utility>

#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMchnView.h"
#include "Config/qelDOMdev.h"
#include "Config/qelWalkVisits.h"
#include "PAL/qelLog.h"

std::shared_ptr<QelComponent> QelManageComponent::CreateComponent_ptr(QelDOM& dom, std::string name, unsigned int id,
                                                                      const std::shared_ptr<QelDevice>& device) {
    std::shared_ptr<QelComponent> component = dom.m_Root.m_Components.AddComponent_ptr(id);
    if (!component) return component;
    if (!name.empty()) component->SetName(std::move(name));
    if (device) {
        component->SetDevice_ptr(device);
        device->GetComponentIds().Add(*component);
    }
    return component;
}

// The device is resolved before anything is added, so an unknown id leaves the root collection
// untouched. The cast also rejects an id that belongs to an object of another class.
std::shared_ptr<QelComponent> QelManageComponent::CreateComponent_ptr(QelDOM& dom, std::string name, unsigned int id,
                                                                      unsigned int deviceId) {
    if (deviceId == InvalidId) return nullptr;
    const auto device = std::dynamic_pointer_cast<QelDevice>(dom.GetContainer().GetObject_ptr(deviceId));
    if (!device) {
        QEL_LOG(Error, "QelManageComponent::CreateComponent: no device found with ID = {}", deviceId);
        return nullptr;
    }
    return CreateComponent_ptr(dom, std::move(name), id, device);
}

std::shared_ptr<QelComponent> QelManageComponent::CreateSubComponent_ptr(QelDOM& dom, std::string name,
                                                                         const std::shared_ptr<QelComponent>& parent,
                                                                         unsigned int id) {
    if (!parent) return nullptr;
    std::shared_ptr<QelComponent> component = dom.m_Root.m_Components.AddComponent_ptr(id);
    if (!component) return component;
    component->SetName(std::move(name));
    component->SetParent_ptr(parent);
    parent->GetSubComponentIds().Add(*component);
    return component;
}

QelManageComponent::Remove::Remove(QelDOM& dom) : QelManageChannel::Remove(dom), m_components(dom.m_Root.m_Components) {}

bool QelManageComponent::Remove::RemoveComponentFromCollections(unsigned int id) {
    if (id == InvalidId) {
        QEL_LOG(Error, "QelManageComponent::RemoveComponentFromCollections: invalid ID");
        return false;
    }
    if (!m_components.Delete(id)) {
        QEL_LOG(Error, "QelManageComponent::RemoveComponentFromCollections: Delete failed; id= {}", id);
        return false;
    }
    QEL_LOG(Info, "QelManageComponent::RemoveComponentFromCollections: Delete component from root collection; id= {}",
            id);
    return true;
}

bool QelManageComponent::Remove::DeleteComponentChannels(QelComponent& component) {
    bool result = true;
    // DeleteChannel stands before "&& result" on purpose: the other way round, the first failure
    // would short-circuit the calls for the remaining channels.
    for (const auto& channel : component.GetChannelIds().GetObjects_ptr<QelChannel>())
        if (channel) result = DeleteChannel(*channel) && result;
    return result;
}

bool QelManageComponent::Remove::DeleteComponentChannelRefs(QelComponent& component) {
    for (auto& ref : component.GetChannelRefIds().GetObjects_ptr<QelChannelRef>()) {
        if (ref) m_container.Remove(*ref);
        // Gives up this loop's share at once, so an unregistered reference does not live on until
        // the loop ends.
        ref.reset();
    }
    return true;
}

bool QelManageComponent::Remove::DeleteComponent(QelComponent& component) {
    QelWalkVisits walk("DeleteComponent");
    // The starting component is entered too; otherwise a cycle leading back to it would delete it
    // a second time.
    walk.Enter(component.GetID());
    return DeleteComponent(component, walk);
}

bool QelManageComponent::Remove::DeleteComponent(QelComponent& component, QelWalkVisits& walk) {
    // The registry may be the last owner: keep the component to the end.
    const std::shared_ptr<QelObject> keepAlive = component.weak_from_this().lock();
    const unsigned int id = component.GetID();
    DeleteComponentChannels(component);
    DeleteComponentChannelRefs(component);
    // If A lists B and B lists A, A is entered first, then B; inside B the second Enter for A
    // returns false and the recursion ends. Each sub-component takes its own id out of this
    // component's list while the loop runs.
    for (const auto& sub : component.GetSubComponentIds().GetObjects_ptr<QelComponent>())
        if (sub && walk.Enter(sub->GetID())) DeleteComponent(*sub, walk);
    if (const auto parent = component.GetParent_ptr()) parent->GetSubComponentIds().Remove(id);
    if (const auto device = component.GetDevice_ptr()) device->GetComponentIds().Remove(id);
    // A failure here returns before the registry step, with the parent's and device's lists
    // already updated.
    if (!RemoveComponentFromCollections(id)) {
        QEL_LOG(Error, "QelManageComponent::DeleteComponent: Remove from collections failed; id= {}", id);
        return false;
    }
    if (keepAlive) m_container.Remove(*keepAlive);
    return true;
}
