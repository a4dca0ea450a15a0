// Channel management: datapoint counts, usage counts, channel deletion with
// its datapoints and the walk over nested collections; datapoint creation
// by type code, default metadata and the channel's link datapoint.
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/HubTestUtil.h"
#include "Config/ConditionTestUtil.h"
#include "Config/qelDOM.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMchn.h"
#include "Config/qelDOMcnt.h"
#include "Config/qelDOMdev.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDOMenum.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelDestination.h"
#include "Config/qelManageChannel.h"
#include "Config/qelManageDP.h"
#include "Config/qelRule.h"
#include "support/TestSupport.h"

namespace {

// All bits set. Passed as an id it leaves the choice of the real id to the hub, so tests read the
// id back with GetID(). As a result it means "no default datapoint" or, from GetDPUsageCount, a
// failed count.
constexpr DWORD kNone = 0xFFFFFFFF;
using MapType = QelMapDP::Type;

// GoogleTest builds a new fixture for each test, so each one starts with its own hub, and
// datapoints or removed collections of one test don't reach the next.
class ManageChannel : public ::testing::Test {
protected:
    // Returned by reference: tests add to and remove from the hub's live collections, not a copy.
    QelRoot& root() { return h.dom->m_Root; }
    std::shared_ptr<QelChannel> NewChannel() { return root().m_Channels.AddChannel_ptr(kNone); }
    // A variable datapoint in root collection 5 and in the channel.
    std::shared_ptr<QelVarDP> AddDP(QelChannel& channel, unsigned char operations = QelDP::ALL, bool enabled = true,
                                    QelObject::QelUIFlags flags = 1) {
        // With the defaults the datapoint is enabled, has UI bit 0 set and bit 1 clear, and so
        // counts as shown. Tests that only need a member of the channel can leave all three
        // arguments out.
        auto dp = DOM::AddVarDP(*h.dom, kNone);
        dp->SetOperations(operations);
        dp->SetEnabled(enabled);
        dp->SetUIFlags(flags);
        channel.GetDataPointIds().Add(*dp);
        // Membership is kept on both sides: the channel lists the id, and the datapoint points
        // back at the channel. The back pointer needs shared ownership, which the reference
        // parameter can't give, so it is fetched from the container by id. The channel must
        // therefore be registered before this call, and the static cast relies on the id being a
        // channel's.
        dp->SetChannel_ptr(std::static_pointer_cast<QelChannel>(h.container.GetObject_ptr(channel.GetID())));
        return dp;
    }
    // Null when the id is unregistered or belongs to something other than a QelEnum. The callers
    // dereference the result unchecked, so they must pass the id of a collection that still
    // exists.
    std::shared_ptr<QelEnum> Collection(DWORD id) { return std::dynamic_pointer_cast<QelEnum>(h.container.GetObject_ptr(id)); }
    // Asks the container's registry only. An object can be registered and in no collection, or
    // listed in a collection after its registration is gone, which is why the deletion tests check
    // the two separately.
    bool Registered(DWORD id) { return h.container.GetObject_ptr(id) != nullptr; }
    // The mapping type and the collection are independent arguments and are not checked against
    // each other; callers have to pair Link with LinksId and Scene with ScenesId themselves.
    std::shared_ptr<QelMapDP> AddMap(DWORD collectionId, MapType type) {
        auto map = DOM::AddMapDP(*h.dom, kNone, false);
        map->SetMappingType(type);
        Collection(collectionId)->Add(map, map->GetType());
        return map;
    }

