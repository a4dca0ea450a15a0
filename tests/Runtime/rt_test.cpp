#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// The re-initialisations a runtime performs, in order.
class ReinitLog {
public:
    void Attach(QelRT& rt) {
        rt.SetReinitializeHook([this](Thread t) {
            std::lock_guard lock(m_lock);
            m_seen.push_back(t);
        });
    }
    std::vector<Thread> Take() {
        std::lock_guard lock(m_lock);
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

std::vector<std::string> MessagesStartingWith(const TestSupport::LogCapture& capture, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& m : capture.Messages())
        if (m.rfind(prefix, 0) == 0) out.push_back(m);
    return out;
}

class RuntimeRootTest : public testing::Test {
protected:
    HubTest::Hub hub;
};

// Every thread the runtime can start, as named in /proc.
const std::vector<std::string> AllThreadNames = {"ValEventThread", "QelEvNtfyHndlr", "DpAsyncWriter",
                                                 "DPPollingThread"};

bool AllThreadsGone() {
    return std::all_of(AllThreadNames.begin(), AllThreadNames.end(),
                       [](const std::string& name) { return NoThreadNamed(name); });
}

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
        hub.dom->m_RuntimeConfig.m_bStartProgramThread = c.program;
        hub.dom->m_RuntimeConfig.m_bStartTimerThread = c.timer;
        hub.dom->m_RuntimeConfig.m_bStartScheduler = c.scheduler;
        const auto rt = FastRuntime(hub.dom);
        EXPECT_FALSE(rt->IsRunning());
        EXPECT_EQ(ThreadsNamed("ValEventThread"), 0);  // construction starts nothing
        ASSERT_TRUE(rt->Run());
        EXPECT_TRUE(rt->IsRunning());

        std::map<std::string, int> expected = {
            {"ValEventThread", 1}, {"QelEvNtfyHndlr", 1}, {"DpAsyncWriter", 1}, {"DPPollingThread", 1}};
        for (const auto& [name, count] : expected)
            EXPECT_TRUE(WaitUntil([&] { return ThreadsNamed(name) == count; }, 5s)) << name;
        EXPECT_TRUE(hub.dom->HasRTUpdateHandler());

        TestSupport::LogCapture capture(QelLogLevel::Info);
        EXPECT_TRUE(rt->Halt());
        EXPECT_FALSE(rt->IsRunning());
        EXPECT_TRUE(AllThreadsGone());
        EXPECT_TRUE(capture.Contains("QelRT::Halt"));
    }
}

TEST_F(RuntimeRootTest, HaltOnlyAfterRun) {
    const auto rt = FastRuntime(hub.dom);
    {
        TestSupport::LogCapture capture(QelLogLevel::Info);
        EXPECT_FALSE(rt->Halt());
        EXPECT_EQ(MessagesStartingWith(capture, "QelRT::Halt"), std::vector<std::string>{"QelRT::Halt"});
    }
    ASSERT_TRUE(rt->Run());
    EXPECT_TRUE(rt->Run());  // a second Run does nothing
    EXPECT_EQ(ThreadsNamed("ValEventThread"), 1);
    EXPECT_TRUE(rt->Halt());
    EXPECT_FALSE(rt->Halt());
    EXPECT_TRUE(AllThreadsGone());
}

TEST_F(RuntimeRootTest, TheDestructorHaltsARunningRuntimeAndUnregistersFromTheHub) {
    {
        const auto rt = FastRuntime(hub.dom);
        ASSERT_TRUE(rt->Run());
        ASSERT_TRUE(WaitUntil([] { return ThreadsNamed("DPPollingThread") == 1; }));
    }
    EXPECT_FALSE(hub.dom->HasRTUpdateHandler());
    EXPECT_TRUE(AllThreadsGone());
    // Nothing answers updates any more.
    EXPECT_TRUE(hub.dom->RTUpdate(Code::All, false, 300ms));
}

TEST_F(RuntimeRootTest, WithoutAHubRunStartsNothingAndStillReportsRunning) {
    auto dom = std::make_shared<QelDOM>(hub.container);
    std::weak_ptr<QelDOM> weak = dom;
    hub.dom.reset();
    const auto rt = FastRuntime(dom);
    EXPECT_TRUE(dom->HasRTUpdateHandler());
    dom.reset();
    EXPECT_TRUE(weak.expired());  // the runtime holds the hub weakly
    ASSERT_TRUE(rt->Run());
    EXPECT_TRUE(rt->IsRunning());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ThreadsNamed("ValEventThread"), 0);
    EXPECT_EQ(ThreadsNamed("DpAsyncWriter"), 0);
    EXPECT_TRUE(rt->Halt());
}

TEST_F(RuntimeRootTest, ASecondRuntimeInTheProcessIsWarnedAbout) {
    TestSupport::LogCapture capture(QelLogLevel::Warning);
    {
        QelRT first(hub.dom);
        EXPECT_FALSE(capture.Contains("another runtime"));
        QelRT second(hub.dom);
        EXPECT_TRUE(capture.Contains("QelRT: another runtime exists in this process"));
    }
    capture.Clear();
    QelRT again(hub.dom);
    EXPECT_FALSE(capture.Contains("another runtime"));
}

