/*
 * Tests the object that owns the runtime's threads: which ones Run starts for each configuration,
 * what Halt and the destructor leave behind, and which threads an update code re-initialises. Some
 * updates also wait for an event that reports the finished datapoint initialisation; the tests
 * tell its outcomes apart by the elapsed time and the logged result, 1 for the event and 0
 * otherwise. Since the program thread requests updates too, hook calls and log lines are filtered
 * by the calling thread, or that thread is switched off. The scheduler's path to a program is
 * checked last.
 */
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include "Config/qelDOMPrg.h"
#include "Runtime/RuntimeE2EUtil.h"
#include "Runtime/RuntimeTestUtil.h"
#include "Runtime/qelRT.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using RuntimeTest::NoThreadNamed;
using RuntimeTest::WaitUntil;
using TestSupport::ThreadsNamed;
using Thread = QelRT::Thread;
using Code = QelDOM::QelRTThread;

// The re-initialisations a runtime performs on the thread that attached
// the log (the program thread asks for updates of its own), in order.
class ReinitLog {
public:
    // Must be called on the thread that will request the updates, because its id is fixed here and
    // calls from others are dropped.
    void Attach(QelRT& rt) {
        rt.SetReinitializeHook([this, caller = std::this_thread::get_id()](Thread t) {
            if (std::this_thread::get_id() != caller) return;
            std::lock_guard lock(m_lock);
            m_seen.push_back(t);
        });
    }
    std::vector<Thread> Take() {
        std::lock_guard lock(m_lock);
        // Empties the list as it returns it, so each call gives only what came since the one
        // before.
        return std::exchange(m_seen, {});
    }

private:
    std::mutex m_lock;
    std::vector<Thread> m_seen;
};

// A runtime over the test hub that starts without the pause and stops its
// threads after 300 ms at the latest.
std::unique_ptr<QelRT> FastRuntime(const std::shared_ptr<QelDOM>& dom) {
    auto rt = std::make_unique<QelRT>(dom);
    rt->SetStartPause(0ms);
    rt->SetJoinTimeout(300ms);
    return rt;
}

// rfind with position 0 compares at the start of the text only, so it works as a test for the
// prefix.
std::vector<std::string> MessagesStartingWith(const TestSupport::LogCapture& capture, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& m : capture.Messages())
        if (m.rfind(prefix, 0) == 0) out.push_back(m);
    return out;
}

// The same, of the lines this thread logged ("<stamp> | <tid> | <level> | <message> [...").
std::vector<std::string> OwnMessagesStartingWith(const TestSupport::LogCapture& capture, const std::string& prefix) {
    // The kernel's thread id, as the log line carries it; std::thread::id need not have the same
    // text.
    const std::string tid = std::to_string(::syscall(SYS_gettid));
    std::vector<std::string> out;
    for (const std::string& line : capture.Lines()) {
        // Three separators split off the stamp, the thread id and the level. If one is missing,
        // npos + 3 wraps to 2 and the later searches run on harmlessly until the check below skips
        // the line.
        const std::size_t a = line.find(" | ");
        const std::size_t b = line.find(" | ", a + 3);
        const std::size_t c = line.find(" | ", b + 3);
        if (a == std::string::npos || b == std::string::npos || c == std::string::npos) continue;
        std::string id = line.substr(a + 3, b - a - 3);
        // Removes padding in front, so "  123" compares equal to "123".
        id.erase(0, id.find_first_not_of(' '));
        if (id != tid) continue;
        std::string message = line.substr(c + 3);
        // Cuts at the last " [", so brackets within the message stay. Without any, rfind gives
        // npos and the whole message is kept.
        message = message.substr(0, message.rfind(" ["));
        if (message.rfind(prefix, 0) == 0) out.push_back(message);
    }
    return out;
}

class RuntimeRootTest : public testing::Test {
protected:
    HubTest::Hub hub;
};

using RuntimeE2E::NoRuntimeThreadLeft;
using RuntimeE2E::RunAndReportTimers;

struct SwitchCase {
    bool program, timer, scheduler;
};

