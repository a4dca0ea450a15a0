/*
 * Creates, renames and deletes devices while keeping their channels in step. Two links tie the
 * pair together: the device's id list, which renaming walks, and the channel's link to its device,
 * which deletion searches by. DeleteDevice removes the channels first, then takes the device out
 * of the collections and finally out of the container, stopping if either of the first two steps
 * fails.
 */
#include "Config/qelManageDevice.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Config/qelDOM.h"
#include "Config/qelDOMchn.h"
#include "Config/qelManageChannel.h"
#include "PAL/qelLog.h"

namespace {

constexpr unsigned int kKnxDataPointType = 0x30041;
constexpr DWORD kChannelType = DOM::TypeCodeOf<QelChannel>::value;

// Compares ids, not pointers. A channel without a device matches no id.
bool LinkedTo(const QelChannel& channel, unsigned int deviceId) {
    const auto device = channel.GetDevice_ptr();
    return device && device->GetID() == deviceId;
}

}  // namespace

std::shared_ptr<QelDevice> QelManageDevice::CreateDevice_ptr(QelDOM& dom, QelDeviceType type, std::string name,
                                                             unsigned int id) {
    std::shared_ptr<QelDevice> device = dom.m_Root.m_Devices.AddDevice_ptr(id);
    if (!device) return device;
    device->SetDeviceType(type);
    device->SetName(std::move(name));
    if (type != QelDeviceType::KnxGaDevice) return device;
    // The ids follow from the device's: device 2000 asks for channel 2001 and passes 2002 on as
    // the last id.
    const auto channel =
        QelManageChannel::CreateChannel_ptr(dom, QelChannelType::KnxGaChannel, kKnxDataPointType, id + 1, id + 2);
    // The device is already in the root collection and is not rolled back when the channel is
    // missing.
    if (!channel) return device;
    channel->SetName("KNX GA Channel");
    // Both directions are needed. SetDeviceName finds channels through this list, while
    // DeleteAllChannelsForDevice finds them through the link set next; without that link the
    // channel would outlive its device.
    device->GetChannelIds().Add(*channel);
    channel->SetDevice_ptr(device);
    return device;
}

bool QelManageDevice::SetDeviceName(QelDOM& dom, unsigned int id, const char* name) {
    if (id == InvalidId) return false;
    // Checked before the lookup, since the name is later used as a C string, which must not be
    // null.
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
        // Skipped entries still count, so the number in the new name is the index in the device's
        // list. With the name "Lamp" and the maintenance channel at index 0, the channel becomes
        // "Lamp:0".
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

bool QelManageDevice::DeleteAllChannelsForDevice(QelDOM& dom, unsigned int id) {
    if (id == InvalidId) {
        QEL_LOG(Error, "QelManageDevice::DeleteAllChannelsForDevice: invalid device ID");
        return false;
    }
    const QelChannels& all = dom.m_Root.m_Channels;
    const DWORD size = all.GetSize();
    // Matches are gathered before anything is deleted, because deleting a channel may change the
    // collection being walked by index. The shared pointers also keep each channel alive until its
    // turn and for the log line after a failure.
    std::vector<std::shared_ptr<QelChannel>> kept;
    for (DWORD position = 0; position < size; ++position) {
        auto channel = std::dynamic_pointer_cast<QelChannel>(all.GetObjectAt_ptr(position, kChannelType));
        // An entry that yields no channel is logged but does not turn the result false.
        if (!channel) {
            QEL_LOG(Error, "QelManageDevice::DeleteAllChannelsForDevice: chn pointer is null; pos= {}", position);
            continue;
        }
        if (LinkedTo(*channel, id)) kept.push_back(std::move(channel));
    }
    bool result = true;
    for (const auto& channel : kept) {
        QelManageChannel::Remove context(dom);
        if (context.DeleteChannel(*channel)) continue;
        QEL_LOG(Error, "QelManageDevice::DeleteAllChannelsForDevice: Remove channel failed; chn id= {}",
                channel->GetID());
        // One failure is enough for DeleteDevice to stop before it touches the device.
        result = false;
    }
    return result;
}

bool QelManageDevice::DeleteDevice(QelDOM& dom, QelDevice* device) {
    if (device == nullptr) {
        QEL_LOG(Error, "QelManageDevice::DeleteDevice: pointer is null");
        return false;
    }
    // The registry may be the last owner: keep the device for the last step.
    const std::shared_ptr<QelObject> keepAlive = device->weak_from_this().lock();
    // Read before any removal, so the later steps and log lines need only the number.
    const unsigned int id = device->GetID();
    if (!DeleteAllChannelsForDevice(dom, id)) {
        QEL_LOG(Error, "QelManageDevice::DeleteDevice: DeleteAllChannelsForDevice failed; dev id= {}", id);
        return false;
    }
    if (!RemoveDeviceFromCollections(dom, id)) {
        QEL_LOG(Error, "QelManageDevice::DeleteDevice: RemoveDeviceFromCollections failed; dev id= {}", id);
        return false;
    }
    // The lock is empty when no shared pointer owns the device; this step is then left out.
    if (keepAlive) dom.GetContainer().Remove(*keepAlive);
    return true;
}
