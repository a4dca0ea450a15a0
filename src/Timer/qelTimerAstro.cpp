/*
 * Finds half the daylight length for a day and latitude, then sets it around solar noon at the
 * longitude. Calculate passes on an empty result when the sun does not cross the horizon.
 */
#include "Timer/qelTimerAstro.h"

#include <cmath>
#include <cstdint>

#include "PAL/qel_ntlDetail.h"

namespace QEL::Astro {

namespace {

// Sine of -5/6 degree: the sun's centre at rising and setting.
constexpr double kHorizon = -0.014543897651582576;
constexpr double kPi = 3.141592653589793;

}  // namespace

SolarValues GetSolarValues(double dayOfYear, double latitude) {
    const double n = dayOfYear;
    SolarValues values{-0.170869921174742 * std::sin(0.0336997028793971 * n + 0.465419984181394) -
                           0.129890681040717 * std::sin(0.0178674832556871 * n - 0.167936777524864),
                       std::nullopt};
    const double declination = 0.409526325277017 * std::sin((n - 80.0856919827619) * 0.0169060504029192);
    const double phi = GradToRad(latitude);
    const double x =
        (kHorizon - std::sin(phi) * std::sin(declination)) / (std::cos(phi) * std::cos(declination));
    // x is the cosine of the sun's hour angle at kHorizon. Above 1 the sun stays below that
    // altitude all day, below -1 it stays above, and acos would have no value.
    if (x < -1.0 || x > 1.0) return values;
    values.halfDayArc = std::acos(x) * 12.0 / kPi;
    return values;
}

std::optional<Time::TimeOfDay> Calculate(Event event, date::days dayOfYear, double longitude, double latitude) {
    const SolarValues values = GetSolarValues(static_cast<double>(dayOfYear.count()), latitude);
    if (!values.halfDayArc) return std::nullopt;
    const double hours = EventHours(event, *values.halfDayArc, values.equationOfTime, longitude);
    const auto s = static_cast<std::int64_t>(hours * 3600.0);  // toward zero
    // 6.51 h is 23436 s; removing the 36 s past the minute leaves 23400 s, 06:30.
    return Time::TimeOfDay{std::chrono::seconds{s - QelTimeDetail::FloorMod(s, 60)}};
}

}  // namespace QEL::Astro
