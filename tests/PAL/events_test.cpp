#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PAL/qelEvents.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using TestSupport::LogCapture;

namespace {

using Clock = std::chrono::steady_clock;

DWORD Bits(QelEvents& events) { return events.Wait(0xFFFFFFFF, 0ms, false, false); }

class OpenEvents : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_events.Create("TestEvents")); }
    QelEvents m_events;
};

}  // namespace

TEST(QelEventsTest, LifecycleAndClosedSet) {
    LogCapture capture;
    QelEvents events;
    EXPECT_FALSE(events.IsOpen());
    EXPECT_EQ(events.GetName(), "<unnamed events>");

    EXPECT_FALSE(events.Set(0x1));
    EXPECT_EQ(events.GetLastErrorMessage(), "Object not open.");
    EXPECT_FALSE(events.Reset(0x1));
    events.SetLastError(0);
    EXPECT_EQ(events.Wait(0x1, QelEvents::Infinite, false, false), 0u) << "a closed set never blocks";
    EXPECT_EQ(events.GetLastError(), QelError::NotOpen);
    EXPECT_FALSE(events.Close());
    EXPECT_EQ(events.GetLastError(), QelError::NotOpen);
    EXPECT_TRUE(capture.Lines().empty()) << "operations on a closed set write no line";

    ASSERT_TRUE(events.Create(""));
    EXPECT_EQ(events.GetName(), "<unnamed events>");
    EXPECT_FALSE(events.Create("Other"));
    EXPECT_EQ(events.GetLastError(), QelError::AlreadyOpen);
    EXPECT_EQ(events.GetName(), "<unnamed events>");

    ASSERT_TRUE(events.Set(0x5));
    EXPECT_EQ(events.GetLastError(), 0u);
    ASSERT_TRUE(events.Close());
    ASSERT_TRUE(events.Create("Renamed"));
    EXPECT_EQ(events.GetName(), "Renamed");
    EXPECT_EQ(Bits(events), 0x5u) << "bits survive a close and a new create";
}

TEST_F(OpenEvents, WaitTable) {
    const auto max = QelEvents::Infinite;
    const struct {
        const char* name;
        DWORD preset;
        DWORD mask;
        std::chrono::milliseconds timeout;
        bool waitAll;
        bool autoReset;
        DWORD result;
        DWORD left;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {"all of 0x3, only 0x1 set, times out", 0x1, 0x3, 500ms, true, true, 0, 0x1, 480ms},
        {"all of 0x3, both set", 0x3, 0x3, 500ms, true, true, 0x3, 0, 0ms},
        {"any of 0x6 untimed, no reset", 0x6, 0x6, max, false, false, 0x6, 0x6, 0ms},
        {"any of 0x6 with auto-reset clears only matched", 0xF, 0x6, max, false, true, 0x6, 0x9, 0ms},
        {"all of an empty mask", 0x0, 0x0, max, true, false, 0, 0, 0ms},
        {"any of an empty mask untimed", 0x1, 0x0, max, false, true, 0, 0x1, 0ms},
        {"negative time-out counts as 0", 0x0, 0x1, -5ms, false, false, 0, 0, 0ms},
        {"0 ms, nothing set", 0x2, 0x1, 0ms, false, false, 0, 0x2, 0ms},
        {"0 ms, set bits end it", 0x5, 0x1, 0ms, false, true, 0x1, 0x4, 0ms},
        {"0 ms, all of a partly set mask", 0x2, 0x3, 0ms, true, true, 0, 0x2, 0ms},
        {"timed, bit already set", 0x8, 0x8, 200ms, false, false, 0x8, 0x8, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.Reset(0xFFFFFFFF);
        m_events.Set(c.preset);
        const auto start = Clock::now();
        EXPECT_EQ(m_events.Wait(c.mask, c.timeout, c.waitAll, c.autoReset), c.result);
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, c.atLeast);
        EXPECT_LT(elapsed, c.atLeast + 400ms);
        EXPECT_EQ(Bits(m_events), c.left);
    }
}

