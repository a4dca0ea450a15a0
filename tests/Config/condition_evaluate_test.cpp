// Evaluation of single conditions: comparisons by condition type, trigger
// checks by trigger type, operand kinds, conversion and the change flags.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ConditionTestUtil.h"
#include "Config/qelDOMobjRef.h"

using namespace ConditionTest;

namespace {

// Holds the datapoints that the tests refer to by id. The two calendars cover the same hours and
// differ only in the last argument: dayTime is check-only and works its state out from the time
// asked about, while switched reports a state that nothing here ever switches on.
class SingleConditionEvaluate : public Fixture {
protected:
    void SetUp() override {
        level = AddDP("Level", VT::Integer, Make(VT::Integer, 15));
        temp = AddDP("Temp", VT::Float, Make(VT::Float, 20.0));
        other = AddDP("Other", VT::Integer, Make(VT::Integer, 1));
        dayTime = AddCalendar("06:00:00", "22:00:00", true);
        switched = AddCalendar("06:00:00", "22:00:00", false);
    }

    std::unique_ptr<Single> Configured(unsigned condition, unsigned trigger, const QELVALUE& left,
                                       const QELVALUE& right1, const QELVALUE& right2) {
        // The fields are written directly instead of through the setters, so codes without a name,
        // such as 40, can be tried and nothing is passed on to a timer.
        auto single = std::make_unique<Single>(hub.container, "SC", 0);
        single->m_ConditionType = Single::CONDITION{condition};
        single->m_TriggerType = Single::CONDITION{trigger};
        single->m_valLeft = left;
        single->m_valRight1 = right1;
        single->m_valRight2 = right2;
        // With both flags set, Evaluate() takes the right operands as they are. Without this the
        // String "15" of the incompatible rows would be converted to an Integer and compare equal
        // to 15.
        single->m_bRight1Converted = single->m_bRight2Converted = true;
        return single;
    }

    std::shared_ptr<QelVarDP> level, temp, other;
    std::shared_ptr<QelCalendarDP> dayTime, switched;
};

QELVALUE I(int v) { return Make(VT::Integer, v); }
QELVALUE F(double v) { return Make(VT::Float, v); }

}  // namespace

