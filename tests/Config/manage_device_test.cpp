// Devices and components through the management classes: creation, renaming
// and deletion.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Config/HubTestUtil.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMComponent.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMchnView.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelManageComponent.h"
#include "Config/qelManageDevice.h"
#include "support/TestSupport.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// As the id of a new object it lets the container choose one; as the id of an existing object it
// is refused as invalid.
constexpr DWORD kNone = 0xFFFFFFFF;

// A datapoint that runs a function when it dies: the deletion that releases
// it can be made to meet a model changed under its feet.
class DyingDP : public QelVarDP {
public:
    // The mode, the container, the name and the id go on to QelVarDP; the function must not be
    // empty, because the destructor calls it without a test.
    DyingDP(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id,
            std::function<void()> onDeath)
        : QelVarDP(mode, container, std::move(name), id), m_onDeath(std::move(onDeath)) {}
    // Runs when the last shared pointer lets go, before the QelVarDP part is torn down. A test
    // that wants this to happen inside a deletion must not hold a reference of its own.
    ~DyingDP() override { m_onDeath(); }

private:
    std::function<void()> m_onDeath;
};

// Shared ground for the device and component tests: a fresh hub for each test, and helpers that
// build the links between device, channel and datapoint by hand.
class ManageDeviceTest : public ::testing::Test {
protected:
    QelRoot& root() { return h.dom->m_Root; }
    // Adds a channel directly to the root collection and links it both ways. Tests that need a
    // one-sided link build it themselves, because deletion and renaming look at different sides:
    // deletion follows the channel's device link, renaming the device's channel list.
    std::shared_ptr<QelChannel> ChannelOf(const std::shared_ptr<QelDevice>& device, QelChannelType type,
                                          const std::string& name) {
        auto channel = root().m_Channels.AddChannel_ptr(kNone);
        channel->SetChannelType(type);
        channel->SetName(name);
        channel->SetDevice_ptr(device);
        device->GetChannelIds().Add(*channel);
        return channel;
    }

    // The datapoint is linked both ways too. Callers that keep only its id leave its lifetime to
    // the model.
    std::shared_ptr<QelDP> DataPointOf(const std::shared_ptr<QelChannel>& channel) {
        std::shared_ptr<QelDP> dp = DOM::AddVarDP(*h.dom, kNone);
        channel->GetDataPointIds().Add(*dp);
        dp->SetChannel_ptr(channel);
        return dp;
    }
    // Asks the container, not the root collections; the two can differ, and several tests depend
    // on that difference. A shared pointer held by the test doesn't make this true once the object
    // has been deleted.
    bool Registered(DWORD id) const { return static_cast<bool>(h.container.GetObject_ptr(id)); }

    HubTest::Hub h;
};