// The threads each code re-initialises while every thread runs, in order.
std::vector<Thread> ReinitializedBy(std::uint32_t code) {
    switch (code) {
        case 1:
            return {Thread::ValueEvent};
        case 2:
        case 7:
            return {Thread::Scheduler, Thread::Timer};
        case 3:
            return {Thread::Program};
        case 5:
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
    if (code == 2 || code == 7) return timerRunning;
    return code == 0 || code == 4 || code > 8;
}

struct RunningSet {
    bool timer;
    std::vector<Thread> running;
};

TEST_F(RuntimeRootTest, UpdatesReinitialiseTheRunningThreadsOfTheirCodeAndWaitForTimerUpdatesOnly) {
    hub.dom->m_RuntimeConfig.m_bStartProgramThread = true;
    hub.dom->m_RuntimeConfig.m_bStartScheduler = true;
    for (const bool timer : {false}) {
        hub.dom->m_RuntimeConfig.m_bStartTimerThread = timer;
        const auto rt = FastRuntime(hub.dom);
        ReinitLog reinits;
        reinits.Attach(*rt);
        ASSERT_TRUE(rt->Run());
        const std::vector<Thread> running = {Thread::ValueEvent, Thread::Polling};
        for (std::uint32_t code = 0; code <= 9; ++code) {
            for (const auto wait : {0ms, 300ms}) {
                SCOPED_TRACE(testing::Message() << "code " << code << " wait " << wait.count() << " timer " << timer);
                TestSupport::LogCapture capture;
                const auto before = std::chrono::steady_clock::now();
                EXPECT_TRUE(rt->OnRTUpdate(static_cast<Code>(code), wait));
                const auto took = std::chrono::steady_clock::now() - before;

                std::vector<Thread> expected;
                for (Thread t : ReinitializedBy(code))
                    if (std::find(running.begin(), running.end(), t) != running.end()) expected.push_back(t);
                EXPECT_EQ(reinits.Take(), expected);

                const bool waits = Waits(code, timer) && wait > 0ms;
                std::vector<std::string> lines = {"QelRT::OnRTUpdate: called for irt = " + std::to_string(code)};
                if (waits) {
                    lines.push_back("QelRT::OnRTUpdate: wait TimerInitDPsComplete for = 300");
                    lines.push_back("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 0");
                    EXPECT_GE(took, 290ms);
                } else {
                    EXPECT_LT(took, 250ms);
                }
                EXPECT_EQ(MessagesStartingWith(capture, "QelRT::"), lines);
            }
        }
        if (running.size() > 0) {
            // The value-event thread acts on its bit.
            TestSupport::LogCapture capture;
            rt->OnRTUpdate(Code::ValueEvent, 0ms);
            EXPECT_TRUE(WaitUntil([&] { return capture.Contains("ValueEventThread::ThreadFunction: called Reinizialize"); }));
        }
        rt->Halt();
    }
}

TEST_F(RuntimeRootTest, StoppedThreadsAreNotReinitialised) {
    const auto rt = FastRuntime(hub.dom);
    ReinitLog reinits;
    reinits.Attach(*rt);
    for (std::uint32_t code : {0u, 1u, 4u, 8u, 9u, 1000u}) {
        EXPECT_TRUE(rt->OnRTUpdate(static_cast<Code>(code), 0ms));
        EXPECT_TRUE(reinits.Take().empty()) << code;
    }
    // A code read as signed in the log.
    TestSupport::LogCapture capture;
    rt->OnRTUpdate(static_cast<Code>(0xFFFFFFFFu), 0ms);
    EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: called for irt = -1"));
}

TEST_F(RuntimeRootTest, TheFinishedInitialisationEndsAWaitWithOne) {
    const auto rt = FastRuntime(hub.dom);
    ASSERT_TRUE(rt->Run());
    TestSupport::LogCapture capture;
    std::thread host([&] {
        ASSERT_TRUE(WaitUntil([&] { return capture.Contains("wait TimerInitDPsComplete for = "); }));
        EXPECT_TRUE(rt->SetFinishedDPInitEvent());
    });
    const auto before = std::chrono::steady_clock::now();
    // Through the hub, and without limit: only the event ends it.
    EXPECT_TRUE(hub.dom->RTUpdate(Code::All, false, std::chrono::milliseconds::max()));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    host.join();
    EXPECT_TRUE(capture.Contains("QelRT::SetFinishedDPInitEvent: TimerInitDPsComplete event setting"));
    EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 1"));

    // The bit was reset by the wait: the next one runs out.
    capture.Clear();
    EXPECT_TRUE(rt->OnRTUpdate(Code::All, 50ms));
    EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 0"));
    // An event set before the wait is seen at once.
    EXPECT_TRUE(rt->SetFinishedDPInitEvent());
    capture.Clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(rt->OnRTUpdate(Code::AllThreads, 5000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 1"));
    rt->Halt();
}

TEST_F(RuntimeRootTest, AfterHaltWaitsEndAtOnceAndRunWaitsForTheInitialisationAgain) {
    const auto rt = FastRuntime(hub.dom);
    ASSERT_TRUE(rt->Run());
    ASSERT_TRUE(rt->Halt());

    // Halted: the event set is closed.
    EXPECT_FALSE(rt->SetFinishedDPInitEvent());
    {
        TestSupport::LogCapture capture;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(rt->OnRTUpdate(Code::All, 5000ms));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
        EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 0"));
    }

    // Running again: a wait runs its time unless the event comes.
    ASSERT_TRUE(rt->Run());
    {
        TestSupport::LogCapture capture;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(rt->OnRTUpdate(Code::All, 300ms));
        EXPECT_GE(std::chrono::steady_clock::now() - before, 290ms);
        EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 0"));
    }
    EXPECT_TRUE(rt->SetFinishedDPInitEvent());
    {
        TestSupport::LogCapture capture;
        EXPECT_TRUE(rt->OnRTUpdate(Code::All, 5000ms));
        EXPECT_TRUE(capture.Contains("QelRT::OnRTUpdate: wait TimerInitDPsComplete succeded with = 1"));
    }
    rt->Halt();
}

}  // namespace