TEST_F(SingleConditionEvaluate, ConditionTypesTriggerTypesAndOperandKinds) {
    // Tells whose write is named as the trigger: the datapoint or timer the condition itself
    // refers to, an unrelated datapoint, or nobody, which leaves the trigger reference Empty.
    enum Trigger { Own, Foreign, None };
    struct Row {
        std::string name;
        unsigned condition, trigger;
        QELVALUE left, right1, right2;
        Trigger by;
        int hour;
        bool inverted, result;
        std::uint32_t flags;
    };
    const QELVALUE lvl = Ref(level->GetID()), tmp = Ref(temp->GetID());
    const QELVALUE day = Ref(dayTime->GetID()), sw = Ref(switched->GetID());
    // These operands carry no payload; what they stand for is looked up at evaluation, from the
    // time passed in or, for the current value, from the trigger value.
    const QELVALUE now = Kind(VT::CurrentTime), date = Kind(VT::CurrentDate), cur = Kind(VT::CurrentValue);
    const QELVALUE none;
    // Range "in" (3) includes both bounds, while "into" (6) leaves out the upper one: 15 is into
    // 15 to 20 but not into 10 to 15. Codes 2, 15 and 40 fall back to equality, yet 14 is false
    // even for equal values. Inversion comes last, so operands that cannot be compared or found
    // give false, and true when inverted. A failed change check counts as "not in range", which is
    // why "out" is true at noon for 06:00 to 22:00. Code 1 gives true without comparing.
    const std::vector<Row> rows = {
        // Level holds 15.
        {"in, at the lower bound", 3, 1, lvl, I(15), I(20), Foreign, 12, false, true, X},
        {"in, at the upper bound", 3, 1, lvl, I(10), I(15), Foreign, 12, false, true, X},
        {"in, below", 3, 1, lvl, I(16), I(20), Foreign, 12, false, false, X},
        {"in, above", 3, 1, lvl, I(10), I(14), Foreign, 12, false, false, X},
        {"into, at the upper bound", 6, 1, lvl, I(10), I(15), Foreign, 12, false, false, X},
        {"into, at the lower bound", 6, 1, lvl, I(15), I(20), Foreign, 12, false, true, X},
        {"out, inside", 7, 1, lvl, I(10), I(20), Foreign, 12, false, false, X},
        {"out, above", 7, 1, lvl, I(10), I(14), Foreign, 12, false, true, X},
        {"eq", 5, 1, lvl, I(15), none, Foreign, 12, false, true, X},
        {"eq, other", 5, 1, lvl, I(14), none, Foreign, 12, false, false, X},
        {"ne", 12, 1, lvl, I(15), none, Foreign, 12, false, false, X},
        {"gt, equal", 8, 1, lvl, I(15), none, Foreign, 12, false, false, X},
        {"gt", 8, 1, lvl, I(14), none, Foreign, 12, false, true, X},
        {"ge, equal", 9, 1, lvl, I(15), none, Foreign, 12, false, true, X},
        {"lt", 10, 1, lvl, I(16), none, Foreign, 12, false, true, X},
        {"lt, equal", 10, 1, lvl, I(15), none, Foreign, 12, false, false, X},
        {"le, equal", 11, 1, lvl, I(15), none, Foreign, 12, false, true, X},
        {"code 14", 14, 1, lvl, I(15), none, Foreign, 12, false, false, X},
        {"code 2 tests equality", 2, 1, lvl, I(15), none, Foreign, 12, false, true, X},
        {"code 40 tests equality", 40, 1, lvl, I(14), none, Foreign, 12, false, false, X},
        {"code 15 tests equality", 15, 1, lvl, I(15), none, Foreign, 12, false, true, X},
        {"inverted", 5, 1, lvl, I(14), none, Foreign, 12, true, true, X},
        {"float within tolerance", 5, 1, tmp, F(20.001), none, Foreign, 12, false, true, X},
        {"incompatible", 5, 1, lvl, Make(VT::String, "15"), none, Foreign, 12, false, false, X},
        {"incompatible, inverted", 5, 1, lvl, Make(VT::String, "15"), none, Foreign, 12, true, true, X},
        {"in, second bound incompatible", 3, 1, lvl, I(10), Make(VT::String, "x"), Foreign, 12, false, false, X},
        // Trigger checks.
        {"change, own trigger", 5, 4, lvl, I(15), none, Own, 12, false, true, P},
        {"change, foreign trigger", 5, 4, lvl, I(15), none, Foreign, 12, false, true, X},
        {"value change trigger, own", 5, 16, lvl, I(15), none, Own, 12, false, true, P},
        {"change, no reference on the left", 5, 4, cur, I(15), none, Own, 12, false, false, X},
        {"out, check false makes it true", 7, 4, now, Tod(6, 0), Tod(22, 0), Own, 12, false, true, X},
        {"in, check false", 3, 4, now, Tod(6, 0), Tod(22, 0), Own, 12, false, false, X},
        {"update, own trigger", 5, 13, lvl, I(14), none, Own, 12, false, false, X | T},
        {"update, foreign trigger", 5, 13, lvl, I(15), none, Foreign, 12, false, true, X},
        {"update, no trigger", 5, 13, lvl, I(15), none, None, 12, false, true, X},
        {"check only", 5, 15, lvl, I(15), none, Own, 12, false, true, X},
        // Operand kinds.
        {"current value", 5, 1, cur, I(15), none, Foreign, 12, false, true, X},
        {"time of day inside", 3, 1, now, Tod(6, 0), Tod(22, 0), Foreign, 12, false, true, X},
        {"time of day after", 3, 1, now, Tod(6, 0), Tod(22, 0), Foreign, 23, false, false, X},
        {"time of day, lt", 10, 1, now, Tod(12, 30), none, Foreign, 12, false, true, X},
        {"constant on the left", 5, 1, I(15), I(15), none, Foreign, 12, false, true, X},
        {"no object", 5, 1, Ref(999999), I(15), none, Foreign, 12, false, false, X},
        {"no object, inverted", 5, 1, Ref(999999), I(15), none, Foreign, 12, true, true, X},
        {"invalid id", 5, 1, Ref(0xFFFFFFFF), I(15), none, Foreign, 12, false, false, X},
        {"timer datapoint on the left, check only", 5, 1, day, Make(VT::Binary, true), none, Foreign, 12, false,
         true, X},
        {"switched timer on the left", 5, 1, sw, Make(VT::Binary, false), none, Foreign, 12, false, true, X},
        // Timer modules.
        {"check-only timer inside its range", 3, 1, date, day, none, Foreign, 12, false, true, X},
        {"check-only timer after its range", 3, 1, date, day, none, Foreign, 23, false, false, X},
        {"check-only timer, inverted", 3, 1, date, day, none, Foreign, 23, true, true, X},
        {"switched timer never switched", 3, 1, date, sw, none, Foreign, 12, false, false, X},
        {"timer module, own timer, check only", 3, 15, date, day, none, Own, 23, false, true, 0},
        {"timer module, own timer, condition type 15", 15, 1, date, day, none, Own, 23, false, true, 0},
        {"timer module, foreign trigger, check only", 3, 15, date, day, none, Foreign, 12, false, true, X},
        {"timer module, no timer", 3, 1, date, Ref(999999), none, Foreign, 12, false, false, X},
        {"timer module, no reference", 3, 1, date, I(5), none, Foreign, 12, false, false, X},
        {"timer module, a datapoint", 3, 1, date, lvl, none, Foreign, 12, false, false, X},
        {"timer module, invalid id", 3, 1, date, Ref(0xFFFFFFFF), none, Foreign, 12, true, true, X},
        // Disabled.
        {"disabled", 1, 13, lvl, I(14), none, Own, 12, false, true, 0},
    };
    for (const Row& r : rows) {
        // A new object for each row, so no last result is carried over and a change check can
        // never meet a repeated result in this table.
        auto single = Configured(r.condition, r.trigger, r.left, r.right1, r.right2);
        single->m_bInverted = r.inverted;
        // A timer module has a date kind on the left and its timer in the first right operand, so
        // that is where its own id comes from. In the time of day rows this is only the payload of
        // a time and names no object.
        const DWORD own = r.left.Type == VT::ObjectId ? r.left.Data.DWord : r.right1.Data.DWord;
        single->m_valTriggerRef = r.by == Own ? Ref(own) : r.by == Foreign ? Ref(other->GetID()) : QELVALUE();
        // The value 15 passed in next equals the one stored in Level, but only the "current value"
        // row reads it as an operand; the references read their datapoint.
        qel_time at = LocalAt(r.hour, 0);
        EXPECT_EQ(single->Evaluate(I(15), at), r.result) << r.name;
        EXPECT_EQ(single->m_TriggerFlags, r.flags) << r.name;
        // Two cases return early and record nothing: a disabled condition, and a check-only timer
        // module triggered by its own timer. Both answer true with no flag set, the latter even at
        // 23:00, outside its range.
        const bool ranToItsEnd = r.condition != 1 && r.flags != 0;
        // The last result has three states: 0 for none yet, 1 for true and 2 for false. The change
        // check needs the 0 to tell a first evaluation from a repeated one.
        EXPECT_EQ(single->m_LastResult, ranToItsEnd ? (r.result ? 1u : 2u) : 0u) << r.name;
        EXPECT_EQ(single->m_valLastTrigger.Type, ranToItsEnd ? VT::Integer : VT::Empty) << r.name;
    }
}

