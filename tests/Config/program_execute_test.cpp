// Program runs: the gate, the stop request, the trigger delay, the trigger
// flags, the restart rule and the running state, with the fake scheduler
// performing the filed writes; and the motion light with delayed off.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ConditionTestUtil.h"
#include "Config/FakeScheduler.h"
#include "Config/qelDOMPrg.h"
#include "Config/qelDestination.h"
#include "Config/qelRule.h"

using namespace ConditionTest;
using SchedulerTest::FakeScheduler;
using std::chrono::seconds;

namespace {

// Trigger id for a write that no datapoint caused. It decides how a Binary false is taken: with
// this id it is a stop request, with a datapoint's id it is a trigger like any other value.
constexpr unsigned int NoTrigger = 0xFFFFFFFFu;

// Every test starts with the same program: one condition on Motion and two writes to Light, so a
// run that goes through files two scheduler entries. Nothing happens by itself. A test moves the
// clock, calls Motion() to trigger and RunDue() to have the due writes performed.
class ProgramRun : public Fixture {
protected:
    void SetUp() override {
        motion = AddDP("Motion", VT::Integer, Make(VT::Integer, 0));
        light = AddDP("Light", VT::Binary, Make(VT::Binary, false));
        program = hub.container.CreateObject_ptr<QelDOMPrg>(QelObjectHandler::Managed, "MotionLight", 0xFFFFFFFFu);
        // The program's own value is its running state, which Running() reads as a bool.
        program->SetValueType(VT::Binary);
        rule = program->GetRule();
        // "Motion = 1" on update; Light := 1 at once, Light := 0 after two minutes.
        Single* single = rule->AddCondition()->AddSingleCondition();
        single->m_ConditionType = Single::DP_EXACTVALUE;
        single->m_TriggerType = Single::DP_VALUE_UPDATE;
        // The left side refers to the datapoint, so the rule compares what Motion holds at
        // evaluation, not the value handed to SetState.
        single->m_valLeft = Ref(motion->GetID());
        single->m_valRight1 = Make(VT::Integer, 1);
        single->m_bRight1Converted = true;
        QelDestination& destination = *rule->GetDestinationObject();
        // The same light is added twice on purpose. The entries are reached by index in the order
        // of adding: 0 is the switch on, 1 the delayed switch off.
        destination.AddDestinationDP(light->GetID(), true);
        destination.AddDestinationDP(light->GetID(), true);
        destination.GetSingleDestinationAt(0)->m_Value = Make(VT::Binary, true);
        destination.GetSingleDestinationAt(1)->m_Value = Make(VT::Binary, false);
        QELVALUE delay(VT::Delay);
        // Hours, minutes, seconds: 0, 2, 0 is the 120 seconds that the tests add to the current
        // time to find when the off is due.
        delay.Data.Time.SetTime(0, 2, 0, false);
        destination.GetSingleDestinationAt(1)->m_Delay = delay;
    }

    // The motion sensor reports 1, as the runtime hands its change to the program.
    bool Motion() {
        // Store first: the rule reads the datapoint, so with the old value still in Motion the
        // condition would be evaluated against 0 and nothing would be filed.
        Store(*motion, Make(VT::Integer, 1));
        return program->SetState(Make(VT::Integer, 1), motion->GetID());
    }
    std::shared_ptr<QelVarDP> Get(DWORD id) const { return hub.container.GetObjectFromID_ptr<QelVarDP>(id); }
    bool LightOn() const { return static_cast<bool>(light->GetValue()); }
    bool Running() const { return static_cast<bool>(program->GetValue()); }
    // The runtime's program notify step after each job.
    void RunDue() {
        // The due writes have to go first. Asked before them, the scheduler would still hold the
        // last entry and the program would stay in the running state after its final write.
        scheduler.RunDue();
        if (!hub.dom->ExistSchedulerEntry(program->GetID())) program->SetRunningState(false);
    }

    // Built after the Fixture base, whose hub it is attached to.
    FakeScheduler scheduler{*hub.dom};
    std::shared_ptr<QelVarDP> motion, light;
    std::shared_ptr<QelDOMPrg> program;
    std::shared_ptr<QelRule> rule;
};

}  // namespace

