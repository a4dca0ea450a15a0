#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/RuntimeTestUtil.h"
#include "Runtime/qelRTValueEvent.h"
#include "support/NotifyHandlerOwner.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using RuntimeTest::Call;
using RuntimeTest::Int;
using RuntimeTest::NoThreadNamed;
using RuntimeTest::RecordingDP;
using RuntimeTest::WaitUntil;

class ValueEventTest : public RuntimeTest::HubFixture {
protected:
    void TearDown() override { thread.Stop(); }

    QelValueEventing& Table() { return hub.dom->m_ValueEventing; }

    // Starts the thread and waits until its own build has emptied the table;
    // then the pairs go in.
    void StartWithPairs(const std::vector<std::pair<DWORD, DWORD>>& pairs) {
        Table().Add(999999, 999998, true);
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(WaitUntil([&] { return Table().GetCount() == 0; }));
        for (const auto& [source, target] : pairs) Table().Add(source, target, true);
    }

    // A change of the datapoint as a field handler makes it.
    static void Change(RecordingDP& dp, int value) { ASSERT_TRUE(dp.SetValue(Int(value), false, false, "field")); }

    std::vector<Call> CallsOf(DWORD id) const {
        std::vector<Call> calls;
        for (const Call& c : log.Calls())
            if (c.id == id) calls.push_back(c);
        return calls;
    }

    ValueEventThread thread;
};

TEST_F(ValueEventTest, WritesEveryTargetOfTheSourceInTableOrderWithTheSourceAsTrigger) {
    auto source = MakeDP("source");
    auto other = MakeDP("other");
    auto first = MakeDP("first");
    auto second = MakeDP("second");
    auto gone = MakeDP("gone");
    const DWORD goneId = gone->GetID();
    StartWithPairs({{source->GetID(), first->GetID()},
                    {source->GetID(), goneId},
                    {source->GetID(), 15},  // a collection, not a datapoint
                    {source->GetID(), second->GetID()},
                    {other->GetID() + 1000, first->GetID()}});
    hub.dom->m_Root.m_DataPoints.Remove(goneId);
    hub.container.Remove(goneId);
    gone.reset();

    Change(*other, 1);  // no source: nothing happens
    Change(*source, 42);
    ASSERT_TRUE(log.WaitForCount(2));
    Change(*source, 43);
    ASSERT_TRUE(log.WaitForCount(4));

    const std::vector<Call> calls = log.Calls();
    ASSERT_EQ(calls.size(), 4u);
    const DWORD order[] = {first->GetID(), second->GetID(), first->GetID(), second->GetID()};
    const int values[] = {42, 42, 43, 43};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].what, "SetState");
        EXPECT_EQ(calls[i].id, order[i]);
        EXPECT_EQ(static_cast<int>(calls[i].value), values[i]);
        EXPECT_EQ(calls[i].triggerId, source->GetID());
        EXPECT_EQ(calls[i].thread, "ValEventThread");
    }
}

TEST_F(ValueEventTest, ReinitializeRebuildsTheTableAndComesBeforeDataOfTheSameWakeUp) {
    auto source = MakeDP("source");
    auto target = MakeDP("target");
    auto marker = MakeDP("marker");
    TestSupport::LogCapture capture;
    StartWithPairs({{source->GetID(), target->GetID()}});

    ASSERT_TRUE(thread.Reinitialize());
    ASSERT_TRUE(WaitUntil([&] { return Table().GetCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return capture.Contains("ValueEventThread::ThreadFunction: called Reinizialize"); }));

    // The change and the request wake the thread together: the table is
    // rebuilt (emptied) first, so the change finds no target.
    Table().Add(source->GetID(), target->GetID(), true);
    ASSERT_TRUE(thread.GetEventBuffer().Insert(source->GetID(), Int(5)));
    ASSERT_TRUE(thread.GetEvents().Set(thread.GetReinitializeEvent().Mask() | thread.GetDataEvent().Mask()));
    ASSERT_TRUE(WaitUntil([&] { return Table().GetCount() == 0; }));

    Table().Add(marker->GetID(), target->GetID(), true);
    Change(*marker, 6);
    ASSERT_TRUE(log.WaitForCount(1));
    const std::vector<Call> calls = log.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].triggerId, marker->GetID());
}

