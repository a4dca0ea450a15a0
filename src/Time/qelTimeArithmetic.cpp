// Comparison, difference and calendar arithmetic of QEL::Time.
#include "Time/qelTime.h"
#include "Time/qelTimeDetail.h"

namespace QEL {

using std::chrono::seconds;

namespace {

bool SameTimeOfDay(const Time::TimeOfDay& a, const Time::TimeOfDay& b) {
    return a.hours() == b.hours() && a.minutes() == b.minutes() && a.seconds() == b.seconds();
}

}  // namespace

bool Time::operator==(const Time& other) const {
    // Different kinds compare by UTC instant, so local 12:00 equals 12:00 UTC of the same day.
    // Past this test the indices match, which the std::get calls below rely on. Two zoned values
    // are equal when their instants are, whatever their zones.
    if (m_value.index() != other.m_value.index())
        return Detail::UtcInstant(m_value) == Detail::UtcInstant(other.m_value);
    return std::visit(
        Detail::Overloaded{
            [](std::monostate) { return true; },
            [&other](const ZonedTime& z) { return z.get_sys_time() == std::get<ZonedTime>(other.m_value).get_sys_time(); },
            [&other](const TimeOfDay& t) { return SameTimeOfDay(t, std::get<TimeOfDay>(other.m_value)); },
            [&other](const auto& v) { return v == std::get<std::decay_t<decltype(v)>>(other.m_value); },
        },
        m_value);
}

bool Time::operator<(const Time& other) const {
    return Detail::UtcInstant(m_value) < Detail::UtcInstant(other.m_value);
}

bool Time::operator==(const TimeOfDay& tod) const {
    const auto own = GetOnlyTimeSeconds();
    return own && *own == tod.to_duration();
}

bool Time::operator<(const TimeOfDay& tod) const {
    const auto own = GetOnlyTimeSeconds();
    return own && *own < tod.to_duration();
}

bool Time::operator>(const TimeOfDay& tod) const {
    const auto own = GetOnlyTimeSeconds();
    return own && *own > tod.to_duration();
}

// Zoned values give elapsed time: from midnight on 2024-03-31 to the next midnight in
// Europe/Berlin is 82800 s, not 86400 s. Two times of day may give a negative result; a time of
// day and a dated value give nothing.
std::optional<seconds> Time::operator-(const Time& other) const {
    const auto a = Detail::UtcInstant(m_value);
    const auto b = Detail::UtcInstant(other.m_value);
    if (a && b) return *a - *b;
    const auto* ta = std::get_if<TimeOfDay>(&m_value);
    const auto* tb = std::get_if<TimeOfDay>(&other.m_value);
    if (ta != nullptr && tb != nullptr) return ta->to_duration() - tb->to_duration();
    return std::nullopt;
}

// An instant before 1970 wraps: one second before the epoch gives 18446744073709551615, which the
// 64-bit constructor turns back into the same instant.
Time::operator unsigned long long() const {
    const auto s = Detail::UtcInstant(m_value);
    return s ? static_cast<unsigned long long>(s->time_since_epoch().count()) : 0ULL;
}

Time::operator unsigned int() const {
    return static_cast<unsigned int>(static_cast<unsigned long long>(*this));
}

// Moves the wall clock, not the elapsed time: 12:00 on 2024-03-30 in Europe/Berlin plus one day is
// 12:00 on 31 March, 23 hours later. A UTC instant comes back as a local date-time, and a value
// without a wall clock, a plain date included, becomes empty.
Time& Time::AddDays(date::days n) {
    const auto wall = Detail::WallClock(m_value);
    if (!wall) {
        m_value = std::monostate{};
        return *this;
    }
    const date::local_seconds moved = *wall + n;
    if (const auto* zone = GetTimeZone())
        m_value = ZonedTime(zone, Detail::ResolveLatest(zone, moved));
    else
        m_value = moved;
    return *this;
}

// The kind can change: an empty value counts from 00:00:00 as a time of day, and a date becomes a
// local date-time. A time of day does not wrap at midnight, so 23:00:00 plus 7200 s is 25:00:00.
Time& Time::AddSeconds(seconds n) {
    m_value = std::visit(
        Detail::Overloaded{
            [n](std::monostate) -> Value { return TimeOfDay{n}; },
            [n](date::sys_seconds s) -> Value { return s + n; },
            [n](const ZonedTime& z) -> Value { return ZonedTime(z.get_time_zone(), z.get_sys_time() + n); },
            [n](date::local_seconds l) -> Value { return l + n; },
            [n](date::year_month_day d) -> Value { return date::local_seconds{date::local_days{d}} + n; },
            [n](const TimeOfDay& t) -> Value { return TimeOfDay{t.to_duration() + n}; },
        },
        m_value);
    return *this;
}

Time operator/(Time t, const Weekdays& days) {
    if (!days || days == Weekdays::None) return Time();
    const auto ymd = t.GetDate();
    if (!ymd) return Time();
    const date::local_days first{*ymd};
    auto found = first + date::days{7};
    // Starts at t's own date, so the result can lie before t: Wednesday 2024-05-15 15:30 gives
    // 00:00 of that day for a set with Wednesday, and 2024-05-20 for Monday alone.
    for (int i = 0; i < 7; ++i) {
        const auto day = first + date::days{i};
        if (days == date::weekday{day}) {
            found = day;
            break;
        }
    }
    return Time::CreateLocal(date::year_month_day{found}, Time::TimeOfDay{seconds{0}}, t.GetTimeZone());
}

namespace {

Time MidnightAfter(const Time& t, date::days k) {
    const auto ymd = t.GetDate();
    if (!ymd) return Time();
    // The day is added to a day count, so month ends carry over. In a zone that skips midnight on
    // that day, CreateLocal gives the transition instant instead of throwing.
    return Time::CreateLocal(date::year_month_day{date::local_days{*ymd} + k}, Time::TimeOfDay{seconds{0}},
                             t.GetTimeZone());
}

}  // namespace

Time GetPreviousMidnight(Time t) { return MidnightAfter(t, date::days{-1}); }

Time GetNextMidnight(Time t) { return MidnightAfter(t, date::days{1}); }

}  // namespace QEL