    HubTest::Hub h;
};

// --- counts ----------------------------------------------------------------------

TEST_F(ManageChannel, CountsTakeOnlyShownDatapointsWhileAnyDatapointGivesTheEvent) {
    // The last three fields are what a channel holding just this one datapoint must report.
    struct Row {
        const char* name;
        unsigned char operations;
        bool enabled;
        QelObject::QelUIFlags flags;
        std::uint32_t readable, writeable;
        bool event;
    };
    // The first four rows are shown datapoints that differ in their operations. The last three
    // have all operations but each breaks one condition of being shown: not enabled, flags 3 (bits
    // 0 and 1 set), flags 0 (bit 0 clear). They count 0 and 0, yet still give the event, because
    // that check looks at neither the enabled state nor the flags.
    const Row rows[] = {
        {"shown read+write", QelDP::READ | QelDP::WRITE, true, 1, 1, 1, false},
        {"shown read", QelDP::READ, true, 1, 1, 0, false},
        {"shown write", QelDP::WRITE, true, 1, 0, 1, false},
        {"shown event", QelDP::EVENT, true, 1, 0, 0, true},
        {"disabled with everything", QelDP::ALL, false, 1, 0, 0, true},
        {"hidden (bit 1)", QelDP::ALL, true, 3, 0, 0, true},
        {"not marked visible (bit 0 clear)", QelDP::ALL, true, 0, 0, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A channel of its own per row keeps the counts at 0 or 1, so a wrong row can't be hidden
        // by another one.
        auto channel = NewChannel();
        AddDP(*channel, row.operations, row.enabled, row.flags);
        EXPECT_EQ(QelManageChannel::GetChannelOperationsDPsCount(channel.get()),
                  std::make_pair(row.readable, row.writeable));
        EXPECT_EQ(QelManageChannel::GetChannelReadableDPsCount(channel.get()), row.readable);
        EXPECT_EQ(QelManageChannel::GetChannelWriteableDPsCount(channel.get()), row.writeable);
        EXPECT_EQ(QelManageChannel::ExistEventOperationDP(channel.get()), row.event);
    }

    // All rows in one channel, with an unresolved id and a non-datapoint member skipped.
    auto channel = NewChannel();
    for (const Row& row : rows) AddDP(*channel, row.operations, row.enabled, row.flags);
    channel->GetDataPointIds().Add(123456);
    channel->GetDataPointIds().Add(root().m_Devices.GetID());
    // Readable are rows one and two, writeable rows one and three, hence 2 and 2. The event row
    // adds to neither count, and the three rows that are not shown add nothing although they can
    // read and write.
    EXPECT_EQ(QelManageChannel::GetChannelOperationsDPsCount(channel.get()), std::make_pair(2u, 2u));
    EXPECT_TRUE(QelManageChannel::ExistEventOperationDP(channel.get()));
    EXPECT_FALSE(QelManageChannel::ExistEventOperationDP(NewChannel().get())) << "an empty channel";
}

TEST_F(ManageChannel, CountsOfANullChannelLogTheirLine) {
    TestSupport::LogCapture log(QelLogLevel::Error);
    EXPECT_FALSE(QelManageChannel::ExistEventOperationDP(nullptr));
    EXPECT_EQ(QelManageChannel::GetChannelOperationsDPsCount(nullptr), std::make_pair(0u, 0u));
    EXPECT_EQ(QelManageChannel::GetChannelWriteableDPsCount(nullptr), 0u);
    EXPECT_EQ(QelManageChannel::GetChannelReadableDPsCount(nullptr), 0u);
    const std::vector<std::string> expected{
        "QelManageChannel::ExistEventOperationDP: channel pointer is null",
        "QelManageChannel::GetChannelOperationsDPsCount: channel pointer is null",
        "QelManageChannel::GetChannelWriteableDPsCount: channel pointer is null",
        "QelManageChannel::GetChannelReadableDPsCount: channel pointer is null",
    };
    // The whole list is compared, in call order. Each call may log one line under its own name; a
    // readable or writeable count that passed the null on to GetChannelOperationsDPsCount would
    // add a second line and fail here.
    EXPECT_EQ(log.Messages(), expected);
    // Messages() gives the text without the function tag, so the tag in brackets has to be looked
    // for with Contains().
    EXPECT_TRUE(log.Contains("[GetChannelReadableDPsCount]"));
}

// --- usage counts ----------------------------------------------------------------

TEST_F(ManageChannel, UsageCountSumsTheChannelsDatapoints) {
    auto channel = NewChannel();
    auto used = AddDP(*channel);
    AddDP(*channel);
    AddDP(*channel);
    // First use: the datapoint is a source of a link. The condition below is the second use, and
    // the two datapoints without any use add 0, which makes the sum 2.
    AddMap(QelRoot::LinksId, MapType::Link)->AddSourceDP(used->GetID());
    auto program = DOM::AddProgram(*h.dom, kNone);
    program->GetRule()->AddCondition()->AddSingleCondition()->m_valLeft = ConditionTest::Ref(used->GetID());

    TestSupport::LogCapture log(QelLogLevel::Error);
    EXPECT_EQ(QelManageChannel::GetDPUsageCount(*h.dom, channel->GetID()), 2u);
    // An id that names nothing gives 0 without a log line. The device id further down also gives
    // 0, but is reported, since there an object was found that is no channel.
    EXPECT_EQ(QelManageChannel::GetDPUsageCount(*h.dom, kNone), 0u);
    EXPECT_TRUE(log.Messages().empty());

    const DWORD deviceId = root().m_Devices.AddDevice_ptr(kNone)->GetID();
    EXPECT_EQ(QelManageChannel::GetDPUsageCount(*h.dom, deviceId), 0u);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"QelManageChannel::GetDPUsageCount: channel pointer is null; id=" +
                                                       std::to_string(deviceId)});

