#pragma once
// Conversions shared by the QELTIME and qel_time sources.
#include <ctime>
#include <mutex>
#include <optional>

#include "PAL/qel_ntl.h"

namespace QelTimeDetail {

// Guards the process's TZ variable and what is derived from its text: every
// writer of TZ and every reader of its text takes it.
std::mutex& TimeZoneMutex();

// "%W" of a day: weeks start on Monday, days before the first Monday are week 0.
inline BYTE WeekOfYear(int yday, int wday) { return static_cast<BYTE>((yday + 7 - (wday + 6) % 7) / 7); }

constexpr long long FloorDiv(long long a, long long b) { return a / b - (a % b != 0 && (a % b < 0) != (b < 0)); }
constexpr long long FloorMod(long long a, long long b) { return a - FloorDiv(a, b) * b; }

// Epoch seconds of UTC fields: months normalised (floor), days, hours,
// minutes and seconds carried linearly. tm_isdst is ignored.
std::optional<long long> GmSeconds(const std::tm& t);

// Epoch seconds of local wall-clock fields (mktime, tm_isdst -1). When the
// wall clock occurs twice, `dstHint` (0 or 1; -1: none) picks the reading.
std::optional<long long> LocalSeconds(const std::tm& fields, int dstHint);

// Epoch seconds of fields in the given frame; -1 when they cannot be converted.
long long FieldSeconds(const std::tm& fields, bool local, int dstHint);

// localtime_r or gmtime_r.
bool BreakDown(long long t, bool local, std::tm& out);

// The day the fields name, carried like mktime carries overflowing fields:
// tm_year, tm_mon, tm_mday, tm_wday and tm_yday; no time_t involved.
// Nothing for years beyond the calendar's range.
std::optional<std::tm> CalendarDay(const std::tm& fields);

// Year, month, day, hour, minute, second of a record; tm_isdst -1.
std::tm FieldsOf(const QELTIME& r);

// What a conversion into a record gives when the seconds cannot be broken
// down: 1970-01-01 00:00:00 UTC, a Thursday, day 1 of the year.
QELTIME UnconvertedRecord();

// The value narrowed, -1 when it does not fit.
long ToLong(long long v);
LONG ToLONG(long long v);

}  // namespace QelTimeDetail
