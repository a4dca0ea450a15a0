#pragma once
// QelRule: one link of a conditional chain. Its conditions are combined in
// list order; when they hold, its destination runs, otherwise its sub-rule is
// tried. A rule without conditions always holds.
//
// No lock of its own: the owner (a program under its rule lock) keeps edits
// of the lists apart from evaluations.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMobj.h"
#include "Config/qelValue.h"
#include "PAL/qel_ntl.h"

class QelCondition;
class QelDestination;
class QelIdArray;
class QelSingleCondition;

class QelRule : public DOM::Typed<QelRule, QelObject>, public QelDomContainer::InContainer<QelRule, 33> {
public:
    QelRule(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    // Never registered; the id stays 0xFFFFFFFF. The form programs use.
    QelRule(QelDomContainer& container, std::string name, unsigned int id);
    ~QelRule() override;

    // Deletes conditions and sub-rule, clears the destination, flags 0.
    // First word, trigger id and trigger value stay.
    void Clear();
    // A deep copy of another rule's chain.
    void CopyContents(const QelObject& source) override;
    // A new unregistered condition "Condition<count>", appended; owned here.
    QelCondition* AddCondition();

    QelCondition* GetConditionObjectAt(unsigned int index) const;
    unsigned int GetConditionCount() const { return static_cast<unsigned int>(m_Conditions.size()); }
    QelDestination* GetDestinationObject() { return m_Destination.get(); }
    const QelDestination* GetDestinationObject() const { return m_Destination.get(); }
    QelRule* GetSubRuleObject() const { return m_SubRule.get(); }
    // Takes ownership of `subRule` (may be null); the previous one is deleted.
    void SetSubRule(std::unique_ptr<QelRule> subRule);

    // The walkers cover this rule and every sub-rule, in chain order.
    // The sum of the counts the conditions report.
    std::uint32_t GetAllConditionDPs(QelIdArray& ids, bool leaveOutCheckOnly) const;
    std::uint32_t GetAllDestinationDPs(QelIdArray& ids) const;
    void RemoveDPFromAll(unsigned int dpId);
    void RemoveDPsFromAll(const std::vector<unsigned int>& dpIds);
    QelSingleCondition* GetSingleConditionForDP(unsigned int dpId) const;
    QelSingleCondition* GetSingleConditionForDP(std::string_view dpName) const;
    void StopAllDestinations(unsigned int programId) const;

    // The destination of the first rule of the chain that holds, or null.
    // A time with 0 seconds stands for the clock's local time.
    QelDestination* Evaluate(const QELVALUE& value, qel_time time);

    // Stored and copied; nothing reads it.
    std::uint32_t m_FirstWord = 2;
    // The object whose write caused the evaluation, and its value; set by
    // the owner, handed down the chain.
    unsigned int m_TriggerId = InvalidId;
    QELVALUE m_TriggerValue;
    // CONDITION_TRIGGER_EXECUTE and CONDITION_TRIGGER_TRUE of the latest evaluation.
    std::uint32_t m_TriggerFlags = 0;

private:
    // Declared so that destruction deletes sub-rule, destination, conditions in turn.
    std::vector<std::unique_ptr<QelCondition>> m_Conditions;
    std::unique_ptr<QelDestination> m_Destination;
    std::unique_ptr<QelRule> m_SubRule;

    bool CombineConditions(const QELVALUE& value, const qel_time& time);
};
