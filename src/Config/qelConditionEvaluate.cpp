/*
 * Decides whether one condition holds for a written value and records in the trigger flags how
 * that write counts. Evaluate first fits the constant right operands to the value's type, then
 * either asks a timer whether it is on or resolves the three operands through GetValData and
 * compares them. CheckCondition2Data runs between resolving and comparing and adjusts the flags
 * that Evaluate has just set to 2. m_valTriggerRef must be set beforehand, because the
 * own-trigger, action and check-only tests read it. Evaluating changes the object: operands,
 * flags, last result and last trigger value can differ afterwards.
 */
#include <memory>
#include <string_view>

#include "Config/qelCondition.h"
#include "Config/qelConditionDetail.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMdpTmr.h"
#include "Config/qelDOMobjRef.h"
#include "PAL/qelLog.h"

using VT = QelValueType;
using namespace ConditionDetail;

namespace {

bool IsObjectIdOf(const QELVALUE& value, DWORD id) {
    return value.Type == VT::ObjectId && value.Data.DWord == id;
}

// A value of the type whose state is left at Missing.
QELVALUE Untouched(VT type) {
    QELVALUE value;
    ResetTo(value, type);
    return value;
}

QELTIME LocalBreakdown(const qel_time& time) {
    QELTIME broken;
    broken = static_cast<long>(time.Seconds);
    return broken;
}

// Empty for a kind not listed here; Compare then logs the number instead, so code 4 appears as 4.
std::string_view KindName(QelSingleCondition::CONDITION type) {
    switch (type) {
    case QelSingleCondition::DP_VALUE_IN_RANGE: return "DP_VALUE_IN_RANGE";
    case QelSingleCondition::DP_VALUE_IN_RANGE_FROM_TO: return "DP_VALUE_IN_RANGE_FROM_TO";
    case QelSingleCondition::DP_VALUE_OUT_OF_RANGE: return "DP_VALUE_OUT_OF_RANGE";
    case QelSingleCondition::DP_EXACTVALUE: return "DP_EXACTVALUE";
    case QelSingleCondition::DP_GREATER: return "DP_GREATER";
    case QelSingleCondition::DP_GREATEROREQUAL: return "DP_GREATEROREQUAL";
    case QelSingleCondition::DP_LESS: return "DP_LESS";
    case QelSingleCondition::DP_LESSOREQUAL: return "DP_LESSOREQUAL";
    case QelSingleCondition::DP_UNEQUAL: return "DP_UNEQUAL";
    default: return {};
    }
}

// Kinds that read the second right operand. Compare demands a comparable type of it only for
// these, so the other kinds work with an Empty one.
bool IsRange(QelSingleCondition::CONDITION type) {
    return type == QelSingleCondition::DP_VALUE_IN_RANGE || type == QelSingleCondition::DP_VALUE_IN_RANGE_FROM_TO ||
           type == QelSingleCondition::DP_VALUE_OUT_OF_RANGE;
}

}  // namespace

bool QelSingleCondition::Evaluate(const QELVALUE& value) {
    qel_time now = qel_time::GetLocalTime();
    return Evaluate(value, now);
}

// Converts an operand at most once, through a fresh value of the target type that takes over the
// operand's content. An operand that already has the type returns with its flag unset, so a later
// value of another type can still convert it. An ObjectId operand stays a reference, because
// GetValData needs the id to fetch the current value.
void QelSingleCondition::ConvertRight(const QELVALUE& value, QELVALUE& operand, bool& converted,
                                      std::string_view label) const {
    if (converted || operand.Type == value.Type || operand.Type == VT::ObjectId) return;
    QEL_LOG_AS(Verbose, "Evaluate", "Converting {}: {}, Type: {} to Type: {}", label, operand.ToString(),
               QELVALUE::GetNameFromValueType(operand.Type), QELVALUE::GetNameFromValueType(value.Type));
    QELVALUE fresh(value.Type);
    fresh.Assign(operand);
    operand = fresh;
    converted = true;
}

// The time matters only for a check-only timer; otherwise the timer's own triggered state is the
// answer.
bool QelSingleCondition::TimerIsOn(const QelTimerDP& timer, const qel_time& time) {
    if (timer.GetStateCheckTimeOnly()) return timer.IsInsideRange(static_cast<QEL::Time>(time));
    return timer.IsTriggered();
}

