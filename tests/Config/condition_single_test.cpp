// Single conditions: text tables, the text form, operand types and the
// timer datapoint a timer-module condition owns.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ConditionTestUtil.h"

using namespace ConditionTest;

namespace {

std::string TypeName(VT type) { return std::string(QELVALUE::GetNameFromValueType(type)); }

}  // namespace

TEST(SingleConditionTables, TextsAndCodesBothWays) {
    // A code can have a condition text, a trigger text or neither; an empty optional stands for no
    // text. The operand count covers both families, so "change" has 2 and "update" 1, while "no"
    // and the codes without a text have 0.
    struct Row {
        unsigned code;
        std::optional<std::string_view> condition, trigger;
        unsigned operands;
    };
    const std::vector<Row> rows = {
        {1, {}, {}, 0},           {2, {}, {}, 0},           {3, "in", {}, 2},         {4, {}, "change", 2},
        {5, "eq", {}, 1},         {6, "into", {}, 2},       {7, "out", {}, 2},        {8, "gt", {}, 1},
        {9, "ge", {}, 1},         {10, "lt", {}, 1},        {11, "le", {}, 1},        {12, "ne", {}, 1},
        {13, {}, "update", 1},    {14, {}, {}, 0},          {15, {}, "no", 0},        {16, {}, {}, 0},
        {17, {}, {}, 0},          {18, {}, {}, 0},
    };
    for (const Row& r : rows) {
        const auto code = Single::CONDITION{r.code};
        EXPECT_EQ(Single::ConditionTypeToString(code), r.condition) << r.code;
        EXPECT_EQ(Single::TriggerTypeToString(code), r.trigger) << r.code;
        EXPECT_EQ(Single::GetNumberOfOperands(code), r.operands) << r.code;
        // The way back can be checked only for codes that have a text; the others have nothing to
        // read.
        if (r.condition) {
            EXPECT_EQ(Single::ConditionTypeFromString(*r.condition), code);
        }
        if (r.trigger) {
            EXPECT_EQ(Single::TriggerTypeFromString(*r.trigger), code);
        }
    }
    // The match is exact: no other case, no trailing blank and no shortened text. The last two are
    // valid words, but of the trigger and operator tables, and each table knows only its own.
    for (std::string_view refused : {"", "EQ", "eq ", "e", "no", "and"})
        EXPECT_FALSE(Single::ConditionTypeFromString(refused)) << refused;
    EXPECT_FALSE(Single::TriggerTypeFromString("eq"));
    EXPECT_FALSE(Single::TriggerTypeFromString("Update"));

    EXPECT_FALSE(Single::OperatorTypeToString(Single::OP_NONE));
    EXPECT_EQ(Single::OperatorTypeToString(Single::OP_AND), "and");
    EXPECT_EQ(Single::OperatorTypeToString(Single::OP_OR), "or");
    EXPECT_EQ(Single::OperatorTypeToString(Single::OP_XOR), "xor");
    // 4 lies beyond the three operators with a text and gives an empty optional, just like
    // OP_NONE.
    EXPECT_FALSE(Single::OperatorTypeToString(Single::OPERATOR{4}));
    EXPECT_EQ(Single::OperatorTypeFromString("xor"), Single::OP_XOR);
    EXPECT_FALSE(Single::OperatorTypeFromString("XOR"));
    EXPECT_FALSE(Single::OperatorTypeFromString(""));
}

