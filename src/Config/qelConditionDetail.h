#pragma once
// Steps the single condition's operations share.
#include "Config/qelValue.h"
#include "PAL/qelTypes.h"

class QelDomContainer;
class QelSingleCondition;
class QelTimerDP;

namespace ConditionDetail {

// An empty value of that type: zero payload, cleared local time, no text, state Missing.
inline void ResetTo(QELVALUE& value, QelValueType type) {
    value.Clear();
    value.Type = type;
    value.State = QelValueState::Missing;
}

// A right operand that takes a type keeps it: its converted flag is set.
inline void GiveType(QELVALUE& operand, bool& converted, QelValueType type) {
    if (operand.Type != type) ResetTo(operand, type);
    converted = true;
}

inline QELVALUE ObjectIdValue(DWORD id) {
    QELVALUE value;
    ResetTo(value, QelValueType::ObjectId);
    value.Data.DWord = id;
    return value;
}

// An ObjectId that names an object: ids 0 and 0xFFFFFFFF name none.
inline bool IsObjectReference(const QELVALUE& value) {
    return value.Type == QelValueType::ObjectId && value.Data.DWord != 0 && value.Data.DWord != 0xFFFFFFFF;
}

// References are never converted to a trigger value's type.
void MarkReferencesConverted(QelSingleCondition& single);

// A new calendar datapoint of the hub (default settings) that copies `from`;
// 0xFFFFFFFF without a hub or when creating fails.
DWORD CreateTimerCopy(QelDomContainer& container, const QelTimerDP& from);

}  // namespace ConditionDetail