TEST_F(SingleConditionEvaluate, ErrorLinesForMissingObjectsAndTheDisabledLine) {
    // The capture has to exist before the evaluations whose lines it is asked for.
    TestSupport::LogCapture capture;
    Configured(5, 1, Ref(0xFFFFFFFF), I(1), {})->Evaluate(I(1));
    Configured(5, 1, Ref(999999), I(1), {})->Evaluate(I(1));
    // A condition nobody has configured is disabled and so answers true. The 4294967295 in its
    // line is 0xFFFFFFFF, the id that stands for no object.
    Single disabled(hub.container, "SC", 0);
    EXPECT_TRUE(disabled.Evaluate(I(1)));
    EXPECT_TRUE(capture.Contains("QelSingleCondition::GetValData - invalid object ID"));
    EXPECT_TRUE(capture.Contains("QelSingleCondition::GetValData - invalid object for ID = 999999"));
    EXPECT_TRUE(capture.Contains(
        "QelSingleCondition::Evaluate: type = Timer Module evaluating, but is disabled; ID = 4294967295"));
    EXPECT_FALSE(capture.Contains("type = DP_EXACTVALUE")) << "without a left value nothing is compared";
}

TEST_F(SingleConditionEvaluate, ComparisonLinesNameTheKind) {
    TestSupport::LogCapture capture;
    Configured(3, 1, Ref(level->GetID()), I(10), I(20))->Evaluate(I(15));
    // Trigger type 15 adds a line of its own to the comparison line, so this one evaluation
    // accounts for two of the expected texts.
    Configured(9, 15, Ref(level->GetID()), I(10), {})->Evaluate(I(15));
    // A code without a name is logged as its number, and the line still shows both operands.
    Configured(40, 1, Ref(level->GetID()), I(10), {})->Evaluate(I(15));
    // The update kind logs no left value, as its result depends on the first right operand alone.
    Configured(17, 1, Ref(level->GetID()), Make(VT::Binary, true), {})->Evaluate(I(15));
    EXPECT_TRUE(capture.Contains(
        "QelSingleCondition::Evaluate: type = DP_VALUE_IN_RANGE, condition valL = 15 valR1 = 10 valR2 = 20"));
    EXPECT_TRUE(capture.Contains("QelSingleCondition::Evaluate: type = DP_GREATEROREQUAL, condition valL = 15 valR1 = 10"));
    EXPECT_TRUE(capture.Contains("QelSingleCondition::Evaluate: DP_VALUE_CHECK_ONLY is set, condition = 1"));
    EXPECT_TRUE(capture.Contains("QelSingleCondition::Evaluate: type = 40, condition valL = 15 valR1 = 10"));
    EXPECT_TRUE(capture.Contains("QelSingleCondition::Evaluate: type = DP_VALUE_UPDATE, condition valR1 = "));
}

