// Conditions: operators and folded trigger flags, the positional accessors,
// the walkers over referenced datapoints, removal and copying.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ConditionTestUtil.h"
#include "Config/ModelTestUtil.h"
#include "Config/qelIdArray.h"

using namespace ConditionTest;

namespace {

// The two datapoints stand for the two truth values: Add compares its datapoint with the constant
// 1, so an entry on `yes` (value 1) holds and an entry on `no` (value 0) does not. Most expected
// results below follow from that alone, so changing either start value turns them around.
class Condition : public Fixture {
protected:
    void SetUp() override {
        yes = AddDP("Yes", VT::Integer, Make(VT::Integer, 1));
        no = AddDP("No", VT::Integer, Make(VT::Integer, 0));
    }

    // An entry "<dp> = 1" with the operator and trigger type; counts its evaluations through its last trigger value.
    Single* Add(QelCondition& condition, const std::shared_ptr<QelVarDP>& dp, unsigned op, unsigned trigger = 15) {
        // The condition owns the entry. The returned pointer serves to adjust or inspect it and
        // must not be used after the entry is removed or the condition is cleared.
        Single* single = condition.AddSingleCondition();
        single->m_Operator = Single::OPERATOR{op};
        single->m_ConditionType = Single::DP_EXACTVALUE;
        single->m_TriggerType = Single::CONDITION{trigger};
        single->m_valLeft = Ref(dp->GetID());
        single->m_valRight1 = Make(VT::Integer, 1);
        // The constant already has the Integer type of both datapoints, so it is marked as
        // converted. CopyIsDeep relies on this mark being set here, because it checks that a
        // copied entry has it cleared.
        single->m_bRight1Converted = true;
        return single;
    }

    std::shared_ptr<QelVarDP> yes, no;
};

// Nonzero says that the entry was evaluated, not that it held: the row "single false and" expects
// it for an entry that came out false. A new entry starts at 0, so each check needs entries that
// have not been through an earlier run.
bool Evaluated(const Single& single) { return single.m_LastResult != 0; }

}  // namespace

// The running result starts true and each entry is folded into it in list order. Operator 1 is
// and, 2 is or, and 0 counts as or after the first entry. Operator 3 evaluates its entry only
// while the result is false; once it is true, the entry is passed over and the result stays.
// Operator 4 leaves both entry and result alone.
TEST_F(Condition, OperatorsCombineInListOrder) {
    struct Row {
        std::string name;
        std::vector<std::pair<bool, unsigned>> entries;  // value, operator
        bool result;
        // Runs parallel to `entries` and is read with the same index, so a row needs one flag here
        // for each of its entries.
        std::vector<bool> evaluated;
    };
    // "false then xor true" shows the whole rule for operator 3: the first entry turns the result
    // false, the second is therefore evaluated and makes it true, and the third is not evaluated,
    // so its false value cannot change the outcome. "and after false still evaluates" pins that a
    // false result does not cut the walk short.
    const std::vector<Row> rows = {
        {"single true", {{true, 0}}, true, {true}},
        {"single false and", {{false, 1}}, false, {true}},
        {"and", {{true, 1}, {false, 1}}, false, {true, true}},
        {"and after false still evaluates", {{false, 1}, {true, 1}}, false, {true, true}},
        {"or", {{false, 1}, {true, 2}}, true, {true, true}},
        {"operator 0 later is or", {{false, 1}, {true, 0}}, true, {true, true}},
        {"xor alone holds unevaluated", {{false, 3}}, true, {false}},
        {"false then xor true", {{false, 1}, {true, 3}, {false, 3}}, true, {true, true, false}},
        {"false then xor false", {{false, 1}, {false, 3}}, false, {true, true}},
        {"operator 4 skipped", {{false, 1}, {true, 4}}, false, {true, false}},
        {"operator 4 first leaves true", {{false, 4}}, true, {false}},
        {"three mixed", {{true, 1}, {false, 1}, {true, 2}}, true, {true, true, true}},
    };
    for (const Row& r : rows) {
        // A new condition for each row keeps evaluation marks and flags of one row out of the
        // next.
        QelCondition condition(hub.container, "Cond", 0);
        std::vector<Single*> entries;
        for (const auto& [value, op] : r.entries) entries.push_back(Add(condition, value ? yes : no, op));
        EXPECT_EQ(condition.Evaluate(Make(VT::Integer, 1)), r.result) << r.name;
        for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(Evaluated(*entries[i]), r.evaluated[i]) << r.name << i;
    }
}

