#pragma once
// QelChannel: one function of a device; it lists its datapoints, answers
// its state through its default datapoints and names the field handler they
// inherit. QelChannels: the channel collection (root collection 4 is one).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMobj.h"
#include "Config/qelFieldHandler.h"
#include "Config/qelIdArray.h"
#include "Config/qelParameterSet.h"

struct QELVALUE;
class QelComponent;
class QelDevice;
class QelDP;
class QelTimerDP;

// The function of a channel; any 32-bit code may be stored.
enum class QelChannelType : std::uint32_t {
    Generic = 0,
    BinaryTrigger = 1,
    BinarySensor = 2,
    BinaryActuator = 3,
    DimmingSensor = 4,
    DimmingActuator = 5,
    ShutterSensor = 6,
    ShutterActuator = 7,
    Heating = 9,
    TimeServer = 10,
    TimeClient = 11,
    Message = 12,
    ScalingSensor = 13,
    ScalingActuator = 14,
    FloatSensor = 15,
    FloatActuator = 16,
    StateVariables = 23,
    Communication = 24,
    RoomTemperature = 27,
    Input = 28,
    VirtualKey = 29,
    Maintenance = 30,
    CentralMaintenance = 31,
    Key = 32,
    KnxGaChannel = 0xE000,
    GeneralTovChannel = 0xF000,
};

