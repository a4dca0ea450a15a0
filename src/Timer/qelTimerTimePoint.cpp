/*
 * Turns a moment into the range a daily time point is in or reaches next, with times built from
 * the moment's local date and zone. A moment without a date gives the empty Range. Windows and
 * whole days pass through Deliver, which returns them as they are or lets an owned Periodic step
 * through them, one occurrence per call. That walk is state kept between calls: the first call
 * starts it, and it is dropped once it reaches its end.
 */
#include "Timer/qelTimerTimePoint.h"

#include <utility>

namespace QEL::Timer {

void ITimePoint::SetPeriodic(std::unique_ptr<TimePoint::Periodic>) {}

namespace TimePoint {

namespace {

using std::chrono::seconds;

// Goes through the serial day count so that month and year ends carry: 2024-02-29 gives
// 2024-03-01.
date::year_month_day NextDate(date::year_month_day d) { return date::year_month_day{date::sys_days{d} + date::days{1}}; }

}  // namespace

std::unique_ptr<Periodic> Periodic::Create(UnitDuration recurrence, std::optional<seconds> occurrenceDuration) {
    if (!PeriodicRange::IsValidRecurrence(recurrence)) return nullptr;
    return std::make_unique<Periodic>(Key{}, recurrence, occurrenceDuration);
}

Range Periodic::GetRange(const Time& begin, const std::optional<Time>& end, const Time& from) {
    if (!m_range) {
        m_range = PeriodicRange::Create(begin, end, m_recurrence);
        if (!m_range) return {};
    }
    if (!m_position) m_position = from < begin ? m_range->begin() : m_range->begin(from);

    const bool atEnd = m_range->IsTheEnd(*m_position);
    Range result;
    // A walk that reaches its end is reset below, so this holds only for one just positioned there
    // by `from`.
    if (atEnd && end) {
        result = Range(*end, *end, true);
    } else {
        const Time& occurrence = **m_position;
        Time until = occurrence;
        if (m_occurrenceDuration) until.AddSeconds(*m_occurrenceDuration);
        result = Range(occurrence, until, atEnd);
    }
    ++*m_position;
    if (m_range->IsTheEnd(*m_position)) {
        m_position.reset();
        m_range.reset();
    }
    return result;
}

Periodic::operator bool() const {
    if (!m_position || !m_range) return false;
    const bool walking = !m_range->IsTheEnd(*m_position);
    // An occurrence as long as the recurrence would leave no gap: at 600 s, a duration of 599 s
    // passes and 600 s does not.
    if (m_occurrenceDuration) return walking && m_occurrenceDuration->count() < ToSeconds(m_recurrence);
    return walking;
}

Range PointInTime::GetRange(Time now) {
    const auto date = now.GetDate();
    if (!date) return {};
    const auto* zone = now.GetTimeZone();
    // Compared as instants, so a point in an overlap is found once, at its later instant.
    // A dated time has a time of day unless it is a calendar date.
    if (now.GetKind() != Time::Kind::Date) {
        const Time today = Time::CreateLocal(*date, m_time, zone);
        if (!(today < now)) return Range(today, today);
    }
    const Time next = Time::CreateLocal(NextDate(*date), m_time, zone);
    return Range(next, next);
}

Range TimeRange::GetRange(Time now) {
    const auto date = now.GetDate();
    if (!date) return {};
    const auto* zone = now.GetTimeZone();
    const Time::TimeOfDay finish{m_start.to_duration() + m_duration};
    Time begin = Time::CreateLocal(*date, m_start, zone);
    Time end = Time::CreateLocal(*date, finish, zone);
    if (!(now < end)) {
        // Both ends are rebuilt from the next date instead of adding 86400 s, which keeps the
        // wall-clock times across a daylight saving change.
        const auto next = NextDate(*date);
        begin = Time::CreateLocal(next, m_start, zone);
        end = Time::CreateLocal(next, finish, zone);
    }
    return Deliver(begin, end, now);
}

Range AllDay::GetRange(Time now) {
    const auto date = now.GetDate();
    if (!date) return {};
    const auto* zone = now.GetTimeZone();
    return Deliver(Time::CreateLocal(*date, Time::TimeOfDay{seconds{0}}, zone),
                   Time::CreateLocal(*date, Time::TimeOfDay{seconds{86399}}, zone), now);
}

}  // namespace TimePoint
}  // namespace QEL::Timer