TEST(SingleConditionTables, SplitAtTheFirstSign) {
    struct Case {
        std::string text;
        bool ok;
        unsigned type;
        std::string left, right;
    };
    // A two-character sign wins over the single one it starts with: "t <= 4" is 11 and not 10 with
    // "= 4" on the right. There is no sign "==", so "a==1" splits at the first "=" and leaves
    // "=1". Both sides keep their blanks, and either may be empty. A lone bracket is no sign. In
    // the last row the length 4 keeps the characters behind the NUL in the string, and the "="
    // there is not found.
    const std::vector<Case> cases = {
        {"a<>b", true, 12, "a", "b"},
        {"<5", true, 10, "", "5"},
        {"x ][ 1, 2", true, 7, "x ", " 1, 2"},
        {"t <= 4", true, 11, "t ", " 4"},
        {"t >= 4", true, 9, "t ", " 4"},
        {"t > 4", true, 8, "t ", " 4"},
        {"t<", true, 10, "t", ""},
        {"t [] 1,2", true, 3, "t ", " 1,2"},
        {"t [[ 1,2", true, 6, "t ", " 1,2"},
        {"a==1", true, 5, "a", "=1"},
        {"Lamp", false, 1, "", ""},
        {"x [ 5", false, 1, "", ""},
        {"x]", false, 1, "", ""},
        {"x] 5", false, 1, "", ""},
        {"x[", false, 1, "", ""},
        {"", false, 1, "", ""},
        {std::string("a\0=1", 4), false, 1, "", ""},
    };
    for (const Case& c : cases) {
        // Values the split would not produce itself, so the checks show that it really writes its
        // outputs. The type is written on failure as well, as code 1.
        std::string left = "?", right = "?";
        auto type = Single::CONDITION{99};
        EXPECT_EQ(Single::SplitConditionString(c.text, left, type, right), c.ok) << c.text;
        EXPECT_EQ(type, Single::CONDITION{c.type}) << c.text;
        // After a failed split the two sides carry no promise and are not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(left, c.left) << c.text;
        EXPECT_EQ(right, c.right) << c.text;
    }
}

class SingleConditionText : public Fixture {};

TEST_F(SingleConditionText, ReadsNameOrIdSignAndValues) {
    auto dimmer = AddDP("Dimmer", VT::Integer);
    auto temp = AddDP("Temp", VT::Float);
    // Both right operands are compared as type and text together, so a value of the right text but
    // the wrong type fails too.
    struct Case {
        std::string text;
        bool ok;
        unsigned type;
        std::string right1, right2;  // "<type>:<text>"; the second takes the datapoint's type without a value
    };
    // The datapoint is given by name, or by id with "ID@" even behind other text, and blanks and
    // tabs around it are dropped. The values take the datapoint's type: "18" becomes Float 18 for
    // Temp and "10" Integer 10 for Dimmer. A second value is kept even where the sign uses only
    // one, as in "Temp > 18, 22". A value that cannot be read, such as "warm", makes the call
    // return false, but the operand still gets its type with 0.
    const std::vector<Case> cases = {
        {"Dimmer [] 10, 80", true, 3, "Integer:10", "Integer:80"},
        {"  Dimmer\t>= 7 ", true, 9, "Integer:7", "Integer:0"},
        {"ID@" + std::to_string(dimmer->GetID()) + " = 1", true, 5, "Integer:1", "Integer:0"},
        {"DP ID@" + std::to_string(temp->GetID()) + " > 3", true, 8, "Float:3", "Float:0"},
        {"Temp [] 18,22", true, 3, "Float:18", "Float:22"},
        {"Temp > 18, 22", true, 8, "Float:18", "Float:22"},
        {"Temp < warm", false, 10, "Float:0", "Float:0"},
        {"Temp [] 18, cold", false, 3, "Float:18", "Float:0"},
    };
    for (const Case& c : cases) {
        Single single(hub.container, "SC", 0);
        EXPECT_EQ(single.InitTriggerConditionFromString(c.text), c.ok) << c.text;
        EXPECT_EQ(single.m_ConditionType, Single::CONDITION{c.type}) << c.text;
        // Holds for the failing rows too: by the time a value is refused, the condition type and
        // the reference on the left are already set.
        EXPECT_EQ(single.m_valLeft.Type, VT::ObjectId) << c.text;
        EXPECT_EQ(single.m_valLeft.State, QelValueState::Missing) << c.text;
        const auto show = [](const QELVALUE& v) {
            return v.Type == VT::Empty ? std::string() : TypeName(v.Type) + ":" + v.ToString();
        };
        EXPECT_EQ(show(single.m_valRight1), c.right1) << c.text;
        EXPECT_EQ(show(single.m_valRight2), c.right2) << c.text;
        // The operands already have the datapoint's type, so the flags keep a later evaluation
        // from converting them to the type of whatever triggers it.
        EXPECT_TRUE(single.m_bRight1Converted) << c.text;
        EXPECT_TRUE(single.m_bRight2Converted) << c.text;
    }
    Single byName(hub.container, "SC", 0);
    ASSERT_TRUE(byName.InitTriggerConditionFromString("Dimmer [] 10, 80"));
    // Only the id is stored, so the name is looked up once, when the text is read.
    EXPECT_EQ(byName.m_valLeft.Data.DWord, dimmer->GetID());
}

