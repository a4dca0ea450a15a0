// Program runs: the gate, the stop request, the trigger delay, the trigger
// flags, the restart rule and the running state, with the fake scheduler
// performing the filed writes; and the motion light with delayed off.
#include <chrono>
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

constexpr unsigned int NoTrigger = 0xFFFFFFFFu;

class ProgramRun : public Fixture {
protected:
    void SetUp() override {
        motion = AddDP("Motion", VT::Integer, Make(VT::Integer, 0));
        light = AddDP("Light", VT::Binary, Make(VT::Binary, false));
        program = hub.container.CreateObject_ptr<QelDOMPrg>(QelObjectHandler::Managed, "MotionLight", 0xFFFFFFFFu);
        program->SetValueType(VT::Binary);
        rule = program->GetRule();
        // "Motion = 1" on update; Light := 1 at once, Light := 0 after two minutes.
        Single* single = rule->AddCondition()->AddSingleCondition();
        single->m_ConditionType = Single::DP_EXACTVALUE;
        single->m_TriggerType = Single::DP_VALUE_UPDATE;
        single->m_valLeft = Ref(motion->GetID());
        single->m_valRight1 = Make(VT::Integer, 1);
        single->m_bRight1Converted = true;
        QelDestination& destination = *rule->GetDestinationObject();
        destination.AddDestinationDP(light->GetID(), true);
        destination.AddDestinationDP(light->GetID(), true);
        destination.GetSingleDestinationAt(0)->m_Value = Make(VT::Binary, true);
        destination.GetSingleDestinationAt(1)->m_Value = Make(VT::Binary, false);
        QELVALUE delay(VT::Delay);
        delay.Data.Time.SetTime(0, 2, 0, false);
        destination.GetSingleDestinationAt(1)->m_Delay = delay;
    }

    // The motion sensor reports 1, as the runtime hands its change to the program.
    bool Motion() {
        Store(*motion, Make(VT::Integer, 1));
        return program->SetState(Make(VT::Integer, 1), motion->GetID());
    }
    std::shared_ptr<QelVarDP> Get(DWORD id) const { return hub.container.GetObjectFromID_ptr<QelVarDP>(id); }
    bool LightOn() const { return static_cast<bool>(light->GetValue()); }
    bool Running() const { return static_cast<bool>(program->GetValue()); }
    // The runtime's program notify step after each job.
    void RunDue() {
        scheduler.RunDue();
        if (!hub.dom->ExistSchedulerEntry(program->GetID())) program->SetRunningState(false);
    }

    FakeScheduler scheduler{*hub.dom};
    std::shared_ptr<QelVarDP> motion, light;
    std::shared_ptr<QelDOMPrg> program;
    std::shared_ptr<QelRule> rule;
};

}  // namespace

TEST_F(ProgramRun, MotionLightWithDelayedOff) {
    ASSERT_TRUE(Motion());
    RunDue();
    EXPECT_TRUE(LightOn()) << "on at t0";
    EXPECT_TRUE(Running());
    ASSERT_EQ(scheduler.Pending().size(), 1u);

    clock.Advance(seconds(60));
    ASSERT_TRUE(Motion());
    RunDue();
    ASSERT_EQ(scheduler.Pending().size(), 1u) << "the pending off was removed and filed again";
    EXPECT_EQ(scheduler.Pending()[0].due, static_cast<std::int64_t>(qel_time::GetCurrentTime().Seconds) + 120);

    clock.Advance(seconds(119));
    RunDue();
    EXPECT_TRUE(LightOn()) << "still on at t0+179";
    clock.Advance(seconds(1));
    RunDue();
    EXPECT_FALSE(LightOn()) << "off at t0+180";
    EXPECT_FALSE(Running());
}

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
    clock.Advance(seconds(300));
    RunDue();
    EXPECT_TRUE(LightOn()) << "the off never comes";

    // Without pending actions: the line and nothing else.
    program->SetValue(Make(VT::Binary, true), true);
    capture.Clear();
    EXPECT_TRUE(program->SetState(Make(VT::Binary, false), NoTrigger));
    EXPECT_TRUE(capture.Contains("Stop execute!"));
    EXPECT_TRUE(Running()) << "running state unchanged";
    EXPECT_EQ(scheduler.RemoveCalls(), 1u);
}

TEST_F(ProgramRun, TriggerPaths) {
    struct Row {
        std::string name;
        QELVALUE value;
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
        program->StopExecute(program->GetID());
        const std::size_t before = scheduler.Filed().size();
        TestSupport::LogCapture capture;
        Store(*motion, Make(VT::Integer, r.motionValue));
        EXPECT_EQ(program->SetState(r.value, r.fromMotion ? motion->GetID() : NoTrigger), r.result) << r.name;
        EXPECT_EQ(scheduler.Filed().size() - before, r.filed) << r.name;
        EXPECT_TRUE(capture.Contains(r.line)) << r.name;
    }
}

TEST_F(ProgramRun, InactiveDisabledAndCopiesDeactivate) {
    auto calendar = AddCalendar("06:00:00", "22:00:00", false);
    Single* module = rule->AddCondition()->AddSingleCondition();
    module->m_ConditionType = Single::CONDITION{3};
    module->m_TriggerType = Single::DP_VALUE_CHECK_ONLY;
    module->m_valLeft = Kind(VT::CurrentDate);
    module->m_valRight1 = Ref(calendar->GetID());
    rule->GetConditionObjectAt(1)->m_Operator = Single::OP_OR;

    calendar->SetEnabled(true);
    Get(program->GetActiveStateDPId())->SetValue(Make(VT::Binary, false), true, false, "");
    EXPECT_TRUE(Motion()) << "inactive";
    EXPECT_FALSE(calendar->IsEnabled()) << "deactivated again";
    EXPECT_TRUE(scheduler.Filed().empty());

    Get(program->GetActiveStateDPId())->SetValue(Make(VT::Binary, true), true, false, "");
    program->SetEnabled(false);
    calendar->SetEnabled(true);
    EXPECT_TRUE(Motion()) << "disabled";
    EXPECT_FALSE(calendar->IsEnabled());
    program->SetEnabled(true);

    auto copy = hub.container.CreateObject_ptr<QelDOMPrg>(QelObjectHandler::Managed, "Copy", 0xFFFFFFFFu);
    copy->CopyContents(*program);
    calendar->SetEnabled(true);
    EXPECT_TRUE(copy->SetState(Make(VT::Integer, 1), motion->GetID())) << "a copy";
    EXPECT_FALSE(calendar->IsEnabled());
    EXPECT_TRUE(scheduler.Filed().empty());

    EXPECT_TRUE(Motion()) << "active and enabled again";
    EXPECT_EQ(scheduler.Filed().size(), 2u);
}
