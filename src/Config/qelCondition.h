#pragma once
// QelSingleCondition: one test of a program's logic, a left operand compared
// with one or two right operands, with a trigger type that says how a write of
// the referenced datapoint counts as a trigger. A timer-module condition (left
// operand CurrentDate) asks a timer datapoint whether it is on, and may own
// that datapoint.
// QelCondition: single conditions combined in list order through the
// operator each one carries.
//
// Neither class has a lock: the owner (a program under its rule lock, a map
// datapoint on its writing thread) serialises configuration and evaluation.
// The host sets the public fields that no operation sets.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Config/qelDOMcnt.h"
#include "Config/qelDOMobj.h"
#include "Config/qelValue.h"
#include "PAL/qel_ntl.h"

class QelIdArray;
class QelTimerDP;

class QelSingleCondition : public DOM::Typed<QelSingleCondition, QelObject>,
                           public QelDomContainer::InContainer<QelSingleCondition, 36> {
public:
    // Condition types and trigger types share one code space.
    enum CONDITION : std::uint32_t {
        DP_NONE = 1,
        DP_VALUE_IN_RANGE = 3,
        DP_VALUE_CHECK_CHANGE = 4,
        DP_EXACTVALUE = 5,
        DP_VALUE_IN_RANGE_FROM_TO = 6,
        DP_VALUE_OUT_OF_RANGE = 7,
        DP_GREATER = 8,
        DP_GREATEROREQUAL = 9,
        DP_LESS = 10,
        DP_LESSOREQUAL = 11,
        DP_UNEQUAL = 12,
        DP_VALUE_CHECK_UPDATE = 13,
        DP_VALUE_CHECK_ONLY = 15,
        DP_VALUE_CHANGE = 16,
        DP_VALUE_UPDATE = 17,
    };
    // How a result joins the results before it in its condition.
    enum OPERATOR : std::uint32_t {
        OP_NONE = 0,
        OP_AND = 1,
        OP_OR = 2,
        OP_XOR = 3,
    };

    static constexpr std::uint32_t CONDITION_TRIGGER_EXECUTE = 2;
    static constexpr std::uint32_t CONDITION_TRIGGER_TRUE = 4;
    static constexpr std::uint32_t CONDITION_CHANGE_PENDING = 8;

    QelSingleCondition(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    // Never registered; the id stays 0xFFFFFFFF.
    QelSingleCondition(QelDomContainer& container, std::string name, unsigned int id);
    // Deletes an owned timer datapoint, unless the container is being destroyed.
    ~QelSingleCondition() override;

    // From another single condition; an owner of its timer that has none yet
    // gets a new calendar datapoint copied from the source's timer.
    void CopyContents(const QelObject& source) override;

    // Store the code, then set an owned timer's check-only flag from the
    // trigger type. Always true.
    bool SetConditionType(CONDITION type);
    bool SetConditionType2(CONDITION type);
    // Operands of a time-of-day test of that kind; every right operand given
    // a type is marked converted.
    bool SetDefaultValueTypes(CONDITION type);
    // Condition type and right operands after the kind of the left operand;
    // every right operand given a type, and every ObjectId one, is marked converted.
    bool SetDependecyTypes();
    // Deletes an owned timer datapoint and leaves the reference at id 0.
    bool ClearDependecyTypes();

    static std::optional<std::string_view> ConditionTypeToString(CONDITION code);
    static std::optional<CONDITION> ConditionTypeFromString(std::string_view text);
    static std::optional<std::string_view> TriggerTypeToString(CONDITION code);
    static std::optional<CONDITION> TriggerTypeFromString(std::string_view text);
    static std::optional<std::string_view> OperatorTypeToString(OPERATOR code);
    static std::optional<OPERATOR> OperatorTypeFromString(std::string_view text);
    static unsigned int GetNumberOfOperands(CONDITION code);

    // Splits "<left><sign><right>" at the first of "<>=[]"; nothing trimmed.
    static bool SplitConditionString(const std::string& text, std::string& left, CONDITION& type,
                                     std::string& right);
    // "[ID@<id>|<name>] <sign> <value>[, <value>]": sets the condition type
    // and the operands. Throws std::invalid_argument or std::out_of_range
    // ("stoul") for an id after "ID@" that is no number or above 0xFFFFFFFF.
    bool InitTriggerConditionFromString(const std::string& text);

    // --- evaluation ---
    bool Evaluate(const QELVALUE& value, qel_time& time);
    // At the clock's local time.
    bool Evaluate(const QELVALUE& value);
    bool CheckCondition2Data();
    QELVALUE GetValData(const qel_time& time, const QELVALUE& value, const QELVALUE& operand);
    bool GetEvaluateData(const qel_time& time, const QELVALUE& value, QELVALUE& left, QELVALUE& right1,
                         QELVALUE& right2);

    // True for a timer-module condition: the left operand is CurrentDate.
    bool IsTimerModule() const { return m_valLeft.Type == QelValueType::CurrentDate; }
    // The id the condition refers to: the left ObjectId, else a timer
    // module's timer; 0xFFFFFFFF when none (ids 0 and 0xFFFFFFFF count as none).
    unsigned int GetReferencedId() const;
    bool RefersTo(unsigned int id) const;

    OPERATOR m_Operator = OP_NONE;
    CONDITION m_ConditionType = DP_NONE;
    CONDITION m_TriggerType = DP_NONE;
    bool m_bInverted = false;
    // Kept for the host.
    unsigned int m_DpId = InvalidId;
    QELVALUE m_valLeft;
    QELVALUE m_valRight1;
    bool m_bRight1Converted = false;
    QELVALUE m_valRight2;
    bool m_bRight2Converted = false;
    unsigned int m_ReservedId = InvalidId;
    // The timer datapoint of a timer-module condition belongs to it.
    bool m_bOwnsTimer = false;
    QELVALUE m_valLastTrigger;
    // Set by the condition before each evaluation.
    QELVALUE m_valTriggerRef;
    // 0 none yet, 1 true, 2 false.
    std::uint32_t m_LastResult = 0;
    std::uint32_t m_TriggerFlags = 0;

private:
    void UpdateOwnedTimer() const;
    // The owned timer's id, or 0xFFFFFFFF when the condition owns none.
    unsigned int OwnedTimerId() const;
    // Through the object deletion of the hub; true without a hub.
    bool DeleteOwnedTimer(unsigned int id) const;
    void CopyOwnedTimer(const QelSingleCondition& source);
    std::shared_ptr<QelDP> FindDataPoint(std::string left) const;
    // On means switched on; a check-only timer is on inside one of its ranges.
    static bool TimerIsOn(const QelTimerDP& timer, const qel_time& time);
    bool IsOwnTrigger() const;
    bool Compare(const QELVALUE& left, const QELVALUE& right1, const QELVALUE& right2, bool check) const;
    bool ValueChanged(const QELVALUE& left) const;
    void ConvertRight(const QELVALUE& value, QELVALUE& operand, bool& converted, std::string_view label) const;
};

class QelCondition : public DOM::Typed<QelCondition, QelObject>,
                     public QelDomContainer::InContainer<QelCondition, 35> {
public:
    using CONDITION = QelSingleCondition::CONDITION;
    using OPERATOR = QelSingleCondition::OPERATOR;

    QelCondition(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id);
    // Never registered; the id stays 0xFFFFFFFF.
    QelCondition(QelDomContainer& container, std::string name, unsigned int id);
    ~QelCondition() override;

    // Deletes every single condition; operator 1, spare word and flags 0.
    // The trigger id stays.
    void Clear();
    // A deep copy; the trigger id is not copied.
    void CopyContents(const QelObject& source) override;
    // A new unregistered single condition "SC<count>", appended; owned here.
    QelSingleCondition* AddSingleCondition();

    QelSingleCondition* GetSingleCondition(unsigned int index) const;
    OPERATOR GetOperatorTypeAt(unsigned int index) const;
    bool SetOperatorTypeAt(unsigned int index, OPERATOR op) const;
    unsigned int GetSingleConditionCount() const { return static_cast<unsigned int>(m_SingleConditions.size()); }

    // Adds the ids the single conditions depend on; the number of references found.
    std::uint32_t GetAllConditionDPs(QelIdArray& ids, bool leaveOutCheckOnly) const;
    // Takes out and deletes every single condition that refers to dpId.
    void RemoveDPFromAllSingleConditions(unsigned int dpId);
    QelSingleCondition* GetSingleConditionForDP(unsigned int dpId) const;
    QelSingleCondition* GetSingleConditionForDP(std::string_view dpName) const;

    bool Evaluate(const QELVALUE& value, qel_time& time);
    // At the clock's local time.
    bool Evaluate(const QELVALUE& value);

    OPERATOR m_Operator = QelSingleCondition::OP_AND;
    // The object whose write caused the evaluation; set by the owner.
    unsigned int m_TriggerId = InvalidId;
    std::uint32_t m_Spare = 0;
    std::vector<std::unique_ptr<QelSingleCondition>> m_SingleConditions;
    std::uint32_t m_TriggerFlags = 0;

private:
    void SetTriggerReference(QelSingleCondition& single) const;
};