TEST_F(SingleConditionEvaluate, RightOperandsConvertOnceToTheTriggerType) {
    TestSupport::LogCapture capture;
    auto single = Configured(5, 1, Ref(level->GetID()), Make(VT::String, "15"), Make(VT::String, "x"));
    // Cleared again so that this evaluation does the conversion, which takes its target type from
    // the trigger value, not from the datapoint on the left.
    single->m_bRight1Converted = single->m_bRight2Converted = false;
    EXPECT_TRUE(single->Evaluate(I(15)));
    EXPECT_EQ(single->m_valRight1.Type, VT::Integer);
    EXPECT_EQ(static_cast<int>(single->m_valRight1), 15);
    // The second operand is converted although equality uses only the first, and its flag is set
    // even though "x" is no number. It will not be tried again.
    EXPECT_TRUE(single->m_bRight1Converted && single->m_bRight2Converted);
    EXPECT_TRUE(capture.Contains("Converting valRight1: 15, Type: String to Type: Integer"));
    EXPECT_TRUE(capture.Contains("Converting valRight2: x, Type: String to Type: Integer"));
    // The trigger is now a Float, but the flags are set, so the operand stays Integer; the result
    // is still true because Level holds 15.
    EXPECT_TRUE(single->Evaluate(F(15.0)));
    EXPECT_EQ(single->m_valRight1.Type, VT::Integer) << "converted once only";

    auto untouched = Configured(5, 1, Ref(level->GetID()), Make(VT::String, "15"), {});
    untouched->m_bRight1Converted = false;
    // An Empty value has no type to convert to. The flag stays clear, which leaves the conversion
    // open for a later trigger that has a type.
    untouched->Evaluate(QELVALUE());
    EXPECT_EQ(untouched->m_valRight1.Type, VT::String) << "an Empty trigger value converts nothing";
    EXPECT_FALSE(untouched->m_bRight1Converted);
}

