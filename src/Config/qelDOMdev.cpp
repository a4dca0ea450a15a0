/*
 * Forwards a device's state to its main channel and keeps the ready flags of its channels. The
 * GetState and SetState forms all end at MainChannel, so the device holds no value of its own. The
 * ready-configuration methods walk the channel list through one helper that skips hidden channels.
 * QelDevices creates devices in its container and adds them to itself.
 */
#include "Config/qelDOMdev.h"

#include "Config/qelDOMchn.h"
#include "Config/qelValue.h"
#include "Include/qelTextTable.h"
#include "PAL/qelLog.h"

namespace {

constexpr QelObject::QelUIFlags kHidden = 2;

constexpr Helper::TextRow<QelDeviceType> kDeviceTypes[] = {
    {"Generic", QelDeviceType::Generic},
    {"KNX GA Device", QelDeviceType::KnxGaDevice},
    {"TOV Device", QelDeviceType::TovDevice},
};

// The channels of the list that are not hidden, resolved one position at a
// time (the count is read again before every step).
template <class Visit>
void ForEachShownChannel(const QelIdArray& channels, Visit visit) {
    for (DWORD position = 0; position < channels.GetSize(); ++position) {
        const auto channel = std::dynamic_pointer_cast<QelChannel>(channels.GetObjectAt_ptr(position, 0));
        // A position that yields no QelChannel is skipped, so a stale id in the list does not stop
        // the walk.
        if (channel && (channel->GetUIFlags() & kHidden) == 0) visit(*channel);
    }
}

}  // namespace

QelDevice::QelDevice(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id), m_fieldHandler(container.GetFieldHandlerTable_ptr()) {}

QelDevice::~QelDevice() = default;

// Empty when position 0 does not yield a QelChannel; the state methods then return false without
// touching their output.
std::shared_ptr<QelChannel> QelDevice::MainChannel() const {
    return std::dynamic_pointer_cast<QelChannel>(m_channels.GetObjectAt_ptr(0, 0));
}

// The text is written only after the value was read, so a failed read leaves the caller's string
// as it was.
bool QelDevice::GetState(std::string& text) {
    QELVALUE value;
    if (!GetState(value)) return false;
    text = value.ToString();
    return true;
}

bool QelDevice::GetState(QELVALUE& value) {
    const std::shared_ptr<QelChannel> channel = MainChannel();
    return channel && channel->GetState(value);
}

bool QelDevice::SetState(std::string text) { return SetState(std::move(text), std::string_view{}); }

bool QelDevice::SetState(std::string text, std::string_view user) {
    const std::shared_ptr<QelChannel> channel = MainChannel();
    return channel && channel->SetState(std::move(text), user);
}

bool QelDevice::SetState(const QELVALUE& value, unsigned int triggerId) {
    return SetState(value, triggerId, std::string_view{});
}

bool QelDevice::SetState(const QELVALUE& value, unsigned int triggerId, std::string_view user) {
    const std::shared_ptr<QelChannel> channel = MainChannel();
    return channel && channel->SetState(value, triggerId, user);
}

bool QelDevice::GetReadyConfigChns() const {
    DWORD counted = 0;
    DWORD ready = 0;
    ForEachShownChannel(m_channels, [&](const QelChannel& channel) {
        // Disabled channels enter neither count. With three shown channels, one of them disabled
        // and the other two ready, both counts are 2 and the answer is true.
        if (!channel.IsEnabled()) return;
        ++counted;
        if (channel.GetReadyConfig()) ++ready;
    });
    return ready == counted;
}

void QelDevice::SetReadyConfigChns(bool ready) {
    ForEachShownChannel(m_channels, [ready](QelChannel& channel) { channel.SetReadyConfig(ready); });
    m_readyConfig = true;
}

QelDeviceType QelDevice::GetDeviceTypeFromName(std::string_view text) {
    return Helper::ValueOfText(kDeviceTypes, text);
}

std::string_view QelDevice::GetNameFromDeviceType(QelDeviceType type) {
    return Helper::TextOfValue(kDeviceTypes, type);
}

QelDevices::QelDevices(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelDevices::~QelDevices() = default;

std::shared_ptr<QelDevice> QelDevices::AddDevice_ptr(unsigned int id) {
    // Creation and insertion are one step here, so one null check covers the failure of either.
    auto device = GetContainer().CreateObjectAndAdd_ptr<QelDevice>(*this, "Device", id);
    if (!device) QEL_LOG(Error, "QelDevices::AddDevice failed - invalid ID = {}", id);
    return device;
}