TEST_F(SingleConditionText, NoDatapointChangesNoOperand) {
    // A variable datapoint in the container whose name the text form does not find, so being
    // registered there is not enough.
    auto outside = hub.container.CreateObject_ptr<QelVarDP>(QelObjectHandler::Managed, std::string("Outside"), 0u);
    // Has a valid id but is no datapoint, which covers the lookup by id ending at an object of
    // another class.
    auto notADatapoint = hub.container.CreateObject_ptr<QelCondition>(QelObjectHandler::Managed,
                                                                      std::string("Cond"), 0xFFFFFFFFu);
    ASSERT_TRUE(outside && notADatapoint);
    for (const std::string& text :
         {std::string("Unknown = 1"), std::string("Outside = 1"), "ID@" + std::to_string(notADatapoint->GetID()) + " = 1",
          std::string("ID@999999 = 1")}) {
        Single single(hub.container, "SC", 0);
        // Set beforehand, so that the checks can tell an untouched operand from one reset to a
        // default.
        single.m_valRight1 = Make(VT::Integer, 42);
        EXPECT_FALSE(single.InitTriggerConditionFromString(text)) << text;
        EXPECT_EQ(single.m_ConditionType, Single::DP_EXACTVALUE) << "the type is set first: " << text;
        EXPECT_EQ(single.m_valLeft.Type, VT::Empty) << text;
        EXPECT_EQ(single.m_valRight1.Type, VT::Integer) << text;
        EXPECT_EQ(static_cast<int>(single.m_valRight1), 42) << text;
        EXPECT_FALSE(single.m_bRight1Converted) << text;
    }
    Single single(hub.container, "SC", 0);
    single.SetConditionType(Single::DP_GREATER);
    // On failure SplitConditionString() writes code 1 into its type argument, yet the condition
    // keeps DP_GREATER here. The split's type must therefore not reach the member until the split
    // has succeeded.
    EXPECT_FALSE(single.InitTriggerConditionFromString(""));
    EXPECT_FALSE(single.InitTriggerConditionFromString("Lamp"));
    EXPECT_EQ(single.m_ConditionType, Single::DP_GREATER) << "a failed split changes nothing";
}

TEST_F(SingleConditionText, IdsThatAreNoNumberOrTooLargeThrow) {
    AddDP("Dimmer", VT::Integer);
    // Turns the outcome into a text, so one comparison covers both the kind of exception and its
    // message. Each handler also checks that the condition type was set before the id was read.
    const auto thrown = [&](const std::string& text) -> std::string {
        Single single(hub.container, "SC", 0);
        try {
            single.InitTriggerConditionFromString(text);
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(single.m_ConditionType, Single::DP_EXACTVALUE) << text;
            return std::string("invalid_argument ") + e.what();
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(single.m_ConditionType, Single::DP_EXACTVALUE) << text;
            return std::string("out_of_range ") + e.what();
        }
        // Says only that nothing was thrown; whether the call returned true or false is left open.
        return "none";
    };
    EXPECT_EQ(thrown("ID@x = 1"), "invalid_argument stoul");
    EXPECT_EQ(thrown("ID@ = 1"), "invalid_argument stoul");
    // The limit is that of a DWORD, 4294967295. With a 64-bit unsigned long std::stoul reads
    // 4294967296 without complaint and wraps -1 round to its largest value, so both need a check
    // against 32 bits. Only the row with 23 digits exceeds std::stoul itself.
    EXPECT_EQ(thrown("ID@4294967296 = 1"), "out_of_range stoul");
    EXPECT_EQ(thrown("ID@-1 = 1"), "out_of_range stoul");
    EXPECT_EQ(thrown("ID@99999999999999999999999 = 1"), "out_of_range stoul");
    // The largest DWORD is within range and is also the id for no object, so it gets past the
    // number check without an exception.
    EXPECT_EQ(thrown("ID@4294967295 = 1"), "none");
}

class SingleConditionTypes : public Fixture {};

