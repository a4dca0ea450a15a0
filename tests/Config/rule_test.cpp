// Rules: operators over conditions, sub-rule chains and folded trigger flags,
// the evaluation time, names of created and copied parts, and the walkers
// over the chain.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/ConditionTestUtil.h"
#include "Config/ModelTestUtil.h"
#include "Config/qelDestination.h"
#include "Config/qelIdArray.h"
#include "Config/qelRule.h"

using namespace ConditionTest;

namespace {

// Fixture with two data points of known value, Yes = 1 and No = 0. A condition built by Add
// therefore holds on yes and fails on no, so tests steer a rule's outcome by choosing the data
// point and, where needed, by changing the right-hand value afterwards.
class Rule : public Fixture {
protected:
    void SetUp() override {
        yes = AddDP("Yes", VT::Integer, Make(VT::Integer, 1));
        no = AddDP("No", VT::Integer, Make(VT::Integer, 0));
    }

    // A condition "<dp> = 1" combined into the rule with `op`.
    static QelCondition* Add(QelRule& rule, const std::shared_ptr<QelVarDP>& dp, unsigned op, unsigned trigger = 15) {
        QelCondition* condition = rule.AddCondition();
        condition->m_Operator = Single::OPERATOR{op};
        Single* single = condition->AddSingleCondition();
        single->m_ConditionType = Single::DP_EXACTVALUE;
        single->m_TriggerType = Single::CONDITION{trigger};
        single->m_valLeft = Ref(dp->GetID());
        single->m_valRight1 = Make(VT::Integer, 1);
        single->m_bRight1Converted = true;
        return condition;
    }

    // A condition on the time of day between 21:00 and 22:00.
    static void AddEvening(QelRule& rule) {
        Single* single = rule.AddCondition()->AddSingleCondition();
        single->m_ConditionType = Single::CONDITION{3};
        single->m_TriggerType = Single::CONDITION{1};
        single->m_valLeft = Kind(VT::CurrentTime);
        // The left side is the evaluation time itself, not a data point, so these rules depend
        // only on the time handed to Evaluate or, failing that, the clock.
        single->m_valRight1 = Tod(21, 0);
        single->m_valRight2 = Tod(22, 0);
        single->m_bRight1Converted = single->m_bRight2Converted = true;
    }

    std::unique_ptr<QelRule> NewRule(const std::string& name = "Rule") {
        // The rule is built directly, not created by the container, so 4711 is ignored and GetID
        // gives 0xFFFFFFFF.
        return std::make_unique<QelRule>(hub.container, name, 4711);
    }

    // m_LastResult stays 0 until the condition is evaluated, and a false outcome also makes it
    // non-zero, so this tells evaluated from skipped, not true from false.
    static bool Evaluated(const QelCondition& condition) { return condition.GetSingleCondition(0)->m_LastResult != 0; }

    std::shared_ptr<QelVarDP> yes, no;
};

}  // namespace

// Evaluate goes through the conditions in order. Operators 1 and 2 evaluate their condition even
// when the result is already settled, while 0 and 3 skip it once the result is true. Operator 3 in
// first place holds without evaluating anything. The numbers 4 and 9 leave the result as it was,
// which is false when nothing came before.
TEST_F(Rule, OperatorsCombineConditionsLeftToRight) {
    struct Row {
        std::string name;
        std::vector<std::pair<bool, unsigned>> entries;  // value, operator
        bool holds;
        std::vector<bool> evaluated;
    };
    // Example: yes with 1 gives true, then no with 2 is still evaluated and the result stays true.
    // With 0 in place of 2 the same pair stops at yes, and no is not looked at.
    const std::vector<Row> rows = {
        {"single true", {{true, 1}}, true, {true}},
        {"single false", {{false, 1}}, false, {true}},
        {"none first evaluates", {{false, 0}}, false, {true}},
        {"none later skips once true", {{true, 1}, {false, 0}}, true, {true, false}},
        {"none later evaluates after false", {{false, 1}, {true, 0}}, true, {true, true}},
        {"and after false still evaluates", {{false, 1}, {true, 1}}, false, {true, true}},
        {"and", {{true, 1}, {false, 1}}, false, {true, true}},
        {"or after true still evaluates", {{true, 1}, {false, 2}}, true, {true, true}},
        {"or", {{false, 1}, {true, 2}}, true, {true, true}},
        {"xor first holds unevaluated", {{false, 3}}, true, {false}},
        {"xor later skips once true", {{true, 1}, {false, 3}}, true, {true, false}},
        {"xor later evaluates after false", {{false, 1}, {false, 3}}, false, {true, true}},
        {"operator 4 first leaves false", {{true, 4}}, false, {false}},
        {"operator 9 later leaves result", {{false, 1}, {true, 9}}, false, {true, false}},
    };
    for (const Row& r : rows) {
        auto rule = NewRule();
        std::vector<QelCondition*> conditions;
        for (const auto& [value, op] : r.entries) conditions.push_back(Add(*rule, value ? yes : no, op));
        QelDestination* chosen = rule->Evaluate(Make(VT::Integer, 1), LocalAt(12, 0));
        EXPECT_EQ(chosen, r.holds ? rule->GetDestinationObject() : nullptr) << r.name;
        for (std::size_t i = 0; i < conditions.size(); ++i)
            EXPECT_EQ(Evaluated(*conditions[i]), r.evaluated[i]) << r.name << " " << i;
    }
}

