// Sun times from the formula, and the time points built on them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Timer/SunTestUtil.h"
#include "Timer/TimerTestUtil.h"
#include "Timer/qelTimerAstro.h"
#include "Timer/qelTimerAstroTimePoint.h"

using namespace QEL::Timer;
using namespace QEL::Timer::TimePoint;
using namespace TimerTest;

namespace {

constexpr double kBerlinLongitude = 13.405, kBerlinLatitude = 52.52;

TEST(Astro, MinutesAreThoseOfTheFormulaWorkedOutApart) {
    const double latitudes[] = {0.0, 52.5, -52.5, 65.0, -65.0};
    const double longitudes[] = {0.0, 150.0, -122.0};
    const int days[] = {1, 80, 172, 266, 355, 366};
    for (const double lat : latitudes)
        for (const double lon : longitudes)
            for (const int day : days)
                for (const bool sunrise : {true, false}) {
                    const auto expected = SunTest::Seconds(sunrise, day, lon, lat);
                    const auto got = sunrise ? QEL::Astro::CalculateSunrise(date::days{day}, lon, lat)
                                             : QEL::Astro::CalculateSunset(date::days{day}, lon, lat);
                    SCOPED_TRACE(testing::Message() << (sunrise ? "sunrise" : "sunset") << " day " << day << " at "
                                                    << lat << "/" << lon);
                    ASSERT_EQ(got.has_value(), expected.has_value());
                    if (!got) continue;
                    EXPECT_EQ(got->to_duration().count(), *expected);
                    EXPECT_EQ(got->to_duration().count() % 60, 0);
                }
}

TEST(Astro, TimesOfDayAreNotWrappedIntoADay) {
    // East of the date line's side of UTC the summer sunrise is before 00:00 UTC,
    // far west the summer sunset after 24:00 UTC.
    const auto early = QEL::Astro::CalculateSunrise(date::days{355}, 150.0, -52.5);
    ASSERT_TRUE(early);
    EXPECT_LT(early->to_duration().count(), 0);
    EXPECT_TRUE(early->is_negative());
    EXPECT_EQ(early->to_duration().count(), *SunTest::Seconds(true, 355, 150.0, -52.5));
    const auto late = QEL::Astro::CalculateSunset(date::days{172}, -122.0, 52.5);
    ASSERT_TRUE(late);
    EXPECT_GE(late->to_duration().count(), 86400);
}

TEST(Astro, PolarDayAndNight) {
    for (const double lat : {89.0, -89.0}) {
        EXPECT_FALSE(QEL::Astro::CalculateSunrise(date::days{172}, 0.0, lat)) << lat;
        EXPECT_FALSE(QEL::Astro::CalculateSunset(date::days{172}, 0.0, lat)) << lat;
        // Half a year later the two swap, and neither has an event either.
        EXPECT_FALSE(QEL::Astro::CalculateSunrise(date::days{355}, 0.0, lat)) << lat;
    }
    // Day 172 at the equator: x is just below 0, so the half day is a little above 6 hours.
    const auto values = QEL::Astro::GetSolarValues(172, 0.0);
    ASSERT_TRUE(values.halfDayArc);
    EXPECT_GT(*values.halfDayArc, 6.0);
    EXPECT_LT(*values.halfDayArc, 6.1);
    // The equation of time is there also on a polar day.
    EXPECT_DOUBLE_EQ(QEL::Astro::GetSolarValues(172, 89.0).equationOfTime, values.equationOfTime);
    EXPECT_FALSE(QEL::Astro::GetSolarValues(172, 89.0).halfDayArc);
}

// A longitude that puts the event at `hours` UTC on the day: the step from
// hours to minutes truncates the seconds and then floors to the minute.
TEST(Astro, HoursBecomeWholeMinutesTowardTheEarlierMinute) {
    const auto values = QEL::Astro::GetSolarValues(100, 45.0);
    ASSERT_TRUE(values.halfDayArc);
    const struct {
        double hours;
        long long seconds;
    } rows[] = {
        {6.999, 6 * 3600 + 59 * 60},  // 25196.4 s
        {7.0 + 59.9 / 3600, 7 * 3600},
        {-0.001, -60},                // -3.6 s: the minute before midnight
        {-1.0 - 30.5 / 3600, -3660},  // -3630.5 s
        {24.5, 24 * 3600 + 1800},
    };
    for (const auto& row : rows) {
        const double lon = (12.0 - *values.halfDayArc - values.equationOfTime - row.hours) * 15.0;
        ASSERT_NEAR(QEL::Astro::EventHours(QEL::Astro::Event::Sunrise, *values.halfDayArc, values.equationOfTime, lon),
                    row.hours, 1e-9);
        const auto t = QEL::Astro::CalculateSunrise(date::days{100}, lon, 45.0);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->to_duration().count(), row.seconds) << row.hours;
    }
}

