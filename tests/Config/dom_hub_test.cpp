/*
 * Builds a hub inside its container and checks what it registers, who owns it and what ClearDOM
 * leaves behind. The host's shared pointer owns the hub, and the registry hands out that same
 * owner under ID 1 without keeping the hub alive. ClearDOM resets the settings, empties the
 * registry and enters the embedded objects again under their fixed IDs, so several tests run it
 * twice or hook into its middle with a DeathProbe. The remaining tests cover plug-in definitions,
 * the KNX address map and the asynchronous value writer, which all hang on the hub.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/HubTestUtil.h"
#include "Config/ModelTestUtil.h"
#include "Config/PluginTestUtil.h"
#include "Config/qelAuthUserManager.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMdpVar.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

namespace {

using HubTest::Hub;
using HubTest::SameOwner;

// Requests an ID from the automatic range, which begins at 1000.
constexpr DWORD kNone = 0xFFFFFFFF;

TEST(Hub, ConstructionFacts) {
    Hub h;
    QelDOM& dom = *h.dom;
    EXPECT_EQ(dom.GetID(), 1u);
    EXPECT_EQ(dom.GetName(), "DOM");
    EXPECT_EQ(dom.GetType(), 0x9u);
    EXPECT_TRUE(dom.IsTypeOf(0x1));
    EXPECT_EQ(h.container.GetDOM_ptr().get(), &dom);
    // Both directions are checked: the registry finds the embedded object under the ID, and the
    // object itself reports that ID.
    for (const auto& [id, object] : HubTest::FixedObjects(dom)) {
        SCOPED_TRACE(id);
        EXPECT_EQ(h.container.GetObject_ptr(id).get(), object);
        EXPECT_EQ(object->GetID(), id);
    }
    EXPECT_FALSE(dom.m_bModified.load());
    const qel_time modified = dom.m_LastModified.Load();
    EXPECT_EQ(modified.Seconds, 0);
    EXPECT_TRUE(modified.Local);
    EXPECT_FALSE(modified.TimeOnly);
    EXPECT_EQ(dom.m_dwFirstWord, 0x02013173u);
    EXPECT_EQ(dom.m_dwSecondWord, 0x02013173u);
    EXPECT_EQ(h.container.State.load(), QelDomContainer::Normal);
    EXPECT_EQ(dom.m_ChannelDefLib.GetInstance(), nullptr);
    EXPECT_TRUE(dom.m_KnxAddressHandler.GetDataPointKnxAddressMap().empty());
}

TEST(Hub, ObjectsInheritTheHubsRightsAtTheEndOfTheirChain) {
    Hub h;
    Auth::UserManager users;
    const Auth::User anna = users.AddUser("anna", Auth::NamingScheme::AllUsersGroup);
    const auto object = h.container.CreateObject_ptr<QelObject>(QelObjectHandler::Managed, std::string("plain"), kNone);
    // The cast picks the hub's ObjectRights base, so that the address compared is that of the same
    // subobject.
    EXPECT_EQ(object->GetParentObjectRights().get(), static_cast<const Auth::ObjectRights*>(h.dom.get()));
    // The hub has no parent, which ends the chain of rights.
    EXPECT_EQ(h.dom->GetParentObjectRights(), nullptr);
    // A plain object with no rights of its own answers with the hub's: 1, 2 and 4 are granted
    // singly and together as 7, while 8 is not.
    for (const unsigned bits : {1u, 2u, 4u, 7u}) EXPECT_TRUE(object->CheckRights(anna, bits)) << bits;
    EXPECT_FALSE(object->CheckRights(anna, 8));
}

// The registry's entry for id 1 hands out the host's owner and never keeps
// the hub alive by itself.
void ExpectOwnedByTheHostOnly(Hub& h) {
    // A count of 1 shows that the registry's entry is not an owner; a second owner would keep the
    // hub alive after the host lets go.
    EXPECT_EQ(h.dom.use_count(), 1);
    const std::shared_ptr<QelDOM> viaContainer = h.container.GetDOM_ptr();
    const std::shared_ptr<QelObject> viaLookup = h.container.GetObject_ptr(1);
    const std::shared_ptr<QelDOM> viaThis = h.dom->GetThis_ptr<QelDOM>();
    const std::shared_ptr<QelObject> viaShared = h.dom->shared_from_this();
    EXPECT_TRUE(SameOwner(viaContainer, h.dom));
    EXPECT_TRUE(SameOwner(viaLookup, h.dom));
    EXPECT_TRUE(SameOwner(viaThis, h.dom));
    EXPECT_TRUE(SameOwner(viaShared, h.dom));
    // The host's pointer and the four locals make 5. A pointer with a separate owner count would
    // leave this lower and would delete the hub a second time.
    EXPECT_EQ(h.dom.use_count(), 5);
}

TEST(HubOwnership, EveryWayToTheHubSharesTheHostsOwner) {
    Hub h;
    {
        SCOPED_TRACE("constructed");
        ExpectOwnedByTheHostOnly(h);
    }
    // The second round starts from what the first ClearDOM registered again, not from what the
    // constructor set up.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        h.dom->ClearDOM();
        ExpectOwnedByTheHostOnly(h);
    }
    // Once its entry is gone the hub still hands out its owner.
    ASSERT_EQ(h.container.Remove(1), 1u);
    EXPECT_EQ(h.dom.use_count(), 1);
    // The hub finds its owner through itself, so no registry lookup is involved.
    EXPECT_TRUE(SameOwner(h.dom->GetThis_ptr<QelDOM>(), h.dom));
}

TEST(HubOwnership, TheHubSharesItsOwnerInTheMiddleOfClearDOM) {
    Hub h;
    const std::weak_ptr<QelDOM> host = h.dom;
    // A plain pointer adds no owner, which keeps the final count of 1 meaningful.
    QelDOM* const hub = h.dom.get();
    bool ran = false;
    // The callback runs when the registry releases the probe, which is inside ClearDOM, after the
    // entries were taken out and before the embedded objects are registered again.
    HubTest::DeathProbe::Plant(h.container, [&] {
        ran = true;
        const std::shared_ptr<QelDOM> owner = host.lock();
        EXPECT_TRUE(SameOwner(hub->GetThis_ptr<QelDOM>(), owner));
        EXPECT_TRUE(SameOwner(hub->shared_from_this(), owner));
        // The registry is empty while its former entries are released.
        EXPECT_EQ(h.container.GetDOM_ptr(), nullptr);
    });
    h.dom->ClearDOM();
    // Without this check the expectations in the callback could be skipped unnoticed.
    EXPECT_TRUE(ran);
    EXPECT_EQ(h.dom.use_count(), 1);
}

TEST(HubOwnership, TheHostsLastPointerDestroysTheHub) {
    Hub h;
    const std::weak_ptr<QelDOM> host = h.dom;
    // No other owner is left, so the hub is destroyed within this call. It takes its registrations
    // with it and leaves the container marked as being destroyed.
    h.dom.reset();
    EXPECT_TRUE(host.expired());
    EXPECT_EQ(h.container.GetDOM_ptr(), nullptr);
    EXPECT_EQ(h.container.GetCount(), 0u);
    EXPECT_EQ(h.container.State.load(), QelDomContainer::BeingDestroyed);
}

TEST(HubOwnership, AHubTheRegistryOwnsOutlivesItsClearDOM) {
    Hub h;
    // Frees ID 1 for the hub created next.
    h.dom.reset();
    std::shared_ptr<QelDOM> managed = h.container.CreateObject_ptr<QelDOM>(QelObjectHandler::Managed);
    ASSERT_TRUE(managed);
    QelDOM* const hub = managed.get();
    const std::weak_ptr<QelDOM> alive = managed;
    // From here the registry's entry is the sole owner, and the test watches through a weak
    // pointer.
    managed.reset();
    ASSERT_FALSE(alive.expired());

    // ClearDOM empties the registry and with it the entry that owns the hub. The call goes through
    // a plain pointer, because a shared one in the test would hide a hub that dies in the middle
    // of its own method.
    hub->ClearDOM();
    ASSERT_FALSE(alive.expired());
    EXPECT_EQ(h.container.GetDOM_ptr().get(), hub);
    EXPECT_EQ(alive.use_count(), 1) << "owned by its entry again";
    // Removing the entry drops the one remaining owner and so ends the hub.
    h.container.Remove(1);
    EXPECT_TRUE(alive.expired());
}

TEST(Hub, ASecondHubMakesTheContainerUsableAgain) {
    Hub h;
    h.dom.reset();
    ASSERT_EQ(h.container.State.load(), QelDomContainer::BeingDestroyed);
    // Constructing a hub sets the state back to Normal and fills the fixed IDs again. Without
    // that, the container would stay in the state the first hub left.
    h.dom = std::make_shared<QelDOM>(h.container);
    EXPECT_EQ(h.container.State.load(), QelDomContainer::Normal);
    EXPECT_EQ(h.container.GetDOM_ptr(), h.dom);
    for (const auto& [id, object] : HubTest::FixedObjects(*h.dom)) EXPECT_EQ(h.container.GetObject_ptr(id).get(), object);
    EXPECT_EQ(h.dom->m_Root.m_Structure.GetObjectIds(), (std::vector<DWORD>{301, 401}));
    ExpectOwnedByTheHostOnly(h);
}

// Picks the records that carry the ClearDOM tag, so log lines from other functions during the
// reset do not disturb the comparison.
std::vector<std::string> ClearDOMRecords(const TestSupport::LogCapture& capture) {
    std::vector<std::string> lines;
    for (const std::string& record : ModelTest::Records(capture))
        if (record.find("[ClearDOM]") != std::string::npos) lines.push_back(record);
    return lines;
}

// Builds the full record as the capture renders it, so level, function and file are compared along
// with the text.
std::string Step(const char* text) { return std::string("Verbose | QelDOM::ClearDOM - ") + text + " [ClearDOM] (qelDOM.cpp)"; }

TEST(HubClearDOM, ResetsTheProjectAndLogsEachStep) {
    Hub h;
    // Holds the time under the test's control, so the modification stamp can be compared exactly.
    TestSupport::FakeClock clock;
    QelDOM& dom = *h.dom;
    dom.m_GatewayConfig.m_dLongitude = 1.5;
    // Flipped rather than set, so the value differs from the default whichever that is.
    dom.m_RuntimeConfig.m_bStartScheduler = !dom.m_RuntimeConfig.m_bStartScheduler;
    // The default comes from a new configuration object. It is Unregistered, so it does not
    // compete with the hub's own for a fixed ID.
    const bool defaultSwitch = QelRuntimeConfig(QelObjectHandler::Unregistered, h.container).m_bStartScheduler;
    dom.m_KnxAddressHandler.SetDataPointKnxAddress(5000, {1, 2, 3, {4}});
    dom.m_Root.m_sText = "host text";
    const auto user = dom.m_Root.m_Users.AddUser_ptr(kNone, "anna");
    // The local user pointer remains an owner, so this one shows that ClearDOM unregisters the
    // object without destroying what others still hold.
    const std::weak_ptr<QelUser> gone = user;
    const DWORD userId = user->GetID();

    // The capture starts after the preparation, so its records come from ClearDOM.
    TestSupport::LogCapture capture;
    EXPECT_TRUE(dom.ClearDOM());
    // The order is part of the expectation: configurations first, then the root, then the
    // registry, and the modified mark last.
    EXPECT_EQ(ClearDOMRecords(capture),
              (std::vector<std::string>{Step("START GWCFG CLEAR"), Step("STOP GWCFG CLEAR"), Step("START RTCFG CLEAR"),
                                        Step("STOP RTCFG CLEAR"), Step("START WBCFG CLEAR"), Step("STOP WBCFG CLEAR"),
                                        Step("START ROOT CLEAR ALL"), Step("STOP ROOT CLEAR ALL"),
                                        Step("START DOM CONTAINER DELETE ALL"), Step("STOP DOM CONTAINER DELETE ALL"),
                                        Step("START SET MODIFIED"), Step("STOP SET MODIFIED")}));
    EXPECT_EQ(dom.m_GatewayConfig.m_dLongitude, QelDefaultGatewayPosition.Longitude);
    EXPECT_EQ(dom.m_RuntimeConfig.m_bStartScheduler, defaultSwitch);
    EXPECT_FALSE(dom.m_KnxAddressHandler.HasKnxAddressInformation(5000));
    EXPECT_EQ(dom.m_Root.m_sText, "");
    EXPECT_EQ(h.container.GetObject_ptr(userId), nullptr);
    EXPECT_EQ(dom.m_Root.m_Users.GetSize(), 0u);
    EXPECT_TRUE(dom.m_bModified.load());
    EXPECT_EQ(dom.m_LastModified.Seconds(), clock.NowSeconds());
    EXPECT_TRUE(dom.m_LastModified.Load().Local);
    EXPECT_FALSE(gone.expired()) << "the test still holds the user";
}

TEST(HubClearDOM, WhileTheContainerIsDestroyedOnlyEmptiesTheRegistry) {
    Hub h;
    TestSupport::FakeClock clock;
    QelDOM& dom = *h.dom;
    dom.m_KnxAddressHandler.SetDataPointKnxAddress(5000, {});
    dom.m_GatewayConfig.m_dLongitude = 1.5;
    dom.m_Root.m_sText = "host text";
    // Set by hand while the hub is alive, to reach the branch that ClearDOM takes during teardown.
    // There the settings, the root and the KNX addresses keep their values, while the registry is
    // emptied and the modified mark is still set.
    h.container.State = QelDomContainer::BeingDestroyed;

    TestSupport::LogCapture capture;
    EXPECT_TRUE(dom.ClearDOM());
    EXPECT_EQ(ClearDOMRecords(capture),
              (std::vector<std::string>{Step("START DOM CONTAINER DELETE ALL"), Step("STOP DOM CONTAINER DELETE ALL"),
                                        Step("START SET MODIFIED"), Step("STOP SET MODIFIED")}));
    EXPECT_TRUE(dom.m_KnxAddressHandler.HasKnxAddressInformation(5000));
    EXPECT_EQ(dom.m_GatewayConfig.m_dLongitude, 1.5);
    EXPECT_EQ(dom.m_Root.m_sText, "host text");
    // In the normal case the embedded objects would be back by now; during teardown they must stay
    // out.
    EXPECT_EQ(h.container.GetCount(), 0u) << "nothing registered again";
    EXPECT_TRUE(dom.m_bModified.load());
    EXPECT_EQ(dom.m_LastModified.Seconds(), clock.NowSeconds());
}

TEST(HubClearDOM, LeavesAUsableHub) {
    Hub h;
    QelDOM& dom = *h.dom;
    QelRoot& root = dom.m_Root;
    // Links and Scenes are owned by the container, unlike the embedded collections, so weak
    // pointers can tell whether ClearDOM replaced them.
    const std::weak_ptr<QelObject> oldLinks = h.container.GetObject_ptr(301);
    const std::weak_ptr<QelObject> oldScenes = h.container.GetObject_ptr(401);
    ASSERT_FALSE(oldLinks.expired());
    // Taken before the project's objects are added, so an equal count later means that they are
    // gone and that no embedded object is missing or entered twice.
    const DWORD embedded = h.container.GetCount();
    {
        // A channel of the project on the gateway device leaves its list when it dies.
        const auto channel = root.m_Channels.AddChannel_ptr(kNone);
        // The link has two sides, the channel's device and the device's list. Both are set so that
        // a leftover on either would show.
        channel->SetDevice_ptr(root.m_GatewayDevice.GetThis_ptr<QelDevice>());
        root.m_GatewayDevice.GetChannelIds().Add(*channel);
        root.m_Users.AddUser_ptr(kNone, "anna");
    }

    // Each round ends by adding a user, so the second ClearDOM again has something to remove.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        dom.ClearDOM();
        EXPECT_EQ(h.container.GetDOM_ptr(), h.dom);
        for (const auto& [id, object] : HubTest::FixedObjects(dom)) {
            SCOPED_TRACE(id);
            EXPECT_EQ(h.container.GetObject_ptr(id).get(), object);
            EXPECT_EQ(object->GetID(), id);
        }
        EXPECT_EQ(h.container.GetCount(), embedded);
        // The links among the embedded objects are made again.
        EXPECT_EQ(root.m_GatewayChannel.GetDevice_ptr().get(), &root.m_GatewayDevice);
        EXPECT_EQ(root.m_StateVariablesChannel.GetDevice_ptr().get(), &root.m_GatewayDevice);
        EXPECT_EQ(root.m_GatewayDP.GetChannel_ptr().get(), &root.m_GatewayChannel);
        // Just the built-in channels 13 and 23 are left; the project's channel has taken its ID
        // out of the list.
        EXPECT_EQ(root.m_GatewayDevice.GetChannelIds().GetIds(), (std::vector<DWORD>{13, 23}));
        EXPECT_EQ(root.m_GatewayChannel.GetDataPointIds().GetIds(), (std::vector<DWORD>{14}));
        EXPECT_EQ(root.m_Devices.GetObjectIds(), (std::vector<DWORD>{12}));
        EXPECT_EQ(root.m_Channels.GetObjectIds(), (std::vector<DWORD>{13, 23}));
        EXPECT_EQ(root.m_DataPoints.GetObjectIds(), (std::vector<DWORD>{14}));
        // "Links" and "Scenes" are new collections of the container.
        EXPECT_EQ(root.m_Structure.GetObjectIds(), (std::vector<DWORD>{301, 401}));
        const auto links = std::dynamic_pointer_cast<QelEnum>(h.container.GetObject_ptr(301));
        const auto scenes = std::dynamic_pointer_cast<QelEnum>(h.container.GetObject_ptr(401));
        ASSERT_TRUE(links && scenes);
        EXPECT_EQ(links->GetName(), "Links");
        EXPECT_EQ(links->EnumType, QelEnum::Links);
        EXPECT_EQ(scenes->GetName(), "Scenes");
        EXPECT_EQ(scenes->EnumType, QelEnum::Scenes);
        EXPECT_TRUE(oldLinks.expired());
        EXPECT_TRUE(oldScenes.expired());
        // New ids start over.
        EXPECT_EQ(root.m_Users.AddUser_ptr(kNone, "bert")->GetID(), 1000u);
    }
}

TEST(HubClearDOM, AFixedIdTakenMeanwhileIsLogged) {
    Hub h;
    // Kept outside the callback so that the object outlives it and still occupies ID 10 when the
    // hub registers its own objects.
    std::shared_ptr<QelEnum> squatter;
    HubTest::DeathProbe::Plant(h.container, [&] {
        squatter = h.container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, std::string("squatter"), 10u);
    });
    // Capturing from Error upwards leaves out the verbose step records, so the list below can be
    // compared as a whole.
    TestSupport::LogCapture capture(QelLogLevel::Error);
    h.dom->ClearDOM();
    // Confirms that the callback ran and got the ID; otherwise there would be no clash to observe.
    ASSERT_TRUE(squatter);
    EXPECT_EQ(h.container.GetObject_ptr(10), squatter);
    EXPECT_EQ(ModelTest::Records(capture),
              (std::vector<std::string>{"Error | Object 'ValueEventing' registered again under ID 53 instead of its "
                                        "fixed ID 10. [RegisterAgain] (qelDOMcnt.cpp)"}));
    // The displaced object stays reachable, but under 53. Code that looks it up by its fixed ID
    // now finds the squatter.
    EXPECT_EQ(h.container.GetObject_ptr(53).get(), &h.dom->m_ValueEventing);
}

TEST(HubDefinitions, WithoutAPlugInTheTextIsEmptied) {
    Hub h;
    using Lookup = bool (QelDOM::*)(const std::string&, std::string&) const;
    // The three lookups share one signature, so a member pointer lets the same checks run on each.
    for (const Lookup lookup :
         {&QelDOM::GetChannelTypeDefinition, &QelDOM::GetDatapointTypeDefinition, &QelDOM::GetValueTypeDefinition}) {
        // The preset text shows that a failed lookup overwrites the output instead of leaving an
        // old definition in it.
        std::string text = "stale";
        EXPECT_FALSE((*h.dom.*lookup)("Switch", text));
        EXPECT_EQ(text, "");
    }
}

TEST(HubDefinitions, ForwardToThePlugIn) {
    Hub h;
    const PluginTest::PluginFile plugin(TARNWICK_CHANNELDEF_PLUGIN_FULL);
    QelChannelDefLib& library = h.dom->m_ChannelDefLib;
    library.SetLibraryPath((plugin.directory + "/").c_str());
    library.SetLibraryName(plugin.name.c_str());
    // The definitions come from the loaded library, so the path and name have to be set before
    // Init, and a null result would mean there is nothing to ask.
    ASSERT_NE(library.Init(nullptr), nullptr);

    using Lookup = bool (QelDOM::*)(const std::string&, std::string&) const;
    const struct {
        Lookup lookup;
        const std::map<std::string, std::string>& texts;
    } cases[] = {{&QelDOM::GetChannelTypeDefinition, TestPlugin::ChannelTypeDefinitions()},
                 {&QelDOM::GetDatapointTypeDefinition, TestPlugin::DatapointTypeDefinitions()},
                 {&QelDOM::GetValueTypeDefinition, TestPlugin::ValueTypeDefinitions()}};
    for (const auto& c : cases) {
        for (const std::string name : {"Switch", "Percent", "Missing"}) {
            SCOPED_TRACE(name);
            std::string text = "stale";
            // The expectation is read from the plug-in's own table. A name may be known to one
            // lookup and not to another, and both outcomes are covered: the table's text, or false
            // with an empty text.
            const auto found = c.texts.find(name);
            EXPECT_EQ((*h.dom.*c.lookup)(name, text), found != c.texts.end());
            EXPECT_EQ(text, found != c.texts.end() ? found->second : "");
        }
    }
}

using KNXADR = QelDOM::KNXADR;

TEST(HubKnxAddresses, MergeMovesOnlyNewIds) {
    QelDOM::DataPointKnxAddressHandler handler;
    const KNXADR kept{30, 31, 32, {33}};
    handler.SetDataPointKnxAddress(3, kept);
    QelDOM::KnxAddressMap merged{{1, {10, 11, 12, {13, 14}}}, {2, {20, 0, 0, {}}}, {3, {99, 99, 99, {99}}}};
    // IDs 1 and 2 are new and move into the handler. ID 3 is already there, so its stored address
    // stays and the rejected entry with 99 remains in the caller's map. False reports that
    // something was left over.
    EXPECT_FALSE(handler.MergeDataPointKnxAddressMap(merged));
    EXPECT_EQ(merged, (QelDOM::KnxAddressMap{{3, {99, 99, 99, {99}}}}));
    EXPECT_EQ(handler.GetDataPointKnxAddressMap(),
              (QelDOM::KnxAddressMap{{1, {10, 11, 12, {13, 14}}}, {2, {20, 0, 0, {}}}, {3, kept}}));

    QelDOM::KnxAddressMap fresh{{4, {40, 0, 0, {}}}};
    // With no clash the source map ends up empty and the result is true.
    EXPECT_TRUE(handler.MergeDataPointKnxAddressMap(fresh));
    EXPECT_TRUE(fresh.empty());
    EXPECT_TRUE(handler.HasKnxAddressInformation(4));
}

TEST(HubKnxAddresses, SetGetRemoveAndClear) {
    QelDOM::DataPointKnxAddressHandler handler;
    handler.SetDataPointKnxAddress(7, {1, 2, 3, {4}});
    // Setting an ID again replaces its address as a whole, including the list at the end, and adds
    // no second entry.
    handler.SetDataPointKnxAddress(7, {5, 6, 7, {8, 9}});
    EXPECT_EQ(handler.GetDataPointKnxAddressMap().size(), 1u);
    EXPECT_EQ(handler.GetKnxAddressInformation(7), (KNXADR{5, 6, 7, {8, 9}}));
    // An unknown ID gives no value rather than a default address, so the caller can tell missing
    // from zero.
    EXPECT_EQ(handler.GetKnxAddressInformation(8), std::nullopt);
    EXPECT_FALSE(handler.HasKnxAddressInformation(8));
    EXPECT_FALSE(handler.RemoveDataPointKnxAddress(8));
    EXPECT_TRUE(handler.RemoveDataPointKnxAddress(7));
    EXPECT_FALSE(handler.HasKnxAddressInformation(7));

    // Replaces the whole map. An entry with an empty address still counts as an entry, which gives
    // the size of 2 below.
    handler.SetDataPointKnxAddressMap({{1, {}}, {2, {}}});
    QelDOM::KnxAddressMap copy = handler.GetDataPointKnxAddressMap();
    copy.clear();
    EXPECT_EQ(handler.GetDataPointKnxAddressMap().size(), 2u) << "a copy";
    handler.ClearDataPointKnxAddressMap();
    EXPECT_TRUE(handler.GetDataPointKnxAddressMap().empty());
}

// A datapoint that uses the write scheduler hands its writes to the hub's
// asynchronous writer; a refusing or missing writer sends them back to the
// direct write.
TEST(HubAsyncWriter, DatapointWritesGoToTheWriterOrBackToTheDirectWrite) {
    Hub h;
    const auto dp = h.container.CreateObject_ptr<QelVarDP>(QelObjectHandler::Managed, std::string("Setpoint"), kNone);
    dp->SetValueType(QelValueType::Integer);
    dp->SetUseWriteScheduler(true);
    // Stores the value itself, because the writer receives it by reference.
    struct Handed {
        unsigned int id;
        QELVALUE value;
        unsigned int trigger;
    };
    std::vector<Handed> handed;
    // Captured by reference, so the test can make the same writer refuse later.
    bool accept = true;
    ASSERT_EQ(h.dom->RegisterOnAddAsyncValueWriter([&](unsigned int id, const QELVALUE& value, unsigned int trigger) {
        handed.push_back({id, value, trigger});
        return accept;
    }),
              1u);
    QELVALUE five(QelValueType::Integer);
    five = 5;

    // Warnings are captured to tell the two paths apart: the fallback logs one, the hand-over does
    // not.
    TestSupport::LogCapture capture(QelLogLevel::Warning);
    // True means the write was accepted, not that it is done: the datapoint's own value is still
    // empty afterwards. The third argument reaches the writer as the trigger.
    EXPECT_TRUE(dp->SetState(five, 77));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].id, dp->GetID());
    EXPECT_EQ(handed[0].value, five);
    EXPECT_EQ(handed[0].trigger, 77u);
    EXPECT_EQ(dp->GetValue().Type, QelValueType::Empty) << "the writer stores it later";
    EXPECT_FALSE(capture.Contains("Trying to write value instead"));

    // The writer is still asked, so handed grows to 2, but its refusal makes SetState store the
    // value at once. The caller gets true both times and cannot see which path was taken.
    accept = false;
    EXPECT_TRUE(dp->SetState(five, 78));
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_EQ(dp->GetValue(), five) << "written directly";
    EXPECT_TRUE(capture.Contains("Failed to add data point 'Setpoint' (ID = " + std::to_string(dp->GetID()) +
                                 ") to asynchronous scheduler. Trying to write value instead."));
}

}  // namespace
