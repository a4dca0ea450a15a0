/*
 * Shifts or clamps the transformed begin and end of a Range passed by value, and returns the
 * changed copy. Offset and clamp keep a point a point. The random shift draws one count per call
 * and stores the resulting seconds; Apply repeats a known shift without advancing the engine. The
 * clamp takes its dates from the raw times, so its bounds stay on the original days even if an
 * earlier transform crossed midnight.
 */
#include "Timer/qelTimerTransform.h"

#include <exception>
#include <limits>

namespace QEL::Timer::Transform {

namespace {

using std::chrono::seconds;

// One value of the operating system's non-deterministic source; the source
// is closed again at once. Without one, the monotonic clock stands in.
std::uint32_t SystemSeed() {
    try {
        std::random_device source("default");
        return source();
    } catch (const std::exception&) {
        return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

std::int32_t HalfWidth(const UnitDuration& range) {
    const auto n = static_cast<std::int32_t>(CountOf(range));
    if (n >= 0) return n;
    // The lowest value has no positive counterpart, so -2147483648 becomes 2147483647 instead of
    // overflowing.
    return n == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -n;
}

// Seconds of `count` in the unit of `unit`.
std::int64_t SecondsIn(const UnitDuration& unit, std::int32_t count) {
    // Only the unit held by `unit` matters, not its value: with minutes, a count of -3 gives -180.
    return std::visit([count](auto d) { return ToSeconds(UnitDuration{decltype(d){count}}); }, unit);
}

}  // namespace

Range Offset::operator()(Range range) {
    Time& begin = range.Begin();
    Time& end = range.End();
    // Must be read before the shift, since moving begin alone would hide that both were equal.
    const bool point = begin == end;
    if (m_begin && begin) begin.AddSeconds(*m_begin);
    if (point)
        end = begin;
    else if (m_end && end)
        end.AddSeconds(*m_end);
    if (end < begin) return {};
    return range;
}

Random::Random(UnitDuration range) : Random(range, SystemSeed()) {}

Random::Random(UnitDuration range, std::uint32_t seed)
    : m_range(range), m_engine(seed), m_lower(-HalfWidth(range)), m_upper(HalfWidth(range)) {}

Range Random::operator()(Range range) {
    const std::int32_t k = std::uniform_int_distribution<std::int32_t>(m_lower, m_upper)(m_engine);
    return Apply(range, seconds{SecondsIn(m_range, k)});
}

Range Random::Apply(Range range, seconds shift) {
    m_current = shift;
    if (range.Begin()) range.Begin().AddSeconds(shift);
    if (range.End()) range.End().AddSeconds(shift);
    return range;
}

Range TimeOfDay::operator()(Range range) {
    Time& begin = range.Begin();
    Time& end = range.End();
    const bool point = begin == end;
    const auto* zone = end.GetTimeZone();
    if (const auto day = range.RawBegin().GetDate(); m_earliest && day) {
        const Time earliest = Time::CreateLocal(*day, *m_earliest, zone);
        if (begin < earliest) {
            // With an earliest of 08:00, 06:00 to 07:00 is dropped, 06:00 to 09:00 becomes 08:00
            // to 09:00, and a point at 06:00 moves to 08:00.
            if (!point && end < earliest) return {};
            begin = earliest;
            if (point) end = earliest;
        }
    }
    if (const auto day = range.RawEnd().GetDate(); m_latest && day) {
        const Time latest = Time::CreateLocal(*day, *m_latest, zone);
        if (latest < end) {
            if (!point && latest < begin) return {};
            end = latest;
            if (point) begin = latest;
        }
    }
    return range;
}

}  // namespace QEL::Timer::Transform