// A Binary trigger once turned a timer reference into Binary false, and the
// condition stayed false for ever.
TEST_F(SingleConditionEvaluate, ABinaryTriggerLeavesObjectIdOperandsAlone) {
    auto timer = Configured(3, 1, Kind(VT::CurrentDate), Ref(dayTime->GetID()), {});
    timer->m_bRight1Converted = false;
    auto reference = Configured(5, 1, Kind(VT::CurrentValue), Ref(level->GetID()), {});
    reference->m_bRight1Converted = false;
    qel_time noon = LocalAt(12, 0);
    // The second pass matters: a reference damaged by the first evaluation would show up as a
    // wrong result only in the next one.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(timer->Evaluate(Make(VT::Binary, true), noon));
        EXPECT_EQ(timer->m_valRight1.Type, VT::ObjectId);
        EXPECT_EQ(timer->m_valRight1.Data.DWord, dayTime->GetID());
        EXPECT_TRUE(reference->Evaluate(I(15), noon)) << "the reference reads the datapoint's 15";
        EXPECT_EQ(reference->m_valRight1.Type, VT::ObjectId);
    }
    // Through the text form and the type operations the flag is set as well.
    Single fromTypes(hub.container, "SC", 0);
    // The left kind has to be set before SetDependecyTypes(), which chooses the right operand's
    // type from it, and the id is written into that operand last.
    fromTypes.m_valLeft = Kind(VT::CurrentDate);
    fromTypes.SetDependecyTypes();
    fromTypes.m_valRight1.Data.DWord = dayTime->GetID();
    EXPECT_TRUE(fromTypes.Evaluate(Make(VT::Binary, false), noon));
}

TEST_F(SingleConditionEvaluate, ChangeCheckSetsTrueOnlyOnARepeatedResult) {
    // One object serves all the steps, since the check compares each result with the one the
    // object recorded before. The limit is 10, so 15 and 16 give true, 5 and 4 give false, and the
    // second of each pair is the repeat.
    auto single = Configured(8, 4, Ref(level->GetID()), I(10), {});
    single->m_valTriggerRef = Ref(level->GetID());
    struct Step {
        int value;
        bool result;
        std::uint32_t flags;
    };
    const std::vector<Step> steps = {
        {15, true, P},      // no last result yet
        {16, true, P | T},  // the same result again
        {5, false, P},      // another result
        {4, false, P | T},
    };
    for (const Step& s : steps) {
        // The left side reads Level, so the value must be stored before the evaluation and not
        // merely passed to it.
        Store(*level, I(s.value));
        EXPECT_EQ(single->Evaluate(I(s.value)), s.result) << s.value;
        EXPECT_EQ(single->m_TriggerFlags, s.flags) << s.value;
    }
    single->m_valTriggerRef = Ref(other->GetID());
    // Level still holds 4, so the result is false as in the last step. A repeated result alone
    // does not fire; the trigger must also be the condition's own datapoint.
    EXPECT_FALSE(single->Evaluate(I(4)));
    EXPECT_EQ(single->m_TriggerFlags, X) << "another datapoint's write is no change of this one";
}

TEST_F(SingleConditionEvaluate, ValueChangeAndValueUpdateKinds) {
    auto fresh = AddDP("Fresh", VT::Integer);
    // Type 16 compares the datapoint's value with its previous one. The first store leaves the
    // previous value Empty, 1 to 2 is a change, and 2 to 2 is none.
    auto changed = Configured(16, 1, Ref(fresh->GetID()), {}, {});
    EXPECT_FALSE(changed->Evaluate(I(1))) << "no value yet";
    Store(*fresh, I(1));
    EXPECT_FALSE(changed->Evaluate(I(1))) << "the previous value is still Empty";
    Store(*fresh, I(2));
    EXPECT_TRUE(changed->Evaluate(I(2)));
    Store(*fresh, I(2));
    EXPECT_FALSE(changed->Evaluate(I(2)));

    auto reference = hub.container.CreateObject_ptr<QelObjectRef>(QelObjectHandler::Managed,
                                                                  std::string("urn:ref"), 0xFFFFFFFFu);
    ASSERT_TRUE(reference);
    // An object reference takes part with its value and its second value: 3 with no second value
    // is no change, 3 against 2 is one.
    reference->SetValue(I(3));
    auto onReference = Configured(16, 1, Ref(reference->GetID()), {}, {});
    EXPECT_FALSE(onReference->Evaluate(I(3)));
    reference->SetSecondValue(I(2));
    EXPECT_TRUE(onReference->Evaluate(I(3)));
    EXPECT_FALSE(Configured(16, 1, Ref(dayTime->GetID()) , {}, {})->Evaluate(I(3))) << "a timer has no last value";
    EXPECT_FALSE(Configured(16, 1, Ref(999999), {}, {})->Evaluate(I(3)));

    // For type 17 the first right operand is the answer: Binary false gives false and Binary true
    // gives true, whatever Level holds. The String "1" is not taken for true.
    EXPECT_FALSE(Configured(17, 1, Ref(level->GetID()), Make(VT::Binary, false), {})->Evaluate(I(1)));
    EXPECT_TRUE(Configured(17, 1, Ref(level->GetID()), Make(VT::Binary, true), {})->Evaluate(I(1)));
    EXPECT_FALSE(Configured(17, 1, Ref(level->GetID()), Make(VT::String, "1"), {})->Evaluate(I(1)));
}