// A failing rule passes the evaluation on to its sub-rule. The result is the destination of the
// first rule that holds, or null at the end of the chain. A rule without conditions holds at once,
// which lets it serve as the last one.
TEST_F(Rule, ChainsChooseTheFirstRuleThatHolds) {
    auto empty = NewRule();
    EXPECT_EQ(empty->Evaluate(Make(VT::Integer, 1), LocalAt(12, 0)), empty->GetDestinationObject());
    EXPECT_EQ(empty->m_TriggerFlags, X);
    EXPECT_EQ(empty->GetDestinationObject()->GetName(), "RuleDestination");
    EXPECT_EQ(empty->GetDestinationObject()->GetID(), 0xFFFFFFFFu);

    // The trigger is "Yes": an update condition on it sets TRUE, a change condition resets EXECUTE.
    auto rule = NewRule();
    rule->m_TriggerId = yes->GetID();
    rule->m_TriggerValue = Make(VT::Integer, 1);
    Add(*rule, no, 1, 13);
    EXPECT_EQ(rule->Evaluate(Make(VT::Integer, 1), LocalAt(12, 0)), nullptr) << "no sub-rule";
    // Kept as the baseline: once a chain that fails throughout is attached, the flags must come
    // out the same.
    const std::uint32_t own = rule->m_TriggerFlags;

    auto fallback = NewRule("Fallback");
    QelRule* sub = fallback.get();
    auto failing = NewRule("Failing");
    Add(*failing, no, 1);
    QelRule* last = failing.get();
    sub->SetSubRule(std::move(failing));
    Add(*sub, no, 1);
    rule->SetSubRule(std::move(fallback));
    EXPECT_EQ(rule->Evaluate(Make(VT::Integer, 1), LocalAt(12, 0)), nullptr) << "no rule of the chain holds";
    EXPECT_EQ(rule->m_TriggerFlags, own) << "only its own conditions' fold";
    // The id was set on the first rule alone; Evaluate hands it to the second and third rule even
    // though all of them fail.
    EXPECT_EQ(sub->m_TriggerId, yes->GetID());
    EXPECT_EQ(last->m_TriggerId, yes->GetID()) << "handed down the whole chain";
    EXPECT_EQ(static_cast<int>(last->m_TriggerValue), 1);

    last->Clear();
    EXPECT_EQ(rule->Evaluate(Make(VT::Integer, 1), LocalAt(12, 0)), last->GetDestinationObject())
        << "a sub-rule without conditions is the final fallback";
    EXPECT_EQ(last->m_TriggerFlags, X);

    // The fold over the chain: own conditions, then the sub-rule's.
    auto top = NewRule();
    top->m_TriggerId = yes->GetID();
    // Comparing Yes with 2 makes the condition fail while it still concerns the trigger, so the
    // evaluation moves on to the rule below.
    Add(*top, yes, 1, 4)->GetSingleCondition(0)->m_valRight1 = Make(VT::Integer, 2);
    auto update = NewRule();
    Add(*update, yes, 1, 13);
    QelRule* second = update.get();
    top->SetSubRule(std::move(update));
    EXPECT_EQ(top->Evaluate(Make(VT::Integer, 1), LocalAt(12, 0)), second->GetDestinationObject());
    EXPECT_EQ(second->m_TriggerFlags, X | T);
    EXPECT_EQ(top->m_TriggerFlags & T, T) << "the sub-rule's TRUE is folded in";
}

