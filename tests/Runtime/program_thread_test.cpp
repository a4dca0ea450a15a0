// The program threads: activation of the programs at start and at the
// re-initialise bit with the runtime update between the passes, the end of a
// program's running state once its last scheduled job has run, and the stop
// bit tested between programs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ConditionTestUtil.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMdpMap.h"
#include "Config/qelRule.h"
#include "Runtime/RuntimeTestUtil.h"
#include "Runtime/qelRTPrg.h"
#include "Runtime/qelRTScheduler.h"

namespace {

using namespace std::chrono_literals;
using namespace ConditionTest;
using RuntimeTest::WaitUntil;
using Thread = QelDOM::QelRTThread;

constexpr unsigned int All = 0xFFFFFFFF;

// The runtime-update requests the hub passes on; a closed gate holds them.
class UpdateRecorder {
public:
    struct Request {
        Thread thread;
        std::chrono::milliseconds wait;
        bool operator==(const Request&) const = default;
    };

    explicit UpdateRecorder(QelDOM& dom) : m_dom(dom) {
        m_cookie = dom.RegisterOnRTUpdate([this](Thread thread, std::chrono::milliseconds wait) {
            // The request is recorded before the gate, so a held request already shows up in
            // Requests.
            m_requests.Add({thread, wait});
            gate.Pass();
            // True is what the program thread then logs as a successful update.
            return true;
        });
    }
    // The callback captures this object, so it must be gone from the DOM before the members are.
    ~UpdateRecorder() { m_dom.UnregisterOnRTUpdate(m_cookie); }

    std::vector<Request> Requests() const { return m_requests.Items(); }
    bool WaitFor(std::size_t n) {
        return WaitUntil([&] { return Requests().size() >= n; });
    }

    RuntimeTest::Gate gate;

private:
    QelDOM& m_dom;
    DWORD m_cookie = 0;
    RuntimeTest::LockedList<Request> m_requests;
};

using RuntimeTest::RunningStateWrites;

class ProgramThreadTest : public Fixture {
protected:
    void TearDown() override {
        prg.Stop();
        // The counter is static and covers every scheduler element alive. A derived fixture
        // therefore stops its scheduler before it calls this method, or elements still pending
        // would be counted.
        EXPECT_EQ(QelSchedulerElement::s_count.load(), 0u);
    }

    // An enabled program in collection 15 whose rule watches a switched-off
    // calendar (activation switches it on).
    struct Made {
        std::shared_ptr<QelDOMPrg> program;
        std::shared_ptr<QelCalendarDP> calendar;
    };
    // The calendar's enabled flag is the visible trace of an activation: it starts off, and a test
    // reads it to see whether the program was activated. The active state is stored straight into
    // the program's own state datapoint, which has to exist by then.
    Made MakeProgram(bool active, bool enabled = true, unsigned int id = All) {
        auto program = DOM::AddProgram(*hub.dom, id);
        EXPECT_TRUE(program);
        program->SetEnabled(enabled);
        program->SetFieldHandler("prg");
        program->SetValueType(VT::Binary);
        auto calendar = AddCalendar("06:00:00", "22:00:00", false);
        calendar->SetEnabled(false);
        WatchAsTimerModule(*program->GetRule()->AddCondition(), calendar->GetID());
        auto state = hub.container.GetObjectFromID_ptr<QelVarDP>(program->GetActiveStateDPId());
        EXPECT_TRUE(state);
        Store(*state, Make(VT::Binary, active));
        return {program, calendar};
    }

    static bool Running(const QelDOMPrg& program) { return static_cast<bool>(program.GetValue()); }