// The flags are folded apart from the boolean result. The fold starts with EXECUTE set; an entry
// whose flags lack EXECUTE takes it away, and an entry with TRUE adds TRUE for the whole
// condition.
TEST_F(Condition, TriggerFlagsAreFolded) {
    QelCondition empty(hub.container, "Cond", 0);
    EXPECT_TRUE(empty.Evaluate(Make(VT::Integer, 1)));
    EXPECT_EQ(empty.m_TriggerFlags, X);

    QelCondition fresh(hub.container, "Cond", 0);
    fresh.AddSingleCondition();
    EXPECT_TRUE(fresh.Evaluate(Make(VT::Integer, 1))) << "a disabled entry holds";
    EXPECT_EQ(fresh.m_TriggerFlags, 0u) << "but leaves its flags 0, so EXECUTE is reset";

    // An update entry on the trigger sets TRUE; a change entry on it resets EXECUTE.
    QelCondition folded(hub.container, "Cond", 0);
    // The trigger id must be set before Evaluate, since the flags of an entry depend on whether
    // its datapoint is the trigger.
    folded.m_TriggerId = yes->GetID();
    Add(folded, yes, 1, 13);
    Add(folded, no, 1, 15);
    // The result is false because of `no`, yet the flags are EXECUTE and TRUE: a failed comparison
    // does not clear them.
    EXPECT_FALSE(folded.Evaluate(Make(VT::Integer, 1)));
    EXPECT_EQ(folded.m_TriggerFlags, X | T);
    // The or entry lifts the result from false to true. At the same time its type 4 on the trigger
    // removes EXECUTE, while the TRUE gained from the first entry remains, which leaves T alone.
    Add(folded, yes, 2, 4);
    EXPECT_TRUE(folded.Evaluate(Make(VT::Integer, 1)));
    EXPECT_EQ(folded.m_TriggerFlags, T);

    // A skipped entry contributes the flags of its last evaluation.
    QelCondition skipped(hub.container, "Cond", 0);
    skipped.m_TriggerId = yes->GetID();
    Single* late = Add(skipped, yes, 1, 13);
    // This run gives the entry real flags first. After it, the operator is switched to one that is
    // not evaluated, so whatever is written into m_TriggerFlags by hand stays there and shows up
    // in the fold.
    EXPECT_TRUE(skipped.Evaluate(Make(VT::Integer, 1)));
    late->m_Operator = Single::OPERATOR{7};
    late->m_TriggerFlags = 0;
    // With its only entry passed over, the condition keeps the true it started with.
    EXPECT_TRUE(skipped.Evaluate(Make(VT::Integer, 1)));
    EXPECT_EQ(skipped.m_TriggerFlags, 0u) << "operator 7: not evaluated, its flags 0 folded";
    late->m_TriggerFlags = X | T;
    skipped.Evaluate(Make(VT::Integer, 1));
    EXPECT_EQ(skipped.m_TriggerFlags, X | T);
}