TEST_F(SingleConditionTypes, DefaultTypesOfATimeOfDayTest) {
    struct Row {
        unsigned type;
        bool result;
        VT left, right1, right2;
        bool converted1, converted2;
    };
    // Start: a datapoint reference with a Float range.
    const std::vector<Row> rows = {
        {3, true, VT::CurrentTime, VT::Time, VT::Time, true, true},
        {7, true, VT::CurrentTime, VT::Time, VT::Time, true, true},
        {5, false, VT::CurrentTime, VT::Time, VT::Empty, true, true},
        {8, false, VT::CurrentTime, VT::Time, VT::Empty, true, true},
        {12, false, VT::CurrentTime, VT::Time, VT::Empty, true, true},
        {16, false, VT::CurrentTime, VT::Time, VT::Float, true, false},
        {17, true, VT::ObjectId, VT::Float, VT::Float, false, false},
        {6, false, VT::ObjectId, VT::Float, VT::Float, false, false},
        {4, false, VT::ObjectId, VT::Float, VT::Float, false, false},
        {15, false, VT::ObjectId, VT::Float, VT::Float, false, false},
        {40, false, VT::ObjectId, VT::Float, VT::Float, false, false},
    };
    for (const Row& r : rows) {
        Single single(hub.container, "SC", 0);
        single.m_valLeft = Ref(4711);
        // Kept in step with the left operand: once the left side becomes the current time, no
        // datapoint is referred to and this must turn into 0xFFFFFFFF.
        single.m_DpId = 4711;
        single.m_valRight1 = Make(VT::Float, 1.5);
        single.m_valRight2 = Make(VT::Float, 2.5);
        EXPECT_EQ(single.SetDefaultValueTypes(Single::CONDITION{r.type}), r.result) << r.type;
        EXPECT_EQ(single.m_valLeft.Type, r.left) << r.type;
        EXPECT_EQ(single.m_DpId, r.left == VT::CurrentTime ? 0xFFFFFFFFu : 4711u) << r.type;
        EXPECT_EQ(single.m_valRight1.Type, r.right1) << r.type;
        EXPECT_EQ(single.m_valRight2.Type, r.right2) << r.type;
        EXPECT_EQ(single.m_bRight1Converted, r.converted1) << r.type;
        EXPECT_EQ(single.m_bRight2Converted, r.converted2) << r.type;
        if (r.right1 == VT::Time) {
            // An operand that had to change its type has no value yet and is marked Missing, so
            // the old 1.5 does not live on as a time.
            EXPECT_EQ(single.m_valRight1.State, QelValueState::Missing) << r.type;
        }
    }
    Single kept(hub.container, "SC", 0);
    kept.m_valRight1 = Tod(6, 30);
    kept.SetDefaultValueTypes(Single::DP_VALUE_IN_RANGE);
    EXPECT_EQ(kept.m_valRight1.Data.Time.Hour, 6) << "an operand of the type keeps its value";
}

