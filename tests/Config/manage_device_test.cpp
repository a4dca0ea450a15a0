// Devices and components through the management classes: creation, renaming
// and deletion.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Config/HubTestUtil.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMComponent.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMdev.h"
#include "Config/qelManageComponent.h"
#include "Config/qelManageDevice.h"
#include "support/TestSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr DWORD kNone = 0xFFFFFFFF;

class ManageDeviceTest : public ::testing::Test {
protected:
    QelRoot& root() { return h.dom->m_Root; }
    std::shared_ptr<QelChannel> ChannelOf(const std::shared_ptr<QelDevice>& device, QelChannelType type,
                                          const std::string& name) {
        auto channel = root().m_Channels.AddChannel_ptr(kNone);
        channel->SetChannelType(type);
        channel->SetName(name);
        channel->SetDevice_ptr(device);
        device->GetChannelIds().Add(*channel);
        return channel;
    }

    HubTest::Hub h;
};

TEST_F(ManageDeviceTest, SetDeviceNameRenamesTheFirstMaintenanceChannel) {
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    device->SetName("Old");
    const auto actuator = ChannelOf(device, QelChannelType::BinaryActuator, "Actuator");
    const auto first = ChannelOf(device, QelChannelType::Maintenance, "Service A");
    const auto second = ChannelOf(device, QelChannelType::Maintenance, "Service B");
    auto plain = root().m_Devices.AddDevice_ptr(kNone);
    const DWORD deviceId = device->GetID();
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
    EXPECT_TRUE(QelManageDevice::SetDeviceName(*h.dom, plain->GetID(), "")) << "no maintenance channel";
    EXPECT_EQ(plain->GetName(), "");
    EXPECT_THAT(log.Messages(), IsEmpty());
}

TEST_F(ManageDeviceTest, SetDeviceNameSkipsListedIdsThatAreNoChannel) {
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    device->GetChannelIds().Add(777777);                         // nothing registered
    device->GetChannelIds().Add(*root().m_Devices.AddDevice_ptr(kNone));  // no channel
    const auto maintenance = ChannelOf(device, QelChannelType::Maintenance, "Service");
    EXPECT_TRUE(QelManageDevice::SetDeviceName(*h.dom, device->GetID(), "Cellar"));
    EXPECT_EQ(maintenance->GetName(), "Cellar:2") << "the position in the list";
}

TEST_F(ManageDeviceTest, CreateComponentOnADeviceAndUnderAParent) {
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    const auto top = QelManageComponent::CreateComponent_ptr(*h.dom, "", 5000, device);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->GetID(), 5000u);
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

    const auto named = QelManageComponent::CreateComponent_ptr(*h.dom, "Panel", kNone, device->GetID());
    ASSERT_TRUE(named);
    EXPECT_EQ(named->GetName(), "Panel");
    EXPECT_EQ(named->GetDevice_ptr(), device);
    EXPECT_EQ(device->GetComponentIds().GetCount(), 2u);

    const auto loose = QelManageComponent::CreateComponent_ptr(*h.dom, "Loose", kNone, std::shared_ptr<QelDevice>());
    ASSERT_TRUE(loose);
    EXPECT_FALSE(loose->GetDevice_ptr());
    EXPECT_TRUE(root().m_Components.ExistsObject(loose->GetID()));
}

TEST_F(ManageDeviceTest, CreateComponentRefusals) {
    auto device = root().m_Devices.AddDevice_ptr(kNone);
    const auto channel = ChannelOf(device, QelChannelType::BinaryActuator, "Actuator");
    QelManageComponent::CreateComponent_ptr(*h.dom, "Taken", 5000, device);
    const DWORD before = root().m_Components.GetSize();

    struct Case {
        const char* name;
        std::function<std::shared_ptr<QelComponent>()> create;
        std::string line;
    };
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
    EXPECT_FALSE(QelManageComponent::CreateComponent_ptr(*h.dom, "A", 5000, device)) << "id taken";
    EXPECT_EQ(device->GetComponentIds().GetCount(), 1u);
}

}  // namespace
