// The filter of the listings for the user interface.
#include <array>
#include <memory>

#include "Config/qelDOMchn.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdp.h"
#include "Config/qelManageObj.h"

namespace {

constexpr QelObject::QelUIFlags kVisible = 0x1;
constexpr QelObject::QelUIFlags kAdmitHidden = 0x2;
constexpr QelObject::QelUIFlags kReadyOnly = 0x4;
constexpr QelObject::QelUIFlags kAdmitVirtualKeys = 0x10;
constexpr QelObject::QelUIFlags kWantRead = 0x20;
constexpr QelObject::QelUIFlags kWantWrite = 0x40;
constexpr QelObject::QelUIFlags kWantEvent = 0x80;
// Same bit as kAdmitHidden, but read from the object's flags, whereas that one is read from the
// filter.
constexpr QelObject::QelUIFlags kHiddenFlag = 0x2;

// The gateway's own channel and its state-variable channel.
constexpr std::array<DWORD, 2> kNeverListed{13, 23};

// A channel is ready only if it and its device both are; without a device its own state decides.
// Objects of other classes count as ready.
bool Ready(const QelObject& object) {
    if (const auto* device = dynamic_cast<const QelDevice*>(&object)) return device->GetReadyConfig();
    const auto* channel = dynamic_cast<const QelChannel*>(&object);
    if (channel == nullptr) return true;
    if (!channel->GetReadyConfig()) return false;
    const auto device = channel->GetDevice_ptr();
    return !device || device->GetReadyConfig();
}

// Read, write, event in this order; the channel's calls may fill its caches.
bool OffersWanted(const QelObject& object, QelObject::QelUIFlags filter) {
    if (const auto* channel = dynamic_cast<const QelChannel*>(&object)) {
        // One wanted operation is enough. The filter bit is tested first, so a default datapoint
        // is looked up only for an operation that was asked for, and the search ends at the first
        // hit.
        return ((filter & kWantRead) != 0 && channel->GetDefaultDPRead() != QelObject::InvalidId) ||
               ((filter & kWantWrite) != 0 && channel->GetDefaultDPWrite() != QelObject::InvalidId) ||
               ((filter & kWantEvent) != 0 && channel->GetDefaultDPEvent() != QelObject::InvalidId);
    }
    const auto* dataPoint = dynamic_cast<const QelDP*>(&object);
    // Other kinds offer no operations, so a device fails as soon as the filter holds 0x20, 0x40 or
    // 0x80.
    if (dataPoint == nullptr) return false;
    const unsigned char offered = dataPoint->GetOperations();
    // With filter 0x60, a datapoint that offers only writing passes through the second test.
    return ((filter & kWantRead) != 0 && (offered & QelDP::READ) != 0) ||
           ((filter & kWantWrite) != 0 && (offered & QelDP::WRITE) != 0) ||
           ((filter & kWantEvent) != 0 && (offered & QelDP::EVENT) != 0);
}

}  // namespace

// Each test can only reject, and the operations come last because they may cost datapoint lookups.
// A null object passes, so callers must not take true as proof that there is one.
bool QelManageObj::CheckObjectsFlags(const std::shared_ptr<QelObject>& object, QelObject::QelUIFlags filter) {
    if (!object || filter == 0) return true;
    for (const DWORD id : kNeverListed)
        if (object->GetID() == id) return false;
    const QelObject::QelUIFlags flags = object->GetUIFlags();
    // This bit narrows the listing when set, while the next one narrows it when absent. An object
    // with flags 0x3 passes here under filter 0x1 but is then rejected as hidden; filter 0x3 lets
    // it through both.
    if ((filter & kVisible) != 0 && (flags & kVisible) == 0) return false;
    if ((filter & kAdmitHidden) == 0 && (flags & kHiddenFlag) != 0) return false;
    const bool isChannel = object->IsTypeOf(DOM::TypeCodeOf<QelChannel>::value);
    if ((filter & kReadyOnly) != 0 && (isChannel || object->IsTypeOf(DOM::TypeCodeOf<QelDevice>::value)) &&
        !Ready(*object))
        return false;
    if ((filter & kAdmitVirtualKeys) == 0 && isChannel) {
        const auto* channel = dynamic_cast<const QelChannel*>(object.get());
        if (channel != nullptr && channel->GetChannelType() == QelChannelType::VirtualKey) return false;
    }
    // Without a wanted operation the object has passed, whatever it offers.
    if ((filter & (kWantRead | kWantWrite | kWantEvent)) == 0) return true;
    return OffersWanted(*object, filter);
}
