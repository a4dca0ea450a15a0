#pragma once
// Sunrise and sunset by a low-precision approximation: the sun's declination
// and the equation of time of a day of the year, with the sun at an altitude
// of -5/6 degree at rising and setting. Angles in degrees (east and north
// positive), hours as decimal hours, times in UTC.
#include <optional>

#include <date/date.h>

#include "Time/qelTime.h"

namespace QEL::Astro {

enum class Event { Sunrise, Sunset };

// The solar values of one day at one latitude.
struct SolarValues {
    double equationOfTime;             // hours
    std::optional<double> halfDayArc;  // hours; none when the sun does not cross the horizon
};

inline constexpr double GradToRad(double degrees) { return degrees * 0.017453292519943295; }

SolarValues GetSolarValues(double dayOfYear, double latitude);
// UTC hours of the event from the solar values, not wrapped into a day.
inline double EventHours(Event event, double halfDayArc, double equationOfTime, double longitude) {
    if (event == Event::Sunrise) return 12.0 - halfDayArc - equationOfTime - longitude / 15.0;
    return halfDayArc + 12.0 - equationOfTime - longitude / 15.0;
}

// UTC time of day of the event in whole minutes (truncated), not wrapped into
// a day: negative on the previous UTC day, 24 h and more on the next. Empty on
// a day of polar day or polar night. Day 1 is 1 January.
std::optional<Time::TimeOfDay> Calculate(Event event, date::days dayOfYear, double longitude, double latitude);
inline std::optional<Time::TimeOfDay> CalculateSunrise(date::days dayOfYear, double longitude, double latitude) {
    return Calculate(Event::Sunrise, dayOfYear, longitude, latitude);
}
inline std::optional<Time::TimeOfDay> CalculateSunset(date::days dayOfYear, double longitude, double latitude) {
    return Calculate(Event::Sunset, dayOfYear, longitude, latitude);
}

}  // namespace QEL::Astro