bool QelSingleCondition::Evaluate(const QELVALUE& value, qel_time& time) {
    // A disabled condition is true whatever m_bInverted says, and leaves the flags and the last
    // result of earlier evaluations as they were.
    if (m_ConditionType == DP_NONE) {
        QEL_LOG(Verbose, "QelSingleCondition::Evaluate: type = Timer Module evaluating, but is disabled; ID = {}",
                GetID());
        return true;
    }
    // An Empty value gives no type to convert to, and converting would use up the operand's single
    // conversion.
    if (value.Type != VT::Empty) {
        ConvertRight(value, m_valRight1, m_bRight1Converted, "valRight1");
        ConvertRight(value, m_valRight2, m_bRight2Converted, "valRight2");
    }
    m_TriggerFlags = CONDITION_TRIGGER_EXECUTE;

    bool result = false;
    if (IsTimerModule()) {
        if (m_valRight1.Type == VT::ObjectId && m_valRight1.Data.DWord != InvalidId) {
            const DWORD id = m_valRight1.Data.DWord;
            // A write of the check-only timer itself must not trigger anything: the flags drop to
            // 0 and the result is true. Returning here skips the inversion and keeps m_LastResult
            // for the next real evaluation.
            if ((m_ConditionType == DP_VALUE_CHECK_ONLY || m_TriggerType == DP_VALUE_CHECK_ONLY) &&
                IsObjectIdOf(m_valTriggerRef, id)) {
                m_TriggerFlags = 0;
                QEL_LOG(Verbose,
                        "QelSingleCondition::Evaluate: type = Timer Module evaluating, but is check only; ID = {}",
                        GetID());
                return true;
            }
            // An id that finds no timer leaves the result false, which m_bInverted still turns
            // into true below.
            if (const auto timer = std::dynamic_pointer_cast<QelTimerDP>(GetContainer().GetObject_ptr(id))) {
                result = TimerIsOn(*timer, time);
                QEL_LOG(Verbose, "QelSingleCondition::Evaluate: type = Timer Module, CheckValidTime() = {}",
                        result ? "true" : "false");
            }
        }
    } else {
        QELVALUE left;
        QELVALUE right1;
        QELVALUE right2;
        // An Empty left operand ends as false without a comparison, and CheckCondition2Data is not
        // called, so the flags stay at 2. The check has to come before Compare, which takes its
        // answer as an argument.
        if (GetEvaluateData(time, value, left, right1, right2)) {
            const bool check = CheckCondition2Data();
            result = Compare(left, right1, right2, check);
        }
    }

    m_valLastTrigger = value;
    if (m_bInverted) result = !result;
    // Compares with the result of the previous evaluation, so it must run before m_LastResult is
    // overwritten, and after the inversion because the stored result is the inverted one. With a
    // change pending, an equal result turns flags 8 into 12; on the first evaluation m_LastResult
    // is 0 and matches neither case.
    if ((m_TriggerFlags & CONDITION_CHANGE_PENDING) != 0 &&
        ((result && m_LastResult == 1) || (!result && m_LastResult == 2)))
        m_TriggerFlags |= CONDITION_TRIGGER_TRUE;
    m_LastResult = result ? 1 : 2;
    return result;
}

