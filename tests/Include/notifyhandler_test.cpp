/*
 * Tests a handler that takes jobs from other threads, queues them and runs them one after another
 * on a thread of its own. A job goes in through InsertEventEntry, and NotifyHandlerOwner starts
 * and stops the thread that runs it. JobBlocker keeps that thread inside one job, which lets a
 * test fill the queue, set the stop event or begin a stop while nothing drains it. Jobs report
 * back through atomics, promises or containers, and LogCapture shows the messages logged on the
 * way.
 */
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Include/qelNotifyHandler.h"
#include "support/NotifyHandlerOwner.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using TestSupport::LogCapture;

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__) || defined(__arm__)
// With eight producers this makes 80,000 jobs instead of 800,000, which must all finish within the
// 60 second wait of that test.
constexpr int kJobsPerProducer = 10000;
#else
constexpr int kJobsPerProducer = 100000;
#endif

using TestOwner = TestSupport::NotifyHandlerOwner;

// The condition is tested before the first sleep and runs on the calling thread, so it has to take
// whatever lock its data needs. False means the limit passed, and the caller must check it.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string CurrentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

using Blocker = TestSupport::JobBlocker;

// The handler with its room event in view.
class RoomHandler : public QelEventNotifyHandler {
public:
    bool RoomSignalled() const { return m_roomEvent.Wait(0ms, false); }
};

// A started handler whose thread is held inside a job, with 2001 jobs queued
// behind it: one more than the queue limit.
class FullQueue : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(owner.Start());
        ASSERT_TRUE(handler.InsertEventEntry(blocker.Job()));
        // Has to come before the fill: the blocking job counts as queued until the thread has
        // taken it, and the length below could then be 2002.
        blocker.WaitStarted();
        for (int i = 0; i < 2001; ++i) ASSERT_TRUE(handler.InsertEventEntry([this] { ++ran; }));
        ASSERT_EQ(handler.QueueLength(), 2001u);
    }

    RoomHandler handler;
    TestOwner owner{handler};
    Blocker blocker;
    std::atomic<int> ran{0};
};

}  // namespace

TEST(QelNotifyHandlerTest, RefusesJobsBeforeTheOwnerStartsIt) {
    LogCapture capture;
    QelEventNotifyHandler handler;
    EXPECT_EQ(QelEventNotifyHandler::sm_pValueEventHandlerInstance.load(), &handler);
    bool ran = false;
    EXPECT_FALSE(handler.InsertEventEntry([&] { ran = true; }));
    EXPECT_TRUE(capture.Contains("Thread not running. Ignore Notify."));
    EXPECT_EQ(handler.QueueLength(), 0u);

    // A start and a stop follow to show that the refused job was not kept for a later run.
    TestOwner owner(handler);
    ASSERT_TRUE(owner.Start());
    owner.Stop();
    ASSERT_FALSE(handler.IsOpen());
    EXPECT_FALSE(ran);
    EXPECT_FALSE(handler.InsertEventEntry([&] { ran = true; })) << "refused again after the stop";
}

TEST(QelNotifyHandlerTest, JobsRunInQueueOrderOnTheHandlerThread) {
    LogCapture capture;
    QelEventNotifyHandler handler;
    TestOwner owner(handler);
    ASSERT_TRUE(owner.Start());

    std::mutex mutex;
    std::vector<std::string> runs;
    // Each job copies id, because the loop variable is gone by the time the handler thread runs
    // it.
    for (const char* id : {"A", "B", "C"})
        ASSERT_TRUE(handler.InsertEventEntry([&, id] {
            std::lock_guard lock(mutex);
            runs.push_back(std::string(id) + "@" + CurrentThreadName());
        }));
    EXPECT_TRUE(handler.InsertEventEntry(nullptr)) << "a job without a target is skipped";
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(mutex);
        return runs.size() == 3;
    }));
    owner.Stop();
    ASSERT_FALSE(handler.IsOpen());
    EXPECT_EQ(runs, (std::vector<std::string>{"A@QelEvNtfyHndlr", "B@QelEvNtfyHndlr", "C@QelEvNtfyHndlr"}));
    const auto messages = capture.Messages();
    // Three named jobs and the empty one, which is accepted and logged like the others although it
    // has nothing to run.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Insert entry to Buffer."), 4);
    EXPECT_FALSE(capture.Contains("canceled"));

    // The owner can start it again.
    ASSERT_TRUE(owner.Start());
    std::promise<void> again;
    ASSERT_TRUE(handler.InsertEventEntry([&] { again.set_value(); }));
    EXPECT_EQ(again.get_future().wait_for(5s), std::future_status::ready);
    owner.Stop();
    ASSERT_FALSE(handler.IsOpen());
}

