/*
 * Keeps an ordered list of single conditions and folds their results into one truth value and a
 * set of trigger flags. The condition owns its entries, and the datapoint methods search or prune
 * the same list. Evaluate first passes the trigger to an entry through SetTriggerReference, so
 * m_TriggerId must be set before it runs; m_TriggerFlags holds the outcome of the latest
 * evaluation.
 */
#include <algorithm>
#include <memory>
#include <utility>

#include "Config/qelCondition.h"
#include "Config/qelConditionDetail.h"
#include "Config/qelIdArray.h"
#include "PAL/qelLog.h"

using VT = QelValueType;
using namespace ConditionDetail;
using Single = QelSingleCondition;

QelCondition::QelCondition(ContainerManaged mode, QelDomContainer& container, std::string name, unsigned int id)
    : Typed(mode, container, std::move(name), id) {}

QelCondition::QelCondition(QelDomContainer& container, std::string name, unsigned int id)
    : QelCondition(Unregistered, container, std::move(name), id) {}

QelCondition::~QelCondition() = default;

void QelCondition::Clear() {
    // Destroyed once out of the list: a destructor may delete its timer datapoint.
    std::vector<std::unique_ptr<Single>> released;
    released.swap(m_SingleConditions);
    released.clear();
    m_Operator = Single::OP_AND;
    m_Spare = 0;
    m_TriggerFlags = 0;
}

void QelCondition::CopyContents(const QelObject& source) {
    // Copying from itself would clear the source first, and the type check is what makes the
    // static_cast below valid.
    if (&source == this || source.GetType() != GetType()) return;
    const auto& other = static_cast<const QelCondition&>(source);
    Clear();
    QelObject::CopyContents(other);
    m_Spare = other.m_Spare;
    m_Operator = other.m_Operator;
    m_TriggerFlags = other.m_TriggerFlags;
    m_SingleConditions.reserve(other.m_SingleConditions.size());
    for (const auto& entry : other.m_SingleConditions) {
        // Empty entries are dropped, so positions can shift: a source of A, null, B gives A, B.
        if (!entry) continue;
        auto copy = std::make_unique<Single>(GetContainer(), "SC", InvalidId);
        copy->CopyContents(*entry);
        m_SingleConditions.push_back(std::move(copy));
    }
}

QelSingleCondition* QelCondition::AddSingleCondition() {
    // The name takes the list length before the insertion, so the first entry is "SC0". The list
    // owns the entry; the returned pointer survives growth of the vector and ends with the entry's
    // removal.
    auto single = std::make_unique<Single>(GetContainer(), fmt::format("SC{:d}", m_SingleConditions.size()),
                                           InvalidId);
    m_SingleConditions.push_back(std::move(single));
    return m_SingleConditions.back().get();
}

QelSingleCondition* QelCondition::GetSingleCondition(unsigned int index) const {
    return index < m_SingleConditions.size() ? m_SingleConditions[index].get() : nullptr;
}

QelCondition::OPERATOR QelCondition::GetOperatorTypeAt(unsigned int index) const {
    const Single* single = GetSingleCondition(index);
    // OP_NONE also stands for a missing entry, so it does not prove that the index exists.
    return single != nullptr ? single->m_Operator : Single::OP_NONE;
}

bool QelCondition::SetOperatorTypeAt(unsigned int index, OPERATOR op) const {
    Single* single = GetSingleCondition(index);
    if (single == nullptr) return false;
    single->m_Operator = op;
    return true;
}

std::uint32_t QelCondition::GetAllConditionDPs(QelIdArray& ids, bool leaveOutCheckOnly) const {
    ids.Reserve(static_cast<unsigned int>(m_SingleConditions.size()), true);
    std::uint32_t found = 0;
    for (const auto& single : m_SingleConditions) {
        if (!single) continue;
        // A left reference left out as check-only does not fall through to m_valRight1: the timer
        // branch is for entries whose left operand is no object reference. The count is of
        // successful Add calls.
        if (IsObjectReference(single->m_valLeft)) {
            if (!(leaveOutCheckOnly && single->m_TriggerType == Single::DP_VALUE_CHECK_ONLY) &&
                ids.Add(single->m_valLeft.Data.DWord))
                ++found;
        } else if (single->IsTimerModule() && IsObjectReference(single->m_valRight1)) {
            if (ids.Add(single->m_valRight1.Data.DWord)) ++found;
        }
    }
    return found;
}

void QelCondition::RemoveDPFromAllSingleConditions(unsigned int dpId) {
    for (std::size_t i = 0; i < m_SingleConditions.size();) {
        if (m_SingleConditions[i] && m_SingleConditions[i]->RefersTo(dpId)) {
            // Moved out and erased before it is destroyed, so its destructor meets a list without
            // it. The index stays, as the next entry moves up: removing A from A, B, C puts B at
            // 0.
            std::unique_ptr<Single> removed = std::move(m_SingleConditions[i]);
            m_SingleConditions.erase(m_SingleConditions.begin() + static_cast<std::ptrdiff_t>(i));
            removed.reset();
        } else {
            ++i;
        }
    }
}

