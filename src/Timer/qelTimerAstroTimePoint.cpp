#include "Timer/qelTimerAstroTimePoint.h"

namespace QEL::Timer::TimePoint {

Time AstroTimeBase::Calculate(Astro::Event event, const Time& day) const {
    const auto yearday = day.GetYearday();
    if (!yearday) return {};
    const auto utc = Astro::Calculate(event, date::days{*yearday}, m_longitude, m_latitude);
    if (!utc) return {};
    const auto date = day.GetDate();
    if (!date) return {};
    // The UTC time of day counts from the UTC midnight of the local date, so
    // an event before 00:00 UTC lands on the previous UTC day.
    return Time::Create(*date, *utc, day.GetTimeZone());
}

Range DawnTillDusk::GetRange(Time now) {
    Time sunrise = CalculateSunrise(now);
    Time sunset = CalculateSunset(sunrise);
    if (sunset < now) {
        sunrise = CalculateSunrise(GetNextMidnight(now));
        sunset = CalculateSunset(sunrise);
    }
    return Deliver(sunrise, sunset, now);
}

Range DuskTillDawn::GetRange(Time now) {
    Time sunset = CalculateSunset(now);
    Time sunrise = CalculateSunrise(sunset);
    if (sunrise < now)
        sunrise = CalculateSunrise(GetNextMidnight(now));
    else
        sunset = CalculateSunset(GetPreviousMidnight(now));
    return Deliver(sunset, sunrise, now);
}

Range PointInTimeDawn::GetRange(Time now) {
    const Time sunrise = CalculateSunrise(now);
    return Range(sunrise, sunrise);
}

Range PointInTimeDusk::GetRange(Time now) {
    const Time sunset = CalculateSunset(now);
    return Range(sunset, sunset);
}

}  // namespace QEL::Timer::TimePoint
