#include "Config/qelManageDevice.h"

#include <fmt/format.h>

#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "PAL/qelLog.h"

bool QelManageDevice::SetDeviceName(QelDOM& dom, unsigned int id, const char* name) {
    if (id == InvalidId) return false;
    if (name == nullptr) {
        QEL_LOG(Error, "QelManageDevice::SetDeviceName: name pointer is null; id={}", id);
        return false;
    }
    const auto device = std::dynamic_pointer_cast<QelDevice>(dom.GetContainer().GetObject_ptr(id));
    if (!device) {
        QEL_LOG(Error, "QelManageDevice::SetDeviceName: device pointer is null; id={}", id);
        return false;
    }
    device->SetName(name);
    const QelIdArray& channels = device->GetChannelIds();
    for (unsigned int position = 0; position < channels.GetCount(); ++position) {
        const auto channel = std::dynamic_pointer_cast<QelChannel>(channels.GetObjectAt_ptr(position, 0));
        if (!channel || channel->GetChannelType() != QelChannelType::Maintenance) continue;
        channel->SetName(fmt::format("{:s}:{:d}", name, position));
        break;
    }
    return true;
}

bool QelManageDevice::RemoveDeviceFromCollections(QelDOM& dom, unsigned int id) {
    if (id == InvalidId) {
        QEL_LOG(Error, "QelManageDevice::RemoveDeviceFromCollections: invalid device ID");
        return false;
    }
    if (!dom.m_Root.m_Devices.Delete(id)) {
        QEL_LOG(Error, "QelManageDevice::RemoveDeviceFromCollections: Delete failed; dev id= {}", id);
        return false;
    }
    QEL_LOG(Info, "QelManageDevice::RemoveDeviceFromCollections: Delete device from root devices collection; dev id= {}",
            id);
    return true;
}

