// Devices: state through channel #0 down to the host's write hook, the
// ready configuration of their channels, and the device-type names.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceTreeTestUtil.h"

using namespace DeviceTreeTest;

namespace {

// What the host's write hook of variable datapoints received.
struct HookCall {
    std::string fieldHandler;
    DWORD dataPoint;
    std::string value;
    unsigned int triggerId;
    std::string user;
};

// The instance pointer is what WriteHook registered, the address of its calls vector, so the cast
// must match that type. Field handler and user arrive as string views and are copied into strings,
// so that a record stays readable after the call that delivered it.
bool RecordWrite(void* instance, std::string_view fieldHandler, const QelDP& dp, const QELVALUE& value,
                 unsigned int triggerId, std::string_view user) {
    static_cast<std::vector<HookCall>*>(instance)->push_back(
        {std::string(fieldHandler), dp.GetID(), value.ToString(), triggerId, std::string(user)});
    return true;
}

// The default write handler is one static setting shared by all datapoints, so the destructor
// clears it again. Otherwise a write in a later test would append to a vector that no longer
// exists. The handler holds the address of calls, so the object must stay where it was built.
struct WriteHook {
    WriteHook() { QelDP::SetDefaultWriteHandler(&RecordWrite, &calls); }
    ~WriteHook() { QelDP::SetDefaultWriteHandler(nullptr, nullptr); }
    std::vector<HookCall> calls;
};

}  // namespace

TEST(DeviceState, WritesReachTheHostHookOfTheMainChannel) {
    Tree t;
    WriteHook hook;
    t.D->SetFieldHandler("knx/line-1");
    const DWORD command = t.P1->GetID();

    // The four SetState forms differ in what reaches the hook. Of "s:panel;h:scene-2" only the
    // part behind "h:" arrives as the user, "scene-2"; without such a text the user is empty. The
    // string forms take no trigger id, and the hook then sees 0xFFFFFFFF.
    EXPECT_TRUE(t.D->SetState(Integer(7), 0x1234, "s:panel;h:scene-2"));
    EXPECT_TRUE(t.D->SetState(Integer(8), 0x99));
    EXPECT_TRUE(t.D->SetState(std::string("9"), "s:app;h:dim"));
    EXPECT_TRUE(t.D->SetState(std::string("10")));
    const std::vector<std::tuple<std::string, std::string, unsigned int, std::string>> expected = {
        {"knx/line-1", "7", 0x1234, "scene-2"},
        {"knx/line-1", "8", 0x99, ""},
        {"knx/line-1", "9", 0xFFFFFFFF, "dim"},
        {"knx/line-1", "10", 0xFFFFFFFF, ""},
    };
    // This has to be an ASSERT, because the loop indexes hook.calls by the positions of expected
    // and would read past the end if a write had been lost.
    ASSERT_EQ(hook.calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const HookCall& call = hook.calls[i];
        EXPECT_EQ(call.dataPoint, command) << "the default write datapoint of C0";
        EXPECT_EQ(std::tie(call.fieldHandler, call.value, call.triggerId, call.user),
                  std::tie(std::get<0>(expected[i]), std::get<1>(expected[i]), std::get<2>(expected[i]),
                           std::get<3>(expected[i])));
    }
    EXPECT_EQ(t.P1->GetValue().ToString(), "10");
    EXPECT_EQ(t.P0->GetValue().Type, QelValueType::Empty) << "nothing else is written";
}

TEST(DeviceState, ReadsTheMainChannel) {
    Tree t;
    // P0 is the datapoint that a read of the main channel ends at, as P1 is for writes. Its value
    // is set directly, and all four GetState forms must then return the same 21.
    t.P0->SetValue(Integer(21), "");
    QELVALUE value;
    ASSERT_TRUE(t.D->GetState(value));
    EXPECT_EQ(value.ToString(), "21");
    std::string text;
    ASSERT_TRUE(t.D->GetState(text));
    EXPECT_EQ(text, "21");
    std::string viaView;
    ASSERT_TRUE(t.D->GetState(viaView, "a user"));
    EXPECT_EQ(viaView, "21");
    QELVALUE viaUser;
    ASSERT_TRUE(t.D->GetState(viaUser, "a user"));
    EXPECT_EQ(viaUser.ToString(), "21");
}

