#pragma once
// Pieces of the KNX codec that tests drive directly.
#include "PAL/qelTypes.h"
#include "PAL/qel_ntl.h"

namespace KnxCodecDetail {

// The value of a KNX 2-byte float word.
double Float16ToDouble(WORD word);

// The time of day on the weekday `day` (1 Monday ... 7 Sunday) of the
// Monday-to-Sunday week of the local record `now`, stepped by calendar days so
// that a daylight-saving change keeps the wall clock. False when the C library
// cannot convert the result.
bool TimeOnWeekday(const QELTIME& now, BYTE day, BYTE hour, BYTE minute, BYTE second, QELTIME& out);

}  // namespace KnxCodecDetail