TEST_F(SingleConditionTypes, DependencyTypesFollowTheLeftOperand) {
    auto lamp = AddDP("Lamp", VT::Binary);
    auto level = AddDP("Level", VT::Integer);
    struct Row {
        std::string name;
        QELVALUE left;
        unsigned typeBefore, typeAfter;
        bool result;
        VT right1, right2;
        bool converted1, converted2;
    };
    // A datapoint on the left gives both right operands its type, and an id that leads to no
    // object empties them; the ids 0 and 0xFFFFFFFF are not looked up and leave them as they were.
    // Types 16 and 17 become equality for the current value, and 17 does so for the current time.
    // A timer module needs a reference on the right and turns equality into "in", but keeps "out"
    // and the trigger codes. A constant on the left is refused and changes nothing.
    const std::vector<Row> rows = {
        {"binary datapoint", Ref(lamp->GetID()), 5, 5, true, VT::Binary, VT::Binary, true, true},
        {"integer datapoint", Ref(level->GetID()), 5, 5, true, VT::Integer, VT::Integer, true, true},
        {"unknown object", Ref(999999), 5, 5, true, VT::Empty, VT::Empty, true, true},
        {"id 0", Ref(0), 5, 5, true, VT::Integer, VT::String, false, false},
        {"id none", Ref(0xFFFFFFFF), 5, 5, true, VT::Integer, VT::String, false, false},
        {"current value", Kind(VT::CurrentValue), 16, 5, true, VT::Integer, VT::String, false, false},
        {"current value, update", Kind(VT::CurrentValue), 17, 5, true, VT::Integer, VT::String, false, false},
        {"current value, gt", Kind(VT::CurrentValue), 8, 8, true, VT::Integer, VT::String, false, false},
        {"current time", Kind(VT::CurrentTime), 17, 5, true, VT::Time, VT::Time, true, true},
        {"timer module, eq", Kind(VT::CurrentDate), 5, 3, true, VT::ObjectId, VT::Empty, true, true},
        {"timer module, update", Kind(VT::CurrentDate), 13, 13, true, VT::ObjectId, VT::Empty, true, true},
        {"timer module, no", Kind(VT::CurrentDate), 15, 15, true, VT::ObjectId, VT::Empty, true, true},
        {"timer module, out", Kind(VT::CurrentDate), 7, 7, true, VT::ObjectId, VT::Empty, true, true},
        {"constant", Make(VT::Integer, 3), 16, 16, false, VT::Integer, VT::String, false, false},
    };
    for (const Row& r : rows) {
        Single single(hub.container, "SC", 0);
        single.m_valLeft = r.left;
        single.m_ConditionType = Single::CONDITION{r.typeBefore};
        // Two different types that differ from most expected ones, so a row that shows Integer and
        // String again with clear flags was left untouched.
        single.m_valRight1 = Make(VT::Integer, 1);
        single.m_valRight2 = Make(VT::String, "x");
        EXPECT_EQ(single.SetDependecyTypes(), r.result) << r.name;
        EXPECT_EQ(single.m_ConditionType, Single::CONDITION{r.typeAfter}) << r.name;
        EXPECT_EQ(single.m_valRight1.Type, r.right1) << r.name;
        EXPECT_EQ(single.m_valRight2.Type, r.right2) << r.name;
        EXPECT_EQ(single.m_bRight1Converted, r.converted1) << r.name;
        EXPECT_EQ(single.m_bRight2Converted, r.converted2) << r.name;
    }
    Single kept(hub.container, "SC", 0);
    kept.m_valLeft = Ref(level->GetID());
    kept.m_valRight1 = Make(VT::Integer, 21);
    // Binary does not match the Integer datapoint, so this operand is replaced: the true does not
    // survive as 1 but becomes a Missing 0.
    kept.m_valRight2 = Make(VT::Binary, true);
    kept.SetDependecyTypes();
    EXPECT_EQ(static_cast<int>(kept.m_valRight1), 21) << "a right operand of the datapoint's type keeps its payload";
    EXPECT_EQ(kept.m_valRight2.State, QelValueState::Missing);
    EXPECT_EQ(static_cast<int>(kept.m_valRight2), 0);

    Single timer(hub.container, "SC", 0);
    timer.m_valLeft = Kind(VT::CurrentDate);
    // Already of type ObjectId, so calling SetDependecyTypes() again on a finished timer module
    // does not lose its timer.
    timer.m_valRight1 = Ref(77);
    timer.SetDependecyTypes();
    EXPECT_EQ(timer.m_valRight1.Data.DWord, 77u) << "a timer reference stays";

    Single reference(hub.container, "SC", 0);
    reference.m_valLeft = Kind(VT::CurrentValue);
    // The current value has no fixed type, so normally both flags stay clear until a trigger
    // supplies one. A reference is the exception and is marked as done at once.
    reference.m_valRight1 = Ref(lamp->GetID());
    reference.SetDependecyTypes();
    EXPECT_TRUE(reference.m_bRight1Converted) << "an ObjectId operand is never converted";
    EXPECT_FALSE(reference.m_bRight2Converted);
}

// The tests look at who deletes a calendar. The container and the hub's calendar list keep it
// alive, so they first let go of their own pointers and then ask by id whether it is still there.
class SingleConditionTimer : public Fixture {
protected:
    // A timer-module condition on a calendar datapoint, owning it when asked.
    std::unique_ptr<Single> TimerModule(const QelCalendarDP& calendar, bool owns) {
        auto single = std::make_unique<Single>(hub.container, "SC", 0);
        single->m_valLeft = Kind(VT::CurrentDate);
        // Takes only the id and not the pointer, so a condition does not by itself keep its
        // calendar alive.
        single->m_valRight1 = Ref(calendar.GetID());
        single->m_bOwnsTimer = owns;
        return single;
    }
};

