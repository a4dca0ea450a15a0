#pragma once
// QelManageComponent: creation of components on a device or under a parent
// component, and their deletion through a deletion context. No lock of its
// own: each step takes the lock of the container, collection or id list it
// touches, and no operation is atomic as a whole.
#include <memory>
#include <string>

#include "Config/qelDOMComponent.h"
#include "Config/qelManageChannel.h"

class QelDOM;
class QelDevice;
class QelWalkVisits;

class QelManageComponent {
public:
    static constexpr unsigned int InvalidId = 0xFFFFFFFF;

    // A component in root collection 11, named "Component" for an empty
    // name; with a device, linked both ways to it. Empty on failure.
    static std::shared_ptr<QelComponent> CreateComponent_ptr(QelDOM& dom, std::string name, unsigned int id,
                                                             const std::shared_ptr<QelDevice>& device);
    // Empty, and nothing created, for 0xFFFFFFFF (no line) and for an id
    // that names no device (an Error line).
    static std::shared_ptr<QelComponent> CreateComponent_ptr(QelDOM& dom, std::string name, unsigned int id,
                                                             unsigned int deviceId);
    // A component under the parent, linked both ways, with the name as
    // given (also empty) and no device. Empty for an empty parent.
    static std::shared_ptr<QelComponent> CreateSubComponent_ptr(QelDOM& dom, std::string name,
                                                                const std::shared_ptr<QelComponent>& parent,
                                                                unsigned int id);

    class Remove;
};

// The deletion context of components: the channel deletion context plus the
// root component collection (11). For one thread at a time.
class QelManageComponent::Remove : public QelManageChannel::Remove {
public:
    explicit Remove(QelDOM& dom);

    // Out of collection 11, every other collection and list (not a parent's
    // sub-component list) and the registry; false when it is no member.
    bool RemoveComponentFromCollections(unsigned int id);
    // Deletes every channel of the component's list; a failing one does not
    // stop the others. The list itself is left to the channels' destructors.
    bool DeleteComponentChannels(QelComponent& component);
    // Unregisters every channel reference of the component's list; true.
    bool DeleteComponentChannelRefs(QelComponent& component);
    // Channels, channel references, then each sub-component depth first;
    // then out of its parent's and device's lists and removed. Only the
    // removal decides the result. A component met again in the walk (a
    // cycle) is skipped with an Error line.
    bool DeleteComponent(QelComponent& component);

protected:
    QelEnum& m_components;

private:
    bool DeleteComponent(QelComponent& component, QelWalkVisits& walk);
};