TEST_F(ManageDeviceTest, CreateDevice) {
    root().m_Channels.AddChannel_ptr(6001);  // takes the KNX channel's id of device 6000
    // Occupies id 7000 with an object that is no device, so the last case finds its id taken.
    DOM::AddUser(*h.dom, 7000);
    struct Case {
        const char* name;
        QelDeviceType type;
        DWORD id;
        bool created;
        // Whether the device is expected to come with its KNX channel; false for the KNX device
        // 6000, whose channel id 6001 is already in use.
        bool knxChannel;
        long urnLines;  // "channel with emtpy extendedTypeUrn"
    };
    // A taken channel id and a taken device id end differently: device 6000 is still created, only
    // without a channel, whereas 7000 yields no device at all.
    const Case cases[] = {
        {"KNX group-address device", QelDeviceType::KnxGaDevice, 4000, true, true, 1},
        {"TOV device", QelDeviceType::TovDevice, 4100, true, false, 0},
        {"generic device", QelDeviceType::Generic, 4200, true, false, 0},
        {"an unnamed code", static_cast<QelDeviceType>(0x1234), 4300, true, false, 0},
        {"KNX with a container-given id", QelDeviceType::KnxGaDevice, kNone, true, true, 1},
        {"KNX whose channel id is taken", QelDeviceType::KnxGaDevice, 6000, true, false, 0},
        {"id taken", QelDeviceType::KnxGaDevice, 7000, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the registered ids before and after catches objects that a creation leaves
        // behind, even when it returns null.
        const std::set<DWORD> before = HubTest::RegisteredIds(h.container);
        TestSupport::LogCapture log(QelLogLevel::Error);
        const auto device = QelManageDevice::CreateDevice_ptr(*h.dom, c.type, c.name, c.id);
        std::set<DWORD> added;
        for (const DWORD id : HubTest::RegisteredIds(h.container))
            if (before.count(id) == 0) added.insert(id);
        EXPECT_EQ(log.Count("channel with emtpy extendedTypeUrn"), c.urnLines);
        if (!c.created) {
            EXPECT_FALSE(device);
            EXPECT_THAT(added, IsEmpty());
            continue;
        }
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetDeviceType(), c.type);
        EXPECT_EQ(device->GetName(), c.name);
        EXPECT_TRUE(root().m_Devices.ExistsObject(device->GetID()));
        // With kNone the id isn't known in advance; its range is checked further down instead.
        if (c.id != kNone) {
            EXPECT_EQ(device->GetID(), c.id);
        }
        if (!c.knxChannel) {
            EXPECT_EQ(device->GetChannelIds().GetCount(), 0u);
            // The set comparison is exact, so a half-made channel that stayed registered would
            // show up here.
            EXPECT_EQ(added, std::set<DWORD>{device->GetID()});
            continue;
        }
        ASSERT_EQ(device->GetChannelIds().GetCount(), 1u);
        const auto channel = std::dynamic_pointer_cast<QelChannel>(device->GetChannelIds().GetObjectAt_ptr(0, 0));
        ASSERT_TRUE(channel);
        // Exactly two new objects: the device and its channel.
        EXPECT_EQ(added, (std::set<DWORD>{device->GetID(), channel->GetID()})) << "no datapoint";
        EXPECT_EQ(channel->GetName(), "KNX GA Channel");
        EXPECT_EQ(channel->GetChannelType(), QelChannelType::KnxGaChannel);
        EXPECT_EQ(channel->GetDevice_ptr(), device);
        EXPECT_EQ(channel->GetDataPointIds().GetCount(), 0u);
        EXPECT_TRUE(root().m_Channels.ExistsObject(channel->GetID()));
        // The channel id is the device id plus one. For a given 4000 that is 4001; for kNone the
        // sum 0xFFFFFFFF + 1 wraps to 0 in a DWORD, and the container answers 0 with an id from
        // 1000000 up.
        if (c.id != kNone) {
            EXPECT_EQ(channel->GetID(), c.id + 1);
        } else {
            EXPECT_GE(device->GetID(), 1000u) << "an ordinary id";
            EXPECT_LT(device->GetID(), 1000000u);
            EXPECT_GE(channel->GetID(), 1000000u) << "id 0 gives an internal one";
        }
    }
}