TEST(DeviceState, WithoutAUsableMainChannelNothingHappens) {
    struct Case {
        const char* what;
        std::function<void(Tree&, QelDevice&)> setUp;
    };
    const std::vector<Case> cases = {
        {"no channels", [](Tree&, QelDevice&) {}},
        {"position 0 names nothing", [](Tree&, QelDevice& d) { d.GetChannelIds().Add(999999u); }},
        {"position 0 is no channel", [](Tree& t, QelDevice& d) { d.GetChannelIds().Add(*t.K); }},
        {"channel #0 gone",
         [](Tree& t, QelDevice& d) {
             // The channel is listed by the device first and destroyed afterwards, so position 0
             // cannot lead to a live channel any more.
             auto channel = t.Channel("Gone");
             d.GetChannelIds().Add(*channel);
             t.Destroy(channel);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        auto device = t.devices->AddDevice_ptr(0xFFFFFFFF);
        c.setUp(t, *device);
        // Both outputs start with recognisable content, so the checks show that a failed GetState
        // leaves the caller's variable alone instead of clearing it.
        QELVALUE value = Integer(1);
        std::string text = "unchanged";
        EXPECT_FALSE(device->GetState(value));
        EXPECT_EQ(value.ToString(), "1");
        EXPECT_FALSE(device->GetState(text));
        EXPECT_EQ(text, "unchanged");
        EXPECT_FALSE(device->SetState(Integer(2), 0));
        EXPECT_FALSE(device->SetState(Integer(2), 0, "u"));
        EXPECT_FALSE(device->SetState(std::string("2")));
        EXPECT_FALSE(device->SetState(std::string("2"), "u"));
    }
}

// GetReadyConfigChns asks only about channels that are both visible and enabled, and answers true
// when none of those is unready. A device with no channels, or with only hidden and disabled ones,
// therefore counts as ready.
TEST(DeviceReadyConfig, HiddenAndDisabledChannels) {
    struct ChannelSetting {
        bool hidden;
        bool enabled;
        bool ready;
    };
    struct Case {
        const char* what;
        std::vector<ChannelSetting> channels;
        bool allReady;
    };
    const std::vector<Case> cases = {
        {"no channels", {}, true},
        {"one ready", {{false, true, true}}, true},
        {"one not ready", {{false, true, false}}, false},
        {"hidden not ready is not counted", {{false, true, true}, {true, true, false}}, true},
        {"disabled not ready is not counted", {{false, true, true}, {false, false, false}}, true},
        {"only hidden and disabled", {{true, true, false}, {false, false, false}}, true},
        {"one of two", {{false, true, true}, {false, true, false}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RootCollections roots;
        auto device = roots.devices->AddDevice_ptr(0xFFFFFFFF);
        std::vector<std::shared_ptr<QelChannel>> channels;
        for (const ChannelSetting& setting : c.channels) {
            channels.push_back(roots.channels->AddChannel_ptr(0xFFFFFFFF));
            Attach(channels.back(), device);
            // The flag values 3 and 1 differ only in the bit of value 2, which is the one that
            // makes a channel hidden here.
            channels.back()->SetUIFlags(setting.hidden ? 3 : 1);
            channels.back()->SetEnabled(setting.enabled);
            channels.back()->SetReadyConfig(setting.ready);
        }
        EXPECT_EQ(device->GetReadyConfigChns(), c.allReady);

        for (const bool ready : {false, true}) {
            // The device's own mark is reset before each pass, so the true found below can only
            // come from SetReadyConfigChns, even when that was called with false.
            device->SetReadyConfig(false);
            device->SetReadyConfigChns(ready);
            EXPECT_TRUE(device->GetReadyConfig()) << "the device is marked whatever the value";
            // The setter skips hidden channels but does write disabled ones, unlike the getter,
            // which ignores both. In the case with a disabled channel, its ready state goes from
            // false to true in the second pass, while a hidden channel keeps its initial state
            // throughout.
            for (std::size_t i = 0; i < channels.size(); ++i)
                EXPECT_EQ(channels[i]->GetReadyConfig(), c.channels[i].hidden ? c.channels[i].ready : ready)
                    << "channel " << i << " set to " << ready;
        }
        // The last pass wrote true to the visible channels, and the hidden ones are not counted,
        // so this holds for every row, including those that began unready.
        EXPECT_TRUE(device->GetReadyConfigChns());
    }
}

TEST(DeviceTypes, NameTableAndMembers) {
    EXPECT_EQ(QelDevice::GetNameFromDeviceType(QelDeviceType::Generic), "Generic");
    EXPECT_EQ(QelDevice::GetNameFromDeviceType(QelDeviceType::KnxGaDevice), "KNX GA Device");
    EXPECT_EQ(QelDevice::GetNameFromDeviceType(QelDeviceType::TovDevice), "TOV Device");
    EXPECT_EQ(QelDevice::GetNameFromDeviceType(QelDeviceType{1}), "<unknown>");
    EXPECT_EQ(QelDevice::GetDeviceTypeFromName("KNX GA Device"), QelDeviceType::KnxGaDevice);
    EXPECT_EQ(QelDevice::GetDeviceTypeFromName("TOV Device"), QelDeviceType::TovDevice);
    // The lookup is exact: other letter case or a trailing space already misses. A miss gives
    // Generic, so a caller cannot tell it from a real "Generic", and "<unknown>" does not lead
    // back to the value it was printed for.
    for (const char* text : {"knx ga device", "KNX GA Device ", "", "<unknown>"})
        EXPECT_EQ(QelDevice::GetDeviceTypeFromName(text), QelDeviceType::Generic) << text;

    QelDomContainer container;
    QelDevice device(QelObjectHandler::Unregistered, container, "Device", 0);
    EXPECT_EQ(device.GetType(), 0x11u);
    EXPECT_EQ(device.GetDeviceType(), QelDeviceType::Generic);
    EXPECT_FALSE(device.GetReadyConfig());
    EXPECT_TRUE(device.HostFlag);
    EXPECT_EQ(device.GetFieldHandler(), "");
}
