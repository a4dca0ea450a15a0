/*
 * Tests the asynchronous writer by queuing values for recording datapoints and checking the log
 * for what its thread wrote and in what order. A closed gate holds the thread inside a write, so a
 * test can fill the queue or request a stop at a known moment. Values offered through the hub are
 * refused until the writer has registered, so the tests wait for that before they rely on it.
 */
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/RuntimeTestUtil.h"
#include "Runtime/qelRTDpAsyncWriter.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using RuntimeTest::Call;
using RuntimeTest::Int;
using RuntimeTest::RecordingDP;
using RuntimeTest::WaitUntil;

class AsyncWriterTest : public RuntimeTest::HubFixture {
protected:
    // Runs after a failed ASSERT too, so the thread is stopped before the fixture's members go.
    void TearDown() override { writer.Stop(); }

    // Starts the writer and waits until it offers itself to the hub.
    void StartAndWaitRegistered() {
        ASSERT_TRUE(writer.Start());
        // The accepted probe is itself queued, but its id names no datapoint, so it leaves no
        // entry in the log.
        ASSERT_TRUE(WaitUntil([&] { return hub.dom->AddDPAsyncValueWriter(0xFFFFFFF0, Int(0), 0); }));
    }

    std::vector<int> WrittenValues() const {
        std::vector<int> values;
        for (const Call& c : log.Calls())
            if (c.what == "WriteValue") values.push_back(static_cast<int>(c.value));
        return values;
    }

    DpAsyncWriterThread writer;
};

TEST_F(AsyncWriterTest, WritesInSetStateOrderOnItsThreadAndStoresWhatWasWritten) {
    auto dp = MakeDP();
    // Without this the override would only log SetState and nothing would reach the writer.
    dp->baseSetState = true;
    dp->SetUseWriteScheduler(true);
    EXPECT_FALSE(hub.dom->AddDPAsyncValueWriter(dp->GetID(), Int(1), 5));  // not running: not registered
    StartAndWaitRegistered();

    ASSERT_TRUE(dp->SetState(Int(10), 77));
    ASSERT_TRUE(dp->SetState(Int(20), 78));
    ASSERT_TRUE(log.WaitForCount(2));
    // The value is stored after WriteValue has returned, so two log entries do not yet prove that
    // 20 is stored.
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(dp->GetValue()) == 20; }));
    const std::vector<Call> calls = log.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(static_cast<int>(calls[0].value), 10);
    EXPECT_EQ(calls[0].triggerId, 77u);
    EXPECT_EQ(static_cast<int>(calls[1].value), 20);
    EXPECT_EQ(calls[1].triggerId, 78u);
    for (const Call& c : calls) EXPECT_EQ(c.thread, "DpAsyncWriter");
}

TEST_F(AsyncWriterTest, AFailingWriteLeavesTheValueAndADeletedIdIsSkipped) {
    auto failing = MakeDP("failing");
    auto gone = MakeDP("gone");
    auto marker = MakeDP("marker");
    failing->writeResult = false;
    ASSERT_TRUE(failing->SetValue(Int(1), true, false, ""));
    const DWORD goneId = gone->GetID();
    hub.dom->m_Root.m_DataPoints.Remove(goneId);
    hub.container.Remove(goneId);
    gone.reset();
    StartAndWaitRegistered();

    EXPECT_TRUE(writer.AddValue(failing->GetID(), Int(2), 0));
    EXPECT_TRUE(writer.AddValue(goneId, Int(3), 0));
    EXPECT_TRUE(writer.AddValue(marker->GetID(), Int(4), 0));
    // Three values are queued but two calls are expected, as the deleted id makes none. The marker
    // is queued last, so its call shows that the earlier two are done with.
    ASSERT_TRUE(log.WaitForCount(2));
    EXPECT_EQ(WrittenValues(), (std::vector<int>{2, 4}));
    EXPECT_EQ(static_cast<int>(failing->GetValue()), 1);
    EXPECT_TRUE(WaitUntil([&] { return static_cast<int>(marker->GetValue()) == 4; }));
}

TEST_F(AsyncWriterTest, WritesQueuedBehindABlockedHandlerKeepTheNewestAndCountEachLoss) {
    auto dp = MakeDP();
    dp->gate.Close();
    StartAndWaitRegistered();
    TestSupport::LogCapture capture;
    ASSERT_TRUE(writer.AddValue(dp->GetID(), Int(1), 0));
    ASSERT_TRUE(dp->gate.WaitForCaller());
    // Value 1 is held at the gate and has left the buffer, so 2 to 100 fill its 99 places. From
    // 101 on, AddValue returns false yet still stores the new value, dropping the oldest: 20 calls
    // lose 2 to 21.
    for (int v = 2; v <= 120; ++v) EXPECT_EQ(writer.AddValue(dp->GetID(), Int(v), 0), v <= 100) << v;

    std::vector<std::string> lost;
    for (const std::string& m : capture.Messages())
        if (m.rfind("Lost element", 0) == 0) lost.push_back(m);
    ASSERT_EQ(lost.size(), 20u);
    for (std::size_t i = 0; i < lost.size(); ++i)
        EXPECT_EQ(lost[i], "Lost element of DpWriterRingBuffer! LostCounter:" + std::to_string(i + 1));

    dp->gate.Open();
    ASSERT_TRUE(log.WaitForCount(100));
    std::vector<int> expected{1};
    for (int v = 22; v <= 120; ++v) expected.push_back(v);
    EXPECT_TRUE(WaitUntil([&] { return writer.GetDpWriterBuffer().IsEmpty(); }));
    EXPECT_EQ(WrittenValues(), expected);
}

TEST_F(AsyncWriterTest, WritesQueuedAtStopAreWrittenAfterTheNextStart) {
    auto dp = MakeDP();
    dp->gate.Close();
    StartAndWaitRegistered();
    ASSERT_TRUE(writer.AddValue(dp->GetID(), Int(1), 0));
    ASSERT_TRUE(dp->gate.WaitForCaller());
    for (int v = 2; v <= 4; ++v) ASSERT_TRUE(writer.AddValue(dp->GetID(), Int(v), 0));

    // Stop needs a thread of its own because the write in progress ends only when this one opens
    // the gate.
    std::thread stopper([&] { writer.Stop(); });
    // The stop must be signalled before the gate opens, or the writer could go on to value 2.
    ASSERT_TRUE(WaitUntil([&] { return writer.GetStopEvent().Wait(0ms, false); }));
    dp->gate.Open();
    stopper.join();
    EXPECT_EQ(WrittenValues(), (std::vector<int>{1}));  // the write in progress is completed
    EXPECT_EQ(writer.GetDpWriterBuffer().Size(), 3u);
    EXPECT_FALSE(hub.dom->AddDPAsyncValueWriter(dp->GetID(), Int(9), 0));

    // The gate is still open and the buffer kept 2, 3 and 4; the refused 9 must not appear among
    // the writes.
    ASSERT_TRUE(writer.Start());  // no new write: the queued ones go out
    ASSERT_TRUE(log.WaitForCount(4));
    EXPECT_EQ(WrittenValues(), (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
