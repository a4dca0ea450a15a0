/*
 * Turns a date and a position into the epoch time of sunrise or sunset. Both public functions run
 * the same path: the date gives the day of the year, that gives the half-day arc and the equation
 * of time, and these give the event in UTC hours. The hours are then folded into one day and put
 * on the given date. A local result takes the fold back afterwards, a UTC result keeps it.
 */
#include "Common/AstroFunctions.h"

#include <chrono>
#include <string_view>

#include "PAL/qelLog.h"
#include "Time/qelTime.h"
#include "Timer/qelTimerAstro.h"

namespace {

// Seconds west of UTC of the current zone's standard time at the instant; 0
// without a zone. The zoneinfo files only flag daylight-saving periods (the
// period's save is not the real shift), so a flagged period takes the offset
// of the standard period before it.
long StandardOffsetWest(const qel_time& at) {
    const auto* zone = QEL::Time::CurrentZone();
    if (zone == nullptr) return 0;
    auto info = zone->get_info(date::sys_seconds{std::chrono::seconds{at.Seconds}});
    // One second before a period's begin lies in the period before it. The limit of four steps
    // ends the search when no standard period turns up.
    for (int i = 0; i < 4 && info.save != std::chrono::minutes{0}; ++i)
        info = zone->get_info(info.begin - std::chrono::seconds{1});
    // The library counts offsets positive to the east, hence the sign: one hour east of UTC gives
    // -3600.
    return -static_cast<long>(info.offset.count());
}

qel_time SunTime(QEL::Astro::Event event, qel_time date, double longitude, double latitude, bool local) {
    const bool sunrise = event == QEL::Astro::Event::Sunrise;
    const std::string_view function = sunrise ? "GetSunriseTime" : "GetSunsetTime";
    // Returned as it is when the sun does not cross the horizon.
    qel_time result(0, true, false);
    QELTIME day{};
    day.Clear(local);
    day = date;
    double halfDay = 0.0, equationOfTime = 0.0;
    if (!GetValuesForCalculation(day.YearDay, latitude, halfDay, equationOfTime)) return result;
    // The zone offset is only logged; the calculation below stays in UTC.
    QEL_LOG_AS(Verbose, function, "{} timezone = {}", function, StandardOffsetWest(date));

    double u = QEL::Astro::EventHours(event, halfDay, equationOfTime, longitude);
    long correction = 0;
    std::string_view corrected;
    // The fold keeps the time of day and remembers the shift. For -1.5 hours u becomes 22.5 and
    // the correction 86400, since the event really falls on the day before.
    if (u < 0.0) {
        u += 24.0;
        correction = 86400;
        corrected = "added";
    } else if (u > 24.0) {
        u -= 24.0;
        correction = -86400;
        corrected = "subtract";
    }
    const auto hour = static_cast<int>(u);
    // Both casts cut off instead of rounding: 5.76 hours give 5:45, and the remaining 36 seconds
    // are dropped.
    const auto minute = static_cast<int>((u - hour) * 60.0);
    if (sunrise && correction != 0)
        QEL_LOG_AS(Verbose, function, "GetSunriseTime utc time must {} 24 hours h = {} min = {})", corrected, hour,
                   minute);

    QELTIME utc{};
    utc.Clear(false);  // also the flag of a rejected result
    utc.SetDateTime(day.Year, day.Month, day.Day, static_cast<BYTE>(hour), static_cast<BYTE>(minute), 0, false);
    const long utcSeconds = utc;
    QEL_LOG_AS(Verbose, function, "{} UTC = {} ({})", function, utc.Format("%Y-%m-%d %H:%M:%S"), utcSeconds);
    if (!local) {
        result.SetFrom(utc);
        return result;
    }
    QELTIME wall{};
    // Undoes the fold. For the -1.5 hours above, 22:30 on the given date minus 86400 seconds is
    // 22:30 UTC of the day before, the true instant, which is then broken down in local time.
    wall.Set(utcSeconds - correction, true);
    result.SetFrom(wall);
    QEL_LOG_AS(Verbose, function, "{} Local = {} ({})", function, wall.Format("%Y-%m-%d %H:%M:%S"), result.Seconds);
    return result;
}

}  // namespace

double GradToRad(double degrees) { return QEL::Astro::GradToRad(degrees); }

bool GetValuesForCalculation(unsigned short dayOfYear, double latitude, double& halfDayHours,
                             double& equationOfTimeHours) {
    const auto values = QEL::Astro::GetSolarValues(dayOfYear, latitude);
    equationOfTimeHours = values.equationOfTime;
    if (!values.halfDayArc) return false;
    halfDayHours = *values.halfDayArc;
    return true;
}

qel_time GetSunriseTime(qel_time date, double longitude, double latitude, bool local) {
    return SunTime(QEL::Astro::Event::Sunrise, date, longitude, latitude, local);
}

qel_time GetSunsetTime(qel_time date, double longitude, double latitude, bool local) {
    return SunTime(QEL::Astro::Event::Sunset, date, longitude, latitude, local);
}