// Evaluate rewrites m_valTriggerRef on each run: empty without a trigger id, the id of the trigger
// for an ordinary entry, and a yes/no value for an update entry, telling whether its own datapoint
// was the trigger.
TEST_F(Condition, TriggerReferenceOfEachEntry) {
    QelCondition condition(hub.container, "Cond", 0);
    Single* plain = Add(condition, yes, 1);
    Single* update = Add(condition, yes, 1);
    update->m_TriggerType = Single::DP_VALUE_UPDATE;
    Single* updateOther = Add(condition, no, 1);
    updateOther->m_ConditionType = Single::DP_VALUE_UPDATE;
    // A leftover text proves that the value is really reset, not just left at its initial state.
    plain->m_valTriggerRef.Text = "stale";

    condition.Evaluate(Make(VT::Integer, 1));
    EXPECT_EQ(plain->m_valTriggerRef.Type, VT::Empty) << "no trigger id";
    EXPECT_TRUE(plain->m_valTriggerRef.Text.empty());

    condition.m_TriggerId = yes->GetID();
    condition.Evaluate(Make(VT::Integer, 1));
    EXPECT_EQ(plain->m_valTriggerRef.Type, VT::ObjectId);
    // The reference carries the id but no resolved value, so its state is Missing although the
    // datapoint exists.
    EXPECT_EQ(plain->m_valTriggerRef.State, QelValueState::Missing);
    EXPECT_EQ(plain->m_valTriggerRef.Data.DWord, yes->GetID());
    EXPECT_EQ(update->m_valTriggerRef.Type, VT::Binary);
    EXPECT_EQ(update->m_valTriggerRef.State, QelValueState::Value);
    EXPECT_TRUE(static_cast<bool>(update->m_valTriggerRef));
    // The trigger is `yes` and this entry watches `no`, so the reference converts to false.
    EXPECT_FALSE(static_cast<bool>(updateOther->m_valTriggerRef));
}

TEST_F(Condition, AFalseAndWritesItsResultLineTwice) {
    QelCondition condition(hub.container, "Cond", 0);
    Add(condition, yes, 1);
    Add(condition, no, 1);
    // The capture starts after the entries are added, so it holds the records of the evaluation
    // alone.
    TestSupport::LogCapture capture;
    condition.Evaluate(Make(VT::Integer, 1));
    std::vector<std::string> lines;
    // Evaluating the entries may log lines of its own; only those of the condition are compared.
    // The first entry keeps the result at 1 and logs once, the second turns it to 0 and logs the
    // identical line twice. The whole text counts, including function and file name.
    for (const std::string& record : ModelTest::Records(capture))
        if (record.find("QelCondition::") != std::string::npos) lines.push_back(record);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Verbose | QelCondition::Evaluate: sc = 0, condition result = 1 [Evaluate] (qelCondition.cpp)",
                         "Verbose | QelCondition::Evaluate: sc = 1, condition result = 0 [Evaluate] (qelCondition.cpp)",
                         "Verbose | QelCondition::Evaluate: sc = 1, condition result = 0 [Evaluate] (qelCondition.cpp)",
                     }));
}

TEST_F(Condition, EntriesByPosition) {
    QelCondition condition(hub.container, "Cond", 0);
    // The id 0 given to the constructor is not kept by a condition that is not registered.
    EXPECT_EQ(condition.GetID(), 0xFFFFFFFFu);
    EXPECT_EQ(condition.m_Operator, Single::OP_AND);
    for (int i = 0; i < 3; ++i) condition.AddSingleCondition();
    EXPECT_EQ(condition.GetSingleCondition(2)->GetName(), "SC2");
    EXPECT_EQ(condition.GetSingleCondition(0)->GetName(), "SC0");
    EXPECT_EQ(condition.GetSingleCondition(2)->GetID(), 0xFFFFFFFFu);
    // Three entries take the positions 0 to 2, so 3 is the first one out of range. The getters
    // answer with nullptr and OP_NONE and the setter with false. OP_NONE is also the operator of
    // an untouched entry, so it does not prove that a position is invalid.
    EXPECT_EQ(condition.GetSingleCondition(3), nullptr);
    EXPECT_EQ(condition.GetOperatorTypeAt(3), Single::OP_NONE);
    EXPECT_FALSE(condition.SetOperatorTypeAt(3, Single::OP_AND));
    EXPECT_TRUE(condition.SetOperatorTypeAt(1, Single::OP_XOR));
    EXPECT_EQ(condition.GetOperatorTypeAt(1), Single::OP_XOR);

    // Each field gets a value other than its default, so that the checks after Clear can tell a
    // reset field from an untouched one.
    condition.m_TriggerId = 77;
    condition.m_Spare = 9;
    condition.m_Operator = Single::OP_OR;
    condition.m_TriggerFlags = T;
    condition.Clear();
    EXPECT_EQ(condition.GetSingleConditionCount(), 0u);
    EXPECT_EQ(condition.m_Operator, Single::OP_AND);
    EXPECT_EQ(condition.m_Spare, 0u);
    EXPECT_EQ(condition.m_TriggerFlags, 0u);
    EXPECT_EQ(condition.m_TriggerId, 77u) << "the trigger id stays";
    // Numbering of the default names starts again at SC0 after Clear.
    EXPECT_EQ(condition.AddSingleCondition()->GetName(), "SC0");
}