// Timeline: on at t0 with the off due at t0+120. Motion at t0+60 replaces that off by one due at
// t0+180.
TEST_F(ProgramRun, MotionLightWithDelayedOff) {
    ASSERT_TRUE(Motion());
    RunDue();
    EXPECT_TRUE(LightOn()) << "on at t0";
    EXPECT_TRUE(Running());
    // The undelayed on has been performed, so what is left is the off. It also keeps the program
    // running.
    ASSERT_EQ(scheduler.Pending().size(), 1u);

    clock.Advance(seconds(60));
    ASSERT_TRUE(Motion());
    RunDue();
    ASSERT_EQ(scheduler.Pending().size(), 1u) << "the pending off was removed and filed again";
    EXPECT_EQ(scheduler.Pending()[0].due, static_cast<std::int64_t>(qel_time::GetCurrentTime().Seconds) + 120);

    // 60 + 119 = 179 seconds after t0. The first off would have been due at t0+120, so a light
    // that is still on shows that the old entry is really gone and not just joined by a second
    // one.
    clock.Advance(seconds(119));
    RunDue();
    EXPECT_TRUE(LightOn()) << "still on at t0+179";
    clock.Advance(seconds(1));
    RunDue();
    EXPECT_FALSE(LightOn()) << "off at t0+180";
    EXPECT_FALSE(Running());
}

// A stop removes what is pending but undoes nothing: the light keeps the state that the run had
// given it.
TEST_F(ProgramRun, AStopRequestEndsThePendingRun) {
    ASSERT_TRUE(Motion());
    RunDue();
    clock.Advance(seconds(30));
    TestSupport::LogCapture capture;
    EXPECT_TRUE(program->SetState(Make(VT::Binary, false), NoTrigger));
    EXPECT_TRUE(capture.Contains("Stop execute!"));
    EXPECT_TRUE(scheduler.Pending().empty());
    EXPECT_FALSE(Running());
    EXPECT_FALSE(capture.Contains("Rule evaluated")) << "the rule is not evaluated";
    // Far beyond the two minutes, so an off that had survived the stop would be performed here.
    clock.Advance(seconds(300));
    RunDue();
    EXPECT_TRUE(LightOn()) << "the off never comes";

    // Without pending actions: the line and nothing else.
    program->SetValue(Make(VT::Binary, true), true);
    // Drops the line of the first stop, which would otherwise satisfy the next check.
    capture.Clear();
    EXPECT_TRUE(program->SetState(Make(VT::Binary, false), NoTrigger));
    EXPECT_TRUE(capture.Contains("Stop execute!"));
    EXPECT_TRUE(Running()) << "running state unchanged";
    // Counted over the whole test: the first stop found a pending off and removed it, the second
    // found nothing and made no removal call.
    EXPECT_EQ(scheduler.RemoveCalls(), 1u);
}

// SetState returns true in each row, even where nothing is filed. The result alone does not tell
// whether the program ran, so the rows also check the number of filed writes and the log line.
TEST_F(ProgramRun, TriggerPaths) {
    struct Row {
        std::string name;
        QELVALUE value;
        // What Motion holds when the rule is evaluated. It is separate from the value handed over:
        // the third row hands over Binary false while Motion holds 1, and the rule is TRUE.
        int motionValue;
        bool fromMotion;
        bool result;
        std::size_t filed;
        std::string line;
    };
    const std::vector<Row> rows = {
        {"update from the sensor", Make(VT::Integer, 1), 1, true, true, 2, "Rule evaluated state is TRUE"},
        {"the rule does not hold", Make(VT::Integer, 0), 0, true, true, 0, "Rule evaluated state is FALSE"},
        {"Binary false from a datapoint is a trigger", Make(VT::Binary, false), 1, true, true, 2,
         "Rule evaluated state is TRUE"},
        {"Binary true without trigger is evaluated", Make(VT::Binary, true), 1, false, true, 2,
         "Rule evaluated state is TRUE"},
        {"Empty without trigger", QELVALUE(), 1, false, true, 0, "Empty value, so nothing to do!"},
    };
    for (const Row& r : rows) {
        // Removes the writes left pending by the row before, so that each row starts without an
        // unfinished run.
        program->StopExecute(program->GetID());
        // Filed() goes on growing over the rows, so a row is judged by the difference: 2 for the
        // on and the off, 0 when no run takes place.
        const std::size_t before = scheduler.Filed().size();
        TestSupport::LogCapture capture;
        Store(*motion, Make(VT::Integer, r.motionValue));
        EXPECT_EQ(program->SetState(r.value, r.fromMotion ? motion->GetID() : NoTrigger), r.result) << r.name;
        EXPECT_EQ(scheduler.Filed().size() - before, r.filed) << r.name;
        EXPECT_TRUE(capture.Contains(r.line)) << r.name;
    }
}