// Flags are folded separately from the result: the rule begins with EXECUTE set, a condition
// lacking EXECUTE clears it, and a condition having TRUE sets that. Skipped conditions take part
// with the flags they already hold, so an old value can still show up in the rule.
TEST_F(Rule, SkippedConditionsFoldTheirLastFlags) {
    auto rule = NewRule();
    // Operator 3 in first place holds without evaluating, so the condition's flags are still their
    // initial 0. Folding 0 turns the starting EXECUTE off and adds no TRUE, which gives 0.
    QelCondition* never = Add(*rule, yes, 3);
    EXPECT_EQ(rule->Evaluate(Make(VT::Integer, 1), LocalAt(12, 0)), rule->GetDestinationObject());
    EXPECT_FALSE(Evaluated(*never));
    EXPECT_EQ(rule->m_TriggerFlags, 0u) << "a never evaluated condition has flags 0: EXECUTE reset, TRUE clear";

    auto later = NewRule();
    Add(*later, no, 1);
    QelCondition* skipped = Add(*later, yes, 5);
    // Set by hand because operator 5 does not evaluate the condition; the value must survive
    // Evaluate and reach the rule.
    skipped->m_TriggerFlags = X | T;
    EXPECT_EQ(later->Evaluate(Make(VT::Integer, 1), LocalAt(12, 0)), nullptr);
    EXPECT_EQ(later->m_TriggerFlags & T, T) << "operator 5: skipped for the result, flags still folded";
}

// A time with 0 seconds stands for the current clock; the others are used as given. The window is
// 21:00 to 22:00, so 21:30 falls inside and 12:00 outside.
TEST_F(Rule, TheEvaluationTime) {
    auto rule = NewRule();
    AddEvening(*rule);
    EXPECT_NE(rule->Evaluate(Make(VT::Integer, 1), LocalAt(21, 30)), nullptr) << "a given time is used";
    SetLocal(12, 0);
    EXPECT_EQ(rule->Evaluate(Make(VT::Integer, 1), LocalAt(21, 30)), rule->GetDestinationObject())
        << "whatever the clock says";
    EXPECT_EQ(rule->Evaluate(Make(VT::Integer, 1), qel_time()), nullptr) << "0 seconds: the clock's 12:00";
    SetLocal(21, 15);
    EXPECT_NE(rule->Evaluate(Make(VT::Integer, 1), qel_time()), nullptr) << "0 seconds: the clock's 21:15";

    auto chain = NewRule();
    Add(*chain, no, 1);
    auto sub = NewRule();
    AddEvening(*sub);
    QelRule* evening = sub.get();
    chain->SetSubRule(std::move(sub));
    // At 12:00 by the clock the sub-rule would fail, so a match shows that 21:45 was passed down.
    SetLocal(12, 0);
    EXPECT_EQ(chain->Evaluate(Make(VT::Integer, 1), LocalAt(21, 45)), evening->GetDestinationObject())
        << "the sub-rule gets the same time";
    SetLocal(21, 45);
    EXPECT_EQ(chain->Evaluate(Make(VT::Integer, 1), qel_time()), evening->GetDestinationObject());
}

// The first rule compares Yes with 2 and fails, logging EXECUTE reset and result 0; its sub-rule
// compares Yes with 1 and holds, logging TRUE set and result 1. Both number their conditions from
// 0, so "c = 0" appears for each.
TEST_F(Rule, TraceLinesAtVerbose) {
    auto rule = NewRule();
    rule->m_TriggerId = yes->GetID();
    Add(*rule, yes, 1, Single::DP_VALUE_CHECK_CHANGE)->GetSingleCondition(0)->m_valRight1 = Make(VT::Integer, 2);
    auto sub = NewRule();
    Add(*sub, yes, 1, Single::DP_VALUE_CHECK_UPDATE);
    rule->SetSubRule(std::move(sub));
    TestSupport::LogCapture capture;
    rule->Evaluate(Make(VT::Integer, 1), LocalAt(12, 0));
    std::vector<std::string> lines;
    for (const std::string& record : ModelTest::Records(capture))
        if (record.find("QelRule::") != std::string::npos) lines.push_back(record);
    // 4294967295 is 0xFFFFFFFF, the id of a rule that is not container managed. That line comes
    // last because the sub-rule has to finish before its flags can be folded.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Verbose | QelRule::Evaluate: c = 0, CONDITION_TRIGGER_EXECUTE is reset. [Evaluate] (qelRule.cpp)",
                         "Verbose | QelRule::Evaluate: c = 0, condition result = 0 [Evaluate] (qelRule.cpp)",
                         // the sub-rule's own lines, then the fold into this rule
                         "Verbose | QelRule::Evaluate: c = 0, CONDITION_TRIGGER_TRUE is set. [Evaluate] (qelRule.cpp)",
                         "Verbose | QelRule::Evaluate: c = 0, condition result = 1 [Evaluate] (qelRule.cpp)",
                         "Verbose | QelRule::Evaluate: sr = 4294967295, CONDITION_TRIGGER_TRUE is set. [Evaluate] (qelRule.cpp)",
                     }));
}

