/*
 * Sets up, copies and tears down a single condition, above all the operand types and the timer
 * datapoint it may own. Ownership counts only while m_bOwnsTimer is set, the left operand is
 * CurrentDate and the first right operand is an ObjectId; OwnedTimerId puts these tests together
 * for the destructor and the type setters. The host therefore has to set those fields before a
 * setter can reach the timer. The functions that assign operand types also set the converted
 * flags, which stops a later evaluation from changing those types.
 */
#include <memory>
#include <utility>

#include "Config/qelCondition.h"
#include "Config/qelConditionDetail.h"
#include "Config/qelDOMdp.h"
#include "Config/qelDOMdpTmr.h"

using VT = QelValueType;
using namespace ConditionDetail;

QelSingleCondition::QelSingleCondition(ContainerManaged mode, QelDomContainer& container, std::string name,
                                       unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelSingleCondition::QelSingleCondition(QelDomContainer& container, std::string name, unsigned int id)
    : QelSingleCondition(Unregistered, container, std::move(name), id) {}

QelSingleCondition::~QelSingleCondition() {
    const unsigned int timer = OwnedTimerId();
    if (timer == InvalidId || GetContainer().State.load() == QelDomContainer::BeingDestroyed) return;
    // An exception leaving a destructor would end the program, so a failed deletion is dropped
    // here.
    try {
        DeleteOwnedTimer(timer);
    } catch (...) {
    }
}

unsigned int QelSingleCondition::OwnedTimerId() const {
    if (!m_bOwnsTimer || !IsTimerModule() || m_valRight1.Type != VT::ObjectId) return InvalidId;
    return m_valRight1.Data.DWord;
}

// Ownership plays no part, so a timer that is only referred to is reported as well. For an
// ordinary comparison just the left side counts: with left id 12 and right id 40 the answer is 12,
// and RefersTo(40) is false.
unsigned int QelSingleCondition::GetReferencedId() const {
    const QELVALUE* operand = m_valLeft.Type == VT::ObjectId ? &m_valLeft
                              : IsTimerModule() && m_valRight1.Type == VT::ObjectId ? &m_valRight1
                                                                                    : nullptr;
    if (operand == nullptr || !IsObjectReference(*operand)) return InvalidId;
    return operand->Data.DWord;
}

bool QelSingleCondition::RefersTo(unsigned int id) const {
    // Without the test for InvalidId, a condition that refers to nothing would match a search for
    // 0xFFFFFFFF.
    return id != 0 && id != InvalidId && GetReferencedId() == id;
}

bool QelSingleCondition::SetConditionType(CONDITION type) {
    m_ConditionType = type;
    UpdateOwnedTimer();
    return true;
}

bool QelSingleCondition::SetConditionType2(CONDITION type) {
    m_TriggerType = type;
    UpdateOwnedTimer();
    return true;
}

// The flag follows m_TriggerType alone. Writing that field directly does not reach the timer until
// one of the two setters runs.
void QelSingleCondition::UpdateOwnedTimer() const {
    const unsigned int id = OwnedTimerId();
    if (id == InvalidId) return;
    if (auto timer = std::dynamic_pointer_cast<QelTimerDP>(GetContainer().GetObject_ptr(id)))
        timer->SetStateCheckTimeOnly(m_TriggerType == DP_VALUE_CHECK_ONLY);
}

// Does not store the type. A false return does not mean that nothing was set: the one-operand
// kinds and DP_VALUE_CHANGE assign operands and still return false. DP_VALUE_IN_RANGE_FROM_TO has
// no case and leaves the operand types alone.
bool QelSingleCondition::SetDefaultValueTypes(CONDITION type) {
    const auto timeOfDay = [this] {
        // A left operand of another kind loses its content, and m_DpId goes with it. A right
        // operand that is already a Time keeps its value; one of another type is emptied.
        if (m_valLeft.Type != VT::CurrentTime) {
            ResetTo(m_valLeft, VT::CurrentTime);
            m_DpId = InvalidId;
        }
        GiveType(m_valRight1, m_bRight1Converted, VT::Time);
    };
    bool result = false;
    switch (type) {
    case DP_VALUE_IN_RANGE:
    case DP_VALUE_OUT_OF_RANGE:
        timeOfDay();
        GiveType(m_valRight2, m_bRight2Converted, VT::Time);
        result = true;
        break;
    case DP_EXACTVALUE:
    case DP_GREATER:
    case DP_GREATEROREQUAL:
    case DP_LESS:
    case DP_LESSOREQUAL:
    case DP_UNEQUAL:
        timeOfDay();
        ResetTo(m_valRight2, VT::Empty);
        // Marks the Empty operand as final; otherwise ConvertRight would give it the type of the
        // next written value.
        m_bRight2Converted = true;
        break;
    case DP_VALUE_CHANGE: timeOfDay(); break;
    case DP_VALUE_UPDATE: result = true; break;
    default: break;
    }
    MarkReferencesConverted(*this);
    return result;
}

bool QelSingleCondition::SetDependecyTypes() {
    bool result = true;
    switch (m_valLeft.Type) {
    case VT::ObjectId: {
        // An id of 0 or 0xFFFFFFFF changes no operand but still counts as success.
        if (!IsObjectReference(m_valLeft)) break;
        const auto dp = std::dynamic_pointer_cast<QelDP>(GetContainer().GetObject_ptr(m_valLeft.Data.DWord));
        const VT type = dp ? dp->GetValueType() : VT::Empty;
        // Without a datapoint both are reset, whatever their type.
        if (!dp) {
            ResetTo(m_valRight1, VT::Empty);
            ResetTo(m_valRight2, VT::Empty);
        }
        GiveType(m_valRight1, m_bRight1Converted, type);
        GiveType(m_valRight2, m_bRight2Converted, type);
        break;
    }
    case VT::CurrentValue:
        // DP_VALUE_CHANGE needs an object with a previous value, which a bare current value does
        // not have, so the test becomes one for equality.
        if (m_ConditionType == DP_VALUE_CHANGE || m_ConditionType == DP_VALUE_UPDATE) m_ConditionType = DP_EXACTVALUE;
        break;
    case VT::CurrentTime:
        if (m_ConditionType == DP_VALUE_CHANGE || m_ConditionType == DP_VALUE_UPDATE) m_ConditionType = DP_EXACTVALUE;
        GiveType(m_valRight1, m_bRight1Converted, VT::Time);
        GiveType(m_valRight2, m_bRight2Converted, VT::Time);
        break;
    case VT::CurrentDate:
        // A timer-module condition keeps just these four kinds; DP_EXACTVALUE, for example, turns
        // into DP_VALUE_IN_RANGE. The first right operand then holds the timer's id, and starts at
        // 0, naming no object, if it had another type.
        if (m_ConditionType != DP_VALUE_IN_RANGE && m_ConditionType != DP_VALUE_OUT_OF_RANGE &&
            m_ConditionType != DP_VALUE_CHECK_UPDATE && m_ConditionType != DP_VALUE_CHECK_ONLY)
            m_ConditionType = DP_VALUE_IN_RANGE;
        GiveType(m_valRight1, m_bRight1Converted, VT::ObjectId);
        ResetTo(m_valRight2, VT::Empty);
        m_bRight2Converted = true;
        break;
    default: result = false; break;
    }
    MarkReferencesConverted(*this);
    return result;
}

bool QelSingleCondition::ClearDependecyTypes() {
    if (!IsTimerModule() || !m_bOwnsTimer) return true;
    if (m_valRight1.Type != VT::ObjectId || !IsObjectReference(m_valRight1)) return true;
    // During destruction of the container the deletion is skipped and counts as done. The id is
    // cleared even when deleting fails; only the return value tells.
    const bool result = GetContainer().State.load() == QelDomContainer::BeingDestroyed ||
                        DeleteOwnedTimer(m_valRight1.Data.DWord);
    m_valRight1.Data.DWord = 0;
    return result;
}

void QelSingleCondition::CopyContents(const QelObject& source) {
    // The type test must come before the static_cast below.
    if (&source == this || source.GetType() != GetType()) return;
    const auto& other = static_cast<const QelSingleCondition&>(source);
    QelObject::CopyContents(other);
    m_Operator = other.m_Operator;
    m_ConditionType = other.m_ConditionType;
    m_TriggerType = other.m_TriggerType;
    m_bInverted = other.m_bInverted;
    // An owner must not take over the source's timer id, or its destructor would delete the
    // source's timer. m_bOwnsTimer itself is not copied.
    if (m_bOwnsTimer && other.IsTimerModule()) {
        CopyOwnedTimer(other);
    } else {
        m_valLeft = other.m_valLeft;
        m_valRight1 = other.m_valRight1;
    }
    m_valRight2 = other.m_valRight2;
    m_DpId = other.m_DpId;
    m_LastResult = other.m_LastResult;
    m_TriggerFlags = other.m_TriggerFlags;
}

void QelSingleCondition::CopyOwnedTimer(const QelSingleCondition& source) {
    std::shared_ptr<QelTimerDP> from;
    if (source.m_valRight1.Type == VT::ObjectId && source.m_valRight1.Data.DWord != InvalidId)
        from = std::dynamic_pointer_cast<QelTimerDP>(GetContainer().GetObject_ptr(source.m_valRight1.Data.DWord));
    if (from) {
        // Filling the existing timer keeps its id, so whatever refers to it by id still finds it.
        if (IsTimerModule() && m_valRight1.Type == VT::ObjectId && m_valRight1.Data.DWord != InvalidId) {
            if (auto own = GetContainer().GetObjectFromID_ptr(m_valRight1.Data.DWord)) {
                own->CopyContents(*from);
                return;
            }
        }
        if (const unsigned int created = CreateTimerCopy(GetContainer(), *from); created != InvalidId) {
            m_valRight1.Type = VT::ObjectId;
            m_valRight1.Data.DWord = created;
            m_valLeft.Type = VT::CurrentDate;
            return;
        }
    }
    // Reached when the source has no timer or creating the copy failed. The first right operand
    // becomes Empty instead of taking the source's id, so OwnedTimerId finds nothing to delete.
    m_valLeft = source.m_valLeft;
    ResetTo(m_valRight1, VT::Empty);
}

// Called last by both functions that assign types, so it also covers operands they left alone,
// such as the second one under DP_VALUE_CHANGE.
void ConditionDetail::MarkReferencesConverted(QelSingleCondition& single) {
    if (single.m_valRight1.Type == VT::ObjectId) single.m_bRight1Converted = true;
    if (single.m_valRight2.Type == VT::ObjectId) single.m_bRight2Converted = true;
}