TEST_F(RuntimeRootTest, RunStartsTheSwitchedThreadsAndHaltStopsThemAll) {
    for (const SwitchCase& c : std::vector<SwitchCase>{{false, false, false},
                                                       {true, false, false},
                                                       {false, true, false},
                                                       {false, false, true},
                                                       {true, true, false},
                                                       {true, false, true},
                                                       {false, true, true},
                                                       {true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "program " << c.program << " timer " << c.timer << " scheduler "
                                        << c.scheduler);
        // The switches are set before the runtime is built and run, and set anew for each of the
        // eight combinations, since the hub is shared by them.
        hub.dom->m_RuntimeConfig.m_bStartProgramThread = c.program;
        hub.dom->m_RuntimeConfig.m_bStartTimerThread = c.timer;
        hub.dom->m_RuntimeConfig.m_bStartScheduler = c.scheduler;
        const auto rt = FastRuntime(hub.dom);
        EXPECT_FALSE(rt->IsRunning());
        EXPECT_EQ(ThreadsNamed("ValEventThread"), 0);  // construction starts nothing
        RunAndReportTimers(*rt, *hub.dom);
        EXPECT_TRUE(rt->IsRunning());

        // A switch converts to 0 or 1, so a thread that is switched off must be absent and not
        // merely unchecked.
        const std::map<std::string, int> expected = {
            {"EventThread", 1},         {"ValEventThread", 1},        {"QelEvNtfyHndlr", 1},
            {"DpAsyncWriter", 1},       {"DPPollingThread", 1},       {"QelRTPrgThread", c.program},
            {"QelRTPrgNotify", c.program}, {"TimerThread", c.timer}, {"SchedulerThread", c.scheduler}};
        // The threads come up on their own time after Run, so each count is awaited.
        for (const auto& [name, count] : expected)
            EXPECT_TRUE(WaitUntil([&] { return ThreadsNamed(name) == count; }, 5s)) << name;
        EXPECT_EQ(rt->GetScheduler().IsRunning(), c.scheduler);
        EXPECT_TRUE(hub.dom->HasRTUpdateHandler());

        // Starts after the threads are up, so the lines searched below come from the halt.
        TestSupport::LogCapture capture(QelLogLevel::Info);
        EXPECT_TRUE(rt->Halt());
        EXPECT_FALSE(rt->IsRunning());
        EXPECT_TRUE(NoRuntimeThreadLeft());
        EXPECT_TRUE(capture.Contains("QelRT::Halt"));
        EXPECT_FALSE(capture.Contains("canceled")) << "every thread ended within its join time";
    }
}

TEST_F(RuntimeRootTest, HaltOnlyAfterRun) {
    const auto rt = FastRuntime(hub.dom);
    {
        TestSupport::LogCapture capture(QelLogLevel::Info);
        // Fails without a preceding Run but logs its line all the same, exactly once.
        EXPECT_FALSE(rt->Halt());
        EXPECT_EQ(MessagesStartingWith(capture, "QelRT::Halt"), std::vector<std::string>{"QelRT::Halt"});
    }
    RunAndReportTimers(*rt, *hub.dom);
    EXPECT_TRUE(rt->Run());  // a second Run does nothing
    // A second start would show as two threads of this name.
    EXPECT_EQ(ThreadsNamed("ValEventThread"), 1);
    EXPECT_TRUE(rt->Halt());
    // The first Halt has used up the Run, so this one has nothing to stop.
    EXPECT_FALSE(rt->Halt());
    EXPECT_TRUE(NoRuntimeThreadLeft());
}

TEST_F(RuntimeRootTest, TheDestructorHaltsARunningRuntimeAndUnregistersFromTheHub) {
    auto rt = FastRuntime(hub.dom);
    RunAndReportTimers(*rt, *hub.dom);
    // Makes sure that threads are really up when the object is destroyed; otherwise the time
    // measured below would show little.
    ASSERT_TRUE(WaitUntil([] { return ThreadsNamed("SchedulerThread") == 1; }));
    // Halted first, no thread is running when its object goes: none of them
    // pauses after a stop of its own (a second each).
    const auto before = std::chrono::steady_clock::now();
    rt.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_FALSE(hub.dom->HasRTUpdateHandler());
    EXPECT_TRUE(NoRuntimeThreadLeft());
    // Nothing answers updates any more.
    EXPECT_TRUE(hub.dom->RTUpdate(Code::All, false, 300ms));
}

TEST_F(RuntimeRootTest, WithoutAHubRunStartsNothingAndStillReportsRunning) {
    // A second hub over the same container, whose last strong reference the test can drop itself.
    auto dom = std::make_shared<QelDOM>(hub.container);
    std::weak_ptr<QelDOM> weak = dom;
    hub.dom.reset();
    const auto rt = FastRuntime(dom);
    EXPECT_TRUE(dom->HasRTUpdateHandler());
    // The runtime was built while the hub was alive; from here on its weak reference finds
    // nothing.
    dom.reset();
    EXPECT_TRUE(weak.expired());  // the runtime holds the hub weakly
    ASSERT_TRUE(rt->Run());
    EXPECT_TRUE(rt->IsRunning());
    // Time for a thread to appear, should Run have started one.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ThreadsNamed("ValEventThread"), 0);
    EXPECT_EQ(ThreadsNamed("DpAsyncWriter"), 0);
    // True, because Run had set the running state even without threads to stop.
    EXPECT_TRUE(rt->Halt());
}

TEST_F(RuntimeRootTest, ASecondRuntimeInTheProcessIsWarnedAbout) {
    TestSupport::LogCapture capture(QelLogLevel::Warning);
    {
        // The warning comes when the second object is built and not when it runs; neither is
        // started here.
        QelRT first(hub.dom);
        EXPECT_FALSE(capture.Contains("another runtime"));
        QelRT second(hub.dom);
        EXPECT_TRUE(capture.Contains("QelRT: another runtime exists in this process"));
    }
    capture.Clear();
    // Both earlier runtimes are gone at the end of the block, so this one is alone again and gives
    // no warning.
    QelRT again(hub.dom);
    EXPECT_FALSE(capture.Contains("another runtime"));
}

// The threads each code re-initialises while every thread runs, in order.
std::vector<Thread> ReinitializedBy(std::uint32_t code) {
    // The results are compared as sequences, so the order within each list counts. The codes 0, 4
    // and those above 8 reach the default and address all five threads.
    switch (code) {
        case 1:
            return {Thread::ValueEvent};
        case 2:
        case 7:
            return {Thread::Scheduler, Thread::Timer};
        case 3:
            return {Thread::Program};
        case 5:
            // Touches no thread, yet the update still succeeds.
            return {};
        case 6:
            return {Thread::Scheduler};
        case 8:
            return {Thread::Polling};
        default:
            return {Thread::Timer, Thread::ValueEvent, Thread::Program, Thread::Scheduler, Thread::Polling};
    }
}

bool Waits(std::uint32_t code, bool timerRunning) {
    // Tells whether an update waits for the end of the datapoint initialisation. The codes 2 and 7
    // do so only with a running timer thread, while those that address all threads wait in either
    // case.
    if (code == 2 || code == 7) return timerRunning;
    return code == 0 || code == 4 || code > 8;
}

struct RunningSet {
    bool timer;
    std::vector<Thread> running;
};

TEST_F(RuntimeRootTest, UpdatesReinitialiseTheRunningThreadsOfTheirCodeAndWaitForTimerUpdatesOnly) {
    for (const bool timer : {false, true}) {
        hub.dom->m_RuntimeConfig.m_bStartTimerThread = timer;
        const auto rt = FastRuntime(hub.dom);
        rt->GetProgramThread().SetUpdateWait(0ms);  // its own updates never wait here
        ReinitLog reinits;
        reinits.Attach(*rt);
        ASSERT_TRUE(rt->Run());
        std::vector<Thread> running = {Thread::ValueEvent, Thread::Scheduler, Thread::Program, Thread::Polling};
        if (timer) running.push_back(Thread::Timer);
        // Run returns before the threads are up, and an update skips a thread that is not running.
        // Without this wait the first codes could miss entries.
        ASSERT_TRUE(WaitUntil([&] { return rt->GetProgramThread().IsRunning() && rt->GetScheduler().IsRunning(); }));
        // 9 stands for the codes outside the known range.
        for (std::uint32_t code = 0; code <= 9; ++code) {
            for (const auto wait : {0ms, 300ms}) {
                SCOPED_TRACE(testing::Message() << "code " << code << " wait " << wait.count() << " timer " << timer);
                // Created for each call, so that the lines compared below belong to this call
                // alone.
                TestSupport::LogCapture capture;
                const auto before = std::chrono::steady_clock::now();
                EXPECT_TRUE(rt->OnRTUpdate(static_cast<Code>(code), wait));
                const auto took = std::chrono::steady_clock::now() - before;

                // Keeps the order of the table and leaves out threads that are not running:
                // without the timer, code 0 gives ValueEvent, Program, Scheduler and Polling.
                std::vector<Thread> expected;
                for (Thread t : ReinitializedBy(code))
                    if (std::find(running.begin(), running.end(), t) != running.end()) expected.push_back(t);
                EXPECT_EQ(reinits.Take(), expected);

                const bool waits = Waits(code, timer) && wait > 0ms;
                std::vector<std::string> lines = {"QelRT::OnRTUpdate: called for irt = " + std::to_string(code)};
                if (waits) {
                    // The number is fixed because 300 ms is the only wait above zero in the loop.
                    lines.push_back("QelRT::OnRTUpdate: wait TimerInitDPsComplete for = 300");
                    lines.push_back("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 0");
                    // Nobody reports the initialisation here, so the wait runs its full time; 10
                    // ms are allowed for timing.
                    EXPECT_GE(took, 290ms);
                } else {
                    // Lies below 300 ms, so an update that waited by mistake would be caught.
                    EXPECT_LT(took, 250ms);
                }
                // Compares the whole list, so an extra line would fail as well. Lines of the
                // program thread's own updates are left out by the thread id.
                EXPECT_EQ(OwnMessagesStartingWith(capture, "QelRT::"), lines);
            }
        }
        {
            // The threads act on their bits.
            TestSupport::LogCapture capture;
            rt->OnRTUpdate(Code::ValueEvent, 0ms);
            EXPECT_TRUE(WaitUntil([&] { return capture.Contains("ValueEventThread::ThreadFunction: called Reinizialize"); }));
            rt->OnRTUpdate(Code::Program, 0ms);
            EXPECT_TRUE(WaitUntil([&] { return capture.Contains("QelRTPrgThread thread: call RTUpdate and wait for = 0"); }));
        }
        TestSupport::LogCapture capture(QelLogLevel::Info);
        rt->Halt();
        EXPECT_FALSE(capture.Contains("canceled"));
    }
}

TEST_F(RuntimeRootTest, StoppedThreadsAreNotReinitialised) {
    const auto rt = FastRuntime(hub.dom);
    ReinitLog reinits;
    reinits.Attach(*rt);
    // No Run has taken place, so even the codes for all threads must leave the log empty.
    for (std::uint32_t code : {0u, 1u, 4u, 8u, 9u, 1000u}) {
        EXPECT_TRUE(rt->OnRTUpdate(static_cast<Code>(code), 0ms));
        EXPECT_TRUE(reinits.Take().empty()) << code;
    }
    // A code read as signed in the log.
    TestSupport::LogCapture capture;
    // All 32 bits set read as -1 in a signed number.
    rt->OnRTUpdate(static_cast<Code>(0xFFFFFFFFu), 0ms);
    EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: called for irt = -1"));
}

TEST_F(RuntimeRootTest, TheFinishedInitialisationEndsAWaitWithOne) {
    hub.dom->m_RuntimeConfig.m_bStartProgramThread = false;  // its updates would reset the event
    const auto rt = FastRuntime(hub.dom);
    ASSERT_TRUE(rt->Run());
    TestSupport::LogCapture capture;
    // Reports only after the wait has been logged, because an update resets the event before it
    // waits and an earlier report would be lost.
    std::thread host([&] {
        ASSERT_TRUE(WaitUntil([&] { return capture.Contains("wait TimerInitDPsComplete for = "); }));
        EXPECT_TRUE(rt->SetFinishedDPInitEvent());
    });
    // Together with the limit below this shows that the report ended the wait, as the wait itself
    // has no end.
    const auto before = std::chrono::steady_clock::now();
    // Through the hub, and without limit: only the event ends it.
    EXPECT_TRUE(hub.dom->RTUpdate(Code::All, false, std::chrono::milliseconds::max()));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    host.join();
    EXPECT_TRUE(capture.Contains("QelRT::SetFinishedDPInitEvent: TimerInitDPsComplete event setting"));
    EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 1"));

    // The bit was reset by the wait: the next one runs out.
    capture.Clear();
    // A code that does not wait, with 0 ms on top; it must not set the event for the next call.
    EXPECT_TRUE(rt->OnRTUpdate(Code::ValueEvent, 0ms));
    EXPECT_TRUE(rt->OnRTUpdate(Code::All, 50ms));
    EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 0"));
    // A report before a timer update counts for nothing: the timer restart
    // resets the event before the timer thread re-initialises.
    EXPECT_TRUE(rt->SetFinishedDPInitEvent());
    // Clears the older result lines, so that the 0 found below can only come from the next update.
    capture.Clear();
    EXPECT_TRUE(rt->OnRTUpdate(Code::AllThreads, 300ms));
    EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 0"));
    rt->Halt();
}

TEST_F(RuntimeRootTest, AfterHaltWaitsEndAtOnceAndRunWaitsForTheInitialisationAgain) {
    // Without the program thread, only the test's own calls reset the event.
    hub.dom->m_RuntimeConfig.m_bStartProgramThread = false;
    const auto rt = FastRuntime(hub.dom);
    ASSERT_TRUE(rt->Run());
    ASSERT_TRUE(rt->Halt());

    // Halted: the event set is closed.
    EXPECT_FALSE(rt->SetFinishedDPInitEvent());
    {
        TestSupport::LogCapture capture;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(rt->OnRTUpdate(Code::All, 5000ms));
        // The result is 0, as after a wait that ran out, so the short time is what shows that
        // there was no real wait of 5000 ms.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
        EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 0"));
    }

    // Running again: a wait runs its time unless the event comes.
    ASSERT_TRUE(rt->Run());
    {
        TestSupport::LogCapture capture;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(rt->OnRTUpdate(Code::All, 300ms));
        // The counterpart of the check after Halt: Run has opened the event set again, so the same
        // call now takes its time.
        EXPECT_GE(std::chrono::steady_clock::now() - before, 290ms);
        EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 0"));
    }
    {
        // The host's report through the timer thread ends the wait.
        TestSupport::LogCapture capture;
        std::atomic<bool> waiting{true};
        std::thread host([&] {
            // Reports again and again, because a single report could fall before the update's
            // reset and count for nothing.
            while (waiting) {
                rt->GetTimerThread().FinishedDPInit();
                std::this_thread::sleep_for(5ms);
            }
        });
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(rt->OnRTUpdate(Code::All, 5000ms));
        // Set after the update has returned, so reports keep coming for as long as it waits.
        waiting = false;
        host.join();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
        EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 1"));
    }
    rt->Halt();
}

// A scheduled write whose field handler still blocks when the host drops
// the runtime without Halt: the scheduler's report must not reach a program
// thread that is gone, and nothing is left running.
TEST_F(RuntimeRootTest, DestructionWithoutHaltWhileAScheduledWriteBlocksIsClean) {
    RuntimeE2E::KnxBus bus;
    auto b = DOM::AddKnxDP(*hub.dom, 0xFFFFFFFF);
    b->SetName("B");
    b->SetValueType(QelValueType::Binary);
    b->SetWriteAddress(QelKnxDP::AddressFromString("1/1/2"));
    std::atomic<bool> inHook{false};
    bus.onWrite = [&] {
        // Set before the sleep, so the test destroys the runtime in the middle of the write and
        // not after it.
        inHook = true;
        std::this_thread::sleep_for(1s);
    };
    TestSupport::LogCapture capture(QelLogLevel::Warning);
    // Not taken from FastRuntime: its join time of 300 ms is shorter than the hook's second, and
    // the scheduler would not be waited for to the end.
    auto rt = std::make_unique<QelRT>(hub.dom);
    rt->SetStartPause(0ms);
    RunAndReportTimers(*rt, *hub.dom);
    ASSERT_TRUE(WaitUntil([&] { return rt->GetScheduler().IsRunning(); }));
    // The entry is refused until the scheduler accepts jobs, so the call is repeated. Its delay of
    // 0 makes the job due at once.
    ASSERT_TRUE(WaitUntil([&] {
        return hub.dom->AddSchedulerEntry(4242, b->GetID(), RuntimeE2E::Binary(true), 0, 7, "host");
    }));
    ASSERT_TRUE(WaitUntil([&] { return inHook.load(); }));
    const auto before = std::chrono::steady_clock::now();
    rt.reset();
    // The scheduler is stopped first and waited for; the rest stop at once.
    // Destroyed without halting, each running thread would pause a second.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_TRUE(NoRuntimeThreadLeft());
    // The blocked write was finished, not cut off or repeated.
    EXPECT_EQ(bus.Count(), 1u);
    EXPECT_FALSE(capture.Contains("canceled"));
    EXPECT_FALSE(hub.dom->HasRTUpdateHandler());
    // The job's element is released along with the runtime.
    EXPECT_EQ(QelSchedulerElement::s_count.load(), 0u);
}

// Each executed job's entry id reaches the program thread, which ends the
// running state of a program without jobs left.
TEST_F(RuntimeRootTest, TheSchedulersReportsReachTheProgramThreadWhileTheRuntimeRuns) {
    RuntimeE2E::KnxBus bus;
    auto b = DOM::AddKnxDP(*hub.dom, 0xFFFFFFFF);
    b->SetValueType(QelValueType::Binary);
    b->SetWriteAddress(QelKnxDP::AddressFromString("1/1/2"));
    auto program = DOM::AddProgram(*hub.dom, 0xFFFFFFFF);
    program->SetName("P");
    program->SetValueType(QelValueType::Binary);
    const auto rt = FastRuntime(hub.dom);
    RunAndReportTimers(*rt, *hub.dom);
    ASSERT_TRUE(WaitUntil([&] { return rt->GetScheduler().IsRunning(); }));
    // Set by hand, without a job of the program's own, so only the scheduler's report can end the
    // state.
    ASSERT_TRUE(program->SetRunningState(true));
    ASSERT_TRUE(static_cast<bool>(program->GetValue()));
    TestSupport::LogCapture capture;
    // The entry carries the program's id, which is how the report finds its program after the
    // write.
    ASSERT_TRUE(WaitUntil([&] {
        return hub.dom->AddSchedulerEntry(program->GetID(), b->GetID(), RuntimeE2E::Binary(true), 0, 7, "");
    }));
    EXPECT_TRUE(WaitUntil([&] { return !static_cast<bool>(program->GetValue()); }));
    // Logged once the state is stored.
    EXPECT_TRUE(WaitUntil([&] {
        return capture.Contains("QelRTPrgThread::OnNotifyFromScheduler-> SetRunningState 'stop' succeeded for program ID = " +
                                std::to_string(program->GetID()));
    }));
    EXPECT_EQ(bus.Count(), 1u);

    // Halted: the report no longer reaches the program thread.
    rt->Halt();
    // With the scheduler halted the job is refused outright, so there is no write and no report
    // for it.
    EXPECT_FALSE(hub.dom->AddSchedulerEntry(program->GetID(), b->GetID(), RuntimeE2E::Binary(true), 0, 7, ""));
}

}  // namespace