TEST_F(ValueEventTest, StopEndsTheDrainAfterTheCurrentTargetAndTheRestIsHandledAfterStart) {
    auto source = MakeDP("source");
    auto first = MakeDP("first");
    auto second = MakeDP("second");
    StartWithPairs({{source->GetID(), first->GetID()}, {source->GetID(), second->GetID()}});
    first->gate.Close();
    Change(*source, 1);
    ASSERT_TRUE(first->gate.WaitForCaller());
    for (int v = 2; v <= 5; ++v) Change(*source, v);
    ASSERT_TRUE(WaitUntil([&] { return thread.GetEventBuffer().Size() == 4; }));

    std::thread stopper([&] { thread.Stop(); });
    ASSERT_TRUE(WaitUntil([&] { return thread.GetStopEvent().Wait(0ms, false); }));
    first->gate.Open();
    stopper.join();

    const std::vector<Call> calls = log.Calls();
    ASSERT_EQ(calls.size(), 1u);  // the second target of that change is not reached
    EXPECT_EQ(calls[0].id, first->GetID());
    EXPECT_EQ(thread.GetEventBuffer().Size(), 4u);
    EXPECT_TRUE(NoThreadNamed("ValEventThread"));
    EXPECT_TRUE(NoThreadNamed("QelEvNtfyHndlr"));

    // No new change: the restart alone hands the queued ones out.
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(WaitUntil([&] { return thread.GetEventBuffer().Size() == 0; }));
}

TEST_F(ValueEventTest, StartingTwiceOrAgainRegistersOneCallback) {
    auto source = MakeDP("source");
    auto target = MakeDP("target");
    auto marker = MakeDP("marker");
    const std::vector<std::pair<DWORD, DWORD>> pairs = {{source->GetID(), target->GetID()},
                                                        {marker->GetID(), target->GetID()}};
    StartWithPairs(pairs);
    EXPECT_TRUE(thread.Start());  // running: nothing changes
    Change(*source, 1);
    Change(*marker, 2);
    ASSERT_TRUE(log.WaitForCount(2));

    ASSERT_TRUE(thread.Stop());
    StartWithPairs(pairs);
    Change(*source, 3);
    Change(*marker, 4);
    ASSERT_TRUE(log.WaitForCount(4));

    std::vector<int> values;
    for (const Call& c : log.Calls()) values.push_back(static_cast<int>(c.value));
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ValueEventTest, StopDiscardsTheNotificationsQueuedBehindABlockingOne) {
    ASSERT_TRUE(thread.Start());
    QelEventNotifyHandler& handler = thread.GetNotifyHandler();
    EXPECT_EQ(QelEventNotifyHandler::sm_pValueEventHandlerInstance.load(), &handler);
    TestSupport::JobBlocker blocker;
    ASSERT_TRUE(handler.InsertEventEntry(blocker.Job()));
    blocker.WaitStarted();
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(handler.InsertEventEntry([&ran] { ++ran; }));

    std::thread stopper([&] { thread.Stop(); });
    ASSERT_TRUE(WaitUntil([&] { return handler.GetStopEvent().Wait(0ms, false); }));
    blocker.Release();
    stopper.join();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(handler.IsOpen());
    EXPECT_FALSE(handler.InsertEventEntry([&ran] { ++ran; }));  // "Thread not running. Ignore Notify."
}

// Without a hub the thread ends at once (the object may still count as open
// until Stop), but its callback stays registered until Stop and the changes
// collect in the ring.
TEST(ValueEventWithoutHubTest, ChangesCollectInTheRingUntilStop) {
    DestroyGlobalContainer();
    QelDomContainer& container = *GetGlobalContainer();
    RuntimeTest::CallLog log;
    {
        ValueEventThread thread;
        auto dp = container.CreateObject_ptr<RecordingDP>(QelObjectHandler::Managed, std::string("DP"), 0xFFFFFFFFu,
                                                          log);
        ASSERT_TRUE(dp);
        dp->SetValueType(QelValueType::Integer);
        TestSupport::LogCapture capture;
        ASSERT_TRUE(thread.Start());
        EXPECT_TRUE(WaitUntil([&] { return capture.Contains("Thread 'ValEventThread' exited with return code 0."); }));
        ASSERT_TRUE(dp->SetValue(Int(3), false, false, ""));
        EXPECT_TRUE(WaitUntil([&] { return thread.GetEventBuffer().Size() == 1; }));
        ValueEventThread::ENTRY entry;
        ASSERT_TRUE(thread.GetEventBuffer().Remove(entry));
        EXPECT_EQ(entry.id, dp->GetID());
        EXPECT_EQ(static_cast<int>(entry.value), 3);
        thread.Stop();
        EXPECT_TRUE(NoThreadNamed("QelEvNtfyHndlr"));
    }
    DestroyGlobalContainer();
}

}  // namespace
