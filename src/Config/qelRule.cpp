/*
 * Evaluates a chain of rules linked through m_SubRule, and edits or searches the lists along it.
 * Evaluate descends by recursion, handing the trigger down; when a sub-rule yields a destination,
 * its flags are folded back up, so the flags of the rule first called cover the whole path taken.
 * The other walkers descend with a loop over raw sub-rule pointers. Pointers handed out stay owned
 * by the chain, so those to conditions and sub-rules dangle after Clear or CopyContents.
 */
#include "Config/qelRule.h"

#include <utility>

#include <fmt/format.h>

#include "Config/qelCondition.h"
#include "Config/qelDestination.h"
#include "Config/qelIdArray.h"
#include "PAL/qelLog.h"

namespace {

using Single = QelSingleCondition;
constexpr std::uint32_t Execute = Single::CONDITION_TRIGGER_EXECUTE;
constexpr std::uint32_t TriggerTrue = Single::CONDITION_TRIGGER_TRUE;

// Folds a part's flags into the rule's: a part without Execute clears it, a
// part with True sets it. Returns which of the two changed.
struct Fold {
    // Set for each part that lacks Execute, even when an earlier part had already cleared the
    // flag; trueSet likewise reports the part, not a change.
    bool executeReset = false;
    bool trueSet = false;
};

// Execute can only be lost and True only gained. Starting from Execute, a part with both flags
// gives both; a following part with neither leaves just True, and no later part brings Execute
// back.
Fold FoldFlags(std::uint32_t& flags, std::uint32_t part) {
    Fold fold;
    if ((part & Execute) == 0) {
        flags &= ~Execute;
        fold.executeReset = true;
    }
    if ((part & TriggerTrue) != 0) {
        flags |= TriggerTrue;
        fold.trueSet = true;
    }
    return fold;
}

}  // namespace

// The destination is created here and replaced only by another object, so the methods below use it
// without a null test.
QelRule::QelRule(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id),
      m_Destination(std::make_unique<QelDestination>(container, "RuleDestination", InvalidId)) {}

QelRule::QelRule(QelDomContainer& container, std::string name, unsigned int id)
    : QelRule(Unregistered, container, std::move(name), id) {}

// Defined here because the header only declares QelCondition and QelDestination, and deleting them
// needs the full types.
QelRule::~QelRule() = default;

// The destination object is emptied but kept, so a pointer from GetDestinationObject survives this
// call; CopyContents replaces the object and ends such pointers.
void QelRule::Clear() {
    m_Conditions.clear();
    m_Destination->Clear();
    m_SubRule.reset();
    m_TriggerFlags = 0;
}

void QelRule::CopyContents(const QelObject& source) {
    // Copying onto itself would clear the source before it was read. The type test is what makes
    // the cast below valid.
    if (&source == this || source.GetType() != GetType()) return;
    const auto& other = static_cast<const QelRule&>(source);
    Clear();
    QelObject::CopyContents(other);
    m_FirstWord = other.m_FirstWord;
    m_TriggerId = other.m_TriggerId;
    m_TriggerValue = other.m_TriggerValue;
    m_TriggerFlags = other.m_TriggerFlags;
    for (const auto& condition : other.m_Conditions) {
        auto copy = std::make_unique<QelCondition>(GetContainer(), "Condition", InvalidId);
        copy->CopyContents(*condition);
        m_Conditions.push_back(std::move(copy));
    }
    auto destination = std::make_unique<QelDestination>(GetContainer(), "Destination", InvalidId);
    destination->CopyContents(*other.m_Destination);
    m_Destination = std::move(destination);
    if (other.m_SubRule) {
        auto subRule = std::make_unique<QelRule>(GetContainer(), "Rule", InvalidId);
        // Recurses once for each further link, so the whole chain is copied and shares no
        // conditions or destinations with the source.
        subRule->CopyContents(*other.m_SubRule);
        m_SubRule = std::move(subRule);
    }
}

// The number is the count before the append: the first condition is "Condition0", the third
// "Condition2". The returned pointer stays valid while the list grows, since the list holds
// pointers and not the objects.
QelCondition* QelRule::AddCondition() {
    m_Conditions.push_back(
        std::make_unique<QelCondition>(GetContainer(), fmt::format("Condition{:d}", m_Conditions.size()), InvalidId));
    return m_Conditions.back().get();
}

QelCondition* QelRule::GetConditionObjectAt(unsigned int index) const {
    return index < m_Conditions.size() ? m_Conditions[index].get() : nullptr;
}

void QelRule::SetSubRule(std::unique_ptr<QelRule> subRule) { m_SubRule = std::move(subRule); }

std::uint32_t QelRule::GetAllConditionDPs(QelIdArray& ids, bool leaveOutCheckOnly) const {
    std::uint32_t found = 0;
    for (const QelRule* rule = this; rule != nullptr; rule = rule->m_SubRule.get())
        for (const auto& condition : rule->m_Conditions) found += condition->GetAllConditionDPs(ids, leaveOutCheckOnly);
    return found;
}

std::uint32_t QelRule::GetAllDestinationDPs(QelIdArray& ids) const {
    std::uint32_t found = 0;
    for (const QelRule* rule = this; rule != nullptr; rule = rule->m_SubRule.get())
        found += rule->m_Destination->GetAllSingleDestinationDPs(ids);
    return found;
}

