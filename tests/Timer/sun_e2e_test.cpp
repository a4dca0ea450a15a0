// "Outdoor lights from dusk to dawn" on working days in Berlin, followed with
// the library's clock across the spring daylight-saving change: each time the
// next range is asked one second after the end of the previous one, and a
// range the calendar rule rejects is passed over from one second after it.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Timer/SunTestUtil.h"
#include "Timer/TimerTestUtil.h"
#include "Timer/qelTimerAstroTimePoint.h"
#include "Timer/qelTimerSettings.h"
#include "Timer/qelTimerValidity.h"
#include "support/FakeClock.h"

using namespace QEL::Timer;
using namespace TimerTest;

namespace {

const Position& kBerlin = BerlinPosition();

Settings OutdoorLights() {
    Settings s = Settings::Default();
    s.configurationType = ConfigurationType::DuskTillDawn;
    s.timerType = TimerType::CalDaily;
    s.weekdays = QEL::Weekdays::GetWeekdayFromString("MTWTF--");
    s.repetitionValue = 0;
    s.name = "outdoor lights from dusk to dawn";
    return s;
}

// The rule objects of the record.
struct Rule {
    std::unique_ptr<ITimePoint> point;
    std::unique_ptr<IValidity> calendar;
};

Rule RuleOf(const Settings& s, const ITimerConfig& config) {
    EXPECT_EQ(s.configurationType, ConfigurationType::DuskTillDawn);
    EXPECT_EQ(s.timerType, TimerType::CalDaily);
    const double longitude = config.GetLongitude();
    const double latitude = config.GetLatitude();
    return {std::make_unique<TimePoint::DuskTillDawn>(longitude, latitude),
            std::make_unique<Validity::CalendarDaily>(s.repetitionValue, s.weekdays)};
}

// The next admitted range at the clock's now, passing over rejected ranges.
Range NextRange(TestSupport::FakeClock& clock, Rule& rule) {
    for (int guard = 0; guard < 10; ++guard) {
        const Time now = Time::Now(Berlin());
        const Time candidate = (*rule.calendar)(now);
        Range r = rule.point->GetRange(candidate ? candidate : now);
        const Time latest = r.Back().GetLatestTriggerTime();
        r = (*rule.calendar)(r);
        if (r) return r;
        clock.Set(*(latest < now ? now : latest).ToUTC().GetUtcTime() + std::chrono::seconds{1});
    }
    ADD_FAILURE() << "no range within ten steps";
    return {};
}

// The formula's UTC minutes of the event on a date, as an instant.
date::sys_seconds SunUtc(bool sunrise, date::year_month_day d) {
    return SunTest::SunUtc(sunrise, d, kBerlin.GetLongitude(), kBerlin.GetLatitude());
}

std::string BerlinWall(date::sys_seconds t) { return Wall(Time(t).ToZoneTime(Berlin())); }

long long SecondsOfDay(const Time& t) { return t.GetTimeOfDay()->to_duration().count(); }

TEST(SunEndToEnd, OutdoorLightsFromDuskToDawnOnWorkingDays) {
    const Settings settings = OutdoorLights();
    ASSERT_TRUE(Validate(settings));
    Rule rule = RuleOf(settings, kBerlin);

    // Thursday noon before the change.
    TestSupport::FakeClock clock(*At(2024, 3, 28, 12).ToUTC().GetUtcTime());
    std::vector<Range> nights;
    for (int guard = 0; guard < 10; ++guard) {
        const Range r = NextRange(clock, rule);
        if (!r || *r.Begin().GetDate() > Ymd(2024, 4, 2)) break;
        nights.push_back(r);
        clock.Set(*r.End().ToUTC().GetUtcTime() + std::chrono::seconds{1});
    }

    std::vector<std::string> expected;
    for (const auto evening : {Ymd(2024, 3, 28), Ymd(2024, 3, 29), Ymd(2024, 4, 1), Ymd(2024, 4, 2)}) {
        const auto morning = date::year_month_day{date::sys_days{evening} + date::days{1}};
        expected.push_back(BerlinWall(SunUtc(false, evening)) + " .. " + BerlinWall(SunUtc(true, morning)));
    }
    std::vector<std::string> got;
    for (const auto& r : nights) got.push_back(Show(r));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(SystemShow("Europe/Berlin", nights), expected) << "date(1) disagrees";
    for (const auto& r : nights) {
        const auto weekday = date::weekday{date::sys_days{*r.Begin().GetDate()}};
        EXPECT_NE(weekday, date::Saturday);
        EXPECT_NE(weekday, date::Sunday);
    }
    ASSERT_EQ(nights.size(), 4u);

    // Across the change the UTC minutes move on by a few a day, the wall clock by an hour more.
    for (const bool sunrise : {true, false})
        for (int d = 28; d < 33; ++d) {
            const auto day = date::year_month_day{date::sys_days{Ymd(2024, 3, 28)} + date::days{d - 28}};
            const auto next = date::year_month_day{date::sys_days{day} + date::days{1}};
            const long long step = (SunUtc(sunrise, next) - SunUtc(sunrise, day)).count() - 86400;
            EXPECT_GE(std::abs(step), 60) << d;
            EXPECT_LE(std::abs(step), 180) << d;
        }
    const Time fridayEvening = nights[1].Begin(), mondayEvening = nights[2].Begin();
    const long long utcShift = (SunUtc(false, Ymd(2024, 4, 1)) - SunUtc(false, Ymd(2024, 3, 29))).count() - 3 * 86400;
    EXPECT_EQ(SecondsOfDay(mondayEvening) - SecondsOfDay(fridayEvening), utcShift + 3600);
    const Time saturdayMorning = nights[1].End(), tuesdayMorning = nights[2].End();
    const long long morningShift =
        (SunUtc(true, Ymd(2024, 4, 2)) - SunUtc(true, Ymd(2024, 3, 30))).count() - 3 * 86400;
    EXPECT_EQ(SecondsOfDay(tuesdayMorning) - SecondsOfDay(saturdayMorning), morningShift + 3600);
}

}  // namespace
