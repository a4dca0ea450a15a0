// Conversions of QELTIME and qel_time to and from the zoned time value.
#include <chrono>
#include <optional>

#include "PAL/qel_ntl.h"
#include "PAL/qel_ntlDetail.h"
#include "Time/qelTime.h"

namespace {

using QelTimeDetail::ToLONG;

QEL::Time FromEpoch(long long seconds, bool local) {
    const QEL::Time utc(date::sys_seconds{std::chrono::seconds{seconds}});
    return local ? utc.ToZoneTime(QEL::Time::CurrentZone()) : utc;
}

// The seconds when the 32-bit fields of the records hold them.
std::optional<LONG> Fit(std::chrono::seconds s) {
    const LONG narrow = ToLONG(s.count());
    if (narrow == -1 && s.count() != -1) return std::nullopt;
    return narrow;
}

// A local date-time is a wall clock: its fields are taken as they are and
// marked local, so the record shows the same date and time.
QELTIME FromWallClock(LONG wall) {
    QELTIME r{};
    r.Set(static_cast<long>(wall), false);
    r.Local = true;
    r.SetWeekYearDay();
    return r;
}

QELTIME Broken(std::chrono::seconds instant, bool local) {
    const auto seconds = Fit(instant);
    if (!seconds) return QelTimeDetail::UnconvertedRecord();
    QELTIME r{};
    r.Set(static_cast<long>(*seconds), local);
    return r;
}

}  // namespace

QELTIME::QELTIME(const QEL::Time& time) {
    Clear(true);
    if (const auto wall = time.GetLocalTime()) {
        const auto seconds = Fit(wall->time_since_epoch());
        *this = seconds ? FromWallClock(*seconds) : QelTimeDetail::UnconvertedRecord();
    } else if (const auto utc = time.GetUtcTime()) {
        *this = Broken(utc->time_since_epoch(), false);
    } else if (const auto zoned = time.GetZonedTime()) {
        *this = Broken(zoned->get_sys_time().time_since_epoch(), true);
    }
}

QELTIME::operator QEL::Time() const { return FromEpoch(static_cast<long>(*this), Local); }

// Instants beyond the 32-bit seconds give -1.
qel_time::qel_time(const QEL::Time& time) {
    if (const auto wall = time.GetLocalTime()) {
        const auto seconds = Fit(wall->time_since_epoch());
        if (seconds)
            SetFrom(FromWallClock(*seconds));
        else
            Seconds = -1;
    } else if (const auto utc = time.GetUtcTime()) {
        Seconds = ToLONG(utc->time_since_epoch().count());
        Local = false;
    } else if (const auto zoned = time.GetZonedTime()) {
        Seconds = ToLONG(zoned->get_sys_time().time_since_epoch().count());
        Local = true;
    }
}

qel_time::operator QEL::Time() const { return FromEpoch(Seconds, Local); }