TEST_F(SingleConditionTimer, TriggerTypeNoMakesTheOwnedTimerCheckOnly) {
    auto owned = AddCalendar("06:00:00", "22:00:00", false);
    auto single = TimerModule(*owned, true);
    single->SetConditionType2(Single::DP_VALUE_CHECK_ONLY);
    EXPECT_TRUE(owned->GetStateCheckTimeOnly());
    // Setting the condition type must not undo what the trigger type "no" has done to the timer;
    // only a later change of the trigger type, as below, switches it back.
    single->SetConditionType(Single::DP_VALUE_IN_RANGE);
    EXPECT_TRUE(owned->GetStateCheckTimeOnly()) << "the trigger type decides";
    single->SetConditionType2(Single::DP_VALUE_CHECK_UPDATE);
    EXPECT_FALSE(owned->GetStateCheckTimeOnly());

    auto other = AddCalendar("06:00:00", "22:00:00", false);
    auto notOwning = TimerModule(*other, false);
    notOwning->SetConditionType2(Single::DP_VALUE_CHECK_ONLY);
    EXPECT_FALSE(other->GetStateCheckTimeOnly()) << "a timer it does not own is left alone";
}

TEST_F(SingleConditionTimer, AnOwnedCalendarEndsWithItsCondition) {
    auto owned = AddCalendar("06:00:00", "22:00:00", true);
    auto kept = AddCalendar("06:00:00", "22:00:00", true);
    // The ids are taken while the pointers still exist, as they are all that is left to ask with
    // afterwards.
    const DWORD ownedId = owned->GetID(), keptId = kept->GetID();
    auto owner = TimerModule(*owned, true);
    auto user = TimerModule(*kept, false);
    owned.reset();
    kept.reset();
    // Shows that the calendar outlives the test's pointer; otherwise its absence later would prove
    // nothing about the condition.
    ASSERT_TRUE(Registered(ownedId) && InCalendars(ownedId));

    owner.reset();
    user.reset();
    EXPECT_FALSE(Registered(ownedId));
    EXPECT_FALSE(InCalendars(ownedId));
    EXPECT_TRUE(Registered(keptId) && InCalendars(keptId)) << "only an owner deletes";
}

TEST_F(SingleConditionTimer, ClearDependencyTypesDeletesTheOwnedTimerAndLeavesIdZero) {
    auto owned = AddCalendar("06:00:00", "22:00:00", true);
    const DWORD id = owned->GetID();
    owned.reset();
    // The pointer lives only to the end of this statement, which is enough because TimerModule()
    // just reads the id. The test then holds no reference that could keep the calendar alive.
    auto single = TimerModule(*std::dynamic_pointer_cast<QelCalendarDP>(hub.container.GetObject_ptr(id)), false);
    EXPECT_TRUE(single->ClearDependecyTypes());
    EXPECT_TRUE(Registered(id)) << "without the owns-timer flag nothing changes";
    EXPECT_EQ(single->m_valRight1.Data.DWord, id);

    single->m_bOwnsTimer = true;
    // Returns true in both cases, so the result does not tell whether a timer was deleted. The
    // operand keeps its type ObjectId with id 0, a reference that leads nowhere.
    EXPECT_TRUE(single->ClearDependecyTypes());
    EXPECT_FALSE(Registered(id));
    EXPECT_FALSE(InCalendars(id));
    EXPECT_EQ(single->m_valRight1.Type, VT::ObjectId);
    EXPECT_EQ(single->m_valRight1.Data.DWord, 0u);
    single.reset();  // id 0 deletes nothing
    EXPECT_TRUE(hub.container.GetObject_ptr(1)) << "the hub is still there";
}

TEST_F(SingleConditionTimer, ANameOnTheLeftDeletesTheOwnedTimerBeforeReplacingIt) {
    AddDP("Temp", VT::Float);
    auto owned = AddCalendar("06:00:00", "22:00:00", true);
    const DWORD id = owned->GetID();
    auto single = TimerModule(*owned, true);
    owned.reset();
    // The text puts the value 19 where the timer's id was. That id is the condition's only link to
    // the calendar, so the calendar has to be deleted before the operand is overwritten.
    ASSERT_TRUE(single->InitTriggerConditionFromString("Temp < 19"));
    EXPECT_FALSE(Registered(id));
    EXPECT_EQ(single->m_valLeft.Type, VT::ObjectId);
}

