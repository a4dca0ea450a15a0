#pragma once
// QelManageDevice: creation, renaming and deletion of the project's devices.
// Static operations without state and without a lock of their own: each step
// takes the lock of the container, collection or id list it touches, and no
// operation is atomic as a whole.
#include <memory>
#include <string>

#include "Config/qelDOMdev.h"

class QelDOM;

class QelManageDevice {
public:
    static constexpr unsigned int InvalidId = 0xFFFFFFFF;

    // A device in root collection 3 with the type and the name as given;
    // empty when it could not be created. A KNX group-address device also
    // gets the channel "KNX GA Channel" under id + 1 (wrapping), linked both
    // ways; when that id is taken the device stays without channel.
    static std::shared_ptr<QelDevice> CreateDevice_ptr(QelDOM& dom, QelDeviceType type, std::string name,
                                                       unsigned int id);
    // Renames the device and the first maintenance channel of its list,
    // which becomes "<name>:<position>". False for 0xFFFFFFFF, a null name
    // and an id that names no device; nothing is changed then.
    static bool SetDeviceName(QelDOM& dom, unsigned int id, const char* name);
    // Out of collection 3, every other collection and list, and the registry.
    static bool RemoveDeviceFromCollections(QelDOM& dom, unsigned int id);
    // Deletes every channel whose device link names the device (the
    // device's own list is not read), each in a deletion context of its own;
    // a failing channel does not stop the others. Walks all of root
    // collection 4 per device: deleting many devices is quadratic.
    static bool DeleteAllChannelsForDevice(QelDOM& dom, unsigned int id);
    // The channels, then the device; stops (device unchanged) when a channel
    // could not be deleted. Components stay.
    static bool DeleteDevice(QelDOM& dom, QelDevice* device);
};