void QelRule::RemoveDPFromAll(unsigned int dpId) {
    for (QelRule* rule = this; rule != nullptr; rule = rule->m_SubRule.get()) {
        for (const auto& condition : rule->m_Conditions) condition->RemoveDPFromAllSingleConditions(dpId);
        rule->m_Destination->RemoveDPFromAllSingleDestinations(dpId);
    }
}

void QelRule::RemoveDPsFromAll(const std::vector<unsigned int>& dpIds) {
    for (const unsigned int id : dpIds) RemoveDPFromAll(id);
}

// The first match in chain order wins; a later condition or sub-rule that uses the same datapoint
// is not reported.
QelSingleCondition* QelRule::GetSingleConditionForDP(unsigned int dpId) const {
    for (const QelRule* rule = this; rule != nullptr; rule = rule->m_SubRule.get())
        for (const auto& condition : rule->m_Conditions)
            if (Single* single = condition->GetSingleConditionForDP(dpId)) return single;
    return nullptr;
}

QelSingleCondition* QelRule::GetSingleConditionForDP(std::string_view dpName) const {
    for (const QelRule* rule = this; rule != nullptr; rule = rule->m_SubRule.get())
        for (const auto& condition : rule->m_Conditions)
            if (Single* single = condition->GetSingleConditionForDP(dpName)) return single;
    return nullptr;
}

void QelRule::StopAllDestinations(unsigned int programId) const {
    for (const QelRule* rule = this; rule != nullptr; rule = rule->m_SubRule.get())
        rule->m_Destination->StopExecuteDestination(programId);
}

QelDestination* QelRule::Evaluate(const QELVALUE& value, qel_time time) {
    // Settled before the descent, so the sub-rules work with the same time instead of reading the
    // clock again.
    if (time.Seconds == 0) time = qel_time::GetLocalTime();
    // Each evaluation starts from Execute alone, which is also the result for a rule without
    // conditions.
    m_TriggerFlags = Execute;
    if (m_Conditions.empty()) return m_Destination.get();
    if (CombineConditions(value, time)) return m_Destination.get();
    if (!m_SubRule) return nullptr;
    // The sub-rule has its own trigger fields and must get them before its conditions are
    // evaluated.
    m_SubRule->m_TriggerId = m_TriggerId;
    m_SubRule->m_TriggerValue = m_TriggerValue;
    QelDestination* chosen = m_SubRule->Evaluate(value, time);
    if (chosen == nullptr) return nullptr;
    // The flags of this rule's own failed conditions are already folded in, so one without Execute
    // also clears it for a destination found further down.
    const Fold fold = FoldFlags(m_TriggerFlags, m_SubRule->m_TriggerFlags);
    if (fold.executeReset)
        QEL_LOG(Verbose, "QelRule::Evaluate: sr = {}, CONDITION_TRIGGER_EXECUTE is reset.", m_SubRule->GetID());
    if (fold.trueSet)
        QEL_LOG(Verbose, "QelRule::Evaluate: sr = {}, CONDITION_TRIGGER_TRUE is set.", m_SubRule->GetID());
    return chosen;
}

// Combines strictly from left to right without operator precedence: true, then AND false, then OR
// true gives (true and false) or true, which is true.
bool QelRule::CombineConditions(const QELVALUE& value, const qel_time& time) {
    bool result = false;
    bool first = true;
    for (std::size_t c = 0; c < m_Conditions.size(); ++c) {
        QelCondition& condition = *m_Conditions[c];
        condition.m_TriggerId = m_TriggerId;
        // Each condition gets the same time, whatever an earlier one did with it.
        const auto evaluate = [&] {
            qel_time at = time;
            return condition.Evaluate(value, at);
        };
        switch (condition.m_Operator) {
        case Single::OP_NONE:
            // Works like an OR that stops early: once the result is true, the condition is not
            // evaluated.
            if (first || !result) result = evaluate();
            break;
        case Single::OP_AND: {
            // Evaluated before combining, so the condition runs even when the earlier result
            // already decides the outcome; OP_OR does the same.
            const bool own = evaluate();
            result = first ? own : own && result;
            break;
        }
        case Single::OP_OR: {
            const bool own = evaluate();
            result = first ? own : own || result;
            break;
        }
        case Single::OP_XOR:
            if (first)
                result = true;
            else if (!result)
                result = evaluate();
            break;
        // An unknown operator leaves the result as it was, which is false for the first condition.
        default: break;
        }
        // Done for conditions that came out false too, not just for those that hold.
        const Fold fold = FoldFlags(m_TriggerFlags, condition.m_TriggerFlags);
        if (fold.executeReset)
            QEL_LOG_AS(Verbose, "Evaluate", "QelRule::Evaluate: c = {}, CONDITION_TRIGGER_EXECUTE is reset.", c);
        if (fold.trueSet)
            QEL_LOG_AS(Verbose, "Evaluate", "QelRule::Evaluate: c = {}, CONDITION_TRIGGER_TRUE is set.", c);
        QEL_LOG_AS(Verbose, "Evaluate", "QelRule::Evaluate: c = {}, condition result = {}", c, result ? 1 : 0);
        first = false;
    }
    return result;
}