// Renaming a device also renames its first maintenance channel to the device name, a colon and the
// channel's position in the device's list.
TEST_F(ManageDeviceTest, SetDeviceNameRenamesTheFirstMaintenanceChannel) {
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    device->SetName("Old");
    // The actuator takes position 0, so the first maintenance channel is at position 1 and becomes
    // "Kitchen:1". The second, at position 2, must keep its name.
    const auto actuator = ChannelOf(device, QelChannelType::BinaryActuator, "Actuator");
    const auto first = ChannelOf(device, QelChannelType::Maintenance, "Service A");
    const auto second = ChannelOf(device, QelChannelType::Maintenance, "Service B");
    auto plain = root().m_Devices.AddDevice_ptr(kNone);
    const DWORD deviceId = device->GetID();
    // A registered id that belongs to no device, which tells a wrong kind of object apart from an
    // id that is kNone.
    const DWORD channelId = actuator->GetID();

    struct Case {
        const char* name;
        DWORD id;
        const char* newName;
        bool result;
        std::string line;  // empty: no line
        const char* deviceName;
        const char* maintenanceName;
    };
    // The cases share one device and run in order. The refused ones come first and must leave the
    // names "Old" and "Service A"; "Hall" then starts from "Kitchen:1", which shows that the
    // suffix is not appended a second time.
    const Case cases[] = {
        {"none", kNone, "X", false, "", "Old", "Service A"},
        {"a channel's id", channelId, "X", false,
         "QelManageDevice::SetDeviceName: device pointer is null; id=" + std::to_string(channelId), "Old", "Service A"},
        {"null name", deviceId, nullptr, false,
         "QelManageDevice::SetDeviceName: name pointer is null; id=" + std::to_string(deviceId), "Old", "Service A"},
        {"device with maintenance channels", deviceId, "Kitchen", true, "", "Kitchen", "Kitchen:1"},
        {"renamed again", deviceId, "Hall", true, "", "Hall", "Hall:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the lines of one case out of the next.
        TestSupport::LogCapture log(QelLogLevel::Error);
        EXPECT_EQ(QelManageDevice::SetDeviceName(*h.dom, c.id, c.newName), c.result);
        if (c.line.empty())
            EXPECT_THAT(log.Messages(), IsEmpty());
        else
            EXPECT_THAT(log.Messages(), ElementsAre(c.line));
        EXPECT_EQ(device->GetName(), c.deviceName);
        EXPECT_EQ(first->GetName(), c.maintenanceName);
        EXPECT_EQ(actuator->GetName(), "Actuator");
        EXPECT_EQ(second->GetName(), "Service B") << "only the first maintenance channel";
    }

    TestSupport::LogCapture log(QelLogLevel::Error);
    // An empty name is accepted, unlike a null one, and a device without channels is no error.
    EXPECT_TRUE(QelManageDevice::SetDeviceName(*h.dom, plain->GetID(), "")) << "no maintenance channel";
    EXPECT_EQ(plain->GetName(), "");
    EXPECT_THAT(log.Messages(), IsEmpty());
}

// Entries that can't be used are skipped but still count: the unregistered id holds position 0,
// the device position 1, and the maintenance channel therefore gets ":2".
TEST_F(ManageDeviceTest, SetDeviceNameSkipsListedIdsThatAreNoChannel) {
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    device->GetChannelIds().Add(777777);                         // nothing registered
    device->GetChannelIds().Add(*root().m_Devices.AddDevice_ptr(kNone));  // no channel
    const auto maintenance = ChannelOf(device, QelChannelType::Maintenance, "Service");
    EXPECT_TRUE(QelManageDevice::SetDeviceName(*h.dom, device->GetID(), "Cellar"));
    EXPECT_EQ(maintenance->GetName(), "Cellar:2") << "the position in the list";
}

// A component on a device and one under a parent are linked differently. The first is entered in
// the device's list and points to the device; the second is entered in the parent's list, points
// to the parent and has no device.
TEST_F(ManageDeviceTest, CreateComponentOnADeviceAndUnderAParent) {
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    const auto top = QelManageComponent::CreateComponent_ptr(*h.dom, "", 5000, device);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->GetID(), 5000u);
    // An empty name is replaced by "Component" here, whereas the sub-component below keeps its
    // empty name.
    EXPECT_EQ(top->GetName(), "Component");
    EXPECT_TRUE(root().m_Components.ExistsObject(5000));
    EXPECT_EQ(device->GetComponentIds().GetIds(), std::vector<DWORD>{5000});
    EXPECT_EQ(top->GetDevice_ptr(), device);
    EXPECT_FALSE(top->GetParent_ptr());

    const auto sub = QelManageComponent::CreateSubComponent_ptr(*h.dom, "", top, 5001);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->GetName(), "") << "the name as given";
    EXPECT_EQ(top->GetSubComponentIds().GetIds(), std::vector<DWORD>{5001});
    EXPECT_EQ(sub->GetParent_ptr(), top);
    EXPECT_FALSE(sub->GetDevice_ptr());
    EXPECT_EQ(device->GetComponentIds().GetIds(), std::vector<DWORD>{5000}) << "no device list for a sub-component";

    // This overload takes the device's id and must produce the same links as the one that takes
    // the pointer.
    const auto named = QelManageComponent::CreateComponent_ptr(*h.dom, "Panel", kNone, device->GetID());
    ASSERT_TRUE(named);
    EXPECT_EQ(named->GetName(), "Panel");
    EXPECT_EQ(named->GetDevice_ptr(), device);
    EXPECT_EQ(device->GetComponentIds().GetCount(), 2u);

    // A null device pointer is allowed and gives a component without a device. The typed null
    // selects the pointer overload; the overload with an id refuses kNone instead.
    const auto loose = QelManageComponent::CreateComponent_ptr(*h.dom, "Loose", kNone, std::shared_ptr<QelDevice>());
    ASSERT_TRUE(loose);
    EXPECT_FALSE(loose->GetDevice_ptr());
    EXPECT_TRUE(root().m_Components.ExistsObject(loose->GetID()));
}