TEST_F(FullQueue, HoldsTheProducerThreeTimesThenQueuesAnyway) {
    // Created after the fixture has filled the queue, so the messages compared below come from
    // this one insertion.
    LogCapture capture;
    const auto start = Clock::now();
    EXPECT_TRUE(handler.InsertEventEntry([&] { ++ran; }));
    const auto elapsed = Clock::now() - start;
    // Three waits of 100 ms run out while the blocker holds the thread, about 300 ms together; the
    // lower bound leaves 10 ms of slack. The job then goes in over the limit, making 2001 + 1 =
    // 2002.
    EXPECT_GE(elapsed, 290ms);
    EXPECT_LT(elapsed, 1000ms);
    EXPECT_EQ(handler.QueueLength(), 2002u);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{
                                      "Buffer is full, so give the thread some time to work. count = 1",
                                      "Buffer is full, so give the thread some time to work. count = 2",
                                      "Buffer is full, so give the thread some time to work. count = 3",
                                      "Insert entry to Buffer.",
                                  }));

    blocker.Release();
    EXPECT_TRUE(WaitFor([&] { return ran == 2002; }));
    owner.Stop();
    ASSERT_FALSE(handler.IsOpen());
}

TEST_F(FullQueue, StopWhileAProducerWaitsForRoomRefusesTheJob) {
    LogCapture capture;
    std::atomic<bool> lateRan{false};
    auto producer = std::async(std::launch::async, [&] {
        const bool queued = handler.InsertEventEntry([&] { lateRan = true; });
        return std::make_pair(queued, Clock::now());
    });
    std::this_thread::sleep_for(150ms);  // inside the second wait for room
    const auto stopped = Clock::now();
    // Sets only the event and leaves the thread held in its job, so that the producer's own
    // reaction to the stop is timed.
    handler.GetStopEvent().Set();
    const auto [queued, returned] = producer.get();
    EXPECT_FALSE(queued);
    // A producer that sat out all three waits would come back about 150 ms after the stop, beyond
    // this bound.
    EXPECT_LT(returned - stopped, 100ms);
    EXPECT_TRUE(capture.Contains("Thread was stopped so ignore notify"));

    handler.DiscardQueuedJobs();
    EXPECT_EQ(handler.QueueLength(), 0u);
    blocker.Release();
    handler.Close();
    EXPECT_FALSE(handler.IsOpen());
    EXPECT_EQ(ran, 0) << "discarded jobs never run";
    EXPECT_FALSE(lateRan);
}

TEST_F(FullQueue, RoomEventIsClearPastTheLimitAndSetWhenDrained) {
    EXPECT_FALSE(handler.RoomSignalled());
    blocker.Release();
    ASSERT_TRUE(WaitFor([&] { return handler.QueueLength() == 0; }));
    EXPECT_TRUE(handler.RoomSignalled());
    EXPECT_EQ(ran, 2001);
    owner.Stop();
}

namespace {

// Counts its copies' destruction, and runs of the job it is captured in.
struct Tracked {
    std::atomic<int>& ran;
    std::atomic<int>& destroyed;
    ~Tracked() { ++destroyed; }
};

}  // namespace