// The expected instant of an event on a local date: the formula's UTC time of
// day counted from the UTC midnight of that date, shown in `zone`.
Time Expected(bool sunrise, date::year_month_day day, const date::time_zone* zone, double lon, double lat) {
    const auto yday = (date::sys_days{day} - date::sys_days{day.year() / 1 / 1}).count() + 1;
    const auto s = SunTest::Seconds(sunrise, static_cast<int>(yday), lon, lat);
    if (!s) return {};
    return Time(date::sys_seconds{date::sys_days{day}} + std::chrono::seconds{*s}).ToZoneTime(zone);
}

TEST(AstroTimeBase, EventOfTheLocalDateInItsZone) {
    const PointInTimeDawn berlin(kBerlinLongitude, kBerlinLatitude);
    const Time sunrise = berlin.CalculateSunrise(At(2024, 6, 10, 15));
    EXPECT_EQ(sunrise, Expected(true, Ymd(2024, 6, 10), Berlin(), kBerlinLongitude, kBerlinLatitude));
    EXPECT_EQ(sunrise.GetTimeZone(), Berlin());
    EXPECT_EQ(Wall(sunrise).substr(0, 11), "2024-06-10 ");
    EXPECT_EQ(berlin.CalculateSunset(At(2024, 6, 10, 1)),
              Expected(false, Ymd(2024, 6, 10), Berlin(), kBerlinLongitude, kBerlinLatitude));

    // Longitude 150 in summer: the UTC sunrise is negative, so the instant of
    // the local morning lies on the previous UTC day.
    const auto* brisbane = Zone("Australia/Brisbane");
    const PointInTimeDawn east(150.0, -27.5);
    const Time morning = east.CalculateSunrise(At(2024, 12, 21, 12, 0, 0, brisbane));
    EXPECT_EQ(morning, Expected(true, Ymd(2024, 12, 21), brisbane, 150.0, -27.5));
    EXPECT_EQ(*morning.GetDate(), Ymd(2024, 12, 21));
    EXPECT_EQ(*morning.ToUTC().GetDate(), Ymd(2024, 12, 20));
    EXPECT_LT(morning.GetTimeOfDay()->hours().count(), 6);

    // Without a zone the date is the UTC date and the result a UTC instant.
    const Time utc = berlin.CalculateSunrise(Time(Sys(2024, 6, 10, 12)));
    EXPECT_EQ(utc.GetKind(), Time::Kind::Utc);
    EXPECT_EQ(utc, Expected(true, Ymd(2024, 6, 10), nullptr, kBerlinLongitude, kBerlinLatitude));
    // A calendar date has a day of the year too.
    EXPECT_EQ(berlin.CalculateSunrise(Time(Ymd(2024, 6, 10))), utc);

    EXPECT_FALSE(berlin.CalculateSunrise(Time(Tod(12))));
    EXPECT_FALSE(berlin.CalculateSunset(Time()));
    const PointInTimeDawn pole(0.0, 89.0);
    EXPECT_FALSE(pole.CalculateSunrise(At(2024, 6, 20, 12)));
}