// A program that is inactive, disabled or a copy does not run when triggered. It switches off the
// calendar its rule watches and still returns true.
TEST_F(ProgramRun, InactiveDisabledAndCopiesDeactivate) {
    auto calendar = AddCalendar("06:00:00", "22:00:00", false);
    WatchAsTimerModule(*rule->AddCondition(), calendar->GetID());
    // Joined by OR, the motion condition is enough on its own. The last step needs this, because
    // the calendar is off by then and the program still has to run.
    rule->GetConditionObjectAt(1)->m_Operator = Single::OP_OR;

    calendar->SetEnabled(true);
    // Written straight to the datapoint. SetActive(false) would switch the calendar off itself,
    // and the check could not tell that the trigger did it.
    Get(program->GetActiveStateDPId())->SetValue(Make(VT::Binary, false), true, false, "");
    EXPECT_TRUE(Motion()) << "inactive";
    EXPECT_FALSE(calendar->IsEnabled()) << "deactivated again";
    EXPECT_TRUE(scheduler.Filed().empty());

    Get(program->GetActiveStateDPId())->SetValue(Make(VT::Binary, true), true, false, "");
    program->SetEnabled(false);
    // Switched on again before each case, so that finding it off afterwards is the work of that
    // one trigger.
    calendar->SetEnabled(true);
    EXPECT_TRUE(Motion()) << "disabled";
    EXPECT_FALSE(calendar->IsEnabled());
    program->SetEnabled(true);

    auto copy = hub.container.CreateObject_ptr<QelDOMPrg>(QelObjectHandler::Managed, "Copy", 0xFFFFFFFFu);
    // The copied rule watches the same calendar, which is why a trigger of the copy can switch it
    // off.
    copy->CopyContents(*program);
    calendar->SetEnabled(true);
    EXPECT_TRUE(copy->SetState(Make(VT::Integer, 1), motion->GetID())) << "a copy";
    EXPECT_FALSE(calendar->IsEnabled());
    EXPECT_TRUE(scheduler.Filed().empty());

    // The same trigger now files both writes, so the empty list before was due to the three
    // refusals and not to the rule.
    EXPECT_TRUE(Motion()) << "active and enabled again";
    EXPECT_EQ(scheduler.Filed().size(), 2u);
}

