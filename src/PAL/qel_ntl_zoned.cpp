// Conversions of QELTIME and qel_time to and from the zoned time value.
#include <chrono>

#include "PAL/qel_ntl.h"
#include "Time/qelTime.h"

namespace {

QEL::Time FromEpoch(long long seconds, bool local) {
    const QEL::Time utc(date::sys_seconds{std::chrono::seconds{seconds}});
    return local ? utc.ToZoneTime(QEL::Time::CurrentZone()) : utc;
}

// A local date-time is a wall clock: its fields are taken as they are and
// marked local, so the record shows the same date and time.
QELTIME FromWallClock(const date::local_seconds& wall) {
    QELTIME r{};
    r.Set(static_cast<long>(wall.time_since_epoch().count()), false);
    r.Local = true;
    r.SetWeekYearDay();
    return r;
}

}  // namespace

QELTIME::QELTIME(const QEL::Time& time) {
    Clear(true);
    if (const auto wall = time.GetLocalTime()) {
        *this = FromWallClock(*wall);
    } else if (const auto utc = time.GetUtcTime()) {
        Set(static_cast<long>(utc->time_since_epoch().count()), false);
    } else if (const auto zoned = time.GetZonedTime()) {
        Set(static_cast<long>(zoned->get_sys_time().time_since_epoch().count()), true);
    }
}

QELTIME::operator QEL::Time() const { return FromEpoch(static_cast<long>(*this), Local); }

qel_time::qel_time(const QEL::Time& time) {
    if (const auto wall = time.GetLocalTime()) {
        SetFrom(FromWallClock(*wall));
    } else if (const auto utc = time.GetUtcTime()) {
        Seconds = static_cast<LONG>(utc->time_since_epoch().count());
        Local = false;
    } else if (const auto zoned = time.GetZonedTime()) {
        Seconds = static_cast<LONG>(zoned->get_sys_time().time_since_epoch().count());
        Local = true;
    }
}

qel_time::operator QEL::Time() const { return FromEpoch(Seconds, Local); }
