// The listing for the user interface and the filter it applies.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/HubTestUtil.h"
#include "Config/qelDOMUser.h"
#include "Config/qelDOMmisc.h"
#include "Config/qelManageObj.h"
#include "DeviceTreeTestUtil.h"

using namespace DeviceTreeTest;

namespace {

// The tree (device D never ready, its channel C0 offers read, write and
// event) and a ready device R with channels of each kind the filter tells
// apart.
struct Filter : Tree, testing::Test {
    // Tree is the first base and the members below carry initialisers, so the objects used here
    // exist before this body runs. What remains is wiring and flags: each channel departs from the
    // plain "ready" one in its own way, so that a refusal points to one cause.
    Filter() {
        R->SetReadyConfig(true);
        for (const auto& channel : {ready, virtualKey, hidden, invisible, writeOnly, empty, unready}) Attach(channel, R);
        // The two lists differ in their last entry. The channel unready hangs on the ready device
        // R but keeps its own flag unset, while loose is marked ready but has no device. Together
        // they separate a channel's readiness from its device's.
        for (const auto& channel : {ready, virtualKey, hidden, invisible, writeOnly, empty, loose})
            channel->SetReadyConfig(true);
        C0->SetReadyConfig(true);  // but its device is not ready
        virtualKey->SetChannelType(QelChannelType::VirtualKey);
        // Flags of 3 need bit 0x2 in a nonzero filter. Flags of 0, set on the next line, are
        // refused as soon as bit 0x1 is in the filter.
        hidden->SetUIFlags(3);
        invisible->SetUIFlags(0);
        Join(ready, DataPoint("Value", QelDP::READ | QelDP::EVENT));
        // These three offer all operations, so an operation bit cannot be the reason why one of
        // them is refused.
        for (const auto& channel : {virtualKey, hidden, invisible}) Join(channel, DataPoint("Value", QelDP::ALL));
        Join(writeOnly, DataPoint("Command", QelDP::WRITE));
    }

    std::shared_ptr<QelDevice> R = devices->AddDevice_ptr(kNone);
    std::shared_ptr<QelChannel> ready = Channel("ready"), virtualKey = Channel("virtual key"),
                                hidden = Channel("hidden"), invisible = Channel("invisible"),
                                writeOnly = Channel("write only"), empty = Channel("no datapoints"),
                                unready = Channel("unready"), loose = Channel("no device");
    // Joined to no channel: they are checked as datapoints in their own right, by their own
    // operation bits.
    std::shared_ptr<QelVarDP> readOnly = DataPoint("read", QelDP::READ), eventOnly = DataPoint("event", QelDP::EVENT),
                              none = DataPoint("none", 0);
    std::shared_ptr<QelUser> user = container.CreateObject_ptr<QelUser>(QelObjectHandler::Managed, "user", kNone);
    // IDs 13 and 23 are the ones the hub uses for its gateway and state variables channels.
    // Creating an object through the container does not put it in the root channels, so a test
    // that wants it listed has to add it.
    std::shared_ptr<QelChannel> gateway = container.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, "gw", 13u);
    std::shared_ptr<QelChannel> stateVariables =
        container.CreateObject_ptr<QelChannel>(QelObjectHandler::Managed, "sv", 23u);
};