    // Without "Links" a datapoint's count fails: the whole count is all-ones.
    log.Clear();
    // Only the registration of the collection is removed, which is enough to make the lookup of
    // the links fail.
    h.container.Remove(QelRoot::LinksId);
    // A caller has to compare the result with all-ones before using it as a number; the links
    // missing for one datapoint are not treated as zero uses.
    EXPECT_EQ(QelManageChannel::GetDPUsageCount(*h.dom, channel->GetID()), kNone);
    // The position in the message is the index in the channel's datapoint list, so 0 is the first
    // of the three.
    EXPECT_EQ(log.Count("QelManageChannel::GetDPUsageCount: GetDPUsageCountCollections failed; pos=0"), 1);
}

// --- deletion --------------------------------------------------------------------

TEST_F(ManageChannel, DeleteChannelTakesDatapointsOutOfEveryListAndLeavesProgramRulesNamingThem) {
    auto channel = NewChannel();
    const DWORD channelId = channel->GetID();
    auto a = AddDP(*channel);
    auto b = AddDP(*channel);
    // The ids are taken now because the pointers are dropped before the deletion, and the checks
    // afterwards can only ask by id.
    const DWORD idA = a->GetID(), idB = b->GetID();
    // The control: it is not in the channel but shares the link with the first datapoint, so a
    // deletion that cleared whole lists instead of single ids would show.
    auto other = DOM::AddVarDP(*h.dom, kNone);
    // Set so that the deletion has a default to take back; the cached value must be all-ones again
    // afterwards, not the id of a deleted datapoint.
    channel->SetDefaultDPRead(idA);

    auto link = AddMap(QelRoot::LinksId, MapType::Link);
    // The first datapoint is used as a source and the second as a destination, so both kinds of
    // list in a map datapoint are covered.
    link->AddSourceDP(idA);
    link->AddSourceDP(other->GetID());
    auto scene = AddMap(QelRoot::ScenesId, MapType::Scene);
    scene->AddDestinationDP(idB);
    auto program = DOM::AddProgram(*h.dom, kNone);
    auto rule = program->GetRule();
    rule->AddCondition()->AddSingleCondition()->m_valLeft = ConditionTest::Ref(idA);
    rule->GetDestinationObject()->AddDestinationDP(idB, false);
    // Without these resets the test itself would keep both datapoints alive during the deletion.
    a.reset();
    b.reset();

    TestSupport::LogCapture log(QelLogLevel::Error);
    EXPECT_TRUE(QelManageChannel::DeleteChannel(*h.dom, *channel));
    EXPECT_TRUE(log.Messages().empty());

    for (const DWORD id : {idA, idB}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Registered(id));
        EXPECT_FALSE(root().m_DataPoints.ExistsObject(id));
        EXPECT_FALSE(channel->GetDataPointIds().Contains(id));
        EXPECT_FALSE(link->GetSourceDPs().Contains(id));
        EXPECT_FALSE(scene->GetDestinationDPs().Contains(id));
    }
    // The local pointer keeps the channel object usable after its deletion, so its emptied list
    // and its default can still be read here.
    EXPECT_EQ(channel->CachedDefaultDPRead(), kNone);
    EXPECT_EQ(link->GetSourceDPs().GetIds(), std::vector<DWORD>{other->GetID()}) << "the others stay";
    // Links, scenes and programs survive even if the deleted datapoints were all they named: the
    // scene is left with no destination from this test and still stays in its collection.
    EXPECT_TRUE(Collection(QelRoot::LinksId)->ExistsObject(link->GetID()));
    EXPECT_TRUE(Collection(QelRoot::ScenesId)->ExistsObject(scene->GetID()));
    EXPECT_TRUE(root().m_Programs.ExistsObject(program->GetID()));
    // The condition is still found by the old id although no object has that id any more. Code
    // that walks program rules must therefore cope with ids that resolve to nothing.
    EXPECT_EQ(rule->GetSingleConditionForDP(idA)->m_valLeft.Data.DWord, idA) << "rules keep naming them";
    EXPECT_EQ(rule->GetDestinationObject()->GetSingleDestinationAt(0)->m_TargetId, idB);
    EXPECT_FALSE(root().m_Channels.ExistsObject(channelId));
    EXPECT_FALSE(Registered(channelId));
    EXPECT_TRUE(Registered(other->GetID()));
}