enum class Moment { At0300, Noon, At2300, AtSunrise, AtSunset, AfterSunset };

struct Event {
    int dayOffset;
    bool sunrise;
};

struct Row {
    const char* kind;
    Moment asked;
    Event begin, end;
};

std::unique_ptr<ITimePoint> Make(const std::string& kind, double lon, double lat) {
    if (kind == "dawnTillDusk") return std::make_unique<DawnTillDusk>(lon, lat);
    if (kind == "duskTillDawn") return std::make_unique<DuskTillDawn>(lon, lat);
    if (kind == "pointInTimeDawn") return std::make_unique<PointInTimeDawn>(lon, lat);
    return std::make_unique<PointInTimeDusk>(lon, lat);
}

TEST(AstroTimePoint, RangesOfTheFourKinds) {
    const auto day = Ymd(2024, 6, 10);
    const auto event = [&](Event e) {
        return Expected(e.sunrise, date::year_month_day{date::sys_days{day} + date::days{e.dayOffset}}, Berlin(),
                        kBerlinLongitude, kBerlinLatitude);
    };
    const Time sunrise = event({0, true}), sunset = event({0, false});
    const auto moment = [&](Moment m) {
        switch (m) {
            case Moment::At0300: return At(2024, 6, 10, 3);
            case Moment::Noon: return At(2024, 6, 10, 12);
            case Moment::At2300: return At(2024, 6, 10, 23);
            case Moment::AtSunrise: return sunrise;
            case Moment::AtSunset: return sunset;
            case Moment::AfterSunset: return Plus(sunset, 1);
        }
        return Time();
    };
    constexpr Event rise{0, true}, set{0, false}, nextRise{1, true}, nextSet{1, false}, lastSet{-1, false};
    const Row rows[] = {
        {"pointInTimeDawn", Moment::At0300, rise, rise},
        {"pointInTimeDawn", Moment::Noon, rise, rise},
        {"pointInTimeDawn", Moment::At2300, rise, rise},  // passed, still today's
        {"pointInTimeDusk", Moment::At0300, set, set},
        {"pointInTimeDusk", Moment::AfterSunset, set, set},
        {"pointInTimeDusk", Moment::At2300, set, set},
        {"dawnTillDusk", Moment::At0300, rise, set},
        {"dawnTillDusk", Moment::AtSunrise, rise, set},
        {"dawnTillDusk", Moment::Noon, rise, set},
        {"dawnTillDusk", Moment::AtSunset, rise, set},
        {"dawnTillDusk", Moment::AfterSunset, nextRise, nextSet},
        {"dawnTillDusk", Moment::At2300, nextRise, nextSet},
        {"duskTillDawn", Moment::At0300, lastSet, rise},
        {"duskTillDawn", Moment::AtSunrise, lastSet, rise},
        {"duskTillDawn", Moment::Noon, set, nextRise},
        {"duskTillDawn", Moment::AtSunset, set, nextRise},
        {"duskTillDawn", Moment::AfterSunset, set, nextRise},
        {"duskTillDawn", Moment::At2300, set, nextRise},
    };
    for (const auto& row : rows) {
        const auto tp = Make(row.kind, kBerlinLongitude, kBerlinLatitude);
        const Range r = tp->GetRange(moment(row.asked));
        SCOPED_TRACE(testing::Message() << row.kind << " asked at " << Wall(moment(row.asked)));
        EXPECT_EQ(Show(r), Show(Range(event(row.begin), event(row.end))));
        EXPECT_EQ(r.RawBegin(), r.Begin());
        EXPECT_FALSE(r.IsTheEnd());
    }
    // One second after the sunrise the night ahead is the one that counts.
    EXPECT_EQ(Make("duskTillDawn", kBerlinLongitude, kBerlinLatitude)->GetRange(Plus(sunrise, 1)),
              Range(sunset, event(nextRise)));
}