// A refused creation returns null and leaves the component collection and the device's component
// list as they were.
TEST_F(ManageDeviceTest, CreateComponentRefusals) {
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    const auto channel = ChannelOf(device, QelChannelType::BinaryActuator, "Actuator");
    QelManageComponent::CreateComponent_ptr(*h.dom, "Taken", 5000, device);
    const DWORD before = root().m_Components.GetSize();

    struct Case {
        const char* name;
        // The call is wrapped in a function so that it runs inside the loop, under that case's log
        // capture, and not while the table is being built.
        std::function<std::shared_ptr<QelComponent>()> create;
        std::string line;
    };
    // A missing device id or parent is refused silently, while an id that resolves to something
    // other than a device is logged.
    const Case cases[] = {
        {"no device id", [&] { return QelManageComponent::CreateComponent_ptr(*h.dom, "A", kNone, kNone); }, ""},
        {"a channel's id",
         [&] { return QelManageComponent::CreateComponent_ptr(*h.dom, "A", kNone, channel->GetID()); },
         "QelManageComponent::CreateComponent: no device found with ID = " + std::to_string(channel->GetID())},
        {"no parent",
         [&] { return QelManageComponent::CreateSubComponent_ptr(*h.dom, "A", std::shared_ptr<QelComponent>(), kNone); },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture log(QelLogLevel::Error);
        EXPECT_FALSE(c.create());
        if (c.line.empty())
            EXPECT_THAT(log.Messages(), IsEmpty());
        else
            EXPECT_THAT(log.Messages(), ElementsAre(c.line));
        EXPECT_EQ(root().m_Components.GetSize(), before);
        EXPECT_EQ(device->GetComponentIds().GetCount(), 1u);
    }
    // Id 5000 belongs to "Taken"; the device must not end up listing it a second time.
    EXPECT_FALSE(QelManageComponent::CreateComponent_ptr(*h.dom, "A", 5000, device)) << "id taken";
    EXPECT_EQ(device->GetComponentIds().GetCount(), 1u);
}

// Deletion goes by each channel's own link to its device, not by the device's list. The three
// channels cover the combinations: listed and linked, linked but not listed, and listed but linked
// to another device.
TEST_F(ManageDeviceTest, DeleteDeviceFollowsTheChannelsLinksToIt) {
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    auto other = root().m_Devices.AddDevice_ptr(kNone);
    const auto listed = ChannelOf(device, QelChannelType::BinaryActuator, "listed");
    const DWORD listedDp = DataPointOf(listed)->GetID();
    // This channel points to the device, but the device doesn't list it; it has to go all the
    // same, with its datapoint.
    auto unlisted = root().m_Channels.AddChannel_ptr(kNone);
    unlisted->SetDevice_ptr(device);
    const DWORD unlistedDp = DataPointOf(unlisted)->GetID();
    auto foreign = root().m_Channels.AddChannel_ptr(kNone);
    foreign->SetDevice_ptr(other);
    // Listed here but linked to the other device, so it has to survive.
    device->GetChannelIds().Add(*foreign);
    const auto component = QelManageComponent::CreateComponent_ptr(*h.dom, "Part", kNone, device);
    auto group = root().m_Structure.AddEnum_ptr(kNone);
    // A collection outside the root device list, to show that the device is taken out of such
    // collections too.
    group->Add(device, device->GetType());
    const DWORD id = device->GetID();
    const std::vector<DWORD> gone{listed->GetID(), unlisted->GetID(), listedDp, unlistedDp};
    // Info is needed because the removal line expected below doesn't appear at Error level.
    TestSupport::LogCapture log(QelLogLevel::Info);

    EXPECT_TRUE(QelManageDevice::DeleteDevice(*h.dom, device.get()));
    for (const DWORD g : gone) EXPECT_FALSE(Registered(g)) << g;
    EXPECT_FALSE(root().m_Channels.ExistsObject(listed->GetID()));
    EXPECT_FALSE(root().m_Channels.ExistsObject(unlisted->GetID()));
    EXPECT_FALSE(root().m_DataPoints.ExistsObject(listedDp));
    EXPECT_TRUE(Registered(foreign->GetID())) << "listed, but linked to another device";
    EXPECT_TRUE(root().m_Channels.ExistsObject(foreign->GetID()));
    EXPECT_FALSE(Registered(id));
    EXPECT_FALSE(root().m_Devices.ExistsObject(id));
    EXPECT_FALSE(group->ExistsObject(id));
    EXPECT_TRUE(Registered(component->GetID())) << "components stay";
    EXPECT_TRUE(root().m_Components.ExistsObject(component->GetID()));
    EXPECT_THAT(log.Messages(),
                Contains("QelManageDevice::RemoveDeviceFromCollections: Delete device from root devices collection; "
                         "dev id= " + std::to_string(id)));
    // Guards against a step that logs a failure while the overall result is still true.
    EXPECT_EQ(log.Count("failed"), 0);
}

// The returned shared pointer is dropped at once, so the raw pointer lives only as long as the
// model holds the device. After the call it must not be used, and the checks therefore work with
// the numbers 4000 and 4001.
TEST_F(ManageDeviceTest, DeleteDeviceOwnedOnlyByTheRegistry) {
    QelDevice* device = QelManageDevice::CreateDevice_ptr(*h.dom, QelDeviceType::KnxGaDevice, "GA", 4000).get();
    ASSERT_TRUE(Registered(4000) && Registered(4001));
    EXPECT_TRUE(QelManageDevice::DeleteDevice(*h.dom, device));
    EXPECT_FALSE(Registered(4000));
    EXPECT_FALSE(Registered(4001));
    EXPECT_FALSE(root().m_Devices.ExistsObject(4000));
}

TEST_F(ManageDeviceTest, DeleteDeviceFailures) {
    // Not in collection 3: its channels go, the device stays registered.
    auto loose = h.container.CreateObject_ptr<QelDevice>(QelObjectHandler::Managed, std::string("Loose"), kNone);
    auto looseChannel = root().m_Channels.AddChannel_ptr(kNone);
    looseChannel->SetDevice_ptr(loose);
    const std::string looseId = std::to_string(loose->GetID());

    // Three channels; the second one's datapoint takes the third out of
    // collection 4 as it dies, as a deletion on another thread would.
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    // The creation order matters: the second channel's deletion has to come before the third's for
    // the failure to be met halfway.
    const auto first = ChannelOf(device, QelChannelType::BinaryActuator, "first");
    const auto second = ChannelOf(device, QelChannelType::BinaryActuator, "second");
    const auto third = ChannelOf(device, QelChannelType::BinaryActuator, "third");
    const DWORD thirdId = third->GetID();
    {
        // The inner block ends the test's reference to the datapoint, leaving the model to hold
        // it, so it dies while the second channel is being deleted. The function captures the
        // third channel's id rather than a pointer, which keeps that channel's ownership out of
        // it.
        auto dying = h.container.CreateObject_ptr<DyingDP>(QelObjectHandler::Managed, std::string("dying"), kNone,
                                                           [this, thirdId] { root().m_Channels.Remove(thirdId); });
        second->GetDataPointIds().Add(*dying);
        dying->SetChannel_ptr(second);
    }
    // The expected lines need the ids as text, so they are formed before the deletions start.
    const std::string deviceId = std::to_string(device->GetID());

    struct Case {
        const char* name;
        QelDevice* device;
        std::vector<std::string> lines;
    };
    // In the last case the first two channels are deleted, and the dying datapoint takes the third
    // out of its collection, so removing that one fails. The error is then logged at each level,
    // from the channel's collections up to DeleteDevice, which gives four lines.
    const Case cases[] = {
        {"null", nullptr, {"QelManageDevice::DeleteDevice: pointer is null"}},
        {"not in collection 3",
         loose.get(),
         {"QelManageDevice::RemoveDeviceFromCollections: Delete failed; dev id= " + looseId,
          "QelManageDevice::DeleteDevice: RemoveDeviceFromCollections failed; dev id= " + looseId}},
        {"one of three channels fails",
         device.get(),
         {"QelManageChannel::RemoveChannelFromCollections: Remove failed; chn id= " + std::to_string(thirdId),
          "QelManageChannel::DeleteChannel: RemoveChannelFromCollections failed; chn id= " + std::to_string(thirdId),
          "QelManageDevice::DeleteAllChannelsForDevice: Remove channel failed; chn id= " + std::to_string(thirdId),
          "QelManageDevice::DeleteDevice: DeleteAllChannelsForDevice failed; dev id= " + deviceId}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture log(QelLogLevel::Error);
        EXPECT_FALSE(QelManageDevice::DeleteDevice(*h.dom, c.device));
        // The whole list is compared, so order counts and an additional error line fails the case.
        EXPECT_EQ(log.Messages(), c.lines);
    }
    // The channels are deleted before the device is taken out of the collections, so this one is
    // gone although deleting its device failed.
    EXPECT_FALSE(Registered(looseChannel->GetID()));
    EXPECT_TRUE(Registered(loose->GetID()));
    EXPECT_FALSE(Registered(first->GetID()));
    EXPECT_FALSE(Registered(second->GetID()));
    EXPECT_TRUE(Registered(thirdId)) << "its deletion failed";
    EXPECT_TRUE(Registered(device->GetID()));
    // With a channel left over, the device is not touched: it remains both registered and in its
    // root collection.
    EXPECT_TRUE(root().m_Devices.ExistsObject(device->GetID())) << "stopped before the device";
}

TEST_F(ManageDeviceTest, DeleteAllChannelsForDeviceEdgeCases) {
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    auto user = DOM::AddUser(*h.dom, kNone);
    // Puts an object that is no channel into the channel collection, which the deletion has to
    // step over.
    root().m_Channels.Add(user, user->GetType());
    // The error line names the position in the collection, so it is looked up here instead of
    // assumed. The search ends because the user has just been added.
    DWORD userPosition = 0;
    while (root().m_Channels.GetObjectAt_ptr(userPosition, 0) != user) ++userPosition;

    TestSupport::LogCapture log(QelLogLevel::Error);
    // The foreign entry is logged but doesn't count as a failure, so the result is still true.
    EXPECT_TRUE(QelManageDevice::DeleteAllChannelsForDevice(*h.dom, device->GetID())) << "a device without channels";
    EXPECT_THAT(log.Messages(),
                ElementsAre("QelManageDevice::DeleteAllChannelsForDevice: chn pointer is null; pos= " +
                            std::to_string(userPosition)));
    // Clearing the capture lets the next comparison see just the two lines about the invalid id.
    log.Clear();
    EXPECT_FALSE(QelManageDevice::DeleteAllChannelsForDevice(*h.dom, kNone));
    EXPECT_FALSE(QelManageDevice::RemoveDeviceFromCollections(*h.dom, kNone));
    EXPECT_THAT(log.Messages(), ElementsAre("QelManageDevice::DeleteAllChannelsForDevice: invalid device ID",
                                            "QelManageDevice::RemoveDeviceFromCollections: invalid device ID"));
    EXPECT_TRUE(Registered(user->GetID()));
}

// C with sub-components A then B, A with D; each with a channel, a
// datapoint on it and a channel reference.
class ComponentTree : public ManageDeviceTest {
protected:
    // The component is held by pointer so that its id and name can still be read after the
    // deletion; the other objects are kept as ids, so the node doesn't hold them alive.
    struct Node {
        std::shared_ptr<QelComponent> component;
        DWORD channel, dataPoint, ref;
    };
    // A null parent gives a component on the device, any other parent a sub-component without a
    // device. The channel, its datapoint and the channel reference are then attached in the same
    // way for both.
    Node Add(const std::string& name, const std::shared_ptr<QelComponent>& parent) {
        auto component = parent ? QelManageComponent::CreateSubComponent_ptr(*h.dom, name, parent, kNone)
                                : QelManageComponent::CreateComponent_ptr(*h.dom, name, kNone, device);
        auto channel = root().m_Channels.AddChannel_ptr(kNone);
        channel->SetComponent_ptr(component);
        component->GetChannelIds().Add(*channel);
        const DWORD dp = DataPointOf(channel)->GetID();
        // The reference is registered in the container and listed by its component, but it is put
        // into no root collection.
        auto ref = h.container.CreateObject_ptr<QelChannelRef>(QelObjectHandler::Managed, name + " ref", kNone);
        component->GetChannelRefIds().Add(*ref);
        return {component, channel->GetID(), dp, ref->GetID()};
    }
    // Reads the id from the node's own pointer, so it also works once the component has been
    // deleted.
    std::string InfoLine(const Node& node) const {
        return "QelManageComponent::RemoveComponentFromCollections: Delete component from root collection; id= " +
               std::to_string(node.component->GetID());
    }

    // Members are initialised in the order of declaration, and the order is needed: Add uses
    // device for C, C is the parent of A and B, and A is the parent of D.
    std::shared_ptr<QelDevice> device = root().m_Devices.AddDevice_ptr(kNone);
    Node C = Add("C", nullptr);
    Node A = Add("A", C.component);
    Node B = Add("B", C.component);
    Node D = Add("D", A.component);
};

// Sub-components go before their parent, in list order. From C the walk enters A, then D, which
// has no children, so the removals are D, A, B, C.
TEST_F(ComponentTree, DeleteComponentGoesDepthFirst) {
    // A second component on the same device shows that just C's id leaves the device's list.
    const auto keep = QelManageComponent::CreateComponent_ptr(*h.dom, "Keep", kNone, device);
    TestSupport::LogCapture log(QelLogLevel::Info);
    QelManageComponent::Remove context(*h.dom);
    EXPECT_TRUE(context.DeleteComponent(*C.component));
    // Captured at Info, the list holds the four removal lines and nothing else, so it proves the
    // order and the absence of errors together.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{InfoLine(D), InfoLine(A), InfoLine(B), InfoLine(C)}));
    for (const Node* node : {&C, &A, &B, &D}) {
        SCOPED_TRACE(node->component->GetName());
        for (const DWORD id : {node->component->GetID(), node->channel, node->dataPoint, node->ref})
            EXPECT_FALSE(Registered(id)) << id;
        EXPECT_FALSE(root().m_Components.ExistsObject(node->component->GetID()));
        EXPECT_FALSE(root().m_Channels.ExistsObject(node->channel));
    }
    EXPECT_TRUE(Registered(device->GetID()));
    EXPECT_EQ(device->GetComponentIds().GetIds(), std::vector<DWORD>{keep->GetID()});
}

// A channel that can't be deleted is logged but doesn't stop the component's deletion, and the
// result stays true.
TEST_F(ComponentTree, AFailingChannelStillRemovesTheComponent) {
    // A channel of B's that is not in collection 4: its deletion fails.
    auto loose = h.container.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, std::string("Loose"), kNone);
    loose->SetComponent_ptr(B.component);
    B.component->GetChannelIds().Add(*loose);
    TestSupport::LogCapture log(QelLogLevel::Error);
    QelManageComponent::Remove context(*h.dom);
    EXPECT_TRUE(context.DeleteComponent(*B.component));
    EXPECT_FALSE(Registered(B.component->GetID()));
    // B's ordinary channel is still deleted although another one in the same list fails.
    EXPECT_FALSE(Registered(B.channel));
    EXPECT_EQ(log.Count("QelManageChannel::DeleteChannel: RemoveChannelFromCollections failed"), 1);
    // B has left its parent's list while its sibling A remains.
    EXPECT_EQ(C.component->GetSubComponentIds().GetIds(), std::vector<DWORD>{A.component->GetID()});
}

TEST_F(ComponentTree, AComponentOutsideCollection11StaysRegistered) {
    // Taken out of the root collection but still registered, so the final removal of A has to
    // fail.
    root().m_Components.Remove(A.component->GetID());
    // As a sub-component A has no device. Linking it to one as well lets the test check that both
    // the parent's and the device's list are cleaned.
    A.component->SetDevice_ptr(device);
    device->GetComponentIds().Add(*A.component);
    const std::string id = std::to_string(A.component->GetID());
    TestSupport::LogCapture log(QelLogLevel::Error);
    QelManageComponent::Remove context(*h.dom);
    EXPECT_FALSE(context.DeleteComponent(*A.component));
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"QelManageComponent::RemoveComponentFromCollections: Delete failed; id= " + id,
                                        "QelManageComponent::DeleteComponent: Remove from collections failed; id= " +
                                            id}));
    EXPECT_TRUE(Registered(A.component->GetID()));
    // What hangs below A is deleted before A itself, so its channel, datapoint, reference and
    // sub-component D are gone although A stays.
    for (const DWORD gone : {A.channel, A.dataPoint, A.ref, D.component->GetID(), D.channel}) EXPECT_FALSE(Registered(gone));
    // A is also unlinked from its parent and its device in spite of the failure, so it remains
    // registered with neither of them listing it.
    EXPECT_FALSE(C.component->GetSubComponentIds().Contains(A.component->GetID()));
    EXPECT_FALSE(device->GetComponentIds().Contains(A.component->GetID()));
    EXPECT_TRUE(Registered(C.component->GetID()));
}