TEST_F(Filter, CheckObjectsFlagsByFilterBit) {
    struct Case {
        QelObject::QelUIFlags filter;
        std::vector<std::pair<std::shared_ptr<QelObject>, bool>> objects;
    };
    // Creation yields null when an ID is taken, and the filter lets null through, so a failure
    // here would otherwise show up as a misleading table entry.
    ASSERT_TRUE(gateway && stateVariables);
    gateway->SetReadyConfig(true);
    // UI flags, readiness and channel type are requirements that must hold together: 0x25 refuses
    // C0, which offers read, because its device is not ready. The operation bits 0x20, 0x40 and
    // 0x80 are alternatives: P1 fails 0x21 but passes 0x61, where write counts too. Kinds that
    // need opting in are refused without their bit, as the virtual key is under 0x8 and hidden is
    // under 0x4. Objects that are neither channel nor datapoint, such as user and R, fail an
    // operation bit.
    const std::vector<Case> cases{
        {0x1,
         {{ready, true}, {invisible, false}, {hidden, false}, {gateway, false}, {stateVariables, false},
          {user, true}, {D, true}, {unready, true}}},
        {0x3, {{hidden, true}, {invisible, false}, {ready, true}}},
        {0x2, {{hidden, true}, {invisible, true}, {gateway, false}}},
        {0x4,
         {{R, true}, {D, false}, {ready, true}, {unready, false}, {C0, false}, {loose, true}, {P0, true},
          {user, true}, {hidden, false}}},
        {0x6, {{hidden, true}, {C1, false}}},
        {0x10, {{virtualKey, true}, {ready, true}}},
        {0x8, {{virtualKey, false}, {ready, true}, {user, true}}},
        {0x20,
         {{ready, true}, {writeOnly, false}, {empty, false}, {C0, true}, {readOnly, true}, {eventOnly, false},
          {P1, false}, {none, false}, {user, false}, {R, false}}},
        {0x40, {{writeOnly, true}, {ready, false}, {P1, true}, {readOnly, false}, {none, false}}},
        {0x80, {{ready, true}, {writeOnly, false}, {eventOnly, true}, {P1, false}}},
        {0x21, {{P1, false}, {readOnly, true}, {invisible, false}}},
        {0x61, {{P1, true}, {readOnly, true}, {eventOnly, false}}},
        {0xE0, {{none, false}, {eventOnly, true}, {empty, false}, {writeOnly, true}}},
        {0x25, {{ready, true}, {C0, false}, {unready, false}, {loose, false}, {writeOnly, false}}},
        {0x35, {{virtualKey, true}, {hidden, false}}},
    };
    for (const Case& c : cases)
        for (const auto& [object, expected] : c.objects)
            EXPECT_EQ(QelManageObj::CheckObjectsFlags(object, c.filter), expected)
                << "'" << object->GetName() << "' with filter 0x" << std::hex << c.filter;
}

TEST_F(Filter, FilterZeroAndNullPassEverything) {
    // Each object here is refused by some nonzero filter or is null, so passing shows that zero
    // switches the checks off altogether.
    for (const auto& object : std::vector<std::shared_ptr<QelObject>>{gateway, stateVariables, invisible, hidden,
                                                                      virtualKey, unready, D, none, nullptr})
        EXPECT_TRUE(QelManageObj::CheckObjectsFlags(object, 0)) << (object ? object->GetName() : "null");
    EXPECT_TRUE(QelManageObj::CheckObjectsFlags(nullptr, 0xFF));
}

// The devices' ready flags as the host sets them: a device and its shown
// channels pass once it marks them ready.
TEST_F(Filter, ReadyConfigurationOfADevice) {
    EXPECT_FALSE(QelManageObj::CheckObjectsFlags(D, 0x4));
    EXPECT_FALSE(QelManageObj::CheckObjectsFlags(C1, 0x4));
    // One call marks the device and its channels. C0 and C1 need both, because a ready channel on
    // a device that is not ready is refused.
    D->SetReadyConfigChns(true);
    EXPECT_TRUE(QelManageObj::CheckObjectsFlags(D, 0x4));
    EXPECT_TRUE(QelManageObj::CheckObjectsFlags(C1, 0x4));
    EXPECT_TRUE(QelManageObj::CheckObjectsFlags(C0, 0x5));
}

