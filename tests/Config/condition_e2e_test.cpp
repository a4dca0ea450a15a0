// "Heat the bathroom when it is cold, the window is shut, and only between
// 06:00 and 22:00", built from the text form and evaluated the way a program
// evaluates its main condition on each write of a datapoint.
#include <memory>

#include <gtest/gtest.h>

#include "Config/ConditionTestUtil.h"

using namespace ConditionTest;

namespace {

// Three single conditions sit in one QelCondition, the second and third joined to the result so
// far by "and". Each test sets the clock, writes a datapoint through Write() and then reads both
// the result and the trigger flags.
class Bathroom : public Fixture {
protected:
    void SetUp() override {
        temp = AddDP("Temp", VT::Float, Make(VT::Float, 21.0));
        window = AddDP("Window", VT::Binary, Make(VT::Binary, false));
        condition = std::make_unique<QelCondition>(hub.container, "PrgCnd", 0);

        cold = condition->AddSingleCondition();
        // The text names Temp, so the datapoint has to exist before this call; with an unknown
        // name it returns false.
        ASSERT_TRUE(cold->InitTriggerConditionFromString("Temp < 19"));
        cold->SetConditionType2(Single::DP_VALUE_CHECK_UPDATE);

        Single* shut = condition->AddSingleCondition();
        ASSERT_TRUE(shut->InitTriggerConditionFromString("Window = 0"));
        shut->m_Operator = *Single::OperatorTypeFromString("and");

        Single* daytime = condition->AddSingleCondition();
        daytime->m_Operator = *Single::OperatorTypeFromString("and");
        daytime->m_bOwnsTimer = true;
        daytime->m_valLeft = Kind(VT::CurrentDate);
        // Gives the first right operand the type ObjectId. The calendar's id is filled in
        // afterwards, because this call replaces an operand that has another type.
        daytime->SetDependecyTypes();
        calendar = AddCalendar("06:00:00", "22:00:00", false);
        daytime->m_valRight1.Data.DWord = calendar->GetID();
        // Comes after the ownership flag and the id, since the trigger type "no" reaches only a
        // timer that is owned and already referred to.
        daytime->SetConditionType2(Single::DP_VALUE_CHECK_ONLY);
    }

    // A program's step on a write: store, name the trigger, evaluate at the clock's time.
    bool Write(QelVarDP& dp, const QELVALUE& value) {
        // The store has to come first: the conditions on Temp and Window read their left side from
        // the datapoint, not from the value handed to Evaluate().
        Store(dp, value);
        condition->m_TriggerId = dp.GetID();
        return condition->Evaluate(dp.GetValue());
    }
    bool Runs() const {
        return (condition->m_TriggerFlags &
                (Single::CONDITION_TRIGGER_EXECUTE | Single::CONDITION_TRIGGER_TRUE)) != 0;
    }
    bool TriggerTrue() const { return (condition->m_TriggerFlags & Single::CONDITION_TRIGGER_TRUE) != 0; }

    std::shared_ptr<QelVarDP> temp, window;
    std::shared_ptr<QelCalendarDP> calendar;
    std::unique_ptr<QelCondition> condition;
    // Points into the condition, which owns it, so it is valid only as long as that entry stays in
    // the condition.
    Single* cold = nullptr;
};

}  // namespace

TEST_F(Bathroom, HeatsOnlyWhenColdShutAndInTheDay) {
    EXPECT_TRUE(calendar->GetStateCheckTimeOnly()) << "the owned timer follows the trigger type \"no\"";

    SetLocal(21, 59);
    EXPECT_TRUE(Write(*temp, Make(VT::Float, 18.5)));
    EXPECT_TRUE(TriggerTrue());

    SetLocal(22, 1);
    EXPECT_FALSE(Write(*temp, Make(VT::Float, 18.5)));

    SetLocal(21, 0);
    EXPECT_FALSE(Write(*window, Make(VT::Binary, true))) << "the window is open";
    EXPECT_FALSE(Write(*temp, Make(VT::Float, 18.0)));
    EXPECT_TRUE(TriggerTrue()) << "the update check fires whatever the result";
    // Temp still holds 18.0, so shutting the window is enough to make all three parts true again.
    // The true flag stays clear, and Runs() holds through the execute flag alone.
    EXPECT_TRUE(Write(*window, Make(VT::Binary, false)));
    EXPECT_FALSE(TriggerTrue()) << "a write of the window is no update of Temp";
    EXPECT_TRUE(Runs());

    SetLocal(6, 30);
    EXPECT_FALSE(Write(*temp, Make(VT::Float, 19.5))) << "warm enough";
}

TEST_F(Bathroom, ChangeCheckFiresOnTheSecondEqualResult) {
    // With the limit at 19, 18.5 records a first true, 18.2 repeats it and fires, and 20.0 gives
    // false, which differs from the recorded result.
    cold->SetConditionType2(Single::DP_VALUE_CHECK_CHANGE);
    SetLocal(21, 59);
    EXPECT_TRUE(Write(*temp, Make(VT::Float, 18.5)));
    EXPECT_FALSE(TriggerTrue());
    EXPECT_FALSE(Runs()) << "the first write of Temp only records its result";
    EXPECT_TRUE(Write(*temp, Make(VT::Float, 18.2)));
    EXPECT_TRUE(TriggerTrue());
    EXPECT_FALSE(Write(*temp, Make(VT::Float, 20.0)));
    EXPECT_FALSE(TriggerTrue()) << "another result";
}

TEST_F(Bathroom, DeletingTheOwningConditionDeletesItsCalendar) {
    const DWORD id = calendar->GetID();
    calendar.reset();
    ASSERT_TRUE(Registered(id) && InCalendars(id));
    // Takes out the single condition that refers to this id, leaving two of three; as the owner of
    // the timer it deletes the calendar when it goes.
    condition->RemoveDPFromAllSingleConditions(id);
    EXPECT_FALSE(Registered(id));
    EXPECT_FALSE(InCalendars(id));
    EXPECT_EQ(condition->GetSingleConditionCount(), 2u);
}
