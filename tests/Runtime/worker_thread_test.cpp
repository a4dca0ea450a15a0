/*
 * Runs the runtime's worker thread classes through start, stop and restart with real threads, and
 * looks those threads up by name to see whether they exist. A table supplies a factory and the
 * expected names and stop bit per class, and two helpers call Start and Stop on the concrete type.
 * The other tests cover a thread that ends at its stop bit, destruction while running, and
 * cancellation of a handler that outlasts the join time-out. Because lookup goes by name, a thread
 * left over from one case would upset the checks of a later one.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/RuntimeTestUtil.h"
#include "Runtime/qelRTDPPolling.h"
#include "Runtime/qelRTDpAsyncWriter.h"
#include "Runtime/qelRTEvent.h"
#include "Runtime/qelRTPrg.h"
#include "Runtime/qelRTScheduler.h"
#include "Runtime/qelRTTemplateThread.h"
#include "Runtime/qelRTTimer.h"
#include "Runtime/qelRTValueEvent.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using RuntimeTest::Int;
using RuntimeTest::NoThreadNamed;
using TestSupport::ThreadsNamed;
using RuntimeTest::WaitUntil;

// One row of the table. The factory returns a base pointer, so the concrete type has to be
// recovered by cast before Start or Stop.
struct FrameCase {
    std::function<std::unique_ptr<QelRTWorkerThread>()> make;
    const char* threadName;
    const char* eventsName;
    // A mask, not a bit index: 2u is the second bit of the event set.
    DWORD stopMask;
    // Threads the object runs beside its own.
    std::vector<const char*> companions;
};

std::vector<FrameCase> FrameCases() {
    return {
        {[] { return std::make_unique<TemplateThread>(); }, "TemplateThread", "TemplateThreadEvents", 1u, {}},
        {[] { return std::make_unique<ValueEventThread>(); }, "ValEventThread", "ValueEvents", 1u, {"QelEvNtfyHndlr"}},
        {[] { return std::make_unique<DpAsyncWriterThread>(); }, "DpAsyncWriter", "DpWriterEvents", 2u, {}},
        {[] { return std::make_unique<DPPollingThread>(); }, "DPPollingThread", "PollingEvents", 1u, {}},
        {[] { return std::make_unique<TimerThread>(); }, "TimerThread", "TimerEvents", 2u, {}},
        {[] { return std::make_unique<EventThread>(); }, "EventThread", "EventThreadEvents", 1u, {}},
        {[] { return std::make_unique<SchedulerRT>(); }, "SchedulerThread", "SchedulerThreadEvents", 1u, {}},
        {[] { return std::make_unique<QelRTPrgThread>(); }, "QelRTPrgThread", "QelRTPrgThreadEvents", 1u,
         {"QelRTPrgNotify"}},
        {[] { return std::make_unique<QelRTPrgNotifyThread>(); }, "QelRTPrgNotify", "QelRTPrgThreadEvents", 1u, {}},
    };
}

// Starts and stops the thread of a case as its class does.
bool StartCase(QelRTWorkerThread& t) {
    // A failed cast gives null and falls through to the next test; a type without a branch ends at
    // the base call.
    if (auto* v = dynamic_cast<ValueEventThread*>(&t)) return v->Start();
    if (auto* w = dynamic_cast<DpAsyncWriterThread*>(&t)) return w->Start();
    if (auto* timer = dynamic_cast<TimerThread*>(&t)) return timer->Start();
    if (auto* e = dynamic_cast<EventThread*>(&t)) return e->Start();
    if (auto* s = dynamic_cast<SchedulerRT*>(&t)) return s->Start();
    if (auto* p = dynamic_cast<QelRTPrgThread*>(&t)) return p->Start();
    return t.Start();
}
// DpAsyncWriterThread and TimerThread have a branch for Start but none here, so they are stopped
// through the base class.
bool StopCase(QelRTWorkerThread& t) {
    if (auto* v = dynamic_cast<ValueEventThread*>(&t)) return v->Stop();
    if (auto* e = dynamic_cast<EventThread*>(&t)) return e->Stop();
    if (auto* s = dynamic_cast<SchedulerRT*>(&t)) return s->Stop();
    if (auto* p = dynamic_cast<QelRTPrgThread*>(&t)) return p->Stop();
    return t.Stop();
}

class WorkerThreadTest : public testing::Test {
protected:
    // A fixture member outlives the locals of the test body, so the hub is still there while a
    // local thread object is destroyed.
    HubTest::Hub hub;
};

TEST_F(WorkerThreadTest, EachClassNamesItsThreadAndEventSetAndStopsOnItsOwnBit) {
    for (const FrameCase& c : FrameCases()) {
        // Adds the thread name to failures below, since the rows share the same assertions.
        SCOPED_TRACE(c.threadName);
        const auto thread = c.make();
        EXPECT_EQ(thread->GetThreadName(), c.threadName);
        EXPECT_EQ(thread->GetEvents().GetName(), c.eventsName);
        EXPECT_EQ(thread->GetStopEvent().Mask(), c.stopMask);
        EXPECT_EQ(thread->GetJoinTimeout(), 5000);
        EXPECT_FALSE(thread->IsOpen());
        EXPECT_TRUE(NoThreadNamed(c.threadName));

        // Stop before any Start: the bit is set, the close fails.
        EXPECT_FALSE(StopCase(*thread));
        // With a zero time-out Wait is a plain poll of the bit.
        EXPECT_NE(thread->GetEvents().Wait(c.stopMask, 0ms, false, false), 0u);

        ASSERT_TRUE(StartCase(*thread));
        // Start has to clear the bit left by the early Stop; a leftover request would tell the new
        // run to end.
        EXPECT_EQ(thread->GetEvents().Wait(c.stopMask, 0ms, false, false), 0u);
        // Polled, because the name may appear a little after Start has returned.
        EXPECT_TRUE(WaitUntil([&] { return ThreadsNamed(c.threadName) == 1; }));
        for (const char* companion : c.companions)
            EXPECT_TRUE(WaitUntil([&] { return ThreadsNamed(companion) == 1; })) << companion;
        EXPECT_TRUE(thread->IsRunning());

        EXPECT_TRUE(StopCase(*thread));
        EXPECT_FALSE(thread->IsOpen());
        EXPECT_TRUE(NoThreadNamed(c.threadName));
        // Stopping the object has to take its companion threads down too.
        for (const char* companion : c.companions) EXPECT_TRUE(NoThreadNamed(companion)) << companion;

        // A second run on the same object and set.
        ASSERT_TRUE(StartCase(*thread));
        EXPECT_TRUE(WaitUntil([&] { return ThreadsNamed(c.threadName) == 1; }));
        EXPECT_TRUE(StopCase(*thread));
        EXPECT_TRUE(NoThreadNamed(c.threadName));
    }
}

TEST_F(WorkerThreadTest, TemplateThreadEndsWithZeroAtItsStopBit) {
    // Declared outside the inner block, so it also captures while the destructor runs.
    TestSupport::LogCapture capture;
    {
        TemplateThread thread;
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(thread.IsOpen());
        // Sets the bit directly instead of calling Stop, so nobody joins; the three effects below
        // may show at different moments and are polled one by one.
        thread.GetStopEvent().Set();
        EXPECT_TRUE(WaitUntil([&] { return !thread.IsOpen(); }));  // it closed itself
        EXPECT_TRUE(WaitUntil([&] { return capture.Contains("Thread 'TemplateThread' exited with return code 0."); }));
        EXPECT_TRUE(WaitUntil([&] { return ThreadsNamed("TemplateThread") == 0; }));
    }  // the destructor stops a thread that is not open: no harm
}

TEST_F(WorkerThreadTest, DestructorOfARunningThreadStopsIt) {
    {
        TemplateThread thread;
        ASSERT_TRUE(thread.Start());
        // Without this wait the scope could end before the thread is visible, and the final check
        // would prove little.
        EXPECT_TRUE(WaitUntil([&] { return ThreadsNamed("TemplateThread") == 1; }));
    }
    EXPECT_TRUE(NoThreadNamed("TemplateThread"));
}

// A field handler that blocks past the join time-out is cancelled inside the
// handler; the ring's lock is free at once and the writer is unregistered.
TEST_F(WorkerThreadTest, StopCancelsAHandlerBlockingPastTheJoinTimeOut) {
    RuntimeTest::CallLog log;
    auto dp = hub.container.CreateObject_ptr<RuntimeTest::RecordingDP>(QelObjectHandler::Managed, std::string("DP"),
                                                                       0xFFFFFFFFu, log);
    ASSERT_TRUE(dp);
    // Set on the writer thread and read on the test thread, hence atomic.
    std::atomic<bool> inHandler{false};
    dp->onWrite = [&] {
        inHandler = true;
        std::this_thread::sleep_for(1s);
    };
    TestSupport::LogCapture capture;
    // Declared after dp and inHandler, so it is destroyed before the things its handler uses.
    DpAsyncWriterThread writer;
    writer.SetJoinTimeout(300ms);
    ASSERT_TRUE(writer.Start());
    // Retried until accepted, as the writer may register only after Start has returned.
    ASSERT_TRUE(WaitUntil([&] { return hub.dom->AddDPAsyncValueWriter(dp->GetID(), Int(1), 7); }));
    ASSERT_TRUE(WaitUntil([&] { return inHandler.load(); }));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(writer.Stop());
    const auto took = std::chrono::steady_clock::now() - before;
    // 250 ms leaves slack under the 300 ms time-out. 900 ms stays below the handler's 1 s sleep,
    // so a Stop that waited for the handler to finish would normally miss it.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 900ms);
    EXPECT_TRUE(capture.Contains("Thread 'DpAsyncWriter' canceled."));

    const auto insertStart = std::chrono::steady_clock::now();
    // A lock still held by the cancelled thread would block this Insert.
    EXPECT_TRUE(writer.GetDpWriterBuffer().Insert(dp->GetID(), Int(2), 8));
    EXPECT_LT(std::chrono::steady_clock::now() - insertStart, 100ms);
    EXPECT_FALSE(hub.dom->AddDPAsyncValueWriter(dp->GetID(), Int(3), 9));  // unregistered by the unwinding
    EXPECT_TRUE(NoThreadNamed("DpAsyncWriter"));
}

}  // namespace