// Jobs the thread took from the queue together with the one it is running
// are still queued: at the stop they are dropped unrun, and the length counts
// them until then.
TEST(QelNotifyHandlerTest, StopDropsTheJobsTakenWithTheRunningOne) {
    RoomHandler handler;
    TestOwner owner(handler);
    ASSERT_TRUE(owner.Start());
    Blocker first;
    Blocker second;
    ASSERT_TRUE(handler.InsertEventEntry(first.Job()));
    first.WaitStarted();
    // Queued while the thread is busy: it takes these three at once.
    ASSERT_TRUE(handler.InsertEventEntry(second.Job()));
    std::atomic<int> ran{0};
    std::atomic<int> destroyed{0};
    for (int i = 0; i < 2; ++i) {
        // The shared pointer keeps one Tracked per job however often the job itself is copied, so
        // the destructor count is 2 when both jobs are gone.
        auto tracked = std::make_shared<Tracked>(ran, destroyed);
        ASSERT_TRUE(handler.InsertEventEntry([tracked] { ++tracked->ran; }));
    }
    first.Release();
    second.WaitStarted();
    // Three jobs were taken together; the one running no longer counts, which leaves 3 - 1 = 2.
    EXPECT_EQ(handler.QueueLength(), 2u);

    // The stop has to be set before the second job is released, or the thread would go on to the
    // two tracked jobs.
    handler.GetStopEvent().Set();
    handler.DiscardQueuedJobs();  // none left in the queue itself
    EXPECT_EQ(handler.QueueLength(), 2u);
    second.Release();
    handler.Close();
    EXPECT_FALSE(handler.IsOpen());
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(handler.QueueLength(), 0u);
    EXPECT_TRUE(handler.RoomSignalled());
}

TEST(QelNotifyHandlerTest, JobQueuedFromTheHandlerThreadNeverWaitsForRoom) {
    QelEventNotifyHandler handler;
    TestOwner owner(handler);
    ASSERT_TRUE(owner.Start());

    std::promise<void> started;
    std::promise<void> release;
    std::promise<std::chrono::steady_clock::duration> insertTime;
    std::atomic<bool> nestedRan{false};
    ASSERT_TRUE(handler.InsertEventEntry([&] {
        started.set_value();
        release.get_future().wait();
        const auto start = Clock::now();
        // The handler thread is the one that drains the queue, so if it waited for room it would
        // be waiting for itself.
        const bool queued = handler.InsertEventEntry([&] { nestedRan = true; });
        // A refused job reports the longest duration, so the time check below fails for it as
        // well.
        insertTime.set_value(queued ? Clock::now() - start : Clock::duration::max());
    }));
    ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);
    std::atomic<int> ran{0};
    for (int i = 0; i < 2001; ++i) ASSERT_TRUE(handler.InsertEventEntry([&] { ++ran; }));

    LogCapture capture;
    release.set_value();
    auto time = insertTime.get_future();
    ASSERT_EQ(time.wait_for(5s), std::future_status::ready);
    EXPECT_LT(time.get(), 250ms) << "waiting for room takes 3 x 100 ms";
    EXPECT_TRUE(WaitFor([&] { return nestedRan.load(); }));
    EXPECT_EQ(ran, 2001) << "the nested job runs after the ones queued before it";
    EXPECT_FALSE(capture.Contains("Buffer is full"));
    owner.Stop();
    ASSERT_FALSE(handler.IsOpen());
}

TEST(QelNotifyHandlerTest, ExceptionEscapingAJobIsLoggedAndTheThreadGoesOn) {
    LogCapture capture;
    QelEventNotifyHandler handler;
    TestOwner owner(handler);
    ASSERT_TRUE(owner.Start());
    std::promise<void> after;
    ASSERT_TRUE(handler.InsertEventEntry([] { throw std::runtime_error("callback failed"); }));
    // An int is not a std::exception and has no message, so the log says unknown exception for
    // this one.
    ASSERT_TRUE(handler.InsertEventEntry([] { throw 42; }));
    ASSERT_TRUE(handler.InsertEventEntry([&] { after.set_value(); }));
    // The third job runs only if the thread survived both throws.
    EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(handler.IsRunning());
    owner.Stop();
    ASSERT_FALSE(handler.IsOpen());
    EXPECT_TRUE(capture.Contains("STL exception has occurred: callback failed"));
    EXPECT_TRUE(capture.Contains("STL exception has occurred: unknown exception"));
}

namespace {

// Records its destruction; on destruction it queues again, as a job's
// captured state may do.
struct Requeuer {
    QelEventNotifyHandler& handler;
    std::atomic<int>& destroyed;
    // Calls back into the handler from whichever thread drops the job. If jobs were destroyed with
    // the queue's lock held, that thread would block on a lock it already has.
    ~Requeuer() {
        handler.InsertEventEntry([] {});
        handler.QueueLength();
        ++destroyed;
    }
};

}  // namespace