// With a delay of 10, a trigger 1 to 9 seconds after the last run is refused. One in the same
// second or after the full 10 seconds is accepted.
TEST_F(ProgramRun, TriggerDelay) {
    program->SetTriggerDelay(10);
    // The accepted triggers leave writes pending. Without restart, the next one would be refused
    // for that reason instead of the delay.
    program->SetRestart(true);
    const std::int64_t t = qel_time::GetCurrentTime().Seconds;
    struct Row {
        // Both times are offsets from t, in seconds.
        std::int64_t at;
        bool result;
        std::int64_t lastRun;
    };
    // The trigger at 15 is refused because it is measured from the run at 10: 15 - 10 = 5, less
    // than the delay.
    const std::vector<Row> rows = {
        {0, true, 0}, {0, true, 0}, {5, false, 0}, {9, false, 0}, {10, true, 10}, {15, false, 10},
    };
    for (const Row& r : rows) {
        clock.Set(t + r.at);
        TestSupport::LogCapture capture;
        EXPECT_EQ(Motion(), r.result) << "at T+" << r.at;
        // A refused trigger must not move the last run. If it did, a sensor reporting more often
        // than the delay would keep the program from running at all.
        EXPECT_EQ(program->GetLastExecutionTime(), t + r.lastRun) << "at T+" << r.at;
        EXPECT_EQ(capture.Contains("Within the trigger delay 10"), !r.result) << "at T+" << r.at;
    }

    // A trigger stopped by the trigger flags still moves the last run.
    // Operator 3 first: holds unevaluated, folding its last flags, here 0.
    rule->GetConditionObjectAt(0)->m_Operator = Single::OP_XOR;
    rule->GetConditionObjectAt(0)->m_TriggerFlags = 0;
    // The last accepted run was at t+10, so 20 - 10 = 10 passes the delay and the trigger gets as
    // far as the flags.
    clock.Set(t + 20);
    const std::size_t filed = scheduler.Filed().size();
    TestSupport::LogCapture capture;
    EXPECT_TRUE(Motion());
    EXPECT_TRUE(capture.Contains("Don't need execute destination for Program ID = "));
    EXPECT_EQ(program->GetLastExecutionTime(), t + 20);
    EXPECT_EQ(scheduler.Filed().size(), filed) << "flags 0: nothing runs";
}

// Without restart, a trigger is refused while a write of the previous run is pending, and that run
// goes on with its own times.
TEST_F(ProgramRun, RestartRuleAndEmptyDestination) {
    program->SetRestart(false);
    ASSERT_TRUE(Motion());
    // Performs the on and leaves the off pending, which is what makes the run unfinished.
    RunDue();
    clock.Advance(seconds(60));
    TestSupport::LogCapture capture;
    EXPECT_FALSE(Motion());
    EXPECT_TRUE(capture.Contains("Restart is disabled and previous run is not finished"));
    ASSERT_EQ(scheduler.Pending().size(), 1u) << "the old off continues";
    // 60 + 60 = 120 seconds after the first motion. Had the refused trigger filed a new off, the
    // light would be on until 180.
    clock.Advance(seconds(60));
    RunDue();
    EXPECT_FALSE(LightOn()) << "off two minutes after the first motion";

    rule->GetDestinationObject()->Clear();
    program->SetValue(Make(VT::Binary, false), true);
    // With no destination left the call returns false and the running state is not set, so no
    // program is left running with nothing to end it.
    EXPECT_FALSE(Motion()) << "no single destinations";
    EXPECT_FALSE(Running());
}

// ExecuteProgram goes past the active state and the rule: the program is inactive and Motion holds
// 0, yet both writes are filed. The restart rule still applies, as the last check shows.
TEST_F(ProgramRun, ExecuteProgramSkipsEveryCheck) {
    Get(program->GetActiveStateDPId())->SetValue(Make(VT::Binary, false), true, false, "");
    Store(*motion, Make(VT::Integer, 0));
    EXPECT_TRUE(program->ExecuteProgram());
    ASSERT_EQ(scheduler.Filed().size(), 2u);
    EXPECT_EQ(program->GetLastExecutionTime(), qel_time::GetCurrentTime().Seconds);
    // Performs the on. The off stays pending, so the program counts as unfinished when restart is
    // switched off below.
    RunDue();
    EXPECT_TRUE(LightOn());
    program->SetRestart(false);
    EXPECT_FALSE(program->ExecuteProgram()) << "refused like any run while the off is pending";
}