TEST(AstroTimePoint, NoEventNoTimes) {
    for (const char* kind : {"pointInTimeDawn", "pointInTimeDusk", "dawnTillDusk", "duskTillDawn"}) {
        const auto polar = Make(kind, 0.0, 89.0);
        EXPECT_FALSE(polar->GetRange(At(2024, 6, 20, 12))) << kind << ": polar day";
        EXPECT_FALSE(Make(kind, 0.0, -89.0)->GetRange(At(2024, 6, 20, 12))) << kind << ": polar night";
        EXPECT_FALSE(Make(kind, kBerlinLongitude, kBerlinLatitude)->GetRange(Time(Tod(12)))) << kind;
        EXPECT_FALSE(Make(kind, kBerlinLongitude, kBerlinLatitude)->GetRange(Time())) << kind;
    }
    // The last night before the midnight sun: its sunset is there, the next sunrise is not.
    const auto* oslo = Zone("Europe/Oslo");
    DuskTillDawn north(16.0, 68.0);
    Time evening;
    for (int d = 1; d <= 31 && !evening; ++d) {
        const Range r = north.GetRange(At(2024, 5, d, 12, 0, 0, oslo));
        if (r.Begin() && !r.End()) evening = r.Begin();
    }
    EXPECT_TRUE(evening) << "a night in May that ends without a sunrise";
}

std::unique_ptr<Periodic> Hourly() {
    auto p = Periodic::Create(Unit::Hours{1});
    EXPECT_TRUE(p);
    return p;
}

TEST(AstroTimePoint, RepetitionInsideTheDay) {
    DawnTillDusk tp(kBerlinLongitude, kBerlinLatitude);
    EXPECT_TRUE(tp);
    tp.SetPeriodic(Hourly());
    ASSERT_TRUE(tp.GetPeriodic());
    const Time sunrise = tp.CalculateSunrise(At(2024, 6, 10, 3));
    const Range first = tp.GetRange(At(2024, 6, 10, 3));
    EXPECT_EQ(Show(first), Show(Range(sunrise, sunrise)));
    EXPECT_TRUE(tp);

    // A copy walks on by itself; a move takes the walk along.
    const auto copy = Utils::Clone(std::unique_ptr<ITimePoint>(std::make_unique<DawnTillDusk>(tp)));
    EXPECT_EQ(copy->GetRange(At(2024, 6, 10, 3)), Range(Plus(sunrise, 3600), Plus(sunrise, 3600)));
    EXPECT_EQ(tp.GetRange(At(2024, 6, 10, 3)), Range(Plus(sunrise, 3600), Plus(sunrise, 3600)));
    std::unique_ptr<ITimePoint> moved = std::move(tp).clone_impl();
    EXPECT_EQ(tp.GetPeriodic(), nullptr);
    EXPECT_EQ(moved->GetRange(At(2024, 6, 10, 3)), Range(Plus(sunrise, 7200), Plus(sunrise, 7200)));

    // A point has no use for a repetition.
    PointInTimeDusk dusk(kBerlinLongitude, kBerlinLatitude);
    dusk.SetPeriodic(Hourly());
    EXPECT_EQ(dusk.GetPeriodic(), nullptr);
    EXPECT_TRUE(dusk);
    const auto point = Utils::Clone(std::unique_ptr<ITimePoint>(std::make_unique<PointInTimeDusk>(dusk)));
    EXPECT_EQ(point->GetRange(At(2024, 6, 10, 3)), dusk.GetRange(At(2024, 6, 10, 3)));
}

TEST(AstroTimePoint, RepetitionOnADayWithoutSunrise) {
    DuskTillDawn night(0.0, 89.0);
    night.SetPeriodic(Hourly());
    for (int i = 0; i < 3; ++i) {
        const Range r = night.GetRange(At(2024, 6, 20, 12));
        EXPECT_FALSE(r) << i;
        EXPECT_FALSE(r.Begin()) << i;
        EXPECT_FALSE(r.End()) << i;
    }
}

}  // namespace
