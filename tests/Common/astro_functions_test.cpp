// The host's sunrise and sunset functions over epoch times.
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/AstroFunctions.h"
#include "Time/qelTime.h"
#include "Timer/SunTestUtil.h"
#include "support/TestSupport.h"

namespace {

// Coordinates are in degrees, east and north positive. The zone is independent of them and must be
// given to match.
struct Place {
    const char* zone;
    double longitude, latitude;
};

constexpr Place kBerlin{"Europe/Berlin", 13.405, 52.52};
constexpr Place kSydney{"Australia/Sydney", 151.21, -33.87};
constexpr Place kSeattle{"America/Los_Angeles", -122.33, 47.61};

// Noon of a local date in the place's zone, as the host passes it.
qel_time LocalNoon(const Place& p, int y, unsigned m, unsigned d) {
    const QEL::Time t = QEL::Time::Create(y, m, d, 12, 0, 0, QEL::Time::LocateZone(p.zone));
    // The flag marks the epoch seconds as local, so the functions take the calendar day from the
    // place's wall clock and not from UTC.
    return qel_time(static_cast<LONG>(static_cast<unsigned long long>(t)), true);
}

long long UtcMidnight(int y, unsigned m, unsigned d) {
    // Days since 1970-01-01 times 86400, so 1970-01-02 gives 86400.
    return date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count() * 86400LL;
}

// Hours and minutes after the day correction, and the correction in seconds,
// from the formula worked out apart.
struct Expected {
    int hour, minute;
    long correction;
};

Expected Corrected(bool sunrise, int yday, const Place& p) {
    // Dereferenced without a check: callers must choose a day and latitude at which the sun does
    // rise and set.
    long double u = *SunTest::Hours(sunrise, yday, p.longitude, p.latitude);
    long correction = 0;
    // An hour outside the UTC day is wrapped into it. For example, -4.5 becomes 19.5 with a
    // correction of 86400: 19:30 on the asked date is one day later than the event, and
    // subtracting the correction restores it.
    if (u < 0) {
        u += 24;
        correction = 86400;
    } else if (u > 24) {
        u -= 24;
        correction = -86400;
    }
    const int h = static_cast<int>(u);
    // Minutes are cut off, not rounded: 19.99 hours gives 19:59.
    return {h, static_cast<int>((u - h) * 60), correction};
}

class AstroFunctions : public ::testing::Test {
protected:
    void Use(const Place& p) { TestSupport::ScopedTimeZone::Use(p.zone); }

private:
    // GoogleTest builds a new fixture for each test, so every test here starts from UTC until it
    // calls Use.
    TestSupport::ScopedTimeZone m_zone{"UTC"};
};

TEST_F(AstroFunctions, UtcTimeOfDayOnTheDateAndTheTrueInstant) {
    // `yday` counts from 1 for 1 January; 2024 is a leap year, so 10 June is 152 + 10 = 162.
    const struct {
        Place place;
        bool sunrise;
        int y;
        unsigned m, d;
        int yday;
        long expectedCorrection;
    } rows[] = {
        {kBerlin, true, 2024, 6, 10, 162, 0},
        {kBerlin, false, 2024, 12, 21, 356, 0},
        {kSydney, true, 2024, 1, 15, 15, 86400},      // before 00:00 UTC: the local morning is on the previous UTC day
        {kSydney, false, 2024, 1, 15, 15, 0},
        {kSeattle, false, 2024, 6, 21, 173, -86400},  // after 24:00 UTC
        {kSeattle, true, 2024, 6, 21, 173, 0},
    };
    for (const auto& row : rows) {
        Use(row.place);
        SCOPED_TRACE(fmt::format("{} {} {}-{}-{}", row.place.zone, row.sunrise ? "sunrise" : "sunset", row.y, row.m,
                                 row.d));
        const auto fn = row.sunrise ? GetSunriseTime : GetSunsetTime;
        const qel_time date = LocalNoon(row.place, row.y, row.m, row.d);
        const Expected e = Corrected(row.sunrise, row.yday, row.place);
        // Checks the reference formula against the table first. A mismatch ends the test, because
        // the expectations below would rest on a wrong value.
        ASSERT_EQ(e.correction, row.expectedCorrection);
        // Stays on the asked date even if the event falls on a neighbouring UTC day, as with the
        // Sydney sunrise and the Seattle sunset.
        const long long onDate = UtcMidnight(row.y, row.m, row.d) + e.hour * 3600 + e.minute * 60;

        const qel_time utc = fn(date, row.place.longitude, row.place.latitude, false);
        EXPECT_EQ(utc.Seconds, onDate);
        EXPECT_FALSE(utc.Local);
        EXPECT_FALSE(utc.TimeOnly);

        const qel_time local = fn(date, row.place.longitude, row.place.latitude, true);
        // Subtracting the correction gives the real instant: Sydney's sunrise moves back to 14
        // January UTC, Seattle's sunset on to 22 June UTC.
        EXPECT_EQ(local.Seconds, onDate - e.correction);
        EXPECT_TRUE(local.Local);
        EXPECT_FALSE(local.TimeOnly);
        // The true instant is on the asked local date.
        QELTIME wall{};
        wall.Set(local);
        EXPECT_EQ(wall.Day, row.d);
    }
}

TEST_F(AstroFunctions, DayOfTheDateInItsOwnFrame) {
    Use(kSydney);
    // 2024-01-15 05:00 in Sydney is 2024-01-14 18:00 UTC: read as UTC it asks for the 14th.
    const QEL::Time morning = QEL::Time::Create(2024, 1, 15, 5, 0, 0, QEL::Time::LocateZone(kSydney.zone));
    // One count of seconds serves both rows; only the flag passed with it decides which day is
    // asked for.
    const auto seconds = static_cast<LONG>(static_cast<unsigned long long>(morning));
    const struct {
        bool local;
        unsigned day;
        int yday;
    } rows[] = {{true, 15, 15}, {false, 14, 14}};
    for (const auto& row : rows) {
        // Sydney's sunset needs no day correction in January, so hour and minute alone give the
        // expected time.
        const Expected e = Corrected(false, row.yday, kSydney);
        const qel_time t = GetSunsetTime(qel_time(seconds, row.local), kSydney.longitude, kSydney.latitude, false);
        EXPECT_EQ(t.Seconds, UtcMidnight(2024, 1, row.day) + e.hour * 3600 + e.minute * 60) << row.local;
    }
}

TEST_F(AstroFunctions, NoEventGivesZeroLocal) {
    Use(kBerlin);
    TestSupport::LogCapture log;
    // On 21 June latitude 89 has polar day and -89 polar night, so both ways of having no event
    // are covered, for each function and each value of the last argument.
    for (const auto fn : {GetSunriseTime, GetSunsetTime})
        for (const double lat : {89.0, -89.0})
            for (const bool local : {false, true}) {
                const qel_time t = fn(LocalNoon(kBerlin, 2024, 6, 21), 0.0, lat, local);
                EXPECT_EQ(t.Seconds, 0);
                // The flag is set even when UTC was requested, so it does not tell which form the
                // caller asked for.
                EXPECT_TRUE(t.Local);
                EXPECT_FALSE(t.TimeOnly);
            }
    EXPECT_TRUE(log.Messages().empty());
}

// A date the broken-down record refuses (before 1970, after 2037): the UTC
// record stays cleared, a time of day 00:00:00 with the UTC flag, for both.
TEST_F(AstroFunctions, RefusedDateKeepsTheUtcFlag) {
    Use(kBerlin);
    // The two values fall on 1969-07-05 and 2038-01-13, just outside the accepted years on either
    // side.
    for (const auto fn : {GetSunriseTime, GetSunsetTime})
        for (const LONG seconds : {static_cast<LONG>(-15552000), static_cast<LONG>(2147000000)}) {
            const qel_time t = fn(qel_time(seconds, false), kBerlin.longitude, kBerlin.latitude, false);
            EXPECT_EQ(t.Seconds, 0) << seconds;
            EXPECT_FALSE(t.Local) << seconds;
            // This flag, together with the cleared Local, sets a refused date apart from a day
            // without an event, which also has zero seconds.
            EXPECT_TRUE(t.TimeOnly) << seconds;
        }
}

TEST_F(AstroFunctions, VerboseLines) {
    Use(kSydney);
    const Expected e = Corrected(true, 15, kSydney);
    // The expected local hour below adds 11, ten hours of standard time plus one of daylight
    // saving, and wraps at 24: 19 + 11 = 30 gives 06. The logged zone value stays at -36000, ten
    // hours.
    const long long onDate = UtcMidnight(2024, 1, 15) + e.hour * 3600 + e.minute * 60;
    {
        TestSupport::LogCapture log;
        GetSunriseTime(LocalNoon(kSydney, 2024, 1, 15), kSydney.longitude, kSydney.latitude, true);
        // Standard time of the zone (+10:00), also while daylight saving time is in force.
        EXPECT_EQ(log.Messages(),
                  (std::vector<std::string>{
                      "GetSunriseTime timezone = -36000",
                      fmt::format("GetSunriseTime utc time must added 24 hours h = {} min = {})", e.hour, e.minute),
                      fmt::format("GetSunriseTime UTC = 2024-01-15 {:02}:{:02}:00 ({})", e.hour, e.minute, onDate),
                      fmt::format("GetSunriseTime Local = 2024-01-15 {:02}:{:02}:00 ({})", (e.hour + 11) % 24,
                                  e.minute, onDate - 86400),
                  }));
        // The messages compared above come without this prefix, so it is looked for in the full
        // lines.
        for (const auto& line : log.Lines()) EXPECT_NE(line.find("[GetSunriseTime] (AstroFunctions"), std::string::npos);
    }
    Use(kSeattle);
    const Expected s = Corrected(false, 173, kSeattle);
    {
        TestSupport::LogCapture log;
        // Asking for UTC leaves out the line with the local time, so two messages remain. The zone
        // value is positive west of Greenwich: 28800 is eight hours.
        GetSunsetTime(LocalNoon(kSeattle, 2024, 6, 21), kSeattle.longitude, kSeattle.latitude, false);
        EXPECT_EQ(log.Messages(),
                  (std::vector<std::string>{
                      "GetSunsetTime timezone = 28800",
                      fmt::format("GetSunsetTime UTC = 2024-06-21 {:02}:{:02}:00 ({})", s.hour, s.minute,
                                  UtcMidnight(2024, 6, 21) + s.hour * 3600 + s.minute * 60),
                  }))
            << "the sunset logs no correction";
        for (const auto& line : log.Lines()) EXPECT_NE(line.find("[GetSunsetTime] (AstroFunctions"), std::string::npos);
    }
    {
        // Repeats the call that logged four messages above; at the Info level none may appear.
        TestSupport::LogCapture quiet(QelLogLevel::Info);
        GetSunriseTime(LocalNoon(kSydney, 2024, 1, 15), kSydney.longitude, kSydney.latitude, true);
        EXPECT_TRUE(quiet.Lines().empty());
    }
}

TEST(AstroValues, HalfDayAndEquationOfTime) {
    // These latitudes lie outside the polar regions, so the reference has a half day arc to
    // dereference on day 172.
    for (const double lat : {0.0, 52.5, -65.0}) {
        double h = -1.0, e = -1.0;
        ASSERT_TRUE(GetValuesForCalculation(172, lat, h, e)) << lat;
        const auto r = SunTest::Solar(172, lat);
        EXPECT_NEAR(h, static_cast<double>(*r.halfDayArc), 1e-12) << lat;
        EXPECT_NEAR(e, static_cast<double>(r.equationOfTime), 1e-12) << lat;
    }
    // Polar day: the equation of time is stored, the half day is left alone.
    double h = 123.0, e = 0.0;
    EXPECT_FALSE(GetValuesForCalculation(172, 89.0, h, e));
    EXPECT_EQ(h, 123.0);
    EXPECT_NEAR(e, static_cast<double>(SunTest::Solar(172, 89.0).equationOfTime), 1e-12);
    EXPECT_DOUBLE_EQ(GradToRad(180.0), 3.141592653589793);
    EXPECT_DOUBLE_EQ(GradToRad(-90.0), -1.5707963267948966);
}

}  // namespace
