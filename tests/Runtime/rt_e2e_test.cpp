/*
 * Drives a complete runtime from the outside: a thread posing as the bus sets a datapoint, and the
 * tests check which field writes, announcements, stored values and long-poll answers follow. The
 * first group covers links between two datapoints, the second a program whose delayed write goes
 * through the scheduler on a clock the test moves, the third a client waiting in a long poll.
 * Results arrive on other threads, so expected events are awaited with a limit, while a short
 * sleep stands in for events that must not happen. Datapoints, links and programs are set up
 * before the runtime starts.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/qelCondition.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDOMdpVar.h"
#include "Config/qelDestination.h"
#include "Config/qelRule.h"
#include "Runtime/LongPollAnswer.h"
#include "Runtime/RuntimeE2EUtil.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace RuntimeE2E;
using RuntimeTest::WaitUntil;
using VT = QelValueType;

// The value changes a datapoint's container announces, with their threads.
class Announcements {
public:
    // The callback captures this and runs on whichever thread announces the change, hence the
    // locked list and the cookie kept for unregistering.
    explicit Announcements(QelDomContainer& container) : m_container(container) {
        m_cookie = container.RegisterOnValueChangeAll(
            [this](unsigned int id, const QELVALUE& value, const QELVALUE&, bool, const std::string& source) {
                // The thread name is taken inside the callback, so it is the name of the
                // announcing thread and not of the test.
                m_seen.Add({id, value, 0, RuntimeTest::ThreadName(), {}, source});
            });
    }
    // Has to unregister before the members go, or a later change would call into a destroyed list.
    ~Announcements() { m_container.UnregisterOnValueChangeAll(m_cookie); }
    std::vector<Write> Of(DWORD id) const {
        // Filters a copy, so callers can index the result while further changes come in.
        std::vector<Write> out = m_seen.Items();
        std::erase_if(out, [id](const Write& w) { return w.id != id; });
        return out;
    }

private:
    QelDomContainer& m_container;
    DWORD m_cookie = 0;
    RuntimeTest::LockedList<Write> m_seen;
};

// The bus sets a datapoint as the host's KNX stack does on a telegram.
void FromBus(QelKnxDP& dp, const QELVALUE& value) {
    // A thread of its own keeps the setter's name apart from the runtime's threads. The join means
    // that SetValue has returned, not that the change has already reached its targets.
    std::thread bus([&] {
        pthread_setname_np(pthread_self(), "KnxBus");
        dp.SetValue(value, false, false, "");
    });
    bus.join();
}

class RuntimePropagation : public testing::Test {
protected:
    // Sits in the base class, so it is built before the project of a derived fixture and destroyed
    // after it.
    KnxBus bus;
};

// One project per test.
class RuntimePropagationProject : public RuntimePropagation {
protected:
    Project project;
};

TEST_F(RuntimePropagation, AChangeReachesTheLinkTargetOnceOnTheThreadItsWritePathNames) {
    struct Case {
        const char* name;
        bool writeScheduler;
        const char* thread;
    };
    // Each round has its own project and runtime, but the bus is shared and keeps its writes.
    for (const Case& c : {Case{"direct write", false, "ValEventThread"}, Case{"write scheduler", true, "DpAsyncWriter"}}) {
        SCOPED_TRACE(c.name);
        Project p;
        auto a = p.Knx("A", VT::Binary, "1/1/1");
        auto b = p.Knx("B", VT::Binary, "1/1/2");
        auto link = p.Link("L", *a, *b);
        b->SetUseWriteScheduler(c.writeScheduler);
        Announcements announced(p.hub.container);
        bus.onWrite = {};
        // Counts are taken relative to this: the second round starts with the one write of the
        // first and expects two.
        const std::size_t before = bus.Count();
        p.Run({a->GetID()});

        FromBus(*a, Binary(true));
        ASSERT_TRUE(bus.WaitForCount(before + 1));
        // The announcement comes from another thread than the field write, so the write alone does
        // not prove that it is there.
        ASSERT_TRUE(WaitUntil([&] { return announced.Of(b->GetID()).size() == 1; }));
        std::this_thread::sleep_for(50ms);  // room for a second write
        const std::vector<Write> writes = bus.Writes();
        ASSERT_EQ(writes.size(), before + 1);
        const Write& w = writes.back();
        EXPECT_EQ(w.id, b->GetID());
        EXPECT_EQ(w.value, Binary(true));
        EXPECT_EQ(w.triggerId, a->GetID());
        EXPECT_EQ(w.thread, c.thread);
        EXPECT_NE(w.storedBefore, Binary(true)) << "stored only after the field write";
        EXPECT_EQ(b->GetValue(), Binary(true));
        EXPECT_EQ(announced.Of(b->GetID())[0].thread, "QelEvNtfyHndlr");
        EXPECT_EQ(announced.Of(b->GetID())[0].value, Binary(true));
        EXPECT_EQ(link->GetValue(), Binary(true));

        // Halted inside the loop, so that the next round counts and names only threads of its own
        // runtime.
        EXPECT_TRUE(p.rt->Halt());
        EXPECT_TRUE(NoRuntimeThreadLeft());
    }
}

TEST_F(RuntimePropagationProject, AFailedFieldWriteStoresNothing) {
    auto a = project.Knx("A", VT::Binary, "1/1/1");
    auto b = project.Knx("B", VT::Binary, "1/1/2");
    project.Link("L", *a, *b);
    // The bus still records the write but reports it as failed, which is why the count below
    // reaches 1.
    bus.result = false;
    project.Run({a->GetID()});
    FromBus(*a, Binary(true));
    ASSERT_TRUE(bus.WaitForCount(1));
    // Leaves time for a wrong store to happen; there is no event to wait for when nothing is
    // stored.
    std::this_thread::sleep_for(50ms);
    EXPECT_NE(b->GetValue(), Binary(true));
    project.rt->Halt();
}

TEST_F(RuntimePropagationProject, ADisabledLinkWritesNothingOnceTheRuntimeHasBeenUpdated) {
    auto a = project.Knx("A", VT::Binary, "1/1/1");
    auto b = project.Knx("B", VT::Binary, "1/1/2");
    auto link = project.Link("L", *a, *b);
    project.Run({a->GetID()});
    link->SetEnabled(false);
    // A wait of 0 ms returns before the event thread has acted on the update, so the next step
    // polls the table until the source's id is gone. A change sent earlier could still find the
    // old entry.
    ASSERT_TRUE(project.hub.dom->RTUpdate(QelDOM::QelRTThread::ValueEvent, true, 0ms));
    ASSERT_TRUE(WaitUntil([&] {
        DWORD index = 0;
        return !project.hub.dom->m_ValueEventing.BSearch(a->GetID(), index);
    }));
    FromBus(*a, Binary(true));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(bus.Count(), 0u);
    EXPECT_NE(b->GetValue(), Binary(true));
    project.rt->Halt();
}

// 1000 changes while the first write is held (a hook as slow as it gets):
// every change is either written, in order, or counted lost. The link's and
// the target's own changes enter the same ring, so the newest change can be
// among the lost.
TEST_F(RuntimePropagationProject, ABurstBehindASlowHookLosesNothingUncounted) {
    auto a = project.Knx("A", VT::Integer, "1/1/1");
    auto b = project.Knx("B", VT::Integer, "1/1/2");
    project.Link("L", *a, *b);
    RuntimeTest::Gate gate;
    // Closed before the runtime starts, so the very first write blocks in the hook.
    gate.Close();
    bus.onWrite = [&] { gate.Pass(); };
    project.Run({a->GetID()});
    TestSupport::LogCapture capture(QelLogLevel::Error);
    constexpr int Changes = 1000;
    std::thread burst([&] {
        // Rising values from 1 make each change distinct, so the written values show both order
        // and gaps.
        for (int i = 1; i <= Changes; ++i) a->SetValue(Make(VT::Integer, i), false, false, "");
    });
    // From here on a write is held in the hook. One change is held there and at most 499 fit into
    // a ring of 500 slots, so of 1000 changes at least 1000 - 1 - 499 = 500 are lost. The wait for
    // that count follows.
    ASSERT_TRUE(gate.WaitForCaller());
    // Ends the calls to SetValue only; the changes may still be on their way to the ring.
    burst.join();
    // The notify handler has handed every change to the ring before the gate opens.
    ASSERT_TRUE(WaitUntil([&] { return capture.Contains("LostCounter:500"); }));
    gate.Open();
    // Settled: the ring is empty and nothing is written any more.
    const auto& ring = project.rt->GetValueEventThread().GetEventBuffer();
    std::size_t settled = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!ring.IsEmpty()) return false;
            const std::size_t now = bus.Count();
            std::this_thread::sleep_for(50ms);
            // exchange stores the new count and returns the one of the look before. With counts of
            // 480, 499 and 499 the third look succeeds. The ring is checked again because an entry
            // may have come in during the sleep.
            return std::exchange(settled, now) == now && ring.IsEmpty();
        },
        30s));
    // Stops the threads but keeps the runtime object, so the reference to the ring stays valid for
    // the counter read at the end.
    project.rt->Halt();

    int lost = 0;
    for (const std::string& m : capture.Messages()) {
        const std::string prefix = "Lost element of ValueEventRingBuffer! LostCounter:";
        // The logged number is a running total, so the highest one is the number of losses.
        if (m.rfind(prefix, 0) == 0) lost = std::max(lost, std::stoi(m.substr(prefix.size())));
    }
    const std::vector<Write> writes = bus.Writes();
    // At least, not exactly: a lost entry may be a change of the link or the target, which stood
    // for no write of its own.
    EXPECT_GE(static_cast<int>(writes.size()) + lost, Changes);
    EXPECT_LE(writes.size(), static_cast<std::size_t>(Changes));
    // Below the first value, 1, so the first write passes whichever change it carries.
    int last = 0;
    for (const Write& w : writes) {
        EXPECT_EQ(w.id, b->GetID());
        EXPECT_GT(static_cast<int>(w.value.Data.Long), last) << "in the order of the changes";
        last = static_cast<int>(w.value.Data.Long);
    }
    EXPECT_GT(writes.size(), 1u) << "written again after the hook was released";
    EXPECT_EQ(static_cast<DWORD>(lost), ring.GetLostCounter()) << "one line per loss";
    EXPECT_TRUE(NoRuntimeThreadLeft());
}

using RuntimeTest::RunningStateWrites;

// Program P, active: "A = true" (a trigger) writes B := true two seconds
// later through the scheduler, whose seconds the test moves.
class RuntimeDelayedWrite : public RuntimePropagation {
protected:
    void SetUp() override {
        a = project.Knx("A", VT::Binary, "1/1/1");
        b = project.Knx("B", VT::Binary, "1/1/2");
        program = DOM::AddProgram(*project.hub.dom, NoId);
        program->SetName("P");
        program->SetValueType(VT::Binary);
        program->SetFieldHandler("prg");
        program->SetRestart(true);
        // Whether the program is active is the value of a separate datapoint, which has to be true
        // before the trigger can start anything.
        auto active = project.hub.container.GetObjectFromID_ptr<QelVarDP>(program->GetActiveStateDPId());
        ASSERT_TRUE(active);
        active->SetValue(Binary(true), true, false, "");
        const auto rule = program->GetRule();
        QelSingleCondition* single = rule->AddCondition()->AddSingleCondition();
        single->m_ConditionType = QelSingleCondition::DP_EXACTVALUE;
        single->m_TriggerType = QelSingleCondition::DP_VALUE_UPDATE;
        // The left side is a reference and not a value: its type is ObjectId and its number the id
        // of A.
        single->m_valLeft = QELVALUE(VT::ObjectId);
        single->m_valLeft.Data.DWord = a->GetID();
        single->m_valLeft.State = QelValueState::Missing;
        single->m_valRight1 = Binary(true);
        single->m_bRight1Converted = true;
        QelDestination& actions = *rule->GetDestinationObject();
        actions.AddDestinationDP(b->GetID(), true);
        actions.GetSingleDestinationAt(0)->m_Value = Binary(true);
        QELVALUE delay(VT::Delay);
        // Two seconds; the tests step the clock across this limit.
        delay.Data.Time.SetTime(0, 0, 2, false);
        actions.GetSingleDestinationAt(0)->m_Delay = delay;

        // Built by hand and not through the project, because the clock must be replaced before the
        // scheduler thread starts.
        rt = std::make_unique<QelRT>(project.hub.dom);
        rt->SetStartPause(0ms);
        rt->SetJoinTimeout(300ms);
        // Called from the scheduler's side while the test changes the number, so the number is
        // atomic.
        rt->GetScheduler().SetClock([this] { return seconds.load(); });
        RunAndReportTimers(*rt, *project.hub.dom);
        // A change sent before A is in the table could pass without starting the program.
        ASSERT_TRUE(project.WaitForTable({a->GetID()}));
        // The counter is static and so shared by the tests of the process; elements left by an
        // earlier one would falsify the limit test.
        ASSERT_EQ(QelSchedulerElement::s_count.load(), 0u);
    }
    void TearDown() override {
        // This runs even if SetUp stopped at a failed assertion, when there may be no runtime yet.
        if (rt) rt->Halt();
        EXPECT_TRUE(NoRuntimeThreadLeft());
        // Checked after the halt, so jobs still pending at the end of a test must have been
        // released with it.
        EXPECT_EQ(QelSchedulerElement::s_count.load(), 0u);
    }
    // Moves the scheduler's clock and lets it look again.
    void Advance(std::int64_t by) {
        // The time moves first, so that the scheduler sees the new second when it looks again.
        seconds += by;
        rt->GetScheduler().Reinitialize();
    }
    bool Pending() const { return project.hub.dom->ExistSchedulerEntry(program->GetID()); }
    // A program's own value is its running state.
    bool Running() const { return static_cast<bool>(program->GetValue()); }
    std::size_t WritesOfB() const {
        std::size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const Write& w : bus.Writes()) n += w.id == b->GetID();
        return n;
    }
    // Nothing more is written within a moment.
    bool StaysAt(std::size_t writes) const {
        std::this_thread::sleep_for(100ms);
        return WritesOfB() == writes;
    }

    Project project;
    RunningStateWrites runningStates;
    std::atomic<std::int64_t> seconds{1000};
    std::shared_ptr<QelKnxDP> a, b;
    std::shared_ptr<QelDOMPrg> program;
    std::unique_ptr<QelRT> rt;
};

TEST_F(RuntimeDelayedWrite, TheSchedulerWritesTheTargetWhenDueAndTheProgramStopsRunning) {
    Announcements announced(project.hub.container);
    FromBus(*a, Binary(true));
    ASSERT_TRUE(WaitUntil([&] { return Pending() && Running(); }));
    EXPECT_TRUE(StaysAt(0));
    // The job was added at second 1000 and is due at 1002. This step reaches 1001, the next one
    // 1002.
    Advance(1);
    EXPECT_TRUE(StaysAt(0)) << "due after two seconds, not one";
    Advance(1);
    ASSERT_TRUE(bus.WaitForCount(1));
    const Write w = bus.Writes()[0];
    EXPECT_EQ(w.id, b->GetID());
    EXPECT_EQ(w.value, Binary(true));
    EXPECT_EQ(w.triggerId, a->GetID());
    EXPECT_EQ(w.thread, "SchedulerThread");
    ASSERT_TRUE(WaitUntil([&] { return announced.Of(b->GetID()).size() == 1; }));
    EXPECT_EQ(announced.Of(b->GetID())[0].source, "") << "the job's source, from the user text \"s:\"";
    EXPECT_EQ(b->GetValue(), Binary(true));

    // The program thread ends the running state after the write, so this needs a wait of its own.
    ASSERT_TRUE(WaitUntil([&] { return !Running(); }));
    EXPECT_FALSE(Pending());
    // The state is stored before its write hook runs.
    ASSERT_TRUE(WaitUntil([&] {
        const auto states = runningStates.Entries();
        return !states.empty() && !states.back().running;
    }));
    const auto states = runningStates.Entries();
    EXPECT_EQ(states.back().id, program->GetID());
    EXPECT_FALSE(states.back().running);
    EXPECT_EQ(states.back().thread, "QelRTPrgNotify");
    // Still one write: the job left the list when it ran and is not repeated.
    EXPECT_TRUE(StaysAt(1));
}

TEST_F(RuntimeDelayedWrite, StoppingOrRestartingTheProgramRemovesItsJob) {
    FromBus(*a, Binary(true));
    ASSERT_TRUE(WaitUntil([&] { return Pending() && Running(); }));
    // Stop: the job goes, the program stops running.
    EXPECT_TRUE(program->SetState(Binary(false), QelObject::InvalidId));
    // No wait here: the job must be gone by the time SetState returns.
    EXPECT_FALSE(Pending());
    EXPECT_FALSE(Running());
    // Goes past the two seconds, so a job left behind would write now.
    Advance(3);
    EXPECT_TRUE(StaysAt(0));

    // Restart while a job is pending: the old job goes, the new one is due
    // two seconds after the restart.
    EXPECT_TRUE(program->SetState(Binary(true), a->GetID()));
    // The clock stands at 1003, so this job is due at 1005. The second restart at 1004 replaces it
    // with one due at 1006. Nothing may be written at 1005, which would be the old job, and
    // exactly one write comes at 1006.
    ASSERT_TRUE(Pending());
    Advance(1);
    EXPECT_TRUE(program->SetState(Binary(true), a->GetID()));
    Advance(1);
    EXPECT_TRUE(StaysAt(0));
    Advance(1);
    ASSERT_TRUE(bus.WaitForCount(1));
    EXPECT_TRUE(StaysAt(1));
    EXPECT_TRUE(WaitUntil([&] { return !Running(); }));
}

TEST_F(RuntimeDelayedWrite, TheJobBeyondAThousandIsRefusedWithBothLines) {
    // Each job lies 60 seconds ahead of a clock that stands still here, so none runs and the list
    // stays full.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(project.hub.dom->AddSchedulerEntry(5000 + i, b->GetID(), Binary(false), 60, 0, "host")) << i;
    // Starts after the list is filled, so the lines below belong to the program's job.
    TestSupport::LogCapture capture(QelLogLevel::Error);
    FromBus(*a, Binary(true));
    ASSERT_TRUE(WaitUntil([&] { return capture.Contains("add to scheduler failed"); }));
    EXPECT_TRUE(capture.Contains("max number of QelSchedulerElements reached -> can not add action to Scheduler list"));
    EXPECT_TRUE(capture.Contains("SchedulerRT::Add(): failed added element - id= " + std::to_string(program->GetID()) +
                                 "; oid= " + std::to_string(b->GetID())));
    EXPECT_FALSE(Pending());
    // The refused element must not stay counted.
    EXPECT_EQ(QelSchedulerElement::s_count.load(), 1000u);
}

// Client 1 watches A and B; a host thread waits in its long poll.
class RuntimeLongPoll : public RuntimePropagationProject {
protected:
    void SetUp() override {
        a = project.Knx("A", VT::Binary, "1/1/1");
        b = project.Knx("B", VT::String, "1/1/2");
        project.Run();
        // Clients can register only with a running event thread; until then the call returns 0 and
        // is repeated.
        ASSERT_TRUE(WaitUntil([&] { return project.rt->GetEventThread().IsRunning(); }));
        ASSERT_TRUE(WaitUntil([&] { return (client = project.hub.dom->RegisterClientForEvent()) != 0; }));
        // The result is the number of ids the client now watches, hence 1 and then 2.
        EXPECT_EQ(project.hub.dom->ClientEventRequestAddObjectID(client, a->GetID()), 1u);
        EXPECT_EQ(project.hub.dom->ClientEventRequestAddObjectID(client, b->GetID()), 2u);
    }
    void TearDown() override {
        project.rt->Halt();
        EXPECT_TRUE(NoRuntimeThreadLeft());
    }

    std::shared_ptr<QelKnxDP> a, b;
    DWORD client = 0;
};

// The collect window is measured in whole seconds of the clock, so a poll
// that started just before a second turns may answer the first change alone:
// the host polls until both have come.
TEST_F(RuntimeLongPoll, ChangesOfWatchedDatapointsComeBackAsParsableXml) {
    EXPECT_EQ(client, 1u);
    // 5000 ms is the longest wait for a first change, 200 ms the window for collecting more.
    project.rt->GetEventThread().GetHandler().SetPollTimes(client, 5000ms, 200ms);
    std::vector<LongPoll::Object> objects;
    std::atomic<bool> polling{false};
    std::thread host([&] {
        // Only this thread touches the list until the join, so it needs no lock. Two answers with
        // one change each do as well as one answer with both.
        while (objects.size() < 2) {
            std::string out;
            polling = true;
            const DWORD count = project.hub.dom->ClientEventPollData(client, out);
            const LongPoll::Answer answer = LongPoll::Parse(out);
            // A fatal assertion in here leaves just the lambda; the test itself then stops at the
            // size check after the join.
            ASSERT_TRUE(answer.parsed) << out;
            ASSERT_GT(count, 0u) << "no change within 5000 ms";
            EXPECT_EQ(answer.count, std::to_string(count));
            ASSERT_EQ(answer.objects.size(), count) << out;
            objects.insert(objects.end(), answer.objects.begin(), answer.objects.end());
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return polling.load(); }));
    // The flag is set just before the call, so this covers the step from the flag into the poll.
    std::this_thread::sleep_for(20ms);  // waiting in the poll
    FromBus(*a, Binary(true));
    // The text contains characters with a meaning in XML, so it comes back unchanged only if it is
    // escaped in the answer.
    FromBus(*b, Make(VT::String, "x<y&z"));
    host.join();

    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].id, a->GetID());
    EXPECT_EQ(objects[1].id, b->GetID());
    for (const LongPoll::Object& o : objects) {
        const auto dp = project.hub.container.GetObjectFromID_ptr<QelKnxDP>(o.id);
        ASSERT_TRUE(dp) << o.id;
        const QelValueType type = static_cast<QelValueType>(o.type);
        EXPECT_EQ(type, dp->GetValueType());
        // The type is set first, so that the assigned text is read as a value of the datapoint's
        // own type.
        QELVALUE back(type);
        back = std::string_view(o.value);
        EXPECT_EQ(back, dp->GetValue()) << o.value;
    }
    EXPECT_EQ(objects[1].value, "x<y&z");
}

TEST_F(RuntimeLongPoll, AQuietPollReturnsNothingAndAFourthClientIsRefused) {
    project.rt->GetEventThread().GetHandler().SetPollTimes(client, 300ms, 100ms);
    std::string out = "untouched";
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(project.hub.dom->ClientEventPollData(client, out), 0u);
    // A little under the 300 ms set above, as room for the timing of waits.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
    EXPECT_EQ(out, "untouched");

    // SetUp already holds client 1, so two more fit and the next call gets 0.
    EXPECT_EQ(project.hub.dom->RegisterClientForEvent(), 2u);
    EXPECT_EQ(project.hub.dom->RegisterClientForEvent(), 3u);
    EXPECT_EQ(project.hub.dom->RegisterClientForEvent(), 0u);
}

TEST_F(RuntimeLongPoll, HaltEndsAWaitingPoll) {
    std::string out = "untouched";
    std::atomic<bool> returned{false};
    // Starts at 1, so the 0 expected at the end must come from the poll.
    DWORD count = 1;
    std::thread host([&] {
        count = project.hub.dom->ClientEventPollData(client, out);  // 120000 ms unless stopped
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(project.rt->Halt());
    host.join();
    // Far below the 120000 ms the poll would otherwise last, so only the halt can have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(out, "untouched");
}

}  // namespace