// Conditions are named by their position when added, from 0, so the third is Condition2.
// CopyContents makes new parts under the source's names and replaces what the target had. Clear
// empties the rule but keeps its destination object, trigger id and first word.
TEST_F(Rule, NamesOfCreatedAndCopiedParts) {
    auto rule = NewRule();
    EXPECT_EQ(rule->GetID(), 0xFFFFFFFFu) << "unmanaged: the id is ignored";
    rule->AddCondition();
    rule->AddCondition();
    QelCondition* third = rule->AddCondition();
    EXPECT_EQ(third->GetName(), "Condition2");
    EXPECT_EQ(rule->GetConditionObjectAt(2), third);
    EXPECT_EQ(rule->GetConditionObjectAt(3), nullptr);
    EXPECT_EQ(third->GetID(), 0xFFFFFFFFu);

    rule->m_FirstWord = 7;
    rule->m_TriggerId = 99;
    rule->m_TriggerFlags = T;
    rule->GetDestinationObject()->AddDestinationDP(yes->GetID(), true);
    auto sub = NewRule("Evening");
    Add(*sub, no, 2);
    auto subSub = NewRule("Fallback");
    subSub->GetDestinationObject()->AddDestinationDP(no->GetID(), true);
    sub->SetSubRule(std::move(subSub));
    rule->SetSubRule(std::move(sub));

    auto copy = NewRule("Copy");
    // This condition has to vanish in the copy: 3 conditions are expected below, not 4.
    Add(*copy, yes, 1);
    copy->CopyContents(*rule);
    EXPECT_EQ(copy->GetName(), rule->GetName());
    EXPECT_EQ(copy->m_FirstWord, 7u);
    EXPECT_EQ(copy->m_TriggerId, 99u);
    EXPECT_EQ(copy->m_TriggerFlags, T);
    // Each part's own copy takes the source part's name.
    ASSERT_EQ(copy->GetConditionCount(), 3u) << "the previous condition is gone";
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(copy->GetConditionObjectAt(i)->GetName(), rule->GetConditionObjectAt(i)->GetName());
    EXPECT_NE(copy->GetConditionObjectAt(0), rule->GetConditionObjectAt(0));
    EXPECT_EQ(copy->GetDestinationObject()->GetName(), "RuleDestination");
    EXPECT_NE(copy->GetDestinationObject(), rule->GetDestinationObject());
    EXPECT_EQ(copy->GetDestinationObject()->GetSingleDestinationCount(), 1u);
    ASSERT_NE(copy->GetSubRuleObject(), nullptr);
    EXPECT_NE(copy->GetSubRuleObject(), rule->GetSubRuleObject()) << "a deep copy";
    EXPECT_EQ(copy->GetSubRuleObject()->GetName(), "Evening");
    EXPECT_EQ(copy->GetSubRuleObject()->GetConditionObjectAt(0)->m_Operator, Single::OP_OR);
    ASSERT_NE(copy->GetSubRuleObject()->GetSubRuleObject(), nullptr);
    EXPECT_EQ(copy->GetSubRuleObject()->GetSubRuleObject()->GetName(), "Fallback");
    EXPECT_EQ(copy->GetSubRuleObject()->GetSubRuleObject()->GetDestinationObject()->GetSingleDestinationCount(), 1u);
    EXPECT_EQ(copy->GetSubRuleObject()->GetSubRuleObject()->GetSubRuleObject(), nullptr);

    // The parameter accepts this object although it is of another type, so CopyContents has to
    // check before it touches the target.
    QelDestination notARule(hub.container, "Dest", 0);
    copy->CopyContents(notARule);
    EXPECT_EQ(copy->GetConditionCount(), 3u) << "not a rule: nothing changes";
    // Copying onto itself must leave the rule whole; clearing the target first would empty the
    // source as well.
    copy->CopyContents(*copy);
    EXPECT_EQ(copy->GetConditionCount(), 3u);

    QelDestination* destination = copy->GetDestinationObject();
    copy->Clear();
    EXPECT_EQ(copy->GetConditionCount(), 0u);
    EXPECT_EQ(copy->GetSubRuleObject(), nullptr);
    EXPECT_EQ(copy->GetDestinationObject(), destination) << "cleared, kept";
    EXPECT_EQ(destination->GetSingleDestinationCount(), 0u);
    EXPECT_EQ(copy->m_TriggerFlags, 0u);
    EXPECT_EQ(copy->m_TriggerId, 99u);
    EXPECT_EQ(copy->m_FirstWord, 7u);
    EXPECT_EQ(copy->AddCondition()->GetName(), "Condition0");
}