QelSingleCondition* QelCondition::GetSingleConditionForDP(unsigned int dpId) const {
    for (const auto& single : m_SingleConditions)
        if (single && single->RefersTo(dpId)) return single.get();
    return nullptr;
}

QelSingleCondition* QelCondition::GetSingleConditionForDP(std::string_view dpName) const {
    for (const auto& single : m_SingleConditions) {
        if (!single) continue;
        const unsigned int id = single->GetReferencedId();
        if (id == InvalidId) continue;
        // Names are resolved on each call, so an object is matched by its present name, and an id
        // without an object is passed over.
        const std::shared_ptr<QelObject> object = GetContainer().GetObjectFromID_ptr(id);
        if (object && object->GetName() == dpName) return single.get();
    }
    return nullptr;
}

// Tells an entry what set off the evaluation. For value updates this is a flag: with m_TriggerId
// 42, a left object id of 42 gives 1 and one of 7 gives 0. Other entries get the trigger's id
// itself, or an empty value without a trigger.
void QelCondition::SetTriggerReference(QelSingleCondition& single) const {
    if (single.m_ConditionType == Single::DP_VALUE_UPDATE || single.m_TriggerType == Single::DP_VALUE_UPDATE) {
        ResetTo(single.m_valTriggerRef, VT::Binary);
        single.m_valTriggerRef.State = QelValueState::Value;
        single.m_valTriggerRef.Data.Byte =
            single.m_valLeft.Type == VT::ObjectId && single.m_valLeft.Data.DWord == m_TriggerId ? 1 : 0;
    } else if (m_TriggerId != InvalidId) {
        single.m_valTriggerRef = ObjectIdValue(m_TriggerId);
    } else {
        ResetTo(single.m_valTriggerRef, VT::Empty);
    }
}

bool QelCondition::Evaluate(const QELVALUE& value) {
    qel_time now = qel_time::GetLocalTime();
    return Evaluate(value, now);
}

// Works from left to right, and OP_AND does not bind tighter than OP_OR: A true, B false with
// OP_OR and C false with OP_AND give (A or B) and C, which is false, where A or (B and C) would be
// true. An empty list counts as true.
bool QelCondition::Evaluate(const QELVALUE& value, qel_time& time) {
    m_TriggerFlags = Single::CONDITION_TRIGGER_EXECUTE;
    if (m_SingleConditions.empty()) return true;
    bool result = true;
    bool first = true;
    for (std::size_t i = 0; i < m_SingleConditions.size(); ++i) {
        Single* single = m_SingleConditions[i].get();
        if (single == nullptr) continue;
        SetTriggerReference(*single);
        switch (single->m_Operator) {
        case Single::OP_NONE:
        case Single::OP_OR: {
            // Evaluated before it is joined, so a result that is already true does not skip the
            // entry; the same holds for OP_AND and a false result.
            const bool own = single->Evaluate(value, time);
            result = first ? own : own || result;
            break;
        }
        case Single::OP_AND: {
            const bool own = single->Evaluate(value, time);
            result = first ? own : own && result;
            if (!result) QEL_LOG(Verbose, "QelCondition::Evaluate: sc = {}, condition result = 0", i);
            break;
        }
        case Single::OP_XOR:
            if (first)
                result = true;
            else if (!result)
                result = single->Evaluate(value, time);
            break;
        default: break;
        }
        // The two flags combine differently: one entry without CONDITION_TRIGGER_EXECUTE clears it
        // for the whole condition, while one entry with CONDITION_TRIGGER_TRUE is enough to set
        // it.
        if ((single->m_TriggerFlags & Single::CONDITION_TRIGGER_EXECUTE) == 0) {
            m_TriggerFlags &= ~Single::CONDITION_TRIGGER_EXECUTE;
            QEL_LOG(Verbose, "QelCondition::Evaluate: sc = {}, CONDITION_TRIGGER_EXECUTE is reset.", i);
        }
        if ((single->m_TriggerFlags & Single::CONDITION_TRIGGER_TRUE) != 0) {
            m_TriggerFlags |= Single::CONDITION_TRIGGER_TRUE;
            QEL_LOG(Verbose, "QelCondition::Evaluate: sc = {}, CONDITION_TRIGGER_TRUE is set.", i);
        }
        QEL_LOG(Verbose, "QelCondition::Evaluate: sc = {}, condition result = {}", i, result ? 1 : 0);
        // Null entries never get here, so a leading one does not use up the first place.
        first = false;
    }
    return result;
}