// With this setting the program offers its write to the registered writer first. If there is none,
// it logs the failure and runs within the call.
TEST_F(ProgramRun, UseWriteScheduler) {
    program->SetUseWriteScheduler(true);
    TestSupport::LogCapture capture;
    EXPECT_TRUE(Motion()) << "no writer: at once";
    EXPECT_TRUE(capture.Contains("SetState: SchedulerAddDP failed to add id = "));
    EXPECT_EQ(scheduler.Filed().size(), 2u);

    std::vector<unsigned int> handed;
    // Returning true tells the program that the writer has taken the write, so SetState itself
    // files nothing.
    const DWORD cookie = hub.dom->RegisterOnAddAsyncValueWriter(
        [&](unsigned int id, const QELVALUE&, unsigned int trigger) {
            handed.push_back(id);
            handed.push_back(trigger);
            return true;
        });
    EXPECT_TRUE(Motion());
    // The callback stores the program's id first and then the trigger, so the writer knows which
    // datapoint caused the write.
    EXPECT_EQ(handed, (std::vector<unsigned int>{program->GetID(), motion->GetID()}));
    EXPECT_EQ(scheduler.Filed().size(), 2u) << "the writer runs it later";
    // The callback refers to the local vector and must not stay registered once the test has
    // returned.
    hub.dom->UnregisterOnAddAsyncValueWriter(cookie);
}

namespace {
bool RefusingHook(void*, std::string_view, const QelDP&, const QELVALUE&, unsigned int, std::string_view) {
    return false;
}
}  // namespace

TEST_F(ProgramRun, RunningStateWithARefusingHook) {
    // With a field handler set, a change of the program's value goes through the write handler.
    program->SetFieldHandler("knx");
    QelDP::SetDefaultWriteHandler(&RefusingHook, nullptr);
    TestSupport::LogCapture capture;
    EXPECT_TRUE(program->SetRunningState(true));
    // The handler is static in QelDP, so it would stay in place for the tests that follow.
    QelDP::SetDefaultWriteHandler(nullptr, nullptr);
    // The refusal is logged, but the running state is stored all the same.
    EXPECT_TRUE(Running());
    EXPECT_TRUE(capture.Contains("Write handler failed on data point 'MotionLight' (ID = "));
}

namespace {
// A host write hook that writes to the program it is called for.
std::vector<bool> g_innerWrites;
// The hook receives the datapoint as const and needs the cast to write to it. The dynamic_cast
// throws if the hook is called for anything but a program.
bool WritesBack(void*, std::string_view, const QelDP& dp, const QELVALUE&, unsigned int, std::string_view) {
    auto& program = const_cast<QelDOMPrg&>(dynamic_cast<const QelDOMPrg&>(dp));
    g_innerWrites.push_back(program.SetState(Make(VT::Binary, true), QelObject::InvalidId));
    return true;
}
}  // namespace

// The hook is called while its thread holds the rule lock. The inner SetState must return false at
// once, because waiting there would mean waiting for itself.
TEST_F(ProgramRun, AHookWritingToItsOwnProgramIsRefusedAtOnce) {
    g_innerWrites.clear();
    program->SetFieldHandler("knx");
    QelDP::SetDefaultWriteHandler(&WritesBack, nullptr);
    TestSupport::LogCapture capture;
    // Runs on its own thread so that the test can put a time limit on it.
    auto run = std::async(std::launch::async, [&] { return Motion(); });
    const bool ready = run.wait_for(seconds(1)) == std::future_status::ready;
    // Removed before the ASSERT, which may leave the test early.
    QelDP::SetDefaultWriteHandler(nullptr, nullptr);
    ASSERT_TRUE(ready) << "never waits for itself";
    // Taking the result also makes the hook's entry, written on the other thread, visible to the
    // next check.
    EXPECT_TRUE(run.get());
    EXPECT_EQ(g_innerWrites, std::vector<bool>{false});
    EXPECT_TRUE(capture.Contains("the rule lock is held by this thread"));
    EXPECT_EQ(scheduler.Filed().size(), 2u) << "the inner write filed nothing";
}

