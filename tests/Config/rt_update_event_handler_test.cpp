/*
 * Tests the registry of polling clients in QelRtUpdateEventHandler: three slots numbered 1 to 3,
 * with 0 as the answer when no slot can be had. AddClient takes a free slot or, failing that, one
 * whose client has been idle for more than twice its poll timeout, and stamps the last poll;
 * RemoveClient empties the slot and resets its event bit. A fake clock drives the idle times, and
 * Handler supplies the poll that refreshes them. The last two tests claim slots from eight threads
 * at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "Config/qelRtUpdateEventHandler.h"
#include "support/FakeClock.h"

using namespace std::chrono_literals;

namespace {

// Answers a poll of a client in use at once and stamps its last poll, as the
// runtime's poll does at its end.
class Handler final : public QelRtUpdateEventHandler {
public:
    DWORD PollData(unsigned int client, std::string& out) override {
        if (!IsClientInUse(client)) return 0;
        out = "answer";
        m_Clients[client].LastPoll.Store(qel_time::GetLocalTime());
        return 1;
    }
};

// The zero timeout makes this a look at the present state instead of a wait.
bool IsSignalled(const QelEvent& event) { return event.Events()->Wait(event.Mask(), 0ms, false, false) != 0; }

// Seconds the fake clock shows when created; expected stamps are this plus the time advanced.
constexpr std::int64_t Start = 1700000000;

// All three slots taken at the fake clock's start.
struct ThreeClients : testing::Test {
    // Declared before the handler, so that the fake time is in place before the handler is built
    // and outlasts it.
    TestSupport::FakeClock clock;
    Handler handler;

    void SetUp() override {
        for (DWORD c = 1; c <= 3; ++c) ASSERT_EQ(handler.AddClient(), c);
    }
};

}  // namespace

TEST(RtUpdateEventHandler, FreshRecordsAndFirstClients) {
    TestSupport::FakeClock clock;
    Handler handler;
    EXPECT_TRUE(handler.m_Events.IsOpen());
    EXPECT_EQ(handler.m_Events.GetName(), "RtUpdateEvents");
    for (DWORD c = 0; c <= 3; ++c) {
        const auto& record = handler.m_Clients[c];
        EXPECT_EQ(record.GetClientID(), 0u);
        EXPECT_EQ(record.WatchList.GetCount(), 0u);
        EXPECT_EQ(record.PollTimeout, 120000ms);
        EXPECT_EQ(record.CollectWindow, 1000ms);
        EXPECT_EQ(record.FurtherDelay, 0ms);
        EXPECT_EQ(record.LastPoll.Load().Seconds, 0);
        EXPECT_TRUE(record.LastPoll.Load().Local);
    }
    // Moved on after construction, so the stamps below must come from AddClient.
    clock.Set(Start + 5);
    EXPECT_EQ(handler.AddClient(), 1u);
    EXPECT_EQ(handler.AddClient(), 2u);
    EXPECT_EQ(handler.AddClient(), 3u);
    // All three were stamped just now, so none is idle enough to give way and the fourth call is
    // refused.
    EXPECT_EQ(handler.AddClient(), 0u);
    for (DWORD c = 1; c <= 3; ++c) {
        EXPECT_EQ(handler.m_Clients[c].GetClientID(), c);
        EXPECT_TRUE(handler.IsClientInUse(c));
        EXPECT_EQ(handler.m_Clients[c].LastPoll.Load().Seconds, Start + 5);
    }
    EXPECT_EQ(handler.m_Clients[0].GetClientID(), 0u);
    EXPECT_FALSE(handler.IsClientInUse(0));
    EXPECT_FALSE(handler.IsClientInUse(4));
}

TEST_F(ThreeClients, RemoveClientFreesOnlyASlotInUse) {
    struct Case {
        DWORD client;
        bool removed;
    };
    // The cases run in order: the second removal of 2 fails because the first freed it, and
    // 0xFFFFFFFF must be rejected before it is used as an index.
    for (const Case c : {Case{2, true}, Case{2, false}, Case{0, false}, Case{4, false}, Case{0xFFFFFFFF, false}})
        EXPECT_EQ(handler.RemoveClient(c.client), c.removed) << c.client;
    EXPECT_TRUE(handler.IsClientInUse(1));
    EXPECT_FALSE(handler.IsClientInUse(2));
    EXPECT_TRUE(handler.IsClientInUse(3));
}

TEST_F(ThreeClients, AFreedSlotStartsEmpty) {
    auto& record = handler.m_Clients[2];
    record.WatchList.Add(1234);
    record.WatchList.Add(1235);
    record.PollTimeout = 5000ms;
    handler.GetClientEvent(2).Set();
    handler.GetClientEvent(3).Set();

    clock.Advance(30s);
    ASSERT_TRUE(handler.RemoveClient(2));
    EXPECT_EQ(record.WatchList.GetCount(), 0u);
    EXPECT_FALSE(IsSignalled(handler.GetClientEvent(2)));
    EXPECT_TRUE(IsSignalled(handler.GetClientEvent(3)));  // only the client's own bit
    EXPECT_EQ(record.LastPoll.Load().Seconds, Start);     // last poll and settings stay
    EXPECT_EQ(record.PollTimeout, 5000ms);

    // Slot 2 is the only free one; its stamp moves only now, from Start to Start + 30.
    EXPECT_EQ(handler.AddClient(), 2u);
    EXPECT_EQ(record.WatchList.GetCount(), 0u);
    EXPECT_EQ(record.LastPoll.Load().Seconds, Start + 30);
}

TEST(RtUpdateEventHandler, ClientEventsAndTheDefaultEvent) {
    Handler handler;
    struct Case {
        DWORD client;
        DWORD mask;
    };
    // Clients 1 to 3 own bit 1 << (c - 1), so 3 gives 0x4; the ids outside that range share the
    // default event on 0x8.
    for (const Case c :
         {Case{1, 0x1}, Case{2, 0x2}, Case{3, 0x4}, Case{0, 0x8}, Case{4, 0x8}, Case{7, 0x8}, Case{0xFFFFFFFF, 0x8}}) {
        const QelEvent& event = handler.GetClientEvent(c.client);
        EXPECT_EQ(event.Mask(), c.mask) << c.client;
        EXPECT_EQ(event.Events(), &handler.m_Events) << c.client;
    }
    EXPECT_EQ(&handler.GetClientEvent(0), &handler.GetClientEvent(7));
    handler.GetClientEvent(3).Set();
    EXPECT_TRUE(handler.m_Events.Wait(0x4, 0ms, false, true));
}

// All three slots in use; client 1 last polled `idle` ago, the others just now.
TEST(RtUpdateEventHandler, EvictionComparesInMilliseconds) {
    struct Case {
        std::chrono::milliseconds timeout;
        std::chrono::seconds idle;
        DWORD expected;
    };
    // The limit is strictly more than twice the timeout. 1500 ms allows 3000 ms, so 3 s stays and
    // 4 s goes, whereas a timeout cut to whole seconds would allow 2 s and evict at 3 s. The
    // largest timeout cannot be doubled in its own type without overflow, and must still not
    // evict.
    for (const Case c : {Case{120000ms, 240s, 0}, Case{120000ms, 241s, 1}, Case{1500ms, 3s, 0}, Case{1500ms, 4s, 1},
                         Case{0ms, 0s, 0}, Case{0ms, 1s, 1}, Case{std::chrono::milliseconds::max(), 100000000s, 0}}) {
        SCOPED_TRACE(testing::Message() << c.timeout.count() << " ms, idle " << c.idle.count() << " s");
        TestSupport::FakeClock clock;
        Handler handler;
        for (int i = 0; i < 3; ++i) handler.AddClient();
        handler.m_Clients[1].PollTimeout = c.timeout;
        handler.m_Clients[1].WatchList.Add(77);
        clock.Advance(c.idle);
        std::string out;
        // Polling after the advance makes clients 2 and 3 fresh, leaving client 1 as the only
        // candidate.
        EXPECT_EQ(handler.PollData(2, out), 1u);
        EXPECT_EQ(handler.PollData(3, out), 1u);

        EXPECT_EQ(handler.AddClient(), c.expected);
        EXPECT_TRUE(handler.IsClientInUse(1));
        EXPECT_EQ(handler.m_Clients[1].WatchList.GetCount(), c.expected == 1 ? 0u : 1u);
        EXPECT_EQ(handler.m_Clients[1].LastPoll.Load().Seconds, c.expected == 1 ? Start + c.idle.count() : Start);
    }
}

TEST(RtUpdateEventHandler, RemoveIdleClientLeavesActiveAndFreeSlots) {
    TestSupport::FakeClock clock;
    Handler handler;
    handler.AddClient();
    handler.AddClient();
    // Client 2 polls at 240 s, so one second later client 1 has been idle for 241 s, just past
    // twice the default 120 s.
    clock.Advance(240s);
    std::string out;
    handler.PollData(2, out);
    clock.Advance(1s);
    EXPECT_FALSE(handler.RemoveIdleClient(2));  // polled a second ago
    EXPECT_FALSE(handler.RemoveIdleClient(3));  // free
    EXPECT_FALSE(handler.RemoveIdleClient(0));
    EXPECT_TRUE(handler.RemoveIdleClient(1));
    EXPECT_FALSE(handler.IsClientInUse(1));
    EXPECT_TRUE(handler.IsClientInUse(2));
}

// Eight threads ask at once, with the slots free and with every client idle:
// three distinct clients, five refusals.
TEST(RtUpdateEventHandler, EightThreadsRegisteringGetDistinctIds) {
    TestSupport::FakeClock clock;
    for (const bool idleClients : {false, true}) {
        for (int round = 0; round < 50; ++round) {
            Handler handler;
            if (idleClients) {
                for (int i = 0; i < 3; ++i) handler.AddClient();
                // 241 s exceeds twice the default timeout. A claimed slot is stamped anew and
                // cannot be evicted again in the same round, so only three threads succeed.
                clock.Advance(241s);
            }
            std::array<DWORD, 8> ids{};
            std::latch start(ids.size());
            std::vector<std::thread> threads;
            for (std::size_t t = 0; t < ids.size(); ++t)
                threads.emplace_back([&, t] {
                    start.arrive_and_wait();
                    ids[t] = handler.AddClient();
                });
            for (auto& thread : threads) thread.join();
            std::sort(ids.begin(), ids.end());
            ASSERT_EQ(ids, (std::array<DWORD, 8>{0, 0, 0, 0, 0, 1, 2, 3}))
                << "idle " << idleClients << ", round " << round;
        }
    }
}

// Claiming and freeing on eight threads: a client id is never held twice.
TEST(RtUpdateEventHandler, ClaimsAreExclusive) {
    // Never advanced, so no claim can be evicted as idle while a thread holds it.
    TestSupport::FakeClock clock;
    Handler handler;
    std::array<std::atomic<int>, 4> holders{};
    std::atomic<int> doubleClaims{0}, failedRemovals{0}, claims{0};
    std::latch start(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 2000; ++i) {
                const DWORD c = handler.AddClient();
                if (c == 0) continue;
                ++claims;
                if (holders[c].fetch_add(1) != 0) ++doubleClaims;
                // Must precede RemoveClient: once the slot is free another thread may claim it,
                // and would find this count still raised.
                holders[c].fetch_sub(1);
                if (!handler.RemoveClient(c)) ++failedRemovals;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_GT(claims.load(), 0);
    EXPECT_EQ(doubleClaims.load(), 0);
    EXPECT_EQ(failedRemovals.load(), 0);
    for (DWORD c = 1; c <= 3; ++c) EXPECT_FALSE(handler.IsClientInUse(c));
}
