#pragma once
// Internal helpers of QEL::Time shared by its source files.
#include <optional>
#include <string_view>

#include "Time/qelTime.h"

namespace QEL::Detail {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// False when the date library's stream parser must not be given `text` with
// `fmt`: a width beyond its field, a field it could not read (some of its
// failures are undefined behaviour) or a form the check does not follow. A
// true answer says nothing about the values read.
bool ParsesSafely(std::string_view fmt, std::string_view text);

// A wall clock in `zone`: a gap gives the transition instant, an overlap the later instant.
inline date::sys_seconds ResolveLatest(const date::time_zone* zone, date::local_seconds wall) {
    return zone->to_sys(wall, date::choose::latest);
}

// The wall clock of the value's own frame, for the alternatives that have a date and a time.
inline std::optional<date::local_seconds> WallClock(const Time::Value& value) {
    if (const auto* s = std::get_if<date::sys_seconds>(&value)) return date::local_seconds{s->time_since_epoch()};
    if (const auto* z = std::get_if<Time::ZonedTime>(&value)) return z->get_local_time();
    if (const auto* l = std::get_if<date::local_seconds>(&value)) return *l;
    return std::nullopt;
}

// The UTC instant of ToUTC(), without building the converted value.
inline std::optional<date::sys_seconds> UtcInstant(const Time::Value& value) {
    if (const auto* s = std::get_if<date::sys_seconds>(&value)) return *s;
    if (const auto* z = std::get_if<Time::ZonedTime>(&value)) return z->get_sys_time();
    if (const auto* l = std::get_if<date::local_seconds>(&value)) return date::sys_seconds{l->time_since_epoch()};
    if (const auto* d = std::get_if<date::year_month_day>(&value)) return date::sys_seconds{date::sys_days{*d}};
    return std::nullopt;
}

}  // namespace QEL::Detail
