// A project with a KNX group-address device, a TOV device whose channels come
// from the channel-definition plug-in, components, links, a scene and a
// program: deleting the TOV device and then the component leaves no id in the
// model that names an unregistered object, apart from the datapoints that
// program rules keep naming.
#include <deque>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Config/ConditionTestUtil.h"
#include "Config/HubTestUtil.h"
#include "Config/PluginTestUtil.h"
#include "Config/qelCondition.h"
#include "Config/qelDOMComponent.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelDestination.h"
#include "Config/qelManageChannel.h"
#include "Config/qelManageComponent.h"
#include "Config/qelManageDevice.h"
#include "Config/qelManageObj.h"
#include "Config/qelRule.h"
#include "support/TestSupport.h"

namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Given as an id to a creation call, it leaves the choice of the id to the container; found in a
// list, it stands for no object.
constexpr DWORD kNone = 0xFFFFFFFF;
const PluginTest::PluginFile kPlugin(TARNWICK_CHANNELDEF_PLUGIN_FULL);

// An id some object of the model holds that names no registered object.
struct Dangling {
    // Names the kind of list the id was found in; with the holder it tells where in the model to
    // look when a check fails.
    std::string list;
    DWORD holder;
    DWORD id;
    // The matchers compare entries with this operator, so list, holder and id must all agree.
    bool operator==(const Dangling&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print entries in
// failure messages.
void PrintTo(const Dangling& d, std::ostream* out) { *out << d.list << " of " << d.holder << ": " << d.id; }

// Every id in collections, id lists, map datapoints and program rules.
class Consistency {
public:
    // The whole scan runs in the constructor, so the result is a snapshot. After a change to the
    // model a new Consistency has to be built.
    explicit Consistency(const QelDomContainer& container) : m_container(container) {
        for (const DWORD id : HubTest::RegisteredIds(container))
            if (const auto object = container.GetObject_ptr(id)) Visit(*object);
    }
    std::vector<Dangling> dangling;

private:
    // kNone is passed over because it names no object; any other id must resolve through the
    // container or it is recorded.
    void Check(const char* list, DWORD holder, DWORD id) {
        if (id != kNone && !m_container.GetObject_ptr(id)) dangling.push_back({list, holder, id});
    }
    void Check(const char* list, DWORD holder, const QelIdArray& ids) {
        for (const DWORD id : ids.GetIds()) Check(list, holder, id);
    }
    // The casts stand side by side, not in an else chain, so an object of several kinds has each
    // of its lists checked. The program block has to stay last because it returns early when there
    // is no rule.
    void Visit(QelObject& object) {
        const DWORD id = object.GetID();
        if (auto* collection = dynamic_cast<QelEnum*>(&object))
            for (DWORD p = 0; p < collection->GetSize(); ++p) Check("collection", id, collection->GetObjectIDAt(p));
        if (auto* device = dynamic_cast<QelDevice*>(&object)) {
            Check("device channels", id, device->GetChannelIds());
            Check("device components", id, device->GetComponentIds());
        }
        if (auto* channel = dynamic_cast<QelChannel*>(&object)) Check("channel datapoints", id, channel->GetDataPointIds());
        if (auto* component = dynamic_cast<QelComponent*>(&object)) {
            Check("component channels", id, component->GetChannelIds());
            Check("component channel references", id, component->GetChannelRefIds());
            Check("sub-components", id, component->GetSubComponentIds());
        }
        if (auto* map = dynamic_cast<QelMapDP*>(&object)) {
            Check("map sources", id, map->GetSourceDPs());
            Check("map destinations", id, map->GetDestinationDPs());
        }
        if (auto* program = dynamic_cast<QelDOMPrg*>(&object)) {
            const auto rule = program->GetRule();
            if (!rule) return;
            QelIdArray conditions;
            rule->GetAllConditionDPs(conditions, false);
            Check("rule conditions", id, conditions);
            const QelDestination* destination = rule->GetDestinationObject();
            // The null test sits in the loop condition, so a rule without a destination object
            // simply contributes no actions.
            for (unsigned int i = 0; destination != nullptr && i < destination->GetSingleDestinationCount(); ++i)
                Check("rule actions", id, destination->GetSingleDestinationAt(i)->m_TargetId);
        }
    }

    const QelDomContainer& m_container;
};

class DeviceProject : public ::testing::Test {
protected:
    // The fatal assertion matters here: if the definitions can't be loaded, the test body doesn't
    // run, as the TOV channels would lack their datapoints.
    void SetUp() override {
        ASSERT_TRUE(PluginTest::StartChannelDefinitions(dom.m_ChannelDefLib, kPlugin));
    }
    // Fixture members are destroyed after TearDown, so the library is shut down while the hub and
    // its DOM still exist.
    void TearDown() override { EXPECT_TRUE(dom.m_ChannelDefLib.Exit()); }

    // Creates the channel from its definition and links it both ways: the channel points to the
    // device and the device lists the channel. A failed creation comes back as null, which the
    // test has to check before using the channel.
    std::shared_ptr<QelChannel> TovChannel(const std::string& urn, const std::shared_ptr<QelDevice>& device) {
        std::deque<unsigned int> codes{0x500041};
        auto channel = QelManageChannel::CreateChannel_ptr(dom, urn, codes, QelChannelType::GeneralTovChannel, kNone, kNone);
        if (!channel) return channel;
        channel->SetDevice_ptr(device);
        device->GetChannelIds().Add(*channel);
        return channel;
    }
    // Creates a map datapoint and files it in the root collection with the given id. The lookup
    // result is used unchecked, so the id must name a registered QelEnum, as LinksId and ScenesId
    // do here.
    std::shared_ptr<QelMapDP> Map(DWORD collection, QelMapDP::Type type) {
        auto map = DOM::AddMapDP(dom, kNone, false);
        map->SetMappingType(type);
        std::dynamic_pointer_cast<QelEnum>(container.GetObject_ptr(collection))->Add(map, map->GetType());
        return map;
    }
    static DWORD DataPointAt(const QelChannel& channel, unsigned int position) {
        return channel.GetDataPointIds().GetObjectIDAt(position);
    }

    HubTest::Hub hub;
    // Both references bind to parts of hub, so hub has to be declared before them.
    QelDOM& dom = *hub.dom;
    QelDomContainer& container = hub.container;
};

TEST_F(DeviceProject, DeletingADeviceAndAComponentLeavesNoDanglingIds) {
    const auto knx = QelManageDevice::CreateDevice_ptr(dom, QelDeviceType::KnxGaDevice, "Gateway GA", 4000);
    ASSERT_TRUE(knx);
    // The KNX device brings its own channel, whose id is the device id plus one: 4000 gives 4001.
    const auto knxChannel = std::dynamic_pointer_cast<QelChannel>(container.GetObject_ptr(4001));
    ASSERT_TRUE(knxChannel);
    auto light = DOM::AddKnxDP(dom, kNone);
    knxChannel->GetDataPointIds().Add(*light);
    light->SetChannel_ptr(knxChannel);

    auto tov = QelManageDevice::CreateDevice_ptr(dom, QelDeviceType::TovDevice, "Dimmer box", 5000);
    auto dimmer = TovChannel("urn:tov:channel:dimmer", tov);
    auto button = TovChannel("urn:tov:channel:switch", tov);
    ASSERT_TRUE(dimmer && button);
    // The counts come from the channel definitions. They are asserted because positions 0 and 2 of
    // the dimmer and 0 and 1 of the button are read next.
    ASSERT_EQ(dimmer->GetDataPointIds().GetCount(), 3u);
    ASSERT_EQ(button->GetDataPointIds().GetCount(), 2u);
    const DWORD dimmerState = DataPointAt(*dimmer, 0), brightness = DataPointAt(*dimmer, 2);
    const DWORD buttonState = DataPointAt(*button, 0), buttonCommand = DataPointAt(*button, 1);
    // Plain ids are kept, since the objects behind them will be gone when they are checked.
    const std::vector<DWORD> tovIds{tov->GetID(), dimmer->GetID(), button->GetID(), dimmerState, brightness,
                                    buttonState, buttonCommand};

    auto panel = QelManageComponent::CreateComponent_ptr(dom, "Panel", kNone, knx);
    auto keys = QelManageComponent::CreateSubComponent_ptr(dom, "Keys", panel, kNone);
    // The button belongs to the TOV device but sits in a sub-component of a panel on the KNX
    // device, so deleting the TOV device must also clean a list outside that device.
    for (const auto& [channel, component] : {std::pair{knxChannel, panel}, std::pair{button, keys}}) {
        channel->SetComponent_ptr(component);
        component->GetChannelIds().Add(*channel);
    }
    // An ordinary structure collection holding both objects that get deleted later; its entries
    // must go as well.
    auto kitchen = dom.m_Root.m_Structure.AddEnum_ptr(kNone);
    kitchen->Add(panel, panel->GetType());
    kitchen->Add(tov, tov->GetType());

    // The two links cover both directions: the first loses its source with the TOV device, the
    // second its destination, while the light survives in both.
    auto dimmerToLight = Map(QelRoot::LinksId, QelMapDP::Type::Link);
    dimmerToLight->AddSourceDP(dimmerState);
    dimmerToLight->AddDestinationDP(light->GetID());
    auto lightToButton = Map(QelRoot::LinksId, QelMapDP::Type::Link);
    lightToButton->AddSourceDP(light->GetID());
    lightToButton->AddDestinationDP(buttonCommand);
    auto evening = Map(QelRoot::ScenesId, QelMapDP::Type::Scene);
    evening->AddDestinationDP(brightness);
    evening->AddDestinationDP(light->GetID());
    auto program = DOM::AddProgram(dom, kNone);
    // The program reads one doomed datapoint and writes another, next to the surviving light.
    // These are the references that are expected to remain.
    program->GetRule()->AddCondition()->AddSingleCondition()->m_valLeft = ConditionTest::Ref(buttonState);
    program->GetRule()->GetDestinationObject()->AddDestinationDP(brightness, false);
    program->GetRule()->GetDestinationObject()->AddDestinationDP(light->GetID(), false);
    const DWORD panelId = panel->GetID(), programId = program->GetID();
    // Without this baseline, an id that dangled from the start would be blamed on the deletion.
    EXPECT_THAT(Consistency(container).dangling, IsEmpty()) << "consistent before";

    // The test's own references go first so that they don't keep the channels alive through the
    // deletion. tov is needed until the call returns, because DeleteDevice gets a raw pointer from
    // it.
    dimmer.reset();
    button.reset();
    TestSupport::LogCapture log(QelLogLevel::Error);
    EXPECT_TRUE(QelManageDevice::DeleteDevice(dom, tov.get()));
    tov.reset();
    // Deletion by id through the general entry point. Unlike the Remove context used on component
    // trees, it leaves the sub-component registered.
    EXPECT_TRUE(QelManageObj::DeleteObject(dom, panelId));
    panel.reset();
    EXPECT_THAT(log.Messages(), IsEmpty());

    for (const DWORD id : tovIds) EXPECT_FALSE(container.GetObject_ptr(id)) << id;
    EXPECT_FALSE(container.GetObject_ptr(panelId));
    EXPECT_TRUE(container.GetObject_ptr(keys->GetID())) << "the sub-component stays";
    EXPECT_TRUE(container.GetObject_ptr(knxChannel->GetID())) << "the component's channel stays";
    EXPECT_EQ(dimmerToLight->GetDestinationDPs().GetIds(), std::vector<DWORD>{light->GetID()});
    EXPECT_EQ(evening->GetDestinationDPs().GetIds(), std::vector<DWORD>{light->GetID()});
    // The rule's action on the light is missing from this list because the light is still
    // registered. Anything else found here means that a list was not cleaned.
    EXPECT_THAT(Consistency(container).dangling,
                UnorderedElementsAre(Dangling{"rule conditions", programId, buttonState},
                                     Dangling{"rule actions", programId, brightness}));
}

}  // namespace