TEST_F(Filter, ChannelOperationsFillItsCaches) {
    // The check below must start from an empty cache, or the filled one would prove nothing.
    ASSERT_EQ(ready->CachedDefaultDPRead(), kNone);
    EXPECT_TRUE(QelManageObj::CheckObjectsFlags(ready, 0x20));
    EXPECT_NE(ready->CachedDefaultDPRead(), kNone);
    EXPECT_EQ(ready->CachedDefaultDPWrite(), kNone) << "read was offered: write is not asked";
}

// EnumUI over a collection of the tree's channels.
TEST_F(Filter, EnumUIListsNamedEnabledMembersThatPass) {
    QelEnum& listed = *channels;  // root channels, in creation order: C0, C1, ready, ...
    // Three members drop out even with filter 0: this disabled one, the one whose name is emptied,
    // and the gateway added with type code 0. The order of the rest is the order of creation.
    unready->SetEnabled(false);
    auto unnamed = Channel("");
    unnamed->SetName("");
    listed.Add(gateway->GetID(), 0);  // no type code: never listed
    std::string text;
    EXPECT_EQ(listed.EnumUI(text, 0, 0, 0, true), 9u);
    EXPECT_EQ(text, "C0\tC1\tready\tvirtual key\thidden\tinvisible\twrite only\tno datapoints\tno device");

    // The listing appends to the caller's text and puts a tab in front when something is already
    // there. Callers that want a fresh list clear the text first.
    text = "head";
    EXPECT_EQ(listed.EnumUI(text, 0, 1, 0, true), 1u);
    EXPECT_EQ(text, "head\tC0");

    text.clear();
    EXPECT_EQ(listed.EnumUI(text, 0, 0, 0x25, true), 1u) << "C0's device is not ready";
    EXPECT_EQ(text, "ready");
    text.clear();
    // The count limits entries listed, not positions visited. From position 1 the walk skips C1,
    // takes ready at 2, passes over the virtual key, hidden and invisible, and takes write only at
    // 6.
    EXPECT_EQ(listed.EnumUI(text, 1, 2, 0x61, false), 2u) << "C1 offers nothing, the virtual key is refused";
    EXPECT_EQ(text, std::to_string(ready->GetID()) + "\t" + std::to_string(writeOnly->GetID()));
    text.clear();
    // Bit 0x10 now admits the virtual key at position 3, and the walk again goes on to position 6
    // for its second entry.
    EXPECT_EQ(listed.EnumUI(text, 3, 2, 0x51, true), 2u) << "C0 and C1 are before the start";
    EXPECT_EQ(text, "virtual key\twrite only");

    // A start at or past the end lists nothing and leaves the text alone. The largest DWORD covers
    // a start where adding to it would wrap.
    for (const DWORD start : {listed.GetSize(), listed.GetSize() + 5, 0xFFFFFFFFu}) {
        text = "kept";
        EXPECT_EQ(listed.EnumUI(text, start, 0, 0, true), 0u) << start;
        EXPECT_EQ(text, "kept");
    }
}