bool QelSingleCondition::Compare(const QELVALUE& L, const QELVALUE& R1, const QELVALUE& R2, bool check) const {
    // Code 14 has no name: always false.
    if (m_ConditionType == CONDITION{14}) return false;
    switch (m_ConditionType) {
    case DP_VALUE_CHANGE: return ValueChanged(L);
    case DP_VALUE_UPDATE: {
        // Only the right operand decides here: it must be Binary, and its own truth is the result.
        // The left value is not compared.
        if (R1.Type != VT::Binary) return false;
        QEL_LOG_AS(Verbose, "Evaluate", "QelSingleCondition::Evaluate: type = DP_VALUE_UPDATE, condition valR1 = {}", R1.ToString());
        return static_cast<bool>(R1);
    }
    default: break;
    }
    const bool range = IsRange(m_ConditionType);
    // Returns ahead of the negation at the end, so operands that cannot be compared give false for
    // DP_VALUE_OUT_OF_RANGE too.
    if (!L.CompatibleForCompare(R1) || (range && !L.CompatibleForCompare(R2))) return false;
    bool result = false;
    // Built from less-than and equality alone. With bounds 5 and 10, a left value of 10 is inside
    // for DP_VALUE_IN_RANGE but not for DP_VALUE_IN_RANGE_FROM_TO, which leaves out the upper
    // bound. DP_VALUE_OUT_OF_RANGE is computed as inside and negated on return, so 10 gives false
    // and 11 gives true. Codes without a case, such as DP_VALUE_CHECK_ONLY, test for equality.
    switch (m_ConditionType) {
    case DP_VALUE_IN_RANGE:
    case DP_VALUE_OUT_OF_RANGE: result = check && !(L < R1) && (L < R2 || L == R2); break;
    case DP_VALUE_IN_RANGE_FROM_TO: result = check && !(L < R1) && L < R2; break;
    case DP_GREATER: result = check && !(L < R1) && !(L == R1); break;
    case DP_GREATEROREQUAL: result = check && !(L < R1); break;
    case DP_LESS: result = check && L < R1; break;
    case DP_LESSOREQUAL: result = check && (L < R1 || L == R1); break;
    case DP_UNEQUAL: result = check && !(L == R1); break;
    default: result = check && L == R1; break;
    }
    if (QelLoggingStateIsActive(QelLogLevel::Verbose)) {
        const std::string_view kind = KindName(m_ConditionType);
        const std::string prefix = kind.empty() ? fmt::format("{}", static_cast<std::int32_t>(m_ConditionType))
                                                : std::string(kind);
        if (range)
            QEL_LOG_AS(Verbose, "Evaluate", "QelSingleCondition::Evaluate: type = {}, condition valL = {} valR1 = {} valR2 = {}",
                    prefix, L.ToString(), R1.ToString(), R2.ToString());
        else
            QEL_LOG_AS(Verbose, "Evaluate", "QelSingleCondition::Evaluate: type = {}, condition valL = {} valR1 = {}", prefix,
                    L.ToString(), R1.ToString());
    }
    return m_ConditionType == DP_VALUE_OUT_OF_RANGE ? !result : result;
}

// Works on the object's stored current and previous values, not on the value passed to Evaluate.
// It needs the bare ObjectId, which GetValData hands through for DP_VALUE_CHANGE. While the
// previous value is Empty, nothing counts as changed.
bool QelSingleCondition::ValueChanged(const QELVALUE& left) const {
    if (left.Type != VT::ObjectId || left.Data.DWord == InvalidId) return false;
    const std::shared_ptr<QelObject> object = GetContainer().GetObjectFromID_ptr(left.Data.DWord);
    QELVALUE current;
    QELVALUE previous;
    if (const auto dp = std::dynamic_pointer_cast<QelDP>(object)) {
        current = dp->GetValue();
        previous = dp->GetLastValue();
    } else if (const auto reference = std::dynamic_pointer_cast<QelObjectRef>(object)) {
        current = reference->GetValue();
        previous = reference->GetSecondValue();
    } else {
        return false;
    }
    return previous.Type != VT::Empty && previous.CompatibleForCompare(current) && !(previous == current);
}

bool QelSingleCondition::GetEvaluateData(const qel_time& time, const QELVALUE& value, QELVALUE& left,
                                         QELVALUE& right1, QELVALUE& right2) {
    // The left operand has to be resolved first: an action datapoint there rewrites m_valRight1,
    // which the next line reads.
    left = GetValData(time, value, m_valLeft);
    right1 = GetValData(time, value, m_valRight1);
    right2 = GetValData(time, value, m_valRight2);
    return left.Type != VT::Empty;
}

