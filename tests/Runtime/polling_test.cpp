/*
 * Steps the thread that reads datapoints at their polling times and checks when, where and with
 * what result it reads. The fixture's tests create their datapoints before Start, since the thread
 * builds its schedule then or on Reinitialize. From there a test waits for a new wait line in the
 * log, moves the fake clock, sets the due event and looks at the recorded read calls. The
 * calculation of a single wait is tested on its own, without a thread.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/RuntimeTestUtil.h"
#include "Runtime/qelRTDPPolling.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using RuntimeTest::Call;
using RuntimeTest::WaitUntil;

TEST(PollingWaitTest, CapsAtNineHundredSecondsAndMarksWhatIsDue) {
    struct Case {
        std::int64_t dueInSeconds;
        DPPollingThread::PollWait expected;
    };
    // Up to 900 s the wait is the plain difference, and beyond that it is cut to 900 without being
    // marked due. Anything at or before now gives 1 s and the due mark; a time one day past must
    // not turn into a huge unsigned difference.
    const Case cases[] = {
        {1, {1, false}},       {10, {10, false}},     {900, {900, false}}, {901, {900, false}},
        {3600, {900, false}},  {0, {1, true}},        {-1, {1, true}},     {-86400, {1, true}},
    };
    const std::int64_t now = 1700000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dueInSeconds);
        EXPECT_EQ(DPPollingThread::ComputeWait(static_cast<DWORD>(now + c.dueInSeconds), now), c.expected);
    }
}

// The thread waits on the real clock for due times on the library's clock;
// the test moves the clock and then ends the wait with the due bit.
class PollingTest : public RuntimeTest::HubFixture {
protected:
    static constexpr std::int64_t Start = 1700000000;  // 2023-11-14 22:13:20 UTC

    void TearDown() override { polling.Stop(); }

    std::size_t Count(const std::string& message) const {
        std::size_t n = 0;
        for (const std::string& m : capture.Messages())
            if (m == message) ++n;
        return n;
    }
    std::size_t WaitLines() const {
        std::size_t n = 0;
        // Matches the start of the line only, so waits of any length count.
        for (const std::string& m : capture.Messages())
            if (m.rfind("DPPollingThread::ThreadFunction() - Wait (", 0) == 0) ++n;
        return n;
    }
    // Waits until the thread waits again, then moves the clock and wakes it.
    void AdvanceAndWake(std::chrono::seconds by) {
        // A new wait line shows that the thread has worked out its wait from the old time. The
        // clock has to move before the event is set, or the woken thread could still see nothing
        // due. A failed assertion here leaves just this helper, not the calling test.
        ASSERT_TRUE(WaitUntil([&] { return WaitLines() > waitsSeen; }));
        waitsSeen = WaitLines();
        clock.Advance(by);
        polling.GetDueEvent().Set();
    }
    std::vector<Call> Reads() const {
        std::vector<Call> reads;
        for (const Call& c : log.Calls())
            if (c.what == "GetState") reads.push_back(c);
        return reads;
    }

    TestSupport::ScopedTimeZone zone{"UTC"};
    TestSupport::FakeClock clock{std::chrono::sys_seconds{std::chrono::seconds{Start}}};
    TestSupport::LogCapture capture;
    DPPollingThread polling;
    std::size_t waitsSeen = 0;
};

// Only the enabled datapoint with a polling time may be read. The first wake comes 1 s in, halfway
// to the due time, and must lead to a new wait of 1 s without a read; the reads then follow at 2,
// 4 and 6 s after Start.
TEST_F(PollingTest, ReadsEachPolledDatapointOnePollingTimeApartOnItsThread) {
    auto polled = MakeDP("polled");
    polled->SetPollingTime(2s);
    auto disabled = MakeDP("disabled");
    disabled->SetPollingTime(2s);
    disabled->SetEnabled(false);
    auto unpolled = MakeDP("unpolled");
    ASSERT_TRUE(polling.Start());

    AdvanceAndWake(1s);  // woken early
    AdvanceAndWake(1s);
    ASSERT_TRUE(log.WaitForCount(1));
    AdvanceAndWake(2s);
    ASSERT_TRUE(log.WaitForCount(2));
    AdvanceAndWake(2s);
    ASSERT_TRUE(log.WaitForCount(3));

    const std::vector<Call> reads = Reads();
    ASSERT_EQ(reads.size(), 3u);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].id, polled->GetID());
        EXPECT_EQ(reads[i].clock, Start + 2 * static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(reads[i].thread, "DPPollingThread");
        EXPECT_EQ(reads[i].value.Type, QelValueType::Empty);
    }
    // Real time-outs under load add lines of their own, never reads.
    EXPECT_GE(Count("DPPollingThread::ThreadFunction() - Wait (2 s) !"), 3u);
    EXPECT_GE(Count("DPPollingThread::ThreadFunction() - Wait (1 s) !"), 1u);
    EXPECT_GE(Count("DPPollingThread::ThreadFunction() - Timeout!"), 1u);
    // 22:13:22 is Start plus 2 s, the time of the first read; the line break belongs to the logged
    // time text.
    EXPECT_TRUE(capture.Text().find("DPPollingThread::ThreadFunction() - dp polling occurred (DP:" +
                                    std::to_string(polled->GetID()) + " 2023-11-14 22:13:22\n) !") !=
                std::string::npos);
}

TEST_F(PollingTest, ReinitializeMeasuresTheNextReadFromTheRebuild) {
    auto dp = MakeDP();
    dp->SetPollingTime(1000s);
    ASSERT_TRUE(polling.Start());
    ASSERT_TRUE(WaitUntil([&] { return WaitLines() == 1; }));
    // The read is 1000 s away, so the wait is cut to 900 s.
    EXPECT_EQ(Count("DPPollingThread::ThreadFunction() - Wait (900 s) !"), 1u);

    clock.Advance(990s);
    ASSERT_TRUE(polling.Reinitialize());
    ASSERT_TRUE(WaitUntil([&] { return WaitLines() == 2; }));
    EXPECT_EQ(Count("DPPollingThread::ThreadFunction() - Wait (900 s) !"), 2u);  // 1000 s away, not 10 s
    // Two wait lines exist already; setting the count back to 1 lets the next step accept the
    // second one instead of waiting for a third.
    waitsSeen = 1;

    AdvanceAndWake(10s);  // where the old due time was
    ASSERT_TRUE(WaitUntil([&] { return Count("DPPollingThread::ThreadFunction() - Timeout!") == 1; }));
    // The rebuild took place at 990 s, so the read is due at 990 + 1000 = 1990 s. The clock stands
    // at 1000 s here and needs the other 990.
    AdvanceAndWake(990s);
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(Reads().front().clock, Start + 1990);
}

TEST_F(PollingTest, AFailingReadIsLoggedAndStaysQueuedWhileADeletedDatapointIsDropped) {
    auto failing = MakeDP("failing");
    failing->SetPollingTime(5s);
    failing->readResult = false;
    auto gone = MakeDP("gone");
    gone->SetPollingTime(5s);
    ASSERT_TRUE(polling.Start());
    // Both datapoints must be in the schedule before one is deleted, otherwise the thread would
    // never meet the stale entry.
    ASSERT_TRUE(WaitUntil([&] { return WaitLines() == 1; }));
    const DWORD goneId = gone->GetID();
    // The datapoint leaves the root's collection and the container, and the test then lets go of
    // its own pointer.
    hub.dom->m_Root.m_DataPoints.Remove(goneId);
    hub.container.Remove(goneId);
    gone.reset();

    AdvanceAndWake(5s);
    ASSERT_TRUE(log.WaitForCount(1));
    AdvanceAndWake(5s);
    ASSERT_TRUE(log.WaitForCount(2));
    // Two failures 5 s apart show that a failed read keeps its place and its interval.
    EXPECT_TRUE(WaitUntil([&] { return Count("DPPollingThread::ThreadFunction() - dp.GetState failed!") == 2; }));
    for (const Call& c : Reads()) EXPECT_EQ(c.id, failing->GetID());
    EXPECT_EQ(Reads().size(), 2u);
}

TEST_F(PollingTest, WithoutPolledDatapointsItLogsNothingAndStopsAtOnce) {
    MakeDP();
    ASSERT_TRUE(polling.Start());
    // Leaves time for a wait line to appear if the thread were to write one.
    std::this_thread::sleep_for(50ms);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(polling.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(WaitLines(), 0u);
    EXPECT_TRUE(Reads().empty());
}

TEST(PollingWithoutHubTest, EndsWithAnErrorLine) {
    // Without the global container the thread cannot get a DOM and has to end by itself.
    DestroyGlobalContainer();
    TestSupport::LogCapture capture;
    DPPollingThread polling;
    ASSERT_TRUE(polling.Start());
    EXPECT_TRUE(WaitUntil([&] { return capture.Contains("Thread 'DPPollingThread' exited with return code 0."); }));
    EXPECT_TRUE(capture.Contains("DPPollingThread::ThreadFunction() - Error getting DOM !"));
    polling.Stop();  // it may still count as open
    DestroyGlobalContainer();
}

}  // namespace