TEST(QelNotifyHandlerTest, StopDiscardsQueuedJobsOutsideTheLock) {
    QelEventNotifyHandler handler;
    TestOwner owner(handler);
    ASSERT_TRUE(owner.Start());
    Blocker blocker;
    ASSERT_TRUE(handler.InsertEventEntry(blocker.Job()));
    blocker.WaitStarted();

    std::atomic<int> ran{0};
    std::atomic<int> destroyed{0};
    for (int i = 0; i < 10; ++i) {
        auto state = std::make_shared<Requeuer>(handler, destroyed);
        ASSERT_TRUE(handler.InsertEventEntry([state, &ran] { ++ran; }));
    }
    EXPECT_EQ(handler.QueueLength(), 10u);

    // Stop as the owner does, on a thread of its own so that a deadlock fails the test.
    std::promise<bool> stopped;
    auto stopResult = stopped.get_future();
    std::thread stopper([&] {
        owner.Stop();
        stopped.set_value(!handler.IsOpen());
    });
    // Lets the stop begin before the running job ends; released too early, the thread would go on
    // with the ten queued jobs and ran would not stay 0.
    std::this_thread::sleep_for(50ms);
    blocker.Release();
    if (stopResult.wait_for(10s) != std::future_status::ready) {
        stopper.detach();
        FAIL() << "stop deadlocked";
    }
    stopper.join();
    EXPECT_TRUE(stopResult.get());
    EXPECT_EQ(ran, 0) << "at most the running job completes";
    EXPECT_EQ(destroyed, 10);
}

TEST(QelNotifyHandlerTest, DestructorStopsTheThreadAndClearsTheInstance) {
    std::atomic<int> ran{0};
    Blocker blocker;
    // Declared outside the block, because it has to run while the handler is being destroyed and
    // is joined afterwards.
    std::thread releaser;
    {
        QelEventNotifyHandler handler;
        TestOwner owner(handler);
        ASSERT_TRUE(owner.Start());
        ASSERT_TRUE(handler.InsertEventEntry(blocker.Job()));
        blocker.WaitStarted();
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(handler.InsertEventEntry([&] { ++ran; }));
        // Nothing calls Stop here: leaving the block destroys the owner and then the handler while
        // a job is still running, and this thread lets that job end 50 ms later.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            blocker.Release();
        });
    }
    releaser.join();
    EXPECT_EQ(QelEventNotifyHandler::sm_pValueEventHandlerInstance.load(), nullptr);
    EXPECT_EQ(ran, 0);
}

TEST(QelNotifyHandlerTest, ManyProducersEachJobRunsOnceInProducerOrder) {
    constexpr int kProducers = 8;
    QelEventNotifyHandler handler;
    TestOwner owner(handler);
    ASSERT_TRUE(owner.Start());

    // Written only by the handler thread; read after the handler is closed.
    std::vector<std::vector<int>> seen(kProducers);
    for (auto& s : seen) s.reserve(kJobsPerProducer);
    std::atomic<int> total{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kJobsPerProducer; ++i)
                if (!handler.InsertEventEntry([&seen, &total, p, i] {
                        seen[p].push_back(i);
                        ++total;
                    }))
                    ++refused;
        });
    for (auto& t : producers) t.join();
    // Producers that outrun the thread are delayed by a full queue, not refused, so no job is
    // lost.
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(WaitFor([&] { return total == kProducers * kJobsPerProducer; }, 60s));
    owner.Stop();
    ASSERT_FALSE(handler.IsOpen());

    // The size together with value i at place i rules out lost, doubled and reordered jobs of one
    // producer; the order between producers is left open.
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kJobsPerProducer)) << p;
        for (int i = 0; i < kJobsPerProducer; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

TEST(QelNotifyHandlerTest, DestroyingAnOlderHandlerLeavesTheNewerOneInPlace) {
    auto older = std::make_unique<QelEventNotifyHandler>();
    {
        QelEventNotifyHandler newer;
        // The newer handler has replaced the older one in the static pointer, so the older
        // destructor must clear that pointer only when it still names itself.
        older.reset();
        EXPECT_EQ(QelEventNotifyHandler::sm_pValueEventHandlerInstance.load(), &newer);
    }
    EXPECT_EQ(QelEventNotifyHandler::sm_pValueEventHandlerInstance.load(), nullptr);
}