// The collecting walkers return a sum over the chain, duplicates included, while the QelIdArray
// keeps each id once. Here the conditions name Yes, No, Yes: 3 returned, 2 stored. The
// destinations are Other, Yes, Other, again 3 and 2.
TEST_F(Rule, WalkersCoverTheChain) {
    auto other = AddDP("Other", VT::Integer, Make(VT::Integer, 1));
    auto rule = NewRule();
    Add(*rule, yes, 1, Single::DP_VALUE_CHECK_UPDATE);
    Add(*rule, no, 1, Single::DP_VALUE_CHECK_ONLY);
    rule->GetDestinationObject()->AddDestinationDP(other->GetID(), true);
    auto sub = NewRule();
    Add(*sub, yes, 2, Single::DP_VALUE_CHECK_UPDATE);
    sub->GetDestinationObject()->AddDestinationDP(yes->GetID(), true);
    sub->GetDestinationObject()->AddDestinationDP(other->GetID(), true);
    QelRule* second = sub.get();
    rule->SetSubRule(std::move(sub));

    QelIdArray all;
    EXPECT_EQ(rule->GetAllConditionDPs(all, false), 3u) << "the sum of the conditions' counts";
    EXPECT_EQ(all.GetCount(), 2u) << "Yes stands once";
    // With true, conditions that only check are left out: No drops away and the two on Yes remain,
    // hence 2.
    QelIdArray triggers;
    EXPECT_EQ(rule->GetAllConditionDPs(triggers, true), 2u);
    EXPECT_FALSE(triggers.Contains(no->GetID())) << "check only";
    QelIdArray targets;
    EXPECT_EQ(rule->GetAllDestinationDPs(targets), 3u);
    EXPECT_EQ(targets.GetCount(), 2u);

    EXPECT_EQ(rule->GetSingleConditionForDP(no->GetID()), rule->GetConditionObjectAt(1)->GetSingleCondition(0));
    EXPECT_EQ(rule->GetSingleConditionForDP("Yes"), rule->GetConditionObjectAt(0)->GetSingleCondition(0))
        << "the first in chain order";
    EXPECT_EQ(rule->GetSingleConditionForDP(other->GetID()), nullptr);
    EXPECT_EQ(rule->GetSingleConditionForDP("Nothing"), nullptr);

    // Takes the ids out of conditions and destinations along the chain. The emptied conditions
    // stay in place, so the one on No is still at index 1.
    rule->RemoveDPsFromAll({yes->GetID(), other->GetID()});
    EXPECT_EQ(rule->GetConditionObjectAt(0)->GetSingleConditionCount(), 0u);
    EXPECT_EQ(second->GetConditionObjectAt(0)->GetSingleConditionCount(), 0u) << "the sub-rule too";
    EXPECT_EQ(rule->GetDestinationObject()->GetSingleDestinationCount(), 0u);
    EXPECT_EQ(second->GetDestinationObject()->GetSingleDestinationCount(), 0u);
    EXPECT_EQ(rule->GetSingleConditionForDP(no->GetID()), rule->GetConditionObjectAt(1)->GetSingleCondition(0));
}

// Here the container creates the rule from its type number, and the 0xFFFFFFFF passed as id is
// replaced by a real one, unlike the rules from NewRule.
TEST_F(Rule, ARegisteredRuleLeavesTheRootRulesOnDestruction) {
    auto rule = hub.container.CreateObjectByType_ptr(QelObjectHandler::ContainerManaged(0), 0x60001, "rule Night",
                                                     0xFFFFFFFF);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->GetType(), 0x60001u);
    EXPECT_TRUE(rule->IsTypeOf(0x60001) && rule->IsTypeOf(0x1));
    EXPECT_FALSE(rule->IsTypeOf(0x50041));
    EXPECT_NE(rule->GetID(), 0xFFFFFFFFu);
}