TEST_F(ManageChannel, DeleteChannelEdgeCases) {
    TestSupport::LogCapture log(QelLogLevel::Error);

    // Not in root collection 4: datapoints go, the channel stays registered.
    auto unlisted = h.container.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, std::string("Loose"), kNone);
    const DWORD dpId = AddDP(*unlisted)->GetID();
    // False does not mean that nothing happened. The datapoints are deleted before the channel is
    // taken out of its collection, so when that later step fails they are already gone, while the
    // channel keeps its registration.
    EXPECT_FALSE(QelManageChannel::DeleteChannel(*h.dom, *unlisted));
    EXPECT_FALSE(Registered(dpId));
    EXPECT_TRUE(Registered(unlisted->GetID()));
    // The failing step and DeleteChannel each log a line with the id, so one failure leaves two
    // lines.
    EXPECT_EQ(log.Count("QelManageChannel::DeleteChannel: RemoveChannelFromCollections failed; chn id= " +
                                 std::to_string(unlisted->GetID())),
              1);
    EXPECT_EQ(log.Count("QelManageChannel::RemoveChannelFromCollections: Remove failed; chn id= " +
                                 std::to_string(unlisted->GetID())),
              1);

    // Listed but no longer registered: deleted with the line, true.
    log.Clear();
    auto listed = NewChannel();
    h.container.Remove(*listed);
    // The reverse of the case above: a missing registration is only reported, and the channel
    // still leaves the collection. What decides the result in these two cases is whether the
    // removal from the collection worked.
    EXPECT_TRUE(QelManageChannel::DeleteChannel(*h.dom, *listed));
    EXPECT_FALSE(root().m_Channels.ExistsObject(listed->GetID()));
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"QelManageChannel::DeleteChannel: object not found. ID = " +
                                                       std::to_string(listed->GetID())});

    // The invalid id is refused by the collection step.
    QelManageChannel::Remove context(*h.dom);
    EXPECT_FALSE(context.RemoveChannelFromCollections(kNone));
    EXPECT_EQ(log.Count("QelManageChannel::RemoveChannelFromCollections: invalid channel ID"), 1);
}

TEST_F(ManageChannel, DeleteChannelWhileTheContainerIsDestroyedOnlyUnregisters) {
    auto channel = NewChannel();
    const DWORD dpId = AddDP(*channel)->GetID();
    // The state is set by hand around the single call and put back before the checks, so that the
    // lookups below and the hub's own teardown run in the normal state.
    h.container.State = QelDomContainer::BeingDestroyed;
    const bool result = QelManageChannel::DeleteChannel(*h.dom, *channel);
    h.container.State = QelDomContainer::Normal;
    EXPECT_TRUE(result);
    EXPECT_FALSE(Registered(channel->GetID()));
    // In this state the collection step and the datapoint step are both skipped: the root list
    // still names the channel, and the channel still names its datapoint, which stays registered.
    EXPECT_TRUE(root().m_Channels.ExistsObject(channel->GetID()));
    EXPECT_TRUE(Registered(dpId));
    EXPECT_TRUE(channel->GetDataPointIds().Contains(dpId));
}

