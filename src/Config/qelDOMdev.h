#pragma once
// QelDevice: one installation device. It lists its channels (position 0 is
// its main channel, which answers the device's state) and the components
// mounted on it, and names the field handler its channels and components
// inherit. QelDevices: the device collection (root collection 3 is one).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelFieldHandler.h"
#include "Config/qelIdArray.h"
#include "Config/qelParameterSet.h"

class QelChannel;

// Any 32-bit code may be stored; these are the named ones.
enum class QelDeviceType : std::uint32_t {
    Generic = 0,
    KnxGaDevice = 0xE000,
    TovDevice = 0xF000,
};

// The device has no lock of its own: its lists carry theirs, and the rest
// is set while the project is built. Destroying a device unlinks nothing;
// each channel removes its own id from the channel list when it dies.
class QelDevice : public DOM::Typed<QelDevice, QelObject>,
                  public HasParameterSet,
                  public QelDomContainer::InContainer<QelDevice, 3> {
public:
    QelDevice(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelDevice() override;

    // The state of channel #0; false (and nothing changed) without one.
    bool GetState(std::string& text) override;
    bool GetState(QELVALUE& value) override;
    bool SetState(std::string text) override;
    bool SetState(std::string text, std::string_view user) override;
    bool SetState(const QELVALUE& value, unsigned int triggerId) override;
    bool SetState(const QELVALUE& value, unsigned int triggerId, std::string_view user) override;
    using QelObject::GetState;

    // Channel ids in their order; component ids. Resolved through the
    // global container.
    QelIdArray& GetChannelIds() { return m_channels; }
    const QelIdArray& GetChannelIds() const { return m_channels; }
    QelIdArray& GetComponentIds() { return m_components; }
    const QelIdArray& GetComponentIds() const { return m_components; }

    QelDeviceType GetDeviceType() const { return m_deviceType; }
    void SetDeviceType(QelDeviceType type) { m_deviceType = type; }

    // The device's own ready-configuration flag.
    bool GetReadyConfig() const { return m_readyConfig; }
    void SetReadyConfig(bool ready) { m_readyConfig = ready; }
    // Every enabled, not hidden channel is ready (true without channels).
    bool GetReadyConfigChns() const;
    // Sets the flag of every channel that is not hidden, then marks the
    // device ready whatever `ready` is.
    void SetReadyConfigChns(bool ready);

    // The device's own handler; it inherits from nobody.
    std::string_view GetFieldHandler() const { return m_fieldHandler.Name(); }
    // A copy of the device's own parameters, also while it names no handler.
    QelFieldHandlerParams GetFieldHandlerParams() const { return m_fieldHandler.Params(); }
    // The empty name clears the handler and keeps the parameters.
    void SetFieldHandler(const std::string& name) { m_fieldHandler.Set(name); }
    // Refused (false, `params` untouched) while the device names no handler.
    bool SetFieldHandlerParams(QelFieldHandlerParams&& params) { return m_fieldHandler.SetParams(params); }

    static QelDeviceType GetDeviceTypeFromName(std::string_view text);
    static std::string_view GetNameFromDeviceType(QelDeviceType type);

    // Stored for the host; the library never reads it.
    bool HostFlag = true;

private:
    std::shared_ptr<QelChannel> MainChannel() const;

    QelIdArray m_channels;
    QelIdArray m_components;
    QelDeviceType m_deviceType = QelDeviceType::Generic;
    bool m_readyConfig = false;
    QelOwnFieldHandler m_fieldHandler;
};

class QelDevices : public DOM::Typed<QelDevices, QelEnum> {
public:
    QelDevices(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelDevices() override;

    // A managed device named "Device" with the id, added here; empty (and
    // nothing registered) when either step fails.
    std::shared_ptr<QelDevice> AddDevice_ptr(unsigned int id);
};
