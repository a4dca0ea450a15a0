#include "Config/qelManageComponent.h"

#include <utility>

#include "Config/qelDOM.h"
#include "Config/qelDOMdev.h"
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
