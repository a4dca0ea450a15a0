#pragma once
// Helpers shared by the QELVALUE sources. Integer conversions are done in 64
// bits and narrowed explicitly, so 32-bit ARM and x86-64 give the same results.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "Common/qelScan.h"
#include "Config/qelValue.h"

namespace QelValueDetail {

using VT = QelValueType;

inline bool IsScaled(VT t) {
    return t == VT::RelScaling || t == VT::Scaling || t == VT::Percent || t == VT::Percentage ||
           t == VT::Temperature;
}
inline bool IsFloatLike(VT t) { return t == VT::Float || IsScaled(t); }

// Date, Time, DateTime, DayTime.
inline bool IsTimeType(VT t) { return t == VT::Date || t == VT::Time || t == VT::DateTime || t == VT::DayTime; }
// CurrentDateTime, CurrentTime, CurrentDate, Delay.
inline bool IsCurrentTimeType(VT t) {
    return t == VT::CurrentDateTime || t == VT::CurrentTime || t == VT::CurrentDate || t == VT::Delay;
}

// The absolute value of a signed number, without overflow.
inline std::uint64_t Magnitude(std::int64_t v) {
    return v < 0 ? 0ull - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// The low 32 bits as the C library's `long` of the 32-bit target.
inline long Low32AsLong(std::uint64_t v) {
    return static_cast<long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
}

// Epoch seconds of a record, widened explicitly.
inline std::int64_t Seconds(const QELTIME& t) { return static_cast<std::int64_t>(static_cast<long>(t)); }

// A double truncated toward zero into T; saturates out of range, 0 for NaN.
template <std::integral T>
T Saturate(double d) {
    if (std::isnan(d)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    // 2^bits as a double: exact, and the first value beyond T's range.
    constexpr double hi = 2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1);
    if (d <= lo) return std::numeric_limits<T>::min();
    if (d >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

// Half away from zero, then truncated.
inline double RoundHalfAway(double d) { return d < 0 ? d - 0.5 : d + 0.5; }

// Parses with the library's scanner; 0 when the text does not hold a T.
template <class T>
T ParseOr0(std::string_view text) {
    T value{};
    return Helper::ScanValue(text, value) ? value : T{};
}

// The integer scan with base detection ("{:i}"); 0 when it fails.
template <class T>
T ParsePrefixedOr0(std::string_view text) {
    T value{};
    return Helper::Scan(text, "{:i}", value) == 1 ? value : T{};
}

// A record's date and time through qel_time, in the record's own frame.
inline std::string FormatRecord(const QELTIME& t, const char* format) {
    qel_time q(0, true, false);
    q.SetFrom(t);
    return q.format(format, t.Local);
}

// A text reads as true when it starts with 1, t or T.
inline bool TextIsTrue(std::string_view text) {
    return !text.empty() && (text[0] == '1' || text[0] == 't' || text[0] == 'T');
}

}  // namespace QelValueDetail
