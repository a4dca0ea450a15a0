/*
 * Converts unit counts to seconds and finds an occurrence of a periodic sequence by division
 * instead of stepping. Create admits only recurrences of at least one second, so begin(from) never
 * divides by zero.
 */
#include "Timer/qelTimerRange.h"

namespace QEL::Timer {

namespace {

using std::chrono::seconds;

// Seconds per count of each unit but milliseconds.
template <class D>
constexpr std::int64_t FactorOf() {
    return static_cast<std::int64_t>(D::period::num / D::period::den);
}

}  // namespace

std::int64_t CountOf(const UnitDuration& d) {
    return std::visit([](auto v) { return static_cast<std::int64_t>(v.count()); }, d);
}

std::int64_t ToSeconds(const UnitDuration& d) {
    // Milliseconds need their own branch, as FactorOf would give 1 / 1000 = 0 for them.
    if (const auto* ms = std::get_if<Unit::Milliseconds>(&d)) return ms->count() / 1000;
    // The count is widened before multiplying: 70 years are 2208986640 s, too many for 32 bits.
    return std::visit(
        [](auto v) { return static_cast<std::int64_t>(v.count()) * FactorOf<decltype(v)>(); }, d);
}

PeriodicRange::PeriodicRange(Time begin, std::optional<Time> end, UnitDuration recurrence)
    : m_begin(begin), m_end(end), m_recurrence(recurrence), m_step(ToSeconds(recurrence)) {}

std::optional<PeriodicRange> PeriodicRange::Create(Time begin, std::optional<Time> end, UnitDuration recurrence) {
    if (!IsValidRecurrence(recurrence)) return std::nullopt;
    return PeriodicRange(begin, end, recurrence);
}

PeriodicRange::const_iterator PeriodicRange::begin(const Time& from) const {
    const auto diff = from - m_begin;
    if (!diff) return begin();
    const std::int64_t d = diff->count();
    const std::int64_t count = CountOf(m_recurrence);
    Time current = m_begin;
    if (std::holds_alternative<Unit::Milliseconds>(m_recurrence)) {
        const std::int64_t ms = d * 1000;
        std::int64_t k = ms - ms % count;
        if (k < ms) k += count;
        current.AddSeconds(seconds{k / 1000});
    } else {
        // Step is count times the unit's factor; n counts whole units.
        const std::int64_t factor = m_step / count;
        std::int64_t n = d / m_step * count;
        // Every 2 hours with from 5 h after m_begin: 18000 / 7200 * 2 = 4 h, too early, so 6 h.
        // With from 5 h before, division toward zero gives -4 h, already late enough; the result
        // can thus precede m_begin.
        if (n * factor < d) n += count;
        current.AddSeconds(seconds{n * factor});
    }
    return const_iterator(m_step, current);
}

}  // namespace QEL::Timer
