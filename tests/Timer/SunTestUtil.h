#pragma once
// The sun formula worked out on its own in long double, step by step, for
// checking the library's double computation.
#include <chrono>
#include <cmath>
#include <optional>

#include <date/date.h>

namespace SunTest {

struct Reference {
    long double equationOfTime;             // hours
    std::optional<long double> halfDayArc;  // hours
};

inline Reference Solar(int dayOfYear, long double latitude) {
    const long double n = dayOfYear;
    const long double declination = 0.409526325277017L * std::sin((n - 80.0856919827619L) * 0.0169060504029192L);
    const long double phi = latitude * 0.017453292519943295L;
    const long double x =
        (-0.014543897651582576L - std::sin(phi) * std::sin(declination)) / (std::cos(phi) * std::cos(declination));
    const long double e = -0.170869921174742L * std::sin(0.0336997028793971L * n + 0.465419984181394L) -
                          0.129890681040717L * std::sin(0.0178674832556871L * n - 0.167936777524864L);
    if (x < -1 || x > 1) return {e, std::nullopt};
    return {e, std::acos(x) * 12 / 3.141592653589793L};
}

// Decimal UTC hours of the sunrise or the sunset, not wrapped into a day.
inline std::optional<long double> Hours(bool sunrise, int dayOfYear, long double longitude, long double latitude) {
    const Reference r = Solar(dayOfYear, latitude);
    if (!r.halfDayArc) return std::nullopt;
    const long double h = *r.halfDayArc;
    return sunrise ? 12 - h - r.equationOfTime - longitude / 15 : h + 12 - r.equationOfTime - longitude / 15;
}

// The UTC time of day in seconds: truncated to whole seconds, then floored to whole minutes.
inline std::optional<long long> Seconds(bool sunrise, int dayOfYear, long double longitude, long double latitude) {
    const auto u = Hours(sunrise, dayOfYear, longitude, latitude);
    if (!u) return std::nullopt;
    const long long s = static_cast<long long>(*u * 3600);
    return static_cast<long long>(std::floor(static_cast<long double>(s) / 60)) * 60;
}

inline int YearDay(date::year_month_day d) {
    return static_cast<int>((date::sys_days{d} - date::sys_days{d.year() / 1 / 1}).count()) + 1;
}

// The formula's UTC minutes of the event on a date, as an instant.
inline date::sys_seconds SunUtc(bool sunrise, date::year_month_day d, double longitude, double latitude) {
    return date::sys_days{d} + std::chrono::seconds{*Seconds(sunrise, YearDay(d), longitude, latitude)};
}

}  // namespace SunTest