QELVALUE QelSingleCondition::GetValData(const qel_time& time, const QELVALUE& value, const QELVALUE& operand) {
    switch (operand.Type) {
    case VT::ObjectId: break;
    case VT::CurrentValue: return value;
    case VT::CurrentDateTime: {
        QELVALUE out = Untouched(VT::DateTime);
        out.Data.Time = LocalBreakdown(time);
        return out;
    }
    case VT::CurrentTime: {
        const QELTIME broken = LocalBreakdown(time);
        QELVALUE out = Untouched(VT::Time);
        // Only the time fields are filled in; the date part stays as ResetTo cleared it. The
        // CurrentDate case does the reverse.
        out.Data.Time.SetTime(broken.Hour, broken.Minute, broken.Second, true);
        return out;
    }
    case VT::CurrentDate: {
        const QELTIME broken = LocalBreakdown(time);
        QELVALUE out = Untouched(VT::Date);
        out.Data.Time.SetDate(broken.Year, broken.Month, broken.Day, true);
        return out;
    }
    default: return operand;
    }

    const DWORD id = operand.Data.DWord;
    if (id == InvalidId) {
        QEL_LOG_AS(Error, "GetValData", "QelSingleCondition::GetValData - invalid object ID");
        return QELVALUE();
    }
    // ValueChanged looks the object up itself, so the reference is passed on instead of the
    // object's value.
    if (m_ConditionType == DP_VALUE_CHANGE) return operand;
    const std::shared_ptr<QelObject> object = GetContainer().GetObjectFromID_ptr(id);
    if (!object) {
        QEL_LOG_AS(Error, "GetValData", "QelSingleCondition::GetValData - invalid object for ID = {}", id);
        return QELVALUE();
    }
    // A timer reads as Binary 1 when on and 0 when off, by the same rule as in a timer-module
    // condition.
    if (object->IsTypeOf(QelTimerDP::TypeCode)) {
        QELVALUE out = Untouched(VT::Binary);
        out.Data.Byte = TimerIsOn(static_cast<const QelTimerDP&>(*object), time) ? 1 : 0;
        return out;
    }
    if (!object->IsTypeOf(QelDP::TypeCode)) {
        if (const auto reference = std::dynamic_pointer_cast<QelObjectRef>(object)) return reference->GetValue();
        return QELVALUE();
    }
    const auto& dp = static_cast<const QelDP&>(*object);
    // An action datapoint is judged by whether it caused this evaluation, not by its value. The
    // right operand is forced to Binary 1, so with id 40 and a trigger reference to 40,
    // DP_EXACTVALUE compares 1 with 1 and is true; with any other trigger it compares 0 with 1.
    if (dp.GetValueSubType() == QelDP::QelValueSubType::Action) {
        m_valRight1.Type = VT::Binary;
        m_valRight1.Data.Byte = 1;
        QELVALUE out = Untouched(VT::Binary);
        out.Data.Byte = IsObjectIdOf(m_valTriggerRef, id) ? 1 : 0;
        return out;
    }
    return dp.GetValue();
}

bool QelSingleCondition::IsOwnTrigger() const {
    return m_valLeft.Type == VT::ObjectId && IsObjectIdOf(m_valTriggerRef, m_valLeft.Data.DWord);
}

// Answers whether the trigger type lets the comparison count, and adjusts the flags on the way. It
// expects them to be 2 on entry, as Evaluate leaves them.
bool QelSingleCondition::CheckCondition2Data() {
    switch (m_TriggerType) {
    case DP_VALUE_CHECK_CHANGE:
    case DP_VALUE_CHANGE: {
        if (m_valLeft.Type != VT::ObjectId) return false;
        if (m_valLeft.Data.DWord == InvalidId) {
            QEL_LOG_AS(Verbose, "CheckCondition2Data",
                       "QelSingleCondition::Evaluate: DP_VALUE_CHECK_CHANGE is set, invalid dp id , condition = 0");
            return false;
        }
        if (IsOwnTrigger()) {
            // Trades execute for change pending, so flags 2 become 8; Evaluate settles the rest
            // once the result is known. A write of another object keeps 2.
            m_TriggerFlags = (m_TriggerFlags & ~CONDITION_TRIGGER_EXECUTE) | CONDITION_CHANGE_PENDING;
            QEL_LOG_AS(Verbose, "CheckCondition2Data",
                       "QelSingleCondition::Evaluate: DP_VALUE_CHECK_CHANGE is set, trigger dp exists ");
        } else {
            QEL_LOG_AS(Verbose, "CheckCondition2Data",
                       "QelSingleCondition::Evaluate: DP_VALUE_CHECK_CHANGE is set, but dp is not the trigger, "
                       "condition = 1");
        }
        return true;
    }
    case DP_VALUE_CHECK_UPDATE:
    case DP_VALUE_UPDATE:
        // An own trigger turns flags 2 into 6. The id test keeps a left operand of 0xFFFFFFFF from
        // matching a trigger reference with that same id.
        if (m_valLeft.Type == VT::ObjectId && m_valLeft.Data.DWord != InvalidId && IsOwnTrigger()) {
            m_TriggerFlags |= CONDITION_TRIGGER_TRUE;
            QEL_LOG_AS(Verbose, "CheckCondition2Data",
                       "QelSingleCondition::Evaluate: DP_VALUE_CHECK_UPDATE is set, trigger dp exists ");
        }
        QEL_LOG_AS(Verbose, "CheckCondition2Data",
                   "QelSingleCondition::Evaluate: DP_VALUE_CHECK_UPDATE is set, condition = 1");
        return true;
    case DP_VALUE_CHECK_ONLY:
        QEL_LOG_AS(Verbose, "CheckCondition2Data",
                   "QelSingleCondition::Evaluate: DP_VALUE_CHECK_ONLY is set, condition = 1");
        return true;
    default: return true;
    }
}