    QelRTPrgThread prg;
};

TEST_F(ProgramThreadTest, StartActivatesQualifyingProgramsAroundOneRuntimeUpdate) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, bool>> programs;  // active state, enabled
        std::vector<bool> activated;
    };
    // A program qualifies only if it is both active and enabled. The last two rows show that the
    // update is still requested once when there is nothing to activate.
    const std::vector<Case> cases = {
        {"active, inactive, disabled", {{true, true}, {false, true}, {true, false}}, {true, false, false}},
        {"nothing qualifies", {{false, true}}, {false}},
        {"no programs", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Made> made;
        for (const auto& [active, enabled] : c.programs) made.push_back(MakeProgram(active, enabled));
        UpdateRecorder updates(*hub.dom);
        // The gate closes before Start, so the thread cannot slip past the update before the
        // checks on the first pass.
        updates.gate.Close();
        TestSupport::LogCapture capture;
        ASSERT_TRUE(prg.Start());
        ASSERT_TRUE(updates.gate.WaitForCaller());
        // Pass 1 is done and pass 2 not begun while the update is held.
        for (std::size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(made[i].calendar->IsEnabled(), c.activated[i]) << i;
        EXPECT_FALSE(capture.Contains("Called Program ID"));
        EXPECT_TRUE(capture.Contains("QelRTPrgThread thread: call RTUpdate and wait for = 30000"));
        updates.gate.Open();
        ASSERT_TRUE(WaitUntil([&] { return capture.Contains("QelRTPrgThread thread: RTUpdate succeeded"); }));
        EXPECT_EQ(updates.Requests(), (std::vector<UpdateRecorder::Request>{{Thread::SchedulerAndTimer, 30000ms}}));
        for (std::size_t i = 0; i < made.size(); ++i) {
            // The space at the end keeps one ID from matching a longer one, such as 12 in 123.
            const std::string line = fmt::format("Called Program ID = {} ", made[i].program->GetID());
            if (c.activated[i]) {
                EXPECT_TRUE(WaitUntil([&] { return capture.Contains(line); })) << i;
            } else {
                EXPECT_FALSE(capture.Contains(line)) << i;
            }
        }
        EXPECT_TRUE(prg.Stop());
        EXPECT_TRUE(capture.Contains("QelRTPrgThread thread function stopped"));
        // The next case must not find these programs, since every start goes through all that are
        // present.
        for (const Made& m : made) hub.container.Remove(m.program->GetID());
    }
}

TEST_F(ProgramThreadTest, EachReinitialiseBitRunsTheInitialisationAgain) {
    MakeProgram(true);
    UpdateRecorder updates(*hub.dom);
    // Replaces the 30000 ms the thread otherwise passes on; the value comes back in each recorded
    // request.
    prg.SetUpdateWait(5ms);
    TestSupport::LogCapture capture;
    ASSERT_TRUE(prg.Start());
    ASSERT_TRUE(WaitUntil([&] { return capture.Contains("QelRTPrgThread thread: RTUpdate succeeded"); }));
    updates.gate.Close();
    prg.GetReinitializeEvent().Set();
    // The second run now hangs in its update, so the two bits below are set while it is busy.
    ASSERT_TRUE(updates.gate.WaitForCaller());
    // Requests while it runs: one further run.
    prg.GetReinitializeEvent().Set();
    prg.GetReinitializeEvent().Set();
    updates.gate.Open();
    // One run from Start, one from the first bit and one for the two later bits together make
    // three.
    ASSERT_TRUE(updates.WaitFor(3));
    // Gives a fourth run, which would be wrong, time to show up in the list.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(updates.Requests(), (std::vector<UpdateRecorder::Request>(3, {Thread::SchedulerAndTimer, 5ms})));
}

// Connects a scheduler to the program thread. The scheduler's time is the ticks counter, so jobs
// fall due when a test says so and not by real time.
class RunningStateTest : public ProgramThreadTest {
protected:
    void SetUp() override {
        scheduler.SetClock([this] { return ticks.load(); });
        ASSERT_TRUE(scheduler.Start());
        // The hub takes entries only once the started scheduler is ready for them, so this repeats
        // until one is accepted.
        ASSERT_TRUE(WaitUntil([&] { return hub.dom->AddSchedulerEntry(1, All, QELVALUE(), 0, 0, ""); }));
        cookie = scheduler.RegisterNotifyForSchedulerEntry([this](unsigned int id) {
            // The report goes to the program thread first and is noted afterwards. Once Reports
            // counts it, it has therefore been handed over, and a marker sent later queues behind
            // it.
            prg.OnNotifyFromScheduler(id);
            std::lock_guard lock(reportedLock);
            reported.push_back(id);
            return true;
        });
        target = AddDP("Target", VT::Binary);
        marker = MakeProgram(false).program;
    }
    void TearDown() override {
        // The callback uses this fixture and the program thread, so it is removed before either
        // the scheduler or the program thread stops.
        scheduler.UnregisterNotifyForSchedulerEntry(cookie);
        scheduler.Stop();
        ProgramThreadTest::TearDown();
    }

    // The marker program's report is handled after every report before it.
    bool HandledSoFar() {
        // The marker is set running so that its fall back to false can be observed. This needs a
        // started program thread, because a report sent to a stopped one is dropped and the wait
        // would fail.
        marker->SetRunningState(true);
        prg.OnNotifyFromScheduler(marker->GetID());
        return WaitUntil([&] { return !Running(*marker); });
    }
    void RunDue(std::int64_t seconds) {
        // The time moves first; Reinitialize then makes the scheduler look at its entries again,
        // where it would otherwise sleep on with a wait worked out from the old time.
        ticks.fetch_add(seconds);
        scheduler.Reinitialize();
    }
    // Reports of `id` the scheduler has handed to the program thread.
    std::size_t Reports(unsigned int id) {
        std::lock_guard lock(reportedLock);
        return static_cast<std::size_t>(std::count(reported.begin(), reported.end(), id));
    }

    std::atomic<std::int64_t> ticks{1000};
    SchedulerRT scheduler;
    DWORD cookie = 0;
    std::shared_ptr<QelVarDP> target;
    std::shared_ptr<QelDOMPrg> marker;
    std::mutex reportedLock;
    std::vector<unsigned int> reported;
};

TEST_F(RunningStateTest, OnlyTheLastJobOfAProgramEndsItsRunningState) {
    auto program = MakeProgram(false, true, 1234).program;
    ASSERT_EQ(program->GetID(), 1234u);
    UpdateRecorder updates(*hub.dom);
    ASSERT_TRUE(prg.Start());
    ASSERT_TRUE(updates.WaitFor(1));
    RunningStateWrites writes;
    ASSERT_TRUE(program->SetRunningState(true));
    // With the ticks at 1000, the first job falls due at 1001 and the second at 1002, so each
    // RunDue(1) below releases exactly one.
    ASSERT_TRUE(hub.dom->AddSchedulerEntry(1234, target->GetID(), Make(VT::Binary, true), 1, 0, "a"));
    ASSERT_TRUE(hub.dom->AddSchedulerEntry(1234, target->GetID(), Make(VT::Binary, false), 2, 0, "b"));
    TestSupport::LogCapture capture;

    RunDue(1);
    // The report follows the write: the marker must queue behind it.
    ASSERT_TRUE(WaitUntil([&] { return Reports(1234) == 1; }));
    // The first job writes true and the second false, so true here means that only the first has
    // run.
    ASSERT_TRUE(target->GetValue().Data.Byte != 0);
    ASSERT_TRUE(HandledSoFar());
    EXPECT_TRUE(Running(*program)) << "the second job is pending";

    RunDue(1);
    EXPECT_TRUE(WaitUntil([&] { return !Running(*program); }));
    EXPECT_TRUE(WaitUntil([&] {
        return capture.Contains("QelRTPrgThread::OnNotifyFromScheduler-> SetRunningState 'stop' succeeded for program ID = 1234");
    }));
    std::vector<std::string> stopThreads;
    for (const auto& entry : writes.Entries())
        if (entry.id == 1234 && !entry.running) stopThreads.push_back(entry.thread);
    // Exactly one stop is expected, written by the notify thread and not by the scheduler or the
    // test. Writes that set the state to running are left out of the list.
    EXPECT_EQ(stopThreads, (std::vector<std::string>{"QelRTPrgNotify"}));
}

TEST_F(RunningStateTest, ReportsForOtherObjectsChangeNothing) {
    UpdateRecorder updates(*hub.dom);
    ASSERT_TRUE(prg.Start());
    ASSERT_TRUE(updates.WaitFor(1));
    // The map is an existing object that is no program; the program removed below gives an ID that
    // resolves to nothing.
    auto map = DOM::AddMapDP(*hub.dom, All, false);
    ASSERT_TRUE(map);
    QELVALUE before = map->GetValue();
    DWORD deletedId = 0;
    {
        auto gone = MakeProgram(false).program;
        deletedId = gone->GetID();
        hub.container.Remove(deletedId);
    }
    RunningStateWrites writes;
    TestSupport::LogCapture capture;
    prg.OnNotifyFromScheduler(map->GetID());
    prg.OnNotifyFromScheduler(deletedId);
    // Both reports were queued before the marker's, so they have been handled by the time the
    // checks run.
    ASSERT_TRUE(HandledSoFar());
    EXPECT_EQ(map->GetValue().Type, before.Type);
    EXPECT_FALSE(capture.Contains(fmt::format("program ID = {}", map->GetID())));
    EXPECT_FALSE(capture.Contains(fmt::format("program ID = {}", deletedId)));
    for (const auto& entry : writes.Entries()) EXPECT_EQ(entry.id, marker->GetID());
}

TEST_F(RunningStateTest, ReportsWhileStopped) {
    auto queued = MakeProgram(false).program;
    auto dropped = MakeProgram(false).program;
    queued->SetRunningState(true);
    dropped->SetRunningState(true);
    // OnNotifyFromScheduler looks at whether the thread runs, while AddEntryToNotifyList puts the
    // ID on the list regardless.
    prg.OnNotifyFromScheduler(dropped->GetID());  // not running: dropped
    prg.AddEntryToNotifyList(queued->GetID());    // queued: handled after Start
    EXPECT_TRUE(Running(*queued));
    UpdateRecorder updates(*hub.dom);
    ASSERT_TRUE(prg.Start());
    EXPECT_TRUE(WaitUntil([&] { return !Running(*queued); }));
    // The marker has passed through the list, so a program still running after it shows that its
    // report was never queued.
    ASSERT_TRUE(HandledSoFar());
    EXPECT_TRUE(Running(*dropped));
}

TEST(ProgramThreadWithoutPrograms, EndsAfterItsInfoLinesAndDropsReports) {
    DestroyGlobalContainer();
    // This makes a new, empty container, so the thread finds a container but no programs in it,
    // logs that and ends without a Stop.
    GetGlobalContainer();  // no hub, no collection 15
    {
        TestSupport::LogCapture capture(QelLogLevel::Info);
        QelRTPrgThread prg;
        ASSERT_TRUE(prg.Start());
        EXPECT_TRUE(WaitUntil([&] { return !prg.IsRunning(); }));
        EXPECT_TRUE(capture.Contains("QelRTPrgThread thread function started"));
        EXPECT_TRUE(capture.Contains("QelRTPrgThread thread: No programs defined (return 0)."));
        EXPECT_FALSE(prg.InitAllPrograms());
        prg.Stop();
    }
    DestroyGlobalContainer();
}

// Slows every read of an active-state datapoint, and so each activation.
class SlowActivation {
public:
    explicit SlowActivation(std::chrono::milliseconds each) : m_each(each) {
        // The handler is a static function registered without a context, so it finds its object
        // through this pointer. It is set before the handler is installed and cleared after the
        // handler is removed; only one instance may exist at a time.
        s_self = this;
        QelDP::SetDefaultReadHandler(&Read, nullptr);
    }
    ~SlowActivation() {
        QelDP::SetDefaultReadHandler(nullptr, nullptr);
        s_self = nullptr;
    }
    int Reads() const { return m_reads.load(); }

private:
    static bool Read(void*, std::string_view, const QelDP& dp, QELVALUE& value, std::string_view) {
        // Counts on entry, before the sleep, so a test can see a read that is still in progress.
        ++s_self->m_reads;
        std::this_thread::sleep_for(s_self->m_each);
        // Hands back the stored value unchanged, so the delay does not alter which programs
        // qualify.
        value = dp.GetValue();
        return true;
    }

    static inline SlowActivation* s_self = nullptr;
    std::chrono::milliseconds m_each;
    std::atomic<int> m_reads{0};
};

TEST_F(ProgramThreadTest, StopDuringAStartWithManyActivationsEndsAfterTheCurrentOne) {
    for (int i = 0; i < 50; ++i) {
        auto program = MakeProgram(true).program;
        hub.container.GetObjectFromID_ptr<QelVarDP>(program->GetActiveStateDPId())->SetFieldHandler("state");
    }
    // Fifty activations at 200 ms or more would take at least 10 s. A Stop that returns in under 2
    // s therefore cannot have waited for them all.
    SlowActivation slow(200ms);
    UpdateRecorder updates(*hub.dom);
    TestSupport::LogCapture capture(QelLogLevel::Info);
    ASSERT_TRUE(prg.Start());
    // Makes sure Stop arrives in the middle of an activation and not before the first one.
    ASSERT_TRUE(WaitUntil([&] { return slow.Reads() >= 1; }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(prg.Stop());
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 2000ms);
    EXPECT_FALSE(capture.Contains("canceled"));
    EXPECT_LT(slow.Reads(), 50);
    EXPECT_TRUE(updates.Requests().empty()) << "stopped before the update";
}

}  // namespace