// SetActive may wait for the timer thread. That wait must not hold the rule lock, or each trigger
// would be held up as long as it lasts.
TEST_F(ProgramRun, ATriggerDuringTheTimerUpdateWaitDoesNotWaitForIt) {
    auto calendar = AddCalendar("06:00:00", "22:00:00", false);
    calendar->SetEnabled(false);
    WatchAsTimerModule(*rule->AddCondition(), calendar->GetID());
    rule->GetConditionObjectAt(1)->m_Operator = Single::OP_OR;
    // The timer thread's wait, held until the test lets it go.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    std::vector<std::pair<QelDOM::QelRTThread, std::chrono::milliseconds>> requests;
    const DWORD cookie = hub.dom->RegisterOnRTUpdate([&](QelDOM::QelRTThread thread, std::chrono::milliseconds wait) {
        requests.emplace_back(thread, wait);
        // A promise can be set once, a second call throws. So the test relies on a single update
        // request, which is checked at the end.
        entered.set_value();
        released.wait();
        return true;
    });
    // Activating a program that is already active asks for no update, so the callback would not be
    // entered.
    Get(program->GetActiveStateDPId())->SetValue(Make(VT::Binary, false), true, false, "");
    auto activation = std::async(std::launch::async, [&] { return program->SetActive(true, false); });
    // From here on the activation is known to be inside its wait. A trigger sent earlier might
    // simply get ahead of it.
    entered.get_future().wait();
    auto trigger = std::async(std::launch::async, [&] { return Motion(); });
    const bool returned = trigger.wait_for(seconds(1)) == std::future_status::ready;
    // Released before the checks, so that both threads can end whatever the outcome was.
    release.set_value();
    EXPECT_TRUE(returned) << "the trigger took the rule lock during the wait";
    EXPECT_TRUE(trigger.get());
    EXPECT_TRUE(activation.get());
    EXPECT_TRUE(calendar->IsEnabled());
    // An inactive program files nothing, so two writes mean that the active state was already
    // stored during the wait.
    EXPECT_EQ(scheduler.Filed().size(), 2u);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, QelDOM::QelRTThread::SchedulerAndTimer);
    EXPECT_EQ(requests[0].second, std::chrono::milliseconds(30000));
    hub.dom->UnregisterOnRTUpdate(cookie);
}

// Joined by AND: the light is switched when Motion is 1 and the local time lies in a calendar
// range that passes midnight.
TEST_F(ProgramRun, NightLightSwitchesOnlyAtNight) {
    auto night = AddCalendar("22:00:00", "06:00:00", true);
    QelCondition* atNight = rule->AddCondition();
    atNight->m_Operator = Single::OP_AND;
    WatchAsTimerModule(*atNight, night->GetID());

    // The rows give local times, while the clock is set in UTC. The conversion takes care of the
    // different offsets before and after the clock change.
    const auto setLocal = [&](int y, unsigned m, unsigned d, int h, int mi) {
        clock.Set(*TimerTest::At(y, m, d, h, mi).ToUTC().GetUtcTime());
    };
    struct Row {
        std::string name;
        int y;
        unsigned m, d;
        int h, mi;
        bool switches;
    };
    const std::vector<Row> rows = {
        {"noon", 2024, 3, 4, 12, 0, false},
        {"late evening", 2024, 3, 4, 23, 0, true},
        {"early morning", 2024, 3, 5, 5, 30, true},
        {"after the night", 2024, 3, 5, 6, 30, false},
        {"before the clock change", 2024, 10, 26, 23, 30, true},
        {"the repeated hour", 2024, 10, 27, 2, 30, true},
        {"the morning after", 2024, 10, 27, 7, 0, false},
    };
    for (const Row& r : rows) {
        setLocal(r.y, r.m, r.d, r.h, r.mi);
        program->StopExecute(program->GetID());
        // Switches off what the row before left on, so that LightOn() tells about this row only.
        light->SetValue(Make(VT::Binary, false), true, false, "");
        const std::size_t filed = scheduler.Filed().size();
        // The result is not checked, since SetState returns true also when the rule does not hold.
        Motion();
        RunDue();
        EXPECT_EQ(scheduler.Filed().size() - filed, r.switches ? 2u : 0u) << r.name;
        EXPECT_EQ(LightOn(), r.switches) << r.name;
    }
    // The off comes two minutes later, across the clock change too.
    setLocal(2024, 10, 27, 2, 59);
    program->StopExecute(program->GetID());
    Motion();
    RunDue();
    EXPECT_TRUE(LightOn());
    clock.Advance(seconds(120));
    RunDue();
    EXPECT_FALSE(LightOn());
    EXPECT_FALSE(Running());
}