TEST_F(OpenEvents, HugeTimeOutsWaitInsteadOfOverflowing) {
    for (const std::chrono::milliseconds timeout :
         {QelEvents::Infinite - 1ms, std::chrono::milliseconds(std::chrono::hours(24 * 25000)),
          std::chrono::milliseconds(std::chrono::hours(24 * 365 * 1000))}) {
        SCOPED_TRACE(timeout.count());
        m_events.Reset(0xFFFFFFFF);
        const auto start = Clock::now();  // before the setter starts its sleeps
        std::thread setter([&] {
            std::this_thread::sleep_for(50ms);
            m_events.Set(0x4);
        });
        EXPECT_EQ(m_events.Wait(0x4, timeout, false, true), 0x4u);
        EXPECT_GE(Clock::now() - start, 40ms);
        setter.join();
    }
}

TEST_F(OpenEvents, SetFromAnotherThreadEndsTimedAndUntimedWaits) {
    for (const auto timeout : {QelEvents::Infinite, std::chrono::milliseconds(5000)}) {
        m_events.Reset(0xFFFFFFFF);
        const auto start = Clock::now();  // before the setter starts its sleeps
        std::thread setter([&] {
            std::this_thread::sleep_for(30ms);
            m_events.Set(0x1);
            std::this_thread::sleep_for(30ms);
            m_events.Set(0x2);
        });
        EXPECT_EQ(m_events.Wait(0x3, timeout, true, true), 0x3u);
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, 50ms);
        EXPECT_LT(elapsed, 2s);
        setter.join();
        EXPECT_EQ(Bits(m_events), 0u);
    }
}

TEST_F(OpenEvents, ResetWakesWaitersWhoKeepWaiting) {
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_EQ(m_events.Wait(0x1, 5000ms, false, true), 0x1u);
        done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(m_events.Reset(0x2));
    EXPECT_EQ(m_events.GetLastError(), 0u);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done);
    m_events.Set(0x1);
    waiter.join();
    EXPECT_TRUE(done);
}

TEST_F(OpenEvents, OneSetWakesExactlyOneAutoResetWaiter) {
    constexpr int kWaiters = 4;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            if (m_events.Wait(0x1, QelEvents::Infinite, false, true) == 0x1) ++woken;
        });
    std::this_thread::sleep_for(100ms);  // let all of them block
    for (int round = 1; round <= kWaiters; ++round) {
        m_events.Set(0x1);
        const auto end = Clock::now() + 2s;
        while (woken < round && Clock::now() < end) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);  // room for a wrong second wake-up
        EXPECT_EQ(woken, round);
        EXPECT_EQ(Bits(m_events), 0u);
    }
    for (auto& t : waiters) t.join();
}

// Set and Reset change the bits without the mutex: a waiter that is about to
// sleep when the bit arrives must still wake. Two threads hand a token back
// and forth with untimed waits; a lost wake-up stalls them for good.
TEST_F(OpenEvents, NoWakeUpIsLostBetweenSettersAndWaiters) {
#if defined(__SANITIZE_THREAD__) || defined(__arm__)
    constexpr int kRounds = 3000;
#else
    constexpr int kRounds = 30000;
#endif
    const auto pass = [&](DWORD mine, DWORD theirs) {
        for (int i = 0; i < kRounds; ++i) {
            if (m_events.Wait(mine, QelEvents::Infinite, false, true) != mine) return false;
            m_events.Set(theirs);
            m_events.Reset(0x100);  // a change nobody waits for
        }
        return true;
    };
    auto ping = std::async(std::launch::async, pass, DWORD{0x1}, DWORD{0x2});
    auto pong = std::async(std::launch::async, pass, DWORD{0x2}, DWORD{0x1});
    m_events.Set(0x1);
    const auto end = Clock::now() + 60s;
    bool stalled = false;
    for (auto* side : {&ping, &pong})
        while (side->wait_for(10ms) != std::future_status::ready) {
            if (Clock::now() < end) continue;
            stalled = true;
            m_events.Set(0x3);  // rescue the stalled pair so that the test ends
        }
    ASSERT_FALSE(stalled) << "a wake-up was lost";
    EXPECT_TRUE(ping.get());
    EXPECT_TRUE(pong.get());
    EXPECT_EQ(Bits(m_events), 0x1u) << "the last hand-over is still set";
}

