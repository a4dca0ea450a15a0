// Channels: the choice and caching of the default datapoints, state through
// them, and the channel-type names.
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "DeviceTreeTestUtil.h"

using namespace DeviceTreeTest;

namespace {

// A channel whose position 0 is varied and whose position 1 always
// qualifies for everything.
struct Candidate : Tree {
    // The order of the two Join calls puts first at position 0 and second at position 1. Because
    // second supports the whole of QelDP::ALL, a search that rejects first ends at second instead
    // of at kNone, so the tests can tell a rejection from a failed search.
    Candidate() {
        channel = Channel("Candidate");
        first = DataPoint("First", QelDP::ALL);
        second = DataPoint("Second", QelDP::ALL);
        Join(channel, first);
        Join(channel, second);
    }
    std::shared_ptr<QelChannel> channel;
    std::shared_ptr<QelVarDP> first, second;
};

}  // namespace

TEST(ChannelDefaultDP, QualificationOfTheFirstDataPoint) {
    struct Case {
        const char* what;
        std::function<void(QelVarDP&)> change;
        // The expectation for QelDP::ALL is not listed separately; the loop derives it by or-ing
        // these three flags.
        bool read, write, event;  // position 0 qualifies for that kind
    };
    // The UI flag rows show that bit 1 must be set and bit 2 must be clear. With 3 = 1 | 2 the
    // hidden bit wins over the visible one, while 13 = 1 | 4 | 8 still qualifies because bits 4
    // and 8 have no influence.
    const std::vector<Case> cases = {
        {"visible, all operations", [](QelVarDP&) {}, true, true, true},
        {"hidden", [](QelVarDP& dp) { dp.SetUIFlags(3); }, false, false, false},
        {"hidden without the visible bit", [](QelVarDP& dp) { dp.SetUIFlags(2); }, false, false, false},
        {"not marked visible", [](QelVarDP& dp) { dp.SetUIFlags(0); }, false, false, false},
        {"other UI bits", [](QelVarDP& dp) { dp.SetUIFlags(1 | 4 | 8); }, true, true, true},
        {"disabled", [](QelVarDP& dp) { dp.SetEnabled(false); }, false, false, false},
        {"read only", [](QelVarDP& dp) { dp.SetOperations(QelDP::READ); }, true, false, false},
        {"write only", [](QelVarDP& dp) { dp.SetOperations(QelDP::WRITE); }, false, true, false},
        {"event only", [](QelVarDP& dp) { dp.SetOperations(QelDP::EVENT); }, false, false, true},
        {"no operation", [](QelVarDP& dp) { dp.SetOperations(0); }, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree per case is needed, because both the change to the datapoint and the
        // defaults cached by the getters would leak into the next case.
        Candidate t;
        c.change(*t.first);
        const DWORD first = t.first->GetID();
        const DWORD second = t.second->GetID();
        // This query has to come before the three getters below, which fill the caches. In the
        // "write only" case GetDefaultDPRead caches second, and a mask containing READ would then
        // be answered from that cache with second instead of first.
        EXPECT_EQ(t.channel->GetDefaultDP(QelDP::ALL), (c.read || c.write || c.event) ? first : second)
            << "one of the operations is enough";
        EXPECT_EQ(t.channel->GetDefaultDPRead(), c.read ? first : second);
        EXPECT_EQ(t.channel->GetDefaultDPWrite(), c.write ? first : second);
        EXPECT_EQ(t.channel->GetDefaultDPEvent(), c.event ? first : second);
    }
}

TEST(ChannelDefaultDP, EntriesThatAreNoDataPointsAreSkipped) {
    Candidate t;
    auto notADataPoint = t.Channel("Not a datapoint");
    // The list is taken by reference so that the edits below reach the channel's own list. One bad
    // entry resolves to an object of another class, the other to no object, and the search must
    // step over both to reach second.
    QelIdArray& list = t.channel->GetDataPointIds();
    list.Free();
    list.Add(*notADataPoint);
    list.Add(999999);  // nothing has it
    list.Add(*t.second);
    EXPECT_EQ(t.channel->GetDefaultDPRead(), t.second->GetID());
}

TEST(ChannelDefaultDP, TheKindsCacheWhatTheyFind) {
    Tree t;
    const DWORD p0 = t.P0->GetID(), p1 = t.P1->GetID();
    // The Cached getters report what is stored without starting a search, so kNone here means that
    // no default has been looked up yet.
    EXPECT_EQ(t.C0->CachedDefaultDPRead(), kNone);
    EXPECT_EQ(t.C0->GetDefaultDPRead(), p0);
    EXPECT_EQ(t.C0->GetDefaultDPWrite(), p1);
    EXPECT_EQ(t.C0->GetDefaultDPEvent(), p0);
    EXPECT_EQ(t.C0->CachedDefaultDPRead(), p0);
    EXPECT_EQ(t.C0->CachedDefaultDPWrite(), p1);
    EXPECT_EQ(t.C0->CachedDefaultDPEvent(), p0);

    // A cached datapoint stays the answer whatever becomes of it.
    t.P0->SetEnabled(false);
    t.P0->SetUIFlags(2);
    t.C0->GetDataPointIds().Remove(p0);
    // The cached id is returned without looking again at the enabled state, the UI flags or the
    // list membership, all three of which now speak against it. GetState is stricter and needs the
    // id to be in the list still.
    EXPECT_EQ(t.C0->GetDefaultDPRead(), p0);
    EXPECT_EQ(t.C0->GetDefaultDPEvent(), p0);

    // Nothing qualifies: nothing is stored and the next call searches again.
    auto lonely = t.Channel("Lonely");
    auto hidden = t.DataPoint("Hidden", QelDP::READ);
    hidden->SetUIFlags(3);
    Join(lonely, hidden);
    EXPECT_EQ(lonely->GetDefaultDPRead(), kNone);
    EXPECT_EQ(lonely->CachedDefaultDPRead(), kNone);
    // Making the datapoint visible is enough for it to be found now, because the failed search
    // left the cache at kNone. Had the failure been remembered, the next call would still answer
    // kNone.
    hidden->SetUIFlags(1);
    EXPECT_EQ(lonely->GetDefaultDPRead(), hidden->GetID());
}

TEST(ChannelDefaultDP, ByMaskReadsOneCacheAndNeverFillsIt) {
    Tree t;
    const DWORD p0 = t.P0->GetID(), p1 = t.P1->GetID(), p2 = t.P2->GetID();
    // The write cache is seeded with p2 on purpose. A scan for WRITE would find p1, so the result
    // shows whether the cache or a scan gave the answer.
    t.C0->SetDefaultDPWrite(p2);
    struct Case {
        unsigned char mask;
        DWORD expected;
        const char* why;
    };
    // A mask selects one cache, in the order READ, EVENT, WRITE, and a scan with the whole mask
    // follows if that cache is unset. Mask 6 = 2 | 4 therefore looks at the empty event cache and
    // scans to p0, although the write cache holds p2.
    const std::vector<Case> before = {
        {1, p0, "no read cache: scan"},
        {2, p2, "the write cache"},
        {3, p0, "the read cache decides and is unset: scan for READ or WRITE"},
        {4, p0, "no event cache: scan"},
        {6, p0, "EVENT before WRITE: the unset event cache"},
        {0, kNone, "no operation"},
        {8, kNone, "no known operation"},
    };
    for (const Case& c : before) EXPECT_EQ(t.C0->GetDefaultDP(c.mask), c.expected) << int(c.mask) << ": " << c.why;
    // Several scans have found p0 by now, yet the caches are still unset, since a lookup by mask
    // does not store its result.
    EXPECT_EQ(t.C0->CachedDefaultDPRead(), kNone);
    EXPECT_EQ(t.C0->CachedDefaultDPEvent(), kNone);

    t.C0->SetDefaultDPEvent(p1);
    EXPECT_EQ(t.C0->GetDefaultDP(6), p1) << "the event cache, though the write cache is set too";
    EXPECT_EQ(t.C0->GetDefaultDP(5), p0) << "READ picks the unset read cache";

    // P0 now drops out of a scan for READ or WRITE, so mask 3 moves on to p1. The write cache
    // still holds p2 but is not consulted, because READ is in the mask.
    t.P0->SetOperations(QelDP::EVENT);
    EXPECT_EQ(t.C0->GetDefaultDP(3), p1) << "the first with READ or WRITE";
}

TEST(ChannelState, ThroughTheDefaultDataPoints) {
    Tree t;
    t.P0->SetValue(Integer(5), "");
    QELVALUE read;
    ASSERT_TRUE(t.C0->GetState(read));
    EXPECT_EQ(read.ToString(), "5");
    std::string text = "old";
    ASSERT_TRUE(t.C0->GetState(text));
    EXPECT_EQ(text, "5");

    // SetState goes to the write default, and its second argument ends up there as the id of the
    // datapoint that triggered the write.
    EXPECT_TRUE(t.C0->SetState(Integer(7), 0x77));
    EXPECT_EQ(t.P1->GetValue().ToString(), "7");
    EXPECT_EQ(t.P1->GetLastTriggeredDpID(), 0x77u);
    EXPECT_TRUE(t.C0->SetState(std::string("8")));
    EXPECT_EQ(t.P1->GetValue().ToString(), "8");
    EXPECT_EQ(t.P0->GetValue().ToString(), "5") << "the read datapoint is not written";
    EXPECT_FALSE(t.C0->SetState(std::string("not a number")));
}

TEST(ChannelState, WithoutDefaultsPositionZeroWhateverItsFlags) {
    Tree t;
    auto channel = t.Channel("Plain");
    QELVALUE value;
    std::string text = "unchanged";
    EXPECT_FALSE(channel->GetState(value)) << "no datapoints";
    EXPECT_FALSE(channel->GetState(text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_FALSE(channel->SetState(Integer(1), 0));
    EXPECT_FALSE(channel->SetState(std::string("1")));
    EXPECT_EQ(channel->GetDefaultDPRead(), kNone);

    // Being disabled and hidden, this datapoint cannot become a default. Both directions then fall
    // back to position 0 without checking flags or operations, so even the write succeeds on a
    // datapoint created with READ alone.
    auto off = t.DataPoint("Off", QelDP::READ);
    off->SetEnabled(false);
    off->SetUIFlags(3);
    off->SetValue(Integer(3), "");
    Join(channel, off);
    ASSERT_TRUE(channel->GetState(value));
    EXPECT_EQ(value.ToString(), "3");
    EXPECT_TRUE(channel->SetState(Integer(4), 0));
    EXPECT_EQ(off->GetValue().ToString(), "4");

    // The fallback still requires the object at position 0 to be a datapoint; a channel's id in
    // that place makes both calls fail.
    auto notADataPoint = t.Channel("Not a datapoint");
    channel->GetDataPointIds().Free();
    channel->GetDataPointIds().Add(*notADataPoint);
    EXPECT_FALSE(channel->GetState(value));
    EXPECT_FALSE(channel->SetState(Integer(5), 0));
}

TEST(ChannelState, CachedDataPointThatLeftTheListAnswersNothing) {
    Tree t;
    ASSERT_EQ(t.C0->GetDefaultDPRead(), t.P0->GetID());
    t.C0->GetDataPointIds().Remove(t.P0->GetID());
    QELVALUE value;
    EXPECT_FALSE(t.C0->GetState(value)) << "no fall back to position 0";
    // Storing kNone resets the cache, which makes the next GetState search the list again. Without
    // this the stale id would keep answering with failure.
    t.C0->SetDefaultDPRead(kNone);
    t.P2->SetValue(Integer(9), "");
    ASSERT_TRUE(t.C0->GetState(value));
    EXPECT_EQ(value.ToString(), "9") << "the next qualifying datapoint";
}

TEST(ChannelTypes, NameTable) {
    const std::vector<std::pair<DWORD, const char*>> named = {
        {0, "Generic"},           {1, "Binary Trigger"},       {2, "Binary Sensor"},
        {3, "Binary Actuator"},   {4, "Dimming Sensor"},       {5, "Dimming Actuator"},
        {6, "Shutter Sensor"},    {7, "Shutter Actuator"},     {9, "Heating"},
        {10, "Time Server"},      {11, "Time Client"},         {12, "Message"},
        {13, "Scaling Sensor"},   {14, "Scaling Actuator"},    {15, "Float Sensor"},
        {16, "Float Actuator"},   {23, "State Variables"},     {24, "Communication"},
        {27, "Room Temperature"}, {28, "Input"},               {29, "Virtual Key"},
        {30, "Maintenance"},      {31, "Central Maintenance"}, {32, "Key"},
        {0xE000, "KNX GA Channel"}, {0xF000, "General TOV Channel"},
    };
    for (const auto& [code, name] : named) {
        EXPECT_EQ(QelChannel::GetNameFromChannelType(QelChannelType{code}), name);
        EXPECT_EQ(QelChannel::GetChannelTypeFromName(name), QelChannelType{code}) << name;
    }
    // These codes lie in the gaps of the table or just past its blocks, such as 33 after 32 and
    // 0xE001 after 0xE000.
    for (DWORD code : {8u, 17u, 22u, 25u, 26u, 33u, 0xE001u})
        EXPECT_EQ(QelChannel::GetNameFromChannelType(QelChannelType{code}), "<unknown>") << code;
    // The name must match exactly, including case and trailing blanks. A failed lookup yields
    // Generic, so callers cannot tell it from the name "Generic", and code 8 does not survive a
    // round trip: it becomes "<unknown>" and then 0.
    for (const char* text : {"binary trigger", "Binary Trigger ", "", "GENERIC", "<unknown>"})
        EXPECT_EQ(QelChannel::GetChannelTypeFromName(text), QelChannelType::Generic) << text;
}

TEST(ChannelTypes, MembersOfTheChannel) {
    QelDomContainer container;
    QelChannel channel(QelObjectHandler::Unregistered, container, "Channel", 0);
    EXPECT_EQ(channel.GetChannelType(), QelChannelType::Generic);
    EXPECT_EQ(channel.GetExtendedTypeUrn(), "");
    EXPECT_FALSE(channel.GetReadyConfig());
    EXPECT_FALSE(channel.GetDevice_ptr());
    EXPECT_FALSE(channel.GetComponent_ptr());
    // Code 17 has no entry in the name table, but the setter stores it without checking or
    // replacing it.
    channel.SetChannelType(QelChannelType{17});
    EXPECT_EQ(static_cast<DWORD>(channel.GetChannelType()), 17u) << "any code is kept";
}