TEST_F(ManageChannel, OneContextDeletesSeveralChannels) {
    // Compared as a difference, so channels that the hub may already have don't matter.
    const DWORD before = root().m_Channels.GetSize();
    std::vector<std::shared_ptr<QelChannel>> channels{NewChannel(), NewChannel()};
    std::vector<DWORD> ids;
    for (const auto& channel : channels)
        for (int i = 0; i < 3; ++i) ids.push_back(AddDP(*channel)->GetID());
    // One context serves both deletions, three datapoints each. Whatever it keeps from the first
    // channel must not make it miss the second one's datapoints.
    QelManageChannel::Remove context(*h.dom);
    for (const auto& channel : channels) EXPECT_TRUE(context.DeleteChannel(*channel));
    // Fails if either is still true, so each of the six datapoints must be gone from the registry
    // and from the root collection.
    for (const DWORD id : ids) EXPECT_FALSE(Registered(id) || root().m_DataPoints.ExistsObject(id));
    EXPECT_EQ(root().m_Channels.GetSize(), before);
}

TEST_F(ManageChannel, RemoveChannelFromNestedCollections) {
    auto channel = NewChannel();
    const DWORD id = channel->GetID();
    // The tree is a, with b inside it, and the channel is entered in both. The walk starts at a,
    // so it has to go down one level to reach the second entry.
    auto a = root().m_Structure.AddEnum_ptr(kNone);
    auto b = a->AddEnum_ptr(kNone);
    a->Add(channel, channel->GetType());
    b->Add(channel, channel->GetType());

    TestSupport::LogCapture log(QelLogLevel::Info);
    QelManageChannel::Remove context(*h.dom);
    context.RemoveChannelFromCollection(id, *a);
    // One line for each collection the channel was taken from, here a and b. The capture starts at
    // Info so that these lines are in it.
    EXPECT_EQ(log.Count("QelManageChannel::RemoveChannelFromCollection: removed id= " + std::to_string(id)), 2);
    EXPECT_FALSE(a->ExistsObject(id));
    EXPECT_FALSE(b->ExistsObject(id));
    EXPECT_TRUE(root().m_Channels.ExistsObject(id)) << "only the given tree";

    log.Clear();
    context.RemoveChannelFromCollection(kNone, *a);
    // The id is refused before the walk: one message and no removal line, even at Info level.
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"QelManageChannel::RemoveChannelFromCollection: invalid ID"});
}