TEST(QelEventTest, EventNumbersGiveMasks) {
    QelEvents events;
    const struct {
        unsigned n;
        DWORD mask;
        bool error;
    } cases[] = {{0, 0, true}, {1, 0x1, false}, {2, 0x2, false}, {32, 0x80000000, false}, {33, 0, true}};
    for (const auto& c : cases) {
        LogCapture capture;
        const QelEvent event(events, c.n);
        EXPECT_EQ(event.Mask(), c.mask) << c.n;
        EXPECT_EQ(event.Events(), &events);
        EXPECT_EQ(capture.Contains("Invalid parameter 'nEvent=" + std::to_string(c.n) + "'!"), c.error) << c.n;
    }
}

TEST(QelEventTest, HandleSetsResetsAndWaitsOnItsBit) {
    QelEvents events;
    ASSERT_TRUE(events.Create("Handle"));
    const QelEvent event(events, 3);
    EXPECT_TRUE(event.Set());
    EXPECT_EQ(Bits(events), 0x4u);
    EXPECT_TRUE(event.Wait(0ms, false));
    EXPECT_TRUE(event.Reset());
    EXPECT_FALSE(event.Wait(10ms, false));
}

TEST(QelMultiEventsTest, ConstructionTable) {
    QelEvents events;
    const int valid[] = {1, 2, 3};
    const int mixed[] = {1, 40, 4, 0};
    const struct {
        const char* name;
        int count;
        const int* numbers;
        DWORD mask;
        DWORD storedCount;
        std::vector<std::string> errors;
    } cases[] = {
        {"three events", 3, valid, 0x7, 3, {}},
        {"invalid numbers are skipped", 4, mixed, 0x9, 4,
         {"Invalid parameter 'rgnEvents[1]=40'!", "Invalid parameter 'rgnEvents[3]=0'!"}},
        {"count 0", 0, valid, 0, 0, {"Invalid parameter 'nEvents=0'!"}},
        {"count 33", 33, valid, 0, 0, {"Invalid parameter 'nEvents=33'!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        const QelMultiEvents multi(events, c.count, c.numbers);
        EXPECT_EQ(multi.Mask(), c.mask);
        EXPECT_EQ(multi.Count(), c.storedCount);
        EXPECT_EQ(capture.Messages(), c.errors);
    }
}

TEST_F(OpenEvents, MultiEventsReportTheLowestSignalledEvent) {
    const int first[] = {1, 2, 3};
    const QelMultiEvents multi(m_events, 3, first);
    m_events.Set(0x2 | 0x4);
    EXPECT_EQ(multi.Wait(QelEvents::Infinite, false), 2);
    EXPECT_EQ(Bits(m_events), 0x6u);
    EXPECT_EQ(multi.Wait(0ms, true), 2);
    EXPECT_EQ(Bits(m_events), 0u);
    EXPECT_EQ(multi.Wait(20ms, false), 0) << "time-out";

    // Events that are not 1..count: the position among the handle's events.
    const int sparse[] = {3, 5};
    const QelMultiEvents other(m_events, 2, sparse);
    m_events.Set(0x10);
    EXPECT_EQ(other.Wait(0ms, true), 2);
    m_events.Set(0x4 | 0x10);
    EXPECT_EQ(other.Wait(0ms, false), 1);

    const QelMultiEvents empty(m_events, 0, first);
    const auto start = Clock::now();
    EXPECT_EQ(empty.Wait(QelEvents::Infinite, false), 0);
    EXPECT_LT(Clock::now() - start, 100ms);
}
