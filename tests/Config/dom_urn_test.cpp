/*
 * Checks the URNs and display names that model objects build from their links. A URN is the
 * prefix, a tag for the kind of object, a path and the object's own name. For devices, components,
 * channels and datapoints the path comes from the links between them, for typed elements from
 * their parent ids, and for datapoint views from the id of their collection. The fixture links one
 * small set of objects, and the tests then break, redirect or close these links to see how the
 * path changes. A second fixture builds on it to check which datapoints are shown with their own
 * name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Config/qelDOMApplication.h"
#include "Config/qelDOMGroup.h"
#include "Config/qelDOMUser.h"
#include "Config/qelDOMdpKnx.h"
#include "Config/qelDOMdpTov.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMobjRef.h"
#include "Config/qelRule.h"
#include "Config/qelDOMtypedElement.h"
#include "DeviceTreeTestUtil.h"

using namespace DeviceTreeTest;

namespace {

// The objects of the examples:
//   device Dimmer with channel "Light 1" (datapoint Switch) and component
//   Cabinet; component Actuator below Cabinet carries channel "Light 1"
//   (datapoint Switch); typed element House (Location) holds Kitchen (Zone).
struct Urns : RootCollections, testing::Test {
    // Runs after all members below are built, so it just has to link them. The loose datapoint,
    // the channel reference and the view stay unlinked on purpose.
    Urns() {
        Mount(cabinet, dimmer);
        Nest(actuator, cabinet);
        Attach(deviceChannel, dimmer);
        Attach(componentChannel, actuator);
        Join(deviceChannel, deviceSwitch);
        Join(componentChannel, componentSwitch);
        // The fixed id 4711 gives the short form by object id a text that is known beforehand.
        night = container.CreateObject_ptr<QelRule>(QelObjectHandler::Managed, "Night", 4711u);
    }
    // The body runs before the members are destroyed, so they all still exist during Reset.
    ~Urns() override { Reset(); }

    // kNone goes in as the last constructor argument. For classes that take more than a name and
    // an id, the caller passes the arguments that come before it.
    template <class T, class... Args>
    std::shared_ptr<T> Make(std::string name, Args&&... args) {
        return container.CreateObject_ptr<T>(QelObjectHandler::Managed, std::move(name), std::forward<Args>(args)...,
                                             kNone);
    }
    std::shared_ptr<QelTypedElement> Element(QelTypedElement& parent, std::string name, std::string type) {
        return parent.AddTypedElement_ptr(std::move(name), std::move(type), "", 0, "", "", kNone);
    }

    // Has to stay above house and kitchen: members are initialized in the order of their
    // declaration, and house is added to this element.
    QelTypedElement rootElement{QelObjectHandler::Unmanaged, container, "Root-Typed-Element", "Root", "Root", -1,
                                "Root", QelTypedElement::RootElementId, kNone};
    std::shared_ptr<QelDevice> dimmer = Make<QelDevice>("Dimmer");
    std::shared_ptr<QelComponent> cabinet = Make<QelComponent>("Cabinet");
    std::shared_ptr<QelComponent> actuator = Make<QelComponent>("Actuator");
    // Both channels are called "Light 1" and all three datapoints "Switch", so their URNs differ
    // by the path alone.
    std::shared_ptr<QelChannel> deviceChannel = Make<QelChannel>("Light 1");
    std::shared_ptr<QelChannel> componentChannel = Make<QelChannel>("Light 1");
    std::shared_ptr<QelVarDP> deviceSwitch = Make<QelVarDP>("Switch");
    std::shared_ptr<QelVarDP> componentSwitch = Make<QelVarDP>("Switch");
    std::shared_ptr<QelVarDP> looseSwitch = Make<QelVarDP>("Switch");
    std::shared_ptr<QelTypedElement> house = Element(rootElement, "House", "Location");
    std::shared_ptr<QelTypedElement> kitchen = Element(*house, "Kitchen", "Zone");
    std::shared_ptr<QelChannelRef> ref = Make<QelChannelRef>("Ref 1");
    // The last argument is the id of the collection the view belongs to; kNone means that it has
    // none.
    std::shared_ptr<QelDPView> view = container.CreateObject_ptr<QelDPView>(QelObjectHandler::Managed, "View 1", kNone,
                                                                            1, "", 0, "", kNone, kNone);
    // Held as a QelObject although it is made as a QelRule, so its URN is asked for through the
    // base class.
    std::shared_ptr<QelObject> night;
};

struct UrnCase {
    const char* what;
    std::shared_ptr<const QelObject> object;
    std::string prefix;
    std::string qualifier;
    std::string expected;
};

void ExpectUrns(const std::vector<UrnCase>& cases) {
    for (const UrnCase& c : cases) {
        // The assertion returns from this function alone: the remaining cases are skipped, but the
        // calling test goes on.
        ASSERT_TRUE(c.object) << c.what;
        EXPECT_EQ(c.object->GetQualifiedUrn(c.prefix, c.qualifier), c.expected)
            << c.what << " with prefix '" << c.prefix << "' and qualifier '" << c.qualifier << "'";
    }
}

TEST_F(Urns, Examples) {
    ref->ComponentId = 999999;  // names nothing
    // The qualifier stands before the device name, joined by a dot, and is dropped where the path
    // has no device. Components are joined by dots and follow the device after a colon: "gw1",
    // Dimmer, Cabinet, Actuator and "Light 1" give "gw1.Dimmer:Cabinet.Actuator.Light 1". A
    // datapoint adds its name after one more colon.
    ExpectUrns({
        {"device", dimmer, "urn:", "", "urn:dev:Dimmer"},
        {"device", dimmer, "urn:", "gw1", "urn:dev:gw1.Dimmer"},
        {"device", dimmer, "", "", "dev:Dimmer"},
        {"datapoint on a device's channel", deviceSwitch, "urn:", "gw1", "urn:dp:gw1.Dimmer:Light 1:Switch"},
        {"datapoint on a device's channel", deviceSwitch, "", "", "dp:Dimmer:Light 1:Switch"},
        {"channel of a device", deviceChannel, "", "gw1", "chn:gw1.Dimmer:Light 1"},
        {"channel of a nested component", componentChannel, "", "", "chn:Dimmer:Cabinet.Actuator.Light 1"},
        {"channel of a nested component", componentChannel, "urn:", "gw1", "urn:chn:gw1.Dimmer:Cabinet.Actuator.Light 1"},
        {"datapoint on that channel", componentSwitch, "", "", "dp:Dimmer:Cabinet.Actuator.Light 1:Switch"},
        {"datapoint without a channel", looseSwitch, "", "gw1", "dp:Switch"},
        {"component of a device", cabinet, "", "gw1", "cmp:gw1.Dimmer:Cabinet"},
        {"nested component", actuator, "x/", "", "x/cmp:Dimmer:Cabinet.Actuator"},
        {"typed element below a top-level one", kitchen, "", "", "zne:House:Kitchen"},
        {"top-level typed element", house, "urn:", "gw1", "urn:loc:House"},
        {"channel reference whose component id names nothing", ref, "", "", "chr:<err>:<err>.Ref 1"},
        {"datapoint view without a collection", view, "", "", "dpv::View 1"},
        {"other object", night, "urn:", "", "urn:obj:Night"},
        {"other object", night, "urn:", "gw1", "urn:obj:Night"},
    });
    // This form uses the id in place of the path and name, so it does not depend on any link.
    EXPECT_EQ(night->GetQualifiedUrnByObjectId("urn:"), "urn:oid:4711");
    EXPECT_EQ(night->GetQualifiedUrn("urn:"), "urn:obj:Night");
}

TEST_F(Urns, KnxAndTovDatapoints) {
    auto knx = Make<QelKnxDP>("Level");
    auto tov = Make<QelTovDP>("Setpoint");
    auto looseTov = Make<QelTovDP>("Setpoint");
    Join(componentChannel, knx);
    Join(deviceChannel, tov);
    // These classes get the same tag and path as other datapoints, with the component path on one
    // channel and the device alone on the other.
    ExpectUrns({
        {"KNX datapoint", knx, "urn:", "gw1", "urn:dp:gw1.Dimmer:Cabinet.Actuator.Light 1:Level"},
        {"KNX datapoint", knx, "", "", "dp:Dimmer:Cabinet.Actuator.Light 1:Level"},
        {"TOV datapoint", tov, "", "gw1", "dp:gw1.Dimmer:Light 1:Setpoint"},
        {"TOV datapoint without a channel", looseTov, "urn:", "gw1", "urn:dp:Setpoint"},
    });
}

TEST_F(Urns, RulesAndPrograms) {
    ASSERT_TRUE(night);
    EXPECT_EQ(night->GetType(), 0x60001u) << "the rule Night";
    auto program = Make<QelDOMPrg>("Motion light");
    auto looseProgram = Make<QelDOMPrg>("Night light");
    Join(deviceChannel, program);
    // A program is addressed like a datapoint, with the path of its channel. A rule has no such
    // path and gets the tag for other objects.
    ExpectUrns({
        {"rule", night, "urn:", "gw1", "urn:obj:Night"},
        {"program on a channel", program, "", "gw1", "dp:gw1.Dimmer:Light 1:Motion light"},
        {"program without a channel", looseProgram, "urn:", "", "urn:dp:Night light"},
    });
    EXPECT_EQ(program->GetQualifiedUrnByObjectId("urn:"), "urn:oid:" + std::to_string(program->GetID()));
}

TEST_F(Urns, KindsWithoutMiddlePart) {
    // A second container for the unregistered object below, declared first so that it outlives the
    // list of cases.
    QelDomContainer other;
    ExpectUrns({
        {"user", Make<QelUser>("Anna"), "u:", "gw1", "u:usr:Anna"},
        {"group", Make<QelGroup>("Staff"), "", "gw1", "grp:Staff"},
        {"application", Make<QelApplication>("App"), "", "", "app:App"},
        {"channel view", Make<QelChannelView>("View", kNone, "", "", 0, ""), "", "", "chv:View"},
        {"channel mapping", Make<QelChannelMapping>("Map", kNone, "", "", ""), "", "", "chm:Map"},
        {"channel connector", Make<QelChannelConnector>("Link"), "", "", "chc:Link"},
        {"project part", Make<QelProjectPart>("Floor"), "", "gw1", "prp:Floor"},
        {"unregistered plain object", std::make_shared<QelObject>(QelObjectHandler::Unregistered, other, "Cfg", 20u),
         "", "gw1", "obj:Cfg"},
    });
}

TEST_F(Urns, ObjectReferencesAnswerTheirName) {
    auto reference = container.CreateObject_ptr<QelObjectRef>(QelObjectHandler::Managed, "urn:dev:gw1.Dimmer", kNone);
    ASSERT_TRUE(reference);
    // The name of a reference is a complete URN already. It is returned as it stands, so neither
    // the prefix nor the qualifier "gw2" may show up in it, and the object id is not used either.
    for (const std::string prefix : {"", "urn:", "x"}) {
        EXPECT_EQ(reference->GetQualifiedUrn(prefix, "gw2"), "urn:dev:gw1.Dimmer");
        EXPECT_EQ(reference->GetQualifiedUrn(prefix), "urn:dev:gw1.Dimmer");
        EXPECT_EQ(reference->GetQualifiedUrnByObjectId(prefix), "urn:dev:gw1.Dimmer");
    }
}

TEST_F(Urns, ShortFormByObjectId) {
    const QelObject unregistered(QelObjectHandler::Unregistered, container, "Loose", kNone);
    // An unregistered object keeps the id it was given: kNone printed as an unsigned decimal
    // number.
    EXPECT_EQ(unregistered.GetQualifiedUrnByObjectId("urn:"), "urn:oid:4294967295");
    EXPECT_EQ(dimmer->GetQualifiedUrnByObjectId(""), "oid:" + std::to_string(dimmer->GetID()));
}

// Only a single device, channel or user is one; their collections are not.
TEST_F(Urns, CollectionsOfDevicesChannelsAndUsersAreOtherObjects) {
    QelUsers users{QelObjectHandler::Unmanaged, container, "Root-Users", 7};
    QelDPViews views{QelObjectHandler::Unmanaged, container, "Views", 0};
    EXPECT_EQ(devices->GetQualifiedUrn("", "gw1"), "obj:Root-Devices");
    EXPECT_EQ(channels->GetQualifiedUrn(""), "obj:Root-Channels");
    EXPECT_EQ(users.GetQualifiedUrn(""), "obj:Root-Users");
    EXPECT_EQ(dataPoints->GetQualifiedUrn(""), "obj:Root-DPs");
    // Collections of datapoint views are the exception: they share the tag of a single view.
    EXPECT_EQ(views.GetQualifiedUrn("urn:"), "urn:dpv:Views");
}

TEST_F(Urns, DestroyedLinksCountAsAbsent) {
    Destroy(dimmer);
    // Cabinet and Actuator still exist, so the component path remains. Only the device is missing,
    // and the qualifier goes with it.
    ExpectUrns({
        {"channel of a destroyed device", deviceChannel, "", "gw1", "chn:Light 1"},
        {"component of a destroyed device", cabinet, "", "gw1", "cmp:Cabinet"},
        {"component below it", actuator, "", "gw1", "cmp:Cabinet.Actuator"},
        {"channel of a nested component", componentChannel, "", "", "chn:Cabinet.Actuator.Light 1"},
    });
    // The channel reached Cabinet through Actuator. With Actuator gone the whole component path is
    // lost, although Cabinet is still there.
    Destroy(actuator);
    EXPECT_EQ(componentChannel->GetQualifiedUrn("", "gw1"), "chn:Light 1");
    EXPECT_EQ(componentSwitch->GetQualifiedUrn(""), "dp:Light 1:Switch");
}

TEST_F(Urns, DeviceLinkWinsOverComponentLink) {
    auto other = Make<QelDevice>("Other");
    // Actuator now has both a device of its own and a parent component. The walk stops at the
    // first device it meets, so neither Cabinet nor Dimmer appears in the URN.
    actuator->SetDevice_ptr(other);
    componentChannel->SetDevice_ptr(dimmer);
    EXPECT_EQ(actuator->GetQualifiedUrn(""), "cmp:Other:Actuator");
    EXPECT_EQ(componentChannel->GetQualifiedUrn(""), "chn:Dimmer:Light 1");
    // Without its own device the channel falls back to its component and takes over the path from
    // there, including the device Other.
    componentChannel->SetDevice_ptr(nullptr);
    EXPECT_EQ(componentChannel->GetQualifiedUrn(""), "chn:Other:Actuator.Light 1");
}

TEST_F(Urns, ChannelReferenceByComponentId) {
    // A component id that was not set just means no path. An id that is set but leads to no
    // component is an error and shows as "<err>".
    EXPECT_EQ(ref->GetQualifiedUrn("", "gw1"), "chr:Ref 1");
    ref->ComponentId = actuator->GetID();
    EXPECT_EQ(ref->GetQualifiedUrn("", "gw1"), "chr:gw1.Dimmer:Cabinet.Actuator.Ref 1");
    ref->ComponentId = dimmer->GetID();  // not a component
    EXPECT_EQ(ref->GetQualifiedUrn(""), "chr:<err>:<err>.Ref 1");
}

TEST_F(Urns, ComponentParentCycleEnds) {
    auto loopA = Make<QelComponent>("A");
    auto loopB = Make<QelComponent>("B");
    // Each component is the parent of the other. From A the walk takes B and ends when A comes up
    // again, which gives "B.A". The loop has no device, so no colon follows the tag part.
    Nest(loopA, loopB);
    Nest(loopB, loopA);
    auto channel = Make<QelChannel>("Light");
    Attach(channel, loopA);
    EXPECT_EQ(loopA->GetQualifiedUrn(""), "cmp:B.A");
    EXPECT_EQ(channel->GetQualifiedUrn(""), "chn:B.A.Light");
    // A component that is its own parent is named once.
    Nest(loopA, loopA);
    EXPECT_EQ(loopA->GetQualifiedUrn(""), "cmp:A");
}

TEST_F(Urns, TypedElementsByElementType) {
    // The element type is compared exactly, so "location" in lower case and "Zone " with a
    // trailing space get the tag for other objects. The path of ancestors is the same for all of
    // them.
    const std::vector<std::pair<std::string, std::string>> tags{
        {"Location", "loc:"}, {"Zone", "zne:"}, {"Trade", "trd:"}, {"Favorite", "fav:"},
        {"Profile", "pfe:"},  {"location", "obj:"}, {"", "obj:"}, {"Zone ", "obj:"},
    };
    for (const auto& [type, tag] : tags) {
        auto element = Element(*kitchen, "E", type);
        ASSERT_TRUE(element) << type;
        EXPECT_EQ(element->GetQualifiedUrn("urn:", "gw1"), "urn:" + tag + "House:Kitchen:E") << "'" << type << "'";
    }
    // The type "Root" has no tag of its own, and the root element has no ancestors to list.
    EXPECT_EQ(rootElement.GetQualifiedUrn("", "gw1"), "obj:Root-Typed-Element");
}

TEST_F(Urns, TypedElementParentCycleEnds) {
    // Both ids are given by hand, because each element has to name the other as its parent before
    // both exist.
    auto a = container.CreateObject_ptr<QelTypedElement>(QelObjectHandler::Managed, "A", "Zone", "", 0, "", 5000u,
                                                         5001u);
    auto b = container.CreateObject_ptr<QelTypedElement>(QelObjectHandler::Managed, "B", "Trade", "", 0, "", 5001u,
                                                         5000u);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetQualifiedUrn(""), "zne:B:A");
    EXPECT_EQ(b->GetQualifiedUrn(""), "trd:A:B");
}

// Objects that a registry entry names without owning them: no shared
// pointer owns them, also once that entry is gone.
TEST_F(Urns, ObjectsThatNoSharedPointerOwns) {
    // Calling shared_from_this on an object without an owning shared pointer throws
    // std::bad_weak_ptr, so building a URN must not depend on it.
    EXPECT_NO_THROW(EXPECT_EQ(rootElement.GetQualifiedUrn("urn:"), "urn:obj:Root-Typed-Element"));

    auto channelView = Make<QelChannelView>("Scene", kNone, "", "", 0, "");
    QelDPViews& embedded = channelView->DPViews();
    auto member = embedded.AddDPView_ptr("Level", kNone, 1, "", 0, "", kNone);
    ASSERT_TRUE(member);
    EXPECT_NO_THROW(EXPECT_EQ(embedded.GetQualifiedUrn(""), "dpv:Scene"));
    EXPECT_EQ(member->GetQualifiedUrn("", "gw1"), "dpv:Scene:Level");

    // Takes away the registry entry while the collection lives on inside its channel view. The
    // collection still knows its own name, but the member looks its collection up by id and finds
    // nothing.
    container.Remove(embedded.GetID());
    EXPECT_NO_THROW(EXPECT_EQ(embedded.GetQualifiedUrn(""), "dpv:Scene"));
    EXPECT_EQ(member->GetQualifiedUrn(""), "dpv:<err>:Level");

    // Lives on the stack and names a parent id that is not registered, so the path is empty and
    // only tag and name remain.
    const QelTypedElement unowned(QelObjectHandler::Unregistered, container, "Loose", "Zone", "", 0, "", kNone, 5000);
    EXPECT_NO_THROW(EXPECT_EQ(unowned.GetQualifiedUrn(""), "zne:Loose"));
}

TEST_F(Urns, DatapointViewWhoseCollectionIdNamesNoViewCollection) {
    // The id leads to an existing object, but to a device, which counts the same as an id that is
    // not registered. With kNone as collection id the middle part would be empty instead of
    // "<err>".
    auto stray = container.CreateObject_ptr<QelDPView>(QelObjectHandler::Managed, "View 2", kNone, 1, "", 0, "", kNone,
                                                       dimmer->GetID());
    auto missing = container.CreateObject_ptr<QelDPView>(QelObjectHandler::Managed, "View 3", kNone, 1, "", 0, "",
                                                         kNone, 999999u);
    EXPECT_EQ(stray->GetQualifiedUrn(""), "dpv:<err>:View 2");
    EXPECT_EQ(missing->GetQualifiedUrn("urn:"), "urn:dpv:<err>:View 3");
}

// Display names: a channel with datapoints of its own, some of them hidden
// or disabled.
struct DisplayNames : Urns {
    // The new datapoint joins the channel that already carries deviceSwitch, so a visible one
    // makes two.
    std::shared_ptr<QelVarDP> Add(std::string name, bool enabled, QelObject::QelUIFlags flags) {
        auto dp = Make<QelVarDP>(std::move(name));
        dp->SetEnabled(enabled);
        dp->SetUIFlags(flags);
        Join(deviceChannel, dp);
        return dp;
    }
};

TEST_F(DisplayNames, DatapointsAreShownUnderTheirChannel) {
    struct Case {
        const char* what;
        bool secondEnabled;
        QelObject::QelUIFlags secondFlags;
        bool qualify;
        std::string expected;
    };
    // The datapoint's own name is added only if the channel has more than one visible datapoint
    // and a qualified name is asked for. The second one counts if it is enabled and has flags 1;
    // flags 3 and 0 both keep it out.
    const std::vector<Case> cases{
        {"two visible", true, 1, true, "Light 1 | Switch"},
        {"two visible, not qualified", true, 1, false, "Light 1"},
        {"a hidden second one", true, 3, true, "Light 1"},
        {"an invisible second one", true, 0, true, "Light 1"},
        {"a disabled second one", false, 1, true, "Light 1"},
    };
    EXPECT_EQ(deviceSwitch->GetFullName(), "Light 1") << "the only visible datapoint";
    for (const Case& c : cases) {
        auto second = Add("Dimming", c.secondEnabled, c.secondFlags);
        // The old text shows that GetFullName replaces the string and does not append to it.
        std::string text = "stale";
        deviceSwitch->GetFullName(text, c.qualify);
        EXPECT_EQ(text, c.expected) << c.what;
        // Taken off the channel again, so that each case starts with deviceSwitch as the only
        // datapoint.
        deviceChannel->GetDataPointIds().Remove(second->GetID());
    }
    auto second = Add("Dimming", true, 1);
    std::string text;
    second->GetFullName(text);
    EXPECT_EQ(text, "Light 1 | Dimming");
}

// A KNX datapoint is shown under its channel, a TOV datapoint under its own
// name even on a channel.
TEST_F(DisplayNames, KnxAndTovDatapoints) {
    auto channel = Make<QelChannel>("Heating");
    auto knx = Make<QelKnxDP>("Temperature");
    Join(channel, knx);
    EXPECT_EQ(knx->GetFullName(), "Heating");
    auto tov = Make<QelTovDP>("Setpoint");
    Join(channel, tov);
    // The TOV datapoint counts as a second visible one on the channel, although it is not shown
    // under the channel itself. That is why the KNX datapoint now needs its own name as well.
    EXPECT_EQ(knx->GetFullName(), "Heating | Temperature");
    std::string text;
    knx->GetFullName(text, false);
    EXPECT_EQ(text, "Heating");
    EXPECT_EQ(tov->GetFullName(), "Setpoint");
    tov->GetFullName(text, false);
    // The switch for qualified names makes no difference here, since the channel name is not used
    // at all.
    EXPECT_EQ(text, "Setpoint");
    auto program = Make<QelDOMPrg>("Motion light");
    Join(channel, program);
    EXPECT_EQ(program->GetFullName(), "Motion light") << "a program too";
}

TEST_F(DisplayNames, OtherObjectsAreShownUnderTheirOwnName) {
    EXPECT_EQ(looseSwitch->GetFullName(), "Switch");
    EXPECT_EQ(deviceChannel->GetFullName(), "Light 1");
    EXPECT_EQ(dimmer->GetFullName(), "Dimmer");
    EXPECT_EQ(night->GetFullName(), "Night");
    // The datapoint was shown under this channel until now; with the link dead it falls back to
    // its own name.
    Destroy(componentChannel);
    EXPECT_EQ(componentSwitch->GetFullName(), "Switch") << "a channel that is gone counts as none";
}

}  // namespace