TEST_F(SingleConditionTimer, CopyingIntoAnOwnerMakesItsOwnCalendar) {
    auto source = AddCalendar("06:00:00", "22:00:00", true);
    // Does not own the source, so the source outlives each of the copies and can be checked at the
    // end.
    auto original = TimerModule(*source, false);
    original->m_ConditionType = Single::DP_VALUE_IN_RANGE;
    original->m_TriggerType = Single::DP_VALUE_CHECK_ONLY;
    original->m_bRight1Converted = true;

    Single plain(hub.container, "SC", 0);
    plain.CopyContents(*original);
    EXPECT_EQ(plain.m_valRight1.Data.DWord, source->GetID()) << "a copy that owns nothing shares the timer";
    EXPECT_FALSE(plain.m_bRight1Converted) << "converted flags are not copied";
    EXPECT_EQ(plain.m_ConditionType, Single::DP_VALUE_IN_RANGE);
    EXPECT_EQ(plain.m_TriggerType, Single::DP_VALUE_CHECK_ONLY);

    // Counted before the copy, so that the growth by exactly one shows that the new calendar was
    // entered in the list and not just created.
    const std::size_t calendars = hub.dom->m_Root.m_Calendars.GetSize();
    auto owner = std::make_unique<Single>(hub.container, "SC", 0);
    // Has to be set before CopyContents(): the target's flag, not the source's, decides between
    // sharing the timer and making a calendar of its own.
    owner->m_bOwnsTimer = true;
    owner->CopyContents(*original);
    const DWORD made = owner->m_valRight1.Data.DWord;
    EXPECT_EQ(owner->m_valLeft.Type, VT::CurrentDate);
    EXPECT_EQ(owner->m_valRight1.Type, VT::ObjectId);
    // An assert, because with the source's own id the checks that follow would only compare the
    // source with itself.
    ASSERT_NE(made, source->GetID());
    auto copy = std::dynamic_pointer_cast<QelCalendarDP>(hub.container.GetObject_ptr(made));
    ASSERT_TRUE(copy);
    EXPECT_EQ(hub.dom->m_Root.m_Calendars.GetSize(), calendars + 1);
    EXPECT_TRUE(copy->GetStateCheckTimeOnly());
    EXPECT_EQ(copy->GetTimerSettingsCount(), 1u);
    // Two minutes apart on either side of 22:00, these times show that the end of the range was
    // taken over along with the check-only state.
    EXPECT_TRUE(copy->IsInsideRange(TimerTest::At(2024, 3, 4, 21, 59))) << "the source's range, not the default";
    EXPECT_FALSE(copy->IsInsideRange(TimerTest::At(2024, 3, 4, 22, 1)));

    // A second copy goes into the calendar it already has.
    source->SetStateCheckTimeOnly(false);
    owner->CopyContents(*original);
    EXPECT_EQ(owner->m_valRight1.Data.DWord, made);
    EXPECT_FALSE(copy->GetStateCheckTimeOnly());

    // Released before the owner goes, so that the test's own pointer cannot keep the calendar
    // alive.
    copy.reset();
    owner.reset();
    EXPECT_FALSE(Registered(made)) << "the copy's calendar goes with it";
    EXPECT_TRUE(Registered(source->GetID()));

    // A source without a timer: left copied, first right operand emptied.
    Single gone(hub.container, "SC", 0);
    gone.m_valLeft = Kind(VT::CurrentDate);
    gone.m_valRight1 = Ref(999999);
    Single emptied(hub.container, "SC", 0);
    emptied.m_bOwnsTimer = true;
    // Neither the old 5 nor the source's id 999999 may remain: an owner that kept the foreign id
    // would later take that object for its own.
    emptied.m_valRight1 = Make(VT::Integer, 5);
    emptied.CopyContents(gone);
    EXPECT_EQ(emptied.m_valLeft.Type, VT::CurrentDate);
    EXPECT_EQ(emptied.m_valRight1.Type, VT::Empty);
}

TEST_F(SingleConditionTimer, NothingIsDeletedWhileTheContainerIsDestroyed) {
    auto owned = AddCalendar("06:00:00", "22:00:00", true);
    const DWORD id = owned->GetID();
    auto single = TimerModule(*owned, true);
    owned.reset();
    // In this state the container clears its objects itself, so a condition must not delete
    // through it, neither in ClearDependecyTypes() nor in its destructor.
    hub.container.State = QelDomContainer::BeingDestroyed;
    EXPECT_TRUE(single->ClearDependecyTypes());
    // Written again so that the destructor has the calendar's id in hand whatever the call before
    // left there; with id 0 it would delete nothing in any state.
    single->m_valRight1 = Ref(id);
    single.reset();
    // Set back before the lookups and the end of the test, which work with a container in its
    // normal state.
    hub.container.State = QelDomContainer::Normal;
    EXPECT_TRUE(Registered(id));
    EXPECT_TRUE(InCalendars(id));
}