TEST_F(Condition, WalkersOverReferencedDatapoints) {
    auto timer = AddCalendar("06:00:00", "22:00:00", true);
    QelCondition condition(hub.container, "Cond", 0);
    Add(condition, yes, 1, 13);
    Add(condition, yes, 1, 4);
    Single* checkOnly = Add(condition, no, 1, 15);
    // A timer module refers to its datapoint through the right operand; the left one only names
    // the kind of time value. The walkers must therefore look at both sides.
    Single* module = condition.AddSingleCondition();
    module->m_valLeft = Kind(VT::CurrentDate);
    module->m_valRight1 = Ref(timer->GetID());
    module->m_TriggerType = Single::DP_VALUE_CHECK_ONLY;
    // The ids 0 and 0xFFFFFFFF stand for no datapoint. Both entries must neither be counted nor be
    // found by a lookup for these ids.
    Single* zero = condition.AddSingleCondition();
    zero->m_valLeft = Ref(0);
    Single* invalid = condition.AddSingleCondition();
    invalid->m_valLeft = Ref(0xFFFFFFFF);
    condition.AddSingleCondition()->m_valLeft = Kind(VT::CurrentTime);

    QelIdArray all;
    // The return value counts references: `yes` twice, `no` once and the timer once give 4, while
    // the array keeps each id once and ends at 3.
    EXPECT_EQ(condition.GetAllConditionDPs(all, false), 4u) << "references, not new entries";
    EXPECT_EQ(all.GetCount(), 3u);
    EXPECT_TRUE(all.Contains(yes->GetID()) && all.Contains(no->GetID()) && all.Contains(timer->GetID()));
    QelIdArray triggers;
    // `yes` twice and the timer once give 3.
    EXPECT_EQ(condition.GetAllConditionDPs(triggers, true), 3u);
    EXPECT_FALSE(triggers.Contains(no->GetID())) << "a check-only datapoint is left out";
    EXPECT_TRUE(triggers.Contains(timer->GetID())) << "a check-only timer module is not";

    EXPECT_EQ(condition.GetSingleConditionForDP(no->GetID()), checkOnly);
    EXPECT_EQ(condition.GetSingleConditionForDP(timer->GetID()), module);
    EXPECT_EQ(condition.GetSingleConditionForDP(0u), nullptr);
    EXPECT_EQ(condition.GetSingleConditionForDP(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(condition.GetSingleConditionForDP(4242u), nullptr);
    EXPECT_EQ(condition.GetSingleConditionForDP("No"), checkOnly);
    EXPECT_EQ(condition.GetSingleConditionForDP(timer->GetName()), module);
    // Names are compared whole and with case, so neither "no" nor the beginning "Ye" finds an
    // entry.
    EXPECT_EQ(condition.GetSingleConditionForDP("no"), nullptr);
    EXPECT_EQ(condition.GetSingleConditionForDP("Ye"), nullptr);
    EXPECT_EQ(condition.GetSingleConditionForDP(""), nullptr);
    (void)zero;
    (void)invalid;
}

TEST_F(Condition, RemovingADatapointTakesOutEveryEntryOnIt) {
    auto owned = AddCalendar("06:00:00", "22:00:00", true);
    const DWORD ownedId = owned->GetID();
    QelCondition condition(hub.container, "Cond", 0);
    // The entries on `yes` sit side by side and at a later position. A removal loop that steps on
    // after erasing "a" would miss "b", which moves into its place.
    Add(condition, no, 2)->SetName("first");
    Add(condition, yes, 1)->SetName("a");
    Add(condition, yes, 3)->SetName("b");
    Add(condition, no, 2)->SetName("kept");
    Add(condition, yes, 2)->SetName("c");
    Single* module = condition.AddSingleCondition();
    module->m_valLeft = Kind(VT::CurrentDate);
    module->m_valRight1 = Ref(ownedId);
    module->m_bOwnsTimer = true;
    // The test lets go of its own pointer, so that the later checks depend on the owning entry and
    // the container.
    owned.reset();

    condition.RemoveDPFromAllSingleConditions(yes->GetID());
    std::vector<std::string> left;
    for (unsigned i = 0; i < condition.GetSingleConditionCount(); ++i)
        left.push_back(condition.GetSingleCondition(i)->GetName() + ":" +
                       std::to_string(condition.GetOperatorTypeAt(i)));
    // The survivors keep their order, names and operators; SC5 was the sixth entry added and is
    // not renumbered.
    EXPECT_EQ(left, (std::vector<std::string>{"first:2", "kept:2", "SC5:0"}));

    condition.RemoveDPFromAllSingleConditions(no->GetID());
    ASSERT_EQ(condition.GetSingleConditionCount(), 1u);
    EXPECT_EQ(condition.GetOperatorTypeAt(0), Single::OP_NONE);
    EXPECT_TRUE(Registered(ownedId));
    // The id matches the right operand of the module. Removing that entry also deletes the timer
    // with this very id, so the timer must not be used afterwards.
    condition.RemoveDPFromAllSingleConditions(ownedId);
    EXPECT_EQ(condition.GetSingleConditionCount(), 0u);
    EXPECT_FALSE(Registered(ownedId)) << "the removed timer module deletes its own timer";
    EXPECT_FALSE(InCalendars(ownedId));
}

TEST_F(Condition, RemovedEntriesLeaveANewFirstEntry) {
    QelCondition condition(hub.container, "Cond", 0);
    Add(condition, yes, 1);
    Add(condition, no, 3);  // xor as the new first entry holds unevaluated
    condition.RemoveDPFromAllSingleConditions(yes->GetID());
    // The remaining comparison 0 = 1 would fail, but it is not evaluated because the running
    // result starts true.
    EXPECT_TRUE(condition.Evaluate(Make(VT::Integer, 1)));
    EXPECT_FALSE(Evaluated(*condition.GetSingleCondition(0)));
}

TEST_F(Condition, CopyIsDeep) {
    auto owned = AddCalendar("06:00:00", "22:00:00", true);
    QelCondition source(hub.container, "Source", 0);
    source.m_TriggerId = 5;
    source.m_Spare = 3;
    source.m_Operator = Single::OP_XOR;
    source.m_TriggerFlags = T;
    Add(source, yes, 1)->m_bInverted = true;
    Add(source, no, 2, 13);
    Single* module = source.AddSingleCondition();
    module->m_Operator = Single::OP_AND;
    module->m_ConditionType = Single::DP_VALUE_IN_RANGE;
    module->m_valLeft = Kind(VT::CurrentDate);
    module->m_valRight1 = Ref(owned->GetID());
    module->m_bOwnsTimer = true;

    QelCondition copy(hub.container, "Copy", 0);
    copy.m_TriggerId = 9;
    // An entry already present must be replaced by the copy: 3 entries are expected below, not 4.
    copy.AddSingleCondition();
    copy.CopyContents(source);
    EXPECT_EQ(copy.GetName(), "Source");
    EXPECT_EQ(copy.m_TriggerId, 9u) << "the trigger id is not copied";
    EXPECT_EQ(copy.m_Spare, 3u);
    EXPECT_EQ(copy.m_Operator, Single::OP_XOR);
    EXPECT_EQ(copy.m_TriggerFlags, T);
    ASSERT_EQ(copy.GetSingleConditionCount(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        const Single* from = source.GetSingleCondition(i);
        const Single* to = copy.GetSingleCondition(i);
        EXPECT_NE(from, to);
        EXPECT_EQ(to->GetName(), from->GetName()) << "created as SC, then the object part is copied";
        EXPECT_EQ(to->m_Operator, from->m_Operator);
        EXPECT_EQ(to->m_ConditionType, from->m_ConditionType);
        EXPECT_EQ(to->m_TriggerType, from->m_TriggerType);
        EXPECT_EQ(to->m_bInverted, from->m_bInverted);
        EXPECT_EQ(to->m_valLeft.Type, from->m_valLeft.Type);
        EXPECT_EQ(to->m_valRight1.Data.DWord, from->m_valRight1.Data.DWord);
        // Ownership stays with the source. If the copy owned the timer as well, clearing the copy
        // would delete a timer the source still uses.
        EXPECT_FALSE(to->m_bOwnsTimer);
        EXPECT_FALSE(to->m_bRight1Converted);
    }
    // Copying onto itself must keep the entries; emptying the target first without a check would
    // lose them.
    copy.CopyContents(copy);
    EXPECT_EQ(copy.GetSingleConditionCount(), 3u);
    // A source of another type is ignored and leaves the contents as they are.
    Single notACondition(hub.container, "SC", 0);
    copy.CopyContents(notACondition);
    EXPECT_EQ(copy.GetSingleConditionCount(), 3u);

    // The copy shares the timer; only the source's owning entry deletes it.
    const DWORD ownedId = owned->GetID();
    owned.reset();
    copy.Clear();
    EXPECT_TRUE(Registered(ownedId));
    source.Clear();
    EXPECT_FALSE(Registered(ownedId));
}

// Registered ones leave their root collection when they die; unregistered ones keep no id.
TEST_F(Condition, RegisteredObjectsLeaveRootCollections35And36) {
    auto condition =
        hub.container.CreateObjectAndAdd_ptr<QelCondition>(hub.dom->m_Root.m_Conditions, std::string("C"), 0xFFFFFFFFu);
    auto single = hub.container.CreateObjectAndAdd_ptr<Single>(hub.dom->m_Root.m_SingleConditions,
                                                               std::string("SC"), 0xFFFFFFFFu);
    ASSERT_TRUE(condition && single);
    // Each object answers to its own type number and to the shared 0x1, but not to the number of
    // the other class.
    EXPECT_TRUE(condition->IsTypeOf(0x70001) && condition->IsTypeOf(0x1) && !condition->IsTypeOf(0x80001));
    EXPECT_TRUE(single->IsTypeOf(0x80001) && single->IsTypeOf(0x1) && !single->IsTypeOf(0x70001));
    // The ids are saved first, because the pointers are given up before the collections are
    // checked.
    const DWORD conditionId = condition->GetID(), singleId = single->GetID();
    ASSERT_TRUE(hub.dom->m_Root.m_Conditions.ExistsObject(conditionId));
    ASSERT_TRUE(hub.dom->m_Root.m_SingleConditions.ExistsObject(singleId));
    // Both the test's pointers and the container's entries have to go before the objects can die
    // and leave their root collections.
    condition.reset();
    single.reset();
    hub.container.Remove(conditionId);
    hub.container.Remove(singleId);
    EXPECT_FALSE(hub.dom->m_Root.m_Conditions.ExistsObject(conditionId));
    EXPECT_FALSE(hub.dom->m_Root.m_SingleConditions.ExistsObject(singleId));
    EXPECT_EQ(Single(hub.container, "SC", 4711).GetID(), 0xFFFFFFFFu);
    EXPECT_EQ(QelCondition(hub.container, "C", 4711).GetID(), 0xFFFFFFFFu);
}