// The root collections of a project loaded under the hub.
TEST(EnumUIProject, RootCollectionsOfALoadedProject) {
    HubTest::Hub h;
    QelRoot& root = h.dom->m_Root;
    std::vector<std::shared_ptr<QelChannel>> channels;
    for (const char* name : {"Heating", "Blinds"}) {
        const auto device = root.m_Devices.AddDevice_ptr(kNone);
        device->SetName(name);
        for (int c = 0; c < 2; ++c) {
            const auto channel = root.m_Channels.AddChannel_ptr(kNone);
            channel->SetName(std::string(name) + " " + std::to_string(c));
            Attach(channel, device);
            const auto dp = DOM::AddVarDP(*h.dom, kNone);
            dp->SetName("Value");
            dp->SetOperations(c == 0 ? QelDP::READ : QelDP::WRITE);
            Join(channel, dp);
            channels.push_back(channel);
        }
        // Blinds stays unready, which tells the 0x4 cases from the others.
        if (std::string(name) == "Heating") device->SetReadyConfigChns(true);
    }
    // The vector holds Heating 0, Heating 1, Blinds 0, Blinds 1, so indexes 1 and 3 are the
    // channels whose datapoint offers write.
    const std::string heatingWrite = std::to_string(channels[1]->GetDataPointIds().GetObjectIDAt(0));
    const std::string blindsWrite = std::to_string(channels[3]->GetDataPointIds().GetObjectIDAt(0));
    struct Case {
        const QelEnum& collection;
        DWORD count;
        QelObject::QelUIFlags flags;
        bool names;
        std::string expected;
    };
    // The built-in device passes the ready filter, but the built-in channels are refused by the
    // nonzero filters here and do not use up the count: with count 2 and 0x1 both entries are
    // Heating channels. Count 3 with 0x61 stops before Blinds 1, which would pass.
    const std::vector<Case> cases{
        {root.m_Devices, 0, 0x4, true, "Gateway\tHeating"},
        {root.m_Devices, 0, 0, true, "Gateway\tHeating\tBlinds"},
        {root.m_Channels, 0, 0, true, "Gateway\tStateVariables\tHeating 0\tHeating 1\tBlinds 0\tBlinds 1"},
        {root.m_Channels, 2, 0x1, true, "Heating 0\tHeating 1"},
        {root.m_Channels, 0, 0x25, true, "Heating 0"},
        {root.m_Channels, 3, 0x61, true, "Heating 0\tHeating 1\tBlinds 0"},
        {root.m_DataPoints, 0, 0x41, false, heatingWrite + "\t" + blindsWrite},
    };
    for (const Case& c : cases) {
        std::string text;
        const DWORD listed = c.collection.EnumUI(text, 0, c.count, c.flags, c.names);
        EXPECT_EQ(text, c.expected) << c.collection.GetName() << " with filter 0x" << std::hex << c.flags;
        // Entries are separated by tabs, so three entries hold two tabs; an empty text has no
        // entry at all.
        EXPECT_EQ(listed, text.empty() ? 0 : 1 + std::count(text.begin(), text.end(), '\t')) << text;
    }
}

// A listing that fills channels' caches while the same collection is deleted
// and new channels are registered: both end.
TEST(EnumUIConcurrency, ListingRacesDeletionOfTheSameCollection) {
    Tree t;
    for (int round = 0; round < 20; ++round) {
        auto doomed = t.container.CreateObject_ptr<QelEnum>(QelObjectHandler::Managed, "doomed", kNone);
        for (int c = 0; c < 50; ++c) {
            auto channel = t.Channel("c" + std::to_string(c));
            Attach(channel, t.D);
            Join(channel, t.DataPoint("Value", QelDP::READ));
            doomed->Add(channel.get(), channel->GetType());
        }
        std::atomic<bool> deleted{false};
        auto lister = std::async(std::launch::async, [&] {
            std::size_t lists = 0;
            // At least one listing runs even if the deletion finishes before this thread starts.
            while (!deleted.load() || lists == 0) {
                std::string text;
                // Bit 0x20 makes the filter look for a readable datapoint, which is what writes to
                // the channels' caches.
                doomed->EnumUI(text, 0, 0, 0x21, true);
                ++lists;
            }
        });
        auto deleter = std::async(std::launch::async, [&] {
            std::this_thread::yield();
            doomed->DeleteAll(QelEnum::Unlink);
            deleted.store(true);
        });
        // The deleter is awaited first because the lister stops once the deleted flag is set. The
        // time limit turns a deadlock into a reported failure.
        ASSERT_EQ(deleter.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "round " << round;
        ASSERT_EQ(lister.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "round " << round;
        std::string text;
        EXPECT_EQ(doomed->EnumUI(text, 0, 0, 0x21, true), 0u);
        EXPECT_EQ(t.D->GetChannelIds().GetSize(), 2u) << "only C0 and C1 stay on the device";
    }
}

}  // namespace