// The links to device and component are weak and, like the type, the URN
// and the datapoint list, set while the project is built. The default
// datapoint caches, the ready flag and the field-handler index are atomic:
// const getters write them while other threads read. A dying channel leaves
// its device's and its component's channel lists; its datapoints stay.
// A link to an object registered without an owner (the gateway's device)
// shares that registry entry and expires with it; it is set again when the
// object is registered again.
class QelChannel : public DOM::Typed<QelChannel, QelObject>,
                   public HasParameterSet,
                   public QelDomContainer::InContainer<QelChannel, 4> {
public:
    QelChannel(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelChannel() override;

    // State through the default read (write) datapoint, else the one at
    // position 0 of the list; false without a target datapoint.
    bool GetState(std::string& text) override;
    bool GetState(QELVALUE& value) override;
    bool SetState(std::string text) override;
    bool SetState(std::string text, std::string_view user) override;
    bool SetState(const QELVALUE& value, unsigned int triggerId) override;
    bool SetState(const QELVALUE& value, unsigned int triggerId, std::string_view user) override;
    using QelObject::GetState;
    // The device's rights while the device lives, else the hub's.
    std::shared_ptr<const Auth::ObjectRights> GetParentObjectRights() const override;

    // The ids of the channel's datapoints, in their defined order.
    QelIdArray& GetDataPointIds() { return m_dataPoints; }
    const QelIdArray& GetDataPointIds() const { return m_dataPoints; }

    QelChannelType GetChannelType() const { return m_channelType; }
    void SetChannelType(QelChannelType type) { m_channelType = type; }
    // The URN of the definition a TOV channel was built from.
    const std::string& GetExtendedTypeUrn() const { return m_extendedTypeUrn; }
    void SetExtendedTypeUrn(std::string urn) { m_extendedTypeUrn = std::move(urn); }

    std::shared_ptr<QelDevice> GetDevice_ptr() const { return m_device.lock(); }
    void SetDevice_ptr(const std::shared_ptr<QelDevice>& device) { m_device = device; }
    std::shared_ptr<QelComponent> GetComponent_ptr() const { return m_component.lock(); }
    void SetComponent_ptr(const std::shared_ptr<QelComponent>& component) { m_component = component; }

    bool GetReadyConfig() const { return m_readyConfig.load(); }
    void SetReadyConfig(bool ready) { m_readyConfig.store(ready); }

    // The first datapoint of the list that qualifies for the operations
    // (QelDP::READ, WRITE, EVENT); 0xFFFFFFFF when none does. The three
    // kinds answer from their cache and fill it; GetDefaultDP reads the one
    // cache its mask selects and never fills it.
    unsigned int GetDefaultDP(unsigned char operations) const;
    unsigned int GetDefaultDPRead() const { return DefaultDP(m_defaultRead, kRead); }
    unsigned int GetDefaultDPWrite() const { return DefaultDP(m_defaultWrite, kWrite); }
    unsigned int GetDefaultDPEvent() const { return DefaultDP(m_defaultEvent, kEvent); }
    // The caches themselves, for the code that builds and deletes channels.
    unsigned int CachedDefaultDPRead() const { return m_defaultRead.load(); }
    unsigned int CachedDefaultDPWrite() const { return m_defaultWrite.load(); }
    unsigned int CachedDefaultDPEvent() const { return m_defaultEvent.load(); }
    void SetDefaultDPRead(unsigned int id) { m_defaultRead.store(id); }
    void SetDefaultDPWrite(unsigned int id) { m_defaultWrite.store(id); }
    void SetDefaultDPEvent(unsigned int id) { m_defaultEvent.store(id); }

    // The own name, else the component's chain, else the device's.
    std::string_view GetFieldHandler() const;
    // A copy: the own parameters when the channel names a handler, else the
    // component's (whatever it names), else the device's.
    QelFieldHandlerParams GetFieldHandlerParams() const;
    // The empty name clears the own handler (the channel inherits again).
    void SetFieldHandler(const std::string& name);
    // Refused (false) while the channel names no handler of its own.
    bool SetFieldHandlerParams(QelFieldHandlerParams params);

    // A shown datapoint: a QelDP, enabled, UI flag bit 0 set and bit 1 clear.
    static bool IsShownDP(const QelObject* object);

    // Exact, case-sensitive; 0 ("Generic") for a text not in the table.
    static QelChannelType GetChannelTypeFromName(std::string_view name);
    // "<unknown>" for a code not in the table.
    static std::string_view GetNameFromChannelType(QelChannelType type);

    // The channel's hidden link datapoint, created on the first call (named
    // "LinkDp", entered into the root collection of its kind) and returned
    // by later ones, whose arguments are then ignored. Empty without a hub
    // in the container or when creation fails.
    std::shared_ptr<QelDP> CreateLinkDp_ptr(unsigned int typeCode, unsigned int mapType);
    // Deletes the link datapoint through a datapoint deletion context and
    // releases it; nothing without one or without a hub.
    void DeleteLinkDp();
    std::shared_ptr<QelDP> GetLinkDp_ptr() const;

    // Runs after every notified store of one of the channel's datapoints.
    static bool HandleChannelLogic(unsigned int dataPointId, const QELVALUE& value);

    // Switching-time channels: after a timer datapoint of the channel has
    // switched, the fired settings id (plus 1) goes to the datapoint at
    // position 1 and, for the set kind, its trigger value to those at 2 and
    // 5, each through its SetState with the write scheduler on. The kind is
    // read from the extended type URN. Holds no lock; the dispatch is always
    // true.
    bool HandleTimerChannelLogic(unsigned int timerId, unsigned int settingsId, const QELVALUE& value) const;
    bool HandleLogicSwitchTime(unsigned int timerId, unsigned int settingsId, const QELVALUE& value) const;
    bool HandleLogicSwitchTimeSet(unsigned int timerId, unsigned int settingsId, const QELVALUE& value) const;
    bool HandleTimeIndexDp(const QELVALUE& value, unsigned int triggerId) const;
    bool HandleTriggerValueDp(const QELVALUE& value, unsigned int triggerId) const;
    bool HandleSceneMangerDp(const QELVALUE& value, unsigned int triggerId) const;

private:
    // The operation bits of QelDP.
    static constexpr unsigned char kRead = 1, kWrite = 2, kEvent = 4;

    unsigned int DefaultDP(std::atomic<unsigned int>& cache, unsigned char operations) const {
        const unsigned int cached = cache.load();
        return cached != InvalidId ? cached : FindAndCacheDefaultDP(cache, operations);
    }
    unsigned int FindAndCacheDefaultDP(std::atomic<unsigned int>& cache, unsigned char operations) const;
    unsigned int FindDefaultDP(unsigned char operations) const;
    std::shared_ptr<QelDP> ReleaseLinkDp();
    // The cached datapoint while it is in the list, else the one at position 0.
    std::shared_ptr<QelObject> StateTarget(unsigned int defaultId) const;
    // The timer datapoint of the logic; empty (Verbose line) when the id
    // names none. Sets `proceed` false when the logic stops there.
    // Steps shared by both kinds of timer logic: the result when the logic
    // ends before writing, else empty with `timer` set.
    std::optional<bool> TimerLogicEnds(unsigned int timerId, unsigned int settingsId,
                                       std::shared_ptr<QelTimerDP>& timer) const;
    bool WriteVarRole(unsigned int position, std::string_view role, const QELVALUE& value,
                      unsigned int triggerId, bool logSuccess) const;

    QelChannelType m_channelType = QelChannelType::Generic;
    std::string m_extendedTypeUrn;
    std::weak_ptr<QelDevice> m_device;
    std::weak_ptr<QelComponent> m_component;
    QelIdArray m_dataPoints;
    mutable std::atomic<unsigned int> m_defaultRead{InvalidId};
    mutable std::atomic<unsigned int> m_defaultWrite{InvalidId};
    mutable std::atomic<unsigned int> m_defaultEvent{InvalidId};
    std::atomic<bool> m_readyConfig{false};
    QelOwnFieldHandler m_fieldHandler;
    // Guards only the pointer; released first when the channel goes.
    mutable std::mutex m_linkDpMutex;
    std::shared_ptr<QelDP> m_linkDp;
};

class QelChannels : public DOM::Typed<QelChannels, QelEnum> {
public:
    QelChannels(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    ~QelChannels() override;

    // A managed channel named "Channel" with the id, added here; empty (and
    // nothing registered) when either step fails.
    std::shared_ptr<QelChannel> AddChannel_ptr(unsigned int id);
};