TEST_F(ManageChannel, RemoveChannelFromACollectionThatContainsItselfFinishes) {
    auto channel = NewChannel();
    const DWORD id = channel->GetID();
    auto a = root().m_Structure.AddEnum_ptr(kNone);
    auto b = a->AddEnum_ptr(kNone);
    // Two loops: a is a member of itself, and b, which lies inside a, contains a again. A walk
    // that did not remember where it had been would never end.
    a->Add(a, a->GetType());
    b->Add(a, a->GetType());
    b->Add(channel, channel->GetType());

    TestSupport::LogCapture log(QelLogLevel::Error);
    // The walk runs on its own thread so that the wait can time out. The explicit launch policy
    // matters: a deferred task would not start until asked for its result, and wait_for would
    // return deferred instead of ready.
    auto done = std::async(std::launch::async, [&] {
        QelManageChannel::Remove context(*h.dom);
        context.RemoveChannelFromCollection(id, *a);
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    // In b the entry for a comes before the channel, so skipping a collection already met must not
    // end the walk through the rest of b.
    EXPECT_FALSE(b->ExistsObject(id));
    EXPECT_EQ(log.Count("met again; skipped"), 2) << "a in itself and a in b";
}

// --- creation --------------------------------------------------------------------

TEST_F(ManageChannel, CreateDPChoosesTheCollectionByCodeAndMapType) {
    // All five are checked for each new datapoint, so one that is filed in the wrong place or in
    // two places is found.
    const DWORD collections[] = {5, 15, 34, QelRoot::LinksId, QelRoot::ScenesId};
    struct Code {
        unsigned int code;
        // For example 0x40141 goes to 34 and 0x50041 to 15, whatever the mapping type, while
        // 0x500041 goes to 5 like the plain 0x41.
        DWORD target;  // for every code but the map datapoint's; 0: none
    };
    const Code codes[] = {{0x41, 5},     {0x141, 5},     {0x10041, 0}, {0x20041, 5},
                          {0x30041, 5},  {0x40141, 34},  {0x50041, 15}, {0x500041, 5}};
    // The cast value 7 is neither Link nor Scene nor SceneManager, so a map datapoint with it must
    // be created, keep the 7 and be filed nowhere, just as with None.
    const MapType mapTypes[] = {MapType::None, MapType::Link, MapType::Scene, MapType::SceneManager,
                                static_cast<MapType>(7)};
    // Eight codes, five mapping types and two settings of the collection flag make 80 datapoints.
    for (const Code& c : codes)
        for (const MapType mapType : mapTypes)
            for (const bool inCollection : {false, true}) {
                // Follows the parity of the mapping type, for instance false for 7. No expectation
                // below depends on it: it must not change where the datapoint is filed.
                const bool first = static_cast<unsigned>(mapType) % 2 == 0;
                SCOPED_TRACE(testing::Message() << std::hex << c.code << " map " << static_cast<unsigned>(mapType)
                                                << (inCollection ? " collected" : " alone"));
                auto dp = QelManageDP::CreateDP_ptr(*h.dom, "New", c.code, mapType, kNone, first, inCollection);
                ASSERT_TRUE(dp);
                EXPECT_EQ(dp->GetType(), c.code);
                EXPECT_EQ(dp->GetName(), "New");
                EXPECT_EQ(h.container.GetObject_ptr(dp->GetID()), dp);
                DWORD target = c.target;
                // Only the map datapoint looks at the mapping type. Link leads to the links, Scene
                // and SceneManager both to the scenes, and the rest keep the table's 0, which
                // matches no collection.
                if (c.code == 0x10041) {
                    EXPECT_EQ(std::static_pointer_cast<QelMapDP>(dp)->GetMappingType(), mapType);
                    if (mapType == MapType::Link) target = QelRoot::LinksId;
                    if (mapType == MapType::Scene || mapType == MapType::SceneManager) target = QelRoot::ScenesId;
                }
                // Without the flag the datapoint is created and registered, but belongs to none of
                // the collections.
                if (!inCollection) target = 0;
                for (const DWORD collection : collections) {
                    const bool member = Collection(collection)->ExistsObject(dp->GetID());
                    EXPECT_EQ(member, target == collection) << "collection " << collection;
                    if (member) {
                        // A collection stores a type code beside each member. Collection 5 takes
                        // several codes, so the entry must carry the code of this datapoint and
                        // not one common to the collection.
                        const auto position = Collection(collection)->GetPositionByID(dp->GetID());
                        EXPECT_EQ(Collection(collection)->GetTypeAt(position), c.code) << "the entry's own type";
                    }
                }
                // Each round creates a datapoint with the same name, so the registration of this
                // one is dropped before the next.
                h.container.Remove(*dp);
            }
}

TEST_F(ManageChannel, CreateDPOfAnotherClassLeavesNothingRegistered) {
    struct Row {
        const char* name;
        unsigned int code;
    };
    for (const Row& row : {Row{"device", 0x11}, Row{"collection", 0x3}, Row{"unknown code", 0x12345}}) {
        SCOPED_TRACE(row.name);
        TestSupport::LogCapture log(QelLogLevel::Error);
        // A fixed id and a name of its own let the checks below look for leftovers both ways. The
        // object made for a code that is no datapoint must not stay behind in the registry.
        EXPECT_FALSE(QelManageDP::CreateDP_ptr(*h.dom, "Stray", row.code, MapType::None, 777, false, true));
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"QelManageDP::CreateDP: dp pointer is null"});
        EXPECT_TRUE(log.Contains("[CreateDP_ptr]"));
        EXPECT_FALSE(Registered(777));
        EXPECT_FALSE(h.container.GetObject_ptr("Stray"));
    }
}

TEST_F(ManageChannel, CreateDPSkipsAnAbsentCollectionSilently) {
    // Collection 34 is where code 0x40141 is filed. With it gone the datapoint is still created
    // and registered, and it is not put into the general datapoint collection instead.
    h.container.Remove(34);
    // Captured from the lowest level used here, so even a debug line naming the function would be
    // noticed.
    TestSupport::LogCapture log(QelLogLevel::Verbose);
    auto calendar = QelManageDP::CreateDP_ptr(*h.dom, "Cal", 0x40141, MapType::None, kNone, false, true);
    ASSERT_TRUE(calendar);
    EXPECT_TRUE(Registered(calendar->GetID()));
    EXPECT_FALSE(root().m_DataPoints.ExistsObject(calendar->GetID()));
    EXPECT_FALSE(log.Contains("CreateDP"));
}

// --- default metadata ------------------------------------------------------------