TEST_F(SingleConditionEvaluate, AnActionDatapointHoldsOnlyForItsOwnWrite) {
    auto button = AddDP("Button", VT::Binary, Make(VT::Binary, false));
    ASSERT_TRUE(button->SetValueSubType(QelDP::QelValueSubType::Action));
    // Button holds false and the operand is 0, so a plain comparison would give true on any write.
    // For an Action datapoint only the trigger counts: another datapoint's write gives false, its
    // own gives true, even when the value written is false.
    auto single = Configured(5, 1, Ref(button->GetID()), Make(VT::Integer, 0), {});
    single->m_valTriggerRef = Ref(other->GetID());
    EXPECT_FALSE(single->Evaluate(Make(VT::Binary, false)));
    EXPECT_EQ(single->m_valRight1.Type, VT::Binary);
    EXPECT_TRUE(static_cast<bool>(single->m_valRight1)) << "the first right operand becomes Binary true";
    single->m_valTriggerRef = Ref(button->GetID());
    EXPECT_TRUE(single->Evaluate(Make(VT::Binary, false)));
}

TEST_F(SingleConditionEvaluate, TheClockSeamGivesTheEvaluationTime) {
    auto single = Configured(3, 1, Kind(VT::CurrentTime), Tod(21, 0), Tod(22, 0));
    // No time is passed from here on, so Evaluate() takes it from the clock that SetLocal() sets,
    // both for a time range and for a calendar.
    SetLocal(21, 30);
    EXPECT_TRUE(single->Evaluate(I(1)));
    SetLocal(22, 30);
    EXPECT_FALSE(single->Evaluate(I(1)));

    auto timer = Configured(3, 1, Kind(VT::CurrentDate), Ref(dayTime->GetID()), {});
    SetLocal(21, 59);
    EXPECT_TRUE(timer->Evaluate(I(1)));
    SetLocal(22, 1);
    EXPECT_FALSE(timer->Evaluate(I(1)));

    QELVALUE left, right1, right2;
    // All three kinds are cut from this one time: the left side keeps date and time, the first
    // right operand only the date, the second only the time of day.
    qel_time at = LocalAt(7, 45);
    auto kinds = Configured(5, 1, Kind(VT::CurrentDateTime), Kind(VT::CurrentDate), Kind(VT::CurrentTime));
    EXPECT_TRUE(kinds->GetEvaluateData(at, I(1), left, right1, right2));
    EXPECT_EQ(left.Type, VT::DateTime);
    EXPECT_EQ(left.ToString(), "2024-03-04 07:45:00");
    EXPECT_EQ(right1.Type, VT::Date);
    EXPECT_EQ(right1.Data.Time.Day, 4);
    EXPECT_EQ(right2.Type, VT::Time);
    EXPECT_EQ(right2.Data.Time.Hour, 7);
    EXPECT_EQ(left.State, QelValueState::Missing);
    // A left operand of type Empty makes the call fail, although the right operand is usable.
    EXPECT_FALSE(Configured(5, 1, QELVALUE(), I(1), {})->GetEvaluateData(at, I(1), left, right1, right2));
}
