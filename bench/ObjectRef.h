#pragma once
// The operand a condition uses to name a datapoint.
#include "Config/qelValue.h"

inline QELVALUE ObjectRef(unsigned int id) {
    QELVALUE value(QelValueType::ObjectId);
    value.Data.DWord = id;
    value.State = QelValueState::Missing;
    return value;
}
