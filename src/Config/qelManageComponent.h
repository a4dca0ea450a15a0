#pragma once
// QelManageComponent: creation of components on a device or under a parent
// component, and their deletion through a deletion context. No lock of its
// own: each step takes the lock of the container, collection or id list it
// touches, and no operation is atomic as a whole.
#include <memory>
#include <string>

#include "Config/qelDOMComponent.h"

class QelDOM;
class QelDevice;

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
};