struct MetadataCase {
    // Type and sub-type select a row together. Type 3 with sub-type 3003 runs from -273.00 to
    // 670760.00 in C, but with sub-type 0 from 0 to 4294967295 without a unit.
    int type;
    unsigned int subType;
    const char *min, *max, *unit;  // nullptr: the key keeps what it had
};

// As the default-metadata table gives it.
const MetadataCase kMetadataTable[] = {
    {2, 0, "0", "1", nullptr},
    {2, 3003, "0", "1", nullptr},
    {3, 15, "-670760.00", "670760.00", "km/h"},
    {3, 18, "-670760.00", "670760.00", "K"},
    {3, 19, "0.00", "670760.00", "Lux"},
    {3, 30, "0.00", "670760.00", "Ampere"},
    {3, 31, "0.00", "670760.00", "Volt"},
    {3, 32, "0.00", "670760.00", "kWh"},
    {3, 3003, "-273.00", "670760.00", "C"},
    {3, 3004, "0.00", "360.00", "grad"},
    {3, 3005, "0.00", "670760.00", "Lux"},
    {3, 0, "0", "4294967295", nullptr},
    {3, 2001, "0", "4294967295", nullptr},
    {4, 0, "-2147483648", "2147483647", nullptr},
    {4, 9, "-2147483648", "2147483647", nullptr},
    {6, 9, "-128", "127", nullptr},
    {6, 10, "0", "127", nullptr},
    {6, 0, "0", "255", nullptr},
    {6, 12, "0", "255", nullptr},
    {7, 12, "-32768", "32767", nullptr},
    {7, 0, "0", "65535", nullptr},
    {7, 13, "0", "65535", nullptr},
    {8, 13, "-2147483648", "2147483647", nullptr},
    {8, 0, "0", "4294967295", nullptr},
    {8, 12, "0", "4294967295", nullptr},
    {1005, 0, "0.00", "1.00", "%"},
    {1006, 3001, "0.00", "1.00", "%"},
    {1036, 0, "0.00", "1.00", "%"},
    {1037, 0, "0.00", "1.00", "%"},
    {1021, 4001, "0", "255", nullptr},
    {1039, 0, "-273.00", "670760.00", "C"},
    {1039, 3003, "-273.00", "670760.00", "C"},
    // Types and sub-types that change nothing.
    {1039, 3001, nullptr, nullptr, nullptr},
    {0, 0, nullptr, nullptr, nullptr},
    {1, 0, nullptr, nullptr, nullptr},
    {5, 0, nullptr, nullptr, nullptr},
    {9, 0, nullptr, nullptr, nullptr},
    {10, 0, nullptr, nullptr, nullptr},
    {201, 0, nullptr, nullptr, nullptr},
    {1007, 0, nullptr, nullptr, nullptr},
    {1020, 0, nullptr, nullptr, nullptr},
    {1035, 0, nullptr, nullptr, nullptr},
    {1038, 0, nullptr, nullptr, nullptr},
    {1040, 0, nullptr, nullptr, nullptr},
};

TEST_F(ManageChannel, DefaultMetadataRowByRow) {
    for (const MetadataCase& row : kMetadataTable) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " sub-type " << row.subType);
        auto dp = DOM::AddVarDP(*h.dom, kNone);
        dp->SetValueType(static_cast<QelValueType>(row.type));
        dp->SetValueSubType(static_cast<QelDP::QelValueSubType>(row.subType));
        // The old texts make an untouched key visible. For type 6 with sub-type 9 the range
        // becomes -128 to 127, while the unit must still read "old unit".
        dp->SetMinProperty("old min");
        dp->SetMaxProperty("old max");
        dp->SetUnitProperty("old unit");
        // The second run starts from the values the first one wrote and must end with the same
        // ones.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "once" : "twice");
            // Also true for the rows that change nothing, so the result does not tell whether
            // defaults were written.
            EXPECT_TRUE(QelManageDP::SetDatapointMetadata(dp.get()));
            EXPECT_EQ(dp->GetMetaData("MIN"), row.min ? row.min : "old min");
            EXPECT_EQ(dp->GetMetaData("MAX"), row.max ? row.max : "old max");
            EXPECT_EQ(dp->GetMetaData("UNIT"), row.unit ? row.unit : "old unit");
        }
    }
}