TEST_F(ComponentTree, ASubComponentCycleEnds) {
    // From C the walk goes to A, whose list now holds D and then C. Meeting C again, the context
    // logs it and skips it, which ends the recursion.
    A.component->GetSubComponentIds().Add(*C.component);  // C -> A -> C
    TestSupport::LogCapture log(QelLogLevel::Error);
    QelManageComponent::Remove context(*h.dom);
    // A component met twice is not a failure: the result is true, and the four components are
    // deleted as in the plain tree.
    EXPECT_TRUE(context.DeleteComponent(*C.component));
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"DeleteComponent: id= " + std::to_string(C.component->GetID()) +
                                                       " met again; skipped"});
    for (const Node* node : {&C, &A, &B, &D}) EXPECT_FALSE(Registered(node->component->GetID()));
}

// Calls the parts of a component's deletion one at a time. Empty lists count as success.
TEST_F(ComponentTree, StepsOnTheirOwn) {
    auto bare = QelManageComponent::CreateComponent_ptr(*h.dom, "Bare", kNone, device);
    TestSupport::LogCapture log(QelLogLevel::Error);
    QelManageComponent::Remove context(*h.dom);
    EXPECT_TRUE(context.DeleteComponentChannelRefs(*bare));
    EXPECT_TRUE(context.DeleteComponentChannels(*bare));
    // This step deletes the referenced objects but leaves their ids in the component's list, so a
    // caller that keeps the component is left with ids that name nothing.
    EXPECT_TRUE(context.DeleteComponentChannelRefs(*B.component));
    EXPECT_FALSE(Registered(B.ref));
    EXPECT_TRUE(B.component->GetChannelRefIds().Contains(B.ref)) << "the list is not changed";
    EXPECT_FALSE(context.RemoveComponentFromCollections(kNone));
    // The capture covers the earlier calls too, so this also shows that they logged no error.
    EXPECT_THAT(log.Messages(), ElementsAre("QelManageComponent::RemoveComponentFromCollections: invalid ID"));
}

}  // namespace
