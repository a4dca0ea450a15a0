/*
 * Builds time values, converts them between the alternatives of the variant m_value and reads
 * calendar fields from them. A constructor or factory fills m_value; the conversions visit it and
 * return a new Time, leaving the original unchanged. The getters take a held date or time of day,
 * or else split the wall clock of the value's own frame, and week, weekday and day of year are
 * worked out from GetDate. The state shared between calls is the zone cache behind CurrentZone,
 * guarded by the mutex from TimeZoneMutex.
 */
#include "Time/qelTime.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "PAL/qelClock.h"
#include "PAL/qelLog.h"
#include "PAL/qel_ntlDetail.h"
#include "Time/qelTimeDetail.h"

namespace QEL {

using std::chrono::seconds;

Time::Time(unsigned int utcSeconds) : m_value(date::sys_seconds{seconds{static_cast<long long>(utcSeconds)}}) {}

Time::Time(unsigned long long utcSeconds)
    : m_value(date::sys_seconds{seconds{static_cast<long long>(utcSeconds)}}) {}

Time::Time(AsLocalEpochTag, unsigned int localSeconds)
    : m_value(date::local_seconds{seconds{static_cast<long long>(localSeconds)}}) {}

Time::Time(AsLocalEpochTag, unsigned long long localSeconds)
    : m_value(date::local_seconds{seconds{static_cast<long long>(localSeconds)}}) {}

// local_days turns y/m/d into a day count without checking it, so 2023-02-30 becomes 2 March, and
// 25 hours run on into the next day.
Time::Time(date::year y, date::month m, date::day d, std::chrono::hours h, std::chrono::minutes min, seconds s)
    : m_value(date::local_seconds{date::local_days{y / m / d}} + h + min + s) {}

Time::Time(const Fields& fields)
    : m_value(date::local_seconds{date::local_days{fields.ymd}} + fields.tod.to_duration()) {}

// to_sys gets no choose argument, which is what makes a gap or an overlap throw here instead of
// being resolved as in ToZoneTime. For an unknown zone m_value keeps its default, the empty
// alternative.
Time::Time(std::string_view zoneName, seconds local) {
    if (const auto* zone = LocateZone(zoneName))
        m_value = ZonedTime(zone, zone->to_sys(date::local_seconds{local}));
}

Time::Time(std::string_view zoneName, date::year y, date::month m, date::day d, std::chrono::hours h,
           std::chrono::minutes min, seconds s)
    : Time(zoneName, Time(y, m, d, h, min, s).GetLocalTime()->time_since_epoch()) {}

Time Time::Now() {
    return Time(QEL::Clock::Now());
}

Time Time::Now(const date::time_zone* zone) { return Now().ToZoneTime(zone); }

Time Time::Now(std::string_view zoneName) { return Now(LocateZone(zoneName)); }

const date::time_zone* Time::LocateZone(std::string_view name) {
    try {
        return date::locate_zone(name);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

namespace {

// Cache of CurrentZone(), keyed by the TZ text it was resolved for; under the
// lock that the writers of TZ take.
struct CurrentZoneCache {
    // Kept apart from zone because a null zone is a cached result too: a failed search and its log
    // entry are not repeated while TZ stays the same.
    bool valid = false;
    std::optional<std::string> tz;
    const date::time_zone* zone = nullptr;
};

CurrentZoneCache& ZoneCache() {
    static CurrentZoneCache cache;
    return cache;
}

// Copies the text, since a later setenv may invalidate the pointer that getenv returned.
std::optional<std::string> ReadTz() {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr) return std::nullopt;
    return std::string(tz);
}

// ":Europe/Berlin" is looked up as "Europe/Berlin". An unset, empty or unknown TZ falls through to
// the system's zone.
const date::time_zone* ResolveCurrentZone(const std::optional<std::string>& tz) {
    if (tz && !tz->empty()) {
        std::string_view name = *tz;
        if (name.front() == ':') name.remove_prefix(1);
        if (const auto* zone = Time::LocateZone(name)) return zone;
    }
    try {
        return date::current_zone();
    } catch (const std::exception& e) {
        QEL_LOG(Warning, "No time zone found (TZ '{}'): {}", tz.value_or(""), e.what());
        return nullptr;
    }
}

}  // namespace

const date::time_zone* Time::CurrentZone() {
    auto& cache = ZoneCache();
    const std::lock_guard lock(QelTimeDetail::TimeZoneMutex());
    auto tz = ReadTz();
    if (!cache.valid || cache.tz != tz) {
        // The lookup must come before tz is moved into the cache, or it would read a moved-from
        // text.
        cache.zone = ResolveCurrentZone(tz);
        cache.tz = std::move(tz);
        cache.valid = true;
    }
    return cache.zone;
}

void Time::InvalidateCurrentZone() {
    auto& cache = ZoneCache();
    const std::lock_guard lock(QelTimeDetail::TimeZoneMutex());
    cache.valid = false;
}

Time Time::Create(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    return Time(date::year{static_cast<std::int16_t>(year)}, date::month{static_cast<std::uint8_t>(month)},
                date::day{static_cast<std::uint8_t>(day)}, std::chrono::hours{hour}, std::chrono::minutes{minute},
                seconds{second});
}

Time Time::Create(int year, unsigned month, unsigned day, int hour, int minute, int second,
                  const date::time_zone* zone) {
    return Create(year, month, day, hour, minute, second).ToZoneTime(zone);
}

// 12:00 on 2024-07-01 with Europe/Berlin means 12:00 UTC here and reads 14:00 in the zone;
// CreateLocal takes the same fields as 12:00 in the zone, which is 10:00 UTC.
Time Time::Create(date::year_month_day date, const TimeOfDay& time, const date::time_zone* zone) {
    return Time(date::sys_seconds{date::sys_days{date}} + time.to_duration()).ToZoneTime(zone);
}

Time Time::CreateLocal(date::year_month_day date, const TimeOfDay& time, const date::time_zone* zone) {
    return Time(date::local_seconds{date::local_days{date}} + time.to_duration()).ToZoneTime(zone);
}

// A local date-time keeps its reading and is relabelled as UTC, since it carries no zone to
// convert with; a date becomes its midnight. The generic lambda returns the other alternatives
// unchanged.
Time Time::ToUTC() const {
    return std::visit(
        Detail::Overloaded{
            [](const ZonedTime& z) { return Time(z.get_sys_time()); },
            [](date::local_seconds l) { return Time(date::sys_seconds{l.time_since_epoch()}); },
            [](date::year_month_day d) { return Time(date::sys_seconds{date::sys_days{d}}); },
            [this](const auto&) { return *this; },
        },
        m_value);
}

// Not undone by ToUTC for a zoned value: 12:00 in Berlin in summer becomes local 12:00, and ToUTC
// then gives 12:00 UTC, not the original 10:00.
Time Time::ToLocalTime() const {
    return std::visit(
        Detail::Overloaded{
            [](date::sys_seconds s) { return Time(date::local_seconds{s.time_since_epoch()}); },
            [](const ZonedTime& z) { return Time(z.get_local_time()); },
            [](date::year_month_day d) { return Time(date::local_seconds{date::local_days{d}}); },
            [this](const auto&) { return *this; },
        },
        m_value);
}

// The null test comes first because the lambdas use the zone. Local 02:30 on 2024-03-31 lies in
// the gap of Europe/Berlin and becomes 03:00 there, 01:00 UTC.
Time Time::ToZoneTime(const date::time_zone* zone) const {
    if (zone == nullptr) return *this;
    return std::visit(
        Detail::Overloaded{
            [zone](date::sys_seconds s) { return Time(ZonedTime(zone, s)); },
            [zone](const ZonedTime& z) { return Time(ZonedTime(zone, z.get_sys_time())); },
            [zone](date::local_seconds l) { return Time(ZonedTime(zone, Detail::ResolveLatest(zone, l))); },
            // Midnight of a date must be unique in the zone: to_sys throws otherwise.
            [zone](date::year_month_day d) {
                return Time(ZonedTime(zone, zone->to_sys(date::local_seconds{date::local_days{d}})));
            },
            [this](const auto&) { return *this; },
        },
        m_value);
}

Time Time::ToZoneTime(std::string_view zoneName) const {
    const auto* zone = LocateZone(zoneName);
    return zone == nullptr ? Time() : ToZoneTime(zone);
}

std::optional<date::sys_seconds> Time::GetUtcTime() const {
    if (const auto* s = std::get_if<date::sys_seconds>(&m_value)) return *s;
    return std::nullopt;
}

std::optional<Time::ZonedTime> Time::GetZonedTime() const {
    if (const auto* z = std::get_if<ZonedTime>(&m_value)) return *z;
    return std::nullopt;
}

std::optional<date::local_seconds> Time::GetLocalTime() const {
    if (const auto* l = std::get_if<date::local_seconds>(&m_value)) return *l;
    return std::nullopt;
}

const date::time_zone* Time::GetTimeZone() const {
    const auto* z = std::get_if<ZonedTime>(&m_value);
    return z == nullptr ? nullptr : z->get_time_zone();
}

std::optional<std::string> Time::GetTimeZoneName() const {
    const auto* zone = GetTimeZone();
    if (zone == nullptr) return std::nullopt;
    return std::string(zone->name());
}

std::optional<date::year_month_day> Time::GetDate() const {
    // A held date is answered first because WallClock gives nothing for it. Below, floor rather
    // than truncation puts the last second before 1970 on 1969-12-31.
    if (const auto* d = std::get_if<date::year_month_day>(&m_value)) return *d;
    const auto wall = Detail::WallClock(m_value);
    if (!wall) return std::nullopt;
    return date::year_month_day{date::floor<date::days>(*wall)};
}

std::optional<Time::TimeOfDay> Time::GetTimeOfDay() const {
    if (const auto* t = std::get_if<TimeOfDay>(&m_value)) return *t;
    const auto wall = Detail::WallClock(m_value);
    if (!wall) return std::nullopt;
    // Subtracting the floored day keeps the result between 00:00:00 and 23:59:59 before 1970 too:
    // -1 s less -86400 s is 86399 s.
    return TimeOfDay{*wall - date::floor<date::days>(*wall)};
}

std::optional<date::year> Time::GetYear() const {
    const auto d = GetDate();
    return d ? std::optional(d->year()) : std::nullopt;
}

std::optional<date::month> Time::GetMonth() const {
    const auto d = GetDate();
    return d ? std::optional(d->month()) : std::nullopt;
}

std::optional<date::day> Time::GetDay() const {
    const auto d = GetDate();
    return d ? std::optional(d->day()) : std::nullopt;
}

std::optional<date::weekday> Time::GetWeekday() const {
    const auto d = GetDate();
    return d ? std::optional(date::weekday{date::sys_days{*d}}) : std::nullopt;
}

std::optional<date::year_month_weekday> Time::GetWeekdayOfDate() const {
    const auto d = GetDate();
    return d ? std::optional(date::year_month_weekday{date::sys_days{*d}}) : std::nullopt;
}

namespace {

// Monday of ISO week 1 of year y.
date::sys_days IsoWeekStart(date::year y) {
    using namespace date::literals;
    // The last Thursday of December lies in the last ISO week of its year, so the Monday four days
    // later opens week 1. For 2025 that is 2024-12-26 plus 4 days, 2024-12-30.
    return date::sys_days{(y - date::years{1}) / date::December / date::Thursday[date::last]} + date::days{4};
}

}  // namespace

std::optional<std::uint8_t> Time::GetWeek() const {
    const auto ymd = GetDate();
    if (!ymd) return std::nullopt;
    const date::sys_days d{*ymd};
    // Week 1 can start as early as 29 December, so the year of d + 3 is either the ISO year or one
    // too high. 2024-12-30 gives 2025 and week 1. 2023-01-01 gives 2023, whose week 1 starts on 2
    // January, so the year steps back to 2022: 363 days after 2022-01-03, 363 / 7 + 1 = 52.
    auto y = date::year_month_day{d + date::days{3}}.year();
    auto start = IsoWeekStart(y);
    if (d < start) start = IsoWeekStart(--y);
    return static_cast<std::uint8_t>((d - start).count() / 7 + 1);
}

std::optional<unsigned> Time::GetYearday() const {
    const auto ymd = GetDate();
    if (!ymd) return std::nullopt;
    const date::sys_days d{*ymd};
    // The year comes from the day count, not from ymd, so that an unvalidated date carried past
    // December is counted in the new year.
    const date::sys_days first{date::year_month_day{d}.year() / date::January / 1};
    return static_cast<unsigned>((d - first).count() + 1);
}

std::optional<seconds> Time::GetOnlyTimeSeconds() const {
    const auto t = GetTimeOfDay();
    return t ? std::optional(t->to_duration()) : std::nullopt;
}

std::optional<seconds> Time::GetOnlyDateSeconds() const {
    const auto s = GetUtcTime();
    if (!s) return std::nullopt;
    return seconds{date::floor<date::days>(*s).time_since_epoch()};
}

}  // namespace QEL