TEST_F(ManageChannel, DefaultMetadataLeavesAnExtendedTypeAlone) {
    EXPECT_FALSE(QelManageDP::SetDatapointMetadata(nullptr));
    auto dp = DOM::AddVarDP(*h.dom, kNone);
    dp->SetValueType(QelValueType::Binary);
    dp->SetExtendedTypeUrn("urn:type:custom");
    // An extended type keeps the defaults away, but this is no failure: the result is true and
    // neither key exists afterwards.
    EXPECT_TRUE(QelManageDP::SetDatapointMetadata(dp.get()));
    EXPECT_FALSE(dp->GetMetaData("MIN"));
    EXPECT_FALSE(dp->GetMetaData("MAX"));
    dp->SetExtendedTypeUrn("");
    // The same datapoint now gets its defaults, which shows that the URN alone had held them back.
    EXPECT_TRUE(QelManageDP::SetDatapointMetadata(dp.get()));
    EXPECT_EQ(dp->GetMetaData("MAX"), "1");
    EXPECT_FALSE(dp->GetMetaData("UNIT")) << "a key the row does not name is not written";
}

// --- the channel's link datapoint ------------------------------------------------

TEST_F(ManageChannel, LinkDatapointIsMadeOnceAndDeletedThroughTheContext) {
    auto channel = NewChannel();
    auto link = channel->CreateLinkDp_ptr(0x10041, static_cast<unsigned>(MapType::Link));
    ASSERT_TRUE(link);
    const DWORD id = link->GetID();
    EXPECT_EQ(link->GetName(), "LinkDp");
    // Bit 1 is the flag that keeps a datapoint out of the readable and writeable counts.
    EXPECT_NE(link->GetUIFlags() & 2u, 0u) << "hidden";
    EXPECT_EQ(std::static_pointer_cast<QelMapDP>(link)->GetMappingType(), MapType::Link);
    EXPECT_TRUE(Collection(QelRoot::LinksId)->ExistsObject(id));
    EXPECT_EQ(h.container.GetObject_ptr(id), link);
    // The code differs from the first call on purpose: once a link datapoint exists the arguments
    // are ignored, and no second object is made.
    EXPECT_EQ(channel->CreateLinkDp_ptr(0x20041, 0), link) << "a second call returns the first";
    EXPECT_EQ(channel->GetLinkDp_ptr(), link);

    // Observes without owning. It expires when the last owner lets go, so after DeleteLinkDp() it
    // also shows that neither the container nor the links collection still holds the datapoint.
    std::weak_ptr<QelDP> gone = link;
    link.reset();
    EXPECT_FALSE(gone.expired()) << "the channel owns it";
    channel->DeleteLinkDp();
    EXPECT_TRUE(gone.expired());
    EXPECT_FALSE(channel->GetLinkDp_ptr());
    EXPECT_FALSE(Collection(QelRoot::LinksId)->ExistsObject(id));
    EXPECT_FALSE(Registered(id));
    channel->DeleteLinkDp();  // nothing left to delete

    // A new one after the deletion; it goes with the channel.
    auto scene = channel->CreateLinkDp_ptr(0x10041, static_cast<unsigned>(MapType::Scene));
    ASSERT_TRUE(scene);
    const DWORD sceneId = scene->GetID();
    EXPECT_TRUE(Collection(QelRoot::ScenesId)->ExistsObject(sceneId));
    // The test's own reference has to go first, or it would keep the datapoint alive past the
    // channel.
    scene.reset();
    QelManageChannel::DeleteChannel(*h.dom, *channel);
    // The checks follow both the deletion and the end of the channel object, so they hold
    // whichever of the two removes the link datapoint.
    channel.reset();
    EXPECT_FALSE(Registered(sceneId));
    EXPECT_FALSE(Collection(QelRoot::ScenesId)->ExistsObject(sceneId));
}

TEST_F(ManageChannel, LinkDatapointNeedsAHubAndADatapointCode) {
    EXPECT_FALSE(NewChannel()->CreateLinkDp_ptr(0x11, 0)) << "a device code";
    // A container on its own, without a hub around it. It can create a channel, but a link
    // datapoint can't be made from there, and deleting the absent one must be harmless.
    QelDomContainer bare;
    auto channel = bare.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, std::string("Channel"), kNone);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(channel->CreateLinkDp_ptr(0x10041, 1));
    channel->DeleteLinkDp();
}

}  // namespace
